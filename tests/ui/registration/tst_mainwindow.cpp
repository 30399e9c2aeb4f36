// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "core/FaultPoints.h"
#include "core/XmlPrefClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "dealdb/PeriodRecovery.h"
#include "dealdb/SqlDatabase.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DropCanvas.h"
#include "ui/registration/MainMenuBar.h"
#include "ui/registration/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>

using TestEnv::WriteFile;

// Each test calls openWindow after init has prepared the test folders and preferences. Together
// the tests cover the layout, keys and input filters, the drop area, the base folder and period
// menus, and registration with its refusals, dialogs and recovery.
class TestMainWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layoutMatchesDesign_data();
    void layoutMatchesDesign();
    void anchorsFollowWidth();
    void onlyTheWidthChanges();
    void initialState();
    void menuBar();
    void tabOrderAndKeys();
    void priceKeyFilter_data();
    void priceKeyFilter();
    void priceFieldTakesEditCommands();
    void nameFieldsSwallowRefusedKeys();
    void textFieldsKeepLongText();
    void focusClearsStatus();
    void calendarPicksDate();

    void dropAcceptsFileAndFolder();
    void dropRefused_data();
    void dropRefused();
    void dropFrameAndDoublePress();
    void resetButton();
    void ocrFromButtonAndCtrlT();
    void closingRecordsFrame();

    void periodMenuListsOpenPeriodsOnly();
    void workingPeriodKeptAcrossRestarts();
    void workingPeriodOfCaseTwins();
    void openingTexts_data();
    void openingTexts();
    void periodChoiceCreatesDatabase();
    void unmadeDatabaseIsMadeWhenUsed();
    void baseFolderChoice();
    void baseFolderChoiceCancelled();
    void baseFolderChoiceSettlesKilledWrite();

    void registrationRefusals_data();
    void registrationRefusals();
    void registrationMessageBoxes();
    void registerFileStoresRowAndItem();
    void registerFolderStoresZip();
    void failedCommitTakesBackStoredItem();
    void duplicateDialogBranches();
    void sameAsLastGuard();
    void documentChangedDuringRegistration();
    void typeMenuSkipsTypesWithoutText();
};

// The application object is made once for the whole test case with this key. init and cleanup run
// around every single test.
void TestMainWindow::initTestCase() { newAppWithKey(QStringLiteral("registration-window-test-key")); }

// startTest and usePrefs must both succeed before a test runs. The tests below rely on the
// defaults they give: m_base as the base folder, with a 2024 period folder in it.
void TestMainWindow::init()
{
    QVERIFY(startTest());
    QVERIFY(usePrefs());
}

void TestMainWindow::cleanup() { endTest(); }

// ---------------------------------------------------------------------------
// Layout

void TestMainWindow::layoutMatchesDesign_data()
{
    // Columns are the object name, the expected geometry inside the central widget, and the
    // expected caption; the caption is a null string when the text is not checked.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // Geometry is given as left, top, width and height. A null caption skips the text check, while
    // "" demands empty text.
    const struct {
        const char* name;
        int l, t, w, h;
        const char* caption;
    } rows[] = {
        { "DropRectangle", 17, 227, 184, 184, nullptr },
        { "DropCanvas", 18, 228, 183, 183, nullptr },
        { "Label1", 21, 307, 175, 20, "ここに登録するファイルをドロップ" },
        { "DealingNameField", 82, 166, 379, 22, "" },
        { "DealingNameLabel", 16, 166, 65, 20, "取引名：" },
        { "DealingPartnerField", 105, 142, 356, 22, "" },
        { "DealingPartnerLabel", 16, 142, 65, 20, "取引先：" },
        { "DealingDate", 105, 90, 133, 22, "" },
        { "DealingDateLabel", 20, 91, 60, 20, "取引日：" },
        { "DealingPriceField", 95, 117, 188, 22, "" },
        { "DealingRemarkField", 82, 191, 379, 25, "" },
        { "RemarkLabel", 16, 190, 65, 20, "備考：" },
        { "DealTypePopupMenu", 351, 90, 110, 22, nullptr },
        { "TypeLabel", 274, 91, 71, 20, "取引種別：" },
        { "SelectBaseFolder", 17, 38, 46, 20, "選択" },
        { "BaseFolderPath", 66, 38, 309, 20, nullptr },
        { "DealPeriodPopupMenu", 82, 62, 293, 22, nullptr },
        { "MainStatusLabel", 20, 416, 460, 20, nullptr },
        { "DealingDateTimePicker", 86, 90, 15, 22, nullptr },
        { "RegisterButton", 206, 349, 255, 60, "登録" },
        { "PriceLabel", 16, 117, 65, 22, "金額：" },
        { "DealPeriodLabel", 16, 63, 65, 20, "取引期間：" },
        { "DropFilePathLabel", 206, 227, 253, 85, "" },
        { "DisplayButton", 381, 63, 80, 22, "期間表示" },
        { "ResetButton", 206, 321, 255, 27, "リセット" },
        { "YenLabel", 82, 118, 9, 20, "¥" },
        { "ManageDealPeriodButton", 381, 37, 80, 22, "管理" },
        { "DealPartnerButton", 81, 142, 22, 22, "V" },
        { "RunProgressWheel", 2, 416, 16, 16, nullptr },
        { "OCRButton", 0, 0, 37, 33, nullptr },
        { "Separator1", 0, 32, 481, 5, nullptr },
    };
    // Each row is named after its control. fromUtf8 keeps the Japanese captions intact. A null
    // caption becomes a null QString, which layoutMatchesDesign tests with isNull, not isEmpty.
    for (const auto& r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.name) << QRect(r.l, r.t, r.w, r.h)
                              << (r.caption ? QString::fromUtf8(r.caption) : QString());
}

// For each row the control found by object name must be a direct child of the central widget and
// sit exactly at the design rectangle.
void TestMainWindow::layoutMatchesDesign()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    openWindow();
    QCOMPARE(m_win->windowTitle(), QStringLiteral("ケストロバン"));
    QCOMPARE(m_win->centralWidget()->size(), QSize(481, 436));
    auto* w = m_win->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(w->parentWidget(), m_win->centralWidget());
    QCOMPARE(w->geometry(), geometry);
    // isNull rather than isEmpty, so a row with caption "" still requires the control's text to be
    // empty.
    if (caption.isNull())
        return;
    // Only labels, push buttons and line edits have their text compared; a caption on any other
    // kind of widget goes unchecked.
    if (auto* l = qobject_cast<QLabel*>(w))
        QCOMPARE(l->text(), caption);
    else if (auto* b = qobject_cast<QPushButton*>(w))
        QCOMPARE(b->text(), caption);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        QCOMPARE(e->text(), caption);
}

// Widening by 100 pixels must stretch the ten listed controls by 100, shift the two listed buttons
// right by 100, and leave every other direct child where it was.
void TestMainWindow::anchorsFollowWidth()
{
    openWindow();
    // The central widget must be a direct child of the window, since the sizes below are read from
    // it.
    QCOMPARE(
        m_win->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).contains(m_win->centralWidget()), true);
    QWidget* content = m_win->centralWidget();
    QMap<QString, QRect> before;
    for (QWidget* w : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        before.insert(w->objectName(), w->geometry());
    // The 31 direct children recorded here are exactly the ones compared after the resize, so
    // adding a control changes this count.
    QCOMPARE(before.size(), 31);

    // 100 more in width and 80 more in height are asked for. The central widget ends at 581 by
    // 436: 481 plus 100 wide, and the height unchanged.
    m_win->resize(m_win->width() + 100, m_win->height() + 80);
    QCOMPARE(content->width(), 581);
    QCOMPARE(content->height(), 436); // only the width can change

    const QStringList stretch = { "DealingNameField", "DealingPartnerField", "DealingRemarkField", "BaseFolderPath",
        "DealPeriodPopupMenu", "DropFilePathLabel", "ResetButton", "RegisterButton", "MainStatusLabel", "Separator1" };
    const QStringList move = { "DisplayButton", "ManageDealPeriodButton" };
    // Each recorded rectangle becomes its expected value. Stretched controls keep their left edge
    // and grow, moved controls keep their width and shift, and all others must stay unchanged.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QRect expected = it.value();
        if (stretch.contains(it.key()))
            expected.setWidth(expected.width() + 100);
        else if (move.contains(it.key()))
            expected.moveLeft(expected.left() + 100);
        QCOMPARE(content->findChild<QWidget*>(it.key())->geometry(), expected);
    }

    // A request below the design size is held at 481 by 436, so the design size is also the
    // minimum.
    m_win->resize(300, 300);
    QCOMPARE(content->width(), 481);
    QCOMPARE(content->height(), 436);
}

