#pragma once

#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

#include <QList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// Shared bits of the benchmarks: a document store over a base folder of their
// own, wall-clock timing of a program or a step, the page cache, the process's
// peak resident memory, and the result lines that bench/run.sh gathers.
namespace Bench {

// The database key of the benchmarks' periods.
inline const QString kDatabaseKey = QStringLiteral("bench database key");

// A document store whose base folder is set directly, without preferences.
class Store : public DocumentStore {
public:
    Store() = default;
    // The base folder is <work>/base/; the periods take the benchmarks' key.
    explicit Store(const QString& work)
        : base(work + QStringLiteral("/base/"))
    {
        DbPassword = kDatabaseKey;
    }

    QString base;
    QString PreferencesBaseFolderPath() const override { return base; }
};

// A period folder of the store's base folder with its new, empty database.
inline bool CreatePeriod(Store& store, const QString& period)
{
    return QDir().mkpath(store.base + period) && store.CreateDatabaseFile(period) == QLatin1String("OK");
}

// The benchmark's own work folder, made in the folder named by the first
// argument (else the system's temporary folder) and removed at the end; null
// (after a message) when it cannot be made.
inline std::unique_ptr<QTemporaryDir> WorkFolder(int argc, char** argv, const char* name)
{
    const QString parent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    auto work = std::make_unique<QTemporaryDir>(
        parent + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral("-XXXXXX"));
    if (!work->isValid()) {
        std::fprintf(stderr, "%s: cannot make a work folder in %s\n", name, qPrintable(parent));
        return nullptr;
    }
    return work;
}

// Runs a shell command to the end; seconds taken, or -1 when it failed.
inline double RunTimed(const QString& command)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), command });
    if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(command), p.readAllStandardError().constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e9;
}

template <typename F> double Timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    if (!f())
        return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

// The shortest times of rounds runs of the reference and of ours, taken in turn
// (each answers its seconds, below 0 when it failed; it is given the round's
// number). False when a run failed.
template <typename Reference, typename Ours>
bool BestOf(int rounds, Reference&& reference, Ours&& ours, double* bestReference, double* bestOurs)
{
    *bestReference = 1e9;
    *bestOurs = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const double r = reference(i);
        const double o = ours(i);
        if (r < 0 || o < 0)
            return false;
        *bestReference = std::min(*bestReference, r);
        *bestOurs = std::min(*bestOurs, o);
    }
    return true;
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts the count of the peak resident set size afresh, so that PeakKiB()
// gives the peak of what follows. False where the kernel does not allow it.
inline bool ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Peak resident set size of this process in KiB (VmHWM).
inline long PeakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Writes everything to disk and empties the system's page cache; false where
// that is not permitted (not root, or /proc/sys read-only as in most containers).
inline bool DropPageCache()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return dropped;
}

// Writes the file to disk and asks the kernel to drop its pages from the page
// cache; needs no privilege. False when the file cannot be opened or synced.
inline bool EvictFromPageCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// One measurement of a reference tool or method, for Result.
struct Reference {
    QString name;
    double seconds;
};

