// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AppTestSupport.h"
#include "app/DealExport.h"
#include "core/FileAccess.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/ScopedFaultHook.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTest;
using AppTest::Exec;

namespace {

const QString kListingExists = "選択したフォルダには既に export.csv が存在しています";
const QString kErrorFileExists = "選択したフォルダには既に error.txt が存在しています";
const QString kFinished = "エクスポートが終了しました";

// The deals of the two periods every test exports from, under chosen record numbers.
const QString kA = "20230405093000"; // file, remark with comma, quote and line break
const QString kB = "20230410100000"; // file, deleted
const QString kC = "20240501080000"; // folder stored without time stamping: a ZIP file
const QString kD = "20240502080000"; // time-stamped folder
const QString kE = "20240503080000"; // time-stamped folder, deleted
const QString kF = "20240504080000"; // a correction row (status UPDATE)

// Every regular file below folder (links and special files left out) by its
// relative path, with its bytes; folders as entries of their own.
QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> items;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isSymLink())
            items.insert(relative, "<link>");
        else if (info.isDir())
            items.insert(relative + "/", QByteArray());
        else if (info.isFile())
            items.insert(relative, ReadFile(path));
        else
            items.insert(relative, "<special>");
    }
    return items;
}

// Encodes text to code page 932 with Python's codec, which owes nothing to ours.
QByteArray pythonCp932(const QString& text)
{
    QProcess p;
    p.start("python3",
        { "-c",
            "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8')"
            ".encode('cp932'))" });
    if (!p.waitForStarted())
        return "python3 did not start";
    p.write(text.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished() || p.exitCode() != 0)
        return "python3 failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

// The rows of a CSV file as Python's csv module reads it with encoding cp932.
QList<QStringList> pythonCsvRows(const QString& path, QString* error)
{
    QProcess p;
    p.start("python3",
        { "-c",
            "import csv, json, sys\n"
            "with open(sys.argv[1], encoding='cp932', newline='') as f:\n"
            "    print(json.dumps(list(csv.reader(f))))\n",
            path });
    QList<QStringList> rows;
    if (!p.waitForStarted() || !p.waitForFinished() || p.exitCode() != 0) {
        *error = "python3: " + QString::fromUtf8(p.readAllStandardError());
        return rows;
    }
    const QJsonArray array = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    for (const QJsonValue& row : array) {
        QStringList fields;
        for (const QJsonValue& field : row.toArray())
            fields << field.toString();
        rows << fields;
    }
    return rows;
}

int lineCount(const QString& path) { return int(ReadFile(path).count("\r\n")); }

} // namespace

// The export of selected deal versions on real period databases and stored
// items: the listing byte for byte and as a CSV reader sees it, the copies of
// files, archives and time-stamped folders, the refusals before anything is
// written, and every failure that ends the export with its line in error.txt.
class TestDealExport : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void exportsListingAndCopies();
    void refusedFolder_data();
    void refusedFolder();
    void listingNotCreatable_data();
    void listingNotCreatable();
    void failureEndsExport_data();
    void failureEndsExport();
    void oneConnectionPerPeriod();
    void manyRowsOfOnePeriod();
    void linksInsideStoredFolderNotFollowed();
    void stoppedByPause();
    void errorFileAppearingDuringRun_data();
    void errorFileAppearingDuringRun();
    void fullDiskLeavesNoEmptyFiles_data();
    void fullDiskLeavesNoEmptyFiles();
    void baseFolderGone_data();
    void baseFolderGone();

private:
    void writePrefs(const QString& timeStamp);
    // Stores a deal under a chosen record number through the store's writer.
    QString addDeal(StoreWriterKind kind, const QString& period, const QString& no, const QString& date,
        const QString& partner, qint64 price, const QString& type, const QString& name, const QString& remark,
        const QString& document, bool isUpdate = false);
    QString newDocument(const QString& name, const QByteArray& bytes);
    QString newDocumentFolder(const QString& name);
    QString storedPath(const QString& period, const QString& no);
    QString newExportFolder();
    // A fresh period with its database.
    QString newPeriod();

    // Runs the export into m_exportFolder; the rows and items are read under
    // baseFolderPath (empty: the preferences' base folder).
    DealExport::Result run(const std::vector<ExportItem>& items, const std::function<bool(int)>& pause = {},
        const QString& baseFolderPath = QString());

    FakeUiServices m_ui;
    std::unique_ptr<TestTsa> m_tsa;
    std::unique_ptr<DealExport> m_export;
    QString m_exportFolder;
    QString m_outside; // a folder outside the base folder
    QStringList m_statuses;
    int m_pauses = 0;
};

