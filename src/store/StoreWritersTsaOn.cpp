#include "store/DocumentStore.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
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

QString DocumentStore::InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    const QString stem = StoreItemStem(recordNo, dealDate, dealPartner, dealPrice);
    const QString name = itemName(document);
    const QString filePath = stem + QLatin1Char('\\') + name;

    // The places on disk are settled before anything is written.
    const StoredPathResult dealFolder = StoredItemPath(baseFolderPath, period, stem);
    if (!dealFolder.ok())
        return (previouslyTimeStamped ? kCopyError : kCreateFolderError) + dealFolder.error;
    const StoredPathResult storedDocument = StoredItemPath(baseFolderPath, period, filePath);
    if (!storedDocument.ok())
        return (previouslyTimeStamped ? kCopyError : kCreateFolderError) + storedDocument.error;
    const QString pdfName = QStringLiteral("ts_") + RemoveExtension(name) + QStringLiteral(".pdf");
    const QString storedPdf = dealFolder.path + QLatin1Char('/') + pdfName;

    const DigestResult digest = ItemDigest(hash, document);
    if (!digest.ok())
        return kCopyError + digest.error;

    const QString inserted = InsertDealRow(db, recordNo, dealType, dealDate, dealName, dealPartner, dealRemark,
        dealPrice, filePath, digest.tag, regDate, isUpdate);
    if (!inserted.isEmpty())
        return inserted;

    // A document of an earlier time-stamped deal keeps its stamp: the deal
    // folder is carried over whole and no authority is asked.
    if (previouslyTimeStamped) {
        const QString copied = CopyTimeStampedDealFolder(document, dealFolder.path);
        return copied.isEmpty() ? QStringLiteral("OK") : copied;
    }

    QString error;
    if (!createDealFolder(dealFolder.path, &error))
        return kCreateFolderError + error;

    const QString pdf = CreateTimeStampedPdf(*this, document);
    if (pdf.isEmpty()) {
        StoreFiles::RemoveItem(dealFolder.path);
        return kTimeStampError;
    }
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error)) {
        StoreFiles::RemoveItem(dealFolder.path);
        return kPdfMoveError + error;
    }
    if (!StoreFiles::CopyFile(document, storedDocument.path, &error)) {
        StoreFiles::RemoveItem(storedPdf);
        StoreFiles::RemoveItem(dealFolder.path);
        return kCopyError + error;
    }
    return QStringLiteral("OK");
}

QString DocumentStore::InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool, const QString& regDate, bool isUpdate)
{
    QString archive;
    const QString zipped = ZipFolderToTemp(document, &archive);
    if (!zipped.isEmpty())
        return zipped;

    const QString folderName = itemName(document);
    const QString zipName = folderName + QStringLiteral(".zip");
    const QString stem = StoreItemStem(recordNo, dealDate, dealPartner, dealPrice);
    const QString filePath = stem + QLatin1Char('\\') + zipName;

    const StoredPathResult dealFolder = StoredItemPath(baseFolderPath, period, stem);
    const StoredPathResult storedArchive = StoredItemPath(baseFolderPath, period, filePath);
    if (!dealFolder.ok() || !storedArchive.ok()) {
        StoreFiles::RemoveItem(archive);
        return kCreateFolderError + (dealFolder.ok() ? storedArchive.error : dealFolder.error);
    }
    const QString storedPdf = dealFolder.path + QStringLiteral("/ts_") + folderName + QStringLiteral(".pdf");

    const DigestResult digest = ItemDigest(hash, archive);
    if (!digest.ok()) {
        StoreFiles::RemoveItem(archive);
        return kCompressError + digest.error;
    }

    const QString inserted = InsertDealRow(db, recordNo, dealType, dealDate, dealName, dealPartner, dealRemark,
        dealPrice, filePath, digest.tag, regDate, isUpdate);
    if (!inserted.isEmpty()) {
        StoreFiles::RemoveItem(archive);
        return inserted;
    }

    QString error;
    if (!createDealFolder(dealFolder.path, &error)) {
        StoreFiles::RemoveItem(archive);
        return kCreateFolderError + error;
    }

    const QString pdf = CreateTimeStampedPdf(*this, archive);
    if (pdf.isEmpty()) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(dealFolder.path);
        return kTimeStampError;
    }
    if (!StoreFiles::MoveFile(pdf, storedPdf, &error)) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(dealFolder.path);
        return kPdfMoveError + error;
    }
    if (!StoreFiles::MoveFile(archive, storedArchive.path, &error)) {
        StoreFiles::RemoveItem(archive);
        StoreFiles::RemoveItem(storedPdf);
        StoreFiles::RemoveItem(dealFolder.path);
        return kCopyError + error;
    }
    return QStringLiteral("OK");
}