// The maximum height equals the height and the maximum width is at least 32000, so any resize can
// change the width only.
void TestMainWindow::onlyTheWidthChanges()
{
    openWindow();
    const int height = m_win->height();
    QCOMPARE(m_win->maximumHeight(), height);
    QVERIFY(m_win->maximumWidth() >= 32000);
    // For example, 700 by height+80 gives 700 by height. Asking for less height or for 2000
    // likewise keeps the original height, and the central widget stays 436 high.
    for (const QSize& asked : { QSize(700, height + 80), QSize(600, height - 50), QSize(900, 2000) }) {
        m_win->resize(asked);
        QCOMPARE(m_win->size(), QSize(asked.width(), height));
        QCOMPARE(m_win->centralWidget()->size(), QSize(asked.width(), 436));
    }
}

// A freshly opened window has no period, all-periods or partner-master windows, no remembered
// registration, a hidden progress wheel and empty inputs.
void TestMainWindow::initialState()
{
    openWindow();
    QVERIFY(m_win->DealPeriodWins.isEmpty());
    QVERIFY(m_win->AllPeriodsWin.isNull());
    QVERIFY(!m_win->LastRegData);
    QVERIFY(m_win->DealPartnersMasterWin.isNull());
    QVERIFY(m_win->RunProgressWheel->isHidden());
    // The two name fields are cast so that all four fields fit in one initializer list of
    // QLineEdit pointers.
    for (QLineEdit* f : { static_cast<QLineEdit*>(m_win->DealingNameField),
             static_cast<QLineEdit*>(m_win->DealingPartnerField), m_win->DealingPriceField, m_win->DealingRemarkField })
        QVERIFY(f->text().isEmpty());
    QVERIFY(m_win->DropFilePathLabel->text().isEmpty());
    QVERIFY(m_win->DealingDate->text().isEmpty());
    QVERIFY(m_win->DealingDate->font().underline());
    QVERIFY(m_win->DropCanvas->acceptDrops());
    QCOMPARE(m_win->BaseFolderPath->text(), m_base);
    // Only position and width are fixed; the height is read back from the window itself.
    QCOMPARE(m_win->geometry(), QRect(120, 80, 481, m_win->geometry().height()));
    // Types filled in document order, first selected
    QCOMPARE(m_win->DealTypePopupMenu->count(), 4);
    QCOMPARE(m_win->DealTypePopupMenu->currentText(), QStringLiteral("領収書"));
    QCOMPARE(m_win->DealTypePopupMenu->itemText(3), QStringLiteral("その他"));
    // No button is a default button
    for (QPushButton* b : m_win->findChildren<QPushButton*>())
        QVERIFY(!b->isDefault() && !b->autoDefault());
}

// The bar is the shared MainMenuBarInstance. Its four menus are checked for caption, object name,
// having no shortcut, and their item lists.
void TestMainWindow::menuBar()
{
    openWindow();
    QCOMPARE(m_win->menuBar(), static_cast<QMenuBar*>(MainMenuBarInstance()));
    const QList<QAction*> menus = m_win->menuBar()->actions();
    QCOMPARE(menus.size(), 4);
    const QStringList captions = { "ファイル", "編集", "ウインドウ", "ヘルプ" };
    const QStringList names = { "FileMenu", "EditMenu", "WindowMenu", "HelpMenu" };
    // Each item is written as objectName|text|shortcut. A text of "-" means a separator, and an
    // empty shortcut part compares equal to an empty QKeySequence.
    const QList<QStringList> items = {
        { "FileQuit|終了|" },
        { "EditCut|カット|Ctrl+X", "EditCopy|コピー|Ctrl+C", "EditPaste|ペースト|Ctrl+V", "EditSeparator2|-|",
            "EditSelectAll|全選択|Ctrl+A", "UntitledSeparator|-|", "SetupItem|環境設定|" },
        { "AllPeriodsSearch|全期間検索|Ctrl+F", "UntitledSeparator0|-|",
            "DealPartnersMasterItem|取引先マスター|Ctrl+M" },
        { "AboutItem|ケストロバンについて|" },
    };
    // i walks captions, names and items together, so the three lists must stay in the same order.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(menus[i]->text(), captions[i]);
        QCOMPARE(menus[i]->objectName(), names[i]);
        QVERIFY(menus[i]->shortcut().isEmpty());
        const QList<QAction*> actions = menus[i]->menu()->actions();
        QCOMPARE(actions.size(), items[i].size());
        for (int j = 0; j < actions.size(); ++j) {
            const QStringList parts = items[i][j].split(QLatin1Char('|'));
            QCOMPARE(actions[j]->objectName(), parts[0]);
            if (parts[1] == QStringLiteral("-"))
                QVERIFY(actions[j]->isSeparator());
            else
                QCOMPARE(actions[j]->text(), parts[1]);
            QCOMPARE(actions[j]->shortcut(), QKeySequence(parts[2]));
        }
    }
    // The window's accessors must return the same actions and menus as the bar.
    QCOMPARE(m_win->FileQuit()->objectName(), QStringLiteral("FileQuit"));
    QCOMPARE(m_win->AboutItem()->text(), QStringLiteral("ケストロバンについて"));
    QCOMPARE(m_win->HelpMenu()->text(), QStringLiteral("ヘルプ"));
}

