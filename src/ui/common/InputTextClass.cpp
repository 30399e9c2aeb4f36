/*
 * Fills a partner list with the database's names that match the field's text.
 */
#include "ui/common/InputTextClass.h"

#include <QListWidget>

InputTextClass::InputTextClass(DealDatabase& dealDb, QWidget* parent)
    : QLineEdit(parent)
    , m_dealDb(dealDb)
{
}

QString InputTextClass::TextChangedByControlKey(QListWidget* list, DealDatabase::PartnerTable table)
{
    Q_ASSERT(list);
    // In a build without assertions, a null list gives a message instead of a crash.
    if (!list)
        return QStringLiteral("no list for the partner names");
    const QString filter = text();
    // Emptied first, so the list never keeps rows from an earlier filter.
    list->clear();
    QStringList names;
    const QString result = m_dealDb.FilterPartnerNames(table, filter, &names);
    list->addItems(names);
    return result;
}
