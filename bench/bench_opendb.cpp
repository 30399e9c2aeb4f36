// Benchmark 3: opening period databases and searching them.
// 20 period databases of 10,000 deals each are opened (with the installation
// key, as every action does) and searched with a keyword line and a date
// range; the same is done on unencrypted copies through plain SQLite. The
// figure is the ratio encrypted / plain (target <= 1.5).
#include "BenchSupport.h"

#include "core/InstallSecrets.h"
#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

#include <QCoreApplication>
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

class BenchStore : public DocumentStore {
public:
    QString base;
    QString GetBaseFolderPath() override { return base; }
};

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

// The statement a period window builds around the keyword condition.
int runQuery(BenchStore& store, SqlDatabase& db)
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
        for (int c = 0; c < q->ColumnCount(); ++c)
            (void)q->Value(c);
        ++rows;
    }
    return q->HasError() ? -1 : rows;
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
    const QString workRoot = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir work(workRoot + QStringLiteral("/bench-opendb-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_opendb: cannot make a work folder in %s\n", qPrintable(workRoot));
        return 1;
    }
    BenchStore store;
    store.base = work.path() + QStringLiteral("/base/");
    store.DbPassword = QStringLiteral("bench database key");
    const QString plainRoot = work.path() + QStringLiteral("/plain/");
    QDir().mkpath(plainRoot);

    QRandomGenerator rng(20240401);
    for (int i = 0; i < kPeriods; ++i) {
        const QString period = periodName(i);
        QDir().mkpath(store.base + period);
        if (store.CreateDatabaseFile(period) != QLatin1String("OK") || !fillPeriod(store, period, rng)) {
            std::fprintf(stderr, "bench_opendb: cannot build %s\n", qPrintable(period));
            return 1;
        }
        // The unencrypted copy with the same content (the file must exist to be attached).
        QFile empty(plainRoot + period + QStringLiteral(".db"));
        if (!empty.open(QIODevice::WriteOnly))
            return 1;
        empty.close();
        auto db = store.ConnectDB(period);
        if (!db
            || !db->Exec(QStringLiteral("ATTACH DATABASE ? AS plaintext KEY ''"),
                { QString(plainRoot + period + QStringLiteral(".db")) })
            || !db->Exec(QStringLiteral("SELECT sqlcipher_export('plaintext')"))
            || !db->Exec(QStringLiteral("DETACH DATABASE plaintext"))) {
            std::fprintf(stderr, "bench_opendb: cannot copy %s: %s\n", qPrintable(period),
                db ? qPrintable(db->ErrorMessage()) : qPrintable(store.FunctionError));
            return 1;
        }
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
    auto plain = [&]() {
        plainRows = 0;
        for (int i = 0; i < kPeriods; ++i) {
            QString error;
            auto db = SqlDatabase::Open(plainRoot + periodName(i) + QStringLiteral(".db"), QByteArray(), false, &error);
            if (!db || !db->Exec(QStringLiteral("select count(*) from sqlite_master"))
                || !db->Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)")))
                return false;
            const int rows = runQuery(store, *db);
            if (rows < 0)
                return false;
            plainRows += rows;
        }
        return true;
    };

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
            QString error;
            auto db = SqlDatabase::Open(plainRoot + periodName(i) + QStringLiteral(".db"), QByteArray(), false, &error);
            if (!db || !db->Exec(QStringLiteral("select count(*) from sqlite_master"))
                || !db->Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)")))
                return false;
        }
        return true;
    };

    std::vector<double> enc;
    std::vector<double> pla;
    std::vector<double> encOpen;
    std::vector<double> plaOpen;
    for (int round = 0; round < kRounds; ++round) {
        const double e = Bench::Timed(encrypted);
        const double p = Bench::Timed(plain);
        const double eo = Bench::Timed(encryptedOpen);
        const double po = Bench::Timed(plainOpen);
        if (e < 0 || p < 0 || eo < 0 || po < 0) {
            std::fprintf(stderr, "bench_opendb: a query failed\n");
            return 1;
        }
        enc.push_back(e);
        pla.push_back(p);
        encOpen.push_back(eo);
        plaOpen.push_back(po);
    }
    if (encryptedRows != plainRows || encryptedRows == 0) {
        std::fprintf(stderr, "bench_opendb: results differ (%d encrypted, %d plain)\n", encryptedRows, plainRows);
        return 1;
    }
    const double e = median(enc);
    const double p = median(pla);
    std::printf("bench_opendb: %d periods x %d deals, keyword \"%s\" %s..%s, %d rows found\n", kPeriods, kDeals,
        qPrintable(kKeywords), qPrintable(kFrom), qPrintable(kTo), encryptedRows);
    std::printf("bench_opendb: encrypted %.1f ms, plain %.1f ms (median of %d rounds)\n", e * 1000, p * 1000, kRounds);
    std::printf("bench_opendb: opening only: encrypted %.2f ms, plain %.2f ms, ratio %.2f\n", median(encOpen) * 1000,
        median(plaOpen) * 1000, median(encOpen) / median(plaOpen));
    std::printf("bench_opendb: ratio encrypted/plain = %.2f (target <= 1.5)\n", e / p);
    return 0;
}
