/*
 * Checks loading and saving of the preferences XML file through XmlPrefClass: first-run defaults,
 * upgrade on a version change, refusal of unusable files, node lookups, edits that survive a
 * reload, saves that fail without touching the old file, and refusal of text XML 1.0 cannot hold.
 * Each slot writes or removes the file at PreferenceFilePath under the isolated root, calls
 * LoadPreference on an AppState, and checks the result through the class's node helpers and
 * through a separate QXmlStreamReader parse. init resets the file, the config folder's
 * permissions, HOME and the fake UI, so a slot that writes no file starts as a first run.
 * LoadPreference gives 0 on success and a negative value on failure, and after a failed load
 * SavePreference writes nothing.
 */
#include "core/AppState.h"
#include "core/XmlPrefClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using TestEnv::FileMode;
using TestEnv::ReadFile;
using TestEnv::WriteFile;

namespace {

// The top-level elements in the order a first run writes them.
const QStringList kDefaultOrder = { QStringLiteral("MainWindow"), QStringLiteral("DealPeriodWindow"),
    QStringLiteral("AllPeriodsWindow"), QStringLiteral("BaseFolder"), QStringLiteral("InputLimit"),
    QStringLiteral("OCR"), QStringLiteral("TimeStamp"), QStringLiteral("DocType"), QStringLiteral("InMDB") };

// Parsed independently of libxml2: the root's name and attributes, and each
// top-level element with its attributes (in file order) and child texts.
struct Parsed {
    // True only when the reader reached the end without an error.
    bool ok = false;
    QString rootName;
    QString version;
    QStringList topLevel;
    QMap<QString, QStringList> attrNames; // top-level name -> attribute names in order
    QMap<QString, QStringList> childTexts; // top-level name -> texts of its element children
    QMap<QString, QString> attr; // "Node/attr" -> value (also "OCR/Setup/attr")
};

Parsed parse(const QByteArray& bytes)
{
    Parsed p;
    QXmlStreamReader r(bytes);
    // depth counts open elements: 1 is the root, 2 a top-level node, 3 its children; InMDB's texts
    // lie one level lower, below DealPartners, so depth 4 is read only there.
    int depth = 0;
    QString top, second;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            const QString name = r.name().toString();
            if (depth == 1) {
                p.rootName = name;
                p.version = r.attributes().value(QStringLiteral("version")).toString();
            } else if (depth == 2) {
                top = name;
                p.topLevel << name;
                QStringList names;
                for (const auto& a : r.attributes()) {
                    names << a.name().toString();
                    p.attr[name + QLatin1Char('/') + a.name().toString()] = a.value().toString();
                }
                p.attrNames[top] = names;
            } else if (depth == 3) {
                second = name;
                for (const auto& a : r.attributes())
                    p.attr[top + QLatin1Char('/') + name + QLatin1Char('/') + a.name().toString()]
                        = a.value().toString();
                if (top != QLatin1String("InMDB")) {
                    // readElementText consumes up to the element's end tag, so no EndElement event
                    // comes for it and depth is lowered here instead.
                    p.childTexts[top] << r.readElementText(QXmlStreamReader::IncludeChildElements);
                    --depth;
                }
            } else if (depth == 4 && top == QLatin1String("InMDB")) {
                p.childTexts[top] << r.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth;
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
    // A truncated or malformed document sets the reader's error, so ok stays false.
    p.ok = !r.hasError();
    return p;
}

// A preferences file with the given version (null: no attribute) and top-level nodes.
QByteArray prefFile(const char* version, const QByteArray& body)
{
    // A null version leaves the attribute out; the result is the declaration line, the root start
    // tag, the body and the closing tag.
    QByteArray v = version ? QByteArray(" version=\"") + version + "\"" : QByteArray();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan" + v + ">\n" + body + "</Kestrovan>\n";
}

// The fragments older files are built from; kHead always supplies MainWindow and BaseFolder, the
// first two names of every expected order.
const QByteArray kOcr = "  <OCR><Setup workingDirectory=\"/w\"/></OCR>\n";
const QByteArray kTs = "  <TimeStamp enable=\"true\" pfxpath=\"/p.pfx\"/>\n";
const QByteArray kDocType = "  <DocType>\n    <Type>A</Type>\n  </DocType>\n";
const QByteArray kHead = "  <MainWindow Left=\"1\"/>\n  <BaseFolder path=\"/b/\" workingPeriod=\"\"/>\n";
const QByteArray kInMdb = "  <InMDB>\n    <DealPartners/>\n  </InMDB>\n";

} // namespace

class TestXmlPref : public QObject {
    Q_OBJECT

    QString m_path;
    // The HOME that init sets; a first run makes its base folder inside it.
    QString m_home;
    // Records messages and folder prompts, and answers folder dialogs from its queue; an empty
    // queue acts as a cancelled dialog.
    FakeUiServices m_ui;

private Q_SLOTS:
    void initTestCase()
    {
        // Isolate returns the test root; the preferences file must lie in its config folder.
        const QString root = TestEnv::Isolate();
        m_home = root + QStringLiteral("/home");
        m_path = XmlPrefClass::PreferenceFilePath();
        QCOMPARE(m_path, root + QStringLiteral("/config/Kestrovan.pref"));
    }

