#pragma once

#include <QKeySequence>
#include <QMenuBar>

class QAction;
class QMenu;

// A menu bar whose menus and items are known by name (their objectName): the
// windows bind their actions to item names, not to item objects. The
// standard edit commands (EditCut, EditCopy, EditPaste, EditSelectAll) act on
// the focused text control once BindEditCommands has run.
class NamedMenuBar : public QMenuBar {
    Q_OBJECT
public:
    explicit NamedMenuBar(QWidget* parent = nullptr);

    // The menu or item of that objectName, or null.
    QAction* Item(const QString& name) const;

protected:
    // A top-level menu; its menu action carries the same name.
    QMenu* addNamedMenu(const QString& name, const QString& caption);
    // An item appended to the top-level menu menuName.
    QAction* addNamedItem(const QString& menuName, const QString& name, const QString& caption,
        const QKeySequence& shortcut = QKeySequence());
    // A separator appended to the top-level menu menuName.
    QAction* addNamedSeparator(const QString& menuName, const QString& name);
    // Connects whichever of the standard edit items the builders made.
    void BindEditCommands();
};
