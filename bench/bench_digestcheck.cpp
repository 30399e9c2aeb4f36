// The digest check of listed deals: 10,000 stored documents of mixed size
// (most a few KiB, some hundreds of KiB, a few MiB; at least 1 GiB in all)
// in two periods of 5,000 deals each, a fifth of them time-stamped deal
// folders (the document beside its stamp PDF), all listed and checked through
// the digest check service, its pause letting the event loop run as the
// window's does (it returns at once when nothing is waiting). The reference
// is `openssl dgst -sha256` over the same documents, run through xargs, once
// in batches of xargs' default size and once with all files in one
// invocation; the faster of the two is the reference (target: reference /
// ours >= 0.9, that is ours / reference <= 1.11). The page cache is warm for
// both: every document is read once before the timing, and each side's time
// is the best of five rounds taken in turn. The peak resident memory of the
// process while checking is printed.
// Usage: bench_digestcheck [work folder]
#include "BenchSupport.h"

#include "app/ListedDigestCheck.h"
#include "core/TextHelpers.h"
#include "dealdb/SqlDatabase.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

namespace {

constexpr int kDealsPerPeriod = 5000;
constexpr int kRounds = 5;
constexpr qint64 kMinimumBytes = qint64(1) << 30;
const QStringList kPeriods = { QStringLiteral("2023"), QStringLiteral("2024") };

// A document's size: three in four of 4 to 64 KiB, about one in five of 64 to
// 512 KiB, one in twenty-five of 1 to 4 MiB.
qint64 documentSize(QRandomGenerator& rng)
{
    const quint32 pick = rng.bounded(100);
    if (pick < 75)
        return rng.bounded(4 * 1024, 64 * 1024);
    if (pick < 96)
        return rng.bounded(64 * 1024, 512 * 1024);
    return rng.bounded(1024 * 1024, 4 * 1024 * 1024);
}

// Writes size random bytes to path; their digest tag, or nothing.
QString writeDocument(const QString& path, qint64 size, QRandomGenerator& rng, QByteArray* buffer)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    buffer->resize(qsizetype((size + 3) / 4 * 4));
    rng.fillRange(reinterpret_cast<quint32*>(buffer->data()), buffer->size() / 4);
    const QByteArrayView bytes(buffer->constData(), qsizetype(size));
    if (f.write(bytes.data(), bytes.size()) != bytes.size())
        return {};
    return QStringLiteral("SHA256=")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The period's deals and their stored documents; the listed rows go to
// *rows, the documents' paths (relative to the base folder) to *names.
bool fillPeriod(Bench::Store& store, const QString& period, int first, QRandomGenerator& rng,
    QList<std::pair<QString, QString>>* rows, QStringList* names, qint64* bytes)
{
    const QString folder = store.base + period + QLatin1Char('/');
    QByteArray buffer;
    return Bench::FillPeriod(
        store, period, first, kDealsPerPeriod, rng, [&](int n, QVariantList& values, const QString& stem) {
            const bool timeStamped = n % 5 == 4;
            QString document = stem + QStringLiteral(".pdf");
            if (timeStamped) {
                document = stem + QStringLiteral("/scan.pdf");
                values[12] = EscapeText(stem + QStringLiteral("\\scan.pdf"));
                QByteArray stamp;
                if (!QDir().mkdir(folder + stem)
                    || writeDocument(folder + stem + QStringLiteral("/ts_scan.pdf"), 12 * 1024, rng, &stamp).isEmpty())
                    return false;
            }
            const qint64 size = documentSize(rng);
            const QString tag = writeDocument(folder + document, size, rng, &buffer);
            if (tag.isEmpty())
                return false;
            *bytes += size;
            values[13] = tag;
            rows->append({ period, values[0].toString() });
            names->append(period + QLatin1Char('/') + document);
            return true;
        });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_digestcheck");
    if (!workFolder)
        return 1;
    const QString work = workFolder->path();
    Bench::Store store(work);

    QRandomGenerator rng(20240614);
    QList<std::pair<QString, QString>> rows;
    QStringList names;
    qint64 bytes = 0;
    for (int p = 0; p < kPeriods.size(); ++p) {
        const QString& period = kPeriods.at(p);
        if (!Bench::CreatePeriod(store, period)
            || !fillPeriod(store, period, p * kDealsPerPeriod, rng, &rows, &names, &bytes)) {
            std::fprintf(stderr, "bench_digestcheck: cannot build period %s: %s\n", qPrintable(period),
                qPrintable(store.FunctionError));
            return 1;
        }
    }
    if (bytes < kMinimumBytes) {
        std::fprintf(stderr, "bench_digestcheck: only %lld bytes generated\n", static_cast<long long>(bytes));
        return 1;
    }
    // The documents for openssl, NUL-separated, relative to the base folder.
    const QString documentList = work + QStringLiteral("/documents");
    if (!Bench::WriteNulSeparated(documentList, names, "bench_digestcheck", "documents"))
        return 1;

    ListedDigestCheck check(store);
    std::vector<char> marks(size_t(rows.size()), 0);
    ListedDigestCheck::ListAccess list;
    list.rowCount = [&] { return int(rows.size()); };
    list.rowAt = [&](int i) -> std::optional<std::pair<QString, QString>> {
        if (i < 0 || i >= rows.size())
            return std::nullopt;
        return rows.at(i);
    };
    list.mark = [&](int i, bool mismatch) { marks[size_t(i)] = mismatch ? 2 : 1; };
    list.status = [](const QString&) {};
    list.pause = [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 7);
        return true;
    };
    bool allMatched = true;
    const auto ours = [&](int) {
        std::fill(marks.begin(), marks.end(), 0);
        return Bench::Timed([&] {
            const ListedDigestCheck::Result result = check.Run(store.base, list);
            allMatched = result.outcome == ListedDigestCheck::Result::Finished && result.mismatches == 0
                && result.checked == rows.size()
                && std::all_of(marks.begin(), marks.end(), [](char m) { return m == 1; });
            if (!allMatched)
                std::fprintf(stderr, "bench_digestcheck: outcome %d, %d checked, %d mismatches: %s\n",
                    int(result.outcome), result.checked, result.mismatches, qPrintable(result.status));
            return allMatched;
        });
    };
    const QString base = Bench::Quote(store.base);
    const QString listFile = Bench::Quote(documentList);
    const QString batches
        = QStringLiteral("cd %1 && xargs -0 openssl dgst -sha256 < %2 > /dev/null").arg(base, listFile);
    // All files in one invocation: the command line may take up to ARG_MAX.
    const QString single = QStringLiteral("cd %1 && xargs -0 -x -s $(( $(getconf ARG_MAX) - 65536 )) "
                                          "openssl dgst -sha256 < %2 > /dev/null")
                               .arg(base, listFile);

