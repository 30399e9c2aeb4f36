/*
 * The drop area and its frame. DropCanvasWidget accepts drags that carry at least one local file
 * URL and emits DropObject with the first local path. It paints a backdrop scaled to fit and
 * centred, plus a focus rectangle while it is focused. Key and mouse presses go first to the
 * KeyDown and MouseDown hooks, which may consume them. RectangleShape paints white with a border
 * kept inside its rectangle.
 */
#include "ui/common/DropCanvas.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

namespace {

// URLs that are not local files are passed over. For a drag carrying a web link and then a file,
// the file's path is returned; an empty result means nothing usable.
QString firstLocalPath(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return QString();
}

} // namespace

DropCanvasWidget::DropCanvasWidget(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // Focus comes from a click, not from Tab.
    setFocusPolicy(Qt::ClickFocus);
}

void DropCanvasWidget::SetBackdrop(const QPixmap& picture)
{
    m_backdrop = picture;
    update();
}

void DropCanvasWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!m_backdrop.isNull()) {
        // deviceIndependentSize divides by the pixmap's device pixel ratio. scale then fits it
        // into the widget and may enlarge it: 100x50 in a 200x200 canvas becomes 200x100, placed
        // at (0, 50).
        QSize size = m_backdrop.deviceIndependentSize().toSize();
        size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.drawPixmap(target, m_backdrop);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        // The ring sits 2 pixels inside each edge.
        opt.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

// Entering is judged as moving over the canvas is.
void DropCanvasWidget::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void DropCanvasWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // Accepting only a drag with a local path keeps the drop cursor from showing for anything
    // else.
    if (!firstLocalPath(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropCanvasWidget::dropEvent(QDropEvent* event)
{
    const QString path = firstLocalPath(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT DropObject(path);
}

void DropCanvasWidget::mousePressEvent(QMouseEvent* event)
{
    // A hook answering true skips the base handler, so the press goes no further.
    if (MouseDown && MouseDown())
        return;
    QWidget::mousePressEvent(event);
}

// Double clicks bypass the MouseDown hook.
void DropCanvasWidget::mouseDoubleClickEvent(QMouseEvent*) { Q_EMIT DoublePressed(); }

void DropCanvasWidget::keyPressEvent(QKeyEvent* event)
{
    QString text = event->text();
    // Ctrl+T is the control character 20 whatever text the platform attaches
    if (event->key() == Qt::Key_T && (event->modifiers() & Qt::ControlModifier))
        text = QString(QChar(20));
    // With no hook set, or one answering false, the key goes to the base handler.
    if (KeyDown && KeyDown(text))
        return;
    QWidget::keyPressEvent(event);
}

void DropCanvasWidget::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or disappears.
    update();
    Q_EMIT FocusReceived();
}

void DropCanvasWidget::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
    Q_EMIT FocusLost();
}

RectangleShape::RectangleShape(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void RectangleShape::SetBorder(const QColor& color, int width)
{
    m_borderColor = color;
    m_borderWidth = width;
    update();
}

void RectangleShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // A width of 0 or less leaves only the white fill.
    if (m_borderWidth <= 0)
        return;
    QPen pen(m_borderColor, m_borderWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen is centred on the path, so the rectangle is inset by half the width to keep the whole
    // border inside: width 2 insets it by 1.
    const qreal half = m_borderWidth / 2.0;
    p.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
