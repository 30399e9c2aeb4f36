#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

class DoubleClickLabelClass;
class QLineEdit;
class QPushButton;
class QTreeView;

// What the other windows may use of a period ledger window: its period and
// base folder, the bound labels, the keyword line and the search button, the
// result list, the search and the row selection. The registration and
// correction windows know the ledger through this alone, so that neither
// depends on the ledger's own folder.
class DealPeriodWindowBase : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

    // The period shown (its folder's name; also the window title) and the base
    // folder path, ending with "/".
    QString DealPeriod;
    QString BaseFolderPath;

    DoubleClickLabelClass* FromDate = nullptr;
    DoubleClickLabelClass* ToDate = nullptr;
    QLineEdit* SearchKeyField = nullptr;
    QPushButton* SearchButton = nullptr;
    QTreeView* RecordList = nullptr;

    // Searches again with the window's bounds, keywords and view; in the
    // history view the row of record number NO ends selected.
    virtual void SearchAndGetResults(const QString& NO) = 0;
    // Selects the first shown row of record number NO (letter case ignored);
    // none when no shown row carries it.
    virtual void SelectRecordListRow(const QString& NO) = 0;
    // The five normal-view cells of the selected row (date, partner, amount,
    // type, name); empty when no row is selected.
    virtual QStringList SelectedRowCells() const = 0;

Q_SIGNALS:
    // The window is closing: whoever keeps it in a list takes it out now,
    // before the close returns.
    void Closing(DealPeriodWindowBase* window);
};

// The registry of open period windows that the registration window keeps: at
// most one per period of a base folder, found by title with letter case ignored.
namespace PeriodWindows {

// True when the window shows period (its title, letter case ignored) of the
// base folder baseFolderPath. A window left open across a change of the base
// folder keeps showing the old folder's period: it is not the window of the
// new folder's period of the same name.
bool Shows(const DealPeriodWindowBase* window, const QString& baseFolderPath, const QString& period);

// The first window of the list that shows period of baseFolderPath; null when
// none does. Gone windows are passed over.
DealPeriodWindowBase* Find(
    const QList<QPointer<DealPeriodWindowBase>>& windows, const QString& baseFolderPath, const QString& period);

} // namespace PeriodWindows
