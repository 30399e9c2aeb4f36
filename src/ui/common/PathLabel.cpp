#include "ui/common/PathLabel.h"

#include <QPainter>
#include <QTextOption>

void PathLabel::paintEvent(QPaintEvent*)
{
    // QLabel's own wrapping breaks at word boundaries only: a long name part
    // would run past the edge.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(QRectF(contentsRect()), text(), option);
}
