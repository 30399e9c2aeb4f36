#include "dealdb/DealDatabase.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

bool isFolder(const QString& document) { return QFileInfo(document).isDir(); }

bool startsWithOK(const QString& result) { return result.left(2) == QLatin1String("OK"); }

} // namespace

QString DealDatabase::CreateNewNO(const QString& replacedNo)
{
    if (replacedNo.isEmpty())
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QStringList fields = replacedNo.split(QLatin1Char('-'));
    const QString base = fields.value(0);
    const QString counterField = fields.value(1);
    qint64 counter = 1;
    if (!counterField.isEmpty())
        counter = counterField.toLongLong() + 1;
    return base + QLatin1Char('-') + QStringLiteral("%1").arg(counter, 2, 10, QLatin1Char('0'));
}

QString DealDatabase::InsertDeal(const DbConnection& db, const QString& baseFolderPath, const QString& period,
    const QString& dealType, const QString& dealDate, const QString& dealName, const QString& dealPartner,
    const QString& dealRemark, qint64 dealPrice, const QString& document, const QString& hash, const QString& regDate,
    bool isUpdate)
{
    const bool previouslyTimeStamped = CheckPreviouslyTimeStampedFile(document);
    const QString no = CreateNewNO(QString());
    const QString answer = callStoreWriter(isFolder(document), db, no, baseFolderPath, period, dealType, dealDate,
        dealName, dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, isUpdate);
    if (answer == QLatin1String("OK"))
        return QStringLiteral("OK:") + no;
    return answer;
}

QString DealDatabase::callStoreWriter(bool folder, const DbConnection& db, const QString& no,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    if (folder) {
        return tsaEnable
            ? InsertDealForFolderUnderTSAon(db, no, baseFolderPath, period, dealType, dealDate, dealName, dealPartner,
                dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, isUpdate)
            : InsertDealForFolderUnderTSAoff(db, no, baseFolderPath, period, dealType, dealDate, dealName, dealPartner,
                dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, isUpdate);
    }
    return tsaEnable ? InsertDealForFileUnderTSAOn(db, no, baseFolderPath, period, dealType, dealDate, dealName,
               dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, isUpdate)
                     : InsertDealForFileUnderTSAOff(db, no, baseFolderPath, period, dealType, dealDate, dealName,
                         dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, isUpdate);
}

QString DealDatabase::UpdateDeal(const DbConnection& db, const QString& changedItems, const QString& baseFolderPath,
    const QString& oldPeriod, const QString& newPeriod, const QString& recordNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document)
{
    const bool previouslyTimeStamped = CheckPreviouslyTimeStampedFile(document);
    const auto found = GetRegDateAndHash(oldPeriod, recordNo);
    if (!found)
        return QStringLiteral("NG:GetRegDateAndHash Error: NO=") + recordNo;
    const QString hash = changedItems.contains(QLatin1String("FilePath"), Qt::CaseInsensitive)
        ? QString()
        : found->value(QStringLiteral("Hash"));
    const QString regDate = found->value(QStringLiteral("RegDate"));

    if (oldPeriod.compare(newPeriod, Qt::CaseInsensitive) != 0)
        return UpdateDealinDifferentPeriod(db, baseFolderPath, oldPeriod, newPeriod, recordNo, dealType, dealDate,
            dealName, dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate);
    // Folder names are case-sensitive here: the deal stays in the folder it lives in.
    return UpdateDealinSamePeriod(db, baseFolderPath, oldPeriod, recordNo, dealType, dealDate, dealName, dealPartner,
        dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate);
}

QString DealDatabase::UpdateDealinSamePeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    const QString newNo = CreateNewNO(oldNo);
    const QString answer = isFolder(document)
        ? UpdateDealinSamePeriodForFolder(db, newNo, baseFolderPath, period, oldNo, dealType, dealDate, dealName,
            dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate)
        : UpdateDealinSamePeriodForFile(db, newNo, baseFolderPath, period, oldNo, dealType, dealDate, dealName,
            dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate);
    if (answer == QLatin1String("OK"))
        return QStringLiteral("OK:") + newNo;
    return answer;
}

QString DealDatabase::UpdateDealinSamePeriodForFile(const DbConnection& db, const QString& newNo,
    const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    return storeRowForCorrection(false, db, newNo, baseFolderPath, period, oldNo, dealType, dealDate, dealName,
        dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate);
}

QString DealDatabase::UpdateDealinSamePeriodForFolder(const DbConnection& db, const QString& newNo,
    const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    return storeRowForCorrection(true, db, newNo, baseFolderPath, period, oldNo, dealType, dealDate, dealName,
        dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate);
}

QString DealDatabase::storeRowForCorrection(bool folder, const DbConnection& db, const QString& newNo,
    const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    const QString answer = callStoreWriter(folder, db, newNo, baseFolderPath, period, dealType, dealDate, dealName,
        dealPartner, dealRemark, dealPrice, document, hash, previouslyTimeStamped, regDate, true);
    if (answer != QLatin1String("OK"))
        return answer;

    // Only the current version may be replaced: a second successor would fork the chain.
    if (!db->Exec(QStringLiteral("update Deals set nextNO=? where NO=? and nextNO is NULL"), { newNo, oldNo }))
        return QStringLiteral("update Deals Error: ") + db->ErrorMessage();
    if (db->Changes() != 1)
        return QStringLiteral("update Deals Error: no current version NO='") + oldNo + QLatin1Char('\'');
    if (!db->Exec(QStringLiteral("update Deals set prevNO=? where NO=?"), { oldNo, newNo }))
        return QStringLiteral("update Deals Error: ") + db->ErrorMessage();
    return QStringLiteral("OK");
}

QString DealDatabase::UpdateDealinDifferentPeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& oldPeriod, const QString& newPeriod, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool /*previouslyTimeStamped*/,
    const QString& regDate)
{
    const QString inserted = InsertDeal(db, baseFolderPath, newPeriod, dealType, dealDate, dealName, dealPartner,
        dealRemark, dealPrice, document, hash, regDate, false);
    if (!startsWithOK(inserted))
        return inserted;
    const QString newNo = inserted.mid(3);

    DeletedDeal done;
    const QString reason = newPeriod + QStringLiteral("へ");
    const QString deleted = deleteDealImpl(baseFolderPath, oldPeriod, oldNo, reason, &done);
    if (deleted != QLatin1String("OK")) {
        RollBackInsertedFilePathRecord(baseFolderPath, db, newPeriod, newNo);
        return deleted;
    }
    // The old version is deleted and committed; should the new period's
    // transaction not be committed after all, the deal comes back there.
    db->OnTransactionAbandoned(
        [this, baseFolderPath, oldPeriod, done]() { restoreDeletedDeal(baseFolderPath, oldPeriod, done); });
    return inserted;
}
