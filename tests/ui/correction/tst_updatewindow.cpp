// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/PeriodLedger.h"
#include "core/XmlPrefClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "core/gui/QtUiServices.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DropCanvas.h"
#include "ui/common/InputTextClass.h"
#include "ui/common/PopupInMDBWindow.h"
#include "ui/correction/ReasonDialog.h"
#include "ui/correction/UpdateWindow.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/ledger/LedgerModel.h"
#include "ui/registration/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <memory>
#include <sys/stat.h>

using TestEnv::WriteFile;

namespace {

// Used as both dates of an open period; moveToAnotherPeriod shows that such a period accepts a
// 2024 deal moved into it.
const QString kNotSet = QStringLiteral("未設定");
// The status text given when nothing was changed.
const QString kUnchanged = QStringLiteral("内容が変更されていません");
// The success dialog's text; tests look for it in m_ui.dialogs to tell whether a save was
// committed.
const QString kSaved = QStringLiteral("正常に更新しました");
// The message given when the stored document fails the digest check.
const QString kMismatch = QStringLiteral("登録データのハッシュ値が一致しません");

// What the reason dialog showed when the correction ran it.
struct ReasonSeen {
    QString title;
    QString action;
    QStringList summary; // date, partner, amount, type, name, remark
    QString message;
    bool shown = false;
};

} // namespace

// Tests add deals with addDeal, list them in a ledger, open an UpdateWindow for one deal, edit it
// and press the update button. The modal dialogs are answered by scripts queued on
// m_ui.modalScripts, and results are read from m_ui's dialogs, messages, modalRuns and beeps, and
// from the period databases.
class TestUpdateWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void design();
    void widthOnlyGrowsAndKeysPressNothing();
    void doubleClickOpensFilledWindow();
    void historyViewOpensReadOnly_data();
    void historyViewOpensReadOnly();

    void periodMenu();
    void closedPeriodCannotBeCorrected();
    void typeMenuKeepsUnconfiguredType();
    void datePicker();

    void refusals_data();
    void refusals();
    void vanishedRecordShowsMessage();
    void duplicateDocument_data();
    void duplicateDocument();
    void reasonDialogShowsTheDeal();
    void reasonDialogCancelSavesNothing_data();
    void reasonDialogCancelSavesNothing();
    void savedCorrectionRefreshesLedger();
    void successNoticeHasOneButton();
    void failedSaveKeepsWindowOpen();
    void moveToAnotherPeriod();

    void digestCheck_data();
    void digestCheck();
    void digestCheckOnceOnActivation();

    void dropArea();
    void priceKeys_data();
    void priceKeys();
    void ocrAndDoubleClick();
    void partnerPicker();
    void typeMenuSkipsTypesWithoutText();

private:
    // The fixture's ledger, reached by the registration window's refreshes
    // and listing the period's deals.
    DealPeriodWindow* openLedger(const QString& period = kPeriod);
    // The correction window for a deal listed (and selected) in the ledger,
    // filled as the ledger's double click fills it, shown.
    std::unique_ptr<UpdateWindow> open(DealPeriodWindow* ledger, const QString& no);
    // The next reason dialog: records what it shows, types reason and
    // confirms, or cancels. before runs just before the answer.
    void answerReason(
        const QString& reason, bool confirm, ReasonSeen* seen = nullptr, std::function<void()> before = {});
    // The record numbers of the current versions of the period's deals.
    QStringList currentNumbers(const QString& period);
};

void TestUpdateWindow::initTestCase() { newAppWithKey(QStringLiteral("update-window-test-key")); }

void TestUpdateWindow::init()
{
    // There are three period folders, but the preferences name only 2024 (with bounds) and 2025
    // (open). The 2026 folder has no preferences entry and no database.
    QVERIFY(startTest({ kPeriod, QStringLiteral("2025"), QStringLiteral("2026") }));
    QVERIFY(usePrefs({ .periods = { { kPeriod, "2024-01-01", "2024-12-31" }, { "2025", kNotSet, kNotSet } },
        .extraNodes = ledgerNode() + kPartnersNode }));
    // The InMDB backs the partner picker that partnerPicker runs.
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    // Only 2024 and 2025 get databases, so choosing 2026 in periodMenu has to create its database.
    QCOMPARE(m_app->CreateDatabaseFile(kPeriod), QStringLiteral("OK"));
    QCOMPARE(m_app->CreateDatabaseFile("2025"), QStringLiteral("OK"));
}

void TestUpdateWindow::cleanup() { endTest(); }

// When a registration window exists, because the test called openWindow, the ledger is added to
// its list so that saves can refresh it. The search then fills the ledger's list.
DealPeriodWindow* TestUpdateWindow::openLedger(const QString& period)
{
    DealPeriodWindow* ledger = WindowFixture::openLedger(period);
    // The registration window's list reaches it for refreshes.
    if (m_win)
        m_win->DealPeriodWins << ledger;
    ledger->SearchButton->click();
    return ledger;
}

std::unique_ptr<UpdateWindow> TestUpdateWindow::open(DealPeriodWindow* ledger, const QString& no)
{
    // Selecting the row makes the ledger's SelectedRow the deal, as it is when the ledger opens
    // the window by a double click.
    ledger->SelectRecordListRow(no);
    const LedgerDeal deal = PeriodLedger(*m_app).ReadDeal(m_base, ledger->DealPeriod, no);
    // A failed read only warns; the test's own checks then fail on the unfilled window.
    if (!deal.ok())
        qWarning("cannot read %s: %s", qPrintable(no), qPrintable(deal.message));
    auto window = std::make_unique<UpdateWindow>(*m_app);
    window->Fill(ledger, deal, QString());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("correction window not exposed");
    // Lets the events queued by showing the window be handled before the test acts on it.
    QCoreApplication::processEvents();
    return window;
}

void TestUpdateWindow::answerReason(const QString& reason, bool confirm, ReasonSeen* seen, std::function<void()> before)
{
    // The script serves the next modal run; a dialog that is not a ReasonDialog is left alone with
    // result 0. Everything is captured by value because the script runs during the update button's
    // click, so a seen pointer must outlive that click.
    m_ui.modalScripts.enqueue([reason, confirm, seen, before](QDialog& dialog) {
        auto* reasons = qobject_cast<ReasonDialog*>(&dialog);
        if (!reasons)
            return 0;
        if (seen) {
            seen->shown = true;
            seen->title = reasons->windowTitle();
            seen->action = reasons->ActionButton->text();
            seen->summary = QStringList { reasons->DealDateLabel->text(), reasons->DealPartnerLabel->text(),
                reasons->DealPriceLabel->text(), reasons->DealTypeLabel->text(), reasons->DealNameLabel->text(),
                reasons->DealRemarkLabel->text() };
            seen->message = reasons->MessageLabel->text();
        }
        // The reason is typed before before runs, so the hook sees the filled dialog just ahead of
        // the answer.
        reasons->ReasonField->setText(reason);
        if (before)
            before();
        if (confirm)
            reasons->ActionButton->click();
        else
            reasons->CancelButton->click();
        // Returns Accepted or Rejected according to the button clicked.
        return reasons->result();
    });
}

