/*
 * Stores new deals, stores corrections as new versions chained to the old one, and moves deals
 * between periods. Every store follows the same order: write a pending marker for the new record
 * number, call the store writer, then register settleWhenEnded so the period folder follows the
 * caller's transaction. The positional public entry points pack their arguments into DealFields
 * and call the internal functions, which return a WriteResult. A move inserts into the new period,
 * deletes the old version with undo data, and settles the old period's marker once it is known
 * whether the new row committed.
 */
#include "dealdb/DealDatabase.h"

#include "core/FaultPoints.h"
#include "core/StoredPath.h"
#include "core/UiServices.h"
#include "core/WallClock.h"
#include "dealdb/DealRows.h"
#include "dealdb/PeriodRecovery.h"

#include <QFileInfo>

namespace {

// A path that does not exist is not a directory, so it goes to a file writer.
bool isFolder(const QString& document) { return QFileInfo(document).isDir(); }

const QString kMarkerError = QStringLiteral("NG:pending marker Error: ");

} // namespace

// With no replaced number, a new base is taken from the clock. Otherwise the counter after the
// first "-" goes up by one and is padded to at least two digits: "X" gives "X-01", "X-01" gives
// "X-02", "X-99" gives "X-100". A counter that does not parse counts as 0 and gives "-01". Fields
// after the second are dropped.
QString DealDatabase::CreateNewNO(const QString& replacedNo)
{
    if (replacedNo.isEmpty())
        return WallClock::Current().Now().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QStringList fields = replacedNo.split(QLatin1Char('-'));
    const QString base = fields.value(0);
    const QString counterField = fields.value(1);
    qint64 counter = 1;
    if (!counterField.isEmpty())
        counter = counterField.toLongLong() + 1;
    return base + QLatin1Char('-') + QStringLiteral("%1").arg(counter, 2, 10, QLatin1Char('0'));
}

// Without a store writer, no document counts as time-stamped.
bool DealDatabase::previouslyTimeStamped(const QString& document)
{
    return m_writer && m_writer->CheckPreviouslyTimeStampedFile(document);
}

StoreResult DealDatabase::callStoreWriter(
    bool folder, const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    // Failed result, not a crash, when no writer has been set.
    if (!m_writer)
        return StoreResult::Failed(QStringLiteral("NG:no store writer"));
    // The writer kind combines folder or file with the tsaEnable setting.
    StoreWriterKind kind;
    if (folder)
        kind = tsaEnable ? StoreWriterKind::FolderTsaOn : StoreWriterKind::FolderTsaOff;
    else
        kind = tsaEnable ? StoreWriterKind::FileTsaOn : StoreWriterKind::FileTsaOff;
    return m_writer->WriteDeal(kind, target, deal, previouslyTimeStamped, isUpdate);
}

// ---------------------------------------------------------------------------
// New deals

QString DealDatabase::InsertDeal(const DbConnection& db, const QString& baseFolderPath, const QString& period,
    const QString& dealType, const QString& dealDate, const QString& dealName, const QString& dealPartner,
    const QString& dealRemark, qint64 dealPrice, const QString& document, const QString& hash, const QString& regDate,
    bool isUpdate)
{
    const DealFields deal
        = MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate);
    // The positional entry point returns only the result text.
    return insertDeal(db, baseFolderPath, period, deal, isUpdate).text;
}

DealDatabase::WriteResult DealDatabase::StoreNewDeal(
    const DbConnection& db, const QString& baseFolderPath, const QString& period, const DealFields& deal)
{
    return insertDeal(db, baseFolderPath, period, deal, false);
}

DealDatabase::WriteResult DealDatabase::insertDeal(
    const DbConnection& db, const QString& baseFolderPath, const QString& period, const DealFields& deal, bool isUpdate)
{
    // Whether the document is a time-stamped stored one is asked of the folder it is stored into.
    const BaseFolderHold hold(*this, baseFolderPath);
    const bool timeStamped = previouslyTimeStamped(deal.document);
    // A new deal always gets a clock-based number and never a "-nn" counter.
    const QString no = CreateNewNO(QString());
    PendingMarker marker;
    marker.recordNo = no;
    // The marker must be on disk before the writer places anything. A failure returns before
    // anything is stored.
    const QString notMarked = writePendingMarker(baseFolderPath, period, &marker);
    if (!notMarked.isEmpty())
        return { kMarkerError + notMarked, QString(), QString() };
    const StoreResult written
        = callStoreWriter(isFolder(deal.document), { db, no, baseFolderPath, period }, deal, timeStamped, isUpdate);
    // Registered even when the writer failed, so whatever it left in the folder is settled by how
    // the transaction ends.
    settleWhenEnded(db, baseFolderPath, period, marker);
    if (!written.ok())
        return { written.text, QString(), QString() };
    // For example, number N gives "OK:N", along with the number and the item the writer placed.
    return { QStringLiteral("OK:") + no, no, written.placedItem };
}