void TestDealExport::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = "deal export test key";
    m_outside = TestEnv::Root() + "/outside/";
    QVERIFY(QDir().mkpath(m_outside));

    const TestPki& pki = TestPki::Get();
    QVERIFY2(pki.ok, qPrintable(pki.error));
    m_tsa = std::make_unique<TestTsa>(pki);
    QVERIFY(m_tsa->Start());
    const InstallSecrets secrets = InstallSecrets::Load();
    QVERIFY2(secrets.ok(), qPrintable(secrets.error));
    writePrefs("<TimeStamp enable=\"true\" pfxpath=\"" + pki.modernP12.toHtmlEscaped() + "\" pfxpassword=\""
        + EncryptWithPassphrase(secrets.passphrase, QString::fromUtf8(TestPki::kPassword)).toHtmlEscaped()
        + "\" tsaurl=\"" + m_tsa->Url().toHtmlEscaped() + "\"/>\n");
    QVERIFY(m_store->tsaEnable);

    for (const QString& period : { QString("2023"), QString("2024") }) {
        QVERIFY(QDir().mkpath(m_base + period));
        QCOMPARE(m_store->CreateDatabaseFile(period), QString("OK"));
    }
    using K = StoreWriterKind;
    QCOMPARE(addDeal(K::FileTsaOff, "2023", kA, "2023-04-05", "Acme Trading", 12000, "領収書", "chairs",
                 "two, \"big\" \\ ~ ～\r\nsecond line", newDocument("receipt.pdf", "%PDF-1.4 chairs")),
        QString());
    QCOMPARE(addDeal(K::FileTsaOff, "2023", kB, "2023-04-10", "ベータ商事", 5000, "請求書", "desk", QString(),
                 newDocument("invoice.pdf", QByteArray(300000, 'b'))),
        QString());
    QCOMPARE(m_store->DeleteDeal(m_base, "2023", kB, "重複"), QString("OK"));
    // A character that code page 932 cannot hold, written past the input rule.
    QVERIFY(Exec(*m_store, "2023", "update Deals set DealName = ? where NO = ?", { "desk ☃ ①", kB }));

    QCOMPARE(addDeal(K::FolderTsaOff, "2024", kC, "2024-05-01", "Gamma", 7, "見積書", "photos", QString(),
                 newDocumentFolder("photos")),
        QString());
    QCOMPARE(addDeal(K::FolderTsaOn, "2024", kD, "2024-05-02", "Acme Trading", 30000, "領収書", "stamped folder",
                 QString(), newDocumentFolder("scans")),
        QString());
    QCOMPARE(addDeal(K::FolderTsaOn, "2024", kE, "2024-05-03", "O'Brien", 1, "領収書", "gone", QString(),
                 newDocumentFolder("old scans")),
        QString());
    QCOMPARE(m_store->DeleteDeal(m_base, "2024", kE, "誤登録"), QString("OK"));
    QCOMPARE(addDeal(K::FileTsaOff, "2024", kF, "2024-05-04", "Acme Trading", 800, "請求書", "lamp", "fixed",
                 newDocument("lamp.png", "\x89PNG lamp"), true),
        QString());
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
}

void TestDealExport::cleanupTestCase()
{
    if (m_tsa)
        m_tsa->Stop();
}

void TestDealExport::init()
{
    m_export = std::make_unique<DealExport>(*m_store);
    m_exportFolder = newExportFolder();
    m_statuses.clear();
    m_pauses = 0;
    m_ui.messages.clear();
}

void TestDealExport::writePrefs(const QString& timeStamp)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\">"
        + "<Period FromDate=\"2023-04-01\" ToDate=\"2024-03-31\">2023</Period>"
        + "<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">2024</Period></BaseFolder>\n";
    xml += "<DocType><Type>領収書</Type><Type>請求書</Type><Type>見積書</Type></DocType>\n";
    xml += timeStamp;
    xml += "</Kestrovan>\n";
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
}

QString TestDealExport::addDeal(StoreWriterKind kind, const QString& period, const QString& no, const QString& date,
    const QString& partner, qint64 price, const QString& type, const QString& name, const QString& remark,
    const QString& document, bool isUpdate)
{
    if (document.isEmpty())
        return "no document";
    DbConnection db = m_store->ConnectDB(period);
    if (!db || !db->Begin())
        return "no connection: " + m_store->FunctionError;
    DealFields deal { .dealType = type,
        .dealDate = date,
        .dealName = name,
        .dealPartner = partner,
        .dealRemark = remark,
        .dealPrice = price,
        .document = document,
        .hash = {},
        .regDate = isUpdate ? QString("2024-05-01 10:00:00") : QString(),
        .snapshot = {} };
    const StoreResult stored = m_store->WriteDeal(kind, StoreTarget { db, no, m_base, period }, deal, false, isUpdate);
    if (!stored.ok())
        return stored.text;
    if (!db->Commit())
        return "commit: " + db->ErrorMessage();
    db->Close();
    return {};
}

QString TestDealExport::newDocument(const QString& name, const QByteArray& bytes)
{
    const QString path = m_docs + QString::number(++m_counter) + "/" + name;
    return WriteFile(path, bytes) ? path : QString();
}

