// The partner CSV import: a code-page-932 CSV file of 100,000 distinct
// partner names (kanji, half-width and full-width kana, ASCII with blanks,
// one in seven quoted, some of those holding a comma), one per line, imported
// into a fresh working copy of the in-memory partner database through the
// import service, with a pass that does what the partner master window does
// (the names appended to a list widget, the last one set on a label that is
// repainted at once, then the event loop run for at most 10 ms), on the
// offscreen platform. The reference is python3's csv module reading the same
// file (encoding cp932, newline='') and inserting each value into an
// in-memory sqlite3 table with one execute per value (IntegrityError
// caught), timed inside Python around the read and the inserts: once
// committing every insert by itself as our import does, once inside one
// transaction (Python's default). Target: ours / reference <= 3. The file is
// in the page cache for both; each side's time is the best of three rounds
// taken in turn.
// Usage: bench_partnerimport [work folder]
#include "BenchSupport.h"

#include "app/PartnerCsvImport.h"
#include "core/Codec.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/SqlDatabase.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kPartners = 100000;
constexpr int kRounds = 3;

// The n-th partner's line of the file (UTF-8; the file holds it in code page 932).
QString partnerLine(int n)
{
    static const QStringList kanji = { QStringLiteral("山田商事"), QStringLiteral("鈴木工業"),
        QStringLiteral("北海物産"), QStringLiteral("東西運輸"), QStringLiteral("中央精機") };
    static const QStringList kana
        = { QStringLiteral("ｶﾌﾞｼｷｶﾞｲｼｬ ﾔﾏﾀﾞ"), QStringLiteral("サクラ食品"), QStringLiteral("ﾐﾄﾞﾘ電機") };
    static const QString digits = QStringLiteral("〇一二三四五六七八九");
    QString number;
    for (const QChar c : QString::number(n))
        number += digits.at(c.digitValue());
    QString name;
    switch (n % 4) {
    case 0:
        name = kanji.at(n % kanji.size()) + number + QStringLiteral("号店");
        break;
    case 1:
        name = kana.at(n % kana.size()) + QString::number(n);
        break;
    case 2:
        name = QStringLiteral("Acme Trading %1 Ltd").arg(n);
        break;
    default:
        name = QStringLiteral("株式会社　") + kanji.at(n % kanji.size()) + QStringLiteral(" %1").arg(n);
        break;
    }
    if (n % 7 == 0) {
        // Quoted, with a comma inside every other time.
        if (n % 14 == 0)
            name.replace(QLatin1Char(' '), QLatin1Char(','));
        return QLatin1Char('"') + name + QLatin1Char('"');
    }
    return name;
}

bool writeCsv(const QString& path)
{
    QString text;
    text.reserve(kPartners * 24);
    for (int n = 0; n < kPartners; ++n)
        text += partnerLine(n) + QStringLiteral("\r\n");
    bool ok = false;
    const QByteArray bytes = Codec::ToCp932(text, &ok);
    QFile file(path);
    return ok && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

const char kPython[] = R"py(import csv, sqlite3, sys, time
path, autocommit = sys.argv[1], sys.argv[2] == "autocommit"
db = sqlite3.connect(":memory:", isolation_level=None if autocommit else "")
db.execute("CREATE TABLE TempTable(name TEXT PRIMARY KEY)")
start = time.perf_counter()
with open(path, encoding="cp932", newline="") as f:
    for row in csv.reader(f):
        for value in row:
            try:
                db.execute("INSERT INTO TempTable(name) VALUES(?)", (value,))
            except sqlite3.IntegrityError:
                pass
if not autocommit:
    db.commit()
elapsed = time.perf_counter() - start
count = db.execute("SELECT count(*) FROM TempTable").fetchone()[0]
print(elapsed, count)
)py";

