// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AppTestSupport.h"
#include "app/DealEntry.h"
#include "app/FakeListAccess.h"
#include "app/ListedDigestCheck.h"
#include "app/PeriodLedger.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTest;
using AppTest::FakeList;

namespace {

const QString kAllMatched = "全件のハッシュ値が一致しました";

using Row = FakeList::Row; // period, record number

// Puts a file's bytes back when the test ends, however it ends.
class RestoreFile {
public:
    explicit RestoreFile(const QString& path)
        : m_path(path)
        , m_bytes(TestEnv::ReadFile(path))
    {
    }
    ~RestoreFile()
    {
        QFile::remove(m_path);
        if (!TestEnv::WriteFile(m_path, m_bytes))
            qWarning("cannot restore %s", qPrintable(m_path));
    }

private:
    QString m_path;
    QByteArray m_bytes;
};

} // namespace

// The digest check of listed deal versions over real encrypted period
// databases whose deals are registered (with and without time stamping) and
// deleted by the program's own operations, their stored items on disk.
class TestListedDigestCheck : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void emptyListShowsNothing();
    void intactItemsAllMatch();
    void eachKindOfItem_data();
    void eachKindOfItem();
    void alteredByteSelectsItsRow();
    void recordedDigest_data();
    void recordedDigest();
    void failureEndsTheRun_data();
    void failureEndsTheRun();
    void connectionPerRunOfPeriod();
    void stopAfterSecondRow();
    void percentages();
    void listChangingDuringRun();
    void baseFolderGone_data();
    void baseFolderGone();

private:
    void writePrefs(const QString& timeStamp = QString());
    QString registerDeal(const QString& period, const QString& name, const QByteArray& bytes);
    // A row of its own in period (a copy of source's row) with the given
    // FilePath (plain form) and Hash; its record number.
    QString addRow(const QString& period, const QString& source, const QString& filePath, const QString& hash);
    QVariantMap row(const QString& period, const QString& no);
    QString storedItem(const QString& period, const QString& no);
    ListedDigestCheck::Result run(FakeList& list);

    FakeUiServices m_ui;
    std::unique_ptr<DealEntry> m_entry;
    std::unique_ptr<PeriodLedger> m_ledger;
    std::unique_ptr<ListedDigestCheck> m_check;
    std::unique_ptr<TestTsa> m_tsa;
    FakeWallClock m_clock; // moved on a second for each registration: its record number
    int m_rows = 0;

    // Period A: four deals stored as plain files. Period B: one plain file,
    // one stored with time stamping (its deal folder beside the stamp PDF),
    // one deleted (its hidden item).
    QList<Row> m_a;
    Row m_bFile, m_bStamped, m_bDeleted;
};

void TestListedDigestCheck::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = "listed digest check test key";
    m_entry = std::make_unique<DealEntry>(*m_store);
    m_ledger = std::make_unique<PeriodLedger>(*m_store);
    m_check = std::make_unique<ListedDigestCheck>(*m_store);
    writePrefs();
    for (const QString period : { "A", "B" }) {
        QVERIFY(QDir().mkpath(m_base + period));
        QCOMPARE(m_store->CreateDatabaseFile(period), QString("OK"));
    }

    for (int i = 0; i < 4; ++i) {
        const QString no = registerDeal("A", QString("a%1").arg(i), "%PDF-1.4 deal a" + QByteArray::number(i));
        QVERIFY(!no.isEmpty());
        m_a << Row("A", no);
    }
    m_bFile = Row("B", registerDeal("B", "bfile", "%PDF-1.4 deal b file"));
    QVERIFY(!m_bFile.second.isEmpty());
    m_bDeleted = Row("B", registerDeal("B", "bgone", "%PDF-1.4 deal b deleted"));
    QVERIFY(!m_bDeleted.second.isEmpty());
    QCOMPARE(m_ledger->DeleteDeal(m_base, "B", m_bDeleted.second, "重複"), QString("OK"));
    QVERIFY(UnescapeText(row("B", m_bDeleted.second).value("FilePath").toString()).startsWith('.'));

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
    m_bStamped = Row("B", registerDeal("B", "bstamped", "%PDF-1.4 deal b stamped"));
    QVERIFY(!m_bStamped.second.isEmpty());
    const QString stampedPath = UnescapeText(row("B", m_bStamped.second).value("FilePath").toString());
    QVERIFY2(stampedPath.contains('\\'), qPrintable(stampedPath));
    writePrefs();
    QVERIFY(m_ui.messages.isEmpty());
}

