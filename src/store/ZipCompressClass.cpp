/*
 * Writes a folder tree into a ZIP archive with minizip, walking it through directory descriptors
 * without following symbolic links. CompressFolder opens the top folder, removes any old archive
 * and installs ArchiveIo as minizip's I/O. It also records the archive's device and inode so the
 * walk skips it, then recurses through ZipFolder and ZipFile. Those two share one read buffer, the
 * entry counter and m_error, which holds the text of the failure that stopped the walk. After a
 * clean close the central directory is patched so every entry's internal attributes read zero.
 * m_io points at the I/O object only while an archive is open.
 */
#include "store/ZipCompressClass.h"

#include "core/Codec.h"
#include "core/FileAccess.h"
#include "store/StoreFiles.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Files are read and handed to the writer in 1 MiB chunks.
constexpr qsizetype kChunk = 1048576;
constexpr uLong kUtf8NameFlag = 0x800; // general purpose bit 11
// Its length enters the end-record offset that clearInternalAttributes computes, so the text
// cannot change without breaking that lookup.
const char kArchiveComment[] = "global comment";

} // namespace

// The archive's own I/O: minizip's stdio functions, with the archive created
// owner-only and never through a symbolic link, and the system's error of the
// first failed write, seek or close kept, since the writer answers only with
// its own code.
struct ZipCompressClass::ArchiveIo {
    // minizip's stock stdio functions; every wrapper forwards to them with a null opaque.
    zlib_filefunc64_def stdio {};
    // Holds the errno of the first failed write, seek or close, or EIO when errno was zero.
    int systemError = 0;

    // After filling def, its opaque is replaced with this so the callbacks find the object. The
    // object must therefore outlive the zip handle, which CompressFolder ensures by keeping it on
    // its stack past zipClose.
    explicit ArchiveIo(zlib_filefunc64_def* def)
    {
        fill_fopen64_filefunc(&stdio);
        *def = stdio;
        def->opaque = this;
        def->zopen64_file = &ArchiveIo::open;
        def->zread_file = [](voidpf self, voidpf stream, void* buf, uLong size) {
            auto* io = static_cast<ArchiveIo*>(self);
            // A read or write that moves fewer bytes than asked counts as a failure.
            return io->keep(io->stdio.zread_file(nullptr, stream, buf, size), size);
        };
        def->zwrite_file = [](voidpf self, voidpf stream, const void* buf, uLong size) {
            auto* io = static_cast<ArchiveIo*>(self);
            return io->keep(io->stdio.zwrite_file(nullptr, stream, buf, size), size);
        };
        // Tell and error queries are forwarded without noting anything.
        def->ztell64_file = [](voidpf self, voidpf stream) {
            return static_cast<ArchiveIo*>(self)->stdio.ztell64_file(nullptr, stream);
        };
        def->zseek64_file = [](voidpf self, voidpf stream, ZPOS64_T offset, int origin) {
            auto* io = static_cast<ArchiveIo*>(self);
            const long rc = io->stdio.zseek64_file(nullptr, stream, offset, origin);
            if (rc != 0)
                io->noteError();
            return rc;
        };
        def->zclose_file = [](voidpf self, voidpf stream) {
            auto* io = static_cast<ArchiveIo*>(self);
            const int rc = io->stdio.zclose_file(nullptr, stream);
            if (rc != 0)
                io->noteError();
            return rc;
        };
        def->zerror_file = [](voidpf self, voidpf stream) {
            return static_cast<ArchiveIo*>(self)->stdio.zerror_file(nullptr, stream);
        };
    }

    void noteError()
    {
        // Only the first error is kept, so a later close failure does not hide the cause.
        if (systemError == 0)
            systemError = errno != 0 ? errno : EIO;
    }
    uLong keep(uLong done, uLong asked)
    {
        if (done != asked)
            noteError();
        return done;
    }