// The seconds python3 reports, or -1 when it failed or did not insert every name.
double runPython(const QString& script, const QString& csv, bool autocommit)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
        { script, csv, autocommit ? QStringLiteral("autocommit") : QStringLiteral("transaction") });
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "bench_partnerimport: python3 failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    if (out.size() != 2 || out.at(1).toInt() != kPartners) {
        std::fprintf(stderr, "bench_partnerimport: python3 gave %s\n", out.join(' ').constData());
        return -1;
    }
    return out.at(0).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto work = Bench::WorkFolder(argc, argv, "bench_partnerimport");
    if (!work)
        return 1;
    const QString root = work->path() + QLatin1Char('/');
    const QString config = root + QStringLiteral("config");
    // The preferences live in the work folder, not in the user's.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString csv = root + QStringLiteral("partners.csv");
    const QString script = root + QStringLiteral("reference.py");
    QFile scriptFile(script);
    if (!Bench::WritePreferences(
            config, QStringLiteral("<InputLimit partnerbytes=\"80\"/>\n<InMDB><DealPartners/></InMDB>\n"))
        || !writeCsv(csv) || !scriptFile.open(QIODevice::WriteOnly)
        || scriptFile.write(kPython) != qint64(sizeof kPython - 1) || !scriptFile.flush()) {
        std::fprintf(stderr, "bench_partnerimport: cannot prepare %s\n", qPrintable(root));
        return 1;
    }
    scriptFile.close();

    QApplication qapp(argc, argv);
    DealDatabase db;
    db.XmlPref = std::make_unique<XmlPrefClass>(&db);
    QString error;
    db.InMDB = SqlDatabase::OpenInMemory(&error);
    if (db.XmlPref->LoadPreference() != 0 || !db.InMDB) {
        std::fprintf(stderr, "bench_partnerimport: cannot set up: %s\n", qPrintable(error));
        return 1;
    }

    // What the window shows while it imports.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    auto* status = new QLabel(&window);
    // Set up as the window's PartnersList: one line of one font per row, so
    // every row has the same height and appending rows lays out only those.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    layout->addWidget(list);
    layout->addWidget(status);
    window.resize(322, 400);
    window.show();
    QCoreApplication::processEvents();

    int passes = 0;
    const PartnerCsvImport::Pass pass = [&](const QStringList& added, const QString& lastName) {
        list->addItems(added);
        status->setText(lastName);
        status->repaint();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ++passes;
    };

    double ours = 0;
    double serviceOnly = 0;
    double reference = 0;
    double oneTransaction = 1e9;
    // One import into a fresh working copy and an empty list, with the pass or without.
    const auto importOnce = [&](const PartnerCsvImport::Pass& withPass) {
        list->clear();
        passes = 0;
        // A new partner database each time: pages freed by dropping a table
        // stay in an in-memory database and would weigh on the next run.
        QString error;
        db.InMDB = SqlDatabase::OpenInMemory(&error);
        if (!db.InMDB || !db.InMDB->Exec(QStringLiteral("CREATE TABLE DealPartners(name TEXT PRIMARY KEY)"))
            || !db.InMDB->Exec(QStringLiteral("CREATE TABLE TempTable(name TEXT PRIMARY KEY)")))
            return -1.0;
        QCoreApplication::processEvents();
        PartnerCsvImport import(db);
        PartnerCsvImport::Result result;
        const double seconds = Bench::Timed([&] {
            result = import.Run(csv, withPass);
            return result.outcome == PartnerCsvImport::Result::Imported;
        });
        const int listed = withPass ? list->count() : kPartners;
        if (seconds < 0 || result.added != kPartners || listed != kPartners) {
            std::fprintf(stderr, "bench_partnerimport: import gave %d names (%d listed, %d refused): %s\n",
                result.added, list->count(), result.refused, qPrintable(result.message));
            return -1.0;
        }
        return seconds;
    };
    const bool ok = Bench::BestOf(
        kRounds,
        [&](int) {
            const double inTransaction = runPython(script, csv, false);
            if (inTransaction < 0)
                return -1.0;
            oneTransaction = std::min(oneTransaction, inTransaction);
            return runPython(script, csv, true);
        },
        [&](int) {
            const double alone = importOnce({});
            if (alone < 0)
                return -1.0;
            serviceOnly = serviceOnly > 0 ? std::min(serviceOnly, alone) : alone;
            return importOnce(pass);
        },
        &reference, &ours);
    if (!ok)
        return 1;

    std::printf("bench_partnerimport: %d partners imported, %d passes to the window in the last run; best of %d\n",
        kPartners, passes, kRounds);
    const QList<Bench::Reference> references = { { QStringLiteral("python3 csv+sqlite3"), reference },
        { QStringLiteral("python3, one transaction"), oneTransaction } };
    Bench::Result("partnerimport", QStringLiteral("import 100,000 partners, window pass"), ours, references);
    Bench::Result("partnerimport", QStringLiteral("import 100,000 partners, service alone"), serviceOnly, references);
    return 0;
}
