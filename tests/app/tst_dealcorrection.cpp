// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AppTestSupport.h"
#include "app/DealCorrection.h"
#include "app/DealFormTest.h"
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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace StoreTest;
using AppTest::Exec;

namespace {

// Refusal expected when the form names no target period: recordAndBoundsRefusals clears
// targetPeriod to get it, and both CheckRecordAndBounds and a direct Save must return exactly this
// text.
const QString kNoPeriod = "取引期間が選択されていません。締められた期間の取引は変更できません";
// Refusal expected when the old period holds a read-only marker file: recordAndBoundsRefusals
// writes that empty file into the period folder, and both CheckRecordAndBounds and Save must give
// exactly this text.
const QString kClosedPeriod = "締められた取引期間の取引は変更できません";

// A store writer that fails every write, as a full disk would.
class FailingWriter : public StoreWriter {
public:
    // Keeps a reference to the real store, which must outlive this writer; failedSaveKeepsDeal
    // builds it on its own stack and puts the store's own writer back before it returns.
    explicit FailingWriter(DocumentStore& real)
        : m_real(real)
    {
    }
    // Each deal write is counted and then refused with a copy error. failedSaveKeepsDeal expects
    // exactly one call, so a save that fails here must not retry the write.
    StoreResult WriteDeal(StoreWriterKind, const StoreTarget&, const DealFields&, bool, bool) override
    {
        ++calls;
        return StoreResult::Failed("NG:CopyTo Error: No space left on device");
    }
    // Only the writes fail: the check on earlier time-stamped files still goes to the real store,
    // so the save sees the stored data as it is.
    bool CheckPreviouslyTimeStampedFile(const QString& document) override
    {
        return m_real.CheckPreviouslyTimeStampedFile(document);
    }
    // Count of WriteDeal calls since construction, read after Save to show how often the save
    // tried to write.
    int calls = 0;

private:
    // Not owned; every non-write call is passed on to it.
    DocumentStore& m_real;
};

// Builds one Period element of the preferences. A null from or to leaves its attribute out, while
// an empty string would write it empty. For example, periodEntry("P3", "2024-04-01", QString())
// gives <Period FromDate="2024-04-01">P3</Period>.
QString periodEntry(const QString& period, const QString& from, const QString& to)
{
    QString entry = "<Period";
    // isNull rather than isEmpty, so that bounds() can tell a missing attribute (null) from the
    // open-bound marker value.
    if (!from.isNull())
        entry += " FromDate=\"" + from + "\"";
    if (!to.isNull())
        entry += " ToDate=\"" + to + "\"";
    // The period name is the element text, and the bounds are attributes.
    return entry + ">" + period + "</Period>";
}

} // namespace

// The correction of a deal without its window, on real period databases and
// stored items: the input checks, the changed items, the bounds of the target
// period, the duplicate check, the save (a move included, with its failures)
// and the digest check of the stored document.
class TestDealCorrection : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all slots and sets up the shared store, entry and correction objects.
    void initTestCase();
    void cleanupTestCase();
    // Runs before each test function and each data row, so every row gets fresh periods and a
    // fresh clock second.
    void init();
    void cleanup();

    // Each _data slot fills the table that QTest feeds, one row at a time, to the slot of the same
    // name.
    void checkInputs_data();
    void checkInputs();
    void cleanedDeal();
    void changedItems_data();
    void changedItems();
    void untouchedDocumentNotListed_data();
    void untouchedDocumentNotListed();
    void alteredStoredDocumentKeepsRecordedDigest();
    void timeStampedDeal_data();
    void timeStampedDeal();
    void changedItemsCannotReadRow_data();
    void changedItemsCannotReadRow();
    void bounds_data();
    void bounds();
    void recordAndBoundsRefusals_data();
    void recordAndBoundsRefusals();
    void duplicateOfOwnDocument();
    void duplicateOfOtherDeals();
    void duplicateOfDroppedFolder();
    void duplicateOfUnreadableDocument();
    void saveInSamePeriod_data();
    void saveInSamePeriod();
    void saveMovesToAnotherPeriod();
    void failedSaveKeepsDeal_data();
    void failedSaveKeepsDeal();
    void storedDigest_data();
    void storedDigest();
    void recordNumberLists_data();
    void recordNumberLists();

private:
    // A null argument means the default: periodEntries falls back to defaultEntries() and
    // inputLimit to a node of 80/80/80/13. An empty inputLimit writes no limit node at all. For
    // timeStamp, both null and empty give stamping turned off.
    void writePrefs(const QString& periodEntries = QString(), const QString& inputLimit = QString(),
        const QString& timeStamp = QString());
    // Both periods of the current test, with the same April-to-March bounds.
    QString defaultEntries() const;
    // A form that passes CheckInputs as it stands. Its record number and document are never
    // created, so it only suits checks that do not read the store.
    CorrectionForm validForm() const;
    // Each call writes into its own numbered subfolder, so repeated names such as receipt.pdf
    // never overwrite an earlier document. Returns an empty string if the write fails.
    QString newDocument(const QByteArray& bytes, const QString& name = "receipt.pdf");
    // Builds a folder with a nested subfolder. a.txt holds the counter, so two folders made by
    // separate calls never have the same bytes and cannot match each other in a duplicate check.
    QString newFolder();
    // Registers a deal as the registration window does; empty on failure (m_failure says why).
    QString registerDeal(const QString& period, const QString& document, const QString& name = "chairs");
    // The correction window's fields for a stored version, as its opener fills them.
    CorrectionForm formFor(const QString& period, const QString& no);
    // Every row of the period's deal table, read through DealFormTest.
    QList<QVariantMap> rows(const QString& period);
    // The first row whose NO equals no, or an empty map when there is none. formFor relies on that
    // empty map.
    QVariantMap row(const QString& period, const QString& no);
    // Names in the period folder, without the database's own files, so the comparisons only see
    // stored documents.
    QStringList itemsOf(const QString& period) const;
    // Runs the flow up to the save; the changed items are checked before.
    StoredDeal correct(const CorrectionForm& form, const QString& reason, QString* changed = nullptr);

    // Record numbers are the second of their registration: the clock moves on
    // a second for each test and wherever a test needs a fresh one.
    FakeWallClock m_clock;
    // Collects message boxes and dialogs. init() empties it, and most tests end by asserting that
    // no message was shown.
    FakeUiServices m_ui;
    // Created once over the shared store and used by registerDeal for every deal a test needs.
    std::unique_ptr<DealEntry> m_entry;
    // The object under test, also created once over the shared store.
    std::unique_ptr<DealCorrection> m_correction;
    // Created and started by the first timeStampedDeal row, reused by later rows, and stopped in
    // cleanupTestCase.
    std::unique_ptr<TestTsa> m_tsa;
    // Shares m_counter with m_period, so for counter 5 the pair is P5 and Q5.
    QString m_other; // a second period, fresh for every test
    // Written by registerDeal with the refusal or outcome text and printed when a registration
    // gives no record number.
    QString m_failure;
};

// startStore comes from StoreFixture. The database password is set here, before init() creates any
// period database.
void TestDealCorrection::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = "deal correction test key";
    m_entry = std::make_unique<DealEntry>(*m_store);
    m_correction = std::make_unique<DealCorrection>(*m_store);
}

// m_tsa is only set once timeStampedDeal has run, so the null check keeps the other runs from
// touching it.
void TestDealCorrection::cleanupTestCase()
{
    if (m_tsa)
        m_tsa->Stop();
}

// Moves the clock one second so the next registration gets a record number unlike the last test's.
// Period names and document folders draw on the same counter, so no two tests share a folder.
void TestDealCorrection::init()
{
    m_clock.Advance(1);
    m_ui.messages.clear();
    m_ui.dialogs.clear();
    m_period = QString("P%1").arg(++m_counter);
    m_other = QString("Q%1").arg(m_counter);
    // Both period folders must exist before writePrefs names them and before their databases are
    // created.
    QVERIFY(QDir().mkpath(m_base + m_period));
    QVERIFY(QDir().mkpath(m_base + m_other));
    writePrefs();
    // Each period needs its database before any deal can be registered; the return value is "OK"
    // on success.
    QCOMPARE(m_store->CreateDatabaseFile(m_period), QString("OK"));
    QCOMPARE(m_store->CreateDatabaseFile(m_other), QString("OK"));
}

