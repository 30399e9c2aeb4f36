/*
 * Keeps the program's preferences as one libxml2 document in m_doc and links it to a single file
 * in the user's configuration folder. LoadPreference either builds the default document, asking
 * for a base folder when no home folder fits, and writes it, or reads and checks the existing
 * file, drops layout blanks and adds any items a changed version expects. Only after that does it
 * set m_ready, which SavePreference requires before it replaces the file. Saving refuses text that
 * XML 1.0 cannot hold, indents the document through an XSLT identity copy, and writes it
 * atomically.
 */
#include "core/XmlPrefClass.h"

#include "core/AppState.h"
#include "core/FileAccess.h"
#include "core/PeriodEntries.h"
#include "core/UiServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

namespace {

// Both dates of a period get this text when the base folder holds no entry for it.
const QString kNotSet = QStringLiteral("未設定");
// Where a test stops a write of the file once its new copy is whole.
constexpr char kBeforeRename[] = "preferences.temporary-written";

// Identity copy with indentation: the text of the saved file.
const char kIndentStylesheet[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r"
                                 "<xsl:transform version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\r"
                                 "\t<xsl:output method=\"xml\" indent=\"yes\" encoding=\"UTF-8\"/>\r"
                                 "\t<xsl:template match=\"/\">\r"
                                 "\t\t<xsl:copy-of select=\"/\"/>\r"
                                 "\t</xsl:template>\r"
                                 "</xsl:transform>\r";

// The returned pointer lives only as long as the byte array, so callers pass a temporary that
// lasts until the end of their statement.
const xmlChar* X(const QByteArray& utf8) { return reinterpret_cast<const xmlChar*>(utf8.constData()); }

// A null libxml2 string becomes the empty QString.
QString FromX(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// Keeps libxml2's and libxslt's messages off stderr for the scope and keeps
// the first one as the reason of a failure.
class XmlErrorCapture {
public:
    // The current libxml2 handlers and their contexts are saved so the destructor can put them
    // back once the scope ends.
    XmlErrorCapture()
        : m_prevStructured(xmlStructuredError)
        , m_prevStructuredCtx(xmlStructuredErrorContext)
        , m_prevGeneric(xmlGenericError)
        , m_prevGenericCtx(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(this, &XmlErrorCapture::onStructured);
        xmlSetGenericErrorFunc(this, &XmlErrorCapture::onGeneric);
        xsltSetGenericErrorFunc(this, &XmlErrorCapture::onGeneric);
    }
    ~XmlErrorCapture()
    {
        xmlSetStructuredErrorFunc(m_prevStructuredCtx, m_prevStructured);
        xmlSetGenericErrorFunc(m_prevGenericCtx, m_prevGeneric);
        // libxslt's handler was not saved, so it is set back by passing nullptr.
        xsltSetGenericErrorFunc(nullptr, nullptr);
    }
    XmlErrorCapture(const XmlErrorCapture&) = delete;
    XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

    QString First() const { return m_first; }

private:
    static void onStructured(void* ctx, xmlErrorPtr error)
    {
        auto* self = static_cast<XmlErrorCapture*>(ctx);
        if (self->m_first.isEmpty() && error && error->message) {
            self->m_first = QString::fromUtf8(error->message).trimmed();
            if (error->line > 0)
                self->m_first += QStringLiteral(" (line %1)").arg(error->line);
        }
    }
    // Keeps the first generic message, trimmed, unless a structured one came earlier.
    static void onGeneric(void* ctx, const char* msg, ...)
    {
        auto* self = static_cast<XmlErrorCapture*>(ctx);
        if (self->m_first.isEmpty() && msg)
            self->m_first = QString::fromUtf8(msg).trimmed();
    }

    xmlStructuredErrorFunc m_prevStructured;
    void* m_prevStructuredCtx;
    xmlGenericErrorFunc m_prevGeneric;
    void* m_prevGenericCtx;
    QString m_first;
};

// Whitespace-only text in a container (the root, a top-level node, the partner
// list) is layout. NOBLANKS keeps it where the container holds nothing else, as
// in a hand-edited "<DocType>\n</DocType>"; the readers of the lists would take it
// for an entry. Blank text inside a value element (a partner named " ") stays.
void DropLayoutBlanks(xmlNodePtr container, int depth)
{
    // The next sibling is taken before the node is freed, so removing a node does not break the
    // walk.
    for (xmlNodePtr n = container->children; n;) {
        xmlNodePtr next = n->next;
        if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        } else if (n->type == XML_ELEMENT_NODE) {
            // Depth 0 is the root: each top-level element is cleaned at depth 1. Within those,
            // only InMDB's DealPartners is cleaned, at depth 2. Blank text deeper down is kept.
            if (depth == 0)
                DropLayoutBlanks(n, 1);
            else if (depth == 1 && XmlPrefClass::NameEquals(container, QStringLiteral("InMDB"))
                && XmlPrefClass::NameEquals(n, QStringLiteral("DealPartners")))
                DropLayoutBlanks(n, 2);
        }
        n = next;
    }
}

// The first character of a UTF-8 text that XML 1.0 cannot hold (or -2 for
// bytes that are no UTF-8); -1 when every character can be written.
int firstUnholdable(const xmlChar* text)
{
    if (!text)
        return -1;
    for (const xmlChar* p = text; *p;) {
        // len starts at 4, the most bytes xmlGetUTF8Char may read; it returns how many bytes it
        // used.
        int len = 4;
        const int c = xmlGetUTF8Char(p, &len);
        // A negative code or length means the bytes are not valid UTF-8, which is reported as -2.
        if (c < 0 || len <= 0)
            return -2;
        if (!xmlIsCharQ(c))
            return c;
        p += len;
    }
    return -1;
}

// Where a node stands in the document, shown without the characters a
// message could not show.
QString nodeLocation(xmlNodePtr node)
{
    // xmlGetNodePath allocates its result, which is freed once copied.
    xmlChar* path = xmlGetNodePath(node);
    QString shown = FromX(path);
    if (path)
        xmlFree(path);
    for (QChar& c : shown) {
        // Characters beyond U+FFFF are stored as surrogate halves here, so each one is shown as
        // two "?".
        if (c.category() == QChar::Other_Control || c.isSurrogate() || c.unicode() >= 0xFFFE)
            c = QLatin1Char('?');
    }
    return shown;
}

QString unholdableAt(int c, xmlNodePtr node)
{
    // For example c = 0xfffe gives "U+FFFE", and c = 1 gives "U+0001".
    const QString what = c == -2 ? QStringLiteral("bytes that are no UTF-8")
                                 : QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("XML 1.0 cannot hold %1 in %2").arg(what, nodeLocation(node));
}

// A file that its own reader refuses must never be written: the first text
// of the document (a name, an attribute, a text, a comment) that XML 1.0
// cannot hold, said with its place; empty when there is none.
QString unwritableText(xmlDocPtr doc)
{
    // Element and attribute names are checked with xmlValidateName, and attribute values and every
    // other node's content with firstUnholdable. The first problem found in document order is
    // returned.
    for (xmlNodePtr node = doc ? doc->children : nullptr; node;) {
        if (node->type == XML_ELEMENT_NODE) {
            if (xmlValidateName(node->name, 0) != 0)
                return QStringLiteral("XML 1.0 cannot hold the element name at ") + nodeLocation(node);
            for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
                const auto attrNode = reinterpret_cast<xmlNodePtr>(attr);
                if (xmlValidateName(attr->name, 0) != 0)
                    return QStringLiteral("XML 1.0 cannot hold the attribute name at ") + nodeLocation(attrNode);
                for (xmlNodePtr value = attr->children; value; value = value->next) {
                    if (const int c = firstUnholdable(value->content); c != -1)
                        return unholdableAt(c, attrNode);
                }
            }
        } else if (const int c = firstUnholdable(node->content); c != -1) {
            return unholdableAt(c, node);
        }
        // Depth first, in document order.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // The walk climbs until it finds a node with a next sibling. The root's parent is the
        // document node, so climbing past the root ends the walk.
        while (node && !node->next)
            node = node->parent && node->parent->type != XML_DOCUMENT_NODE ? node->parent : nullptr;
        if (node)
            node = node->next;
    }
    return {};
}

// The base folder made at the first start is owner-only (0700); one that is
// there already is taken as it is.
bool makePrivateFolder(const QString& folder)
{
    // An existing path (EEXIST) is accepted only if stat then shows a folder; stat follows links,
    // so a link to a folder also passes.
    if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

XmlPrefClass::XmlPrefClass(AppState* app, const QString& shortVersion)
    : m_app(app)
    , m_shortVersion(shortVersion)
{
    // The object starts with an empty document and no root; LoadPreference fills it or replaces
    // it.
    resetDocument();
}

XmlPrefClass::~XmlPrefClass()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
}

void XmlPrefClass::resetDocument()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
    // xmlNewDoc can return null; LoadPreference checks m_doc before using it.
    m_doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
}

