#include "store/DocumentStore.h"

#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

// Previously time-stamped documents, store-folder lookups and the duplicate
// checks by digest.

namespace {

// A folder's children in one fixed order (byte order of their names).
QStringList listChildren(const QString& folder, QDir::Filters filters)
{
    QStringList names
        = QDir(folder).entryList(filters | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return QFile::encodeName(a) < QFile::encodeName(b); });
    return names;
}

} // namespace

bool DocumentStore::CheckPreviouslyTimeStampedFile(const QString& document)
{
    const QString base = GetBaseFolderPath();
    // An empty base path would be found in every path.
    if (base.isEmpty() || !document.contains(base, Qt::CaseSensitive))
        return false;
    const QString parent = QFileInfo(QDir::cleanPath(document)).absolutePath();
    const QStringList children = listChildren(parent, QDir::AllEntries);
    return std::any_of(children.cbegin(), children.cend(), [](const QString& n) { return IsTimeStampedPdfName(n); });
}

QString DocumentStore::GetFileInStoreFolder(const QString& folder)
{
    // A deal folder holds files; anything else in it (a folder, a pipe or
    // another special file, which a digest would wait on) is passed over.
    for (const QString& name : listChildren(folder, QDir::Files)) {
        const QString path = QDir(folder).filePath(name);
        if (!IsTimeStampedPdfName(name) && QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString DocumentStore::GetSHA256inStoreFolder(const QString& folder)
{
    const QString file = GetFileInStoreFolder(folder);
    if (file.isEmpty())
        return {};
    return GetFileSHA256(file).tag;
}

bool DocumentStore::CheckImageIsRegistered(const QString& file, const QString& period)
{
    FunctionReturn.clear();
    FunctionCalled = QStringLiteral("CheckImageIsRegistered");
    FunctionError.clear();

    const DigestResult digest = GetFileSHA256(file);
    if (!digest.ok()) {
        FunctionError = QStringLiteral("Error: ") + digest.error;
        return false;
    }
    const DbConnection db = ConnectDB(period);
    if (!db)
        return false;
    FunctionCalled = QStringLiteral("CheckImageIsRegistered");

    QString error;
    const auto records = DealRows::CurrentRecordsWithHash(db, digest.tag, &error);
    if (!records)
        FunctionError = QStringLiteral("Error: ") + error;
    else
        FunctionReturn = records->join(QLatin1Char(','));
    const bool found = records && !records->isEmpty();
    db->Close();
    return found;
}

bool DocumentStore::CheckFolderIsRegistered(const QString& folder, const QString& period)
{
    FunctionReturn.clear();
    FunctionCalled = QStringLiteral("CheckFolderIsRegistered");
    FunctionError.clear();

    QString archive;
    const QString zipped = ZipFolderToTemp(folder, &archive);
    if (!zipped.isEmpty()) {
        FunctionReturn = zipped;
        return false;
    }
    const bool found = CheckImageIsRegistered(archive, period);
    StoreFiles::RemoveItem(archive);
    return found;
}

void DocumentStore::RemoveUncommittedItem(const DbConnection& db, const QString& recordNo, const QString& item)
{
    if (!db || item.isEmpty())
        return;
    if (DealRows::RowExists(db, recordNo) != std::optional<bool>(false))
        return;
    (void)StoreFiles::RemoveItem(item);
}
