/*
 * Keeps the fields of the last stored registration and answers whether new inputs match them. Text
 * fields are compared with letter case ignored and the price exactly. The nine-argument overload
 * packs its strings into a DealFields through MakeDealFields and defers to the DealFields
 * overload, so both ask the same question. Remember overwrites every kept field after a commit;
 * before any Remember, DropF is empty, so every comparison is false.
 */
#include "ui/registration/LastRegDataClass.h"

namespace {
// Equality with letter case ignored, so "Invoice" and "INVOICE" compare equal and two inputs that
// differ only in case count as the same deal.
bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

bool LastRegDataClass::IsSameAsNewData(const QString& baseFolderPath, const QString& dealPeriod,
    const QString& dealType, const QString& dealDate, qint64 dealPrice, const QString& dealName,
    const QString& dealPartner, const QString& dealRemark, const QString& document) const
{
    return IsSameAsNewData(baseFolderPath, dealPeriod,
        MakeDealFields(
            dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, QString(), QString()));
}

bool LastRegDataClass::IsSameAsNewData(
    const QString& baseFolderPath, const QString& dealPeriod, const DealFields& deal) const
{
    // Fields are checked in turn and the first mismatch ends the test. The base folder and period
    // come first, so a deal kept for another folder or period never matches.
    if (!same(BaseFolderPath, baseFolderPath))
        return false;
    if (!same(DealPeriod, dealPeriod))
        return false;
    if (!same(DealType, deal.dealType))
        return false;
    if (!same(DealDate, deal.dealDate))
        return false;
    if (DealPrice != deal.dealPrice)
        return false;
    if (!same(DealName, deal.dealName))
        return false;
    if (!same(DealPartner, deal.dealPartner))
        return false;
    if (!same(DealRemark, deal.dealRemark))
        return false;
    // An empty document on either side gives false, even when both are empty, so a deal without a
    // document is never taken for a repeat.
    if (DropF.isEmpty() || deal.document.isEmpty())
        return false;
    return same(DropF, deal.document);
}

void LastRegDataClass::Remember(const QString& baseFolderPath, const QString& dealPeriod, const DealFields& deal)
{
    // Every compared field is overwritten in one go, so the next comparison is against this commit
    // alone.
    BaseFolderPath = baseFolderPath;
    DealPeriod = dealPeriod;
    DealType = deal.dealType;
    DealDate = deal.dealDate;
    DealName = deal.dealName;
    DealPartner = deal.dealPartner;
    DealRemark = deal.dealRemark;
    DealPrice = deal.dealPrice;
    DropF = deal.document;
}
