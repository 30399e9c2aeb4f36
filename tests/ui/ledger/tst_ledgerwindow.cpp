// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "core/gui/DoubleClickLabelClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "dealdb/SqlDatabase.h"
#include "testsupport/FakeClock.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DatePickerButton.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/ledger/LedgerModel.h"
#include "ui/registration/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

using TestEnv::WriteFile;

namespace {

const QString kNotSet = QStringLiteral("未設定");

// Clicks a label as the user does, at its middle.
void press(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

} // namespace

class TestLedgerWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designAndOpening();
    void openingBounds();
    void openingWithoutBaseFolder();
    void frameRestoredAndRecorded();

    void normalViewListsCurrentDeals();
    void criteriaNarrowTheList_data();
    void criteriaNarrowTheList();
    void searchOrderFromPreferences();
    void searchFailures();

    void historyViewAndVersions();
    void expandAndCollapseAllFromMenu();
    void selectRecordListRow();
    void listKeys();
    void returnKeySearches();

    void boundDoublePress();
    void boundsShowWholeDates();
    void dayButtonsAndToday();
    void pickersFillKeyLine();

    void deleteWithReason();
    void deleteCancelled();
    void deleteFailures();

    void displayButtonKeepsOneWindowPerPeriod();
    void registrationRefreshesAndHandsOver();
    void startupOpensPeriodWindow_data();
    void startupOpensPeriodWindow();
    void closingMainWindowClosesPeriodWindows();
    void partnerButton();

private:
    // A correction of no through the App (same period), new name; gives the new number.
    QString correct(const QString& no, const QString& name);
    // The texts shown in column 0 (or all five cells) of the top-level rows.
    static QStringList column(DealPeriodWindow* window, int column = 0);
    static void selectRow(DealPeriodWindow* window, int row);
    void runDelete(DealPeriodWindow* window, const QString& reason, bool confirm);
};

void TestLedgerWindow::initTestCase() { newAppWithKey(QStringLiteral("ledger-window-test-key")); }

void TestLedgerWindow::init()
{
    QVERIFY(startTest());
    QVERIFY(usePrefs({ .periods = { { kPeriod, kNotSet, kNotSet } }, .extraNodes = ledgerNode() + kPartnersNode }));
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    QCOMPARE(m_app->CreateDatabaseFile(kPeriod), QStringLiteral("OK"));
}

void TestLedgerWindow::cleanup() { endTest(); }

QString TestLedgerWindow::correct(const QString& no, const QString& name) { return correctName(kPeriod, no, name); }

QStringList TestLedgerWindow::column(DealPeriodWindow* window, int column)
{
    QStringList texts;
    const LedgerModel* model = window->Model();
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->index(row, column).data().toString();
    return texts;
}

