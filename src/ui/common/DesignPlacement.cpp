/*
 * Apply lays out the widgets registered by Place. Each keeps its design rectangle, shifted or
 * stretched by how far the content size differs from the design size, as its anchors say.
 */
#include "ui/common/DesignPlacement.h"

#include <QProgressBar>
#include <QWidget>

void DesignPlacement::placeWidget(QWidget* widget, const char* name, const QRect& design, int anchors)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(design);
    m_placed.append({ widget, design, anchors });
}

void DesignPlacement::Apply(const QSize& contentSize) const
{
    // Example: design width 400 and content width 500 give dw 100. A widget anchored left and
    // right grows 100 wider, one anchored right only moves 100 to the right, and one anchored left
    // only or not at all stays. A smaller content area gives a negative shift.
    const int dw = contentSize.width() - m_design.width();
    const int dh = contentSize.height() - m_design.height();
    for (const Placed& p : m_placed) {
        QRect r = p.design;
        const bool left = p.anchors & Left;
        const bool right = p.anchors & Right;
        if (left && right)
            r.setWidth(r.width() + dw);
        else if (right)
            r.moveLeft(r.left() + dw);
        const bool top = p.anchors & Top;
        const bool bottom = p.anchors & Bottom;
        if (top && bottom)
            r.setHeight(r.height() + dh);
        else if (bottom)
            r.moveTop(r.top() + dh);
        p.widget->setGeometry(r);
    }
}

QProgressBar* PlaceRunningWheel(DesignPlacement& placement, QWidget* content, const char* name, int left, int top)
{
    auto* wheel = placement.Place(
        new QProgressBar(content), name, left, top, 16, 16, DesignPlacement::Left | DesignPlacement::Bottom);
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fill.
    wheel->setRange(0, 0);
    wheel->setTextVisible(false);
    wheel->setFocusPolicy(Qt::NoFocus);
    wheel->hide();
    return wheel;
}
