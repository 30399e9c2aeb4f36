/*
 * Settles which base folder the deal database works in. A BaseFolderHold puts its folder in place
 * for its lifetime and restores the previous one when destroyed, so nested holds unwind in order.
 * GetBaseFolderPath falls back to the preferences' absolute path when nothing is held.
 */
#include "dealdb/DealDatabase.h"

#include "core/PeriodFolders.h"
#include "core/XmlPrefClass.h"

#include <QDir>

DealDatabase::DealDatabase() = default;
// The cached key bytes are overwritten before the array is freed.
DealDatabase::~DealDatabase() { m_rawKey.fill('\0'); }

QString DealDatabase::PreferencesBaseFolderPath() const
{
    const QString path
        = XmlPref ? XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("path")) : QString();
    // A relative path would name a folder under whatever the current folder is: it counts as none.
    return QDir::isAbsolutePath(path) ? path : QString();
}

QString DealDatabase::GetBaseFolderPath() { return m_heldBase.isEmpty() ? PreferencesBaseFolderPath() : m_heldBase; }

bool DealDatabase::HoldsOtherBaseFolder() const
{
    if (m_heldBase.isEmpty())
        return false;
    return !PeriodFolders::SameBaseFolder(PreferencesBaseFolderPath(), m_heldBase);
}

DealDatabase::BaseFolderHold::BaseFolderHold(DealDatabase& db, const QString& baseFolderPath)
    : m_db(db)
    , m_previous(db.m_heldBase)
{
    // A relative or empty path leaves the held folder as it was; the destructor then restores
    // m_previous, which equals it.
    if (QDir::isAbsolutePath(baseFolderPath))
        m_db.m_heldBase = baseFolderPath;
}

DealDatabase::BaseFolderHold::~BaseFolderHold() { m_db.m_heldBase = m_previous; }

DbConnection DealDatabase::ConnectDB(const QString& baseFolderPath, const QString& period)
{
    // The hold lives until the return, so the opening reads the held folder, and the previous one
    // comes back right after.
    const BaseFolderHold hold(*this, baseFolderPath);
    return ConnectDB(period);
}
