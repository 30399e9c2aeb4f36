#include "app/DealExport.h"

#include "app/CsvText.h"
#include "app/PeriodLedger.h"
#include "core/Codec.h"
#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealDatabase.h"
#include "store/StoreFiles.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QVariantList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using StoreFiles::Fd;

namespace {

const QString kListingName = QStringLiteral("export.csv");
const QString kErrorFileName = QStringLiteral("error.txt");
const QString kListingExists = QStringLiteral("選択したフォルダには既に export.csv が存在しています");
const QString kErrorFileExists = QStringLiteral("選択したフォルダには既に error.txt が存在しています");
const QString kFinished = QStringLiteral("エクスポートが終了しました");

// A name that stands for exactly one item in the export folder.
bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// The copy of stored items into the export folder. Every source is opened
// relative to its folder without following a symbolic link; every target is
// created new (an existing item is never replaced or written through).
class ItemCopier {
public:
    explicit ItemCopier(int exportFolder)
        : m_exportFolder(exportFolder)
    {
    }

    // Copies the regular file at source to name in the export folder.
    bool CopyFile(const QString& source, const QString& name, QString* error)
    {
        Fd src(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (src.get() < 0) {
            *error = FileAccess::ErrnoText(errno);
            return false;
        }
        return copyOpenFile(src.get(), m_exportFolder, QFile::encodeName(name), error);
    }

    // Copies the folder at source, with everything it holds, to name in the
    // export folder. Symbolic links and special files inside are passed over.
    // A copy that fails half-way is taken away again.
    bool CopyFolder(const QString& source, const QString& name, const QString& target, QString* error)
    {
        Fd src(::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (src.get() < 0) {
            *error = FileAccess::ErrnoText(errno);
            return false;
        }
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(m_exportFolder, encoded.constData(), 0700) != 0) {
            *error = FileAccess::ErrnoText(errno);
            return false;
        }
        Fd dst(::openat(m_exportFolder, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const bool copied = dst.get() >= 0 ? copyTree(src.release(), source, dst.get(), target, error)
                                           : (*error = FileAccess::ErrnoText(errno), false);
        if (!copied)
            StoreFiles::RemoveItem(target);
        return copied;
    }

private:
    // Copies the open regular file src to name in the folder dstFolder; a
    // copy that fails is taken away again.
    bool copyOpenFile(int src, int dstFolder, const QByteArray& name, QString* error)
    {
        const auto fail = [&](int err) {
            *error = err < 0 ? QStringLiteral("Copy is incomplete") : FileAccess::ErrnoText(err);
            return false;
        };
        struct stat st { };
        if (::fstat(src, &st) != 0)
            return fail(errno);
        if (!S_ISREG(st.st_mode)) {
            *error = QStringLiteral("Not a regular file");
            return false;
        }
        Fd dst(::openat(dstFolder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (dst.get() < 0)
            return fail(errno);
        qint64 copied = 0;
        bool onWrite = false;
        int err = FileAccess::CopyFileContents(src, dst.get(), &copied, &onWrite);
        if (err == 0 && copied != qint64(st.st_size))
            err = -1;
        if (err == 0 && ::close(dst.release()) != 0)
            err = errno;
        if (err == 0)
            return true;
        dst.reset();
        ::unlinkat(dstFolder, name.constData(), 0);
        return fail(err);
    }

    // Copies the entries of the open folder srcFd (taken over) into the open
    // folder dstFd.
    bool copyTree(int srcFd, const QString& source, int dstFd, const QString& target, QString* error)
    {
        DIR* dir = ::fdopendir(srcFd);
        if (!dir) {
            *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + source;
            ::close(srcFd);
            return false;
        }
        // The stream is read to its end before anything is copied, and a
        // second descriptor of the folder opens its entries.
        Fd folder(::dup(srcFd));
        std::vector<QByteArray> names;
        const int listErr = StoreFiles::ReadEntryNames(dir, &names);
        if (listErr != 0 || folder.get() < 0) {
            *error = FileAccess::ErrnoText(listErr != 0 ? listErr : errno) + QStringLiteral(": ") + source;
            return false;
        }
        for (const QByteArray& name : names) {
            const QString from = source + QLatin1Char('/') + QFile::decodeName(name);
            const QString to = target + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st { };
            if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + from;
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                const int sub
                    = ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + from;
                    return false;
                }
                if (::mkdirat(dstFd, name.constData(), 0700) != 0) {
                    *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + to;
                    ::close(sub);
                    return false;
                }
                Fd subTarget(::openat(dstFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (subTarget.get() < 0) {
                    *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + to;
                    ::close(sub);
                    return false;
                }
                if (!copyTree(sub, from, subTarget.get(), to, error))
                    return false;
            } else if (S_ISREG(st.st_mode)) {
                Fd src(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (src.get() < 0) {
                    *error = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + from;
                    return false;
                }
                if (!copyOpenFile(src.get(), dstFd, name, error)) {
                    *error += QStringLiteral(": ") + from;
                    return false;
                }
            }
            // Symbolic links, FIFOs, sockets and devices are neither followed nor read.
        }
        return true;
    }

    int m_exportFolder;
};

// Appends text and CR LF to error.txt in the open folder (UTF-8): an existing
// regular file is appended to, else the file is created new; a symbolic link
// there is never followed. A line that cannot be written leaves nothing of
// itself: a file made here is taken away again, one appended to is cut back.
// Empty, or why the line could not be written, with its errno in *err.
QString writeErrorLine(int folder, const QString& folderPath, const QString& text, int* err)
{
    const QByteArray name = QFile::encodeName(kErrorFileName);
    const QString path = folderPath + QLatin1Char('/') + kErrorFileName;
    const auto failed = [&](int e) -> QString {
        *err = e;
        return FileAccess::ErrnoText(e) + QStringLiteral(": ") + path;
    };
    *err = 0;
    bool created = false;
    Fd fd(::openat(folder, name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) {
        fd.reset(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        created = fd.get() >= 0;
    }
    if (fd.get() < 0)
        return failed(errno);
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a regular file: ") + path;
    FaultPoints::Reach("export.error-file-opened");
    const QByteArray line = text.toUtf8() + "\r\n";
    int e = FileAccess::WriteAll(fd.get(), line.constData(), size_t(line.size()));
    if (e == 0 && ::close(fd.release()) != 0)
        e = errno;
    if (e == 0)
        return {};
    // Only the very file opened above, whatever has come to stand at its name since.
    struct stat now { };
    const bool same = ::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
        && now.st_ino == st.st_ino;
    if (created && same)
        ::unlinkat(folder, name.constData(), 0);
    else if (fd.get() >= 0 && ::ftruncate(fd.get(), st.st_size) != 0) {
        // Best effort: the write's own error is what the caller is told.
    }
    return failed(e);
}

// Takes the listing away when it holds nothing: made by this export and
// still empty, it records nothing and would only refuse the next export.
void removeEmptyListing(int folder, int listing)
{
    const QByteArray name = QFile::encodeName(kListingName);
    struct stat held { };
    struct stat named { };
    if (::fstat(listing, &held) == 0 && held.st_size == 0
        && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino)
        ::unlinkat(folder, name.constData(), 0);
}

// One version's values as the listing takes them.
struct ExportedRow {
    QString recStatus;
    QString dealDate;
    QString partner;
    QString price;
    QString type;
    QString name;
    QString remark;
    QString filePath; // unescaped
};

// Where the columns the export takes stand in a result row.
struct Columns {
    int NO = -1, recStatus = -1, dealDate = -1, partner = -1, price = -1, type = -1, name = -1, remark = -1,
        filePath = -1;
    explicit Columns(const SqlQuery& q)
    {
        const std::pair<const char*, int*> wanted[] = { { "NO", &NO }, { "RecStatus", &recStatus },
            { "DealDate", &dealDate }, { "DealPartner", &partner }, { "DealPrice", &price }, { "DealType", &type },
            { "DealName", &name }, { "DealRemark", &remark }, { "FilePath", &filePath } };
        for (int i = 0; i < q.ColumnCount(); ++i) {
            const QString column = q.ColumnName(i);
            for (const auto& [text, at] : wanted) {
                if (*at < 0 && column.compare(QLatin1String(text), Qt::CaseInsensitive) == 0)
                    *at = i;
            }
        }
    }
};

QString textAt(const SqlQuery& q, int column) { return column < 0 ? QString() : q.Value(column).toString(); }

// The most record numbers read in one statement.
constexpr int kReadAhead = 200;

// Reads the versions of items[first] and of the items after it that belong
// to the same period (up to kReadAhead record numbers) into *rows, in one
// statement with the record numbers bound: a statement on an encrypted
// database starts by reading its first page again, so one per row would cost
// more than the row. Record numbers without a row get no value. Empty, or
// the database's message.
QString readRows(SqlDatabase& db, const std::vector<ExportItem>& items, size_t first,
    QHash<QString, std::optional<ExportedRow>>* rows)
{
    rows->clear();
    QVariantList numbers;
    QString placeholders;
    for (size_t i = first; i < items.size() && items[i].period == items[first].period && numbers.size() < kReadAhead;
         ++i) {
        if (rows->contains(items[i].NO))
            continue;
        rows->insert(items[i].NO, std::nullopt);
        numbers << items[i].NO;
        placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
    }
    std::unique_ptr<SqlQuery> q
        = db.Query(QStringLiteral("select * from Deals where NO in (") + placeholders + QLatin1Char(')'), numbers);
    if (!q)
        return db.ErrorMessage();
    const Columns c(*q);
    // Partners and document types repeat from row to row.
    QHash<QString, QString> unescaped;
    const auto cachedUnescape = [&](const QString& stored) -> QString {
        auto it = unescaped.constFind(stored);
        if (it == unescaped.constEnd())
            it = unescaped.insert(stored, UnescapeText(stored));
        return it.value();
    };
    while (q->Next()) {
        ExportedRow row;
        row.recStatus = textAt(*q, c.recStatus);
        row.dealDate = textAt(*q, c.dealDate);
        row.partner = cachedUnescape(textAt(*q, c.partner));
        row.price = textAt(*q, c.price);
        row.type = cachedUnescape(textAt(*q, c.type));
        row.name = UnescapeText(textAt(*q, c.name));
        row.remark = UnescapeText(textAt(*q, c.remark));
        row.filePath = UnescapeText(textAt(*q, c.filePath));
        rows->insert(textAt(*q, c.NO), row);
    }
    if (q->HasError())
        return db.ErrorMessage();
    return {};
}

} // namespace

DealExport::DealExport(DealDatabase& db)
    : m_db(db)
{
}

QString DealExport::CheckBaseFolder(const QString& baseFolderPath) const
{
    return PeriodLedger::BaseFolderRefusal(baseFolderPath.isEmpty() ? m_db.GetBaseFolderPath() : baseFolderPath);
}

QString DealExport::CheckFolder(const QString& folder) const
{
    if (FileAccess::ItemExists(folder + QLatin1Char('/') + kListingName))
        return kListingExists;
    if (FileAccess::ItemExists(folder + QLatin1Char('/') + kErrorFileName))
        return kErrorFileExists;
    return {};
}

DealExport::Result DealExport::Run(const QString& folder, const std::vector<ExportItem>& items,
    const Progress& progress, const QString& baseFolderPath)
{
    Result result;
    result.outcome = Result::Failed;
    const auto showStatus = [&](const QString& text) {
        if (progress.status)
            progress.status(text);
    };

    // Refusals and a listing that cannot be made end the export before it
    // begins; nothing goes to error.txt then.
    const QString base = baseFolderPath.isEmpty() ? m_db.GetBaseFolderPath() : baseFolderPath;
    result.message = CheckBaseFolder(base);
    if (result.message.isEmpty())
        result.message = CheckFolder(folder);
    if (!result.message.isEmpty())
        return result;
    const QString listingPath = folder + QLatin1Char('/') + kListingName;
    Fd exportFolder(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (exportFolder.get() < 0) {
        result.message = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + folder;
        return result;
    }
    Fd listing(::openat(exportFolder.get(), QFile::encodeName(kListingName).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (listing.get() < 0) {
        result.message
            = errno == EEXIST ? kListingExists : FileAccess::ErrnoText(errno) + QStringLiteral(": ") + listingPath;
        return result;
    }

    ItemCopier copier(exportFolder.get());
    DbConnection db;
    QString connectedPeriod;
    const auto closeConnection = [&]() {
        if (db)
            db->Close();
        db.reset();
    };
    // Ends the export at its first failure: message for the message box, line
    // for error.txt.
    const auto fail = [&](const QString& message, const QString& line) {
        closeConnection();
        result.outcome = Result::Failed;
        result.message = message;
        int err = 0;
        const QString unwritten = writeErrorLine(exportFolder.get(), folder, line, &err);
        if (!unwritten.isEmpty()) {
            // Nothing of this export is recorded: an empty listing goes too, so
            // that the next export into the folder is not refused.
            if (listing.get() >= 0)
                removeEmptyListing(exportFolder.get(), listing.get());
            result.message += QLatin1Char('\n')
                + (err == ENOSPC || err == EDQUOT
                        ? QStringLiteral("ディスクがいっぱいのため、error.txt を書き込めませんでした：") + folder
                        : unwritten);
        }
        listing.reset();
        return result;
    };

    // The versions read ahead for the items of the connected period, by record
    // number; no value for a record number that has no row.
    QHash<QString, std::optional<ExportedRow>> rows;
    for (size_t index = 0; index < items.size(); ++index) {
        const ExportItem& item = items[index];
        // The base folder may be taken away while the event loop runs between
        // rows: that ends the export as such, before the row's line is written.
        const QString gone = CheckBaseFolder(base);
        if (!gone.isEmpty())
            return fail(gone, gone);
        // One connection serves the rows of a period that follow each other.
        if (!db || item.period != connectedPeriod) {
            closeConnection();
            rows.clear();
            db = m_db.ConnectDB(base, item.period);
            if (!db) {
                const QString text = QStringLiteral("Database(") + item.period + QStringLiteral(") connection error");
                const QString reason = m_db.FunctionError;
                return fail(text, reason.isEmpty() ? text : text + QStringLiteral(": ") + reason);
            }
            connectedPeriod = item.period;
        }

        if (!rows.contains(item.NO)) {
            // Not read yet: the versions of this and the following items of
            // the period are read together.
            const QString error = readRows(*db, items, index, &rows);
            if (!error.isEmpty())
                return fail(error, error);
        }
        const auto found = rows.constFind(item.NO);
        if (found == rows.constEnd() || !found->has_value()) {
            const QString text
                = QStringLiteral("Error: can't find a record: ") + item.period + QStringLiteral(" NO=") + item.NO;
            return fail(text, text);
        }
        const ExportedRow& row = **found;

        // A stored item holding "\" is a deal folder, named after the deal;
        // anything else is the one file that FilePath names.
        const bool folderItem = row.filePath.contains(QLatin1Char('\\'));
        QString itemName = row.filePath;
        if (folderItem) {
            itemName = StoreItemStem(item.NO, row.dealDate, row.partner, row.price);
            if (row.recStatus == QLatin1String("DELETE"))
                itemName.prepend(QLatin1Char('.'));
        }

        const QString line = row.recStatus + QLatin1Char(',') + item.NO + QLatin1Char(',') + row.dealDate
            + QLatin1Char(',') + CsvQuoted(row.partner) + QLatin1Char(',') + row.price + QLatin1Char(',')
            + CsvQuoted(row.type) + QLatin1Char(',') + CsvQuoted(row.name) + QLatin1Char(',') + CsvQuoted(row.remark)
            + QLatin1Char(',') + CsvQuoted(itemName);
        // A character code page 932 cannot hold is written as "?".
        const QByteArray bytes = Codec::ToCp932(line) + "\r\n";
        if (const int err = FileAccess::WriteAll(listing.get(), bytes.constData(), size_t(bytes.size()))) {
            const QString text = FileAccess::ErrnoText(err) + QStringLiteral(": ") + listingPath;
            return fail(text, text);
        }

        // The source always comes from the stored-path rule, so that it lies
        // inside its period folder; a refused path fails like a missing item.
        const StoredPathResult source = StoredItemPath(base, item.period, itemName);
        const QString sourceText = source.ok() ? source.path : base + item.period + QLatin1Char('/') + itemName;
        const QString target = folder + QLatin1Char('/') + itemName;
        QString error;
        bool copied = false;
        if (!source.ok()) {
            error = source.error;
        } else if (!isSingleComponent(itemName)) {
            error = QStringLiteral("invalid item name: ") + itemName;
        } else if (folderItem) {
            showStatus(itemName);
            copied = copier.CopyFolder(source.path, itemName, target, &error);
        } else {
            showStatus(source.path);
            copied = copier.CopyFile(source.path, itemName, &error);
        }
        if (!copied) {
            result.clearStatus = true;
            showStatus(QString());
            return fail(error,
                error + QStringLiteral(":copy ") + sourceText + QStringLiteral(" to ")
                    + (folderItem ? folder : target));
        }
        ++result.exported;

        if (progress.pause && !progress.pause()) {
            // The window is going: nothing of it is touched any more.
            closeConnection();
            listing.reset();
            result.outcome = Result::Stopped;
            result.message.clear();
            return result;
        }
    }

    closeConnection();
    if (::close(listing.release()) != 0) {
        const QString text = FileAccess::ErrnoText(errno) + QStringLiteral(": ") + listingPath;
        return fail(text, text);
    }
    result.outcome = Result::Done;
    result.message.clear();
    showStatus(kFinished);
    return result;
}