QStringList XmlPrefClass::DocTypes(bool* found)
{
    // found separates a missing DocType element from one that is present but empty. Type elements
    // whose text is empty are skipped.
    xmlNodePtr docType = GetNode(QStringLiteral("DocType"));
    if (found)
        *found = docType != nullptr;
    QStringList types;
    for (xmlNodePtr child : ChildElements(docType)) {
        const QString text = NodeText(child);
        if (!text.isEmpty())
            types << text;
    }
    return types;
}

QString XmlPrefClass::PreferenceFilePath()
{
    // Qt gives an empty location when it has no configuration folder; the path is then empty too,
    // and loading and saving both refuse.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/Kestrovan.pref");
}

xmlNodePtr XmlPrefClass::Root() const { return m_doc ? xmlDocGetRootElement(m_doc) : nullptr; }

qint64 XmlPrefClass::LoadPreference()
{
    // m_ready stays false until loading succeeds, so SavePreference refuses a half-loaded
    // document.
    m_lastError.clear();
    m_ready = false;
    const QString path = PreferenceFilePath();
    if (path.isEmpty() || !m_doc) {
        m_lastError = QStringLiteral("no preferences folder");
        return -1;
    }
    const QFileInfo info(path);
    // A dangling symbolic link is not "existing", but isSymLink keeps it on the reading path,
    // where links are not followed; it is never treated as a first run.
    if (!info.exists() && !info.isSymLink()) {
        if (m_app)
            m_app->firstBoot = true;
        xmlNodePtr root = CreateElement(QStringLiteral("Kestrovan"));
        if (!root) {
            m_lastError = QStringLiteral("cannot create the root element");
            return -1;
        }
        xmlDocSetRootElement(m_doc, root);
        SetAttribute(root, QStringLiteral("version"), m_shortVersion);
        // A more specific reason set by InitializeByDefaultSetting is kept; only an empty one gets
        // the generic text.
        const qint64 r = InitializeByDefaultSetting();
        if (r < 0) {
            if (m_lastError.isEmpty())
                m_lastError = QStringLiteral("no initial folder");
            return r;
        }
        // The same check as SavePreference runs before the first file is written.
        m_lastError = unwritableText(m_doc);
        if (!m_lastError.isEmpty())
            return -1;
        xmlChar* text = nullptr;
        int size = 0;
        // The first file is written without indentation (format 0); the next save re-indents it
        // through the stylesheet.
        xmlDocDumpFormatMemoryEnc(m_doc, &text, &size, "UTF-8", 0);
        if (!text) {
            m_lastError = QStringLiteral("cannot serialise the preferences");
            return -1;
        }
        const QByteArray bytes(reinterpret_cast<const char*>(text), size);
        xmlFree(text);
        // kBeforeRename lets a test stop the write after the new copy is complete but before it
        // replaces the file.
        if (FileAccess::WriteFileAtomically(path, bytes, true, &m_lastError, kBeforeRename)
            != FileAccess::WriteResult::Written)
            return -1;
    } else {
        // Read once, never through a symbolic link and never blocking on a FIFO.
        QFile file;
        QString error;
        if (!FileAccess::OpenRegularFile(&file, path, false, &error)) {
            m_lastError = QStringLiteral("cannot read %1: %2").arg(path, error);
            return -1;
        }
        const QByteArray bytes = file.readAll();
        // readAll reports no failure itself, so the device's error state is checked afterwards.
        if (file.error() != QFileDevice::NoError) {
            m_lastError = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return -1;
        }
        file.close();
        xmlDocPtr parsed = nullptr;
        {
            XmlErrorCapture capture;
            // NOBLANKS drops the indentation between elements; NONET keeps the parser off the network.
            parsed = xmlReadMemory(bytes.constData(), int(bytes.size()), QFile::encodeName(path).constData(), nullptr,
                XML_PARSE_NOBLANKS | XML_PARSE_NONET);
            if (!parsed)
                m_lastError = QStringLiteral("%1 is not well-formed: %2").arg(path, capture.First());
        }
        if (!parsed)
            return -1;
        if (!xmlDocGetRootElement(parsed)) {
            xmlFreeDoc(parsed);
            m_lastError = QStringLiteral("%1 has no root element").arg(path);
            return -1;
        }
        // A document type declaration could declare entities; the preferences never hold one.
        if (parsed->intSubset || parsed->extSubset) {
            xmlFreeDoc(parsed);
            m_lastError = QStringLiteral("%1 has a document type declaration").arg(path);
            return -1;
        }
        // The old document is freed only after the parsed one has passed every check, so a refused
        // file leaves the previous m_doc in place.
        xmlFreeDoc(m_doc);
        m_doc = parsed;
        DropLayoutBlanks(xmlDocGetRootElement(m_doc), 0);

        xmlNodePtr root = Root();
        // When the stored version differs (letter case ignored), the new version is written and
        // missing OCR and TimeStamp items are added. m_ready is set first because SavePreference
        // needs it. A failed save is only shown to the user; loading still succeeds.
        if (Attribute(root, QStringLiteral("version")).compare(m_shortVersion, Qt::CaseInsensitive) != 0) {
            SetAttribute(root, QStringLiteral("version"), m_shortVersion);
            InitializeUpdatedItemsByDefaults(root, GetNode(QStringLiteral("DocType")));
            m_ready = true;
            QString error;
            if (!SavePreference(&error) && m_app)
                m_app->Ui()->MessageBox(QStringLiteral("cannot save preference: ") + error);
        }
    }
    if (m_app) {
        // tsaEnable is true only when TimeStamp's enable is "true" in any letter case; a missing
        // node or attribute leaves it false.
        m_app->tsaEnable = false;
        if (GetNodeAttribute(QStringLiteral("TimeStamp"), QStringLiteral("enable"))
                .compare(QStringLiteral("true"), Qt::CaseInsensitive)
            == 0)
            m_app->tsaEnable = true;
    }
    m_ready = true;
    return 0;
}

