// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/PeriodLedger.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/correction/UpdateWindow.h"
#include "ui/ledger/DealPeriodWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QString kNotSet = QStringLiteral("未設定");

} // namespace

// The correction window opened from a ledger of one base folder, left open
// while the preferences are pointed at a copy: its period menu lists the
// first folder's periods, and choosing one whose database is missing makes
// that database in the first folder, never in the copy.
class TestCorrectionBaseFolder : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void periodMenuStaysInShownFolder();
};

void TestCorrectionBaseFolder::initTestCase() { newAppWithKey(QStringLiteral("correction-base-folder-key")); }

void TestCorrectionBaseFolder::init()
{
    QVERIFY(startTest({ kPeriod, QStringLiteral("2025") }));
    QVERIFY(usePrefs({ .periods = { { kPeriod, kNotSet, kNotSet } }, .extraNodes = ledgerNode() + kPartnersNode }));
    QCOMPARE(m_app->CreateDatabaseFile(kPeriod), QStringLiteral("OK"));
}

void TestCorrectionBaseFolder::cleanup() { endTest(); }

void TestCorrectionBaseFolder::periodMenuStaysInShownFolder()
{
    const QString no = addDeal(kPeriod, "20240307100000", "2024-03-07", "Acme Trading", 10);
    QVERIFY(!no.isEmpty());
    DealPeriodWindow* ledger = openLedger();
    ledger->SearchButton->click();
    ledger->SelectRecordListRow(no);
    const LedgerDeal deal = PeriodLedger(*m_app).ReadDeal(m_base, kPeriod, no);
    QVERIFY(deal.ok());
    auto w = std::make_unique<UpdateWindow>(*m_app);
    w->Fill(ledger, deal, QString());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->BaseFolderPath->text(), m_base);
    QCOMPARE(listRows(w->DealPeriod), (QStringList { kPeriod, "2025" }));

    // The copy, with the same periods, becomes the base folder
    const QString copy = m_dir->path() + "/copy/";
    QVERIFY(TestEnv::ChooseBaseFolderCopy(m_base, copy, [this](const QString& base) {
        return usePrefs({ .base = base, .periods = {}, .extraNodes = ledgerNode() + kPartnersNode });
    }));
    QVERIFY(!QFileInfo::exists(m_base + "2025/Kestrovan.db"));
    QVERIFY(!QFileInfo::exists(copy + "2025/Kestrovan.db"));

    w->DealPeriod->setCurrentIndex(1);
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(QFileInfo::exists(m_base + "2025/Kestrovan.db"));
    QVERIFY(!TestEnv::Exists(copy + "2025/Kestrovan.db"));

    // The shown folder gone: the status line says why, and the copy is left alone
    const QString moved = m_dir->path() + "/moved";
    QVERIFY(QDir().rename(m_base, moved));
    const QStringList copyItems = TestEnv::Listing(copy + kPeriod);
    w->DealPeriod->setCurrentIndex(0);
    QVERIFY2(w->StatusLabel->text().contains("ウィンドウを開き直してください"), qPrintable(w->StatusLabel->text()));
    QCOMPARE(TestEnv::Listing(copy + kPeriod), copyItems);
    QVERIFY(QDir().rename(moved, m_base));
    w->close();
}

QTEST_MAIN(TestCorrectionBaseFolder)
#include "tst_correctionbasefolder.moc"
