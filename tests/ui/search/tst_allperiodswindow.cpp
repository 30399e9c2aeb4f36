// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/AppTestSupport.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "core/gui/DoubleClickLabelClass.h"
#include "dealdb/SqlDatabase.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DropCanvas.h"
#include "ui/registration/MainWindow.h"
#include "ui/search/AllPeriodsMenuBar.h"
#include "ui/search/AllPeriodsTestSupport.h"
#include "ui/search/AllPeriodsWindow.h"
#include "ui/search/DetailWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

const QString kNotSet = QStringLiteral("未設定");
const QString kOld = QStringLiteral("2023");
const QString kNew = QStringLiteral("2024");

QString windowNode(const QString& order = QStringLiteral("asc"),
    const QString& frame = QStringLiteral("Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\""))
{
    return QStringLiteral("<AllPeriodsWindow %1 SearchOrder=\"%2\"/>\n").arg(frame, order);
}

} // namespace

class TestAllPeriodsWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designAndMenuBar();
    void periodList();
    void frameRestoredAndRecorded();
    void openedFromMainMenu();

    void searchAcrossPeriods();
    void criteriaNarrowTheList_data();
    void criteriaNarrowTheList();
    void boundsThroughPickersAndDoublePress();
    void searchOrderPerBlock();
    void searchFailures();
    void smallControls();
    void boundsShowWholeDates();
    void pickersFillKeyLine();

    void historyViewAcrossPeriods();
    void historyDatesOfCurrentVersions();
    void deleteKeyEmptiesList();

    void doubleClickOpensDetail();
    void doubleClickFailures();

    void exportRefusals();
    void exportSelectedRows();

    void digestCheckResults();
    void digestCheckMissingItem();
    void runDisablesControlsAndStops();
    void closingDuringDigestCheck();
    void closingDuringExport();

private:
    AllPeriodsWindow* openSearch();
    // Selects the periods (the others deselected).
    static void selectPeriods(AllPeriodsWindow* w, const QStringList& names);
    // "period:NO" of each top-level row, in order.
    static QStringList listed(AllPeriodsWindow* w);
    // "period:NO" of each shown row that is selected.
    static QStringList selectedRows(AllPeriodsWindow* w);
    static void selectShownRow(AllPeriodsWindow* w, int row, bool select = true);
    // Two deals in 2023, two in 2024, one of them deleted.
    void seedTwoPeriods();

    QPointer<AllPeriodsWindow> m_window;
};

void TestAllPeriodsWindow::initTestCase() { newAppWithKey(QStringLiteral("all-periods-window-test-key")); }

void TestAllPeriodsWindow::init()
{
    QVERIFY(startTest({ kOld, kNew }));
    QVERIFY(usePrefs({ .periods = { { kOld, kNotSet, kNotSet }, { kNew, kNotSet, kNotSet } },
        .extraNodes = windowNode() + kPartnersNode }));
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    QCOMPARE(m_app->CreateDatabaseFile(kOld), QStringLiteral("OK"));
    QCOMPARE(m_app->CreateDatabaseFile(kNew), QStringLiteral("OK"));
}

void TestAllPeriodsWindow::cleanup()
{
    // A window closed during a run goes by a deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete m_window.data();
    endTest();
}

AllPeriodsWindow* TestAllPeriodsWindow::openSearch()
{
    delete m_window.data();
    auto* w = new AllPeriodsWindow(*m_app);
    m_window = w;
    w->BaseFolderPath = m_base;
    w->show();
    return w;
}

void TestAllPeriodsWindow::selectPeriods(AllPeriodsWindow* w, const QStringList& names)
{
    AllPeriodsTest::SelectPeriods(w, names);
}

QStringList TestAllPeriodsWindow::listed(AllPeriodsWindow* w) { return AllPeriodsTest::Listed(w); }

QStringList TestAllPeriodsWindow::selectedRows(AllPeriodsWindow* w)
{
    QStringList rows;
    for (const QModelIndex& index : w->ShownRows()) {
        if (w->RecordList->selectionModel()->isRowSelected(index.row(), index.parent()))
            rows << w->Model()->PeriodAt(index) + ":" + w->Model()->RowAt(index)->NO;
    }
    return rows;
}

