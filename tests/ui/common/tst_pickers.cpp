// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "core/XmlPrefClass.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/InputTextClass.h"
#include "ui/common/Pickers.h"
#include "ui/common/PopupDocTypeNodeWindow.h"
#include "ui/common/PopupInMDBWindow.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace {

// The partner list of the preferences, plain, in the order written.
const QStringList kPartners = { "Acme Trading", "ACME Corp", "O'Neil & Co", "カタカナ商店", "a^b" };
// The document types the default DocType node lists, in this order; docTypeList expects exactly
// this order for the defaults, and the extended rows append to it.
const QStringList kDefaultTypes = { "領収書", "納品書", "請求書", "その他" };

// Builds the InMDB preferences fragment with one Partner element per kPartners name. Each name is
// HTML-escaped so that "&" and "'" stay element text. init hands the fragment to usePrefs before
// CreateInMDB, and the cases below expect the partner table to start with these five names.
QString inMdbNode()
{
    QString xml = "<InMDB><DealPartners>";
    for (const QString& name : kPartners)
        xml += "<Partner>" + name.toHtmlEscaped() + "</Partner>";
    return xml + "</DealPartners></InMDB>\n";
}

// The row of the list that shows text, or -1.
int rowOf(const QListWidget* list, const QString& text) { return WindowFixture::listRows(list).indexOf(text); }

// The range check makes a bad row fail the test rather than click a null item, for example rowOf's
// -1 for text that is not listed. QVERIFY returns only from this helper; the caller goes on but is
// marked failed.
void clickRow(QListWidget* list, int row)
{
    QVERIFY(row >= 0 && row < list->count());
    // Item views take their mouse events on the viewport, so the click goes to the viewport at the
    // centre of the row's visual rectangle.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// A user's double click: press and release, then the double click and its release.
void doubleClickAt(QWidget* widget, const QPoint& point)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, point);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
}

// Uses the same range guard as clickRow, so a row that rowOf did not find fails here.
void doubleClickRow(QListWidget* list, int row)
{
    QVERIFY(row >= 0 && row < list->count());
    doubleClickAt(list->viewport(), list->visualItemRect(list->item(row)).center());
}

// A double click on the list's empty part, below its last row.
void doubleClickBelowRows(QListWidget* list)
{
    // The point is horizontally central and 5 pixels above the viewport's bottom edge. The itemAt
    // check proves that no row lies under it, which holds while the list's rows end above that
    // point, as they do for the empty partner list and the four document types.
    const QPoint point(list->viewport()->width() / 2, list->viewport()->height() - 5);
    QVERIFY(!list->itemAt(point));
    doubleClickAt(list->viewport(), point);
}

} // namespace

// Each test builds a fresh owner window and InMDB in init, scripts the user's part of the picker
// with duringRun, and then calls PickPartner or PickDocType, which runs that picker modally.
// Values seen inside the run are captured in locals and compared only after the call returns.
class TestPickers : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // The app is made once for the whole run; init and cleanup build and drop the per-test state
    // around it.
    void initTestCase() { newAppWithKey(QStringLiteral("pickers-test-key")); }
    void init();
    void cleanup();

    void design_data();
    void design();
    void placement_data();
    void placement();
    void partnerOpeningFilter_data();
    void partnerOpeningFilter();
    void partnerTypingAndReset();
    void partnerPickNeedsDoubleClick();
    void closingWithoutPick_data();
    void closingWithoutPick();
    void doubleClickWithoutSelection();
    void emptyPartnerIsNoPick();
    void partnerTableMissing();
    void docTypeList_data();
    void docTypeList();
    void docTypeNodeEmptyOrMissing();
    void docTypesWithoutTextSkipped();

private:
    // The user's part of the next modal run: the picker is shown as the run
    // shows it and act works on it; one that act leaves open is then closed by
    // its close box, so a failing test cannot hang.
    template <typename W> void duringRun(std::function<void(W&)> act);
    // The owner window and its field at the design place of the registration
    // window's partner field (105, 142, height 22); not shown.
    void makeOwner(int left, int top);

    // m_field is a child of m_owner's widget, so it is valid only while that widget lives;
    // makeOwner and cleanup delete it with the owner.
    std::unique_ptr<QWidget> m_owner;
    QLineEdit* m_field = nullptr;
};

