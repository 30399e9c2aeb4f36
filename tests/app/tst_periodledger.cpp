// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AppTestSupport.h"
#include "app/DealEntry.h"
#include "app/PeriodLedger.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace StoreTest;
using AppTest::AllDatesCriteria;
using AppTest::RecordNumbers;
using AppTest::StoredItemOf;
using AppTest::WriteDocument;

namespace {

// The text for a date bound that is not set; it goes in as a search bound and comes back from
// Bounds and the day shifts unchanged.
const QString kNotSet = QStringLiteral("未設定");
// A marker for setSearchOrder to remove the SearchOrder attribute rather than set it.
const QString kAbsent = QStringLiteral("<absent>");

} // namespace

// The period ledger without its window, over real encrypted period databases
// whose deals are registered, corrected and deleted by the program's own
// operations.
class TestPeriodLedger : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void statement_data();
    void statement();
    void searchViews();
    void order_data();
    void order();
    void inclusiveBounds_data();
    void inclusiveBounds();
    void keywords_data();
    void keywords();
    void storedTextsComeBackPlain();
    void earlierVersions();
    void prefixIsNoWildcard();
    void readDeal();
    void failures();
    void errorMidReadKeepsRows();
    void storedPathOutsideThePeriodIsRefused_data();
    void storedPathOutsideThePeriodIsRefused();
    void linksOutOfThePeriodAreRefused();
    void bounds_data();
    void bounds();
    void dayShift_data();
    void dayShift();
    void rowHelpers_data();
    void rowHelpers();

private:
    // Without BaseFolder the bounds test can check the missing-node message.
    void writePrefs(const QString& baseFolderContent, bool withBaseFolder = true);
    void setSearchOrder(const QString& order);
    // Registers in a second of its own: record numbers are the registration's second.
    QString registerDeal(const DealFields& deal);
    // The day the deals were registered and corrected.
    QString today() const { return m_clock.Now().date().toString("yyyy-MM-dd"); }
    // Stores a correction of recordNo and returns the new version's number, empty on failure.
    QString correct(const QString& recordNo, DealFields deal, const QString& changedItems);

    // Reset in init so each test sees only the messages it caused.
    FakeUiServices m_ui;
    std::unique_ptr<DealEntry> m_entry;
    std::unique_ptr<PeriodLedger> m_ledger;
    FakeWallClock m_clock;
    // The fixture period's name, put back into m_period by init.
    QString m_ledgerPeriod;

    // The deals of the ledger period. A: registered 2024-06-01 (its registration
    // day moved to 2024-01-02), corrected twice; B: same deal date, registered
    // later, escaped texts and a negative amount; C: deleted; D and E at the
    // upper and lower end.
    QString m_a, m_a1, m_a2, m_b, m_c, m_d, m_e;
};

void TestPeriodLedger::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    // The key the store uses for the encrypted period databases; it must be set before the first
    // database is created.
    m_store->DbPassword = QStringLiteral("period ledger test key");
    m_entry = std::make_unique<DealEntry>(*m_store);
    m_ledger = std::make_unique<PeriodLedger>(*m_store);

    m_ledgerPeriod = m_period = "L";
    writePrefs(QString());
    QVERIFY(QDir().mkpath(periodFolder()));
    // CreateDatabaseFile reports success as the text "OK".
    QCOMPARE(m_store->CreateDatabaseFile(m_period), QString("OK"));

    DealFields a;
    a.dealType = "領収書";
    a.dealDate = "2024-06-01";
    a.dealName = "chairs";
    a.dealPartner = "acme";
    a.dealPrice = 1000;
    a.dealRemark = "first";
    // The document is written to a separate folder; registering stores it into the period folder,
    // as searchViews checks.
    a.document = WriteDocument(m_docs, "a.pdf");
    m_a = registerDeal(a);
    QVERIFY(!m_a.isEmpty());
    {
        // A registration day apart from today tells the two dates of a history line apart.
        DbConnection db = m_store->ConnectDB(m_period);
        QVERIFY(db);
        // Written straight into the table so the registration day differs from today; the
        // connection is closed before the corrections open their own.
        QVERIFY(db->Exec("update Deals set RegDate = ? where NO = ?", { "2024-01-02 08:00:00", m_a }));
        db->Close();
    }
    a.dealName = "tables";
    m_a1 = correct(m_a, a, "DealName");
    // Each correction keeps the first number and adds a two-digit suffix: "-01", then "-02".
    QCOMPARE(m_a1, m_a + "-01");
    a.dealName = "desks";
    m_a2 = correct(m_a1, a, "DealName");
    QCOMPARE(m_a2, m_a + "-02");

    DealFields b;
    // Apostrophes, backslashes and carets in every text field, which storage escapes and reading
    // must undo; storedTextsComeBackPlain reads them raw.
    b.dealType = "見積'書^";
    b.dealDate = "2024-06-01";
    b.dealName = "a'b\\c^d";
    b.dealPartner = "O'Neil^";
    // A negative amount, checked to come back with its sign.
    b.dealPrice = -500;
    b.dealRemark = "x\\y'z^";
    b.document = WriteDocument(m_docs, "b.pdf");
    m_b = registerDeal(b);
    QVERIFY(!m_b.isEmpty());

    DealFields c = a;
    c.dealDate = "2024-06-15";
    c.dealName = "gone";
    c.dealPartner = "beta";
    c.dealPrice = 300;
    c.document = WriteDocument(m_docs, "c.pdf");
    m_c = registerDeal(c);
    QVERIFY(!m_c.isEmpty());
    // Deleted with a reason text that readDeal later finds appended to the remark.
    QCOMPARE(m_ledger->DeleteDeal(m_base, m_period, m_c, "重複"), QString("OK"));

    DealFields d = a;
    // D falls on the last day of June and E, below, on the day before A and B, so the bound tests
    // can hit each end.
    d.dealDate = "2024-06-30";
    d.dealName = "late";
    d.dealPartner = "zeta";
    d.dealPrice = 0;
    d.document = WriteDocument(m_docs, "d.pdf");
    m_d = registerDeal(d);

    DealFields e = a;
    e.dealDate = "2024-05-31";
    e.dealName = "early";
    e.dealPartner = "eins";
    e.dealPrice = 7;
    // E alone has this type, for the "#" keyword term.
    e.dealType = "請求書";
    e.document = WriteDocument(m_docs, "e.pdf");
    m_e = registerDeal(e);
    QVERIFY(!m_d.isEmpty() && !m_e.isEmpty());
    // No registration, correction or deletion showed a message.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPeriodLedger::init()
{
    // Preferences are rewritten because several tests remove the window node, change SearchOrder
    // or replace the BaseFolder entries.
    m_ui = FakeUiServices();
    m_period = m_ledgerPeriod;
    writePrefs(QString());
}

