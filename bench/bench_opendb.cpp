// Opening period databases and searching them, as every action of a period
// window does: 20 and then 100 period databases of 10,000 deals each are
// opened with the installation key and searched with a keyword line and a date
// range. The reference is the same work on unencrypted copies through plain
// SQLite with the same 64 KiB pages as the encrypted files (target: encrypted /
// plain <= 1.5), so that the ratio shows what the cipher costs; copies with
// SQLite's own page size are measured beside it. Each count is measured with a
// warm page cache and with a cold one (the page cache dropped where that is
// permitted, else fresh copies of the files written out and evicted from the
// cache), and every set must find the same rows. The peak resident memory of
// the measured part is printed.
// Usage: bench_opendb [work folder]. With BENCH_KEEP_PAGE_CACHE set, the
// system's page cache is left alone (fresh copies are used instead), as on a
// machine that others share.
#include "BenchSupport.h"

#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int kPeriodCounts[] = { 20, 100 };
constexpr int kMaxPeriods = 100;
constexpr int kDeals = 10000;
constexpr int kWarmRounds = 7;
constexpr int kColdRounds = 3;

using BenchStore = Bench::Store;

bool fillPeriod(BenchStore& store, const QString& period, QRandomGenerator& rng)
{
    auto db = store.ConnectDB(period);
    if (!db || !db->Begin())
        return false;
    if (!Bench::InsertGeneratedDeals(*db, kDeals, rng))
        return false;
    return db->Commit();
}

// The statement a period window builds around the keyword condition. With
// digest, the rows found are added to it (outside the timed runs).
int runQuery(BenchStore& store, SqlDatabase& db, QCryptographicHash* digest = nullptr)
{
    const SqlCondition condition = store.CreateSqlCondition(Bench::kSearchKeywords);
    QString sql = QStringLiteral("select * from Deals where nextNO is NULL and RecStatus <> 'DELETE' "
                                 "and DealDate >= ? and DealDate <= ?");
    QVariantList values { Bench::kSearchFrom, Bench::kSearchTo };
    if (!condition.isEmpty()) {
        sql += QStringLiteral(" and ") + condition.sql;
        values += condition.values;
    }
    sql += QStringLiteral(" order by DealDate asc");
    auto q = db.Query(sql, values);
    if (!q)
        return -1;
    int rows = 0;
    while (q->Next()) {
        for (int c = 0; c < q->ColumnCount(); ++c) {
            const QVariant v = q->Value(c);
            if (digest)
                digest->addData(v.isNull() ? QByteArray("\0NULL", 5) : v.toString().toUtf8() + '\0');
        }
        ++rows;
    }
    return q->HasError() ? -1 : rows;
}

// An unencrypted copy opened as an action opens its database: a first read and
// the index statement. Null when that fails.
DbConnection openPlain(const QString& root, int period)
{
    QString error;
    DbConnection db
        = SqlDatabase::Open(root + Bench::PeriodName(period) + QStringLiteral(".db"), QByteArray(), false, &error);
    if (!db || !db->Exec(QStringLiteral("select count(*) from sqlite_master"))
        || !db->Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)")))
        return nullptr;
    return db;
}

// Opens the first count periods with open and searches each; rows found are
// added to *rows.
template <typename Open>
bool queryPeriods(BenchStore& store, int count, int* rows, QCryptographicHash* digest, Open open)
{
    *rows = 0;
    for (int i = 0; i < count; ++i) {
        const DbConnection db = open(i);
        if (!db)
            return false;
        const int found = runQuery(store, *db, digest);
        if (found < 0)
            return false;
        *rows += found;
    }
    return true;
}

// The encrypted base folder of store.
bool queryEncrypted(BenchStore& store, int count, int* rows, QCryptographicHash* digest = nullptr)
{
    return queryPeriods(store, count, rows, digest, [&store](int i) { return store.ConnectDB(Bench::PeriodName(i)); });
}

// The unencrypted copies in root.
bool queryPlain(BenchStore& store, const QString& root, int count, int* rows, QCryptographicHash* digest = nullptr)
{
    return queryPeriods(store, count, rows, digest, [&root](int i) { return openPlain(root, i); });
}

qint64 folderBytes(const QString& root, const QString& filter)
{
    qint64 total = 0;
    QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir())
            total += folderBytes(info.filePath(), filter);
        else if (QDir::match(filter, info.fileName()))
            total += info.size();
    }
    return total;
}

