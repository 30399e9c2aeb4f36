#include "store/DocumentStore.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "store/StoreFiles.h"
#include "store/tsa/TimeStampedPdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// The writers with time stamping: a deal folder holding the document (or the
// ZIP archive of a folder) beside its signed, time-stamped PDF.

namespace {

const QString kCreateFolderError = QStringLiteral("NG:CreateFolder Error: ");
const QString kTimeStampError = QStringLiteral("NG:Failed to TimeStamp Error");
const QString kPdfMoveError = QStringLiteral("NG:tsaPDF.CopyTo Error: ");
const QString kCopyError = QStringLiteral("NG:CopyTo Error: ");
const QString kCompressError = QStringLiteral("NG:CompressFolder Error: ");

QString itemName(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// Creates the deal folder, which must not exist yet (a folder already there
// belongs to someone else and is never taken over or removed).
bool createDealFolder(const QString& path, QString* error)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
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
    if (!dealFolder.ok())
        return StoreResult::Failed((previouslyTimeStamped ? kCopyError : kCreateFolderError) + dealFolder.error);
    const StoredPathResult storedDocument = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!storedDocument.ok())
        return StoreResult::Failed((previouslyTimeStamped ? kCopyError : kCreateFolderError) + storedDocument.error);
    const QString pdfName = QStringLiteral("ts_") + RemoveExtension(name) + QStringLiteral(".pdf");
    const QString storedPdf = dealFolder.path + QLatin1Char('/') + pdfName;

    const DigestResult digest = ItemDigest(deal.hash, deal.document);
    if (!digest.ok())
        return StoreResult::Failed(kCopyError + digest.error);

    const QString inserted = DealRows::Insert(target.db, target.recordNo, deal, filePath, digest.tag, isUpdate);
    if (!inserted.isEmpty())
        return StoreResult::Failed(inserted);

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
    if (pdf.isEmpty()) {
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kTimeStampError);
    }
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error)) {
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kPdfMoveError + error);
    }
    if (!StoreFiles::CopyFile(deal.document, storedDocument.path, &error)) {
        StoreFiles::RemoveItem(storedPdf);
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kCopyError + error);
    }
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
    if (!dealFolder.ok() || !storedArchive.ok()) {
        StoreFiles::RemoveItem(archive);
        return StoreResult::Failed(kCreateFolderError + (dealFolder.ok() ? storedArchive.error : dealFolder.error));
    }
    const QString storedPdf = dealFolder.path + QStringLiteral("/ts_") + folderName + QStringLiteral(".pdf");

    const DigestResult digest = ItemDigest(deal.hash, archive);
    if (!digest.ok()) {
        StoreFiles::RemoveItem(archive);
        return StoreResult::Failed(kCompressError + digest.error);
    }

    const QString inserted = DealRows::Insert(target.db, target.recordNo, deal, filePath, digest.tag, isUpdate);
    if (!inserted.isEmpty()) {
        StoreFiles::RemoveItem(archive);
        return StoreResult::Failed(inserted);
    }

    QString error;
    if (!createDealFolder(dealFolder.path, &error)) {
        StoreFiles::RemoveItem(archive);
        return StoreResult::Failed(kCreateFolderError + error);
    }

    const QString pdf = CreateTimeStampedPdf(*this, archive);
    if (pdf.isEmpty()) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kTimeStampError);
    }
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error)) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kPdfMoveError + error);
    }
    if (!StoreFiles::MoveFile(archive, storedArchive.path, &error)) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(storedPdf);
        StoreFiles::RemoveItem(dealFolder.path);
        return StoreResult::Failed(kCopyError + error);
    }
    return StoreResult::Placed(dealFolder.path);
}
