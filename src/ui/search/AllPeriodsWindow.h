#pragma once

#include "app/AllPeriodsSearch.h"
#include "ui/common/DesignPlacement.h"
#include "ui/common/VersionTreeModel.h"

#include <QMainWindow>

#include <QModelIndexList>
#include <QString>
#include <functional>
#include <vector>

class App;
class DatePickerButton;
class DoubleClickLabelClass;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeView;

// The rows of the cross-period result list. Each row carries the period that
// holds its version (the row's tag); a deal's earlier versions are of its
// period. A switch of view keeps the rows, and only the history view draws a
// deleted version red.
class AllPeriodsModel : public VersionTreeModel {
    Q_OBJECT
public:
    using VersionTreeModel::VersionTreeModel;

    // Replaces every row in one step; the view stays as it is.
    void SetRows(std::vector<AllPeriodsRow>&& rows);
    // Switches the view (its columns and headings); the rows stay, without
    // their expanded earlier versions.
    void SetHistory(bool history) { switchView(history, true); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The cross-period search window: the period folders of the base folder in a
// list, a search over the selected ones with date bounds and keywords, in a
// normal view or a history view whose deals expand to their earlier
// versions; the read-only detail of a version, the export of the selected
// versions and the digest check of the listed ones. Its work is the
// services' (AllPeriodsSearch, DealExport, ListedDigestCheck); the window
// lays out and wires.
class AllPeriodsWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit AllPeriodsWindow(App& app, QWidget* parent = nullptr);
    ~AllPeriodsWindow() override;

    // The maker the entry point hands to App (not shown; the opener sets
    // BaseFolderPath and shows it).
    static QWidget* Make(App& app);
    // The App's opener of the window (the main menu's "全期間検索"): the open
    // window or a new one, its BaseFolderPath set, shown and brought to the
    // front; onClosed runs when it closes.
    static QWidget* OpenFor(App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed);

    // The base folder path the opener shows, ending with "/". The window
    // lists, shows in detail, exports and checks the deals of the base folder
    // it was opened for (the preferences' one at its opening, or this path
    // when opened again for another).
    QString BaseFolderPath;
    // Set by the stop button; reset and read by the digest check.
    bool StopPushed = false;

    // Controls, in creation order.
    QTreeView* RecordList = nullptr;
    QLineEdit* SearchKeyField = nullptr;
    QLabel* StatusLabel = nullptr;
    QListWidget* PeriodsList = nullptr;
    DatePickerButton* FromDateTimePicker = nullptr;
    DoubleClickLabelClass* FromDate = nullptr;
    QLabel* Label2 = nullptr;
    DatePickerButton* ToDateTimePicker = nullptr;
    DoubleClickLabelClass* ToDate = nullptr;
    QCheckBox* HistoryCheck = nullptr;
    QFrame* FromDateLine = nullptr;
    QFrame* ToDateLine = nullptr;
    QProgressBar* RunningWheel = nullptr;
    QPushButton* SearchButton = nullptr;
    QLabel* ClearSearchKeyField = nullptr;
    QPushButton* StopButton = nullptr;

    AllPeriodsModel* Model() const { return m_model; }
    // Menu bar items, looked up by name.
    QAction* MenuItem(const QString& name) const;
    // True while an export or a digest check runs inside the window.
    bool Running() const { return m_running; }

    // Event handlers.
    void RecordList_RowExpanded(const QModelIndex& index);
    void RecordList_RowCollapsed(const QModelIndex& index);
    void RecordList_DoublePressed();
    bool RecordList_KeyDown(const QString& key);
    bool SearchKeyField_KeyDown(const QString& key);
    void SearchKeyField_FocusReceived();
    void ClearSearchKeyField_MouseDown();
    void FromDateTimePicker_DateChanged(const QDate& date);
    void FromDate_MouseDown();
    void ToDateTimePicker_DateChanged(const QDate& date);
    void ToDate_MouseDown();
    void HistoryCheck_ValueChanged();
    void SearchButton_Pressed();
    void StopButton_Pressed();

    void AddMenuHandlers();
    void Event_Opening();
    // Points the window at the base folder it is opened again for, when that
    // is another than the one it shows.
    void showBaseFolder(const QString& baseFolderPath);
    // Lists the periods of the window's base folder.
    void listPeriods();
    void Event_Closing();
    bool _CloseWindow_Action();
    bool _ExportItem_Action();
    bool _CheckHashItem_Action();
    bool _CollapseAll_Action();
    bool _ExpandAll_Action();

    // True when a selected row of the period list shows name (letter case ignored).
    bool IsPeriodSelected(const QString& name) const;
    // The search over the selected periods with the window's criteria.
    void SearchAllDBs();

    // The rows as the list shows them: each top-level row, followed by the
    // rows of its earlier versions while it is expanded.
    QModelIndexList ShownRows() const;

Q_SIGNALS:
    // The window is closing: whoever keeps it drops it now.
    void Closing(AllPeriodsWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void applyView(bool history);
    LedgerCriteria criteria() const;
    // Disables what must not run while an export or a digest check is inside
    // the window (the stop button and closing stay available).
    void setRunning(bool running);
    // After a run: false when the window closed meanwhile (it is then deleted
    // later and must not be touched).
    bool finishRun();
    // The pause between rows of a run: the event loop for at most ms
    // milliseconds; false when the window is closing.
    bool pause(int ms);
    void showMessage(const QString& text);

    App& m_app;
    AllPeriodsSearch m_search;
    AllPeriodsModel* m_model = nullptr;
    QWidget* m_content = nullptr;
    DesignPlacement m_placement;
    bool m_running = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_deleteAfterRun = false;
    // ShownRows, kept until the rows or their expansion change.
    mutable QModelIndexList m_shown;
    mutable bool m_shownValid = false;
};
