#pragma once

#include "app/DealCorrection.h"
#include "ui/common/DesignPlacement.h"
#include "ui/common/DropCanvas.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class App;
class DatePickerButton;
class DealPeriodWindowBase;
class MyTextFieldClass;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
struct LedgerDeal;

// The frame of the correction window's drop area: the drop area's frame with
// a fill that the digest check turns red when the stored document no longer
// matches.
class DropRectangleShape : public RectangleShape {
public:
    using RectangleShape::RectangleShape;

    QColor FillColor() const { return m_fill; }
    void SetFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
};

// The correction window: one version of one deal, opened from a period
// ledger window, in editable form. The update button saves the changes as a
// new version (in the same or another period) after the reason dialog; the
// stored document is checked against its digest when the window first comes
// to the front. Its work is DealCorrection's; the window lays out and wires.
class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    explicit UpdateWindow(App& app, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    // The App's correction runner: makes the window for the deal read by the
    // period window, fills it (read-only, titled readOnlyTitle, when that is
    // not empty), runs it modally and drops it when it has closed.
    static void RunFor(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle);

    // Fills the window from the deal as the period window read it: the
    // period window, the base folder, the period menu, the record number,
    // the date, the four fields, the type menu and the document area.
    void Fill(DealPeriodWindowBase* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle);

    // The ledger window that opened this window and the version shown.
    QPointer<DealPeriodWindowBase> DealPeriodWin;
    QString DealNO;
    bool WarnHashCheckDone = false;

    // Controls, in creation (and stacking) order.
    DropRectangleShape* DropRectangle = nullptr;
    DropCanvasWidget* DropCanvas = nullptr;
    QLabel* DropHereLabel = nullptr;
    MyTextFieldClass* DealingNameField = nullptr;
    QLabel* DealingNameLabel = nullptr;
    MyTextFieldClass* DealingPartnerField = nullptr;
    QLabel* DealingPartnerLabel = nullptr;
    QLabel* DealingDate = nullptr;
    QLabel* DealingDateLabel = nullptr;
    QLineEdit* DealingPriceField = nullptr;
    MyTextFieldClass* DealingRemarkField = nullptr;
    QLabel* RemarkLabel = nullptr;
    QComboBox* DealTypePopupMenu = nullptr;
    QLabel* TypeLabel = nullptr;
    QComboBox* DealPeriod = nullptr;
    QLabel* StatusLabel = nullptr;
    DatePickerButton* DealingDateTimePicker = nullptr;
    QPushButton* UpdateButton = nullptr;
    QLabel* PriceLabel = nullptr;
    QLabel* DealPeriodLabel = nullptr;
    QLabel* DropFilePathLabel = nullptr;
    QLabel* YenLabel = nullptr;
    QLabel* BaseFolderPath = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* DealPartnerButton = nullptr;
    QToolButton* OCRButton = nullptr;
    QFrame* Separator1 = nullptr;
    QProgressBar* RunProgressWheel = nullptr;

    // The menu command that closes the window (Ctrl+W).
    QAction* CloseWindowItem = nullptr;

    // Event handlers.
    void DropCanvas_DropObject(const QString& path);
    void DropCanvas_DoublePressed();
    bool DropCanvas_KeyDown(const QString& key);
    bool DropCanvas_MouseDown();
    void DropCanvas_FocusReceived();
    void DropCanvas_FocusLost();
    // The one focus handler of the four text fields.
    void DealingField_FocusReceived();
    bool DealingPriceField_KeyDown(const QString& key);
    void DealTypePopupMenu_SelectionChanged();
    void DealPeriod_SelectionChanged();
    void DealingDateTimePicker_DateChanged();
    void UpdateButton_Pressed();
    void CloseButton_Pressed();
    void DealPartnerButton_Pressed();
    void OCRButton_Pressed();

    void AddMenuHandlers();
    void Event_Opening();
    // The first activation checks the stored document against its digest.
    void Event_Activated();
    bool _CloseWindow_Action();

    // Rebuilds the period menu from the open periods of the base folder and
    // selects period (none when it is not open); the selection is reported
    // as a change, as the user's is.
    void ReCreateDealPeriodPopupMenu(const QString& baseFolder, const QString& period);
    // Rebuilds the type menu from the configured types and selects type; a
    // type that is not configured is kept as an extra row, so that a saved
    // correction keeps it.
    void ReCreateDealTypePopupMenu(const QString& type);

    // What the update button hands to the correction, read from the window.
    CorrectionForm Form() const;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Layout();
    void _CreateControls0();
    // The steps of a correction after the button was pressed.
    void correct();
    // Shows the document's icon in the drop area.
    void showDocumentIcon(const QString& path);
    void notify(const EntryNotice& notice);
    void runOcr();

    App& m_app;
    DealCorrection m_correction;
    DesignPlacement m_placement;
    // The period the shown version belongs to, and the values the period
    // window showed for it, should its selection be gone.
    QString m_oldPeriod;
    QStringList m_shownCells;
    bool m_ocrRunning = false;
    bool m_correcting = false;
};
