/*
 * Builds and runs the read-only detail dialog for one stored deal version. The constructor lays
 * out the dialog, places every control at its design rectangle through m_placement and underlines
 * the value labels; resizeEvent then hands each new size to m_placement so that anchored controls
 * follow the width. Fill, called by the opener afterwards, sets every value, the path and the
 * icon. A double click on the icon reads the path back from IconFilePath and asks the Ui services
 * to open it. The dialog closes only through CloseButton or the close box, because keyPressEvent
 * swallows Return, Enter and Escape.
 */
#include "ui/search/DetailWindow.h"

#include "app/App.h"
#include "app/PeriodLedger.h"
#include "core/UiServices.h"
#include "ui/common/DealForm.h"
#include "ui/common/DesignControls.h"
#include "ui/common/DropCanvas.h"
#include "ui/common/Guarded.h"
#include "ui/common/PathLabel.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// The design size that all control coordinates below are given in; m_placement starts from it, and
// the minimum size and the fixed height come from the same numbers.
constexpr int DesignWidth = 482;
constexpr int DesignHeight = 400;

} // namespace

DetailWindow::DetailWindow(App& app, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    // Event_Opening changes the fonts of labels that CreateControls makes, so it must run after
    // it.
    setObjectName(QStringLiteral("DetailWindow"));
    Layout();
    CreateControls();
    Event_Opening();
}

DetailWindow::~DetailWindow()
{
    // The canvas's signals must not reach the part of this window already gone.
    if (IconCanvas)
        disconnect(IconCanvas, nullptr, this, nullptr);
}