bool XmlPrefClass::SavePreference(QString* error)
{
    QString localError;
    // err refers to either the caller's text or a local one, so each failure sets it the same way.
    QString& err = error ? *error : localError;
    err.clear();
    const QString path = PreferenceFilePath();
    if (path.isEmpty()) {
        err = QStringLiteral("no preferences folder");
        m_lastError = err;
        return false;
    }
    // A document that did not load (or a first run that stopped half-way) must not replace the file.
    if (!m_ready || !Root()) {
        err = QStringLiteral("no preferences document");
        m_lastError = err;
        return false;
    }

    // Refused before anything is written: the file and the document stay as they are.
    err = unwritableText(m_doc);
    if (!err.isEmpty()) {
        m_lastError = err;
        return false;
    }

    QByteArray bytes;
    {
        XmlErrorCapture capture;
        // The stylesheet is parsed on every save; sizeof minus one leaves out the terminating NUL.
        xmlDocPtr styleDoc = xmlReadMemory(
            kIndentStylesheet, int(sizeof(kIndentStylesheet) - 1), "indent.xsl", nullptr, XML_PARSE_NONET);
        xsltStylesheetPtr style = styleDoc ? xsltParseStylesheetDoc(styleDoc) : nullptr;
        if (!style) {
            if (styleDoc)
                xmlFreeDoc(styleDoc);
            err = QStringLiteral("cannot prepare the stylesheet: ") + capture.First();
            m_lastError = err;
            return false;
        }
        xmlDocPtr result = xsltApplyStylesheet(style, m_doc, nullptr);
        xmlChar* text = nullptr;
        int size = 0;
        if (result && xsltSaveResultToString(&text, &size, result, style) == 0 && text)
            bytes = QByteArray(reinterpret_cast<const char*>(text), size);
        if (text)
            xmlFree(text);
        if (result)
            xmlFreeDoc(result);
        // After a successful xsltParseStylesheetDoc the stylesheet owns styleDoc; only when that
        // step fails is styleDoc freed by hand, above.
        xsltFreeStylesheet(style); // frees styleDoc too
        // Empty bytes mean the transform or its serialisation failed; the file is left untouched.
        if (bytes.isEmpty()) {
            err = QStringLiteral("cannot transform the preferences: ") + capture.First();
            m_lastError = err;
            return false;
        }
    }
    if (FileAccess::WriteFileAtomically(path, bytes, true, &err, kBeforeRename) != FileAccess::WriteResult::Written) {
        m_lastError = err;
        return false;
    }
    return true;
}

