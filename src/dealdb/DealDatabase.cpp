#include "dealdb/DealDatabase.h"

#include "core/XmlPrefClass.h"

#include <QDir>

DealDatabase::DealDatabase() = default;
DealDatabase::~DealDatabase() { m_rawKey.fill('\0'); }

QString DealDatabase::GetBaseFolderPath()
{
    const QString path
        = XmlPref ? XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("path")) : QString();
    // A relative path would name a folder under whatever the current folder is: it counts as none.
    return QDir::isAbsolutePath(path) ? path : QString();
}