void TestAllPeriodsWindow::selectShownRow(AllPeriodsWindow* w, int row, bool select)
{
    w->RecordList->selectionModel()->select(w->ShownRows().at(row),
        (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

void TestAllPeriodsWindow::seedTwoPeriods()
{
    QVERIFY(!addDeal(kOld, "20230401100000", "2023-04-01", "Acme Trading", 1000, "領収書", "chairs").isEmpty());
    QVERIFY(!addDeal(kOld, "20230501100000", "2023-05-01", "ベータ商事", 2500, "請求書", "desk").isEmpty());
    QVERIFY(!addDeal(kNew, "20240401100000", "2024-04-01", "Acme Trading", 1000000, "請求書", "lamp").isEmpty());
    QVERIFY(!addDeal(kNew, "20240301100000", "2024-03-01", "O'Brien", 30, "領収書", "pens").isEmpty());
    const QString gone = addDeal(kNew, "20240310100000", "2024-03-10", "Gone", 5);
    QCOMPARE(m_app->DeleteDeal(m_base, kNew, gone, "wrong"), QStringLiteral("OK"));
}

// ---------------------------------------------------------------------------
// Design, period list and frame

void TestAllPeriodsWindow::designAndMenuBar()
{
    AllPeriodsWindow* w = openSearch();
    QCOMPARE(w->objectName(), QStringLiteral("AllPeriodsWindow"));
    QCOMPARE(w->windowTitle(), QStringLiteral("全期間検索"));
    const QList<DesignControl> controls {
        { "RecordList", { 157, 43, 594, 337 }, nullptr },
        { "SearchKeyField", { 230, 11, 344, 22 }, "" },
        { "StatusLabel", { 31, 380, 626, 20 }, "" },
        { "PeriodsList", { 0, 44, 150, 335 }, nullptr },
        { "FromDateTimePicker", { 9, 9, 15, 22 }, nullptr },
        // The design text is replaced when the window opens: no bound set
        { "FromDate", { 31, 11, 65, 20 }, "" },
        { "Label2", { 100, 11, 25, 20 }, "から" },
        { "ToDateTimePicker", { 131, 9, 15, 22 }, nullptr },
        { "ToDate", { 153, 11, 65, 20 }, "" },
        { "HistoryCheck", { 598, 12, 75, 20 }, "履歴表示" },
        { "FromDateLine", { 27, 30, 64, 10 }, nullptr },
        { "ToDateLine", { 152, 30, 64, 10 }, nullptr },
        { "RunningWheel", { 7, 381, 16, 16 }, nullptr },
        { "SearchButton", { 674, 12, 65, 22 }, "検索" },
        { "ClearSearchKeyField", { 576, 12, 16, 20 }, "X" },
        { "StopButton", { 670, 379, 80, 22 }, "停止" },
    };
    QCOMPARE(designDifferences(*w, controls), QString());
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(!w->HistoryCheck->isChecked());
    QVERIFY(w->StopButton->isEnabled() && w->StopButton->isVisible());
    QVERIFY(w->SearchButton->isDefault());
    QVERIFY(!w->StopPushed);
    QCOMPARE(w->PeriodsList->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(w->RecordList->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The five columns with their headings, drawn on light blue
    QCOMPARE(w->Model()->columnCount(), 5);
    const QStringList headings { "取引日", "取引先", "金額", "種別", "取引名" };
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w->Model()->headerData(i, Qt::Horizontal).toString(), headings.at(i));
    QCOMPARE(w->RecordList->header()->metaObject()->className(), "LightBlueHeaderView");

    // Only the key field and the search button take the focus by Tab
    for (QWidget* widget : w->findChildren<QWidget*>()) {
        if (widget != w->SearchKeyField && widget != w->SearchButton && widget->isVisible())
            QVERIFY2(!(widget->focusPolicy() & Qt::TabFocus), qPrintable(widget->objectName()));
    }

    // The menu bar: File, then Edit, items by name in their order
    auto* bar = qobject_cast<AllPeriodsMenuBar*>(w->menuBar());
    QVERIFY(bar);
    QStringList menus;
    for (QAction* menu : bar->actions())
        menus << menu->objectName() + "=" + menu->text();
    QCOMPARE(menus, (QStringList { "FileMenu=ファイル", "EditMenu=編集" }));
    const struct {
        const char* menu;
        QStringList items;
    } order[] = {
        { "FileMenu", { "ExportItem", "UntitledSeparator", "CloseWindow" } },
        { "EditMenu",
            { "EditCut", "EditCopy", "EditPaste", "UntitledSeparator1", "CollapseAll", "ExpandAll", "EditSeparator2",
                "EditSelectAll", "UntitledSeparator0", "CheckHashItem" } },
    };
    for (const auto& m : order) {
        QStringList items;
        for (QAction* item : w->MenuItem(m.menu)->menu()->actions())
            items << item->objectName();
        QCOMPARE(items, m.items);
    }
    const QList<MenuItemDesign> items
        = QList<MenuItemDesign> { { "ExportItem", "エクスポート", QKeySequence("Ctrl+E") } } + resultListMenuItems()
        + QList<MenuItemDesign> { { "CheckHashItem", "ハッシュ値をチェック", QKeySequence("Ctrl+H") } };
    const QString itemDifferences = menuDifferences([w](const QString& name) { return w->MenuItem(name); }, items);
    QVERIFY2(itemDifferences.isEmpty(), qPrintable(itemDifferences));
    for (const char* separator : { "UntitledSeparator", "UntitledSeparator1", "EditSeparator2", "UntitledSeparator0" })
        QVERIFY2(w->MenuItem(separator)->isSeparator(), separator);

    // Never smaller than the design; growing moves and stretches by the anchors
    w->resize(400, 200);
    QTest::qWait(10);
    QVERIFY(w->centralWidget()->width() >= 750 && w->centralWidget()->height() >= 400);
    w->resize(w->width() + 100, w->height() + 50);
    QTRY_COMPARE(w->RecordList->geometry(), QRect(157, 43, 694, 387));
    const QList<DesignControl> grown {
        { "PeriodsList", { 0, 44, 150, 385 }, nullptr },
        { "SearchKeyField", { 230, 11, 444, 22 }, nullptr },
        { "StatusLabel", { 31, 430, 726, 20 }, nullptr },
        { "HistoryCheck", { 698, 12, 75, 20 }, nullptr },
        { "ClearSearchKeyField", { 676, 12, 16, 20 }, nullptr },
        { "SearchButton", { 774, 12, 65, 22 }, nullptr },
        { "StopButton", { 770, 429, 80, 22 }, nullptr },
        { "RunningWheel", { 7, 431, 16, 16 }, nullptr },
        { "FromDate", { 31, 11, 65, 20 }, nullptr },
        { "ToDateLine", { 152, 30, 64, 10 }, nullptr },
    };
    QCOMPARE(designDifferences(*w, grown), QString());

    // One bar for each window: closing one leaves the other's intact
    AllPeriodsWindow second(*m_app);
    QVERIFY(second.menuBar() != w->menuBar());
    QVERIFY(second.MenuItem("CheckHashItem"));
}

void TestAllPeriodsWindow::periodList()
{
    // Period folders of every kind: closed ones listed, the rest never
    QVERIFY(QDir().mkpath(m_base + "b"));
    QVERIFY(QDir().mkpath(m_base + "A"));
    QVERIFY(QDir().mkpath(m_base + "c"));
    QVERIFY(QDir().mkpath(m_base + ".hidden"));
    QVERIFY(TestEnv::WriteFile(m_base + "file.txt", "not a folder"));
    QVERIFY(QFile::link(m_base + "A", m_base + "alias"));
    QVERIFY(TestEnv::WriteFile(m_base + kOld + "/Kestrovan.ReadOnly", ""));

    AllPeriodsWindow* w = openSearch();
    QCOMPARE(listRows(w->PeriodsList), (QStringList { "2023", "2024", "A", "b", "c" }));
    QVERIFY(w->PeriodsList->selectedItems().isEmpty());
    QVERIFY(m_ui.messages.isEmpty());

    // Several periods are selected by Ctrl+click; the name matches in any case
    QListWidget* list = w->PeriodsList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualItemRect(list->item(3)).center());
    QCOMPARE(list->selectedItems().size(), 2);
    QVERIFY(w->IsPeriodSelected("2024"));
    QVERIFY(w->IsPeriodSelected("B"));
    QVERIFY(!w->IsPeriodSelected("A"));
    QVERIFY(!w->IsPeriodSelected("nothing"));
    // Selecting starts nothing
    QCOMPARE(w->Model()->rowCount(), 0);
    QCOMPARE(w->StatusLabel->text(), QString());

    // A base folder without any period folder: an empty list and no message
    QVERIFY(QDir().mkpath(m_dir->path() + "/empty"));
    XmlPrefClass::SetAttribute(m_app->XmlPref->GetNode("BaseFolder"), "path", m_dir->path() + "/empty/");
    AllPeriodsWindow* empty = openSearch();
    QCOMPARE(empty->PeriodsList->count(), 0);
    QVERIFY(m_ui.messages.isEmpty());

    // No base folder in the preferences: the message, and the window opens
    XmlPrefClass::SetAttribute(m_app->XmlPref->GetNode("BaseFolder"), "path", "");
    AllPeriodsWindow* none = openSearch();
    QCOMPARE(m_ui.messages, QStringList { "ベースフォルダが見つかりません" });
    QCOMPARE(none->PeriodsList->count(), 0);
    QVERIFY(none->isVisible());
}

void TestAllPeriodsWindow::frameRestoredAndRecorded()
{
    QVERIFY(usePrefs({ .periods = { { kOld, kNotSet, kNotSet }, { kNew, kNotSet, kNotSet } },
        .extraNodes = windowNode("asc", "Left=\"20\" Top=\"60\" Width=\"760\" Height=\"450\"") }));
    AllPeriodsWindow* w = openSearch();
    QCOMPARE(w->geometry(), QRect(20, 60, 760, 450));
    w->setGeometry(QRect(30, 70, 760, 420));
    QSignalSpy closing(w, &AllPeriodsWindow::Closing);
    // Ctrl+W's item closes the window as its close box does
    w->MenuItem("CloseWindow")->trigger();
    QCOMPARE(closing.size(), 1);
    QVERIFY(!w->isVisible());
    xmlNodePtr node = m_app->XmlPref->GetNode("AllPeriodsWindow");
    QCOMPARE(XmlPrefClass::Attribute(node, "Left"), QStringLiteral("30"));
    QCOMPARE(XmlPrefClass::Attribute(node, "Top"), QStringLiteral("70"));
    QCOMPARE(XmlPrefClass::Attribute(node, "Width"), QStringLiteral("760"));
    QCOMPARE(XmlPrefClass::Attribute(node, "Height"), QStringLiteral("420"));
    // The sort direction beside the frame stays
    QCOMPARE(XmlPrefClass::Attribute(node, "SearchOrder"), QStringLiteral("asc"));
    // The window goes on its own once closed
    QTRY_VERIFY(m_window.isNull());
    AllPeriodsWindow* next = openSearch();
    QCOMPARE(next->geometry(), QRect(30, 70, 760, 420));
}

void TestAllPeriodsWindow::openedFromMainMenu()
{
    MainWindow& main = openWindow();
    QVERIFY(!main.AllPeriodsWin);
    main.AllPeriodsSearch()->trigger();
    QPointer<AllPeriodsWindow> first = qobject_cast<AllPeriodsWindow*>(main.AllPeriodsWin.data());
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->BaseFolderPath, m_base);
    QCOMPARE(first->PeriodsList->count(), 2);

    // Again: the same window, its base folder path set anew, its period list kept
    first->BaseFolderPath.clear();
    QVERIFY(QDir(m_base).mkdir("2025"));
    main.AllPeriodsSearch()->trigger();
    QCOMPARE(main.AllPeriodsWin.data(), first.data());
    QCOMPARE(first->BaseFolderPath, m_base);
    QCOMPARE(first->PeriodsList->count(), 2);

    // Closed, it leaves the main window; the next use makes a new one
    first->close();
    QVERIFY(!main.AllPeriodsWin);
    QTRY_VERIFY(!first);
    main.AllPeriodsSearch()->trigger();
    QPointer<QWidget> second = main.AllPeriodsWin.data();
    QVERIFY(second);
    QCOMPARE(qobject_cast<AllPeriodsWindow*>(second.data())->PeriodsList->count(), 3);

    // The main window's closing closes it
    main.Event_Closing();
    QVERIFY(!main.AllPeriodsWin);
    QTRY_VERIFY(!second);
}

// ---------------------------------------------------------------------------
// Searching

void TestAllPeriodsWindow::searchAcrossPeriods()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    // No period selected: the search does nothing at all
    w->StatusLabel->setText("earlier");
    w->SearchButton->click();
    QCOMPARE(w->Model()->rowCount(), 0);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("earlier"));

    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    // Period by period in name order, each block by date; deleted deals left out
    QCOMPARE(listed(w),
        (QStringList { "2023:20230401100000", "2023:20230501100000", "2024:20240301100000", "2024:20240401100000" }));
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(!w->RunningWheel->isVisible());
    const AllPeriodsModel* model = w->Model();
    QStringList cells;
    for (int c = 0; c < 5; ++c)
        cells << model->index(3, c).data().toString();
    // The amount in plain digits; texts unescaped
    QCOMPARE(cells, (QStringList { "2024-04-01", "Acme Trading", "1000000", "請求書", "lamp" }));
    QCOMPARE(model->index(2, 1).data().toString(), QStringLiteral("O'Brien"));
    QCOMPARE(
        model->index(3, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(model->index(3, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft, Qt::AlignLeft);
    QVERIFY(!model->index(3, 0).data(Qt::ForegroundRole).isValid());
    // Each row's tag: its version, its period and the stored item inside that period
    const LedgerRow* tag = model->RowAt(model->index(0, 0));
    QVERIFY(tag->filePath.startsWith(m_base + kOld + "/"));
    QVERIFY(QFile::exists(tag->filePath));

    // Only one period selected: only its block; a new search replaces the list
    selectPeriods(w, { kNew });
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2024:20240301100000", "2024:20240401100000" }));
}

void TestAllPeriodsWindow::criteriaNarrowTheList_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty line") << "" << QStringList { "2023:A", "2023:B", "2024:C", "2024:D" };
    QTest::newRow("partner in both periods") << "Acme" << QStringList { "2023:A", "2024:C" };
    QTest::newRow("name") << "desk" << QStringList { "2023:B" };
    QTest::newRow("document type") << "#請求書" << QStringList { "2023:B", "2024:C" };
    QTest::newRow("amount") << ">=2,500" << QStringList { "2023:B", "2024:C" };
    QTest::newRow("quote") << "O'Brien" << QStringList { "2024:D" };
    QTest::newRow("record number") << "^20240301100000" << QStringList { "2024:D" };
    QTest::newRow("no match") << "nothing" << QStringList {};
}

void TestAllPeriodsWindow::criteriaNarrowTheList()
{
    QFETCH(QString, keywords);
    QFETCH(QStringList, expected);
    seedTwoPeriods();
    const QMap<QString, QString> letters { { "20230401100000", "A" }, { "20230501100000", "B" },
        { "20240401100000", "C" }, { "20240301100000", "D" } };
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchKeyField->setText(keywords);
    w->SearchButton->click();
    QStringList got;
    for (const QString& row : listed(w)) {
        const QStringList parts = row.split(':');
        got << parts.at(0) + ":" + letters.value(parts.at(1), parts.at(1));
    }
    // Block order stays by period, whatever matched
    std::sort(expected.begin(), expected.end());
    QStringList sorted = got;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, expected);
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(w->StatusLabel->text(), QString());
}

void TestAllPeriodsWindow::boundsThroughPickersAndDoublePress()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    // A date picked shows in its label at once and searches nothing
    w->FromDateTimePicker->SetDate(QDate(2023, 5, 1));
    QCOMPARE(w->FromDate->text(), QStringLiteral("2023-05-01"));
    QCOMPARE(w->Model()->rowCount(), 0);
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:20230501100000", "2024:20240301100000", "2024:20240401100000" }));
    w->ToDateTimePicker->SetDate(QDate(2024, 3, 1));
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:20230501100000", "2024:20240301100000" }));

    // Two presses on a label within 50 ticks clear the bound; the picker
    // keeps its date, and the next search ignores it
    w->FromDate->FirstMouseDownTick = 0;
    QTest::mouseClick(w->FromDate, Qt::LeftButton);
    QCOMPARE(w->FromDate->text(), QStringLiteral("2023-05-01"));
    QTest::mouseClick(w->FromDate, Qt::LeftButton);
    QCOMPARE(w->FromDate->text(), QString());
    QCOMPARE(w->FromDateTimePicker->Date(), QDate(2023, 5, 1));
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:20230401100000", "2023:20230501100000", "2024:20240301100000" }));

    // Presses further apart leave the label as it is
    w->ToDate->FirstMouseDownTick = DoubleClickLabelClass::CurrentTick() - 100;
    QTest::mouseClick(w->ToDate, Qt::LeftButton);
    QCOMPARE(w->ToDate->text(), QStringLiteral("2024-03-01"));
}

