#include "core/gui/MyTextFieldClass.h"

#include "core/TextHelpers.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

namespace {
// The same text as App.kTAB, which this layer cannot reach.
const QString kTAB = QStringLiteral("\t");
} // namespace

MyTextFieldClass::MyTextFieldClass(QWidget* parent)
    : QLineEdit(parent)
{
}

bool MyTextFieldClass::Event_KeyDown(const QString& key) const
{
    if (IsValidNameText(key))
        return false;
    if (key.contains(kTAB))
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
    if (!event->commitString().isEmpty() && Event_KeyDown(event->commitString())) {
        // The commit is swallowed; the composition still ends.
        QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&withoutCommit);
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}