// Runs even after a failed check. It puts back the store's own writer, which failedSaveKeepsDeal
// may have swapped, and drops the loaded preferences and time-stamp flag so stamping cannot carry
// over into later tests.
void TestDealCorrection::cleanup()
{
    m_store->SetStoreWriter(m_store.get());
    m_store->XmlPref.reset();
    m_store->tsaEnable = false;
}

// Used whenever writePrefs gets no period entries.
QString TestDealCorrection::defaultEntries() const
{
    return periodEntry(m_period, "2024-04-01", "2025-03-31") + periodEntry(m_other, "2024-04-01", "2025-03-31");
}

// Writes the preferences XML to the file the store reads and then reloads it. loadPreferences must
// return 0. A failing check here only leaves this helper; the calling test is still marked failed.
void TestDealCorrection::writePrefs(const QString& periodEntries, const QString& inputLimit, const QString& timeStamp)
{
    // Root element with its format version attribute, which loadPreferences reads back.
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    // The base folder path is escaped because it lands inside an XML attribute; workingPeriod is
    // written empty.
    xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\">"
        + (periodEntries.isNull() ? defaultEntries() : periodEntries) + "</BaseFolder>\n";
    // The two deal types the form may carry. validForm uses the first, and changedItems switches
    // to the second.
    xml += "<DocType><Type>領収書</Type><Type>請求書</Type></DocType>\n";
    // Null gives the default limits: 80 bytes for name, partner and remark, and 13 for the amount.
    // Any other value, including "", is written as given.
    if (inputLimit.isNull())
        xml += "<InputLimit namebytes=\"80\" partnerbytes=\"80\" remarkbytes=\"80\" pricebytes=\"13\"/>\n";
    else
        xml += inputLimit;
    // isEmpty, not isNull, so "" also means stamping off.
    xml += timeStamp.isEmpty() ? "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n"
                               : timeStamp;
    xml += "</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    // Returns 0 only if the written file was loaded without error.
    QCOMPARE(loadPreferences(), qint64(0));
}

// A form that CheckInputs accepts, used as the base for single-field changes.
CorrectionForm TestDealCorrection::validForm() const
{
    CorrectionForm form;
    form.baseFolderPath = m_base;
    form.oldPeriod = m_period;
    // A fixed record number. No row with it is ever stored, so checks that read the store cannot
    // use this form.
    form.recordNo = "20240601120000";
    form.targetPeriod = m_period;
    form.dealDate = "2024-06-01";
    // Written with a thousands separator, which is accepted because the amount is normalised
    // before it is checked.
    form.priceText = "1,000";
    form.partnerText = "acme";
    form.nameText = "chairs";
    form.remarkText = "two";
    form.dealType = "領収書";
    // The file is never written; only the path's form matters where this is used.
    form.document = m_docs + "receipt.pdf";
    return form;
}

QString TestDealCorrection::newDocument(const QByteArray& bytes, const QString& name)
{
    // For example, counter 12 gives m_docs + "12/receipt.pdf".
    const QString path = m_docs + QString::number(++m_counter) + "/" + name;
    if (!TestEnv::WriteFile(path, bytes))
        return {};
    return path;
}

QString TestDealCorrection::newFolder()
{
    // For example, counter 13 gives m_docs + "13/photos" holding a.txt and sub/b.txt.
    const QString folder = m_docs + QString::number(++m_counter) + "/photos";
    if (!TestEnv::WriteFile(folder + "/a.txt", "a " + QByteArray::number(m_counter))
        || !TestEnv::WriteFile(folder + "/sub/b.txt", "b"))
        return {};
    return folder;
}

// Registers a deal in the same three steps the entry needs, in this order: input check,
// registration check, store. It stops at the first refusal and returns empty. After a store it
// returns the record number, and m_failure holds the outcome text.
QString TestDealCorrection::registerDeal(const QString& period, const QString& document, const QString& name)
{
    DealInput input;
    input.period = period;
    input.dealType = "領収書";
    input.dealDate = "2024-06-01";
    input.nameText = name;
    input.partnerText = "acme";
    input.priceText = "1000";
    input.remarkText = "two";
    input.document = document;
    // Checks and cleans the typed input; the cleaned deal is what the next step receives.
    const CheckedDeal checked = m_entry->CheckInput(input);
    if (!checked.ok()) {
        m_failure = checked.refusal.text;
        return {};
    }
    // The registration check works on the checked deal, not on the raw input.
    const RegistrationCheck check = m_entry->CheckRegistered(period, checked.deal);
    if (!check.ok()) {
        m_failure = check.refusal.text;
        return {};
    }
    // The record number comes from the fake clock's current second.
    const StoredDeal stored = m_entry->StoreNewDeal(period, check.deal);
    // Kept even on success, so a failure text is at hand if recordNo is empty.
    m_failure = stored.outcome.text;
    return stored.recordNo;
}

QList<QVariantMap> TestDealCorrection::rows(const QString& period)
{
    // Reads through the store, so it fails along with the database.
    return DealFormTest::PeriodRows(*m_store, period);
}

QVariantMap TestDealCorrection::row(const QString& period, const QString& no)
{
    // Linear scan. Record numbers are unique within a period, so the first match is the only one.
    for (const QVariantMap& r : rows(period)) {
        if (r.value("NO").toString() == no)
            return r;
    }
    return {};
}

QStringList TestDealCorrection::itemsOf(const QString& period) const
{
    // Lists the period folder itself, hidden dot-named items of deleted versions included.
    QStringList items = Listing(m_base + period);
    // Leaves out every name beginning with the database file name.
    items.removeIf([](const QString& n) { return n.startsWith("Kestrovan.db"); });
    return items;
}

// Fills a form from the stored row. If the row is missing, the form stays default and empty.
CorrectionForm TestDealCorrection::formFor(const QString& period, const QString& no)
{
    CorrectionForm form;
    const QVariantMap r = row(period, no);
    if (r.isEmpty())
        return form;
    form.baseFolderPath = m_base;
    form.oldPeriod = period;
    form.recordNo = no;
    form.targetPeriod = period;
    form.dealDate = r.value("DealDate").toString();
    // Built from the stored integer, so a deal typed as "1,000" comes back as "1000". That is why
    // changedItems lists "1,000" as a changed amount but not "1000".
    form.priceText = QString::number(r.value("DealPrice").toLongLong());
    // The text fields are stored escaped and are unescaped here so the form holds what was typed.
    form.partnerText = UnescapeText(r.value("DealPartner").toString());
    form.nameText = UnescapeText(r.value("DealName").toString());
    form.remarkText = UnescapeText(r.value("DealRemark").toString());
    form.dealType = UnescapeText(r.value("DealType").toString());
    // Resolves the stored relative path to the item inside the period folder. For a folder deal
    // this is the stored ZIP, and for a time-stamped deal the document inside its deal folder.
    form.document = StoredItemPath(m_base, period, UnescapeText(r.value("FilePath").toString())).path;
    // The five values in this order: date, partner, price, type, name. changedItems checks exactly
    // this list.
    form.before = QStringList { form.dealDate, form.partnerText, form.priceText, form.dealType, form.nameText };
    return form;
}

// Runs the whole correction flow through DealFormTest. When changed is given, it receives the
// changed items worked out before the save.
StoredDeal TestDealCorrection::correct(const CorrectionForm& form, const QString& reason, QString* changed)
{
    return DealFormTest::SaveCorrection(*m_correction, form, reason, changed);
}

// ---------------------------------------------------------------------------
// Input checks

