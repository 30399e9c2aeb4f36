/*
 * Builds a PDF through PoDoFo in a sequence of calls. CreateNewPDF starts an in-memory document;
 * pages of another PDF can then be appended; a page is selected, styled text is drawn into boxes
 * on it and files are embedded; CloseFile finishes the page and writes the output file. Each
 * library call runs through KIT_GUARD, which installs LogForwarder so that both library warnings
 * and exceptions reach Event_Error, where the user may continue, ignore warnings or cancel. A
 * cancel sets stopRequested and any failure sets m_failed, and either one makes later calls and
 * CloseFile report false. The document, the import, the selected page, the painter and the font
 * are shared in Impl and live until CloseFile or the next CreateNewPDF.
 */
#include "store/tsa/PdfKit.h"

#include "core/UiServices.h"
#include "store/tsa/FontSubsetTag.h"
#include "store/tsa/PdfErrorText.h"

#include <podofo/podofo.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

using namespace PoDoFo;

namespace {

// The font of the stamp text: IPA Gothic, whose Latin letters are half-width
// and fixed, so the 71-character digest fits one 400-point line at 11 points.
// Where it is missing, the first other Japanese gothic TrueType font present.
const char* const kGothicFontFiles[] = {
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf",
    "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
    "/usr/share/fonts/truetype/ipaexfont-gothic/ipaexg.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
};

// Candidates are tried in list order, and the first that exists as a file wins. An empty result
// makes SetFont report "Font not found".
QString gothicFontFile()
{
    for (const char* path : kGothicFontFiles) {
        const QString p = QString::fromLatin1(path);
        if (QFileInfo(p).isFile())
            return p;
    }
    return {};
}

// Converting through UTF-8 keeps non-Latin text such as Japanese intact in the PDF string.
PdfString pdfText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return PdfString(reinterpret_cast<const pdf_utf8*>(utf8.constData()));
}

} // namespace

// The painter exists only from the first text drawn on a page until EndPage. The import lives from
// OpenImportFile until CloseImportFile or the next open.
struct PdfKit::Impl {
    std::unique_ptr<PdfMemDocument> doc;
    std::unique_ptr<PdfMemDocument> import;
    QString outFile;
    QString cmapDir;
    quint32 importFlags = 0;
    // A value of 1 means WriteFTextEx's y is measured down from the page top; any other value
    // means y is the box bottom in PDF units.
    int pageCoords = 0;
    PdfPage* page = nullptr;
    std::unique_ptr<PdfPainter> painter;
    PdfFont* font = nullptr;
    double fontSize = 11.0;
    double red = 0.0, green = 0.0, blue = 0.0;
    // Set when Event_Error answers negatively and cleared only by CreateNewPDF, so one cancel
    // fails every later guarded call of the document.
    bool stopRequested = false;
    int attachments = 0;
};

struct PdfKitAccess {
    // A negative answer from Event_Error, which comes from the user's cancel, is turned into
    // stopRequested. guarded then converts it into a false result.
    static void report(PdfKit& kit, qint64 code, const QString& message, qint64 type)
    {
        if (kit.Event_Error(code, message, type) < 0)
            kit.m_impl->stopRequested = true;
    }
};

namespace {

// Routes the library's warnings (normally written to stderr) to the kit that is
// working; one kit at a time works, on the user-interface thread.
class LogForwarder final : public PdfError::LogMessageCallback {
public:
    explicit LogForwarder(PdfKit* kit)
        : m_kit(kit)
    {
    }

    void LogMessage(ELogSeverity severity, const char* prefix, const char* msg, va_list& args) override
    {
        // Only warnings, errors and critical messages are forwarded; informational and debug
        // output is dropped.
        if (!msg
            || (severity != eLogSeverity_Warning && severity != eLogSeverity_Error
                && severity != eLogSeverity_Critical))
            return;
        char buffer[1024];
        va_list copy;
        // The list is copied because args is taken by reference and the caller may still use it.
        // Formatted text is cut at 1023 bytes.
        va_copy(copy, args);
        std::vsnprintf(buffer, sizeof buffer, msg, copy);
        va_end(copy);
        QString text = QString::fromUtf8(buffer).trimmed();
        if (prefix && *prefix)
            text = QString::fromUtf8(prefix).trimmed() + QLatin1Char(' ') + text;
        const qint64 type = severity == eLogSeverity_Warning ? PdfKit::kWarningType : PdfKit::kErrorType;
        // The code is minus the severity minus one, so even a severity of 0 yields a negative
        // code.
        PdfKitAccess::report(*m_kit, -static_cast<qint64>(severity) - 1, text, type);
    }
    // Wide-character messages are dropped.
    void LogMessage(ELogSeverity, const wchar_t*, const wchar_t*, va_list&) override { }

private:
    PdfKit* m_kit;
};

} // namespace

