// Exporting selected deals: 2,000 deal versions of two periods (1,000 each),
// 70 % stored as single files (2 to 48 KiB) and 30 % as time-stamped deal
// folders (the document, 4 to 64 KiB, beside its stamp PDF of 8 to 16 KiB),
// exported through the export service (each version read again from its
// period database, the listing written, each stored item copied) into an
// empty folder, against `cp -r` of the same items into an empty folder (run
// through xargs, the list being too long for one command line)
// (target: ours / reference <= 1.3). Warm page cache for both, best of five,
// taken in turn. The peak resident memory of the process while exporting is
// printed.
// Usage: bench_export [work folder]
#include "BenchSupport.h"

#include "app/DealExport.h"
#include "core/TextHelpers.h"
#include "dealdb/SqlDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

namespace {

constexpr int kDealsPerPeriod = 1000;
constexpr int kRounds = 5;
const QStringList kPeriods = { QStringLiteral("2023"), QStringLiteral("2024") };

bool writeBytes(const QString& path, qint64 size, QRandomGenerator& rng)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return f.write(bytes) == bytes.size();
}

// The period's deals and their stored items; the items to export go to
// *items, their names (relative to the base folder) to *names.
bool fillPeriod(Bench::Store& store, const QString& period, int first, QRandomGenerator& rng,
    std::vector<ExportItem>* items, QStringList* names, qint64* bytes)
{
    const QString folder = store.base + period + QLatin1Char('/');
    return Bench::FillPeriod(
        store, period, first, kDealsPerPeriod, rng, [&](int n, QVariantList& values, const QString& stem) {
            const bool timeStamped = n % 10 >= 7;
            QString item = stem + QStringLiteral(".pdf");
            if (timeStamped) {
                item = stem;
                values[12] = EscapeText(stem + QStringLiteral("\\scan.pdf"));
                const qint64 document = rng.bounded(4, 65) * 1024;
                const qint64 stamp = rng.bounded(8, 17) * 1024;
                if (!QDir().mkdir(folder + stem)
                    || !writeBytes(folder + stem + QStringLiteral("/scan.pdf"), document, rng)
                    || !writeBytes(folder + stem + QStringLiteral("/ts_scan.pdf"), stamp, rng))
                    return false;
                *bytes += document + stamp;
            } else {
                const qint64 size = rng.bounded(2, 49) * 1024;
                if (!writeBytes(folder + item, size, rng))
                    return false;
                *bytes += size;
            }
            items->push_back({ period, values[0].toString(), folder + item });
            names->append(period + QLatin1Char('/') + item);
            return true;
        });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_export");
    if (!workFolder)
        return 1;
    const QString work = workFolder->path();
    Bench::Store store(work);

    QRandomGenerator rng(20240501);
    std::vector<ExportItem> items;
    QStringList names;
    qint64 bytes = 0;
    for (int p = 0; p < kPeriods.size(); ++p) {
        const QString& period = kPeriods.at(p);
        if (!Bench::CreatePeriod(store, period)
            || !fillPeriod(store, period, p * kDealsPerPeriod, rng, &items, &names, &bytes)) {
            std::fprintf(stderr, "bench_export: cannot build period %s\n", qPrintable(period));
            return 1;
        }
    }
    // The sources for cp, NUL-separated: far too many for one command line.
    const QString sourceList = work + QStringLiteral("/sources");
    QStringList sources;
    for (const QString& name : std::as_const(names))
        sources << store.base + name;
    if (!Bench::WriteNulSeparated(sourceList, sources, "bench_export", "sources"))
        return 1;

    DealExport exporter(store);
    DealExport::Progress progress;
    progress.status = [](const QString&) {};
    progress.pause = []() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return true;
    };

    const bool peakCounted = Bench::ResetPeak();
    long peakKiB = 0;
    bool checked = false;
    double reference = 0;
    double ours = 0;
    const auto target = [&](const char* kind, int round) -> QString {
        return work + QStringLiteral("/%1-%2").arg(QString::fromLatin1(kind)).arg(round);
    };
    const bool measured = Bench::BestOf(
        kRounds,
        [&](int round) {
            const QString folder = target("cp", round);
            if (!QDir().mkpath(folder))
                return -1.0;
            return Bench::RunTimed(QStringLiteral("xargs -0 -a ") + Bench::Quote(sourceList)
                + QStringLiteral(" cp -r -t ") + Bench::Quote(folder));
        },
        [&](int round) {
            const QString folder = target("export", round);
            if (!QDir().mkpath(folder))
                return -1.0;
            DealExport::Result result;
            const double seconds = Bench::Timed([&]() {
                result = exporter.Run(folder, items, progress);
                return result.outcome == DealExport::Result::Done;
            });
            if (seconds < 0) {
                std::fprintf(stderr, "bench_export: export failed: %s\n", qPrintable(result.message));
                return -1.0;
            }
            peakKiB = std::max(peakKiB, Bench::PeakKiB());
            // The first export holds exactly what cp copied, and the listing.
            if (!checked) {
                const QString listing = work + QStringLiteral("/export.csv");
                QFile::rename(folder + QStringLiteral("/export.csv"), listing);
                QFile file(listing);
                if (!file.open(QIODevice::ReadOnly) || file.readAll().count("\r\n") != qsizetype(items.size())) {
                    std::fprintf(stderr, "bench_export: the listing does not hold one line per deal\n");
                    return -1.0;
                }
                if (Bench::RunTimed(QStringLiteral("diff -rq --no-dereference >&2 ") + Bench::Quote(target("cp", round))
                        + QLatin1Char(' ') + Bench::Quote(folder))
                    < 0) {
                    std::fprintf(stderr, "bench_export: the export differs from cp's copy\n");
                    return -1.0;
                }
                checked = true;
            }
            QDir(target("cp", round)).removeRecursively();
            QDir(folder).removeRecursively();
            return seconds;
        },
        &reference, &ours);
    if (!measured) {
        std::fprintf(stderr, "bench_export: a run failed\n");
        return 1;
    }
    Bench::Result("bench_export",
        QStringLiteral("export %1 deals (%2 MiB)").arg(items.size()).arg(double(bytes) / (1 << 20), 0, 'f', 1), ours,
        { { QStringLiteral("cp -r"), reference } });
    std::printf("bench_export: peak memory while exporting %.1f MiB (VmHWM%s)\n", double(peakKiB) / 1024.0,
        peakCounted ? "" : ", building the periods included");
    return 0;
}
