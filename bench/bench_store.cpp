// Registering documents as the registration window does it, through the deal
// entry: the duplicate check (which copies the document once, forming its
// digest) and the store (the row, then the copy renamed into place).
//
// One 1 GiB document, end to end, against `openssl dgst -sha256` + `cp` of
//    the same file + `sync` of the copy (target ratio <= 1.0), and against
//    `sha256sum` + `cp` + `sync`; warm cache for all, best of three each.
// And 200 small documents in a loop: the time per registration against a raw
//    in-process reference that digests each document with OpenSSL, copies it
//    with fsync and inserts one row into an already open plain SQLite database
//    with the same page size (target ratio <= 1.15).
//
// Usage: bench_store [work folder]
#include "BenchSupport.h"

#include "app/DealEntry.h"
#include "dealdb/SqlDatabase.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSmallDocuments = 200;
constexpr int kSmallSize = 100 * 1024;

// The document store's own writer, with a record number of its own for every
// deal: the data layer takes the record number from the clock's second, and
// the loop registers many deals within one second. Everything else (the
// pending marker, the row, the placing) is the real path.
class NumberingWriter : public StoreWriter {
public:
    explicit NumberingWriter(DocumentStore& store)
        : m_store(store)
    {
    }
    StoreResult WriteDeal(StoreWriterKind kind, const StoreTarget& target, const DealFields& deal,
        bool previouslyTimeStamped, bool isUpdate) override
    {
        StoreTarget numbered = target;
        numbered.recordNo = QStringLiteral("2024%1").arg(++m_counter, 10, 10, QLatin1Char('0'));
        return m_store.WriteDeal(kind, numbered, deal, previouslyTimeStamped, isUpdate);
    }
    bool CheckPreviouslyTimeStampedFile(const QString& document) override
    {
        return m_store.CheckPreviouslyTimeStampedFile(document);
    }

private:
    DocumentStore& m_store;
    int m_counter = 0;
};

bool writeRandom(const QString& path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(qsizetype(qMin<qint64>(size, 1 << 20)), Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 written = 0; written < size; written += block.size()) {
        gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        std::memcpy(block.data(), &written, sizeof written);
        if (f.write(block.constData(), qMin<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return f.flush();
}

// Removes what registrations left in the period folder (stored items), keeping the database.
void clearStoredItems(const QString& periodFolder)
{
    const QDir dir(periodFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!name.startsWith(QStringLiteral("Kestrovan.db")))
            QFile::remove(dir.filePath(name));
    }
}

DealFields dealFor(const QString& document)
{
    return MakeDealFields(QStringLiteral("領収書"), QStringLiteral("2024-01-15"), QStringLiteral("部品"),
        QStringLiteral("ACME"), QString(), 10800, document, QString(), QString());
}

// One registration as the window does it; false (after a message) when it
// failed. *checkSeconds gets the time of the duplicate check.
bool registerAsTheWindow(
    DealEntry& entry, const QString& period, const QString& document, double* checkSeconds = nullptr)
{
    QElapsedTimer t;
    t.start();
    const RegistrationCheck check = entry.CheckRegistered(period, dealFor(document));
    if (checkSeconds)
        *checkSeconds += double(t.nsecsElapsed()) / 1e9;
    if (!check.ok()) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(check.refusal.text));
        return false;
    }
    const StoredDeal stored = entry.StoreNewDeal(period, check.deal);
    if (!stored.ok()) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(stored.outcome.text));
        return false;
    }
    return true;
}

// The raw reference of one small registration: the digest, a copy with fsync,
// one row in an open plain SQLite database.
class RawReference {
public:
    bool open(const QString& file)
    {
        if (sqlite3_open(QFile::encodeName(file).constData(), &m_db) != SQLITE_OK)
            return false;
        const char* schema = "PRAGMA page_size = 65536;"
                             "CREATE TABLE Deals (NO TEXT NOT NULL UNIQUE, nextNO TEXT, prevNO TEXT, DealType TEXT,"
                             " DealDate TEXT, DealName TEXT, DealPartner TEXT, DealPrice INTEGER, DealRemark TEXT,"
                             " RecUpdate TEXT, RegDate TEXT, RecStatus TEXT, FilePath TEXT, Hash TEXT,"
                             " PRIMARY KEY(NO));"
                             "CREATE INDEX idx_Hash ON Deals (Hash);";
        return sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(
                   m_db, "insert into Deals values(?,NULL,NULL,?,?,?,?,?,?,NULL,?,'NEW',?,?)", -1, &m_insert, nullptr)
            == SQLITE_OK;
    }
    ~RawReference()
    {
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }

