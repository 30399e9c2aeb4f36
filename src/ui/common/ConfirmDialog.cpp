#include "ui/common/ConfirmDialog.h"

#include "ui/common/DesignControls.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

namespace {

constexpr int DesignWidth = 382;
constexpr int DesignHeight = 322;

const QString CancelButtonName = QStringLiteral("CancelButton");

// A value of the summary on one line: line breaks (a remark read back from a
// database may hold CRs) show as blanks, and what does not fit is elided, so
// the text never wraps onto the line below. text() stays what the opener set.
class OneLineLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override { return { fontMetrics().horizontalAdvance(shownLine()), fontMetrics().height() }; }
    QSize minimumSizeHint() const override { return { 0, fontMetrics().height() }; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(shownLine(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, alignment(), palette(), isEnabled(), shown, foregroundRole());
    }

private:
    QString shownLine() const
    {
        QString line = text();
        line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        for (const QChar breakChar : { QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029) })
            line.replace(breakChar, QChar(u' '));
        return line;
    }
};

} // namespace

ConfirmDialog::ConfirmDialog(const QString& confirmButtonName, const QString& confirmButtonCaption, QWidget* parent)
    : QDialog(parent)
{
    // A title bar without close, minimise or maximise buttons; the two buttons
    // are the way out (Esc and a window manager's close still cancel).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(DesignWidth, DesignHeight);
    setSizeGripEnabled(false);

    Rectangle1 = new QFrame(this);
    Rectangle1->setObjectName(QStringLiteral("Rectangle1"));
    Rectangle1->setGeometry(4, 4, 373, 141);
    Rectangle1->setStyleSheet(
        QStringLiteral("QFrame#Rectangle1 { background-color: white; border: 1px solid black; }"));

    // The summary's labels sit on the dialog above the frame, so that their
    // geometry is in window coordinates.
    DealNameLabel = makeValueLabel(QStringLiteral("DealNameLabel"), QRect(74, 78, 287, 20));
    YenLabel = makeLabel(QStringLiteral("YenLabel"), QStringLiteral("￥"), QRect(131, 14, 15, 20), Qt::AlignCenter);
    DealPriceLabel = makeValueLabel(QStringLiteral("DealPriceLabel"), QRect(147, 14, 84, 20));
    DealDateLabel = makeValueLabel(QStringLiteral("DealDateLabel"), QRect(19, 14, 75, 20));
    DealPartnerLabel = makeValueLabel(QStringLiteral("DealPartnerLabel"), QRect(74, 46, 287, 20));
    DealTypeLabel = makeValueLabel(QStringLiteral("DealTypeLabel"), QRect(259, 14, 100, 20));
    const Qt::Alignment caption = Qt::AlignRight | Qt::AlignVCenter;
    Label3 = makeLabel(QStringLiteral("Label3"), QStringLiteral("取引先："), QRect(11, 46, 59, 20), caption);
    Label4 = makeLabel(QStringLiteral("Label4"), QStringLiteral("取引名："), QRect(11, 78, 59, 20), caption);
    Label5 = makeLabel(QStringLiteral("Label5"), QStringLiteral("備考："), QRect(11, 110, 59, 20), caption);
    DealRemarkLabel = makeValueLabel(QStringLiteral("DealRemarkLabel"), QRect(74, 110, 287, 20));

    m_confirmButton = makeButton(confirmButtonName, confirmButtonCaption, QRect(57, 274, 80, 22));
    CancelButton = makeButton(CancelButtonName, QStringLiteral("キャンセル"), QRect(243, 274, 80, 22));

    connect(m_confirmButton, &QPushButton::clicked, this, [this] { ConfirmButton_Pressed(m_confirmButton); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButton_Pressed(CancelButton); });
}

QLabel* ConfirmDialog::makeLabel(
    const QString& name, const QString& text, const QRect& geometry, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return SetUpLabel(label, alignment);
}

QLabel* ConfirmDialog::makeValueLabel(const QString& name, const QRect& geometry)
{
    auto* label = new OneLineLabel(this);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setWordWrap(false);
    // Deal texts are the user's: markup in them is shown, never interpreted.
    return SetUpLabel(label, Qt::AlignLeft | Qt::AlignVCenter);
}

QPushButton* ConfirmDialog::makeButton(const QString& name, const QString& caption, const QRect& geometry)
{
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(geometry);
    // Neither button is the default one, so Return presses nothing, also while
    // a button has the focus.
    return SetUpNoDefaultButton(button);
}

QLineEdit* ConfirmDialog::makeReasonField(const QString& name, const QRect& geometry)
{
    auto* field = new QLineEdit(this);
    field->setObjectName(name);
    field->setGeometry(geometry);
    SetUpWhiteField(field);

    setTabOrder(field, CancelButton);
    setTabOrder(CancelButton, m_confirmButton);
    field->setFocus();
    return field;
}

void ConfirmDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QLineEdit* field = reasonField())
        field->setFocus();
}

void ConfirmDialog::ConfirmButton_Pressed(QAbstractButton* sender)
{
    PushedButton = sender ? sender->objectName() : QString();
    const QLineEdit* field = reasonField();
    Q_ASSERT(field);
    Reason = field ? field->text() : QString();
    // done() closes the dialog and ends a modal run, also when the close began
    // outside (a close event in progress).
    done(QDialog::Accepted);
}

void ConfirmDialog::CancelButton_Pressed(QAbstractButton* sender)
{
    PushedButton = sender ? sender->objectName() : CancelButtonName;
    done(QDialog::Rejected);
}

void ConfirmDialog::reject() { CancelButton_Pressed(CancelButton); }

bool ConfirmDialog::Confirmed() const
{
    return !PushedButton.isEmpty() && PushedButton.compare(CancelButtonName, Qt::CaseInsensitive) != 0;
}
