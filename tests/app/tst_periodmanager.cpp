// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/PeriodChangeRecord.h"
#include "app/PeriodManager.h"
#include "core/PeriodFolders.h"
#include "core/XmlPrefClass.h"
#include "dealdb/SqlDatabase.h"
#include "store/DocumentStore.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TestEnv::Exists;
using TestEnv::IsLink;
using TestEnv::Listing;
using TestEnv::ReadFile;
using TestEnv::u;
using TestEnv::WriteFile;

namespace {

bool makeFolder(const QString& path) { return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0; }

} // namespace

// The period model over a base folder of real folders, a real preferences
// file and real encrypted period databases, without any window.
class TestPeriodManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void listing();
    void listingWithoutBaseFolder();
    void nameRefusals_data();
    void nameRefusals();
    void addedNamesAccepted();
    void bounds();
    void rename();
    void renameEdgeCases();
    void saveNewPeriods_data();
    void saveNewPeriods();
    void saveMarkers_data();
    void saveMarkers();
    void saveRewritesEntriesInRowOrder();
    void saveStopsAtFailingRow_data();
    void saveStopsAtFailingRow();
    void saveRefusesNamesUnfitForPreferences();
    void failedPreferenceWriteIsReported();
    void caseTwinFoldersKeepTheirOwnEntries();
    void renamedAddedRowAfterStoppedSave();
    void saveMakesUnmadeDatabases();
    void interruptedChangeRecords_data();
    void interruptedChangeRecords();

private:
    // Writes the preferences file with BaseFolder pointing at m_base and the
    // given Period entries, and loads it.
    void writePrefs(const QString& entries, const QString& workingPeriod = QString());
    // The Period entries of the preferences file as "name|from|to".
    QStringList savedEntries(QString* workingPeriod = nullptr);
    QStringList labels() const;
    int rowOf(const QString& name) const;
    bool hasEncryptedDatabase(const QString& period);

    FakeUiServices m_ui;
    std::unique_ptr<DocumentStore> m_app;
    std::unique_ptr<PeriodManager> m_model;
    QString m_root;
    QString m_base; // ends with "/"
    int m_counter = 0;
};

void TestPeriodManager::initTestCase()
{
    m_root = TestEnv::Isolate();
    m_app = std::make_unique<DocumentStore>();
    m_app->SetUi(&m_ui);
    m_app->SetStoreWriter(m_app.get());
    m_app->DbPassword = QStringLiteral("period manager test key");
}

void TestPeriodManager::init()
{
    m_base = m_root + QStringLiteral("/base%1/").arg(++m_counter);
    QVERIFY(QDir().mkpath(m_base));
    m_model = std::make_unique<PeriodManager>(*m_app);
    m_ui.messages.clear();
}

void TestPeriodManager::writePrefs(const QString& entries, const QString& workingPeriod)
{
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n<BaseFolder path=\""
        + m_base.toHtmlEscaped() + "\" workingPeriod=\"" + workingPeriod.toHtmlEscaped() + "\">" + entries
        + "</BaseFolder>\n<DocType><Type>領収書</Type></DocType>\n"
          "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));
}

QStringList TestPeriodManager::savedEntries(QString* workingPeriod)
{
    XmlPrefClass file;
    if (file.LoadPreference() != 0)
        return { "(unreadable)" };
    xmlNodePtr node = file.GetNode("BaseFolder");
    QStringList entries;
    for (xmlNodePtr e : XmlPrefClass::ChildElements(node))
        entries << XmlPrefClass::NodeName(e) + ":" + XmlPrefClass::NodeText(e) + "|"
                + XmlPrefClass::Attribute(e, "FromDate") + "|" + XmlPrefClass::Attribute(e, "ToDate");
    if (workingPeriod)
        *workingPeriod = XmlPrefClass::Attribute(node, "workingPeriod");
    return entries;
}

QStringList TestPeriodManager::labels() const
{
    QStringList out;
    for (const PeriodRow& row : m_model->Rows())
        out << (row.open ? "[x] " : "[ ] ") + row.Label();
    return out;
}

int TestPeriodManager::rowOf(const QString& name) const
{
    for (int i = 0; i < m_model->Count(); ++i)
        if (m_model->Rows().at(i).Name() == name)
            return i;
    return -1;
}

// The period's database exists, is not plain SQLite, and opens with the key
// as a database holding the Deals table.
bool TestPeriodManager::hasEncryptedDatabase(const QString& period)
{
    const QString file = m_base + period + "/Kestrovan.db";
    const QByteArray head = ReadFile(file).left(16);
    if (head.size() < 16 || head == QByteArray("SQLite format 3\0", 16))
        return false;
    DbConnection db = m_app->ConnectDB(period);
    if (!db)
        return false;
    auto q = db->Query("SELECT count(*) FROM Deals");
    const bool ok = q && q->Next() && q->Value(0).toLongLong() == 0;
    q.reset();
    db->Close();
    return ok;
}