PdfKit::PdfKit(UiServices* ui)
    : m_impl(std::make_unique<Impl>())
    , m_ui(ui)
{
    // The library's debug output (trailers, object numbers) is not ours to show.
    PdfError::EnableDebug(false);
}

PdfKit::~PdfKit()
{
    // The painter is released first because it draws on a page owned by doc.
    m_impl->painter.reset();
    m_impl->import.reset();
    m_impl->doc.reset();
}

// Returns 0 to go on and -1 to stop. Warnings after "Ignore warnings" and every message when there
// is no UI return 0 without a dialog.
qint64 PdfKit::Event_Error(qint64 errorCode, const QString& message, qint64 errorType)
{
    const QString line = QString::number(errorCode) + QStringLiteral(": ") + message;
    qDebug().noquote() << line;

    const bool warning = (errorType & kWarningType) == kWarningType;
    if (warning && IgnoreWarnings)
        return 0;
    if (!m_ui)
        return 0;

    const QString continueCaption = QStringLiteral("Continue");
    const QString ignoreCaption = QStringLiteral("Ignore warnings");
    const QString cancelCaption = UiServices::StandardCancelCaption();
    const QString text = warning ? QStringLiteral("A warning occurred while processing your PDF code.")
                                 : QStringLiteral("An error occurred while processing your PDF code.");
    const QString answer
        = m_ui->ThreeButtonDialog(text, line, continueCaption, cancelCaption, warning ? ignoreCaption : QString());
    if (answer == continueCaption)
        return 0;
    if (warning && answer == ignoreCaption) {
        IgnoreWarnings = true;
        return 0;
    }
    if (answer == cancelCaption)
        return -1;
    // Any other answer, such as a dialog closed without a button, counts as continue.
    return 0;
}

namespace {

// Runs one library call with the warning route installed; an exception becomes
// an error for Event_Error and a false result.
template <typename F> bool guarded(PdfKit& kit, bool& failed, bool& stopRequested, F&& body)
{
    LogForwarder forwarder(&kit);
    // The previous callback is restored after the catch blocks. Every exception is caught, so it
    // is restored on every path.
    PdfError::LogMessageCallback* previous = PdfError::SetLogMessageCallback(&forwarder);
    bool ok = false;
    try {
        body();
        ok = true;
    } catch (const PdfError& e) {
        PdfKitAccess::report(kit, -static_cast<qint64>(e.GetError()), pdfErrorText(e), PdfKit::kErrorType);
    } catch (const std::exception& e) {
        PdfKitAccess::report(kit, -1, QString::fromLocal8Bit(e.what()), PdfKit::kErrorType);
    } catch (...) {
        PdfKitAccess::report(kit, -1, QStringLiteral("unknown error"), PdfKit::kErrorType);
    }
    PdfError::SetLogMessageCallback(previous);
    // A cancel during a call that itself succeeded still makes the call fail.
    if (stopRequested)
        ok = false;
    // m_failed only ever becomes true here; CreateNewPDF alone clears it.
    if (!ok)
        failed = true;
    return ok;
}

} // namespace

// The braced body becomes a lambda that captures by reference, so it can assign to locals of the
// calling method.
#define KIT_GUARD(...) guarded(*this, m_failed, m_impl->stopRequested, [&]() __VA_ARGS__)

void PdfKit::SetCMapDir(const QString& dir, int) { m_impl->cmapDir = dir; }

bool PdfKit::CreateNewPDF(const QString& outFile)
{
    // Resets the per-document state. An open import file is kept, so it can be appended to the new
    // document.
    m_impl->painter.reset();
    m_impl->page = nullptr;
    m_impl->font = nullptr;
    m_impl->stopRequested = false;
    m_impl->attachments = 0;
    m_failed = false;
    m_impl->outFile = outFile;
    return KIT_GUARD({ m_impl->doc = std::make_unique<PdfMemDocument>(); });
}

void PdfKit::SetImportFlags(quint32 flags) { m_impl->importFlags = flags; }