void TestAllPeriodsWindow::searchOrderPerBlock()
{
    QVERIFY(!addDeal(kOld, "20230401000002", "2023-04-01", "A", 1).isEmpty());
    QVERIFY(!addDeal(kOld, "20230301000000", "2023-03-01", "B", 2).isEmpty());
    QVERIFY(!addDeal(kOld, "20230401000001", "2023-04-01", "C", 3).isEmpty());
    QVERIFY(!addDeal(kNew, "20240101000000", "2024-01-01", "D", 4).isEmpty());
    QVERIFY(!addDeal(kNew, "20240201000000", "2024-02-01", "E", 5).isEmpty());
    const struct {
        const char* order;
        QStringList expected;
    } cases[] = {
        { "asc",
            { "2023:20230301000000", "2023:20230401000001", "2023:20230401000002", "2024:20240101000000",
                "2024:20240201000000" } },
        { "DESC",
            { "2023:20230401000002", "2023:20230401000001", "2023:20230301000000", "2024:20240201000000",
                "2024:20240101000000" } },
        { "sideways",
            { "2023:20230301000000", "2023:20230401000001", "2023:20230401000002", "2024:20240101000000",
                "2024:20240201000000" } },
    };
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    for (const auto& c : cases) {
        // Read afresh at every search, from the window's own node
        XmlPrefClass::SetAttribute(m_app->XmlPref->GetNode("AllPeriodsWindow"), "SearchOrder", c.order);
        w->SearchButton->click();
        QVERIFY2(listed(w) == c.expected, c.order);
    }
}