void TestPeriodLedger::writePrefs(const QString& baseFolderContent, bool withBaseFolder)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    if (withBaseFolder)
        xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\">" + baseFolderContent
            + "</BaseFolder>\n";
    // The search order starts as "asc"; statement and order change it in the loaded document only.
    xml += "<DealPeriodWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" SearchOrder=\"asc\"/>\n"
           "<DocType><Type>領収書</Type></DocType>\n"
           "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    // loadPreferences reports success as 0.
    QCOMPARE(loadPreferences(), qint64(0));
}

void TestPeriodLedger::setSearchOrder(const QString& order)
{
    // Changes only the in-memory document, which the ledger reads at each search, so nothing is
    // saved to the file.
    xmlNodePtr node = m_store->XmlPref->GetNode("DealPeriodWindow");
    QVERIFY(node);
    if (order == kAbsent)
        xmlUnsetProp(node, reinterpret_cast<const xmlChar*>("SearchOrder"));
    else
        XmlPrefClass::SetAttribute(node, "SearchOrder", order);
}

QString TestPeriodLedger::registerDeal(const DealFields& deal)
{
    // One second per registration keeps the record numbers distinct and in registration order.
    m_clock.Advance(1);
    const StoredDeal stored = m_entry->StoreNewDeal(m_period, deal);
    // Only warns; callers check the returned number for emptiness.
    if (!stored.ok())
        qWarning("registration failed: %s", qPrintable(stored.outcome.text));
    return stored.recordNo;
}

QString TestPeriodLedger::correct(const QString& recordNo, DealFields deal, const QString& changedItems)
{
    // The correction passes the stored item of the version being corrected as its document.
    deal.document = StoredItemOf(periodFolder(), recordNo);
    // The same period is given as source and target; changedItems names the corrected fields.
    const StoredDeal stored = m_entry->StoreCorrection(changedItems, m_period, m_period, recordNo, deal);
    if (!stored.ok())
        qWarning("correction failed: %s", qPrintable(stored.outcome.text));
    return stored.recordNo;
}

void TestPeriodLedger::statement_data()
{
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("values");

    // The normal view leaves out replaced versions (nextNO set) and deleted deals; the history
    // view drops only the first filter.
    const QString normal = "select * from Deals where nextNO is NULL and RecStatus <> 'DELETE'";
    const QString history = "select * from Deals where nextNO is NULL";
    // No bounds and no keywords add no terms and no values.
    QTest::newRow("no bounds, no keywords, asc")
        << false << kNotSet << kNotSet << ""
        << "asc" << normal + " order by DealDate asc, NO asc" << QVariantList();
    QTest::newRow("both bounds, desc") << false << "2024-06-01"
                                       << "2024-06-15"
                                       << ""
                                       << "desc"
                                       << normal
            + " and DealDate >= ? and DealDate <= ? order by DealDate desc, NO desc"
                                       << QVariantList { "2024-06-01", "2024-06-15" };
    // "DESC" in capitals also sorts descending.
    QTest::newRow("history, lower bound, DESC")
        << true << "2024-06-01" << kNotSet << ""
        << "DESC" << history + " and DealDate >= ? order by DealDate desc, NO desc" << QVariantList { "2024-06-01" };
    // An absent, empty or unknown order sorts ascending.
    QTest::newRow("upper bound, order absent")
        << false << kNotSet << "2024-06-15"
        << "" << kAbsent << normal + " and DealDate <= ? order by DealDate asc, NO asc"
        << QVariantList { "2024-06-15" };
    QTest::newRow("empty order") << true << kNotSet << kNotSet << ""
                                 << "" << history + " order by DealDate asc, NO asc" << QVariantList();
    // The order text only chooses between two fixed clauses, so none of it is copied into the
    // statement.
    QTest::newRow("order text never reaches the statement")
        << false << kNotSet << kNotSet << ""
        << "; drop table Deals" << normal + " order by DealDate asc, NO asc" << QVariantList();
    // A "#" term compares DealType and a "^" term compares NO, each in its own brackets, joined by
    // AND after the date term; the values follow in the same order.
    QTest::newRow("type and record number terms")
        << false << "2024-06-01" << kNotSet << "#領収書 ^20240601120000"
        << "asc" << normal + " and DealDate >= ? and (DealType = ?) AND (NO = ?) order by DealDate asc, NO asc"
        << QVariantList { "2024-06-01", "領収書", "20240601120000" };
    // A plain keyword is matched by LIKE on name or partner; its storage form, wrapped in "%", is
    // bound once for each column.
    QTest::newRow("a quote is a bound value")
        << true << kNotSet << kNotSet << "O'Neil"
        << "desc" << history + " and ((DealName LIKE ?) OR (DealPartner LIKE ?)) order by DealDate desc, NO desc"
        << QVariantList { "%O^047Neil%", "%O^047Neil%" };
}

