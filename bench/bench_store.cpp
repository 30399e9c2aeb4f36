// Storing a 1 GiB document (digest, row insert, copy) against `openssl dgst
// -sha256` followed by `cp` of the same file. Usage: bench_store [work folder]
#include "BenchSupport.h"

#include "store/DocumentStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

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
    Bench::Store store;
    store.base = work.path() + QStringLiteral("/base/");
    store.DbPassword = QStringLiteral("bench database key");
    const QString period = QStringLiteral("2024");
    const QString document = work.path() + QStringLiteral("/scan.pdf");
    const QString refCopy = work.path() + QStringLiteral("/ref-copy.pdf");
    QDir().mkpath(store.base + period);
    if (!makeDocument(document, 1024))
        return 1;

    const QString created = store.CreateDatabaseFile(period);
    const DbConnection db = store.ConnectDB(period);
    if (created != QLatin1String("OK") || !db) {
        std::fprintf(stderr, "database: %s %s\n", qPrintable(created), qPrintable(store.FunctionError));
        return 1;
    }
    Bench::RunTimed(QStringLiteral("cat %1 > /dev/null").arg(Bench::Quote(document))); // same warm cache for both

    double ours = 0;
    double reference = 0;
    const auto referenceRun = [&](int) {
        const double r = Bench::RunTimed(QStringLiteral("openssl dgst -sha256 %1 > /dev/null && cp %1 %2")
                                             .arg(Bench::Quote(document), Bench::Quote(refCopy)));
        QFile::remove(refCopy);
        return r;
    };
    const auto ourRun = [&](int round) {
        const QString no = QStringLiteral("2024011509301%1").arg(round);
        const double o = Bench::Timed([&] {
            if (!db->Begin())
                return false;
            const QString result = store.InsertDealForFileUnderTSAOff(db, no, store.base, period,
                QStringLiteral("領収書"), QStringLiteral("2024-01-15"), QString(), QStringLiteral("ACME"), QString(),
                10800, document, QString(), false, QString(), false);
            if (result != QStringLiteral("OK")) {
                std::fprintf(stderr, "%s\n", qPrintable(result));
                db->Rollback();
                return false;
            }
            return db->Commit();
        });
        QFile::remove(store.base + period + QLatin1Char('/')
            + DocumentStore::StoreItemStem(no, QStringLiteral("2024-01-15"), QStringLiteral("ACME"), 10800)
            + QStringLiteral(".pdf"));
        return o;
    };
    if (!Bench::BestOf(3, referenceRun, ourRun, &reference, &ours))
        return 1;
    std::printf("bench 1 store 1 GiB document: ours %.3f s, openssl dgst+cp %.3f s, ratio %.3f (target <= 1.1); "
                "VmHWM %.1f MiB (target < 64)\n",
        ours, reference, ours / reference, double(Bench::PeakKiB()) / 1024.0);
    return 0;
}
