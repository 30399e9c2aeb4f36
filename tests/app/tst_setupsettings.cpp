// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/SetupSettings.h"
#include "core/AppState.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/Version.h"
#include "core/XmlPrefClass.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <libxml/tree.h>

using TestEnv::ReadFile;
using TestEnv::u;
using TestEnv::WriteFile;

namespace {

// The passphrase that initTestCase writes, base64-encoded, into the installation configuration;
// the tests decipher stored pfxpassword values with it to check what Save wrote.
const QString kPassphrase = "246kestrov";
// Prefix that Save's message must start with when the preferences file cannot be written;
// failedWriteChangesNothing also checks that more text follows it.
const char* kUnwritable = "設定ファイルを書き込めませんでした: ";
// The exact message Save returns when it must encipher the password but the installation
// configuration is gone.
const char* kNoConfig = "パスワードを暗号化できません（インストール設定がありません）";

// The nodes the settings use, as a hand-written file of this version holds them.
QString standardNodes(const QString& periodAttrs = "SearchOrder=\"asc\" Startup=\"off\"",
    const QString& allAttrs = "SearchOrder=\"asc\"", const QString& encoding = "UTF8",
    const QString& tsAttrs = "enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"http://tsa.test/\"")
{
    // The four parameters are spliced into DealPeriodWindow, AllPeriodsWindow, the OCR Output
    // encoding and TimeStamp. Passing {} for the first two leaves the windows without SearchOrder
    // or Startup at all, and flagsAndEncoding passes "@@" as the encoding so it can later swap out
    // the whole attribute.
    return "<MainWindow Left=\"1\" Top=\"2\" Width=\"482\" Height=\"436\"/>\n"
           "<DealPeriodWindow Left=\"10\" Top=\"20\" Width=\"750\" Height=\"400\" "
        + periodAttrs + "/>\n<AllPeriodsWindow Left=\"30\" " + allAttrs
        + "/>\n<BaseFolder path=\"/base/\" workingPeriod=\"\"/>\n"
          "<OCR><Setup workingDirectory=\"/wd\" processLib=\"liblept.so.5\" mainLib=\"libtesseract.so.5\" "
          "tessdata=\"/td\" languages=\"eng+jpn\"/><Output filename=\"OCRout.txt\" encoding=\""
        + encoding + "\"/></OCR>\n<TimeStamp " + tsAttrs
        + "/>\n<DocType><Type>領収書</Type><Type>請求書</Type></DocType>\n<InMDB><DealPartners/></InMDB>\n";
}

} // namespace

// The settings window's service over a real preferences file and a real
// installation configuration, without any window.
class TestSetupSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once for the whole class, so the AppState and the configuration path it sets are shared
    // by every test below.
    void initTestCase();
    // Runs before each test and undoes what earlier tests may have changed in the configuration
    // files and the time-stamping switch.
    void init();
    // Runs after each test; failedWriteChangesNothing also calls it directly to undo its
    // redirection before saving again.
    void cleanup();

    void firstRunDefaults();
    // Each _data slot supplies the rows for the test of the same name, which QTest runs once per
    // row.
    void flagsAndEncoding_data();
    void flagsAndEncoding();
    void clearingTimeStampSwitchesItOffAtOnce();
    void textFieldsStoredAsTyped();
    void docTypes();
    void firstMatchingOcrChildren();
    void missingNodesAreCreated();
    void passwordRoundTrip();
    void storedPassword_data();
    void storedPassword();
    void withoutInstallConfig();
    void failedWriteChangesNothing_data();
    void failedWriteChangesNothing();
    void refusedTextChangesNothing_data();
    void refusedTextChangesNothing();

private:
    // Writes the preferences file with these top-level nodes and loads it.
    void loadPrefs(const QString& nodes);
    // The preferences file as loaded afresh.
    std::unique_ptr<XmlPrefClass> fileDoc();
    // Reads the file, not m_app's document, so a check sees only what a save actually wrote. It
    // returns "(unreadable)" or "(absent)" instead of failing.
    QString fileAttr(const QString& node, const QString& attr);
    // The enciphered password as stored in the file.
    QString storedCipher() { return fileAttr("TimeStamp", "pfxpassword"); }

    // Shared by all tests. Each test replaces its XmlPref, and init resets tsaEnable.
    std::unique_ptr<AppState> m_app;
    QString m_root;
    // System-wide configuration path. withoutInstallConfig deletes this file, so init rewrites it
    // before every test.
    QString m_configPath;
    // Contents written to m_configPath: the passphrase line and a dbkey enciphered with that
    // passphrase.
    QByteArray m_config;
};

void TestSetupSettings::initTestCase()
{
    // Isolate gives the root folder under which every file of these tests lives.
    m_root = TestEnv::Isolate();
    // The system-wide file: it stays where it is when a test moves the user's config folder.
    m_configPath = m_root + "/etc/kestrovan/kestrovan.conf";
    // Points every lookup of the installation configuration at the file that init writes under the
    // isolated root.
    InstallSecrets::SetSystemConfigPath(m_configPath);
    // The passphrase is stored base64-encoded. The dbkey line is enciphered with the same
    // passphrase, so the file is consistent with itself.
    m_config = "passphrase=" + kPassphrase.toLatin1().toBase64()
        + "\ndbkey=" + EncryptWithPassphrase(kPassphrase, "SetupTestDbKey0001").toLatin1() + "\n";
    // A single AppState for all tests; the tests swap its preference document rather than making
    // new AppState objects.
    m_app = std::make_unique<AppState>();
}