void TestAllPeriodsWindow::searchFailures()
{
    seedTwoPeriods();
    // A period folder without a database between the two: the walk stops there
    QVERIFY(QDir().mkpath(m_base + "2023b"));
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, "2023b", kNew });
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:20230401100000", "2023:20230501100000" }));
    QVERIFY2(w->StatusLabel->text().startsWith(QStringLiteral("Can't find：")), qPrintable(w->StatusLabel->text()));
    QVERIFY(w->StatusLabel->text().contains("2023b"));
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(m_ui.messages.isEmpty());

    // A selected period whose folder is gone since the opening is passed over
    QVERIFY(QDir(m_base + "2023b").removeRecursively());
    w->SearchButton->click();
    QCOMPARE(listed(w).size(), 4);
    QCOMPARE(w->StatusLabel->text(), QString());

    // The base folder gone: the list stays, the status says so
    QVERIFY(QDir().rename(m_base, m_dir->path() + "/moved"));
    w->SearchButton->click();
    QCOMPARE(listed(w).size(), 4);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("BaseFolder doesn't exist"));
    QVERIFY(QDir().rename(m_dir->path() + "/moved", m_base));
}

void TestAllPeriodsWindow::smallControls()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kNew });
    // Return in the key field searches once, also with an empty line
    w->SearchKeyField->setFocus();
    QTest::keyClick(w->SearchKeyField, Qt::Key_Return);
    QCOMPARE(listed(w).size(), 2);
    // Return elsewhere presses the default button
    w->Model()->Clear();
    QTest::keyClick(w, Qt::Key_Return);
    QCOMPARE(listed(w).size(), 2);

    // "X" empties the key line and searches nothing
    w->SearchKeyField->setText("Acme");
    w->Model()->Clear();
    QTest::mouseClick(w->ClearSearchKeyField, Qt::LeftButton);
    QCOMPARE(w->SearchKeyField->text(), QString());
    QCOMPARE(w->Model()->rowCount(), 0);

    // Going back to the key field clears the status line
    w->StatusLabel->setText("old news");
    w->RecordList->setFocus();
    w->activateWindow();
    w->SearchKeyField->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(w->StatusLabel->text(), QString());

    // The stop button only sets its flag
    QTest::mouseClick(w->StopButton, Qt::LeftButton);
    QVERIFY(w->StopPushed);
    QVERIFY(m_ui.messages.isEmpty());

    // The key line has no length limit and takes pasted text
    const QString longLine(5000, QChar('a'));
    w->SearchKeyField->setText(longLine);
    QCOMPARE(w->SearchKeyField->text(), longLine);
}

// Every date shows whole in the bound labels, in the font in use, while they
// and their neighbours keep their design places.
void TestAllPeriodsWindow::boundsShowWholeDates()
{
    AllPeriodsWindow* w = openSearch();
    for (QLabel* bound : { static_cast<QLabel*>(w->FromDate), static_cast<QLabel*>(w->ToDate) }) {
        const QString faults = boundLabelFaults(bound);
        QVERIFY2(faults.isEmpty(), qPrintable(bound->objectName() + ": " + faults));
        QVERIFY(QFontInfo(bound->font()).pointSizeF() >= 6);
    }
    const QList<DesignControl> controls = {
        { "FromDateTimePicker", { 9, 9, 15, 22 }, nullptr },
        { "FromDate", { 31, 11, 65, 20 }, nullptr },
        { "Label2", { 100, 11, 25, 20 }, nullptr },
        { "ToDateTimePicker", { 131, 9, 15, 22 }, nullptr },
        { "ToDate", { 153, 11, 65, 20 }, nullptr },
        { "FromDateLine", { 27, 30, 64, 10 }, nullptr },
        { "ToDateLine", { 152, 30, 64, 10 }, nullptr },
        { "SearchKeyField", { 230, 11, 344, 22 }, nullptr },
    };
    QCOMPARE(designDifferences(*w, controls), QString());
    QCOMPARE(w->Label2->font(), w->font());
}