// Returns 0 when the file is open, -1 when it is not a readable file, -2 when the library cannot
// read it, -3 when it has no pages and -4 when the user cancelled at a logged warning. The extra
// arguments are ignored.
int PdfKit::OpenImportFile(const QString& file, int, const QString&)
{
    m_impl->import.reset();
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable()) {
        qDebug().noquote() << QStringLiteral("PdfKit: cannot open ") + info.fileName();
        return -1;
    }
    // A file that cannot be opened is the caller's to report; only what the
    // library logs while reading it (damage it worked around) reaches Event_Error.
    LogForwarder forwarder(this);
    // The destructor puts back the previous callback on every return and throw path.
    struct Restore {
        PdfError::LogMessageCallback* previous;
        ~Restore() { PdfError::SetLogMessageCallback(previous); }
    } restore { PdfError::SetLogMessageCallback(&forwarder) };
    try {
        auto import = std::make_unique<PdfMemDocument>();
        import->Load(QFile::encodeName(file).constData());
        // Returning before the move leaves a cancelled file unstored.
        if (m_impl->stopRequested)
            return -4;
        if (import->GetPageCount() < 1) {
            qDebug().noquote() << QStringLiteral("PdfKit: no pages in ") + info.fileName();
            return -3;
        }
        m_impl->import = std::move(import);
        return 0;
    } catch (const PdfError& e) {
        qDebug().noquote() << QStringLiteral("PdfKit: cannot read ") + info.fileName() + QStringLiteral(": ")
                + pdfErrorText(e);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("PdfKit: cannot read ") + info.fileName() + QStringLiteral(": ")
                + QString::fromLocal8Bit(e.what());
    }
    return -2;
}

// The arguments are ignored. Appends every page of the import and returns their count, or -1 on
// failure.
int PdfKit::ImportPDFFile(int, double, double)
{
    if (!m_impl->doc || !m_impl->import) {
        m_failed = true;
        return -1;
    }
    int pages = -1;
    const bool ok = KIT_GUARD({
        m_impl->doc->Append(*m_impl->import, true);
        pages = m_impl->import->GetPageCount();
    });
    return ok ? pages : -1;
}

void PdfKit::CloseImportFile() { m_impl->import.reset(); }

void PdfKit::SetPageCoords(int coords) { m_impl->pageCoords = coords; }

bool PdfKit::EditPage(int page)
{
    if (!m_impl->doc) {
        m_failed = true;
        return false;
    }
    m_impl->painter.reset();
    m_impl->page = nullptr;
    // Pages are numbered from 1. Out-of-range numbers raise PageNotFound, which becomes an
    // Event_Error report and a false result with no page selected.
    return KIT_GUARD({
        if (page < 1 || page > m_impl->doc->GetPageCount())
            PODOFO_RAISE_ERROR_INFO(ePdfError_PageNotFound, "no such page");
        m_impl->page = m_impl->doc->GetPage(page - 1);
    });
}

bool PdfKit::SetFont(const QString& name, int, double size, bool, int)
{
    if (!m_impl->doc) {
        m_failed = true;
        return false;
    }
    // The requested name and the other arguments are ignored apart from the error text; the gothic
    // file is always used. The identity encoding over 0 to 0xffff covers every 16-bit character.
    // MakeSubsetTagUnique runs because imported pages may already hold a subset with the same tag.
    const QString file = gothicFontFile();
    if (file.isEmpty()) {
        PdfKitAccess::report(*this, -1, QStringLiteral("Font not found: ") + name, kErrorType);
        m_failed = true;
        return false;
    }
    return KIT_GUARD({
        PdfFont* font = m_impl->doc->CreateFontSubset(QFileInfo(file).completeBaseName().toUtf8().constData(), false,
            false, false, new PdfIdentityEncoding(0, 0xffff, true), QFile::encodeName(file).constData());
        if (!font)
            PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidFontFile, "cannot load the Japanese font");
        MakeSubsetTagUnique(font);
        font->SetFontSize(static_cast<float>(size));
        m_impl->font = font;
        m_impl->fontSize = size;
    });
}

quint32 PdfKit::RGB(int r, int g, int b)
{
    // Packs 0xRRGGBB with each part masked to 8 bits: RGB(255, 128, 0) is 0xFF8000, and 256
    // becomes 0.
    return (static_cast<quint32>(r & 0xFF) << 16) | (static_cast<quint32>(g & 0xFF) << 8)
        | static_cast<quint32>(b & 0xFF);
}