void TestDealCorrection::checkInputs_data()
{
    // A comma list of form fields, all set to the same value.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    // Each row's value list is "" for the limits loaded in init(), "none" for preferences without
    // a limit node, or "small" for limits of 10, 10, 5 and 5.
    QTest::addColumn<QString>("limits"); // "": the first run's node; "none": no node; "small": 10, 10, 5
    QTest::addColumn<QString>("refusal"); // empty: accepted

    // Expected refusal texts. A row expects at most one of them.
    const QString noDate = "取引日が設定されていません";
    const QString noPrice = "取引金額が設定されていません";
    const QString noPartner = "取引先が設定されていません";
    const QString noDocument = "電子ファイルが設定されていません";
    const QString nameLong = "取引名の長さが規定を超えています";
    const QString partnerLong = "取引先の長さが規定を超えています";
    const QString badAmount = "金額の入力記述が間違っています";
    const QString amountLong = "金額の長さが規定を超えています";
    const QString badName = "名前に不適切な文字があります";

    // Only the first failing test is reported, in the window's order.
    QTest::newRow("all required empty") << "date,price,partner,document"
                                        << ""
                                        << "" << noDate;
    // With the date valid, the first empty required field is now the price.
    QTest::newRow("price, partner, document empty") << "price,partner,document"
                                                    << ""
                                                    << "" << noPrice;
    QTest::newRow("partner, document empty") << "partner,document"
                                             << ""
                                             << "" << noPartner;
    QTest::newRow("document empty") << "document"
                                    << ""
                                    << "" << noDocument;
    // ASCII blanks alone count as empty.
    QTest::newRow("partner of ASCII blanks") << "partner"
                                             << "   "
                                             << "" << noPartner;
    // An ideographic blank with a tab also counts as empty, even though cleaning keeps ideographic
    // blanks inside text.
    QTest::newRow("partner of ideographic blank and tab") << "partner"
                                                          << "\u3000\t"
                                                          << "" << noPartner;
    QTest::newRow("empty name accepted") << "name"
                                         << ""
                                         << ""
                                         << "";
    // The price gets the same 81 letters, which is not a valid amount, yet the name refusal wins.
    // So the name length is checked before the amount.
    QTest::newRow("name too long before a bad amount") << "name,price" << QString(81, 'n') << "" << nameLong;

    // Byte lengths of the texts as typed: 3 bytes per kanji; blanks and breaks count.
    QTest::newRow("name 80 bytes") << "name" << QString(26, QChar(0x540D)) + "ab"
                                   << ""
                                   << "";
    // 26 three-byte kanji make 78 bytes, plus "abc" makes 81, one over the limit; the row above
    // with "ab" is exactly 80.
    QTest::newRow("name 81 bytes") << "name" << QString(26, QChar(0x540D)) + "abc"
                                   << "" << nameLong;
    // 79 letters plus CR and LF make 81 bytes, so line breaks count toward the limit.
    QTest::newRow("name 81 bytes with a line break") << "name" << QString(79, 'n') + "\r\n"
                                                     << "" << nameLong;
    // 78 letters plus CR LF make exactly 80 and are accepted.
    QTest::newRow("name 80 bytes with a line break") << "name" << QString(78, 'n') + "\r\n"
                                                     << ""
                                                     << "";
    // Exactly the 80-byte partner limit, which is accepted.
    QTest::newRow("partner 80 bytes") << "partner" << QString(80, 'p') << ""
                                      << "";
    QTest::newRow("partner 81 bytes") << "partner" << QString(81, 'p') << "" << partnerLong;
    // With no limit node the defaults still hold: 80 bytes for the name.
    QTest::newRow("no limit node: name 80 bytes") << "name" << QString(80, 'n') << "none"
                                                  << "";
    QTest::newRow("no limit node: name 81 bytes") << "name" << QString(81, 'n') << "none" << nameLong;
    // Without the node the amount limit is 13 digits; the next row's 14 are refused.
    QTest::newRow("no limit node: 13 digits") << "price"
                                              << "1234567890123"
                                              << "none"
                                              << "";
    QTest::newRow("no limit node: 14 digits") << "price"
                                              << "12345678901234"
                                              << "none" << amountLong;
    // With the small limits, 11 letters are one over the name limit of 10.
    QTest::newRow("limits of the node: name") << "name" << QString(11, 'n') << "small" << nameLong;
    QTest::newRow("limits of the node: partner") << "partner" << QString(11, 'p') << "small" << partnerLong;
    // Six digits once the comma is gone, against a limit of 5.
    QTest::newRow("limits of the node: amount") << "price"
                                                << "123,456"
                                                << "small" << amountLong;
    // 500 bytes of remark pass, although the default remark limit is 80, so the remark length is
    // not checked here.
    QTest::newRow("remark of any length") << "remark" << QString(500, 'r') << ""
                                          << "";

    // Name characters and the text rule, as the registration checks them.
    QTest::newRow("slash in the name") << "name"
                                       << "a/b"
                                       << "" << badName;
    // An underscore is refused just like the slash in the row above, and in the partner as well as
    // the name.
    QTest::newRow("underscore in the partner") << "partner"
                                               << "a_b"
                                               << "" << badName;
    // A character outside code page 932 is refused, and the refusal names the character.
    QTest::newRow("name not in code page 932") << "name"
                                               << "caf\u00e9"
                                               << ""
                                               << "使用できない文字が含まれています：\u00e9";
    // A control character in the remark is refused the same way.
    QTest::newRow("remark with a control character") << "remark"
                                                     << "a\x07"
                                                     << ""
                                                     << "使用できない文字が含まれています：\x07";
    // CR LF in the remark is accepted, unlike a control character.
    QTest::newRow("remark with line breaks") << "remark"
                                             << "one\r\ntwo"
                                             << ""
                                             << "";
    // U+301C is accepted because it has a code-page-932 twin, which cleanedDeal shows it being
    // mapped to.
    QTest::newRow("wave dash has a twin") << "name"
                                          << "a\u301Cb"
                                          << ""
                                          << "";

    // The amount, normalised before it is checked.
    QTest::newRow("thousands separator") << "price"
                                         << "1,000"
                                         << ""
                                         << "";
    // Commas are dropped wherever they stand, not only between groups of three digits.
    QTest::newRow("commas anywhere") << "price"
                                     << "1,0,0,0"
                                     << ""
                                     << "";
    // A trailing line break is stripped from the amount.
    QTest::newRow("line break in the amount") << "price"
                                              << "1000\r\n"
                                              << ""
                                              << "";
    // A single "0" is a valid amount.
    QTest::newRow("lone zero") << "price"
                               << "0"
                               << ""
                               << "";
    // A leading zero on a longer amount is refused.
    QTest::newRow("leading zero") << "price"
                                  << "0100"
                                  << "" << badAmount;
    // Commas alone leave nothing after normalising and are refused.
    QTest::newRow("commas only") << "price"
                                 << ",,,"
                                 << "" << badAmount;
    // Only whole numbers are accepted.
    QTest::newRow("decimal point") << "price"
                                   << "1.5"
                                   << "" << badAmount;
    // A sign is refused.
    QTest::newRow("minus sign") << "price"
                                << "-5"
                                << "" << badAmount;
    // Seventeen characters but 13 digits, and accepted. This shows the length limit applies after
    // the commas are removed.
    QTest::newRow("13 digits") << "price"
                               << "1,234,567,890,123"
                               << ""
                               << "";
    // One digit over the default limit.
    QTest::newRow("14 digits") << "price"
                               << "12345678901234"
                               << "" << amountLong;
}

// Sets each listed field of a valid form to the row's value and compares the refusal that
// CheckInputs returns. An empty string means accepted.
void TestDealCorrection::checkInputs()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, limits);
    QFETCH(QString, refusal);
    // "none" passes an empty limit, which writes no limit node.
    if (limits == "none")
        writePrefs(QString(), "");
    else if (limits == "small")
        writePrefs(QString(), "<InputLimit namebytes=\"10\" partnerbytes=\"10\" remarkbytes=\"5\" pricebytes=\"5\"/>");

    CorrectionForm form = validForm();
    for (const QString& f : field.split(','))
        QVERIFY2(DealFormTest::SetField(form, f, value), qPrintable(f));
    QCOMPARE(m_correction->CheckInputs(form), refusal);
    // CheckInputs returns its refusal and shows no message box.
    QVERIFY(m_ui.messages.isEmpty());
}

// Checks that CleanedDeal works only on the form's text: blanks and line breaks go, the document
// is not read, and no digest is made.
void TestDealCorrection::cleanedDeal()
{
    CorrectionForm form = validForm();
    form.nameText = "old chairs\t";
    form.partnerText = "Ac me\r\nCo\u3000Ltd";
    form.remarkText = "line one\r\nline two \u301C";
    form.priceText = "12,000\r\n";
    // The trailing slash must be removed from the folder path.
    form.document = m_docs + "folder/";
    // "12,000\r\n" loses its comma and line break and becomes "12000".
    QCOMPARE(m_correction->NormalisedAmount(form.priceText), QString("12000"));

    const DealFields deal = m_correction->CleanedDeal(form);
    // Tabs and ASCII blanks are removed from inside the name, not just trimmed from its ends.
    QCOMPARE(deal.dealName, QString("oldchairs"));
    // The ideographic blank stays.
    QCOMPARE(deal.dealPartner, QString("AcmeCo\u3000Ltd"));
    // The remark keeps its line breaks; the wave dash becomes its code-page-932 twin.
    QCOMPARE(deal.dealRemark, QString("lineone\r\nlinetwo\uFF5E"));
    QCOMPARE(deal.dealPrice, qint64(12000));
    QCOMPARE(deal.dealDate, form.dealDate);
    QCOMPARE(deal.dealType, form.dealType);
    // "folder/" becomes "folder".
    QCOMPARE(deal.document, m_docs + "folder");
    // Cleaning reads no file, so the digest stays empty until CheckDuplicate prepares a snapshot.
    QVERIFY(deal.hash.isEmpty());
    QVERIFY(!deal.snapshot.prepared());
}