void TestPeriodLedger::statement()
{
    QFETCH(bool, history);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, keywords);
    QFETCH(QString, order);
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);

    setSearchOrder(order);
    LedgerCriteria c = AllDatesCriteria(history, keywords);
    c.fromDate = from;
    c.toDate = to;
    // SearchStatement only builds the statement; no database is opened.
    const std::optional<PeriodLedger::Statement> st = m_ledger->SearchStatement(c);
    QVERIFY(st);
    QCOMPARE(st->sql, sql);
    QCOMPARE(st->values.size(), values.size());
    for (qsizetype i = 0; i < values.size(); ++i)
        QCOMPARE(st->values.at(i).toString(), values.at(i).toString());
}

void TestPeriodLedger::searchViews()
{
    const LedgerRead normal = m_ledger->Search(m_base, m_period, AllDatesCriteria(false));
    QVERIFY2(normal.ok(), qPrintable(normal.message));
    // The deleted deal is left out; a corrected deal is listed once, as its current version.
    QCOMPARE(RecordNumbers(normal), QStringList({ m_e, m_a2, m_b, m_d }));
    // NormalCells are, in order: deal date, partner, amount, type and name.
    QCOMPARE(normal.rows[1].NormalCells(), QStringList({ "2024-06-01", "acme", "1000", "領収書", "desks" }));
    for (const LedgerRow& row : normal.rows) {
        // Every listed path names a file that exists under the period folder.
        QVERIFY2(QFileInfo(row.filePath).isFile(), qPrintable(row.NO + ": " + row.filePath + row.filePathError));
        QVERIFY(row.filePath.startsWith(periodFolder()));
    }

    const LedgerRead history = m_ledger->Search(m_base, m_period, AllDatesCriteria(true));
    QVERIFY2(history.ok(), qPrintable(history.message));
    // The deleted deal C comes back in date order between B and D.
    QCOMPARE(RecordNumbers(history), QStringList({ m_e, m_a2, m_b, m_c, m_d }));

    const LedgerRow& corrected = history.rows[1];
    QVERIFY(corrected.Expandable());
    QCOMPARE(corrected.prevNO, m_a1);
    // VersionLine joins the update day, deal date, partner, amount, type and name with "_"; the
    // current version was made by today's correction, so it starts with today.
    QCOMPARE(corrected.VersionLine(), today() + "_2024-06-01_acme_1000_領収書_desks");

    const LedgerRow& deleted = history.rows[3];
    QVERIFY(deleted.Deleted());
    QCOMPARE(deleted.recStatus, QString("DELETE"));
    QVERIFY(!deleted.Expandable());
    // The deleted deal's item is hidden, and the row still names it.
    QVERIFY2(QFileInfo(deleted.filePath).isFile(), qPrintable(deleted.filePath + deleted.filePathError));
    QVERIFY(QFileInfo(deleted.filePath).fileName().startsWith("."));

    const LedgerRow& neverCorrected = history.rows[0];
    QVERIFY(!neverCorrected.Expandable());
    QVERIFY(!neverCorrected.Deleted());
    // Never corrected, so the line starts with its registration day, which is today.
    QCOMPARE(neverCorrected.VersionLine(), today() + "_2024-05-31_eins_7_請求書_early");
}

void TestPeriodLedger::order_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("history");
    QTest::addColumn<bool>("descending");

    QTest::newRow("asc") << "asc" << false << false;
    QTest::newRow("desc") << "desc" << false << true;
    QTest::newRow("DESC, history") << "DESC" << true << true;
    QTest::newRow("absent") << kAbsent << true << false;
    // The hostile order text falls back to ascending.
    QTest::newRow("injection") << "desc; drop table Deals" << false << false;
}

void TestPeriodLedger::order()
{
    QFETCH(QString, order);
    QFETCH(bool, history);
    QFETCH(bool, descending);

    setSearchOrder(order);
    const LedgerRead read = m_ledger->Search(m_base, m_period, AllDatesCriteria(history));
    QVERIFY2(read.ok(), qPrintable(read.message));
    // A-02 and B share their deal date: the record number decides, in the same direction.
    QStringList expected = history ? QStringList { m_e, m_a2, m_b, m_c, m_d } : QStringList { m_e, m_a2, m_b, m_d };
    if (descending)
        std::reverse(expected.begin(), expected.end());
    QCOMPARE(RecordNumbers(read), expected);

    // The table is still there after the hostile order text.
    QVERIFY(m_ledger->Search(m_base, m_period, AllDatesCriteria()).ok());
}

