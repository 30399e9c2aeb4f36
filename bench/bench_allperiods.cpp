// The cross-period search: 20 and then 100 period databases of 10,000 deals
// each, all selected, searched with a keyword line and a date range through
// the cross-period window (search button pressed, timed until its list is
// filled and drawn) and through its search service alone. Every stored item
// that the search lists is on disk, as in a real period (listing itself does
// not look at them). The reference is the same statement on unencrypted copies
// through the sqlite3 library with the same 64 KiB pages, every column of
// every row read as text. Ours reads the periods on several threads (one per
// core, within bounds), so the reference does too: the same number of
// threads, each opening the next period not yet taken, the rows put together
// in the period order (target: window / reference <= 1.5). The service's walk
// of one period after another through the period ledger is measured against
// the reference on one thread (target <= 2.0). Beside them stands the same
// reference run on the encrypted period databases with their key: the share
// of the time that decrypting and checking the pages takes, which no listing
// of ours can avoid. The page cache is warm for all: each is the best of
// several runs, and every run must list the same rows in the same order. The
// peak resident memory of the measured part is printed.
// Usage: bench_allperiods [work folder].
#include "BenchSupport.h"

#include "app/AllPeriodsSearch.h"
#include "app/App.h"
#include "app/PeriodLedger.h"
#include "core/InstallSecrets.h"
#include "core/PeriodFolders.h"
#include "core/XmlPrefClass.h"
#include "ui/common/DatePickerButton.h"
#include "ui/search/AllPeriodsWindow.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTreeView>

#include <atomic>
#include <cstdio>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

constexpr int kPeriodCounts[] = { 20, 100 };
constexpr int kMaxPeriods = 100;
constexpr int kDeals = 10000;
constexpr int kRounds = 5;

bool writePreferences(const QString& configFolder, const QString& base)
{
    return Bench::WritePreferences(configFolder,
        QStringLiteral("<BaseFolder path=\"%1\" workingPeriod=\"\"/>\n"
                       "<AllPeriodsWindow Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\" "
                       "SearchOrder=\"asc\"/>\n")
            .arg(base.toHtmlEscaped()));
}

LedgerCriteria searchCriteria()
{
    LedgerCriteria c;
    c.fromDate = Bench::kSearchFrom;
    c.toDate = Bench::kSearchTo;
    c.keywords = Bench::kSearchKeywords;
    return c;
}

// One period's deals, then a stored item for each deal the search lists.
bool fillPeriod(
    App& store, const QString& period, const PeriodLedger::Statement& statement, QRandomGenerator& rng, int* listed)
{
    auto db = store.ConnectDB(period);
    if (!db || !db->Begin())
        return false;
    if (!Bench::InsertGeneratedDeals(*db, kDeals, rng))
        return false;
    if (!db->Commit())
        return false;
    auto q = db->Query(statement.sql, statement.values);
    if (!q)
        return false;
    const QString folder = store.GetBaseFolderPath() + period + QLatin1Char('/');
    *listed = 0;
    while (q->Next()) {
        QFile stored(folder + UnescapeText(q->Value(QStringLiteral("FilePath")).toString()));
        if (!stored.open(QIODevice::WriteOnly) || stored.write("%PDF-1.4\n") != 9)
            return false;
        ++*listed;
    }
    return !q->HasError();
}

