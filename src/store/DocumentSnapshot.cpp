/*
 * Takes a one-time snapshot of a document into a fresh temporary folder inside its period folder.
 * A regular file is copied while a worker thread forms its SHA-256 from the same buffers, then
 * flushed; a folder is zipped, then read back for its digest and flushed. The source's device,
 * inode, size and modification time are recorded, so that CheckUnchanged can later confirm the
 * path still holds the item copied. Any failure removes the whole temporary folder. SnapshotKeeper
 * owns that folder afterwards and removes whatever is left when it is reset or destroyed.
 */
#include "store/DocumentSnapshot.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "store/StoreFiles.h"
#include "store/StoreWriterSteps.h"
#include "store/ZipCompressClass.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

using StoreFiles::Fd;
using StoreFiles::SystemMessage;
using StoreWriterSteps::kCompressError;
using StoreWriterSteps::kCopyError;

namespace {

// The names of the copy inside a snapshot folder; the writers rename it as the
// stored item needs.
const QString kFileCopyName = QStringLiteral("document");
const QString kArchiveName = QStringLiteral("archive.zip");
// Each read takes up to 4 MiB (4 << 20 bytes).
constexpr size_t kChunk = size_t(4) << 20;
// Write-back of the copy is started every 32 MiB written.
constexpr off_t kFlushStep = off_t(32) << 20;
// Disk space is reserved up front only for documents larger than 64 MiB.
constexpr off_t kReserveFrom = off_t(64) << 20;

// Folds seconds and nanoseconds into one integer so that time stamps compare exactly; for example,
// 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// SHA-256 formed piece by piece into a digest tag.
class Sha256 {
public:
    Sha256()
        : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        // m_ok is false if the context could not be allocated or initialised; update and tag then
        // do nothing and report failure.
        m_ok = m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) == 1;
    }
    bool update(const char* data, size_t size)
    {
        // Once a step has failed, m_ok stays false and the context is no longer touched.
        m_ok = m_ok && EVP_DigestUpdate(m_ctx.get(), data, size) == 1;
        return m_ok;
    }
    // "SHA256=" and 64 lowercase hexadecimal digits; empty when hashing failed.
    QString tag()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // SHA-256 always gives 32 bytes, so any other length counts as failure; callers treat the
        // empty tag as an error.
        if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1 || length != 32)
            return {};
        return QStringLiteral("SHA256=")
            + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
    bool m_ok = false;
};

bool makeFolder(const QString& periodFolder, QString* folder, QString* why)
{
    QByteArray name = QFile::encodeName(periodFolder + QLatin1Char('/') + StoreFiles::kTemporaryPrefix);
    name += "XXXXXX";
    // mkdtemp replaces the six X characters and creates the folder owner-only (0700). Because the
    // name begins with the temporary prefix, start-up cleanup can find it after a crash.
    if (!::mkdtemp(name.data())) {
        *why = SystemMessage(errno, periodFolder);
        return false;
    }
    *folder = QFile::decodeName(name);
    // The folder now exists but is still empty, the state a crash at this point would leave
    // behind.
    FaultPoints::Reach("snapshot.folder-made");
    return true;
}

// These identity fields are what CheckUnchanged later compares against the path.
void recordSource(const struct stat& st, bool ofFolder, DocumentSnapshot* s)
{
    s->ofFolder = ofFolder;
    s->device = quint64(st.st_dev);
    s->inode = quint64(st.st_ino);
    s->size = qint64(st.st_size);
    s->modifiedNs = nanoseconds(st.st_mtim);
}

// Reads src chunk by chunk and hands every chunk to write and, on a thread of
// its own, to the digest: hashing runs while the previous chunk is written, and
// both see the same bytes, those of the one read. Answers the bytes read, or -1
// with *why set (a failure to read names the document; write sets *why itself).
class HashingCopy {
public:
    // The reader can run at most four chunks ahead of the hasher. With m_hashed at 2, chunk 5 may
    // be read (5 − 2 = 3 < 4), but chunk 6 waits, because it would reuse the slot of chunk 2.
    static constexpr int kSlots = 4;