void PdfKit::SetFillColor(quint32 color)
{
    // Unpacks each part to 0..1: 0xFF8000 gives 1.0, about 0.502 and 0.0.
    m_impl->red = ((color >> 16) & 0xFF) / 255.0;
    m_impl->green = ((color >> 8) & 0xFF) / 255.0;
    m_impl->blue = (color & 0xFF) / 255.0;
}

namespace {

double textWidth(const PdfFontMetrics* metrics, const QString& text)
{
    double width = 0.0;
    // Sums per UTF-16 unit, so a surrogate pair adds two widths.
    for (const QChar c : text)
        width += metrics->UnicodeCharWidth(c.unicode());
    return width;
}

// Breaks text into lines no wider than width: at blanks where possible, else
// between any two characters.
QStringList wrapLines(const PdfFontMetrics* metrics, const QString& text, double width)
{
    // CRLF and lone CR become line breaks. Every paragraph yields at least one line, and an empty
    // paragraph yields an empty one.
    QStringList lines;
    const QStringList paragraphs = QString(text)
                                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                       .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                       .split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QString rest = paragraph;
        // The size check lets a single character wider than the box stand alone on its line.
        while (textWidth(metrics, rest) > width && rest.size() > 1) {
            // cut counts the leading characters that fit and is at least 1, so every pass makes
            // progress.
            int cut = 1;
            double used = 0.0;
            for (int i = 0; i < rest.size(); ++i) {
                used += metrics->UnicodeCharWidth(rest.at(i).unicode());
                if (used > width)
                    break;
                cut = i + 1;
            }
            // The blank search looks one character past the fitting part, so a blank right after
            // it is used, while a blank at index 0 is not. Example: "ab cd ef" with five
            // characters fitting gives cut 5, the line "ab cd", and the rest "ef" after one blank
            // is dropped.
            const int blank = rest.left(cut + 1).lastIndexOf(QLatin1Char(' '));
            if (blank > 0 && blank <= cut)
                cut = blank;
            lines << rest.left(cut);
            rest = rest.mid(cut);
            if (rest.startsWith(QLatin1Char(' ')))
                rest.remove(0, 1);
        }
        lines << rest;
    }
    return lines;
}

} // namespace

bool PdfKit::WriteFTextEx(double x, double y, double width, double height, int align, const QString& text)
{
    if (!m_impl->doc || !m_impl->page || !m_impl->font) {
        PdfKitAccess::report(*this, -1, QStringLiteral("No page or font selected for text"), kErrorType);
        m_failed = true;
        return false;
    }
    return KIT_GUARD({
        if (!m_impl->painter) {
            m_impl->painter = std::make_unique<PdfPainter>();
            m_impl->painter->SetPage(m_impl->page);
        }
        PdfPainter& painter = *m_impl->painter;
        PdfFont* font = m_impl->font;
        font->SetFontSize(static_cast<float>(m_impl->fontSize));
        painter.SetFont(font);
        painter.SetColor(m_impl->red, m_impl->green, m_impl->blue);

        const PdfFontMetrics* metrics = font->GetFontMetrics();
        const PdfRect box = m_impl->page->GetMediaBox();
        const double pageTop = box.GetBottom() + box.GetHeight();
        const double boxTop = m_impl->pageCoords == 1 ? pageTop - y : y + height;
        const double boxBottom = boxTop - height;
        const double ascent = metrics->GetAscent();
        const double descent = std::abs(metrics->GetDescent());
        const double spacing = metrics->GetLineSpacing() > 0 ? metrics->GetLineSpacing() : m_impl->fontSize * 1.2;

        double baseline = boxTop - ascent;
        for (const QString& line : wrapLines(metrics, text, width)) {
            if (baseline - descent < boxBottom - 0.01)
                break;
            double dx = 0.0;
            if (align == 1)
                dx = (width - textWidth(metrics, line)) / 2.0;
            else if (align == 2)
                dx = width - textWidth(metrics, line);
            // Empty lines draw nothing but still advance the baseline.
            if (!line.isEmpty())
                painter.DrawText(x + dx, baseline, pdfText(line));
            baseline -= spacing;
        }
    });
}