// A fresh copy of a file, written out and evicted from the page cache.
bool coldCopy(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(from, to) || !Bench::EvictFromPageCache(to)) {
        std::fprintf(stderr, "bench_opendb: cannot copy %s to %s\n", qPrintable(from), qPrintable(to));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_opendb");
    if (!workFolder)
        return 1;
    const QTemporaryDir& work = *workFolder;
    BenchStore store(work.path());
    const QString plainOwnRoot = work.path() + QStringLiteral("/plain-ownpage/");
    const QString plainSameRoot = work.path() + QStringLiteral("/plain-samepage/");
    if (!QDir().mkpath(plainOwnRoot) || !QDir().mkpath(plainSameRoot))
        return 1;

    QRandomGenerator rng(20240401);
    for (int i = 0; i < kMaxPeriods; ++i) {
        const QString period = Bench::PeriodName(i);
        QDir().mkpath(store.base + period);
        if (store.CreateDatabaseFile(period) != QLatin1String("OK") || !fillPeriod(store, period, rng)) {
            std::fprintf(stderr, "bench_opendb: cannot build %s\n", qPrintable(period));
            return 1;
        }
        if (!Bench::CopyPlain(store, period, plainOwnRoot + period + QStringLiteral(".db"), 0, "bench_opendb")
            || !Bench::CopyPlain(store, period, plainSameRoot + period + QStringLiteral(".db"),
                SqlDatabase::kCipherPageSize, "bench_opendb"))
            return 1;
    }
    const int ownPageSize = Bench::PlainPageSize(plainOwnRoot + Bench::PeriodName(0) + QStringLiteral(".db"));
    const QString samePageName = QStringLiteral("plain SQLite, %1 KiB pages").arg(SqlDatabase::kCipherPageSize / 1024);
    const QString ownPageName = QStringLiteral("plain SQLite, %1 KiB pages").arg(ownPageSize / 1024);

    // The same rows, value for value, from every set.
    {
        QCryptographicHash encrypted(QCryptographicHash::Sha256);
        QCryptographicHash same(QCryptographicHash::Sha256);
        QCryptographicHash own(QCryptographicHash::Sha256);
        int e = 0, s = 0, o = 0;
        if (!queryEncrypted(store, kMaxPeriods, &e, &encrypted)
            || !queryPlain(store, plainSameRoot, kMaxPeriods, &s, &same)
            || !queryPlain(store, plainOwnRoot, kMaxPeriods, &o, &own) || e == 0 || e != s || e != o
            || encrypted.result() != same.result() || encrypted.result() != own.result()) {
            std::fprintf(stderr, "bench_opendb: the rows found differ between the encrypted files and the copies\n");
            return 1;
        }
    }

    const bool dropCache = !qEnvironmentVariableIsSet("BENCH_KEEP_PAGE_CACHE") && Bench::DropPageCache();
    const long buildPeakKiB = Bench::PeakKiB();
    const bool peakReset = Bench::ResetPeak();
    std::printf("bench_opendb: up to %d periods x %d deals (%.0f MiB encrypted), keyword \"%s\" %s..%s\n", kMaxPeriods,
        kDeals, double(folderBytes(store.base, QStringLiteral("*.db"))) / (1 << 20), qPrintable(Bench::kSearchKeywords),
        qPrintable(Bench::kSearchFrom), qPrintable(Bench::kSearchTo));
    std::printf("bench_opendb: cold cache by %s\n",
        dropCache ? "dropping the page cache before each run"
                  : "fresh copies of the files, written out and evicted from the page cache");

    for (const int count : kPeriodCounts) {
        int rows = 0;
        int refRows = 0;
        std::vector<double> enc, same, own, encOpen, sameOpen;
        for (int round = 0; round < kWarmRounds; ++round) {
            const double e = Bench::Timed([&] { return queryEncrypted(store, count, &rows); });
            const double s = Bench::Timed([&] { return queryPlain(store, plainSameRoot, count, &refRows); });
            const double o = Bench::Timed([&] { return queryPlain(store, plainOwnRoot, count, &refRows); });
            const double eo = Bench::Timed([&] {
                for (int i = 0; i < count; ++i) {
                    if (!store.ConnectDB(Bench::PeriodName(i)))
                        return false;
                }
                return true;
            });
            const double so = Bench::Timed([&] {
                for (int i = 0; i < count; ++i) {
                    if (!openPlain(plainSameRoot, i))
                        return false;
                }
                return true;
            });
            if (e < 0 || s < 0 || o < 0 || eo < 0 || so < 0 || rows != refRows) {
                std::fprintf(stderr, "bench_opendb: a query failed\n");
                return 1;
            }
            enc.push_back(e);
            same.push_back(s);
            own.push_back(o);
            encOpen.push_back(eo);
            sameOpen.push_back(so);
        }

        // Cold: each run reads files that are not in the page cache. The
        // encrypted copies are opened through the same store, whose raw key is
        // already derived, as in a running program.
        std::vector<double> encCold, sameCold;
        const QString base = store.base;
        for (int round = 0; round < kColdRounds; ++round) {
            const QString coldRoot = work.path() + QStringLiteral("/cold-%1-%2/").arg(count).arg(round);
            const QString coldBase = dropCache ? base : coldRoot + QStringLiteral("base/");
            const QString samePlain = dropCache ? plainSameRoot : coldRoot + QStringLiteral("plain/");
            if (!dropCache) {
                for (int i = 0; i < count; ++i) {
                    const QString period = Bench::PeriodName(i);
                    const QString db = store.GetDatabaseFile(period);
                    if (!coldCopy(db, coldBase + db.mid(base.size()))
                        || !coldCopy(
                            plainSameRoot + period + QStringLiteral(".db"), samePlain + period + QStringLiteral(".db")))
                        return 1;
                }
            } else {
                Bench::DropPageCache();
            }
            store.base = coldBase;
            const double e = Bench::Timed([&] { return queryEncrypted(store, count, &rows); });
            store.base = base;
            if (dropCache)
                Bench::DropPageCache();
            const double s = Bench::Timed([&] { return queryPlain(store, samePlain, count, &refRows); });
            if (!dropCache)
                QDir(coldRoot).removeRecursively();
            if (e < 0 || s < 0 || rows != refRows) {
                std::fprintf(stderr, "bench_opendb: a cold query failed\n");
                return 1;
            }
            encCold.push_back(e);
            sameCold.push_back(s);
        }

        const double e = Bench::Median(enc);
        std::printf("bench_opendb: %d periods, %d rows found; medians of %d warm and %d cold rounds:\n", count, rows,
            kWarmRounds, kColdRounds);
        std::printf("  open and search, warm: encrypted %.1f ms, %s %.1f ms (ratio %.2f, target <= 1.5), %s %.1f ms "
                    "(ratio %.2f)\n",
            e * 1000, qPrintable(samePageName), Bench::Median(same) * 1000, e / Bench::Median(same),
            qPrintable(ownPageName), Bench::Median(own) * 1000, e / Bench::Median(own));
        std::printf("  opening only, warm: encrypted %.2f ms, %s %.2f ms (ratio %.2f)\n", Bench::Median(encOpen) * 1000,
            qPrintable(samePageName), Bench::Median(sameOpen) * 1000, Bench::Median(encOpen) / Bench::Median(sameOpen));
        std::printf("  open and search, cold: encrypted %.1f ms, %s %.1f ms (ratio %.2f)\n",
            Bench::Median(encCold) * 1000, qPrintable(samePageName), Bench::Median(sameCold) * 1000,
            Bench::Median(encCold) / Bench::Median(sameCold));
        Bench::Result("bench_opendb", QStringLiteral("%1 periods, open and search, warm").arg(count), e,
            { { samePageName, Bench::Median(same) }, { ownPageName, Bench::Median(own) } });
        Bench::Result("bench_opendb", QStringLiteral("%1 periods, opening only, warm").arg(count),
            Bench::Median(encOpen), { { samePageName, Bench::Median(sameOpen) } });
        Bench::Result("bench_opendb", QStringLiteral("%1 periods, open and search, cold").arg(count),
            Bench::Median(encCold), { { samePageName, Bench::Median(sameCold) } });
    }
    if (peakReset)
        std::printf("bench_opendb: peak memory while measuring %.1f MiB (VmHWM; %.1f MiB while building the files)\n",
            double(Bench::PeakKiB()) / 1024.0, double(buildPeakKiB) / 1024.0);
    else
        std::printf("bench_opendb: peak memory %.1f MiB (VmHWM, building the files included)\n",
            double(Bench::PeakKiB()) / 1024.0);
    return 0;
}