void TestAllPeriodsWindow::pickersFillKeyLine()
{
    AllPeriodsWindow* w = openSearch();
    w->SearchKeyField->setFocus();
    auto pick = [](const QString& text) {
        return [text](QDialog& dialog) { return DialogTest::pickFromList(dialog, text); };
    };
    // "#": "#" and the type in place of the selection
    w->SearchKeyField->setText("abc xyz");
    w->SearchKeyField->setSelection(4, 3);
    m_ui.modalScripts.enqueue(pick("請求書"));
    QTest::keyClicks(w->SearchKeyField, "#");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書"));
    // "@": the partner's name alone at the caret
    m_ui.modalScripts.enqueue(pick("O'Brien"));
    QTest::keyClicks(w->SearchKeyField, " @");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書 O'Brien"));
    // Closed without a pick: the line stays, without "#" or "@"
    QTest::keyClicks(w->SearchKeyField, "#@");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書 O'Brien"));
    QCOMPARE(m_ui.modalRuns, 4);
    QCOMPARE(w->Model()->rowCount(), 0);
}

// ---------------------------------------------------------------------------
// History view

void TestAllPeriodsWindow::historyViewAcrossPeriods()
{
    const QString plain = addDeal(kOld, "20230401000000", "2023-04-01", "Plain", 10, "領収書", "once");
    const QString base = addDeal(kNew, "20240302000000", "2024-03-02", "Corrected", 20, "領収書", "first");
    const QString v1 = correctName(kNew, base, "second");
    QCOMPARE(v1, base + "-01");
    const QString v2 = correctName(kNew, v1, "third");
    QCOMPARE(v2, base + "-02");
    const QString gone = addDeal(kNew, "20240303000000", "2024-03-03", "Deleted", 30);
    QCOMPARE(m_app->DeleteDeal(m_base, kNew, gone, "mistake"), QStringLiteral("OK"));
    // The same base number in the other period is no version of the deal
    QVERIFY(!addDeal(kOld, "20240302000000", "2023-05-02", "Namesake", 40).isEmpty());

    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:" + plain, "2023:20240302000000", "2024:" + v2 }));

    // The switch lays the list out for the history view and searches again
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    AllPeriodsModel* model = w->Model();
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("更新日_取引日_取引先_金額_種別_取引名"));
    QCOMPARE(listed(w), (QStringList { "2023:" + plain, "2023:20240302000000", "2024:" + v2, "2024:" + gone }));
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    QCOMPARE(model->index(2, 0).data().toString(), today + "_2024-03-02_Corrected_20_領収書_third");
    // The deleted deal is red; nothing else is
    QCOMPARE(model->index(3, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    QVERIFY(!model->index(2, 0).data(Qt::ForegroundRole).isValid());
    // Only the corrected deal expands
    QVERIFY(!model->hasChildren(model->index(0, 0)));
    QVERIFY(!model->hasChildren(model->index(1, 0)));
    QVERIFY(model->hasChildren(model->index(2, 0)));

    // Expand all from the menu: the earlier versions of its own period, newest first
    w->MenuItem("ExpandAll")->trigger();
    const QModelIndex corrected = model->index(2, 0);
    QVERIFY(w->RecordList->isExpanded(corrected));
    QCOMPARE(model->rowCount(corrected), 2);
    QCOMPARE(model->RowAt(model->index(0, 0, corrected))->NO, v1);
    QCOMPARE(model->RowAt(model->index(1, 0, corrected))->NO, base);
    QCOMPARE(model->PeriodAt(model->index(1, 0, corrected)), kNew);
    QCOMPARE(model->index(1, 0, corrected).data().toString(), today + "_2024-03-02_Corrected_20_領収書_first");
    QCOMPARE(w->ShownRows().size(), 6);
    // Expanding again changes nothing
    w->MenuItem("ExpandAll")->trigger();
    QCOMPARE(w->ShownRows().size(), 6);
    // Collapse all gives back the current versions in their order
    w->MenuItem("CollapseAll")->trigger();
    QCOMPARE(w->ShownRows().size(), 4);
    QCOMPARE(model->rowCount(corrected), 0);
    QCOMPARE(listed(w), (QStringList { "2023:" + plain, "2023:20240302000000", "2024:" + v2, "2024:" + gone }));

    // The period's database gone: the expansion tells why and adds nothing
    QVERIFY(QFile::rename(m_base + kNew + "/Kestrovan.db", m_base + kNew + "/moved.db"));
    w->RecordList->expand(corrected);
    QCOMPARE(model->rowCount(corrected), 0);
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(m_ui.messages.first().startsWith(QStringLiteral("Can't find：")));
    QVERIFY(QFile::rename(m_base + kNew + "/moved.db", m_base + kNew + "/Kestrovan.db"));

    // Back to the normal view: five columns, nothing expands, nothing red
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    QCOMPARE(model->columnCount(), 5);
    QCOMPARE(listed(w), (QStringList { "2023:" + plain, "2023:20240302000000", "2024:" + v2 }));
    w->MenuItem("ExpandAll")->trigger();
    QCOMPARE(w->ShownRows().size(), 3);

    // With no period selected the switch leaves the rows under the new layout
    selectPeriods(w, {});
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(listed(w), (QStringList { "2023:" + plain, "2023:20240302000000", "2024:" + v2 }));
}

// Each registration, correction and deletion on a day of its own: a current
// version is dated by its last change only when it has an earlier version.
void TestAllPeriodsWindow::historyDatesOfCurrentVersions()
{
    const QString plain = addDeal(kNew, "20240301000000", "2024-03-01", "Plain", 10, "領収書", "once");
    const QString corrected = addDeal(kNew, "20240302000000", "2024-03-02", "Corrected", 20, "領収書", "first");
    const QString correction = correctName(kNew, corrected, "second");
    const QString gone = addDeal(kNew, "20240303000000", "2024-03-03", "Deleted", 30, "領収書", "gone");
    const QString both = addDeal(kNew, "20240304000000", "2024-03-04", "Both", 40, "領収書", "first");
    const QString bothCorrection = correctName(kNew, both, "second");
    QVERIFY(!correction.isEmpty() && !bothCorrection.isEmpty());
    QCOMPARE(m_app->DeleteDeal(m_base, kNew, gone, "mistake"), QStringLiteral("OK"));
    QCOMPARE(m_app->DeleteDeal(m_base, kNew, bothCorrection, "mistake"), QStringLiteral("OK"));
    const struct {
        QString no;
        const char* regDate;
        const char* recUpdate; // null: NULL, as a first version has it
    } dates[] = {
        { plain, "2024-04-01 09:00:00", nullptr },
        { corrected, "2024-04-02 09:00:00", nullptr },
        { correction, "2024-04-02 09:00:00", "2024-04-12 10:00:00" },
        { gone, "2024-04-03 09:00:00", "2024-04-13 10:00:00" },
        { both, "2024-04-04 09:00:00", nullptr },
        { bothCorrection, "2024-04-04 09:00:00", "2024-04-14 10:00:00" },
    };
    for (const auto& d : dates) {
        QVERIFY(AppTest::Exec(*m_app, kNew, "update Deals set RegDate = ?, RecUpdate = ? where NO = ?",
            { QString(d.regDate), d.recUpdate ? QVariant(QString(d.recUpdate)) : QVariant(), d.no }, 1));
    }

    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kNew });
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    AllPeriodsModel* model = w->Model();
    QCOMPARE(
        listed(w), (QStringList { "2024:" + plain, "2024:" + correction, "2024:" + gone, "2024:" + bothCorrection }));
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("2024-04-01_2024-03-01_Plain_10_領収書_once"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("2024-04-12_2024-03-02_Corrected_20_領収書_second"));
    // Deleted without a correction: the day it was registered, not the deletion's
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("2024-04-03_2024-03-03_Deleted_30_領収書_gone"));
    // Deleted after a correction: the deletion's day
    QCOMPARE(model->index(3, 0).data().toString(), QStringLiteral("2024-04-14_2024-03-04_Both_40_領収書_second"));
    // Earlier versions: by their last change, else their registration
    w->MenuItem("ExpandAll")->trigger();
    QCOMPARE(model->index(0, 0, model->index(1, 0)).data().toString(),
        QStringLiteral("2024-04-02_2024-03-02_Corrected_20_領収書_first"));
    QCOMPARE(model->index(0, 0, model->index(3, 0)).data().toString(),
        QStringLiteral("2024-04-04_2024-03-04_Both_40_領収書_first"));
}

