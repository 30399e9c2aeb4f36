#pragma once

#include <QDate>
#include <QToolButton>

class QCalendarWidget;

// A narrow button that pops up a calendar: the graphical, date-only picker
// beside a date label (the deal date, a period's first and last day).
class DatePickerButton : public QToolButton {
    Q_OBJECT
public:
    explicit DatePickerButton(QWidget* parent = nullptr);

    QDate Date() const { return m_date; }
    // Sets the picked date and reports it as a change, as a pick does.
    void SetDate(const QDate& date);
    QCalendarWidget* Calendar() const { return m_calendar; }

Q_SIGNALS:
    void DateChanged(const QDate& date);

private:
    QDate m_date;
    QCalendarWidget* m_calendar = nullptr;
};
