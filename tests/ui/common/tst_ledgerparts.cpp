/*
 * Checks the ledger windows' shared building blocks. These are the confirmation dialog base, the
 * deal-period menu bar and its subclass builders, the edit and close actions, the light blue list
 * headings with their column width spec, and expand/collapse all on tree views. The
 * anonymous-namespace helpers build the fixtures: a second dialog on the confirmation base, a
 * flattened view of a menu bar with a field-by-field comparison, a small window that binds the
 * close item, and tree models whose rows get their children only when expanded. Each test slot
 * builds its own widgets on the stack, so nothing carries over between slots.
 */
#include "ui/common/ConfirmDialog.h"
#include "ui/common/DealPeriodMenuBar.h"
#include "ui/common/ListHeadings.h"
#include "ui/common/MenuActions.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace {

// A dialog built on the confirmation base the way the correction window's
// reason dialog is: its own confirming button and reason field at other
// places, and another line field that the handlers must not read.
class ActionConfirmDialog : public ConfirmDialog {
public:
    // The base takes the confirming button's object name. The decoy field is created before the
    // reason field, so it comes first among the dialog's children; the test expects Reason to hold
    // the reason field's text, not the decoy's.
    ActionConfirmDialog()
        : ConfirmDialog(QStringLiteral("ActionButton"), QStringLiteral("Button"))
    {
        Decoy = new QLineEdit(this);
        Decoy->setObjectName(QStringLiteral("Decoy"));
        Decoy->setGeometry(35, 180, 100, 22);
        Decoy->setText(QStringLiteral("not the reason"));
        // The returned field is stored so that the reasonField override can return it to the base.
        ReasonField = makeReasonField(QStringLiteral("ReasonField"), QRect(35, 216, 312, 22));
        makeLabel(QStringLiteral("MessageLabel"), QString(), QRect(4, 147, 371, 41), Qt::AlignCenter)
            ->setWordWrap(true);
    }
    // The base reads the reason through this override rather than searching the dialog's children.
    QLineEdit* reasonField() const override { return ReasonField; }
    // Exposes the base's confirmButton so the test can check its name, place and click it.
    QPushButton* ActionButton() const { return confirmButton(); }

    QLineEdit* ReasonField = nullptr;
    QLineEdit* Decoy = nullptr;
};

// One row of a flattened menu bar. A top-level menu is recorded with menu and name both set to its
// object name.
struct MenuEntry {
    QString menu;
    QString name;
    QString caption; // empty for a separator
    QKeySequence shortcut;
};

// The bar as it reads: each top-level menu, then its entries, in order.
QList<MenuEntry> entriesOf(const QMenuBar& bar)
{
    QList<MenuEntry> entries;
    for (QAction* top : bar.actions()) {
        // The top-level action gets its own entry ahead of its items, so the menu's caption is
        // compared too.
        entries.append({ top->objectName(), top->objectName(), top->text(), top->shortcut() });
        if (!top->menu())
            continue;
        for (QAction* item : top->menu()->actions()) {
            // A separator's text is dropped, so only its name and place in the menu are compared.
            entries.append({ top->objectName(), item->objectName(), item->isSeparator() ? QString() : item->text(),
                item->shortcut() });
        }
    }
    return entries;
}

// The deal-period bar's expected layout: File with one item, then Edit with seven entries, two of
// them separators, 11 rows in all.
QList<MenuEntry> dealPeriodEntries()
{
    const QString file = QStringLiteral("FileMenu");
    const QString edit = QStringLiteral("EditMenu");
    return {
        { file, file, QStringLiteral("ファイル"), {} },
        { file, QStringLiteral("CloseWindow"), QStringLiteral("閉じる"), QKeySequence(QStringLiteral("Ctrl+W")) },
        { edit, edit, QStringLiteral("編集"), {} },
        { edit, QStringLiteral("EditCut"), QStringLiteral("カット"), QKeySequence(QStringLiteral("Ctrl+X")) },
        { edit, QStringLiteral("EditCopy"), QStringLiteral("コピー"), QKeySequence(QStringLiteral("Ctrl+C")) },
        { edit, QStringLiteral("EditPaste"), QStringLiteral("ペースト"), QKeySequence(QStringLiteral("Ctrl+V")) },
        { edit, QStringLiteral("UntitledSeparator"), QString(), {} },
        { edit, QStringLiteral("CollapseAll"), QStringLiteral("全てたたむ"), QKeySequence(Qt::CTRL | Qt::Key_Up) },
        { edit, QStringLiteral("ExpandAll"), QStringLiteral("全て展開"), QKeySequence(Qt::CTRL | Qt::Key_Down) },
        { edit, QStringLiteral("EditSeparator2"), QString(), {} },
        { edit, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"), QKeySequence(QStringLiteral("Ctrl+A")) },
    };
}

// Sizes are compared first so the indexed loop cannot overrun. A failing QCOMPARE returns from
// this helper only, but the failure is still recorded for the test.
void compareEntries(const QList<MenuEntry>& actual, const QList<MenuEntry>& expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(actual[i].menu, expected[i].menu);
        QCOMPARE(actual[i].name, expected[i].name);
        QCOMPARE(actual[i].caption, expected[i].caption);
        QCOMPARE(actual[i].shortcut, expected[i].shortcut);
    }
}