void TestListedDigestCheck::cleanupTestCase()
{
    if (m_tsa)
        m_tsa->Stop();
}

void TestListedDigestCheck::init() { m_ui.messages.clear(); }

void TestListedDigestCheck::writePrefs(const QString& timeStamp)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\"></BaseFolder>\n";
    xml += "<DocType><Type>領収書</Type></DocType>\n";
    xml += timeStamp.isEmpty() ? "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n"
                               : timeStamp;
    xml += "</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
}

// Record numbers are the registration's second: one registration per second
// and period.
QString TestListedDigestCheck::registerDeal(const QString& period, const QString& name, const QByteArray& bytes)
{
    const QString document = m_docs + QString::number(++m_counter) + "/" + name + ".pdf";
    if (!TestEnv::WriteFile(document, bytes))
        return {};
    DealFields deal;
    deal.dealType = "領収書";
    deal.dealDate = "2024-06-01";
    deal.dealName = name;
    deal.dealPartner = "acme";
    deal.dealPrice = 1000 + m_counter;
    deal.dealRemark = "r";
    deal.document = document;
    m_clock.Advance(1);
    const StoredDeal stored = m_entry->StoreNewDeal(period, deal);
    if (!stored.ok())
        qWarning("registration failed: %s", qPrintable(stored.outcome.text));
    return stored.recordNo;
}

QString TestListedDigestCheck::addRow(
    const QString& period, const QString& source, const QString& filePath, const QString& hash)
{
    const QString no = QString("19990101%1").arg(++m_rows, 6, 10, QChar('0'));
    DbConnection db = m_store->ConnectDB(period);
    if (!db)
        return {};
    const bool ok = db->Exec("insert into Deals select ?, nextNO, prevNO, DealType, DealDate, DealName, DealPartner, "
                             "DealPrice, DealRemark, RecUpdate, RegDate, RecStatus, ?, ? from Deals where NO = ?",
                        { no, EscapeText(filePath), hash, source })
        && db->Changes() == 1;
    if (!ok)
        qWarning("cannot add a row: %s", qPrintable(db->ErrorMessage()));
    db->Close();
    return ok ? no : QString();
}

QVariantMap TestListedDigestCheck::row(const QString& period, const QString& no)
{
    DbConnection db = m_store->ConnectDB(period);
    if (!db)
        return {};
    QVariantMap found;
    for (const QVariantMap& r : Rows(*db)) {
        if (r.value("NO").toString() == no)
            found = r;
    }
    db->Close();
    return found;
}

// The stored document of a version on disk.
QString TestListedDigestCheck::storedItem(const QString& period, const QString& no)
{
    return StoredItemPath(m_base, period, UnescapeText(row(period, no).value("FilePath").toString())).path;
}

ListedDigestCheck::Result TestListedDigestCheck::run(FakeList& list) { return m_check->Run(m_base, list.access()); }

// ---------------------------------------------------------------------------

// A list without rows is no success to report: nothing is shown or touched.
void TestListedDigestCheck::emptyListShowsNothing()
{
    FakeList list;
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::NothingListed);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(result.checked, 0);
    QVERIFY(list.statuses.isEmpty());
    QVERIFY(list.marks.isEmpty());
    QCOMPARE(list.pauses, 0);
}

// Every kind of listed version at once, periods interleaved: all match, each
// row is deselected (whatever it was before), and the status line is emptied.
void TestListedDigestCheck::intactItemsAllMatch()
{
    FakeList list;
    list.rows = { m_a[0], m_bFile, m_a[1], m_bStamped, m_bDeleted, m_a[2], m_a[3] };
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(result.message, kAllMatched);
    QCOMPARE(result.checked, 7);
    QCOMPARE(result.mismatches, 0);
    QCOMPARE(list.marks, list.allMatching(7));
    QCOMPARE(list.pauses, 7);
    QCOMPARE(list.statuses.size(), 8);
    QCOMPARE(list.statuses.last(), QString());
    QVERIFY(result.status.isEmpty());
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
}

void TestListedDigestCheck::eachKindOfItem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("altered");
    for (const char* kind : { "plain file", "time-stamped", "deleted (hidden)", "row naming the deal folder" }) {
        QTest::newRow(QByteArray(QByteArray(kind) + ", intact").constData()) << QString(kind) << false;
        QTest::newRow(QByteArray(QByteArray(kind) + ", one byte altered").constData()) << QString(kind) << true;
    }
}