// Tab must cycle price, partner, name, remark and back to price. The window is activated first so
// that focus and key events reach the fields.
void TestMainWindow::tabOrderAndKeys()
{
    openWindow();
    m_win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_win.get()));
    m_win->DealingPriceField->setFocus();
    // QTRY_VERIFY waits, because focus can arrive after setFocus returns.
    QTRY_VERIFY(m_win->DealingPriceField->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(m_win->DealingPartnerField->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(m_win->DealingNameField->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(m_win->DealingRemarkField->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(m_win->DealingPriceField->hasFocus());

    // Only the four fields take the focus by Tab; the drop area by a click
    for (QWidget* w : m_win->centralWidget()->findChildren<QWidget*>()) {
        // Only direct children of the central widget are required to refuse Tab focus; deeper
        // widgets inside composite controls are not checked.
        const bool field = w == m_win->DealingPriceField || w == m_win->DealingPartnerField
            || w == m_win->DealingNameField || w == m_win->DealingRemarkField;
        // The drop area takes focus on click only, each of the four fields must accept Tab, and
        // any other direct child must not.
        if (w == m_win->DropCanvas)
            QCOMPARE(w->focusPolicy(), Qt::ClickFocus);
        else if (field)
            QVERIFY(w->focusPolicy() & Qt::TabFocus);
        else if (w->parentWidget() == m_win->centralWidget())
            QVERIFY2(!(w->focusPolicy() & Qt::TabFocus), qPrintable(w->objectName()));
    }

    // Return in a field presses no button
    QVERIFY(fillValidInputs(m_outside + QStringLiteral("x.pdf")));
    // With valid inputs filled in, Return and Escape in the remark field must neither register nor
    // set any status text.
    QTest::keyClick(m_win->DealingRemarkField, Qt::Key_Return);
    QTest::keyClick(m_win->DealingRemarkField, Qt::Key_Escape);
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());
}

void TestMainWindow::priceKeyFilter_data()
{
    // Each row is typed key by key into the amount field, and only ASCII digits and commas
    // survive. For example, "-1 2" loses the minus and the blank, leaving "12".
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits and commas") << "1,234"
                                       << "1,234";
    QTest::newRow("decimal point dropped") << "1.5"
                                           << "15";
    QTest::newRow("minus and blank dropped") << "-1 2"
                                             << "12";
    QTest::newRow("letters dropped") << "12ab3"
                                     << "123";
    QTest::newRow("full-width digit dropped") << "1２3"
                                              << "13";
}

// Cut, copy, paste and select all work in the amount field although their
// keys are no digits; what is pasted is not filtered, and a typed letter is.
void TestMainWindow::priceFieldTakesEditCommands()
{
    openWindow();
    QLineEdit* price = m_win->DealingPriceField;
    price->setFocus();
    QTRY_VERIFY(price->hasFocus());
    price->setText("12");

    // Standard key sequences are sent, so the platform's bindings for select all, copy, cut and
    // paste are used.
    QTest::keySequence(price, QKeySequence::SelectAll);
    QCOMPARE(price->selectedText(), QStringLiteral("12"));
    QTest::keySequence(price, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("12"));
    QTest::keySequence(price, QKeySequence::Cut);
    QCOMPARE(price->text(), QString());

    QApplication::clipboard()->setText("1,000 yen");
    QTest::keySequence(price, QKeySequence::Paste);
    QCOMPARE(price->text(), QStringLiteral("1,000 yen"));

    QTest::keyClick(price, Qt::Key_A);
    QCOMPARE(price->text(), QStringLiteral("1,000 yen"));
}

// ASCII characters go through keyClick, which gives a proper key code. Others are sent as a key
// press with Key_unknown that carries only the text, so the full-width digit reaches the field as
// text alone.
void TestMainWindow::priceKeyFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    openWindow();
    for (const QChar c : typed) {
        if (c.unicode() < 128) {
            QTest::keyClick(m_win->DealingPriceField, c.toLatin1());
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(m_win->DealingPriceField, &press);
        }
    }
    QCOMPARE(m_win->DealingPriceField->text(), expected);
}

// In the amount field Backspace works, Left and Right move the cursor, and Delete and Home are
// discarded. The name and partner fields drop some characters that the remark field keeps.
void TestMainWindow::nameFieldsSwallowRefusedKeys()
{
    openWindow();
    QLineEdit* price = m_win->DealingPriceField;
    QTest::keyClicks(price, QStringLiteral("123"));
    QTest::keyClick(price, Qt::Key_Backspace);
    QCOMPARE(price->text(), QStringLiteral("12"));
    // The cursor now sits between 1 and 2. Delete would remove the 2 if it were passed on, so "12"
    // staying proves it was discarded.
    QTest::keyClick(price, Qt::Key_Left);
    QTest::keyClick(price, Qt::Key_Delete); // discarded
    QCOMPARE(price->text(), QStringLiteral("12"));
    // Backspace at that cursor removes the 1 and leaves "2". Right then moves to the end, so "5"
    // appends to give "25".
    QTest::keyClick(price, Qt::Key_Backspace);
    QCOMPARE(price->text(), QStringLiteral("2"));
    QTest::keyClick(price, Qt::Key_Right);
    QTest::keyClicks(price, QStringLiteral("5"));
    QCOMPARE(price->text(), QStringLiteral("25"));
    QTest::keyClick(price, Qt::Key_Home); // discarded: the cursor stays at the end
    QTest::keyClicks(price, QStringLiteral("0"));
    QCOMPARE(price->text(), QStringLiteral("250"));

    // The name field drops the underscore and slash. The partner field drops colon and star but
    // keeps the hyphen. The remark field takes the same text unchanged.
    QTest::keyClicks(m_win->DealingNameField, QStringLiteral("a_b/c"));
    QCOMPARE(m_win->DealingNameField->text(), QStringLiteral("abc"));
    QTest::keyClicks(m_win->DealingPartnerField, QStringLiteral("x:y*z-1"));
    QCOMPARE(m_win->DealingPartnerField->text(), QStringLiteral("xyz-1"));
    QTest::keyClicks(m_win->DealingRemarkField, QStringLiteral("a_b/c"));
    QCOMPARE(m_win->DealingRemarkField->text(), QStringLiteral("a_b/c"));
}

void TestMainWindow::textFieldsKeepLongText()
{
    openWindow();
    // Beyond the 32,767 characters a line edit keeps by default.
    const QString text(40000, QLatin1Char('7'));
    // Each field must hold all 40000 characters, so each has a maximum length above the default.
    for (QLineEdit* f :
        { static_cast<QLineEdit*>(m_win->DealingNameField), static_cast<QLineEdit*>(m_win->DealingPartnerField),
            m_win->DealingPriceField, m_win->DealingRemarkField }) {
        f->setText(text);
        QCOMPARE(f->text(), text);
    }
}

// With a period selected, focusing the price or name field or picking a date clears the status
// line.
void TestMainWindow::focusClearsStatus()
{
    openWindow();
    m_win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_win.get()));

    m_win->DealingRemarkField->setFocus();
    m_win->MainStatusLabel->setText(QStringLiteral("message"));
    m_win->DealingPriceField->setFocus();
    QCOMPARE(m_win->MainStatusLabel->text(), QString()); // a period is selected
    m_win->MainStatusLabel->setText(QStringLiteral("message"));
    m_win->DealingNameField->setFocus();
    QCOMPARE(m_win->MainStatusLabel->text(), QString());
    m_win->MainStatusLabel->setText(QStringLiteral("message"));
    // A date set through the picker is written as ISO text into the date field and clears the
    // status as well.
    m_win->DealingDateTimePicker->SetDate(QDate(2024, 3, 5));
    QCOMPARE(m_win->DealingDate->text(), QStringLiteral("2024-03-05"));
    QCOMPARE(m_win->MainStatusLabel->text(), QString());

    // On the first start the amount field and the type menu keep the guidance
    m_app->firstBoot = true;
    m_win->MainStatusLabel->setText(QStringLiteral("ベースフォルダを選択してください"));
    m_win->DealingPriceField->setFocus();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("ベースフォルダを選択してください"));
    m_win->DealTypePopupMenu->setCurrentIndex(2);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("ベースフォルダを選択してください"));
    // Even on the first start, the remark field clears the guidance.
    m_win->DealingRemarkField->setFocus();
    QCOMPARE(m_win->MainStatusLabel->text(), QString());
    // The flag is reset here so it does not reach other tests that share the application object.
    m_app->firstBoot = false;
}

void TestMainWindow::calendarPicksDate()
{
    openWindow();
    m_win->MainStatusLabel->setText(QStringLiteral("message"));
    DatePickerButton* picker = m_win->DealingDateTimePicker;
    // The press opens the calendar and waits for it: pick a day with Return.
    bool calendarShown = false;
    // The single shot runs inside the run the click starts. It records whether the calendar is
    // visible, then selects a day and presses Return in the calendar's view.
    QTimer::singleShot(0, this, [&] {
        calendarShown = picker->Calendar()->isVisible();
        picker->Calendar()->setSelectedDate(QDate(2024, 3, 5));
        QTest::keyClick(picker->Calendar()->findChild<QAbstractItemView*>(), Qt::Key_Return);
        if (picker->menu()->isVisible())
            picker->menu()->close(); // the pick failed; let the press end
    });
    // The checks below run after the press has ended, so they see the date that was picked.
    QTest::mouseClick(picker, Qt::LeftButton);
    QVERIFY(calendarShown);
    QCOMPARE(m_win->DealingDate->text(), QStringLiteral("2024-03-05"));
    // The picker keeps the picked date itself, and the status line is cleared as with the other
    // inputs.
    QCOMPARE(picker->Date(), QDate(2024, 3, 5));
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());
}

// ---------------------------------------------------------------------------
// Drop area

void TestMainWindow::dropAcceptsFileAndFolder()
{
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 test"));
    m_win->MainStatusLabel->setText(QStringLiteral("old"));
    // Of the two dropped URLs the label shows the first, a file outside the base folder. Its path
    // also goes to the tooltip, and the drop area gets a backdrop.
    QVERIFY(drop({ QUrl::fromLocalFile(file), QUrl::fromLocalFile(m_outside) }));
    QCOMPARE(m_win->DropFilePathLabel->text(), file);
    QCOMPARE(m_win->DropFilePathLabel->toolTip(), file);
    QCOMPARE(m_win->MainStatusLabel->text(), QString());
    QVERIFY(!m_win->DropCanvas->Backdrop().isNull());

    const QString folder = m_outside + QStringLiteral("scans");
    QVERIFY(QDir().mkpath(folder));
    // A dropped folder is shown with a trailing slash, for example ".../scans/".
    QVERIFY(drop(folder));
    QCOMPARE(m_win->DropFilePathLabel->text(), folder + QLatin1Char('/'));

    // A folder that only begins like the base folder is not inside it
    const QString sibling = m_dir->path() + QStringLiteral("/base2");
    QVERIFY(QDir().mkpath(sibling));
    QVERIFY(drop(sibling));
    QCOMPARE(m_win->DropFilePathLabel->text(), sibling + QLatin1Char('/'));
}

void TestMainWindow::dropRefused_data()
{
    // Each row names a kind of drop that must be refused and leave the label, tooltip and status
    // as they were.
    QTest::addColumn<QString>("what");
    QTest::newRow("base folder") << "base";
    QTest::newRow("period folder") << "period";
    QTest::newRow("stored document") << "stored";
    QTest::newRow("other letter case") << "case";
    QTest::newRow("symbolic link") << "symlink";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device") << "device";
    QTest::newRow("through a linked parent") << "linkedparent";
    QTest::newRow("no local file") << "remote";
}