void TestSetupSettings::init()
{
    // Restores the configuration file, which withoutInstallConfig removes.
    QVERIFY(WriteFile(m_configPath, m_config));
    // Removes any user-level configuration so only the system file can supply the passphrase.
    // withoutInstallConfig then checks that no user file appears.
    QFile::remove(InstallSecrets::UserConfigPath());
    // Tests check that a save sets or leaves this switch, so a value left on by an earlier test
    // would hide a failure.
    m_app->tsaEnable = false;
}

// Points XDG_CONFIG_HOME back to the isolated config folder, undoing failedWriteChangesNothing's
// redirection under a regular file.
void TestSetupSettings::cleanup() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + "/config")); }

void TestSetupSettings::loadPrefs(const QString& nodes)
{
    // The root element carries the current short version, as a file of this version would.
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\""
        + KestrovanVersion::ShortVersion() + "\">\n" + nodes + "</Kestrovan>\n";
    // Written at the path XmlPrefClass reads from, so the next load sees exactly these nodes.
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    // Unlike fileDoc's document, this one is made with the AppState. The loaded TimeStamp switch
    // reaches tsaEnable, as clearingTimeStampSwitchesItOffAtOnce checks right after loading.
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));
}

std::unique_ptr<XmlPrefClass> TestSetupSettings::fileDoc()
{
    // A separate document read from the same path, so checking the file never touches m_app's
    // document.
    auto doc = std::make_unique<XmlPrefClass>();
    // Any nonzero result counts as a failed load and gives null. Callers either QVERIFY the
    // pointer or, through fileAttr, get "(unreadable)".
    if (doc->LoadPreference() != 0)
        return nullptr;
    return doc;
}

QString TestSetupSettings::fileAttr(const QString& node, const QString& attr)
{
    auto doc = fileDoc();
    if (!doc)
        return "(unreadable)";
    // node may be a path such as "OCR/Setup": the first part names a top-level node, and each
    // later part names the first child element with that name.
    const QStringList path = node.split('/');
    xmlNodePtr n = doc->GetNode(path.first());
    for (const QString& part : path.mid(1))
        n = XmlPrefClass::FirstChildElement(n, part);
    // "(absent)" is kept apart from an empty value, so a test can tell an attribute written as ""
    // from one left out; for example, a null processLib saves as "".
    if (!XmlPrefClass::HasAttribute(n, attr))
        return "(absent)";
    return XmlPrefClass::Attribute(n, attr);
}

void TestSetupSettings::firstRunDefaults()
{
    // With no file, LoadPreference still returns 0 and the document holds first-run defaults.
    QFile::remove(XmlPrefClass::PreferenceFilePath());
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));

    // Load reads from m_app's document, never from the file directly.
    SetupSettings s = SetupSettings::Load(*m_app);
    QCOMPARE(s.docTypes, (QStringList { u("領収書"), u("納品書"), u("請求書"), u("その他") }));
    QVERIFY(!s.periodDescending);
    QVERIFY(!s.periodStartup);
    QVERIFY(!s.allPeriodsDescending);
    QCOMPARE(s.workingDirectory, QString("/usr/share/tesseract-ocr/5"));
    QCOMPARE(s.processLib, QString("liblept.so.5"));
    QCOMPARE(s.mainLib, QString("libtesseract.so.5"));
    QCOMPARE(s.tessdata, QString("/usr/share/tesseract-ocr/5/tessdata"));
    QCOMPARE(s.languages, QString("eng+jpn"));
    QCOMPARE(s.ocrFileName, QString("OCRout.txt"));
    QCOMPARE(s.ocrEncoding, QString("UTF8"));
    QVERIFY(!s.timeStampEnable);
    QVERIFY(s.pfxPath.isEmpty());
    // The empty default is no password, not an undecipherable one.
    QVERIFY(s.pfxPassword.isEmpty());
    QVERIFY(!s.passwordUndecipherable);
    QVERIFY(!s.tsaUrl.isEmpty());

    // Saved untouched, the defaults come back, and the empty password field
    // stores a non-empty text that deciphers to the empty text.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    const QString stored = storedCipher();
    QVERIFY(!stored.isEmpty() && stored != "(absent)");
    // Set to "x" first, so the next checks prove that TryDecryptWithPassphrase really overwrote it
    // with the empty text.
    QString clear = "x";
    QVERIFY(TryDecryptWithPassphrase(kPassphrase, stored, &clear));
    QVERIFY(clear.isEmpty());
    // Reloads from the file, so the second Load reads what was written rather than the document in
    // memory.
    m_app->XmlPref = fileDoc();
    const SetupSettings again = SetupSettings::Load(*m_app);
    QCOMPARE(again.docTypes, s.docTypes);
    QCOMPARE(again.tsaUrl, s.tsaUrl);
    QCOMPARE(again.ocrEncoding, QString("UTF8"));
    QVERIFY(!again.passwordUndecipherable);
    // Window position is not a setting, yet the first-run value of 100 reaches the file with the
    // saved nodes.
    QCOMPARE(fileAttr("DealPeriodWindow", "Left"), QString("100"));
}

