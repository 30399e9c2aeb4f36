/*
 * Builds menu bars whose menus, items and separators carry object names, so windows find them
 * through Item by name instead of holding pointers. A builder adds a menu with addNamedMenu first,
 * then adds items and separators to it by the menu's name. The menu lookup searches only the bar's
 * direct children, which is where addNamedMenu puts each menu. BindEditCommands runs after
 * building and sends the edit items to whichever text control has focus when they fire.
 */
#include "ui/common/NamedMenuBar.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

enum class EditCommand { Cut, Copy, Paste, SelectAll };

// A standard edit command on the focused text control; nothing when the
// focus is elsewhere.
void editFocused(EditCommand command)
{
    QWidget* focused = QApplication::focusWidget();
    // A generic lambda, because the three edit classes share these method names but have no common
    // base class that declares them.
    auto run = [command](auto* edit) {
        switch (command) {
        case EditCommand::Cut:
            edit->cut();
            break;
        case EditCommand::Copy:
            edit->copy();
            break;
        case EditCommand::Paste:
            edit->paste();
            break;
        case EditCommand::SelectAll:
            edit->selectAll();
            break;
        }
    };
    // The casts are tried in this order. A focused widget of none of the three types, or no
    // focused widget at all, leaves the command unrun.
    if (auto* line = qobject_cast<QLineEdit*>(focused))
        run(line);
    else if (auto* text = qobject_cast<QTextEdit*>(focused))
        run(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focused))
        run(plain);
}

} // namespace

NamedMenuBar::NamedMenuBar(QWidget* parent)
    : QMenuBar(parent)
{
}

QMenu* NamedMenuBar::addNamedMenu(const QString& name, const QString& caption)
{
    // The bar owns the menu, which makes it a direct child for the lookups in addNamedItem and
    // addNamedSeparator.
    auto* menu = new QMenu(caption, this);
    menu->setObjectName(name);
    // Naming the menu action as well lets Item find the menu itself, since Item searches actions,
    // not menus.
    menu->menuAction()->setObjectName(name);
    addMenu(menu);
    return menu;
}

QAction* NamedMenuBar::addNamedItem(
    const QString& menuName, const QString& name, const QString& caption, const QKeySequence& shortcut)
{
    // Only direct children are searched. A missing menu stops a debug build; in a release build
    // the action is still made and returned but sits in no menu.
    auto* menu = findChild<QMenu*>(menuName, Qt::FindDirectChildrenOnly);
    Q_ASSERT(menu);
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    // An empty sequence means no shortcut is set.
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    if (menu)
        menu->addAction(action);
    return action;
}

QAction* NamedMenuBar::addNamedSeparator(const QString& menuName, const QString& name)
{
    auto* menu = findChild<QMenu*>(menuName, Qt::FindDirectChildrenOnly);
    Q_ASSERT(menu);
    auto* action = new QAction(this);
    action->setObjectName(name);
    action->setSeparator(true);
    if (menu)
        menu->addAction(action);
    return action;
}

// The search is recursive over every action under the bar. With duplicate names, the first one
// that findChildren yields wins.
QAction* NamedMenuBar::Item(const QString& name) const
{
    for (QAction* action : findChildren<QAction*>()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void NamedMenuBar::BindEditCommands()
{
    // Names that match no item are skipped, so a bar that lacks some edit items still binds the
    // rest.
    const std::pair<const char*, EditCommand> commands[] = {
        { "EditCut", EditCommand::Cut },
        { "EditCopy", EditCommand::Copy },
        { "EditPaste", EditCommand::Paste },
        { "EditSelectAll", EditCommand::SelectAll },
    };
    for (const auto& [name, command] : commands) {
        // The init-capture copies command by value, because a structured binding cannot be
        // captured directly before C++20.
        if (QAction* action = Item(QString::fromLatin1(name)))
            connect(action, &QAction::triggered, this, [command = command] { editFocused(command); });
    }
}
