// Filling the period ledger window: one period of 50,000 current deals with
// their stored files (which listing does not look at), the window in its
// normal view, the search button pressed with no bounds and no keywords,
// timed until the list is filled and laid out. The reference is the sqlcipher
// command-line tool running the same statement on the same encrypted database
// (same key, same 64 KiB pages) with its output written to a file (target:
// ours / reference <= 2). The peak resident memory of the process while the
// window fills is printed (target: below 200 MiB). The page cache is warm for
// both: each is the best of five.
// Usage: bench_ledger [work folder].
#include "BenchSupport.h"

#include "app/App.h"
#include "core/InstallSecrets.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/ledger/LedgerModel.h"

#include <QApplication>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTreeView>

#include <cstdio>

namespace {

constexpr int kDeals = 50000;
constexpr int kRounds = 5;
const QString kPeriod = QStringLiteral("2024");
const QString kDbKey = QStringLiteral("bench-ledger-database-key");

bool writePreferences(const QString& configFolder, const QString& base)
{
    return Bench::WritePreferences(configFolder,
        QStringLiteral("<MainWindow Left=\"100\" Top=\"100\" Width=\"482\" Height=\"436\"/>\n"
                       "<BaseFolder path=\"%1\" workingPeriod=\"2024\"/>\n"
                       "<DealPeriodWindow Left=\"0\" Top=\"0\" Width=\"750\" Height=\"400\" "
                       "SearchOrder=\"asc\" Startup=\"off\"/>\n"
                       "<DocType><Type>領収書</Type></DocType>\n")
            .arg(base.toHtmlEscaped()));
}

// The deals and, as in a real period, a stored file for each of them.
bool fillPeriod(App& app, const QString& periodFolder)
{
    auto db = app.ConnectDB(kPeriod);
    if (!db || !db->Begin())
        return false;
    QRandomGenerator rng(12345);
    const bool filled = Bench::InsertGeneratedDeals(*db, 0, kDeals, rng, [&](int, QVariantList&, const QString& stem) {
        QFile stored(periodFolder + stem + QStringLiteral(".pdf"));
        return stored.open(QIODevice::WriteOnly) && stored.write("%PDF-1.4\n") == 9;
    });
    if (!filled)
        return false;
    return db->Commit();
}

// The sqlcipher tool's script: the key, the page size, the output file, the
// statement the window runs for an empty search in its normal view.
bool writeScript(const QString& path, const QString& output)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray key = DeriveRawDatabaseKey(kDbKey).toHex();
    const QString script = QStringLiteral("PRAGMA key = \"x'%1'\";\nPRAGMA cipher_page_size = %2;\n.output %3\n"
                                          "select * from Deals where nextNO is NULL and RecStatus <> 'DELETE' "
                                          "order by DealDate asc, NO asc;\n")
                               .arg(QString::fromLatin1(key))
                               .arg(SqlDatabase::kCipherPageSize)
                               .arg(output);
    return file.write(script.toUtf8()) > 0;
}

qint64 lineCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        lines += chunk.count('\n');
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto work = Bench::WorkFolder(argc, argv, "bench_ledger");
    if (!work)
        return 1;
    const QString root = work->path() + QLatin1Char('/');
    const QString base = root + QStringLiteral("base/");
    // The preferences live in the work folder, not in the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("config")));
    if (!QDir().mkpath(base + kPeriod) || !writePreferences(root + QStringLiteral("config"), base)) {
        std::fprintf(stderr, "bench_ledger: cannot prepare %s\n", qPrintable(root));
        return 1;
    }

    QApplication qapp(argc, argv);
    App app;
    app.DbPassword = kDbKey;
    app.XmlPref = std::make_unique<XmlPrefClass>(&app);
    if (app.XmlPref->LoadPreference() != 0 || app.CreateDatabaseFile(kPeriod) != QStringLiteral("OK")
        || !fillPeriod(app, base + kPeriod + QLatin1Char('/'))) {
        std::fprintf(stderr, "bench_ledger: cannot make the period database: %s\n", qPrintable(app.FunctionError));
        return 1;
    }

    const QString database = base + kPeriod + QStringLiteral("/Kestrovan.db");
    const QString script = root + QStringLiteral("query.sql");
    const QString output = root + QStringLiteral("rows.txt");
    if (!writeScript(script, output))
        return 1;

    DealPeriodWindow window(app, base, kPeriod);
    window.show();
    QCoreApplication::processEvents();

    long peakKiB = -1;
    const bool peakCounted = Bench::ResetPeak();
    double reference = 0;
    double ours = 0;
    const bool ok = Bench::BestOf(
        kRounds,
        [&](int) {
            return Bench::RunTimed(
                QStringLiteral("sqlcipher %1 < %2").arg(Bench::Quote(database), Bench::Quote(script)));
        },
        [&](int) {
            window.Model()->Clear();
            QCoreApplication::processEvents();
            return Bench::Timed([&] {
                window.SearchButton->click();
                // The list laid out and drawn once full, as the user sees it.
                QCoreApplication::processEvents();
                window.RecordList->viewport()->repaint();
                return window.Model()->rowCount() == kDeals;
            });
        },
        &reference, &ours);
    if (peakCounted)
        peakKiB = Bench::PeakKiB();
    if (!ok) {
        std::fprintf(stderr, "bench_ledger: a run failed (rows listed: %d)\n", window.Model()->rowCount());
        return 1;
    }
    const qint64 referenceRows = lineCount(output);
    if (referenceRows != kDeals) {
        std::fprintf(
            stderr, "bench_ledger: the sqlcipher tool listed %lld rows\n", static_cast<long long>(referenceRows));
        return 1;
    }

    std::printf("bench_ledger: %d deals listed; best of %d runs each\n", kDeals, kRounds);
    if (peakKiB > 0)
        std::printf("bench_ledger: peak resident memory while filling %.1f MiB\n", double(peakKiB) / 1024.0);
    else
        std::printf("bench_ledger: peak resident memory not available here\n");
    Bench::Result("ledger", QStringLiteral("fill 50,000 deals"), ours, { { QStringLiteral("sqlcipher"), reference } });
    window.close();
    return 0;
}