QString TestDealExport::newDocumentFolder(const QString& name)
{
    const QString folder = m_docs + QString::number(++m_counter) + "/" + name;
    if (!WriteFile(folder + "/a.txt", "a " + name.toUtf8()) || !WriteFile(folder + "/sub/b.bin", QByteArray(70000, 'x'))
        || !QDir().mkpath(folder + "/empty"))
        return {};
    return folder;
}

// The stored item of a row on disk, as the stored-path rule gives it.
QString TestDealExport::storedPath(const QString& period, const QString& no)
{
    DbConnection db = m_store->ConnectDB(period);
    if (!db)
        return {};
    QString filePath;
    {
        auto q = db->Query("select FilePath from Deals where NO = ?", { no });
        if (q && q->Next())
            filePath = UnescapeText(q->Value(0).toString());
    }
    db->Close();
    return StoredItemPath(m_base, period, filePath).path;
}

QString TestDealExport::newExportFolder()
{
    const QString folder = TestEnv::Root() + "/export" + QString::number(++m_counter);
    return QDir().mkpath(folder) ? folder : QString();
}

QString TestDealExport::newPeriod()
{
    const QString period = QString("M%1").arg(++m_counter);
    if (!QDir().mkpath(m_base + period) || m_store->CreateDatabaseFile(period) != "OK")
        return {};
    return period;
}

DealExport::Result TestDealExport::run(
    const std::vector<ExportItem>& items, const std::function<bool(int)>& pause, const QString& baseFolderPath)
{
    DealExport::Progress progress;
    progress.status = [this](const QString& text) { m_statuses << text; };
    progress.pause = [this, pause]() {
        ++m_pauses;
        return pause ? pause(m_pauses) : true;
    };
    return m_export->Run(m_exportFolder, items, progress, baseFolderPath);
}

// ---------------------------------------------------------------------------

// Rows of both periods: the listing is exactly the expected code-page-932
// text (quotes doubled, a remark's line break as CR, "?" for what code page
// 932 cannot hold), Python's csv module reads back the same nine fields, and
// every stored item arrives beside it byte for byte under its item name.
void TestDealExport::exportsListingAndCopies()
{
    const QString zipName = QFileInfo(storedPath("2024", kC)).fileName();
    QCOMPARE(zipName, kC + "_2024-05-01_Gamma_7.zip");
    const std::vector<ExportItem> items
        = { { "2023", kA, storedPath("2023", kA) }, { "2023", kB, storedPath("2023", kB) },
              { "2024", kC, storedPath("2024", kC) }, { "2024", kD, storedPath("2024", kD) },
              { "2024", kE, storedPath("2024", kE) }, { "2024", kF, storedPath("2024", kF) } };
    QCOMPARE(m_export->CheckFolder(m_exportFolder), QString());

    const DealExport::Result result = run(items);
    QCOMPARE(result.outcome, DealExport::Result::Done);
    QCOMPARE(result.exported, 6);
    QCOMPARE(m_pauses, 6);

    const QString aItem = kA + "_2023-04-05_Acme Trading_12000.pdf";
    const QString bItem = "." + kB + "_2023-04-10_ベータ商事_5000.pdf";
    const QString dItem = kD + "_2024-05-02_Acme Trading_30000";
    const QString eItem = "." + kE + "_2024-05-03_O'Brien_1";
    const QString fItem = kF + "_2024-05-04_Acme Trading_800.png";
    const QString expected = "NEW," + kA + ",2023-04-05,\"Acme Trading\",12000,\"領収書\",\"chairs\","
        + "\"two, \"\"big\"\" \\ ~ ～\rsecond line\",\"" + aItem + "\"\r\n" //
        + "DELETE," + kB + ",2023-04-10,\"ベータ商事\",5000,\"請求書\",\"desk ? ①\",\"(削除理由：重複)\",\"" + bItem
        + "\"\r\n" //
        + "NEW," + kC + ",2024-05-01,\"Gamma\",7,\"見積書\",\"photos\",\"\",\"" + zipName + "\"\r\n" //
        + "NEW," + kD + ",2024-05-02,\"Acme Trading\",30000,\"領収書\",\"stamped folder\",\"\",\"" + dItem + "\"\r\n" //
        + "DELETE," + kE + ",2024-05-03,\"O'Brien\",1,\"領収書\",\"gone\",\"(削除理由：誤登録)\",\"" + eItem
        + "\"\r\n" //
        + "UPDATE," + kF + ",2024-05-04,\"Acme Trading\",800,\"請求書\",\"lamp\",\"fixed\",\"" + fItem + "\"\r\n";
    const QByteArray listing = ReadFile(m_exportFolder + "/export.csv");
    QCOMPARE(listing, pythonCp932(expected));

    QString error;
    const QList<QStringList> rows = pythonCsvRows(m_exportFolder + "/export.csv", &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<QStringList> fields = {
        { "NEW", kA, "2023-04-05", "Acme Trading", "12000", "領収書", "chairs", "two, \"big\" \\ ~ ～\rsecond line",
            aItem },
        { "DELETE", kB, "2023-04-10", "ベータ商事", "5000", "請求書", "desk ? ①", "(削除理由：重複)", bItem },
        { "NEW", kC, "2024-05-01", "Gamma", "7", "見積書", "photos", "", zipName },
        { "NEW", kD, "2024-05-02", "Acme Trading", "30000", "領収書", "stamped folder", "", dItem },
        { "DELETE", kE, "2024-05-03", "O'Brien", "1", "領収書", "gone", "(削除理由：誤登録)", eItem },
        { "UPDATE", kF, "2024-05-04", "Acme Trading", "800", "請求書", "lamp", "fixed", fItem },
    };
    QCOMPARE(rows, fields);

    // The copies lie side by side, each equal to its stored item.
    QCOMPARE(Listing(m_exportFolder), (QStringList { bItem, eItem, aItem, zipName, dItem, fItem, "export.csv" }));
    QCOMPARE(ReadFile(m_exportFolder + "/" + aItem), ReadFile(storedPath("2023", kA)));
    QCOMPARE(ReadFile(m_exportFolder + "/" + bItem), QByteArray(300000, 'b'));
    QCOMPARE(ReadFile(m_exportFolder + "/" + zipName), ReadFile(storedPath("2024", kC)));
    QCOMPARE(ReadFile(m_exportFolder + "/" + fItem), QByteArray("\x89PNG lamp"));
    for (const QString& folderItem : { dItem, eItem }) {
        const QMap<QString, QByteArray> copied = tree(m_exportFolder + "/" + folderItem);
        QCOMPARE(copied, tree(m_base + "2024/" + folderItem));
        QVERIFY2(copied.size() >= 2, qPrintable(QStringList(copied.keys()).join(", ")));
    }
    QCOMPARE(m_statuses,
        (QStringList { storedPath("2023", kA), storedPath("2023", kB), storedPath("2024", kC), dItem, eItem,
            storedPath("2024", kF), kFinished }));
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));

    // A second export into the same folder is refused.
    QCOMPARE(m_export->CheckFolder(m_exportFolder), kListingExists);
}

