#include "ui/common/DealPeriodWindowBase.h"

DealPeriodWindowBase* PeriodWindows::Find(const QList<QPointer<DealPeriodWindowBase>>& windows, const QString& period)
{
    for (const QPointer<DealPeriodWindowBase>& window : windows) {
        if (window && window->windowTitle().compare(period, Qt::CaseInsensitive) == 0)
            return window;
    }
    return nullptr;
}
