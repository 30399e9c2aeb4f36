/*
 * Filters typed text in a line edit: key presses and input-method commits both go through
 * Event_KeyDown, and text it refuses is accepted without reaching QLineEdit, so the field's text
 * stays unchanged.
 */
#include "core/gui/MyTextFieldClass.h"

#include "core/LineBreaks.h"
#include "core/TextHelpers.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

MyTextFieldClass::MyTextFieldClass(QWidget* parent)
    : QLineEdit(parent)
{
}

bool MyTextFieldClass::Event_KeyDown(const QString& key) const
{
    if (IsValidNameText(key))
        return false;
    // Only reached when the name check refuses the text: text holding a tab still goes on to the
    // field.
    if (key.contains(LineBreaks::TAB))
        return false;
    return true;
}

void MyTextFieldClass::keyPressEvent(QKeyEvent* event)
{
    if (Event_KeyDown(event->text())) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MyTextFieldClass::inputMethodEvent(QInputMethodEvent* event)
{
    // An empty commit, a preedit update alone, is never tested.
    if (!event->commitString().isEmpty() && Event_KeyDown(event->commitString())) {
        // The commit is swallowed; the composition still ends.
        QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&withoutCommit);
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