void DetailWindow::Layout()
{
    setWindowTitle(QStringLiteral("詳細"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // Wider as the user likes, never taller or lower.
    setMinimumSize(DesignWidth, DesignHeight);
    setMaximumSize(32000, DesignHeight);
    resize(DesignWidth, DesignHeight);
}

void DetailWindow::CreateControls() { _CreateControls0(); }

void DetailWindow::_CreateControls0()
{
    using A = DesignPlacement::Anchor;
    // Places a QLabel at its design rectangle with the given anchors and returns it from
    // SetUpLabel with the alignment centred vertically; left alignment unless another is given.
    auto label = [this](const char* name, const QString& text, int left, int top, int width, int height, int anchors,
                     Qt::Alignment align = Qt::AlignLeft) {
        // Nothing in the window can be selected or copied.
        return SetUpLabel(m_placement.Place(new QLabel(text, this), name, left, top, width, height, anchors),
            align | Qt::AlignVCenter);
    };
    const QString untitled = QStringLiteral("Untitled");

    // The rectangle starts one pixel left of and above the canvas (21,189 against 22,190), so its
    // 2-pixel border frames the 183-pixel canvas; both anchor left and bottom and move together.
    IconRectangle
        = m_placement.Place(new RectangleShape(this), "IconRectangle", 21, 189, 184, 184, A::Left | A::Bottom);
    IconRectangle->SetBorder(Qt::black, 2);
    IconCanvas = m_placement.Place(new DropCanvasWidget(this), "IconCanvas", 22, 190, 183, 183, A::Left | A::Bottom);
    // The canvas only shows the icon and takes double clicks; nothing can be dropped on it.
    IconCanvas->SetAcceptDrops(false);
    IconCanvas->setFocusPolicy(Qt::ClickFocus);
    connect(IconCanvas, &DropCanvasWidget::DoublePressed, this,
        [this] { RunGuarded("DetailWindow", "open", [this] { IconCanvas_DoublePressed(); }); });

    DealingName = label("DealingName", QString(), 82, 133, 380, 22, A::Left | A::Top | A::Right);
    DealingNameLabel
        = label("DealingNameLabel", QStringLiteral("取引名："), 16, 133, 65, 20, A::Left | A::Top, Qt::AlignRight);
    DealingPartner = label("DealingPartner", QString(), 82, 111, 380, 22, A::Left | A::Top | A::Right);
    DealingPartnerLabel
        = label("DealingPartnerLabel", QStringLiteral("取引先："), 16, 110, 65, 20, A::Left | A::Top, Qt::AlignRight);
    DealingDate = label("DealingDate", QString(), 82, 60, 156, 22, A::Left | A::Top);
    DealingDateLabel
        = label("DealingDateLabel", QStringLiteral("取引日："), 20, 61, 60, 20, A::Left | A::Top, Qt::AlignRight);
    DealingPrice = label("DealingPrice", QString(), 95, 87, 188, 22, A::Left | A::Top);
    DealingRemark = label("DealingRemark", QString(), 82, 161, 380, 22, A::Left | A::Top | A::Right);
    DealingRemark->setWordWrap(true);
    RemarkLabel = label("RemarkLabel", QStringLiteral("備考："), 16, 160, 65, 20, A::Left | A::Top, Qt::AlignRight);
    DealType = label("DealType", QString(), 351, 60, 110, 22, A::Left | A::Top);
    TypeLabel = label("TypeLabel", QStringLiteral("取引種別："), 274, 61, 71, 20, A::Left | A::Top, Qt::AlignRight);
    // DealPeriod and BaseFolderPath show "Untitled" until Fill replaces their text.
    DealPeriod = label("DealPeriod", untitled, 82, 32, 379, 22, A::Left | A::Top);
    StatusLabel = label("StatusLabel", QString(), 0, 380, 482, 20, A::Left | A::Right | A::Bottom);
    PriceLabel = label("PriceLabel", QStringLiteral("金額："), 16, 87, 65, 22, A::Left | A::Top, Qt::AlignRight);
    DealPeriodLabel
        = label("DealPeriodLabel", QStringLiteral("取引期間："), 16, 33, 65, 20, A::Left | A::Top, Qt::AlignRight);
    IconFilePath = SetUpLabel(
        m_placement.Place(new PathLabel(this), "IconFilePath", 217, 195, 243, 111, A::Left | A::Right | A::Bottom),
        Qt::AlignLeft | Qt::AlignVCenter);
    IconFilePath->setWordWrap(true);
    IconFilePath->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    YenLabel = label("YenLabel", QStringLiteral("¥"), 82, 88, 9, 20, A::Left | A::Top, Qt::AlignRight);
    BaseFolderPath = label("BaseFolderPath", untitled, 21, 8, 439, 22, A::Left | A::Top | A::Right);

    // Neither Return nor Escape presses it.
    CloseButton = SetUpNoDefaultButton(m_placement.Place(
        new QPushButton(QStringLiteral("閉じる"), this), "CloseButton", 217, 314, 245, 60, A::Left | A::Bottom));
    connect(CloseButton, &QPushButton::clicked, this,
        [this] { RunGuarded("DetailWindow", "close", [this] { CloseButton_Pressed(); }); });
}

void DetailWindow::Event_Opening()
{
    // Only the value labels are underlined; the captions keep their font, so values stand apart
    // from them.
    for (QLabel* value :
        { DealingDate, DealingName, DealingPartner, DealingPrice, DealingRemark, DealType, IconFilePath }) {
        QFont font = value->font();
        font.setUnderline(true);
        value->setFont(font);
    }
}

void DetailWindow::Fill(QWidget* opener, const QString& baseFolderPath, const QString& period, const LedgerDeal& deal)
{
    // AllPeriodsWin is a QPointer, so it turns null by itself if the opener is destroyed while
    // this dialog is up.
    AllPeriodsWin = opener;
    BaseFolderPath->setText(baseFolderPath);
    DealPeriod->setText(period);
    // DealNO and RegDate are kept on the dialog for callers; no control shows them.
    DealNO = deal.row.NO;
    DealingDate->setText(deal.row.dealDate);
    DealingName->setText(deal.row.name);
    DealingPartner->setText(deal.row.partner);
    // The deal's own price text wins; when it is empty, the row's PriceText() is shown.
    DealingPrice->setText(deal.priceText.isEmpty() ? deal.row.PriceText() : deal.priceText);
    DealType->setText(deal.row.type);
    // A stored line break comes back as a carriage return; the label breaks
    // its lines at line feeds.
    QString remark = deal.remark;
    remark.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    DealingRemark->setText(remark);
    RegDate = deal.row.regDate;
    IconFilePath->setText(deal.row.filePath);
    IconFilePath->setToolTip(deal.row.filePath);
    if (deal.row.filePath.isEmpty()) {
        // The stored path was refused: nothing to show or open.
        StatusLabel->setText(deal.row.filePathError);
        IconCanvas->SetBackdrop(QPixmap());
        return;
    }
    // The icon is asked for at the canvas's shorter side (183 for the 183 by 183 design), so it
    // fits the square canvas.
    const int edge = qMin(IconCanvas->width(), IconCanvas->height());
    IconCanvas->SetBackdrop(
        DealForm::DocumentIcon(QFileInfo(deal.row.filePath), edge, style(), DealForm::IconFit::AsOffered));
}

void DetailWindow::IconCanvas_DoublePressed()
{
    // The path is read back from the label, so when Fill left it empty for a refused path, nothing
    // opens.
    const QString path = IconFilePath->text();
    if (path.isEmpty())
        return;
    // Without Ui services there is nothing to open with, and the double click does nothing.
    UiServices* ui = m_app.Ui();
    if (!ui)
        return;
    // The window stays open whatever the desktop answers; a refusal is told
    // on the status line, which nothing else writes.
    if (ui->OpenInDefaultApp(path))
        StatusLabel->clear();
    else
        StatusLabel->setText(QStringLiteral("開けませんでした：") + path);
}

void DetailWindow::CloseButton_Pressed() { close(); }

void DetailWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Each control is moved and sized again from its design rectangle and anchors; only the width
    // can change here.
    m_placement.Apply(size());
}

void DetailWindow::keyPressEvent(QKeyEvent* event)
{
    // Return presses no button (there is no default one) and Escape is no
    // cancel: the window closes by its button or its close box only.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        // Once accepted, the key goes neither to QDialog's own handling nor to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