void TestMainWindow::dropRefused()
{
    QFETCH(QString, what);
    openWindow();
    // A first, accepted drop fills the label, so a refused drop can be seen to leave it unchanged.
    const QString previous = m_outside + QStringLiteral("previous.txt");
    QVERIFY(WriteFile(previous, "x"));
    QVERIFY(drop(previous));
    QCOMPARE(m_win->DropFilePathLabel->text(), previous);
    m_win->MainStatusLabel->setText(QStringLiteral("kept"));

    // A file inside the 2024 period folder. It is reached directly by the "stored" row and through
    // a linked parent by the "linkedparent" row.
    const QString stored = m_base + QStringLiteral("2024/stored.pdf");
    QVERIFY(WriteFile(stored, "y"));
    QString path;
    if (what == QStringLiteral("base"))
        path = m_base;
    else if (what == QStringLiteral("period"))
        path = m_base + QStringLiteral("2024");
    else if (what == QStringLiteral("stored"))
        path = stored;
    else if (what == QStringLiteral("case")) {
        // The label holds the base folder in another letter case
        m_win->BaseFolderPath->setText(m_base.toUpper());
        path = m_base + QStringLiteral("2024"); // the prefix test ignores case
    } else if (what == QStringLiteral("symlink")) {
        const QString target = m_outside + QStringLiteral("target.pdf");
        QVERIFY(WriteFile(target, "z"));
        path = m_outside + QStringLiteral("link.pdf");
        // The link points to a file outside the base folder, so its refusal comes from being a
        // link, not from where it leads.
        QVERIFY(QFile::link(target, path));
    } else if (what == QStringLiteral("fifo")) {
        // Never opened: nothing waits for a writer on the other end.
        path = m_outside + QStringLiteral("pipe");
        // mkfifo returns 0 on success.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (what == QStringLiteral("device")) {
        path = QStringLiteral("/dev/null");
    } else if (what == QStringLiteral("linkedparent")) {
        const QString alias = m_dir->path() + QStringLiteral("/alias");
        // cleanPath drops the trailing slash, so the link names the base folder itself. The path
        // through it reaches the stored file without spelling out the base folder.
        QVERIFY(QFile::link(QDir::cleanPath(m_base), alias));
        path = alias + QStringLiteral("/2024/stored.pdf");
    }

    if (what == QStringLiteral("remote")) {
        // Refused at the enter; the drop that follows anyway is ignored too
        QVERIFY(!drop({ QUrl(QStringLiteral("https://example.invalid/x.pdf")) }));
    } else {
        QVERIFY(drop(path));
    }
    // In every row the earlier label, tooltip and status survive the refused drop.
    QCOMPARE(m_win->DropFilePathLabel->text(), previous);
    QCOMPARE(m_win->DropFilePathLabel->toolTip(), previous);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("kept"));
}

void TestMainWindow::dropFrameAndDoublePress()
{
    openWindow();
    // Before any focus the frame is 2 wide. Focused it turns blue and 3 wide, and after losing
    // focus it is black and 1 wide.
    QCOMPARE(m_win->DropRectangle->BorderWidth(), 2);
    // A double press with nothing dropped asks to open nothing.
    m_win->DropCanvas_DoublePressed();
    QVERIFY(m_ui.opened.isEmpty());

    m_win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_win.get()));
    QTest::mouseClick(m_win->DropCanvas, Qt::LeftButton);
    QTRY_VERIFY(m_win->DropCanvas->hasFocus());
    QCOMPARE(m_win->DropRectangle->BorderColor(), QColor(0, 0, 255));
    QCOMPARE(m_win->DropRectangle->BorderWidth(), 3);
    m_win->DealingNameField->setFocus();
    QCOMPARE(m_win->DropRectangle->BorderColor(), QColor(0, 0, 0));
    QCOMPARE(m_win->DropRectangle->BorderWidth(), 1);

    const QString folder = m_outside + QStringLiteral("scans");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(drop(folder));
    // After a folder drop, a double click opens that folder through the UI services. The path is
    // recorded without the trailing slash the label shows.
    QTest::mouseDClick(m_win->DropCanvas, Qt::LeftButton);
    QCOMPARE(m_ui.opened, QStringList { folder });
}

void TestMainWindow::resetButton()
{
    openWindow();
    const QString file = m_outside + QStringLiteral("a.pdf");
    QVERIFY(WriteFile(file, "a"));
    QVERIFY(fillValidInputs(file));
    m_win->DealTypePopupMenu->setCurrentIndex(2);
    m_win->MainStatusLabel->setText(QStringLiteral("x"));
    // Reset empties the date, the four fields, the label with its tooltip, the backdrop and the
    // status. It keeps the chosen type, the period and the picker's own date set by
    // fillValidInputs.
    QTest::mouseClick(m_win->ResetButton, Qt::LeftButton);
    QVERIFY(m_win->DealingDate->text().isEmpty());
    QVERIFY(m_win->DealingPriceField->text().isEmpty());
    QVERIFY(m_win->DealingPartnerField->text().isEmpty());
    QVERIFY(m_win->DealingNameField->text().isEmpty());
    QVERIFY(m_win->DealingRemarkField->text().isEmpty());
    QVERIFY(m_win->DropFilePathLabel->text().isEmpty());
    QVERIFY(m_win->DropFilePathLabel->toolTip().isEmpty());
    QVERIFY(m_win->DropCanvas->Backdrop().isNull());
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());
    QCOMPARE(m_win->DealTypePopupMenu->currentIndex(), 2);
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("2024"));
    QCOMPARE(m_win->DealingDateTimePicker->Date(), QDate(2024, 3, 5));
}

void TestMainWindow::ocrFromButtonAndCtrlT()
{
    openWindow();
    m_win->MainStatusLabel->setText(QStringLiteral("x"));
    // With no image dropped, the button only sets the guidance text and never shows the progress
    // wheel.
    QTest::mouseClick(m_win->OCRButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("画像ファイルを設定してください"));
    QVERIFY(m_win->RunProgressWheel->isHidden());

    m_win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_win.get()));
    QTest::mouseClick(m_win->DropCanvas, Qt::LeftButton);
    QTRY_VERIFY(m_win->DropCanvas->hasFocus());
    m_win->MainStatusLabel->setText(QStringLiteral("x"));
    // A plain key in the focused drop area changes nothing, while Ctrl+T there gives the same
    // guidance as the button.
    QTest::keyClick(m_win->DropCanvas, Qt::Key_A);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("x"));
    QTest::keyClick(m_win->DropCanvas, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("画像ファイルを設定してください"));
    // Ctrl+T elsewhere does not reach the drop area
    m_win->DealingNameField->setFocus();
    m_win->MainStatusLabel->setText(QStringLiteral("x"));
    QTest::keyClick(m_win->DealingNameField, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("x"));
}

void TestMainWindow::closingRecordsFrame()
{
    openWindow();
    // A frame that differs from the opening frame, 600 wide, so the recorded values can be told
    // apart.
    m_win->setGeometry(140, 90, 600, m_win->height());
    const QRect frame = m_win->geometry();
    m_win->FileQuit()->trigger(); // quits through the window's close
    QVERIFY(!m_win->isVisible());
    // The MainWindow node holds Left, Top, Width and Height as decimal text.
    xmlNodePtr node = m_app->XmlPref->GetNode(QStringLiteral("MainWindow"));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Left")), QString::number(frame.x()));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Top")), QString::number(frame.y()));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Width")), QStringLiteral("600"));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Height")), QString::number(frame.height()));

    // The recorded frame comes back at the next opening
    openWindow();
    // The new window opens at the recorded frame.
    QCOMPARE(m_win->geometry(), frame);
}

// ---------------------------------------------------------------------------
// Base folder and periods

void TestMainWindow::periodMenuListsOpenPeriodsOnly()
{
    // Setup: two plain periods, a dot-named folder, a folder closed by a marker file and a
    // mixed-case name. Below them come a plain file, a link to a period, and a folder whose marker
    // is itself a folder.
    for (const char* d : { "b-period", "a-period", ".dotted", "closed", "Z-upper" })
        QVERIFY(QDir().mkpath(m_base + QString::fromLatin1(d)));
    QVERIFY(WriteFile(m_base + QStringLiteral("closed/Kestrovan.ReadOnly"), QByteArray()));
    QVERIFY(WriteFile(m_base + QStringLiteral("plain-file"), "x"));
    QVERIFY(QFile::link(m_base + QStringLiteral("a-period"), m_base + QStringLiteral("linked")));
    // The marker closes a period even when it is a folder, so closed-by-folder is left out too.
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("closed-by-folder/Kestrovan.ReadOnly")));

    openWindow();
    QStringList shown;
    for (int i = 0; i < m_win->DealPeriodPopupMenu->count(); ++i)
        shown << m_win->DealPeriodPopupMenu->itemText(i);
    // Sorted as every period list is: letter case ignored.
    QCOMPARE(shown, (QStringList { "2024", "a-period", "b-period", "Z-upper" }));
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("2024"));
    // Listing the periods makes no database in a closed period folder.
    QVERIFY(!QFile::exists(m_base + QStringLiteral("closed/Kestrovan.db")));
}

void TestMainWindow::workingPeriodKeptAcrossRestarts()
{
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("FY2025")));
    // Only the working period is set; the other WindowPrefs members keep their defaults through
    // the designated initializer.
    QVERIFY(usePrefs({ .workingPeriod = QStringLiteral("FY2025") }));
    openWindow();
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("FY2025"));
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());

    // The user picks another period; the choice reaches the file at once
    m_win->DealPeriodPopupMenu->setCurrentIndex(m_win->DealPeriodPopupMenu->findText(QStringLiteral("2024")));
    // Choosing a period creates its database at once.
    QVERIFY(QFile::exists(m_base + QStringLiteral("2024/Kestrovan.db")));
    // The window is destroyed and the preferences reloaded from disk, so the checks below see what
    // was written to the file.
    m_win.reset();
    QVERIFY(loadPrefs());
    QCOMPARE(m_app->XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod")),
        QStringLiteral("2024"));
    openWindow();
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("2024"));

    // Letter case of the stored name does not matter; a vanished one falls back to row 0
    m_win.reset();
    QVERIFY(usePrefs({ .workingPeriod = QStringLiteral("fy2025") }));
    openWindow();
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("FY2025"));
    m_win.reset();
    QVERIFY(usePrefs({ .workingPeriod = QStringLiteral("gone") }));
    openWindow();
    // A vanished name falls back to row 0 without a message, and the preferences then hold that
    // row's name, 2024.
    QCOMPARE(m_win->DealPeriodPopupMenu->currentIndex(), 0);
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());
    QCOMPARE(m_app->XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod")),
        QStringLiteral("2024"));
}