void TestPickers::init()
{
    // The preferences carrying the partner fragment are put in use before CreateInMDB, so the
    // database is made while they are current.
    QVERIFY(startTest());
    WindowPrefs prefs;
    prefs.extraNodes = inMdbNode();
    QVERIFY(usePrefs(prefs));
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    // Every test starts with the owner at (100, 100); placement replaces it with one at another
    // top.
    makeOwner(100, 100);
}

void TestPickers::cleanup()
{
    // Teardown runs in the reverse order of init: first the owner and its field, then the
    // database, and endTest last.
    m_owner.reset();
    m_app->InMDB.reset();
    endTest();
}

template <typename W> void TestPickers::duringRun(std::function<void(W&)> act)
{
    // act is captured by value because the script runs later, inside the modal run that
    // PickPartner or PickDocType starts, after duringRun has already returned.
    scriptModal<W>([act](W& picker) {
        act(picker);
        if (picker.isVisible())
            picker.close();
    });
}

void TestPickers::makeOwner(int left, int top)
{
    // Replacing the pointer deletes any earlier owner together with its field.
    m_owner = std::make_unique<QWidget>();
    m_owner->setGeometry(left, top, 481, 436);
    m_field = new QLineEdit(m_owner.get());
    // The field's bottom lies at 142 + 22 = 164 below the owner's top, which is the number
    // placement_data's expected points are built from.
    m_field->setGeometry(105, 142, 150, 22);
}

void TestPickers::design_data()
{
    QTest::addColumn<bool>("partner");
    QTest::newRow("partner picker") << true;
    QTest::newRow("document-type picker") << false;
}

