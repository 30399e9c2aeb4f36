#pragma once

#include <QMenuBar>

class QAction;
class QMenu;

// The registration window's menu bar: File, Edit, Window and Help. It holds
// no behaviour of its own beyond the standard edit commands; the main window
// binds its actions to the items by name.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    MainMenuBar();

    virtual void Untitled0();
    virtual void Untitled1();
    virtual void Untitled2();
    virtual void Untitled3();

    // The menu or item of that objectName, or null.
    QAction* Item(const QString& name) const;

private:
    QMenu* addNamedMenu(const QString& name, const QString& caption);
    QAction* addItem(const QString& menuName, const QString& name, const QString& caption,
        const QKeySequence& shortcut = QKeySequence());
    QAction* addSeparator(const QString& menuName, const QString& name);
};

// The one shared bar of the run (made on first use). Should the window that
// held it be destroyed (tests make several), a fresh bar is made.
MainMenuBar* MainMenuBarInstance();
