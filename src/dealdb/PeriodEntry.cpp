#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

DealPeriodRef DealDatabase::GetADealPeriod(const QString& name) { return FindPeriodEntry(name).period; }

DealDatabase::PeriodEntryLookup DealDatabase::FindPeriodEntry(const QString& name)
{
    xmlNodePtr baseFolder = XmlPref ? XmlPref->GetNode(QStringLiteral("BaseFolder")) : nullptr;
    if (!baseFolder)
        return { PeriodEntryLookup::NoBaseFolder, nullptr };

    // A bound that is absent or empty is open.
    const auto bound = [](xmlNodePtr entry, const QString& attr) {
        const QString value = XmlPrefClass::Attribute(entry, attr);
        return value.isEmpty() ? QStringLiteral("未設定") : value;
    };
    for (xmlNodePtr entry : XmlPrefClass::ChildElements(baseFolder)) {
        if (!XmlPrefClass::HasChildNode(entry))
            return { PeriodEntryLookup::EntryWithoutText, nullptr };
        const QString text = XmlPrefClass::NodeText(entry);
        if (text.compare(name, Qt::CaseInsensitive) == 0) {
            auto period = std::make_shared<DealPeriodClass>();
            period->Name = text;
            period->FromDate = bound(entry, QStringLiteral("FromDate"));
            period->ToDate = bound(entry, QStringLiteral("ToDate"));
            return { PeriodEntryLookup::Found, period };
        }
    }
    return { PeriodEntryLookup::NotFound, nullptr };
}
