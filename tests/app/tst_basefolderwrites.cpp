// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AllPeriodsSearch.h"
#include "app/AppTestSupport.h"
#include "app/DealCorrection.h"
#include "app/DealEntry.h"
#include "app/DealExport.h"
#include "app/DealFormTest.h"
#include "app/FakeListAccess.h"
#include "app/ListedDigestCheck.h"
#include "app/PeriodLedger.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTest>

using namespace StoreTest;

namespace {

const QString kPeriod = "2024";
const QString kOtherPeriod = "2025";

// DataLayerDeletion: the deal database's own deletion, given the base folder
// with no hold of the caller's around it.
enum class Write { Deletion, DataLayerDeletion, Correction, NewDocument, Move };

} // namespace

Q_DECLARE_METATYPE(Write)

// A window opened on one base folder and left open while the preferences are
// pointed at a copy of it: whatever it then deletes, corrects or moves goes
// wholly into the folder it shows, its rows and its stored items alike, and
// the copy is left as it was. Real period databases and stored items in two
// base folders, the second made from the first with cp -a.
class TestBaseFolderWrites : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void writeStaysInShownFolder_data();
    void writeStaysInShownFolder();
    void searchWindowReadsItsOwnFolder();

private:
    // The preferences naming base as the base folder; the period entries
    // (with bounds) only while they are the first folder's. False (after a
    // warning) when they could not be written or loaded.
    [[nodiscard]] bool pointPreferencesAt(const QString& base, bool withEntries);
    // Registers a deal in the period of the preferences' base folder; its record number.
    QString registerDeal(const QString& period, const QString& document);
    // The correction window's fields for the version, as a ledger of base shows it.
    CorrectionForm formFor(const QString& base, const QString& period, const QString& no);
    // Runs a correction as the window does, up to the save.
    StoredDeal correct(const CorrectionForm& form);
    // Every row of every period of base: each names an item present under
    // its name whose digest is the recorded one, and no item (nor any of our
    // markers or temporaries) is there that no row names. Empty when so,
    // else what is wrong.
    QStringList inconsistencies(const QString& base);
    // Every row of the period under base, read with that folder held.
    QList<QVariantMap> rowsUnder(const QString& base, const QString& period);

    FakeUiServices m_ui;
    std::unique_ptr<DealEntry> m_entry;
    std::unique_ptr<DealCorrection> m_correction;
    std::unique_ptr<PeriodLedger> m_ledger;
    QString m_shown; // the folder the window was opened with, ending with "/"
    QString m_copy; // the copy the preferences name afterwards
    int m_run = 0;
};

void TestBaseFolderWrites::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = "base folder writes test key";
    m_entry = std::make_unique<DealEntry>(*m_store);
    m_correction = std::make_unique<DealCorrection>(*m_store);
    m_ledger = std::make_unique<PeriodLedger>(*m_store);
}

void TestBaseFolderWrites::init()
{
    m_ui.messages.clear();
    m_ui.dialogs.clear();
    ++m_run;
    m_shown = m_base + QString("shown%1/").arg(m_run);
    m_copy = m_base + QString("copy%1/").arg(m_run);
    QVERIFY(QDir().mkpath(m_shown + kPeriod));
    QVERIFY(QDir().mkpath(m_shown + kOtherPeriod));
    QVERIFY(pointPreferencesAt(m_shown, true));
    QCOMPARE(m_store->CreateDatabaseFile(kPeriod), QString("OK"));
    QCOMPARE(m_store->CreateDatabaseFile(kOtherPeriod), QString("OK"));
}

void TestBaseFolderWrites::cleanup() { m_store->XmlPref.reset(); }

bool TestBaseFolderWrites::pointPreferencesAt(const QString& base, bool withEntries)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    xml += "<BaseFolder path=\"" + base.toHtmlEscaped() + "\" workingPeriod=\"\">";
    // Choosing another base folder drops the period entries of the old one.
    if (withEntries) {
        xml += "<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">" + kPeriod + "</Period>";
        xml += "<Period FromDate=\"2025-04-01\" ToDate=\"2026-03-31\">" + kOtherPeriod + "</Period>";
    }
    xml += "</BaseFolder>\n";
    xml += "<DocType><Type>領収書</Type><Type>請求書</Type></DocType>\n";
    xml += "<InputLimit namebytes=\"80\" partnerbytes=\"80\" remarkbytes=\"80\" pricebytes=\"13\"/>\n";
    xml += "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n";
    xml += "<DealPeriodWindow SearchOrder=\"asc\"/>\n<AllPeriodsWindow SearchOrder=\"asc\"/>\n";
    xml += "</Kestrovan>\n";
    if (!TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8())) {
        qWarning("cannot write the preferences");
        return false;
    }
    const qint64 loaded = loadPreferences();
    if (loaded != 0)
        qWarning("LoadPreference gave %lld", static_cast<long long>(loaded));
    return loaded == 0;
}

