#pragma once

#include "ui/common/NamedMenuBar.h"

#include <type_traits>

// The menu bar of the period ledger windows: File (CloseWindow) and Edit (the
// standard edit commands, CollapseAll, ExpandAll). The windows bind their
// actions to the items by name; the bar holds no behaviour of its own beyond
// the edit commands, which act on the focused text control.
//
// A Qt menu bar belongs to one window, so every window gets its own bar, made
// by MakeMenuBar, with the same item set. A subclass (the cross-period search
// window's bar) overrides Untitled0 and Untitled1 and reuses the protected
// builders; Constructor() runs the builders of the most derived class.
class DealPeriodMenuBar : public NamedMenuBar {
    Q_OBJECT
public:
    explicit DealPeriodMenuBar(QWidget* parent = nullptr);

    // Builds the menus: Untitled0, then Untitled1, then binds the standard
    // edit commands of whatever items the builders made. Run once, after
    // construction (MakeMenuBar does it).
    void Constructor();

    // The File menu.
    virtual void Untitled0();
    // The Edit menu.
    virtual void Untitled1();
};

// A new bar of class Bar, built by its own Untitled0 and Untitled1.
template <typename Bar> Bar* MakeMenuBar(QWidget* parent = nullptr)
{
    static_assert(std::is_base_of_v<DealPeriodMenuBar, Bar>);
    auto* bar = new Bar(parent);
    bar->Constructor();
    return bar;
}