// The digest is taken of the document the row leads to, whatever form the
// stored item has: a byte changed in that document, and only there, makes the
// row a mismatch.
void TestListedDigestCheck::eachKindOfItem()
{
    QFETCH(QString, kind);
    QFETCH(bool, altered);
    Row listed;
    if (kind == "plain file")
        listed = m_bFile;
    else if (kind == "time-stamped")
        listed = m_bStamped;
    else if (kind == "deleted (hidden)")
        listed = m_bDeleted;
    else {
        // A row whose FilePath names the deal folder itself: its document is
        // found as the store finds it, beside the stamp PDF.
        const QString folder
            = UnescapeText(row("B", m_bStamped.second).value("FilePath").toString()).section('\\', 0, 0);
        listed = Row("B", addRow("B", m_bStamped.second, folder, row("B", m_bStamped.second).value("Hash").toString()));
        QVERIFY(!listed.second.isEmpty());
    }
    const QString document = storedItem("B", m_bStamped.second);
    const QString item = kind == "row naming the deal folder" ? document : storedItem(listed.first, listed.second);
    QVERIFY2(QFileInfo(item).isFile(), qPrintable(item));

    RestoreFile restore(item);
    if (altered) {
        QByteArray bytes = TestEnv::ReadFile(item);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        QVERIFY(TestEnv::WriteFile(item, bytes));
    }
    if (kind == "time-stamped" || kind == "row naming the deal folder") {
        // The stamp PDF beside it is never what is digested.
        const QStringList pdfs = QDir(QFileInfo(document).absolutePath()).entryList({ "ts_*" }, QDir::Files);
        QCOMPARE(pdfs.size(), 1);
    }

    FakeList list;
    list.rows = { listed };
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(list.marks, (QList<std::pair<int, bool>> { { 0, altered } }));
    QCOMPARE(result.mismatches, altered ? 1 : 0);
    QCOMPARE(result.message, altered ? QString("1 件のハッシュ値が不一致でした") : kAllMatched);
}

// One changed byte in the third of four stored files: that row alone ends
// selected, and the count says one.
void TestListedDigestCheck::alteredByteSelectsItsRow()
{
    const QString item = storedItem("A", m_a[2].second);
    RestoreFile restore(item);
    QByteArray bytes = TestEnv::ReadFile(item);
    bytes[0] = 'X';
    QVERIFY(TestEnv::WriteFile(item, bytes));

    FakeList list;
    list.rows = m_a;
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(list.marks, (QList<std::pair<int, bool>> { { 0, false }, { 1, false }, { 2, true }, { 3, false } }));
    QCOMPARE(result.mismatches, 1);
    QCOMPARE(result.message, QString("1 件のハッシュ値が不一致でした"));
    QCOMPARE(list.statuses.last(), QString());
}

void TestListedDigestCheck::recordedDigest_data()
{
    QTest::addColumn<QString>("hash"); // "$" stands for the stored file's 64 lower-case digits
    QTest::addColumn<bool>("mismatch");
    QTest::newRow("as recorded") << "SHA256=$" << false;
    QTest::newRow("upper-case digits") << "SHA256=^" << false;
    QTest::newRow("lower-case head") << "sha256=$" << false;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("head alone") << "SHA256=" << true;
    QTest::newRow("a digit short") << "SHA256=$-" << true;
    QTest::newRow("digits without head") << "$" << true;
}

// The recorded digest is compared after its seven-character head, letter case
// ignored; an empty or shortened one never matches.
void TestListedDigestCheck::recordedDigest()
{
    QFETCH(QString, hash);
    QFETCH(bool, mismatch);
    const QString digits = TestEnv::Sha256Sum(storedItem("A", m_a[0].second)).mid(7);
    QCOMPARE(digits.size(), 64);
    if (hash.endsWith("$-"))
        hash = hash.chopped(2) + digits.chopped(1);
    hash.replace("$", digits).replace("^", digits.toUpper());
    const QString filePath = UnescapeText(row("A", m_a[0].second).value("FilePath").toString());
    const QString no = addRow("A", m_a[0].second, filePath, hash);
    QVERIFY(!no.isEmpty());

    FakeList list;
    list.rows = { m_a[1], Row("A", no) };
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(list.marks, (QList<std::pair<int, bool>> { { 0, false }, { 1, mismatch } }));
    QCOMPARE(result.mismatches, mismatch ? 1 : 0);
}