void TestAllPeriodsWindow::deleteKeyEmptiesList()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    w->RecordList->setFocus();
    w->RecordList->setCurrentIndex(w->Model()->index(0, 0));
    // The arrow keys still move the selection
    QTest::keyClick(w->RecordList, Qt::Key_Down);
    QCOMPARE(w->RecordList->currentIndex().row(), 1);
    QCOMPARE(w->Model()->rowCount(), 4);
    QTest::keyClick(w->RecordList, Qt::Key_Delete);
    QCOMPARE(w->Model()->rowCount(), 0);
    // Nothing left to check or export: neither says anything
    w->MenuItem("CheckHashItem")->trigger();
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(w->StatusLabel->text(), QString());
    // The databases are untouched
    QCOMPARE(rows(kNew).size(), 3);
}

// ---------------------------------------------------------------------------
// Detail window

void TestAllPeriodsWindow::doubleClickOpensDetail()
{
    const QString base = addDeal(
        kNew, "20240302000000", "2024-03-02", "O'Neil & Co", 1234567, "領収書", "back\\slash ^caret", "two\nlines");
    const QString v1 = correctName(kNew, base, "renamed");
    QVERIFY(!addDeal(kOld, "20230401000000", "2023-04-01", "Plain", 10).isEmpty());
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    QCOMPARE(listed(w), (QStringList { "2023:20230401000000", "2024:" + v1 }));

    struct Seen {
        QString title;
        QMap<QString, QString> texts;
        QString tooltip;
        bool modal = false;
        bool iconShown = false;
        bool selectable = false;
        QString dealNo;
        QString regDate;
    };
    QList<Seen> seen;
    auto capture = [&seen](QDialog& dialog) {
        auto* detail = qobject_cast<DetailWindow*>(&dialog);
        Seen s;
        if (!detail)
            return 0;
        s.title = detail->windowTitle();
        for (QLabel* label : detail->findChildren<QLabel*>()) {
            s.texts.insert(label->objectName(), label->text());
            if (label->textInteractionFlags() & Qt::TextSelectableByMouse)
                s.selectable = true;
        }
        s.tooltip = detail->IconFilePath->toolTip();
        s.modal = detail->isModal();
        s.dealNo = detail->DealNO;
        s.regDate = detail->RegDate;
        s.iconShown = !detail->IconCanvas->Backdrop().isNull();
        seen << s;
        return 0;
    };

    // A row of the normal view: "詳細", the version read again from its period
    const QModelIndex row = w->Model()->index(1, 0);
    w->RecordList->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_ui.modalScripts.enqueue(capture);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!w->RecordList->visualRect(row).isEmpty());
    // A double click comes after the press of its first click
    QTest::mouseClick(w->RecordList->viewport(), Qt::LeftButton, {}, w->RecordList->visualRect(row).center());
    QTest::mouseDClick(w->RecordList->viewport(), Qt::LeftButton, {}, w->RecordList->visualRect(row).center());
    QCOMPARE(seen.size(), 1);
    const Seen& normal = seen.first();
    QCOMPARE(normal.title, QStringLiteral("詳細"));
    QVERIFY(normal.modal);
    QCOMPARE(normal.texts.value("BaseFolderPath"), m_base);
    QCOMPARE(normal.texts.value("DealPeriod"), kNew);
    QCOMPARE(normal.texts.value("DealingDate"), QStringLiteral("2024-03-02"));
    QCOMPARE(normal.texts.value("DealingPartner"), QStringLiteral("O'Neil & Co"));
    QCOMPARE(normal.texts.value("DealingPrice"), QStringLiteral("1234567"));
    QCOMPARE(normal.texts.value("DealType"), QStringLiteral("領収書"));
    QCOMPARE(normal.texts.value("DealingName"), QStringLiteral("renamed"));
    // The stored line break breaks the label's line
    QCOMPARE(normal.texts.value("DealingRemark"), QStringLiteral("two\nlines"));
    QCOMPARE(normal.texts.value("StatusLabel"), QString());
    const QString stored = normal.texts.value("IconFilePath");
    QVERIFY(stored.startsWith(m_base + kNew + "/"));
    QVERIFY(QFile::exists(stored));
    QCOMPARE(normal.tooltip, stored);
    QVERIFY(normal.iconShown);
    QVERIFY(!normal.selectable);
    QCOMPARE(normal.dealNo, v1);
    QVERIFY(normal.regDate.startsWith(QDate::currentDate().toString("yyyy-MM-dd")));
    // The list is left as it was
    QCOMPARE(listed(w).size(), 2);
    QVERIFY(w->RecordList->selectionModel()->isRowSelected(1, QModelIndex()));

    // History view: an earlier version opens under its own title with its own fields
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    const QModelIndex current = w->Model()->index(1, 0);
    w->RecordList->expand(current);
    const QModelIndex older = w->Model()->index(0, 0, current);
    QCOMPARE(w->Model()->RowAt(older)->NO, base);
    w->RecordList->selectionModel()->select(older, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_ui.modalScripts.enqueue(capture);
    w->RecordList_DoublePressed();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1).title, QStringLiteral("詳細(履歴レコード)"));
    QCOMPARE(seen.at(1).texts.value("DealingName"), QStringLiteral("back\\slash ^caret"));
    QCOMPARE(seen.at(1).dealNo, base);
}