QString TestBaseFolderWrites::registerDeal(const QString& period, const QString& document)
{
    DealInput input;
    input.period = period;
    input.dealType = "領収書";
    input.dealDate = "2024-06-01";
    input.nameText = "chairs";
    input.partnerText = "acme";
    input.priceText = "1000";
    input.remarkText = "two";
    input.document = document;
    const CheckedDeal checked = m_entry->CheckInput(input);
    if (!checked.ok())
        return "refused: " + checked.refusal.text;
    const RegistrationCheck check = m_entry->CheckRegistered(period, checked.deal);
    if (!check.ok())
        return "refused: " + check.refusal.text;
    const StoredDeal stored = m_entry->StoreNewDeal(period, check.deal);
    return stored.ok() ? stored.recordNo : "refused: " + stored.outcome.text;
}

QList<QVariantMap> TestBaseFolderWrites::rowsUnder(const QString& base, const QString& period)
{
    const DealDatabase::BaseFolderHold hold(*m_store, base);
    return DealFormTest::PeriodRows(*m_store, period);
}

CorrectionForm TestBaseFolderWrites::formFor(const QString& base, const QString& period, const QString& no)
{
    CorrectionForm form;
    const LedgerDeal deal = m_ledger->ReadDeal(base, period, no);
    if (!deal.ok())
        return form;
    form.baseFolderPath = base;
    form.oldPeriod = period;
    form.recordNo = no;
    form.targetPeriod = period;
    form.dealDate = deal.row.dealDate;
    form.priceText = deal.row.PriceText();
    form.partnerText = deal.row.partner;
    form.nameText = deal.row.name;
    form.remarkText = deal.remark;
    form.dealType = deal.row.type;
    form.document = deal.row.filePath;
    form.before = deal.row.NormalCells();
    return form;
}

StoredDeal TestBaseFolderWrites::correct(const CorrectionForm& form)
{
    return DealFormTest::SaveCorrection(*m_correction, form, "typo");
}

QStringList TestBaseFolderWrites::inconsistencies(const QString& base)
{
    QStringList problems;
    for (const QString& period : { kPeriod, kOtherPeriod }) {
        QSet<QString> named;
        for (const QVariantMap& row : rowsUnder(base, period)) {
            const QString no = row.value("NO").toString();
            const QString filePath = UnescapeText(row.value("FilePath").toString());
            named << filePath.section('\\', 0, 0);
            const DocumentStore::StoredItem item = m_store->FindStoredItem(base, period, filePath);
            if (item.outcome != DocumentStore::StoredItem::Found) {
                problems << period + ": " + no + " names " + filePath + ", not there";
                continue;
            }
            if (!SameDigest(row.value("Hash").toString(), TestEnv::Sha256Sum(item.document)))
                problems << period + ": " + no + " digest differs from " + item.document;
        }
        for (const QString& name : Listing(base + period)) {
            if (name != "Kestrovan.db" && !named.contains(name))
                problems << period + ": " + name + " named by no row";
        }
    }
    return problems;
}

// ---------------------------------------------------------------------------

void TestBaseFolderWrites::writeStaysInShownFolder_data()
{
    QTest::addColumn<Write>("write");
    // The shown folder taken away after the switch: nothing is written anywhere.
    QTest::addColumn<bool>("shownGone");

    QTest::newRow("deletion") << Write::Deletion << false;
    QTest::newRow("deletion by the deal database") << Write::DataLayerDeletion << false;
    QTest::newRow("correction") << Write::Correction << false;
    QTest::newRow("correction with a new document") << Write::NewDocument << false;
    QTest::newRow("move to another period") << Write::Move << false;
    QTest::newRow("deletion, shown folder gone") << Write::Deletion << true;
    QTest::newRow("correction, shown folder gone") << Write::Correction << true;
    QTest::newRow("move, shown folder gone") << Write::Move << true;
}

