#pragma once

#include "dealdb/DealDatabase.h"

#include <QString>

// The document store: stored item names, the four store writers, ZIP
// archives of folders, duplicate detection by digest, the time-stamped PDF
// and OCR. Part of the application object (App derives from it).
class DocumentStore : public DealDatabase
{
public:
    DocumentStore();
    ~DocumentStore() override;

    QString InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
                                         const QString& baseFolderPath, const QString& period,
                                         const QString& dealType, const QString& dealDate, const QString& dealName,
                                         const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
                                         const QString& document, const QString& hash, bool previouslyTimeStamped,
                                         const QString& regDate, bool isUpdate) override;
    QString InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo,
                                        const QString& baseFolderPath, const QString& period,
                                        const QString& dealType, const QString& dealDate, const QString& dealName,
                                        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
                                        const QString& document, const QString& hash, bool previouslyTimeStamped,
                                        const QString& regDate, bool isUpdate) override;
    QString InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
                                           const QString& baseFolderPath, const QString& period,
                                           const QString& dealType, const QString& dealDate, const QString& dealName,
                                           const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
                                           const QString& document, const QString& hash, bool previouslyTimeStamped,
                                           const QString& regDate, bool isUpdate) override;
    QString InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
                                          const QString& baseFolderPath, const QString& period,
                                          const QString& dealType, const QString& dealDate, const QString& dealName,
                                          const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
                                          const QString& document, const QString& hash, bool previouslyTimeStamped,
                                          const QString& regDate, bool isUpdate) override;
    bool CheckPreviouslyTimeStampedFile(const QString& document) override;
    QString GetBaseFolderPath() override;
};
