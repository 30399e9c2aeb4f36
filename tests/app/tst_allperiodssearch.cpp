// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AllPeriodsSearch.h"
#include "app/AppTestSupport.h"
#include "app/DealEntry.h"
#include "app/PeriodLedger.h"
#include "core/InstallSecrets.h"
#include "core/PeriodFolders.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

using namespace StoreTest;
using AppTest::AllDatesCriteria;
using AppTest::StoredItemOf;
using AppTest::WriteDocument;

namespace {

// The rows as "period:NO", in the order given.
QStringList listed(const std::vector<AllPeriodsRow>& rows)
{
    QStringList list;
    for (const AllPeriodsRow& row : rows)
        list << row.period + ":" + row.row.NO;
    return list;
}

// Everything a row carries, for comparing two searches value for value.
QString describe(const AllPeriodsRow& r)
{
    const LedgerRow& row = r.row;
    return QStringList { r.period, row.NO, row.dealDate, row.partner, row.PriceText(), row.type, row.name, row.filePath,
        row.filePathError, row.recStatus, row.prevNO, row.regDate, row.recUpdate }
        .join("|");
}

} // namespace

// The cross-period search without its window, over real encrypted period
// databases whose deals are registered, corrected and deleted by the
// program's own operations. Base folder: "alpha" (entry "Alpha"), "Beta",
// "delta" (closed), "Gamma", which the file system does not list in that
// order, and beside them a hidden copy of alpha, a link to alpha and a file.
class TestAllPeriodsSearch : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void periodNames();
    void selection_data();
    void selection();
    void views_data();
    void views();
    void criteriaAreBound();
    void baseFolderFailures_data();
    void baseFolderFailures();
    void nothingSelected();
    void missingWindowNode();
    void stopsAtAPeriodWithoutDatabase_data();
    void stopsAtAPeriodWithoutDatabase();
    void passesOverUnmadeDatabase_data();
    void passesOverUnmadeDatabase();
    void sameAsOnePeriodAfterAnother_data();
    void sameAsOnePeriodAfterAnother();
    void earlierVersionsAndReadDeal();
    void historyLineDates();

private:
    void writePrefs(const QString& order = "asc", bool withWindowNode = true);
    QString registerIn(const QString& period, const DealFields& deal);
    DealFields deal(const QString& date, const QString& partner, const QString& name, qint64 price);
    // A period folder with an unencrypted database of three deals.
    void makePlainPeriod(const QString& period);
    // An encrypted period whose second deal (of three) cannot be read: the
    // first row is listed before the error.
    void makeBrokenPeriod(const QString& period);
    // What the period ledger gives, one selected period after another in the
    // one period order, stopping at the first failure.
    AllPeriodsRead walkOneByOne(const QStringList& selected, const LedgerCriteria& c);

    FakeWallClock m_clock;
    FakeUiServices m_ui;
    std::unique_ptr<DealEntry> m_entry;
    std::unique_ptr<AllPeriodsSearch> m_search;
    const QStringList m_periods { "alpha", "Beta", "delta", "Gamma" };

    QString m_a1, m_a2, m_a3, m_a3v1, m_a3v2, m_b1, m_b2, m_b3, m_d1, m_g1, m_g2;
};