    // A document of one chunk, or any when no thread can be had, is hashed on
    // the calling thread.
    template <typename Write>
    qint64 run(int src, qint64 size, const QString& document, Sha256* sha, Write write, QString* why)
    {
        std::thread hasher;
        // A document of at most one chunk, or any document when the thread cannot be created, is
        // hashed inline, with no locking.
        m_inline = size <= qint64(kChunk);
        if (!m_inline) {
            try {
                hasher = std::thread([this, sha] { hashChunks(sha); });
            } catch (const std::system_error&) {
                m_inline = true;
            }
        }
        qint64 copied = 0;
        bool ok = true;
        for (qint64 k = 0; ok; ++k) {
            const int slot = int(k % kSlots);
            if (!m_inline) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return k - m_hashed < kSlots; });
            }
            // A slot's buffer is allocated the first time the slot is used and then reused for
            // every fourth chunk.
            if (!m_buffers[slot])
                m_buffers[slot].reset(new char[kChunk]);
            const ssize_t n = ::read(src, m_buffers[slot].get(), kChunk);
            if (n < 0 && errno == EINTR) {
                // Undoing the increment retries the same chunk index and slot after an interrupted
                // read.
                --k;
                continue;
            }
            if (n < 0) {
                *why = SystemMessage(errno, document);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            // Between two reads of a document of several chunks, a test may
            // change the document.
            if (!m_inline)
                FaultPoints::Reach("copy.chunk-read");
            // The length is stored before m_produced is published under the mutex, so the hasher
            // always sees it.
            m_lengths[slot] = size_t(n);
            if (m_inline) {
                sha->update(m_buffers[slot].get(), size_t(n));
            } else {
                std::lock_guard lock(m_mutex);
                m_produced = k + 1;
                m_changed.notify_all();
            }
            // The writer and the hasher only read the buffer, so both can use it at once. The slot
            // is not refilled until m_hashed has moved past it.
            ok = write(m_buffers[slot].get(), size_t(n), copied);
            copied += n;
        }
        // The hasher is joined even after a failure. Setting m_done lets it finish every chunk
        // already produced and then return.
        if (hasher.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_done = true;
                m_changed.notify_all();
            }
            hasher.join();
        }
        // On success this is the number of bytes actually read, which the caller checks against
        // the size it expected.
        return ok ? copied : -1;
    }

private:
    void hashChunks(Sha256* sha)
    {
        for (qint64 k = 0;; ++k) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_produced > k || m_done; });
                // The hasher returns only when it is done and no unhashed chunk remains.
                if (m_produced <= k)
                    return;
            }
            const int slot = int(k % kSlots);
            // Hashing runs outside the lock, so the reader can fill other slots meanwhile.
            sha->update(m_buffers[slot].get(), m_lengths[slot]);
            std::lock_guard lock(m_mutex);
            m_hashed = k + 1;
            m_changed.notify_all();
        }
    }

    std::unique_ptr<char[]> m_buffers[kSlots];
    size_t m_lengths[kSlots] = {};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_produced = 0;
    qint64 m_hashed = 0;
    bool m_done = false;
    bool m_inline = false;
};