// Returns the first top-level element with the given name, letter case ignored; null when there is
// no root.
xmlNodePtr XmlPrefClass::GetNode(const QString& name) { return FirstChildElement(Root(), name); }

QString XmlPrefClass::GetNodeAttribute(const QString& nodeName, const QString& attrName)
{
    return Attribute(GetNode(nodeName), attrName);
}

// Returns null when there is no BaseFolder or when the lookup reports textlessFirst. A period with
// no entry still gets a result, with kNotSet for both dates.
FromDateToDateRef XmlPrefClass::GetPeiodFromDateToDate(const QString& periodName)
{
    xmlNodePtr baseFolder = GetNode(QStringLiteral("BaseFolder"));
    if (!baseFolder)
        return nullptr;
    auto result = std::make_shared<FromDateToDateClass>();
    result->FromDate = kNotSet;
    result->ToDate = kNotSet;
    const PeriodEntries::Lookup lookup
        = PeriodEntries::Find(baseFolder, periodName, Attribute(baseFolder, QStringLiteral("path")));
    if (lookup.textlessFirst)
        return nullptr;
    if (lookup.entry) {
        result->FromDate = Attribute(lookup.entry, QStringLiteral("FromDate"));
        result->ToDate = Attribute(lookup.entry, QStringLiteral("ToDate"));
    }
    return result;
}