void TestAllPeriodsSearch::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = QStringLiteral("all periods test key");
    m_entry = std::make_unique<DealEntry>(*m_store);
    m_search = std::make_unique<AllPeriodsSearch>(*m_store);
    writePrefs();
    for (const QString& period : m_periods) {
        QVERIFY(QDir().mkpath(m_base + period));
        QCOMPARE(m_store->CreateDatabaseFile(period), QString("OK"));
    }

    // Record numbers are the registration's second, unique within a period:
    // each round registers one deal in each of several periods.
    m_clock.Advance(1);
    m_a1 = registerIn("alpha", deal("2024-05-01", "acme", "chairs", 1000));
    m_b1 = registerIn("Beta", deal("2024-04-15", "acme", "desk", 200));
    m_d1 = registerIn("delta", deal("2024-04-20", "acme", "lamp", 30));
    m_g1 = registerIn("Gamma", deal("2024-06-10", "zeta", "paper", 4));
    m_clock.Advance(1);
    m_a2 = registerIn("alpha", deal("2024-04-01", "beta co", "pens", 5));
    m_b2 = registerIn("Beta", deal("2024-04-15", "acme", "chair", 1000000));
    m_g2 = registerIn("Gamma", deal("2024-03-01", "O'Neil", "ink", 6));
    m_clock.Advance(1);
    m_a3 = registerIn("alpha", deal("2024-05-20", "acme", "table", 7));
    m_b3 = registerIn("Beta", deal("2024-07-01", "acme", "shelf", 8));
    for (const QString& no : { m_a1, m_a2, m_a3, m_b1, m_b2, m_b3, m_d1, m_g1, m_g2 })
        QVERIFY(!no.isEmpty());

    DealFields a3 = deal("2024-05-20", "acme", "tables", 7);
    a3.document = StoredItemOf(m_base + "alpha", m_a3);
    m_a3v1 = m_entry->StoreCorrection("DealName", "alpha", "alpha", m_a3, a3).recordNo;
    a3.dealName = "desks";
    a3.document = StoredItemOf(m_base + "alpha", m_a3v1);
    m_a3v2 = m_entry->StoreCorrection("DealName", "alpha", "alpha", m_a3v1, a3).recordNo;
    QCOMPARE(m_a3v2, m_a3 + "-02");
    QCOMPARE(PeriodLedger(*m_store).DeleteDeal(m_base, "Beta", m_b3, "重複"), QString("OK"));

    // delta is closed; closed periods are searched like open ones.
    QString error;
    QVERIFY2(PeriodFolders::CreateReadOnlyMarker(m_base + "delta", &error), qPrintable(error));
    QVERIFY(!PeriodFolders::IsOpen(m_base + "delta"));

    // Never period folders: a hidden copy of a period, a link to one, a file.
    QVERIFY(QDir().mkpath(m_base + ".hidden"));
    QVERIFY(QFile::copy(m_base + "alpha/Kestrovan.db", m_base + ".hidden/Kestrovan.db"));
    QVERIFY(QFile::link(m_base + "alpha", m_base + "Link"));
    QVERIFY(WriteFile(m_base + "file", "not a period"));
    QVERIFY(m_ui.messages.isEmpty());
}

void TestAllPeriodsSearch::init()
{
    m_ui = FakeUiServices();
    writePrefs();
}

void TestAllPeriodsSearch::writePrefs(const QString& order, bool withWindowNode)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n<BaseFolder path=\""
        + m_base.toHtmlEscaped()
        + "\" workingPeriod=\"\"><Period FromDate=\"未設定\" ToDate=\"未設定\">Alpha</Period></BaseFolder>\n";
    if (withWindowNode)
        xml += "<AllPeriodsWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" SearchOrder=\""
            + order.toHtmlEscaped() + "\"/>\n";
    xml += "<DealPeriodWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" SearchOrder=\"desc\"/>\n"
           "<DocType><Type>領収書</Type></DocType>\n"
           "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
}

QString TestAllPeriodsSearch::registerIn(const QString& period, const DealFields& d)
{
    const StoredDeal stored = m_entry->StoreNewDeal(period, d);
    if (!stored.ok())
        qWarning("registration failed: %s", qPrintable(stored.outcome.text));
    return stored.recordNo;
}

DealFields TestAllPeriodsSearch::deal(const QString& date, const QString& partner, const QString& name, qint64 price)
{
    DealFields d;
    d.dealType = "領収書";
    d.dealDate = date;
    d.dealName = name;
    d.dealPartner = partner;
    d.dealPrice = price;
    d.document = WriteDocument(m_docs, QString("doc%1.pdf").arg(++m_counter));
    return d;
}

void TestAllPeriodsSearch::makePlainPeriod(const QString& period)
{
    const QString folder = m_base + period;
    QVERIFY(QDir().mkpath(folder));
    QString error;
    auto db = SqlDatabase::Open(folder + "/Kestrovan.db", QByteArray(), true, &error);
    QVERIFY2(db, qPrintable(error));
    QVERIFY(db->Exec(QString::fromLatin1(DealsSchema())));
    const QString insert = "insert into Deals (NO, DealDate, DealPartner, DealPrice, DealType, DealName, RecStatus, "
                           "RegDate, FilePath) values (?, ?, 'acme', 1, 'x', 'plain', 'NEW', '2024-01-01 00:00:00', ?)";
    QVERIFY(db->Exec(insert, { "20240101000003", "2024-01-03", "3_x.pdf" }));
    QVERIFY(db->Exec(insert, { "20240101000001", "2024-01-01", "1_x.pdf" }));
    QVERIFY(db->Exec(insert, { "20240101000002", "2024-01-02", "2_x.pdf" }));
    db->Close();
}