void TestDealExport::refusedFolder_data()
{
    QTest::addColumn<QStringList>("plant"); // "name:file", "name:folder", "name:link"
    QTest::addColumn<QString>("message");
    QTest::newRow("export.csv file") << QStringList { "export.csv:file" } << kListingExists;
    QTest::newRow("export.csv folder") << QStringList { "export.csv:folder" } << kListingExists;
    QTest::newRow("export.csv dangling link") << QStringList { "export.csv:link" } << kListingExists;
    QTest::newRow("both files") << QStringList { "error.txt:file", "export.csv:file" } << kListingExists;
    QTest::newRow("error.txt file") << QStringList { "error.txt:file" } << kErrorFileExists;
    QTest::newRow("error.txt dangling link") << QStringList { "error.txt:link" } << kErrorFileExists;
}

// An export folder that already holds export.csv or error.txt, in any form,
// is refused before anything is written, by the check and by the run alike.
void TestDealExport::refusedFolder()
{
    QFETCH(QStringList, plant);
    QFETCH(QString, message);
    const QString target = m_outside + "target" + QString::number(++m_counter);
    for (const QString& p : plant) {
        const QString path = m_exportFolder + "/" + p.section(':', 0, 0);
        const QString kind = p.section(':', 1);
        if (kind == "file")
            QVERIFY(WriteFile(path, "kept"));
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(QFile::link(target, path));
    }
    const QMap<QString, QByteArray> before = tree(m_exportFolder);

    QCOMPARE(m_export->CheckFolder(m_exportFolder), message);
    const DealExport::Result result = run({ { "2023", kA, storedPath("2023", kA) } });
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, message);
    QCOMPARE(result.exported, 0);
    QCOMPARE(tree(m_exportFolder), before);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(m_statuses.isEmpty());
}

void TestDealExport::listingNotCreatable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder under a regular file") << "underfile"
                                                 << "Not a directory: {folder}";
    QTest::newRow("folder missing") << "missing"
                                    << "No such file or directory: {folder}";
}

// When export.csv cannot be made the export ends with the system's message
// and writes nothing, error.txt included.
void TestDealExport::listingNotCreatable()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    if (kind == "underfile") {
        QVERIFY(WriteFile(m_exportFolder + "/plain", "x"));
        m_exportFolder += "/plain";
    } else {
        QVERIFY(QDir(m_exportFolder).removeRecursively());
    }
    m_exportFolder += "/chosen";
    QCOMPARE(m_export->CheckFolder(m_exportFolder), QString());
    const DealExport::Result result = run({ { "2023", kA, storedPath("2023", kA) } });
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, QString(message).replace("{folder}", m_exportFolder));
    QCOMPARE(result.clearStatus, false);
    QVERIFY(!FileAccess::ItemExists(m_exportFolder));
    QVERIFY(m_statuses.isEmpty());
}

