// Benchmark 3: opening period databases and searching them.
// 20 period databases of 10,000 deals each are opened (with the installation
// key, as every action does) and searched with a keyword line and a date
// range; the same is done on unencrypted copies through plain SQLite. The
// figure is the ratio encrypted / plain with the same page size as the
// encrypted files (target <= 1.5); a second set of copies with SQLite's own
// page size is measured as well, and every set must find the same rows.
#include "BenchSupport.h"

#include "core/InstallSecrets.h"
#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPeriods = 20;
constexpr int kDeals = 10000;
constexpr int kRounds = 7;

using BenchStore = Bench::Store;

const QString kKeywords = QStringLiteral("商事 >=1,000");
const QString kFrom = QStringLiteral("2024-06-01");
const QString kTo = QStringLiteral("2024-09-30");

QString periodName(int i) { return QStringLiteral("period%1").arg(i, 2, 10, QLatin1Char('0')); }

bool fillPeriod(BenchStore& store, const QString& period, QRandomGenerator& rng)
{
    auto db = store.ConnectDB(period);
    if (!db || !db->Begin())
        return false;
    static const QStringList partners = { QStringLiteral("山田商事"), QStringLiteral("Acme Ltd"),
        QStringLiteral("鈴木工業"), QStringLiteral("O'Neil & Co"), QStringLiteral("北海物産"), QStringLiteral("Zeta") };
    static const QStringList types = { QStringLiteral("領収書"), QStringLiteral("請求書"), QStringLiteral("見積書") };
    for (int n = 0; n < kDeals; ++n) {
        const QString no = QStringLiteral("2024%1").arg(n, 10, 10, QLatin1Char('0'));
        const QString date = QStringLiteral("2024-%1-%2")
                                 .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + n % 28, 2, 10, QLatin1Char('0'));
        const QString partner = partners.at(int(rng.bounded(partners.size())));
        const qint64 price = rng.bounded(1, 500000);
        const QString stem
            = no + QLatin1Char('_') + date + QLatin1Char('_') + partner + QLatin1Char('_') + QString::number(price);
        const QVariantList values { EscapeText(no), QVariant(), QVariant(), EscapeText(types.at(n % types.size())),
            EscapeText(date), EscapeText(QStringLiteral("取引 %1").arg(n)), EscapeText(partner), price,
            EscapeText(QStringLiteral("備考")), QVariant(), QString(date + QStringLiteral(" 10:00:00")),
            QStringLiteral("NEW"), EscapeText(stem + QStringLiteral(".pdf")),
            QString(QStringLiteral("SHA256=") + QString::number(rng.generate64(), 16).repeated(4)) };
        if (!db->Exec(QStringLiteral("insert into Deals values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), values))
            return false;
    }
    return db->Commit();
}

// The statement a period window builds around the keyword condition. With
// digest, the rows found are added to it (outside the timed runs).
int runQuery(BenchStore& store, SqlDatabase& db, QCryptographicHash* digest = nullptr)
{
    const SqlCondition condition = store.CreateSqlCondition(kKeywords);
    QString sql = QStringLiteral("select * from Deals where nextNO is NULL and RecStatus <> 'DELETE' "
                                 "and DealDate >= ? and DealDate <= ?");
    QVariantList values { kFrom, kTo };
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

// An unencrypted copy of a period database with the given page size (0: SQLite's own).
bool copyPlain(BenchStore& store, const QString& period, const QString& target, int pageSize)
{
    // The file must exist to be attached.
    QFile empty(target);
    if (!empty.open(QIODevice::WriteOnly))
        return false;
    empty.close();
    auto db = store.ConnectDB(period);
    bool ok = db && db->Exec(QStringLiteral("ATTACH DATABASE ? AS plaintext KEY ''"), { target });
    if (ok && pageSize > 0)
        ok = db->Exec(QStringLiteral("PRAGMA plaintext.page_size = %1").arg(pageSize));
    ok = ok && db->Exec(QStringLiteral("SELECT sqlcipher_export('plaintext')"))
        && db->Exec(QStringLiteral("DETACH DATABASE plaintext"));
    if (!ok) {
        std::fprintf(stderr, "bench_opendb: cannot copy %s: %s\n", qPrintable(period),
            db ? qPrintable(db->ErrorMessage()) : qPrintable(store.FunctionError));
        return false;
    }
    // A real unencrypted file: the SQLite header in the clear, with the page size asked for.
    QFile f(target);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(100);
    const int size = header.size() < 18 ? 0 : (quint8(header[16]) << 8 | quint8(header[17]));
    if (!header.startsWith(QByteArray("SQLite format 3\0", 16))
        || (pageSize > 0 && (size == 1 ? 65536 : size) != pageSize)) {
        std::fprintf(stderr, "bench_opendb: %s is not a plain copy\n", qPrintable(target));
        return false;
    }
    return true;
}

// An unencrypted copy opened as an action opens its database: a first read and
// the index statement. Null when that fails.
DbConnection openPlain(const QString& root, int period)
{
    QString error;
    DbConnection db = SqlDatabase::Open(root + periodName(period) + QStringLiteral(".db"), QByteArray(), false, &error);
    if (!db || !db->Exec(QStringLiteral("select count(*) from sqlite_master"))
        || !db->Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)")))
        return nullptr;
    return db;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_opendb");
    if (!workFolder)
        return 1;
    const QTemporaryDir& work = *workFolder;
    BenchStore store;
    store.base = work.path() + QStringLiteral("/base/");
    store.DbPassword = QStringLiteral("bench database key");
    const QString plainRoot = work.path() + QStringLiteral("/plain/");
    const QString samePageRoot = work.path() + QStringLiteral("/plain-samepage/");
    QDir().mkpath(plainRoot);
    QDir().mkpath(samePageRoot);

    QRandomGenerator rng(20240401);
    for (int i = 0; i < kPeriods; ++i) {
        const QString period = periodName(i);
        QDir().mkpath(store.base + period);
        if (store.CreateDatabaseFile(period) != QLatin1String("OK") || !fillPeriod(store, period, rng)) {
            std::fprintf(stderr, "bench_opendb: cannot build %s\n", qPrintable(period));
            return 1;
        }
        if (!copyPlain(store, period, plainRoot + period + QStringLiteral(".db"), 0)
            || !copyPlain(store, period, samePageRoot + period + QStringLiteral(".db"), SqlDatabase::kCipherPageSize))
            return 1;
    }

    int encryptedRows = 0;
    int plainRows = 0;
    auto encrypted = [&]() {
        encryptedRows = 0;
        for (int i = 0; i < kPeriods; ++i) {
            auto db = store.ConnectDB(periodName(i));
            if (!db)
                return false;
            const int rows = runQuery(store, *db);
            if (rows < 0)
                return false;
            encryptedRows += rows;
        }
        return true;
    };
    auto plainIn = [&](const QString& root, QCryptographicHash* digest) {
        plainRows = 0;
        for (int i = 0; i < kPeriods; ++i) {
            const DbConnection db = openPlain(root, i);
            if (!db)
                return false;
            const int rows = runQuery(store, *db, digest);
            if (rows < 0)
                return false;
            plainRows += rows;
        }
        return true;
    };
    auto plain = [&]() { return plainIn(plainRoot, nullptr); };
    auto plainSamePage = [&]() { return plainIn(samePageRoot, nullptr); };

    // Opening alone: the connection of an action with its first read and the index statement.
    auto encryptedOpen = [&]() {
        for (int i = 0; i < kPeriods; ++i) {
            if (!store.ConnectDB(periodName(i)))
                return false;
        }
        return true;
    };
    auto plainOpen = [&]() {
        for (int i = 0; i < kPeriods; ++i) {
            if (!openPlain(plainRoot, i))
                return false;
        }
        return true;
    };

    std::vector<double> enc;
    std::vector<double> pla;
    std::vector<double> plaSame;
    std::vector<double> encOpen;
    std::vector<double> plaOpen;
    for (int round = 0; round < kRounds; ++round) {
        const double e = Bench::Timed(encrypted);
        const double p = Bench::Timed(plain);
        const double ps = Bench::Timed(plainSamePage);
        const double eo = Bench::Timed(encryptedOpen);
        const double po = Bench::Timed(plainOpen);
        if (e < 0 || p < 0 || ps < 0 || eo < 0 || po < 0) {
            std::fprintf(stderr, "bench_opendb: a query failed\n");
            return 1;
        }
        enc.push_back(e);
        pla.push_back(p);
        plaSame.push_back(ps);
        encOpen.push_back(eo);
        plaOpen.push_back(po);
    }
    if (encryptedRows != plainRows || encryptedRows == 0) {
        std::fprintf(stderr, "bench_opendb: results differ (%d encrypted, %d plain)\n", encryptedRows, plainRows);
        return 1;
    }
    // The same rows, value for value, from every set.
    QCryptographicHash encryptedDigest(QCryptographicHash::Sha256);
    QCryptographicHash plainDigest(QCryptographicHash::Sha256);
    QCryptographicHash samePageDigest(QCryptographicHash::Sha256);
    for (int i = 0; i < kPeriods; ++i) {
        auto db = store.ConnectDB(periodName(i));
        if (!db || runQuery(store, *db, &encryptedDigest) < 0)
            return 1;
    }
    if (!plainIn(plainRoot, &plainDigest) || !plainIn(samePageRoot, &samePageDigest)
        || encryptedDigest.result() != plainDigest.result() || encryptedDigest.result() != samePageDigest.result()) {
        std::fprintf(stderr, "bench_opendb: the rows found differ between the encrypted files and the copies\n");
        return 1;
    }
    const double e = median(enc);
    const double p = median(pla);
    std::printf("bench_opendb: %d periods x %d deals, keyword \"%s\" %s..%s, %d rows found\n", kPeriods, kDeals,
        qPrintable(kKeywords), qPrintable(kFrom), qPrintable(kTo), encryptedRows);
    std::printf("bench_opendb: encrypted %.1f ms, plain with SQLite's own page size %.1f ms (median of %d rounds), "
                "ratio %.2f\n",
        e * 1000, p * 1000, kRounds, e / p);
    std::printf("bench_opendb: opening only: encrypted %.2f ms, plain %.2f ms, ratio %.2f\n", median(encOpen) * 1000,
        median(plaOpen) * 1000, median(encOpen) / median(plaOpen));
    std::printf("bench_opendb: plain with the encrypted files' page size (%d) %.1f ms: ratio encrypted/plain = %.2f "
                "(target <= 1.5)\n",
        SqlDatabase::kCipherPageSize, median(plaSame) * 1000, e / median(plaSame));
    return 0;
}