void TestAllPeriodsSearch::makeBrokenPeriod(const QString& period)
{
    QVERIFY(QDir().mkpath(m_base + period));
    QCOMPARE(m_store->CreateDatabaseFile(period), QString("OK"));
    {
        DbConnection db = m_store->ConnectDB(period);
        QVERIFY(db);
        // Rows come in the order of this index, so the first is listed before
        // the second is read.
        QVERIFY(db->Exec("CREATE INDEX idx_Order ON Deals (DealDate, NO)"));
        const QString insert = "insert into Deals (NO, DealDate, DealPartner, DealPrice, DealType, DealName, "
                               "DealRemark, RecStatus, RegDate, FilePath) "
                               "values (?, ?, 'acme', 1, 'x', 'broken', ?, 'NEW', '2024-01-01 00:00:00', ?)";
        QVERIFY(db->Exec(insert, { "20240101000001", "2024-01-01", "short", "1_x.pdf" }));
        // Overflow pages at the end of the file, which the columns after the
        // remark are read through.
        QVERIFY(db->Exec(insert, { "20240101000002", "2024-01-02", QString(400000, 'Q'), "2_x.pdf" }));
        QVERIFY(db->Exec(insert, { "20240101000003", "2024-01-03", "short", "3_x.pdf" }));
        db->Close();
    }
    const QString file = m_base + period + "/Kestrovan.db";
    QByteArray bytes = ReadFile(file);
    const qsizetype page = SqlDatabase::kCipherPageSize;
    const qsizetype pages = bytes.size() / page;
    QVERIFY(pages >= 8);
    // A byte in the middle of the overflow chain: that page fails its check.
    bytes[(pages - 3) * page + 1000] = char(bytes[(pages - 3) * page + 1000] ^ 0x55);
    QVERIFY(WriteFile(file, bytes));
}

AllPeriodsRead TestAllPeriodsSearch::walkOneByOne(const QStringList& selected, const LedgerCriteria& c)
{
    AllPeriodsRead result;
    result.outcome = AllPeriodsRead::Done;
    PeriodLedger ledger(*m_store, "AllPeriodsWindow");
    QStringList folders = PeriodFolders::EligibleFolders(m_base);
    PeriodFolders::SortPeriodNames(folders);
    for (const QString& folder : folders) {
        if (!selected.contains(folder, Qt::CaseInsensitive))
            continue;
        const LedgerRead read = ledger.Search(m_base, folder, c);
        for (const LedgerRow& row : read.rows)
            result.rows.push_back({ folder, row });
        if (!read.ok()) {
            result.outcome = AllPeriodsRead::Failed;
            result.status = read.message;
            break;
        }
    }
    return result;
}

void TestAllPeriodsSearch::periodNames()
{
    // Case-insensitive order by name (not the file system's, nor byte order,
    // which puts "Beta" and "Gamma" first); a period shows under its entry's
    // name; closed periods are listed; hidden folders, links and files are not.
    QCOMPARE(m_search->PeriodNames(), QStringList({ "Alpha", "Beta", "delta", "Gamma" }));
    QCOMPARE(m_search->BaseFolderPath(), m_base);

    // Without a base folder there is nothing to list.
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\"><BaseFolder path=\"\"/>"
        "<AllPeriodsWindow SearchOrder=\"asc\"/></Kestrovan>\n"));
    QCOMPARE(loadPreferences(), qint64(0));
    QVERIFY(m_search->PeriodNames().isEmpty());
    QCOMPARE(m_search->BaseFolderPath(), QString());
}

void TestAllPeriodsSearch::selection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("blocks"); // the periods of the rows, in order, each once

    QTest::newRow("all, in the period order whatever the selection's order")
        << QStringList { "Gamma", "delta", "Beta", "Alpha" } << QStringList { "alpha", "Beta", "delta", "Gamma" };
    QTest::newRow("letter case of the selection ignored; rows name the folder as on disk")
        << QStringList { "GAMMA", "alpha" } << QStringList { "alpha", "Gamma" };
    QTest::newRow("a closed period alone") << QStringList { "delta" } << QStringList { "delta" };
    QTest::newRow("hidden folder, link, file and a missing folder are never searched")
        << QStringList { ".hidden", "Link", "file", "gone" } << QStringList {};
    QTest::newRow("a missing folder beside real ones is passed over")
        << QStringList { "gone", "Beta", "Link" } << QStringList { "Beta" };
}

