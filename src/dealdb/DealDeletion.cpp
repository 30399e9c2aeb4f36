/*
 * Deletes a deal by marking its current row "DELETE" and hiding its stored item by renaming it
 * with a leading ".", so that the row's new FilePath, "." plus the old one, names the item again.
 * The row and the rename share one transaction on the period's own connection. A pending marker is
 * written, and settleWhenEnded is registered, before the row or the folder is touched, so the
 * folder is brought back in line however the transaction ends. DeleteDeal is the public entry
 * point. moveToPeriod calls deleteDealImpl with a marker that carries undo data in and receives
 * the written marker back.
 */
#include "dealdb/DealDatabase.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/WallClock.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Renames without replacing anything that is already there.
bool renameItem(const QString& from, const QString& to)
{
    // Success is a zero return from RenameNoReplace, so an existing target makes the rename fail
    // instead of being overwritten.
    return FileAccess::RenameNoReplace(QFile::encodeName(from), QFile::encodeName(to)) == 0;
}

} // namespace

QString DealDatabase::DeleteDeal(const QString& baseFolderPath, const QString& period, const QString& recordNo,
    const QString& reason, const DbConnection& undoDb, const QString& undoPeriod, const QString& undoNo)
{
    // No marker pointer: a plain delete records no undo data for a move.
    const QString result = deleteDealImpl(baseFolderPath, period, recordNo, reason, nullptr);
    // Any result other than exactly "OK" is an error text. If the caller passed a connection, the
    // row it inserted as undoNo in undoPeriod is removed, so a failed delete leaves no half-done
    // pair.
    if (result != QLatin1String("OK") && undoDb)
        RollBackInsertedFilePathRecord(baseFolderPath, undoDb, undoPeriod, undoNo);
    return result;
}

