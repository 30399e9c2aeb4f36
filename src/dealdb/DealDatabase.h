#pragma once

#include "core/AppState.h"
#include "core/Records.h"
#include "dealdb/SqlDatabase.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>

using DbConnection = std::shared_ptr<SqlDatabase>;

// A search condition: SQL text with "?" placeholders and the values to bind
// to them, in order. Empty sql means "no condition".
struct SqlCondition {
    QString sql;
    QVariantList values;
    bool isEmpty() const { return sql.isEmpty(); }
};

// The deal database: period database files, record numbers and versions,
// inserting, correcting, moving and deleting deals, lookups, the search
// condition and the in-memory partner table. Part of the application object;
// the store writers it calls are supplied by the document store above it.
class DealDatabase : public AppState {
public:
    DealDatabase();
    ~DealDatabase() override;

    // The in-memory partner database (table DealPartners), made at start-up.
    DbConnection InMDB;
    // Builds the in-memory partner database from the preference node InMDB
    // (names in storage form); null on any failure, a duplicate name included.
    DbConnection CreateInMDB();
    // The preferences entry of one period under BaseFolder (unset bounds
    // "未設定"); null when there is no BaseFolder, no entry of that name, or an
    // entry without text comes first.
    DealPeriodRef GetADealPeriod(const QString& name);

    // Period database files. GetDatabaseFile gives the path of the period's
    // "Kestrovan.db" (whether it exists or not), or the empty text when there
    // is no base folder or the period name cannot be a folder name.
    QString GetDatabaseFile(const QString& period);
    // "OK" or the failure text.
    QString CreateDatabaseFile(const QString& period);
    // An open connection (no transaction begun) or null; FunctionError says why.
    DbConnection ConnectDB(const QString& period);

    // Record numbers and inserting ("OK:" + record number, or the writer's text).
    QString CreateNewNO(const QString& replacedNo);
    QString InsertDeal(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const QString& dealType, const QString& dealDate, const QString& dealName, const QString& dealPartner,
        const QString& dealRemark, qint64 dealPrice, const QString& document, const QString& hash,
        const QString& regDate, bool isUpdate);

    // Corrections ("OK:" + the new version's record number, or the failure text).
    QString UpdateDeal(const DbConnection& db, const QString& changedItems, const QString& baseFolderPath,
        const QString& oldPeriod, const QString& newPeriod, const QString& recordNo, const QString& dealType,
        const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
        qint64 dealPrice, const QString& document);
    QString UpdateDealinSamePeriod(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const QString& oldNo, const QString& dealType, const QString& dealDate, const QString& dealName,
        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
        const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinSamePeriodForFile(const DbConnection& db, const QString& newNo, const QString& baseFolderPath,
        const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinSamePeriodForFolder(const DbConnection& db, const QString& newNo, const QString& baseFolderPath,
        const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinDifferentPeriod(const DbConnection& db, const QString& baseFolderPath, const QString& oldPeriod,
        const QString& newPeriod, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);

    // Lookups: {"RegDate", "Hash"} and {"DealDate", "DealPartner", "DealPrice"};
    // nothing after a failure (already shown in a message box).
    std::optional<QMap<QString, QString>> GetRegDateAndHash(const QString& period, const QString& recordNo);
    std::optional<QMap<QString, QString>> GetDealDatePartnerPrice(const QString& period, const QString& recordNo);
    // Removes the row a move inserted (inside the caller's transaction) and its stored file.
    virtual void RollBackInsertedFilePathRecord(
        const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo);

    // Deletion on a connection of its own; exactly "OK" or the failure text.
    QString DeleteDeal(const QString& baseFolderPath, const QString& period, const QString& recordNo,
        const QString& reason, const DbConnection& undoDb = nullptr, const QString& undoPeriod = QString(),
        const QString& undoNo = QString());

    // The condition a keyword line stands for, to be joined with AND.
    SqlCondition CreateSqlCondition(const QString& keywords);
    // The remark with its annotation "(" + label + "：" + reason + ")" set.
    QString UpdateRemarkByReason(const QString& remark, const QString& label, const QString& reason);

    // Store writers (implemented by the document store). Each inserts the deal
    // row on the caller's connection inside the caller's transaction and
    // writes the stored item; "OK" or the failure text.
    virtual QString InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
        = 0;
    virtual QString InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
        = 0;
    virtual QString InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
        = 0;
    virtual QString InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
        const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
        = 0;
    virtual bool CheckPreviouslyTimeStampedFile(const QString& document) = 0;
    virtual QString GetBaseFolderPath() = 0;

private:
    // What a committed deletion changed, so that it can be undone.
    struct DeletedDeal {
        QString recordNo;
        QVariant oldRecStatus;
        QVariant oldRecUpdate;
        QString oldRemark; // storage form
        QString oldFilePath; // storage form
        QString newFilePath; // storage form
        QString renamedFrom; // paths on disk
        QString renamedTo;
    };
    QString deleteDealImpl(const QString& baseFolderPath, const QString& period, const QString& recordNo,
        const QString& reason, DeletedDeal* done);
    void restoreDeletedDeal(const QString& baseFolderPath, const QString& period, const DeletedDeal& done);
    // The columns of the one row that sql (its bound value: recordNo) reads, as
    // texts, on a connection of its own; on failure shows the reason, headed
    // "<function> Error: ", and gives nothing.
    std::optional<QStringList> readDealRow(
        const QString& period, const QString& recordNo, const QString& sql, const QString& function);
    QByteArray rawDatabaseKey();
    // The store writer that fits the document (file or folder) and tsaEnable.
    QString callStoreWriter(bool folder, const DbConnection& db, const QString& no, const QString& baseFolderPath,
        const QString& period, const QString& dealType, const QString& dealDate, const QString& dealName,
        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
        const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate);
    QString storeRowForCorrection(bool folder, const DbConnection& db, const QString& newNo,
        const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
        const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
        qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped,
        const QString& regDate);

    QByteArray m_rawKey;
    QByteArray m_rawKeyTag; // digest of the DbPassword the cached key was derived from
};
