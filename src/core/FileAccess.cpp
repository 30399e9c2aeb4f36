/*
 * Wraps raw POSIX calls for the file steps that Qt alone does not give: opening outside files as
 * regular files only, copying by clone, copy_file_range or plain reads and writes, renaming
 * without replacing, and whole-file atomic writes. WriteFileAtomically builds on RenameNoReplace
 * and SyncFolder and names its temporaries in the form that isTemporaryNameOf recognises, which is
 * how RemoveStaleTemporaries finds what a killed write left behind.
 */
#include "core/FileAccess.h"

#include "core/FaultPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileAccess {

namespace {
    // QTemporaryFile puts its random letters and digits in place of these.
    const QString kTemporarySuffix = QStringLiteral("XXXXXX");

    // Whether name is that of a temporary WriteFileAtomically makes for a file
    // named fileName: "." + fileName + "." + six letters or digits.
    bool isTemporaryNameOf(const QString& name, const QString& fileName)
    {
        // For fileName "a.db" the prefix is 1 + 4 + 1 = 6, so the only names accepted are 12 long,
        // like ".a.db.Ab3xYz".
        const qsizetype prefix = 1 + fileName.size() + 1;
        if (name.size() != prefix + kTemporarySuffix.size() || !name.startsWith(QLatin1Char('.'))
            || QStringView(name).mid(1, fileName.size()) != fileName || name.at(prefix - 1) != QLatin1Char('.'))
            return false;
        for (const QChar c : QStringView(name).mid(prefix)) {
            // The ASCII test matters because isLetterOrNumber alone also accepts letters and
            // digits of other scripts.
            if (!(c.unicode() < 0x80 && c.isLetterOrNumber()))
                return false;
        }
        return true;
    }
} // namespace

// strerror's text is in the locale's 8-bit encoding, hence fromLocal8Bit.
QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool OpenRegularFile(QFile* file, const QString& path, bool followLinks, QString* error)
{
    // O_NONBLOCK makes opening a FIFO that has no writer return at once instead of waiting.
    // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK stays set but does not change
    // reads of a regular file.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    struct stat st { };
    // The type is checked with fstat on the descriptor already open, so the file checked is the
    // file that gets read.
    if (::fstat(fd, &st) != 0) {
        *error = ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = (S_ISDIR(st.st_mode) ? QStringLiteral("Is a directory: ") : QStringLiteral("Not a regular file: "))
            + path;
    } else if (file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // With AutoCloseHandle the QFile now owns fd and closes it. Every other branch falls
        // through to the close below.
        return true;
    } else {
        *error = file->errorString();
    }
    ::close(fd);
    return false;
}

int WriteAll(int fd, const char* data, size_t size)
{
    // A write may take fewer bytes than asked, so the loop advances past what was written and
    // retries after EINTR.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

int CopyFileContents(int src, int dst, qint64* copied, bool* onWrite)
{
    // The read and write fallback moves 1 MiB at a time, while copy_file_range is asked for 64 MiB
    // per call.
    constexpr size_t kChunk = 1024 * 1024;
    // Errors of a copy that come from the side written to.
    const auto writeSide = [](int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS; };
    *copied = 0;
    *onWrite = false;
    struct stat st { };
    // A clone copies the whole file whatever its position, so it is tried only when src stands at
    // offset 0. Its size is then reported as copied. Any failure here falls back to copying.
    if (::fstat(src, &st) == 0 && ::lseek(src, 0, SEEK_CUR) == 0 && ::ioctl(dst, FICLONE, src) == 0) {
        *copied = st.st_size;
        return 0;
    }
    bool useRange = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (useRange) {
            // Null offsets make the call use and advance both descriptors' own file positions.
            const ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, kChunk * 64, 0);
            if (n > 0) {
                *copied += n;
                continue;
            }
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            // These errors mean copy_file_range cannot serve this pair of files. They switch to
            // reads and writes only before any byte has been copied; after that they are returned
            // as failures.
            if (*copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useRange = false;
                continue;
            }
            *onWrite = writeSide(errno);
            return errno;
        }
        if (!buffer)
            buffer = std::make_unique<char[]>(kChunk);
        const ssize_t n = ::read(src, buffer.get(), kChunk);
        // A read of 0 bytes is the end of src.
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A failed read leaves *onWrite false.
            return errno;
        }
        if (const int err = WriteAll(dst, buffer.get(), size_t(n))) {
            *onWrite = true;
            return err;
        }
        *copied += n;
    }
}