void TestPeriodManager::listing()
{
    for (const char* d : { "b2024", "A2023", "closed", "fy2025", ".hidden", "readonly" })
        QVERIFY(makeFolder(m_base + u(d)));
    QVERIFY(WriteFile(m_base + "file.txt", "not a period"));
    QVERIFY(QFile::link(m_base + "b2024", m_base + "link"));
    QVERIFY(WriteFile(m_base + "closed/Kestrovan.ReadOnly", QByteArray()));
    // A marker that is a link still closes the period.
    QVERIFY(QFile::link(m_base + "file.txt", m_base + "readonly/Kestrovan.ReadOnly"));
    writePrefs("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">b2024</Period>"
               "<Period FromDate=\"2025-04-01\" ToDate=\"\">FY2025</Period>"
               "<Period FromDate=\"2020-01-01\" ToDate=\"2020-12-31\">gone</Period>");

    QString message;
    QVERIFY(m_model->Load(&message));
    QVERIFY(message.isEmpty());
    QCOMPARE(labels(),
        (QStringList { "[x] A2023 (未設定 - 未設定)", "[x] b2024 (2024-04-01 - 2025-03-31)",
            "[ ] closed (未設定 - 未設定)", "[x] FY2025 (2025-04-01 - 未設定)", "[ ] readonly (未設定 - 未設定)" }));
    // The entry's letter case is shown; the disk keeps the folder's own.
    const PeriodRow& fy = m_model->Rows().at(3);
    QCOMPARE(fy.folderName, QString("fy2025"));
    QCOMPARE(fy.DiskName(), QString("fy2025"));
    QVERIFY(m_model->Rows().at(0).item->IsWriteable);
    QVERIFY(!m_model->Rows().at(2).item->IsWriteable);

    // Once the marker is gone the next listing ticks the period.
    QVERIFY(QFile::remove(m_base + "closed/Kestrovan.ReadOnly"));
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Rows().at(2).open);

    // An empty or missing base folder lists nothing and is no error.
    QVERIFY(QDir(m_base).removeRecursively());
    QVERIFY(m_model->Load(&message));
    QCOMPARE(m_model->Count(), 0);
}

void TestPeriodManager::listingWithoutBaseFolder()
{
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">"
        "<DocType><Type>x</Type></DocType></Kestrovan>\n"));
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));
    QString message;
    QVERIFY(!m_model->Load(&message));
    QCOMPARE(message, u("ベースフォルダが見つかりません"));
    QCOMPARE(m_model->Add("2024"), u("ベースフォルダが見つかりません"));
    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY(!saved.ok);
    QCOMPARE(saved.message, u("ベースフォルダが見つかりません"));
}

void TestPeriodManager::nameRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const QString dot = u("期間名を「.」で始めることはできません");
    const QString slash = u("期間名に「/」や「\\」は使えません");
    const QString control = u("期間名に制御文字は使えません");
    const QString exists = u("既に同名のフォルダが存在します");
    QTest::newRow("empty") << QString() << u("期間名を入力してください");
    QTest::newRow("dot") << "." << dot;
    QTest::newRow("dot dot") << ".." << dot;
    QTest::newRow("leading dot") << ".2024" << dot;
    QTest::newRow("slash") << "a/b" << slash;
    QTest::newRow("up and out") << "../outside" << dot;
    QTest::newRow("inside a period") << "FY2024/sub" << slash;
    QTest::newRow("backslash") << "a\\b" << slash;
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << control;
    QTest::newRow("tab") << "a\tb" << control;
    QTest::newRow("newline") << "2025\n" << control;
    QTest::newRow("DEL") << "a\x7f" << control;
    QTest::newRow("C1 control") << QString("a") + QChar(0x85) << control;
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xD800) << u("期間名に使えない文字が含まれています");
    QTest::newRow("too long") << QString(86, QChar(0x3042)) << u("期間名が長すぎます");
    QTest::newRow("existing folder") << "FY2024" << exists;
    QTest::newRow("existing file") << "notes.txt" << exists;
    QTest::newRow("dots only") << "..." << dot;
    QTest::newRow("folder but for case") << "fy2024"
                                         << u("大文字と小文字の違いだけの同名のフォルダ「FY2024」が既に存在します");
    QTest::newRow("file but for case") << "NOTES.txt"
                                       << u("大文字と小文字の違いだけの同名のフォルダ「notes.txt」が既に存在します");
    QTest::newRow("link but for case") << "LINK"
                                       << u("大文字と小文字の違いだけの同名のフォルダ「link」が既に存在します");
    QTest::newRow("added before save") << u("令和7年度") << u("同名の期間「令和7年度」が既に一覧にあります");
    QTest::newRow("added before save but for case") << "New" << u("同名の期間「new」が既に一覧にあります");
}

