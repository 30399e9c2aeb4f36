#pragma once

#include "app/DealEntry.h"

#include <QString>
#include <QtGlobal>

// The inputs of the last committed registration, compared with each new one
// so that the same deal is not stored twice by a second press.
class LastRegDataClass {
public:
    virtual ~LastRegDataClass() = default;

    QString BaseFolderPath;
    QString DealPeriod;
    QString DealDate;
    QString DealType;
    qint64 DealPrice = 0;
    QString DealName;
    QString DealPartner;
    QString DealRemark;
    QString DropF; // path of the registered document; empty for none

    // True when every field equals the new inputs, letter case ignored (the
    // document by its path only). A missing document on either side differs.
    virtual bool IsSameAsNewData(const QString& baseFolderPath, const QString& dealPeriod, const QString& dealType,
        const QString& dealDate, qint64 dealPrice, const QString& dealName, const QString& dealPartner,
        const QString& dealRemark, const QString& document) const;

    // The same question about a cleaned deal (its document as the store takes it).
    bool IsSameAsNewData(const QString& baseFolderPath, const QString& dealPeriod, const DealFields& deal) const;
    // Keeps a committed registration for the next comparison.
    void Remember(const QString& baseFolderPath, const QString& dealPeriod, const DealFields& deal);
};
