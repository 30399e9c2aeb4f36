#pragma once

#include "dealdb/DealDatabase.h"

#include <QLineEdit>

class QListWidget;

// The one-line field whose text filters a list of partner names. It handles
// none of its own events: the window holding it calls TextChangedByControlKey
// from its text-changed handler, with its list and its table.
class InputTextClass : public QLineEdit {
    Q_OBJECT
public:
    explicit InputTextClass(DealDatabase& dealDb, QWidget* parent = nullptr);

    // Replaces every row of list by the plain names of table that contain the
    // field's text (all names when it is empty), in the database's order.
    // "OK", or the database's message; the rows read before a failure stay.
    QString TextChangedByControlKey(QListWidget* list, DealDatabase::PartnerTable table);

private:
    DealDatabase& m_dealDb;
};