// Each stored value in any letter case, how it loads and what a save of the
// loaded settings writes back. A null text leaves the attribute out.
void TestSetupSettings::flagsAndEncoding_data()
{
    QTest::addColumn<QString>("searchOrder");
    QTest::addColumn<QString>("startup");
    QTest::addColumn<QString>("allOrder");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("written"); // SearchOrder,Startup,all SearchOrder,encoding,enable after a save

    // Every stored value is spelled exactly as Load looks for it.
    QTest::newRow("lower case") << "asc"
                                << "on"
                                << "desc"
                                << "UTF8"
                                << "true"
                                << "asc,on,desc,UTF8,true";
    // Load ignores letter case, and a save writes the canonical spelling; "utf8" comes back as
    // "UTF8" and "TRUE" as "true".
    QTest::newRow("capitals") << "ASC"
                              << "ON"
                              << "DESC"
                              << "utf8"
                              << "TRUE"
                              << "asc,on,desc,UTF8,true";
    QTest::newRow("mixed case") << "Asc"
                                << "On"
                                << "Desc"
                                << "Utf8"
                                << "True"
                                << "asc,on,desc,UTF8,true";
    // Each switch is set only by its own keyword: anything but "asc" is descending, anything but
    // "on" is off, anything but "utf8" is ShiftJIS, and anything but "true" is false.
    QTest::newRow("other texts") << "descending"
                                 << "yes"
                                 << "up"
                                 << "utf-8"
                                 << "1"
                                 << "desc,off,desc,ShiftJIS,false";
    QTest::newRow("off values") << "desc"
                                << "off"
                                << "asc"
                                << "ShiftJIS"
                                << "false"
                                << "desc,off,asc,ShiftJIS,false";
    // Empty values load the same as absent ones.
    QTest::newRow("empty texts") << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "desc,off,desc,ShiftJIS,false";
    // A null QString makes the attr lambda omit the attribute. Its defaults (descending, ShiftJIS)
    // differ from firstRunDefaults, where the whole file is missing.
    QTest::newRow("absent") << QString() << QString() << QString() << QString() << QString()
                            << "desc,off,desc,ShiftJIS,false";
}

void TestSetupSettings::flagsAndEncoding()
{
    QFETCH(QString, searchOrder);
    QFETCH(QString, startup);
    QFETCH(QString, allOrder);
    QFETCH(QString, encoding);
    QFETCH(QString, enable);
    QFETCH(QString, written);
    // A null value gives no attribute at all, while an empty value gives name="".
    const auto attr = [](const char* name, const QString& value) {
        return value.isNull() ? QString() : QString(" %1=\"%2\"").arg(name, value);
    };
    // standardNodes always writes encoding="...", so "@@" marks the spot that the next line
    // replaces. For the absent row it is replaced with nothing.
    QString nodes = standardNodes(attr("SearchOrder", searchOrder) + attr("Startup", startup),
        attr("SearchOrder", allOrder), "@@", attr("enable", enable) + " pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"");
    nodes.replace(" encoding=\"@@\"", attr("encoding", encoding));
    loadPrefs(nodes);

    const QStringList expected = written.split(',');
    // The expected loaded values are derived from the written column, e.g. "desc,off,..." gives
    // periodDescending true and periodStartup false.
    const SetupSettings s = SetupSettings::Load(*m_app);
    QCOMPARE(s.periodDescending, expected[0] == "desc");
    QCOMPARE(s.periodStartup, expected[1] == "on");
    QCOMPARE(s.allPeriodsDescending, expected[2] == "desc");
    QCOMPARE(s.ocrEncoding, expected[3]);
    QCOMPARE(s.timeStampEnable, expected[4] == "true");
    // Start-up read the same switch; the save keeps it as loaded.
    QCOMPARE(m_app->tsaEnable, s.timeStampEnable);

    // Saving the unchanged settings still rewrites each attribute in its canonical spelling, so
    // the file afterwards equals the written column.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QCOMPARE(QStringList({ fileAttr("DealPeriodWindow", "SearchOrder"), fileAttr("DealPeriodWindow", "Startup"),
                 fileAttr("AllPeriodsWindow", "SearchOrder"), fileAttr("OCR/Output", "encoding"),
                 fileAttr("TimeStamp", "enable") }),
        expected);
    // Save sets tsaEnable from the saved switch.
    QCOMPARE(m_app->tsaEnable, expected[4] == "true");
    // What a save does not own stays as it was.
    QCOMPARE(fileAttr("DealPeriodWindow", "Left"), QString("10"));
    QCOMPARE(fileAttr("AllPeriodsWindow", "Left"), QString("30"));
}

void TestSetupSettings::clearingTimeStampSwitchesItOffAtOnce()
{
    // Window attributes are omitted with {}, and enable is written in capitals, which still loads
    // as true.
    loadPrefs(standardNodes({}, {}, "UTF8", "enable=\"TRUE\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\""));
    // init cleared the switch, so loading the preferences alone must have turned it on, before any
    // SetupSettings call.
    QVERIFY(m_app->tsaEnable);
    SetupSettings s = SetupSettings::Load(*m_app);
    QVERIFY(s.timeStampEnable);
    s.timeStampEnable = false;
    // The switch in the AppState follows each save at once, in both directions, along with the
    // file.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QVERIFY(!m_app->tsaEnable);
    QCOMPARE(fileAttr("TimeStamp", "enable"), QString("false"));
    s.timeStampEnable = true;
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QVERIFY(m_app->tsaEnable);
    QCOMPARE(fileAttr("TimeStamp", "enable"), QString("true"));
}