QString XmlPrefClass::chooseInitialFolder()
{
    // For example "/home/u/Kestrovan" becomes "/home/u/Kestrovan/"; a path already ending in "/",
    // such as "/", is left as it is.
    const auto withSlash = [](const QString& p) {
        const QString clean = QDir::cleanPath(p);
        return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    };
    // Without a home folder (HOME unset, empty, relative or no folder) the user
    // is asked: the root folder, or any folder that only happens to be at hand,
    // would put the periods among the system's files.
    const QString home = qEnvironmentVariable("HOME");
    // HOME must be absolute, must not be the root folder, and must be an existing folder;
    // otherwise, or when the folder cannot be made, the user is asked.
    if (QDir::isAbsolutePath(home) && QDir::cleanPath(home) != QDir::rootPath() && QFileInfo(home).isDir()) {
        const QString folder = QDir::cleanPath(home) + QStringLiteral("/Kestrovan");
        if (makePrivateFolder(folder))
            return withSlash(folder);
    }
    // Without an AppState nobody can be asked, so the empty text is returned and initialisation
    // fails.
    const QString picked = m_app ? m_app->Ui()->SelectFolderWithPrompt(QStringLiteral("初期フォルダ選択"), QString(),
                               QStringLiteral("初期フォルダを選択してください"), QStringLiteral("初期ォルダ選択"))
                                 : QString();
    if (picked.isEmpty())
        return {};
    // absoluteFilePath turns a relative pick into an absolute path before the final "/" is added.
    return withSlash(QFileInfo(picked).absoluteFilePath());
}

