/*
 * Places a picker below its field, or above the field when its bottom would pass screenHeight.
 */
#include "ui/common/PickerPlacement.h"

namespace {
constexpr int GapBelowField = 30;
} // namespace

QPoint PickerPlacement::Place(const QPoint& ownerTopLeft, const QRect& field, int pickerHeight, int screenHeight)
{
    const int left = ownerTopLeft.x() + field.left();
    const int below = ownerTopLeft.y() + field.top() + field.height() + GapBelowField;
    // Example: with below at 760 and a picker 290 tall, the bottom reaches 1050, which passes a
    // 1000-pixel screen, so the picker goes above.
    if (pickerHeight + below <= screenHeight)
        return QPoint(left, below);
    return QPoint(left, ownerTopLeft.y() + field.top() - pickerHeight);
}