// Returns the attachment's 0-based index within this document, or -1. A file that cannot be read
// fully is only logged; it does not set m_failed.
int PdfKit::AttachFile(const QString& file, const QString& description, bool compress)
{
    if (!m_impl->doc) {
        m_failed = true;
        return -1;
    }
    QFile in(file);
    const bool opened = in.open(QIODevice::ReadOnly);
    const QByteArray data = opened ? in.readAll() : QByteArray();
    if (!opened || in.error() != QFileDevice::NoError || data.size() != in.size()) {
        qDebug().noquote() << QStringLiteral("PdfKit: cannot read attachment ") + QFileInfo(file).fileName()
                + QStringLiteral(": ") + in.errorString();
        return -1;
    }
    in.close();

    const QString name = QFileInfo(file).fileName();
    int index = -1;
    // Builds an EmbeddedFile stream with its size, then a Filespec naming it under F and UF, and
    // registers that in the EmbeddedFiles name tree. Without compress the stream is stored with an
    // empty filter list. Repeated names get keys "a.txt (2)", "a.txt (3)", and the counter
    // advances only on success.
    const bool ok = KIT_GUARD({
        PdfVecObjects* objects = &m_impl->doc->GetObjects();
        PdfObject* embedded = objects->CreateObject("EmbeddedFile");
        PdfDictionary params;
        params.AddKey(PdfName("Size"), PdfVariant(static_cast<pdf_int64>(data.size())));
        embedded->GetDictionary().AddKey(PdfName("Params"), params);
        if (compress)
            embedded->GetStream()->Set(data.constData(), data.size());
        else
            embedded->GetStream()->Set(data.constData(), data.size(), TVecFilters());

        PdfObject* fileSpec = objects->CreateObject("Filespec");
        const PdfString fileName = pdfText(name);
        fileSpec->GetDictionary().AddKey(PdfName("F"), fileName);
        fileSpec->GetDictionary().AddKey(PdfName("UF"), fileName);
        fileSpec->GetDictionary().AddKey(PdfName("Desc"), pdfText(description));
        PdfDictionary ef;
        ef.AddKey(PdfName("F"), embedded->Reference());
        ef.AddKey(PdfName("UF"), embedded->Reference());
        fileSpec->GetDictionary().AddKey(PdfName("EF"), ef);

        PdfNamesTree* names = m_impl->doc->GetNamesTree(ePdfCreateObject);
        if (!names)
            PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "no names tree");
        // Keys of the name tree are unique; a second file of the same name gets a numbered key.
        QString key = name;
        for (int n = 2; names->GetValue(PdfName("EmbeddedFiles"), pdfText(key)); ++n)
            key = name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        names->AddValue(PdfName("EmbeddedFiles"), pdfText(key), fileSpec->Reference());

        index = m_impl->attachments++;
    });
    return ok ? index : -1;
}

bool PdfKit::EndPage()
{
    // With no text drawn there is nothing to finish; only the page selection is cleared.
    if (!m_impl->painter) {
        m_impl->page = nullptr;
        return true;
    }
    const bool ok = KIT_GUARD({ m_impl->painter->FinishPage(); });
    // The painter is dropped even when finishing failed, so the next page starts fresh.
    m_impl->painter.reset();
    m_impl->page = nullptr;
    return ok;
}

bool PdfKit::CloseFile()
{
    // Open text drawing is finished first. The document is released whatever the outcome, so a new
    // one needs CreateNewPDF.
    if (!m_impl->doc)
        return false;
    if (m_impl->painter)
        EndPage();
    const QString out = m_impl->outFile;
    const bool ok = KIT_GUARD({ m_impl->doc->Write(QFile::encodeName(out).constData()); });
    m_impl->doc.reset();
    m_impl->font = nullptr;
    // False after any earlier failure or an empty output. The written file is removed only when
    // writing itself failed.
    if (!ok || m_failed || QFileInfo(out).size() <= 0) {
        if (!ok)
            QFile::remove(out);
        return false;
    }
    return true;
}

QString FindFolderUpward(const QString& name)
{
    // The search starts in the folder of the running executable.
    return FindFolderUpwardFrom(QCoreApplication::applicationDirPath(), name);
}

QString FindFolderUpwardFrom(const QString& startFolder, const QString& name)
{
    // Example: from /opt/app/bin with name "cmap", it checks /opt/app/bin/cmap, /opt/app/cmap,
    // /opt/cmap and /cmap. The first that exists, as file or folder, is returned; otherwise the
    // result is empty.
    if (startFolder.isEmpty() || name.isEmpty())
        return {};
    QDir dir(startFolder);
    while (true) {
        const QString candidate = dir.filePath(name);
        if (QFileInfo::exists(candidate))
            return candidate;
        if (dir.isRoot() || !dir.cdUp())
            return {};
    }
}
