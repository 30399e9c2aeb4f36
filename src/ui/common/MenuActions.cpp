#include "ui/common/MenuActions.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QWidget>

namespace {

// The row counts are read again at each step, and no index is kept across a
// collapse or an expansion: the handlers they raise may insert or remove rows.

void collapseUnder(QTreeView* list, const QModelIndex& parent)
{
    const QAbstractItemModel* model = list->model();
    int row = 0;
    while (row < model->rowCount(parent)) {
        const QModelIndex index = model->index(row, 0, parent);
        if (model->hasChildren(index))
            collapseUnder(list, index);
        const QModelIndex again = model->index(row, 0, parent);
        if (again.isValid() && list->isExpanded(again)) {
            const int before = model->rowCount(parent);
            list->collapse(again);
            // A handler that added or removed rows of this level may have
            // moved the rows not yet seen: walk the level again.
            if (model->rowCount(parent) != before) {
                row = 0;
                continue;
            }
        }
        ++row;
    }
}

void expandUnder(QTreeView* list, const QModelIndex& parent)
{
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        QModelIndex index = model->index(row, 0, parent);
        if (!model->hasChildren(index))
            continue;
        if (!list->isExpanded(index)) {
            list->expand(index);
            index = model->index(row, 0, parent);
        }
        if (index.isValid() && list->isExpanded(index))
            expandUnder(list, index);
    }
}

} // namespace

bool CloseWindowAction(QWidget* window)
{
    if (window)
        window->close();
    return true;
}

bool CollapseAllAction(QTreeView* list)
{
    if (list && list->model())
        collapseUnder(list, list->rootIndex());
    return true;
}

bool ExpandAllAction(QTreeView* list)
{
    if (list && list->model())
        expandUnder(list, list->rootIndex());
    return true;
}
