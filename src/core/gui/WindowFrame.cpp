/*
 * Keeps a window's frame as four whole-number attributes of a preferences node and fits a read
 * frame to a screen before applying it. Restore reads them through readWhole, picks the screen
 * under the stored top left corner and hands the numbers to Clamp, which runs clampAxis once per
 * axis. Record writes the current geometry back for the next Restore.
 */
#include "core/gui/WindowFrame.h"

#include "core/XmlPrefClass.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace {

// The largest extent Qt gives a widget (QWIDGETSIZE_MAX).
constexpr qint64 kMaxExtent = (1 << 24) - 1;

// One axis: the extent within [minimum, min(maximum, room)] (minimum winning),
// then the start moved so that [start, start + extent) lies in [from, from + room)
// as far as the extent allows.
void clampAxis(qint64* start, qint64* extent, qint64 minimum, qint64 maximum, qint64 from, qint64 room)
{
    minimum = std::clamp<qint64>(minimum, 0, kMaxExtent);
    // A maximum below the minimum is raised to it, so the clamp range is never inverted.
    maximum = std::clamp<qint64>(maximum, minimum, kMaxExtent);
    qint64 upper = room > 0 ? std::min(maximum, room) : maximum;
    // With no room, only the maximum bounds the extent. E.g. minimum 500, maximum 2000, room 400:
    // upper becomes 400, then 500, so the minimum wins.
    upper = std::max(upper, minimum);
    *extent = std::clamp(*extent, minimum, upper);
    // E.g. from 0, room 1000, extent 300, start 900: the start is clamped to [0, 700] and becomes
    // 700. When the extent exceeds the room, the upper bound falls to from.
    if (room > 0)
        *start = std::clamp(*start, from, std::max(from, from + room - *extent));
    else
        *start = std::clamp<qint64>(*start, -kMaxExtent, kMaxExtent);
}

bool readWhole(xmlNodePtr node, const char* name, qint64* value)
{
    bool ok = false;
    *value = XmlPrefClass::Attribute(node, QString::fromLatin1(name)).toLongLong(&ok);
    return ok;
}

} // namespace

namespace WindowFrame {

QRect Clamp(qint64 left, qint64 top, qint64 width, qint64 height, const QSize& minimum, const QSize& maximum,
    const QRect& available)
{
    const bool bounded = available.isValid();
    clampAxis(&left, &width, minimum.width(), maximum.width(), bounded ? available.left() : 0,
        bounded ? available.width() : 0);
    clampAxis(&top, &height, minimum.height(), maximum.height(), bounded ? available.top() : 0,
        bounded ? available.height() : 0);
    return QRect(int(left), int(top), int(width), int(height));
}

bool Restore(QWidget* window, xmlNodePtr node)
{
    if (!window || !node)
        return false;
    qint64 left = 0, top = 0, width = 0, height = 0;
    if (!readWhole(node, "Left", &left) || !readWhole(node, "Top", &top) || !readWhole(node, "Width", &width)
        || !readWhole(node, "Height", &height))
        return false;

    // The stored values are 64-bit; clamping to the int range keeps the corner from wrapping when
    // its screen is looked up.
    const QPoint corner(
        int(std::clamp<qint64>(left, INT_MIN, INT_MAX)), int(std::clamp<qint64>(top, INT_MIN, INT_MAX)));
    const QScreen* screen = QGuiApplication::screenAt(corner);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the area is an invalid QRect, so Clamp bounds only the size.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // The size hint counts too, so a stored frame cannot shrink the window below what its layout
    // asks for.
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    window->setGeometry(Clamp(left, top, width, height, minimum, window->maximumSize(), available));
    return true;
}

void Record(const QWidget* window, xmlNodePtr node)
{
    if (!window || !node)
        return;
    const QRect g = window->geometry();
    XmlPrefClass::SetAttribute(node, QStringLiteral("Left"), QString::number(g.x()));
    XmlPrefClass::SetAttribute(node, QStringLiteral("Top"), QString::number(g.y()));
    XmlPrefClass::SetAttribute(node, QStringLiteral("Width"), QString::number(g.width()));
    XmlPrefClass::SetAttribute(node, QStringLiteral("Height"), QString::number(g.height()));
}

} // namespace WindowFrame