void TestAllPeriodsSearch::selection()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, blocks);

    const AllPeriodsRead read = m_search->Search(selected, AllDatesCriteria());
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    QCOMPARE(read.status, QString());
    QStringList periods;
    for (const AllPeriodsRow& row : read.rows) {
        if (periods.isEmpty() || periods.last() != row.period) {
            QVERIFY2(!periods.contains(row.period), qPrintable(row.period + " in two blocks"));
            periods << row.period;
        }
    }
    QCOMPARE(periods, blocks);
    QVERIFY(m_ui.messages.isEmpty());
}

void TestAllPeriodsSearch::views_data()
{
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("rows");

    // Same deal date in Beta: b1 before b2 by record number.
    QTest::newRow("normal, asc") << false << "asc"
                                 << QStringList { "alpha:" + m_a2, "alpha:" + m_a1, "alpha:" + m_a3v2, "Beta:" + m_b1,
                                        "Beta:" + m_b2, "delta:" + m_d1, "Gamma:" + m_g2, "Gamma:" + m_g1 };
    QTest::newRow("normal, DESC: each block reversed, blocks in the same order")
        << false << "DESC"
        << QStringList { "alpha:" + m_a3v2, "alpha:" + m_a1, "alpha:" + m_a2, "Beta:" + m_b2, "Beta:" + m_b1,
               "delta:" + m_d1, "Gamma:" + m_g1, "Gamma:" + m_g2 };
    QTest::newRow("history: the deleted deal listed too")
        << true << "asc"
        << QStringList { "alpha:" + m_a2, "alpha:" + m_a1, "alpha:" + m_a3v2, "Beta:" + m_b1, "Beta:" + m_b2,
               "Beta:" + m_b3, "delta:" + m_d1, "Gamma:" + m_g2, "Gamma:" + m_g1 };
    QTest::newRow("an unknown order is ascending")
        << true << "sideways"
        << QStringList { "alpha:" + m_a2, "alpha:" + m_a1, "alpha:" + m_a3v2, "Beta:" + m_b1, "Beta:" + m_b2,
               "Beta:" + m_b3, "delta:" + m_d1, "Gamma:" + m_g2, "Gamma:" + m_g1 };
}

void TestAllPeriodsSearch::views()
{
    QFETCH(bool, history);
    QFETCH(QString, order);
    QFETCH(QStringList, rows);

    writePrefs(order);
    const AllPeriodsRead read = m_search->Search(m_periods, AllDatesCriteria(history));
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    QCOMPARE(listed(read.rows), rows);
    for (const AllPeriodsRow& row : read.rows) {
        // Each row names its stored item inside its own period folder.
        QVERIFY2(row.row.filePath.startsWith(m_base + row.period + "/") && QFileInfo(row.row.filePath).isFile(),
            qPrintable(row.row.NO + ": " + row.row.filePath + row.row.filePathError));
        QCOMPARE(row.row.Deleted(), row.row.NO == m_b3);
    }
    const auto a3 = std::find_if(
        read.rows.begin(), read.rows.end(), [this](const AllPeriodsRow& r) { return r.row.NO == m_a3v2; });
    QVERIFY(a3 != read.rows.end());
    QCOMPARE(a3->row.NormalCells(), QStringList({ "2024-05-20", "acme", "7", "領収書", "desks" }));
    QVERIFY(a3->row.Expandable());
}

void TestAllPeriodsSearch::criteriaAreBound()
{
    // Both bounds include their own day; the keyword narrows every period.
    LedgerCriteria c = AllDatesCriteria();
    c.fromDate = "2024-04-15";
    c.toDate = "2024-05-20";
    c.keywords = "acme";
    AllPeriodsRead read = m_search->Search(m_periods, c);
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    QCOMPARE(listed(read.rows),
        QStringList({ "alpha:" + m_a1, "alpha:" + m_a3v2, "Beta:" + m_b1, "Beta:" + m_b2, "delta:" + m_d1 }));

    // A quote in the keywords is a value, not statement text.
    c = AllDatesCriteria(true);
    c.keywords = "O'Neil";
    read = m_search->Search(m_periods, c);
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    QCOMPARE(listed(read.rows), QStringList({ "Gamma:" + m_g2 }));
    QCOMPARE(read.rows.front().row.partner, QString("O'Neil"));

    // A lower bound after the upper one finds nothing, without failing.
    c = AllDatesCriteria();
    c.fromDate = "2024-06-01";
    c.toDate = "2024-05-01";
    read = m_search->Search(m_periods, c);
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    QVERIFY(read.rows.empty());
}