// Two period folders that differ only in letter case: the working period is
// the one spelled as stored, whichever the file system lists first.
void TestMainWindow::workingPeriodOfCaseTwins()
{
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("fy2025")));
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("FY2025")));
    // Each spelling in turn is stored, and it must be both the selected row and the value left
    // stored.
    for (const QString& working : { QStringLiteral("fy2025"), QStringLiteral("FY2025") }) {
        m_win.reset();
        QVERIFY(usePrefs({ .workingPeriod = working }));
        openWindow();
        QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), working);
        QCOMPARE(
            m_app->XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod")), working);
    }
}

void TestMainWindow::openingTexts_data()
{
    // Columns: whether this is the first start, whether the 2024 period folder is kept, whether
    // the base folder exists, and the status expected after opening.
    QTest::addColumn<bool>("firstBoot");
    QTest::addColumn<bool>("withPeriod");
    QTest::addColumn<bool>("baseExists");
    QTest::addColumn<QString>("status");
    QTest::newRow("first run, no period") << true << false << true << "ベースフォルダを選択してください";
    QTest::newRow("later run, no period") << false << false << true << "取引期間を設定し、選択してください";
    QTest::newRow("first run, a period") << true << true << true << "";
    QTest::newRow("base folder missing") << false << true << false << "ベースフォルダが見つかりません";
}

void TestMainWindow::openingTexts()
{
    QFETCH(bool, firstBoot);
    QFETCH(bool, withPeriod);
    QFETCH(bool, baseExists);
    QFETCH(QString, status);
    // Without the 2024 folder the base folder holds no period at all.
    if (!withPeriod)
        QVERIFY(QDir(m_base + QStringLiteral("2024")).removeRecursively());
    // A missing base folder is a path under the test folder that is never created.
    const QString base = baseExists ? m_base : m_dir->path() + QStringLiteral("/nowhere/");
    // The preferences are written with an empty working period and then loaded while firstBoot has
    // the row's value, so the window opens as on that kind of start.
    QVERIFY(writePrefs({ .base = base, .workingPeriod = QString() }));
    m_app->firstBoot = firstBoot;
    QVERIFY(loadPrefs());
    openWindow();
    m_app->firstBoot = false;
    QCOMPARE(m_win->MainStatusLabel->text(), status);
    // The menu holds the single 2024 period only when it exists inside an existing base folder. A
    // missing base folder also leaves the path label empty.
    QCOMPARE(m_win->DealPeriodPopupMenu->count(), withPeriod && baseExists ? 1 : 0);
    QCOMPARE(m_win->BaseFolderPath->text(), baseExists ? m_base : QString());
    if (withPeriod && baseExists)
        QVERIFY(QFile::exists(m_base + QStringLiteral("2024/Kestrovan.db")));
    if (!baseExists) {
        // With no base folder shown every drop is refused
        const QString file = m_outside + QStringLiteral("a.pdf");
        QVERIFY(WriteFile(file, "a"));
        QVERIFY(!m_win->DropCanvas->acceptDrops());
        // DropObject is called directly, because with acceptDrops off no real drop would reach it.
        m_win->DropCanvas_DropObject(file);
        QVERIFY(m_win->DropFilePathLabel->text().isEmpty());
    }
}

void TestMainWindow::periodChoiceCreatesDatabase()
{
    openWindow();
    const QString db = m_base + QStringLiteral("2024/Kestrovan.db");
    QVERIFY(QFile::exists(db));
    // The modification time is kept as text with milliseconds, so an untouched database can be
    // recognised later.
    const QByteArray before = QFileInfo(db).lastModified().toString(Qt::ISODateWithMs).toUtf8();
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("2025")));
    // A rebuild runs the selection handling exactly once
    QSignalSpy selections(m_win->DealPeriodPopupMenu, &QComboBox::currentIndexChanged);
    // After 2025 is added, rebuilding the period menu emits one index change, and so does
    // rebuilding the type menu.
    m_win->ReCreateDealPeriodPopupMenu(m_base);
    QCOMPARE(selections.count(), 1);
    QSignalSpy typeSelections(m_win->DealTypePopupMenu, &QComboBox::currentIndexChanged);
    m_win->ReCreateDealTypePopupMenu();
    QCOMPARE(typeSelections.count(), 1);
    // Choosing 2025 creates its database. Going back to 2024 leaves its existing database
    // unmodified, as the unchanged time shows.
    m_win->DealPeriodPopupMenu->setCurrentIndex(1);
    QVERIFY(QFile::exists(m_base + QStringLiteral("2025/Kestrovan.db")));
    m_win->DealPeriodPopupMenu->setCurrentIndex(0);
    QCOMPARE(QFileInfo(db).lastModified().toString(Qt::ISODateWithMs).toUtf8(), before);
    QVERIFY(m_ui.messages.isEmpty());

    // A database that cannot be created reports why and keeps the working period
    const QString odd = QStringLiteral("20\\26");
    QVERIFY(QDir().mkpath(m_base + odd));
    m_win->ReCreateDealPeriodPopupMenu(m_base);
    m_win->DealPeriodPopupMenu->setCurrentIndex(m_win->DealPeriodPopupMenu->findText(odd));
    // The menu shows the chosen row and the status the access error, while the stored working
    // period stays 2024.
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), odd);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("Kestrovan.db Access error"));
    QCOMPARE(m_app->XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod")),
        QStringLiteral("2024"));
}

// A period database that a crash left empty (with its journal) is made when
// the period is chosen, and when a deal is registered into it.
void TestMainWindow::unmadeDatabaseIsMadeWhenUsed()
{
    openWindow();
    const QString chosen = m_base + QStringLiteral("2025/Kestrovan.db");
    // WriteFile makes the 2025 folder with an empty database and an empty journal beside it.
    QVERIFY(WriteFile(chosen, QByteArray()));
    QVERIFY(WriteFile(chosen + QStringLiteral("-journal"), QByteArray()));
    // The rebuild lists 2025, whose folder only exists because of the files above.
    m_win->ReCreateDealPeriodPopupMenu(m_base);
    m_win->DealPeriodPopupMenu->setCurrentIndex(m_win->DealPeriodPopupMenu->findText(QStringLiteral("2025")));
    QCOMPARE(m_win->MainStatusLabel->text(), QString());
    QCOMPARE(m_app->XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod")),
        QStringLiteral("2025"));
    // Once the period is chosen, the file has content, the journal is gone and the database has no
    // rows but can be connected.
    QVERIFY(QFileInfo(chosen).size() > 0);
    QVERIFY(!QFile::exists(chosen + QStringLiteral("-journal")));
    QVERIFY(rows(QStringLiteral("2025")).isEmpty());
    QVERIFY(m_app->ConnectDB(QStringLiteral("2025")));

    // The chosen period's database found empty only when the deal is registered.
    QVERIFY(QFile::resize(chosen, 0));
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 receipt body"));
    // 2025 is still the chosen period, so the registration goes into the database that was just
    // emptied.
    QVERIFY(fillValidInputs(file));
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    // One row in 2025 and no message box, so the empty database was made on the way.
    QCOMPARE(rows(QStringLiteral("2025")).size(), 1);
    QVERIFY(m_ui.messages.isEmpty());
}