// A corrected deal keeps its old row with nextNO pointing at the new version, and a deleted one is
// marked DELETE. So a current version is one with no nextNO that is not deleted.
QStringList TestUpdateWindow::currentNumbers(const QString& period)
{
    QStringList numbers;
    for (const QVariantMap& r : rows(period)) {
        if (r.value("nextNO").isNull() && r.value("RecStatus").toString() != "DELETE")
            numbers << r.value("NO").toString();
    }
    return numbers;
}

// ---------------------------------------------------------------------------
// Design and opening

void TestUpdateWindow::design()
{
    UpdateWindow w(*m_app);
    QCOMPARE(w.objectName(), QStringLiteral("UpdateWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("更新"));
    QCOMPARE(w.size(), QSize(481, 438));
    QCOMPARE(w.minimumSize(), QSize(481, 438));
    // The maximum height equals the minimum, so only the width can grow.
    QCOMPARE(w.maximumSize(), QSize(32000, 438));
    QVERIFY(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.WarnHashCheckDone);

    // Each entry gives the name, the design rectangle and the caption; nullptr skips the text
    // check. The list's order is also the expected creation order.
    const QList<DesignControl> controls = {
        { "DropRectangle", { 21, 227, 184, 184 }, nullptr },
        { "DropCanvas", { 22, 228, 183, 183 }, nullptr },
        { "DropHereLabel", { 30, 307, 162, 20 }, "ここに登録するファイルをドロップ" },
        { "DealingNameField", { 82, 174, 379, 22 }, "" },
        { "DealingNameLabel", { 16, 174, 65, 20 }, "取引名：" },
        { "DealingPartnerField", { 105, 149, 356, 22 }, "" },
        { "DealingPartnerLabel", { 16, 148, 65, 20 }, "取引先：" },
        { "DealingDate", { 105, 97, 133, 22 }, "" },
        { "DealingDateLabel", { 20, 98, 60, 20 }, "取引日：" },
        { "DealingPriceField", { 95, 124, 188, 22 }, "" },
        { "DealingRemarkField", { 82, 198, 379, 22 }, "" },
        { "RemarkLabel", { 16, 197, 65, 20 }, "備考：" },
        { "DealTypePopupMenu", { 351, 97, 110, 22 }, nullptr },
        { "TypeLabel", { 274, 98, 71, 20 }, "取引種別：" },
        { "DealPeriod", { 82, 69, 379, 22 }, nullptr },
        { "StatusLabel", { 29, 418, 452, 20 }, "" },
        { "DealingDateTimePicker", { 86, 97, 15, 22 }, nullptr },
        { "UpdateButton", { 330, 352, 131, 60 }, "更新" },
        { "PriceLabel", { 16, 124, 65, 22 }, "金額：" },
        { "DealPeriodLabel", { 16, 70, 65, 20 }, "取引期間：" },
        { "DropFilePathLabel", { 217, 233, 242, 111 }, "" },
        { "YenLabel", { 82, 125, 9, 20 }, "¥" },
        { "BaseFolderPath", { 20, 41, 438, 22 }, "Untitled" },
        { "CloseButton", { 217, 352, 112, 60 }, "閉じる" },
        { "DealPartnerButton", { 81, 149, 22, 22 }, "V" },
        { "OCRButton", { 0, 2, 37, 33 }, nullptr },
        { "Separator1", { 0, 34, 481, 5 }, nullptr },
        { "RunProgressWheel", { 3, 418, 16, 16 }, nullptr },
    };
    // Created in the design's order, which is also the stacking order.
    QStringList order;
    // children() keeps creation order. Only named widgets count, so actions and unnamed helpers
    // are left out; inserting a named control anywhere else breaks the order check.
    for (QObject* child : w.children()) {
        if (child->isWidgetType() && !child->objectName().isEmpty())
            order << child->objectName();
    }
    QStringList expectedOrder;
    for (const DesignControl& c : controls)
        expectedOrder << QString::fromLatin1(c.name);
    // designDifferences returns text naming each mismatch, empty when all match, and prints it on
    // failure.
    const QString differences = designDifferences(w, controls);
    QVERIFY2(differences.isEmpty(), qPrintable(differences));
    QCOMPARE(order, expectedOrder);
    QCOMPARE(w.DealPeriod->count(), 0);
    QCOMPARE(w.DealTypePopupMenu->count(), 0);
    QVERIFY(w.DealingDate->font().underline());
    QVERIFY(w.DropFilePathLabel->wordWrap());
    QVERIFY(w.RunProgressWheel->isHidden());
    QVERIFY(w.DropCanvas->acceptDrops());
    QCOMPARE(w.DropRectangle->FillColor(), QColor(Qt::white));
    // The name, partner and remark fields filter typed characters; the amount field is plain
    QVERIFY(qobject_cast<MyTextFieldClass*>(w.DealingRemarkField));
    QVERIFY(!qobject_cast<MyTextFieldClass*>(w.DealingPriceField));
    // The close command is an action found by its name; its shortcut is Ctrl+W.
    QAction* close = w.findChild<QAction*>("CloseWindow");
    QVERIFY(close);
    QCOMPARE(close->shortcut(), QKeySequence("Ctrl+W"));

    // Only the four text fields take the focus by Tab, price -> partner -> name -> remark -> price
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Starting from the price field, four Tabs must visit the other three fields and come back to
    // price, so no other control is in the Tab chain.
    w.DealingPriceField->setFocus();
    const QList<QWidget*> cycle { w.DealingPartnerField, w.DealingNameField, w.DealingRemarkField,
        w.DealingPriceField };
    for (QWidget* next : cycle) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // The close command closes the window
    close->trigger();
    // Triggering the action closes the window.
    QVERIFY(!w.isVisible());
}

void TestUpdateWindow::widthOnlyGrowsAndKeysPressNothing()
{
    UpdateWindow w(*m_app);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Records the geometry of each named direct child before the resize.
    const QMap<QString, QRect> before = [&] {
        QMap<QString, QRect> geometry;
        for (QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->objectName().isEmpty())
                geometry.insert(child->objectName(), child->geometry());
        return geometry;
    }();
    // The height is held at 438 by the maximum, while the width grows by 100.
    w.resize(581, 600);
    QCOMPARE(w.size(), QSize(581, 438));
    const QStringList stretched { "DealingNameField", "DealingPartnerField", "DealingRemarkField", "BaseFolderPath",
        "StatusLabel", "Separator1", "DropFilePathLabel", "UpdateButton" };
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QRect now = w.findChild<QWidget*>(it.key())->geometry();
        // Stretched controls keep their left edge and widen by 100; every other control, the close
        // button included, stays where it was.
        const QRect expected = stretched.contains(it.key()) ? it.value().adjusted(0, 0, 100, 0) : it.value();
        QVERIFY2(now == expected, qPrintable(it.key()));
    }
    // Narrower than the minimum snaps back to 481.
    w.resize(300, 438);
    QCOMPARE(w.width(), 481);

    // Return and Esc press no button and do not close the window
    w.DealingNameField->setFocus();
    // The keys are listed as ints for the initializer list and cast back to Qt::Key.
    for (const int key : { int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape) })
        QTest::keyClick(w.DealingNameField, Qt::Key(key));
    QVERIFY(w.isVisible());
    // No modal run, dialog or message shows that none of the keys pressed a button.
    QCOMPARE(m_ui.modalRuns, 0);
    QVERIFY(m_ui.dialogs.isEmpty());
    QVERIFY(m_ui.messages.isEmpty());
}