void TestDealExport::failureEndsExport_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // the message box
    QTest::addColumn<QString>("line"); // error.txt, without its CR LF
    QTest::addColumn<int>("lines"); // lines left in export.csv
    QTest::addColumn<bool>("clearStatus");
    // In the texts: {period} the fresh period, {src} the source, {dst} the
    // target, {export} the export folder, {no} the failing row's number.
    const QString noEntry = "No such file or directory";
    QTest::newRow("period without database")
        << "nodb"
        << "Database({period}) connection error"
        << "Database({period}) connection error: Can't find：{period}/Kestrovan.db" << 1 << false;
    QTest::newRow("record gone") << "norecord"
                                 << "Error: can't find a record: {period} NO=20240101000000"
                                 << "Error: can't find a record: {period} NO=20240101000000" << 1 << false;
    QTest::newRow("stored file missing") << "nofile" << noEntry << noEntry + ":copy {src} to {dst}" << 2 << true;
    QTest::newRow("stored folder missing (name no longer matches)")
        << "nofolder" << noEntry << noEntry + ":copy {src} to {export}" << 2 << true;
    QTest::newRow("stored file path escaping the period folder")
        << "escape"
        << "invalid stored path: ../outside.pdf"
        << "invalid stored path: ../outside.pdf:copy {src} to {dst}" << 2 << true;
    QTest::newRow("stored folder name escaping the period folder")
        << "escapefolder"
        << "invalid stored path: {no}_2024-06-01_a/../../x_1"
        << "invalid stored path: {no}_2024-06-01_a/../../x_1:copy {src} to {export}" << 2 << true;
    QTest::newRow("stored file a link out of the period folder")
        << "link"
        << "stored path outside the period folder: {name}"
        << "stored path outside the period folder: {name}:copy {src} to {dst}" << 2 << true;
    QTest::newRow("stored file a FIFO") << "fifo"
                                        << "Not a regular file"
                                        << "Not a regular file:copy {src} to {dst}" << 2 << true;
    QTest::newRow("same item already exported") << "twice"
                                                << "File exists"
                                                << "File exists:copy {src} to {dst}" << 2 << true;
}

// The first failure ends the export: its line goes to a new error.txt (UTF-8,
// CR LF), the message box gets its text, the lines and copies made before
// stay, a failed copy leaves nothing of itself and empties the status line.
void TestDealExport::failureEndsExport()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QFETCH(int, lines);
    QFETCH(bool, clearStatus);

    const QString period = newPeriod();
    QVERIFY(!period.isEmpty());
    const QString no = "20240601000000";
    QCOMPARE(addDeal(StoreWriterKind::FileTsaOff, period, no, "2024-06-01", "Delta", 1, "領収書", "pen", QString(),
                 newDocument("pen.pdf", "%PDF pen")),
        QString());
    const QString stored = storedPath(period, no);
    const QString name = QFileInfo(stored).fileName();
    QString src = stored;
    QString dst = m_exportFolder + "/" + name;
    std::vector<ExportItem> items = { { "2023", kA, storedPath("2023", kA) }, { period, no, stored } };
    if (kind == "nodb") {
        QVERIFY(QFile::remove(m_base + period + "/Kestrovan.db"));
    } else if (kind == "norecord") {
        items.back().NO = "20240101000000";
    } else if (kind == "nofile") {
        QVERIFY(QFile::remove(stored));
    } else if (kind == "nofolder") {
        // The row names a deal folder, but no folder has the deal's name.
        QVERIFY(Exec(*m_store, period, "update Deals set FilePath = ? where NO = ?", { "other^134pen.pdf", no }));
        src = m_base + period + "/" + no + "_2024-06-01_Delta_1";
    } else if (kind == "escape") {
        QVERIFY(WriteFile(m_base + "outside.pdf", "secret"));
        QVERIFY(Exec(*m_store, period, "update Deals set FilePath = ? where NO = ?", { "../outside.pdf", no }));
        src = m_base + period + "/../outside.pdf";
        dst = m_exportFolder + "/../outside.pdf";
    } else if (kind == "escapefolder") {
        QVERIFY(Exec(*m_store, period, "update Deals set DealPartner = ?, FilePath = ? where NO = ?",
            { "a/../../x", "y^134z.pdf", no }));
        src = m_base + period + "/" + no + "_2024-06-01_a/../../x_1";
    } else if (kind == "link") {
        QVERIFY(WriteFile(m_outside + "secret.pdf", "secret"));
        QVERIFY(QFile::remove(stored));
        QVERIFY(QFile::link(m_outside + "secret.pdf", stored));
        src = m_base + period + "/" + name;
    } else if (kind == "fifo") {
        QVERIFY(QFile::remove(stored));
        QCOMPARE(::mkfifo(QFile::encodeName(stored).constData(), 0600), 0);
    } else if (kind == "twice") {
        items.back() = items.front();
        src = storedPath("2023", kA);
        dst = m_exportFolder + "/" + QFileInfo(src).fileName();
    }
    const auto fill = [&](QString text) {
        return text.replace("{period}", period)
            .replace("{src}", src)
            .replace("{dst}", dst)
            .replace("{export}", m_exportFolder)
            .replace("{no}", no)
            .replace("{name}", name);
    };

    const DealExport::Result result = run(items);
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, fill(message));
    QCOMPARE(result.clearStatus, clearStatus);
    QCOMPARE(result.exported, 1);
    QCOMPARE(ReadFile(m_exportFolder + "/error.txt"), (fill(line) + "\r\n").toUtf8());
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), lines);
    // The first row's copy stays; the failed one left nothing.
    const QString aItem = QFileInfo(storedPath("2023", kA)).fileName();
    QCOMPARE(Listing(m_exportFolder), (QStringList { aItem, "error.txt", "export.csv" }));
    QCOMPARE(ReadFile(m_exportFolder + "/" + aItem), ReadFile(storedPath("2023", kA)));
    QVERIFY(!QFileInfo::exists(m_exportFolder + "/../outside.pdf"));
    QCOMPARE(m_statuses.isEmpty() ? QString("none") : m_statuses.last(), clearStatus ? QString() : items[0].storedPath);
    QCOMPARE(m_pauses, 1);
}