void TestBaseFolderWrites::writeStaysInShownFolder()
{
    QFETCH(Write, write);
    QFETCH(bool, shownGone);

    const QString document = AppTest::WriteDocument(m_docs, QString("receipt%1.pdf").arg(m_run));
    const QString no = registerDeal(kPeriod, document);
    QVERIFY2(!no.startsWith("refused"), qPrintable(no));
    QVERIFY(inconsistencies(m_shown).isEmpty());

    // The window reads the deal to be written while the preferences still name its folder.
    const CorrectionForm opened = formFor(m_shown, kPeriod, no);
    QVERIFY(opened.document.startsWith(m_shown));

    // The user keeps a copy and chooses it as the base folder.
    QVERIFY(TestEnv::ChooseBaseFolderCopy(
        m_shown, m_copy, [this](const QString& copy) { return pointPreferencesAt(copy, false); }));
    const QList<QVariantMap> copyBefore = rowsUnder(m_copy, kPeriod);
    const QStringList copyItemsBefore = Listing(m_copy + kPeriod);
    QCOMPARE(copyBefore.size(), 1);

    const QString moved = m_base + QString("moved%1").arg(m_run);
    if (shownGone)
        QVERIFY(QDir().rename(m_shown, moved));

    QString outcome;
    CorrectionForm form = opened;
    switch (write) {
    case Write::Deletion:
        outcome = m_ledger->DeleteDeal(m_shown, kPeriod, no, "mistaken");
        break;
    case Write::DataLayerDeletion:
        outcome = m_store->DeleteDeal(m_shown, kPeriod, no, "mistaken");
        break;
    case Write::Correction:
        form.nameText = "tables";
        outcome = correct(form).outcome.text;
        break;
    case Write::NewDocument:
        form.document = AppTest::WriteDocument(m_docs, QString("replacement%1.pdf").arg(m_run));
        outcome = correct(form).outcome.text;
        break;
    case Write::Move:
        form.targetPeriod = kOtherPeriod;
        outcome = correct(form).outcome.text;
        break;
    }

    // The copy is as it was, whatever happened to the shown folder.
    QCOMPARE(rowsUnder(m_copy, kPeriod), copyBefore);
    QCOMPARE(rowsUnder(m_copy, kOtherPeriod).size(), 0);
    QCOMPARE(Listing(m_copy + kPeriod), copyItemsBefore);
    const QStringList copyProblems = inconsistencies(m_copy);
    QVERIFY2(copyProblems.isEmpty(), qPrintable(copyProblems.join('\n')));

    if (shownGone) {
        // Refused with the reason, shown at once or in a message box.
        const QString told = outcome + m_ui.messages.join('\n');
        QVERIFY2(told.contains("ウィンドウを開き直してください"), qPrintable(told));
        QVERIFY2(told.contains(m_shown), qPrintable(told));
        QVERIFY(!TestEnv::Exists(m_shown));
        QVERIFY(QDir().rename(moved, m_shown));
        QCOMPARE(rowsUnder(m_shown, kPeriod).size(), 1);
        const QStringList problems = inconsistencies(m_shown);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        return;
    }

    QVERIFY2(outcome.compare("OK", Qt::CaseInsensitive) == 0 || outcome.startsWith("OK:"), qPrintable(outcome));
    const QStringList problems = inconsistencies(m_shown);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));

    // The write itself is in the shown folder.
    const QList<QVariantMap> rows = rowsUnder(m_shown, kPeriod);
    const QList<QVariantMap> others = rowsUnder(m_shown, kOtherPeriod);
    const auto current = [](const QList<QVariantMap>& list) {
        QList<QVariantMap> result;
        for (const QVariantMap& row : list) {
            if (row.value("nextNO").isNull() && row.value("RecStatus").toString() != "DELETE")
                result << row;
        }
        return result;
    };
    switch (write) {
    case Write::Deletion:
    case Write::DataLayerDeletion:
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("RecStatus").toString(), QString("DELETE"));
        QVERIFY(rows.first().value("FilePath").toString().startsWith('.'));
        break;
    case Write::Correction:
    case Write::NewDocument:
        QCOMPARE(rows.size(), 2);
        QCOMPARE(current(rows).size(), 1);
        QCOMPARE(current(rows).first().value("prevNO").toString(), no);
        if (write == Write::Correction) {
            QCOMPARE(UnescapeText(current(rows).first().value("DealName").toString()), QString("tables"));
            QCOMPARE(current(rows).first().value("Hash"), copyBefore.first().value("Hash"));
        } else {
            QCOMPARE(current(rows).first().value("Hash").toString(), TestEnv::Sha256Sum(form.document));
        }
        break;
    case Write::Move:
        QCOMPARE(current(rows).size(), 0);
        QCOMPARE(current(others).size(), 1);
        QCOMPARE(current(others).first().value("Hash"), copyBefore.first().value("Hash"));
        break;
    }
}

