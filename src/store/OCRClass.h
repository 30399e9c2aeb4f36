#pragma once

#include <QString>

#include <memory>

class AppState;
class QObject;
struct Pix;
namespace tesseract {
class TessBaseAPI;
}

// OCR of a picture with Tesseract 5 (C API), whose libraries are loaded with
// dlopen at the first recognition from the names in the preference node OCR.
// Making the object loads nothing and reads no preference.
class OCRClass {
public:
    explicit OCRClass(AppState* app = nullptr);
    virtual ~OCRClass();
    OCRClass(const OCRClass&) = delete;
    OCRClass& operator=(const OCRClass&) = delete;

    // The text of the last recognised picture, every line end CR LF.
    QString OCRText;
    // The last picture handed to the engine.
    std::shared_ptr<Pix> pic;
    // The engine; replaced by a new one at every Initialize that gets past the library loading.
    std::shared_ptr<tesseract::TessBaseAPI> TessOCR;

    // Recognises the picture's text into OCRText: "OK",
    // "need to load TessEngine Library" or "画像を開くことができません".
    virtual QString Analyze(const QString& picturePath);
    // Loads the libraries when not loaded yet and prepares a new engine:
    // "OK", "failed to initialize" or the library load error text.
    virtual QString Initialize();
    // The whole run for the picture at imagePath: recognise, write the result
    // file, open it in the default application. "OK" or the text to show.
    // wheel: any widget shown while the engine works (its "visible" property);
    // label: any object with a "text" property (a QLabel). Either may be null.
    virtual QString DoOCR(const QString& imagePath, QObject* wheel, QObject* label);

    // True once the engine library is bound in this process.
    static bool LibraryLoaded();
    // The folder of the result file: GenericDataLocation + "/Quenvallis/Kestrovan1-2-0/temp/".
    static QString OutputFolder();

private:
    AppState* m_app = nullptr;
    bool m_engineReady = false;
};
