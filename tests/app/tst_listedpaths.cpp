// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AllPeriodsSearch.h"
#include "app/AppTestSupport.h"
#include "app/DealCorrection.h"
#include "app/DealExport.h"
#include "app/FakeListAccess.h"
#include "app/ListedDigestCheck.h"
#include "app/PeriodLedger.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace StoreTest;
using AppTest::AllDatesCriteria;
using AppTest::RecordNumbers;

namespace {

// One deal of the period: its stored FilePath and what the stored-path rule
// makes of it.
struct Case {
    QString stored; // the FilePath column as stored
    QString listed; // the path a listing gives, below the period folder; empty when refused as text
    bool usable; // whether the item may be used (the rule on disk lets it through)
};

// The deals in record-number order: a plain item, a link inside the period
// (allowed, as before), a link out of it, a document below a folder link
// that leads out, a dangling link, and paths the rule refuses as text.
const QList<Case> kCases {
    { "real.pdf", "real.pdf", true },
    { "in.pdf", "in.pdf", true },
    { "out.pdf", "out.pdf", false },
    { "dir^134doc.pdf", "dir/doc.pdf", false },
    { "dangling.pdf", "dangling.pdf", false },
    { "..^134..^134docs^134outside^134doc.pdf", "", false },
    { "/etc/passwd", "", false },
};

QString recordNo(qsizetype i) { return QString::number(20240101000000 + i + 1); }

} // namespace

// A period whose stored paths include ones the stored-path rule refuses and
// links: listing reads only the database and lists every row; the disk is
// looked at when an item is used, and each use refuses what the rule refuses
// (opened for correction, the detail window, its digest checks, export,
// deletion), leaving the items out of the period untouched.
class TestListedPaths : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void listedWithoutLookingAtTheDisk();
    void refusedWhenOpened();
    void refusedByDigestChecks();
    void refusedByExport();
    void refusedByDeletion();

private:
    FakeUiServices m_ui;
    std::unique_ptr<PeriodLedger> m_ledger;
    std::unique_ptr<AllPeriodsSearch> m_search;
    QString m_outside; // a folder outside the base folder
    QString m_exports;
    int m_exportCount = 0;
};

void TestListedPaths::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = "listed paths test key";
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n<BaseFolder path=\""
        + m_base.toHtmlEscaped()
        + "\" workingPeriod=\"\"/>\n"
          "<DealPeriodWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" SearchOrder=\"asc\"/>\n"
          "<AllPeriodsWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" SearchOrder=\"asc\"/>\n"
          "</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
    m_ledger = std::make_unique<PeriodLedger>(*m_store);
    m_search = std::make_unique<AllPeriodsSearch>(*m_store);

    m_period = "P";
    const QString folder = periodFolder();
    m_outside = m_docs + "outside/";
    m_exports = m_docs + "exports/";
    QVERIFY(QDir().mkpath(m_exports));
    QVERIFY(plantLinkedItems(m_period, m_outside));

    // Every recorded digest is that of the file the row would name, so a
    // check that read through a link would find it matching.
    const QString realDigest = GetFileSHA256(folder + "real.pdf").tag;
    const QString outsideDigest = GetFileSHA256(m_outside + "doc.pdf").tag;
    QVERIFY(!realDigest.isEmpty() && !outsideDigest.isEmpty());
    DbConnection db = m_store->ConnectDB(m_period);
    QVERIFY(db);
    for (qsizetype i = 0; i < kCases.size(); ++i) {
        const QString& stored = kCases[i].stored;
        const QString digest = stored == "real.pdf" || stored == "in.pdf" ? realDigest : outsideDigest;
        QVERIFY(db->Exec("insert into Deals (NO, DealType, DealDate, DealName, DealPartner, DealPrice, RegDate, "
                         "RecStatus, FilePath, Hash) values (?, '領収書', '2024-01-01', ?, 'acme', 100, "
                         "'2024-01-01 10:00:00', 'NEW', ?, ?)",
            { recordNo(i), QString("deal " + QString::number(i + 1)), stored, digest }));
    }
    db->Close();
}

void TestListedPaths::init() { m_ui = FakeUiServices(); }

void TestListedPaths::listedWithoutLookingAtTheDisk()
{
    QStringList all;
    for (qsizetype i = 0; i < kCases.size(); ++i)
        all << recordNo(i);

    std::vector<LedgerRow> rows;
    for (const bool history : { false, true }) {
        LedgerRead read = m_ledger->Search(m_base, m_period, AllDatesCriteria(history));
        QVERIFY2(read.ok(), qPrintable(read.message));
        QCOMPARE(RecordNumbers(read), all);
        rows.insert(rows.end(), read.rows.begin(), read.rows.end());
    }
    const AllPeriodsRead read = m_search->Search({ m_period }, AllDatesCriteria());
    QCOMPARE(read.outcome, AllPeriodsRead::Done);
    for (const AllPeriodsRow& row : read.rows)
        rows.push_back(row.row);
    QCOMPARE(rows.size(), size_t(3 * kCases.size()));

    for (size_t r = 0; r < rows.size(); ++r) {
        const LedgerRow& row = rows[r];
        const Case& c = kCases[qsizetype(r % size_t(kCases.size()))];
        QCOMPARE(row.name, "deal " + QString::number(r % size_t(kCases.size()) + 1));
        if (c.listed.isEmpty()) {
            // Refused as text while listing, as ever.
            QVERIFY2(row.filePath.isEmpty(), qPrintable(c.stored));
            QVERIFY(!row.filePathError.isEmpty());
        } else {
            QCOMPARE(row.filePath, periodFolder() + c.listed);
            QCOMPARE(row.filePathError, QString());
        }
    }
    QVERIFY(m_ui.messages.isEmpty());
}