// ---------------------------------------------------------------------------
// Changed items

void TestDealCorrection::changedItems_data()
{
    // For example, "name=tables|date=2024-06-02". The value is everything after the first '='.
    QTest::addColumn<QString>("edits"); // field=value, joined by "|"
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing") << ""
                             << "";
    // Each row names the items ContentItemsUpdated must report, joined by commas.
    QTest::newRow("date") << "date=2024-06-02"
                          << "DealDate";
    QTest::newRow("name") << "name=tables"
                          << "DealName";
    QTest::newRow("partner") << "partner=other"
                             << "DealPartner";
    // The text "1,000" differs from the stored "1000", so the amount is listed even though its
    // value is the same.
    QTest::newRow("amount with a separator, same value") << "price=1,000"
                                                         << "DealPrice";
    // Typed back exactly as stored, nothing is listed.
    QTest::newRow("amount typed back to the stored digits") << "price=1000"
                                                            << "";
    QTest::newRow("type") << "type=請求書"
                          << "DealType";
    // Any document other than the stored item counts as a replacement.
    QTest::newRow("document replaced") << "document=new"
                                       << "DropFilePath";
    // A new target period is reported as DealPeriod.
    QTest::newRow("period") << "period=other"
                            << "DealPeriod";
    QTest::newRow("remark") << "remark=three"
                            << "DealRemark";
    // The comparison is case sensitive.
    QTest::newRow("name differs in letter case only") << "name=Chairs"
                                                      << "DealName";
    QTest::newRow("partner differs in letter case only") << "partner=ACME"
                                                         << "DealPartner";
    // The trailing blank counts as a change even though cleaning would remove it, because the raw
    // text is compared.
    QTest::newRow("blank added to the name") << "name=chairs "
                                             << "DealName";
    // Listed in a fixed order, not in the order the edits were made.
    QTest::newRow("period, name, date: table order") << "period=other|name=tables|date=2024-06-02"
                                                     << "DealDate,DealName,DealPeriod";
    // The full order, with the remark last.
    QTest::newRow("everything: the remark last")
        << "remark=x|period=other|document=new|type=請求書|price=2000|partner=b|name=n|date=2024-06-03"
        << "DealDate,DealName,DealPartner,DealPrice,DealType,DropFilePath,DealPeriod,DealRemark";
}

// Registers a real deal, because ContentItemsUpdated reads the stored row and compares it with the
// form.
void TestDealCorrection::changedItems()
{
    QFETCH(QString, edits);
    QFETCH(QString, expected);
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 changed items"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    // The registration typed "1000", so the stored amount reads back without a separator.
    QCOMPARE(form.before, QStringList({ "2024-06-01", "acme", "1000", "領収書", "chairs" }));

    // SkipEmptyParts makes the "nothing" row apply no edit at all.
    for (const QString& edit : edits.split('|', Qt::SkipEmptyParts)) {
        const QString field = edit.section('=', 0, 0);
        // section(1) without an end keeps any later '=' in the value.
        const QString value = edit.section('=', 1);
        if (field == "date")
            form.dealDate = value;
        else if (field == "name")
            form.nameText = value;
        else if (field == "partner")
            form.partnerText = value;
        else if (field == "price")
            form.priceText = value;
        else if (field == "type")
            form.dealType = value;
        else if (field == "document")
            form.document = newDocument("%PDF-1.4 replacement");
        else if (field == "period")
            form.targetPeriod = m_other;
        else if (field == "remark")
            form.remarkText = value;
    }
    // An empty result means no change.
    QCOMPARE(m_correction->ContentItemsUpdated(form), expected);
    QVERIFY(m_ui.messages.isEmpty());
}

void TestDealCorrection::untouchedDocumentNotListed_data()
{
    // Runs the same check for a file deal and for a folder deal, whose stored item is a ZIP.
    QTest::addColumn<bool>("folder");
    QTest::newRow("file deal") << false;
    QTest::newRow("folder deal (ZIP)") << true;
}

// The stored document opened in the window is the one the row names: not
// listed as replaced, so the new version keeps the recorded digest, and its
// stored copy still matches it.
void TestDealCorrection::untouchedDocumentNotListed()
{
    // Pulls the row's folder flag for the document choice below.
    QFETCH(bool, folder);
    const QString document = folder ? newFolder() : newDocument("%PDF-1.4 untouched");
    const QString no = registerDeal(m_period, document);
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    // Even for a folder deal, the form holds one stored file.
    QVERIFY(QFileInfo(form.document).isFile());
    if (folder)
        QVERIFY2(form.document.endsWith(".zip"), qPrintable(form.document));
    // The stored item that formFor picked is not seen as a replacement.
    QCOMPARE(m_correction->ContentItemsUpdated(form), QString());

    form.nameText = "tables";
    QString changed;
    // Saves with only the name changed.
    const StoredDeal saved = correct(form, "typo", &changed);
    QVERIFY2(saved.ok(), qPrintable(saved.outcome.text));
    // The document is not among the changed items.
    QCOMPARE(changed, QString("DealName"));
    // The new version takes the recorded digest over, instead of hashing a document it thinks is
    // new.
    QCOMPARE(row(m_period, saved.recordNo).value("Hash"), row(m_period, no).value("Hash"));
    const StoredDigestCheck digest = m_correction->CheckStoredDigest(m_base, m_period, saved.recordNo);
    // A clean check means no mismatch and no status text.
    QVERIFY2(!digest.mismatch && digest.status.isEmpty(), qPrintable(digest.status));
}

// A stored document altered outside the program is not taken for a new
// document by a correction of another field: the new version keeps the digest
// recorded at registration, and its digest check reports the difference.
void TestDealCorrection::alteredStoredDocumentKeepsRecordedDigest()
{
    // The document is registered with one set of bytes and later overwritten.
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 original"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    // Overwrites the stored copy directly, so it no longer matches the recorded digest.
    QVERIFY(TestEnv::WriteFile(form.document, "%PDF-1.4 forged"));
    // The digest check already flags the altered copy before any correction.
    QVERIFY(m_correction->CheckStoredDigest(m_base, m_period, no).mismatch);

    form.nameText = "tables";
    QString changed;
    // Corrects the name only, with the stored copy still altered.
    const StoredDeal saved = correct(form, "typo", &changed);
    QVERIFY2(saved.ok(), qPrintable(saved.outcome.text));
    QCOMPARE(changed, QString("DealName"));
    const QString recorded = row(m_period, no).value("Hash").toString();
    // The new version keeps the digest recorded at registration, not the digest of the altered
    // bytes.
    QCOMPARE(row(m_period, saved.recordNo).value("Hash").toString(), recorded);
    // The recorded digest is not the altered file's checksum, so nothing was hashed again.
    QVERIFY(recorded != TestEnv::Sha256Sum(form.document));
    // The new version inherits the mismatch too.
    QVERIFY(m_correction->CheckStoredDigest(m_base, m_period, saved.recordNo).mismatch);
}

void TestDealCorrection::timeStampedDeal_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("time-stamped file") << false;
    QTest::newRow("time-stamped folder") << true;
}