void TestLedgerWindow::selectRow(DealPeriodWindow* window, int row)
{
    QTreeView* list = window->RecordList;
    const QRect rect = list->visualRect(window->Model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

void TestLedgerWindow::runDelete(DealPeriodWindow* window, const QString& reason, bool confirm)
{
    m_ui.modalScripts.enqueue([reason, confirm](QDialog& dialog) {
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>("DeleteReasonField");
        QTest::keyClicks(field, reason);
        if (confirm)
            QTest::mouseClick(dialog.findChild<QPushButton*>("DeleteButton"), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        return dialog.result();
    });
    QTest::mouseClick(window->DeleteButton, Qt::LeftButton);
}

// ---------------------------------------------------------------------------
// Design and opening

void TestLedgerWindow::designAndOpening()
{
    DealPeriodWindow plain(*m_app);
    // Before any period is given: the design texts and the empty list
    QCOMPARE(plain.windowTitle(), QStringLiteral("Untitled"));

    DealPeriodWindow* w = openLedger();
    QCOMPARE(w->windowTitle(), kPeriod);
    QCOMPARE(w->DealPeriod, kPeriod);
    QCOMPARE(w->BaseFolderPath, m_base);

    const QList<DesignControl> controls = {
        { "RecordList", { 0, 43, 750, 337 }, nullptr },
        { "FromDateTimePicker", { 13, 17, 15, 22 }, nullptr },
        { "FromDate", { 35, 16, 65, 20 }, nullptr },
        { "Label2", { 104, 16, 25, 20 }, "から" },
        { "ToDateTimePicker", { 135, 17, 15, 22 }, nullptr },
        { "ToDate", { 157, 16, 65, 20 }, nullptr },
        { "SearchKeyField", { 225, 10, 265, 22 }, "" },
        { "DeleteButton", { 667, 10, 70, 22 }, "削除" },
        { "StatusLabel", { 35, 380, 707, 20 }, "" },
        { "HistoryCheck", { 514, 12, 72, 20 }, "履歴表示" },
        { "SearchProgressWheel", { 10, 382, 16, 16 }, nullptr },
        { "SearchButton", { 588, 10, 70, 22 }, "検索" },
        { "ClearSearchKeyField", { 493, 11, 16, 20 }, "X" },
        { "TodayButton", { 105, 1, 20, 15 }, "●" },
        { "NextDayButton", { 128, 1, 20, 15 }, ">" },
        { "PrevDayButton", { 83, 1, 20, 15 }, "<" },
    };
    const QString differences = designDifferences(*w, controls);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
    QVERIFY(!w->SearchProgressWheel->isVisible());
    QVERIFY(!w->HistoryCheck->isChecked());
    QVERIFY(w->DeleteButton->isEnabled());
    QVERIFY(w->SearchButton->isDefault());
    // The period's bounds are not set: both labels say so, and no search ran
    QCOMPARE(w->FromDate->text(), kNotSet);
    QCOMPARE(w->ToDate->text(), kNotSet);
    QCOMPARE(w->Model()->rowCount(), 0);
    QCOMPARE(w->Model()->columnCount(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(w->Model()->headerData(i, Qt::Horizontal).toString(), LedgerModel::NormalHeadings().at(i));
    // The fixed columns keep their widths (the date's widened where the font
    // needs it for a whole date); the two others share the rest
    QHeaderView* header = w->RecordList->header();
    QVERIFY(header->sectionSize(0) >= 70);
    QVERIFY(w->RecordList->fontMetrics().horizontalAdvance("2024-03-05") < header->sectionSize(0) - 4);
    QCOMPARE(header->sectionSize(2), 100);
    QCOMPARE(header->sectionSize(3), 100);
    QVERIFY(qAbs(header->sectionSize(1) - header->sectionSize(4)) <= 1);

    // Only the key field and the search button take the focus by Tab
    for (QWidget* widget : w->findChildren<QWidget*>()) {
        if (widget != w->SearchKeyField && widget != w->SearchButton && widget->isVisible())
            QVERIFY2(!(widget->focusPolicy() & Qt::TabFocus), qPrintable(widget->objectName()));
    }

    // The menu bar: File and Edit with the items by name, shortcuts as the window lays them out
    const QString menus
        = menuDifferences([w](const QString& name) { return w->MenuItem(name); }, resultListMenuItems());
    QVERIFY2(menus.isEmpty(), qPrintable(menus));

    // The window cannot shrink below its design size, and the controls at the
    // right keep their distance to the right edge as it grows
    w->resize(400, 200);
    QTest::qWait(10);
    QVERIFY(w->centralWidget()->width() >= 750);
    w->resize(w->width() + 100, w->height() + 50);
    QTRY_COMPARE(w->SearchButton->geometry(), QRect(688, 10, 70, 22));
    QCOMPARE(w->RecordList->geometry(), QRect(0, 43, 850, 387));
    QCOMPARE(w->SearchKeyField->geometry(), QRect(225, 10, 365, 22));
    QCOMPARE(w->StatusLabel->geometry(), QRect(35, 430, 807, 20));
}

void TestLedgerWindow::openingBounds()
{
    QVERIFY(usePrefs({ .periods = { { "other", "2023-01-01", "2023-12-31" }, { "2024", "2024-04-01", kNotSet } },
        .extraNodes = ledgerNode() }));
    // The entry's name matches with letter case ignored
    auto* w = new DealPeriodWindow(*m_app, m_base, "2024");
    m_ledgers << w;
    QCOMPARE(w->FromDate->text(), QStringLiteral("2024-04-01"));
    QCOMPARE(w->FromDateTimePicker->Date(), QDate(2024, 4, 1));
    QCOMPARE(w->ToDate->text(), kNotSet);

    // A hand-edited bound that is no date counts as not set
    QVERIFY(usePrefs({ .periods = { { "2024", "2024-13-45", "garbage" } }, .extraNodes = ledgerNode() }));
    auto* odd = new DealPeriodWindow(*m_app, m_base, "2024");
    m_ledgers << odd;
    QCOMPARE(odd->FromDate->text(), kNotSet);
    QCOMPARE(odd->ToDate->text(), kNotSet);

    // The plain construction has no period when it opens: no bounds
    QVERIFY(usePrefs({ .periods = { { "2024", "2024-04-01", "2025-03-31" } }, .extraNodes = ledgerNode() }));
    auto* plain = new DealPeriodWindow(*m_app);
    m_ledgers << plain;
    QCOMPARE(plain->FromDate->text(), kNotSet);
    QCOMPARE(plain->ToDate->text(), kNotSet);

    // An entry without a name met first: the message, and the design texts stay
    QVERIFY(usePrefs({ .periods = { { QString(), kNotSet, kNotSet }, { "2024", "2024-04-01", kNotSet } },
        .extraNodes = ledgerNode() }));
    auto* broken = new DealPeriodWindow(*m_app, m_base, "2024");
    m_ledgers << broken;
    QCOMPARE(m_ui.messages, QStringList { "can't find period name node" });
    QCOMPARE(broken->FromDate->text(), QStringLiteral("0000-00-00"));
    QCOMPARE(broken->ToDate->text(), QStringLiteral("0000-00-00"));
}

void TestLedgerWindow::openingWithoutBaseFolder()
{
    xmlNodePtr base = m_app->XmlPref->GetNode("BaseFolder");
    QVERIFY(base);
    xmlUnlinkNode(base);
    xmlFreeNode(base);
    DealPeriodWindow* w = openLedger();
    QCOMPARE(m_ui.messages, QStringList { "can't find basefolder" });
    QCOMPARE(w->FromDate->text(), QStringLiteral("0000-00-00"));
    QVERIFY(w->isVisible());
}

void TestLedgerWindow::frameRestoredAndRecorded()
{
    QVERIFY(usePrefs({ .periods = { { kPeriod, kNotSet, kNotSet } },
        .extraNodes = ledgerNode("asc", "off", "Left=\"20\" Top=\"60\" Width=\"760\" Height=\"450\"") }));
    DealPeriodWindow* w = openLedger();
    QCOMPARE(w->geometry(), QRect(20, 60, 760, 450));
    w->setGeometry(QRect(-30, 70, 770, 420));
    QVERIFY(w->close());
    xmlNodePtr node = m_app->XmlPref->GetNode("DealPeriodWindow");
    QCOMPARE(XmlPrefClass::Attribute(node, "Left"), QStringLiteral("-30"));
    QCOMPARE(XmlPrefClass::Attribute(node, "Width"), QStringLiteral("770"));
    // The next period window opens with the frame the last one closed with
    // (moved onto the screen)
    DealPeriodWindow* next = openLedger("2024");
    QCOMPARE(next->size(), QSize(770, 420));

    // Without the node the window opens with its fixed layout and closes without failing
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    DealPeriodWindow* bare = openLedger();
    QCOMPARE(bare->centralWidget()->size(), QSize(750, 400));
    QVERIFY(bare->close());
}

// ---------------------------------------------------------------------------
// Searching

void TestLedgerWindow::normalViewListsCurrentDeals()
{
    addDeal(kPeriod, "20240305100000", "2024-03-05", "Acme Trading", 1000, "領収書", "O'Neil chairs", "two");
    addDeal(kPeriod, "20240301100000", "2024-03-01", "ベータ商事", -250, "請求書", "back\\slash ^caret");
    const QString deleted = addDeal(kPeriod, "20240310100000", "2024-03-10", "Gone", 5);
    QCOMPARE(m_app->DeleteDeal(m_base, kPeriod, deleted, "wrong"), QStringLiteral("OK"));

    DealPeriodWindow* w = openLedger();
    QTest::mouseClick(w->SearchButton, Qt::LeftButton);
    // Current, not deleted deals, earliest date first; texts unescaped, the
    // amount in plain digits
    QCOMPARE(listedNumbers(w), (QStringList { "20240301100000", "20240305100000" }));
    const LedgerModel* model = w->Model();
    QStringList first;
    for (int c = 0; c < 5; ++c)
        first << model->index(1, c).data().toString();
    QCOMPARE(first, (QStringList { "2024-03-05", "Acme Trading", "1000", "領収書", "O'Neil chairs" }));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("-250"));
    QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("back\\slash ^caret"));
    QCOMPARE(
        model->index(1, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(model->index(1, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft, Qt::AlignLeft);
    // Each row's tag carries the stored item's path, inside the period folder
    const LedgerRow* tag = model->RowAt(model->index(1, 0));
    QVERIFY(tag->filePath.startsWith(m_base + kPeriod + "/"));
    QVERIFY(QFile::exists(tag->filePath));
    QCOMPARE(tag->recStatus, QStringLiteral("NEW"));
    // The status is empty and the wheel hidden after the search
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(!w->SearchProgressWheel->isVisible());
    // The correction window reads the selected row's five cells
    QVERIFY(w->SelectedRowCells().isEmpty());
    selectRow(w, 1);
    QCOMPARE(w->SelectedRowCells(), first);
}

void TestLedgerWindow::criteriaNarrowTheList_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QStringList>("expected");

    const QString a = "20240301090000", b = "20240305090000", c = "20240309090000";
    QTest::newRow("everything") << kNotSet << kNotSet << "" << QStringList { a, b, c };
    QTest::newRow("bounds inclusive") << "2024-03-05"
                                      << "2024-03-09"
                                      << "" << QStringList { b, c };
    QTest::newRow("upper bound only") << kNotSet << "2024-03-05"
                                      << "" << QStringList { a, b };
    QTest::newRow("bounds crossed") << "2024-03-09"
                                    << "2024-03-01"
                                    << "" << QStringList {};
    QTest::newRow("word in name") << kNotSet << kNotSet << "chairs" << QStringList { a };
    QTest::newRow("word in partner") << kNotSet << kNotSet << "ベータ" << QStringList { b, c };
    QTest::newRow("document type") << kNotSet << kNotSet << "#請求書" << QStringList { b };
    QTest::newRow("record numbers") << kNotSet << kNotSet << "^" + a + " ^" + c << QStringList { a, c };
    QTest::newRow("amount") << kNotSet << kNotSet << ">=2,000" << QStringList { c };
    QTest::newRow("quote in a word") << kNotSet << kNotSet << "O'Brien" << QStringList { c };
    QTest::newRow("type and bound") << "2024-03-02" << kNotSet << "#領収書" << QStringList { c };
}

void TestLedgerWindow::criteriaNarrowTheList()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, keywords);
    QFETCH(QStringList, expected);
    addDeal(kPeriod, "20240301090000", "2024-03-01", "Acme", 1000, "領収書", "chairs");
    addDeal(kPeriod, "20240305090000", "2024-03-05", "ベータ商事", 1500, "請求書", "desk");
    addDeal(kPeriod, "20240309090000", "2024-03-09", "ベータ O'Brien", 3000, "領収書", "lamp");

    DealPeriodWindow* w = openLedger();
    w->FromDate->setText(from);
    w->ToDate->setText(to);
    w->SearchKeyField->setText(keywords);
    QTest::mouseClick(w->SearchButton, Qt::LeftButton);
    QCOMPARE(listedNumbers(w), expected);
    QVERIFY(m_ui.messages.isEmpty());
}

void TestLedgerWindow::searchOrderFromPreferences()
{
    addDeal(kPeriod, "20240305000002", "2024-03-05", "A", 1);
    addDeal(kPeriod, "20240301000000", "2024-03-01", "B", 2);
    addDeal(kPeriod, "20240305000001", "2024-03-05", "C", 3);
    const struct {
        const char* order;
        QStringList expected;
    } cases[] = {
        { "asc", { "20240301000000", "20240305000001", "20240305000002" } },
        { "desc", { "20240305000002", "20240305000001", "20240301000000" } },
        { "DESC", { "20240305000002", "20240305000001", "20240301000000" } },
        { "", { "20240301000000", "20240305000001", "20240305000002" } },
        { "desc; drop table Deals", { "20240301000000", "20240305000001", "20240305000002" } },
    };
    DealPeriodWindow* w = openLedger();
    for (const auto& c : cases) {
        // Read afresh at every search
        XmlPrefClass::SetAttribute(m_app->XmlPref->GetNode("DealPeriodWindow"), "SearchOrder", c.order);
        w->SearchButton->click();
        QCOMPARE(listedNumbers(w), c.expected);
    }
    QVERIFY(m_ui.messages.isEmpty());
}

void TestLedgerWindow::searchFailures()
{
    addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    QCOMPARE(w->Model()->rowCount(), 1);

    // No preference node: the message, and the rows of the last search stay
    xmlNodePtr node = m_app->XmlPref->GetNode("DealPeriodWindow");
    xmlUnlinkNode(node);
    w->SearchButton->click();
    QCOMPARE(m_ui.messages, QStringList { "can't find DealPeriodWindow" });
    QCOMPARE(w->Model()->rowCount(), 1);
    xmlAddChild(xmlDocGetRootElement(node->doc), node);

    // The period database gone: the data layer's reason, an empty list, no
    // status text, the wheel hidden
    m_ui.messages.clear();
    QVERIFY(QFile::rename(m_base + "2024/Kestrovan.db", m_base + "2024/moved.db"));
    w->SearchButton->click();
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY2(m_ui.messages.first().startsWith(QStringLiteral("Can't find：")), qPrintable(m_ui.messages.first()));
    QCOMPARE(w->Model()->rowCount(), 0);
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(!w->SearchProgressWheel->isVisible());
}

// ---------------------------------------------------------------------------
// History view

void TestLedgerWindow::historyViewAndVersions()
{
    const QString plain = addDeal(kPeriod, "20240301000000", "2024-03-01", "Plain", 10, "領収書", "once");
    const QString base = addDeal(kPeriod, "20240302000000", "2024-03-02", "Corrected", 20, "領収書", "first");
    const QString v1 = correct(base, "second");
    QCOMPARE(v1, base + "-01");
    const QString v2 = correct(v1, "third");
    QCOMPARE(v2, base + "-02");
    const QString gone = addDeal(kPeriod, "20240303000000", "2024-03-03", "Deleted", 30);
    QCOMPARE(m_app->DeleteDeal(m_base, kPeriod, gone, "mistake"), QStringLiteral("OK"));

    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    QCOMPARE(listedNumbers(w), (QStringList { plain, v2 }));

    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    QVERIFY(!w->DeleteButton->isEnabled());
    LedgerModel* model = w->Model();
    QCOMPARE(model->columnCount(), 1);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("更新日_取引日_取引先_金額_種別_取引名"));
    // One line per deal, its current version; the deleted deal is listed, red
    QCOMPARE(listedNumbers(w), (QStringList { plain, v2, gone }));
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    QCOMPARE(column(w),
        (QStringList { today + "_2024-03-01_Plain_10_領収書_once", today + "_2024-03-02_Corrected_20_領収書_third",
            today + "_2024-03-03_Deleted_30_領収書_品物" }));
    QCOMPARE(model->index(2, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    QVERIFY(!model->index(1, 0).data(Qt::ForegroundRole).isValid());
    QVERIFY(!model->index(0, 0).data(Qt::FontRole).isValid());
    // Only the corrected deal expands
    QVERIFY(!model->hasChildren(model->index(0, 0)));
    QVERIFY(model->hasChildren(model->index(1, 0)));
    QVERIFY(!model->hasChildren(model->index(2, 0)));

    // Expanding reads the earlier versions: newest correction first, the
    // first version last; the children are plain rows, not red
    const QModelIndex corrected = model->index(1, 0);
    w->RecordList->expand(corrected);
    QCOMPARE(model->rowCount(corrected), 2);
    const LedgerRow* newer = model->RowAt(model->index(0, 0, corrected));
    const LedgerRow* oldest = model->RowAt(model->index(1, 0, corrected));
    QCOMPARE(newer->NO, v1);
    QCOMPARE(oldest->NO, base);
    QCOMPARE(newer->VersionLine(), today + "_2024-03-02_Corrected_20_領収書_second");
    QCOMPARE(oldest->VersionLine(), today + "_2024-03-02_Corrected_20_領収書_first");
    QCOMPARE(oldest->recStatus, QStringLiteral("NEW"));
    QVERIFY(!model->hasChildren(model->index(0, 0, corrected)));
    QVERIFY(!model->index(0, 0, corrected).data(Qt::ForegroundRole).isValid());

    // Collapsing drops them; expanding again reads them anew from the database
    w->RecordList->collapse(corrected);
    QCOMPARE(model->rowCount(corrected), 0);
    QVERIFY(QFile::rename(m_base + "2024/Kestrovan.db", m_base + "2024/moved.db"));
    w->RecordList->expand(corrected);
    QCOMPARE(model->rowCount(corrected), 0);
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(m_ui.messages.first().startsWith(QStringLiteral("Can't find：")));
    QVERIFY(QFile::rename(m_base + "2024/moved.db", m_base + "2024/Kestrovan.db"));

    // Back to the normal view: five columns, deletion possible again
    QTest::mouseClick(w->HistoryCheck, Qt::LeftButton);
    QCOMPARE(model->columnCount(), 5);
    QVERIFY(w->DeleteButton->isEnabled());
    QCOMPARE(listedNumbers(w), (QStringList { plain, v2 }));
}

void TestLedgerWindow::expandAndCollapseAllFromMenu()
{
    const QString a = addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    const QString a1 = correct(a, "a1");
    const QString b = addDeal(kPeriod, "20240302000000", "2024-03-02", "B", 2);
    const QString c = addDeal(kPeriod, "20240303000000", "2024-03-03", "C", 3);
    const QString c1 = correct(c, "c1");
    const QString c2 = correct(c1, "c2");
    Q_UNUSED(b)

    DealPeriodWindow* w = openLedger();
    // In the normal view neither changes anything
    w->SearchButton->click();
    QVERIFY(w->_ExpandAll_Action());
    QVERIFY(w->_CollapseAll_Action());
    QCOMPARE(w->Model()->rowCount(), 3);

    w->HistoryCheck->click();
    w->MenuItem("ExpandAll")->trigger();
    const LedgerModel* model = w->Model();
    QCOMPARE(model->rowCount(model->index(0, 0)), 1);
    QCOMPARE(model->rowCount(model->index(2, 0)), 2);
    QVERIFY(w->RecordList->isExpanded(model->index(0, 0)));
    QVERIFY(w->RecordList->isExpanded(model->index(2, 0)));
    // Again: nothing changes
    w->MenuItem("ExpandAll")->trigger();
    QCOMPARE(model->rowCount(model->index(2, 0)), 2);
    QVERIFY(m_ui.messages.isEmpty());

    w->MenuItem("CollapseAll")->trigger();
    for (int row = 0; row < model->rowCount(); ++row) {
        QVERIFY(!w->RecordList->isExpanded(model->index(row, 0)));
        QCOMPARE(model->rowCount(model->index(row, 0)), 0);
    }
    Q_UNUSED(a1)
    Q_UNUSED(c2)
}

void TestLedgerWindow::selectRecordListRow()
{
    const QString a = addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    const QString a1 = correct(a, "a1");
    addDeal(kPeriod, "20240302000000", "2024-03-02", "B", 2);

    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    w->SelectRecordListRow("20240302000000");
    QCOMPARE(w->SelectedRow()->NO, QStringLiteral("20240302000000"));
    w->SelectRecordListRow("");
    QVERIFY(!w->SelectedRow());
    w->SelectRecordListRow("no such");
    QVERIFY(!w->SelectedRow());

    // The history search selects the row of the number it is given
    w->HistoryCheck->click();
    w->SearchAndGetResults(a1);
    QCOMPARE(w->SelectedRow()->NO, a1);
    // An earlier version is found only while its deal is expanded
    w->SelectRecordListRow(a);
    QVERIFY(!w->SelectedRow());
    w->RecordList->expand(w->Model()->index(0, 0));
    w->SelectRecordListRow(a);
    QCOMPARE(w->SelectedRow()->NO, a);
    // The normal view's search selects nothing by itself
    w->HistoryCheck->click();
    w->SearchAndGetResults(a1);
    QVERIFY(!w->SelectedRow());
}

void TestLedgerWindow::listKeys()
{
    addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    addDeal(kPeriod, "20240302000000", "2024-03-02", "B", 2);
    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    selectRow(w, 0);
    w->RecordList->setFocus();
    // Every other key is swallowed: the arrows do not move the selection
    for (Qt::Key key : { Qt::Key_Down, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Backspace, Qt::Key_B })
        QTest::keyClick(w->RecordList, key);
    QCOMPARE(w->SelectedRow()->NO, QStringLiteral("20240301000000"));
    QCOMPARE(w->Model()->rowCount(), 2);
    // Delete empties the view only, also in the history view
    QTest::keyClick(w->RecordList, Qt::Key_Delete);
    QCOMPARE(w->Model()->rowCount(), 0);
    QCOMPARE(rows(kPeriod).size(), 2);
    w->HistoryCheck->click();
    QCOMPARE(w->Model()->rowCount(), 2);
    QTest::keyClick(w->RecordList, Qt::Key_Delete);
    QCOMPARE(w->Model()->rowCount(), 0);
    QTest::keyClick(w->RecordList, Qt::Key_Delete);
    QCOMPARE(w->Model()->rowCount(), 0);
}

void TestLedgerWindow::returnKeySearches()
{
    addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    DealPeriodWindow* w = openLedger();
    w->activateWindow();
    w->SearchKeyField->setFocus();
    QTest::keyClick(w->SearchKeyField, Qt::Key_Return);
    QCOMPARE(w->Model()->rowCount(), 1);
    QCOMPARE(w->SearchKeyField->text(), QString());
    // The "X" mark empties the line without searching
    w->SearchKeyField->setText("nothing matches");
    press(w->ClearSearchKeyField);
    QCOMPARE(w->SearchKeyField->text(), QString());
    QCOMPARE(w->Model()->rowCount(), 1);
    // Return that no control takes presses the search button
    w->SearchKeyField->setText("nothing matches");
    w->SearchButton->setFocus();
    QTest::keyClick(w->SearchButton, Qt::Key_Return);
    QCOMPARE(w->Model()->rowCount(), 0);
}

// ---------------------------------------------------------------------------
// Criteria inputs

void TestLedgerWindow::boundDoublePress()
{
    FakeClock clock(1000);
    DealPeriodWindow* w = openLedger();
    // A picked date goes into its label; no search
    w->FromDateTimePicker->SetDate(QDate(2024, 5, 6));
    QCOMPARE(w->FromDate->text(), QStringLiteral("2024-05-06"));

    // 51 ticks apart: no clear, and the second press is the new reference
    press(w->FromDate);
    clock.Advance(51);
    press(w->FromDate);
    QCOMPARE(w->FromDate->text(), QStringLiteral("2024-05-06"));
    // 50 ticks apart: cleared
    clock.Advance(50);
    press(w->FromDate);
    QCOMPARE(w->FromDate->text(), kNotSet);
    QCOMPARE(w->FromDateTimePicker->Date(), QDate(2024, 5, 6));

    // t, t + 20, t + 40: the second clears, the third leaves it cleared
    w->ToDateTimePicker->SetDate(QDate(2024, 5, 7));
    clock.Advance(1000);
    press(w->ToDate);
    clock.Advance(20);
    press(w->ToDate);
    QCOMPARE(w->ToDate->text(), kNotSet);
    w->ToDateTimePicker->SetDate(QDate(2024, 5, 8));
    clock.Advance(20);
    press(w->ToDate);
    QCOMPARE(w->ToDate->text(), kNotSet);
    QCOMPARE(w->Model()->rowCount(), 0);
    QVERIFY(m_ui.messages.isEmpty());
}

// Every date shows whole in the bound labels, in the font in use, while they
// and their neighbours keep their design places.
void TestLedgerWindow::boundsShowWholeDates()
{
    DealPeriodWindow* w = openLedger();
    for (QLabel* bound : { static_cast<QLabel*>(w->FromDate), static_cast<QLabel*>(w->ToDate) }) {
        const QString faults = boundLabelFaults(bound);
        QVERIFY2(faults.isEmpty(), qPrintable(bound->objectName() + ": " + faults));
        QVERIFY(QFontInfo(bound->font()).pointSizeF() >= 6);
    }
    const QList<DesignControl> controls = {
        { "FromDateTimePicker", { 13, 17, 15, 22 }, nullptr },
        { "FromDate", { 35, 16, 65, 20 }, nullptr },
        { "Label2", { 104, 16, 25, 20 }, "から" },
        { "ToDateTimePicker", { 135, 17, 15, 22 }, nullptr },
        { "ToDate", { 157, 16, 65, 20 }, nullptr },
        { "SearchKeyField", { 225, 10, 265, 22 }, nullptr },
        { "TodayButton", { 105, 1, 20, 15 }, nullptr },
        { "NextDayButton", { 128, 1, 20, 15 }, nullptr },
        { "PrevDayButton", { 83, 1, 20, 15 }, nullptr },
    };
    QCOMPARE(designDifferences(*w, controls), QString());
    // The neighbours keep the window's own font
    QCOMPARE(w->Label2->font(), w->font());
}

void TestLedgerWindow::dayButtonsAndToday()
{
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    addDeal(kPeriod, "20240229000000", "2024-02-29", "Leap", 1);
    addDeal(kPeriod, "20240101000000", "2024-01-01", "New year", 2);
    addDeal(kPeriod, "20240301000000", "2024-03-01", "March", 3);
    DealPeriodWindow* w = openLedger();

    const struct {
        const char* from;
        const char* to;
        bool next;
        const char* expectFrom;
        const char* expectTo;
        int rows;
    } steps[] = {
        { "2024-02-28", "2024-02-28", true, "2024-02-29", "2024-02-29", 1 },
        { "2024-03-01", "2024-03-01", false, "2024-02-29", "2024-02-29", 1 },
        { "2023-12-31", "2023-12-31", true, "2024-01-01", "2024-01-01", 1 },
        { "未設定", "2024-02-29", true, "未設定", "2024-03-01", 3 },
        { "未設定", "未設定", false, "未設定", "未設定", 3 },
        { "garbage", "2024-01-02", false, "garbage", "2024-01-01", 0 },
    };
    for (const auto& s : steps) {
        w->FromDate->setText(QString::fromUtf8(s.from));
        w->ToDate->setText(QString::fromUtf8(s.to));
        w->Model()->Clear();
        QTest::mouseClick(s.next ? static_cast<QWidget*>(w->NextDayButton) : w->PrevDayButton, Qt::LeftButton);
        QCOMPARE(w->FromDate->text(), QString::fromUtf8(s.expectFrom));
        QCOMPARE(w->ToDate->text(), QString::fromUtf8(s.expectTo));
        // The day buttons always search
        QCOMPARE(w->Model()->rowCount(), s.rows);
    }

    w->FromDateTimePicker->SetDate(QDate(2020, 1, 1));
    QTest::mouseClick(w->TodayButton, Qt::LeftButton);
    QCOMPARE(w->FromDate->text(), today);
    QCOMPARE(w->ToDate->text(), today);
    QCOMPARE(w->FromDateTimePicker->Date(), QDate(2020, 1, 1));
    QCOMPARE(w->Model()->rowCount(), 0);
}

void TestLedgerWindow::pickersFillKeyLine()
{
    DealPeriodWindow* w = openLedger();
    w->setGeometry(QRect(100, 100, 750, 400));
    w->SearchKeyField->setFocus();
    QRect placed;
    auto pick = [&placed](const QString& text) {
        return [text, &placed](QDialog& dialog) {
            placed = dialog.geometry();
            return DialogTest::pickFromList(dialog, text);
        };
    };

    // "#": the type picker below the field, "#" and the type in place of the selection
    w->SearchKeyField->setText("abc xyz");
    w->SearchKeyField->setSelection(4, 3);
    m_ui.screenHeight = 1080;
    m_ui.modalScripts.enqueue(pick("請求書"));
    QTest::keyClicks(w->SearchKeyField, "#");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書"));
    QCOMPARE(placed.topLeft(), QPoint(100 + 225, 100 + 10 + 22 + 30));

    // "@": the partner name alone, at the caret; above the field when the
    // screen is too low for it below
    m_ui.screenHeight = 400;
    m_ui.modalScripts.enqueue(pick("O'Brien"));
    QTest::keyClicks(w->SearchKeyField, " @");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書 O'Brien"));
    QCOMPARE(placed.top(), 100 + 10 - placed.height());

    // Closed without a choice: the line stays as it was, without "#" or "@"
    QTest::keyClicks(w->SearchKeyField, "#@");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書 O'Brien"));
    QCOMPARE(m_ui.modalRuns, 4);
    // Other keys are typed
    QTest::keyClicks(w->SearchKeyField, "x");
    QCOMPARE(w->SearchKeyField->text(), QStringLiteral("abc #請求書 O'Brienx"));

    // The inserted terms search as they read
    addDeal(kPeriod, "20240301000000", "2024-03-01", "O'Brien", 1, "請求書");
    addDeal(kPeriod, "20240302000000", "2024-03-02", "O'Brien", 1, "領収書");
    w->SearchKeyField->setText("#請求書 O'Brien");
    w->SearchButton->click();
    QCOMPARE(listedNumbers(w), QStringList { "20240301000000" });
}

// ---------------------------------------------------------------------------
// Deleting

void TestLedgerWindow::deleteWithReason()
{
    const QString keep = addDeal(kPeriod, "20240301000000", "2024-03-01", "Keep", 1);
    const QString no = addDeal(kPeriod, "20240302000000", "2024-03-02", "O'Hara", 1200, "納品書", "desk", "note\r2");
    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    selectRow(w, 1);

    QStringList shown;
    m_ui.modalScripts.enqueue([&shown](QDialog& dialog) {
        for (const char* name : { "DealDateLabel", "DealPartnerLabel", "DealPriceLabel", "DealTypeLabel",
                 "DealNameLabel", "DealRemarkLabel" })
            shown << dialog.findChild<QLabel*>(name)->text();
        dialog.show();
        // Japanese text arrives through the input method, not as key presses
        dialog.findChild<QLineEdit*>("DeleteReasonField")->insert(" 二重登録 ");
        QTest::mouseClick(dialog.findChild<QPushButton*>("DeleteButton"), Qt::LeftButton);
        return dialog.result();
    });
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(shown, (QStringList { "2024-03-02", "O'Hara", "1200", "納品書", "desk", "note\r2" }));
    QCOMPARE(m_ui.beeps, 1);

    // Gone from the normal view, searched again, nothing selected
    QCOMPARE(listedNumbers(w), QStringList { keep });
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("削除しました"));
    QVERIFY(!w->SelectedRow());
    // The row stays, marked deleted, the reason in its remark; the stored item is hidden
    for (const QVariantMap& row : rows(kPeriod)) {
        if (row.value("NO").toString() != no)
            continue;
        QCOMPARE(row.value("RecStatus").toString(), QStringLiteral("DELETE"));
        QVERIFY2(row.value("DealRemark").toString().contains(QStringLiteral("二重登録")),
            qPrintable(row.value("DealRemark").toString()));
        QVERIFY(row.value("FilePath").toString().startsWith('.'));
        const StoredPathResult hidden = StoredItemPath(m_base, kPeriod, UnescapeText(row.value("FilePath").toString()));
        QVERIFY2(hidden.ok() && QFile::exists(hidden.path), qPrintable(hidden.path + hidden.error));
    }
    // The history view lists it again, red
    w->HistoryCheck->click();
    QCOMPARE(listedNumbers(w), (QStringList { keep, no }));
    QCOMPARE(w->Model()->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    QVERIFY(!w->DeleteButton->isEnabled());
}

void TestLedgerWindow::deleteCancelled()
{
    const QString no = addDeal(kPeriod, "20240302000000", "2024-03-02", "Stay", 5);
    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();

    // No row selected: nothing at all
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(m_ui.modalRuns, 0);
    QCOMPARE(m_ui.beeps, 0);

    // Esc with a reason typed, the cancel button, and the window manager's
    // close (no script): each leaves the deal as it is
    selectRow(w, 0);
    runDelete(w, "reason typed", false);
    m_ui.modalScripts.enqueue([](QDialog& dialog) {
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
        return dialog.result();
    });
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    m_ui.modalScripts.enqueue([](QDialog& dialog) {
        dialog.show();
        dialog.close();
        return dialog.result();
    });
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(m_ui.modalRuns, 4);
    QCOMPARE(rows(kPeriod).first().value("RecStatus").toString(), QStringLiteral("NEW"));
    QCOMPARE(listedNumbers(w), QStringList { no });
    QCOMPARE(w->SelectedRow()->NO, no);
    QCOMPARE(w->StatusLabel->text(), QString());
}

void TestLedgerWindow::deleteFailures()
{
    const QString base = addDeal(kPeriod, "20240302000000", "2024-03-02", "Stale", 5);
    DealPeriodWindow* w = openLedger();
    w->SearchButton->click();
    selectRow(w, 0);

    // Corrected meanwhile: the old number still reads, but the deletion fails
    const QString newer = correct(base, "renamed");
    runDelete(w, "late", true);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("NO='%1' のレコードが見つかりません").arg(base));
    QCOMPARE(listedNumbers(w), QStringList { base });

    // The number gone from the database: no dialog
    int runs = m_ui.modalRuns;
    DbConnection db = m_app->ConnectDB(kPeriod);
    QVERIFY(db->Exec("UPDATE Deals SET NO = 'elsewhere' WHERE NO = ?", { base }));
    db->Close();
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(m_ui.messages.last(), QStringLiteral("Error: can't find a record"));
    QCOMPARE(m_ui.modalRuns, runs);

    // The database gone: its reason, no dialog
    QVERIFY(QFile::rename(m_base + "2024/Kestrovan.db", m_base + "2024/moved.db"));
    QTest::mouseClick(w->DeleteButton, Qt::LeftButton);
    QCOMPARE(m_ui.messages.last(), QStringLiteral("Can't find：2024/Kestrovan.db"));
    QCOMPARE(m_ui.modalRuns, runs);
    Q_UNUSED(newer)
}

// ---------------------------------------------------------------------------
// The registration window's period windows

void TestLedgerWindow::displayButtonKeepsOneWindowPerPeriod()
{
    addDeal(kPeriod, "20240301000000", "2024-03-01", "A", 1);
    MainWindow& main = openWindow();
    QCOMPARE(main.DealPeriodPopupMenu->currentText(), kPeriod);
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 1);
    QPointer<DealPeriodWindowBase> first = main.DealPeriodWins.first();
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), kPeriod);
    first->SearchKeyField->setText("kept");

    // Again: the same window, its line kept, no new search
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 1);
    QCOMPARE(main.DealPeriodWins.first(), first);
    QCOMPARE(first->SearchKeyField->text(), QStringLiteral("kept"));
    // A title differing in letter case counts as the period's window
    QCOMPARE(main.GetPeriodWindow("2024"), first.data());
    first->setWindowTitle("Fy2024");
    QCOMPARE(main.GetPeriodWindow("fY2024"), first.data());
    QVERIFY(!main.GetPeriodWindow("2024"));
    first->setWindowTitle(kPeriod);

    // A window left showing another base folder's period of that name (the
    // base folder was changed while it stayed open) is not this period's
    // window: the button opens one of the base folder the registration shows
    first->BaseFolderPath = m_dir->path() + "/elsewhere/";
    QVERIFY(!main.GetPeriodWindow(kPeriod));
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 2);
    QPointer<DealPeriodWindowBase> current = main.DealPeriodWins.last();
    QCOMPARE(current->BaseFolderPath, m_base);
    QCOMPARE(main.GetPeriodWindow(kPeriod), current.data());
    current->close();
    QTRY_VERIFY(!current);
    first->BaseFolderPath = m_base;
    QCOMPARE(main.GetPeriodWindow(kPeriod), first.data());

    // The same folder chosen again through a symbolic link to it: its open
    // ledger is this period's window, no second one of the same folder
    const QString link = m_dir->path() + "/link-to-base";
    QVERIFY(QFile::link(QDir::cleanPath(m_base), link));
    m_ui.nextFolders.enqueue(link);
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    main.SelectBaseFolder_Pressed();
    QCOMPARE(main.BaseFolderPath->text(), link + "/");
    QCOMPARE(main.DealPeriodPopupMenu->currentText(), kPeriod);
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 1);
    QCOMPARE(main.GetPeriodWindow(kPeriod), first.data());

    // Closed, it leaves the list; the next press opens a new, empty one
    first->close();
    QTRY_VERIFY(!first);
    QVERIFY(main.DealPeriodWins.isEmpty());
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 1);
    QCOMPARE(main.DealPeriodWins.first()->SearchKeyField->text(), QString());

    // No period chosen: nothing
    main.DealPeriodPopupMenu->setCurrentIndex(-1);
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 1);
}