// Design sizes and places, and the edges each control keeps when the picker grows.
void TestPickers::design()
{
    QFETCH(bool, partner);
    // A caption of nullptr means the control's text is not checked; "" means the field or button
    // must start empty.
    struct Control {
        const char* name;
        QRect design;
        QRect grown; // in a picker made 120 wider and 100 taller
        const char* caption;
    };
    std::unique_ptr<PickerWindow> w;
    QList<Control> controls;
    QSize size;
    if (partner) {
        w = std::make_unique<PopupInMDBWindow>(*m_app, "取引先の入力");
        size = QSize(198, 290);
        // Rows give the design rectangle and the rectangle after a 120 by 100 growth. InputText
        // widens by 120; ResetButton moves right by 120 (179 to 299) at the same size; TextList
        // widens by 120 and grows 100 taller (234 to 334); CloseButton widens and moves down by
        // 100 (261 to 361). So the list takes all of the height.
        controls = {
            { "InputText", QRect(0, 4, 178, 22), QRect(0, 4, 298, 22), "" },
            { "ResetButton", QRect(179, 3, 18, 23), QRect(299, 3, 18, 23), "✖" },
            { "TextList", QRect(0, 26, 198, 234), QRect(0, 26, 318, 334), nullptr },
            { "CloseButton", QRect(0, 261, 198, 29), QRect(0, 361, 318, 29), "閉じる" },
        };
    } else {
        w = std::make_unique<PopupDocTypeNodeWindow>(*m_app, "種別の入力");
        size = QSize(198, 210);
        // The document-type picker has no filter row: its list starts at y 2, takes the 100 extra
        // pixels of height, and its close button moves from 181 to 281.
        controls = {
            { "TextList", QRect(0, 2, 198, 179), QRect(0, 2, 318, 279), nullptr },
            { "CloseButton", QRect(0, 181, 198, 29), QRect(0, 281, 318, 29), "閉じる" },
        };
    }
    QCOMPARE(w->objectName(), partner ? QStringLiteral("PopupInMDBWindow") : QStringLiteral("PopupDocTypeNodeWindow"));
    QCOMPARE(w->windowTitle(), partner ? QStringLiteral("取引先の入力") : QStringLiteral("種別の入力"));
    QVERIFY(!w->isVisible());
    QCOMPARE(w->size(), size);
    // Because the minimum equals the design size, the later resize to 100 by 100 snaps back to the
    // design size.
    QCOMPARE(w->minimumSize(), size);
    QCOMPARE(w->maximumSize(), QSize(32000, 32000));
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(w->SelectedValue.isEmpty());
    QCOMPARE(w->TextList->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(w->TextList->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // No button is default or auto-default, so Return in the picker presses none, which
    // partnerPickNeedsDoubleClick relies on. No button takes focus by Tab either.
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        QVERIFY2(!(b->focusPolicy() & Qt::TabFocus), qPrintable(b->objectName()));
    }
    for (const Control& c : controls) {
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(c.name));
        QVERIFY2(widget, c.name);
        QCOMPARE(widget->geometry(), c.design);
        // Text is compared only for buttons and line edits; the list is neither, so its nullptr
        // caption is never read.
        if (auto* b = qobject_cast<QPushButton*>(widget))
            QCOMPARE(b->text(), QString::fromUtf8(c.caption));
        else if (auto* f = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(f->text(), QString::fromUtf8(c.caption));
    }

    // The growth matches the 120 by 100 that the grown rectangles were written for.
    w->resize(size + QSize(120, 100));
    w->show();
    // The wait for exposure lets the resize and layout events arrive; QTRY_COMPARE keeps retrying
    // while geometry updates are still pending.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    for (const Control& c : controls)
        QTRY_COMPARE(w->findChild<QWidget*>(QString::fromLatin1(c.name))->geometry(), c.grown);

    // It cannot be made smaller than its design; the controls are back at their places.
    w->resize(100, 100);
    // QTRY is used because the window system may apply the minimum size only after pending events
    // are handled.
    QTRY_COMPARE(w->size(), size);
    for (const Control& c : controls)
        QTRY_COMPARE(w->findChild<QWidget*>(QString::fromLatin1(c.name))->geometry(), c.design);
    w->close();
}

void TestPickers::placement_data()
{
    QTest::addColumn<bool>("partner");
    QTest::addColumn<int>("ownerTop");
    QTest::addColumn<int>("screenHeight");
    QTest::addColumn<QPoint>("expected");

    // The field's bottom is at owner top + 164; 30 below it is owner top + 194.
    QTest::newRow("partner below the field") << true << 100 << 1080 << QPoint(205, 294);
    // With owner top 900, placing below would end at 900 + 194 + 290 = 1384, past 1080. So the
    // picker goes above, with its bottom on the field's top: 900 + 142 − 290 = 752.
    QTest::newRow("partner above the field near the bottom") << true << 900 << 1080 << QPoint(205, 752);
    // 294 + 290 = 584 equals the screen height, so ending exactly at the screen's bottom still
    // counts as fitting; one pixel less sends it above.
    QTest::newRow("partner fits exactly") << true << 100 << 584 << QPoint(205, 294);
    // The above-placement is not clamped: 100 + 142 − 290 = −48 puts it partly off the top of the
    // screen.
    QTest::newRow("partner one pixel short: above, off the top") << true << 100 << 583 << QPoint(205, -48);
    QTest::newRow("type below the field") << false << 100 << 1080 << QPoint(205, 294);
    QTest::newRow("type fits exactly") << false << 100 << 504 << QPoint(205, 294);
    // The document-type picker is 210 tall: 294 + 210 = 504 fits, and at 503 it goes above, to 242
    // − 210 = 32.
    QTest::newRow("type one pixel short") << false << 100 << 503 << QPoint(205, 32);
}

// The picker's content area lands at its place before it is run, with its design size.
void TestPickers::placement()
{
    QFETCH(bool, partner);
    QFETCH(int, ownerTop);
    QFETCH(int, screenHeight);
    QFETCH(QPoint, expected);
    // m_ui.screenHeight gives the screen height the placement is measured against.
    makeOwner(100, ownerTop);
    m_ui.screenHeight = screenHeight;
    QRect placed;
    // The script only records the dialog's geometry as the run starts and returns 0 without
    // clicking, so the run ends with no pick and an empty result.
    m_ui.modalScripts.enqueue([&placed](QDialog& dialog) {
        placed = dialog.geometry();
        return 0;
    });
    const QString picked
        = partner ? PickPartner(*m_app, m_owner.get(), m_field, "x") : PickDocType(*m_app, m_owner.get(), m_field);
    QCOMPARE(m_ui.modalRuns, 1);
    QCOMPARE(picked, QString());
    QCOMPARE(placed, QRect(expected, partner ? QSize(198, 290) : QSize(198, 210)));
}

void TestPickers::partnerOpeningFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // An empty filter lists every partner.
    QTest::newRow("empty: every name") << QString() << kPartners;
    // The filter matches as a case-insensitive substring: "acme" finds both capitalisations but
    // not the other three names.
    QTest::newRow("the field's text, letter case ignored") << "acme" << QStringList({ "Acme Trading", "ACME Corp" });
    // The apostrophe matches only the name that contains it, and the field shows the filter as
    // given, not escaped.
    QTest::newRow("apostrophe shown plain") << "'" << QStringList({ "O'Neil & Co" });
    QTest::newRow("no name contains it") << "nobody" << QStringList();
}

