#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class UiServices;

// A small PDF kit on PoDoFo: a new PDF made from the pages of an imported one,
// text written in boxes on a page with an embedded subset of a Japanese
// TrueType font, files embedded as attachments (Unicode names), and the result
// written to a file. Errors and warnings of the library reach Event_Error;
// nothing in this class throws.
class PdfKit {
public:
    // Error types as Event_Error receives them; a warning has this bit set.
    static constexpr qint64 kWarningType = 0x2000000;
    static constexpr qint64 kErrorType = 0x4000000;
    // Import flags: import everything, as pages.
    static constexpr quint32 kImportAllAsPages = 0x8FFFFFFEu;

    explicit PdfKit(UiServices* ui);
    virtual ~PdfKit();
    PdfKit(const PdfKit&) = delete;
    PdfKit& operator=(const PdfKit&) = delete;

    // While true, warnings are answered 0 (continue) without a dialog.
    bool IgnoreWarnings = false;

    // Shows a kit error or warning: writes "code: message" to the debug output,
    // then (unless a warning while IgnoreWarnings) asks the user. 0 continues,
    // -1 stops the kit call in progress.
    virtual qint64 Event_Error(qint64 errorCode, const QString& message, qint64 errorType);

    // Recorded only: PoDoFo needs no character maps for embedded TrueType fonts.
    void SetCMapDir(const QString& dir, int flags);
    // Starts a new, empty PDF that CloseFile writes to outFile.
    bool CreateNewPDF(const QString& outFile);
    void SetImportFlags(quint32 flags);
    // 0 when the file was opened as a PDF; negative otherwise (no dialog).
    int OpenImportFile(const QString& file, int passwordType, const QString& password);
    // Appends every page of the import file to the new PDF. The number of pages
    // imported, or a negative value on failure.
    int ImportPDFFile(int destPage, double scaleX, double scaleY);
    void CloseImportFile();
    // 1: top-down coordinates from the upper-left corner; 0: PDF's bottom-up.
    void SetPageCoords(int coords);
    bool EditPage(int page);
    // Selects the font of the following text, an embedded subset of IPA Gothic
    // (or, where that is missing, of another Japanese gothic TrueType font of
    // the system); name only appears in the message when none is found.
    bool SetFont(const QString& name, int style, double size, bool embed, int codePage);
    static quint32 RGB(int r, int g, int b);
    void SetFillColor(quint32 color);
    // Writes text into the box (x, y, width, height), wrapping at the box's
    // width; lines that do not fit in its height are not drawn. align: 0 left,
    // 1 centre, 2 right.
    bool WriteFTextEx(double x, double y, double width, double height, int align, const QString& text);
    // Embeds the file under its own name (Unicode) with the description; the
    // attachment's index (0 or more), or -1 when the file cannot be read or embedded.
    int AttachFile(const QString& file, const QString& description, bool compress);
    bool EndPage();
    // Writes the new PDF to the output file. False when it was not completely written.
    bool CloseFile();

    // True once any kit call failed or was stopped since CreateNewPDF.
    bool HadError() const { return m_failed; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    UiServices* m_ui;
    bool m_failed = false;

    friend struct PdfKitAccess;
};

// The item named name in the folder of the program's executable or in the
// nearest folder above it that holds one; empty when no folder up to the root does.
QString FindFolderUpward(const QString& name);
// The same search starting in startFolder.
QString FindFolderUpwardFrom(const QString& startFolder, const QString& name);
