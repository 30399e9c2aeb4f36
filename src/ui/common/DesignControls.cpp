/*
 * Gives plain controls the windows' shared settings and makes them at fixed rectangles. Each Make
 * function creates the widget as a child of parent, names and places it through named, then
 * applies the matching SetUp function. DetachChildren stands apart: it cuts the signal connections
 * and event filters that link a window's children back to the window.
 */
#include "ui/common/DesignControls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>

void SetBlackText(QWidget* widget, QPalette::ColorRole role)
{
    QPalette pal = widget->palette();
    // Only the given role changes; every other role keeps the style's colour.
    pal.setColor(role, Qt::black);
    widget->setPalette(pal);
}

QPushButton* SetUpNoDefaultButton(QPushButton* button)
{
    // Both flags are cleared: without autoDefault the button does not become the dialog's default
    // when it takes the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* SetUpLabel(QLabel* label, Qt::Alignment align)
{
    // What a label shows (a deal's name, a file's path) is shown as it is,
    // never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFocusPolicy(Qt::NoFocus);
    SetBlackText(label);
    return label;
}

QLineEdit* SetUpWhiteField(QLineEdit* field)
{
    // QLineEdit's own default limit is 32767 characters; the largest int lifts it.
    field->setMaxLength(std::numeric_limits<int>::max());
    field->setFrame(true);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    field->setPalette(pal);
    return field;
}

namespace {

template <typename W> W* named(W* widget, const char* name, const QRect& rect)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(rect);
    return widget;
}

} // namespace

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, const QRect& rect)
{
    return SetUpNoDefaultButton(named(new QPushButton(caption, parent), name, rect));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& rect, Qt::Alignment align)
{
    // Vertical centring is always added to the asked alignment, so AlignRight becomes AlignRight |
    // AlignVCenter.
    return SetUpLabel(named(new QLabel(text, parent), name, rect), align | Qt::AlignVCenter);
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption, const QRect& rect)
{
    QCheckBox* box = named(new QCheckBox(caption, parent), name, rect);
    box->setChecked(false);
    return box;
}

QLineEdit* MakeWhiteField(QWidget* parent, const char* name, const QRect& rect)
{
    return SetUpWhiteField(named(new QLineEdit(parent), name, rect));
}

void DetachChildren(QObject* window)
{
    // findChildren is recursive, so grandchildren are detached too.
    for (QObject* child : window->findChildren<QObject*>()) {
        // Null signal and slot remove every connection from any signal of the child to the window,
        // lambdas with the window as context included.
        QObject::disconnect(child, nullptr, window, nullptr);
        child->removeEventFilter(window);
    }
}