// The list as the picker opens follows the filter its opener gave.
void TestPickers::partnerOpeningFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QStringList listed;
    QString shownFilter;
    QString title;
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        listed = listRows(w.TextList);
        shownFilter = w.InputText->text();
        title = w.windowTitle();
    });
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, filter), QString());
    QCOMPARE(m_ui.modalRuns, 1);
    QCOMPARE(title, QStringLiteral("取引先の入力"));
    QCOMPARE(shownFilter, filter);
    // The partner order is not checked, only the set of names, so both sides are sorted.
    QCOMPARE(TestEnv::Sorted(listed), TestEnv::Sorted(expected));
    // A filter that matches nothing shows no message.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPickers::partnerTypingAndReset()
{
    QStringList typed, narrowed, none, reset;
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        // The list is refiltered on each keystroke. "a", ignoring case, matches three names;
        // "O'Neil & Co" and the katakana name have no "a".
        QTest::keyClicks(w.InputText, "a");
        typed = listRows(w.TextList);
        // The field now holds "acme t"; the blank is part of the filter, so "ACME Corp" drops out.
        QTest::keyClicks(w.InputText, "cme t");
        narrowed = listRows(w.TextList);
        // "acme tzz" matches nothing, giving the empty list that the reset must recover from.
        QTest::keyClicks(w.InputText, "zz");
        none = listRows(w.TextList);
        QTest::mouseClick(w.ResetButton, Qt::LeftButton);
        QCOMPARE(w.InputText->text(), QString());
        reset = listRows(w.TextList);
        // The stored form is what matches: "136" finds the name with "^".
        w.InputText->setText("136");
        QCOMPARE(listRows(w.TextList), QStringList({ "a^b" }));
    });
    // The picker opens with an empty filter, so typing starts from the full list.
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, QString()), QString());
    QCOMPARE(TestEnv::Sorted(typed), TestEnv::Sorted({ "Acme Trading", "ACME Corp", "a^b" }));
    QCOMPARE(narrowed, QStringList({ "Acme Trading" }));
    QVERIFY(none.isEmpty());
    QCOMPARE(TestEnv::Sorted(reset), TestEnv::Sorted(kPartners));
}

// A single click only selects, Return presses nothing; a double click picks
// the row, closes the picker and hands the name back as it is.
void TestPickers::partnerPickNeedsDoubleClick()
{
    bool openAfterClick = false;
    bool openAfterReturn = false;
    QString valueBeforePick;
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        // The row is found by its text because the partner list's order is not fixed.
        const int row = rowOf(w.TextList, "O'Neil & Co");
        clickRow(w.TextList, row);
        QCOMPARE(w.TextList->currentRow(), row);
        openAfterClick = w.isVisible();
        // Return is sent to both the list and the filter field; neither closes the picker nor sets
        // SelectedValue.
        QTest::keyClick(w.TextList, Qt::Key_Return);
        QTest::keyClick(w.InputText, Qt::Key_Return);
        openAfterReturn = w.isVisible();
        valueBeforePick = w.SelectedValue;
        // The double click accepts and closes the picker, and PickPartner then returns the name
        // with its apostrophe and ampersand unchanged.
        doubleClickRow(w.TextList, row);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Accepted));
    });
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, QString()), QStringLiteral("O'Neil & Co"));
    QVERIFY(openAfterClick);
    QVERIFY(openAfterReturn);
    QCOMPARE(valueBeforePick, QString());
}

void TestPickers::closingWithoutPick_data()
{
    QTest::addColumn<bool>("partner");
    QTest::addColumn<QString>("way");
    // This gives six rows: both pickers times three ways of closing, named, for example, "type:
    // Esc".
    for (const bool partner : { true, false }) {
        const QString picker = partner ? "partner: " : "type: ";
        for (const QString way : { "close button", "close box", "Esc" })
            QTest::newRow(qPrintable(picker + way)) << partner << way;
    }
}