// A deal stored with time stamping lives in a deal folder beside its stamp
// PDF; its document is named through that folder, on both sides alike.
void TestDealCorrection::timeStampedDeal()
{
    QFETCH(bool, folder);
    // Shared certificates. If they cannot be made, ok is false and error says why.
    const TestPki& pki = TestPki::Get();
    QVERIFY2(pki.ok, qPrintable(pki.error));
    // The stamp server starts only once and serves every later row.
    if (!m_tsa) {
        m_tsa = std::make_unique<TestTsa>(pki);
        QVERIFY(m_tsa->Start());
    }
    // The passphrase used to encrypt the certificate password the way the preferences hold it.
    const InstallSecrets secrets = InstallSecrets::Load();
    QVERIFY2(secrets.ok(), qPrintable(secrets.error));
    // Replaces the default TimeStamp node with one that turns stamping on, using the test
    // certificate, the encrypted password and the local server's URL.
    writePrefs(QString(), QString(),
        "<TimeStamp enable=\"true\" pfxpath=\"" + pki.modernP12.toHtmlEscaped() + "\" pfxpassword=\""
            + EncryptWithPassphrase(secrets.passphrase, QString::fromUtf8(TestPki::kPassword)).toHtmlEscaped()
            + "\" tsaurl=\"" + m_tsa->Url().toHtmlEscaped() + "\"/>\n");
    // Loading the preferences turns stamping on for the store; cleanup() turns it off again.
    QVERIFY(m_store->tsaEnable);

    const QString document = folder ? newFolder() : newDocument("%PDF-1.4 stamped");
    const QString no = registerDeal(m_period, document);
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    const QString filePath = UnescapeText(row(m_period, no).value("FilePath").toString());
    // The stored path has a backslash, so the document sits inside a deal folder.
    QVERIFY2(filePath.contains('\\'), qPrintable(filePath));
    CorrectionForm form = formFor(m_period, no);
    QVERIFY(QFileInfo(form.document).isFile());
    // The document resolved through the deal folder is seen as unchanged.
    QCOMPARE(m_correction->ContentItemsUpdated(form), QString());
    const StoredDigestCheck before = m_correction->CheckStoredDigest(m_base, m_period, no);
    QVERIFY2(!before.mismatch && before.status.isEmpty(), qPrintable(before.status));

    form.partnerText = "other";
    // Stamp requests made so far, compared after the save.
    const int requests = m_tsa->RequestCount();
    QString changed;
    const StoredDeal saved = correct(form, "partner", &changed);
    QVERIFY2(saved.ok(), qPrintable(saved.outcome.text));
    QCOMPARE(changed, QString("DealPartner"));
    // The stamp is carried over, not made again for a document taken as new.
    QCOMPARE(m_tsa->RequestCount(), requests);
    // The digest is carried over just as it is for unstamped deals.
    QCOMPARE(row(m_period, saved.recordNo).value("Hash"), row(m_period, no).value("Hash"));
    const StoredDigestCheck after = m_correction->CheckStoredDigest(m_base, m_period, saved.recordNo);
    QVERIFY2(!after.mismatch && after.status.isEmpty(), qPrintable(after.status));
    // Stamping shows no message box along the way.
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
}

void TestDealCorrection::changedItemsCannotReadRow_data()
{
    // Each row sets up one way of failing to read the old row and the message that must be shown.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database") << "nodb"
                                 << "failed to connect DB Error";
    // The record number formatted into the message is the one set in the norow case.
    QTest::newRow("no such deal") << "norow"
                                  << "select DealRemark Error: No Such Deal NO=19990101000000";
    // The error comes from the database, naming the missing column.
    QTest::newRow("query fails") << "column"
                                 << "select DealRemark Error: no such column: DealRemark";
}

// Checks that ContentItemsUpdated answers "NG" and shows exactly one message when it cannot read
// the old row.
void TestDealCorrection::changedItemsCannotReadRow()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 no row"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    if (kind == "nodb")
        QVERIFY(QFile::remove(m_base + m_period + "/Kestrovan.db"));
    else if (kind == "norow")
        form.recordNo = "19990101000000";
    else {
        // Deals without the column the query reads.
        DbConnection db = m_store->ConnectDB(m_period);
        QVERIFY(db);
        QVERIFY(db->Exec("create table Narrow as select NO, nextNO, FilePath, Hash from Deals"));
        QVERIFY(db->Exec("drop table Deals"));
        QVERIFY(db->Exec("alter table Narrow rename to Deals"));
        db->Close();
    }
    // "NG" in place of a list of items, so the caller can tell a failure from no change.
    QCOMPARE(m_correction->ContentItemsUpdated(form), QString("NG"));
    // The reason is shown as exactly one message, not returned.
    QCOMPARE(m_ui.messages, QStringList { message });
}

// ---------------------------------------------------------------------------
// The shown version and the target period's bounds

void TestDealCorrection::bounds_data()
{
    // Each row is the target period's bounds plus a deal date, and whether CheckRecordAndBounds
    // accepts it.
    QTest::addColumn<QString>("from"); // "absent": no attribute
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("date");
    QTest::addColumn<bool>("accepted");
    // Both bounds are inclusive: the first and last days are accepted.
    QTest::newRow("equal to FromDate") << "2024-04-01"
                                       << "2025-03-31"
                                       << "2024-04-01" << true;
    QTest::newRow("equal to ToDate") << "2024-04-01"
                                     << "2025-03-31"
                                     << "2025-03-31" << true;
    // One day outside either bound is refused.
    QTest::newRow("a day before") << "2024-04-01"
                                  << "2025-03-31"
                                  << "2024-03-31" << false;
    QTest::newRow("a day after") << "2024-04-01"
                                 << "2025-03-31"
                                 << "2025-04-01" << false;
    // The open-bound marker value on both sides accepts any date.
    QTest::newRow("open bounds") << "未設定"
                                 << "未設定"
                                 << "1999-01-01" << true;
    QTest::newRow("open end") << "2024-04-01"
                              << "未設定"
                              << "2099-12-31" << true;
    // An open end still keeps the start bound.
    QTest::newRow("open end, before the start") << "2024-04-01"
                                                << "未設定"
                                                << "2024-03-31" << false;
    // Missing attributes act like open bounds.
    QTest::newRow("bounds absent") << "absent"
                                   << "absent"
                                   << "2099-12-31" << true;
    // With no Period entry for the target, any date passes.
    QTest::newRow("no entry for the period") << "none"
                                             << "none"
                                             << "1999-01-01" << true;
}

// The bounds are those of the target period, whatever the old one's are.
void TestDealCorrection::bounds()
{
    // Pulls the row's bounds, date and expected answer.
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, date);
    QFETCH(bool, accepted);
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 bounds"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    // The old period allows only 2024-06-01. Every date in the table lies outside it, so an
    // accepted date shows the old period's bounds are ignored.
    const QString narrowOld = periodEntry(m_period, "2024-06-01", "2024-06-01");
    // "absent" becomes a null string, so periodEntry leaves that attribute out.
    const auto bound = [](const QString& b) { return b == "absent" ? QString() : b; };
    // "none" writes no entry for the target at all.
    writePrefs(from == "none" ? narrowOld : narrowOld + periodEntry(m_other, bound(from), bound(to)));

    CorrectionForm form = formFor(m_period, no);
    // Moves the deal to the other period, whose bounds are the ones set above.
    form.targetPeriod = m_other;
    form.dealDate = date;
    // The out parameter is preset, so the compare shows the call clears it on acceptance and sets
    // it on refusal.
    QString refusal = "not set";
    QCOMPARE(m_correction->CheckRecordAndBounds(form, &refusal), accepted);
    QCOMPARE(refusal, accepted ? QString() : QString("取引日が範囲内ではありません"));
    // Bound refusals come back through the out parameter, not as message boxes.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestDealCorrection::recordAndBoundsRefusals_data()
{
    // Each row breaks one thing and gives the refusal or the message box that must follow, never
    // both.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    QTest::newRow("closed period: no target") << "closed" << kNoPeriod << "";
    QTest::newRow("closed period chosen as it is") << "closed-old" << kClosedPeriod << "";
    // A missing version gives no refusal text, only the shown error naming the record number.
    QTest::newRow("version gone") << "norow"
                                  << ""
                                  << "GetRegDateAndHash Error: No Such Deal NO=19990101000000";
    // A missing old database gives the connection error as a message.
    QTest::newRow("old database gone") << "nodb"
                                       << ""
                                       << "failed to connect DB Error";
}

// Checks that CheckRecordAndBounds refuses a closed or empty target, a missing version and a
// missing old database.
void TestDealCorrection::recordAndBoundsRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 refusals"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    if (kind == "closed")
        form.targetPeriod.clear();
    else if (kind == "closed-old")
        QVERIFY(TestEnv::WriteFile(m_base + m_period + "/Kestrovan.ReadOnly", ""));
    else if (kind == "norow")
        form.recordNo = "19990101000000";
    else
        QVERIFY(QFile::remove(m_base + m_period + "/Kestrovan.db"));
    // Preset so that an untouched value would be seen.
    QString text = "not set";
    QVERIFY(!m_correction->CheckRecordAndBounds(form, &text));
    QCOMPARE(text, refusal);
    // Only the record and database failures show a message.
    QCOMPARE(m_ui.messages, message.isEmpty() ? QStringList() : QStringList { message });

    // A save that gets here anyway writes nothing for a closed period.
    if (kind.startsWith("closed")) {
        // Asks for a move and passes the cleaned deal without a prepared snapshot. The closed
        // period stops it before anything is written.
        const StoredDeal saved = m_correction->Save(form, "DealPeriod", m_correction->CleanedDeal(form), "r");
        QVERIFY(!saved.ok());
        QCOMPARE(saved.outcome.text, refusal);
        // The old period still has only its registration row.
        QCOMPARE(rows(m_period).size(), 1);
    }
}