// ---------------------------------------------------------------------------
// Corrections

QString DealDatabase::UpdateDeal(const DbConnection& db, const QString& changedItems, const QString& baseFolderPath,
    const QString& oldPeriod, const QString& newPeriod, const QString& recordNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document)
{
    const DealFields deal = MakeDealFields(
        dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, QString(), QString());
    return StoreCorrection(db, changedItems, baseFolderPath, oldPeriod, newPeriod, recordNo, deal).text;
}

DealDatabase::WriteResult DealDatabase::StoreCorrection(const DbConnection& db, const QString& changedItems,
    const QString& baseFolderPath, const QString& oldPeriod, const QString& newPeriod, const QString& recordNo,
    const DealFields& entered)
{
    // The recorded version and the stored document are read where the new one goes.
    const BaseFolderHold hold(*this, baseFolderPath);
    // The recorded version is looked up in the old period, the one the deal lives in now.
    const auto found = GetRegDateAndHash(oldPeriod, recordNo);
    if (!found)
        return { QStringLiteral("NG:GetRegDateAndHash Error: NO=") + recordNo, QString(), QString() };
    DealFields deal = entered;
    // When "FilePath" is among the changed items (any case), the hash is cleared so the writer
    // computes it from the new document. Otherwise the recorded hash is kept.
    deal.hash = changedItems.contains(QLatin1String("FilePath"), Qt::CaseInsensitive)
        ? QString()
        : found->value(QStringLiteral("Hash"));
    // A correction keeps the first version's registration date.
    deal.regDate = found->value(QStringLiteral("RegDate"));

    // A move asks about time stamping when it inserts the deal into the new period.
    if (oldPeriod.compare(newPeriod, Qt::CaseInsensitive) != 0)
        return moveToPeriod(db, baseFolderPath, oldPeriod, newPeriod, recordNo, deal);
    // Folder names are case-sensitive here: the deal stays in the folder it lives in.
    return correctInSamePeriod(db, baseFolderPath, oldPeriod, recordNo, deal, previouslyTimeStamped(deal.document));
}

QString DealDatabase::UpdateDealinSamePeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    const DealFields deal
        = MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate);
    return correctInSamePeriod(db, baseFolderPath, period, oldNo, deal, previouslyTimeStamped).text;
}

DealDatabase::WriteResult DealDatabase::correctInSamePeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& period, const QString& oldNo, const DealFields& deal, bool previouslyTimeStamped)
{
    // The new number continues the old one's counter, for example "X-01" becomes "X-02".
    const QString newNo = CreateNewNO(oldNo);
    const StoreResult written = storeRowForCorrection(
        isFolder(deal.document), { db, newNo, baseFolderPath, period }, oldNo, deal, previouslyTimeStamped);
    if (!written.ok())
        return { written.text, QString(), QString() };
    return { QStringLiteral("OK:") + newNo, newNo, written.placedItem };
}

QString DealDatabase::UpdateDealinSamePeriodForFile(const DbConnection& db, const QString& newNo,
    const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    const DealFields deal
        = MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate);
    // These two entry points take the writer kind from their name and not from the document.
    return storeRowForCorrection(false, { db, newNo, baseFolderPath, period }, oldNo, deal, previouslyTimeStamped).text;
}

QString DealDatabase::UpdateDealinSamePeriodForFolder(const DbConnection& db, const QString& newNo,
    const QString& baseFolderPath, const QString& period, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate)
{
    const DealFields deal
        = MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate);
    return storeRowForCorrection(true, { db, newNo, baseFolderPath, period }, oldNo, deal, previouslyTimeStamped).text;
}