// Closed any way but by a double click, a picker gives nothing, also with a row selected.
void TestPickers::closingWithoutPick()
{
    QFETCH(bool, partner);
    QFETCH(QString, way);
    // act takes the PickerWindow base class, so the same lambda converts to
    // std::function<void(W&)> for either picker type.
    auto act = [way](PickerWindow& w) {
        // Row 1 exists in both cases: the partner filter "a" lists three names and the
        // document-type list has four.
        clickRow(w.TextList, 1);
        QCOMPARE(w.TextList->selectedItems().size(), 1);
        if (way == "close button")
            QTest::mouseClick(w.CloseButton, Qt::LeftButton);
        else if (way == "close box")
            w.close();
        else
            QTest::keyClick(w.TextList, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        // SelectedValue stays empty, so selecting a row alone never sets it; only the double click
        // does.
        QCOMPARE(w.SelectedValue, QString());
    };
    QString picked;
    if (partner) {
        duringRun<PopupInMDBWindow>(act);
        picked = PickPartner(*m_app, m_owner.get(), m_field, "a");
    } else {
        duringRun<PopupDocTypeNodeWindow>(act);
        picked = PickDocType(*m_app, m_owner.get(), m_field);
    }
    QCOMPARE(m_ui.modalRuns, 1);
    QCOMPARE(picked, QString());
}

// A double click where no row is selected, also on an empty list, leaves the picker open.
void TestPickers::doubleClickWithoutSelection()
{
    bool partnerOpen = false;
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        // The filter "nobody" gives an empty list, so the double click has neither a selection nor
        // any row.
        QCOMPARE(w.TextList->count(), 0);
        doubleClickBelowRows(w.TextList);
        partnerOpen = w.isVisible();
    });
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, "nobody"), QString());
    QVERIFY(partnerOpen);

    bool typeOpen = false;
    QString typeValue;
    duringRun<PopupDocTypeNodeWindow>([&](PopupDocTypeNodeWindow& w) {
        // The four default types are listed with none selected as the picker opens.
        QCOMPARE(w.TextList->count(), 4);
        QVERIFY(w.TextList->selectedItems().isEmpty());
        doubleClickBelowRows(w.TextList);
        typeOpen = w.isVisible();
        typeValue = w.SelectedValue;
    });
    QCOMPARE(PickDocType(*m_app, m_owner.get(), m_field), QString());
    QVERIFY(typeOpen);
    QCOMPARE(typeValue, QString());
}

// A row without text in the partner table, picked, is no pick.
void TestPickers::emptyPartnerIsNoPick()
{
    // The empty name is inserted straight into the partner table, so it becomes one more listed
    // row.
    QVERIFY(m_app->InMDB->Exec("INSERT INTO DealPartners(name) VALUES(?)", { QString("") }));
    bool closed = false;
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        QCOMPARE(w.TextList->count(), kPartners.size() + 1);
        // rowOf finds the empty row by its empty text. The double click closes the picker, yet
        // PickPartner returns an empty string, just as it does for no pick.
        doubleClickRow(w.TextList, rowOf(w.TextList, QString()));
        closed = !w.isVisible();
    });
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, QString()), QString());
    QVERIFY(closed);
}

