#include "store/DocumentStore.h"

// The writers with time stamping.

QString DocumentStore::InsertDealForFileUnderTSAOn(const DbConnection&, const QString&, const QString&, const QString&,
                                                   const QString&, const QString&, const QString&, const QString&,
                                                   const QString&, qint64, const QString&, const QString&, bool,
                                                   const QString&, bool)
{
    return QStringLiteral("NG:Failed to TimeStamp Error");
}

QString DocumentStore::InsertDealForFolderUnderTSAon(const DbConnection&, const QString&, const QString&,
                                                     const QString&, const QString&, const QString&, const QString&,
                                                     const QString&, const QString&, qint64, const QString&,
                                                     const QString&, bool, const QString&, bool)
{
    return QStringLiteral("NG:Failed to TimeStamp Error");
}
