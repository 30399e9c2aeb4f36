// Zipping a generated folder of 2,000 files (about 200 MB: text and random
// data in nested folders) against `zip -r -9 -X -q` of the same folder.
// Usage: bench_zip [work folder]
#include "BenchSupport.h"

#include "store/ZipCompressClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool makeTree(const QString& root, qint64* total)
{
    QRandomGenerator gen(2024);
    const QByteArray words = "invoice receipt amount partner delivery 2024-01-15 total tax 10800 yen ";
    *total = 0;
    for (int i = 0; i < 2000; ++i) {
        // Files are spread as i/200 (d0 to d9) and (i/20)%10 (s0 to s9), twenty to a folder; for
        // example, file 453 lands in d2/s2.
        const QString dir = root + QStringLiteral("/d%1/s%2").arg(i / 200).arg((i / 20) % 10);
        if (!QDir().mkpath(dir))
            return false;
        // Sizes run from 20,000 to 179,999 bytes, about 100 KB on average, so 2,000 files come to
        // roughly 200 MB.
        const qsizetype size = 20000 + qsizetype(gen.bounded(160000));
        QByteArray bytes(size, Qt::Uninitialized);
        // Even files are repetitive text that compresses well, and odd files are random data that
        // hardly compresses, so both cases are timed.
        if (i % 2 == 0) {
            for (qsizetype at = 0; at < size; ++at)
                bytes[at] = words.at((at * 7 + at / 97 + i) % words.size());
            // The first 16 bytes become a random number, padded or cut to 16, so the text files do
            // not all begin alike.
            bytes.replace(0, 16, QByteArray::number(gen.generate64()).leftJustified(16, ' ', true));
        } else {
            gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        }
        QFile f(
            dir + QStringLiteral("/file%1.%2").arg(i).arg(i % 2 == 0 ? QStringLiteral("txt") : QStringLiteral("bin")));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
            return false;
        *total += size;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_zip");
    if (!workFolder)
        return 1;
    const QTemporaryDir& work = *workFolder;
    const QString folder = work.path() + QStringLiteral("/tree");
    qint64 total = 0;
    if (!makeTree(folder, &total))
        return 1;
    const QString refZip = work.path() + QStringLiteral("/ref.zip");
    const QString ourZip = work.path() + QStringLiteral("/ours.zip");
    // Each file is read once up front so that both zippers start from the same warm page cache.
    Bench::RunTimed(QStringLiteral("cat $(find %1 -type f) > /dev/null").arg(Bench::Quote(folder)));

    double ours = 0;
    double reference = 0;
    const auto referenceRun = [&](int) {
        // The old archive is removed first because zip would otherwise update an existing ref.zip
        // instead of writing a new one.
        QFile::remove(refZip);
        return Bench::RunTimed(
            QStringLiteral("cd %1 && zip -r -9 -X -q %2 .").arg(Bench::Quote(folder), Bench::Quote(refZip)));
    };
    const auto ourRun = [&](int) {
        QString error;
        return Bench::Timed([&] {
            ZipCompressClass zip;
            const bool ok = zip.CompressFolder(folder, ourZip, &error);
            if (!ok)
                std::fprintf(stderr, "%s\n", qPrintable(error));
            return ok;
        });
    };
    // Each side gets two rounds in turn, and the best time of each is kept.
    if (!Bench::BestOf(2, referenceRun, ourRun, &reference, &ours))
        return 1;
    std::printf("bench 2 zip 2000 files (%.0f MB): ours %.3f s (%lld bytes), zip -r -9 -X %.3f s (%lld bytes), "
                "ratio %.3f (target <= 1.0); VmHWM %.1f MiB\n",
        double(total) / 1e6, ours, QFileInfo(ourZip).size(), reference, QFileInfo(refZip).size(), ours / reference,
        double(Bench::PeakKiB()) / 1024.0);
    return 0;
}
