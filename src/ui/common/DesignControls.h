#pragma once

#include <QPalette>
#include <QRect>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QWidget;

// The settings the windows give their plain controls, and the controls made
// with them at a fixed rectangle of a window that does not grow.

// Text of that colour role black, whatever the style's palette says.
void SetBlackText(QWidget* widget, QPalette::ColorRole role = QPalette::WindowText);

// A button neither Return nor Esc presses.
QPushButton* SetUpNoDefaultButton(QPushButton* button);

// A label with black plain text (never read as markup) in that alignment,
// never selected, copied or focused.
QLabel* SetUpLabel(QLabel* label, Qt::Alignment align);

// A framed text field, white with black text, with no length limit of its
// own: a long paste is never cut short.
QLineEdit* SetUpWhiteField(QLineEdit* field);

// The same controls, named and placed at that rectangle of the parent.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& rect);
// A plain-text label, centred vertically, aligned horizontally as asked.
QLabel* MakeLabel(
    QWidget* parent, const char* name, const QString& text, const QRect& rect, Qt::Alignment align = Qt::AlignLeft);
// A check box that starts cleared.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, const QRect& rect);
QLineEdit* MakeWhiteField(QWidget* parent, const char* name, const QRect& rect);

// For a window destroyed without being closed (the application object going
// first in a test): its children's signals and events stop reaching it.
void DetachChildren(QObject* window);
