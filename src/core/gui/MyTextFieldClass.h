#pragma once

#include <QLineEdit>

// A single-line text field that swallows typed characters a name part may
// not hold (see IsValidNameText). Text set by code or pasted is not filtered.
class MyTextFieldClass : public QLineEdit {
    Q_OBJECT
public:
    explicit MyTextFieldClass(QWidget* parent = nullptr);

    // The key rule: true swallows the key, false lets the field handle it.
    bool Event_KeyDown(const QString& key) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Text committed by an input method is typed text too: the same rule applies.
    void inputMethodEvent(QInputMethodEvent* event) override;
};
