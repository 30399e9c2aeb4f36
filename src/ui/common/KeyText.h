#pragma once

#include <QString>

class QKeyEvent;

// The text a key press hands to a window's key handler: the editing and arrow
// keys as their control characters (Backspace 8, Tab and Shift+Tab 9, the
// arrows 28 to 31, Delete 127), Return and Enter as a carriage return, every
// other key as the text it types.
QString KeyText(const QKeyEvent& key);