void TestSetupSettings::textFieldsStoredAsTyped()
{
    loadPrefs(standardNodes());
    // A snapshot of the bytes, to prove that the save below changed the file at all.
    const QByteArray before = ReadFile(XmlPrefClass::PreferenceFilePath());
    SetupSettings s = SetupSettings::Load(*m_app);
    // The typed values include non-ASCII with a space, a null text, XML special characters,
    // surrounding spaces and non-ASCII file names. All must be stored without trimming or
    // mangling.
    s.workingDirectory = u("/opt/テス ト/");
    s.processLib = QString();
    s.mainLib = "lib&<tess>\"'.so";
    s.tessdata = " padded ";
    s.languages = "jpn";
    s.ocrFileName = u("結果.txt");
    s.ocrEncoding = "ShiftJIS";
    s.pfxPath = "/home/u/cert.pfx";
    s.tsaUrl = QString();
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QVERIFY(ReadFile(XmlPrefClass::PreferenceFilePath()) != before);

    QCOMPARE(fileAttr("OCR/Setup", "workingDirectory"), s.workingDirectory);
    // A null processLib is written as an empty attribute, not removed.
    QCOMPARE(fileAttr("OCR/Setup", "processLib"), QString(""));
    QCOMPARE(fileAttr("OCR/Setup", "mainLib"), s.mainLib);
    QCOMPARE(fileAttr("OCR/Setup", "tessdata"), s.tessdata);
    QCOMPARE(fileAttr("OCR/Setup", "languages"), s.languages);
    QCOMPARE(fileAttr("OCR/Output", "filename"), s.ocrFileName);
    QCOMPARE(fileAttr("OCR/Output", "encoding"), QString("ShiftJIS"));
    QCOMPARE(fileAttr("TimeStamp", "pfxpath"), s.pfxPath);
    // A null tsaUrl is written as an empty attribute too.
    QCOMPARE(fileAttr("TimeStamp", "tsaurl"), QString(""));
    // Nodes the settings do not own are untouched.
    QCOMPARE(fileAttr("BaseFolder", "path"), QString("/base/"));
    QCOMPARE(fileAttr("MainWindow", "Left"), QString("1"));

    // Reloads from the file, so the values below survive a full write-and-read cycle, including
    // the XML escaping of mainLib.
    m_app->XmlPref = fileDoc();
    const SetupSettings again = SetupSettings::Load(*m_app);
    QCOMPARE(again.mainLib, s.mainLib);
    QCOMPARE(again.workingDirectory, s.workingDirectory);
    QCOMPARE(again.ocrFileName, s.ocrFileName);
    QCOMPARE(again.ocrEncoding, QString("ShiftJIS"));
}

void TestSetupSettings::docTypes()
{
    // Children of any name with text are types; one without text (no child,
    // an empty text saved earlier, a comment only) is none.
    QString nodes = standardNodes();
    // Replaces the standard DocType with a child under another name, an empty Type, a Type holding
    // only a comment, a lower-case type with an entity, and a Type holding only a space.
    nodes.replace(u("<DocType><Type>領収書</Type><Type>請求書</Type></DocType>"),
        u("<DocType><Type>領収書</Type><Kind>納品書</Kind><Type/><Type><!--note--></Type>"
          "<type>A &amp; B</type><Type> </Type></DocType>"));
    loadPrefs(nodes);
    SetupSettings s = SetupSettings::Load(*m_app);
    // Order is kept, Kind and type count as types, the entity is decoded, and " " counts as text.
    // The three children without text are dropped.
    QCOMPARE(s.docTypes, (QStringList { u("領収書"), u("納品書"), "A & B", " " }));

    // Saved in the list's order as Type elements, an empty row as an empty Type;
    // a duplicate stays.
    s.docTypes = QStringList { "A & B", "", u("領収書"), u("納品書"), u("領収書") };
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    {
        auto file = fileDoc();
        QVERIFY(file);
        QStringList saved;
        // Both name and text are checked, so the test proves that every row, including one read
        // from Kind, is written as a Type element.
        for (xmlNodePtr child : XmlPrefClass::ChildElements(file->GetNode("DocType")))
            saved << XmlPrefClass::NodeName(child) + ":" + XmlPrefClass::NodeText(child);
        QCOMPARE(saved, (QStringList { "Type:A & B", "Type:", u("Type:領収書"), u("Type:納品書"), u("Type:領収書") }));
    }
    // The document in memory holds the same; read again, the empty row is gone.
    QCOMPARE(SetupSettings::Load(*m_app).docTypes, (QStringList { "A & B", u("領収書"), u("納品書"), u("領収書") }));
    m_app->XmlPref = fileDoc();
    QCOMPARE(SetupSettings::Load(*m_app).docTypes, (QStringList { "A & B", u("領収書"), u("納品書"), u("領収書") }));

    // An empty list leaves DocType without children.
    s.docTypes.clear();
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    auto file = fileDoc();
    // DocType itself remains; only its children are gone.
    QVERIFY(file->GetNode("DocType"));
    QVERIFY(!XmlPrefClass::HasChildNode(file->GetNode("DocType")));
}

