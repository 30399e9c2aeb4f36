#include "store/DocumentStore.h"

#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "store/StoreFiles.h"
#include "store/StoreWriterSteps.h"
#include "store/tsa/TimeStampedPdf.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// The writers with time stamping: a deal folder holding the document (or the
// ZIP archive of a folder) beside its signed, time-stamped PDF.

using namespace StoreWriterSteps;

namespace {

const QString kCreateFolderError = QStringLiteral("NG:CreateFolder Error: ");
const QString kTimeStampError = QStringLiteral("NG:Failed to TimeStamp Error");
const QString kPdfMoveError = QStringLiteral("NG:tsaPDF.CopyTo Error: ");

// Creates the deal folder, which must not exist yet (a folder already there
// belongs to someone else and is never taken over or removed).
bool createDealFolder(const QString& path, QString* error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    *error = FileAccess::ErrnoText(errno);
    return false;
}

} // namespace

StoreResult DocumentStore::writeFileTsaOn(
    const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    const QString stem = StoreItemStem(target.recordNo, deal.dealDate, deal.dealPartner, deal.dealPrice);
    const QString name = itemName(deal.document);
    const QString filePath = stem + QLatin1Char('\\') + name;

    // The places on disk are settled before anything is written.
    const StoredPathResult dealFolder = StoredItemPath(target.baseFolderPath, target.period, stem);
    const StoredPathResult storedDocument = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!dealFolder.ok() || !storedDocument.ok())
        return StoreResult::Failed((previouslyTimeStamped ? kCopyError : kCreateFolderError)
            + (dealFolder.ok() ? storedDocument.error : dealFolder.error));
    const QString storedPdf = dealFolder.path + QStringLiteral("/ts_") + RemoveExtension(name) + QStringLiteral(".pdf");

    const QString notInserted = insertRow(target, deal, filePath, isUpdate, deal.document, kCopyError);
    if (!notInserted.isEmpty())
        return StoreResult::Failed(notInserted);

    // A document of an earlier time-stamped deal keeps its stamp: the deal
    // folder is carried over whole and no authority is asked.
    if (previouslyTimeStamped) {
        const QString copied = CopyTimeStampedDealFolder(deal.document, dealFolder.path);
        return copied.isEmpty() ? StoreResult::Placed(dealFolder.path) : StoreResult::Failed(copied);
    }

    QString error;
    if (!createDealFolder(dealFolder.path, &error))
        return StoreResult::Failed(kCreateFolderError + error);

    const QString pdf = CreateTimeStampedPdf(*this, deal.document);
    if (pdf.isEmpty())
        return failedAfterRemoving(kTimeStampError, { dealFolder.path });
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error))
        return failedAfterRemoving(kPdfMoveError + error, { dealFolder.path });
    if (!StoreFiles::CopyFile(deal.document, storedDocument.path, &error))
        return failedAfterRemoving(kCopyError + error, { storedPdf, dealFolder.path });
    return StoreResult::Placed(dealFolder.path);
}

StoreResult DocumentStore::writeFolderTsaOn(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    QString archive;
    const QString zipped = ZipFolderToTemp(deal.document, &archive);
    if (!zipped.isEmpty())
        return StoreResult::Failed(zipped);

    const QString folderName = itemName(deal.document);
    const QString zipName = folderName + QStringLiteral(".zip");
    const QString stem = StoreItemStem(target.recordNo, deal.dealDate, deal.dealPartner, deal.dealPrice);
    const QString filePath = stem + QLatin1Char('\\') + zipName;

    const StoredPathResult dealFolder = StoredItemPath(target.baseFolderPath, target.period, stem);
    const StoredPathResult storedArchive = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!dealFolder.ok() || !storedArchive.ok())
        return failedAfterRemoving(
            kCreateFolderError + (dealFolder.ok() ? storedArchive.error : dealFolder.error), { archive });
    const QString storedPdf = dealFolder.path + QStringLiteral("/ts_") + folderName + QStringLiteral(".pdf");

    const QString notInserted = insertRow(target, deal, filePath, isUpdate, archive, kCompressError);
    if (!notInserted.isEmpty())
        return failedAfterRemoving(notInserted, { archive });

    QString error;
    if (!createDealFolder(dealFolder.path, &error))
        return failedAfterRemoving(kCreateFolderError + error, { archive });

    const QString pdf = CreateTimeStampedPdf(*this, archive);
    if (pdf.isEmpty())
        return failedAfterRemoving(kTimeStampError, { archive, dealFolder.path });
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error))
        return failedAfterRemoving(kPdfMoveError + error, { archive, dealFolder.path });
    if (!StoreFiles::MoveFile(archive, storedArchive.path, &error))
        return failedAfterRemoving(kCopyError + error, { archive, storedPdf, dealFolder.path });
    return StoreResult::Placed(dealFolder.path);
}