// Copies the open document src (as st describes it) to a new file target, its
// digest formed from the bytes as they are read. A failure to read names the
// document; a failure to write (a full disk) names the target.
bool copyHashing(int src, const struct stat& st, const QString& document, const QString& target, QString* tag,
    QString* why, bool* changed)
{
    // O_EXCL together with the new private folder guarantees a fresh file, and mode 0600 keeps it
    // owner-only.
    Fd dst(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (dst.get() < 0) {
        *why = SystemMessage(errno, target);
        return false;
    }
    // Room for a large copy first: a full disk is found before much is read.
    if (st.st_size > kReserveFrom && ::fallocate(dst.get(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0
        && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        *why = SystemMessage(errno, target);
        // Only a lack of space, quota or file size stops the copy here. Any other fallocate error
        // lets the copy go on without a reservation.
        return false;
    }
    (void)::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    // flushedTo is the start of the range whose write-back has not yet been started.
    off_t flushedTo = 0;
    const auto write = [&](const char* data, size_t size, qint64 at) {
        if (const int err = FileAccess::WriteAll(dst.get(), data, size)) {
            *why = SystemMessage(err, target);
            return false;
        }
        // Start writing back what is written so far, so that the final flush
        // has little left to wait for.
        const off_t end = off_t(at) + off_t(size);
        // With 4 MiB chunks, the eighth write ends at 32 MiB, which starts write-back of 0 to 32
        // MiB and moves flushedTo to 32 MiB.
        if (end - flushedTo >= kFlushStep) {
            (void)::sync_file_range(dst.get(), flushedTo, end - flushedTo, SYNC_FILE_RANGE_WRITE);
            flushedTo = end;
        }
        return true;
    };
    HashingCopy pipe;
    const qint64 copied = pipe.run(src, qint64(st.st_size), document, &sha, write, why);
    if (copied < 0)
        return false;
    if (::fsync(dst.get()) != 0) {
        *why = SystemMessage(errno, target);
        return false;
    }
    // The descriptor is released so that an error from close is seen here and Fd does not close it
    // a second time.
    const int fd = dst.release();
    if (::close(fd) != 0) {
        *why = SystemMessage(errno, target);
        return false;
    }
    // The document must not have changed while it was read.
    struct stat after { };
    // A copied count that differs from the size catches a document that grew or shrank mid-read.
    // Comparing ctime as well catches changes that restored the modification time.
    if (::fstat(src, &after) != 0 || after.st_size != st.st_size || copied != qint64(st.st_size)
        || nanoseconds(after.st_mtim) != nanoseconds(st.st_mtim)
        || nanoseconds(after.st_ctim) != nanoseconds(st.st_ctim)) {
        *changed = true;
        return false;
    }
    *tag = sha.tag();
    if (tag->isEmpty()) {
        *why = QStringLiteral("SHA-256 failed: ") + document;
        return false;
    }
    return true;
}

// The digest tag of a file of ours (not following a link), which is then
// flushed to disk.
bool digestAndSync(const QString& path, QString* tag, QString* why)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; anything but a regular file is refused
    // just below.
    Fd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        *why = SystemMessage(errno, path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("Not a regular file: ") + path;
        return false;
    }
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 sha;
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), kChunk);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *why = SystemMessage(errno, path);
            return false;
        }
        sha.update(buffer.get(), size_t(n));
    }
    // The archive was written by the ZIP code by path, so it is flushed here before it can be
    // placed.
    if (::fsync(fd.get()) != 0) {
        *why = SystemMessage(errno, path);
        return false;
    }
    *tag = sha.tag();
    if (tag->isEmpty()) {
        *why = QStringLiteral("SHA-256 failed: ") + path;
        return false;
    }
    return true;
}