void TestPeriodLedger::inclusiveBounds_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("history");
    QTest::addColumn<QStringList>("expected"); // letters of the fixture's deals

    // Both bounds are inclusive: A and B lie on the lower bound.
    QTest::newRow("both bounds hit deals") << "2024-06-01"
                                           << "2024-06-15" << false << QStringList { "A", "B" };
    QTest::newRow("history keeps the deleted one") << "2024-06-01"
                                                   << "2024-06-15" << true << QStringList { "A", "B", "C" };
    QTest::newRow("one day") << "2024-06-30"
                             << "2024-06-30" << false << QStringList { "D" };
    // History view from 2 June: the deleted C on 15 June and D on 30 June.
    QTest::newRow("lower only") << "2024-06-02" << kNotSet << true << QStringList { "C", "D" };
    QTest::newRow("upper only") << kNotSet << "2024-05-31" << false << QStringList { "E" };
    // A lower bound after the upper bound gives no rows and no error.
    QTest::newRow("lower after upper") << "2024-06-30"
                                       << "2024-06-01" << false << QStringList();
}

void TestPeriodLedger::inclusiveBounds()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, history);
    QFETCH(QStringList, expected);

    // Letters name the fixture deals; A stands for its current version, A-02.
    const QMap<QString, QString> byLetter { { "A", m_a2 }, { "B", m_b }, { "C", m_c }, { "D", m_d }, { "E", m_e } };
    QStringList expectedNumbers;
    for (const QString& letter : expected)
        expectedNumbers << byLetter.value(letter);

    LedgerCriteria c = AllDatesCriteria(history);
    c.fromDate = from;
    c.toDate = to;
    const LedgerRead read = m_ledger->Search(m_base, m_period, c);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(RecordNumbers(read), expectedNumbers);
}

void TestPeriodLedger::keywords_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<bool>("history");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("apostrophe in a partner") << "O'Neil" << false << QStringList { "B" };
    // A lone apostrophe matches B, whose partner contains one, since the keyword is compared in
    // storage form.
    QTest::newRow("lone quote") << "'" << false << QStringList { "B" };
    // "c^d" matches the name stored as "c^136d".
    QTest::newRow("caret and backslash in a name") << "c^d" << false << QStringList { "B" };
    // A "%" keyword keeps its LIKE meaning and matches every listed deal.
    QTest::newRow("percent keeps its meaning") << "%" << false << QStringList { "E", "A", "B", "D" };
    QTest::newRow("document type") << "#請求書" << false << QStringList { "E" };
    QTest::newRow("type with quote and caret") << "#見積'書^" << false << QStringList { "B" };
    // "^B" and "^C" are placeholders that keywords() replaces with the real record numbers.
    QTest::newRow("record number") << "^B" << false << QStringList { "B" };
    QTest::newRow("deleted deal by number, history") << "^C" << true << QStringList { "C" };
    // A number term does not bring a deleted deal into the normal view.
    QTest::newRow("deleted deal by number, normal") << "^C" << false << QStringList();
    // Quote-laden text matches nothing and does no harm; the search at the end of keywords() still
    // finds the four deals.
    QTest::newRow("nothing matches") << "\"); drop table Deals; --" << false << QStringList();
}

void TestPeriodLedger::keywords()
{
    QFETCH(QString, keywords);
    QFETCH(bool, history);
    QFETCH(QStringList, expected);

    const QMap<QString, QString> byLetter { { "A", m_a2 }, { "B", m_b }, { "C", m_c }, { "D", m_d }, { "E", m_e } };
    // Replaces the placeholders before searching; keywords without them pass through unchanged.
    keywords.replace("^B", "^" + m_b).replace("^C", "^" + m_c);
    QStringList expectedNumbers;
    for (const QString& letter : expected)
        expectedNumbers << byLetter.value(letter);

    const LedgerRead read = m_ledger->Search(m_base, m_period, AllDatesCriteria(history, keywords));
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(RecordNumbers(read), expectedNumbers);
    // After every search the normal view still lists its four deals.
    QCOMPARE(m_ledger->Search(m_base, m_period, AllDatesCriteria()).rows.size(), size_t(4));
}

void TestPeriodLedger::storedTextsComeBackPlain()
{
    // The database holds the storage form, so a reader that skips the rule shows it.
    {
        DbConnection db = m_store->ConnectDB(m_period);
        QVERIFY(db);
        auto q = db->Query("select DealPartner, DealName from Deals where NO = ?", { m_b });
        QVERIFY(q && q->Next());
        // The apostrophe is stored as "^047" and the caret as "^136".
        QCOMPARE(q->Value(0).toString(), QString("O^047Neil^136"));
        // The backslash is stored as "^134": "a'b\c^d" becomes "a^047b^134c^136d".
        QCOMPARE(q->Value(1).toString(), QString("a^047b^134c^136d"));
        // The query is released before its connection is closed.
        q.reset();
        db->Close();
    }

    LedgerCriteria c = AllDatesCriteria(true, "^" + m_b);
    const LedgerRead read = m_ledger->Search(m_base, m_period, c);
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(read.rows.size(), size_t(1));
    const LedgerRow& row = read.rows.front();
    QCOMPARE(row.partner, QString("O'Neil^"));
    QCOMPARE(row.type, QString("見積'書^"));
    QCOMPARE(row.name, QString("a'b\\c^d"));
    // The amount keeps its sign, and PriceText prints it with a minus sign.
    QCOMPARE(row.price, qint64(-500));
    QCOMPARE(row.PriceText(), QString("-500"));
    QCOMPARE(row.NormalCells(), QStringList({ "2024-06-01", "O'Neil^", "-500", "見積'書^", "a'b\\c^d" }));
    QCOMPARE(row.VersionLine(), today() + "_2024-06-01_O'Neil^_-500_見積'書^_a'b\\c^d");
    QVERIFY2(QFileInfo(row.filePath).isFile(), qPrintable(row.filePath + row.filePathError));

    // ReadDeal also undoes the escapes in the remark, which Search does not return.
    const LedgerDeal deal = m_ledger->ReadDeal(m_base, m_period, m_b);
    QVERIFY2(deal.ok(), qPrintable(deal.message));
    QCOMPARE(deal.remark, QString("x\\y'z^"));
    QCOMPARE(deal.priceText, QString("-500"));
    QCOMPARE(deal.row.partner, QString("O'Neil^"));
}