    // An untimed pass of each, so that the page cache holds every document.
    if (Bench::RunTimed(batches) < 0 || ours(0) < 0)
        return 1;

    const bool peakCounted = Bench::ResetPeak();
    double bestBatches = 1e9;
    double bestSingle = 1e9;
    double bestOurs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const double b = Bench::RunTimed(batches);
        const double s = Bench::RunTimed(single);
        const double o = ours(round);
        if (b < 0 || o < 0) {
            std::fprintf(stderr, "bench_digestcheck: a run failed\n");
            return 1;
        }
        bestBatches = std::min(bestBatches, b);
        if (s >= 0)
            bestSingle = std::min(bestSingle, s);
        bestOurs = std::min(bestOurs, o);
    }
    const long peakKiB = peakCounted ? Bench::PeakKiB() : -1;

    const bool singleFaster = bestSingle < bestBatches;
    const double reference = singleFaster ? bestSingle : bestBatches;
    const double gib = double(bytes) / double(qint64(1) << 30);
    std::printf("bench_digestcheck: %lld documents, %.2f GiB, warm page cache, best of %d rounds each\n",
        static_cast<long long>(rows.size()), gib, kRounds);
    std::printf("bench_digestcheck: openssl in xargs batches %.3f s, in one invocation %s; ours %.3f s\n", bestBatches,
        bestSingle < 1e9 ? qPrintable(QString::number(bestSingle, 'f', 3) + QStringLiteral(" s")) : "not possible here",
        bestOurs);
    std::printf("bench_digestcheck: throughput ours %.0f MiB/s, reference %.0f MiB/s; reference / ours %.2f "
                "(target >= 0.9)\n",
        gib * 1024.0 / bestOurs, gib * 1024.0 / reference, reference / bestOurs);
    if (peakKiB > 0)
        std::printf("bench_digestcheck: peak resident memory while checking %.1f MiB\n", double(peakKiB) / 1024.0);
    else
        std::printf("bench_digestcheck: peak resident memory not available here\n");
    Bench::Result("digestcheck", QStringLiteral("check 10,000 documents"), bestOurs,
        { { singleFaster ? QStringLiteral("openssl-dgst-one") : QStringLiteral("openssl-dgst-xargs"), reference } });
    return 0;
}