void TestListedDigestCheck::failureEndsTheRun_data()
{
    // The second of three rows fails; "$" in the status stands for the base folder.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::newRow("no period database") << "nodb"
                                        << "Can't find：Z/Kestrovan.db";
    QTest::newRow("record gone") << "norecord"
                                 << "A: NO='19990101999999' のレコードが見つかりません";
    QTest::newRow("stored path leaves the period") << "outside"
                                                   << "$A/../B/x.pdf is nil";
    QTest::newRow("empty stored path") << "emptypath"
                                       << "$A/ is nil";
    QTest::newRow("stored file missing") << "missing"
                                         << "@ not exists";
    QTest::newRow("deal folder missing") << "nofolder"
                                         << "$A/gone_folder/doc.pdf not exists";
    QTest::newRow("folder where a file is expected") << "folder"
                                                     << "@ cannot be read: the folder holds no document";
    QTest::newRow("FIFO") << "fifo"
                          << "@ cannot be read: Not a regular file: @";
    QTest::newRow("symbolic link") << "link"
                                   << "@ cannot be read: ";
}

// A row that cannot be checked ends the whole check there: its text stays in
// the status line, the rows before it keep their new selection, the rows
// after it are not touched, and no message is given. Nothing ever blocks.
void TestListedDigestCheck::failureEndsTheRun()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    const QString source = m_a[3].second;
    const QString odd = m_base + "A/odd_" + QString::number(++m_counter) + ".pdf";
    Row failing("A", QString());
    std::unique_ptr<RestoreFile> restore;
    if (kind == "nodb") {
        failing = Row("Z", source);
    } else if (kind == "norecord") {
        failing = Row("A", "19990101999999");
    } else if (kind == "outside") {
        failing.second = addRow("A", source, "..\\B\\x.pdf", "SHA256=");
    } else if (kind == "emptypath") {
        failing.second = addRow("A", source, "", "SHA256=");
    } else if (kind == "missing") {
        failing = m_a[3];
        const QString item = storedItem("A", source);
        restore = std::make_unique<RestoreFile>(item);
        QVERIFY(QFile::remove(item));
        status.replace("@", item);
    } else if (kind == "nofolder") {
        failing.second = addRow("A", source, "gone_folder\\doc.pdf", "SHA256=");
    } else {
        failing.second = addRow("A", source, QFileInfo(odd).fileName(), "SHA256=");
        status.replace("@", odd);
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(odd + "/sub"));
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0600), 0);
        } else {
            // A link to a document of the same period is not followed.
            QVERIFY(QFile::link(storedItem("A", source), odd));
        }
    }
    QVERIFY(!failing.second.isEmpty());
    status.replace("$", m_base);

    FakeList list;
    list.rows = { m_a[0], failing, m_a[1] };
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Failed);
    QVERIFY2(result.status.startsWith(status), qPrintable(result.status + " / " + status));
    if (kind != "link")
        QCOMPARE(result.status, status);
    QCOMPARE(list.statuses.last(), result.status);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(list.marks, list.allMatching(1));
    QCOMPARE(result.checked, 1);
    QCOMPARE(list.pauses, 1);
    QVERIFY(m_ui.messages.isEmpty());
}

// Consecutive rows of a period share one connection; a period that comes
// back after another is opened again. Seen through the database file taken
// away after the first row: the second row (same period) is still read on
// the open connection, the fourth (the period again) finds no database.
void TestListedDigestCheck::connectionPerRunOfPeriod()
{
    const QString database = m_base + "A/Kestrovan.db";
    const QString away = m_base + "A/Kestrovan.db.away";
    FakeList list;
    list.rows = { m_a[0], m_a[1], m_bFile, m_a[2] };
    list.onPause = [&](FakeList&, int n) {
        if (n == 1 && !QFile::rename(database, away))
            qWarning("cannot move the database away");
        return true;
    };
    const auto result = run(list);
    const bool movedBack = QFile::rename(away, database);
    QVERIFY(movedBack);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Failed);
    QCOMPARE(result.status, QString("Can't find：A/Kestrovan.db"));
    QCOMPARE(list.marks, list.allMatching(3));

    // With the database in place the same list passes.
    FakeList again;
    again.rows = list.rows;
    QCOMPARE(run(again).outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(again.marks, again.allMatching(4));
}

// The stop seen at the second pause: rows 0 and 1 have their outcome, the
// later rows are not checked, and from then on nothing of the list is touched
// (the window may be closing).
void TestListedDigestCheck::stopAfterSecondRow()
{
    const QString item = storedItem("A", m_a[1].second);
    RestoreFile restore(item);
    QVERIFY(TestEnv::WriteFile(item, "forged"));

    FakeList list;
    list.rows = m_a;
    list.onPause = [](FakeList&, int n) { return n < 2; };
    const auto result = run(list);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Stopped);
    QCOMPARE(list.marks, (QList<std::pair<int, bool>> { { 0, false }, { 1, true } }));
    QCOMPARE(result.checked, 2);
    QCOMPARE(result.mismatches, 1);
    QVERIFY(result.message.isEmpty());
    QCOMPARE(list.callsAfterStop, 0);
    QCOMPARE(list.pauses, 2);
}