// One period of a reference: its database opened with the sqlite3 library
// (with a key, the raw key's "x'...'" form, and the period databases' page
// size), the statement run with its values bound, every column of every row
// read as text. The record numbers found are appended to *numbers.
bool searchOnePeriod(const QByteArray& path, const QByteArray& key, const QByteArray& sql,
    const QList<QByteArray>& values, QStringList* numbers)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    if (!key.isEmpty()) {
        const QByteArray pageSize = "PRAGMA cipher_page_size = " + QByteArray::number(SqlDatabase::kCipherPageSize);
        ok = sqlite3_key(db, key.constData(), int(key.size())) == SQLITE_OK
            && sqlite3_exec(db, pageSize.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, nullptr) == SQLITE_OK;
    for (int v = 0; ok && v < values.size(); ++v)
        ok = sqlite3_bind_text(stmt, v + 1, values[v].constData(), int(values[v].size()), SQLITE_STATIC) == SQLITE_OK;
    int rc = SQLITE_ROW;
    while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(stmt);
        for (int c = 0; c < columns; ++c)
            sqlite3_column_text(stmt, c);
        *numbers << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

// The databases a reference reads: the plain copies, or (with a key) the
// encrypted period databases themselves.
struct ReferenceFiles {
    QList<QByteArray> paths; // in the period order
    QByteArray key; // empty for the plain copies
};

ReferenceFiles plainCopies(const QString& plainRoot, int count)
{
    ReferenceFiles files;
    for (int i = 0; i < count; ++i)
        files.paths << QFile::encodeName(plainRoot + Bench::PeriodName(i) + QStringLiteral(".db"));
    return files;
}

ReferenceFiles encryptedPeriods(const QString& base, int count)
{
    ReferenceFiles files;
    for (int i = 0; i < count; ++i)
        files.paths << QFile::encodeName(base + Bench::PeriodName(i) + QStringLiteral("/Kestrovan.db"));
    files.key = "x'" + DeriveRawDatabaseKey(Bench::kDatabaseKey).toHex() + "'";
    return files;
}

// A reference search over the files on the given number of threads (1: one
// period after another on this thread). Each thread takes the next period not
// yet taken; the record numbers come out in the period order.
bool searchReference(
    const ReferenceFiles& files, int threads, const PeriodLedger::Statement& statement, QStringList* numbers)
{
    numbers->clear();
    const QByteArray sql = statement.sql.toUtf8();
    QList<QByteArray> values;
    for (const QVariant& v : statement.values)
        values << v.toString().toUtf8();
    const int count = int(files.paths.size());
    if (threads <= 1) {
        for (const QByteArray& path : files.paths) {
            if (!searchOnePeriod(path, files.key, sql, values, numbers))
                return false;
        }
        return true;
    }
    std::vector<QStringList> found(static_cast<size_t>(count));
    std::atomic<int> next { 0 };
    std::atomic<bool> ok { true };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = next++; i < count && ok; i = next++) {
                if (!searchOnePeriod(files.paths[i], files.key, sql, values, &found[size_t(i)]))
                    ok = false;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (const QStringList& period : found)
        *numbers << period;
    return ok;
}

QStringList numbersOf(const AllPeriodsRead& read)
{
    QStringList numbers;
    numbers.reserve(qsizetype(read.rows.size()));
    for (const AllPeriodsRow& row : read.rows)
        numbers << row.row.NO;
    return numbers;
}

// Every listed row names its stored item by the stored-path rule as text,
// and the item is there.
bool itemsFound(const AllPeriodsRead& read)
{
    for (const AllPeriodsRow& row : read.rows) {
        if (row.row.filePath.isEmpty() || !QFileInfo::exists(row.row.filePath)) {
            std::fprintf(stderr, "bench_allperiods: %s: no stored item (%s)\n", qPrintable(row.row.NO),
                qPrintable(row.row.filePathError));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const auto workFolder = Bench::WorkFolder(argc, argv, "bench_allperiods");
    if (!workFolder)
        return 1;
    const QString root = workFolder->path() + QLatin1Char('/');
    // The preferences live in the work folder, not in the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("config")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);

    App store;
    const QString base = root + QStringLiteral("base/");
    store.DbPassword = Bench::kDatabaseKey;
    const QString plainRoot = root + QStringLiteral("plain/");
    if (!QDir().mkpath(base) || !QDir().mkpath(plainRoot) || !writePreferences(root + QStringLiteral("config"), base)) {
        std::fprintf(stderr, "bench_allperiods: cannot prepare %s\n", qPrintable(root));
        return 1;
    }
    store.XmlPref = std::make_unique<XmlPrefClass>(&store);
    if (store.XmlPref->LoadPreference() != 0) {
        std::fprintf(stderr, "bench_allperiods: cannot read the preferences\n");
        return 1;
    }
    AllPeriodsSearch search(store);
    PeriodLedger ledger(store, QStringLiteral("AllPeriodsWindow"));
    const LedgerCriteria criteria = searchCriteria();
    const std::optional<PeriodLedger::Statement> statement = ledger.SearchStatement(criteria);
    if (!statement)
        return 1;

    QRandomGenerator rng(20240401);
    int listedPerPeriod = 0;
    for (int i = 0; i < kMaxPeriods; ++i) {
        const QString period = Bench::PeriodName(i);
        if (!QDir().mkpath(base + period) || store.CreateDatabaseFile(period) != QLatin1String("OK")
            || !fillPeriod(store, period, *statement, rng, &listedPerPeriod)
            || !Bench::CopyPlain(store, period, plainRoot + period + QStringLiteral(".db"),
                SqlDatabase::kCipherPageSize, "bench_allperiods")) {
            std::fprintf(
                stderr, "bench_allperiods: cannot build %s: %s\n", qPrintable(period), qPrintable(store.FunctionError));
            return 1;
        }
    }
    std::printf("bench_allperiods: up to %d periods x %d deals, keyword \"%s\" %s..%s, about %d rows per period\n",
        kMaxPeriods, kDeals, qPrintable(Bench::kSearchKeywords), qPrintable(Bench::kSearchFrom),
        qPrintable(Bench::kSearchTo), listedPerPeriod);

    // Ours and the references share the library and its settings.
    std::printf("bench_allperiods: SQLite's memory counts (a lock of the whole process) %s\n",
        sqlite3_memory_used() == 0 ? "off" : "on");
    const long buildPeakKiB = Bench::PeakKiB();
    const bool peakReset = Bench::ResetPeak();
    for (const int count : kPeriodCounts) {
        QStringList selected;
        for (int i = 0; i < count; ++i)
            selected << Bench::PeriodName(i);

        // The references: the plain copies and the encrypted databases, each
        // on as many threads as ours reads on, and on one.
        const int threads = AllPeriodsSearch::ReaderCount(count);
        const ReferenceFiles plain = plainCopies(plainRoot, count);
        const ReferenceFiles encrypted = encryptedPeriods(base, count);
        struct Reference {
            QString name;
            const ReferenceFiles* files;
            int threads;
            double best = 1e9;
        };
        Reference references[] = {
            { QStringLiteral("plain SQLite, %1 threads").arg(threads), &plain, threads },
            { QStringLiteral("plain SQLite, 1 thread"), &plain, 1 },
            { QStringLiteral("SQLCipher, %1 threads").arg(threads), &encrypted, threads },
            { QStringLiteral("SQLCipher, 1 thread"), &encrypted, 1 },
        };
        Reference& plainThreaded = references[0];
        Reference& plainOne = references[1];
        Reference& cipherThreaded = references[2];
        Reference& cipherOne = references[3];

        // One untimed run of each warms the page cache and checks the rows.
        QStringList reference;
        if (!searchReference(plain, 1, *statement, &reference) || reference.isEmpty()) {
            std::fprintf(stderr, "bench_allperiods: the reference search failed\n");
            return 1;
        }
        for (const Reference& r : references) {
            QStringList numbers;
            if (!searchReference(*r.files, r.threads, *statement, &numbers) || numbers != reference) {
                std::fprintf(stderr, "bench_allperiods: %s listed other rows\n", qPrintable(r.name));
                return 1;
            }
        }
        {
            const AllPeriodsRead read = search.Search(selected, criteria);
            if (read.outcome != AllPeriodsRead::Done || numbersOf(read) != reference || !itemsFound(read)) {
                std::fprintf(stderr, "bench_allperiods: the search listed other rows than the reference (%s)\n",
                    qPrintable(read.status));
                return 1;
            }
        }

        // The window: the periods selected in its list, the criteria in its
        // controls, the search button pressed; timed until the list is filled
        // and drawn.
        AllPeriodsWindow window(store);
        window.BaseFolderPath = base;
        window.show();
        for (int row = 0; row < window.PeriodsList->count(); ++row)
            window.PeriodsList->item(row)->setSelected(selected.contains(window.PeriodsList->item(row)->text()));
        window.FromDateTimePicker->SetDate(QDate::fromString(Bench::kSearchFrom, QStringLiteral("yyyy-MM-dd")));
        window.ToDateTimePicker->SetDate(QDate::fromString(Bench::kSearchTo, QStringLiteral("yyyy-MM-dd")));
        window.SearchKeyField->setText(Bench::kSearchKeywords);
        QCoreApplication::processEvents();

        bool same = true;
        double bestWindow = 1e9;
        double best = 1e9;
        double bestOneByOne = 1e9;
        for (int round = 0; round < kRounds && same; ++round) {
            for (Reference& r : references) {
                QStringList numbers;
                const double t
                    = Bench::Timed([&] { return searchReference(*r.files, r.threads, *statement, &numbers); });
                same = same && t >= 0 && numbers == reference;
                r.best = std::min(r.best, t);
            }
            AllPeriodsRead read;
            const double o = Bench::Timed([&] {
                read = search.Search(selected, criteria);
                return read.outcome == AllPeriodsRead::Done;
            });
            same = same && numbersOf(read) == reference;
            read = AllPeriodsRead();
            // The same walk, one period after another on this thread.
            std::vector<LedgerRow> rows;
            const double s = Bench::Timed([&] {
                QStringList folders = PeriodFolders::EligibleFolders(base);
                PeriodFolders::SortPeriodNames(folders);
                for (const QString& period : std::as_const(folders)) {
                    if (!selected.contains(period, Qt::CaseInsensitive))
                        continue;
                    LedgerRead one = ledger.Search(base, period, criteria);
                    if (!one.ok())
                        return false;
                    for (LedgerRow& row : one.rows)
                        rows.push_back(std::move(row));
                }
                return true;
            });
            same = same && qsizetype(rows.size()) == reference.size();
            const double w = Bench::Timed([&] {
                window.SearchButton->click();
                QCoreApplication::processEvents();
                window.RecordList->viewport()->repaint();
                return window.StatusLabel->text().isEmpty();
            });
            same = same && window.Model()->rowCount() == reference.size();
            if (o < 0 || s < 0 || w < 0) {
                std::fprintf(stderr, "bench_allperiods: a run failed\n");
                return 1;
            }
            bestWindow = std::min(bestWindow, w);
            best = std::min(best, o);
            bestOneByOne = std::min(bestOneByOne, s);
        }
        if (!same) {
            std::fprintf(stderr, "bench_allperiods: a run listed other rows\n");
            return 1;
        }
        std::printf("bench_allperiods: %d periods, %lld rows listed; best of %d warm runs; ours reads on %d threads, "
                    "each reference on %d and on 1 (%d KiB pages):\n",
            count, static_cast<long long>(reference.size()), kRounds, threads, threads,
            SqlDatabase::kCipherPageSize / 1024);
        std::printf("  through the window %.1f ms: plain SQLite on %d threads %.1f ms (ratio %.2f, target <= 1.5), "
                    "on 1 %.1f ms (ratio %.2f); SQLCipher on %d threads %.1f ms (ratio %.2f)\n",
            bestWindow * 1000, threads, plainThreaded.best * 1000, bestWindow / plainThreaded.best,
            plainOne.best * 1000, bestWindow / plainOne.best, threads, cipherThreaded.best * 1000,
            bestWindow / cipherThreaded.best);
        std::printf("  search service %.1f ms (ratio %.2f to plain SQLite on %d threads, %.2f to SQLCipher on %d)\n",
            best * 1000, best / plainThreaded.best, threads, best / cipherThreaded.best, threads);
        std::printf("  one period after another %.1f ms: plain SQLite on 1 thread %.1f ms (ratio %.2f, target <= 2.0); "
                    "SQLCipher on 1 thread %.1f ms (ratio %.2f)\n",
            bestOneByOne * 1000, plainOne.best * 1000, bestOneByOne / plainOne.best, cipherOne.best * 1000,
            bestOneByOne / cipherOne.best);
        const auto result = [&](const QString& what, double ours, std::initializer_list<const Reference*> against) {
            QList<Bench::Reference> list;
            for (const Reference* r : against)
                list.append({ r->name, r->best });
            Bench::Result("bench_allperiods", what.arg(count), ours, list);
        };
        result(QStringLiteral("%1 periods, window search, warm"), bestWindow,
            { &plainThreaded, &plainOne, &cipherThreaded });
        result(
            QStringLiteral("%1 periods, search service, warm"), best, { &plainThreaded, &plainOne, &cipherThreaded });
        result(QStringLiteral("%1 periods, one after another, warm"), bestOneByOne, { &plainOne, &cipherOne });
    }
    if (peakReset)
        std::printf(
            "bench_allperiods: peak memory while measuring %.1f MiB (VmHWM; %.1f MiB while building the files)\n",
            double(Bench::PeakKiB()) / 1024.0, double(buildPeakKiB) / 1024.0);
    else
        std::printf("bench_allperiods: peak memory %.1f MiB (VmHWM, building the files included)\n",
            double(Bench::PeakKiB()) / 1024.0);
    return 0;
}