void TestSetupSettings::firstMatchingOcrChildren()
{
    QString nodes = standardNodes();
    const int from = nodes.indexOf("<OCR>");
    // The 6 is the length of "</OCR>", so the range covers the whole OCR element, closing tag
    // included.
    const int to = nodes.indexOf("</OCR>") + 6;
    // A lower-case ocr holding, in order: an unrelated child, two Setup children differing in
    // case, and two Output children differing in case.
    nodes.replace(from, to - from,
        "<ocr><Other workingDirectory=\"other\"/><setup workingDirectory=\"first\" languages=\"jpn\"/>"
        "<Setup workingDirectory=\"second\" languages=\"eng\"/><OUTPUT filename=\"one.txt\" encoding=\"utf8\"/>"
        "<Output filename=\"two.txt\" encoding=\"ShiftJIS\"/></ocr>");
    loadPrefs(nodes);
    SetupSettings s = SetupSettings::Load(*m_app);
    // Names match in any case and the first match wins: "setup" rather than "Setup", and "OUTPUT"
    // rather than "Output". "Other" is ignored despite its workingDirectory.
    QCOMPARE(s.workingDirectory, QString("first"));
    QCOMPARE(s.languages, QString("jpn"));
    QCOMPARE(s.ocrFileName, QString("one.txt"));
    // The stored "utf8" loads in canonical form.
    QCOMPARE(s.ocrEncoding, QString("UTF8"));

    s.workingDirectory = "changed";
    s.ocrFileName = "three.txt";
    s.ocrEncoding = "ShiftJIS";
    // The save writes into the same first matches, keeping their names as found.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    auto file = fileDoc();
    QStringList children;
    // GetNode("OCR") finds the lower-case ocr element here.
    for (xmlNodePtr c : XmlPrefClass::ChildElements(file->GetNode("OCR")))
        children << XmlPrefClass::NodeName(c) + ":" + XmlPrefClass::Attribute(c, "workingDirectory")
                + XmlPrefClass::Attribute(c, "filename") + XmlPrefClass::Attribute(c, "encoding");
    // Only setup and OUTPUT change. Setup keeps "second", and Output was already ShiftJIS, so its
    // unchanged two.txt shows it was not touched.
    QCOMPARE(children,
        (QStringList {
            "Other:other", "setup:changed", "Setup:second", "OUTPUT:three.txtShiftJIS", "Output:two.txtShiftJIS" }));
}

// A hand-edited file without the settings' nodes: the loaded settings are the
// empty ones, and a save makes the nodes again rather than failing.
void TestSetupSettings::missingNodesAreCreated()
{
    // The file has only BaseFolder and an OCR whose Output has just a filename.
    loadPrefs("<BaseFolder path=\"/base/\" workingPeriod=\"\"/>\n<OCR><Output filename=\"x.txt\"/></OCR>\n");
    SetupSettings s = SetupSettings::Load(*m_app);
    QVERIFY(s.docTypes.isEmpty());
    QVERIFY(s.periodDescending); // an absent SearchOrder is not "asc"
    QVERIFY(!s.periodStartup);
    QVERIFY(s.workingDirectory.isEmpty());
    QCOMPARE(s.ocrFileName, QString("x.txt"));
    // An Output without encoding loads as ShiftJIS, as in flagsAndEncoding's absent row.
    QCOMPARE(s.ocrEncoding, QString("ShiftJIS"));
    QVERIFY(!s.timeStampEnable);
    QVERIFY(!s.passwordUndecipherable);

    s.docTypes = QStringList { u("領収書") };
    s.periodDescending = false;
    s.workingDirectory = "/wd";
    s.timeStampEnable = true;
    s.tsaUrl = "http://tsa.test/";
    // The save must create DocType, TimeStamp, both window nodes and OCR's Setup.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QVERIFY(m_app->tsaEnable);

    auto file = fileDoc();
    QVERIFY(file);
    QStringList top;
    for (xmlNodePtr n : XmlPrefClass::ChildElements(file->Root()))
        top << XmlPrefClass::NodeName(n);
    // Each count is exactly 1, so the save created each node once and did not add a second copy
    // beside an existing one.
    QCOMPARE(top.count("DocType"), 1);
    QCOMPARE(top.count("OCR"), 1);
    QCOMPARE(top.count("TimeStamp"), 1);
    QCOMPARE(top.count("DealPeriodWindow"), 1);
    QCOMPARE(top.count("AllPeriodsWindow"), 1);
    QCOMPARE(fileAttr("DealPeriodWindow", "SearchOrder"), QString("asc"));
    // The newly made DealPeriodWindow gets a Width of 750, although the loaded file had no such
    // node.
    QCOMPARE(fileAttr("DealPeriodWindow", "Width"), QString("750"));
    // periodAllDescending loaded as true from the missing node and was not changed, so "desc" is
    // written.
    QCOMPARE(fileAttr("AllPeriodsWindow", "SearchOrder"), QString("desc"));
    QCOMPARE(fileAttr("OCR/Setup", "workingDirectory"), QString("/wd"));
    QCOMPARE(fileAttr("OCR/Output", "filename"), QString("x.txt"));
    // Exactly two children: the existing Output and the new Setup.
    QCOMPARE(XmlPrefClass::ChildElements(file->GetNode("OCR")).size(), 2);
    QCOMPARE(fileAttr("TimeStamp", "enable"), QString("true"));

    // The file's document becomes m_app's, so the reload below reads what was written.
    m_app->XmlPref = std::move(file);
    const SetupSettings again = SetupSettings::Load(*m_app);
    QCOMPARE(again.docTypes, s.docTypes);
    QCOMPARE(again.tsaUrl, s.tsaUrl);
    QVERIFY(!again.passwordUndecipherable);
}