// The rows of one period that follow each other share a connection, and a
// connection is opened when the period changes: with the period's database
// moved away after the first row, the next row of that period still comes,
// while a row of it after another period's finds no database.
void TestDealExport::oneConnectionPerPeriod()
{
    const QString db = m_base + "2023/Kestrovan.db";
    const QString moved = m_base + "2023/Kestrovan.db.moved";
    const auto moveAway = [&](int pause) { return pause != 1 || QFile::rename(db, moved); };
    struct Restore {
        QString from, to;
        ~Restore()
        {
            if (QFileInfo::exists(from))
                QFile::rename(from, to);
        }
    } restore { moved, db };

    DealExport::Result result = run({ { "2023", kA, {} }, { "2023", kB, {} } }, moveAway);
    QCOMPARE(result.outcome, DealExport::Result::Done);
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), 2);
    QVERIFY(QFile::rename(moved, db));

    m_exportFolder = newExportFolder();
    m_pauses = 0;
    result = run({ { "2023", kA, {} }, { "2024", kF, {} }, { "2023", kB, {} } }, moveAway);
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, QString("Database(2023) connection error"));
    QCOMPARE(result.exported, 2);
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), 2);
}

// Hundreds of rows of one period, read from its database in batches: every
// row comes in the order given, and a record gone far down the list ends the
// export exactly there.
void TestDealExport::manyRowsOfOnePeriod()
{
    constexpr int kRows = 450;
    const QString period = newPeriod();
    QVERIFY(!period.isEmpty());
    std::vector<ExportItem> items;
    {
        DbConnection db = m_store->ConnectDB(period);
        QVERIFY(db && db->Begin());
        for (int n = 0; n < kRows; ++n) {
            const QString no = QString("2024070100%1").arg(n, 4, 10, QChar('0'));
            const QString name = no + "_2024-07-01_Row_" + QString::number(n) + ".pdf";
            QVERIFY(WriteFile(m_base + period + "/" + name, "row " + QByteArray::number(n)));
            QVERIFY(db->Exec("insert into Deals (NO, DealType, DealDate, DealName, DealPartner, DealPrice, DealRemark, "
                             "RegDate, RecStatus, FilePath, Hash) values (?,?,?,?,?,?,?,?,?,?,?)",
                { no, "領収書", "2024-07-01", "row", "Row", n, "", "2024-07-01 10:00:00", "NEW", name, "SHA256=0" }));
            // Listed newest first, as a descending search gives them.
            items.insert(items.begin(), { period, no, {} });
        }
        QVERIFY(db->Commit());
        db->Close();
    }

    DealExport::Result result = run(items);
    QCOMPARE(result.outcome, DealExport::Result::Done);
    QCOMPARE(result.exported, kRows);
    const QList<QByteArray> lines = ReadFile(m_exportFolder + "/export.csv").split('\n');
    QCOMPARE(lines.size(), kRows + 1);
    for (int i = 0; i < kRows; ++i)
        QVERIFY2(lines[i].startsWith(QByteArray("NEW," + items[size_t(i)].NO.toLatin1() + ",")), lines[i].constData());
    QCOMPARE(ReadFile(m_exportFolder + "/" + items[300].NO + "_2024-07-01_Row_149.pdf"), QByteArray("row 149"));

    m_exportFolder = newExportFolder();
    items[330].NO = "20240701009999";
    result = run(items);
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, "Error: can't find a record: " + period + " NO=20240701009999");
    QCOMPARE(result.exported, 330);
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), 330);
}