// One check serves adding and renaming, and a refused name changes nothing.
void TestPeriodManager::nameRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QVERIFY(makeFolder(m_base + "FY2024"));
    QVERIFY(makeFolder(m_base + "2023"));
    QVERIFY(WriteFile(m_base + "notes.txt", "x"));
    QVERIFY(QFile::link(m_base + "2023", m_base + "link"));
    writePrefs("<Period FromDate=\"2023-01-01\" ToDate=\"2023-12-31\">2023</Period>", "2023");
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Add(u("令和7年度")).isEmpty());
    QVERIFY(m_model->Add("new").isEmpty());
    const QStringList before = labels();
    const QStringList disk = Listing(m_base);
    const QByteArray prefs = ReadFile(XmlPrefClass::PreferenceFilePath());

    QCOMPARE(m_model->CheckNewName(name), message);
    QCOMPARE(m_model->Add(name), message);
    QCOMPARE(labels(), before);

    const int row = rowOf("2023");
    const PeriodManager::RenameResult renamed = m_model->Rename(row, name);
    QVERIFY(!renamed.renamed);
    // An empty name field renames nothing and says nothing.
    QCOMPARE(renamed.message, name.isEmpty() ? QString() : message);
    QCOMPARE(labels(), before);
    QCOMPARE(Listing(m_base), disk);
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), prefs);
}

void TestPeriodManager::addedNamesAccepted()
{
    QVERIFY(makeFolder(m_base + "2023"));
    writePrefs(QString());
    QVERIFY(m_model->Load());
    for (const QString& name :
        { u("令和7年度"), QString("2024 (上期)"), QString("a.b"), QString("A&B <x>"), QString(85, QChar(0x3042)) })
        QVERIFY2(m_model->Add(name).isEmpty(), qPrintable(name));
    // Added rows stand at the end, open, without bounds; nothing is on disk yet.
    QCOMPARE(labels().mid(0, 3),
        (QStringList {
            "[x] 2023 (未設定 - 未設定)", u("[x] 令和7年度 (未設定 - 未設定)"), "[x] 2024 (上期) (未設定 - 未設定)" }));
    QCOMPARE(Listing(m_base), QStringList { "2023" });
    QVERIFY(m_model->Rows().last().folderName.isEmpty());
}

