#pragma once

#include "ui/common/NamedMenuBar.h"

// The registration window's menu bar: File, Edit, Window and Help. It holds
// no behaviour of its own beyond the standard edit commands; the main window
// binds its actions to the items by name.
class MainMenuBar : public NamedMenuBar {
    Q_OBJECT
public:
    MainMenuBar();

    virtual void Untitled0();
    virtual void Untitled1();
    virtual void Untitled2();
    virtual void Untitled3();
};

// The one shared bar of the run (made on first use). Should the window that
// held it be destroyed (tests make several), a fresh bar is made.
MainMenuBar* MainMenuBarInstance();
