#pragma once

#include <QString>

// A document as the duplicate check copied it into the period folder, so that
// the store writer places those very bytes without reading the document again.
// Plain data: the document store makes it and removes what is left of it.
struct DocumentSnapshot {
    // Our temporary folder in the period folder; empty when no copy was made.
    QString folder;
    // The copy of the file, or the ZIP archive of the folder, inside it.
    QString item;
    // The digest tag of item, formed from the bytes as they were copied.
    QString digest;
    bool ofFolder = false;
    // The document as it was when it was read: its identity, size and
    // modification time (nanoseconds), to tell whether it changed since.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool prepared() const { return !folder.isEmpty(); }
    friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};

// One deal as it travels between the windows, the deal database and the
// store writers: the values of one row of Deals as the user entered them
// (texts in plain form, not storage form) and the document to store.
struct DealFields {
    QString dealType;
    QString dealDate;
    QString dealName;
    QString dealPartner;
    QString dealRemark;
    qint64 dealPrice = 0;
    // The file or folder to store.
    QString document;
    // The digest tag to record; empty: the writer computes it from what it stores.
    QString hash;
    // The first version's registration date; only a correction row takes it.
    QString regDate;
    // The copy the duplicate check made of document; none: the writer copies it itself.
    DocumentSnapshot snapshot;

    friend bool operator==(const DealFields&, const DealFields&) = default;
};

// The deal of a positional entry point's arguments.
inline DealFields MakeDealFields(const QString& dealType, const QString& dealDate, const QString& dealName,
    const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
    const QString& hash, const QString& regDate)
{
    return DealFields { .dealType = dealType,
        .dealDate = dealDate,
        .dealName = dealName,
        .dealPartner = dealPartner,
        .dealRemark = dealRemark,
        .dealPrice = dealPrice,
        .document = document,
        .hash = hash,
        .regDate = regDate,
        .snapshot = {} };
}
