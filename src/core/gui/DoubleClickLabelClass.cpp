/*
 * Emits MouseDown with the press position for every mouse press on the label, and gives the window
 * that holds it a tick-based double-press test against the stored first-press tick.
 */
#include "core/gui/DoubleClickLabelClass.h"

#include "core/TickClock.h"

#include <QMouseEvent>

DoubleClickLabelClass::DoubleClickLabelClass(QWidget* parent)
    : QLabel(parent)
{
}

qint64 DoubleClickLabelClass::CurrentTick() { return TickClock::Current().Ticks(); }

bool DoubleClickLabelClass::IsSecondPress()
{
    const qint64 now = CurrentTick();
    // E.g. stored 100 and now 130: 30 is within 50, so it gives true and keeps 100.
    if (now - FirstMouseDownTick <= 50)
        return true;
    FirstMouseDownTick = now;
    return false;
}

void DoubleClickLabelClass::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    Q_EMIT MouseDown(this, pos.x(), pos.y());
    // The handler never claims the press.
    QLabel::mousePressEvent(event);
}