void TestMainWindow::baseFolderChoice()
{
    // A Period entry with both dates, which changing the base folder is expected to drop.
    QVERIFY(usePrefs({ .periods = { { "2024", "2024-01-01", "2024-12-31" } } }));
    openWindow();
    const QString other = m_dir->path() + QStringLiteral("/other");
    // p2 is made before p1, yet p1 is selected below: the menu is sorted and row 0 becomes
    // current.
    QVERIFY(QDir().mkpath(other + QStringLiteral("/p2")));
    QVERIFY(QDir().mkpath(other + QStringLiteral("/p1")));
    // The fake answers the folder dialog with the queued folder and the warning with the queued
    // button.
    m_ui.nextFolders.enqueue(other);
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    QTest::mouseClick(m_win->SelectBaseFolder, Qt::LeftButton);
    QCOMPARE(m_ui.dialogs,
        QStringList { QStringLiteral("ベースフォルダを変更した場合、管理ボタンで設定した期間日付が未設定になります") });
    // Cancel is the default button here: Return keeps the base folder.
    QCOMPARE(m_ui.dialogCancelIsDefault, QList<bool> { true });
    // The chosen path gains a trailing slash.
    QCOMPARE(m_win->BaseFolderPath->text(), other + QLatin1Char('/'));
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("p1"));
    QVERIFY(m_win->MainStatusLabel->text().isEmpty());
    QVERIFY(QFile::exists(other + QStringLiteral("/p1/Kestrovan.db")));

    // Stored on disk: the new path, the first period as working period, no Period entries
    QVERIFY(loadPrefs());
    xmlNodePtr node = m_app->XmlPref->GetNode(QStringLiteral("BaseFolder"));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("path")), other + QLatin1Char('/'));
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("workingPeriod")), QStringLiteral("p1"));
    // No child elements remain under BaseFolder, so the Period entry is gone.
    QVERIFY(XmlPrefClass::ChildElements(node).isEmpty());

    // On the first start no warning is shown and the first-start state ends
    m_win.reset();
    m_ui.dialogs.clear();
    // On a first start the handler, called directly, shows no warning and clears firstBoot.
    m_app->firstBoot = true;
    openWindow();
    m_ui.nextFolders.enqueue(m_base);
    m_win->SelectBaseFolder_Pressed();
    QVERIFY(m_ui.dialogs.isEmpty());
    QVERIFY(!m_app->firstBoot);
    QCOMPARE(m_win->BaseFolderPath->text(), m_base);
}

void TestMainWindow::baseFolderChoiceSettlesKilledWrite()
{
    // A deletion killed after it hid the stored item, made from a ledger kept
    // on this folder while the preferences named another, and no start has
    // looked at the folder since: choosing it settles that before it is listed.
    openWindow();
    // addDeal stores a deal in kPeriod and returns its record number. The stored item is named
    // number_date_partner_amount.pdf.
    const QString no = addDeal(
        kPeriod, QStringLiteral("20240305101010"), QStringLiteral("2024-03-05"), QStringLiteral("Acme"), 1000);
    QVERIFY(!no.isEmpty());
    const QString item = no + QStringLiteral("_2024-03-05_Acme_1000.pdf");
    QCOMPARE(storedItems(kPeriod), QStringList { item });
    // The window is first switched to another base folder, so the damage below is made while it
    // looks elsewhere.
    const QString other = m_dir->path() + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other + QStringLiteral("/p1")));
    m_ui.nextFolders.enqueue(other);
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    m_win->SelectBaseFolder_Pressed();
    QCOMPARE(m_win->BaseFolderPath->text(), other + QLatin1Char('/'));

    const QString folder = m_base + kPeriod + QLatin1Char('/');
    // The marker from PeriodRecovery::MarkerName names the record with an empty existing list. The
    // item is hidden behind a leading dot, and a partial copy is left in a folder with the
    // temporary prefix.
    QVERIFY(WriteFile(
        folder + PeriodRecovery::MarkerName(no), QStringLiteral("{\"no\":\"%1\",\"existing\":[]}").arg(no).toUtf8()));
    QVERIFY(QFile::rename(folder + item, folder + QLatin1Char('.') + item));
    QVERIFY(WriteFile(
        folder + QLatin1String(PeriodRecovery::TemporaryPrefix) + QStringLiteral("a1b2c3/x.pdf"), "partial copy"));

    m_ui.nextFolders.enqueue(m_base);
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    // Choosing the base folder again brings the item back under its own name with no message,
    // selects kPeriod and leaves the record NEW.
    m_win->SelectBaseFolder_Pressed();
    QCOMPARE(m_win->BaseFolderPath->text(), m_base);
    QCOMPARE(storedItems(kPeriod), QStringList { item });
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), kPeriod);
    QCOMPARE(row(kPeriod, no).value(QStringLiteral("RecStatus")).toString(), QStringLiteral("NEW"));
}

void TestMainWindow::baseFolderChoiceCancelled()
{
    openWindow();
    // The preferences file as bytes before the cancelled choices, compared byte for byte at the
    // end.
    const QByteArray before = [] {
        QFile f(XmlPrefClass::PreferenceFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Folder dialog cancelled; it was asked with its title, the current base
    // folder and the action button "選択"
    struct FolderPromptUi : FakeUiServices {
        // Collects the title, the initial folder and the action caption of each folder prompt.
        QStringList asked;
        QString SelectFolderWithPrompt(
            const QString& title, const QString& initialFolder, const QString&, const QString& actionCaption) override
        {
            asked << title << initialFolder << actionCaption;
            // No folder is queued at this point, so this answer is the cancelled folder dialog.
            return SelectFolder(title, initialFolder);
        }
    } promptUi;
    // The window's UI services are swapped for this one press and restored right after, so later
    // steps record in m_ui again.
    m_app->SetUi(&promptUi);
    m_win->SelectBaseFolder_Pressed();
    m_app->SetUi(&m_ui);
    QCOMPARE(promptUi.asked, (QStringList { "ベースフォルダを選択してください", m_base, "選択" }));
    // After a cancelled folder dialog no warning is shown.
    QVERIFY(promptUi.dialogs.isEmpty());
    // Warning cancelled
    m_ui.nextFolders.enqueue(m_outside);
    // The warning is answered with cancel: one dialog was shown, the base folder is unchanged, and
    // the file is as before.
    m_ui.nextButtons.enqueue(QStringLiteral("キャンセル"));
    m_win->SelectBaseFolder_Pressed();
    QCOMPARE(m_ui.dialogs.size(), 1);
    QCOMPARE(m_win->BaseFolderPath->text(), m_base);
    QFile f(XmlPrefClass::PreferenceFilePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// ---------------------------------------------------------------------------
// Registration

void TestMainWindow::registrationRefusals_data()
{
    // Columns: the input to change, its value, and the expected status. A status ending in "*" is
    // matched as a prefix.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("status");

    QTest::newRow("no date") << "date"
                             << ""
                             << "取引日が設定されていません";
    QTest::newRow("no amount") << "price"
                               << ""
                               << "取引金額が設定されていません";
    QTest::newRow("no partner") << "partner"
                                << ""
                                << "取引先が設定されていません";
    QTest::newRow("no document") << "document"
                                 << ""
                                 << "電子ファイルが設定されていません";
    QTest::newRow("name 27 kanji") << "name" << QString(27, QChar(0x6F22)) << "取引名の長さが規定を超えています";
    // 81 one-byte characters, one over the 80 bytes the row name implies.
    QTest::newRow("partner 81 bytes") << "partner" << QString(81, QLatin1Char('p'))
                                      << "取引先の長さが規定を超えています";
    QTest::newRow("remark 81 bytes") << "remark" << QString(81, QLatin1Char('r')) << "備考の長さが規定を超えています";
    QTest::newRow("name with underscore") << "name"
                                          << "a_b"
                                          << "名前に不適切な文字があります";
    QTest::newRow("partner with slash") << "partner"
                                        << "a/b"
                                        << "名前に不適切な文字があります";
    // A character that has no cp932 form is refused and named in the status.
    QTest::newRow("remark outside cp932") << "remark"
                                          << "ok\U0001F600"
                                          << "使用できない文字が含まれています：\U0001F600";
    QTest::newRow("name control character") << "name"
                                            << "a\u0007b"
                                            << "使用できない文字が含まれています：\u0007";
    // A leading zero, a decimal point or full-width digits are refused as malformed amounts, and
    // 14 digits are refused as too long.
    QTest::newRow("amount 01") << "price"
                               << "01"
                               << "金額の入力記述が間違っています";
    QTest::newRow("amount 1.5") << "price"
                                << "1.5"
                                << "金額の入力記述が間違っています";
    QTest::newRow("amount full-width") << "price"
                                       << "１２"
                                       << "金額の入力記述が間違っています";
    QTest::newRow("amount 14 digits") << "price"
                                      << "12345678901234"
                                      << "金額の長さが規定を超えています";
    // Index -1 leaves no period selected.
    QTest::newRow("no period") << "period"
                               << ""
                               << "取引期間が選択されていません";
    // The entry below bounds FY2024 from 2024-01-01 to 2024-12-31, so the days just outside are
    // refused.
    QTest::newRow("before FromDate") << "date"
                                     << "2023-12-31"
                                     << "取引日が範囲内ではありません";
    QTest::newRow("after ToDate") << "date"
                                  << "2025-01-01"
                                  << "取引日が範囲内ではありません";
    // The document vanished after the drop: the store's answer is shown ("*" ends a prefix)
    QTest::newRow("store fails") << "gone"
                                 << ""
                                 << "NG:*";
    // The extension goes into the stored item's name
    QTest::newRow("document extension outside cp932") << "docname"
                                                      << "doc.p\U0001F600"
                                                      << "使用できない文字が含まれています：\U0001F600";
    // A FIFO in the label (it was one when pressed) is refused without waiting on it
    QTest::newRow("document is a FIFO") << "fifo"
                                        << ""
                                        << "NG:CopyTo Error: Not a regular file: *";
}

void TestMainWindow::registrationRefusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, status);
    // The entry's name differs from the folder in letter case only: it still applies
    QVERIFY(QDir().mkpath(m_base + QStringLiteral("FY2024")));
    // The Period entry is spelled fy2024 while the folder is FY2024.
    QVERIFY(usePrefs({ .workingPeriod = "FY2024", .periods = { { "fy2024", "2024-01-01", "2024-12-31" } } }));
    openWindow();
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), QStringLiteral("FY2024"));
    const QString file = m_outside + QStringLiteral("doc.pdf");
    QVERIFY(WriteFile(file, "doc"));
    // fillValidInputs puts a valid deal in place, and each row then replaces one input.
    QVERIFY(fillValidInputs(file));

    if (field == QStringLiteral("date"))
        m_win->DealingDate->setText(value);
    else if (field == QStringLiteral("price"))
        m_win->DealingPriceField->setText(value);
    else if (field == QStringLiteral("partner"))
        m_win->DealingPartnerField->setText(value);
    else if (field == QStringLiteral("name"))
        m_win->DealingNameField->setText(value);
    else if (field == QStringLiteral("remark"))
        m_win->DealingRemarkField->setText(value);
    else if (field == QStringLiteral("document"))
        m_win->DropFilePathLabel->setText(value);
    else if (field == QStringLiteral("period"))
        m_win->DealPeriodPopupMenu->setCurrentIndex(-1);
    else if (field == QStringLiteral("gone"))
        QVERIFY(QFile::remove(file));
    else if (field == QStringLiteral("docname")) {
        // A file named by the row's value is dropped and replaces the document.
        QVERIFY(WriteFile(m_outside + value, "named"));
        QVERIFY(drop(m_outside + value));
    } else if (field == QStringLiteral("fifo")) {
        // The regular file is replaced by a FIFO at the same path, so the label still names it.
        QVERIFY(QFile::remove(file));
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }

    // The name is kept so the check below can show that a refused press clears nothing.
    const QString name = m_win->DealingNameField->text();
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    // chopped(1) removes the "*" and leaves the prefix that must start the status.
    if (status.endsWith(QLatin1Char('*')))
        QVERIFY2(
            m_win->MainStatusLabel->text().startsWith(status.chopped(1)), qPrintable(m_win->MainStatusLabel->text()));
    else
        QCOMPARE(m_win->MainStatusLabel->text(), status);
    // A refusal leaves no row, no stored item, no dialog and no remembered registration.
    QCOMPARE(rows(QStringLiteral("FY2024")).size(), 0);
    QVERIFY(storedItems(QStringLiteral("FY2024")).isEmpty());
    QVERIFY(m_ui.dialogs.isEmpty());
    // Nothing is cleared
    QCOMPARE(m_win->DealingNameField->text(), name);
    QVERIFY(!m_win->LastRegData);
}

