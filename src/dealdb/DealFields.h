#pragma once

#include <QString>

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

    friend bool operator==(const DealFields&, const DealFields&) = default;
};

// The deal of a documented operation's positional arguments.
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
        .regDate = regDate };
}