void TestPeriodLedger::earlierVersions()
{
    // The current version's number, the first version's and a middle one's all name the same deal.
    for (const QString& no : { m_a2, m_a, m_a1 }) {
        const LedgerRead read = m_ledger->EarlierVersions(m_base, m_period, no);
        QVERIFY2(read.ok(), qPrintable(read.message));
        // Only the earlier versions are listed, newest first; the current version is not among
        // them.
        QCOMPARE(RecordNumbers(read), QStringList({ m_a1, m_a }));
        // The correction that made A-01 dates it; the first version has only its registration day.
        QCOMPARE(read.rows[0].VersionLine(), today() + "_2024-06-01_acme_1000_領収書_tables");
        QCOMPARE(read.rows[1].VersionLine(), QString("2024-01-02_2024-06-01_acme_1000_領収書_chairs"));
        // The first version carries RecStatus "NEW" and each correction "UPDATE".
        QCOMPARE(read.rows[1].recStatus, QString("NEW"));
        QCOMPARE(read.rows[0].recStatus, QString("UPDATE"));
        QVERIFY(!read.rows[1].Expandable());
    }

    // A deal never corrected has no earlier versions: the read succeeds with no rows.
    const LedgerRead none = m_ledger->EarlierVersions(m_base, m_period, m_b);
    QVERIFY(none.ok());
    QVERIFY(none.rows.empty());
}

void TestPeriodLedger::prefixIsNoWildcard()
{
    // Taken as LIKE patterns, these would list every replaced version of the period.
    for (const QString& no : { QString("%"), QString("_"), QString("%-01"), QString(m_a.left(13) + "_") }) {
        const LedgerRead read = m_ledger->EarlierVersions(m_base, m_period, no);
        QVERIFY2(read.ok(), qPrintable(read.message));
        QVERIFY2(read.rows.empty(), qPrintable(no));
    }
    // A prefix of a real number still selects by prefix, as the plain statement does.
    QCOMPARE(RecordNumbers(m_ledger->EarlierVersions(m_base, m_period, m_a.left(10))).size(), qsizetype(2));
}

void TestPeriodLedger::readDeal()
{
    const LedgerDeal current = m_ledger->ReadDeal(m_base, m_period, m_a2);
    QVERIFY2(current.ok(), qPrintable(current.message));
    QCOMPARE(current.row.NO, m_a2);
    QCOMPARE(current.row.name, QString("desks"));
    QCOMPARE(current.row.prevNO, m_a1);
    QCOMPARE(current.priceText, QString("1000"));
    QCOMPARE(current.remark, QString("first"));
    // The path is the stored item of the current version.
    QCOMPARE(current.row.filePath, StoredItemOf(periodFolder(), m_a2));

    // A replaced version is read as well (the history view opens it).
    const LedgerDeal old = m_ledger->ReadDeal(m_base, m_period, m_a);
    QVERIFY(old.ok());
    QCOMPARE(old.row.name, QString("chairs"));

    // The deleted deal's remark carries its reason.
    const LedgerDeal deleted = m_ledger->ReadDeal(m_base, m_period, m_c);
    QVERIFY(deleted.ok());
    QVERIFY(deleted.row.Deleted());
    // Deleting appended the reason in brackets to the remark.
    QCOMPARE(deleted.remark, QString("first(削除理由：重複)"));

    const LedgerDeal missing = m_ledger->ReadDeal(m_base, m_period, "19990101000000");
    QCOMPARE(missing.failure, LedgerDeal::NotFound);
    // A number that matches no row gives NotFound with a fixed message.
    QCOMPARE(missing.message, QString("Error: can't find a record"));
    const LedgerDeal quoted = m_ledger->ReadDeal(m_base, m_period, "' or '1'='1");
    // The quoted text is compared as a value, so it matches no record.
    QCOMPARE(quoted.failure, LedgerDeal::NotFound);
}

