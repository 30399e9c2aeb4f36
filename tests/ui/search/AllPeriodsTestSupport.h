#pragma once

#include "ui/search/AllPeriodsWindow.h"

#include <QListWidget>
#include <QStringList>

// What the tests of the cross-period search window share.
namespace AllPeriodsTest {

// The rows the window lists, in order, each as "<period>:<record number>".
inline QStringList Listed(AllPeriodsWindow* w)
{
    QStringList rows;
    const AllPeriodsModel* model = w->Model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        rows << model->PeriodAt(index) + QLatin1Char(':') + model->RowAt(index)->NO;
    }
    return rows;
}

// Selects exactly the periods of the list that names holds.
inline void SelectPeriods(AllPeriodsWindow* w, const QStringList& names)
{
    for (int i = 0; i < w->PeriodsList->count(); ++i)
        w->PeriodsList->item(i)->setSelected(names.contains(w->PeriodsList->item(i)->text()));
}

} // namespace AllPeriodsTest