void TestAllPeriodsWindow::doubleClickFailures()
{
    const QString gone = addDeal(kNew, "20240303000000", "2024-03-03", "Deleted", 30);
    QCOMPARE(m_app->DeleteDeal(m_base, kNew, gone, "mistake"), QStringLiteral("OK"));
    QVERIFY(!addDeal(kNew, "20240304000000", "2024-03-04", "Kept", 40).isEmpty());
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kNew });
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    QCOMPARE(listed(w), (QStringList { "2024:" + gone, "2024:20240304000000" }));

    // No row selected: nothing happens
    w->RecordList_DoublePressed();
    QCOMPARE(m_ui.modalRuns, 0);

    // A deleted version opens under its title, its path the hidden name
    QString title, path;
    m_ui.modalScripts.enqueue([&title, &path](QDialog& dialog) {
        title = dialog.windowTitle();
        path = qobject_cast<DetailWindow*>(&dialog)->IconFilePath->text();
        return 0;
    });
    selectShownRow(w, 0);
    w->RecordList_DoublePressed();
    QCOMPARE(title, QStringLiteral("詳細(削除レコード)"));
    QVERIFY2(QFileInfo(path).fileName().startsWith('.'), qPrintable(path));

    // The record gone from its database: the message and no window
    {
        DbConnection db = m_app->ConnectDB(kNew);
        QVERIFY(db);
        QVERIFY(db->Exec("delete from Deals where NO = '20240304000000'"));
        db->Close();
    }
    w->RecordList->selectionModel()->clearSelection();
    selectShownRow(w, 1);
    w->RecordList_DoublePressed();
    QCOMPARE(m_ui.messages, QStringList { "Error: can't find a record" });
    QCOMPARE(m_ui.modalRuns, 1);

    // The period's database gone: its connection failure, and no window
    QVERIFY(QFile::rename(m_base + kNew + "/Kestrovan.db", m_base + kNew + "/moved.db"));
    w->RecordList_DoublePressed();
    QCOMPARE(m_ui.messages.size(), 2);
    QVERIFY(m_ui.messages.at(1).startsWith(QStringLiteral("Can't find：")));
    QCOMPARE(m_ui.modalRuns, 1);
}

// ---------------------------------------------------------------------------
// Export

void TestAllPeriodsWindow::exportRefusals()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();

    // Nothing selected: the message and no folder dialog
    w->MenuItem("ExportItem")->trigger();
    QCOMPARE(m_ui.messages, QStringList { "検索結果の一覧からエクスポートしたい取引を選択してください" });
    QVERIFY(m_ui.folderPrompts.isEmpty());

    // The folder dialog cancelled: nothing more
    selectShownRow(w, 0);
    w->MenuItem("ExportItem")->trigger();
    QCOMPARE(m_ui.folderPrompts.size(), 1);
    QCOMPARE(m_ui.folderPrompts.first().at(0), QStringLiteral("エクスポート先の選択"));
    QCOMPARE(m_ui.folderPrompts.first().at(3), QStringLiteral("エクスポートするフォルダを選択してください"));
    QCOMPARE(m_ui.messages.size(), 1);

    // A folder holding export.csv or error.txt is refused before anything is written
    const struct {
        const char* files;
        const char* message;
    } cases[] = {
        { "export.csv,error.txt", "選択したフォルダには既に export.csv が存在しています" },
        { "error.txt", "選択したフォルダには既に error.txt が存在しています" },
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString folder = m_dir->path() + "/refused" + QString::number(n++);
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : QString::fromLatin1(c.files).split(','))
            QVERIFY(TestEnv::WriteFile(folder + "/" + name, "there"));
        m_ui.nextFolders.enqueue(folder);
        w->StatusLabel->setText("before");
        w->MenuItem("ExportItem")->trigger();
        QCOMPARE(m_ui.messages.last(), QString::fromUtf8(c.message));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size(),
            QString::fromLatin1(c.files).split(',').size());
        QCOMPARE(w->StatusLabel->text(), QStringLiteral("before"));
    }
}

void TestAllPeriodsWindow::exportSelectedRows()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    // One row of each period
    selectShownRow(w, 1);
    selectShownRow(w, 3);
    const QString folder = m_dir->path() + "/out";
    QVERIFY(QDir().mkpath(folder));
    m_ui.nextFolders.enqueue(folder);
    w->MenuItem("ExportItem")->trigger();
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('|')));
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("エクスポートが終了しました"));
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(!w->Running());
    QVERIFY(w->SearchButton->isEnabled());
    QVERIFY(w->MenuItem("ExportItem")->isEnabled());

    // The listing has a line per selected row in list order, and the stored
    // items lie beside it; no error file
    QFile csv(folder + "/export.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).contains("20230501100000"));
    QVERIFY(lines.at(1).contains("20240401100000"));
    QVERIFY(lines.at(0).endsWith('\r'));
    QVERIFY(!QFile::exists(folder + "/error.txt"));
    const QString first = QFileInfo(w->Model()->RowAt(w->ShownRows().at(1))->filePath).fileName();
    const QString second = QFileInfo(w->Model()->RowAt(w->ShownRows().at(3))->filePath).fileName();
    QVERIFY(QFile::exists(folder + "/" + first));
    QVERIFY(QFile::exists(folder + "/" + second));
    // The selection stays
    QCOMPARE(selectedRows(w), (QStringList { "2023:20230501100000", "2024:20240401100000" }));

    // A second export into the same folder is refused
    m_ui.nextFolders.enqueue(folder);
    w->MenuItem("ExportItem")->trigger();
    QCOMPARE(m_ui.messages, QStringList { "選択したフォルダには既に export.csv が存在しています" });

    // A stored item gone: the failure's message box, its line in error.txt
    QVERIFY(QFile::remove(w->Model()->RowAt(w->ShownRows().at(3))->filePath));
    const QString again = m_dir->path() + "/again";
    QVERIFY(QDir().mkpath(again));
    m_ui.nextFolders.enqueue(again);
    w->MenuItem("ExportItem")->trigger();
    QCOMPARE(m_ui.messages.size(), 2);
    QFile error(again + "/error.txt");
    QVERIFY(error.open(QIODevice::ReadOnly));
    QVERIFY(error.readAll().endsWith("\r\n"));
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(w->SearchButton->isEnabled());
}

// ---------------------------------------------------------------------------
// Digest check