void TestPeriodManager::bounds()
{
    QVERIFY(makeFolder(m_base + "2024"));
    QVERIFY(makeFolder(m_base + "2025"));
    writePrefs("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">2024</Period>");
    QVERIFY(m_model->Load());

    m_model->SetFromDate(1, QDate(2025, 4, 1));
    QCOMPARE(m_model->Rows().at(1).Label(), QString("2025 (2025-04-01 - 未設定)"));
    // A last day before the first day is taken as it comes.
    m_model->SetToDate(1, QDate(2025, 3, 31));
    QCOMPARE(m_model->Rows().at(1).Label(), QString("2025 (2025-04-01 - 2025-03-31)"));
    m_model->ResetFromDate(0);
    m_model->ResetFromDate(0);
    QCOMPARE(m_model->Rows().at(0).Label(), QString("2024 (未設定 - 2025-03-31)"));
    m_model->ResetToDate(1);
    QCOMPARE(m_model->Rows().at(1).Label(), QString("2025 (2025-04-01 - 未設定)"));
    // No row, no change.
    const QStringList before = labels();
    m_model->SetFromDate(-1, QDate(2030, 1, 1));
    m_model->SetToDate(2, QDate(2030, 1, 1));
    m_model->ResetToDate(-1);
    m_model->SetFromDate(0, QDate());
    QCOMPARE(labels(), before);

    // Nothing is written before Save: a fresh listing shows the stored bounds.
    PeriodManager other(*m_app);
    QVERIFY(other.Load());
    QCOMPARE(other.Rows().at(0).Label(), QString("2024 (2024-04-01 - 2025-03-31)"));

    QVERIFY(m_model->Save().ok);
    QCOMPARE(savedEntries(), (QStringList { "Period:2024|未設定|2025-03-31", "Period:2025|2025-04-01|未設定" }));
    QVERIFY(other.Load());
    QCOMPARE(other.Rows().at(1).Label(), QString("2025 (2025-04-01 - 未設定)"));
}

void TestPeriodManager::rename()
{
    QVERIFY(makeFolder(m_base + "2024"));
    QVERIFY(makeFolder(m_base + "2025"));
    QVERIFY(WriteFile(m_base + "2024/deal-1/receipt.pdf", "%PDF-1.4 stored"));
    QVERIFY(WriteFile(m_base + "2024/Kestrovan.ReadOnly", QByteArray()));
    writePrefs("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">2024</Period>"
               "<Period FromDate=\"2025-04-01\" ToDate=\"2026-03-31\">2025</Period>",
        "2024");
    QCOMPARE(m_app->CreateDatabaseFile("2024"), QString("OK"));
    QVERIFY(m_model->Load());

    const PeriodManager::RenameResult r = m_model->Rename(0, u("2024年度"));
    QVERIFY(r.renamed);
    QVERIFY2(r.message.isEmpty(), qPrintable(r.message));
    // The folder moved with everything in it, marker included.
    QCOMPARE(Listing(m_base), (QStringList { "2024年度", "2025" }));
    QCOMPARE(ReadFile(m_base + u("2024年度/deal-1/receipt.pdf")), QByteArray("%PDF-1.4 stored"));
    QVERIFY(Exists(m_base + u("2024年度/Kestrovan.ReadOnly")));
    QVERIFY(hasEncryptedDatabase(u("2024年度")));
    // The row keeps its place, check box and bounds.
    QCOMPARE(labels().first(), u("[ ] 2024年度 (2024-04-01 - 2025-03-31)"));
    QCOMPARE(m_model->Rows().first().folderName, u("2024年度"));
    // The entry and the working period follow the folder, in the file already.
    QString working;
    QCOMPARE(savedEntries(&working),
        (QStringList { u("Period:2024年度|2024-04-01|2025-03-31"), "Period:2025|2025-04-01|2026-03-31" }));
    QCOMPARE(working, u("2024年度"));
    QCOMPARE(m_app->GetADealPeriod(u("2024年度"))->FromDate, QString("2024-04-01"));

    // A change of letter case only is the same folder under another name.
    QVERIFY(m_model->Rename(1, "2025a").renamed);
    QVERIFY(m_model->Rename(1, "2025A").renamed);
    QCOMPARE(Listing(m_base), (QStringList { "2024年度", "2025A" }));
    QCOMPARE(savedEntries(&working).at(1), QString("Period:2025A|2025-04-01|2026-03-31"));
    QCOMPARE(working, u("2024年度"));
}

void TestPeriodManager::renameEdgeCases()
{
    QVERIFY(makeFolder(m_base + "2024"));
    QVERIFY(makeFolder(m_base + "fy2023"));
    writePrefs("<Period FromDate=\"2023-04-01\" ToDate=\"2024-03-31\">FY2023</Period>", "fy2023");
    QVERIFY(m_model->Load());

    // Renaming to its own name is refused.
    const int row2024 = rowOf("2024");
    QCOMPARE(m_model->Rename(row2024, "2024").message, u("既に同名のフォルダが存在します"));
    // No row selected: nothing, no message.
    const PeriodManager::RenameResult none = m_model->Rename(-1, "2030");
    QVERIFY(!none.renamed && none.message.isEmpty());

    // A row added and not saved is renamed in the list only; Save makes it under the new name.
    QVERIFY(m_model->Add("2026").isEmpty());
    QVERIFY(m_model->Rename(2, "2027").renamed);
    QCOMPARE(Listing(m_base), (QStringList { "2024", "fy2023" }));

    // The entry in another letter case (as shown) and the folder's own case
    // for the working period are both followed.
    const int fy = rowOf("FY2023");
    QVERIFY(fy >= 0);
    QVERIFY(m_model->Rename(fy, "2023").renamed);
    QString working;
    QCOMPARE(savedEntries(&working), QStringList { "Period:2023|2023-04-01|2024-03-31" });
    QCOMPARE(working, QString("2023"));

    // The folder went away outside the program: the row keeps its name.
    QVERIFY(QDir(m_base + "2024").removeRecursively());
    const PeriodManager::RenameResult gone = m_model->Rename(row2024, "2024b");
    QVERIFY(!gone.renamed);
    QCOMPARE(gone.message, u("期間フォルダ「2024」が見つかりません"));
    QCOMPARE(m_model->Rows().at(row2024).Name(), QString("2024"));

    QVERIFY(QDir().mkpath(m_base + "2024"));
    QVERIFY(m_model->Save().ok);
    QCOMPARE(Listing(m_base), (QStringList { "2023", "2024", "2027" }));
    QVERIFY(hasEncryptedDatabase("2027"));
}

void TestPeriodManager::saveNewPeriods_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("withBounds");
    QTest::newRow("open, no bounds") << true << false;
    QTest::newRow("open, bounds") << true << true;
    QTest::newRow("closed at once") << false << true;
}

void TestPeriodManager::saveNewPeriods()
{
    QFETCH(bool, open);
    QFETCH(bool, withBounds);
    writePrefs(QString());
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Add(u("2025年度")).isEmpty());
    m_model->SetOpen(0, open);
    if (withBounds) {
        m_model->SetFromDate(0, QDate(2025, 4, 1));
        m_model->SetToDate(0, QDate(2026, 3, 31));
    }
    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));

    const QString folder = m_base + u("2025年度");
    QCOMPARE(TestEnv::FileMode(folder), 0700);
    QVERIFY(hasEncryptedDatabase(u("2025年度")));
    QCOMPARE(TestEnv::FileMode(folder + "/Kestrovan.db"), 0600);
    QCOMPARE(Exists(folder + "/Kestrovan.ReadOnly"), !open);
    if (!open)
        QCOMPARE(QFileInfo(folder + "/Kestrovan.ReadOnly").size(), qint64(0));
    QCOMPARE(PeriodFolders::OpenPeriodNames(m_base), open ? QStringList { u("2025年度") } : QStringList());
    QCOMPARE(savedEntries(),
        QStringList { withBounds ? u("Period:2025年度|2025-04-01|2026-03-31") : u("Period:2025年度|未設定|未設定") });

    // Saving again leaves the folder and its database as they are.
    const QByteArray db = ReadFile(folder + "/Kestrovan.db");
    QVERIFY(m_model->Save().ok);
    QCOMPARE(ReadFile(folder + "/Kestrovan.db"), db);
    QCOMPARE(m_model->Rows().first().folderName, u("2025年度"));
}

