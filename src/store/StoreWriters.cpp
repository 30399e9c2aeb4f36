#include "store/DocumentStore.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "store/StoreFiles.h"
#include "store/ZipCompressClass.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// The writers without time stamping, and the steps every writer shares.

namespace {

const QString kInsertError = QStringLiteral("NG:insert into Deals Error: ");
const QString kCopyError = QStringLiteral("NG:CopyTo Error: ");
const QString kCompressError = QStringLiteral("NG:CompressFolder Error: ");

QString itemName(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

} // namespace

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

DigestResult DocumentStore::ItemDigest(const QString& hash, const QString& file)
{
    if (!hash.isEmpty())
        return { hash, QString() };
    return GetFileSHA256(file);
}

bool DocumentStore::IsTimeStampedPdfName(const QString& fileName)
{
    return fileName.size() >= 3 && fileName.left(3).compare(QLatin1String("ts_"), Qt::CaseInsensitive) == 0;
}

QString DocumentStore::InsertDealRow(const DbConnection& db, const QString& recordNo, const QString& dealType,
    const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
    qint64 dealPrice, const QString& filePath, const QString& hashTag, const QString& regDate, bool isUpdate)
{
    if (!db || !db->IsOpen())
        return kInsertError + QStringLiteral("database is not open");
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QVariantList values {
        EscapeText(recordNo),
        QVariant(),
        QVariant(),
        EscapeText(dealType),
        EscapeText(dealDate),
        EscapeText(dealName),
        EscapeText(dealPartner),
        QVariant::fromValue<qint64>(dealPrice),
        EscapeText(dealRemark),
        isUpdate ? QVariant(now) : QVariant(),
        isUpdate ? regDate : now,
        isUpdate ? QStringLiteral("UPDATE") : QStringLiteral("NEW"),
        EscapeText(filePath),
        hashTag,
    };
    if (!db->Exec(QStringLiteral("insert into Deals values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), values))
        return kInsertError + db->ErrorMessage();
    return {};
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

QString DocumentStore::InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate, bool isUpdate)
{
    const QString stem = StoreItemStem(recordNo, dealDate, dealPartner, dealPrice);
    const QString name = itemName(document);
    QString filePath;
    if (previouslyTimeStamped) {
        filePath = stem + QLatin1Char('\\') + name;
    } else {
        const QString extension = NameExtension(name);
        filePath = extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
    }
    // The place on disk is settled before anything is written.
    const StoredPathResult target = StoredItemPath(baseFolderPath, period, previouslyTimeStamped ? stem : filePath);
    if (!target.ok())
        return kCopyError + target.error;
    if (previouslyTimeStamped) {
        const StoredPathResult inner = StoredItemPath(baseFolderPath, period, filePath);
        if (!inner.ok())
            return kCopyError + inner.error;
    }

    const DigestResult digest = ItemDigest(hash, document);
    if (!digest.ok())
        return kCopyError + digest.error;

    const QString inserted = InsertDealRow(db, recordNo, dealType, dealDate, dealName, dealPartner, dealRemark,
        dealPrice, filePath, digest.tag, regDate, isUpdate);
    if (!inserted.isEmpty())
        return inserted;

    if (previouslyTimeStamped) {
        const QString copied = CopyTimeStampedDealFolder(document, target.path);
        return copied.isEmpty() ? QStringLiteral("OK") : copied;
    }
    QString error;
    if (!StoreFiles::CopyFile(document, target.path, &error))
        return kCopyError + error;
    return QStringLiteral("OK");
}

QString DocumentStore::InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& recordNo,
    const QString& baseFolderPath, const QString& period, const QString& dealType, const QString& dealDate,
    const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
    const QString& document, const QString& hash, bool, const QString& regDate, bool isUpdate)
{
    QString archive;
    const QString zipped = ZipFolderToTemp(document, &archive);
    if (!zipped.isEmpty())
        return zipped;

    const QString filePath = StoreItemStem(recordNo, dealDate, dealPartner, dealPrice) + QStringLiteral(".zip");
    const StoredPathResult target = StoredItemPath(baseFolderPath, period, filePath);
    if (!target.ok()) {
        StoreFiles::RemoveItem(archive);
        return kCopyError + target.error;
    }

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
    if (!StoreFiles::MoveFile(archive, target.path, &error)) {
        StoreFiles::RemoveItem(archive);
        return kCopyError + error;
    }
    return QStringLiteral("OK");
}
