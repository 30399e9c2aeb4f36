#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <memory>

#include "app/DealEntry.h"
#include "ui/common/DesignPlacement.h"
#include "ui/registration/LastRegDataClass.h"

class App;
class DatePickerButton;
class DealPeriodWindowBase;
class DropCanvasWidget;
class MainMenuBar;
class MyTextFieldClass;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class RectangleShape;

// The registration window, the program's one main window: base folder and
// period choice, the drop area, the deal's fields and the register button.
// The work it triggers lives in the application object and its services.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(App& app);
    // Makes the registration window of the application object and sets its
    // MainWin: what the window layer opens at start-up.
    static QWidget* OpenFor(App& app);
    ~MainWindow() override;

    // The open period windows, in the order they were added. References to
    // other windows are guarded: a window that has gone reads as null.
    QList<QPointer<DealPeriodWindowBase>> DealPeriodWins;
    QPointer<QWidget> AllPeriodsWin;
    std::unique_ptr<LastRegDataClass> LastRegData;
    QPointer<QWidget> DealPartnersMasterWin;

    // Controls, in creation order.
    RectangleShape* DropRectangle = nullptr;
    DropCanvasWidget* DropCanvas = nullptr;
    QLabel* Label1 = nullptr;
    MyTextFieldClass* DealingNameField = nullptr;
    QLabel* DealingNameLabel = nullptr;
    MyTextFieldClass* DealingPartnerField = nullptr;
    QLabel* DealingPartnerLabel = nullptr;
    QLabel* DealingDate = nullptr;
    QLabel* DealingDateLabel = nullptr;
    QLineEdit* DealingPriceField = nullptr;
    QLineEdit* DealingRemarkField = nullptr;
    QLabel* RemarkLabel = nullptr;
    QComboBox* DealTypePopupMenu = nullptr;
    QLabel* TypeLabel = nullptr;
    QPushButton* SelectBaseFolder = nullptr;
    QLabel* BaseFolderPath = nullptr;
    QComboBox* DealPeriodPopupMenu = nullptr;
    QLabel* MainStatusLabel = nullptr;
    DatePickerButton* DealingDateTimePicker = nullptr;
    QPushButton* RegisterButton = nullptr;
    QLabel* PriceLabel = nullptr;
    QLabel* DealPeriodLabel = nullptr;
    QLabel* DropFilePathLabel = nullptr;
    QPushButton* DisplayButton = nullptr;
    QPushButton* ResetButton = nullptr;
    QLabel* YenLabel = nullptr;
    QPushButton* ManageDealPeriodButton = nullptr;
    QPushButton* DealPartnerButton = nullptr;
    QProgressBar* RunProgressWheel = nullptr;
    QToolButton* OCRButton = nullptr;
    QFrame* Separator1 = nullptr;

    // Event handlers.
    void DropCanvas_DropObject(const QString& path);
    void DropCanvas_DoublePressed();
    bool DropCanvas_KeyDown(const QString& key);
    void DropCanvas_FocusLost();
    void DropCanvas_FocusReceived();
    bool DropCanvas_MouseDown();
    void DealingNameField_FocusReceived();
    void DealingPartnerField_FocusReceived();
    bool DealingPriceField_KeyDown(const QString& key);
    void DealingPriceField_FocusReceived();
    void DealingRemarkField_FocusReceived();
    void DealTypePopupMenu_SelectionChanged();
    void SelectBaseFolder_Pressed();
    void BaseFolderPath_MouseEnter();
    void DealPeriodPopupMenu_SelectionChanged();
    void DealingDateTimePicker_DateChanged(const QDate& date);
    void RegisterButton_Pressed();
    void DisplayButton_Pressed();
    void ResetButton_Pressed();
    void ManageDealPeriodButton_Pressed();
    void DealPartnerButton_Pressed();
    void OCRButton_Pressed();

    // Menu bar items, looked up by name.
    QAction* HelpMenu() const;
    QAction* AboutItem() const;
    QAction* WindowMenu() const;
    QAction* DealPartnersMasterItem() const;
    QAction* UntitledSeparator0() const;
    QAction* AllPeriodsSearch() const;
    QAction* EditMenu() const;
    QAction* SetupItem() const;
    QAction* UntitledSeparator() const;
    QAction* EditSelectAll() const;
    QAction* EditSeparator2() const;
    QAction* EditPaste() const;
    QAction* EditCopy() const;
    QAction* EditCut() const;
    QAction* FileMenu() const;
    QAction* FileQuit() const;

    void AddMenuHandlers();
    void Event_Opening();
    void Event_Closing();
    bool _AllPeriodsSearch_Action();
    bool _AboutItem_Action();
    bool _SetupItem_Action();
    bool _DealPartnersMasterItem_Action();

    void ReCreateDealPeriodPopupMenu(const QString& baseFolder);
    void ReCreateDealTypePopupMenu();
    // The open windows of the period of the base folder baseFolderPath.
    void ReFreshPeriodWindow(const QString& period, const QString& recordNo, const QString& baseFolderPath);
    // The duplicate dialog's "検索": the period's window lists the deals of
    // those record numbers (comma-joined).
    void showDealsInPeriodWindow(const QString& period, const QString& records, const QString& baseFolderPath);
    DealPeriodWindowBase* GetPeriodWindow(const QString& period);
    void SetSearchDateOfPeriodWindow(const QString& period, const QString& date);
    // Start-up's period window: opened for the selected period when the
    // preference DealPeriodWindow Startup is "on".
    void OpenStartupPeriodWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Anchor {
        Left = DesignPlacement::Left,
        Top = DesignPlacement::Top,
        Right = DesignPlacement::Right,
        Bottom = DesignPlacement::Bottom
    };

    void Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    template <typename W> W* place(W* widget, const char* name, int left, int top, int width, int height, int anchors);
    QLabel* label(const char* name, const QString& text, int left, int top, int width, int height, int anchors,
        Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
    // The item of that name in this window's menu bar, or null.
    QAction* menuItem(const char* name) const;
    void registerDeal();
    // Takes a period window into DealPeriodWins; it leaves the list as it closes.
    void addPeriodWindow(DealPeriodWindowBase* window);
    // A new period window (not shown), with the period given to its
    // construction or, with plain, set after it; null when none can be made.
    DealPeriodWindowBase* newPeriodWindow(const QString& baseFolderPath, const QString& period, bool plain);
    void notify(const EntryNotice& notice);
    void savePreferences();
    void runOcr();

    App& m_app;
    QWidget* m_content = nullptr;
    DesignPlacement m_placement;
    bool m_closing = false;
    bool m_ocrRunning = false;
};