StoreResult DealDatabase::storeRowForCorrection(
    bool folder, const StoreTarget& target, const QString& oldNo, const DealFields& deal, bool previouslyTimeStamped)
{
    PendingMarker marker;
    marker.recordNo = target.recordNo;
    const QString notMarked = writePendingMarker(target.baseFolderPath, target.period, &marker);
    if (!notMarked.isEmpty())
        return StoreResult::Failed(kMarkerError + notMarked);
    // isUpdate is true: the row is written as a correction row.
    StoreResult written = callStoreWriter(folder, target, deal, previouslyTimeStamped, true);
    settleWhenEnded(target.db, target.baseFolderPath, target.period, marker);
    if (!written.ok())
        return written;

    const DbConnection& db = target.db;
    // On a chain failure, the writer's result is kept but its text is replaced and placedItem is
    // cleared, so the caller is not told an item was placed.
    const auto failed = [&written](const QString& text) {
        written.text = text;
        written.placedItem.clear();
        return written;
    };
    // Only the current version may be replaced: a second successor would fork the chain.
    if (!db->Exec(
            QStringLiteral("update Deals set nextNO=? where NO=? and nextNO is NULL"), { target.recordNo, oldNo }))
        return failed(QStringLiteral("update Deals Error: ") + db->ErrorMessage());
    // Zero changed rows means oldNo is missing or already has a successor, and the correction
    // fails.
    if (db->Changes() != 1)
        return failed(QStringLiteral("update Deals Error: no current version NO='") + oldNo + QLatin1Char('\''));
    // The back link is set only after the forward link has been taken.
    if (!db->Exec(QStringLiteral("update Deals set prevNO=? where NO=?"), { oldNo, target.recordNo }))
        return failed(QStringLiteral("update Deals Error: ") + db->ErrorMessage());
    return written;
}

// ---------------------------------------------------------------------------
// Moves into another period

QString DealDatabase::UpdateDealinDifferentPeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& oldPeriod, const QString& newPeriod, const QString& oldNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& document, const QString& hash, bool /*previouslyTimeStamped*/,
    const QString& regDate)
{
    const DealFields deal
        = MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate);
    // The time-stamp flag is ignored, because insertDeal asks the writer itself for the new
    // period.
    return moveToPeriod(db, baseFolderPath, oldPeriod, newPeriod, oldNo, deal).text;
}

DealDatabase::WriteResult DealDatabase::moveToPeriod(const DbConnection& db, const QString& baseFolderPath,
    const QString& oldPeriod, const QString& newPeriod, const QString& oldNo, const DealFields& deal)
{
    // The moved deal is a new deal of the new period: a new row, not a correction row.
    const WriteResult inserted = insertDeal(db, baseFolderPath, newPeriod, deal, false);
    if (!inserted.ok())
        return inserted;

    FaultPoints::Reach("move.inserted");

    // The marker carries the new period and number into deleteDealImpl, which adds the old row's
    // values and hands back the written marker.
    PendingMarker movedOut;
    movedOut.movedOut = DeletedDeal();
    movedOut.movedOut->newPeriod = newPeriod;
    movedOut.movedOut->newNo = inserted.recordNo;
    // The reason appended to the old remark names the new period.
    const QString reason = newPeriod + QStringLiteral("へ");
    const QString deleted = deleteDealImpl(baseFolderPath, oldPeriod, oldNo, reason, &movedOut);
    if (deleted != QLatin1String("OK")) {
        // The old version could not be deleted, so the row just inserted in the new period is
        // removed on the caller's connection.
        RollBackInsertedFilePathRecord(baseFolderPath, db, newPeriod, inserted.recordNo);
        return { deleted, QString(), QString() };
    }
    FaultPoints::Reach("move.old-deleted");

    // The old version is deleted and committed; its marker stays until the new
    // period's transaction ends. Should that not commit, the deal comes back.
    auto settle = [this, baseFolderPath, oldPeriod, movedOut](bool committed) {
        // The old period's marker path is dropped from m_liveMarkers before settling, whatever the
        // outcome.
        m_liveMarkers.remove(
            StoredItemPath(baseFolderPath, oldPeriod, PeriodRecovery::MarkerName(movedOut.recordNo)).path);
        QString error;
        // On failure the marker stays on disk, and only a message is shown.
        if (!settleMovedOut(nullptr, baseFolderPath, oldPeriod, movedOut, committed, &error)) {
            Ui()->MessageBox(QStringLiteral("cannot settle the move of NO='") + movedOut.recordNo
                + QStringLiteral("' out of ") + oldPeriod + QStringLiteral(" (it is settled at the next start): ")
                + error);
            return;
        }
        // The folder is forgotten only after a successful settlement.
        ForgetSettledFolder(baseFolderPath);
    };
    // Inside the caller's transaction, settling waits until that transaction ends and reports
    // whether it committed.
    if (db->InTransaction()) {
        db->OnTransactionEnded(std::move(settle));
    } else if (const std::optional<bool> arrived = DealRows::RowExists(db, inserted.recordNo)) {
        // No transaction of the caller's: the new row is in or not already.
        settle(*arrived);
    } else {
        // Which it is cannot be told now; the next start settles the marker.
        m_liveMarkers.remove(
            StoredItemPath(baseFolderPath, oldPeriod, PeriodRecovery::MarkerName(movedOut.recordNo)).path);
    }
    // The result is that of the insert into the new period, with its number and placed item.
    return inserted;
}