// The ledger's double click runs the window modally, filled from the deal.
void TestUpdateWindow::doubleClickOpensFilledWindow()
{
    // The arguments are period, id, date, partner, amount, type, name and remark. The backslash,
    // caret and carriage return check that each value reaches the window unchanged.
    const QString no = addDeal(
        kPeriod, "20240305100000", "2024-03-05", "O'Brien", 1200, "請求書", "back\\slash ^caret", "first\rsecond");
    QVERIFY(!no.isEmpty());
    DealPeriodWindow* ledger = openLedger();
    const QString stored = PeriodLedger(*m_app).ReadDeal(m_base, kPeriod, no).row.filePath;
    QVERIFY(QFileInfo::exists(stored));

    // Filled inside the modal run and compared afterwards. The QPointer turns null if the opener
    // is deleted.
    struct {
        QString title, base, dealNo, date, name, partner, price, remark, type, path, tooltip, status;
        QStringList periods;
        QString period;
        bool updateEnabled = false;
        bool backdrop = false;
        QPointer<DealPeriodWindowBase> opener;
    } seen;
    // Returns -1 for any other dialog and 0 after recording, without pressing anything, so the
    // window ends unsaved.
    m_ui.modalScripts.enqueue([&seen](QDialog& dialog) {
        auto* w = qobject_cast<UpdateWindow*>(&dialog);
        if (!w)
            return -1;
        seen.title = w->windowTitle();
        seen.base = w->BaseFolderPath->text();
        seen.dealNo = w->DealNO;
        seen.date = w->DealingDate->text();
        seen.name = w->DealingNameField->text();
        seen.partner = w->DealingPartnerField->text();
        seen.price = w->DealingPriceField->text();
        seen.remark = w->DealingRemarkField->text();
        seen.type = w->DealTypePopupMenu->currentText();
        seen.path = w->DropFilePathLabel->text();
        seen.tooltip = w->DropFilePathLabel->toolTip();
        seen.status = w->StatusLabel->text();
        for (int i = 0; i < w->DealPeriod->count(); ++i)
            seen.periods << w->DealPeriod->itemText(i);
        seen.period = w->DealPeriod->currentText();
        seen.updateEnabled = w->UpdateButton->isEnabled();
        seen.backdrop = !w->DropCanvas->Backdrop().isNull();
        seen.opener = w->DealPeriodWin;
        return 0;
    });
    // The list's double click on the selected row
    ledger->SelectRecordListRow(no);
    // Row 0 is the only listed deal, so emitting doubleClicked for it stands in for the user's
    // double click.
    Q_EMIT ledger->RecordList->doubleClicked(ledger->Model()->index(0, 0));
    QCOMPARE(m_ui.modalRuns, 1);

    QCOMPARE(seen.title, QStringLiteral("更新"));
    QVERIFY(seen.updateEnabled);
    // The window keeps the ledger that opened it as DealPeriodWin.
    QCOMPARE(seen.opener.data(), ledger);
    QCOMPARE(seen.base, m_base);
    QCOMPARE(seen.dealNo, no);
    QCOMPARE(seen.date, QStringLiteral("2024-03-05"));
    QCOMPARE(seen.name, QStringLiteral("back\\slash ^caret"));
    QCOMPARE(seen.partner, QStringLiteral("O'Brien"));
    QCOMPARE(seen.price, QStringLiteral("1200"));
    QCOMPARE(seen.remark, QStringLiteral("first\rsecond"));
    QCOMPARE(seen.type, QStringLiteral("請求書"));
    QCOMPARE(seen.path, stored);
    QCOMPARE(seen.tooltip, stored);
    QVERIFY(seen.backdrop);
    QCOMPARE(seen.status, QString());
    // Every open period, sorted, with the deal's own selected
    QCOMPARE(seen.periods, (QStringList { "2024", "2025", "2026" }));
    QCOMPARE(seen.period, kPeriod);
}

void TestUpdateWindow::historyViewOpensReadOnly_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("title");
    QTest::newRow("current deal") << false << "履歴レコード";
    QTest::newRow("deleted deal") << true << "削除レコード";
}

void TestUpdateWindow::historyViewOpensReadOnly()
{
    QFETCH(bool, deleted);
    QFETCH(QString, title);
    const QString no = addDeal(kPeriod, "20240306100000", "2024-03-06", "Acme Trading", 10);
    QVERIFY(!no.isEmpty());
    // Deleting first makes the history view show a deleted row instead of a current one.
    if (deleted)
        QCOMPARE(m_app->DeleteDeal(m_base, kPeriod, no, "mistake"), QStringLiteral("OK"));
    DealPeriodWindow* ledger = openLedger();
    // The history check switches the ledger's view; opening a row from it gives the read-only
    // window.
    QTest::mouseClick(ledger->HistoryCheck, Qt::LeftButton);
    ledger->SelectRecordListRow(no);
    QVERIFY(ledger->SelectedRow());

    QString seenTitle;
    bool updateEnabled = true;
    bool fieldsUsable = false;
    QString path;
    m_ui.modalScripts.enqueue([&](QDialog& dialog) {
        auto* w = qobject_cast<UpdateWindow*>(&dialog);
        seenTitle = w->windowTitle();
        updateEnabled = w->UpdateButton->isEnabled();
        // Read-only disables only the update button; editing, closing, OCR and drops stay
        // available.
        fieldsUsable = w->DealingNameField->isEnabled() && w->CloseButton->isEnabled() && w->OCRButton->isEnabled()
            && w->DropCanvas->acceptDrops();
        path = w->DropFilePathLabel->text();
        // Pressing the disabled button saves nothing
        w->UpdateButton_Pressed();
        return 0;
    });
    ledger->RecordList_DoublePressed();
    QCOMPARE(m_ui.modalRuns, 1);
    QCOMPARE(seenTitle, title);
    QVERIFY(!updateEnabled);
    QVERIFY(fieldsUsable);
    // A deleted deal's item is kept under a hidden name
    QCOMPARE(QFileInfo(path).fileName().startsWith(QLatin1Char('.')), deleted);
    QVERIFY(m_ui.dialogs.isEmpty());
}

// ---------------------------------------------------------------------------
// Menus