void TestSetupSettings::passwordRoundTrip()
{
    loadPrefs(standardNodes());
    SetupSettings s = SetupSettings::Load(*m_app);
    // Non-ASCII letters, a space and XML special characters, to check both enciphering and
    // attribute escaping.
    const QString password = u("pä55 wörd&<証明書>");
    s.pfxPassword = password;
    // true means the password field was edited, so its text is enciphered and stored.
    QVERIFY(SetupSettings::Save(*m_app, s, true).isEmpty());
    const QString first = storedCipher();
    QCOMPARE(DecryptWithPassphrase(kPassphrase, first), password);
    // Neither a plain fragment nor the whole UTF-8 password may appear anywhere in the file's
    // bytes.
    QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains("pä55"));
    QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains(password.toUtf8()));

    // Read back through the file.
    m_app->XmlPref = fileDoc();
    SetupSettings loaded = SetupSettings::Load(*m_app);
    QCOMPARE(loaded.pfxPassword, password);
    QVERIFY(!loaded.passwordUndecipherable);

    // Saved again, the same password gives another text that deciphers alike.
    QVERIFY(SetupSettings::Save(*m_app, loaded, false).isEmpty());
    const QString second = storedCipher();
    // Two saves of the same password give different texts. A decipherable password saved with
    // false is therefore enciphered again, not kept byte for byte.
    QVERIFY(second != first);
    QCOMPARE(DecryptWithPassphrase(kPassphrase, second), password);
}

// A stored password that does not decipher is kept byte for byte unless the
// field is edited; an edited field replaces it.
void TestSetupSettings::storedPassword_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("undecipherable");
    QTest::addColumn<QString>("shown");

    // Text that is not base64 at all.
    QTest::newRow("not base64") << "*** not a cipher ***" << true << QString();
    // Valid base64, but of a text too short to be a cipher.
    QTest::newRow("too short") << QString::fromLatin1(QByteArray("short").toBase64()) << true << QString();
    // A cipher made with a different passphrase.
    QTest::newRow("other passphrase") << EncryptWithPassphrase("another", "secret") << true << QString();
    // A valid cipher with four characters replaced from index 14, so it no longer deciphers.
    QTest::newRow("damaged") << EncryptWithPassphrase(kPassphrase, "secret").replace(14, 4, "AAAA") << true
                             << QString();
    // Deciphers, to the empty text: an empty password, not an undecipherable one.
    QTest::newRow("enciphered empty") << EncryptWithPassphrase(kPassphrase, QString()) << false << QString();
    // A cipher of "secret" with the right passphrase, shown as "secret".
    QTest::newRow("enciphered") << EncryptWithPassphrase(kPassphrase, "secret") << false << "secret";
}

void TestSetupSettings::storedPassword()
{
    QFETCH(QString, stored);
    QFETCH(bool, undecipherable);
    QFETCH(QString, shown);
    loadPrefs(standardNodes({}, {}, "UTF8",
        "enable=\"false\" pfxpath=\"/c.pfx\" pfxpassword=\"" + stored.toHtmlEscaped() + "\" tsaurl=\"\""));
    SetupSettings s = SetupSettings::Load(*m_app);
    QCOMPARE(s.passwordUndecipherable, undecipherable);
    QCOMPARE(s.pfxPassword, shown);

    // Changes another field, so the save with false really rewrites TimeStamp.
    s.tsaUrl = "http://changed/";
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QCOMPARE(fileAttr("TimeStamp", "tsaurl"), QString("http://changed/"));
    // An undecipherable stored text is written back unchanged. A decipherable one is enciphered
    // again, giving a different text with the same clear value; for the "enciphered empty" row
    // that value is "".
    if (undecipherable) {
        QCOMPARE(storedCipher(), stored);
    } else {
        QVERIFY(storedCipher() != stored);
        QCOMPARE(DecryptWithPassphrase(kPassphrase, storedCipher()), shown);
    }

    // Edited, even to the empty text, the field's text is stored.
    for (const QString& typed : { QString("new pass"), QString() }) {
        s.pfxPassword = typed;
        QVERIFY(SetupSettings::Save(*m_app, s, true).isEmpty());
        QString clear = "x";
        QVERIFY(TryDecryptWithPassphrase(kPassphrase, storedCipher(), &clear));
        QCOMPARE(clear, typed);
    }
}