void TestPeriodLedger::failures()
{
    // No preference node for the window: nothing is read.
    xmlNodePtr node = m_store->XmlPref->GetNode("DealPeriodWindow");
    QVERIFY(node);
    XmlPrefClass::RemoveNode(node);
    // Without the window node no statement is built.
    QVERIFY(!m_ledger->SearchStatement(AllDatesCriteria()));
    LedgerRead read = m_ledger->Search(m_base, m_period, AllDatesCriteria(true));
    QCOMPARE(read.failure, LedgerRead::NoWindowNode);
    QCOMPARE(read.message, QString("can't find DealPeriodWindow"));
    QVERIFY(read.rows.empty());
    // Restores the preferences for the checks that follow.
    writePrefs(QString());

    // A period folder without its database.
    QVERIFY(QDir().mkpath(m_base + "nodb"));
    // The message names the period and the database file below the base folder.
    const QString cantFind = "Can't find：nodb/Kestrovan.db";
    read = m_ledger->Search(m_base, "nodb", AllDatesCriteria());
    QCOMPARE(read.failure, LedgerRead::NoConnection);
    QCOMPARE(read.message, cantFind);
    QVERIFY(read.rows.empty());
    read = m_ledger->EarlierVersions(m_base, "nodb", m_a2);
    QCOMPARE(read.failure, LedgerRead::NoConnection);
    QCOMPARE(read.message, cantFind);
    const LedgerDeal deal = m_ledger->ReadDeal(m_base, "nodb", m_a2);
    QCOMPARE(deal.failure, LedgerDeal::NoConnection);
    QCOMPARE(deal.message, cantFind);
    // Deleting there reports the same, through the data layer.
    QCOMPARE(m_ledger->DeleteDeal(m_base, "nodb", m_a2, "x"), cantFind);

    // A deal that is no current version any more cannot be deleted.
    QCOMPARE(m_ledger->DeleteDeal(m_base, m_period, m_a1, "x"), "NO='" + m_a1 + "' のレコードが見つかりません");
    // Every failure came back as a text; none was shown as a message.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPeriodLedger::errorMidReadKeepsRows()
{
    // An unencrypted period database whose second deal's remark runs over a
    // broken chain of overflow pages: reading that row fails after the first
    // row has been read.
    const QString period = "broken";
    const QString file = m_base + period + "/Kestrovan.db";
    QVERIFY(QDir().mkpath(m_base + period));
    {
        QString error;
        // Opened directly, not through the store, so the file is written without the store's key.
        auto db = SqlDatabase::Open(file, QByteArray(), true, &error);
        QVERIFY2(db, qPrintable(error));
        // Pages of 1024 bytes make the 8000-character remark run over several overflow pages and
        // let the scan below step page by page.
        QVERIFY(db->Exec("PRAGMA page_size = 1024"));
        QVERIFY(db->Exec(QString::fromLatin1(DealsSchema())));
        QVERIFY(db->Exec("CREATE INDEX idx_Hash ON Deals (Hash)"));
        // The (DealDate, NO) index sets the order the rows come back in, so row 1 is read before
        // the broken row 2.
        QVERIFY(db->Exec("CREATE INDEX idx_Order ON Deals (DealDate, NO)"));
        const QString insert = "insert into Deals (NO, DealDate, DealPartner, DealPrice, DealRemark, RecStatus, "
                               "FilePath) values (?, ?, 'p', 1, ?, 'NEW', ?)";
        QVERIFY(db->Exec(insert, { "1", "2024-01-01", "short", "1_x.pdf" }));
        QVERIFY(db->Exec(insert, { "2", "2024-01-02", QString(8000, 'Q'), "2_x.pdf" }));
        QVERIFY(db->Exec(insert, { "3", "2024-01-03", "short", "3_x.pdf" }));
        db->Close();
    }
    QByteArray bytes = ReadFile(file);
    QVERIFY(bytes.size() % 1024 == 0);
    int broken = 0;
    for (qsizetype page = 0; page < bytes.size(); page += 1024) {
        // An overflow page: the next page's number, then the remark's bytes.
        if (bytes.mid(page + 4, 16) == QByteArray(16, 'Q') && bytes.mid(page, 4) != QByteArray(4, '\0')) {
            // Setting the top byte makes the next-page number point far past the end of the file.
            bytes[page] = '\x7f';
            ++broken;
        }
    }
    // At least one page must have been changed, or the read below would not fail.
    QVERIFY(broken > 0);
    QVERIFY(WriteFile(file, bytes));

    for (bool history : { false, true }) {
        m_ui = FakeUiServices();
        const LedgerRead read = m_ledger->Search(m_base, period, AllDatesCriteria(history));
        QCOMPARE(read.failure, LedgerRead::DatabaseError);
        // The message is "Error: " followed by a detail from the database.
        QVERIFY2(read.message.startsWith("Error: ") && read.message.size() > 7, qPrintable(read.message));
        // The row read before the failure is kept.
        QCOMPARE(RecordNumbers(read), QStringList({ "1" }));
        // The data layer said the file is not encrypted; nothing else was shown.
        QCOMPARE(m_ui.messages, QStringList({ period + "(Kestrovan.db) may not be encrypted" }));
    }
}

void TestPeriodLedger::storedPathOutsideThePeriodIsRefused_data()
{
    QTest::addColumn<QString>("stored"); // the FilePath column as stored
    QTest::addColumn<QString>("expected"); // the path below the period folder, or empty when refused

    // "^134" is the storage form of a backslash, so the escaped and the plain form both climb to
    // the parent.
    QTest::newRow("parent, stored escaped") << "..^134x"
                                            << "";
    QTest::newRow("parent, plain") << "..\\x"
                                   << "";
    QTest::newRow("two parents") << "..\\..\\etc\\passwd"
                                 << "";
    QTest::newRow("parent inside") << "deal\\..\\..\\y"
                                   << "";
    // A slash inside a part is refused as well.
    QTest::newRow("slash in a part") << "../../y"
                                     << "";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "";
    QTest::newRow("empty") << ""
                           << "";
    // Backslash-separated parts come back joined by "/" under the period folder.
    QTest::newRow("deal folder and document") << "deal^134doc.pdf"
                                              << "deal/doc.pdf";
    // A hidden item's name starting with "." is accepted.
    QTest::newRow("hidden item") << ".1_x.pdf"
                                 << ".1_x.pdf";
}

void TestPeriodLedger::storedPathOutsideThePeriodIsRefused()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    const QString period = "paths";
    // The period database is created for the first row and reused by the rest.
    if (!QFileInfo::exists(m_base + period + "/Kestrovan.db")) {
        QVERIFY(QDir().mkpath(m_base + period));
        QCOMPARE(m_store->CreateDatabaseFile(period), QString("OK"));
    }
    {
        DbConnection db = m_store->ConnectDB(period);
        QVERIFY(db);
        // Each row starts from an empty table holding only this one deal.
        QVERIFY(db->Exec("delete from Deals"));
        QVERIFY(db->Exec("insert into Deals (NO, DealDate, DealPrice, RecStatus, FilePath) values "
                         "('1', '2024-01-01', 1, 'NEW', ?)",
            { stored }));
        db->Close();
    }

    const LedgerRead read = m_ledger->Search(m_base, period, AllDatesCriteria(true));
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(read.rows.size(), size_t(1));
    const LedgerDeal deal = m_ledger->ReadDeal(m_base, period, "1");
    QVERIFY(deal.ok());
    // Search and ReadDeal apply the same check to the stored path.
    for (const LedgerRow& row : { read.rows.front(), deal.row }) {
        if (expected.isEmpty()) {
            QCOMPARE(row.filePath, QString());
            QVERIFY(!row.filePathError.isEmpty());
        } else {
            QCOMPARE(row.filePath, m_base + period + "/" + expected);
            QCOMPARE(row.filePathError, QString());
        }
    }
}