// Prints a result line that bench/run.sh gathers into its table, ours beside
// each reference with the ratio ours / reference:
//   result|<benchmark>|<case>|<ours s>|<reference>|<s>|<ratio>|<reference>|<s>|<ratio>...
inline void Result(const char* benchmark, const QString& what, double ours, const QList<Reference>& references)
{
    QString line = QStringLiteral("result|") + QString::fromLatin1(benchmark) + QLatin1Char('|') + what
        + QLatin1Char('|') + QString::number(ours, 'f', 4);
    for (const Reference& r : references) {
        line += QLatin1Char('|') + r.name + QLatin1Char('|') + QString::number(r.seconds, 'f', 4) + QLatin1Char('|')
            + (r.seconds > 0 ? QString::number(ours / r.seconds, 'f', 2) : QStringLiteral("-"));
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// One current deal of a generated period, numbered n: the row's values in
// the column order of Deals (texts in storage form) and, in *stem, the name
// of its stored item without the extension.
inline QVariantList GeneratedDeal(int n, QRandomGenerator& rng, QString* stem)
{
    static const QStringList partners = { QStringLiteral("山田商事"), QStringLiteral("Acme Ltd"),
        QStringLiteral("鈴木工業"), QStringLiteral("O'Neil & Co"), QStringLiteral("北海物産"), QStringLiteral("Zeta") };
    static const QStringList types = { QStringLiteral("領収書"), QStringLiteral("請求書"), QStringLiteral("見積書") };
    const QString no = QStringLiteral("2024%1").arg(n, 10, 10, QLatin1Char('0'));
    const QString date = QStringLiteral("2024-%1-%2")
                             .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
                             .arg(1 + n % 28, 2, 10, QLatin1Char('0'));
    const QString partner = partners.at(int(rng.bounded(partners.size())));
    const qint64 price = rng.bounded(1, 500000);
    *stem = no + QLatin1Char('_') + date + QLatin1Char('_') + partner + QLatin1Char('_') + QString::number(price);
    return { no, QVariant(), QVariant(), EscapeText(types.at(n % types.size())), date,
        EscapeText(QStringLiteral("取引 %1").arg(n)), EscapeText(partner), price, EscapeText(QStringLiteral("備考")),
        QVariant(), QString(date + QStringLiteral(" 10:00:00")), QStringLiteral("NEW"),
        EscapeText(*stem + QStringLiteral(".pdf")),
        QString(QStringLiteral("SHA256=") + QString::number(rng.generate64(), 16).repeated(4)) };
}

inline QString Quote(const QString& path)
{
    QString q = path;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Inserts count generated deals, numbered from first, into an open period
// database. Each deal's values and stored item stem go through prepare before
// the insert; prepare may change the values or write files, and false from it
// stops the filling.
template <typename Db, typename Prepare>
bool InsertGeneratedDeals(Db& db, int first, int count, QRandomGenerator& rng, Prepare&& prepare)
{
    for (int n = first; n < first + count; ++n) {
        QString stem;
        QVariantList values = GeneratedDeal(n, rng, &stem);
        if (!prepare(n, values, stem))
            return false;
        if (!db.Exec(QStringLiteral("insert into Deals values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), values))
            return false;
    }
    return true;
}

// A period's deals as InsertGeneratedDeals() makes them, in one transaction
// on a connection of their own, closed at the end.
template <typename Prepare>
bool FillPeriod(Store& store, const QString& period, int first, int count, QRandomGenerator& rng, Prepare&& prepare)
{
    auto db = store.ConnectDB(period);
    if (!db || !db->Begin())
        return false;
    if (!InsertGeneratedDeals(*db, first, count, rng, std::forward<Prepare>(prepare)))
        return false;
    const bool committed = db->Commit();
    db->Close();
    return committed;
}

template <typename Db> bool InsertGeneratedDeals(Db& db, int count, QRandomGenerator& rng)
{
    return InsertGeneratedDeals(db, 0, count, rng, [](int, QVariantList&, const QString&) { return true; });
}

// Writes the names, each encoded for the file system and ended by a NUL, for
// xargs -0; false (after a message naming what) when the file cannot be written.
inline bool WriteNulSeparated(const QString& path, const QStringList& names, const char* benchmark, const char* what)
{
    QByteArray list;
    for (const QString& name : names)
        list += QFile::encodeName(name) + '\0';
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size()) {
        std::fprintf(stderr, "%s: cannot write the list of %s\n", benchmark, what);
        return false;
    }
    return true;
}

// Writes the preferences file of a program run in the benchmark, with the
// given elements inside its root element.
inline bool WritePreferences(const QString& configFolder, const QString& elements)
{
    if (!QDir().mkpath(configFolder))
        return false;
    QFile file(configFolder + QStringLiteral("/Kestrovan.pref"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n")
        + elements + QStringLiteral("</Kestrovan>\n");
    return file.write(xml.toUtf8()) > 0;
}

// The search of the cross-period benchmarks: keywords and date bounds, over
// periods named period000, period001 and so on.
inline const QString kSearchKeywords = QStringLiteral("商事 >=1,000");
inline const QString kSearchFrom = QStringLiteral("2024-06-01");
inline const QString kSearchTo = QStringLiteral("2024-09-30");

inline QString PeriodName(int i) { return QStringLiteral("period%1").arg(i, 3, 10, QLatin1Char('0')); }

// The page size in the header of an unencrypted SQLite file, or 0.
inline int PlainPageSize(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = f.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return 0;
    const int size = quint8(header[16]) << 8 | quint8(header[17]);
    return size == 1 ? 65536 : size;
}

// An unencrypted copy of a period database at target, with the given page
// size (0: SQLite's own), checked to be a plain file of that page size; false
// after a message from benchmark when anything failed.
inline bool CopyPlain(
    DocumentStore& store, const QString& period, const QString& target, int pageSize, const char* benchmark)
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
        std::fprintf(stderr, "%s: cannot copy %s: %s\n", benchmark, qPrintable(period),
            db ? qPrintable(db->ErrorMessage()) : qPrintable(store.FunctionError));
        return false;
    }
    // A real unencrypted file, with the page size asked for.
    const int size = PlainPageSize(target);
    if (size == 0 || (pageSize > 0 && size != pageSize)) {
        std::fprintf(stderr, "%s: %s is not a plain copy\n", benchmark, qPrintable(target));
        return false;
    }
    return true;
}

} // namespace Bench