// A link inside a stored folder is copied neither as a link nor as what it
// points to, and a FIFO in it is not read; the rest of the folder is copied.
void TestDealExport::linksInsideStoredFolderNotFollowed()
{
    const QString folder = storedPath("2024", kD).section('/', 0, -2);
    QCOMPARE(QFileInfo(folder).fileName(), kD + "_2024-05-02_Acme Trading_30000");
    const QMap<QString, QByteArray> original = tree(folder);
    QVERIFY(WriteFile(m_outside + "dir/secret.txt", "secret"));
    const QStringList planted = { folder + "/link-file", folder + "/link-dir", folder + "/fifo" };
    struct Remove {
        QStringList paths;
        ~Remove()
        {
            for (const QString& p : paths)
                ::unlink(QFile::encodeName(p).constData());
        }
    } remove { planted };
    QVERIFY(QFile::link(m_outside + "dir/secret.txt", planted[0]));
    QVERIFY(QFile::link(m_outside + "dir", planted[1]));
    QCOMPARE(::mkfifo(QFile::encodeName(planted[2]).constData(), 0600), 0);

    const DealExport::Result result = run({ { "2024", kD, {} } });
    QCOMPARE(result.outcome, DealExport::Result::Done);
    const QMap<QString, QByteArray> copied = tree(m_exportFolder + "/" + QFileInfo(folder).fileName());
    QCOMPARE(copied, original);
}

// A pause that answers false (the window is closing) stops the export at
// once: nothing more is read, copied, written or shown.
void TestDealExport::stoppedByPause()
{
    const DealExport::Result result
        = run({ { "2023", kA, {} }, { "2023", kB, {} }, { "2024", kD, {} } }, [](int) { return false; });
    QCOMPARE(result.outcome, DealExport::Result::Stopped);
    QCOMPARE(result.exported, 1);
    QCOMPARE(m_pauses, 1);
    QCOMPARE(m_statuses, QStringList { storedPath("2023", kA) });
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), 1);
    QCOMPARE(Listing(m_exportFolder), (QStringList { QFileInfo(storedPath("2023", kA)).fileName(), "export.csv" }));
}

void TestDealExport::errorFileAppearingDuringRun_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("a file: appended to") << false;
    QTest::newRow("a dangling link: not followed") << true;
}

// error.txt made while the export runs (between rows) is appended to when it
// is a file; a link planted there is not followed, and the message says that
// the line could not be written.
void TestDealExport::errorFileAppearingDuringRun()
{
    QFETCH(bool, link);
    const QString errorFile = m_exportFolder + "/error.txt";
    const QString target = m_outside + "planted" + QString::number(++m_counter);
    const auto plant = [&](int pause) {
        if (pause != 1)
            return true;
        return link ? QFile::link(target, errorFile) : WriteFile(errorFile, "earlier\r\n");
    };
    const QString failure = "Error: can't find a record: 2023 NO=20230101000000";
    const DealExport::Result result = run({ { "2023", kA, {} }, { "2023", "20230101000000", {} } }, plant);
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    if (link) {
        QVERIFY(!FileAccess::ItemExists(target));
        QVERIFY(QFileInfo(errorFile).isSymLink());
        QCOMPARE(result.message, failure + "\nToo many levels of symbolic links: " + errorFile);
    } else {
        QCOMPARE(ReadFile(errorFile), ("earlier\r\n" + failure + "\r\n").toUtf8());
        QCOMPARE(result.message, failure);
    }
}

void TestDealExport::fullDiskLeavesNoEmptyFiles_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("rowFirst"); // a row is exported before the failure
    QTest::newRow("export folder on a full file system") << "tmpfs" << false;
    QTest::newRow("error.txt on a full device") << "device" << false;
    QTest::newRow("error.txt on a full device, after a row") << "device" << true;
}