void TestPeriodManager::saveMarkers_data()
{
    QTest::addColumn<QString>("marker"); // what lies in the folder as "Kestrovan.ReadOnly"
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("markerAfter");
    QTest::addColumn<bool>("linkAfter");
    QTest::newRow("open, cleared") << "none" << false << true << false;
    QTest::newRow("open, ticked") << "none" << true << false << false;
    QTest::newRow("marked, ticked") << "file" << true << false << false;
    QTest::newRow("marked, cleared") << "file" << false << true << false;
    QTest::newRow("marker link, ticked") << "link" << true << false << false;
    QTest::newRow("marker link, cleared") << "link" << false << true << true;
    QTest::newRow("dangling marker link, ticked") << "dangling" << true << false << false;
    QTest::newRow("empty marker folder, ticked") << "folder" << true << false << false;
}

// The marker is made and removed without following links: a link of that
// name goes as a link and its target survives untouched.
void TestPeriodManager::saveMarkers()
{
    QFETCH(QString, marker);
    QFETCH(bool, ticked);
    QFETCH(bool, markerAfter);
    QFETCH(bool, linkAfter);
    QVERIFY(makeFolder(m_base + "2024"));
    const QString target = m_root + QString("/target%1.txt").arg(m_counter);
    QVERIFY(WriteFile(target, "keep me"));
    const QString markerPath = m_base + "2024/Kestrovan.ReadOnly";
    if (marker == "file")
        QVERIFY(WriteFile(markerPath, QByteArray()));
    else if (marker == "link")
        QVERIFY(QFile::link(target, markerPath));
    else if (marker == "dangling")
        QVERIFY(QFile::link(m_root + "/nowhere", markerPath));
    else if (marker == "folder")
        QVERIFY(makeFolder(markerPath));
    writePrefs("<Period FromDate=\"2024-01-01\" ToDate=\"2024-12-31\">2024</Period>");
    QVERIFY(m_model->Load());
    QCOMPARE(m_model->Rows().first().open, marker == "none");
    m_model->SetOpen(0, ticked);

    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));
    QCOMPARE(Exists(markerPath), markerAfter);
    QCOMPARE(IsLink(markerPath), linkAfter);
    QCOMPARE(ReadFile(target), QByteArray("keep me"));
    QVERIFY(!Exists(m_root + "/nowhere"));
    QCOMPARE(PeriodFolders::IsOpen(m_base + "2024"), !markerAfter);
    QCOMPARE(savedEntries(), QStringList { "Period:2024|2024-01-01|2024-12-31" });
}

void TestPeriodManager::saveRewritesEntriesInRowOrder()
{
    for (const char* d : { "b", "A", "fy2025" })
        QVERIFY(makeFolder(m_base + u(d)));
    writePrefs("<!-- note --><Period FromDate=\"2025-04-01\" ToDate=\"2026-03-31\">FY2025</Period>"
               "<Period FromDate=\"2020-01-01\" ToDate=\"2020-12-31\">gone</Period>"
               "<Period FromDate=\"2024-01-01\" ToDate=\"2024-12-31\">b</Period><Other/>",
        "b");
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Add("C").isEmpty());
    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));
    QString working;
    // Listed rows by name, then the added one; entries of no row are gone,
    // the entry's letter case stays, and no second folder appears for it.
    QCOMPARE(savedEntries(&working),
        (QStringList { "Period:A|未設定|未設定", "Period:b|2024-01-01|2024-12-31",
            "Period:FY2025|2025-04-01|2026-03-31", "Period:C|未設定|未設定" }));
    QCOMPARE(working, QString("b"));
    QCOMPARE(Listing(m_base), (QStringList { "A", "C", "b", "fy2025" }));
    QVERIFY(!Exists(m_base + "fy2025/Kestrovan.db"));
    QVERIFY(hasEncryptedDatabase("C"));
}

void TestPeriodManager::saveStopsAtFailingRow_data()
{
    QTest::addColumn<bool>("thirdAdded");
    // Row 3 is a listed period whose marker cannot be removed (a folder of
    // that name with something in it) ...
    QTest::newRow("marker cannot go") << false;
    // ... or a period added in the window whose name a file took meanwhile.
    QTest::newRow("file took the new name") << true;
}