// Progress: the row's share of the rows counted at the start, truncated,
// then the stored path with "/" between its parts.
void TestListedDigestCheck::percentages()
{
    FakeList list;
    list.rows = { m_a[0], m_a[1], m_bStamped, m_a[3] };
    QStringList expected;
    const QStringList shares = { "0", "25", "50", "75" };
    for (int i = 0; i < 4; ++i) {
        const QString rel = UnescapeText(row(list.rows[i].first, list.rows[i].second).value("FilePath").toString());
        expected << shares[i] + "% " + QString(rel).replace('\\', '/');
    }
    expected << QString();
    QVERIFY(expected[2].contains('/'));
    QCOMPARE(run(list).outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(list.statuses, expected);

    // Three rows: the shares are truncated, never rounded.
    FakeList three;
    three.rows = { m_a[0], m_a[1], m_a[2] };
    QCOMPARE(run(three).outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(three.statuses[1].section(' ', 0, 0), QString("33%"));
    QCOMPARE(three.statuses[2].section(' ', 0, 0), QString("66%"));
}

// The list is read afresh before each row: a row added during a pause is
// checked (its share counted on the starting base passes 100), and a list
// emptied during a pause ends the run there.
void TestListedDigestCheck::listChangingDuringRun()
{
    FakeList grown;
    grown.rows = { m_a[0], m_a[1] };
    grown.onPause = [this](FakeList& l, int n) {
        if (n == 2)
            l.rows << m_a[2] << m_bFile;
        return true;
    };
    const auto result = run(grown);
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(result.checked, 4);
    QCOMPARE(grown.marks, grown.allMatching(4));
    QVERIFY2(grown.statuses[2].startsWith("100% "), qPrintable(grown.statuses[2]));
    QVERIFY2(grown.statuses[3].startsWith("150% "), qPrintable(grown.statuses[3]));

    FakeList emptied;
    emptied.rows = m_a;
    emptied.onPause = [](FakeList& l, int) {
        l.rows.clear();
        return true;
    };
    const auto cut = run(emptied);
    QCOMPARE(cut.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(cut.checked, 1);
    QCOMPARE(emptied.marks, emptied.allMatching(1));
    QCOMPARE(cut.message, kAllMatched);
}

void TestListedDigestCheck::baseFolderGone_data()
{
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<int>("goneAtPause"); // 0: before the run
    QTest::newRow("gone before the run") << QList<Row> { m_a[0], m_a[1] } << 0;
    QTest::newRow("gone between rows of one period") << QList<Row> { m_a[0], m_a[1], m_a[2] } << 1;
    QTest::newRow("gone before another period's row") << QList<Row> { m_a[0], m_bFile, m_a[1] } << 1;
}

// The base folder taken away (renamed, or another chosen and the old one
// moved) before the check or between its rows: the check ends with the
// refusal for a message box, rows checked before keep their marks, no row is
// checked after it, and progress shown in the status line is taken back.
void TestListedDigestCheck::baseFolderGone()
{
    QFETCH(QList<Row>, rows);
    QFETCH(int, goneAtPause);
    const AppTest::BaseFolderAway away(m_base);
    if (goneAtPause == 0)
        QVERIFY(away.TakeAway());

    FakeList list;
    list.rows = rows;
    list.onPause = [&](FakeList&, int n) { return n != goneAtPause || away.TakeAway(); };
    const auto result = run(list);
    QVERIFY(!TestEnv::Exists(m_base));
    QCOMPARE(result.outcome, ListedDigestCheck::Result::Refused);
    QCOMPARE(result.message, AppTest::BaseFolderRefusalText(m_base));
    QCOMPARE(result.checked, goneAtPause);
    QCOMPARE(list.marks, list.allMatching(goneAtPause));
    QCOMPARE(list.pauses, goneAtPause);
    // Each row checked showed its progress, and the refusal empties the line.
    QCOMPARE(list.statuses.size(), goneAtPause == 0 ? 0 : goneAtPause + 1);
    if (goneAtPause > 0)
        QCOMPARE(list.statuses.last(), QString());
    QVERIFY(m_ui.messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestListedDigestCheck)
#include "tst_listeddigestcheck.moc"