// No installation configuration: nothing can be deciphered, and a save that
// must encipher is refused without changing anything; none is created.
void TestSetupSettings::withoutInstallConfig()
{
    // Enciphered while the configuration still exists, so it is a valid cipher that only the
    // passphrase can open.
    const QString stored = EncryptWithPassphrase(kPassphrase, "secret");
    loadPrefs(
        standardNodes({}, {}, "UTF8", "enable=\"false\" pfxpath=\"\" pfxpassword=\"" + stored + "\" tsaurl=\"\""));
    // Removed after loading; the check proves the file was there.
    QVERIFY(QFile::remove(m_configPath));
    // Messages are captured so the end of the test can check that no log line holds the typed
    // password or the passphrase.
    TestEnv::CaptureMessages();

    SetupSettings s = SetupSettings::Load(*m_app);
    QVERIFY(s.passwordUndecipherable);
    QVERIFY(s.pfxPassword.isEmpty());

    // The kept password needs no passphrase.
    s.languages = "jpn";
    // With false and an undecipherable password, the stored text is kept, so no passphrase is
    // needed and the other fields save normally.
    QVERIFY(SetupSettings::Save(*m_app, s, false).isEmpty());
    QCOMPARE(storedCipher(), stored);
    QCOMPARE(fileAttr("OCR/Setup", "languages"), QString("jpn"));

    // A typed one does.
    const QByteArray file = ReadFile(XmlPrefClass::PreferenceFilePath());
    const QByteArray memory = TestEnv::DocumentText(m_app->XmlPref->Document());
    s.pfxPassword = "typed secret";
    // Other changes ride along, to show the refusal leaves them all out.
    s.timeStampEnable = true;
    s.docTypes = QStringList { "X" };
    // With true, Save must encipher; without a passphrase it returns kNoConfig instead.
    const QString message = SetupSettings::Save(*m_app, s, true);
    QCOMPARE(message, u(kNoConfig));
    // tsaEnable stays false although the refused settings asked for time stamping.
    QVERIFY(!m_app->tsaEnable);
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), memory);
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), file);
    // The refused save creates neither a user nor a system configuration.
    QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
    QVERIFY(!QFileInfo::exists(m_configPath));

    // A password that was empty, left empty, is enciphered too: refused alike.
    loadPrefs(standardNodes());
    s = SetupSettings::Load(*m_app);
    QVERIFY(!s.passwordUndecipherable);
    // The empty password is enciphered even when not edited, as firstRunDefaults showed, so this
    // save is refused too. pfxpassword keeps the "" that standardNodes wrote.
    QCOMPARE(SetupSettings::Save(*m_app, s, false), u(kNoConfig));
    QCOMPARE(storedCipher(), QString(""));

    for (const QString& line : TestEnv::CapturedMessages())
        QVERIFY2(!line.contains("typed secret") && !line.contains(kPassphrase), qPrintable(line));
    TestEnv::StopCapturingMessages();
}

// The preferences cannot be written: the message is returned, and the file,
// the document in memory and the time-stamping switch are as before.
void TestSetupSettings::failedWriteChangesNothing_data()
{
    QTest::addColumn<QString>("nodes");
    // Every node exists, so a save would only change attributes.
    QTest::newRow("all nodes") << standardNodes();
    // Most nodes are missing, so a save would have to create them. The in-memory check shows that
    // these creations are undone as well.
    QTest::newRow("nodes missing") << QString("<BaseFolder path=\"/base/\" workingPeriod=\"\"/>\n<OCR/>\n");
}

void TestSetupSettings::failedWriteChangesNothing()
{
    QFETCH(QString, nodes);
    const QString password = "secret-in-field";
    loadPrefs(nodes);
    const QString prefPath = XmlPrefClass::PreferenceFilePath();
    const QByteArray file = ReadFile(prefPath);
    // The document in memory as text, to compare after the failed save.
    const QByteArray memory = TestEnv::DocumentText(m_app->XmlPref->Document());

    SetupSettings s = SetupSettings::Load(*m_app);
    // Every kind of setting changes, each switch flipped from whatever loaded, so a partial save
    // would show in the file or the document.
    s.docTypes = QStringList { "X", "Y" };
    s.periodDescending = !s.periodDescending;
    s.periodStartup = true;
    s.allPeriodsDescending = !s.allPeriodsDescending;
    s.workingDirectory = "/changed";
    s.ocrEncoding = s.ocrEncoding == "UTF8" ? "ShiftJIS" : "UTF8";
    s.timeStampEnable = true;
    s.pfxPassword = password;
    s.tsaUrl = "http://changed/";

    // The preferences folder now lies under a regular file.
    QVERIFY(WriteFile(m_root + "/plainfile", "x"));
    // XDG_CONFIG_HOME is pointed beneath a regular file, so the preferences folder cannot be
    // created.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + "/plainfile/config"));
    const QString message = SetupSettings::Save(*m_app, s, true);
    // Restores the environment at once, so the checks and the next save use the real location.
    cleanup();

    QVERIFY2(message.startsWith(u(kUnwritable)), qPrintable(message));
    // More text follows the fixed prefix.
    QVERIFY(message.size() > u(kUnwritable).size());
    // The failure message never repeats the typed password.
    QVERIFY(!message.contains(password));
    QVERIFY(!m_app->tsaEnable);
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), memory);
    // prefPath was read before the redirection, so this is the original file, unchanged.
    QCOMPARE(ReadFile(prefPath), file);

    // The document stays usable: the next save stores the settings.
    QVERIFY(SetupSettings::Save(*m_app, s, true).isEmpty());
    // The successful save turns the switch on, which shows the failed one had not.
    QVERIFY(m_app->tsaEnable);
    m_app->XmlPref = fileDoc();
    const SetupSettings again = SetupSettings::Load(*m_app);
    QCOMPARE(again.docTypes, s.docTypes);
    QCOMPARE(again.workingDirectory, s.workingDirectory);
    QCOMPARE(again.pfxPassword, password);
}

