#pragma once

#include "app/PeriodManager.h"

#include <QDialog>

class App;
class DatePickerButton;
class QDate;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The period management window: lists the period folders of the base folder
// with their open/closed box and bounds, and lets the user add, rename, date,
// open and close periods. Layout and wiring only; the work is the period
// model's. Nothing but a rename reaches the disk before the save button.
class ManageDealPeriodWindow : public QDialog {
    Q_OBJECT
public:
    // Builds the window and lists the periods; the opener sets the title and
    // runs it modally.
    explicit ManageDealPeriodWindow(App& app, QWidget* parent = nullptr);

    // The opener App runs for the registration window's manage button: a new
    // window titled with the base folder path, run modally.
    static void OpenFor(App& app, const QString& title);

    QTableWidget* DealPeriodList = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* AddFolderButton = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* FromDateLabel = nullptr;
    QLabel* ToDateLabel = nullptr;
    QLineEdit* NameField = nullptr;
    QLabel* FromDate = nullptr;
    DatePickerButton* FromDatePicker = nullptr;
    QLabel* ToDate = nullptr;
    DatePickerButton* ToDatePicker = nullptr;
    QPushButton* RenameButton = nullptr;
    QPushButton* FromDateReset = nullptr;
    QPushButton* ToDateReset = nullptr;

    void DealPeriodList_SelectionChanged();
    void CloseButton_Pressed();
    void SaveButton_Pressed();
    void AddFolderButton_Pressed();
    void FromDatePicker_DateChanged(const QDate& date);
    void ToDatePicker_DateChanged(const QDate& date);
    void RenameButton_Pressed();
    void FromDateReset_Pressed();
    void ToDateReset_Pressed();
    void Event_Opening();

    const PeriodManager& Model() const { return m_model; }

private:
    void CreateControls();
    // The one selected row, or -1.
    int selectedRow() const;
    void appendRow(const PeriodRow& row);
    // The row's label and, when it is the selected row, the two day labels.
    void showRow(int row);
    void boundChanged(bool from, const QDate* date);
    void message(const QString& text);

    App& m_app;
    PeriodManager m_model;
};