// Five rows; the third fails. The first two are applied on disk, nothing
// after the third is, and the preferences stay as they were until a save
// after the cause is removed completes the rest.
void TestPeriodManager::saveStopsAtFailingRow()
{
    QFETCH(bool, thirdAdded);
    for (const char* d : { "P1", "P2" })
        QVERIFY(makeFolder(m_base + u(d)));
    if (!thirdAdded) {
        QVERIFY(makeFolder(m_base + "P3"));
        QVERIFY(WriteFile(m_base + "P3/Kestrovan.ReadOnly/inside.txt", "x"));
    }
    writePrefs("<Period FromDate=\"2021-01-01\" ToDate=\"2021-12-31\">P1</Period>", "P1");
    QVERIFY(m_model->Load());
    for (const char* d : { "P3", "P4", "P5" })
        if (thirdAdded || QByteArray(d) != "P3")
            QVERIFY(m_model->Add(u(d)).isEmpty());
    QCOMPARE(m_model->Count(), 5);
    // P1 closes, P2 stays open with new bounds, P3 opens (or is new),
    // P4 is new and closed, P5 new and open.
    m_model->SetOpen(0, false);
    m_model->SetFromDate(1, QDate(2022, 1, 1));
    m_model->SetOpen(2, true);
    m_model->SetOpen(3, false);
    if (thirdAdded)
        QVERIFY(WriteFile(m_base + "P3", "a file took the name"));
    const QByteArray prefsBefore = ReadFile(XmlPrefClass::PreferenceFilePath());

    PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY(!saved.ok);
    QCOMPARE(saved.failedRow, 2);
    QVERIFY(!saved.message.isEmpty());
    if (thirdAdded)
        QVERIFY2(saved.message.contains(u("はフォルダではありません")), qPrintable(saved.message));
    else
        QVERIFY2(saved.message.startsWith(u("読み取り専用の印を削除できませんでした")), qPrintable(saved.message));
    QVERIFY(Exists(m_base + "P1/Kestrovan.ReadOnly"));
    QVERIFY(!Exists(m_base + "P2/Kestrovan.ReadOnly"));
    QVERIFY(!Exists(m_base + "P4"));
    QVERIFY(!Exists(m_base + "P5"));
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), prefsBefore);
    QCOMPARE(m_app->GetADealPeriod("P2").get(), nullptr);
    QCOMPARE(m_app->GetADealPeriod("P1")->FromDate, QString("2021-01-01"));
    // The rows are kept as they were, for another try.
    QCOMPARE(labels(),
        (QStringList { "[ ] P1 (2021-01-01 - 2021-12-31)", "[x] P2 (2022-01-01 - 未設定)", "[x] P3 (未設定 - 未設定)",
            "[ ] P4 (未設定 - 未設定)", "[x] P5 (未設定 - 未設定)" }));

    if (thirdAdded)
        QVERIFY(QFile::remove(m_base + "P3"));
    else
        QVERIFY(QFile::remove(m_base + "P3/Kestrovan.ReadOnly/inside.txt"));
    saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));
    QCOMPARE(Listing(m_base), (QStringList { "P1", "P2", "P3", "P4", "P5" }));
    QCOMPARE(PeriodFolders::OpenPeriodNames(m_base), (QStringList { "P2", "P3", "P5" }));
    for (const char* d : { "P4", "P5" })
        QVERIFY(hasEncryptedDatabase(u(d)));
    QCOMPARE(hasEncryptedDatabase("P3"), thirdAdded);
    QString working;
    QCOMPARE(savedEntries(&working),
        (QStringList { "Period:P1|2021-01-01|2021-12-31", "Period:P2|2022-01-01|未設定", "Period:P3|未設定|未設定",
            "Period:P4|未設定|未設定", "Period:P5|未設定|未設定" }));
    QCOMPARE(working, QString("P1"));
}

// A folder made outside the program with a control character in its name is
// listed, but saving it into the preferences is refused before anything is
// done; renamed to a proper name it saves.
void TestPeriodManager::saveRefusesNamesUnfitForPreferences()
{
    const QString bad = QString("bad") + QChar(0x01) + "name";
    QVERIFY(makeFolder(m_base + bad));
    QVERIFY(makeFolder(m_base + "good"));
    writePrefs(QString());
    QVERIFY(m_model->Load());
    QCOMPARE(m_model->Count(), 2);
    m_model->SetOpen(rowOf("good"), false);
    const QByteArray prefsBefore = ReadFile(XmlPrefClass::PreferenceFilePath());

    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY(!saved.ok);
    QCOMPARE(saved.failedRow, rowOf(bad));
    QVERIFY2(saved.message.contains(u("bad?name")), qPrintable(saved.message));
    QVERIFY(!Exists(m_base + "good/Kestrovan.ReadOnly"));
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), prefsBefore);

    QVERIFY(m_model->Rename(rowOf(bad), "fixed").renamed);
    QVERIFY(m_model->Save().ok);
    QCOMPARE(savedEntries(), (QStringList { "Period:fixed|未設定|未設定", "Period:good|未設定|未設定" }));
    QVERIFY(Exists(m_base + "good/Kestrovan.ReadOnly"));
}

// Writing the preferences file fails (a folder stands at its path): the
// failure is returned, the disk work stays done, nothing ends the program.
void TestPeriodManager::failedPreferenceWriteIsReported()
{
    QVERIFY(makeFolder(m_base + "2024"));
    writePrefs(QString());
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Add("2025").isEmpty());
    const QString prefFile = XmlPrefClass::PreferenceFilePath();
    QVERIFY(QFile::remove(prefFile));
    QVERIFY(makeFolder(prefFile));
    QVERIFY(WriteFile(prefFile + "/keep", "x"));

    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY(!saved.ok);
    QVERIFY2(saved.message.startsWith(u("設定ファイルを書き込めませんでした")), qPrintable(saved.message));
    QVERIFY(hasEncryptedDatabase("2025"));

    const PeriodManager::RenameResult renamed = m_model->Rename(0, "2024b");
    QVERIFY(renamed.renamed);
    QVERIFY2(renamed.message.contains(u("設定ファイルを書き込めませんでした")), qPrintable(renamed.message));
    QVERIFY(Exists(m_base + "2024b"));

    QVERIFY(QDir(prefFile).removeRecursively());
}

