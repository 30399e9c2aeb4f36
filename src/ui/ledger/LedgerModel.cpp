/*
 * Wraps each ledger row in a node with no text and no children, then replaces all rows at once in
 * the given view.
 */
#include "ui/ledger/LedgerModel.h"

void LedgerModel::SetRows(std::vector<LedgerRow>&& rows, bool history)
{
    std::vector<Node> nodes;
    nodes.reserve(rows.size());
    for (LedgerRow& row : rows)
        nodes.push_back(Node { std::move(row), QString(), {} });
    resetRows(std::move(nodes), history);
}