bool ItemExists(const QString& path)
{
    struct stat st { };
    // lstat looks at a link itself, so a dangling link counts as present.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

int RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    // With RENAME_NOREPLACE the check for an existing target and the rename happen as one step,
    // failing with EEXIST.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // EINVAL or ENOSYS means the kernel or file system lacks the flag; every other error is final.
    if (err != EINVAL && err != ENOSYS)
        return err;
    // File systems without RENAME_NOREPLACE: link() refuses an existing target too.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

WriteResult WriteFileAtomically(
    const QString& path, const QByteArray& bytes, bool replace, QString* error, const char* beforeRename)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create folder %1").arg(dir);
        return WriteResult::Failed;
    }
    // The temporary sits in the target's folder so that the rename stays within one file system.
    // For "x.db" the template is ".x.db.XXXXXX".
    QTemporaryFile tmp(dir + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + kTemporarySuffix);
    if (!tmp.open()) {
        *error = QStringLiteral("cannot create %1: %2").arg(tmp.fileTemplate(), tmp.errorString());
        return WriteResult::Failed;
    }
    ::fchmod(tmp.handle(), S_IRUSR | S_IWUSR);
    // flush moves Qt's buffer into the descriptor, which the fsync below needs.
    if (tmp.write(bytes) != bytes.size() || !tmp.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(tmp.fileName(), tmp.errorString());
        return WriteResult::Failed;
    }
    // The content reaches the disk before the rename, so after a crash the target name never
    // points to a partial file.
    if (::fsync(tmp.handle()) != 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(tmp.fileName(), ErrnoText(errno));
        return WriteResult::Failed;
    }
    // Asking for the name gives a file made without one (O_TMPFILE) its name.
    const QByteArray from = QFile::encodeName(tmp.fileName());
    const QByteArray to = QFile::encodeName(info.absoluteFilePath());
    if (beforeRename)
        FaultPoints::Reach(beforeRename);
    if (replace) {
        // rename replaces an existing target atomically.
        if (::rename(from.constData(), to.constData()) != 0) {
            *error = QStringLiteral("cannot replace %1: %2").arg(path, ErrnoText(errno));
            return WriteResult::Failed;
        }
    } else if (const int err = RenameNoReplace(from, to); err != 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, ErrnoText(err));
        // EEXIST becomes TargetExists so that a caller can use the file a concurrent writer made.
        return err == EEXIST ? WriteResult::TargetExists : WriteResult::Failed;
    }
    // On every earlier return the QTemporaryFile destructor deletes the temporary, so no temporary
    // is left on failure.
    tmp.setAutoRemove(false);
    // Make the rename itself durable.
    SyncFolder(dir);
    // Written is returned whatever SyncFolder gives.
    return WriteResult::Written;
}

bool SyncFolder(const QString& folder)
{
    // O_DIRECTORY makes the open fail on anything but a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QStringList RemoveStaleTemporaries(const QString& path)
{
    QStringList unremoved;
    const QFileInfo info(path);
    const QString fileName = info.fileName();
    // A path ending in "/" has no file name, so there is nothing to look for.
    if (fileName.isEmpty())
        return unremoved;
    DIR* dir = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!dir)
        return unremoved; // no folder, no temporaries
    const int dirFd = ::dirfd(dir);
    // Names are collected first and removed only after the listing ends, so readdir never walks a
    // folder that is changing under it.
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryNameOf(QFile::decodeName(entry->d_name), fileName))
            stale.emplace_back(entry->d_name);
    }
    for (const QByteArray& name : stale) {
        struct stat st { };
        // Looked at, never followed: only a file of ours is a temporary of ours.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_uid != ::geteuid())
            continue;
        // ENOENT counts as removed, since the file is gone either way.
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            unremoved << QFile::decodeName(name);
    }
    ::closedir(dir);
    return unremoved;
}

} // namespace FileAccess
