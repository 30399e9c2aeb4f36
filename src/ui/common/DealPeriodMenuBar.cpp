/*
 * Builds the period ledger bar's menus by name. Constructor calls the two virtual builders, so a
 * subclass's overrides run in their place, and then binds the edit commands. Each builder first
 * adds a named menu and then adds its items and separators under that same menu name, so the name
 * passed to every add call must match the one given to addNamedMenu.
 */
#include "ui/common/DealPeriodMenuBar.h"

#include <QMenu>

DealPeriodMenuBar::DealPeriodMenuBar(QWidget* parent)
    : NamedMenuBar(parent)
{
    setObjectName(QStringLiteral("DealPeriodMenuBar"));
}

// Must run after construction, as MakeMenuBar does: called from the constructor, the virtual
// builders would reach only this class's versions.
void DealPeriodMenuBar::Constructor()
{
    Untitled0();
    Untitled1();
    // Last, so the binding finds the Edit items that the builders have just made; a subclass that
    // leaves out an item simply has nothing of it bound.
    BindEditCommands();
}

void DealPeriodMenuBar::Untitled0()
{
    const QString menu = QStringLiteral("FileMenu");
    addNamedMenu(menu, QStringLiteral("ファイル"));
    addNamedItem(menu, QStringLiteral("CloseWindow"), QStringLiteral("閉じる"), QKeySequence(Qt::CTRL | Qt::Key_W));
}

// The item names are the keys the windows bind their actions by, so renaming one here unbinds that
// command.
void DealPeriodMenuBar::Untitled1()
{
    const QString menu = QStringLiteral("EditMenu");
    addNamedMenu(menu, QStringLiteral("編集"));
    addNamedItem(menu, QStringLiteral("EditCut"), QStringLiteral("カット"), QKeySequence(Qt::CTRL | Qt::Key_X));
    addNamedItem(menu, QStringLiteral("EditCopy"), QStringLiteral("コピー"), QKeySequence(Qt::CTRL | Qt::Key_C));
    addNamedItem(menu, QStringLiteral("EditPaste"), QStringLiteral("ペースト"), QKeySequence(Qt::CTRL | Qt::Key_V));
    addNamedSeparator(menu, QStringLiteral("UntitledSeparator"));
    addNamedItem(
        menu, QStringLiteral("CollapseAll"), QStringLiteral("全てたたむ"), QKeySequence(Qt::CTRL | Qt::Key_Up));
    addNamedItem(menu, QStringLiteral("ExpandAll"), QStringLiteral("全て展開"), QKeySequence(Qt::CTRL | Qt::Key_Down));
    addNamedSeparator(menu, QStringLiteral("EditSeparator2"));
    addNamedItem(menu, QStringLiteral("EditSelectAll"), QStringLiteral("全選択"), QKeySequence(Qt::CTRL | Qt::Key_A));
}