void TestAllPeriodsSearch::baseFolderFailures_data()
{
    QTest::addColumn<QString>("baseFolder"); // the BaseFolder element, or empty for none
    QTest::addColumn<QString>("status");

    const QString missing = TestEnv::Root() + "/no-such-folder/";
    QTest::newRow("no BaseFolder node") << ""
                                        << "BaseFolder Node Access error";
    QTest::newRow("empty path") << "<BaseFolder path=\"\"/>"
                                << "BaseFolder is nil";
    QTest::newRow("relative path") << "<BaseFolder path=\"base/\"/>"
                                   << "BaseFolder is nil";
    QTest::newRow("missing folder") << "<BaseFolder path=\"" + missing + "\"/>"
                                    << "BaseFolder doesn't exist";
    QTest::newRow("a file, not a folder") << "<BaseFolder path=\"" + m_base + "file\"/>"
                                          << "BaseFolder doesn't exist";
}

void TestAllPeriodsSearch::baseFolderFailures()
{
    QFETCH(QString, baseFolder);
    QFETCH(QString, status);

    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(),
        ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">" + baseFolder
            + "<AllPeriodsWindow SearchOrder=\"asc\"/></Kestrovan>\n")
            .toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
    // Reported before the selection is looked at, also when nothing is selected.
    for (const QStringList& selected : { m_periods, QStringList() }) {
        const AllPeriodsRead read = m_search->Search(selected, AllDatesCriteria());
        QCOMPARE(read.outcome, AllPeriodsRead::NotRun);
        QCOMPARE(read.status, status);
        QVERIFY(read.rows.empty());
    }
    QVERIFY(m_ui.messages.isEmpty());
}

void TestAllPeriodsSearch::nothingSelected()
{
    const AllPeriodsRead read = m_search->Search({}, AllDatesCriteria());
    QCOMPARE(read.outcome, AllPeriodsRead::NotRun);
    QCOMPARE(read.status, QString());
    QVERIFY(read.rows.empty());
}

void TestAllPeriodsSearch::missingWindowNode()
{
    writePrefs("asc", false);
    AllPeriodsRead read = m_search->Search(m_periods, AllDatesCriteria());
    QCOMPARE(read.outcome, AllPeriodsRead::Failed);
    QCOMPARE(read.status, QString("can't find AllPeriodsWindow"));
    QVERIFY(read.rows.empty());

    // The period's database is looked for first.
    QVERIFY(QDir().mkpath(m_base + "aardvark"));
    const auto cleanup = qScopeGuard([this] { QDir(m_base + "aardvark").removeRecursively(); });
    read = m_search->Search(m_periods + QStringList { "aardvark" }, AllDatesCriteria(true));
    QCOMPARE(read.outcome, AllPeriodsRead::Failed);
    QCOMPARE(read.status, QString("Can't find：aardvark/Kestrovan.db"));
    QVERIFY(read.rows.empty());
}

void TestAllPeriodsSearch::stopsAtAPeriodWithoutDatabase_data()
{
    QTest::addColumn<bool>("history");
    QTest::newRow("normal") << false;
    QTest::newRow("history") << true;
}

