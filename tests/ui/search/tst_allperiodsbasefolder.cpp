// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/AppTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/search/AllPeriodsTestSupport.h"
#include "ui/search/AllPeriodsWindow.h"
#include "ui/search/DetailWindow.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

const QString kNotSet = QStringLiteral("未設定");
const QString kWindowNode = QStringLiteral("<AllPeriodsWindow SearchOrder=\"asc\"/>\n");

} // namespace

// The cross-period search window keeps the base folder it was opened with
// while the preferences are pointed at a copy in which the deal was deleted
// since: its search, detail and digest check read the first folder; opened
// again for the copy, it lists the copy's periods and none of the old rows.
// Once the first folder is gone, its detail, digest check and export are
// refused in a message box that says so.
class TestAllPeriodsBaseFolder : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keepsItsFolderUntilOpenedAgain();
    void refusesOnceItsFolderIsGone();

private:
    // The window opened on the first folder, which holds one deal in kPeriod;
    // gives the deal's record number.
    QString openWithDeal(AllPeriodsWindow** window);
    // A copy of the first folder (cp -a), chosen as the base folder.
    bool chooseCopy(const QString& copy);

    QPointer<AllPeriodsWindow> m_window;
};

void TestAllPeriodsBaseFolder::initTestCase() { newAppWithKey(QStringLiteral("all-periods-base-folder-key")); }

void TestAllPeriodsBaseFolder::init()
{
    QVERIFY(startTest({ kPeriod }));
    QVERIFY(usePrefs({ .periods = { { kPeriod, kNotSet, kNotSet } }, .extraNodes = kWindowNode + kPartnersNode }));
    QCOMPARE(m_app->CreateDatabaseFile(kPeriod), QStringLiteral("OK"));
}

QString TestAllPeriodsBaseFolder::openWithDeal(AllPeriodsWindow** window)
{
    const QString no = addDeal(kPeriod, "20240301100000", "2024-03-01", "Acme Trading", 100);
    m_window = qobject_cast<AllPeriodsWindow*>(AllPeriodsWindow::OpenFor(*m_app, nullptr, m_base, {}));
    *window = m_window.data();
    return no;
}

bool TestAllPeriodsBaseFolder::chooseCopy(const QString& copy)
{
    return TestEnv::ChooseBaseFolderCopy(m_base, copy, [this](const QString& base) {
        return usePrefs({ .base = base, .periods = {}, .extraNodes = kWindowNode + kPartnersNode });
    });
}

void TestAllPeriodsBaseFolder::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_window.data();
    endTest();
}

void TestAllPeriodsBaseFolder::keepsItsFolderUntilOpenedAgain()
{
    AllPeriodsWindow* w = nullptr;
    const QString no = openWithDeal(&w);
    QVERIFY(!no.isEmpty());
    QVERIFY(w);
    QCOMPARE(listRows(w->PeriodsList), QStringList { kPeriod });

    // A copy with a period of its own, chosen as the base folder; there the deal is deleted.
    const QString copy = m_dir->path() + "/copy/";
    QVERIFY(chooseCopy(copy));
    QVERIFY(QDir().mkpath(copy + "2025"));
    QCOMPARE(m_app->CreateDatabaseFile("2025"), QStringLiteral("OK"));
    QCOMPARE(m_app->DeleteDeal(copy, kPeriod, no, "copy only"), QStringLiteral("OK"));

    // The window still lists and searches the first folder, where the deal is current
    QCOMPARE(listRows(w->PeriodsList), QStringList { kPeriod });
    AllPeriodsTest::SelectPeriods(w, listRows(w->PeriodsList));
    w->SearchButton->click();
    QCOMPARE(AllPeriodsTest::Listed(w), QStringList { kPeriod + ":" + no });
    QCOMPARE(w->StatusLabel->text(), QString());

    // Its detail shows the first folder and the document stored there
    QString detailBase;
    QString detailItem;
    m_ui.modalScripts.enqueue([&](QDialog& dialog) {
        if (auto* detail = qobject_cast<DetailWindow*>(&dialog)) {
            detailBase = detail->findChild<QLabel*>("BaseFolderPath")->text();
            detailItem = detail->IconFilePath->text();
        }
        return 0;
    });
    const QModelIndex row = w->Model()->index(0, 0);
    w->RecordList->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!w->RecordList->visualRect(row).isEmpty());
    // A double click comes after the press of its first click
    QTest::mouseClick(w->RecordList->viewport(), Qt::LeftButton, {}, w->RecordList->visualRect(row).center());
    QTest::mouseDClick(w->RecordList->viewport(), Qt::LeftButton, {}, w->RecordList->visualRect(row).center());
    QCOMPARE(detailBase, m_base);
    QVERIFY2(detailItem.startsWith(m_base + kPeriod + "/"), qPrintable(detailItem));

    // Its digest check finds the first folder's items matching its rows
    m_ui.messages.clear();
    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(m_ui.messages, QStringList { "全件のハッシュ値が一致しました" });

    // Opened again for the copy: the copy's periods, and nothing of the old list
    QCOMPARE(AllPeriodsWindow::OpenFor(*m_app, w, copy, {}), w);
    QCOMPARE(listRows(w->PeriodsList), (QStringList { kPeriod, "2025" }));
    QVERIFY(AllPeriodsTest::Listed(w).isEmpty());
    AllPeriodsTest::SelectPeriods(w, listRows(w->PeriodsList));
    w->SearchButton->click();
    QVERIFY(AllPeriodsTest::Listed(w).isEmpty()); // the deal is deleted there
    QCOMPARE(w->StatusLabel->text(), QString());
}

