/*
 * Looks up an open period window by its base folder and its title, with letter case ignored, among
 * the windows the registration window keeps.
 */
#include "ui/common/DealPeriodWindowBase.h"

#include "core/PeriodFolders.h"

bool PeriodWindows::Shows(const DealPeriodWindowBase* window, const QString& baseFolderPath, const QString& period)
{
    // The null check covers a QPointer whose window is gone. The title is compared, not
    // DealPeriod.
    return window && PeriodFolders::SameBaseFolder(window->BaseFolderPath, baseFolderPath)
        && window->windowTitle().compare(period, Qt::CaseInsensitive) == 0;
}

DealPeriodWindowBase* PeriodWindows::Find(
    const QList<QPointer<DealPeriodWindowBase>>& windows, const QString& baseFolderPath, const QString& period)
{
    for (const QPointer<DealPeriodWindowBase>& window : windows) {
        // A destroyed window reads as null here and Shows rejects it.
        if (Shows(window, baseFolderPath, period))
            return window;
    }
    return nullptr;
}
