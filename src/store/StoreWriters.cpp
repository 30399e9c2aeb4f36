#include "store/DocumentStore.h"

// The writers without time stamping.

QString DocumentStore::InsertDealForFileUnderTSAOff(const DbConnection&, const QString&, const QString&,
                                                    const QString&, const QString&, const QString&, const QString&,
                                                    const QString&, const QString&, qint64, const QString&,
                                                    const QString&, bool, const QString&, bool)
{
    return QStringLiteral("NG:not built");
}

QString DocumentStore::InsertDealForFolderUnderTSAoff(const DbConnection&, const QString&, const QString&,
                                                      const QString&, const QString&, const QString&, const QString&,
                                                      const QString&, const QString&, qint64, const QString&,
                                                      const QString&, bool, const QString&, bool)
{
    return QStringLiteral("NG:not built");
}

bool DocumentStore::CheckPreviouslyTimeStampedFile(const QString&)
{
    return false;
}

QString DocumentStore::GetBaseFolderPath()
{
    return {};
}
