#pragma once

#include "ui/common/DesignPlacement.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class App;
class DropCanvasWidget;
class QLabel;
class QPushButton;
class RectangleShape;
struct LedgerDeal;

// The read-only view of one stored deal version: the base folder, the period,
// the deal's fields, the stored item's path and its icon. Nothing can be
// edited or selected; a double click on the icon opens the stored item in the
// desktop's default application. The all-periods window fills it and runs it
// modally through the Ui services.
class DetailWindow : public QDialog {
    Q_OBJECT
public:
    explicit DetailWindow(App& app, QWidget* parent = nullptr);
    ~DetailWindow() override;

    // Fills every field from the version read again from its period: the
    // opener, the base folder path and period as the opener shows them, the
    // deal's own fields, the stored item's path (as the stored-path rule gave
    // it) and its icon. A refused stored path leaves the path empty and tells
    // why on the status line.
    void Fill(QWidget* opener, const QString& baseFolderPath, const QString& period, const LedgerDeal& deal);

    // Set by Fill: the opener, the version's record number and its whole
    // registration time.
    QPointer<QWidget> AllPeriodsWin;
    QString DealNO;
    QString RegDate;

    // Controls, in creation (and stacking) order.
    RectangleShape* IconRectangle = nullptr;
    DropCanvasWidget* IconCanvas = nullptr;
    QLabel* DealingName = nullptr;
    QLabel* DealingNameLabel = nullptr;
    QLabel* DealingPartner = nullptr;
    QLabel* DealingPartnerLabel = nullptr;
    QLabel* DealingDate = nullptr;
    QLabel* DealingDateLabel = nullptr;
    QLabel* DealingPrice = nullptr;
    QLabel* DealingRemark = nullptr;
    QLabel* RemarkLabel = nullptr;
    QLabel* DealType = nullptr;
    QLabel* TypeLabel = nullptr;
    QLabel* DealPeriod = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* PriceLabel = nullptr;
    QLabel* DealPeriodLabel = nullptr;
    QLabel* IconFilePath = nullptr;
    QLabel* YenLabel = nullptr;
    QLabel* BaseFolderPath = nullptr;
    QPushButton* CloseButton = nullptr;

    // Event handlers.
    void IconCanvas_DoublePressed();
    void CloseButton_Pressed();
    void Event_Opening();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();

    App& m_app;
    DesignPlacement m_placement;
};
