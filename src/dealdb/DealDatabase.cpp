#include "dealdb/DealDatabase.h"

#include "core/XmlPrefClass.h"

DealDatabase::DealDatabase() = default;
DealDatabase::~DealDatabase() { m_rawKey.fill('\0'); }

QString DealDatabase::GetBaseFolderPath()
{
    return XmlPref ? XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("path")) : QString();
}