bool takeFile(const QString& document, const QString& periodFolder, DocumentSnapshot* s, QString* error)
{
    // O_NOFOLLOW refuses a symbolic link at the document's own name, and O_NONBLOCK stops a FIFO
    // from blocking the open.
    Fd src(::open(QFile::encodeName(document).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st { };
    if (src.get() < 0 || ::fstat(src.get(), &st) != 0) {
        *error = kCopyError + SystemMessage(errno, document);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = kCopyError
            + (S_ISDIR(st.st_mode) ? QStringLiteral("Is a directory: ") : QStringLiteral("Not a regular file: "))
            + document;
        return false;
    }
    QString folder;
    QString why;
    if (!makeFolder(periodFolder, &folder, &why)) {
        *error = kCopyError + why;
        return false;
    }
    const QString item = folder + QLatin1Char('/') + kFileCopyName;
    QString tag;
    bool changed = false;
    if (!copyHashing(src.get(), st, document, item, &tag, &why, &changed)) {
        // Removing the whole temporary folder leaves nothing behind in the period folder.
        StoreFiles::RemoveItem(folder);
        *error = changed ? DocumentSnapshots::ChangedText(document) : kCopyError + why;
        return false;
    }
    s->folder = folder;
    s->item = item;
    s->digest = tag;
    // The identity comes from the stat taken at open, before any byte was copied.
    recordSource(st, false, s);
    return true;
}

bool takeFolder(const QString& document, const QString& periodFolder, DocumentSnapshot* s, QString* error)
{
    // O_DIRECTORY refuses anything but a folder.
    Fd dir(::open(QFile::encodeName(document).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st { };
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
        *error = kCompressError + SystemMessage(errno, document);
        return false;
    }
    QString folder;
    QString why;
    if (!makeFolder(periodFolder, &folder, &why)) {
        *error = kCompressError + why;
        return false;
    }
    const QString archive = folder + QLatin1Char('/') + kArchiveName;
    ZipCompressClass zip;
    QString tag;
    // Compression reads the folder by its path, not through the open descriptor, which is why its
    // identity is checked again once the archive is done.
    bool ok = zip.CompressFolder(document, archive, &why);
    if (ok && ::chmod(QFile::encodeName(archive).constData(), 0600) != 0) {
        ok = false;
        why = SystemMessage(errno, archive);
    }
    if (ok)
        ok = digestAndSync(archive, &tag, &why);
    if (!ok) {
        StoreFiles::RemoveItem(folder);
        *error = kCompressError + why;
        return false;
    }
    s->folder = folder;
    s->item = archive;
    s->digest = tag;
    recordSource(st, true, s);
    // The folder that was archived must still be the one that was opened.
    const QString changed = DocumentSnapshots::CheckUnchanged(document, *s);
    if (!changed.isEmpty()) {
        StoreFiles::RemoveItem(folder);
        *s = DocumentSnapshot();
        *error = changed;
        return false;
    }
    return true;
}

} // namespace

namespace DocumentSnapshots {

QString PeriodFolder(const QString& baseFolder, const QString& period, QString* error)
{
    // Refuses an empty or relative base folder and one containing a NUL character.
    if (baseFolder.isEmpty() || !QDir::isAbsolutePath(baseFolder) || baseFolder.contains(QChar(0))) {
        *error = QStringLiteral("invalid base folder");
        return {};
    }
    if (!IsSafePathComponent(period)) {
        *error = QStringLiteral("invalid period name: ") + period;
        return {};
    }
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // For example, "/srv/base" and "p1" give "/srv/base/p1"; cleanPath also collapses doubled
    // slashes.
    return QDir::cleanPath(base + period);
}

bool Take(
    const QString& document, bool ofFolder, const QString& periodFolder, DocumentSnapshot* snapshot, QString* error)
{
    *snapshot = DocumentSnapshot();
    // The snapshot was cleared first, and the helpers fill it only on success, so a failure leaves
    // it empty.
    return ofFolder ? takeFolder(document, periodFolder, snapshot, error)
                    : takeFile(document, periodFolder, snapshot, error);
}

QString ChangedText(const QString& document)
{
    return kCopyError + QStringLiteral("the document changed during registration: ") + document;
}

QString CheckUnchanged(const QString& document, const DocumentSnapshot& snapshot)
{
    struct stat st { };
    // lstat does not follow a link, so a symbolic link put in place fails both type tests.
    if (::lstat(QFile::encodeName(document).constData(), &st) != 0)
        return ChangedText(document);
    const bool same = (snapshot.ofFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
        && quint64(st.st_dev) == snapshot.device && quint64(st.st_ino) == snapshot.inode
        && nanoseconds(st.st_mtim) == snapshot.modifiedNs && (snapshot.ofFolder || qint64(st.st_size) == snapshot.size);
    return same ? QString() : ChangedText(document);
}

} // namespace DocumentSnapshots

// The moved-from keeper is left with no folder and no handler, so its destructor removes nothing.
SnapshotKeeper::SnapshotKeeper(SnapshotKeeper&& other) noexcept
    : m_folder(std::exchange(other.m_folder, QString()))
    , m_afterRemoval(std::exchange(other.m_afterRemoval, {}))
{
}

SnapshotKeeper& SnapshotKeeper::operator=(SnapshotKeeper&& other) noexcept
{
    if (this != &other) {
        // The keeper's own folder is removed before it takes over the other's.
        reset();
        m_folder = std::exchange(other.m_folder, QString());
        m_afterRemoval = std::exchange(other.m_afterRemoval, {});
    }
    return *this;
}

void SnapshotKeeper::reset()
{
    // With no folder, nothing is removed and afterRemoval does not run.
    if (m_folder.isEmpty())
        return;
    StoreFiles::RemoveItem(m_folder);
    m_folder.clear();
    // Taking the handler out before calling it makes it run at most once, even if reset is called
    // again.
    if (const std::function<void()> after = std::exchange(m_afterRemoval, {}))
        after();
}
