/*
 * Copies a deal's document into the store and records it as a database row, and holds the steps
 * that every store writer shares. Each positional Insert… entry point packs its arguments into a
 * StoreTarget and DealFields and calls one of four kind-specific writers, which WriteDeal also
 * picks between. The writer without stamping settles names and the place first, then gets a
 * snapshot, checks that the document is unchanged, inserts the row, and only then renames the
 * snapshot item into the period folder. The carry-over writer copies the whole folder that holds
 * an earlier stamped document through a temporary folder instead. From the moment a snapshot or
 * copy exists, a SnapshotKeeper is held over it while later steps can still fail.
 */
#include "store/DocumentStore.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "store/DocumentSnapshot.h"
#include "store/StoreFiles.h"
#include "store/StoreWriterSteps.h"
#include "store/StoredNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

// The writers without time stamping, the carrying over of a previously
// time-stamped deal folder, and the steps every writer shares.

using namespace StoreWriterSteps;

// cleanPath drops a trailing "/", so "a/b/" and "a/b" both give "b".
QString StoreWriterSteps::itemName(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

QString StoreWriterSteps::stemOf(const StoreTarget& target, const DealFields& deal, QString* refusal)
{
    // The stem is built from the record number, date, partner and price, then put through the same
    // text rule as any other name part.
    return namePartOf(StoreItemStem(target.recordNo, deal.dealDate, deal.dealPartner, deal.dealPrice), refusal);
}

// *refusal is written only on a refusal and never cleared on success. Callers can therefore run
// several checks into one string and test it once, as carryOverTimeStampedFolder does with the
// stem and the name.
QString StoreWriterSteps::namePartOf(const QString& part, QString* refusal)
{
    QString mapped;
    const QString why = StoredNames::CheckPart(part, &mapped);
    if (!why.isEmpty()) {
        *refusal = kCopyError + why;
        return {};
    }
    return mapped;
}

QString StoreWriterSteps::checkLengths(const QString& periodFolder, const QStringList& names)
{
    // Stops at the first name over the limit, so the order of names decides which one is reported.
    for (const QString& name : names) {
        const QString tooLong = StoredNames::CheckLength(name, periodFolder);
        if (!tooLong.isEmpty())
            return kCopyError + tooLong;
    }
    return {};
}

QString StoreWriterSteps::checkFree(const QString& place, const QString& failurePrefix)
{
    struct stat st { };
    // lstat counts any entry as taken, even a symbolic link that points nowhere. Any lstat
    // failure, not just a missing entry, lets the place count as free.
    if (::lstat(QFile::encodeName(place).constData(), &st) == 0)
        return failurePrefix + StoreFiles::SystemMessage(EEXIST, place);
    return {};
}

QString StoreWriterSteps::snapshotFor(const DealFields& deal, bool ofFolder, const QString& periodFolder,
    const QStringList& storedNames, DocumentSnapshot* snapshot)
{
    // Lengths come first, so a name that cannot fit fails before any snapshot is taken or reused.
    const QString unfit = checkLengths(periodFolder, storedNames);
    if (!unfit.isEmpty())
        return unfit;
    const DocumentSnapshot& prepared = deal.snapshot;
    if (prepared.prepared()) {
        // A prepared snapshot of the other kind (file against folder) means the document is no
        // longer what the duplicate check saw.
        if (prepared.ofFolder != ofFolder)
            return DocumentSnapshots::ChangedText(deal.document);
        struct stat st { };
        // The prepared snapshot is reused only when its folder sits directly in this period folder
        // (compared as text) and its item is still a regular file. Otherwise a fresh one is taken
        // in the period folder.
        if (QFileInfo(prepared.folder).absolutePath() == periodFolder
            && ::lstat(QFile::encodeName(prepared.item).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            *snapshot = prepared;
            return {};
        }
    }
    QString error;
    if (!DocumentSnapshots::Take(deal.document, ofFolder, periodFolder, snapshot, &error))
        return error;
    // The fresh snapshot must match the digest the duplicate check hashed. If it does not, it is
    // removed here, so no second copy is left behind.
    if (prepared.prepared() && snapshot->digest != prepared.digest) {
        StoreFiles::RemoveItem(snapshot->folder);
        return DocumentSnapshots::ChangedText(deal.document);
    }
    return {};
}

QString StoreWriterSteps::insertRow(
    const StoreTarget& target, const DealFields& deal, const QString& filePath, bool isUpdate, const QString& digest)
{
    // A non-empty deal.hash always wins over the digest passed in.
    return DealRows::Insert(
        target.db, target.recordNo, deal, filePath, deal.hash.isEmpty() ? digest : deal.hash, isUpdate);
}

QString DocumentStore::NameExtension(const QString& fileName)
{
    // Takes the text after the last dot: "a.tar.gz" gives "gz", ".bashrc" gives "bashrc", and both
    // "README" and "a." give an empty string.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

bool DocumentStore::IsTimeStampedPdfName(const QString& fileName)
{
    // Only the three-letter prefix is tested, in any case. "TS_x.pdf" and "ts_notes.txt" both
    // match, while "ts" is too short.
    return fileName.size() >= 3 && fileName.left(3).compare(QLatin1String("ts_"), Qt::CaseInsensitive) == 0;
}

// ---------------------------------------------------------------------------
// The positional writers and the dispatch

QString DocumentStore::InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    // The positional entry points keep only the result's text and drop the rest of the
    // StoreResult.
    return writeFileTsaOff({ db, recordNo, baseFolderPath, period },
        MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate),
        previouslyTimeStamped, isUpdate)
        .text;
}

// The unnamed flag (previously time stamped) has no effect on a folder, since only a file's deal
// folder is carried over.
QString DocumentStore::InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool, const QString& regDate, bool isUpdate)
{
    return writeFolderTsaOff({ db, recordNo, baseFolderPath, period },
        MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate),
        isUpdate)
        .text;
}