qint64 XmlPrefClass::InitializeByDefaultSetting()
{
    xmlNodePtr root = Root();
    if (!root)
        return -1;
    // SetAttribute ignores a null node, so an element that could not be appended simply gets no
    // attributes.
    const auto setAll = [](xmlNodePtr node, std::initializer_list<std::pair<const char*, const char*>> attrs) {
        for (const auto& [name, value] : attrs)
            SetAttribute(node, QString::fromUtf8(name), QString::fromUtf8(value));
    };

    // The window items are appended before the folder is chosen. If that choice fails they remain
    // in m_doc, but m_ready stays false, so SavePreference refuses to write them.
    setAll(AppendElement(root, QStringLiteral("MainWindow")),
        { { "Left", "100" }, { "Top", "100" }, { "Width", "482" }, { "Height", "436" } });
    setAll(AppendElement(root, QStringLiteral("DealPeriodWindow")),
        { { "Left", "100" }, { "Top", "100" }, { "Width", "750" }, { "Height", "400" }, { "SearchOrder", "asc" },
            { "Startup", "off" } });
    setAll(AppendElement(root, QStringLiteral("AllPeriodsWindow")),
        { { "Left", "100" }, { "Top", "100" }, { "Width", "750" }, { "Height", "400" }, { "SearchOrder", "asc" } });

    const QString initialFolder = chooseInitialFolder();
    if (initialFolder.isEmpty()) {
        m_lastError = QStringLiteral("no initial folder");
        if (m_app)
            m_app->Ui()->MessageBox(QStringLiteral("初期フォルダが設定できません"));
        return -1;
    }

    xmlNodePtr baseFolder = AppendElement(root, QStringLiteral("BaseFolder"));
    SetAttribute(baseFolder, QStringLiteral("path"), initialFolder);
    // No period is being worked on yet, so workingPeriod starts empty.
    SetAttribute(baseFolder, QStringLiteral("workingPeriod"), QString());

    setAll(AppendElement(root, QStringLiteral("InputLimit")),
        { { "pricebytes", "13" }, { "namebytes", "80" }, { "partnerbytes", "80" }, { "remarkbytes", "80" } });

    // With a null docType, OCR and TimeStamp are appended now, before DocType is added below. This
    // gives the same order as the version-change path, which inserts them in front of DocType.
    InitializeUpdatedItemsByDefaults(root, nullptr);

    xmlNodePtr docType = AppendElement(root, QStringLiteral("DocType"));
    for (const QString& type :
        { QStringLiteral("領収書"), QStringLiteral("納品書"), QStringLiteral("請求書"), QStringLiteral("その他") })
        AppendTextElement(docType, QStringLiteral("Type"), type);

    // The partner list starts empty inside InMDB.
    xmlNodePtr inMdb = AppendElement(root, QStringLiteral("InMDB"));
    AppendElement(inMdb, QStringLiteral("DealPartners"));
    return 0;
}

xmlNodePtr XmlPrefClass::buildOcrNode()
{
    // The node is created in m_doc but linked nowhere; the caller adds it to the tree.
    xmlNodePtr ocr = CreateElement(QStringLiteral("OCR"));
    xmlNodePtr setup = AppendElement(ocr, QStringLiteral("Setup"));
    SetAttribute(setup, QStringLiteral("workingDirectory"), QStringLiteral("/usr/share/tesseract-ocr/5"));
    SetAttribute(setup, QStringLiteral("processLib"), QStringLiteral("liblept.so.5"));
    SetAttribute(setup, QStringLiteral("mainLib"), QStringLiteral("libtesseract.so.5"));
    SetAttribute(setup, QStringLiteral("tessdata"), QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"));
    SetAttribute(setup, QStringLiteral("languages"), QStringLiteral("eng+jpn"));
    xmlNodePtr output = AppendElement(ocr, QStringLiteral("Output"));
    SetAttribute(output, QStringLiteral("filename"), QStringLiteral("OCRout.txt"));
    SetAttribute(output, QStringLiteral("encoding"), QStringLiteral("UTF8"));
    return ocr;
}

xmlNodePtr XmlPrefClass::buildTimeStampNode()
{
    xmlNodePtr ts = CreateElement(QStringLiteral("TimeStamp"));
    // Time stamping starts disabled, with empty certificate path and password attributes.
    SetAttribute(ts, QStringLiteral("enable"), QStringLiteral("false"));
    SetAttribute(ts, QStringLiteral("pfxpath"), QString());
    SetAttribute(ts, QStringLiteral("pfxpassword"), QString());
    SetAttribute(ts, QStringLiteral("tsaurl"), QStringLiteral("https://freetsa.org/tsr"));
    return ts;
}

qint64 XmlPrefClass::InitializeUpdatedItemsByDefaults(xmlNodePtr root, xmlNodePtr docType)
{
    // Always returns 0; a null root changes nothing.
    if (!root)
        return 0;
    if (!docType) {
        xmlAddChild(root, buildOcrNode());
        xmlAddChild(root, buildTimeStampNode());
        return 0;
    }
    // GetNode looks under m_doc's root, which is the root that LoadPreference passes. Only missing
    // items are added, so an existing OCR or TimeStamp keeps its settings.
    if (!GetNode(QStringLiteral("OCR")))
        xmlAddPrevSibling(docType, buildOcrNode());
    if (!GetNode(QStringLiteral("TimeStamp")))
        xmlAddPrevSibling(docType, buildTimeStampNode());
    return 0;
}

// ---- element helpers ----

QString XmlPrefClass::NodeName(xmlNodePtr node) { return node ? FromX(node->name) : QString(); }

bool XmlPrefClass::NameEquals(xmlNodePtr node, const QString& name)
{
    // Non-element nodes never match, and the name is compared with letter case ignored.
    return node && node->type == XML_ELEMENT_NODE && FromX(node->name).compare(name, Qt::CaseInsensitive) == 0;
}

bool XmlPrefClass::HasAttribute(xmlNodePtr node, const QString& name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlHasProp(node, X(name.toUtf8())) != nullptr;
}

QString XmlPrefClass::Attribute(xmlNodePtr node, const QString& name)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return {};
    // xmlGetProp returns an allocated copy, which is freed after conversion; a missing attribute
    // gives the empty text.
    xmlChar* value = xmlGetProp(node, X(name.toUtf8()));
    if (!value)
        return {};
    const QString result = FromX(value);
    xmlFree(value);
    return result;
}

