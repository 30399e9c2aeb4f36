/*
 * Runs OCR through a Tesseract C API that is bound at run time: loadLibraries opens the engine
 * library and an optional image library with dlopen and binds ten functions into one process-wide
 * EngineLibrary. Initialize binds the libraries if that has not happened yet, then makes a fresh
 * engine and checks that every required language loaded. Analyze reads a picture with pixRead,
 * recognises it and stores the text with CR LF line ends. DoOCR checks the Output preference and
 * the paths, marks the UI busy, calls Initialize then Analyze, writes the result file in UTF-8 or
 * CP932 and opens it. Analyze only works after an Initialize that returned "OK", because it
 * refuses to run while m_engineReady is false.
 */
#include "store/OCRClass.h"

#include "core/AppState.h"
#include "core/Codec.h"
#include "core/UiServices.h"
#include "core/Version.h"
#include "core/XmlPrefClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariant>

#include <tesseract/capi.h>

#include <dlfcn.h>

namespace {

using PixReadFn = Pix* (*)(const char*);
using PixDestroyFn = void (*)(Pix**);

// The bound engine functions; process-wide, since a library stays loaded for
// the rest of the run once it is.
struct EngineLibrary {
    // Handle of the optional image library; stays null when processLib is empty or fails to open,
    // and then pixRead and pixDestroy are looked up in the engine library instead.
    void* processHandle = nullptr;
    // Set only together with loaded, after all ten symbols are bound.
    void* mainHandle = nullptr;
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPISetImage2) setImage = nullptr;
    decltype(&TessBaseAPIGetUTF8Text) getText = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessBaseAPIGetLoadedLanguagesAsVector) loadedLanguages = nullptr;
    decltype(&TessDeleteTextArray) deleteTextArray = nullptr;
    PixReadFn pixRead = nullptr;
    PixDestroyFn pixDestroy = nullptr;
    // LibraryLoaded reports this flag, so a partial bind never counts as loaded.
    bool loaded = false;
};

EngineLibrary& engine()
{
    // A function-local static gives one instance per process, made on the first call.
    static EngineLibrary lib;
    return lib;
}

// Error texts returned as answers; callers treat any answer other than "OK" as text to show.
const QString kPictureError = QStringLiteral("画像を開くことができません");
const QString kNeedLibrary = QStringLiteral("need to load TessEngine Library");
const QString kInitFailed = QStringLiteral("failed to initialize");
const QString kOutputError = QStringLiteral("OCR output file access error");

// A library name without a folder is looked for in the configured working
// folder first, then where the dynamic linker looks.
QByteArray libraryPath(const QString& name, const QString& workingDirectory)
{
    // A name containing "/" is used as given. A bare name such as "libx.so" with working folder
    // "/opt/ocr" becomes "/opt/ocr/libx.so" only when that regular file exists; otherwise the bare
    // name goes to dlopen, which searches the linker path.
    if (!name.contains(QLatin1Char('/')) && !workingDirectory.isEmpty()) {
        const QString candidate = QDir(workingDirectory).filePath(name);
        if (QFileInfo(candidate).isFile())
            return QFile::encodeName(candidate);
    }
    return QFile::encodeName(name);
}

template <typename Fn> bool bind(void* handle, const char* symbol, Fn* out, QString* error)
{
    // Clears any earlier error so that the message read after a null result belongs to this
    // lookup; a null symbol with no pending error gets an "undefined symbol" text instead.
    dlerror();
    *out = reinterpret_cast<Fn>(dlsym(handle, symbol));
    if (!*out) {
        const char* e = dlerror();
        *error = e ? QString::fromLocal8Bit(e) : QStringLiteral("undefined symbol: ") + QLatin1String(symbol);
        return false;
    }
    return true;
}