QString DocumentStore::InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    return writeFileTsaOn({ db, recordNo, baseFolderPath, period },
        MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate),
        previouslyTimeStamped, isUpdate)
        .text;
}

QString DocumentStore::InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool, const QString& regDate, bool isUpdate)
{
    return writeFolderTsaOn({ db, recordNo, baseFolderPath, period },
        MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate),
        isUpdate)
        .text;
}

StoreResult DocumentStore::WriteDeal(
    StoreWriterKind kind, const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    switch (kind) {
    case StoreWriterKind::FileTsaOff:
        return writeFileTsaOff(target, deal, previouslyTimeStamped, isUpdate);
    case StoreWriterKind::FileTsaOn:
        return writeFileTsaOn(target, deal, previouslyTimeStamped, isUpdate);
    case StoreWriterKind::FolderTsaOff:
        return writeFolderTsaOff(target, deal, isUpdate);
    case StoreWriterKind::FolderTsaOn:
        return writeFolderTsaOn(target, deal, isUpdate);
    }
    // Reached only for a kind value outside the four enumerators.
    return StoreResult::Failed(QStringLiteral("NG:no store writer"));
}

// ---------------------------------------------------------------------------
// Without time stamping

StoreResult DocumentStore::writeFileTsaOff(
    const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    // An earlier stamped document keeps its deal folder even with stamping off.
    if (previouslyTimeStamped)
        return carryOverTimeStampedFolder(target, deal, isUpdate);
    QString refusal;
    // Only the extension of the document's name goes into the stored name; a name without a dot
    // gives the bare stem.
    const QString extension = namePartOf(NameExtension(itemName(deal.document)), &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    return writeWithoutStamp(target, deal, false, extension, isUpdate);
}

StoreResult DocumentStore::writeFolderTsaOff(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    // The archive the duplicate check made and hashed is the one stored.
    return writeWithoutStamp(target, deal, true, QStringLiteral("zip"), isUpdate);
}

// The copy of a file (or the archive of a folder) becomes the stored item
// stem + "." + extension (the bare stem without an extension).
StoreResult DocumentStore::writeWithoutStamp(
    const StoreTarget& target, const DealFields& deal, bool ofFolder, const QString& extension, bool isUpdate)
{
    // The names and the place on disk are settled before anything is written.
    QString refusal;
    const QString stem = stemOf(target, deal, &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    // For example, stem "S" with extension "pdf" gives "S.pdf"; an empty extension leaves "S".
    const QString filePath = extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
    // StoredItemPath resolves FilePath under the base folder and period; its parent directory is
    // the period folder used for every check below.
    const StoredPathResult placed = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!placed.ok())
        return StoreResult::Failed(kCopyError + placed.error);
    const QString periodFolder = QFileInfo(placed.path).absolutePath();

    DocumentSnapshot snapshot;
    // Only filePath lands in the period folder here, so it is the one name whose length is
    // checked.
    const QString notTaken = snapshotFor(deal, ofFolder, periodFolder, { filePath }, &snapshot);
    if (!notTaken.isEmpty())
        return StoreResult::Failed(notTaken);
    SnapshotKeeper keeper(snapshot);
    FaultPoints::Reach("snapshot.copied");

    // The document is checked against the snapshot before the row is inserted, so the row's digest
    // belongs to the document as it still stands.
    QString failed = DocumentSnapshots::CheckUnchanged(deal.document, snapshot);
    if (failed.isEmpty())
        failed = insertRow(target, deal, filePath, isUpdate, snapshot.digest);
    if (!failed.isEmpty())
        return StoreResult::Failed(failed);
    FaultPoints::Reach("row.inserted");

    // An item already there is never replaced; the document must still be the one copied.
    failed = checkFree(placed.path, kCopyError);
    if (failed.isEmpty())
        failed = DocumentSnapshots::CheckUnchanged(deal.document, snapshot);
    if (!failed.isEmpty())
        return StoreResult::Failed(failed);
    QString error;
    // The snapshot item is renamed straight to its final path; nothing is copied at this point.
    if (!StoreFiles::RenameIntoPlace(snapshot.item, placed.path, &error))
        return StoreResult::Failed(kCopyError + error);
    // The keeper lets go only after the rename succeeded; every earlier return leaves the snapshot
    // to it.
    keeper.reset();
    FaultPoints::Reach("item.placed");
    return StoreResult::Placed(placed.path);
}

// A document of an earlier time-stamped deal keeps its stamp: the deal folder
// holding it is copied whole, through a temporary folder in the period folder,
// and renamed to the new stem. No authority is asked.
StoreResult DocumentStore::carryOverTimeStampedFolder(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    QString refusal;
    // A refusal from the stem survives the namePartOf call below, so one test after both catches
    // either.
    const QString stem = stemOf(target, deal, &refusal);
    const QString name = itemName(deal.document);
    const QString storedName = namePartOf(name, &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    // FilePath separates the deal folder and the document with a backslash, as the stamped writer
    // does.
    const QString filePath = stem + QLatin1Char('\\') + storedName;
    const StoredPathResult dealFolder = StoredItemPath(target.baseFolderPath, target.period, stem);
    const StoredPathResult inner = StoredItemPath(target.baseFolderPath, target.period, filePath);
    // Both the deal folder and the document inside it must resolve; the deal folder's error is
    // reported first.
    if (!dealFolder.ok() || !inner.ok())
        return StoreResult::Failed(kCopyError + (dealFolder.ok() ? inner.error : dealFolder.error));
    const QString periodFolder = QFileInfo(dealFolder.path).absolutePath();
    // The stem and the document's name are both checked against the period folder's limit before
    // anything is copied.
    const QString unfit = checkLengths(periodFolder, { stem, storedName });
    if (!unfit.isEmpty())
        return StoreResult::Failed(unfit);

    QString copy;
    QString error;
    // The folder that holds the document is copied whole into a temporary folder inside the period
    // folder, and copy receives its path.
    if (!StoreFiles::CopyFolderToTemporary(
            QFileInfo(QDir::cleanPath(deal.document)).absolutePath(), periodFolder, &copy, &error))
        return StoreResult::Failed(kCopyError + error);
    DocumentSnapshot snapshot;
    // Only the folder is set, so the keeper covers the whole temporary copy.
    snapshot.folder = copy;
    SnapshotKeeper keeper(snapshot);
    // The row's FilePath names the document inside the copy: a copy without it
    // (the document vanished, or was no regular file) is no stored deal.
    const QString copied = copy + QLatin1Char('/') + name;
    struct stat st { };
    if (::lstat(QFile::encodeName(copied).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return StoreResult::Failed(
            kCopyError + QStringLiteral("the document is missing from the deal folder: ") + deal.document);
    // A name written before the text rule's mapping takes its mapped form, which FilePath names.
    const QString document = copy + QLatin1Char('/') + storedName;
    // The rename runs only when the text rule changed the name, so the copied file then carries
    // the name FilePath uses.
    if (storedName != name && !StoreFiles::RenameIntoPlace(copied, document, &error))
        return StoreResult::Failed(kCopyError + error);
    QString digest;
    // The file is hashed only when no hash came with the deal; otherwise the empty digest is
    // passed and insertRow uses deal.hash.
    if (deal.hash.isEmpty()) {
        const DigestResult formed = GetFileSHA256(document);
        if (!formed.ok())
            return StoreResult::Failed(kCopyError + formed.error);
        digest = formed.tag;
    }
    // errno is read right after the failed sync, before any other call can change it.
    if (!FileAccess::SyncFolder(copy))
        return StoreResult::Failed(kCopyError + StoreFiles::SystemMessage(errno, copy));
    FaultPoints::Reach("snapshot.copied");

    // The row goes in first; a taken deal folder is found only after it, and the caller rolls the
    // row back.
    QString failed = insertRow(target, deal, filePath, isUpdate, digest);
    if (failed.isEmpty())
        failed = checkFree(dealFolder.path, kCopyError);
    if (!failed.isEmpty())
        return StoreResult::Failed(failed);
    FaultPoints::Reach("row.inserted");

    // The whole temporary folder is renamed to the deal folder's name, so the deal folder appears
    // complete in one step.
    if (!StoreFiles::RenameIntoPlace(copy, dealFolder.path, &error))
        return StoreResult::Failed(kCopyError + error);
    FaultPoints::Reach("item.placed");
    return StoreResult::Placed(dealFolder.path);
}
