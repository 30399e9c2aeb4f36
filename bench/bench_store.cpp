// Storing a 1 GiB document (digest, row insert, copy) against `openssl dgst
// -sha256` followed by `cp` of the same file. Usage: bench_store [work folder]
#include "BenchSupport.h"

#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const char kSchema[] = "CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,\"prevNO\"    TEXT,"
                       "\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,\"DealPartner\"    TEXT,"
                       "\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,"
                       "\"RecStatus\"    TEXT,\"FilePath\"    TEXT,\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))";

bool makeDocument(const QString& path, int mebibytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (int i = 0; i < mebibytes; ++i) {
        std::memcpy(block.data(), &i, sizeof i);
        if (f.write(block) != block.size())
            return false;
    }
    return f.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_store");
    if (!workFolder)
        return 1;
    const QTemporaryDir& work = *workFolder;
    const QString base = work.path() + QStringLiteral("/base/");
    const QString period = QStringLiteral("2024");
    const QString document = work.path() + QStringLiteral("/scan.pdf");
    const QString refCopy = work.path() + QStringLiteral("/ref-copy.pdf");
    QDir().mkpath(base + period);
    if (!makeDocument(document, 1024))
        return 1;

    QString error;
    auto db = SqlDatabase::Open(base + period + QStringLiteral("/Kestrovan.db"), QByteArray(32, '\x11'), true, &error);
    if (!db || !db->Exec(QString::fromLatin1(kSchema))) {
        std::fprintf(stderr, "database: %s\n", qPrintable(error));
        return 1;
    }
    DocumentStore store;
    Bench::RunTimed(QStringLiteral("cat %1 > /dev/null").arg(Bench::Quote(document))); // same warm cache for both

    const int rounds = 3;
    double ours = 1e9;
    double reference = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const double r = Bench::RunTimed(QStringLiteral("openssl dgst -sha256 %1 > /dev/null && cp %1 %2")
                                             .arg(Bench::Quote(document), Bench::Quote(refCopy)));
        QFile::remove(refCopy);
        const QString no = QStringLiteral("2024011509301%1").arg(i);
        const double o = Bench::Timed([&] {
            if (!db->Begin())
                return false;
            const QString result = store.InsertDealForFileUnderTSAOff(db, no, base, period, QStringLiteral("領収書"),
                QStringLiteral("2024-01-15"), QString(), QStringLiteral("ACME"), QString(), 10800, document, QString(),
                false, QString(), false);
            if (result != QStringLiteral("OK")) {
                std::fprintf(stderr, "%s\n", qPrintable(result));
                db->Rollback();
                return false;
            }
            return db->Commit();
        });
        QFile::remove(base + period + QLatin1Char('/')
            + DocumentStore::StoreItemStem(no, QStringLiteral("2024-01-15"), QStringLiteral("ACME"), 10800)
            + QStringLiteral(".pdf"));
        if (r < 0 || o < 0)
            return 1;
        reference = std::min(reference, r);
        ours = std::min(ours, o);
    }
    std::printf("bench 1 store 1 GiB document: ours %.3f s, openssl dgst+cp %.3f s, ratio %.3f (target <= 1.1); "
                "VmHWM %.1f MiB (target < 64)\n",
        ours, reference, ours / reference, double(Bench::PeakKiB()) / 1024.0);
    return 0;
}