// The cross-period search window's bar: its own builders, some of the base's
// helpers, nothing of the base's menus.
class OtherMenuBar : public DealPeriodMenuBar {
public:
    using DealPeriodMenuBar::DealPeriodMenuBar;
    // Overriding both builders replaces the base's menus entirely, so base items such as
    // CollapseAll are never created on this bar.
    void Untitled0() override
    {
        addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("ファイル"));
        addNamedItem(QStringLiteral("FileMenu"), QStringLiteral("ExportItem"), QStringLiteral("エクスポート"),
            QKeySequence(QStringLiteral("Ctrl+E")));
        addNamedSeparator(QStringLiteral("FileMenu"), QStringLiteral("UntitledSeparator"));
        addNamedItem(QStringLiteral("FileMenu"), QStringLiteral("CloseWindow"), QStringLiteral("閉じる"),
            QKeySequence(QStringLiteral("Ctrl+W")));
    }
    void Untitled1() override
    {
        addNamedMenu(QStringLiteral("EditMenu"), QStringLiteral("編集"));
        addNamedItem(QStringLiteral("EditMenu"), QStringLiteral("EditSelectAll"), QStringLiteral("全選択"),
            QKeySequence(QStringLiteral("Ctrl+A")));
        addNamedItem(QStringLiteral("EditMenu"), QStringLiteral("CheckHashItem"),
            QStringLiteral("ハッシュ値をチェック"), QKeySequence(QStringLiteral("Ctrl+H")));
    }
};

// A period-like window: its own bar, a text field, and the close item bound.
class BarWindow : public QMainWindow {
public:
    // The close item is bound to CloseWindowAction with this window, so Ctrl+W from the bar closes
    // this window only.
    BarWindow()
    {
        Bar = MakeMenuBar<DealPeriodMenuBar>();
        setMenuBar(Bar);
        Field = new QLineEdit(this);
        setCentralWidget(Field);
        connect(
            Bar->Item(QStringLiteral("CloseWindow")), &QAction::triggered, this, [this] { CloseWindowAction(this); });
        resize(300, 120);
    }
    DealPeriodMenuBar* Bar = nullptr;
    QLineEdit* Field = nullptr;
};

// A QVERIFY failure returns from this helper only; the caller then goes on with a window that may
// not be active.
void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Every row index of the model, depth first.
QList<QModelIndex> allRows(const QAbstractItemModel& model, const QModelIndex& parent = {})
{
    // Walks column 0 recursively, listing each parent before its children, e.g. A, a1, a2, B, C,
    // c1, c1x for fillTree.
    QList<QModelIndex> rows;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        rows << index;
        rows << allRows(model, index);
    }
    return rows;
}

// Names the expanded rows in depth-first order, so comparisons depend on the tree's order.
QStringList expandedRows(const QTreeView& list)
{
    QStringList names;
    for (const QModelIndex& index : allRows(*list.model())) {
        if (list.isExpanded(index))
            names << index.data().toString();
    }
    return names;
}