void XmlPrefClass::SetAttribute(xmlNodePtr node, const QString& name, const QString& value)
{
    if (!node || node->type != XML_ELEMENT_NODE)
        return;
    // xmlSetProp replaces an existing value or adds the attribute.
    xmlSetProp(node, X(name.toUtf8()), X(value.toUtf8()));
}

QString XmlPrefClass::NodeText(xmlNodePtr node)
{
    // Only the first child is read, so an element that starts with a comment or another element
    // gives the empty text, and text after the first piece is not included.
    if (!node || !node->children)
        return {};
    xmlNodePtr first = node->children;
    if (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE)
        return {};
    return FromX(first->content);
}

// Any child counts, including a text node.
bool XmlPrefClass::HasChildNode(xmlNodePtr node) { return node && node->children; }

QList<xmlNodePtr> XmlPrefClass::ChildElements(xmlNodePtr node)
{
    QList<xmlNodePtr> list;
    if (!node)
        return list;
    for (xmlNodePtr n = node->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE)
            list.append(n);
    }
    return list;
}

xmlNodePtr XmlPrefClass::FirstChildElement(xmlNodePtr node, const QString& name)
{
    if (!node)
        return nullptr;
    for (xmlNodePtr n = node->children; n; n = n->next) {
        if (NameEquals(n, name))
            return n;
    }
    return nullptr;
}

void XmlPrefClass::RemoveAllChildren(xmlNodePtr node)
{
    if (!node)
        return;
    // Each child is unlinked and freed in turn until none is left.
    while (node->children) {
        xmlNodePtr child = node->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
}

void XmlPrefClass::RemoveNode(xmlNodePtr node)
{
    if (!node)
        return;
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

xmlNodePtr XmlPrefClass::CreateElement(const QString& name)
{
    // The element has no namespace and no parent; it belongs to m_doc until it is linked or freed.
    return xmlNewDocNode(m_doc, nullptr, X(name.toUtf8()), nullptr);
}

xmlNodePtr XmlPrefClass::AppendElement(xmlNodePtr parent, const QString& name)
{
    if (!parent)
        return nullptr;
    xmlNodePtr child = CreateElement(name);
    // Returns the element as linked into parent, or null when it could not be created.
    return child ? xmlAddChild(parent, child) : nullptr;
}

xmlNodePtr XmlPrefClass::AppendTextElement(xmlNodePtr parent, const QString& name, const QString& text)
{
    xmlNodePtr child = AppendElement(parent, name);
    if (child) {
        // xmlNewDocText stores the text as is (no entity parsing), so "&" and "<" survive.
        xmlNodePtr textNode = xmlNewDocText(m_doc, X(text.toUtf8()));
        if (textNode)
            xmlAddChild(child, textNode);
    }
    return child;
}