// The copy chosen and the folder the window shows renamed away: the digest
// check, the export and the detail each show the refusal in a message box;
// the list keeps its rows and selection, the status line stays, no export
// folder is asked for, and nothing is written into the one that would be.
void TestAllPeriodsBaseFolder::refusesOnceItsFolderIsGone()
{
    AllPeriodsWindow* w = nullptr;
    const QString no = openWithDeal(&w);
    QVERIFY(!no.isEmpty());
    QVERIFY(w);
    AllPeriodsTest::SelectPeriods(w, { kPeriod });
    w->SearchButton->click();
    QCOMPARE(AllPeriodsTest::Listed(w), QStringList { kPeriod + ":" + no });

    const QString copy = m_dir->path() + "/copy/";
    QVERIFY(chooseCopy(copy));
    const QStringList copyItems = TestEnv::Listing(copy + kPeriod);
    QVERIFY(QDir().rename(m_base, m_dir->path() + "/moved"));
    const QString refusal = AppTest::BaseFolderRefusalText(m_base);

    const QModelIndex row = w->Model()->index(0, 0);
    w->RecordList->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w->StatusLabel->setText("before");
    const QString exportFolder = m_dir->path() + "/export";
    QVERIFY(QDir().mkpath(exportFolder));
    m_ui.messages.clear();

    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(m_ui.messages, QStringList { refusal });

    m_ui.nextFolders.enqueue(exportFolder);
    w->MenuItem("ExportItem")->trigger();
    QCOMPARE(m_ui.messages, (QStringList { refusal, refusal }));
    QVERIFY(m_ui.folderPrompts.isEmpty());
    QCOMPARE(TestEnv::Listing(exportFolder), QStringList());

    w->RecordList_DoublePressed();
    QCOMPARE(m_ui.messages, (QStringList { refusal, refusal, refusal }));
    QCOMPARE(m_ui.modalRuns, 0);

    QCOMPARE(AllPeriodsTest::Listed(w), QStringList { kPeriod + ":" + no });
    QVERIFY(w->RecordList->selectionModel()->isRowSelected(0, QModelIndex()));
    QCOMPARE(w->StatusLabel->text(), QString("before"));
    QVERIFY(!w->Running());
    QVERIFY(w->MenuItem("ExportItem")->isEnabled());
    QVERIFY(!TestEnv::Exists(m_base));
    QCOMPARE(TestEnv::Listing(copy + kPeriod), copyItems);
}

QTEST_MAIN(TestAllPeriodsBaseFolder)
#include "tst_allperiodsbasefolder.moc"