void TestUpdateWindow::periodMenu()
{
    // Each of these base folder entries is left out of the menu: a dotted folder, a period marked
    // read-only, a plain file, and a link to a period folder.
    QVERIFY(QDir().mkpath(m_base + ".old"));
    QVERIFY(QDir().mkpath(m_base + "2023"));
    QVERIFY(WriteFile(m_base + "2023/Kestrovan.ReadOnly", {}));
    QVERIFY(WriteFile(m_base + "notes.txt", "x"));
    QVERIFY(QFile::link(m_base + "2025", m_base + "link2025"));
    const QString no = addDeal(kPeriod, "20240307100000", "2024-03-07", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    QStringList periods;
    for (int i = 0; i < w->DealPeriod->count(); ++i)
        periods << w->DealPeriod->itemText(i);
    QCOMPARE(periods, (QStringList { "2024", "2025", "2026" }));

    // Choosing a period without a database makes it at once, and a status text goes
    const QString db2026 = m_base + "2026/Kestrovan.db";
    QVERIFY(!QFileInfo::exists(db2026));
    w->StatusLabel->setText("old text");
    // Index 2 is 2026, the period without a database.
    w->DealPeriod->setCurrentIndex(2);
    QVERIFY(QFileInfo::exists(db2026));
    QCOMPARE(w->StatusLabel->text(), QString());
    // Closing without saving keeps it
    w->CloseButton->click();
    QVERIFY(!w->isVisible());
    QVERIFY(QFileInfo::exists(db2026));
    // Only the 2024 deal is current, unchanged.
    QCOMPARE(currentNumbers(kPeriod), QStringList { no });
}

// A deal of a closed period opens with no period selected, and no press of
// the update button changes anything: neither in place nor as a move.
void TestUpdateWindow::closedPeriodCannotBeCorrected()
{
    const QString no = addDeal(kPeriod, "20240308100000", "2024-03-08", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    // The read-only marker is written after the ledger is listed but before the window opens. The
    // window then offers only the two open periods and selects none.
    QVERIFY(WriteFile(m_base + kPeriod + "/Kestrovan.ReadOnly", {}));
    auto w = open(ledger, no);
    QCOMPARE(w->DealPeriod->count(), 2);
    QCOMPARE(w->DealPeriod->currentIndex(), -1);

    w->DealingNameField->setText("changed");
    // If a reason dialog did run, this script would answer it, and modalRuns would no longer read
    // 0.
    answerReason("closed", true); // must not be reached
    w->UpdateButton->click();
    QVERIFY2(!w->StatusLabel->text().isEmpty(), "a closed period's deal is refused with a text");
    QVERIFY(w->StatusLabel->text() != kUnchanged);

    // Choosing an open period would move the deal out of the closed one
    w->DealPeriod->setCurrentIndex(0);
    w->UpdateButton->click();
    QVERIFY(!w->StatusLabel->text().isEmpty() || !m_ui.messages.isEmpty());
    // No reason dialog ran for either press.
    QCOMPARE(m_ui.modalRuns, 0);
    QVERIFY(!m_ui.dialogs.contains(kSaved));
    QCOMPARE(currentNumbers(kPeriod), QStringList { no });
    QVERIFY(currentNumbers("2025").isEmpty());
    QVERIFY(w->isVisible());
}

void TestUpdateWindow::typeMenuKeepsUnconfiguredType()
{
    // This type is not among the four configured ones; the other deal's type is.
    const QString old = addDeal(kPeriod, "20240309100000", "2024-03-09", "Acme Trading", 10, "見積書");
    const QString configured = addDeal(kPeriod, "20240309110000", "2024-03-09", "Acme Trading", 20, "納品書");
    // The registration window lets the save refresh the ledger, so the new version becomes its
    // SelectedRow.
    openWindow();
    DealPeriodWindow* ledger = openLedger();

    auto w = open(ledger, configured);
    QCOMPARE(w->DealTypePopupMenu->count(), 4);
    QCOMPARE(w->DealTypePopupMenu->currentText(), QStringLiteral("納品書"));
    w->close();

    w = open(ledger, old);
    QStringList types;
    for (int i = 0; i < w->DealTypePopupMenu->count(); ++i)
        types << w->DealTypePopupMenu->itemText(i);
    // A type that is not configured is appended after the configured ones and selected.
    QCOMPARE(types, (QStringList { "領収書", "納品書", "請求書", "その他", "見積書" }));
    QCOMPARE(w->DealTypePopupMenu->currentText(), QStringLiteral("見積書"));
    // Choosing a type clears the status text
    w->StatusLabel->setText("old text");
    w->DealTypePopupMenu->setCurrentIndex(0);
    QCOMPARE(w->StatusLabel->text(), QString());
    // Index 4 restores the deal's own type before saving.
    w->DealTypePopupMenu->setCurrentIndex(4);

    // Saving another change keeps the deal's type
    w->DealingNameField->setText("new name");
    answerReason("name", true);
    w->UpdateButton->click();
    QVERIFY2(m_ui.dialogs.contains(kSaved), qPrintable(w->StatusLabel->text() + m_ui.messages.join('|')));
    // There are still two current deals; the corrected one has been replaced by its new version.
    QCOMPARE(currentNumbers(kPeriod).size(), 2);
    // The new version's number is taken from the ledger's selection after the refresh.
    const QString newNo = ledger->SelectedRow() ? ledger->SelectedRow()->NO : QString();
    QCOMPARE(row(kPeriod, newNo).value("DealType").toString(), QStringLiteral("見積書"));
}

void TestUpdateWindow::datePicker()
{
    const QString no = addDeal(kPeriod, "20240310100000", "2024-03-10", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    QCOMPARE(w->DealingDateTimePicker->Date(), QDate(2024, 3, 10));
    w->StatusLabel->setText("old text");
    // Setting the picker's date writes the date as text in the date field and clears the status.
    w->DealingDateTimePicker->SetDate(QDate(2024, 3, 5));
    QCOMPARE(w->DealingDate->text(), QStringLiteral("2024-03-05"));
    QCOMPARE(w->StatusLabel->text(), QString());
}

// ---------------------------------------------------------------------------
// The correction

// Each refusal of the update button, in its order, as a status text: nothing
// is asked and nothing written. The accepted edges reach the reason dialog.
void TestUpdateWindow::refusals_data()
{
    QTest::addColumn<QString>("fields"); // comma-joined control names, each set to value
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("status"); // empty: accepted up to the reason dialog
    QTest::newRow("no date") << "DealingDate"
                             << ""
                             << "取引日が設定されていません";
    QTest::newRow("no amount") << "DealingPriceField"
                               << ""
                               << "取引金額が設定されていません";
    QTest::newRow("no partner") << "DealingPartnerField"
                                << ""
                                << "取引先が設定されていません";
    QTest::newRow("no document") << "DropFilePathLabel"
                                 << ""
                                 << "電子ファイルが設定されていません";
    // Clearing the document, the partner and the amount together gives the amount's text, so the
    // amount is checked before the partner and the document.
    QTest::newRow("first of several") << "DropFilePathLabel,DealingPartnerField,DealingPriceField"
                                      << ""
                                      << "取引金額が設定されていません";
    // 81 ASCII characters are 81 bytes, one over the limit; 80 bytes passes.
    QTest::newRow("name of 81 bytes") << "DealingNameField" << QString(81, 'n') << "取引名の長さが規定を超えています";
    QTest::newRow("partner of 81 bytes") << "DealingPartnerField" << QString(81, 'p')
                                         << "取引先の長さが規定を超えています";
    // A leading zero is refused even though the digits form a valid number.
    QTest::newRow("amount with leading zero") << "DealingPriceField"
                                              << "0100"
                                              << "金額の入力記述が間違っています";
    // Commas alone, with no digit, are refused.
    QTest::newRow("amount of commas") << "DealingPriceField"
                                      << ",,"
                                      << "金額の入力記述が間違っています";
    // 14 digits are refused and 13 pass.
    QTest::newRow("amount of 14 digits") << "DealingPriceField"
                                         << "12345678901234"
                                         << "金額の長さが規定を超えています";
    // With no field set, the deal's own values are unchanged.
    QTest::newRow("nothing changed") << ""
                                     << "" << kUnchanged;
    // 2024 runs from 2024-01-01 to 2024-12-31, so both of these dates are just outside it; the
    // period's last day passes.
    QTest::newRow("after the period") << "DealingDate"
                                      << "2025-01-01"
                                      << "取引日が範囲内ではありません";
    QTest::newRow("before the period") << "DealingDate"
                                       << "2023-12-31"
                                       << "取引日が範囲内ではありません";
    QTest::newRow("name of 80 bytes") << "DealingNameField" << QString(80, 'n') << "";
    QTest::newRow("last day of the period") << "DealingDate"
                                            << "2024-12-31"
                                            << "";
    QTest::newRow("amount of 13 digits") << "DealingPriceField"
                                         << "1234567890123"
                                         << "";
    // Commas may appear anywhere among the digits.
    QTest::newRow("amount with separators") << "DealingPriceField"
                                            << "1,0,00"
                                            << "";
}

void TestUpdateWindow::refusals()
{
    QFETCH(QString, fields);
    QFETCH(QString, value);
    QFETCH(QString, status);
    const QString no = addDeal(kPeriod, "20240311100000", "2024-03-11", "Acme Trading", 1000);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    QCOMPARE(w->StatusLabel->text(), QString());
    // SkipEmptyParts makes the empty list set no control at all.
    for (const QString& name : fields.split(',', Qt::SkipEmptyParts)) {
        QWidget* control = w->findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        // DropFilePathLabel is a label, not a line edit, so it is set through QLabel.
        if (auto* field = qobject_cast<QLineEdit*>(control))
            field->setText(value);
        else
            qobject_cast<QLabel*>(control)->setText(value);
    }
    // Accepted rows reach the reason dialog, which is cancelled, so nothing is saved and the
    // status stays empty.
    if (status.isEmpty())
        answerReason(QString(), false);
    w->UpdateButton->click();

    QCOMPARE(w->StatusLabel->text(), status);
    QCOMPARE(m_ui.modalRuns, status.isEmpty() ? 1 : 0);
    QVERIFY(m_ui.dialogs.isEmpty());
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(w->isVisible());
    QCOMPARE(currentNumbers(kPeriod), QStringList { no });
    // The window keeps what was typed
    if (!fields.isEmpty())
        QCOMPARE(w->findChild<QWidget*>(fields.section(',', 0, 0))->property("text").toString(), value);
}

// The version shown vanished from its database: the comparison's message box
// ends the correction, and nothing else is said.
void TestUpdateWindow::vanishedRecordShowsMessage()
{
    const QString no = addDeal(kPeriod, "20240312100000", "2024-03-12", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    {
        // The row is deleted in its own scope, so the connection is closed before the window reads
        // the database.
        DbConnection db = m_app->ConnectDB(kPeriod);
        QVERIFY(db);
        QVERIFY(db->Exec("delete from Deals where NO = ?", { no }));
        db->Close();
    }
    w->DealingNameField->setText("changed");
    w->UpdateButton->click();
    // Exactly one message, naming the deal's number, and no reason dialog.
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY2(m_ui.messages.first().contains(no), qPrintable(m_ui.messages.first()));
    QCOMPARE(w->StatusLabel->text(), QString());
    QCOMPARE(m_ui.modalRuns, 0);
    QVERIFY(w->isVisible());
}

// A document that another current deal of the target period holds: the
// warning, and each of its three answers.
void TestUpdateWindow::duplicateDocument_data()
{
    QTest::addColumn<QString>("answer"); // empty: the cancel button
    QTest::newRow("cancel") << "";
    QTest::newRow("search") << "検索";
    QTest::newRow("go on") << "続行";
}

void TestUpdateWindow::duplicateDocument()
{
    QFETCH(QString, answer);
    const QString shown = addDeal(kPeriod, "20240313100000", "2024-03-13", "Acme Trading", 10);
    // The last argument becomes the other deal's document content; the dropped copy has the same
    // bytes at another path.
    const QString other = addDeal(
        kPeriod, "20240313110000", "2024-03-13", "ベータ商事", 20, "領収書", "品物", QString(), "the same document");
    openWindow();
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, shown);

    // The shown deal's own document raises no warning
    w->DealingNameField->setText("own document");
    answerReason(QString(), false);
    w->UpdateButton->click();
    QVERIFY(m_ui.dialogs.isEmpty());
    QCOMPARE(m_ui.modalRuns, 1);

    // The copy lies outside the base folder, so the drop is accepted.
    const QString copy = m_outside + "copy.pdf";
    QVERIFY(WriteFile(copy, "the same document"));
    QVERIFY(WindowFixture::dropOn(w->DropCanvas, { QUrl::fromLocalFile(copy) }));
    QCOMPARE(w->DropFilePathLabel->text(), copy);
    // Queues the answer to the warning; with nothing queued, the warning is cancelled.
    if (!answer.isEmpty())
        m_ui.nextButtons.enqueue(answer);
    // Only going on reaches the reason dialog, so only that row needs a script.
    if (answer == "続行")
        answerReason("same file", true);
    w->UpdateButton->click();
    // The warning is always the first dialog.
    QCOMPARE(m_ui.dialogs.value(0), QStringLiteral("ドロップした画像は既に登録されています"));

    if (answer.isEmpty()) {
        QCOMPARE(m_ui.dialogs.size(), 1);
        QCOMPARE(m_ui.modalRuns, 1);
        QVERIFY(w->isVisible());
        QCOMPARE(currentNumbers(kPeriod), (QStringList { shown, other }));
    } else if (answer == "検索") {
        // The period's window lists the other deal; the correction closes unsaved
        QCOMPARE(ledger->SearchKeyField->text(), "^" + other);
        QCOMPARE(listedNumbers(ledger), QStringList { other });
        QVERIFY(!w->isVisible());
        QCOMPARE(m_ui.modalRuns, 1);
        QCOMPARE(currentNumbers(kPeriod), (QStringList { shown, other }));
    } else {
        // Two runs: the first press's cancelled reason dialog and the confirmed one; the dialogs
        // are the warning and then the success.
        QCOMPARE(m_ui.modalRuns, 2);
        QCOMPARE(m_ui.dialogs.size(), 2);
        QCOMPARE(m_ui.dialogs.value(1), kSaved);
        QVERIFY(!w->isVisible());
        QCOMPARE(currentNumbers(kPeriod).size(), 2);
        // The shown deal has been replaced by its new version; the other deal remains.
        QVERIFY(!currentNumbers(kPeriod).contains(shown));
    }
}

void TestUpdateWindow::reasonDialogShowsTheDeal()
{
    const QString no
        = addDeal(kPeriod, "20240314100000", "2024-03-14", "Acme Trading", 1000, "領収書", "chairs", "two pieces");
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    // The amount with a separator, the partner with ASCII and tab blanks, and the name and remark
    // with blanks; index 2 is the third type.
    w->DealingPriceField->setText("1,000");
    w->DealingPartnerField->setText(" Acme  Trading\t");
    w->DealingNameField->setText("office chairs");
    w->DealingRemarkField->setText("two pieces  for　the office");
    w->DealTypePopupMenu->setCurrentIndex(2);
    ReasonSeen seen;
    answerReason(QString(), false, &seen);
    w->UpdateButton->click();
    QVERIFY(seen.shown);
    // Each reason dialog comes with one beep.
    QCOMPARE(m_ui.beeps, 1);
    QCOMPARE(seen.title, QStringLiteral("更新確認"));
    QCOMPARE(seen.action, QStringLiteral("更新"));
    // The deal as it will be saved: amount normalised, ASCII blanks and
    // breaks out of partner and name, blanks out of the remark (the
    // full-width blank stays), no reason yet
    QCOMPARE(seen.summary,
        (QStringList { "2024-03-14", "AcmeTrading", "1000", "請求書", "officechairs", "twopiecesfor　theoffice" }));
    QCOMPARE(seen.message, QStringLiteral("上記の内容に更新します。よろしいですか？"));

    // A move names the target period on a line of its own
    w->DealPeriod->setCurrentIndex(1);
    // The same dialog, asked again after choosing 2025.
    answerReason(QString(), false, &seen);
    w->UpdateButton->click();
    QCOMPARE(seen.message,
        QStringLiteral("取引期間(2025)に変更する指示をしています。\n上記の内容に更新します。よろしいですか？"));
    QCOMPARE(m_ui.beeps, 2);
}

void TestUpdateWindow::reasonDialogCancelSavesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("CancelButton") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("window manager") << "close";
    QTest::newRow("never answered") << "none";
}

void TestUpdateWindow::reasonDialogCancelSavesNothing()
{
    QFETCH(QString, how);
    const QString no = addDeal(kPeriod, "20240315100000", "2024-03-15", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    w->DealingNameField->setText("changed");
    // Each way leaves the typed reason behind. "none" returns the dialog's result without clicking
    // or closing.
    m_ui.modalScripts.enqueue([how](QDialog& dialog) {
        auto* reasons = qobject_cast<ReasonDialog*>(&dialog);
        if (!reasons)
            return -1;
        reasons->ReasonField->setText("typed");
        if (how == "cancel") {
            reasons->CancelButton->click();
        } else if (how != "none") {
            // The dialog is shown first, so the Esc key and the close reach a visible dialog.
            reasons->show();
            if (how == "escape")
                QTest::keyClick(reasons->ReasonField, Qt::Key_Escape);
            else
                reasons->close();
        }
        // Returning the dialog's result lets the window judge the answer as it would in a real
        // run.
        return reasons->result();
    });
    w->UpdateButton->click();
    QCOMPARE(m_ui.modalRuns, 1);
    QVERIFY(!m_ui.dialogs.contains(kSaved));
    QVERIFY(w->isVisible());
    QCOMPARE(w->DealingNameField->text(), QStringLiteral("changed"));
    QCOMPARE(currentNumbers(kPeriod), QStringList { no });
    // No new row at all was written.
    QCOMPARE(rows(kPeriod).size(), 1);
}

// A committed correction: the new version with the reason in its remark, the
// ledger searched again with the new version selected, the success dialog,
// and the window closed.
void TestUpdateWindow::savedCorrectionRefreshesLedger()
{
    const QString no = addDeal(kPeriod, "20240316100000", "2024-03-16", "Acme Trading", 10, "領収書", "old", "note");
    const QString other = addDeal(kPeriod, "20240316110000", "2024-03-16", "ベータ商事", 20);
    openWindow();
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    w->DealingNameField->setText("new");
    answerReason("typo", true);
    w->UpdateButton->click();

    QCOMPARE(m_ui.dialogs, QStringList { kSaved });
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(!w->isVisible());
    const QStringList current = currentNumbers(kPeriod);
    QCOMPARE(current.size(), 2);
    QVERIFY(current.contains(other));
    // The new version is whichever current number is not the other deal's.
    const QString newNo = current.at(current.at(0) == other ? 1 : 0);
    QVERIFY(newNo != no);
    const QVariantMap version = row(kPeriod, newNo);
    QCOMPARE(version.value("DealName").toString(), QStringLiteral("new"));
    // The reason is appended to the old remark: remark "note" and reason "typo" give the text
    // compared here.
    QCOMPARE(version.value("DealRemark").toString(), QStringLiteral("note(更新理由：typo)"));
    // The old row is kept and linked to its replacement through nextNO.
    QCOMPARE(row(kPeriod, no).value("nextNO").toString(), newNo);
    // The ledger lists the new version, selected
    QVERIFY(listedNumbers(ledger).contains(newNo));
    QVERIFY(!listedNumbers(ledger).contains(no));
    QVERIFY(ledger->SelectedRow());
    QCOMPARE(ledger->SelectedRow()->NO, newNo);
}

// The success notice, as the desktop shows it, has its one button "閉じる";
// Esc closes it too.
void TestUpdateWindow::successNoticeHasOneButton()
{
    // Uses the real desktop services, not m_ui, so a real message box appears.
    QtUiServices ui;
    for (const bool escape : { false, true }) {
        QStringList captions;
        // Runs once the box's event loop starts. The first pass clicks the box's button and the
        // second presses Esc; both must give the close caption back.
        QTimer::singleShot(0, [&captions, escape] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The '&' mnemonic markers are removed before the captions are compared.
            for (QAbstractButton* button : box->buttons())
                captions << button->text().remove(QLatin1Char('&'));
            if (escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else if (!box->buttons().isEmpty())
                box->buttons().first()->click();
        });
        // The watchdog closes any modal widget after 5 seconds, so a box that never appears fails
        // the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        watchdog.start(5000);
        // Only the middle caption is given, and the box must show just that one button.
        const QString answer = ui.ThreeButtonDialog(kSaved, QString(), "閉じる", QString(), QString());
        QCOMPARE(captions, QStringList { "閉じる" });
        QCOMPARE(answer, QStringLiteral("閉じる"));
    }
}

// A save that cannot be committed is not reported as done: its failure is
// shown and the window stays open with its inputs.
void TestUpdateWindow::failedSaveKeepsWindowOpen()
{
    const QString no = addDeal(kPeriod, "20240317100000", "2024-03-17", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    w->DealingNameField->setText("changed");
    const QString dbFile = m_base + kPeriod + "/Kestrovan.db";
    std::unique_ptr<PermissionsEnforced> enforced;
    // The database is made read-only inside before, so every check has already passed on a
    // writable file and only the commit can fail.
    answerReason("reason", true, nullptr, [&] {
        // The period database turns read-only once the checks have passed
        enforced = std::make_unique<PermissionsEnforced>();
        ::chmod(QFile::encodeName(dbFile).constData(), 0400);
    });
    w->UpdateButton->click();
    // active() reports whether the permission change really took effect; it is read before the
    // guard is dropped.
    const bool active = enforced && enforced->active();
    enforced.reset();
    ::chmod(QFile::encodeName(dbFile).constData(), 0600);
    // The mode is restored before any skip or check, so the rest of the test and the cleanup can
    // write.
    if (!active)
        QSKIP("file permissions cannot be enforced here");

    QVERIFY(!m_ui.dialogs.contains(kSaved));
    QVERIFY2(!m_ui.messages.isEmpty() || !w->StatusLabel->text().isEmpty(), "the failure is shown");
    QVERIFY(w->isVisible());
    QCOMPARE(w->DealingNameField->text(), QStringLiteral("changed"));
    QCOMPARE(currentNumbers(kPeriod), QStringList { no });
    // Only the original stored document remains; the failed save left no extra item.
    QCOMPARE(storedItems(kPeriod).size(), 1);

    // Pressing again, with the database writable, saves
    m_ui.messages.clear();
    // The messages were cleared so that only the second press is judged.
    answerReason("again", true);
    w->UpdateButton->click();
    QCOMPARE(m_ui.dialogs, QStringList { kSaved });
    QVERIFY(!currentNumbers(kPeriod).contains(no));
}

// A move: the deal leaves the old period's ledger and shows, selected, in the
// target period's.
void TestUpdateWindow::moveToAnotherPeriod()
{
    const QString no = addDeal(kPeriod, "20240318100000", "2024-03-18", "Acme Trading", 10);
    openWindow();
    DealPeriodWindow* from = openLedger(kPeriod);
    // Both ledgers are registered with the registration window, so a move can refresh each of
    // them.
    DealPeriodWindow* to = openLedger("2025");
    QCOMPARE(listedNumbers(from), QStringList { no });
    QVERIFY(listedNumbers(to).isEmpty());
    auto w = open(from, no);
    w->DealPeriod->setCurrentIndex(1);
    QCOMPARE(w->DealPeriod->currentText(), QStringLiteral("2025"));
    answerReason("wrong period", true);
    w->UpdateButton->click();

    QVERIFY2(m_ui.dialogs.contains(kSaved), qPrintable(w->StatusLabel->text() + m_ui.messages.join('|')));
    QVERIFY(!w->isVisible());
    QVERIFY(currentNumbers(kPeriod).isEmpty());
    const QStringList moved = currentNumbers("2025");
    QCOMPARE(moved.size(), 1);
    QVERIFY(listedNumbers(from).isEmpty());
    QCOMPARE(listedNumbers(to), moved);
    // The old ledger no longer has a selection, since its deal is gone.
    QVERIFY(!from->SelectedRow());
    QVERIFY(to->SelectedRow());
    QCOMPARE(to->SelectedRow()->NO, moved.first());
}

// ---------------------------------------------------------------------------
// Digest check

void TestUpdateWindow::digestCheck_data()
{
    QTest::addColumn<QString>("change"); // what happens to the stored item
    QTest::addColumn<bool>("warned");
    QTest::newRow("unchanged") << "" << false;
    QTest::newRow("one byte changed") << "byte" << true;
    QTest::newRow("missing") << "remove" << true;
}

void TestUpdateWindow::digestCheck()
{
    QFETCH(QString, change);
    QFETCH(bool, warned);
    const QString no = addDeal(kPeriod, "20240319100000", "2024-03-19", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    ledger->SelectRecordListRow(no);
    const LedgerDeal deal = PeriodLedger(*m_app).ReadDeal(m_base, kPeriod, no);
    const QString stored = deal.row.filePath;
    if (change == "byte") {
        // Flips the lowest bit of the first byte, which needs a stored file that is not empty.
        QByteArray bytes = TestEnv::ReadFile(stored);
        bytes[0] = char(bytes[0] ^ 1);
        QVERIFY(WriteFile(stored, bytes));
    } else if (change == "remove") {
        QVERIFY(QFile::remove(stored));
    }
    // The window is never shown; calling Event_Activated directly runs the check without a real
    // activation.
    UpdateWindow w(*m_app);
    w.Fill(ledger, deal, QString());
    w.Event_Activated();
    QVERIFY(w.WarnHashCheckDone);
    QCOMPARE(m_ui.messages, warned ? QStringList { kMismatch } : QStringList());
    // A failed check fills the drop area red.
    QCOMPARE(w.DropRectangle->FillColor(), warned ? QColor(255, 0, 0) : QColor(Qt::white));
    // For a missing file, the status text names its path.
    if (change == "remove")
        QVERIFY2(w.StatusLabel->text().contains(stored), qPrintable(w.StatusLabel->text()));
    else
        QCOMPARE(w.StatusLabel->text(), QString());
    // Once per window, and the red fill stays
    w.Event_Activated();
    // The second activation gives no new message.
    QCOMPARE(m_ui.messages.size(), warned ? 1 : 0);
    const QString copy = m_outside + "replacement.pdf";
    QVERIFY(WriteFile(copy, "replacement"));
    // A new drop does not reset the red fill.
    QVERIFY(WindowFixture::dropOn(w.DropCanvas, { QUrl::fromLocalFile(copy) }));
    QCOMPARE(w.DropRectangle->FillColor(), warned ? QColor(255, 0, 0) : QColor(Qt::white));
}

// The window checks when it first comes to the front, and never again.
void TestUpdateWindow::digestCheckOnceOnActivation()
{
    const QString no = addDeal(kPeriod, "20240320100000", "2024-03-20", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    const QString stored = PeriodLedger(*m_app).ReadDeal(m_base, kPeriod, no).row.filePath;
    // The stored document is changed before the window opens, so its first activation must warn.
    QVERIFY(WriteFile(stored, "altered"));
    auto w = open(ledger, no);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Activation arrives through the event loop, so the message is waited for.
    QTRY_COMPARE(m_ui.messages, QStringList { kMismatch });
    QVERIFY(w->WarnHashCheckDone);

    // Switching to the ledger and back must not check again; the 50 ms wait gives a late check
    // time to appear.
    ledger->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(ledger));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::qWait(50);
    QCOMPARE(m_ui.messages.size(), 1);

    // A new window for the same deal checks again
    auto again = open(ledger, no);
    // A new window carries its own flag, so it checks again.
    again->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(again.get()));
    QTRY_COMPARE(m_ui.messages.size(), 2);
}

// ---------------------------------------------------------------------------
// Document area and inputs

void TestUpdateWindow::dropArea()
{
    const QString no = addDeal(kPeriod, "20240321100000", "2024-03-21", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    const QString stored = w->DropFilePathLabel->text();

    const QString file = m_outside + "new.pdf";
    QVERIFY(WriteFile(file, "new"));
    QVERIFY(QDir().mkpath(m_outside + "folder"));
    QVERIFY(QFile::link(file, m_outside + "link.pdf"));
    QVERIFY(WriteFile(m_base + "2025/inside.pdf", "inside"));

    // Refused, silently, but the status text goes: a link, an item in the base
    // folder (a stored item too), a path that is not there
    for (const QString& refused :
        QStringList { m_outside + "link.pdf", m_base + "2025/inside.pdf", stored, m_outside + "gone.pdf" }) {
        w->StatusLabel->setText("old text");
        (void)WindowFixture::dropOn(w->DropCanvas, { QUrl::fromLocalFile(refused) });
        // The drop's return value is ignored; the path and status checks decide whether the drop
        // was refused.
        QCOMPARE(w->DropFilePathLabel->text(), stored);
        QCOMPARE(w->StatusLabel->text(), QString());
    }
    // A file: the first of several
    QVERIFY(WindowFixture::dropOn(w->DropCanvas, { QUrl::fromLocalFile(file), QUrl::fromLocalFile(stored) }));
    // Of the two dropped URLs, only the first is taken.
    QCOMPARE(w->DropFilePathLabel->text(), file);
    QCOMPARE(w->DropFilePathLabel->toolTip(), file);
    QVERIFY(!w->DropCanvas->Backdrop().isNull());
    // The backdrop is scaled to the drop area's 183-pixel width.
    QCOMPARE(w->DropCanvas->Backdrop().width(), 183);
    // A folder
    QVERIFY(WindowFixture::dropOn(w->DropCanvas, { QUrl::fromLocalFile(m_outside + "folder") }));
    // A folder is shown with a trailing slash.
    QCOMPARE(w->DropFilePathLabel->text(), m_outside + "folder/");

    // The drop area's frame shows its focus
    QTest::mouseClick(w->DropCanvas, Qt::LeftButton);
    QVERIFY(w->DropCanvas->hasFocus());
    // Focus gives a blue 3-pixel border; without it, the border is black and 1 pixel wide.
    QCOMPARE(w->DropRectangle->BorderColor(), QColor(0, 0, 255));
    QCOMPARE(w->DropRectangle->BorderWidth(), 3);
    w->DealingNameField->setFocus();
    QCOMPARE(w->DropRectangle->BorderColor(), QColor(0, 0, 0));
    QCOMPARE(w->DropRectangle->BorderWidth(), 1);
    // A text field taking the focus clears the status text
    w->StatusLabel->setText("old text");
    // Focus on the remark field clears the old status.
    w->DealingRemarkField->setFocus();
    QCOMPARE(w->StatusLabel->text(), QString());
}

void TestUpdateWindow::priceKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("after"); // the field holds "12" with the caret at its end before the key
    QTest::newRow("digit") << int(Qt::Key_3) << 0 << "123";
    QTest::newRow("comma") << int(Qt::Key_Comma) << 0 << "12,";
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << "1";
    // Only digits, the comma and Backspace change the text; other characters and paste are
    // refused.
    QTest::newRow("minus") << int(Qt::Key_Minus) << 0 << "12";
    QTest::newRow("period") << int(Qt::Key_Period) << 0 << "12";
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << "12";
    QTest::newRow("blank") << int(Qt::Key_Space) << 0 << "12";
    QTest::newRow("Ctrl+V") << int(Qt::Key_V) << int(Qt::ControlModifier) << "12";
}

void TestUpdateWindow::priceKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, after);
    UpdateWindow w(*m_app);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // With "99" on the clipboard, an accepted paste would show as "1299".
    QApplication::clipboard()->setText("99");
    w.DealingPriceField->setFocus();
    w.DealingPriceField->setText("12");
    QTest::keyClick(w.DealingPriceField, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(w.DealingPriceField->text(), after);

    // The arrows left and right move the caret; Delete does nothing
    w.DealingPriceField->setText("12");
    QTest::keyClick(w.DealingPriceField, Qt::Key_Left);
    // Left puts the caret between the digits; Delete there would remove "2" but changes nothing.
    QCOMPARE(w.DealingPriceField->cursorPosition(), 1);
    QTest::keyClick(w.DealingPriceField, Qt::Key_Delete);
    QCOMPARE(w.DealingPriceField->text(), QStringLiteral("12"));
    QTest::keyClick(w.DealingPriceField, Qt::Key_Right);
    QCOMPARE(w.DealingPriceField->cursorPosition(), 2);
}

void TestUpdateWindow::ocrAndDoubleClick()
{
    const QString no = addDeal(kPeriod, "20240322100000", "2024-03-22", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);
    const QString stored = w->DropFilePathLabel->text();

    // A double click opens the document in its application; nothing without one
    QTest::mouseDClick(w->DropCanvas, Qt::LeftButton);
    // m_ui.opened records each request to open a document.
    QCOMPARE(m_ui.opened, QStringList { stored });

    // With no path, the second double click opens nothing.
    w->DropFilePathLabel->setText(QString());
    QTest::mouseDClick(w->DropCanvas, Qt::LeftButton);
    QCOMPARE(m_ui.opened.size(), 1);
    // OCR without a document says so, from the button and from Ctrl+T on the
    // drop area, which passes the key on
    w->OCRButton->click();
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("画像ファイルを設定してください"));
    w->StatusLabel->clear();
    // The character Ctrl+T produces, given to the key handler directly; false means the key is not
    // consumed.
    QVERIFY(!w->DropCanvas_KeyDown(QString(QChar(20))));
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("画像ファイルを設定してください"));
    w->StatusLabel->clear();
    // A real Ctrl+T on the drop area gives the same status text; a plain T gives none.
    QTest::keyClick(w->DropCanvas, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(w->StatusLabel->text(), QStringLiteral("画像ファイルを設定してください"));
    w->StatusLabel->clear();
    QTest::keyClick(w->DropCanvas, Qt::Key_T);
    QCOMPARE(w->StatusLabel->text(), QString());
    QVERIFY(w->RunProgressWheel->isHidden());
}

void TestUpdateWindow::partnerPicker()
{
    const QString no = addDeal(kPeriod, "20240323100000", "2024-03-23", "Acme Trading", 10);
    DealPeriodWindow* ledger = openLedger();
    auto w = open(ledger, no);

    // Closed without a pick: the field stays as it was
    QString filter;
    // The picker opens with the partner field's text as its filter.
    m_ui.modalScripts.enqueue([&filter](QDialog& dialog) {
        auto* picker = qobject_cast<PopupInMDBWindow*>(&dialog);
        filter = picker ? picker->InputText->text() : QString();
        if (picker)
            picker->CloseButton->click();
        return 0;
    });
    w->DealPartnerButton->click();
    QCOMPARE(filter, QStringLiteral("Acme Trading"));
    QCOMPARE(w->DealingPartnerField->text(), QStringLiteral("Acme Trading"));

    // A pick replaces it
    w->DealingPartnerField->setText(QStringLiteral("ベータ"));
    // "ベータ" matches exactly one partner; the script returns -1 if the list differs, and otherwise
    // picks row 0 by the double-click slot.
    m_ui.modalScripts.enqueue([](QDialog& dialog) {
        auto* picker = qobject_cast<PopupInMDBWindow*>(&dialog);
        if (!picker || picker->TextList->count() != 1)
            return -1;
        picker->TextList->setCurrentRow(0);
        picker->TextList_DoublePressed();
        return 1;
    });
    w->DealPartnerButton->click();
    // The field receives the full stored name.
    QCOMPARE(w->DealingPartnerField->text(), QStringLiteral("ベータ商事"));
}

void TestUpdateWindow::typeMenuSkipsTypesWithoutText()
{
    const QString no = addDeal(kPeriod, "20240310100000", "2024-03-10", "Acme Trading", 10, "納品書");
    openWindow();
    DealPeriodWindow* ledger = openLedger();
    // The textless types are added after the ledger is open but before the window opens, so the
    // window's menu reads them.
    QVERIFY(addDocTypesWithoutText());

    auto w = open(ledger, no);
    QStringList types;
    for (int i = 0; i < w->DealTypePopupMenu->count(); ++i)
        types << w->DealTypePopupMenu->itemText(i);
    QCOMPARE(types, (QStringList { "領収書", "納品書", "請求書", "その他", "見積書" }));
    QCOMPARE(w->DealTypePopupMenu->currentText(), QStringLiteral("納品書"));
    // The deal's type stays at its configured place, index 1.
    QCOMPARE(w->DealTypePopupMenu->currentIndex(), 1);
}

QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