void TestLedgerWindow::registrationRefreshesAndHandsOver()
{
    MainWindow& main = openWindow();
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    auto* ledger = static_cast<DealPeriodWindow*>(main.DealPeriodWins.first().data());
    ledger->FromDateTimePicker->SetDate(QDate(2024, 1, 1));
    ledger->SearchKeyField->setText("");
    ledger->HistoryCheck->click();

    // A registration sets both bounds to its date and searches that day again
    const QString file = m_outside + "receipt.pdf";
    QVERIFY(WriteFile(file, "receipt"));
    QVERIFY(fillValidInputs(file));
    main.RegisterButton_Pressed();
    QCOMPARE(main.MainStatusLabel->text(), QStringLiteral("登録しました"));
    QCOMPARE(ledger->FromDate->text(), QStringLiteral("2024-03-05"));
    QCOMPARE(ledger->ToDate->text(), QStringLiteral("2024-03-05"));
    QCOMPARE(ledger->FromDateTimePicker->Date(), QDate(2024, 1, 1));
    QVERIFY(ledger->HistoryCheck->isChecked());
    QCOMPARE(ledger->Model()->rowCount(), 1);
    QVERIFY(!ledger->SelectedRow());
    const QString registered = ledger->Model()->RowAt(ledger->Model()->index(0, 0))->NO;

    // The same document again, "検索": the period's window lists the deals
    // holding it; nothing is stored
    ledger->close();
    QVERIFY(main.DealPeriodWins.isEmpty());
    const QString copy = m_outside + "copy.pdf";
    QVERIFY(WriteFile(copy, "receipt"));
    QVERIFY(drop(copy));
    main.DealingNameField->setText("other");
    main.MainStatusLabel->setText("before");
    m_ui.nextButtons.enqueue(QStringLiteral("検索"));
    main.RegisterButton_Pressed();
    QCOMPARE(main.MainStatusLabel->text(), QStringLiteral("before"));
    QCOMPARE(rows(kPeriod).size(), 1);
    QCOMPARE(main.DealPeriodWins.size(), 1);
    auto* shown = static_cast<DealPeriodWindow*>(main.DealPeriodWins.first().data());
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->windowTitle(), kPeriod);
    QCOMPARE(shown->DealPeriod, kPeriod);
    QCOMPARE(shown->BaseFolderPath, m_base);
    QCOMPARE(shown->SearchKeyField->text(), "^" + registered);
    QCOMPARE(shown->FromDate->text(), kNotSet);
    QCOMPARE(listedNumbers(shown), QStringList { registered });

    // An open window is reused
    shown->SearchKeyField->setText("x");
    m_ui.nextButtons.enqueue(QStringLiteral("検索"));
    main.RegisterButton_Pressed();
    QCOMPARE(main.DealPeriodWins.size(), 1);
    QCOMPARE(shown->SearchKeyField->text(), "^" + registered);
}

