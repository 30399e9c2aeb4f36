/*
 * Implements the store's file steps so that each one either completes or leaves nothing at the
 * target. A file is copied into a mkostemp temporary beside the target; its size is checked
 * against the source, it is fsynced and closed, then renamed in without replacing anything, and
 * the folder is synced. Folders are copied the same way: copyTree fills an mkdtemp folder, and
 * RenameIntoPlace moves it to the target. MoveFile prefers a rename and falls back to CopyFile and
 * an unlink when the target is on another file system.
 */
#include "store/StoreFiles.h"

#include "core/FileAccess.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace StoreFiles {
namespace {

    QString parentOf(const QString& path)
    {
        const QFileInfo info(path);
        // Relative paths resolve against the process's current folder.
        return info.absolutePath();
    }

    // Copies into a fresh temporary file in the target's folder and gives its name.
    bool copyToTemporary(const QString& source, const QString& target, QByteArray* tempName, QString* error)
    {
        const QString targetFolder = parentOf(target);
        // O_NOFOLLOW refuses a symbolic link as source. O_NONBLOCK keeps opening a FIFO from
        // hanging, and fstat then rejects anything that is not a regular file.
        Fd src(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (src.get() < 0) {
            *error = SystemMessage(errno, source);
            return false;
        }
        struct stat st { };
        if (::fstat(src.get(), &st) != 0) {
            *error = SystemMessage(errno, source);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = QStringLiteral("Not a regular file: ") + source;
            return false;
        }
        // mkostemp replaces the XXXXXX with unique characters and creates the file with mode 0600.
        QByteArray name = QFile::encodeName(targetFolder + QLatin1Char('/') + kTemporaryPrefix) + "XXXXXX";
        Fd dst(::mkostemp(name.data(), O_CLOEXEC));
        if (dst.get() < 0) {
            *error = SystemMessage(errno, target);
            return false;
        }
        qint64 copied = 0;
        bool onWrite = false;
        // err carries the failing errno, and onWrite tells whether the write side failed, which
        // decides whether the message names the target or the source.
        int err = FileAccess::CopyFileContents(src.get(), dst.get(), &copied, &onWrite);
        bool ok = err == 0;
        struct stat out { };
        if (ok && ::fstat(dst.get(), &out) != 0) {
            ok = false;
            err = errno;
            onWrite = true;
        }
        // Both the bytes copied and the final size must equal the source size seen at open, so a
        // source that grew or shrank during the copy fails.
        if (ok && (out.st_size != st.st_size || copied != st.st_size)) {
            ok = false;
            *error = QStringLiteral("Copy is incomplete: ") + source;
        } else if (!ok) {
            *error = SystemMessage(err, onWrite ? target : source);
        }
        // The data must reach the disk before the rename makes it visible under the target name.
        if (ok && ::fsync(dst.get()) != 0) {
            ok = false;
            *error = SystemMessage(errno, target);
        }
        if (ok) {
            // Closing explicitly makes a close error count as a failure; the Fd destructor would
            // ignore it.
            const int fd = dst.release();
            if (::close(fd) != 0) {
                ok = false;
                *error = SystemMessage(errno, target);
            }
        }
        dst.reset();
        if (!ok) {
            ::unlink(name.constData());
            return false;
        }
        *tempName = name;
        return true;
    }

    bool copyTree(const QString& source, const QString& target, QString* error)
    {
        const QByteArray src = QFile::encodeName(source);
        // The source must be a real folder; a link to a folder is refused.
        Fd top(::open(src.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // When fdopendir fails, top still owns the descriptor and closes it, and errno comes from
        // open or fdopendir.
        DIR* dir = top.get() >= 0 ? ::fdopendir(top.get()) : nullptr;
        if (!dir) {
            *error = SystemMessage(errno, source);
            return false;
        }
        top.release(); // the stream owns it now
        std::vector<QByteArray> names;
        const int listErr = ReadEntryNames(dir, &names);
        if (listErr != 0) {
            *error = SystemMessage(listErr, source);
            return false;
        }
        for (const QByteArray& name : names) {
            const QByteArray from = src + '/' + name;
            const QString fromPath = QFile::decodeName(from);
            const QString toPath = target + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st { };
            // lstat does not follow links. Entries that are neither folders nor regular files,
            // links included, are skipped without an error.
            if (::lstat(from.constData(), &st) != 0) {
                *error = SystemMessage(errno, fromPath);
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                // mkdir fails when the name already exists, so nothing in the target is merged or
                // overwritten.
                if (::mkdir(QFile::encodeName(toPath).constData(), 0700) != 0) {
                    *error = SystemMessage(errno, toPath);
                    return false;
                }
                if (!copyTree(fromPath, toPath, error))
                    return false;
            } else if (S_ISREG(st.st_mode)) {
                if (!CopyFile(fromPath, toPath, error))
                    return false;
            }
        }
        return true;
    }

} // namespace

QString SystemMessage(int err, const QString& path) { return FileAccess::ErrnoText(err) + QStringLiteral(": ") + path; }

int ReadEntryNames(DIR* dir, std::vector<QByteArray>* names)
{
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and read afterwards to tell which it was.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    return err;
}

bool CopyFile(const QString& source, const QString& target, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    QByteArray temp;
    if (!copyToTemporary(source, target, &temp, error))
        return false;
    // An existing target is left as it is, and the temporary copy is deleted.
    const int err = FileAccess::RenameNoReplace(temp, QFile::encodeName(target));
    if (err != 0) {
        ::unlink(temp.constData());
        *error = SystemMessage(err, target);
        return false;
    }
    // Syncs the folder so the new name survives a crash.
    FileAccess::SyncFolder(parentOf(target));
    return true;
}

bool MoveFile(const QString& source, const QString& target, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    {
        // A rename moves no data: the file's bytes must be on disk before it takes its place.
        Fd src(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st { };
        // errno comes from whichever of open, fstat or fsync failed first.
        if (src.get() < 0 || ::fstat(src.get(), &st) != 0 || ::fsync(src.get()) != 0) {
            *error = SystemMessage(errno, source);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = QStringLiteral("Not a regular file: ") + source;
            return false;
        }
    }
    const int err = FileAccess::RenameNoReplace(QFile::encodeName(source), QFile::encodeName(target));
    if (err == 0) {
        FileAccess::SyncFolder(parentOf(target));
        return true;
    }
    // EXDEV means another file system; the source is unlinked only after the copy is fully in
    // place.
    if (err != EXDEV) {
        *error = SystemMessage(err, target);
        return false;
    }
    if (!CopyFile(source, target, error))
        return false;
    ::unlink(QFile::encodeName(source).constData());
    return true;
}

bool CopyFolderToTemporary(const QString& source, const QString& parentFolder, QString* temporary, QString* error)
{
    QByteArray temp = QFile::encodeName(parentFolder + QLatin1Char('/') + kTemporaryPrefix) + "XXXXXX";
    // mkdtemp creates the folder with mode 0700.
    if (!::mkdtemp(temp.data())) {
        *error = SystemMessage(errno, parentFolder);
        return false;
    }
    const QString tempPath = QFile::decodeName(temp);
    if (!copyTree(source, tempPath, error)) {
        // A partial copy is removed, so nothing remains on failure.
        RemoveItem(tempPath);
        return false;
    }
    *temporary = tempPath;
    return true;
}

bool RenameIntoPlace(const QString& source, const QString& target, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // RENAME_NOREPLACE refuses an existing target atomically.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE (NFS): a file is linked, which
        // refuses an existing target too; a folder takes a plain rename, which at
        // worst takes the place of an empty folder, never of one with content.
        struct stat st { };
        if (::lstat(from.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            // RenameNoReplace returns an errno value, which is put into errno so the message below
            // reports it.
            rc = FileAccess::RenameNoReplace(from, to);
            errno = rc;
        } else if (::lstat(to.constData(), &st) == 0) {
            errno = EEXIST;
        } else if (errno == ENOENT) {
            rc = ::rename(from.constData(), to.constData());
        }
    }
    if (rc != 0) {
        *error = SystemMessage(errno, target);
        return false;
    }
    FileAccess::SyncFolder(parentOf(target));
    return true;
}

bool CopyFolder(const QString& source, const QString& target, QString* error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    QString temp;
    if (!CopyFolderToTemporary(source, parentOf(target), &temp, error))
        return false;
    // Fails when the target already exists; the temporary copy is then removed.
    if (!RenameIntoPlace(temp, target, error)) {
        RemoveItem(temp);
        return false;
    }
    return true;
}

bool RemoveItem(const QString& path)
{
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    // remove_all does not follow symbolic links, and its errors are ignored; success is judged
    // only by what remains.
    std::filesystem::remove_all(p, ec);
    // symlink_status makes a dangling link left at path count as remaining.
    return !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

} // namespace StoreFiles