void TestListedPaths::refusedWhenOpened()
{
    for (qsizetype i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        // Opened for correction from the ledger, and in the detail window of
        // the cross-period search: both read the deal again.
        for (const LedgerDeal& deal :
            { m_ledger->ReadDeal(m_base, m_period, recordNo(i)), m_search->ReadDeal(m_period, recordNo(i)) }) {
            QVERIFY2(deal.ok(), qPrintable(deal.message));
            if (c.usable) {
                QCOMPARE(deal.row.filePath, periodFolder() + c.listed);
                QCOMPARE(deal.row.filePathError, QString());
            } else {
                QVERIFY2(deal.row.filePath.isEmpty(), qPrintable(c.stored));
                QVERIFY(!deal.row.filePathError.isEmpty());
            }
        }
    }
}

void TestListedPaths::refusedByDigestChecks()
{
    DealCorrection correction(*m_store);
    ListedDigestCheck check(*m_store);
    for (qsizetype i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        // The correction window's check as it comes to the front.
        const StoredDigestCheck stored = correction.CheckStoredDigest(m_base, m_period, recordNo(i));
        // The check of the listed deals, over this one row.
        AppTest::FakeList list;
        list.rows = { { m_period, recordNo(i) } };
        const ListedDigestCheck::Result listed = check.Run(m_base, list.access());

        if (c.stored == "real.pdf") {
            QCOMPARE(stored.status, QString());
            QVERIFY(!stored.mismatch);
            QCOMPARE(listed.outcome, ListedDigestCheck::Result::Finished);
            QCOMPARE(list.marks, (QList<std::pair<int, bool>> { { 0, false } }));
            continue;
        }
        // Anything else is never read, and never taken for a match.
        QVERIFY2(!stored.status.isEmpty(), qPrintable(c.stored));
        QVERIFY2(listed.outcome == ListedDigestCheck::Result::Failed, qPrintable(c.stored));
        QVERIFY(!listed.status.isEmpty());
        QVERIFY(list.marks.isEmpty());
    }
}

void TestListedPaths::refusedByExport()
{
    DealExport exporter(*m_store);
    for (qsizetype i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        const QString folder = m_exports + QString::number(++m_exportCount);
        QVERIFY(QDir().mkpath(folder));
        const DealExport::Result result
            = exporter.Run(folder, { ExportItem { m_period, recordNo(i), periodFolder() + c.listed } }, {});
        const QString copy = folder + "/" + QFileInfo(c.listed).fileName();
        if (c.stored == "real.pdf") {
            QCOMPARE(result.outcome, DealExport::Result::Done);
            QCOMPARE(ReadFile(copy), QByteArray("real"));
            continue;
        }
        QVERIFY2(result.outcome == DealExport::Result::Failed, qPrintable(c.stored));
        QVERIFY(!result.message.isEmpty());
        // Nothing of what a link leads to was copied.
        if (!c.listed.isEmpty())
            QVERIFY2(!QFileInfo::exists(copy) && !QFileInfo(copy).isSymLink(), qPrintable(copy));
    }
}

void TestListedPaths::refusedByDeletion()
{
    for (qsizetype i = kCases.size() - 1; i >= 0; --i) {
        const Case& c = kCases[i];
        const QString result = m_ledger->DeleteDeal(m_base, m_period, recordNo(i), "test");
        if (c.stored == "real.pdf" || c.stored == "in.pdf") {
            QCOMPARE(result, QString("OK"));
            continue;
        }
        QVERIFY2(result != "OK", qPrintable(c.stored));
        // The deal stays current and its item where it was.
        const LedgerDeal deal = m_ledger->ReadDeal(m_base, m_period, recordNo(i));
        QVERIFY(deal.ok());
        QCOMPARE(deal.row.recStatus, QString("NEW"));
        if (!c.listed.isEmpty()) {
            const QFileInfo item(periodFolder() + c.listed.section('/', 0, 0));
            QVERIFY2(item.isSymLink(), qPrintable(item.filePath()));
        }
    }
    QCOMPARE(ReadFile(m_outside + "doc.pdf"), QByteArray("outside"));
    QCOMPARE(TestEnv::Listing(m_outside), QStringList { "doc.pdf" });
}

QTEST_MAIN(TestListedPaths)
#include "tst_listedpaths.moc"