void TestAllPeriodsWindow::digestCheckResults()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    // Every item intact: every row ends deselected, the ones selected before too
    selectShownRow(w, 2);
    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(m_ui.messages, QStringList { "全件のハッシュ値が一致しました" });
    QVERIFY(selectedRows(w).isEmpty());
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(!w->Running());

    // One altered byte: its row ends selected and counts as one mismatch
    const QString altered = w->Model()->RowAt(w->ShownRows().at(3))->filePath;
    QFile file(altered);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write("X"), 1);
    file.close();
    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(m_ui.messages.last(), QStringLiteral("1 件のハッシュ値が不一致でした"));
    QCOMPARE(selectedRows(w), QStringList { "2024:20240401100000" });

    // History view: expanded earlier versions are rows like any other
    const QString v1 = correctName(kOld, "20230401100000", "renamed");
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    w->MenuItem("ExpandAll")->trigger();
    QCOMPARE(w->ShownRows().size(), 6);
    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(m_ui.messages.last(), QStringLiteral("1 件のハッシュ値が不一致でした"));
    QCOMPARE(selectedRows(w), QStringList { "2024:20240401100000" });
    Q_UNUSED(v1)
}

void TestAllPeriodsWindow::digestCheckMissingItem()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    selectShownRow(w, 0);
    selectShownRow(w, 2);
    const QString missing = w->Model()->RowAt(w->ShownRows().at(1))->filePath;
    QVERIFY(QFile::remove(missing));
    w->MenuItem("CheckHashItem")->trigger();
    // The first row was checked; the check stops at the second with its path
    QCOMPARE(w->StatusLabel->text(), missing + " not exists");
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(!w->RunningWheel->isVisible());
    // Row 0 got its new selection, the rows after the failure kept theirs
    QCOMPARE(selectedRows(w), QStringList { "2024:20240301100000" });
    QVERIFY(w->SearchButton->isEnabled());
}

void TestAllPeriodsWindow::runDisablesControlsAndStops()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    // Rows 1 and 3 were selected before; every item matches
    selectShownRow(w, 1);
    selectShownRow(w, 3);
    w->StatusLabel->setText("before");

    // Inside the first row's pause: what the user can and cannot do
    struct During {
        bool ran = false;
        bool running = false;
        bool searchEnabled = true;
        bool historyEnabled = true;
        QStringList enabledItems;
        bool stopEnabled = false;
        bool wheelVisible = false;
        QString status;
        int rowsAfterKeys = -1;
        bool historyAfterClick = false;
    } during;
    QTimer::singleShot(0, w, [w, &during] {
        during.ran = true;
        during.running = w->Running();
        during.searchEnabled = w->SearchButton->isEnabled();
        during.historyEnabled = w->HistoryCheck->isEnabled();
        for (const char* name : { "ExportItem", "CheckHashItem", "CollapseAll", "ExpandAll", "CloseWindow" }) {
            if (w->MenuItem(name)->isEnabled())
                during.enabledItems << name;
        }
        during.stopEnabled = w->StopButton->isEnabled();
        during.wheelVisible = w->RunningWheel->isVisible();
        during.status = w->StatusLabel->text();
        // Return in the key field, the Delete key in the list and the
        // history switch start nothing
        QTest::keyClick(w->SearchKeyField, Qt::Key_Return);
        QTest::keyClick(w->RecordList, Qt::Key_Delete);
        QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
        during.historyAfterClick = w->HistoryCheck->isChecked();
        during.rowsAfterKeys = w->Model()->rowCount();
        // A second run from the menu does nothing while one runs
        w->MenuItem("CheckHashItem")->trigger();
        QTest::mouseClick(w->StopButton, Qt::LeftButton);
    });
    w->MenuItem("CheckHashItem")->trigger();
    QVERIFY(during.ran);
    QVERIFY(during.running);
    QVERIFY(!during.searchEnabled);
    QVERIFY(!during.historyEnabled);
    QCOMPARE(during.enabledItems, QStringList { "CloseWindow" });
    QVERIFY(during.stopEnabled);
    QVERIFY(during.wheelVisible);
    QVERIFY2(during.status.startsWith("0% "), qPrintable(during.status));
    QCOMPARE(during.rowsAfterKeys, 4);
    QVERIFY(!during.historyAfterClick);

    // Stopped after the first row: it got its new selection, the others kept theirs;
    // the status is cleared, the wheel hidden and nothing is shown
    QCOMPARE(selectedRows(w), (QStringList { "2023:20230501100000", "2024:20240401100000" }));
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(!w->RunningWheel->isVisible());
    QVERIFY(w->SearchButton->isEnabled());
    QVERIFY(w->HistoryCheck->isEnabled());
    QVERIFY(w->MenuItem("ExportItem")->isEnabled());

    // The flag stays set until the next check, which starts normally and runs to its end
    QVERIFY(w->StopPushed);
    w->MenuItem("CheckHashItem")->trigger();
    QVERIFY(!w->StopPushed);
    QCOMPARE(m_ui.messages, QStringList { "全件のハッシュ値が一致しました" });
    QVERIFY(selectedRows(w).isEmpty());
}

void TestAllPeriodsWindow::closingDuringDigestCheck()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    w->setGeometry(QRect(40, 80, 790, 430));
    QSignalSpy closing(w, &AllPeriodsWindow::Closing);
    int pauses = 0;
    QTimer::singleShot(0, w, [w, &pauses] {
        ++pauses;
        w->close();
    });
    w->MenuItem("CheckHashItem")->trigger();
    QCOMPARE(pauses, 1);
    QCOMPARE(closing.size(), 1);
    // The run ended at the pause: nothing shown, the window hidden and going
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(!m_window.isNull());
    QVERIFY(!m_window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(m_window.isNull());
    // Its frame was recorded as at any closing
    xmlNodePtr node = m_app->XmlPref->GetNode("AllPeriodsWindow");
    QCOMPARE(XmlPrefClass::Attribute(node, "Width"), QStringLiteral("790"));
}

void TestAllPeriodsWindow::closingDuringExport()
{
    seedTwoPeriods();
    AllPeriodsWindow* w = openSearch();
    selectPeriods(w, { kOld, kNew });
    w->SearchButton->click();
    for (int row = 0; row < 4; ++row)
        selectShownRow(w, row);
    const QString folder = m_dir->path() + "/closing";
    QVERIFY(QDir().mkpath(folder));
    m_ui.nextFolders.enqueue(folder);
    bool running = false;
    QTimer::singleShot(0, w, [w, &running] {
        running = w->Running() && !w->MenuItem("ExportItem")->isEnabled();
        w->close();
    });
    w->MenuItem("ExportItem")->trigger();
    QVERIFY(running);
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(!m_window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(m_window.isNull());
    // The export stopped after its first row
    QFile csv(folder + "/export.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll().count('\n'), 1);
    QVERIFY(!QFile::exists(folder + "/error.txt"));
}

QTEST_MAIN(TestAllPeriodsWindow)
#include "tst_allperiodswindow.moc"
