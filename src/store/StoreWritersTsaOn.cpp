#include "store/DocumentStore.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "store/DocumentSnapshot.h"
#include "store/StoreFiles.h"
#include "store/StoreWriterSteps.h"
#include "store/tsa/TimeStampedPdf.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

// The writers with time stamping: a deal folder holding the document (or the
// ZIP archive of a folder) beside its signed, time-stamped PDF.

using namespace StoreWriterSteps;

namespace {

const QString kCreateFolderError = QStringLiteral("NG:CreateFolder Error: ");
const QString kTimeStampError = QStringLiteral("NG:Failed to TimeStamp Error");
const QString kPdfMoveError = QStringLiteral("NG:tsaPDF.CopyTo Error: ");

} // namespace

// The snapshot folder becomes the deal folder: the document (or archive) is
// renamed there to its own name, the signed PDF made from it is moved in beside
// it, and the folder, complete, is renamed into the period folder. The row is
// inserted before the authority is asked, and the deal folder appears last.
StoreResult DocumentStore::writeTimeStamped(const StoreTarget& target, const DealFields& deal, bool ofFolder,
    const QString& documentName, const QString& pdfName, bool isUpdate)
{
    QString refusal;
    const QString stem = stemOf(target, deal, &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    const QString filePath = stem + QLatin1Char('\\') + documentName;
    const StoredPathResult dealFolder = StoredItemPath(target.baseFolderPath, target.period, stem);
    const StoredPathResult storedDocument = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!dealFolder.ok() || !storedDocument.ok())
        return StoreResult::Failed(kCreateFolderError + (dealFolder.ok() ? storedDocument.error : dealFolder.error));
    const QString periodFolder = QFileInfo(dealFolder.path).absolutePath();

    DocumentSnapshot snapshot;
    const QString notTaken = snapshotFor(deal, ofFolder, periodFolder, { stem, documentName, pdfName }, &snapshot);
    if (!notTaken.isEmpty())
        return StoreResult::Failed(notTaken);
    SnapshotKeeper keeper(snapshot);
    FaultPoints::Reach("snapshot.copied");

    QString error;
    // The stamp names the document as it is stored.
    const QString document = snapshot.folder + QLatin1Char('/') + documentName;
    if (document != snapshot.item && !StoreFiles::RenameIntoPlace(snapshot.item, document, &error))
        return StoreResult::Failed(kCopyError + error);
    QString failed = DocumentSnapshots::CheckUnchanged(deal.document, snapshot);
    if (failed.isEmpty())
        failed = insertRow(target, deal, filePath, isUpdate, snapshot.digest);
    // A folder already standing under the deal's name is never taken over or
    // removed; no authority is asked for it.
    if (failed.isEmpty())
        failed = checkFree(dealFolder.path, kCreateFolderError);
    if (!failed.isEmpty())
        return StoreResult::Failed(failed);
    FaultPoints::Reach("row.inserted");

    const QString pdf = CreateTimeStampedPdf(*this, document);
    if (pdf.isEmpty())
        return StoreResult::Failed(kTimeStampError);
    const QString storedPdf = snapshot.folder + QLatin1Char('/') + pdfName;
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error))
        return StoreResult::Failed(kPdfMoveError + error);
    if (::chmod(QFile::encodeName(storedPdf).constData(), 0600) != 0 || !FileAccess::SyncFolder(snapshot.folder))
        return StoreResult::Failed(kPdfMoveError + StoreFiles::SystemMessage(errno, storedPdf));
    FaultPoints::Reach("stamp.made");

    failed = DocumentSnapshots::CheckUnchanged(deal.document, snapshot);
    if (!failed.isEmpty())
        return StoreResult::Failed(failed);
    if (!StoreFiles::RenameIntoPlace(snapshot.folder, dealFolder.path, &error))
        return StoreResult::Failed(kCopyError + error);
    FaultPoints::Reach("item.placed");
    return StoreResult::Placed(dealFolder.path);
}

StoreResult DocumentStore::writeFileTsaOn(
    const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    // A document of an earlier time-stamped deal keeps its stamp.
    if (previouslyTimeStamped)
        return carryOverTimeStampedFolder(target, deal, isUpdate);
    QString refusal;
    const QString name = namePartOf(itemName(deal.document), &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    return writeTimeStamped(
        target, deal, false, name, QStringLiteral("ts_") + RemoveExtension(name) + QStringLiteral(".pdf"), isUpdate);
}

StoreResult DocumentStore::writeFolderTsaOn(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    QString refusal;
    const QString name = namePartOf(itemName(deal.document), &refusal);
    if (!refusal.isEmpty())
        return StoreResult::Failed(refusal);
    return writeTimeStamped(target, deal, true, name + QStringLiteral(".zip"),
        QStringLiteral("ts_") + name + QStringLiteral(".pdf"), isUpdate);
}
