#pragma once

#include <QLabel>

// A label that remembers the tick (1/60 s) of the last mouse-down on it that
// did not clear it; the window that holds it decides what a press does.
class DoubleClickLabelClass : public QLabel {
    Q_OBJECT
public:
    explicit DoubleClickLabelClass(QWidget* parent = nullptr);

    qint64 FirstMouseDownTick = 0;

    // The current tick count of the program's tick clock.
    static qint64 CurrentTick();

    // The double-press rule for a mouse-down now: true when it comes within 50
    // ticks of FirstMouseDownTick (the bound is to be cleared; the stored tick
    // stays); otherwise stores the current tick and gives false.
    bool IsSecondPress();

Q_SIGNALS:
    // A mouse button went down on the label, at x, y in the label.
    void MouseDown(DoubleClickLabelClass* label, int x, int y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
