#pragma once

#include <QString>
#include <QStringList>

class DealDatabase;

// The partner master's work, without its window: the working copy TempTable of
// the partner list DealPartners (both in the in-memory partner database, names
// in storage form), adding and removing names in the copy, and the save that
// puts the copy in place of DealPartners and of the partner list in the
// preferences. Texts handed in and out are plain names.
class PartnerMaster {
public:
    explicit PartnerMaster(DealDatabase& db);

    // Makes TempTable as a copy of DealPartners, both in one step (nothing is
    // left behind when it fails). Empty text, or the database's message.
    QString OpenWorkingCopy();
    // The plain names of TempTable, in the table's order. Empty text, or the
    // database's message (names stays empty).
    QString ReadWorkingCopy(QStringList* names);
    // Drops TempTable. Empty text, or the database's message.
    QString DropWorkingCopy();

    struct AddOutcome {
        enum Kind {
            Nothing, // empty name: nothing happens
            Added, // name holds the name as stored (input twins mapped), to list
            Status, // text goes to the status line; nothing added
            Message, // text (the database's message) goes to a message box
        };
        Kind kind = Nothing;
        QString text;
        QString name;
    };
    // Adds one typed name to the working copy: refused with a status text when
    // it holds a character a name may not hold ("名前に不適切な文字があります"),
    // one the input text rule refuses (its message), or when the copy already
    // holds it ("既に同じ名前が登録されています").
    AddOutcome Add(const QString& typed);

    // Deletes the row of this plain name from the working copy (no row is no
    // error). Empty text, or the database's message.
    QString Remove(const QString& name);

    // Puts the working copy in place of DealPartners and of the Partner
    // elements under InMDB/DealPartners, and writes the preferences file. All
    // or nothing: empty text when the table, the document and the file hold
    // the copy; otherwise the message to show, with the table, the document
    // and the file as they were.
    QString Save();

private:
    DealDatabase& m_db;
};
