#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

DealPeriodRef DealDatabase::GetADealPeriod(const QString& name)
{
    if (!XmlPref)
        return nullptr;
    xmlNodePtr baseFolder = XmlPref->GetNode(QStringLiteral("BaseFolder"));
    if (!baseFolder)
        return nullptr;

    const auto bound = [](xmlNodePtr entry, const QString& attr) {
        const QString value = XmlPrefClass::Attribute(entry, attr);
        return value.isEmpty() ? QStringLiteral("未設定") : value;
    };
    for (xmlNodePtr entry : XmlPrefClass::ChildElements(baseFolder)) {
        if (!XmlPrefClass::HasChildNode(entry))
            return nullptr;
        const QString text = XmlPrefClass::NodeText(entry);
        if (text.compare(name, Qt::CaseInsensitive) == 0) {
            auto period = std::make_shared<DealPeriodClass>();
            period->Name = text;
            period->FromDate = bound(entry, QStringLiteral("FromDate"));
            period->ToDate = bound(entry, QStringLiteral("ToDate"));
            return period;
        }
    }
    return nullptr;
}
