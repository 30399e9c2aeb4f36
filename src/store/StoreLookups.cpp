#include "store/DocumentStore.h"

#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

// Previously time-stamped documents and store-folder lookups.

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
    // A deal folder holds files; anything else in it (a folder, a link, a pipe
    // or another special file, which a digest would wait on) is passed over.
    QStringList files;
    for (const QString& name : listChildren(folder, QDir::Files)) {
        struct stat st { };
        if (::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &st) == 0 && S_ISREG(st.st_mode))
            files << name;
    }
    // The stamp PDF is named after the document: "ts_" + the document's name
    // without its extension, or + the folder's name for a folder's archive. A
    // document whose own name begins with "ts_" is found by its pair.
    const auto isStampOf = [](const QString& pdf, const QString& document) {
        const auto same = [&pdf](const QString& name) { return pdf.compare(name, Qt::CaseInsensitive) == 0; };
        if (pdf == document)
            return false;
        if (same(QStringLiteral("ts_") + RemoveExtension(document) + QStringLiteral(".pdf")))
            return true;
        return document.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)
            && same(QStringLiteral("ts_") + document.chopped(4) + QStringLiteral(".pdf"));
    };
    const auto isSomeonesStamp = [&](const QString& name) {
        return std::any_of(files.cbegin(), files.cend(), [&](const QString& d) { return isStampOf(name, d); });
    };
    for (const QString& name : std::as_const(files)) {
        const bool hasStamp
            = std::any_of(files.cbegin(), files.cend(), [&](const QString& pdf) { return isStampOf(pdf, name); });
        if (hasStamp && !isSomeonesStamp(name))
            return QDir(folder).filePath(name);
    }
    // No pair: the first file whose name does not begin with "ts_".
    for (const QString& name : std::as_const(files)) {
        if (!IsTimeStampedPdfName(name))
            return QDir(folder).filePath(name);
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

DocumentStore::StoredItem DocumentStore::FindStoredItem(
    const QString& baseFolderPath, const QString& period, const QString& filePath)
{
    StoredItem item;
    const StoredPathResult stored = StoredItemPath(baseFolderPath, period, filePath);
    if (!stored.ok()) {
        QString base = baseFolderPath;
        if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        item.path = base + period + QLatin1Char('/') + QString(filePath).replace(QLatin1Char('\\'), QLatin1Char('/'));
        item.error = stored.error;
        return item;
    }
    item.path = stored.path;
    struct stat st { };
    if (::lstat(QFile::encodeName(item.path).constData(), &st) != 0) {
        const int err = errno;
        item.outcome = err == ENOENT || err == ENOTDIR ? StoredItem::Missing : StoredItem::Unlistable;
        item.error = FileAccess::ErrnoText(err);
        return item;
    }
    if (S_ISDIR(st.st_mode)) {
        item.document = GetFileInStoreFolder(item.path);
        item.outcome = item.document.isEmpty() ? StoredItem::NoDocument : StoredItem::Found;
    } else if (S_ISREG(st.st_mode)) {
        item.document = item.path;
        item.outcome = StoredItem::Found;
    } else {
        item.outcome = StoredItem::NotRegular;
    }
    return item;
}

void DocumentStore::RemoveUncommittedItem(const DbConnection& db, const QString& recordNo, const QString& item)
{
    if (!db || item.isEmpty())
        return;
    if (DealRows::RowExists(db, recordNo) != std::optional<bool>(false))
        return;
    (void)StoreFiles::RemoveItem(item);
}
