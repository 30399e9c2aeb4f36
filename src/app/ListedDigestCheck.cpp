#include "app/ListedDigestCheck.h"

#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAllMatched = QStringLiteral("全件のハッシュ値が一致しました");
const QString kMismatched = QStringLiteral(" 件のハッシュ値が不一致でした");

// A digest tag without its "SHA256=" head.
QString digestDigits(const QString& tag) { return tag.size() > 7 ? tag.mid(7) : QString(); }

// A stored path as the status line shows it: "/" between its parts.
QString shownPath(const QString& rel) { return QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')); }

// Digests of stored files, one buffer for the whole run. The file is opened
// without following a link at its last part and without blocking; anything
// but a regular file (a FIFO, a device, a folder) is refused, never read.
class StoredFileDigest {
public:
    StoredFileDigest()
        : m_buffer(kBufferSize, Qt::Uninitialized)
        , m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
    }

    // The digest tag, or nothing with *error set.
    std::optional<QString> Of(const QString& path, QString* error)
    {
        QFile file;
        if (!FileAccess::OpenRegularFile(&file, path, false, error))
            return std::nullopt;
        if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1) {
            *error = QStringLiteral("SHA-256 is not available");
            return std::nullopt;
        }
        const int fd = file.handle();
        // Read once from start to end: the kernel may read ahead further.
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        for (;;) {
            const ssize_t n = ::read(fd, m_buffer.data(), size_t(m_buffer.size()));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                *error = FileAccess::ErrnoText(errno);
                return std::nullopt;
            }
            if (n == 0)
                break;
            if (EVP_DigestUpdate(m_ctx.get(), m_buffer.constData(), size_t(n)) != 1) {
                *error = QStringLiteral("SHA-256 failed");
                return std::nullopt;
            }
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1 || length != 32) {
            *error = QStringLiteral("SHA-256 failed");
            return std::nullopt;
        }
        return QStringLiteral("SHA256=")
            + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    }

private:
    // Small enough to stay in the processor's cache between the copy out of
    // the page cache and the digest.
    static constexpr int kBufferSize = 256 * 1024;
    QByteArray m_buffer;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

} // namespace

ListedDigestCheck::ListedDigestCheck(DocumentStore& store)
    : m_store(store)
{
}

ListedDigestCheck::Result ListedDigestCheck::Run(const QString& baseFolderPath, const ListAccess& list)
{
    Result result;
    // The base of the percentage, taken once: rows added while the check
    // runs are still checked, and the percentage may then pass 100.
    const int total = list.rowCount();
    if (total <= 0) {
        result.outcome = Result::NothingListed;
        return result;
    }

    StoredFileDigest digest;
    DbConnection db; // open for currentPeriod
    QString currentPeriod;
    const auto fail = [&](const QString& text) {
        if (db)
            db->Close();
        result.outcome = Result::Failed;
        result.status = text;
        list.status(text);
        return result;
    };

    for (int i = 0; i < list.rowCount(); ++i) {
        const auto row = list.rowAt(i);
        if (!row)
            break; // the list ends here now
        const QString& period = row->first;
        const QString& recordNo = row->second;

        // One connection for each run of rows of the same period.
        if (!db || !EqualsNoCase(period, currentPeriod)) {
            if (db)
                db->Close();
            db = m_store.ConnectDB(period);
            if (!db)
                return fail(m_store.FunctionError);
            currentPeriod = period;
        }

        QString filePath;
        QString recorded;
        {
            auto q = db->Query(QStringLiteral("select FilePath, Hash from Deals where NO = ?"), { recordNo });
            const bool found = q && q->Next();
            if (!q || q->HasError()) {
                const QString error = db->ErrorMessage();
                return fail(error.isEmpty() ? QStringLiteral("select FilePath, Hash Error") : error);
            }
            if (!found) {
                return fail(
                    period + QStringLiteral(": NO='") + recordNo + QStringLiteral("' のレコードが見つかりません"));
            }
            filePath = q->Value(0).toString();
            recorded = q->Value(1).toString();
        }
        const QString rel = UnescapeText(filePath);

        const StoredPathResult stored = StoredItemPath(baseFolderPath, period, rel);
        if (!stored.ok()) {
            QString base = baseFolderPath;
            if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
                base += QLatin1Char('/');
            return fail(base + period + QLatin1Char('/') + shownPath(rel) + QStringLiteral(" is nil"));
        }
        const QString& item = stored.path;
        const QByteArray itemName = QFile::encodeName(item);
        struct stat st { };
        if (::lstat(itemName.constData(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                return fail(item + QStringLiteral(" not exists"));
            return fail(item + QStringLiteral(" cannot be read: ") + FileAccess::ErrnoText(err));
        }

        list.status(QString::number(qint64(double(i) * 100.0 / double(total))) + QStringLiteral("% ") + shownPath(rel));

        // A deal folder is read as the store reads it: through its document.
        QString document = item;
        if (S_ISDIR(st.st_mode)) {
            document = m_store.GetFileInStoreFolder(item);
            if (document.isEmpty())
                return fail(item + QStringLiteral(" cannot be read: the folder holds no document"));
        }
        QString error;
        const std::optional<QString> computed = digest.Of(document, &error);
        if (!computed)
            return fail(document + QStringLiteral(" cannot be read: ") + error);

        // An empty recorded digest never matches a computed one.
        const bool mismatch = digestDigits(recorded).compare(digestDigits(*computed), Qt::CaseInsensitive) != 0;
        list.mark(i, mismatch);
        ++result.checked;
        if (mismatch)
            ++result.mismatches;

        if (!list.pause()) {
            // The window may be gone: nothing of the list is touched again.
            if (db)
                db->Close();
            result.outcome = Result::Stopped;
            return result;
        }
    }

    if (db)
        db->Close();
    list.status(QString());
    result.outcome = Result::Finished;
    result.message = result.mismatches == 0 ? kAllMatched : QString::number(result.mismatches) + kMismatched;
    return result;
}