QString DealDatabase::deleteDealImpl(const QString& baseFolderPath, const QString& period, const QString& recordNo,
    const QString& reason, PendingMarker* moveMarker)
{
    // The row is read and changed in the same base folder whose item is renamed.
    const BaseFolderHold hold(*this, baseFolderPath);
    DbConnection db = ConnectDB(period);
    if (!db)
        return FunctionError;

    // Every failure after Begin goes through fail, which rolls back and closes the connection,
    // then hands back the message. The outcome of Rollback is not checked.
    auto fail = [&db](const QString& text) {
        (void)db->Rollback();
        db->Close();
        return text;
    };

    // No transaction was opened here, so the connection is only closed and nothing is rolled back.
    if (!db->Begin()) {
        const QString message = db->ErrorMessage();
        db->Close();
        return QStringLiteral("begin transaction Error: ") + message;
    }

    QString storedRemark;
    QString storedFilePath;
    QVariant oldRecStatus;
    QVariant oldRecUpdate;
    {
        // Only the current version qualifies (nextNO is NULL). A version that a correction has
        // replaced gives the not-found message.
        auto q = db->Query(QStringLiteral("select DealRemark, FilePath, RecStatus, RecUpdate from Deals "
                                          "where NO = ? and nextNO is NULL"),
            { recordNo });
        // Next runs before HasError is checked, so an error in the first step is seen as well as
        // an error in preparing the query.
        const bool row = q && q->Next();
        if (!q || q->HasError()) {
            const QString message = db->ErrorMessage();
            // The query is released before fail rolls back and closes the connection.
            q.reset();
            return fail(QStringLiteral("select FilePath Error: ") + message);
        }
        if (!row) {
            q.reset();
            return fail(QStringLiteral("NO='") + recordNo + QStringLiteral("' のレコードが見つかりません"));
        }
        storedRemark = q->Value(0).toString();
        storedFilePath = q->Value(1).toString();
        oldRecStatus = q->Value(2);
        oldRecUpdate = q->Value(3);
    }

    // The remark is taken to plain form before the reason is appended in parentheses. An empty
    // reason leaves the remark as it was.
    QString newRemark = UnescapeText(storedRemark);
    if (!reason.isEmpty())
        newRemark += QStringLiteral("(削除理由\uFF1A") + reason + QLatin1Char(')');
    const QString oldFilePath = UnescapeText(storedFilePath);

    // This lookup opens its own connection and shows a message box itself when it fails.
    const auto parts = GetDealDatePartnerPrice(period, recordNo);
    if (!parts)
        return fail(QStringLiteral("GetDealDatePartnerPrice Error: NO='") + recordNo + QLatin1Char('\''));
    // The stem is built from the record number, date, partner and price. The same stem prefixed
    // with "." is the hidden name in the folder case below.
    const QString stem = StoreItemStem(recordNo, parts->value(QStringLiteral("DealDate")),
        parts->value(QStringLiteral("DealPartner")), parts->value(QStringLiteral("DealPrice")));

    const StoredPathResult stemPath = StoredItemPath(baseFolderPath, period, stem);
    // A folder document is recognised by the stem path being a real directory and not a symlink.
    // Anything else is handled as a file named by FilePath.
    const bool folderCase = stemPath.ok() && QFileInfo(stemPath.path).isDir() && !QFileInfo(stemPath.path).isSymLink();

    // Stored form of the dotted path, for example "Docs\a.pdf" becomes ".Docs\a.pdf".
    const QString newFilePath = EscapeText(QLatin1Char('.') + oldFilePath);
    const QString now = WallClock::Current().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    // From here on the period folder may change: the marker comes first, and
    // whatever way the transaction ends, the folder is made to follow it.
    PendingMarker marker;
    marker.recordNo = recordNo;
    // A move fills newPeriod and newNo before the call. Here the old row's values are added in
    // storage form, so the marker can restore the row and rename the item back.
    if (moveMarker) {
        DeletedDeal undo = moveMarker->movedOut.value_or(DeletedDeal());
        undo.recordNo = recordNo;
        undo.oldRecStatus = oldRecStatus;
        undo.oldRecUpdate = oldRecUpdate;
        undo.oldRemark = storedRemark;
        undo.oldFilePath = storedFilePath;
        undo.newFilePath = newFilePath;
        marker.movedOut = undo;
    }
    // Writing the marker is the last step that can fail before anything changes. A failure here
    // rolls back a transaction that has written nothing.
    const QString notMarked = writePendingMarker(baseFolderPath, period, &marker);
    if (!notMarked.isEmpty())
        return fail(QStringLiteral("pending marker Error: ") + notMarked);
    // The final flag tells the settlement whether this delete is part of a move.
    settleWhenEnded(db, baseFolderPath, period, marker, moveMarker != nullptr);

    // The update matches by NO alone. The select above already established that this NO is the
    // current version.
    if (!db->Exec(QStringLiteral("update Deals set RecStatus = 'DELETE', DealRemark = ?, FilePath = ?, "
                                 "RecUpdate = ? where NO = ?"),
            { EscapeText(newRemark), newFilePath, now, recordNo })) {
        return fail(QStringLiteral("update Deals Error: ") + db->ErrorMessage());
    }
    FaultPoints::Reach("delete.row-updated");

    QString from;
    QString to;
    if (folderCase) {
        // The directory is checked again after the row update, just before it is renamed.
        if (!QFileInfo(stemPath.path).isDir())
            return fail(QStringLiteral("フォルダ(") + oldFilePath + QStringLiteral(")が存在しません"));
        const StoredPathResult hidden = StoredItemPath(baseFolderPath, period, QLatin1Char('.') + stem);
        if (!hidden.ok())
            return fail(QStringLiteral("rename Error: (") + oldFilePath + QLatin1Char(')'));
        from = stemPath.path;
        to = hidden.path;
    } else {
        const StoredPathResult item = StoredItemPath(baseFolderPath, period, oldFilePath);
        if (!item.ok() || !FileAccess::ItemExists(item.path))
            return fail(QStringLiteral("ファイル(") + oldFilePath + QStringLiteral(")が存在しません"));
        // The item that gets the leading "." is the first part of FilePath, so
        // that "." + FilePath names the document again.
        const QString first = oldFilePath.section(QLatin1Char('\\'), 0, 0);
        // For "Docs\a.pdf" the item "Docs" becomes ".Docs", and a plain file "a.pdf" becomes
        // ".a.pdf".
        const StoredPathResult top = StoredItemPath(baseFolderPath, period, first);
        const StoredPathResult hidden = StoredItemPath(baseFolderPath, period, QLatin1Char('.') + first);
        if (!top.ok() || !hidden.ok())
            return fail(QStringLiteral("rename Error: (") + oldFilePath + QLatin1Char(')'));
        from = top.path;
        to = hidden.path;
    }
    // The rename refuses to replace an item that already has the hidden name, and then the whole
    // delete is rolled back.
    if (!renameItem(from, to))
        return fail(QStringLiteral("rename Error: (") + oldFilePath + QLatin1Char(')'));
    FaultPoints::Reach("delete.renamed");

    // A failed commit rolls back, and the item gets its old name again.
    if (!db->Commit()) {
        // The error text is read before Close.
        const QString message = db->ErrorMessage();
        db->Close();
        return QStringLiteral("commit Error: ") + message;
    }
    db->Close();
    // Only on success does the caller's marker become the written one with its undo data, which
    // moveToPeriod then settles.
    if (moveMarker)
        *moveMarker = marker;
    return QStringLiteral("OK");
}