// Three deals like the history view: two with earlier versions, one without;
// the second has a version that has its own earlier one.
void fillTree(QStandardItemModel& model)
{
    // Only A, C and c1 have children, so expanding everything expands exactly those three.
    auto* a = new QStandardItem(QStringLiteral("A"));
    a->appendRow(new QStandardItem(QStringLiteral("a1")));
    a->appendRow(new QStandardItem(QStringLiteral("a2")));
    auto* b = new QStandardItem(QStringLiteral("B"));
    auto* c = new QStandardItem(QStringLiteral("C"));
    auto* c1 = new QStandardItem(QStringLiteral("c1"));
    c1->appendRow(new QStandardItem(QStringLiteral("c1x")));
    c->appendRow(c1);
    model.appendRow(a);
    model.appendRow(b);
    model.appendRow(c);
}

// Marks a row whose children have not been inserted yet.
const QString Placeholder = QStringLiteral("…");

// Rows that get their children only when they are expanded, as the history
// view does: until then one placeholder child makes them expandable.
void fillLazy(QStandardItemModel& model, const QStringList& parents, const QStringList& plain)
{
    for (const QString& name : parents) {
        auto* item = new QStandardItem(name);
        item->appendRow(new QStandardItem(Placeholder));
        model.appendRow(item);
    }
    for (const QString& name : plain)
        model.appendRow(new QStandardItem(name));
}

// Fills a row only while its sole child is the placeholder, so a second expansion adds nothing.
// With count 2, row "A" gets "A1" and "A2".
void fillOnExpand(QStandardItemModel& model, const QModelIndex& index, int count = 2)
{
    QStandardItem* item = model.itemFromIndex(index);
    if (item->rowCount() != 1 || item->child(0)->text() != Placeholder)
        return;
    item->removeRow(0);
    for (int i = 0; i < count; ++i)
        item->appendRow(new QStandardItem(item->text() + QString::number(i + 1)));
}

} // namespace

class TestLedgerParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The base's handlers work through the subclass's own button and field,
    // whatever else the dialog holds.
    void confirmBaseServesAnotherDialog()
    {
        ActionConfirmDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.ActionButton()->objectName(), QStringLiteral("ActionButton"));
        // The base places the confirming button in this rectangle, wherever the subclass put its
        // other fields.
        QCOMPARE(dialog.ActionButton()->geometry(), QRect(57, 274, 80, 22));
        // Focus starts in the reason field, and Tab then goes to Cancel and on to the confirming
        // button.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.ReasonField));
        QTest::keyClick(dialog.ReasonField, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.CancelButton));
        QTest::keyClick(dialog.CancelButton, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.ActionButton()));

        // Leading and trailing spaces are kept: Reason must equal the field text as typed.
        dialog.ReasonField->setText(QStringLiteral(" 金額の訂正 "));
        QTest::mouseClick(dialog.ActionButton(), Qt::LeftButton);
        QTRY_VERIFY(!dialog.isVisible());
        // PushedButton records the clicked button's object name, here the subclass's own button
        // rather than a default one.
        QCOMPARE(dialog.PushedButton, QStringLiteral("ActionButton"));
        QCOMPARE(dialog.Reason, QStringLiteral(" 金額の訂正 "));
        QVERIFY(dialog.Confirmed());
    }

    void menuBarItems()
    {
        // The bar is held by the test and deleted when the slot ends.
        std::unique_ptr<DealPeriodMenuBar> bar(MakeMenuBar<DealPeriodMenuBar>());
        compareEntries(entriesOf(*bar), dealPeriodEntries());
        // Every expected entry, separators and top-level menus included, can be found by name, and
        // each is visible and enabled.
        for (const MenuEntry& entry : dealPeriodEntries()) {
            QAction* item = bar->Item(entry.name);
            QVERIFY2(item, qPrintable(entry.name));
            QVERIFY(item->isVisible());
            QVERIFY(item->isEnabled());
        }
        // An unknown name gives a null action.
        QVERIFY(!bar->Item(QStringLiteral("NoSuchItem")));
    }

    // Each window holds a bar of its own; the bars share nothing but their
    // item set.
    void barsAreIndependent()
    {
        std::unique_ptr<DealPeriodMenuBar> first(MakeMenuBar<DealPeriodMenuBar>());
        std::unique_ptr<DealPeriodMenuBar> second(MakeMenuBar<DealPeriodMenuBar>());
        compareEntries(entriesOf(*second), entriesOf(*first));
        for (const MenuEntry& entry : dealPeriodEntries())
            QVERIFY(first->Item(entry.name) != second->Item(entry.name));
        // Deleting the first bar must leave the second bar's layout whole.
        first.reset();
        compareEntries(entriesOf(*second), dealPeriodEntries());
    }

    void subclassBuildsItsOwnMenus()
    {
        std::unique_ptr<OtherMenuBar> bar(MakeMenuBar<OtherMenuBar>());
        const QString file = QStringLiteral("FileMenu");
        const QString edit = QStringLiteral("EditMenu");
        compareEntries(entriesOf(*bar),
            {
                { file, file, QStringLiteral("ファイル"), {} },
                { file, QStringLiteral("ExportItem"), QStringLiteral("エクスポート"),
                    QKeySequence(QStringLiteral("Ctrl+E")) },
                { file, QStringLiteral("UntitledSeparator"), QString(), {} },
                { file, QStringLiteral("CloseWindow"), QStringLiteral("閉じる"),
                    QKeySequence(QStringLiteral("Ctrl+W")) },
                { edit, edit, QStringLiteral("編集"), {} },
                { edit, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"),
                    QKeySequence(QStringLiteral("Ctrl+A")) },
                { edit, QStringLiteral("CheckHashItem"), QStringLiteral("ハッシュ値をチェック"),
                    QKeySequence(QStringLiteral("Ctrl+H")) },
            });
        // A name from the base's menus is not found on a subclass bar.
        QVERIFY(!bar->Item(QStringLiteral("CollapseAll")));
    }

    // The edit items act on the focused text field of the window that holds
    // the bar, also in a subclass's bar.
    void editItemsActOnFocusedField()
    {
        BarWindow window;
        showActive(window);
        window.Field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window.Field));
        // The text has 11 characters; the later selection of the first 4 takes "#請求書".
        window.Field->setText(QStringLiteral("#請求書 ＡＢＣ商事"));
        window.Field->deselect();

        // Each item is triggered directly, so it has to find the focused field itself.
        window.Bar->Item(QStringLiteral("EditSelectAll"))->trigger();
        QCOMPARE(window.Field->selectedText(), QStringLiteral("#請求書 ＡＢＣ商事"));
        window.Bar->Item(QStringLiteral("EditCut"))->trigger();
        QCOMPARE(window.Field->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#請求書 ＡＢＣ商事"));
        // Pasting twice after the cut appends the clipboard text twice to the now empty field.
        window.Bar->Item(QStringLiteral("EditPaste"))->trigger();
        window.Bar->Item(QStringLiteral("EditPaste"))->trigger();
        QCOMPARE(window.Field->text(), QStringLiteral("#請求書 ＡＢＣ商事#請求書 ＡＢＣ商事"));
        window.Field->setSelection(0, 4);
        window.Bar->Item(QStringLiteral("EditCopy"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#請求書"));

        // A second bar, of the subclass, is made with the window passed; its select-all must still
        // reach the window's focused field.
        std::unique_ptr<OtherMenuBar> other(MakeMenuBar<OtherMenuBar>(&window));
        window.Field->deselect();
        other->Item(QStringLiteral("EditSelectAll"))->trigger();
        QCOMPARE(window.Field->selectedText(), window.Field->text());
    }

    // Ctrl+W closes the active window only.
    void closeShortcutClosesActiveWindowOnly()
    {
        // The second window is shown last, so it is the active one when the shortcut is sent to
        // its field.
        BarWindow first;
        BarWindow second;
        showActive(first);
        showActive(second);
        QTest::keyClick(second.Field, Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!second.isVisible());
        QVERIFY(first.isVisible());
    }

    // The fill covers each section corner to corner, also after a column was
    // resized, and the heading text is drawn over it.
    void headingsAreLightBlue()
    {
        QStandardItemModel model(0, 5);
        model.setHorizontalHeaderLabels({ QStringLiteral("取引日"), QStringLiteral("取引先"), QStringLiteral("金額"),
            QStringLiteral("種別"), QStringLiteral("取引名") });
        QTreeView list;
        list.setModel(&model);
        // The second call is made on purpose; the header must still be a LightBlueHeaderView
        // afterwards.
        UseLightBlueHeadings(&list);
        UseLightBlueHeadings(&list);
        QHeaderView* header = list.header();
        QVERIFY(qobject_cast<LightBlueHeaderView*>(header));
        QCOMPARE(header->count(), 5);
        // Numbers are fixed widths and "*" columns share what is left.
        ApplyColumnWidths(header, QStringLiteral("70,*,100,100,*"));
        list.resize(750, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // A divider drag is imitated so the fill can be checked on a section whose size changed
        // after the spec was applied.
        header->resizeSection(0, 130); // as a user dragging the divider
        QTRY_COMPARE(header->sectionSize(0), 130);

        const QImage image = header->grab().toImage();
        // The colour expected at every sampled pixel of the fill.
        const QColor blue(0xA7, 0xC7, 0xE7);
        for (int column = 0; column < 5; ++column) {
            const int left = header->sectionViewportPosition(column);
            const int right = left + header->sectionSize(column) - 1;
            const int bottom = header->height() - 1;
            // The four corners of each section, plus a point 3 pixels in from its right edge at
            // mid height.
            for (const QPoint p : { QPoint(left, 0), QPoint(right, 0), QPoint(left, bottom), QPoint(right, bottom),
                     QPoint(right - 3, bottom / 2) }) {
                QVERIFY2(QColor(image.pixel(p)) == blue,
                    qPrintable(QStringLiteral("column %1 at %2,%3: %4")
                                   .arg(column)
                                   .arg(p.x())
                                   .arg(p.y())
                                   .arg(QColor(image.pixel(p)).name())));
            }
            int textPixels = 0;
            for (int y = 0; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x)
                    textPixels += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
            }
            QVERIFY2(textPixels > 10, qPrintable(QStringLiteral("no heading text in column %1").arg(column)));
        }
    }

    void columnWidths_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("widths");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("stretched"); // 1: shares the rest, 0: resizable by the user
        // 750 minus 70, 100 and 100 leaves 480, which the two "*" columns share, 240 each.
        QTest::newRow("normal view") << 5 << "70,*,100,100,*" << QList<int> { 70, 240, 100, 100, 240 }
                                     << QList<int> { 0, 1, 0, 0, 1 };
        QTest::newRow("history view") << 1 << "100%" << QList<int> { 750 } << QList<int> { 1 };
        // "100%" names only the first column, which takes 750 − 4×100 = 350; the other four keep
        // the default of 100 set on the header.
        QTest::newRow("history width on a list still five wide")
            << 5 << "100%" << QList<int> { 750 - 4 * 100, 100, 100, 100, 100 } << QList<int> { 1, 0, 0, 0, 0 };
    }
    void columnWidths()
    {
        QFETCH(int, columns);
        QFETCH(QString, widths);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, stretched);
        QStandardItemModel model(0, columns);
        LightBlueHeaderView header(Qt::Horizontal);
        header.setModel(&model);
        // The default size decides the width of any column the spec does not name.
        header.setDefaultSectionSize(100);
        header.setStretchLastSection(true);
        ApplyColumnWidths(&header, widths);
        header.resize(750, 24);
        header.show();
        QVERIFY(QTest::qWaitForWindowExposed(&header));
        for (int column = 0; column < columns; ++column) {
            QCOMPARE(header.sectionSize(column), sizes[column]);
            QCOMPARE(
                header.sectionResizeMode(column), stretched[column] ? QHeaderView::Stretch : QHeaderView::Interactive);
        }
        // Growing the list gives the growth to the shared columns alone.
        header.resize(850, 24);
        // Waits for the header to take its new length before the sizes are read.
        QTRY_COMPARE(header.length(), 850);
        for (int column = 0; column < columns; ++column) {
            if (!stretched[column])
                QCOMPARE(header.sectionSize(column), sizes[column]);
        }
    }

    // Each parent is expanded exactly once, with the children its handler
    // inserts, and the walk reaches the rows below them.
    void expandAllExpandsEveryParentOnce()
    {
        QStandardItemModel model;
        // The inserted "plain" row goes to position 1, so the top level reads A, plain, B, C, D:
        // five rows, three of them expandable.
        fillLazy(model, { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }, { QStringLiteral("D") });
        model.insertRow(1, new QStandardItem(QStringLiteral("plain")));
        QTreeView list;
        list.setModel(&model);
        QHash<QString, int> expansions;
        // Counts expansions by row text and replaces each placeholder with two plain children, so
        // the walk must reach rows inserted during it.
        connect(&list, &QTreeView::expanded, &list, [&](const QModelIndex& index) {
            ++expansions[index.data().toString()];
            fillOnExpand(model, index);
        });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QVERIFY(ExpandAllAction(&list));
        QCOMPARE(expansions,
            (QHash<QString, int> {
                { QStringLiteral("A"), 1 }, { QStringLiteral("B"), 1 }, { QStringLiteral("C"), 1 } }));
        QCOMPARE(expandedRows(list), (QStringList { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }));
        // Expansion adds rows only below the parents; the top level keeps its five rows.
        QCOMPARE(model.rowCount(), 5);
        for (const char* parent : { "A", "B", "C" }) {
            const QModelIndex index = model.findItems(QString::fromLatin1(parent)).first()->index();
            QCOMPARE(model.rowCount(index), 2);
        }

        // All expanded already: nothing happens.
        QVERIFY(ExpandAllAction(&list));
        QCOMPARE(expansions.value(QStringLiteral("A")), 1);
        QCOMPARE(expandedRows(list).size(), 3);
    }

    void collapseAllCollapsesEveryLevel()
    {
        QStandardItemModel model;
        fillTree(model);
        QTreeView list;
        list.setModel(&model);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QVERIFY(ExpandAllAction(&list));
        // B has no children and is not expanded; c1 below C is.
        QCOMPARE(expandedRows(list), (QStringList { QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("c1") }));
        // Collapsing reaches the nested c1 as well as the top-level rows.
        QVERIFY(CollapseAllAction(&list));
        QCOMPARE(expandedRows(list), QStringList());
        // Expanding again shows every level again.
        QVERIFY(ExpandAllAction(&list));
        QCOMPARE(expandedRows(list).size(), 3);
    }

    // A window that drops a deal's versions when it is collapsed changes the
    // rows under the walk.
    void collapseAllWithHandlerThatRemovesChildren()
    {
        QStandardItemModel model;
        fillLazy(model, { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }, {});
        QTreeView list;
        list.setModel(&model);
        // Each expansion replaces the placeholder with three children.
        connect(&list, &QTreeView::expanded, &list, [&](const QModelIndex& index) { fillOnExpand(model, index, 3); });
        int collapses = 0;
        // Collapsing removes every child and puts the placeholder back, so rows vanish under the
        // walk.
        connect(&list, &QTreeView::collapsed, &list, [&](const QModelIndex& index) {
            ++collapses;
            QStandardItem* item = model.itemFromIndex(index);
            item->removeRows(0, item->rowCount());
            item->appendRow(new QStandardItem(Placeholder));
        });
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QVERIFY(ExpandAllAction(&list));
        QCOMPARE(expandedRows(list).size(), 3);
        QVERIFY(CollapseAllAction(&list));
        // Each of the three parents is collapsed exactly once despite the removed rows.
        QCOMPARE(collapses, 3);
        QCOMPARE(expandedRows(list), QStringList());
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(ExpandAllAction(&list));
        // The restored placeholder lets the third parent be filled again with three children.
        QCOMPARE(model.rowCount(model.index(2, 0)), 3);
    }

    void actionsOnFlatListChangeNothing()
    {
        QStandardItemModel model;
        // Rows without children give the actions nothing to expand or collapse.
        fillLazy(model, {}, { QStringLiteral("2024-04-01"), QStringLiteral("2024-04-02") });
        QTreeView list;
        list.setModel(&model);
        int changes = 0;
        connect(&list, &QTreeView::expanded, &list, [&] { ++changes; });
        connect(&list, &QTreeView::collapsed, &list, [&] { ++changes; });
        QVERIFY(ExpandAllAction(&list));
        QVERIFY(CollapseAllAction(&list));
        QCOMPARE(changes, 0);
        QCOMPARE(model.rowCount(), 2);

        // A view with no model set; both actions still return true.
        QTreeView empty;
        QVERIFY(ExpandAllAction(&empty));
        QVERIFY(CollapseAllAction(&empty));
    }

    void closeWindowActionClosesThatWindow()
    {
        QMainWindow window;
        QMainWindow other;
        showActive(other);
        showActive(window);
        // Only the window passed is closed; the other stays shown.
        QVERIFY(CloseWindowAction(&window));
        QVERIFY(!window.isVisible());
        QVERIFY(other.isVisible());
    }
};

QTEST_MAIN(TestLedgerParts)
#include "tst_ledgerparts.moc"