    static voidpf ZCALLBACK open(voidpf self, const void* filename, int mode)
    {
        auto* io = static_cast<ArchiveIo*>(self);
        // Opens that do not create go to the stock function unchanged.
        if ((mode & ZLIB_FILEFUNC_MODE_CREATE) == 0)
            return io->stdio.zopen64_file(nullptr, filename, mode);
        // O_NOFOLLOW refuses a symbolic link as the last path component. S_IRUSR | S_IWUSR applies
        // only when the file is created, but CompressFolder unlinks any old archive first, so the
        // file is always new.
        const int fd = ::open(
            static_cast<const char*>(filename), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        // If fdopen fails, the descriptor is closed here so it is not leaked.
        FILE* file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
        if (!file) {
            io->noteError();
            if (fd >= 0)
                ::close(fd);
        }
        return file;
    }
};

namespace {

// The writer's code, with the system's reason when the I/O below it failed.
QString zipMessage(int rc, const QString& what, int systemError)
{
    // For example, rc 5 with no system error gives "ZIP writer error 5: a/b.txt".
    QString message = QStringLiteral("ZIP writer error %1").arg(rc);
    if (systemError != 0)
        message += QStringLiteral(" (") + FileAccess::ErrnoText(systemError) + QLatin1Char(')');
    return message + QStringLiteral(": ") + what;
}

// The file's modification time in local time, held within what DOS time can say.
void setEntryTime(zip_fileinfo* info, time_t mtime)
{
    std::tm t {};
    // tm_year counts from 1900, so 80 is 1980, the first year DOS time holds, and 207 is 2107, its
    // last.
    localtime_r(&mtime, &t);
    if (t.tm_year < 80) {
        t = std::tm {};
        t.tm_year = 80;
        t.tm_mday = 1;
    } else if (t.tm_year > 207) {
        t = std::tm {};
        t.tm_year = 207;
        t.tm_mon = 11;
        t.tm_mday = 31;
        t.tm_hour = 23;
        t.tm_min = 59;
        t.tm_sec = 58;
    }
    info->tmz_date.tm_sec = uInt(t.tm_sec);
    info->tmz_date.tm_min = uInt(t.tm_min);
    info->tmz_date.tm_hour = uInt(t.tm_hour);
    info->tmz_date.tm_mday = uInt(t.tm_mday);
    info->tmz_date.tm_mon = uInt(t.tm_mon);
    // tmz_date takes the full year, so 80 becomes 1980.
    info->tmz_date.tm_year = uInt(t.tm_year + 1900);
}

quint16 le16(const unsigned char* p) { return quint16(p[0] | (p[1] << 8)); }

quint32 le32(const unsigned char* p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

quint64 le64(const unsigned char* p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }

// A short read counts as a failure.
bool readAt(int fd, void* buf, size_t n, off_t at) { return ::pread(fd, buf, n, at) == ssize_t(n); }

// The writer marks entries that deflate took for text in the internal file
// attributes; every entry carries 0 there, so the central directory is set so.
bool clearInternalAttributes(const QByteArray& archive, QString* error)
{
    const int fd = ::open(archive.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = StoreFiles::SystemMessage(errno, QFile::decodeName(archive));
        return false;
    }
    auto fail = [&](const QString& why) {
        ::close(fd);
        *error = why + QStringLiteral(": ") + QFile::decodeName(archive);
        return false;
    };
    struct stat st { };
    // The end record is the fixed 22 bytes plus the comment; sizeof counts the NUL, hence -1. For
    // a 1000-byte archive and the 14-character comment this gives 964.
    const off_t eocd = ::fstat(fd, &st) == 0 ? st.st_size - 22 - off_t(sizeof(kArchiveComment) - 1) : -1;
    unsigned char end[22];
    if (eocd < 0 || !readAt(fd, end, sizeof end, eocd) || le32(end) != 0x06054b50)
        return fail(QStringLiteral("Archive end record not found"));
    // In the ZIP format's end record, offset 10 holds the total entry count and offset 16 the
    // central directory's offset.
    quint64 count = le16(end + 10);
    quint64 offset = le32(end + 16);
    // A saturated count or offset means Zip64. The 20-byte locator sits just before the end record
    // and points at the Zip64 end record, which holds the real count at offset 32 and the offset
    // at 48.
    if (count == 0xffff || offset == 0xffffffffULL) {
        unsigned char locator[20];
        unsigned char end64[56];
        if (!readAt(fd, locator, sizeof locator, eocd - 20) || le32(locator) != 0x07064b50
            || !readAt(fd, end64, sizeof end64, off_t(le64(locator + 8))) || le32(end64) != 0x06064b50)
            return fail(QStringLiteral("Archive end record not found"));
        count = le64(end64 + 32);
        offset = le64(end64 + 48);
    }
    off_t at = off_t(offset);
    for (quint64 i = 0; i < count; ++i) {
        unsigned char header[46];
        if (!readAt(fd, header, sizeof header, at) || le32(header) != 0x02014b50)
            return fail(QStringLiteral("Archive directory is damaged"));
        // Offset 36 of a central directory header holds the internal attributes; only non-zero
        // fields are rewritten.
        if (le16(header + 36) != 0) {
            const unsigned char zero[2] = { 0, 0 };
            if (::pwrite(fd, zero, 2, at + 36) != 2)
                return fail(FileAccess::ErrnoText(errno));
        }
        // The next header follows the fixed 46 bytes plus the name, extra field and comment
        // lengths.
        at += 46 + le16(header + 28) + le16(header + 30) + le16(header + 32);
    }
    // A failed close is reported too, since it can be the first sign of a failed write.
    if (::close(fd) != 0) {
        *error = StoreFiles::SystemMessage(errno, QFile::decodeName(archive));
        return false;
    }
    return true;
}

} // namespace

using StoreFiles::Fd;

// Zero when no archive is open.
int ZipCompressClass::ioError() const { return m_io ? m_io->systemError : 0; }

bool ZipCompressClass::CompressFolder(const QString& folder, const QString& zipFile, QString* error)
{
    // The error text and entry count start fresh on every call.
    m_error.clear();
    m_entries = 0;
    const QByteArray archivePath = QFile::encodeName(zipFile);
    Fd top(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        if (error)
            *error = StoreFiles::SystemMessage(errno, folder);
        return false;
    }
    // Any old archive is removed first; a missing one is fine.
    if (::unlink(archivePath.constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = StoreFiles::SystemMessage(errno, zipFile);
        return false;
    }
    zlib_filefunc64_def io {};
    // archiveIo must stay alive until zipClose, and m_io is cleared before the function returns.
    ArchiveIo archiveIo(&io);
    ::zipFile zip = zipOpen2_64(archivePath.constData(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zip) {
        if (error) {
            *error = QStringLiteral("Cannot create the archive: ") + zipFile;
            if (archiveIo.systemError != 0)
                *error += QStringLiteral(": ") + FileAccess::ErrnoText(archiveIo.systemError);
        }
        return false;
    }
    m_io = &archiveIo;
    // The archive never archives itself, should it lie inside the folder's tree.
    struct stat st { };
    // The archive's identity is taken after creation, so ZipFolder can skip it should it lie
    // inside the tree.
    if (::stat(archivePath.constData(), &st) == 0) {
        m_archiveDev = st.st_dev;
        m_archiveIno = st.st_ino;
    }
    m_buffer.resize(kChunk);
    // The top level gets an empty path, so entry names are relative to the folder.
    bool ok = ZipFolder(zip, top.get(), QString());
    if (ok) {
        const int rc = zipClose(zip, kArchiveComment);
        if (rc != ZIP_OK) {
            ok = false;
            m_error = zipMessage(rc, zipFile, ioError());
        } else {
            ok = clearInternalAttributes(archivePath, &m_error);
        }
    } else {
        // On a failed walk the archive is closed without a comment and its result ignored, since
        // m_error already holds the cause.
        zipClose(zip, nullptr);
    }
    // The buffer is released so the object does not keep a megabyte between calls.
    m_buffer = QByteArray();
    m_io = nullptr;
    if (!ok && error)
        *error = m_error;
    return ok;
}

bool ZipCompressClass::ZipFolder(void* zip, int dirFd, const QString& path)
{
    // The stream gets its own duplicate descriptor, so dirFd stays usable for the fstatat and
    // openat calls below.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        m_error = StoreFiles::SystemMessage(errno, path.isEmpty() ? QStringLiteral(".") : path);
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    std::vector<QByteArray> names;
    const int listErr = StoreFiles::ReadEntryNames(dir, &names);
    if (listErr != 0) {
        m_error = StoreFiles::SystemMessage(listErr, path);
        return false;
    }
    // A fixed listing order, so that an unchanged folder always gives the same archive.
    std::sort(names.begin(), names.end());

    for (const QByteArray& name : names) {
        struct stat st { };
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished between listing and stat is skipped.
            if (errno == ENOENT)
                continue;
            m_error = StoreFiles::SystemMessage(errno, path + QFile::decodeName(name));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW refuses a subfolder swapped for a link after the stat.
            Fd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                m_error = StoreFiles::SystemMessage(errno, path + QFile::decodeName(name));
                return false;
            }
            if (!ZipFolder(zip, sub.get(), path + QFile::decodeName(name) + QLatin1Char('/')))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            // Entries that are neither folders nor regular files, such as links and pipes, fall
            // through both branches and are left out.
            if (st.st_dev == m_archiveDev && st.st_ino == m_archiveIno)
                continue;
            if (!ZipFile(zip, dirFd, name, path))
                return false;
        }
    }
    return true;
}

bool ZipCompressClass::ZipFile(void* zip, int parentFd, const QByteArray& name, const QString& path)
{
    // path ends in "/" at every level, so names read like "sub/inner/a.txt".
    const QString entryName = path + QFile::decodeName(name);
    // The writer lists at most 65534 entries correctly without Zip64 end records.
    if (++m_entries >= 0xffff) {
        m_error = QStringLiteral("Too many files for one archive: ") + entryName;
        return false;
    }
    // O_NONBLOCK keeps a pipe swapped in after the stat from blocking the open; fstat then rejects
    // it.
    Fd file(::openat(parentFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        m_error = StoreFiles::SystemMessage(errno, entryName);
        return false;
    }
    struct stat st { };
    if (::fstat(file.get(), &st) != 0) {
        m_error = StoreFiles::SystemMessage(errno, entryName);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("Not a regular file: ") + entryName;
        return false;
    }

    zip_fileinfo info {};
    setEntryTime(&info, st.st_mtim.tv_sec);
    info.external_fa = 0;
    info.internal_fa = 0;
    // With dosDate zero, minizip takes the time from tmz_date.
    info.dosDate = 0;

    // The codec maps a few look-alike characters to their code-page-932 twins;
    // a name is written in code page 932 only when it comes back unchanged.
    bool inCp932 = false;
    QByteArray rawName = Codec::ToCp932(entryName, &inCp932);
    uLong flags = 0;
    // A name the codec cannot hold, or one that would read back differently, is written as UTF-8
    // with the UTF-8 flag set instead.
    if (!inCp932 || Codec::FromCp932(rawName) != entryName) {
        rawName = entryName.toUtf8();
        flags = kUtf8NameFlag;
    }
    // Each entry turns on Zip64 by its own size; a file of 4 GiB or more gets it.
    const int zip64 = st.st_size >= 0xffffffffLL ? 1 : 0;
    // Each entry is deflated at level 9 with no password and no extra fields.
    int rc = zipOpenNewFileInZip4_64(static_cast<::zipFile>(zip), rawName.constData(), &info, nullptr, 0, nullptr, 0,
        nullptr, Z_DEFLATED, 9, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64);
    if (rc != ZIP_OK) {
        m_error = zipMessage(rc, entryName, ioError());
        return false;
    }
    char* buffer = m_buffer.data();
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, size_t(kChunk));
        if (n == 0)
            break;
        if (n < 0) {
            // An interrupted read is retried rather than treated as a failure.
            if (errno == EINTR)
                continue;
            m_error = StoreFiles::SystemMessage(errno, entryName);
            // The open entry is closed on failure, and its result ignored, since m_error already
            // holds the cause.
            zipCloseFileInZip(static_cast<::zipFile>(zip));
            return false;
        }
        rc = zipWriteInFileInZip(static_cast<::zipFile>(zip), buffer, unsigned(n));
        if (rc != ZIP_OK) {
            m_error = zipMessage(rc, entryName, ioError());
            zipCloseFileInZip(static_cast<::zipFile>(zip));
            return false;
        }
    }
    // The close can still fail, and that failure is reported like a failed write.
    rc = zipCloseFileInZip(static_cast<::zipFile>(zip));
    if (rc != ZIP_OK) {
        m_error = zipMessage(rc, entryName, ioError());
        return false;
    }
    return true;
}
