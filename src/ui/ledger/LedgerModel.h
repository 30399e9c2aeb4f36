#pragma once

#include "ui/common/VersionTreeModel.h"

// The rows of a period ledger window's result list: the versions of one
// period, so no row carries a period. A switch of view drops the rows.
class LedgerModel : public VersionTreeModel {
    Q_OBJECT
public:
    using VersionTreeModel::VersionTreeModel;

    // Replaces every row in one step, in the given view.
    void SetRows(std::vector<LedgerRow>&& rows, bool history);
    // Switches the view (its columns and headings); the rows go.
    void SetHistory(bool history) { switchView(history, false); }
};