// Two folders that differ only in letter case, one made outside the program:
// each keeps the entry spelled as it is, with its own bounds, through a
// listing, a save and a rename.
void TestPeriodManager::caseTwinFoldersKeepTheirOwnEntries()
{
    for (const char* d : { "fy2023", "FY2023", "2024" })
        QVERIFY(makeFolder(m_base + u(d)));
    writePrefs("<Period FromDate=\"2023-04-01\" ToDate=\"2024-03-31\">fy2023</Period>", "fy2023");
    QCOMPARE(m_app->GetADealPeriod("fy2023")->FromDate, QString("2023-04-01"));
    QCOMPARE(m_app->GetADealPeriod("FY2023").get(), nullptr);
    QCOMPARE(m_app->XmlPref->GetPeiodFromDateToDate("FY2023")->FromDate, u("未設定"));
    QVERIFY(m_model->Load());
    QCOMPARE(TestEnv::Sorted(labels()),
        (QStringList {
            "[x] 2024 (未設定 - 未設定)", "[x] FY2023 (未設定 - 未設定)", "[x] fy2023 (2023-04-01 - 2024-03-31)" }));

    m_model->SetFromDate(rowOf("FY2023"), QDate(2023, 1, 1));
    m_model->SetToDate(rowOf("FY2023"), QDate(2023, 12, 31));
    QVERIFY(m_model->Save().ok);
    QCOMPARE(TestEnv::Sorted(savedEntries()),
        (QStringList { "Period:2024|未設定|未設定", "Period:FY2023|2023-01-01|2023-12-31",
            "Period:fy2023|2023-04-01|2024-03-31" }));
    QCOMPARE(m_app->GetADealPeriod("FY2023")->FromDate, QString("2023-01-01"));
    QCOMPARE(m_app->GetADealPeriod("fy2023")->FromDate, QString("2023-04-01"));
    QCOMPARE(m_app->XmlPref->GetPeiodFromDateToDate("FY2023")->FromDate, QString("2023-01-01"));

    // Renaming one twin moves its own entry only; the working period is the other's.
    QVERIFY(m_model->Rename(rowOf("FY2023"), "FY2023b").renamed);
    QString working;
    QCOMPARE(TestEnv::Sorted(savedEntries(&working)),
        (QStringList { "Period:2024|未設定|未設定", "Period:FY2023b|2023-01-01|2023-12-31",
            "Period:fy2023|2023-04-01|2024-03-31" }));
    QCOMPARE(working, QString("fy2023"));

    // Without its twin, an entry that differs from the folder only in letter case is the folder's again.
    writePrefs("<Period FromDate=\"2023-04-01\" ToDate=\"2024-03-31\">FY2023</Period>", "fy2023");
    QCOMPARE(m_app->GetADealPeriod("fy2023")->Name, QString("FY2023"));
}

// A save that stopped after making an added period's folder: renaming that
// row renames the folder, and the next save leaves no second period behind.
void TestPeriodManager::renamedAddedRowAfterStoppedSave()
{
    writePrefs(QString());
    QVERIFY(m_model->Load());
    QVERIFY(m_model->Add("new").isEmpty());
    QVERIFY(m_model->Add("blocked").isEmpty());
    QVERIFY(WriteFile(m_base + "blocked", "a file took the name"));
    const PeriodManager::SaveResult stopped = m_model->Save();
    QVERIFY(!stopped.ok);
    QCOMPARE(stopped.failedRow, 1);
    QVERIFY(hasEncryptedDatabase("new"));

    const PeriodManager::RenameResult renamed = m_model->Rename(0, "new2");
    QVERIFY(renamed.renamed);
    QVERIFY2(renamed.message.isEmpty(), qPrintable(renamed.message));
    QCOMPARE(Listing(m_base), (QStringList { "blocked", "new2" }));
    QVERIFY(QFile::remove(m_base + "blocked"));
    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));
    QCOMPARE(Listing(m_base), (QStringList { "blocked", "new2" }));
    QVERIFY(hasEncryptedDatabase("new2"));
    QVERIFY(hasEncryptedDatabase("blocked"));
    QCOMPARE(savedEntries(), (QStringList { "Period:new2|未設定|未設定", "Period:blocked|未設定|未設定" }));
}