    bool registerOne(const QString& document, const QString& target, int n)
    {
        const QByteArray source = QFile::encodeName(document);
        const QByteArray tag = digest(source);
        if (tag.isEmpty() || !copy(source, QFile::encodeName(target)))
            return false;
        const QByteArray no = "2024" + QByteArray::number(n).rightJustified(10, '0');
        const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
        sqlite3_reset(m_insert);
        int i = 0;
        for (const QByteArray* text : { &no, &kType, &kDate, &kName, &kPartner }) // NO .. DealPartner
            sqlite3_bind_text(m_insert, ++i, text->constData(), int(text->size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(m_insert, ++i, 10800);
        sqlite3_bind_text(m_insert, ++i, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, ++i, "2024-01-15 09:30:12", -1, SQLITE_STATIC);
        sqlite3_bind_text(m_insert, ++i, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(m_insert, ++i, tag.constData(), int(tag.size()), SQLITE_TRANSIENT);
        return sqlite3_step(m_insert) == SQLITE_DONE;
    }

private:
    static QByteArray digest(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        std::vector<char> buffer(1 << 20);
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(n));
        ::close(fd);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (n < 0 || EVP_DigestFinal_ex(ctx.get(), md, &length) != 1)
            return {};
        return "SHA256=" + QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex();
    }
    static bool copy(const QByteArray& from, const QByteArray& to)
    {
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = in >= 0 && out >= 0;
        std::vector<char> buffer(1 << 20);
        ssize_t n = 0;
        while (ok && (n = ::read(in, buffer.data(), buffer.size())) > 0)
            ok = ::write(out, buffer.data(), size_t(n)) == n;
        ok = ok && n == 0 && ::fsync(out) == 0;
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ok = ::close(out) == 0 && ok;
        return ok;
    }

    const QByteArray kType = QStringLiteral("領収書").toUtf8();
    const QByteArray kDate = "2024-01-15";
    const QByteArray kName = QStringLiteral("部品").toUtf8();
    const QByteArray kPartner = "ACME";
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_store");
    if (!workFolder)
        return 1;
    const QString work = workFolder->path();
    Bench::Store store(work);
    NumberingWriter writer(store);
    store.SetStoreWriter(&writer);
    DealEntry entry(store);
    const QString period = QStringLiteral("2024");
    const QString periodFolder = store.base + period;
    QDir().mkpath(periodFolder);
    const QString created = store.CreateDatabaseFile(period);
    if (created != QLatin1String("OK")) {
        std::fprintf(stderr, "bench_store: database: %s\n", qPrintable(created));
        return 1;
    }

    // One large document.
    const QString document = work + QStringLiteral("/scan.pdf");
    const QString refCopy = work + QStringLiteral("/ref-copy.pdf");
    if (!writeRandom(document, qint64(1) << 30, 7))
        return 1;
    Bench::RunTimed(QStringLiteral("cat %1 > /dev/null").arg(Bench::Quote(document))); // the same warm cache for all
    const auto shellReference = [&](const char* digestTool) {
        return [&, digestTool](int) {
            const double r = Bench::RunTimed(
                QStringLiteral("%1 %2 > /dev/null && cp %2 %3 && sync %3")
                    .arg(QString::fromLatin1(digestTool), Bench::Quote(document), Bench::Quote(refCopy)));
            QFile::remove(refCopy);
            return r;
        };
    };
    const auto ourLarge = [&](int) {
        const double o = Bench::Timed([&] { return registerAsTheWindow(entry, period, document); });
        clearStoredItems(periodFolder);
        return o;
    };
    double openssl = 0, sha256sum = 0, ours = 0, oursAgain = 0;
    if (!Bench::BestOf(3, shellReference("openssl dgst -sha256"), ourLarge, &openssl, &ours)
        || !Bench::BestOf(3, shellReference("sha256sum"), ourLarge, &sha256sum, &oursAgain))
        return 1;
    ours = std::min(ours, oursAgain);
    QFile::remove(document);
    std::printf("bench 1 register a 1 GiB document (duplicate check and store): ours %.3f s; "
                "openssl dgst+cp+sync %.3f s, ratio %.3f (target <= 1.0); sha256sum+cp+sync %.3f s, ratio %.3f; "
                "VmHWM %.1f MiB\n",
        ours, openssl, ours / openssl, sha256sum, ours / sha256sum, double(Bench::PeakKiB()) / 1024.0);
    Bench::Result("bench_store", QStringLiteral("register a 1 GiB document"), ours,
        { { QStringLiteral("openssl dgst+cp+sync"), openssl }, { QStringLiteral("sha256sum+cp+sync"), sha256sum } });

    // Many small documents.
    const QString smallFolder = work + QStringLiteral("/small/");
    const QString refFolder = work + QStringLiteral("/reference/");
    QDir().mkpath(smallFolder);
    QDir().mkpath(refFolder);
    QStringList smalls;
    for (int i = 0; i < kSmallDocuments; ++i) {
        smalls << smallFolder + QStringLiteral("receipt-%1.pdf").arg(i);
        if (!writeRandom(smalls.last(), kSmallSize, quint32(100 + i)))
            return 1;
    }
    RawReference reference;
    if (!reference.open(work + QStringLiteral("/reference.db"))) {
        std::fprintf(stderr, "bench_store: the reference database cannot be made\n");
        return 1;
    }
    double rawTotal = 0;
    double ourTotal = 0;
    double checkTotal = 0;
    QElapsedTimer t;
    // In turn, so that both meet the same state of the machine.
    for (int i = 0; i < kSmallDocuments; ++i) {
        t.start();
        if (!reference.registerOne(smalls.at(i), refFolder + QStringLiteral("%1.pdf").arg(i), i)) {
            std::fprintf(stderr, "bench_store: the reference failed\n");
            return 1;
        }
        rawTotal += double(t.nsecsElapsed()) / 1e9;
        t.start();
        if (!registerAsTheWindow(entry, period, smalls.at(i), &checkTotal))
            return 1;
        ourTotal += double(t.nsecsElapsed()) / 1e9;
    }
    std::printf("bench 1b register %d documents of %d KiB: ours %.2f ms each (duplicate check %.2f ms), raw "
                "digest+copy+fsync+insert %.2f ms each, ratio %.3f (target <= 1.15)\n",
        kSmallDocuments, kSmallSize / 1024, ourTotal * 1000 / kSmallDocuments, checkTotal * 1000 / kSmallDocuments,
        rawTotal * 1000 / kSmallDocuments, ourTotal / rawTotal);
    Bench::Result("bench_store", QStringLiteral("register one of %1 small documents").arg(kSmallDocuments),
        ourTotal / kSmallDocuments, { { QStringLiteral("digest+copy+fsync+insert"), rawTotal / kSmallDocuments } });
    return 0;
}