void TestSetupSettings::refusedTextChangesNothing_data()
{
    QTest::addColumn<QString>("field"); // the member of SetupSettings
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // empty: stored as it is
    // Each settings text, paired with the caption its message uses.
    const QList<std::pair<QString, QString>> fields { { "docType", u("取引種別") },
        { "ocrFileName", u("OCR出力ファイル名") }, { "workingDirectory", "Work" }, { "processLib", "Process lib" },
        { "mainLib", "Main lib" }, { "tessdata", "tessdata" }, { "languages", "Languages" }, { "pfxPath", "Pfx" },
        { "tsaUrl", "TSA URL" } };
    // Refused characters, each with the code its message shows.
    const QList<std::pair<QChar, QString>> refused { { QChar(0x01), "U+0001" }, { QChar(0x08), "U+0008" },
        { QChar(0x1B), "U+001B" }, { QChar(0xFFFE), "U+FFFE" } };
    // Every field crossed with every refused character gives 36 rows, each a text "a", character,
    // "b".
    for (const auto& [field, caption] : fields) {
        for (const auto& [c, code] : refused) {
            QTest::addRow("%s %s", qPrintable(field), qPrintable(code))
                << field << "a" + QString(c) + "b"
                << u("「") + caption + u("」に使用できない文字が含まれています：") + code;
        }
    }
    // The other controls a line can hold when pasted, and a surrogate without its pair.
    QTest::newRow("workingDirectory tab") << "workingDirectory"
                                          << "/a\tb" << u("「Work」に使用できない文字が含まれています：U+0009");
    QTest::newRow("tsaUrl line feed") << "tsaUrl"
                                      << "http://a/\n"
                                      << u("「TSA URL」に使用できない文字が含まれています：U+000A");
    QTest::newRow("pfxPath DEL") << "pfxPath"
                                 << "/a\x7f" << u("「Pfx」に使用できない文字が含まれています：U+007F");
    QTest::newRow("languages C1 control")
        << "languages"
        << "eng" + QString(QChar(0x85)) << u("「Languages」に使用できない文字が含まれています：U+0085");
    QTest::newRow("mainLib lone surrogate")
        << "mainLib"
        << "lib" + QString(QChar(0xD800)) + ".so" << u("「Main lib」に使用できない文字が含まれています：U+D800");
    // Characters code page 932 cannot hold are no reason to refuse a path.
    QTest::newRow("pfxPath beyond code page 932") << "pfxPath" << u("/home/jürgen/😀/cert.pfx") << QString();
    // A document type with characters outside code page 932 is accepted as well.
    QTest::newRow("docType beyond code page 932") << "docType" << u("Quittung ü") << QString();
}

// A control character or one the preferences file cannot hold, in any text of
// the settings, refuses the save with a message that names the field: the
// file, the document in memory and the time-stamping switch stay as they were.
void TestSetupSettings::refusedTextChangesNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    loadPrefs(standardNodes());
    const QString prefPath = XmlPrefClass::PreferenceFilePath();
    const QByteArray file = ReadFile(prefPath);
    const QByteArray memory = TestEnv::DocumentText(m_app->XmlPref->Document());

    SetupSettings s = SetupSettings::Load(*m_app);
    // init cleared tsaEnable, so a refused save shows by leaving it off and an accepted one by
    // turning it on.
    s.timeStampEnable = true;
    // texts and names list the same fields in the same order, so a name's index selects its
    // member.
    QString* const texts[] = { &s.ocrFileName, &s.workingDirectory, &s.processLib, &s.mainLib, &s.tessdata,
        &s.languages, &s.pfxPath, &s.tsaUrl };
    const QStringList names { "ocrFileName", "workingDirectory", "processLib", "mainLib", "tessdata", "languages",
        "pfxPath", "tsaUrl" };
    if (field == "docType") {
        // A document type is appended to the list, and the single-name check must give the same
        // message.
        s.docTypes << text;
        QCOMPARE(SetupSettings::CheckDocTypeName(text), message);
    } else {
        // Guards against a data row naming a field that the arrays do not hold.
        QVERIFY(names.contains(field));
        *texts[names.indexOf(field)] = text;
    }
    // CheckTexts gives the same message that Save returns, so Save refuses through this check
    // before writing anything.
    QCOMPARE(SetupSettings::CheckTexts(s), message);
    QCOMPARE(SetupSettings::Save(*m_app, s, false), message);
    if (message.isEmpty()) {
        QVERIFY(m_app->tsaEnable);
        const SetupSettings again = SetupSettings::Load(*m_app);
        // The only accepted rows are pfxPath and docType, hence this choice. An appended type is
        // the list's last entry.
        QCOMPARE(field == "docType" ? again.docTypes.last() : again.pfxPath, text);
        // The file must load again with the accepted characters in it.
        m_app->XmlPref = fileDoc();
        QVERIFY(m_app->XmlPref);
        return;
    }
    // A refused save leaves the switch, the file and the document exactly as loaded.
    QVERIFY(!m_app->tsaEnable);
    QCOMPARE(ReadFile(prefPath), file);
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), memory);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestSetupSettings)
#include "tst_setupsettings.moc"
