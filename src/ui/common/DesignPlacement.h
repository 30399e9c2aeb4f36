#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QProgressBar;
class QWidget;

// Places a window's controls at their design rectangles and keeps each one's
// distance to the edges it is anchored to when the window's content area
// grows: anchored left and right it stretches, right only it moves, and the
// same vertically.
class DesignPlacement {
public:
    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    explicit DesignPlacement(const QSize& designSize)
        : m_design(designSize)
    {
    }

    // Names the widget, sets its design rectangle and remembers its anchors.
    template <typename W> W* Place(W* widget, const char* name, int left, int top, int width, int height, int anchors)
    {
        placeWidget(widget, name, QRect(left, top, width, height), anchors);
        return widget;
    }

    // Lays every placed widget out for a content area of that size.
    void Apply(const QSize& contentSize) const;

private:
    struct Placed {
        QWidget* widget;
        QRect design;
        int anchors;
    };
    void placeWidget(QWidget* widget, const char* name, const QRect& design, int anchors);

    QSize m_design;
    QList<Placed> m_placed;
};

// The busy wheel at its design place, anchored left and bottom: turning
// without end, never focused, hidden until a run shows it.
QProgressBar* PlaceRunningWheel(DesignPlacement& placement, QWidget* content, const char* name, int left, int top);