void TestAllPeriodsSearch::stopsAtAPeriodWithoutDatabase()
{
    QFETCH(bool, history);

    // "charlie" (no database) comes after alpha and Beta; "echo", an
    // unencrypted period that would bring up the key box, after it.
    QVERIFY(QDir().mkpath(m_base + "charlie"));
    makePlainPeriod("echo");
    const auto cleanup = qScopeGuard([this] {
        QDir(m_base + "charlie").removeRecursively();
        QDir(m_base + "echo").removeRecursively();
    });
    const QStringList all = m_periods + QStringList { "charlie", "echo" };

    const AllPeriodsRead read = m_search->Search(all, AllDatesCriteria(history));
    QCOMPARE(read.outcome, AllPeriodsRead::Failed);
    QCOMPARE(read.status, QString("Can't find：charlie/Kestrovan.db"));
    QStringList expected { "alpha:" + m_a2, "alpha:" + m_a1, "alpha:" + m_a3v2, "Beta:" + m_b1, "Beta:" + m_b2 };
    if (history)
        expected << "Beta:" + m_b3;
    QCOMPARE(listed(read.rows), expected);
    // The periods after it were not searched: echo was never opened.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestAllPeriodsSearch::passesOverUnmadeDatabase_data()
{
    QTest::addColumn<QString>("unmade");
    QTest::addColumn<bool>("history");
    QTest::newRow("empty file, normal") << "empty" << false;
    QTest::newRow("empty file and its journal, history") << "journal" << true;
    QTest::newRow("keyed without Deals, normal") << "nodeals" << false;
}

// A period whose database a crash left without its schema holds no deal: the
// search lists nothing for it, goes on with the periods after it, and makes
// nothing (only making a period's database does).
void TestAllPeriodsSearch::passesOverUnmadeDatabase()
{
    QFETCH(QString, unmade);
    QFETCH(bool, history);
    const QString file = m_base + "charlie/Kestrovan.db";
    QVERIFY(TestEnv::WriteFile(file, QByteArray()));
    if (unmade == "journal")
        QVERIFY(TestEnv::WriteFile(file + "-journal", QByteArray()));
    if (unmade == "nodeals") {
        QVERIFY(QFile::remove(file));
        QString error;
        auto db = SqlDatabase::Open(file, DeriveRawDatabaseKey(m_store->DbPassword), true, &error);
        QVERIFY(db && db->Exec("create table Other(x)"));
    }
    const auto cleanup = qScopeGuard([this] { QDir(m_base + "charlie").removeRecursively(); });
    const QByteArray before = TestEnv::ReadFile(file);
    const QStringList all = m_periods + QStringList { "charlie" };

    const AllPeriodsRead read = m_search->Search(all, AllDatesCriteria(history));
    QCOMPARE(read.status, QString());
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    const AllPeriodsRead without = m_search->Search(m_periods, AllDatesCriteria(history));
    QCOMPARE(listed(read.rows), listed(without.rows));
    QVERIFY(listed(read.rows).contains("Gamma:" + m_g1));

    // Alone, it is searched on this thread: nothing listed, no failure.
    const AllPeriodsRead alone = m_search->Search({ "charlie" }, AllDatesCriteria(history));
    QCOMPARE(alone.outcome, AllPeriodsRead::Done);
    QCOMPARE(alone.status, QString());
    QVERIFY(alone.rows.empty());
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(TestEnv::ReadFile(file), before);
}

void TestAllPeriodsSearch::sameAsOnePeriodAfterAnother_data()
{
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("withBroken");
    QTest::newRow("normal, all read") << false << false;
    QTest::newRow("history, all read") << true << false;
    QTest::newRow("normal, database error mid-period") << false << true;
    QTest::newRow("history, database error mid-period") << true << true;
}

void TestAllPeriodsSearch::sameAsOnePeriodAfterAnother()
{
    QFETCH(bool, history);
    QFETCH(bool, withBroken);

    // "charlie" is unencrypted: the key box is shown once and the period is
    // read without the key. "echo" cannot be read past its first deal;
    // "zulu", after it, is unencrypted too.
    makePlainPeriod("charlie");
    makeBrokenPeriod("echo");
    makePlainPeriod("zulu");
    const auto cleanup = qScopeGuard([this] {
        for (const char* p : { "charlie", "echo", "zulu" })
            QDir(m_base + QString::fromLatin1(p)).removeRecursively();
    });
    QStringList selected = m_periods + QStringList { "charlie", "zulu" };
    if (withBroken)
        selected << "echo";

    const AllPeriodsRead ours = m_search->Search(selected, AllDatesCriteria(history));
    const QStringList oursShown = m_ui.messages;
    m_ui = FakeUiServices();
    const AllPeriodsRead expected = walkOneByOne(selected, AllDatesCriteria(history));

    QCOMPARE(ours.outcome, expected.outcome);
    QCOMPARE(ours.status, expected.status);
    QStringList a, b;
    for (const AllPeriodsRow& row : ours.rows)
        a << describe(row);
    for (const AllPeriodsRow& row : expected.rows)
        b << describe(row);
    QCOMPARE(a, b);
    QCOMPARE(oursShown, m_ui.messages);

    QStringList shown { "charlie(Kestrovan.db) may not be encrypted" };
    if (withBroken) {
        QCOMPARE(ours.outcome, AllPeriodsRead::Failed);
        QVERIFY2(ours.status.startsWith("Error: ") && ours.status.size() > 7, qPrintable(ours.status));
        // echo's first deal, read before the error, is the last row.
        QCOMPARE(listed(ours.rows).last(), QString("echo:20240101000001"));
    } else {
        QCOMPARE(ours.outcome, AllPeriodsRead::Done);
        QCOMPARE(listed(ours.rows).last(), QString("zulu:20240101000003"));
        shown << "zulu(Kestrovan.db) may not be encrypted";
    }
    QCOMPARE(oursShown, shown);
    QVERIFY(listed(ours.rows).contains("charlie:20240101000002"));
}

void TestAllPeriodsSearch::earlierVersionsAndReadDeal()
{
    // Through the period named, under the preferences' base folder.
    const LedgerRead earlier = m_search->EarlierVersions("alpha", m_a3v2);
    QVERIFY2(earlier.ok(), qPrintable(earlier.message));
    QCOMPARE(AppTest::RecordNumbers(earlier), QStringList({ m_a3v1, m_a3 }));
    QVERIFY(earlier.rows.front().filePath.startsWith(m_base + "alpha/"));

    const LedgerDeal read = m_search->ReadDeal("alpha", m_a3v1);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(read.row.name, QString("tables"));
    QVERIFY(QFileInfo(read.row.filePath).isFile());

    // The same record number in another period is not there.
    QCOMPARE(m_search->ReadDeal("Beta", m_a3v1).failure, LedgerDeal::NotFound);
    const LedgerDeal gone = m_search->ReadDeal("nowhere", m_a1);
    QCOMPARE(gone.failure, LedgerDeal::NoConnection);
    QCOMPARE(gone.message, QString("Can't find：nowhere/Kestrovan.db"));
}

// A current version is dated by its last correction or deletion only when it
// has an earlier version in its period, else by its registration; the period
// ledger's line dates every version by its last change. The dates are the
// test's own, each on a day of its own.
void TestAllPeriodsSearch::historyLineDates()
{
    const auto setDates
        = [this](const QString& period, const QString& no, const QString& regDate, const QVariant& recUpdate) {
              QVERIFY(AppTest::Exec(*m_store, period, "update Deals set RegDate = ?, RecUpdate = ? where NO = ?",
                  { regDate, recUpdate, no }, 1));
          };
    setDates("alpha", m_a1, "2024-01-03 09:00:00", QVariant());
    setDates("Beta", m_b3, "2024-01-05 09:00:00", "2024-02-06 10:00:00"); // deleted, never corrected
    setDates("alpha", m_a3v2, "2024-01-04 09:00:00", "2024-03-07 10:00:00"); // the second correction
    QVERIFY(!QTest::currentTestFailed());

    // period:deal -> (this window's day, the ledger's day); record numbers are per period
    const QMap<QString, QStringList> days { { "alpha:" + m_a1, { "2024-01-03", "2024-01-03" } },
        { "Beta:" + m_b3, { "2024-01-05", "2024-02-06" } }, { "alpha:" + m_a3v2, { "2024-03-07", "2024-03-07" } } };
    const AllPeriodsRead read = m_search->Search(m_periods, AllDatesCriteria(true));
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    int seen = 0;
    for (const AllPeriodsRow& r : read.rows) {
        const QString key = r.period + ":" + r.row.NO;
        if (!days.contains(key))
            continue;
        ++seen;
        const QString line = AllPeriodsSearch::CurrentVersionLine(r.row);
        QCOMPARE(line.section('_', 0, 0), days[key].at(0));
        QCOMPARE(line.section('_', 1), r.row.VersionLine().section('_', 1));
        QCOMPARE(r.row.VersionLine().section('_', 0, 0), days[key].at(1));
    }
    QCOMPARE(seen, 3);
}

QTEST_GUILESS_MAIN(TestAllPeriodsSearch)
#include "tst_allperiodssearch.moc"
