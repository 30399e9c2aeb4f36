#include "store/DocumentStore.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "store/StoreFiles.h"
#include "store/StoreWriterSteps.h"
#include "store/ZipCompressClass.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The writers without time stamping, and the steps every writer shares.

using namespace StoreWriterSteps;

QString StoreWriterSteps::itemName(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

QString StoreWriterSteps::insertRow(const StoreTarget& target, const DealFields& deal, const QString& filePath,
    bool isUpdate, const QString& digestedFile, const QString& digestError)
{
    QString tag = deal.hash;
    if (tag.isEmpty()) {
        const DigestResult digest = GetFileSHA256(digestedFile);
        if (!digest.ok())
            return digestError + digest.error;
        tag = digest.tag;
    }
    return DealRows::Insert(target.db, target.recordNo, deal, filePath, tag, isUpdate);
}

StoreResult StoreWriterSteps::failedAfterRemoving(const QString& text, std::initializer_list<QString> items)
{
    for (const QString& item : items)
        StoreFiles::RemoveItem(item);
    return StoreResult::Failed(text);
}

QString DocumentStore::StoreItemStem(
    const QString& recordNo, const QString& dealDate, const QString& dealPartner, qint64 dealPrice)
{
    return recordNo + QLatin1Char('_') + dealDate + QLatin1Char('_') + dealPartner + QLatin1Char('_')
        + QString::number(dealPrice);
}

QString DocumentStore::NameExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

bool DocumentStore::IsTimeStampedPdfName(const QString& fileName)
{
    return fileName.size() >= 3 && fileName.left(3).compare(QLatin1String("ts_"), Qt::CaseInsensitive) == 0;
}

QString DocumentStore::ZipFolderToTemp(const QString& folder, QString* archive)
{
    const QString temp = TempFolder();
    if (temp.isEmpty())
        return kCompressError + QStringLiteral("no temporary folder");
    const QString path = temp + itemName(folder) + QStringLiteral(".zip");
    ZipCompressClass zip;
    QString error;
    if (!zip.CompressFolder(folder, path, &error))
        return kCompressError + error;
    if (archive)
        *archive = path;
    return {};
}

QString DocumentStore::CopyTimeStampedDealFolder(const QString& document, const QString& target)
{
    const QString dealFolder = QFileInfo(QDir::cleanPath(document)).absolutePath();
    QString error;
    if (!StoreFiles::CopyFolder(dealFolder, target, &error))
        return kCopyError + error;
    // The row's FilePath names the document inside the copy: a copy without it
    // (the document vanished, or was no regular file) is no stored deal.
    const QString copied = target + QLatin1Char('/') + itemName(document);
    struct stat st { };
    if (::lstat(QFile::encodeName(copied).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        StoreFiles::RemoveItem(target);
        return kCopyError + QStringLiteral("the document is missing from the deal folder: ") + document;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The documented writers and the dispatch

QString DocumentStore::InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    return writeFileTsaOff({ db, recordNo, baseFolderPath, period },
        MakeDealFields(dealType, dealDate, dealName, dealPartner, dealRemark, dealPrice, document, hash, regDate),
        previouslyTimeStamped, isUpdate)
        .text;
}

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
    return StoreResult::Failed(QStringLiteral("NG:no store writer"));
}

// ---------------------------------------------------------------------------
// Without time stamping

StoreResult DocumentStore::writeFileTsaOff(
    const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    const QString stem = StoreItemStem(target.recordNo, deal.dealDate, deal.dealPartner, deal.dealPrice);
    const QString name = itemName(deal.document);
    QString filePath;
    if (previouslyTimeStamped) {
        filePath = stem + QLatin1Char('\\') + name;
    } else {
        const QString extension = NameExtension(name);
        filePath = extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
    }
    // The place on disk is settled before anything is written.
    const StoredPathResult placed
        = StoredItemPath(target.baseFolderPath, target.period, previouslyTimeStamped ? stem : filePath);
    if (!placed.ok())
        return StoreResult::Failed(kCopyError + placed.error);
    if (previouslyTimeStamped) {
        const StoredPathResult inner = StoredItemPath(target.baseFolderPath, target.period, filePath);
        if (!inner.ok())
            return StoreResult::Failed(kCopyError + inner.error);
    }

    const QString notInserted = insertRow(target, deal, filePath, isUpdate, deal.document, kCopyError);
    if (!notInserted.isEmpty())
        return StoreResult::Failed(notInserted);

    if (previouslyTimeStamped) {
        const QString copied = CopyTimeStampedDealFolder(deal.document, placed.path);
        return copied.isEmpty() ? StoreResult::Placed(placed.path) : StoreResult::Failed(copied);
    }
    QString error;
    if (!StoreFiles::CopyFile(deal.document, placed.path, &error))
        return StoreResult::Failed(kCopyError + error);
    return StoreResult::Placed(placed.path);
}

StoreResult DocumentStore::writeFolderTsaOff(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    QString archive;
    const QString zipped = ZipFolderToTemp(deal.document, &archive);
    if (!zipped.isEmpty())
        return StoreResult::Failed(zipped);

    const QString filePath
        = StoreItemStem(target.recordNo, deal.dealDate, deal.dealPartner, deal.dealPrice) + QStringLiteral(".zip");
    const StoredPathResult placed = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!placed.ok())
        return failedAfterRemoving(kCopyError + placed.error, { archive });

    const QString notInserted = insertRow(target, deal, filePath, isUpdate, archive, kCompressError);
    if (!notInserted.isEmpty())
        return failedAfterRemoving(notInserted, { archive });

    QString error;
    if (!StoreFiles::MoveFile(archive, placed.path, &error))
        return failedAfterRemoving(kCopyError + error, { archive });
    return StoreResult::Placed(placed.path);
}
