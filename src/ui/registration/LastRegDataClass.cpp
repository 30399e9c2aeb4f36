#include "ui/registration/LastRegDataClass.h"

namespace {
bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

bool LastRegDataClass::IsSameAsNewData(const QString& baseFolderPath, const QString& dealPeriod,
    const QString& dealType, const QString& dealDate, qint64 dealPrice, const QString& dealName,
    const QString& dealPartner, const QString& dealRemark, const QString& document) const
{
    if (!same(BaseFolderPath, baseFolderPath))
        return false;
    if (!same(DealPeriod, dealPeriod))
        return false;
    if (!same(DealType, dealType))
        return false;
    if (!same(DealDate, dealDate))
        return false;
    if (DealPrice != dealPrice)
        return false;
    if (!same(DealName, dealName))
        return false;
    if (!same(DealPartner, dealPartner))
        return false;
    if (!same(DealRemark, dealRemark))
        return false;
    if (DropF.isEmpty() || document.isEmpty())
        return false;
    return same(DropF, document);
}
