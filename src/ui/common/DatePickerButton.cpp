/*
 * A tool button whose instant popup menu holds a calendar; a pick in the calendar closes the menu
 * and goes through SetDate, which keeps the date, the calendar's selection and DateChanged in
 * step.
 */
#include "ui/common/DatePickerButton.h"

#include <QCalendarWidget>
#include <QMenu>
#include <QWidgetAction>

DatePickerButton::DatePickerButton(QWidget* parent)
    : QToolButton(parent)
    , m_date(QDate::currentDate())
{
    setFocusPolicy(Qt::NoFocus);
    setArrowType(Qt::DownArrow);
    setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(this);
    m_calendar = new QCalendarWidget(menu);
    m_calendar->setSelectedDate(m_date);
    auto* holder = new QWidgetAction(menu);
    holder->setDefaultWidget(m_calendar);
    menu->addAction(holder);
    setMenu(menu);
    connect(m_calendar, &QCalendarWidget::clicked, this, [this, menu](const QDate& date) {
        menu->close();
        SetDate(date);
    });
    // Activation (Enter or a double click) picks the date just as a single click does.
    connect(m_calendar, &QCalendarWidget::activated, this, [this, menu](const QDate& date) {
        menu->close();
        SetDate(date);
    });
}

void DatePickerButton::SetDate(const QDate& date)
{
    if (!date.isValid())
        return;
    m_date = date;
    if (m_calendar->selectedDate() != date)
        m_calendar->setSelectedDate(date);
    Q_EMIT DateChanged(date);
}
