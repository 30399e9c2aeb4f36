#pragma once

#include "app/PeriodLedger.h"
#include "ui/common/DealPeriodWindowBase.h"
#include "ui/common/DesignPlacement.h"

#include <optional>

class App;
class DatePickerButton;
class DealPeriodMenuBar;
class LedgerModel;
class QAction;
class QCheckBox;
class QLabel;
class QProgressBar;
class QToolButton;

// The period ledger window: every current deal of one period in a list,
// narrowed by date bounds and keywords, in a normal view or a history view
// whose deals expand to their earlier versions; deletion with a reason. Its
// work is the PeriodLedger service's; the window lays out and wires.
class DealPeriodWindow : public DealPeriodWindowBase {
    Q_OBJECT
public:
    // The construction without a period: the opener sets DealPeriod,
    // BaseFolderPath and the title afterwards, so the window opens without
    // date bounds.
    explicit DealPeriodWindow(App& app, QWidget* parent = nullptr);
    // The construction for a period: title and fields are set before the
    // opening, which then reads the period's date bounds.
    DealPeriodWindow(App& app, const QString& baseFolderPath, const QString& dealPeriod, QWidget* parent = nullptr);
    ~DealPeriodWindow() override;

    // The window layer's maker of period windows (not shown).
    static QWidget* Make(App& app, const QString& baseFolderPath, const QString& dealPeriod, bool plain);

    // Controls, in creation order (FromDate, ToDate, SearchKeyField,
    // SearchButton and RecordList are the base's).
    DatePickerButton* FromDateTimePicker = nullptr;
    QLabel* Label2 = nullptr;
    DatePickerButton* ToDateTimePicker = nullptr;
    QPushButton* DeleteButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QCheckBox* HistoryCheck = nullptr;
    QProgressBar* SearchProgressWheel = nullptr;
    QLabel* ClearSearchKeyField = nullptr;
    QPushButton* TodayButton = nullptr;
    QToolButton* NextDayButton = nullptr;
    QToolButton* PrevDayButton = nullptr;

    LedgerModel* Model() const { return m_model; }

    // Event handlers.
    void RecordList_RowExpanded(const QModelIndex& index);
    void RecordList_RowCollapsed(const QModelIndex& index);
    void RecordList_DoublePressed();
    bool RecordList_KeyDown(const QString& key);
    void FromDateTimePicker_DateChanged(const QDate& date);
    void FromDate_MouseDown();
    void ToDateTimePicker_DateChanged(const QDate& date);
    void ToDate_MouseDown();
    bool SearchKeyField_KeyDown(const QString& key);
    void DeleteButton_Pressed();
    void HistoryCheck_ValueChanged();
    void SearchButton_Pressed();
    void ClearSearchKeyField_MouseDown();
    void TodayButton_Pressed();
    void NextDayButton_Pressed();
    void PrevDayButton_Pressed();

    // Menu bar items, looked up by name.
    QAction* MenuItem(const QString& name) const;

    void AddMenuHandlers();
    void Event_Opening();
    void Event_Closing();
    bool _CloseWindow_Action();
    bool _CollapseAll_Action();
    bool _ExpandAll_Action();

    void SearchAndGetResults(const QString& NO) override;
    void SearchNormal(const QString& NO);
    void SearchHistory(const QString& NO);
    void SelectRecordListRow(const QString& NO) override;
    QStringList SelectedRowCells() const override;

    // The tag of the selected row; null when none is selected.
    const LedgerRow* SelectedRow() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void Layout();
    void CreateControls();
    void _CreateControls0();
    // Lays the list out for the view the check box shows.
    void applyView(bool history);
    // Fills the list from the search; the message box for a failure.
    void fill(const QString& NO, bool history);
    void showMessage(const QString& text);
    // The selected row's version read again from the period database; none
    // when no row is selected or it cannot be read (the reason shown).
    std::optional<LedgerDeal> readSelectedDeal();

    App& m_app;
    PeriodLedger m_ledger;
    LedgerModel* m_model = nullptr;
    QWidget* m_content = nullptr;
    DesignPlacement m_placement;
    bool m_closed = false;
};
