#pragma once

#include <QPoint>
#include <QRect>

namespace PickerPlacement {

// Where a picker's content area goes for a field: 30 pixels below the field
// when the picker fits above the bottom of the first display (its full height,
// screenHeight), otherwise with its bottom edge on the field's top edge. No
// other edge of the screen is looked at. ownerTopLeft is the owner window's
// content-area position on the screen; field is the field's geometry relative
// to that content area.
QPoint Place(const QPoint& ownerTopLeft, const QRect& field, int pickerHeight, int screenHeight);

} // namespace PickerPlacement