// The cross-period search window, opened on the first folder: after the
// preferences name a copy whose deal was since deleted, its search, detail,
// digest check and export still read the first folder's rows and items only;
// once the first folder is gone, its detail, digest check and export are
// refused with the same reason, and nothing is made in the export folder.
void TestBaseFolderWrites::searchWindowReadsItsOwnFolder()
{
    const QString document = AppTest::WriteDocument(m_docs, QString("search%1.pdf").arg(m_run));
    const QString no = registerDeal(kPeriod, document);
    QVERIFY2(!no.startsWith("refused"), qPrintable(no));

    AllPeriodsSearch search(*m_store);
    search.SetBaseFolderPath(search.BaseFolderPath());
    QCOMPARE(search.BaseFolderPath(), m_shown);

    QVERIFY(TestEnv::ChooseBaseFolderCopy(
        m_shown, m_copy, [this](const QString& copy) { return pointPreferencesAt(copy, false); }));
    // In the copy the deal is deleted: its row and item now differ from the first folder's.
    QCOMPARE(m_ledger->DeleteDeal(m_copy, kPeriod, no, "copy only"), QString("OK"));
    QCOMPARE(rowsUnder(m_copy, kPeriod).first().value("RecStatus").toString(), QString("DELETE"));

    QCOMPARE(search.PeriodNames(), (QStringList { kPeriod, kOtherPeriod }));
    const AllPeriodsRead read = search.Search({ kPeriod }, AppTest::AllDatesCriteria());
    QVERIFY2(read.outcome == AllPeriodsRead::Done, qPrintable(read.status));
    QCOMPARE(read.rows.size(), size_t(1));
    QCOMPARE(read.rows.front().row.NO, no);
    QVERIFY(read.rows.front().row.filePath.startsWith(m_shown));

    const LedgerDeal deal = search.ReadDeal(kPeriod, no);
    QVERIFY(deal.ok());
    QCOMPARE(deal.row.recStatus, QString("NEW"));
    QVERIFY(deal.row.filePath.startsWith(m_shown));
    QCOMPARE(TestEnv::ReadFile(deal.row.filePath), TestEnv::ReadFile(document));

    AppTest::FakeList list;
    list.rows << std::make_pair(kPeriod, no);
    ListedDigestCheck check(*m_store);
    const ListedDigestCheck::Result checked = check.Run(search.BaseFolderPath(), list.access());
    QCOMPARE(checked.outcome, ListedDigestCheck::Result::Finished);
    QCOMPARE(checked.mismatches, 0);

    const QString exportFolder = m_base + QString("export%1").arg(m_run);
    QVERIFY(QDir().mkpath(exportFolder));
    DealExport exporter(*m_store);
    QCOMPARE(exporter.CheckFolder(exportFolder), QString());
    DealExport::Progress progress;
    progress.pause = [] { return true; };
    const DealExport::Result exported = exporter.Run(
        exportFolder, { ExportItem { kPeriod, no, deal.row.filePath } }, progress, search.BaseFolderPath());
    QVERIFY2(exported.outcome == DealExport::Result::Done, qPrintable(exported.message));
    bool found = false;
    for (QDirIterator it(exportFolder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        if (TestEnv::ReadFile(it.next()) == TestEnv::ReadFile(document))
            found = true;
    }
    QVERIFY(found);

    // Nothing of the reads changed either folder.
    QVERIFY(inconsistencies(m_shown).isEmpty());
    QVERIFY(inconsistencies(m_copy).isEmpty());

    // The first folder taken away while the copy stays the preferences' base folder.
    const QString moved = m_base + QString("moved%1").arg(m_run);
    QVERIFY(QDir().rename(m_shown, moved));
    const LedgerDeal unread = search.ReadDeal(kPeriod, no);
    QCOMPARE(unread.failure, LedgerDeal::NoConnection);
    const QString refusal = AppTest::BaseFolderRefusalText(m_shown);
    QCOMPARE(unread.message, refusal);

    AppTest::FakeList unchecked;
    unchecked.rows = list.rows;
    const ListedDigestCheck::Result refusedCheck = check.Run(search.BaseFolderPath(), unchecked.access());
    QCOMPARE(refusedCheck.outcome, ListedDigestCheck::Result::Refused);
    QCOMPARE(refusedCheck.message, refusal);
    QVERIFY(unchecked.marks.isEmpty());
    QVERIFY(unchecked.statuses.isEmpty());

    const QString refusedFolder = m_base + QString("export-refused%1").arg(m_run);
    QVERIFY(QDir().mkpath(refusedFolder));
    QCOMPARE(exporter.CheckBaseFolder(search.BaseFolderPath()), refusal);
    const DealExport::Result refusedExport = exporter.Run(
        refusedFolder, { ExportItem { kPeriod, no, deal.row.filePath } }, progress, search.BaseFolderPath());
    QCOMPARE(refusedExport.outcome, DealExport::Result::Failed);
    QCOMPARE(refusedExport.message, refusal);
    QCOMPARE(Listing(refusedFolder), QStringList());

    QVERIFY(inconsistencies(m_copy).isEmpty());
    QVERIFY(QDir().rename(moved, m_shown));
    QVERIFY(inconsistencies(m_shown).isEmpty());
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
}

QTEST_GUILESS_MAIN(TestBaseFolderWrites)
#include "tst_basefolderwrites.moc"