    void init()
    {
        // Gives the config folder back its owner permissions, in case a slot made it read-only and
        // ended before restoring them.
        QFile::setPermissions(
            QFileInfo(m_path).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFileInfo fi(m_path);
        // A slot may leave a folder, a link or a FIFO at the path; isSymLink covers a dangling
        // link, for which exists() is false.
        if (fi.isDir())
            QDir(m_path).removeRecursively();
        else if (fi.exists() || fi.isSymLink())
            QFile::remove(m_path);
        qputenv("HOME", QFile::encodeName(m_home));
        // A fresh fake UI, so messages, prompts and queued answers of an earlier slot do not
        // count.
        m_ui = FakeUiServices();
    }

    void firstRunWritesCompactDefaults()
    {
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        // With no file the load is a first run: defaults are written, the result is 0 and no
        // message is shown.
        QCOMPARE(pref.LoadPreference(), qint64(0));
        QVERIFY(app.firstBoot);
        QVERIFY(!app.tsaEnable);
        QVERIFY(m_ui.messages.isEmpty());

        const QFileInfo fi(m_path);
        QVERIFY(fi.isFile());
        QCOMPARE(FileMode(m_path), 0600);

        const QByteArray bytes = ReadFile(m_path);
        // A first run writes the file compact: MainWindow follows the root start tag with no line
        // break, whereas a later save indents (see versionChangeUpgrades).
        QVERIFY2(bytes.contains("<Kestrovan version=\"1-2-0\"><MainWindow "), bytes.constData());
        const Parsed p = parse(bytes);
        QVERIFY(p.ok);
        QCOMPARE(p.rootName, QStringLiteral("Kestrovan"));
        QCOMPARE(p.version, QStringLiteral("1-2-0"));
        QCOMPARE(p.topLevel, kDefaultOrder);

        // Attribute order is checked, not only the values.
        QCOMPARE(p.attrNames.value(QStringLiteral("MainWindow")),
            QStringList(
                { QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"), QStringLiteral("Height") }));
        QCOMPARE(p.attr.value(QStringLiteral("MainWindow/Width")), QStringLiteral("482"));
        QCOMPARE(p.attr.value(QStringLiteral("MainWindow/Height")), QStringLiteral("436"));
        QCOMPARE(p.attrNames.value(QStringLiteral("DealPeriodWindow")),
            QStringList({ QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"),
                QStringLiteral("Height"), QStringLiteral("SearchOrder"), QStringLiteral("Startup") }));
        QCOMPARE(p.attr.value(QStringLiteral("DealPeriodWindow/Startup")), QStringLiteral("off"));
        QCOMPARE(p.attr.value(QStringLiteral("AllPeriodsWindow/SearchOrder")), QStringLiteral("asc"));

        // The initial base folder is a folder made for the program inside home.
        QCOMPARE(p.attr.value(QStringLiteral("BaseFolder/path")), m_home + QStringLiteral("/Kestrovan/"));
        // The base folder made in home is created with mode 0700.
        QVERIFY(QFileInfo(m_home + QStringLiteral("/Kestrovan")).isDir());
        QCOMPARE(FileMode(m_home + QStringLiteral("/Kestrovan")), 0700);
        QCOMPARE(p.attrNames.value(QStringLiteral("BaseFolder")),
            QStringList({ QStringLiteral("path"), QStringLiteral("workingPeriod") }));
        // A first run writes BaseFolder without any Period children.
        QVERIFY(p.childTexts.value(QStringLiteral("BaseFolder")).isEmpty());

        QCOMPARE(p.attrNames.value(QStringLiteral("InputLimit")),
            QStringList({ QStringLiteral("pricebytes"), QStringLiteral("namebytes"), QStringLiteral("partnerbytes"),
                QStringLiteral("remarkbytes") }));
        QCOMPARE(p.attr.value(QStringLiteral("InputLimit/pricebytes")), QStringLiteral("13"));

        QCOMPARE(p.attr.value(QStringLiteral("OCR/Setup/processLib")), QStringLiteral("liblept.so.5"));
        QCOMPARE(p.attr.value(QStringLiteral("OCR/Setup/mainLib")), QStringLiteral("libtesseract.so.5"));
        QCOMPARE(
            p.attr.value(QStringLiteral("OCR/Setup/tessdata")), QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"));
        QCOMPARE(p.attr.value(QStringLiteral("OCR/Setup/languages")), QStringLiteral("eng+jpn"));
        QCOMPARE(p.attr.value(QStringLiteral("OCR/Output/filename")), QStringLiteral("OCRout.txt"));
        QCOMPARE(p.attr.value(QStringLiteral("OCR/Output/encoding")), QStringLiteral("UTF8"));

        QCOMPARE(p.attrNames.value(QStringLiteral("TimeStamp")),
            QStringList({ QStringLiteral("enable"), QStringLiteral("pfxpath"), QStringLiteral("pfxpassword"),
                QStringLiteral("tsaurl") }));
        QCOMPARE(p.attr.value(QStringLiteral("TimeStamp/enable")), QStringLiteral("false"));
        // Only the scheme of the default URL is checked.
        QVERIFY(p.attr.value(QStringLiteral("TimeStamp/tsaurl")).startsWith(QLatin1String("https://")));

        QCOMPARE(p.childTexts.value(QStringLiteral("DocType")),
            QStringList({ QStringLiteral("領収書"), QStringLiteral("納品書"), QStringLiteral("請求書"),
                QStringLiteral("その他") }));
        QVERIFY(p.childTexts.value(QStringLiteral("InMDB")).isEmpty());
        // InMDB holds an empty DealPartners, checked on the raw bytes since the parse collects no
        // texts from it.
        QVERIFY(bytes.contains("<InMDB><DealPartners/></InMDB>"));

        // The second start loads what the first wrote and writes nothing.
        AppState app2;
        XmlPrefClass again(&app2);
        QCOMPARE(again.LoadPreference(), qint64(0));
        QVERIFY(!app2.firstBoot);
        QCOMPARE(ReadFile(m_path), bytes);
    }

    void firstRunWithoutInitialFolder_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::newRow("dialog cancelled") << QString();
        QTest::newRow("folder picked") << QStringLiteral("/srv/deals");
    }
    void firstRunWithoutInitialFolder()
    {
        QFETCH(QString, picked);
        // "Kestrovan" in home is a file, so no folder can be made there.
        const QString home = TestEnv::Root() + QStringLiteral("/blockedhome");
        // With a file standing where the base folder would go, the first run has to ask for a
        // folder.
        QDir().mkpath(home);
        QVERIFY(WriteFile(home + QStringLiteral("/Kestrovan"), "x"));
        qputenv("HOME", QFile::encodeName(home));

        // The queued folder is what the fake dialog returns; without one the dialog counts as
        // cancelled.
        if (!picked.isEmpty())
            m_ui.nextFolders.enqueue(picked);
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        const qint64 r = pref.LoadPreference();
        QVERIFY(app.firstBoot);
        // Exactly one folder prompt, recorded as its four texts, the second of them empty.
        const QList<QStringList> asked = { { QStringLiteral("初期フォルダ選択"), QString(),
            QStringLiteral("初期フォルダを選択してください"), QStringLiteral("初期ォルダ選択") } };
        QCOMPARE(m_ui.folderPrompts, asked);
        if (picked.isEmpty()) {
            // A cancelled dialog ends the load with -1, one message and no file.
            QCOMPARE(r, qint64(-1));
            QCOMPARE(m_ui.messages, QStringList(QStringLiteral("初期フォルダが設定できません")));
            QVERIFY(!QFileInfo::exists(m_path));
            // Shutdown after the failed start writes nothing either: the next start is a first run.
            QVERIFY(!pref.SavePreference());
            QVERIFY(!QFileInfo::exists(m_path));
        } else {
            QCOMPARE(r, qint64(0));
            QVERIFY(m_ui.messages.isEmpty());
            // The picked folder is stored with a trailing slash.
            QCOMPARE(parse(ReadFile(m_path)).attr.value(QStringLiteral("BaseFolder/path")), picked + QLatin1Char('/'));
        }
    }

    // Without a usable home folder no folder is taken by itself (not the root,
    // not the current folder): the user is asked, and a cancelled dialog ends
    // the first start with nothing written.
    void firstRunWithoutHomeAsks_data()
    {
        QTest::addColumn<QString>("home"); // "unset" unsets HOME; a relative one lies under the test root
        QTest::addColumn<QString>("picked");
        QTest::newRow("HOME unset") << QStringLiteral("unset") << QString();
        QTest::newRow("HOME empty") << QString() << QString();
        // The root folder, a relative path and a folder that does not exist are each rejected as
        // home.
        QTest::newRow("HOME is the root") << QStringLiteral("/") << QString();
        QTest::newRow("HOME relative") << QStringLiteral("home") << QString();
        QTest::newRow("HOME is no folder") << QStringLiteral("nohome") << QString();
        QTest::newRow("HOME unset, folder picked") << QStringLiteral("unset") << QStringLiteral("/srv/deals");
    }
    void firstRunWithoutHomeAsks()
    {
        QFETCH(QString, home);
        QFETCH(QString, picked);
        // "nohome" becomes an absolute path under the test root that does not exist; it must still
        // not exist after the load.
        if (home == QLatin1String("nohome"))
            home = TestEnv::Root() + QStringLiteral("/nohome");
        if (home == QLatin1String("unset"))
            qunsetenv("HOME");
        else
            qputenv("HOME", QFile::encodeName(home));
        // A relative HOME would be taken below the current folder.
        QVERIFY(QDir(m_home + QStringLiteral("/Kestrovan")).removeRecursively());
        // The current folder is set to the test root, where a relative HOME of "home" would
        // resolve to m_home; the folder removed above shows that nothing is made there.
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(TestEnv::Root()));
        if (!picked.isEmpty())
            m_ui.nextFolders.enqueue(picked);
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        const qint64 r = pref.LoadPreference();
        // The current folder is restored before any check, because a failing check returns at once
        // and would leave it changed.
        QVERIFY(QDir::setCurrent(cwd));

        QVERIFY(app.firstBoot);
        // Every row asks exactly once, whatever HOME holds.
        QCOMPARE(m_ui.folderPrompts.size(), 1);
        QVERIFY(!QFileInfo::exists(m_home + QStringLiteral("/Kestrovan")));
        QVERIFY(!QFileInfo::exists(TestEnv::Root() + QStringLiteral("/nohome")));
        if (picked.isEmpty()) {
            QCOMPARE(r, qint64(-1));
            QCOMPARE(m_ui.messages, QStringList(QStringLiteral("初期フォルダが設定できません")));
            QVERIFY(!QFileInfo::exists(m_path));
        } else {
            QCOMPARE(r, qint64(0));
            QCOMPARE(parse(ReadFile(m_path)).attr.value(QStringLiteral("BaseFolder/path")), picked + QLatin1Char('/'));
        }
    }

    void versionChangeUpgrades_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expectedOrder");
        QTest::addColumn<QString>("ocrWorkingDirectory");

        const QStringList head = { QStringLiteral("MainWindow"), QStringLiteral("BaseFolder") };
        const QString ocr = QStringLiteral("OCR");
        const QString ts = QStringLiteral("TimeStamp");
        const QString doc = QStringLiteral("DocType");
        const QString inmdb = QStringLiteral("InMDB");
        const QString dflt = QStringLiteral("/usr/share/tesseract-ocr/5");

        // An older version, no version attribute and a later version all count as a change;
        // missing OCR and TimeStamp nodes go before DocType, OCR with its default working
        // directory.
        QTest::newRow("older, neither") << prefFile("1-1-0", kHead + kDocType + kInMdb)
                                        << (head + QStringList { ocr, ts, doc, inmdb }) << dflt;
        QTest::newRow("no version attribute")
            << prefFile(nullptr, kHead + kDocType + kInMdb) << (head + QStringList { ocr, ts, doc, inmdb }) << dflt;
        QTest::newRow("later release") << prefFile("9-0-0", kHead + kDocType + kInMdb)
                                       << (head + QStringList { ocr, ts, doc, inmdb }) << dflt;
        // A TimeStamp that already follows DocType stays where it is; only OCR is inserted before
        // DocType.
        QTest::newRow("TimeStamp only, after DocType") << prefFile("1-1-0", kHead + kDocType + kTs + kInMdb)
                                                       << (head + QStringList { ocr, doc, ts, inmdb }) << dflt;
        QTest::newRow("both present") << prefFile("1-1-0", kHead + kOcr + kTs + kDocType + kInMdb)
                                      << (head + QStringList { ocr, ts, doc, inmdb }) << QStringLiteral("/w");
        // Without DocType both nodes are appended at the end, after the file's own OCR, so the
        // document holds two OCR nodes and lookups find the first.
        QTest::newRow("no DocType appends both")
            << prefFile("1-1-0", kHead + kOcr + kInMdb) << (head + QStringList { ocr, inmdb, ocr, ts })
            << QStringLiteral("/w");
    }
    void versionChangeUpgrades()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expectedOrder);
        QFETCH(QString, ocrWorkingDirectory);
        QVERIFY(WriteFile(m_path, file));
        // The file is made readable by group and others so that the 0600 checked after the save
        // comes from the save itself.
        QFile::setPermissions(
            m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

        AppState app;
        XmlPrefClass pref(&app);
        // A version change makes the load write the upgraded document at once.
        QCOMPARE(pref.LoadPreference(), qint64(0));
        QVERIFY(!app.firstBoot);

        // In memory and on disk alike.
        QStringList inMemory;
        // ChildElements lists only element children, in document order.
        for (xmlNodePtr n : XmlPrefClass::ChildElements(pref.Root()))
            inMemory << XmlPrefClass::NodeName(n);
        QCOMPARE(inMemory, expectedOrder);
        // Lookups see the first OCR node.
        xmlNodePtr setup
            = XmlPrefClass::FirstChildElement(pref.GetNode(QStringLiteral("OCR")), QStringLiteral("Setup"));
        QCOMPARE(XmlPrefClass::Attribute(setup, QStringLiteral("workingDirectory")), ocrWorkingDirectory);
        // An existing node is not completed.
        if (ocrWorkingDirectory == QLatin1String("/w"))
            QVERIFY(!XmlPrefClass::HasAttribute(setup, QStringLiteral("mainLib")));

        const QByteArray saved = ReadFile(m_path);
        // The saved bytes differ from the input: new version and indentation.
        QVERIFY(saved != file);
        const Parsed p = parse(saved);
        QVERIFY(p.ok);
        QCOMPARE(p.version, QStringLiteral("1-2-0"));
        QCOMPARE(p.topLevel, expectedOrder);
        QVERIFY2(saved.contains("\n  <MainWindow"), saved.constData()); // indented by the save
        QVERIFY(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // The rewritten file is back to mode 0600, whatever mode the old one had.
        QCOMPARE(FileMode(m_path), 0600);

        // The indented file reads back to the same tree (indentation is no node).
        XmlPrefClass reloaded;
        // The reload finds the current version, so it writes nothing and the bytes stay as saved.
        QCOMPARE(reloaded.LoadPreference(), qint64(0));
        QCOMPARE(ReadFile(m_path), saved);
        xmlNodePtr inMdb = reloaded.GetNode(QStringLiteral("InMDB"));
        QVERIFY(inMdb);
        // InMDB has a single element child and no text nodes between tags, so the indentation was
        // dropped at load.
        QVERIFY(inMdb->children && inMdb->children->type == XML_ELEMENT_NODE);
        QVERIFY(!inMdb->children->next);
    }

    void sameVersionWritesNothing_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("equal") << QStringLiteral("1-2-0") << QByteArray("1-2-0");
        // The version comparison ignores letter case: "1-2-0b" and "1-2-0B" count as equal and
        // nothing is written.
        QTest::newRow("case differs") << QStringLiteral("1-2-0b") << QByteArray("1-2-0B");
    }
    void sameVersionWritesNothing()
    {
        QFETCH(QString, running);
        QFETCH(QByteArray, stored);
        const QByteArray file = prefFile(stored.constData(), kHead + kDocType + kInMdb);
        QVERIFY(WriteFile(m_path, file));
        const QDateTime mtime = QFileInfo(m_path).lastModified();
        // The pause lets any rewrite show up as a different modification time.
        QTest::qSleep(20);

        AppState app;
        // The second argument gives the running version the stored one is compared with.
        XmlPrefClass pref(&app, running);
        QCOMPARE(pref.LoadPreference(), qint64(0));
        // With equal versions no OCR or TimeStamp node is added, and without TimeStamp tsaEnable
        // stays false.
        QVERIFY(!pref.GetNode(QStringLiteral("OCR")));
        QVERIFY(!pref.GetNode(QStringLiteral("TimeStamp")));
        QCOMPARE(ReadFile(m_path), file);
        QCOMPARE(QFileInfo(m_path).lastModified(), mtime);
        QVERIFY(!app.tsaEnable);
    }

    void unusableFileFailsAndStaysUntouched_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Empty, blank, non-XML, truncated, mismatched, two roots, bad UTF-8, a document type
        // declaration and an undeclared entity are all refused.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray("  \n");
        QTest::newRow("not xml") << QByteArray("Kestrovan=1-2-0\n");
        QTest::newRow("unclosed") << QByteArray("<?xml version=\"1.0\"?><Kestrovan version=\"1-1-0\"><MainWindow>");
        QTest::newRow("mismatched") << QByteArray("<Kestrovan version=\"1-1-0\"><a></b></Kestrovan>");
        QTest::newRow("two roots") << QByteArray("<Kestrovan version=\"1-1-0\"/><Kestrovan/>");
        QTest::newRow("bad utf-8") << QByteArray("<Kestrovan version=\"1-1-0\"><DocType><Type>\xff\xfe</Type>"
                                                 "</DocType></Kestrovan>");
        // A declared entity would stand in the tree as a reference node, not as text.
        QTest::newRow("document type declaration")
            << QByteArray("<!DOCTYPE Kestrovan [<!ENTITY a \"x\">]><Kestrovan version=\"1-1-0\"><DocType><Type>&a;"
                          "</Type></DocType></Kestrovan>");
        QTest::newRow("undeclared entity reference")
            << QByteArray("<Kestrovan version=\"1-1-0\"><DocType><Type>&a;</Type></DocType></Kestrovan>");
    }
    void unusableFileFailsAndStaysUntouched()
    {
        QFETCH(QByteArray, file);
        QVERIFY(WriteFile(m_path, file));
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        // The load fails with an error, and since a file exists this is no first boot; the file
        // stays as it was.
        QVERIFY(pref.LoadPreference() < 0);
        QVERIFY(!pref.LastError().isEmpty());
        QVERIFY(!app.firstBoot);
        QCOMPARE(ReadFile(m_path), file);

        // A document that never loaded does not replace the file at shutdown.
        QString error;
        // The save after a failed load is refused with an error of its own and leaves the file as
        // it was.
        QVERIFY(!pref.SavePreference(&error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(ReadFile(m_path), file);
        // With no document loaded every lookup gives null.
        QVERIFY(!pref.GetNode(QStringLiteral("MainWindow")));
    }

    // A file that cannot be opened: for want of permission (enforced for root
    // too), or for want of a file handle.
    void unreadableFileFails_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("no permission") << QStringLiteral("permission");
        QTest::newRow("no file handle left") << QStringLiteral("handles");
    }
    void unreadableFileFails()
    {
        QFETCH(QString, how);
        const QByteArray file = prefFile("1-1-0", kHead);
        QVERIFY(WriteFile(m_path, file));
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        qint64 r = 0;
        if (how == QLatin1String("permission")) {
            // All permission bits are cleared, so only PermissionsEnforced decides whether the
            // open really fails.
            QVERIFY(QFile::setPermissions(m_path, QFileDevice::Permissions()));
            PermissionsEnforced enforced;
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            r = pref.LoadPreference();
        } else {
            FileHandlesExhausted exhausted;
            QVERIFY(exhausted.active());
            r = pref.LoadPreference();
        }
        // Permissions are restored before the checks so that ReadFile can read the bytes back.
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(r < 0);
        QVERIFY(!app.firstBoot);
        QVERIFY(!pref.LastError().isEmpty());
        QCOMPARE(ReadFile(m_path), file);
        QVERIFY(!pref.SavePreference());
        QCOMPARE(ReadFile(m_path), file);
    }

    void preferencesPathThatIsNoFileFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a dangling link") << QStringLiteral("dangling link");
        QTest::newRow("a link to a file") << QStringLiteral("link");
        QTest::newRow("a FIFO") << QStringLiteral("fifo"); // opening it must not wait for a writer
    }
    void preferencesPathThatIsNoFileFails()
    {
        QFETCH(QString, kind);
        const QString target = TestEnv::Root() + QStringLiteral("/elsewhere.pref");
        // Removes the target left by an earlier row.
        QFile::remove(target);
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(m_path));
        } else if (kind == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(TestEnv::Root() + QStringLiteral("/nowhere.pref"), m_path));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(WriteFile(target, prefFile("1-2-0", kHead)));
            // A link at the path is refused even when it leads to a valid file of the current
            // version.
            QVERIFY(QFile::link(target, m_path));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
        }
        AppState app;
        XmlPrefClass pref(&app);
        QVERIFY(pref.LoadPreference() < 0);
        QVERIFY(!app.firstBoot);
        const QFileInfo fi(m_path);
        // The path is left as it was: a folder stays a folder and a link stays a link, not
        // replaced by a file.
        QCOMPARE(fi.isDir(), kind == QLatin1String("folder"));
        QCOMPARE(fi.isSymLink(), kind.contains(QLatin1String("link")));
        if (kind == QLatin1String("link")) {
            // The save does not write through the link, and its target keeps its bytes.
            QVERIFY(!pref.SavePreference());
            QCOMPARE(ReadFile(target), prefFile("1-2-0", kHead));
        }
    }

    void blankLayoutIsDropped()
    {
        // Hand-edited containers holding only line breaks, beside value texts that are blanks.
        QVERIFY(WriteFile(m_path,
            prefFile("1-2-0",
                "  <DocType>\n    </DocType>\n  <BaseFolder path=\"/b/\">\n  </BaseFolder>\n"
                "  <InMDB>\n    <DealPartners>\n      </DealPartners>\n  </InMDB>\n"
                "  <InputLimit> </InputLimit>\n")));
        AppState app;
        XmlPrefClass pref(&app);
        QCOMPARE(pref.LoadPreference(), qint64(0));
        // After the load each of these containers has no children left: the line breaks and the
        // single blank inside InputLimit are dropped.
        for (const char* name : { "DocType", "BaseFolder", "InMDB", "InputLimit" }) {
            xmlNodePtr node = pref.GetNode(QLatin1String(name));
            QVERIFY2(node, name);
            if (QLatin1String(name) == QLatin1String("InMDB")) {
                // InMDB keeps exactly one child, DealPartners, whose line breaks are dropped in
                // turn.
                QVERIFY(node->children && !node->children->next);
                node = node->children;
            }
            QVERIFY2(!node->children, name);
        }
        // The root's children are all elements, so no text nodes remain between them.
        for (xmlNodePtr n = pref.Root()->children; n; n = n->next)
            QCOMPARE(int(n->type), int(XML_ELEMENT_NODE));

        // Blank values stay.
        QVERIFY(WriteFile(m_path,
            prefFile("1-2-0",
                "<DocType><Type> </Type></DocType><BaseFolder><Period>  </Period></BaseFolder>"
                "<InMDB><DealPartners><Partner> </Partner></DealPartners></InMDB>")));
        XmlPrefClass again(&app);
        QCOMPARE(again.LoadPreference(), qint64(0));
        // A Type, Period or Partner holding only blanks keeps them exactly, one or two blanks as
        // written.
        QCOMPARE(XmlPrefClass::NodeText(XmlPrefClass::ChildElements(again.GetNode(QStringLiteral("DocType"))).value(0)),
            QStringLiteral(" "));
        QCOMPARE(
            XmlPrefClass::NodeText(XmlPrefClass::ChildElements(again.GetNode(QStringLiteral("BaseFolder"))).value(0)),
            QStringLiteral("  "));
        xmlNodePtr partners
            = XmlPrefClass::FirstChildElement(again.GetNode(QStringLiteral("InMDB")), QStringLiteral("DealPartners"));
        QCOMPARE(XmlPrefClass::NodeText(XmlPrefClass::ChildElements(partners).value(0)), QStringLiteral(" "));
    }

    void timeStampSwitch_data()
    {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<bool>("enabled");
        // Only "true" in any letter case turns the switch on, and the node name is matched
        // ignoring case; "yes", an empty value, no attribute or no node leave it off.
        QTest::newRow("true") << QByteArray("<TimeStamp enable=\"true\"/>") << true;
        QTest::newRow("TRUE") << QByteArray("<TimeStamp enable=\"TRUE\"/>") << true;
        QTest::newRow("lower-case node name") << QByteArray("<timestamp enable=\"True\"/>") << true;
        QTest::newRow("yes") << QByteArray("<TimeStamp enable=\"yes\"/>") << false;
        QTest::newRow("empty") << QByteArray("<TimeStamp enable=\"\"/>") << false;
        QTest::newRow("no attribute") << QByteArray("<TimeStamp/>") << false;
        QTest::newRow("no node") << QByteArray() << false;
    }
    void timeStampSwitch()
    {
        QFETCH(QByteArray, node);
        QFETCH(bool, enabled);
        QVERIFY(WriteFile(m_path, prefFile("1-2-0", node)));
        AppState app;
        // The switch starts opposite to the expected value, so the load must set it either way.
        app.tsaEnable = !enabled;
        XmlPrefClass pref(&app);
        QCOMPARE(pref.LoadPreference(), qint64(0));
        QCOMPARE(app.tsaEnable, enabled);
    }

    void nodeLookups()
    {
        QVERIFY(WriteFile(m_path,
            prefFile("1-2-0",
                "<mainwindow Left=\"7\" Top=\"8\"/><MainWindow Left=\"9\"/>"
                "<OCR><Setup languages=\"eng\"/></OCR>")));
        XmlPrefClass pref;
        QCOMPARE(pref.LoadPreference(), qint64(0));
        // Two top-level nodes differ only in case; GetNode ignores case and gives the first in
        // document order, so Left is "7".
        xmlNodePtr first = pref.GetNode(QStringLiteral("MAINWINDOW"));
        QVERIFY(first);
        QCOMPARE(XmlPrefClass::Attribute(first, QStringLiteral("Left")), QStringLiteral("7"));
        QCOMPARE(pref.GetNodeAttribute(QStringLiteral("MainWindow"), QStringLiteral("Left")), QStringLiteral("7"));
        // A missing attribute or node gives an empty string.
        QCOMPARE(pref.GetNodeAttribute(QStringLiteral("MainWindow"), QStringLiteral("Width")), QString());
        QCOMPARE(pref.GetNodeAttribute(QStringLiteral("Missing"), QStringLiteral("Left")), QString());
        // Only top-level names are looked up, so the nested Setup is not found; an empty name
        // gives null.
        QVERIFY(!pref.GetNode(QStringLiteral("Setup")));
        QVERIFY(!pref.GetNode(QString()));
        QVERIFY(pref.GetNode(QStringLiteral("ocr")));
    }

    void editsSurviveSaveAndReload()
    {
        AppState app;
        XmlPrefClass pref(&app);
        // No file exists, so this load is a first run with defaults under the HOME from init.
        QCOMPARE(pref.LoadPreference(), qint64(0));

        // XML special characters, outer blanks, caret, backslash, quotes, CR LF and a lone blank
        // must all read back exactly as written.
        const QStringList names = { QStringLiteral("A&B <株>"), QStringLiteral("  blanks  "),
            QStringLiteral("it's ^\\ \"q\""), QStringLiteral("line\r\nbreak"), QStringLiteral(" ") };
        xmlNodePtr partners
            = XmlPrefClass::FirstChildElement(pref.GetNode(QStringLiteral("InMDB")), QStringLiteral("dealpartners"));
        QVERIFY(partners);
        for (const QString& n : names)
            pref.AppendTextElement(partners, QStringLiteral("Partner"), n);
        xmlNodePtr main = pref.GetNode(QStringLiteral("MainWindow"));
        XmlPrefClass::SetAttribute(main, QStringLiteral("Left"), QStringLiteral("5&<\"'"));
        XmlPrefClass::SetAttribute(main, QStringLiteral("Extra"), QStringLiteral("x"));
        // DocType is emptied here and must read back with no children.
        XmlPrefClass::RemoveAllChildren(pref.GetNode(QStringLiteral("DocType")));

        QString error;
        QVERIFY2(pref.SavePreference(&error), qPrintable(error));
        const QByteArray saved = ReadFile(m_path);
        // The save indents two blanks per level.
        QVERIFY(saved.contains("\n  <InMDB>\n    <DealPartners>\n      <Partner>"));

        XmlPrefClass reloaded;
        QCOMPARE(reloaded.LoadPreference(), qint64(0));
        QStringList back;
        for (xmlNodePtr p : XmlPrefClass::ChildElements(XmlPrefClass::FirstChildElement(
                 reloaded.GetNode(QStringLiteral("InMDB")), QStringLiteral("DealPartners")))) {
            QVERIFY(XmlPrefClass::HasChildNode(p));
            // Each Partner holds exactly one text node.
            QVERIFY(!p->children->next);
            back << XmlPrefClass::NodeText(p);
        }
        QCOMPARE(back, names);
        xmlNodePtr main2 = reloaded.GetNode(QStringLiteral("MainWindow"));
        QCOMPARE(XmlPrefClass::Attribute(main2, QStringLiteral("Left")), QStringLiteral("5&<\"'"));
        QVERIFY(XmlPrefClass::HasAttribute(main2, QStringLiteral("Extra")));
        xmlNodePtr docType = reloaded.GetNode(QStringLiteral("DocType"));
        QVERIFY(docType && !docType->children);
        // Attribute order is kept: the changed one in place, the new one last.
        QCOMPARE(parse(saved).attrNames.value(QStringLiteral("MainWindow")),
            QStringList({ QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"),
                QStringLiteral("Height"), QStringLiteral("Extra") }));
        // Saving an unchanged document is stable.
        QVERIFY(reloaded.SavePreference());
        // A second save of the reloaded document gives the same bytes.
        QCOMPARE(ReadFile(m_path), saved);
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only folder") << QStringLiteral("folder");
        QTest::newRow("write cut short") << QStringLiteral("fsize");
        QTest::newRow("no file handle left") << QStringLiteral("handles");
    }
    void failedSaveKeepsOldFile()
    {
        QFETCH(QString, how);
        XmlPrefClass pref;
        QCOMPARE(pref.LoadPreference(), qint64(0));
        QVERIFY(pref.SavePreference());
        const QByteArray before = ReadFile(m_path);
        const QString folder = QFileInfo(m_path).absolutePath();

        // Fifty more Type entries make the new text longer than the old file, so the size limit
        // below cuts the write part-way.
        for (int i = 0; i < 50; ++i)
            pref.AppendTextElement(
                pref.GetNode(QStringLiteral("DocType")), QStringLiteral("Type"), QStringLiteral("type %1").arg(i));
        QString error;
        bool ok = true;
        if (how == QLatin1String("folder")) {
            // The config folder is made read-only, so no file can be created in it.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            {
                PermissionsEnforced enforced;
                if (!enforced.active()) {
                    // The folder is made writable again before QSKIP, which returns at once.
                    QFile::setPermissions(
                        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                    QSKIP("permissions cannot be enforced");
                }
                ok = pref.SavePreference(&error);
            }
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        } else if (how == QLatin1String("handles")) {
            FileHandlesExhausted exhausted;
            QVERIFY(exhausted.active());
            ok = pref.SavePreference(&error);
        } else {
            // A write limit smaller than the new text makes the write fail part-way.
            struct rlimit old { };
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing
            // the process.
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old;
            // The limit lies 16 bytes above the old file's size, below the new text's size.
            small.rlim_cur = rlim_t(before.size() + 16);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            ok = pref.SavePreference(&error);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        QCOMPARE(pref.LastError(), error);
        // The old file is kept byte for byte after each failure.
        QCOMPARE(ReadFile(m_path), before);
        // No temporary file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList(QStringLiteral("Kestrovan.pref")));
        // The next save succeeds.
        QVERIFY(pref.SavePreference());
        QVERIFY(ReadFile(m_path).contains("type 49"));
    }

    // Whoever changed the document, a text XML 1.0 cannot hold is never
    // written: the file its own reader would refuse is not made, the file on
    // disk stays byte for byte, the document in memory is left as it is, and
    // the failure says what and where.
    void unwritableTextRefused_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");
        // Control characters below U+0020 and U+FFFE and U+FFFF are tried in an attribute value
        // and in a text, plus an invalid element name and an attribute name with a blank.
        const QString start = QStringLiteral("C:");
        QTest::newRow("U+0001 in an attribute")
            << "attribute" << start + QChar(0x01) << "U+0001 in /Kestrovan/TimeStamp/@pfxpath";
        QTest::newRow("U+0008 in an attribute")
            << "attribute" << start + QChar(0x08) << "U+0008 in /Kestrovan/TimeStamp/@pfxpath";
        QTest::newRow("ESC in an attribute")
            << "attribute" << start + QChar(0x1B) << "U+001B in /Kestrovan/TimeStamp/@pfxpath";
        QTest::newRow("U+FFFE in an attribute")
            << "attribute" << start + QChar(0xFFFE) << "U+FFFE in /Kestrovan/TimeStamp/@pfxpath";
        QTest::newRow("U+FFFF in an attribute")
            << "attribute" << start + QChar(0xFFFF) << "U+FFFF in /Kestrovan/TimeStamp/@pfxpath";
        QTest::newRow("U+001F in a text")
            << "text" << QStringLiteral("A") + QChar(0x1F) << "U+001F in /Kestrovan/DocType/Type[5]/text()";
        QTest::newRow("U+FFFE in a text")
            << "text" << QStringLiteral("A") + QChar(0xFFFE) << "U+FFFE in /Kestrovan/DocType/Type[5]/text()";
        QTest::newRow("control in an element name")
            << "name" << QStringLiteral("Bad") + QChar(0x01) << "element name at /Kestrovan/Bad?";
        QTest::newRow("space in an attribute name")
            << "attrname" << QStringLiteral("two words") << "attribute name at /Kestrovan/MainWindow/@two words";
    }
    void unwritableTextRefused()
    {
        QFETCH(QString, where);
        QFETCH(QString, text);
        QFETCH(QString, said);
        AppState app;
        XmlPrefClass pref(&app);
        QCOMPARE(pref.LoadPreference(), qint64(0));
        // A clean save first, so the file compared later was written by this same document.
        QVERIFY(pref.SavePreference());
        const QByteArray before = ReadFile(m_path);
        const QString folder = QFileInfo(m_path).absolutePath();

        xmlNodePtr changed = nullptr;
        if (where == QLatin1String("attribute")) {
            changed = pref.GetNode(QStringLiteral("TimeStamp"));
            XmlPrefClass::SetAttribute(changed, QStringLiteral("pfxpath"), text);
        } else if (where == QLatin1String("text")) {
            changed = pref.AppendTextElement(pref.GetNode(QStringLiteral("DocType")), QStringLiteral("Type"), text);
        } else if (where == QLatin1String("name")) {
            changed = pref.AppendElement(pref.Root(), text);
        } else {
            changed = pref.GetNode(QStringLiteral("MainWindow"));
            XmlPrefClass::SetAttribute(changed, text, QStringLiteral("1"));
        }
        QVERIFY(changed);
        // A snapshot of the document in memory, to show the failed save leaves it as it was.
        const QByteArray memory = TestEnv::DocumentText(pref.Document());

        QString error;
        QVERIFY(!pref.SavePreference(&error));
        QVERIFY2(error.contains(QStringLiteral("XML 1.0 cannot hold")), qPrintable(error));
        QVERIFY2(error.endsWith(said), qPrintable(error));
        QCOMPARE(pref.LastError(), error);
        QCOMPARE(ReadFile(m_path), before);
        QCOMPARE(TestEnv::DocumentText(pref.Document()), memory);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList(QStringLiteral("Kestrovan.pref")));
        // The file on disk still loads after the refused save.
        XmlPrefClass reread;
        QCOMPARE(reread.LoadPreference(), qint64(0));

        // Once the text is gone the same document saves.
        if (where == QLatin1String("attribute"))
            XmlPrefClass::SetAttribute(changed, QStringLiteral("pfxpath"), QString());
        else if (where == QLatin1String("attrname"))
            xmlUnsetProp(changed, reinterpret_cast<const xmlChar*>(text.toUtf8().constData()));
        else
            XmlPrefClass::RemoveNode(changed);
        // Once the bad text, attribute or node is removed, the same document saves and the result
        // loads.
        QVERIFY2(pref.SavePreference(&error), qPrintable(error));
        XmlPrefClass saved;
        QCOMPARE(saved.LoadPreference(), qint64(0));
    }

    // The first run writes its defaults through the same check: a home folder
    // whose name holds a control character gives no file the next start refuses.
    void firstRunRefusesUnwritableFolder()
    {
        // The control character in the home path reaches BaseFolder/@path of the defaults.
        const QString home = TestEnv::Root() + QStringLiteral("/home") + QChar(0x01) + QStringLiteral("ctl");
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        AppState app;
        app.SetUi(&m_ui);
        XmlPrefClass pref(&app);
        // The first run fails with -1 and leaves the config folder without any file, temporary or
        // final.
        QCOMPARE(pref.LoadPreference(), qint64(-1));
        QVERIFY2(pref.LastError().contains(QStringLiteral("U+0001 in /Kestrovan/BaseFolder/@path")),
            qPrintable(pref.LastError()));
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(
            QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    void periodBounds_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("period");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");

        const QString ns = QStringLiteral("未設定");
        // Without a BaseFolder the result is empty and tests false.
        QTest::newRow("no BaseFolder") << QByteArray("<MainWindow/>") << QStringLiteral("P1") << false << QString()
                                       << QString();
        // With BaseFolder but no matching Period the result exists and both dates hold the
        // placeholder ns.
        QTest::newRow("no entries") << QByteArray("<BaseFolder path=\"/b/\"/>") << QStringLiteral("P1") << true << ns
                                    << ns;
        QTest::newRow("stored as is") << QByteArray(
            "<BaseFolder><Period FromDate=\"2024-04-01\" ToDate=\"未設定\">P1</Period></BaseFolder>")
                                      << QStringLiteral("P1") << true << QStringLiteral("2024-04-01") << ns;
        // Missing FromDate or ToDate attributes give empty strings.
        QTest::newRow("missing attributes are empty") << QByteArray("<BaseFolder><Period>P1</Period></BaseFolder>")
                                                      << QStringLiteral("P1") << true << QString() << QString();
        QTest::newRow("unknown name") << QByteArray(
            "<BaseFolder><Period FromDate=\"2024-04-01\">P1</Period></BaseFolder>")
                                      << QStringLiteral("P2") << true << ns << ns;
        // The period name matches ignoring letter case, and the first of two matching entries
        // wins.
        QTest::newRow("letter case ignored")
            << QByteArray("<BaseFolder><Period FromDate=\"a\" ToDate=\"b\">FY2024</Period></BaseFolder>")
            << QStringLiteral("fy2024") << true << QStringLiteral("a") << QStringLiteral("b");
        QTest::newRow("first of two wins")
            << QByteArray("<BaseFolder><Period FromDate=\"1\">P1</Period><Period FromDate=\"2\">P1</Period>"
                          "</BaseFolder>")
            << QStringLiteral("P1") << true << QStringLiteral("1") << QString();
        // A Period without text before the match ends the search with no result; after the match
        // it does no harm.
        QTest::newRow("entry without text first")
            << QByteArray("<BaseFolder><Period/><Period FromDate=\"1\">P1</Period></BaseFolder>")
            << QStringLiteral("P1") << false << QString() << QString();
        QTest::newRow("entry without text after the match")
            << QByteArray("<BaseFolder><Period FromDate=\"1\">P1</Period><Period/></BaseFolder>")
            << QStringLiteral("P1") << true << QStringLiteral("1") << QString();
    }
    void periodBounds()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, period);
        QFETCH(bool, found);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QVERIFY(WriteFile(m_path, prefFile("1-2-0", body)));
        XmlPrefClass pref;
        QCOMPARE(pref.LoadPreference(), qint64(0));
        const FromDateToDateRef r = pref.GetPeiodFromDateToDate(period);
        // The result tests true exactly when an entry was found.
        QCOMPARE(bool(r), found);
        if (r) {
            QCOMPARE(r->FromDate, from);
            QCOMPARE(r->ToDate, to);
        }
    }

    void cleanupTestCase()
    {
        // Gives the config folder back its owner permissions at the end.
        QFile::setPermissions(
            QFileInfo(m_path).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestXmlPref)
#include "tst_xmlpref.moc"