// Without the partner table the picker opens with an empty list and says nothing.
void TestPickers::partnerTableMissing()
{
    // The partner table itself is dropped; the picker must still run.
    QVERIFY(m_app->InMDB->Exec("DROP TABLE DealPartners"));
    // The placeholder stays in the list if the script never runs, so the isEmpty check below also
    // proves that the script ran.
    QStringList listed { "not looked at" };
    duringRun<PopupInMDBWindow>([&](PopupInMDBWindow& w) {
        // Typing into the filter with no table still lists nothing and shows no message.
        QTest::keyClicks(w.InputText, "b");
        listed = listRows(w.TextList);
        QTest::mouseClick(w.CloseButton, Qt::LeftButton);
    });
    QCOMPARE(PickPartner(*m_app, m_owner.get(), m_field, "a"), QString());
    QVERIFY(listed.isEmpty());
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPickers::docTypeList_data()
{
    QTest::addColumn<QString>("extraTypes"); // appended to the default DocType node
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("pickRow");

    // Picking row 2 returns the third default type.
    QTest::newRow("defaults, in order") << QString() << kDefaultTypes << 2;
    // The odd name has a dot, an apostrophe, a full-width blank and a trailing blank. In the next
    // two rows, the empty Type element adds no row, and the Other element is listed even though
    // its tag is not Type. The duplicate lands at row 4 and the odd name at row 5.
    const QString odd = "Mr. O'Neil の　書類 ";
    // Elements without text give no row; a second "納品書" gives a second row.
    QTest::newRow("duplicate, empty and odd names")
        << "<Type>納品書</Type><Type/><Other>" + odd.toHtmlEscaped() + "</Other>"
        << kDefaultTypes + QStringList({ "納品書", odd }) << 4;
    // The same node as the row above, picking row 5 to show that the odd name comes back with its
    // blanks and apostrophe intact.
    QTest::newRow("odd name picked as stored") << "<Type>納品書</Type><Type/><Other>" + odd.toHtmlEscaped() + "</Other>"
                                               << kDefaultTypes + QStringList({ "納品書", odd }) << 5;
}

void TestPickers::docTypeList()
{
    QFETCH(QString, extraTypes);
    QFETCH(QStringList, expected);
    QFETCH(int, pickRow);
    // The defaults row keeps the preferences that init put in use.
    if (!extraTypes.isEmpty()) {
        // Written into the node the preferences file holds.
        WindowPrefs prefs;
        // The partner fragment is written again so that the rewritten file still carries it.
        prefs.extraNodes = inMdbNode();
        QVERIFY(writePrefs(prefs));
        QFile file(XmlPrefClass::PreferenceFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString xml = QString::fromUtf8(file.readAll());
        file.close();
        // The extra elements are inserted after the last default Type, inside DocType. If the
        // written file lacked that exact text, nothing would be inserted and the list comparison
        // would fail.
        xml.replace("<Type>その他</Type></DocType>", "<Type>その他</Type>" + extraTypes + "</DocType>");
        QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
        // The preferences are reloaded so that the picker reads the patched node.
        QVERIFY(loadPrefs());
    }
    QStringList listed;
    QString title;
    duringRun<PopupDocTypeNodeWindow>([&](PopupDocTypeNodeWindow& w) {
        listed = listRows(w.TextList);
        title = w.windowTitle();
        doubleClickRow(w.TextList, pickRow);
        QVERIFY(!w.isVisible());
    });
    // value() returns an empty string for a row that is out of range, so a missing row shows as a
    // mismatch, not as a crash.
    QCOMPARE(PickDocType(*m_app, m_owner.get(), m_field), expected.value(pickRow));
    QCOMPARE(listed, expected);
    QCOMPARE(title, QStringLiteral("種別の入力"));
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPickers::docTypeNodeEmptyOrMissing()
{
    // The node is taken from the loaded preferences and changed in memory.
    xmlNodePtr docType = m_app->XmlPref->GetNode("DocType");
    QVERIFY(docType);
    // With an empty node, the picker opens with no rows and says nothing.
    XmlPrefClass::RemoveAllChildren(docType);
    int listedEmpty = -1;
    duringRun<PopupDocTypeNodeWindow>([&](PopupDocTypeNodeWindow& w) { listedEmpty = w.TextList->count(); });
    QCOMPARE(PickDocType(*m_app, m_owner.get(), m_field), QString());
    QCOMPARE(listedEmpty, 0);
    QVERIFY(m_ui.messages.isEmpty());

    // Missing: the message comes before the picker runs, which then opens empty.
    XmlPrefClass::RemoveNode(docType);
    // The placeholder shows whether the script ran at all.
    QStringList messagesAtRun { "not run" };
    int listedMissing = -1;
    duringRun<PopupDocTypeNodeWindow>([&](PopupDocTypeNodeWindow& w) {
        // The messages are captured inside the run, which proves that the message was given before
        // the picker ran.
        messagesAtRun = m_ui.messages;
        listedMissing = w.TextList->count();
    });
    QCOMPARE(PickDocType(*m_app, m_owner.get(), m_field), QString());
    QCOMPARE(messagesAtRun, QStringList({ "can't find DocType node" }));
    // No further message comes after the run.
    QCOMPARE(m_ui.messages, messagesAtRun);
    QCOMPARE(listedMissing, 0);
    // modalRuns counts both runs in this test, the empty node's and the missing node's.
    QCOMPARE(m_ui.modalRuns, 2);
}

void TestPickers::docTypesWithoutTextSkipped()
{
    // The fixture adds DocType entries; only the one with text is listed, after the defaults, at
    // row 4.
    QVERIFY(addDocTypesWithoutText());

    QStringList listed;
    duringRun<PopupDocTypeNodeWindow>([&](PopupDocTypeNodeWindow& w) {
        listed = listRows(w.TextList);
        doubleClickRow(w.TextList, 4);
    });
    QCOMPARE(PickDocType(*m_app, m_owner.get(), m_field), QStringLiteral("見積書"));
    QCOMPARE(listed, kDefaultTypes + QStringList({ "見積書" }));
    QVERIFY(m_ui.messages.isEmpty());
}

QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