void TestMainWindow::registrationMessageBoxes()
{
    // A period entry without a name ahead of the match
    QVERIFY(usePrefs({ .periods = { { QString(), "2024-01-01", "未設定" }, { "2024", "2024-01-01", "2024-12-31" } } }));
    openWindow();
    const QString file = m_outside + QStringLiteral("doc.pdf");
    QVERIFY(WriteFile(file, "doc"));
    QVERIFY(fillValidInputs(file));
    m_win->MainStatusLabel->setText(QStringLiteral("kept"));
    // A message-box refusal leaves the status line untouched.
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("can't find period name node") });
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("kept"));

    // The period database cannot be opened: the data layer's reason in a message box
    xmlNodePtr node = m_app->XmlPref->GetNode(QStringLiteral("BaseFolder"));
    // The nameless entry is removed, leaving the 2024 entry. The database file is then deleted so
    // that opening it fails.
    XmlPrefClass::RemoveNode(XmlPrefClass::ChildElements(node).first());
    QVERIFY(QFile::remove(m_base + QStringLiteral("2024/Kestrovan.db")));
    m_ui.messages.clear();
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("Can't find：2024/Kestrovan.db") });
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("kept"));
    // The failed press does not recreate the database or store the document.
    QVERIFY(!QFile::exists(m_base + QStringLiteral("2024/Kestrovan.db")));
    QVERIFY(storedItems(QStringLiteral("2024")).isEmpty());
    QVERIFY(!m_win->LastRegData);

    // No BaseFolder node at all
    XmlPrefClass::RemoveNode(node);
    m_ui.messages.clear();
    // Without any BaseFolder node the press reports that in a message box and stores nothing.
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("can't find basefolder") });
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("kept"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 0);
}

void TestMainWindow::registerFileStoresRowAndItem()
{
    // Bounds equal to the deal date pass
    QVERIFY(usePrefs({ .periods = { { "2024", "2024-03-05", "2024-03-05" } } }));
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 receipt body"));
    QVERIFY(fillValidInputs(file));
    // Index 2 is the third type, which the row records as its DealType.
    m_win->DealTypePopupMenu->setCurrentIndex(2);
    // The remark is stored with blanks removed and the newline written as "^r": "two pieces\nthird
    // line" becomes "twopieces^rthirdline".
    m_win->DealingRemarkField->setText(QStringLiteral("two pieces\nthird line"));
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));

    const QList<QVariantMap> stored = rows(QStringLiteral("2024"));
    QCOMPARE(stored.size(), 1);
    const QVariantMap row = stored.first();
    const QString no = row.value(QStringLiteral("NO")).toString();
    // NO is 14 digits.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{14}$")).match(no).hasMatch());
    QCOMPARE(row.value(QStringLiteral("DealDate")).toString(), QStringLiteral("2024-03-05"));
    QCOMPARE(row.value(QStringLiteral("DealPartner")).toString(), QStringLiteral("AcmeTrading"));
    QCOMPARE(row.value(QStringLiteral("DealName")).toString(), QStringLiteral("officechairs"));
    QCOMPARE(row.value(QStringLiteral("DealRemark")).toString(), QStringLiteral("twopieces^rthirdline"));
    QCOMPARE(row.value(QStringLiteral("DealPrice")).toLongLong(), 1000);
    QCOMPARE(row.value(QStringLiteral("DealType")).toString(), QStringLiteral("請求書"));
    QCOMPARE(row.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("NEW"));
    QVERIFY(row.value(QStringLiteral("nextNO")).isNull());
    // The stored item is named from the record number, the date, the cleaned partner, the amount
    // and the extension of the dropped file.
    const QString itemName = no + QStringLiteral("_2024-03-05_AcmeTrading_1000.pdf");
    QCOMPARE(row.value(QStringLiteral("FilePath")).toString(), itemName);
    QCOMPARE(storedItems(QStringLiteral("2024")), QStringList { itemName });
    // Hash holds the SHA-256 of the dropped file, and the stored copy has the same digest.
    QCOMPARE(row.value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(file));
    QCOMPARE(TestEnv::Sha256Sum(m_base + QStringLiteral("2024/") + itemName), TestEnv::Sha256Sum(file));

    // The inputs stay as typed; the registration is remembered cleaned
    QCOMPARE(m_win->DealingPartnerField->text(), QStringLiteral("Acme Trading"));
    QVERIFY(m_win->LastRegData);
    QCOMPARE(m_win->LastRegData->DealPartner, QStringLiteral("AcmeTrading"));
    QCOMPARE(m_win->LastRegData->DealPrice, qint64(1000));
    QCOMPARE(m_win->LastRegData->DropF, file);
    QCOMPARE(m_win->LastRegData->DealPeriod, QStringLiteral("2024"));
    QCOMPARE(m_win->LastRegData->BaseFolderPath, m_base);
    QVERIFY(m_ui.dialogs.isEmpty());
}

void TestMainWindow::registerFolderStoresZip()
{
    // An entry with one bound left out: that side is open
    QVERIFY(usePrefs({ .periods = { { "2024", "2024-03-01", QString() } } }));
    openWindow();
    const QString folder = m_outside + QStringLiteral("bundle");
    QVERIFY(WriteFile(folder + QStringLiteral("/a.txt"), "alpha"));
    QVERIFY(WriteFile(folder + QStringLiteral("/sub/b.txt"), "beta"));
    // A folder instead of a file; the label shows it with a trailing slash.
    QVERIFY(fillValidInputs(folder));
    QCOMPARE(m_win->DropFilePathLabel->text(), folder + QLatin1Char('/'));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    const QList<QVariantMap> stored = rows(QStringLiteral("2024"));
    QCOMPARE(stored.size(), 1);
    const QString item = stored.first().value(QStringLiteral("FilePath")).toString();
    QVERIFY2(item.endsWith(QStringLiteral("_2024-03-05_AcmeTrading_1000.zip")), qPrintable(item));
    QCOMPARE(storedItems(QStringLiteral("2024")), QStringList { item });
    QByteArray out;
    // unzip -Z1 lists the entry names one per line. Both files appear, the second with its
    // subfolder path.
    QCOMPARE(
        TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-Z1"), m_base + QStringLiteral("2024/") + item }, &out),
        0);
    QVERIFY2(out.contains("a.txt") && out.contains("sub/b.txt"), out.constData());

    // The same folder again is found by its digest
    m_win->RegisterButton_Pressed();
    // The folder form of the duplicate dialog is shown.
    QCOMPARE(m_ui.dialogs, QStringList { QStringLiteral("ドロップしたフォルダは既に登録されています") });
    // "検索" is the default button of the duplicate dialog.
    QCOMPARE(m_ui.dialogCancelIsDefault, QList<bool> { false });
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
}