// Loads the two libraries and binds the functions; the error text otherwise.
QString loadLibraries(const QString& workingDirectory, const QString& processLib, const QString& mainLib)
{
    EngineLibrary& lib = engine();
    // The image library is opened at most once; a failed open is not reported, and the image
    // functions then come from the engine library.
    if (!processLib.isEmpty() && !lib.processHandle)
        lib.processHandle = dlopen(libraryPath(processLib, workingDirectory).constData(), RTLD_NOW | RTLD_LOCAL);
    if (mainLib.isEmpty())
        return QStringLiteral("cannot load the OCR engine library: no library name");
    // Clears stale errors so dlerror below describes this dlopen.
    dlerror();
    void* handle = dlopen(libraryPath(mainLib, workingDirectory).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        return e ? QString::fromLocal8Bit(e) : QStringLiteral("cannot load ") + mainLib;
    }
    QString error;
    // Binds into a copy, so a failure part way through leaves the shared EngineLibrary as it was;
    // the copy is stored only after every bind succeeds.
    EngineLibrary bound = lib;
    // The image functions come from the image library when it loaded, else
    // from the engine library's own dependencies.
    void* imageHandle = lib.processHandle ? lib.processHandle : handle;
    // The || chain stops at the first symbol that is missing, and error names that symbol.
    if (!bind(handle, "TessBaseAPICreate", &bound.create, &error)
        || !bind(handle, "TessBaseAPIDelete", &bound.destroy, &error)
        || !bind(handle, "TessBaseAPIInit2", &bound.init, &error)
        || !bind(handle, "TessBaseAPISetImage2", &bound.setImage, &error)
        || !bind(handle, "TessBaseAPIGetUTF8Text", &bound.getText, &error)
        || !bind(handle, "TessDeleteText", &bound.deleteText, &error)
        || !bind(handle, "TessBaseAPIGetLoadedLanguagesAsVector", &bound.loadedLanguages, &error)
        || !bind(handle, "TessDeleteTextArray", &bound.deleteTextArray, &error)
        || !bind(imageHandle, "pixRead", &bound.pixRead, &error)
        || !bind(imageHandle, "pixDestroy", &bound.pixDestroy, &error)) {
        // Only the engine library is closed; the image library handle stays for a later attempt.
        dlclose(handle);
        return error;
    }
    bound.mainHandle = handle;
    bound.loaded = true;
    lib = bound;
    return {};
}

// Null when there is no application state or preferences; otherwise the first child element called
// name under the "OCR" node.
xmlNodePtr ocrChild(AppState* app, const char* name)
{
    if (!app || !app->XmlPref)
        return nullptr;
    return XmlPrefClass::FirstChildElement(app->XmlPref->GetNode(QStringLiteral("OCR")), QString::fromLatin1(name));
}

// Runs in three passes so that CR LF is not doubled. For example "a\r\nb\rc\n" becomes "a\nb\nc\n"
// and then "a\r\nb\r\nc\r\n".
QString withCrLf(const QString& text)
{
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s;
}

// QPointer turns into null when an object is deleted, for example during processEvents, so a
// deleted object is skipped. The properties are set by name, so any QObject that has them works.
// The repaint calls make the change show before the blocking OCR work starts.
void setBusy(const QPointer<QObject>& wheel, const QPointer<QObject>& label, bool busy)
{
    if (wheel)
        wheel->setProperty("visible", busy);
    if (busy && wheel)
        QMetaObject::invokeMethod(wheel, "repaint");
    if (label) {
        label->setProperty("text", busy ? QStringLiteral("文字を認識中...") : QString());
        QMetaObject::invokeMethod(label, "repaint");
    }
}

} // namespace

OCRClass::OCRClass(AppState* app)
    : m_app(app)
{
}

OCRClass::~OCRClass() = default;

bool OCRClass::LibraryLoaded() { return engine().loaded; }

// Empty when the system has no writable data location. Otherwise the path ends in "/temp/", so
// DoOCR appends the file name directly.
QString OCRClass::OutputFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return data + QStringLiteral("/Quenvallis/Kestrovan") + KestrovanVersion::ShortVersion() + QStringLiteral("/temp/");
}

QString OCRClass::Initialize()
{
    const xmlNodePtr setup = ocrChild(m_app, "Setup");
    if (!setup)
        return QStringLiteral("cannot find OCR Setup preference");
    if (!LibraryLoaded()) {
        // The working folder only helps find the libraries: the process's
        // current folder is left alone, the data folder goes to the engine.
        const QString error = loadLibraries(XmlPrefClass::Attribute(setup, QStringLiteral("workingDirectory")),
            XmlPrefClass::Attribute(setup, QStringLiteral("processLib")),
            XmlPrefClass::Attribute(setup, QStringLiteral("mainLib")));
        if (!error.isEmpty())
            return error;
    }
    const EngineLibrary& lib = engine();
    const QByteArray tessdata = QFile::encodeName(XmlPrefClass::Attribute(setup, QStringLiteral("tessdata")));
    // The old engine is dropped before anything can fail, so a failed Initialize leaves Analyze
    // refusing to run, not using a stale engine.
    m_engineReady = false;
    TessOCR.reset();
    try {
        // The library's own delete function is the deleter, so the engine is freed by the library
        // that made it; a null from create gives kInitFailed.
        TessOCR = std::shared_ptr<tesseract::TessBaseAPI>(lib.create(), lib.destroy);
        if (!TessOCR)
            return kInitFailed;
        const QByteArray languages = XmlPrefClass::Attribute(setup, QStringLiteral("languages")).toUtf8();
        if (lib.init(TessOCR.get(), tessdata.constData(), languages.constData(), tesseract::OEM_DEFAULT) != 0)
            return kInitFailed;
        // The engine starts when only some of the languages load; every one asked for must be there.
        QStringList loaded;
        // The language array is owned by the library and goes back through its own free function.
        if (char** names = lib.loadedLanguages(TessOCR.get())) {
            for (char** n = names; *n; ++n)
                loaded << QString::fromUtf8(*n);
            lib.deleteTextArray(names);
        }
        // For example "eng+jpn" with only eng loaded returns kInitFailed. Entries starting with
        // "~" are not required to be present.
        for (const QString& language : QString::fromUtf8(languages).split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
            if (!language.startsWith(QLatin1Char('~')) && !loaded.contains(language))
                return kInitFailed;
        }
    } catch (...) {
        // An exception from any engine call becomes the plain initialisation failure.
        return kInitFailed;
    }
    m_engineReady = true;
    return QStringLiteral("OK");
}