// ---------------------------------------------------------------------------
// Duplicate check

void TestDealCorrection::duplicateOfOwnDocument()
{
    // Checks that a deal's own stored document is not reported as a duplicate.
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 own"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    // The trailing blank checks that the duplicate check returns the cleaned deal.
    form.nameText = "new name ";
    // The folder contents before the check, for comparing afterwards.
    const QStringList before = itemsOf(m_period);
    {
        const CorrectionDuplicate duplicate = m_correction->CheckDuplicate(form);
        QVERIFY2(duplicate.ok(), qPrintable(duplicate.refusal.text));
        // The shown deal's own document is not counted as another deal.
        QVERIFY(!duplicate.otherDeals);
        QVERIFY(duplicate.warning.isEmpty());
        QVERIFY(duplicate.others.isEmpty());
        // The returned deal is cleaned: blanks are removed.
        QCOMPARE(duplicate.deal.dealName, QString("newname"));
        QCOMPARE(duplicate.deal.document, form.document);
        // The document was read once, into the target period, with its digest.
        QVERIFY(duplicate.deal.snapshot.prepared());
        // The snapshot's digest matches the recorded hash, so the stored copy read here is the
        // same document.
        QCOMPARE(duplicate.deal.snapshot.digest, row(m_period, no).value("Hash").toString());
        // The snapshot is made directly inside the target period folder.
        QCOMPARE(QFileInfo(duplicate.deal.snapshot.folder).absolutePath(), m_base + m_period);
    }
    // The copy goes with the value when it was not stored.
    QCOMPARE(itemsOf(m_period), before);
}

// Checks that two deals registered with the same bytes each report the other as a duplicate.
void TestDealCorrection::duplicateOfOtherDeals()
{
    // Identical bytes in two separate documents, so the digests match.
    const QByteArray bytes = "%PDF-1.4 registered twice";
    const QString first = registerDeal(m_period, newDocument(bytes));
    QVERIFY2(!first.isEmpty(), qPrintable(m_failure));
    // One second later, so the second deal gets a different record number.
    m_clock.Advance(1);
    const QString second = registerDeal(m_period, newDocument(bytes), "copy");
    QVERIFY2(!second.isEmpty(), qPrintable(m_failure));

    // Checked both ways: each deal reports only the other, never itself.
    for (const auto& [shown, other] : { std::pair { first, second }, std::pair { second, first } }) {
        const CorrectionDuplicate duplicate = m_correction->CheckDuplicate(formFor(m_period, shown));
        QVERIFY2(duplicate.ok(), qPrintable(duplicate.refusal.text));
        QVERIFY(duplicate.otherDeals);
        // The warning text used for a dropped file.
        QCOMPARE(duplicate.warning, QString("ドロップした画像は既に登録されています"));
        QCOMPARE(duplicate.others, other);
    }
    // A replacement with the same bytes dropped onto a deal of another period.
    m_clock.Advance(1);
    // Registered a second later in the other period.
    const QString elsewhere = registerDeal(m_other, newDocument("%PDF-1.4 elsewhere"));
    QVERIFY2(!elsewhere.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_other, elsewhere);
    // A new document with the bytes of the first two deals, moved into the period that holds them.
    form.document = newDocument(bytes);
    form.targetPeriod = m_period;
    const CorrectionDuplicate moved = m_correction->CheckDuplicate(form);
    QVERIFY(moved.ok() && moved.otherDeals);
    // Every matching deal of the target period, in registration order and joined by commas.
    QCOMPARE(moved.others, first + "," + second);
}

// Checks that a folder already registered in the target period is reported as a duplicate.
void TestDealCorrection::duplicateOfDroppedFolder()
{
    // The same folder is registered in m_other and later dropped onto another deal.
    const QString folder = newFolder();
    const QString folderDeal = registerDeal(m_other, folder);
    QVERIFY2(!folderDeal.isEmpty(), qPrintable(m_failure));
    m_clock.Advance(1); // record numbers of other periods must differ too
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 to be replaced"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    // Starts from a file deal in the current period.
    CorrectionForm form = formFor(m_period, no);
    form.document = folder;
    // The folder replaces the document and the deal moves to where the folder is already
    // registered.
    form.targetPeriod = m_other;
    const CorrectionDuplicate duplicate = m_correction->CheckDuplicate(form);
    QVERIFY2(duplicate.ok(), qPrintable(duplicate.refusal.text));
    QVERIFY(duplicate.otherDeals);
    // Folders get their own warning text.
    QCOMPARE(duplicate.warning, QString("ドロップしたフォルダは既に登録されています"));
    QCOMPARE(duplicate.others, folderDeal);
    // The snapshot records that it was taken from a folder.
    QVERIFY(duplicate.deal.snapshot.ofFolder);
}

// A document that cannot be read is refused with the store's text at once,
// and leaves nothing behind.
void TestDealCorrection::duplicateOfUnreadableDocument()
{
    // Checks that a missing path or a FIFO is refused at once, leaving nothing behind.
    const QString no = registerDeal(m_period, newDocument("%PDF-1.4 unreadable"));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    // Folder contents to compare after each failed attempt.
    const QStringList before = itemsOf(m_period);
    CorrectionForm form = formFor(m_period, no);
    // "gone" names a path that is never created. "fifo" makes a named pipe, which a plain read
    // would block on.
    for (const QString kind : { "gone", "fifo" }) {
        // The counter keeps the two paths apart.
        form.document = m_docs + kind + QString::number(++m_counter);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(form.document).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        const CorrectionDuplicate duplicate = m_correction->CheckDuplicate(form);
        // The check must give up within five seconds rather than waiting on the pipe.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!duplicate.ok());
        // The refusal is the store's copy error and names the document path.
        QVERIFY2(
            duplicate.refusal.text.startsWith("NG:CopyTo Error: ") && duplicate.refusal.text.contains(form.document),
            qPrintable(duplicate.refusal.text));
        // A failed read leaves no partial copy in the period.
        QCOMPARE(itemsOf(m_period), before);
    }
}

// ---------------------------------------------------------------------------
// Save

void TestDealCorrection::saveInSamePeriod_data()
{
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("reason");
    // For a refused row the stored column is empty, and the reason itself is what gets refused.
    QTest::addColumn<QString>("stored"); // the new version's remark; empty: refused
    // The reason is appended to the remark in the annotation form.
    QTest::newRow("reason appended") << "two"
                                     << "typo"
                                     << "two(更新理由：typo)";
    // An earlier annotation is replaced, not stacked.
    QTest::newRow("earlier reason replaced, not doubled") << "two(更新理由：old)"
                                                          << "new"
                                                          << "two(更新理由：new)";
    // An empty reason still adds an empty annotation.
    QTest::newRow("empty reason still annotates") << ""
                                                  << ""
                                                  << "(更新理由：)";
    // Blanks are removed from the remark before the reason is appended.
    QTest::newRow("blanks of the remark removed") << "a b c"
                                                  << "r"
                                                  << "abc(更新理由：r)";
    // A reason outside code page 932 refuses the save.
    QTest::newRow("reason outside code page 932") << "two"
                                                  << "\u00e9"
                                                  << "";
}