void TestPeriodLedger::linksOutOfThePeriodAreRefused()
{
    const QString period = "links";
    const QString folder = m_base + period + "/";
    const QString outside = m_docs + "outside/";
    // The expected results below depend on the items this places in the period folder.
    QVERIFY(plantLinkedItems(period, outside));

    // FilePath as stored -> whether the ledger may hand the path out for use.
    const QList<QPair<QString, bool>> cases { { "real.pdf", true }, { "in.pdf", true }, { "out.pdf", false },
        { "dir^134doc.pdf", false }, { "dir^134new.pdf", false }, { "dangling.pdf", false }, { "later.pdf", true } };
    {
        DbConnection db = m_store->ConnectDB(period);
        QVERIFY(db);
        int no = 0;
        // All deals share one date, so the listing returns them in insertion order, numbered from
        // "1".
        for (const auto& c : cases)
            QVERIFY(db->Exec("insert into Deals (NO, DealDate, DealPrice, RecStatus, FilePath) values "
                             "(?, '2024-01-01', 1, 'NEW', ?)",
                { QString::number(++no), c.first }));
        db->Close();
    }
    // Listing looks at no file: every path is handed out as the text names
    // it. The links are found out when the deal is read again to be used.
    const LedgerRead read = m_ledger->Search(m_base, period, AllDatesCriteria());
    QVERIFY2(read.ok(), qPrintable(read.message));
    QCOMPARE(read.rows.size(), size_t(cases.size()));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const LedgerRow& listed = read.rows[size_t(i)];
        QCOMPARE(listed.NO, QString::number(i + 1));
        // The stored text is unescaped and its backslashes become "/".
        QCOMPARE(listed.filePath, folder + UnescapeText(cases[i].first).replace('\\', '/'));
        QVERIFY(listed.filePathError.isEmpty());

        const LedgerDeal deal = m_ledger->ReadDeal(m_base, period, listed.NO);
        QVERIFY2(deal.ok(), qPrintable(deal.message));
        const LedgerRow& row = deal.row;
        if (cases[i].second) {
            QCOMPARE(row.filePath, folder + UnescapeText(cases[i].first));
            QVERIFY(row.filePathError.isEmpty());
        } else {
            QVERIFY2(row.filePath.isEmpty(), qPrintable(cases[i].first));
            QVERIFY(!row.filePathError.isEmpty());
        }
    }
}

void TestPeriodLedger::bounds_data()
{
    QTest::addColumn<QString>("entries"); // the content of BaseFolder; "<none>": no BaseFolder node
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");

    QTest::newRow("entry found") << "<Period FromDate=\"2024-04-01\" ToDate=\"未設定\">Q1</Period>"
                                 << "Q1"
                                 << "2024-04-01" << kNotSet << "";
    // Period names are matched without regard to letter case.
    QTest::newRow("letter case ignored") << "<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">Fy2024</Period>"
                                         << "FY2024"
                                         << "2024-04-01"
                                         << "2025-03-31"
                                         << "";
    // Of two entries with the same name, the first wins.
    QTest::newRow("first of two equal names")
        << "<Period FromDate=\"2024-01-01\">Q1</Period><Period FromDate=\"2025-01-01\">q1</Period>"
        << "Q1"
        << "2024-01-01" << kNotSet << "";
    // One-digit months and days are padded to two digits.
    QTest::newRow("short fields are normalised") << "<Period FromDate=\"2024-4-1\" ToDate=\"2024-12-9\">Q1</Period>"
                                                 << "Q1"
                                                 << "2024-04-01"
                                                 << "2024-12-09"
                                                 << "";
    // An impossible date or garbage leaves the bound unset rather than failing.
    QTest::newRow("invalid bounds are unset") << "<Period FromDate=\"2024-02-30\" ToDate=\"garbage\">Q1</Period>"
                                              << "Q1" << kNotSet << kNotSet << "";
    // A time of day or a five-digit year is not a date either.
    QTest::newRow("time of day is not a date")
        << "<Period FromDate=\"2024-04-01 10:00\" ToDate=\"20245-01-01\">Q1</Period>"
        << "Q1" << kNotSet << kNotSet << "";
    QTest::newRow("absent and empty bounds") << "<Period ToDate=\"\">Q1</Period>"
                                             << "Q1" << kNotSet << kNotSet << "";
    QTest::newRow("no entry") << "<Period FromDate=\"2024-04-01\">Q2</Period>"
                              << "Q1" << kNotSet << kNotSet << "";
    // An entry without text before the match stops the search with an error and empty bounds; one
    // after the match is never reached.
    QTest::newRow("entry without text first")
        << "<Period FromDate=\"2024-01-01\"/><Period FromDate=\"2024-04-01\">Q1</Period>"
        << "Q1"
        << ""
        << ""
        << "can't find period name node";
    QTest::newRow("entry without text after the match") << "<Period FromDate=\"2024-04-01\">Q1</Period><Period/>"
                                                        << "Q1"
                                                        << "2024-04-01" << kNotSet << "";
    // Comments between the entries are skipped.
    QTest::newRow("a comment is no entry") << "<!-- kept by hand --><Period FromDate=\"2024-04-01\">Q1</Period>"
                                           << "Q1"
                                           << "2024-04-01" << kNotSet << "";
    QTest::newRow("no BaseFolder") << "<none>"
                                   << "Q1"
                                   << ""
                                   << ""
                                   << "can't find basefolder";
}

