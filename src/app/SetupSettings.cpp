#include "app/SetupSettings.h"

#include "core/AppState.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"

#include <libxml/tree.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kDocType = QStringLiteral("DocType");
const QString kPeriodWindow = QStringLiteral("DealPeriodWindow");
const QString kAllPeriodsWindow = QStringLiteral("AllPeriodsWindow");
const QString kOcr = QStringLiteral("OCR");
const QString kSetup = QStringLiteral("Setup");
const QString kOutput = QStringLiteral("Output");
const QString kTimeStamp = QStringLiteral("TimeStamp");
const QString kUtf8 = QStringLiteral("UTF8");
const QString kShiftJis = QStringLiteral("ShiftJIS");

const QString kWriteFailed = QStringLiteral("設定ファイルを書き込めませんでした: ");
const QString kNoInstallConfig = QStringLiteral("パスワードを暗号化できません（インストール設定がありません）");
const QString kCannotEncipher = QStringLiteral("パスワードを暗号化できません");

QString Attr(xmlNodePtr node, const QString& name) { return XmlPrefClass::Attribute(node, name); }

// The first character of text that a settings field refuses, as "U+XXXX":
// a control character (a path, a library, a URL never holds one) or one that
// XML 1.0 cannot hold (U+FFFE, U+FFFF, half of a surrogate pair). Empty when
// there is none.
QString RefusedCharacter(const QString& text)
{
    const auto control = std::find_if(
        text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    qsizetype at = FirstNonXmlCharacter(text);
    if (control != text.cend() && (at < 0 || control - text.cbegin() < at))
        at = control - text.cbegin();
    return at < 0 ? QString() : QStringLiteral("U+%1").arg(text.at(at).unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

// The input text rule's message, for the field the window shows under this caption.
QString RefusedIn(const QString& field, const QString& character)
{
    return QStringLiteral("「%1」に使用できない文字が含まれています：%2").arg(field, character);
}

// The installation's passphrase, from an existing configuration only.
// Empty, with *error set, when there is none or it cannot be read.
QString InstallationPassphrase(QString* error)
{
    bool missing = false;
    QString reason;
    QString passphrase = InstallSecrets::ExistingPassphrase(&reason, &missing);
    if (passphrase.isEmpty())
        *error = missing || reason.isEmpty() ? kNoInstallConfig : kCannotEncipher + QStringLiteral(": ") + reason;
    return passphrase;
}

// What a save changes in the document, so that a failed save leaves the
// document exactly as it was: a deep copy of every node it changes, put back
// in place (the live node keeps its identity), and the nodes it had to create,
// removed again.
class DocumentUndo {
public:
    explicit DocumentUndo(xmlDocPtr doc)
        : m_doc(doc)
    {
    }
    ~DocumentUndo()
    {
        for (const Saved& s : m_saved)
            xmlFreeNode(s.copy);
    }
    DocumentUndo(const DocumentUndo&) = delete;
    DocumentUndo& operator=(const DocumentUndo&) = delete;

    // Keeps a copy of an existing node and its subtree; false when it cannot be made.
    bool Keep(xmlNodePtr node)
    {
        if (!node)
            return true;
        xmlNodePtr copy = xmlDocCopyNode(node, m_doc, 1);
        if (!copy)
            return false;
        m_saved.push_back({ node, copy });
        return true;
    }
    // A node the save added to the tree (not inside a kept node).
    void Created(xmlNodePtr node)
    {
        if (node)
            m_created.push_back(node);
    }

    void Restore()
    {
        for (auto it = m_created.rbegin(); it != m_created.rend(); ++it)
            XmlPrefClass::RemoveNode(*it);
        m_created.clear();
        for (Saved& s : m_saved) {
            xmlFreePropList(s.live->properties);
            s.live->properties = xmlCopyPropList(s.live, s.copy->properties);
            XmlPrefClass::RemoveAllChildren(s.live);
            while (s.copy->children) {
                xmlNodePtr child = s.copy->children;
                xmlUnlinkNode(child);
                xmlAddChild(s.live, child);
            }
        }
    }

private:
    struct Saved {
        xmlNodePtr live;
        xmlNodePtr copy;
    };
    xmlDocPtr m_doc;
    std::vector<Saved> m_saved;
    std::vector<xmlNodePtr> m_created;
};

} // namespace

SetupSettings SetupSettings::Load(AppState& app)
{
    SetupSettings s;
    XmlPrefClass* pref = app.XmlPref.get();
    if (!pref) {
        s.ocrEncoding = kShiftJis;
        return s;
    }

    s.docTypes = pref->DocTypes();

    xmlNodePtr period = pref->GetNode(kPeriodWindow);
    s.periodStartup = EqualsNoCase(Attr(period, QStringLiteral("Startup")), QStringLiteral("on"));
    s.periodDescending = !EqualsNoCase(Attr(period, QStringLiteral("SearchOrder")), QStringLiteral("asc"));
    s.allPeriodsDescending
        = !EqualsNoCase(Attr(pref->GetNode(kAllPeriodsWindow), QStringLiteral("SearchOrder")), QStringLiteral("asc"));

    xmlNodePtr ocr = pref->GetNode(kOcr);
    xmlNodePtr setup = XmlPrefClass::FirstChildElement(ocr, kSetup);
    xmlNodePtr output = XmlPrefClass::FirstChildElement(ocr, kOutput);
    s.workingDirectory = Attr(setup, QStringLiteral("workingDirectory"));
    s.processLib = Attr(setup, QStringLiteral("processLib"));
    s.mainLib = Attr(setup, QStringLiteral("mainLib"));
    s.tessdata = Attr(setup, QStringLiteral("tessdata"));
    s.languages = Attr(setup, QStringLiteral("languages"));
    s.ocrFileName = Attr(output, QStringLiteral("filename"));
    s.ocrEncoding = EqualsNoCase(Attr(output, QStringLiteral("encoding")), kUtf8) ? kUtf8 : kShiftJis;

    xmlNodePtr ts = pref->GetNode(kTimeStamp);
    s.timeStampEnable = EqualsNoCase(Attr(ts, QStringLiteral("enable")), QStringLiteral("true"));
    s.pfxPath = Attr(ts, QStringLiteral("pfxpath"));
    s.tsaUrl = Attr(ts, QStringLiteral("tsaurl"));
    // An empty stored password is no password. Any other stored text that does
    // not decipher (no installation configuration, another passphrase, a value
    // edited by hand) shows as an empty field and is kept unless edited.
    const QString stored = Attr(ts, QStringLiteral("pfxpassword"));
    if (!stored.isEmpty()) {
        QString error;
        QString passphrase = InstallationPassphrase(&error);
        s.passwordUndecipherable
            = passphrase.isEmpty() || !TryDecryptWithPassphrase(passphrase, stored, &s.pfxPassword);
        WipeText(passphrase);
    }
    return s;
}

QString SetupSettings::CheckDocTypeName(const QString& name)
{
    const QString refused = RefusedCharacter(name);
    return refused.isEmpty() ? QString() : RefusedIn(QStringLiteral("取引種別"), refused);
}

QString SetupSettings::CheckTexts(const SetupSettings& settings)
{
    for (const QString& type : settings.docTypes) {
        const QString refusal = CheckDocTypeName(type);
        if (!refusal.isEmpty())
            return refusal;
    }
    // Named by the captions beside the fields; the result file's name has none of its own.
    const QString ocrFile = QStringLiteral("OCR出力ファイル名");
    const std::pair<const QString*, QString> fields[] = { { &settings.ocrFileName, ocrFile },
        { &settings.workingDirectory, QStringLiteral("Work") }, { &settings.processLib, QStringLiteral("Process lib") },
        { &settings.mainLib, QStringLiteral("Main lib") }, { &settings.tessdata, QStringLiteral("tessdata") },
        { &settings.languages, QStringLiteral("Languages") }, { &settings.pfxPath, QStringLiteral("Pfx") },
        { &settings.tsaUrl, QStringLiteral("TSA URL") } };
    for (const auto& [text, field] : fields) {
        const QString refused = RefusedCharacter(*text);
        if (!refused.isEmpty())
            return RefusedIn(field, refused);
    }
    return {};
}

QString SetupSettings::Save(AppState& app, const SetupSettings& settings, bool passwordEdited)
{
    const QString refusal = CheckTexts(settings);
    if (!refusal.isEmpty())
        return refusal;
    XmlPrefClass* pref = app.XmlPref.get();
    xmlNodePtr root = pref ? pref->Root() : nullptr;
    if (!root)
        return kWriteFailed + QStringLiteral("no preferences document");

    // The password first: a save that cannot encipher it changes nothing.
    const bool keepPassword = settings.passwordUndecipherable && !passwordEdited;
    QString enciphered;
    if (!keepPassword) {
        QString error;
        QString passphrase = InstallationPassphrase(&error);
        if (passphrase.isEmpty())
            return error;
        enciphered = EncryptWithPassphrase(passphrase, settings.pfxPassword);
        WipeText(passphrase);
        if (enciphered.isEmpty())
            return kCannotEncipher;
    }

    xmlNodePtr docType = pref->GetNode(kDocType);
    xmlNodePtr period = pref->GetNode(kPeriodWindow);
    xmlNodePtr allPeriods = pref->GetNode(kAllPeriodsWindow);
    xmlNodePtr ocr = pref->GetNode(kOcr);
    xmlNodePtr ts = pref->GetNode(kTimeStamp);

    DocumentUndo undo(pref->Document());
    for (xmlNodePtr node : { docType, period, allPeriods, ocr, ts }) {
        if (!undo.Keep(node))
            return kWriteFailed + QStringLiteral("cannot copy the preferences");
    }
    const auto fail = [&undo](const QString& reason) {
        undo.Restore();
        return kWriteFailed + reason;
    };

    // A node missing from a hand-edited file is made again as the first run
    // makes it: OCR and TimeStamp with their defaults before DocType, the
    // window nodes with the default geometry.
    if (!docType) {
        docType = pref->AppendElement(root, kDocType);
        if (!docType)
            return fail(QStringLiteral("cannot create DocType"));
        undo.Created(docType);
    }
    if (!ocr || !ts) {
        pref->InitializeUpdatedItemsByDefaults(root, docType);
        if (!ocr) {
            ocr = pref->GetNode(kOcr);
            undo.Created(ocr);
        }
        if (!ts) {
            ts = pref->GetNode(kTimeStamp);
            undo.Created(ts);
        }
        if (!ocr || !ts)
            return fail(QStringLiteral("cannot create OCR or TimeStamp"));
    }
    const auto makeWindowNode = [&](const QString& name, xmlNodePtr* node) {
        if (*node)
            return true;
        *node = pref->AppendElement(root, name);
        if (!*node)
            return false;
        undo.Created(*node);
        for (const auto& [attr, value] : { std::pair { "Left", "100" }, std::pair { "Top", "100" },
                 std::pair { "Width", "750" }, std::pair { "Height", "400" } })
            XmlPrefClass::SetAttribute(*node, QString::fromLatin1(attr), QString::fromLatin1(value));
        return true;
    };
    if (!makeWindowNode(kPeriodWindow, &period) || !makeWindowNode(kAllPeriodsWindow, &allPeriods))
        return fail(QStringLiteral("cannot create a window node"));
    xmlNodePtr setup = XmlPrefClass::FirstChildElement(ocr, kSetup);
    if (!setup && !(setup = pref->AppendElement(ocr, kSetup)))
        return fail(QStringLiteral("cannot create Setup"));
    xmlNodePtr output = XmlPrefClass::FirstChildElement(ocr, kOutput);
    if (!output && !(output = pref->AppendElement(ocr, kOutput)))
        return fail(QStringLiteral("cannot create Output"));

    XmlPrefClass::RemoveAllChildren(docType);
    for (const QString& type : settings.docTypes) {
        if (!pref->AppendTextElement(docType, QStringLiteral("Type"), type))
            return fail(QStringLiteral("cannot create Type"));
    }

    const auto order = [](bool descending) { return descending ? QStringLiteral("desc") : QStringLiteral("asc"); };
    XmlPrefClass::SetAttribute(period, QStringLiteral("SearchOrder"), order(settings.periodDescending));
    XmlPrefClass::SetAttribute(
        period, QStringLiteral("Startup"), settings.periodStartup ? QStringLiteral("on") : QStringLiteral("off"));
    XmlPrefClass::SetAttribute(allPeriods, QStringLiteral("SearchOrder"), order(settings.allPeriodsDescending));

    XmlPrefClass::SetAttribute(setup, QStringLiteral("workingDirectory"), settings.workingDirectory);
    XmlPrefClass::SetAttribute(setup, QStringLiteral("processLib"), settings.processLib);
    XmlPrefClass::SetAttribute(setup, QStringLiteral("mainLib"), settings.mainLib);
    XmlPrefClass::SetAttribute(setup, QStringLiteral("tessdata"), settings.tessdata);
    XmlPrefClass::SetAttribute(setup, QStringLiteral("languages"), settings.languages);
    XmlPrefClass::SetAttribute(output, QStringLiteral("filename"), settings.ocrFileName);
    XmlPrefClass::SetAttribute(
        output, QStringLiteral("encoding"), EqualsNoCase(settings.ocrEncoding, kUtf8) ? kUtf8 : kShiftJis);

    XmlPrefClass::SetAttribute(
        ts, QStringLiteral("enable"), settings.timeStampEnable ? QStringLiteral("true") : QStringLiteral("false"));
    XmlPrefClass::SetAttribute(ts, QStringLiteral("pfxpath"), settings.pfxPath);
    if (!keepPassword)
        XmlPrefClass::SetAttribute(ts, QStringLiteral("pfxpassword"), enciphered);
    XmlPrefClass::SetAttribute(ts, QStringLiteral("tsaurl"), settings.tsaUrl);

    QString error;
    if (!pref->SavePreference(&error))
        return fail(error);
    app.tsaEnable = settings.timeStampEnable;
    return {};
}