void TestLedgerWindow::startupOpensPeriodWindow_data()
{
    QTest::addColumn<QString>("startup");
    QTest::addColumn<bool>("opens");
    QTest::newRow("on") << "on" << true;
    QTest::newRow("ON") << "ON" << true;
    QTest::newRow("off") << "off" << false;
    QTest::newRow("empty") << "" << false;
}

void TestLedgerWindow::startupOpensPeriodWindow()
{
    QFETCH(QString, startup);
    QFETCH(bool, opens);
    QVERIFY(usePrefs({ .periods = { { kPeriod, "2024-04-01", kNotSet } }, .extraNodes = ledgerNode("asc", startup) }));
    MainWindow& main = openWindow();
    QCOMPARE(main.DealPeriodWins.size(), opens ? 1 : 0);
    if (opens) {
        DealPeriodWindowBase* w = main.DealPeriodWins.first();
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), kPeriod);
        // Made through the constructor with the period: its bounds are read
        QCOMPARE(w->FromDate->text(), QStringLiteral("2024-04-01"));
    }
}

void TestLedgerWindow::closingMainWindowClosesPeriodWindows()
{
    QVERIFY(QDir(m_base).mkdir("2025"));
    MainWindow& main = openWindow();
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    main.DealPeriodPopupMenu->setCurrentText("2025");
    QTest::mouseClick(main.DisplayButton, Qt::LeftButton);
    QCOMPARE(main.DealPeriodWins.size(), 2);
    QList<QPointer<DealPeriodWindowBase>> windows = main.DealPeriodWins;
    windows.first()->move(33, 44);
    main.Event_Closing();
    QVERIFY(main.DealPeriodWins.isEmpty());
    QTRY_VERIFY(!windows.at(0) && !windows.at(1));
    // Each recorded its frame as it closed; the last one counts
    QVERIFY(!XmlPrefClass::Attribute(m_app->XmlPref->GetNode("DealPeriodWindow"), "Left").isEmpty());
}