void TestPeriodLedger::bounds()
{
    QFETCH(QString, entries);
    QFETCH(QString, period);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);

    if (entries == "<none>")
        writePrefs(QString(), false);
    else
        writePrefs(entries);
    const PeriodLedger::OpeningBounds b = m_ledger->Bounds(period);
    QCOMPARE(b.message, message);
    QCOMPARE(b.fromDate, from);
    QCOMPARE(b.toDate, to);
}

void TestPeriodLedger::dayShift_data()
{
    QTest::addColumn<QString>("bound");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("before");

    QTest::newRow("leap year February") << "2024-02-28"
                                        << "2024-02-29"
                                        << "2024-02-27";
    QTest::newRow("leap day") << "2024-02-29"
                              << "2024-03-01"
                              << "2024-02-28";
    QTest::newRow("1 March of a leap year") << "2024-03-01"
                                            << "2024-03-02"
                                            << "2024-02-29";
    QTest::newRow("common year February") << "2023-02-28"
                                          << "2023-03-01"
                                          << "2023-02-27";
    // 2100 is no leap year, so the day before 1 March is 28 February.
    QTest::newRow("century without leap day") << "2100-03-01"
                                              << "2100-03-02"
                                              << "2100-02-28";
    QTest::newRow("year end") << "2024-12-31"
                              << "2025-01-01"
                              << "2024-12-30";
    QTest::newRow("new year") << "2025-01-01"
                              << "2025-01-02"
                              << "2024-12-31";
    // Anything that is not a valid date comes back unchanged from both shifts, the unset marker
    // included.
    QTest::newRow("not set") << kNotSet << kNotSet << kNotSet;
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("garbage") << "garbage"
                             << "garbage"
                             << "garbage";
    QTest::newRow("impossible day") << "2023-02-29"
                                    << "2023-02-29"
                                    << "2023-02-29";
    QTest::newRow("five-digit year") << "20245-01-01"
                                     << "20245-01-01"
                                     << "20245-01-01";
}

void TestPeriodLedger::dayShift()
{
    QFETCH(QString, bound);
    QFETCH(QString, after);
    QFETCH(QString, before);

    QCOMPARE(PeriodLedger::DayAfter(bound), after);
    QCOMPARE(PeriodLedger::DayBefore(bound), before);
}

void TestPeriodLedger::rowHelpers_data()
{
    QTest::addColumn<QString>("recUpdate");
    QTest::addColumn<QString>("regDate");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<QString>("recStatus");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("deleted");

    QTest::newRow("corrected") << "2024-07-02 10:11:12"
                               << "2024-06-01 09:00:00" << qint64(1000000) << "UPDATE"
                               << "2024-07-02_2024-06-05_p_1000000_t_n" << false;
    // With no update time the line starts with the registration day.
    QTest::newRow("first version") << ""
                                   << "2024-06-01 09:00:00" << qint64(0) << "NEW"
                                   << "2024-06-01_2024-06-05_p_0_t_n" << false;
    // A text without a blank is taken whole, and a lower-case "delete" still counts as deleted.
    QTest::newRow("texts without a blank count whole") << ""
                                                       << "2024-06-01" << qint64(-42) << "delete"
                                                       << "2024-06-01_2024-06-05_p_-42_t_n" << true;
    // An update text starting with a blank has an empty date part, so the registration day is
    // used.
    QTest::newRow("update day before a blank") << " 10:00"
                                               << "2024-06-01 09:00:00" << qint64(5) << "DELETE"
                                               << "2024-06-01_2024-06-05_p_5_t_n" << true;
    // The largest qint64 amount is printed in full.
    QTest::newRow("largest amount") << "2024-07-02"
                                    << "" << std::numeric_limits<qint64>::max() << "NEW"
                                    << "2024-07-02_2024-06-05_p_9223372036854775807_t_n" << false;
}

void TestPeriodLedger::rowHelpers()
{
    QFETCH(QString, recUpdate);
    QFETCH(QString, regDate);
    QFETCH(qint64, price);
    QFETCH(QString, recStatus);
    QFETCH(QString, line);
    QFETCH(bool, deleted);

    LedgerRow row;
    row.dealDate = "2024-06-05";
    row.partner = "p";
    row.type = "t";
    row.name = "n";
    row.price = price;
    row.recUpdate = recUpdate;
    row.regDate = regDate;
    row.recStatus = recStatus;
    QCOMPARE(row.VersionLine(), line);
    QCOMPARE(row.Deleted(), deleted);
    // The amount cell is the plain decimal text of the price.
    QCOMPARE(row.NormalCells(), QStringList({ "2024-06-05", "p", QString::number(price), "t", "n" }));
}

QTEST_MAIN(TestPeriodLedger)
#include "tst_periodledger.moc"
