#pragma once

#include <QRect>
#include <QSize>
#include <libxml/tree.h>

class QWidget;

// A window's frame as the preferences keep it: the attributes Left, Top, Width
// and Height of the window's node. Every window restores its frame through
// Restore, so that whatever the file holds, the window opens whole on a screen.
namespace WindowFrame {

// The frame (left, top, width, height) made safe to use: the size within the
// window's minimum and maximum and no larger than the available area (the
// minimum wins where the area is smaller), then moved so that it lies inside
// the available area as far as its size allows. Any values are taken, none
// overflows; an invalid available area bounds nothing but the size.
QRect Clamp(qint64 left, qint64 top, qint64 width, qint64 height, const QSize& minimum, const QSize& maximum,
    const QRect& available);

// Sets window's frame from node, clamped to the available area of the screen
// its top left corner lies on (the primary screen when on none). False, with
// the window left as it was, when node is missing or one of the four is not a
// whole number.
bool Restore(QWidget* window, xmlNodePtr node);

// Records window's frame in node's four attributes; nothing when node is null.
void Record(const QWidget* window, xmlNodePtr node);

} // namespace WindowFrame