// Checks how a same-period save stores the new version, its remark and its document.
void TestDealCorrection::saveInSamePeriod()
{
    QFETCH(QString, remark);
    QFETCH(QString, reason);
    QFETCH(QString, stored);
    const QString document = newDocument("%PDF-1.4 same period");
    const QString no = registerDeal(m_period, document);
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    form.remarkText = remark;
    // The amount changes from 1000 to 2000, which also shows in the new item's name.
    form.priceText = "2,000";
    const QVariantMap old = row(m_period, no);
    // The relative stored path in FilePath, joined to the period folder.
    const QString oldItem = m_base + m_period + "/" + old.value("FilePath").toString();

    // Saves through the full flow with the row's reason.
    const StoredDeal saved = correct(form, reason);
    // A refused save shows a message box, adds no row and copies no document.
    if (stored.isEmpty()) {
        QVERIFY(!saved.ok());
        QVERIFY(saved.outcome.inMessageBox);
        QCOMPARE(saved.outcome.text, QString("使用できない文字が含まれています：\u00e9"));
        QCOMPARE(rows(m_period).size(), 1);
        QCOMPARE(itemsOf(m_period), QStringList { old.value("FilePath").toString() });
        return;
    }
    QVERIFY2(saved.ok(), qPrintable(saved.outcome.text));
    // The first correction of a record takes the suffix "-01".
    QCOMPARE(saved.recordNo, no + "-01");
    // The outcome text is "OK:" followed by the new record number.
    QCOMPARE(saved.outcome.text, "OK:" + saved.recordNo);

    const QVariantMap previous = row(m_period, no);
    const QVariantMap current = row(m_period, saved.recordNo);
    // Versions are chained: the old row points forward to the new one and the new one points back.
    QCOMPARE(previous.value("nextNO").toString(), saved.recordNo);
    QCOMPARE(current.value("prevNO").toString(), no);
    // The new version has no successor yet.
    QVERIFY(current.value("nextNO").isNull());
    QCOMPARE(current.value("RecStatus").toString(), QString("UPDATE"));
    QCOMPARE(current.value("DealPrice").toLongLong(), qint64(2000));
    QCOMPARE(UnescapeText(current.value("DealRemark").toString()), stored);
    // The digest and registration date carry over from the old version.
    QCOMPARE(current.value("Hash"), old.value("Hash"));
    QCOMPARE(current.value("RegDate"), old.value("RegDate"));
    // Both versions' documents, and nothing else: the duplicate check's copy was used.
    const QString newItem = saved.recordNo + "_2024-06-01_acme_2000.pdf";
    QStringList expected { old.value("FilePath").toString(), newItem };
    expected.sort();
    // Exactly two items: the duplicate check's copy became the new item, with no extra copy.
    QCOMPARE(itemsOf(m_period), expected);
    QCOMPARE(TestEnv::ReadFile(m_base + m_period + "/" + newItem), TestEnv::ReadFile(document));
    // The old version's item is still there with its original bytes.
    QCOMPARE(TestEnv::ReadFile(oldItem), TestEnv::ReadFile(document));
    QVERIFY(m_ui.messages.isEmpty());
}