// A database that a crash left empty is made by the save; whatever else is at
// a listed period's database path stays, and a listed folder without one
// still gets none here.
void TestPeriodManager::saveMakesUnmadeDatabases()
{
    for (const char* d : { "empty", "garbage", "none", "made" })
        QVERIFY(makeFolder(m_base + u(d)));
    QVERIFY(WriteFile(m_base + "empty/Kestrovan.db", QByteArray()));
    QVERIFY(WriteFile(m_base + "garbage/Kestrovan.db", QByteArray(4096, 'x')));
    writePrefs(QString());
    QCOMPARE(m_app->CreateDatabaseFile("made"), QString("OK"));
    const QByteArray made = ReadFile(m_base + "made/Kestrovan.db");
    QVERIFY(m_model->Load());
    const PeriodManager::SaveResult saved = m_model->Save();
    QVERIFY2(saved.ok, qPrintable(saved.message));
    QVERIFY(hasEncryptedDatabase("empty"));
    QCOMPARE(Listing(m_base + "empty"), QStringList { "Kestrovan.db" });
    QCOMPARE(ReadFile(m_base + "garbage/Kestrovan.db"), QByteArray(4096, 'x'));
    QVERIFY(!Exists(m_base + "none/Kestrovan.db"));
    QCOMPARE(ReadFile(m_base + "made/Kestrovan.db"), made);
}

void TestPeriodManager::interruptedChangeRecords_data()
{
    QTest::addColumn<QString>("record"); // JSON, {base} standing for the base folder
    QTest::addColumn<QStringList>("entriesAfter");
    QTest::addColumn<QString>("workingAfter");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("messages");
    const QStringList before { "Period:2024|2024-04-01|2025-03-31" };
    QTest::newRow("rename done on disk")
        << R"({"change":"rename","base":"{base}","from":"old","to":"2024","entry":"old","working":"old"})" << before
        << "2024" << false << 0;
    QTest::newRow("folder not moved")
        << R"({"change":"rename","base":"{base}","from":"2024","to":"gone","entry":"2024","working":"2024"})"
        << QStringList { "Period:old|2024-04-01|2025-03-31" } << "old" << false << 0;
    QTest::newRow("another base folder")
        << R"({"change":"rename","base":"/elsewhere/","from":"old","to":"2024","entry":"old","working":"old"})"
        << QStringList { "Period:old|2024-04-01|2025-03-31" } << "old" << false << 0;
    QTest::newRow("save")
        << R"({"change":"save","base":"{base}","rows":[{"folder":"2024","name":"2024","from":"2024-04-01","to":"2025-03-31","open":false,"added":false},{"folder":"","name":"2025","from":"未設定","to":"未設定","open":true,"added":true}]})"
        << QStringList { "Period:2024|2024-04-01|2025-03-31", "Period:2025|未設定|未設定" } << "old" << false << 0;
    QTest::newRow("not a record") << "{\"change\":" << QStringList { "Period:old|2024-04-01|2025-03-31" } << "old"
                                  << false << 1;
    QTest::newRow("unknown change") << R"({"change":"move"})" << QStringList { "Period:old|2024-04-01|2025-03-31" }
                                    << "old" << false << 1;
    QTest::newRow("save that cannot be completed")
        << R"({"change":"save","base":"{base}","rows":[{"folder":"","name":"blocked","from":"未設定","to":"未設定","open":true,"added":true}]})"
        << QStringList { "Period:old|2024-04-01|2025-03-31" } << "old" << true << 1;
}

// What a start makes of the record of a change that a crash cut short (the
// kills themselves: tst_crashrecovery): the preferences (written as the old
// state, the folder "old" already renamed to "2024") follow the disk; a record
// that is none, or of another base folder, goes; one that cannot be completed
// stays for the next start and is shown.
void TestPeriodManager::interruptedChangeRecords()
{
    QFETCH(QString, record);
    QFETCH(QStringList, entriesAfter);
    QFETCH(QString, workingAfter);
    QFETCH(bool, kept);
    QFETCH(int, messages);
    QVERIFY(makeFolder(m_base + "2024"));
    QVERIFY(WriteFile(m_base + "blocked", "a file"));
    writePrefs("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">old</Period>", "old");
    QVERIFY(WriteFile(PeriodChangeRecord::Path(), record.replace("{base}", m_base).toUtf8()));
    const QString stale = QFileInfo(PeriodChangeRecord::Path()).absolutePath() + "/.Kestrovan.period-change.Ab12Cd";
    QVERIFY(WriteFile(stale, "half a record"));

    const QStringList problems = PeriodManager::RecoverInterruptedChange(*m_app);
    QCOMPARE(problems.size(), messages);
    QCOMPARE(m_ui.messages.size(), messages);
    QString working;
    QCOMPARE(savedEntries(&working), entriesAfter);
    QCOMPARE(working, workingAfter);
    QCOMPARE(Exists(PeriodChangeRecord::Path()), kept);
    QVERIFY(!Exists(stale));
    QVERIFY(!Exists(m_base + "gone"));
    if (record.contains("\"save\",\"base\"") && !kept) {
        QVERIFY(Exists(m_base + "2024/Kestrovan.ReadOnly"));
        QVERIFY(hasEncryptedDatabase("2025"));
    }
    (void)PeriodChangeRecord::Remove();
}

QTEST_GUILESS_MAIN(TestPeriodManager)
#include "tst_periodmanager.moc"