void TestLedgerWindow::partnerButton()
{
    MainWindow& main = openWindow();
    main.setGeometry(QRect(100, 100, main.width(), main.height()));
    main.DealingPartnerField->setText("ベータ");
    QStringList listed;
    QRect placed;
    m_ui.modalScripts.enqueue([&](QDialog& dialog) {
        placed = dialog.geometry();
        auto* list = dialog.findChild<QListWidget*>("TextList");
        listed = listRows(list);
        dialog.show();
        list->setCurrentRow(0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        return dialog.result();
    });
    QTest::mouseClick(main.DealPartnerButton, Qt::LeftButton);
    // The typed partner is the filter; the pick replaces the field
    QCOMPARE(listed, QStringList { "ベータ商事" });
    QCOMPARE(main.DealingPartnerField->text(), QStringLiteral("ベータ商事"));
    QCOMPARE(placed.topLeft(), QPoint(100 + 105, 100 + 30 + 142 + 22));
    // Closed without a pick: the field keeps what it had
    QTest::mouseClick(main.DealPartnerButton, Qt::LeftButton);
    QCOMPARE(main.DealingPartnerField->text(), QStringLiteral("ベータ商事"));
}

QTEST_MAIN(TestLedgerWindow)
#include "tst_ledgerwindow.moc"