// Checks that moving a deal to another period writes a new row there and marks the old one
// deleted.
void TestDealCorrection::saveMovesToAnotherPeriod()
{
    const QString document = newDocument("%PDF-1.4 moved");
    const QString no = registerDeal(m_period, document);
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    CorrectionForm form = formFor(m_period, no);
    form.targetPeriod = m_other;
    const QVariantMap old = row(m_period, no);
    // The stored relative name in the old period, before the move renames it.
    const QString item = old.value("FilePath").toString();
    // The move takes a fresh second, so its record number is unlike the registration's.
    m_clock.Advance(1);

    QString changed;
    const StoredDeal saved = correct(form, "wrong year", &changed);
    QVERIFY2(saved.ok(), qPrintable(saved.outcome.text));
    // Only the period changed.
    QCOMPARE(changed, QString("DealPeriod"));

    const QVariantMap moved = row(m_other, saved.recordNo);
    // In the new period the deal starts as NEW, not UPDATE.
    QCOMPARE(moved.value("RecStatus").toString(), QString("NEW"));
    QCOMPARE(moved.value("Hash"), old.value("Hash"));
    QCOMPARE(UnescapeText(moved.value("DealRemark").toString()), QString("two(更新理由：wrong year)"));
    QCOMPARE(
        TestEnv::ReadFile(m_base + m_other + "/" + moved.value("FilePath").toString()), TestEnv::ReadFile(document));
    // The target period holds only the moved item.
    QCOMPARE(itemsOf(m_other), QStringList { moved.value("FilePath").toString() });

    const QVariantMap left = row(m_period, no);
    // The old version stays as a DELETE row.
    QCOMPARE(left.value("RecStatus").toString(), QString("DELETE"));
    // Its item is kept under a hidden name with a leading dot.
    QCOMPARE(left.value("FilePath").toString(), "." + item);
    // The visible name is gone from the old period; only the hidden item is left.
    QCOMPARE(itemsOf(m_period), QStringList { "." + item });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestDealCorrection::failedSaveKeepsDeal_data()
{
    // Which step to break, and whether the save moves the deal.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("move");
    // The failing writer refuses the insert into the target period.
    QTest::newRow("move: insert into the new period fails") << "insert" << true;
    // A file already at the hidden name stops the old item from being renamed.
    QTest::newRow("move: deletion in the old period fails") << "delete" << true;
    // An open read on the target database blocks the commit.
    QTest::newRow("move: commit of the new period fails") << "commit" << true;
    QTest::newRow("same period: insert fails") << "insert" << false;
    // In the same period, the commit that a reader blocks is the old period's own.
    QTest::newRow("same period: commit fails") << "commit" << false;
}

// Whatever step fails, no correction is reported, the deal stays current in
// exactly one period (the old one) with its stored item and its digest, and
// nothing of the failed write is left.
void TestDealCorrection::failedSaveKeepsDeal()
{
    // Pulls the failure kind and the move flag for this row.
    QFETCH(QString, failure);
    QFETCH(bool, move);
    const QString document = newDocument("%PDF-1.4 kept");
    const QString no = registerDeal(m_period, document);
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    const QVariantMap old = row(m_period, no);
    const QString item = old.value("FilePath").toString();
    CorrectionForm form = formFor(m_period, no);
    form.nameText = "tables";
    if (move)
        form.targetPeriod = m_other;
    // Kept before the form goes into the save, for opening the reader below.
    const QString target = form.targetPeriod;
    // Changed items are worked out while the real writer is still in place.
    const QString changed = m_correction->ContentItemsUpdated(form);
    QString refusal;
    // Bounds and record must pass, so any failure comes from the save itself.
    QVERIFY(m_correction->CheckRecordAndBounds(form, &refusal));

    FailingWriter failing(*m_store);
    if (failure == "insert")
        m_store->SetStoreWriter(&failing);
    else if (failure == "delete")
        QVERIFY(TestEnv::WriteFile(m_base + m_period + "/." + item, "in the way"));
    // A reader of the target period's database keeps the commit from its lock.
    DbConnection reader;
    std::unique_ptr<SqlQuery> reading;
    // A started transaction with a stepped query keeps the target database read while the save
    // tries to commit.
    if (failure == "commit") {
        reader = m_store->ConnectDB(target);
        QVERIFY(reader && reader->Begin());
        reading = reader->Query("select count(*) from Deals");
        QVERIFY(reading && reading->Next());
    }
    StoredDeal saved;
    {
        const CorrectionDuplicate duplicate = m_correction->CheckDuplicate(form);
        QVERIFY2(duplicate.ok(), qPrintable(duplicate.refusal.text));
        // Save gets the prepared snapshot from the duplicate check.
        saved = m_correction->Save(form, changed, duplicate.deal, "r");
    }
    // The query is released before the rollback and close, ending the read.
    if (reader) {
        reading.reset();
        (void)reader->Rollback();
        reader->Close();
    }
    // Puts the real writer back before the checks, so that the retry below writes for real.
    m_store->SetStoreWriter(m_store.get());

    QVERIFY(!saved.ok());
    // A failed save reports no record number.
    QVERIFY(saved.recordNo.isEmpty());
    QVERIFY(saved.outcome.inMessageBox);
    QVERIFY(!saved.outcome.text.isEmpty());
    // Exactly one write was tried.
    if (failure == "insert")
        QCOMPARE(failing.calls, 1);
    // The commit failure comes back with this error prefix.
    if (failure == "commit")
        QVERIFY2(saved.outcome.text.startsWith("NG:commit Error: "), qPrintable(saved.outcome.text));

    // The old period's rows are exactly as they were, the row's values included.
    QCOMPARE(rows(m_period), QList<QVariantMap> { old });
    if (move) {
        // A failed move leaves nothing in the target period, neither a row nor an item.
        QVERIFY(rows(m_other).isEmpty());
        QVERIFY2(itemsOf(m_other).isEmpty(), qPrintable(itemsOf(m_other).join(',')));
    }
    // The original item is kept, plus the obstacle file in the delete case.
    QStringList expected { item };
    if (failure == "delete")
        expected << "." + item;
    expected.sort();
    QCOMPARE(itemsOf(m_period), expected);
    // The kept item still holds the document's bytes.
    QCOMPARE(TestEnv::ReadFile(m_base + m_period + "/" + item), TestEnv::ReadFile(document));
    const StoredDigestCheck digest = m_correction->CheckStoredDigest(m_base, m_period, no);
    // The kept item still matches its recorded digest.
    QVERIFY2(!digest.mismatch && digest.status.isEmpty(), qPrintable(digest.status));

    // Once the obstacle is gone the same correction goes through.
    if (failure == "delete")
        QVERIFY(QFile::remove(m_base + m_period + "/." + item));
    // A fresh second for the retry's record number.
    m_clock.Advance(1);
    // With the obstacle gone, the full flow succeeds for the same form.
    const StoredDeal again = correct(form, "r");
    QVERIFY2(again.ok(), qPrintable(again.outcome.text));
}

// ---------------------------------------------------------------------------
// Digest check

void TestDealCorrection::storedDigest_data()
{
    // Each row is one change to the stored deal and the expected mismatch flag and status.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("mismatch");
    QTest::addColumn<QString>("status"); // "$" stands for the stored item's path
    // A status starting with "$" expects exactly the item path followed by the rest. Any other
    // non-empty status only needs to be contained.
    QTest::newRow("unchanged") << "none" << false << "";
    QTest::newRow("one byte changed") << "byte" << true << "";
    // A missing file counts as a mismatch and gets its own status.
    QTest::newRow("stored file deleted") << "missing" << true << "$ not exists";
    QTest::newRow("a FIFO in its place") << "fifo" << true << "$ is not a regular file";
    // Hex digits in another case still match, so the comparison ignores case.
    QTest::newRow("recorded digest in upper case") << "upper" << false << "";
    // An empty recorded digest never matches.
    QTest::newRow("recorded digest empty") << "emptyhash" << true << "";
    QTest::newRow("folder deal (ZIP)") << "folder" << false << "";
    QTest::newRow("store folder") << "storefolder" << false << "";
    // A deal folder holding only the stamp PDF is a mismatch.
    QTest::newRow("store folder without its document") << "emptystorefolder" << true << "";
    // Deleted versions are checked through their hidden item.
    QTest::newRow("deleted version's hidden item") << "deleted" << false << "";
    QTest::newRow("deleted version's hidden item changed") << "deletedchanged" << true << "";
    // Failures to read the record set only the status, not the mismatch flag.
    QTest::newRow("period database missing") << "nodb" << false << "Can't find：";
    QTest::newRow("no such version") << "norow" << false << "NO='19990101000000' のレコードが見つかりません";
    // A stored path that leaves the period folder is not followed.
    QTest::newRow("stored path leaves the period") << "outside" << false << "is nil";
}

// Checks CheckStoredDigest for each kind of stored item and each way of damaging or losing it.
void TestDealCorrection::storedDigest()
{
    QFETCH(QString, kind);
    QFETCH(bool, mismatch);
    QFETCH(QString, status);
    // Only the folder kind registers a folder; the others get a document whose bytes include the
    // kind.
    const QString no
        = registerDeal(m_period, kind == "folder" ? newFolder() : newDocument("%PDF-1.4 digest " + kind.toUtf8()));
    QVERIFY2(!no.isEmpty(), qPrintable(m_failure));
    const QString periodPath = m_base + m_period + "/";
    // Full path of the stored item, adjusted by some cases below.
    QString item = periodPath + row(m_period, no).value("FilePath").toString();
    // Changed only by the norow case.
    QString checkedNo = no;

    if (kind == "byte") {
        QByteArray bytes = TestEnv::ReadFile(item);
        // A single changed byte must be enough for a mismatch.
        bytes[0] = 'X';
        QVERIFY(TestEnv::WriteFile(item, bytes));
    } else if (kind == "missing") {
        QVERIFY(QFile::remove(item));
    } else if (kind == "fifo") {
        QVERIFY(QFile::remove(item));
        // A named pipe replaces the item, so the check must not block on reading it.
        QCOMPARE(::mkfifo(QFile::encodeName(item).constData(), 0600), 0);
    } else if (kind == "upper") {
        const QString hash = row(m_period, no).value("Hash").toString();
        // Skips the seven-character prefix ending in '=' and upper-cases the hex digits, keeping
        // the same digest.
        QVERIFY(Exec(*m_store, m_period, "update Deals set Hash = ? where NO = ?",
            { QString("SHA256=" + hash.mid(7).toUpper()), no }));
    } else if (kind == "emptyhash") {
        QVERIFY(Exec(*m_store, m_period, "update Deals set Hash = '' where NO = ?", { no }));
    } else if (kind == "storefolder" || kind == "emptystorefolder") {
        // A deal folder: the document beside its stamp PDF.
        const QString folder = periodPath + no + "_store";
        // The stamp PDF goes inside a folder named after the record.
        QVERIFY(TestEnv::WriteFile(folder + "/ts_doc.pdf", "%PDF-1.4 stamp"));
        if (kind == "storefolder")
            QVERIFY(QFile::rename(item, folder + "/doc.pdf"));
        // FilePath now names the deal folder instead of the file.
        QVERIFY(Exec(*m_store, m_period, "update Deals set FilePath = ? where NO = ?", { QString(no + "_store"), no }));
    } else if (kind.startsWith("deleted")) {
        // Deleting renames the item to a hidden name, so the path is read again from the row.
        QCOMPARE(m_store->DeleteDeal(m_base, m_period, no, "r"), QString("OK"));
        item = periodPath + row(m_period, no).value("FilePath").toString();
        QVERIFY2(QFileInfo(item).fileName().startsWith('.'), qPrintable(item));
        if (kind == "deletedchanged")
            QVERIFY(TestEnv::WriteFile(item, "changed after deletion"));
    } else if (kind == "nodb") {
        QVERIFY(QFile::remove(periodPath + "Kestrovan.db"));
    } else if (kind == "norow") {
        // A record number that does not exist.
        checkedNo = "19990101000000";
    } else if (kind == "outside") {
        QVERIFY(Exec(*m_store, m_period, "update Deals set FilePath = ? where NO = ?",
            { QString("..\\" + m_other + "\\x.pdf"), no }));
    }

    QElapsedTimer timer;
    timer.start();
    const StoredDigestCheck check = m_correction->CheckStoredDigest(m_base, m_period, checkedNo);
    // The FIFO case must not hang the check.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(check.mismatch, mismatch);
    if (status.startsWith('$'))
        QCOMPARE(check.status, item + status.mid(1));
    else if (status.isEmpty())
        QCOMPARE(check.status, QString());
    else
        QVERIFY2(check.status.contains(status), qPrintable(check.status));
    // The digest check shows no message boxes, even on failure.
    QVERIFY(m_ui.messages.isEmpty());
}

// ---------------------------------------------------------------------------
// Record-number lists

void TestDealCorrection::recordNumberLists_data()
{
    // The record number, a comma list, whether another number is in the list, and the list with
    // this number taken out.
    QTest::addColumn<QString>("no");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("other");
    QTest::addColumn<QString>("without");
    QTest::newRow("itself alone") << "7"
                                  << "7" << false << "";
    // Repeats of the number itself do not count as another.
    QTest::newRow("itself twice") << "7"
                                  << "7,7" << false << "";
    QTest::newRow("another after it") << "7"
                                      << "7,8" << true << "8";
    QTest::newRow("another before it") << "7"
                                       << "8,7" << true << "8";
    QTest::newRow("in the middle") << "7"
                                   << "6,7,8" << true << "6,8";
    // Every occurrence is removed, not just the first.
    QTest::newRow("every occurrence dropped") << "7"
                                              << "7,6,7,8,7" << true << "6,8";
    // Entries are matched whole, so "7-01" is a different number from "7".
    QTest::newRow("versions are other numbers") << "7"
                                                << "7-01,7" << true << "7-01";
    QTest::newRow("others only") << "7"
                                 << "5,6" << true << "5,6";
}

void TestDealCorrection::recordNumberLists()
{
    QFETCH(QString, no);
    QFETCH(QString, list);
    QFETCH(bool, other);
    QFETCH(QString, without);
    // Both functions are static and need no store.
    QCOMPARE(DealCorrection::CheckHaveOtherDealNO(no, list), other);
    QCOMPARE(DealCorrection::RemoveThisNOfrom(no, list), without);
}

// Builds the application object and runs the private slots in the order they are declared.
QTEST_MAIN(TestDealCorrection)
#include "tst_dealcorrection.moc"