void TestMainWindow::failedCommitTakesBackStoredItem()
{
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 receipt body"));
    QVERIFY(fillValidInputs(file));

    // Another connection reading the period database keeps the commit from
    // taking its exclusive lock, so the registration's commit fails.
    DbConnection reader = m_app->ConnectDB(QStringLiteral("2024"));
    // The reader opens a transaction and reads a row of its query before the press, so it still
    // holds its read while the press commits.
    QVERIFY(reader);
    QVERIFY(reader->Begin());
    auto read = reader->Query(QStringLiteral("select count(*) from Deals"));
    QVERIFY(read && read->Next());

    m_win->RegisterButton_Pressed();
    // The query is released and the transaction rolled back before the checks, so the second press
    // can commit.
    read.reset();
    (void)reader->Rollback();
    reader->Close();

    const QString status = m_win->MainStatusLabel->text();
    // The commit failure is reported in the status with this prefix.
    QVERIFY2(status.startsWith(QStringLiteral("NG:commit Error: ")), qPrintable(status));
    // Neither the row nor the stored copy remain; the dropped file is untouched.
    QVERIFY(rows(QStringLiteral("2024")).isEmpty());
    QVERIFY2(storedItems(QStringLiteral("2024")).isEmpty(), qPrintable(storedItems(QStringLiteral("2024")).join(u',')));
    QCOMPARE(TestEnv::ReadFile(file), QByteArray("%PDF-1.4 receipt body"));
    QVERIFY(!m_win->LastRegData);

    // Once the database is free the same press registers the deal.
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
    QCOMPARE(storedItems(QStringLiteral("2024")).size(), 1);
}

void TestMainWindow::duplicateDialogBranches()
{
    FakeWallClock clock; // record numbers are the second of their registration
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "same bytes"));
    QVERIFY(fillValidInputs(file));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    const QString duplicate = QStringLiteral("ドロップした画像は既に登録されています");

    // A copy elsewhere with other inputs: the dialog appears; Esc or the window
    // manager (the fake's default) and the cancel button store nothing
    const QString copy = m_outside + QStringLiteral("copy.pdf");
    QVERIFY(WriteFile(copy, "same bytes"));
    // The copy has the same bytes but a different path.
    QVERIFY(drop(copy));
    m_win->MainStatusLabel->setText(QStringLiteral("before"));
    m_win->RegisterButton_Pressed();
    // With no button queued the fake's default answer is used. It goes down the cancel path: one
    // dialog, the status unchanged, nothing stored.
    QCOMPARE(m_ui.dialogs, QStringList { duplicate });
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("before"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
    // The copy the check made goes too
    QCOMPARE(storedItems(QStringLiteral("2024")).size(), 1);

    // An answer that is neither button (the dialog gone some other way) stores nothing
    m_ui.nextButtons.enqueue(QString());
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.dialogs.size(), 2);
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
    // This dialog record is removed so the count is 2 again after the next press.
    m_ui.dialogs.removeLast();

    // "検索": nothing stored, status kept
    m_ui.nextButtons.enqueue(QStringLiteral("検索"));
    m_win->RegisterButton_Pressed();
    // "検索" adds one dialog record and, like cancel, stores nothing and keeps the status.
    QCOMPARE(m_ui.dialogs.size(), 2);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("before"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
    QCOMPARE(storedItems(QStringLiteral("2024")).size(), 1);

    // "続行": stored as a second deal (a new second for a new record number)
    clock.Advance(1);
    // One second later, so the second registration gets a new record number.
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 2);
    QCOMPARE(storedItems(QStringLiteral("2024")).size(), 2);
}

void TestMainWindow::sameAsLastGuard()
{
    FakeWallClock clock; // record numbers are the second of their registration
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "guard"));
    QVERIFY(fillValidInputs(file));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));

    // Same inputs again: the duplicate dialog first, then "続行" meets the guard
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    m_win->RegisterButton_Pressed();
    // The guard beeps once, sets its status and stores nothing.
    QCOMPARE(m_ui.beeps, 1);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("前回登録したデータと同じです"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 1);
    QCOMPARE(storedItems(QStringLiteral("2024")).size(), 1);

    // After reset and the same inputs typed again (blanks differ, commas differ): still refused
    QTest::mouseClick(m_win->ResetButton, Qt::LeftButton);
    // Entered again by hand, the partner differs from the remembered "AcmeTrading" in letter case
    // and blanks. The partner is compared ignoring case, as tst_lastregdata shows, so the guard
    // still refuses.
    QVERIFY(drop(file));
    m_win->DealingDateTimePicker->SetDate(QDate(2024, 3, 5));
    QTest::keyClicks(m_win->DealingPriceField, QStringLiteral("1000"));
    QTest::keyClicks(m_win->DealingPartnerField, QStringLiteral("ACME TRADING"));
    QTest::keyClicks(m_win->DealingNameField, QStringLiteral("office chairs"));
    QTest::keyClicks(m_win->DealingRemarkField, QStringLiteral("two pieces"));
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.beeps, 2);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("前回登録したデータと同じです"));

    // Another date goes ahead (in a new second, for a new record number)
    clock.Advance(1);
    // Only the date changes, so the guard lets it through, and the remembered registration takes
    // the new date.
    m_win->DealingDateTimePicker->SetDate(QDate(2024, 3, 6));
    m_ui.nextButtons.enqueue(QStringLiteral("続行"));
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    QCOMPARE(rows(QStringLiteral("2024")).size(), 2);
    QCOMPARE(m_win->LastRegData->DealDate, QStringLiteral("2024-03-06"));
}

// The document is appended to after the duplicate check read it (the test
// changes it at that very step): the press is refused and leaves nothing.
void TestMainWindow::documentChangedDuringRegistration()
{
    openWindow();
    const QString file = m_outside + QStringLiteral("receipt.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 as dropped"));
    QVERIFY(fillValidInputs(file));
    // The hook lambda captures nothing, so the path sits in a static it can name.
    static QString changing;
    changing = file;
    FaultPoints::SetHook([](const char* point) {
        // The hook acts only at the "registration.checked" point; other points pass through
        // untouched.
        if (QByteArray(point) == "registration.checked") {
            QFile f(changing);
            if (f.open(QIODevice::Append))
                f.write(" and appended");
        }
    });
    m_win->RegisterButton_Pressed();
    // The hook is removed right after the press, so the next press runs without it.
    FaultPoints::SetHook(nullptr);
    QCOMPARE(m_win->MainStatusLabel->text(),
        QStringLiteral("NG:CopyTo Error: the document changed during registration: ") + file);
    QCOMPARE(rows(QStringLiteral("2024")).size(), 0);
    QVERIFY2(storedItems(QStringLiteral("2024")).isEmpty(), qPrintable(storedItems(QStringLiteral("2024")).join(u',')));
    QVERIFY(!m_win->LastRegData);

    // As it is now, it registers.
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    // The second press stores the file as it is now, with its current digest.
    QCOMPARE(rows(QStringLiteral("2024")).first().value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(file));
}

void TestMainWindow::typeMenuSkipsTypesWithoutText()
{
    openWindow();
    // addDocTypesWithoutText returns the DocType node. After the rebuild, only types that have
    // text appear, five in all.
    xmlNodePtr docType = addDocTypesWithoutText();
    QVERIFY(docType);

    // The settings window's save makes the menu rebuild.
    Q_EMIT m_app->DocTypesSaved();
    QStringList types;
    for (int i = 0; i < m_win->DealTypePopupMenu->count(); ++i)
        types << m_win->DealTypePopupMenu->itemText(i);
    QCOMPARE(types, (QStringList { "領収書", "納品書", "請求書", "その他", "見積書" }));
    // Row 0 is selected after the rebuild.
    QCOMPARE(m_win->DealTypePopupMenu->currentIndex(), 0);

    // Nothing but children without text: an empty menu with nothing selected.
    XmlPrefClass::RemoveAllChildren(docType);
    // One Type with empty text and one with no text at all; both are skipped, leaving an empty
    // menu with index -1 and no message.
    QVERIFY(m_app->XmlPref->AppendTextElement(docType, "Type", QString()));
    QVERIFY(m_app->XmlPref->AppendElement(docType, "Type"));
    Q_EMIT m_app->DocTypesSaved();
    QCOMPARE(m_win->DealTypePopupMenu->count(), 0);
    QCOMPARE(m_win->DealTypePopupMenu->currentIndex(), -1);
    QVERIFY(m_ui.messages.isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
