#pragma once

#include "core/AppState.h"
#include "dealdb/SqlDatabase.h"

#include <QString>
#include <memory>

using DbConnection = std::shared_ptr<SqlDatabase>;

// The deal database: period database files, record numbers and versions,
// inserting, correcting, moving and deleting deals, lookups, the search
// condition and the in-memory partner table. Part of the application object;
// the store writers it calls are supplied by the document store above it.
class DealDatabase : public AppState
{
public:
    DealDatabase();
    ~DealDatabase() override;

    // The in-memory partner database (table DealPartners), made at start-up.
    DbConnection InMDB;

    // Store writers (implemented by the document store). Each inserts the deal
    // row on the caller's connection inside the caller's transaction and
    // writes the stored item; "OK" or the failure text.
    virtual QString InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
                                                 const QString& baseFolderPath, const QString& period,
                                                 const QString& dealType, const QString& dealDate,
                                                 const QString& dealName, const QString& dealPartner,
                                                 const QString& dealRemark, qint64 dealPrice,
                                                 const QString& document, const QString& hash,
                                                 bool previouslyTimeStamped, const QString& regDate,
                                                 bool isUpdate) = 0;
    virtual QString InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo,
                                                const QString& baseFolderPath, const QString& period,
                                                const QString& dealType, const QString& dealDate,
                                                const QString& dealName, const QString& dealPartner,
                                                const QString& dealRemark, qint64 dealPrice,
                                                const QString& document, const QString& hash,
                                                bool previouslyTimeStamped, const QString& regDate,
                                                bool isUpdate) = 0;
    virtual QString InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
                                                   const QString& baseFolderPath, const QString& period,
                                                   const QString& dealType, const QString& dealDate,
                                                   const QString& dealName, const QString& dealPartner,
                                                   const QString& dealRemark, qint64 dealPrice,
                                                   const QString& document, const QString& hash,
                                                   bool previouslyTimeStamped, const QString& regDate,
                                                   bool isUpdate) = 0;
    virtual QString InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
                                                  const QString& baseFolderPath, const QString& period,
                                                  const QString& dealType, const QString& dealDate,
                                                  const QString& dealName, const QString& dealPartner,
                                                  const QString& dealRemark, qint64 dealPrice,
                                                  const QString& document, const QString& hash,
                                                  bool previouslyTimeStamped, const QString& regDate,
                                                  bool isUpdate) = 0;
    virtual bool CheckPreviouslyTimeStampedFile(const QString& document) = 0;
    virtual QString GetBaseFolderPath() = 0;
};
