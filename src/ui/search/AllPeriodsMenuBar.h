#pragma once

#include "ui/common/DealPeriodMenuBar.h"

// The menu bar of the cross-period search window: File (ExportItem,
// CloseWindow) and Edit (the standard edit commands, CollapseAll, ExpandAll,
// CheckHashItem). The window binds its actions to the items by name. Made,
// like the period ledger's bar, one per window with MakeMenuBar.
class AllPeriodsMenuBar : public DealPeriodMenuBar {
    Q_OBJECT
public:
    explicit AllPeriodsMenuBar(QWidget* parent = nullptr);

    void Untitled0() override;
    void Untitled1() override;
};