// When error.txt cannot be written for a full disk, the export leaves no
// empty error.txt, and no empty export.csv, that would refuse the next export
// into the folder; the message says that the disk is full and names the
// folder. A listing that holds lines stays, as after any failure.
void TestDealExport::fullDiskLeavesNoEmptyFiles()
{
    QFETCH(QString, how);
    QFETCH(bool, rowFirst);
    const QString folder = m_exportFolder;
    const QString filler = folder + "/filler";
    std::optional<MountedTmpfs> tmpfs;
    std::unique_ptr<ScopedFaultHook> hook;
    QString failure = "Error: can't find a record: 2023 NO=20230101000000";
    if (how == "tmpfs") {
        tmpfs.emplace(QFile::encodeName(folder).constData(), "64k");
        if (!tmpfs->mounted())
            QSKIP("no tmpfs can be mounted here");
        // Every block taken: a file can still be made, but nothing written into it.
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) { }
        while (::write(fd, "f", 1) > 0) { }
        QCOMPARE(errno, ENOSPC);
        ::close(fd);
        failure = FileAccess::ErrnoText(ENOSPC) + ": " + folder + "/export.csv";
    } else {
        const QByteArray errorFile = QFile::encodeName(QFileInfo(folder).canonicalFilePath() + "/error.txt");
        hook = std::make_unique<ScopedFaultHook>([errorFile](const char* point) {
            if (qstrcmp(point, "export.error-file-opened") == 0 && !RedirectToFullDevice(errorFile.constData()))
                qFatal("error.txt is not open");
        });
    }
    // On the full file system the first line of the listing finds no room;
    // on the full device error.txt alone does, after a row that is not there.
    std::vector<ExportItem> items { { "2023", how == "tmpfs" ? kA : "20230101000000", {} } };
    if (rowFirst)
        items.insert(items.begin(), { "2023", kA, {} });

    const DealExport::Result result = run(items);
    hook.reset();
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, failure + "\n" + "ディスクがいっぱいのため、error.txt を書き込めませんでした：" + folder);
    QStringList left;
    if (how == "tmpfs")
        left << "filler";
    if (rowFirst)
        left << QFileInfo(storedPath("2023", kA)).fileName() << "export.csv";
    QCOMPARE(TestEnv::Sorted(Listing(folder)), TestEnv::Sorted(left));
    if (rowFirst) {
        QCOMPARE(lineCount(folder + "/export.csv"), 1);
        return;
    }

    // Once there is room again, the next export into the same folder goes ahead.
    QVERIFY(!FileAccess::ItemExists(filler) || QFile::remove(filler));
    QCOMPARE(m_export->CheckFolder(folder), QString());
    const DealExport::Result again = run({ { "2023", kA, storedPath("2023", kA) } });
    QCOMPARE(again.outcome, DealExport::Result::Done);
    QCOMPARE(lineCount(folder + "/export.csv"), 1);
    QVERIFY(!FileAccess::ItemExists(folder + "/error.txt"));
}

void TestDealExport::baseFolderGone_data()
{
    QTest::addColumn<QString>("secondPeriod"); // the period of the second row
    QTest::addColumn<int>("goneAtPause"); // 0: before the run
    QTest::newRow("gone before the run") << "2023" << 0;
    QTest::newRow("gone between rows of one period") << "2023" << 1;
    QTest::newRow("gone before another period's row") << "2024" << 1;
}

// The base folder the rows were listed from taken away (renamed, or another
// chosen and the old one moved) before the export or between its rows: the
// export ends with the refusal. Before the run nothing is made in the export
// folder; between rows the row about to start writes no line, the copies made
// before stay, and error.txt records the refusal, as after any failure.
void TestDealExport::baseFolderGone()
{
    QFETCH(QString, secondPeriod);
    QFETCH(int, goneAtPause);
    const QString aItem = QFileInfo(storedPath("2023", kA)).fileName();
    const std::vector<ExportItem> items
        = { { "2023", kA, storedPath("2023", kA) }, { secondPeriod, secondPeriod == "2023" ? kB : kF, {} } };
    const QString refusal = AppTest::BaseFolderRefusalText(m_base);
    const AppTest::BaseFolderAway away(m_base);
    QCOMPARE(m_export->CheckBaseFolder(m_base), QString());
    if (goneAtPause == 0) {
        QVERIFY(away.TakeAway());
        QCOMPARE(m_export->CheckBaseFolder(m_base), refusal);
        // Without a folder given, the preferences' one (the same here).
        QCOMPARE(m_export->CheckBaseFolder(QString()), refusal);
    }

    const DealExport::Result result = run(
        items, [&](int pause) { return pause != goneAtPause || away.TakeAway(); }, m_base);
    QVERIFY(!TestEnv::Exists(m_base));
    QCOMPARE(result.outcome, DealExport::Result::Failed);
    QCOMPARE(result.message, refusal);
    QCOMPARE(result.exported, goneAtPause);
    QCOMPARE(m_pauses, goneAtPause);
    if (goneAtPause == 0) {
        QCOMPARE(Listing(m_exportFolder), QStringList());
        QVERIFY(m_statuses.isEmpty());
        return;
    }
    QCOMPARE(Listing(m_exportFolder), (QStringList { aItem, "error.txt", "export.csv" }));
    QCOMPARE(lineCount(m_exportFolder + "/export.csv"), 1);
    QCOMPARE(ReadFile(m_exportFolder + "/error.txt"), (refusal + "\r\n").toUtf8());
    QCOMPARE(ReadFile(m_exportFolder + "/" + aItem), ReadFile(away.Path() + "/2023/" + aItem));
    QVERIFY(m_ui.messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestDealExport)
#include "tst_dealexport.moc"
