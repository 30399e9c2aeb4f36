/*
 * Maps a key press to the text a window's key handler expects.
 */
#include "ui/common/KeyText.h"

#include <QKeyEvent>

QString KeyText(const QKeyEvent& key)
{
    constexpr struct {
        int key;
        char16_t code;
    } controlKeys[] = { { Qt::Key_Backspace, 8 }, { Qt::Key_Tab, 9 }, { Qt::Key_Backtab, 9 }, { Qt::Key_Return, 13 },
        { Qt::Key_Enter, 13 }, { Qt::Key_Left, 28 }, { Qt::Key_Right, 29 }, { Qt::Key_Up, 30 }, { Qt::Key_Down, 31 },
        { Qt::Key_Delete, 127 } };
    // The first matching entry wins. Any other key falls back to the text it types, which is empty
    // for a key that types nothing.
    for (const auto& control : controlKeys) {
        if (key.key() == control.key)
            return QString(QChar(control.code));
    }
    return key.text();
}