QString OCRClass::Analyze(const QString& picturePath)
{
    if (!LibraryLoaded())
        return kNeedLibrary;
    if (!TessOCR || !m_engineReady)
        return kInitFailed;
    const EngineLibrary& lib = engine();
    if (!QFileInfo(picturePath).isFile())
        return kPictureError;
    // shared_ptr calls its deleter even when it holds null, so the deleter checks for null itself.
    // pixDestroy takes the address of the pointer, which is why a local copy is passed.
    const std::shared_ptr<Pix> picture(lib.pixRead(QFile::encodeName(picturePath).constData()), [](Pix* p) {
        if (p)
            engine().pixDestroy(&p);
    });
    if (!picture)
        return kPictureError;
    QString text;
    try {
        lib.setImage(TessOCR.get(), picture.get());
        char* utf8 = lib.getText(TessOCR.get());
        if (utf8) {
            text = QString::fromUtf8(utf8);
            lib.deleteText(utf8);
        }
    } catch (...) {
        return kPictureError;
    }
    // OCRText and pic change only on success; after a failure they keep the previous run's values.
    OCRText = withCrLf(text);
    pic = picture;
    return QStringLiteral("OK");
}

QString OCRClass::DoOCR(const QString& imagePath, QObject* wheelObject, QObject* labelObject)
{
    if (imagePath.isEmpty())
        return QStringLiteral("画像ファイルを設定してください");
    const xmlNodePtr output = ocrChild(m_app, "Output");
    if (!output)
        return QStringLiteral("cannot find OCR Output preference");
    const QString filename = XmlPrefClass::Attribute(output, QStringLiteral("filename"));
    // Only "ShiftJIS" (letter case ignored) selects CP932; any other value, or no value, gives
    // UTF-8.
    const bool shiftJis = XmlPrefClass::Attribute(output, QStringLiteral("encoding"))
                              .compare(QLatin1String("ShiftJIS"), Qt::CaseInsensitive)
        == 0;

    const QString folder = OutputFolder();
    // The file name must be a single name inside the output folder: ".", "..", "/" and NUL would
    // let it point elsewhere.
    if (folder.isEmpty() || filename == QLatin1String(".") || filename == QLatin1String("..")
        || filename.contains(QLatin1Char('/')) || filename.contains(QChar(0)))
        return kOutputError;
    const QString outputPath = folder + filename;
    // This error answer is the same text with a trailing space.
    if (filename.isEmpty() || QFileInfo(outputPath).isDir())
        return kOutputError + QLatin1Char(' ');
    // Removing the old file first means a failed run leaves no stale result behind. QFile::remove
    // deletes a link itself, not its target.
    QFile::remove(outputPath); // the previous result, or a link of that name

    // Only absolute image paths are accepted.
    if (QDir::isRelativePath(imagePath) || imagePath.contains(QChar(0)))
        return imagePath + QStringLiteral(" access error");

    const QPointer<QObject> wheel(wheelObject);
    const QPointer<QObject> label(labelObject);
    setBusy(wheel, label, true);
    // Gives the event loop up to 100 ms to paint the busy state before recognition blocks the
    // thread.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);

    // Every run calls Initialize, so each run works with a newly made engine.
    QString answer = Initialize();
    if (answer == QLatin1String("OK"))
        answer = Analyze(imagePath);
    if (answer != QLatin1String("OK")) {
        // Clears the busy state on every return after setBusy(true).
        setBusy(wheel, label, false);
        return answer;
    }

    const QString content = OCRText + QStringLiteral("\r\n");
    const QByteArray bytes = shiftJis ? Codec::ToCp932(content) : content.toUtf8();
    QSaveFile file(outputPath);
    // Short-circuits at the first failing step. QSaveFile writes to a temporary file and commit
    // puts it in place, so a partly written result never appears at outputPath.
    const bool written = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.commit();
    setBusy(wheel, label, false);
    if (!written)
        return kOutputError;

    // The result is opened only when application state was given.
    if (m_app)
        m_app->Ui()->OpenInDefaultApp(outputPath);
    return QStringLiteral("OK");
}
