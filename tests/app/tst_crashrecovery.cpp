#include "app/DealEntry.h"
#include "app/crashstep/CrashStepRun.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/PeriodFolders.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/PendingFolders.h"
#include "dealdb/PeriodRecovery.h"
#include "store/DocumentStore.h"
#include "testsupport/DealTransaction.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The fault points in their order, each as "name#occurrence" (from 1), the
// form crashstep takes to be killed at a later passing of the same point.
QStringList numbered(const QStringList& points)
{
    QStringList list;
    QMap<QString, int> seen;
    for (const QString& point : points)
        list << point + QLatin1Char('#') + QString::number(++seen[point]);
    return list;
}

} // namespace

// A write killed (SIGKILL, a real process) at any of its steps, then the next
// start: every period folder holds exactly the items its rows name, the
// hidden ones being those of deleted rows, none of our temporaries is left,
// and no committed row has lost its document. A write that got its commit is
// kept, any other is gone as if never begun; a moved deal is current in
// exactly one period.
class TestCrashRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void stepsOfEachWrite_data();
    void stepsOfEachWrite();
    void killedAtEveryStep_data();
    void killedAtEveryStep();
    void killedAtEverySystemCallInTheWindowsFolder_data();
    void killedAtEverySystemCallInTheWindowsFolder();
    void stepsOfEachPeriodChange_data();
    void stepsOfEachPeriodChange();
    void periodChangeKilledAtEveryStep_data();
    void periodChangeKilledAtEveryStep();

private:
    // One write as the program does it, and the fault points it passes, in order.
    struct Write {
        QString name;
        bool timeStamped = false;
        QStringList points;
        // Made from a window on a base folder that the preferences no longer
        // name, the way the correction window and the ledger make it.
        bool elsewhere = false;
        QString rowName() const { return elsewhere ? name + QStringLiteral(", window's own folder") : name; }
    };
    static QList<Write> writes();

    // Runs crashstep on the test's folders; gives its stderr and whether a kill ended it.
    using Run = CrashStepRun;
    Run crashstep(const QString& point, const QStringList& operation, const QStringList& wrapper = {});
    // The system calls of the write's main thread that name something in the
    // row's base folder, in order, each as "name#n": the n-th call of that
    // name by the thread (the count strace's injection goes by).
    QStringList systemCallsInBase(const QString& log);
    // A fresh base folder with periods P and Q and the preferences for it.
    bool startRow(bool timeStamped);
    bool writePreferences(bool timeStamped, const QString& workingPeriod = QString());
    // Sets the deal up that a correction, a move or a deletion works on.
    bool seed();
    // Copies the row's base folder with its deal (cp -a) and points the
    // preferences at the copy, as a user who chose the copy as base folder
    // while a ledger of the original stays open.
    bool moveOnToCopy(bool timeStamped);
    // Runs the write (killed at point, or not at all for "-"), and gives its
    // run; elsewhere: from a window on the row's base folder while the
    // preferences name the copy.
    Run perform(const QString& write, const QString& point, bool elsewhere = false);
    // The start-up recovery, as a later start (the dead run's folder no longer new).
    void recover(const QString& point = QStringLiteral("-"));
    // Checks a period folder of a base folder against its database: every
    // row's item there with its digest, hidden for deleted rows, nothing that
    // no row names, version chains whole with one current version each.
    void checkPeriod(const QString& base, const QString& period);
    void checkPeriod(const QString& period) { checkPeriod(m_base, period); }
    QList<QVariantMap> rows(const QString& base, const QString& period);
    QList<QVariantMap> rows(const QString& period) { return rows(m_base, period); }
    // Checks the outcome of a write that was committed, or not.
    void checkOutcome(const QString& base, const QString& write, bool committed);
    void checkOutcome(const QString& write, bool committed) { checkOutcome(m_base, write, committed); }
    // The base folders recorded for the start-up beside the preferences.
    static QStringList recordedFolders();

    // A change of the periods ("save" or "rename") over periods P and Q, with
    // a deal in P and P the working period.
    bool startPeriodsRow();
    Run changePeriods(const QString& change, const QString& point);
    // The fault points the change passes, run once without a kill; empty on failure.
    QStringList periodChangePoints(const QString& change, QString* error);
    // After a start: the periods are the old ones or the new ones, never a
    // mix; each folder matches its entry with its bounds, opens and takes a
    // registration; the working period is the one the user had; nothing of
    // ours is left. Gives whether the change was made.
    void checkPeriodsAfterStart(const QString& change, bool* changed);

    QString m_root;
    QString m_temp;
    QString m_systemConfig;
    QString m_key;
    QString m_passphrase;
    QString m_base; // of the current row, ends with "/"
    QString m_copy; // its copy that the preferences name, for a write made elsewhere
    QStringList m_wrapper; // what perform() runs the write under (strace), when set
    QString m_docs;
    QString m_seedNo;
    QString m_seedItem;
    QString m_periodsTemplate; // the base folder the period changes start from
    QString m_periodsDocs;
    QStringList m_periodsSeed; // its deal's record number and stored item
    int m_row = 0;
    std::unique_ptr<TestTsa> m_tsa;
};

QList<TestCrashRecovery::Write> TestCrashRecovery::writes()
{
    const QStringList placed { QStringLiteral("marker.written"), QStringLiteral("snapshot.copied"),
        QStringLiteral("row.inserted"), QStringLiteral("item.placed") };
    const QStringList committed { QStringLiteral("commit.before"), QStringLiteral("commit.after") };

    QStringList stamped = placed;
    stamped.insert(3, QStringLiteral("stamp.made"));
    const QStringList recorded { QStringLiteral("folders.record"), QStringLiteral("folders.record-temporary") };
    // The duplicate check copies the document into the period first.
    const QStringList copied { QStringLiteral("snapshot.folder-made"), QStringLiteral("registration.checked") };
    // Without it, the store writer makes the copy once the marker is down.
    QStringList copying = placed;
    copying.insert(1, QStringLiteral("snapshot.folder-made"));
    const QStringList unrecorded { QStringLiteral("folders.unrecord") };
    // A move inserts the new version, then deletes the old one as a deletion does.
    const QStringList deleted { QStringLiteral("marker.written"), QStringLiteral("delete.row-updated"),
        QStringLiteral("delete.renamed") };
    const QStringList movedOut = QStringList { QStringLiteral("move.inserted") } + deleted;
    const QStringList moveEnd = committed + QStringList { QStringLiteral("move.old-deleted") } + committed;
    return {
        { QStringLiteral("registration of a file"), false, copied + placed + committed },
        { QStringLiteral("registration of a folder"), false, copied + placed + committed },
        { QStringLiteral("registration of a file, time stamping on"), true, copied + stamped + committed },
        { QStringLiteral("correction in the same period"), false, copying + committed },
        { QStringLiteral("move into another period"), false, copying + movedOut + moveEnd },
        { QStringLiteral("deletion"), false, deleted + committed },
        // The folder is recorded for the start-up before the window's first
        // write reaches it (the duplicate check's copy of the document, or the
        // marker), and the record goes once the folder holds nothing of the write.
        { QStringLiteral("correction in the same period"), false, recorded + copied + placed + committed + unrecorded,
            true },
        { QStringLiteral("move into another period"), false,
            recorded + copied + placed + movedOut + moveEnd + unrecorded, true },
        { QStringLiteral("deletion"), false, recorded + deleted + committed + unrecorded, true },
    };
}

void TestCrashRecovery::initTestCase()
{
    m_root = TestEnv::Isolate();
    m_temp = m_root + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(m_temp));
    // The runs' temporary folders, and their removal, stay inside the test.
    qputenv("TMPDIR", QFile::encodeName(m_temp));
    m_systemConfig = m_root + QStringLiteral("/etc/kestrovan.conf");
    InstallSecrets::SetSystemConfigPath(m_systemConfig);
    InstallSecrets secrets = InstallSecrets::Load(true);
    QVERIFY2(secrets.ok(), qPrintable(secrets.error));
    m_passphrase = secrets.passphrase;
    m_key = DecryptWithPassphrase(secrets.passphrase, secrets.encipheredKey);
    QVERIFY(!m_key.isEmpty());
    QVERIFY(QFileInfo::exists(QStringLiteral(KESTROVAN_CRASHSTEP)));

    const TestPki& pki = TestPki::Get();
    QVERIFY2(pki.ok, qPrintable(pki.error));
    m_tsa = std::make_unique<TestTsa>(pki);
    QVERIFY(m_tsa->Start());
}

TestCrashRecovery::Run TestCrashRecovery::crashstep(
    const QString& point, const QStringList& operation, const QStringList& wrapper)
{
    QList<std::pair<QString, QString>> env { { QStringLiteral("KESTROVAN_TEST_SYSTEM_CONFIG"), m_systemConfig },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen") } };
    // The leak checker of a sanitizer build cannot work in a traced process;
    // the same runs untraced are checked in the other tables.
    if (!wrapper.isEmpty() && qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        env.append({ QStringLiteral("ASAN_OPTIONS"),
            qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":detect_leaks=0") });
    return RunCrashStep(point, operation, env, wrapper);
}

bool TestCrashRecovery::writePreferences(bool timeStamped, const QString& workingPeriod)
{
    QString timeStamp = QStringLiteral("<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>");
    if (timeStamped) {
        timeStamp = QStringLiteral("<TimeStamp enable=\"true\" pfxpath=\"") + TestPki::Get().modernP12.toHtmlEscaped()
            + QStringLiteral("\" pfxpassword=\"")
            + EncryptWithPassphrase(m_passphrase, QString::fromUtf8(TestPki::kPassword)).toHtmlEscaped()
            + QStringLiteral("\" tsaurl=\"") + m_tsa->Url().toHtmlEscaped() + QStringLiteral("\"/>");
    }
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n"
                                       "<BaseFolder path=\"")
        + (m_copy.isEmpty() ? m_base : m_copy).toHtmlEscaped() + QStringLiteral("\" workingPeriod=\"")
        + workingPeriod.toHtmlEscaped()
        + QStringLiteral("\">"
                         "<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">P</Period>"
                         "<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">Q</Period></BaseFolder>\n"
                         "<DocType><Type>領収書</Type></DocType>\n"
                         "<InputLimit namebytes=\"60\" partnerbytes=\"60\" remarkbytes=\"200\" pricebytes=\"13\"/>\n")
        + timeStamp + QStringLiteral("\n</Kestrovan>\n");
    return TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8());
}

bool TestCrashRecovery::startRow(bool timeStamped)
{
    ++m_row;
    m_base = m_root + QStringLiteral("/row%1/base/").arg(m_row);
    m_copy.clear();
    m_docs = m_root + QStringLiteral("/row%1/docs/").arg(m_row);
    if (!QDir().mkpath(m_base + QStringLiteral("P")) || !QDir().mkpath(m_base + QStringLiteral("Q")))
        return false;
    const QByteArray unique = QByteArray::number(m_row) + ' ' + QDateTime::currentDateTime().toString().toUtf8();
    if (!TestEnv::WriteFile(m_docs + QStringLiteral("receipt.pdf"), "%PDF-1.4 receipt " + unique)
        || !TestEnv::WriteFile(m_docs + QStringLiteral("replacement.pdf"), "%PDF-1.4 replacement " + unique)
        || !TestEnv::WriteFile(m_docs + QStringLiteral("photos/a.txt"), "a " + unique)
        || !TestEnv::WriteFile(m_docs + QStringLiteral("photos/sub/b.txt"), "b " + unique))
        return false;
    if (!writePreferences(timeStamped))
        return false;
    struct Periods : DealDatabase {
        QString base;
        QString PreferencesBaseFolderPath() const override { return base; }
    } periods;
    periods.base = m_base;
    periods.DbPassword = m_key;
    return periods.CreateDatabaseFile(QStringLiteral("P")) == QLatin1String("OK")
        && periods.CreateDatabaseFile(QStringLiteral("Q")) == QLatin1String("OK");
}

bool TestCrashRecovery::seed()
{
    const Run run = crashstep(QStringLiteral("-"),
        { QStringLiteral("register"), QStringLiteral("P"), m_docs + QStringLiteral("receipt.pdf"),
            QStringLiteral("acme"), QStringLiteral("1,000") });
    if (run.killed || run.exitCode != 0 || run.recordNo.isEmpty()) {
        qWarning("seed: %s", qPrintable(run.err));
        return false;
    }
    m_seedNo = run.recordNo;
    m_seedItem = m_seedNo + QStringLiteral("_2024-06-01_acme_1000.pdf");
    return QFileInfo::exists(m_base + QStringLiteral("P/") + m_seedItem);
}

bool TestCrashRecovery::moveOnToCopy(bool timeStamped)
{
    const QString copy = m_root + QStringLiteral("/row%1/copy/").arg(m_row);
    return TestEnv::ChooseBaseFolderCopy(m_base, copy, [&](const QString&) {
        m_copy = copy;
        return writePreferences(timeStamped);
    });
}

QStringList TestCrashRecovery::recordedFolders()
{
    QStringList folders;
    QString error;
    return PendingFolders::Read(&folders, &error) ? folders : QStringList { error };
}

TestCrashRecovery::Run TestCrashRecovery::perform(const QString& write, const QString& point, bool elsewhere)
{
    if (elsewhere) {
        // As the correction window and the ledger make them, in the folder they show.
        if (write == QLatin1String("deletion"))
            return crashstep(point,
                { QStringLiteral("window-delete"), m_base, QStringLiteral("P"), m_seedNo, QStringLiteral("間違い") },
                m_wrapper);
        const bool move = write == QLatin1String("move into another period");
        return crashstep(point,
            { QStringLiteral("window-correct"), m_base, QStringLiteral("P"),
                move ? QStringLiteral("Q") : QStringLiteral("P"), m_seedNo,
                move ? QStringLiteral("DealName,DealPeriod") : QStringLiteral("DealName,DropFilePath"),
                move ? QString(m_base + QStringLiteral("P/") + m_seedItem)
                     : QString(m_docs + QStringLiteral("replacement.pdf")),
                QStringLiteral("acme"), QStringLiteral("1000") },
            m_wrapper);
    }
    const QString doc = m_docs + QStringLiteral("receipt.pdf");
    const QString stored = m_base + QStringLiteral("P/") + m_seedItem;
    QStringList op;
    if (write.startsWith(QLatin1String("registration of a file")))
        op = { QStringLiteral("register"), QStringLiteral("P"), doc, QStringLiteral("acme"), QStringLiteral("1,000") };
    else if (write == QLatin1String("registration of a folder"))
        op = { QStringLiteral("register"), QStringLiteral("P"), m_docs + QStringLiteral("photos/"),
            QStringLiteral("acme"), QStringLiteral("1000") };
    else if (write == QLatin1String("correction in the same period"))
        op = { QStringLiteral("correct"), QStringLiteral("P"), QStringLiteral("P"), m_seedNo,
            QStringLiteral("DealName,FilePath"), m_docs + QStringLiteral("replacement.pdf"), QStringLiteral("acme"),
            QStringLiteral("1000") };
    else if (write == QLatin1String("move into another period"))
        op = { QStringLiteral("correct"), QStringLiteral("P"), QStringLiteral("Q"), m_seedNo,
            QStringLiteral("DealName"), stored, QStringLiteral("acme"), QStringLiteral("1000") };
    else
        op = { QStringLiteral("delete"), QStringLiteral("P"), m_seedNo, QStringLiteral("間違い") };
    return crashstep(point, op);
}

void TestCrashRecovery::recover(const QString& point)
{
    // A later start: the dead run's temporary folder is no longer brand new.
    const qint64 past = QDateTime::currentSecsSinceEpoch() - 600;
    const struct timespec times[2] = { { past, 0 }, { past, 0 } };
    for (const QString& name : TestEnv::Listing(m_temp))
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(m_temp + QLatin1Char('/') + name).constData(), times,
                     AT_SYMLINK_NOFOLLOW),
            0);
    const Run run = crashstep(point, { QStringLiteral("recover") });
    if (point == QLatin1String("-")) {
        QVERIFY2(!run.killed && run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(!run.err.contains(QLatin1String("message ")), qPrintable(run.err));
    } else {
        QVERIFY2(run.killed, qPrintable(run.err));
    }
}

QList<QVariantMap> TestCrashRecovery::rows(const QString& base, const QString& period)
{
    QString error;
    const DbConnection db = SqlDatabase::Open(
        base + period + QStringLiteral("/Kestrovan.db"), DeriveRawDatabaseKey(m_key), false, &error);
    return db ? TestEnv::AllDeals(*db) : QList<QVariantMap>();
}

void TestCrashRecovery::checkPeriod(const QString& base, const QString& period)
{
    const QString folder = base + period + QLatin1Char('/');
    // Listed before the database is opened here, which would roll back a
    // transaction that the crash cut short and the recovery left alone.
    const QStringList listing = TestEnv::Listing(folder);
    QStringList named;
    QStringList hiddenNamed;
    const QList<QVariantMap> all = rows(base, period);
    QMap<QString, QVariantMap> byNo;
    for (const QVariantMap& row : all)
        byNo.insert(row.value(QStringLiteral("NO")).toString(), row);
    int chains = 0;
    int current = 0;
    for (const QVariantMap& row : all) {
        // Each link is answered by the row it names: chains are whole.
        const QString no = row.value(QStringLiteral("NO")).toString();
        const QVariant next = row.value(QStringLiteral("nextNO"));
        const QVariant prev = row.value(QStringLiteral("prevNO"));
        if (!next.isNull())
            QVERIFY2(byNo.value(next.toString()).value(QStringLiteral("prevNO")).toString() == no,
                qPrintable(period + QStringLiteral(": broken link after ") + no));
        if (!prev.isNull())
            QVERIFY2(byNo.value(prev.toString()).value(QStringLiteral("nextNO")).toString() == no,
                qPrintable(period + QStringLiteral(": broken link before ") + no));
        chains += prev.isNull() ? 1 : 0;
        current += next.isNull() ? 1 : 0;
    }
    QCOMPARE(current, chains);
    for (const QVariantMap& row : all) {
        const QString filePath = UnescapeText(row.value(QStringLiteral("FilePath")).toString());
        const QString no = row.value(QStringLiteral("NO")).toString();
        const StoredPathResult stored = StoredItemPath(base, period, filePath);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        // Every row's document is there, whole: the bytes its digest was made of.
        const DigestResult digest = GetFileSHA256(stored.path);
        QVERIFY2(digest.ok(), qPrintable(no + QStringLiteral(": ") + stored.path + QStringLiteral(" ") + digest.error));
        QCOMPARE(digest.tag, row.value(QStringLiteral("Hash")).toString());
        const QString item = PeriodRecovery::NamedItem(row.value(QStringLiteral("FilePath")).toString());
        const bool deleted = row.value(QStringLiteral("RecStatus")).toString() == QLatin1String("DELETE");
        QCOMPARE(item.startsWith(QLatin1Char('.')), deleted);
        (deleted ? hiddenNamed : named) << item;
    }
    for (const QString& name : listing) {
        if (name == QLatin1String("Kestrovan.db") || name == QLatin1String("Kestrovan.ReadOnly"))
            continue;
        QVERIFY2(!name.startsWith(QLatin1String(".kestrovan-")) && !name.startsWith(QLatin1String("..kestrovan-")),
            qPrintable(period + QStringLiteral(": left over: ") + name));
        if (name == QLatin1String("Kestrovan.db-journal")) {
            // A journal still empty, or whose header was never synced (the
            // transaction died before its commit began), holds nothing SQLite
            // would play back; any other would be a transaction the recovery
            // did not roll back.
            const QByteArray header = TestEnv::ReadFile(folder + name).left(8);
            QVERIFY2(header.isEmpty() || header == QByteArray(8, '\0'),
                qPrintable(period + QStringLiteral(": transaction not rolled back")));
            continue;
        }
        // Visible items are those of rows, hidden ones those of deleted rows.
        QVERIFY2((name.startsWith(QLatin1Char('.')) ? hiddenNamed : named).contains(name),
            qPrintable(period + QStringLiteral(": no row names ") + name));
    }
}

void TestCrashRecovery::checkOutcome(const QString& base, const QString& write, bool committed)
{
    const QList<QVariantMap> inP = rows(base, QStringLiteral("P"));
    const QList<QVariantMap> inQ = rows(base, QStringLiteral("Q"));
    const auto status = [](const QVariantMap& row) { return row.value(QStringLiteral("RecStatus")).toString(); };
    if (write.startsWith(QLatin1String("registration"))) {
        QCOMPARE(inP.size(), committed ? 1 : 0);
    } else if (write == QLatin1String("correction in the same period")) {
        QCOMPARE(inP.size(), committed ? 2 : 1);
        QCOMPARE(inP.first().value(QStringLiteral("nextNO")).isNull(), !committed);
    } else if (write == QLatin1String("move into another period")) {
        // Current in exactly one period.
        QCOMPARE(inP.size(), 1);
        QCOMPARE(status(inP.first()), committed ? QStringLiteral("DELETE") : QStringLiteral("NEW"));
        QCOMPARE(inQ.size(), committed ? 1 : 0);
    } else {
        QCOMPARE(inP.size(), 1);
        QCOMPARE(status(inP.first()), committed ? QStringLiteral("DELETE") : QStringLiteral("NEW"));
    }
    if (!write.startsWith(QLatin1String("registration"))) {
        // The deal registered before the write keeps its document.
        const QString seedItem
            = (status(inP.first()) == QLatin1String("DELETE") ? QStringLiteral(".") : QString()) + m_seedItem;
        QCOMPARE(TestEnv::ReadFile(base + QStringLiteral("P/") + seedItem),
            TestEnv::ReadFile(m_docs + QStringLiteral("receipt.pdf")));
    }
}

void TestCrashRecovery::stepsOfEachWrite_data()
{
    QTest::addColumn<int>("write"); // index into writes()
    const QList<Write> all = writes();
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(all.at(i).rowName())) << i;
}
void TestCrashRecovery::stepsOfEachWrite()
{
    // Each write passes its points in this order: the table below kills it at each.
    QFETCH(int, write);
    const Write expected = writes().at(write);
    QVERIFY(startRow(false));
    if (!expected.name.startsWith(QLatin1String("registration")))
        QVERIFY(seed());
    QVERIFY(writePreferences(expected.timeStamped));
    if (expected.elsewhere)
        QVERIFY(moveOnToCopy(expected.timeStamped));
    const Run run = perform(expected.name, QStringLiteral("-"), expected.elsewhere);
    QVERIFY2(!run.killed && run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.reached, expected.points);
    QCOMPARE(recordedFolders(), QStringList());
    recover();
    checkPeriod(QStringLiteral("P"));
    checkPeriod(QStringLiteral("Q"));
    checkOutcome(expected.name, true);
    if (expected.elsewhere) {
        checkPeriod(m_copy, QStringLiteral("P"));
        checkPeriod(m_copy, QStringLiteral("Q"));
        checkOutcome(m_copy, expected.name, false);
    }
}

void TestCrashRecovery::killedAtEveryStep_data()
{
    QTest::addColumn<int>("write"); // index into writes()
    QTest::addColumn<QString>("point"); // name#occurrence
    // "-", or where the first start dies too while it settles what the crash
    // left; the start after it finishes the work.
    QTest::addColumn<QString>("recoveryPoint");
    QTest::addColumn<bool>("committed"); // the write's last commit went through
    const QList<Write> all = writes();
    const auto indexOf = [&all](const QString& name, bool elsewhere) {
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).name == name && all.at(i).elsewhere == elsewhere)
                return i;
        }
        return -1;
    };
    for (int w = 0; w < all.size(); ++w) {
        const QStringList points = numbered(all.at(w).points);
        // What follows the last commit only tidies up: the write stands.
        int lastCommit = 0;
        for (int i = 0; i < points.size(); ++i)
            lastCommit = points.at(i).startsWith(QLatin1String("commit.after#")) ? i : lastCommit;
        for (int i = 0; i < points.size(); ++i) {
            const QString& point = points.at(i);
            QTest::addRow("%s @ %s", qPrintable(all.at(w).rowName()), qPrintable(point))
                << w << point << QStringLiteral("-") << (i >= lastCommit);
        }
    }
    const QString registration = QStringLiteral("registration of a file");
    const QString deletion = QStringLiteral("deletion");
    const QString move = QStringLiteral("move into another period");
    const QString correction = QStringLiteral("correction in the same period");
    QTest::newRow("registration, item removed, recovery killed") << indexOf(registration, false) << "item.placed#1"
                                                                 << "reconcile.changed#1" << false;
    QTest::newRow("deletion, renamed back, recovery killed") << indexOf(deletion, false) << "delete.renamed#1"
                                                             << "reconcile.changed#1" << false;
    QTest::newRow("move, old version restored, recovery killed") << indexOf(move, false) << "move.old-deleted#1"
                                                                 << "move.restored#1" << false;
    QTest::newRow("move, restored and renamed back, recovery killed") << indexOf(move, false) << "commit.before#2"
                                                                      << "reconcile.changed#1" << false;
    // The same where the write was made in a window's own base folder, the
    // preferences naming its copy: the start that settles that folder dies too.
    QTest::newRow("window's own folder: deletion, renamed back, recovery killed")
        << indexOf(deletion, true) << "delete.renamed#1"
        << "reconcile.changed#1" << false;
    QTest::newRow("window's own folder: move, old version restored, recovery killed")
        << indexOf(move, true) << "move.old-deleted#1"
        << "move.restored#1" << false;
    QTest::newRow("window's own folder: move, renamed back, recovery killed")
        << indexOf(move, true) << "commit.before#2"
        << "reconcile.changed#1" << false;
    QTest::newRow("window's own folder: correction, record kept, recovery killed")
        << indexOf(correction, true) << "item.placed#1"
        << "folders.unrecord#1" << false;
}
void TestCrashRecovery::killedAtEveryStep()
{
    QFETCH(int, write);
    QFETCH(QString, point);
    QFETCH(QString, recoveryPoint);
    QFETCH(bool, committed);
    const Write w = writes().at(write);
    QVERIFY(startRow(false));
    if (!w.name.startsWith(QLatin1String("registration")))
        QVERIFY(seed());
    QVERIFY(writePreferences(w.timeStamped));
    if (w.elsewhere)
        QVERIFY(moveOnToCopy(w.timeStamped));

    const Run run = perform(w.name, point, w.elsewhere);
    QVERIFY2(run.killed, qPrintable(QStringLiteral("not killed at ") + point + QStringLiteral(":\n") + run.err));
    QCOMPARE(run.reached.last(), point.section(QLatin1Char('#'), 0, 0));

    if (recoveryPoint != QLatin1String("-"))
        recover(recoveryPoint);
    recover();
    // Nothing of a dead run is left in the temporary folder.
    QCOMPARE(TestEnv::Listing(m_temp), QStringList());
    checkPeriod(QStringLiteral("P"));
    checkPeriod(QStringLiteral("Q"));
    checkOutcome(w.name, committed);
    if (w.elsewhere) {
        // The copy the preferences name is untouched, and nothing is left recorded.
        checkPeriod(m_copy, QStringLiteral("P"));
        checkPeriod(m_copy, QStringLiteral("Q"));
        checkOutcome(m_copy, w.name, false);
    }
    QCOMPARE(recordedFolders(), QStringList());
    // Settled once: the next start finds nothing to do.
    recover();
}

QStringList TestCrashRecovery::systemCallsInBase(const QString& log)
{
    const QString text = QString::fromUtf8(TestEnv::ReadFile(log));
    static const QRegularExpression call(QStringLiteral("^(\\d+) +([a-z0-9_]+)\\("));
    QString mainThread;
    QMap<QString, int> seen;
    QStringList calls;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = call.match(line);
        if (!m.hasMatch())
            continue;
        if (mainThread.isEmpty())
            mainThread = m.captured(1);
        if (m.captured(1) != mainThread)
            continue;
        const QString name = m.captured(2);
        const int n = ++seen[name];
        if (!line.contains(m_base))
            continue;
        // Killed on entering a call that only reads, the write leaves what a
        // kill on entering its next changing call leaves: only those count.
        static const QStringList changing { QStringLiteral("write"), QStringLiteral("pwrite64"),
            QStringLiteral("writev"), QStringLiteral("pwritev"), QStringLiteral("pwritev2"), QStringLiteral("rename"),
            QStringLiteral("renameat"), QStringLiteral("renameat2"), QStringLiteral("unlink"),
            QStringLiteral("unlinkat"), QStringLiteral("mkdir"), QStringLiteral("mkdirat"), QStringLiteral("rmdir"),
            QStringLiteral("fsync"), QStringLiteral("fdatasync"), QStringLiteral("ftruncate"),
            QStringLiteral("truncate"), QStringLiteral("fchown"), QStringLiteral("fchmod"), QStringLiteral("fchmodat"),
            QStringLiteral("chmod"), QStringLiteral("link"), QStringLiteral("linkat"), QStringLiteral("symlink"),
            QStringLiteral("symlinkat"), QStringLiteral("copy_file_range"), QStringLiteral("fallocate"),
            QStringLiteral("sendfile"), QStringLiteral("ioctl"), QStringLiteral("utimensat") };
        const bool creates = (name == QLatin1String("openat") || name == QLatin1String("open"))
            && (line.contains(QLatin1String("O_CREAT")) || line.contains(QLatin1String("O_TRUNC")));
        if (creates || changing.contains(name))
            calls << name + QLatin1Char('#') + QString::number(n);
    }
    return calls;
}

// A finer net than the program's fault points: the window's write, made in
// its own base folder while the preferences name the copy, is killed on
// entering each system call of its main thread that changes something in
// that folder (strace's fault injection); the next start leaves both folders
// whole with the write made or not.
void TestCrashRecovery::killedAtEverySystemCallInTheWindowsFolder_data()
{
    QTest::addColumn<int>("write"); // index into writes()
    QTest::addColumn<QString>("call"); // name#n
    // scripts/install-deps.sh installs strace with the test tools.
    QVERIFY2(TestEnv::Run(QStringLiteral("strace"), { QStringLiteral("-V") }) == 0, "strace is not installed");
    const QList<Write> all = writes();
    for (int w = 0; w < all.size(); ++w) {
        if (!all.at(w).elsewhere)
            continue;
        // Traced once, untouched, for the list of calls.
        QVERIFY(startRow(false));
        QVERIFY(seed());
        QVERIFY(moveOnToCopy(false));
        const QString log = m_root + QStringLiteral("/row%1/trace").arg(m_row);
        m_wrapper = { QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-y"),
            QStringLiteral("-o"), log, QStringLiteral("--") };
        const Run run = perform(all.at(w).name, QStringLiteral("-"), true);
        m_wrapper.clear();
        QVERIFY2(!run.killed && run.exitCode == 0, qPrintable(run.err));
        const QStringList calls = systemCallsInBase(log);
        QVERIFY(!calls.isEmpty());
        for (const QString& c : calls)
            QTest::addRow("%s @ %s", qPrintable(all.at(w).rowName()), qPrintable(c)) << w << c;
    }
}
void TestCrashRecovery::killedAtEverySystemCallInTheWindowsFolder()
{
    QFETCH(int, write);
    QFETCH(QString, call);
    const Write w = writes().at(write);
    QVERIFY(startRow(false));
    QVERIFY(seed());
    QVERIFY(moveOnToCopy(false));
    m_wrapper = { QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
        QStringLiteral("/dev/null"), QStringLiteral("-e"),
        QStringLiteral("trace=") + call.section(QLatin1Char('#'), 0, 0), QStringLiteral("-e"),
        QStringLiteral("inject=%1:signal=SIGKILL:when=%2")
            .arg(call.section(QLatin1Char('#'), 0, 0), call.section(QLatin1Char('#'), 1)),
        QStringLiteral("--") };
    const Run run = perform(w.name, QStringLiteral("-"), true);
    m_wrapper.clear();
    QVERIFY2(run.killed, qPrintable(QStringLiteral("not killed at ") + call + QStringLiteral(":\n") + run.err));
    recover();
    QCOMPARE(TestEnv::Listing(m_temp), QStringList());
    for (const QString& base : { m_base, m_copy }) {
        checkPeriod(base, QStringLiteral("P"));
        checkPeriod(base, QStringLiteral("Q"));
    }
    // The write happened or not, but whole; the copy is untouched.
    const QList<QVariantMap> inP = rows(QStringLiteral("P"));
    const bool done = w.name == QLatin1String("correction in the same period")
        ? inP.size() == 2
        : inP.value(0).value(QStringLiteral("RecStatus")).toString() == QLatin1String("DELETE");
    checkOutcome(w.name, done);
    checkOutcome(m_copy, w.name, false);
    QCOMPARE(recordedFolders(), QStringList());
    recover();
}

bool TestCrashRecovery::startPeriodsRow()
{
    // One base folder with its deal is made once and copied for each row.
    if (m_periodsTemplate.isEmpty()) {
        if (!startRow(false) || !seed())
            return false;
        m_periodsTemplate = m_base;
        m_periodsDocs = m_docs;
        m_periodsSeed = { m_seedNo, m_seedItem };
    }
    ++m_row;
    m_base = m_root + QStringLiteral("/row%1/base/").arg(m_row);
    m_docs = m_periodsDocs;
    m_seedNo = m_periodsSeed.first();
    m_seedItem = m_periodsSeed.last();
    return QDir().mkpath(m_root + QStringLiteral("/row%1").arg(m_row))
        && TestEnv::Run(QStringLiteral("cp"), { QStringLiteral("-a"), m_periodsTemplate, m_base }) == 0
        && writePreferences(false, QStringLiteral("P"));
}

TestCrashRecovery::Run TestCrashRecovery::changePeriods(const QString& change, const QString& point)
{
    // P gets other bounds, Q is closed, R is added.
    if (change == QLatin1String("save"))
        return crashstep(point,
            { QStringLiteral("save-periods"), QStringLiteral("P|2024-01-01|2024-12-31|open"),
                QStringLiteral("Q|2024-04-01|2025-03-31|closed"), QStringLiteral("R|2025-04-01|2026-03-31|open") });
    return crashstep(point, { QStringLiteral("rename-period"), QStringLiteral("P"), QStringLiteral("P2") });
}

QStringList TestCrashRecovery::periodChangePoints(const QString& change, QString* error)
{
    if (!startPeriodsRow()) {
        *error = QStringLiteral("cannot set the periods up");
        return {};
    }
    const Run run = changePeriods(change, QStringLiteral("-"));
    if (run.killed || run.exitCode != 0) {
        *error = run.err;
        return {};
    }
    return numbered(run.reached);
}

void TestCrashRecovery::checkPeriodsAfterStart(const QString& change, bool* changed)
{
    const QString oldBounds = QStringLiteral("2024-04-01|2025-03-31");
    const QStringList folders = TestEnv::Sorted(PeriodFolders::EligibleFolders(m_base));
    QStringList expectedFolders;
    QStringList expectedEntries;
    QStringList closed;
    QString working = QStringLiteral("P");
    if (change == QLatin1String("save")) {
        *changed = folders.contains(QStringLiteral("R"));
        if (*changed) {
            expectedFolders = QStringList { QStringLiteral("P"), QStringLiteral("Q"), QStringLiteral("R") };
            expectedEntries = QStringList { QStringLiteral("P|2024-01-01|2024-12-31"), QStringLiteral("Q|") + oldBounds,
                QStringLiteral("R|2025-04-01|2026-03-31") };
            closed = QStringList { QStringLiteral("Q") };
        }
    } else {
        *changed = folders.contains(QStringLiteral("P2"));
        if (*changed) {
            expectedFolders = QStringList { QStringLiteral("P2"), QStringLiteral("Q") };
            expectedEntries = QStringList { QStringLiteral("P2|") + oldBounds, QStringLiteral("Q|") + oldBounds };
            working = QStringLiteral("P2");
        }
    }
    if (!*changed) {
        expectedFolders = QStringList { QStringLiteral("P"), QStringLiteral("Q") };
        expectedEntries = QStringList { QStringLiteral("P|") + oldBounds, QStringLiteral("Q|") + oldBounds };
    }
    QCOMPARE(folders, expectedFolders);

    // The preferences as the next start reads them.
    DocumentStore store;
    store.SetStoreWriter(&store);
    store.DbPassword = m_key;
    store.XmlPref = std::make_unique<XmlPrefClass>(&store);
    QCOMPARE(store.XmlPref->LoadPreference(), qint64(0));
    xmlNodePtr node = store.XmlPref->GetNode(QStringLiteral("BaseFolder"));
    QStringList entries;
    for (xmlNodePtr e : XmlPrefClass::ChildElements(node))
        entries << XmlPrefClass::NodeText(e) + QLatin1Char('|') + XmlPrefClass::Attribute(e, QStringLiteral("FromDate"))
                + QLatin1Char('|') + XmlPrefClass::Attribute(e, QStringLiteral("ToDate"));
    QCOMPARE(entries, expectedEntries);
    QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("workingPeriod")), working);
    // Nothing of the change's record is left beside the preferences.
    const QString config = QFileInfo(XmlPrefClass::PreferenceFilePath()).absolutePath();
    for (const QString& name : TestEnv::Listing(config))
        QVERIFY2(!name.contains(QLatin1String("period-change")), qPrintable(name));

    // The deal registered in P before the change is in the period that was P.
    const QString first = expectedFolders.first();
    QCOMPARE(rows(first).size(), 1);
    QVERIFY(QFileInfo::exists(m_base + first + QLatin1Char('/') + m_seedItem));

    // A record number is the second of its registration: the clock stands a
    // second past the seeded deal's.
    const FakeWallClock clock(QDateTime::fromString(m_seedNo.left(14), QStringLiteral("yyyyMMddHHmmss")).addSecs(1));
    QVERIFY(clock.Now().isValid());
    DealEntry entry(store);
    for (const QString& period : std::as_const(expectedFolders)) {
        checkPeriod(period);
        QCOMPARE(PeriodFolders::IsOpen(m_base + period), !closed.contains(period));
        // The period menu's choice makes sure of the database, which opens.
        QCOMPARE(store.MakePeriodDatabase(period, true), QStringLiteral("OK"));
        DbConnection db = store.ConnectDB(period);
        QVERIFY2(db, qPrintable(period + QStringLiteral(": ") + store.FunctionError));
        db->Close();
        // It takes a registration on the first day of its entry's bounds.
        const DealPeriodRef bounds = store.GetADealPeriod(period);
        QVERIFY(bounds);
        QCOMPARE(bounds->Name, period);
        DealInput in;
        in.period = period;
        in.dealType = QStringLiteral("領収書");
        in.dealDate = bounds->FromDate;
        in.nameText = QStringLiteral("check");
        in.partnerText = QStringLiteral("acme");
        in.priceText = QStringLiteral("10");
        in.document = m_docs + QStringLiteral("check-") + period + QStringLiteral(".pdf");
        QVERIFY(TestEnv::WriteFile(in.document, "%PDF-1.4 check " + m_base.toUtf8() + period.toUtf8()));
        const CheckedDeal checked = entry.CheckInput(in);
        QVERIFY2(checked.ok(), qPrintable(period + QStringLiteral(": ") + checked.refusal.text));
        RegistrationCheck check = entry.CheckRegistered(period, checked.deal);
        QVERIFY2(check.ok(), qPrintable(period + QStringLiteral(": ") + check.refusal.text));
        const StoredDeal stored = entry.StoreNewDeal(period, check.deal);
        QVERIFY2(stored.ok(), qPrintable(period + QStringLiteral(": ") + stored.outcome.text));
        checkPeriod(period);
    }
}

void TestCrashRecovery::stepsOfEachPeriodChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("points"); // the program's own, SQLite's left out
    const QStringList newDatabase { QStringLiteral("database.create"), QStringLiteral("database.sync"),
        QStringLiteral("database.place"), QStringLiteral("database.placed") };
    const QStringList marker { QStringLiteral("save.marker") };
    const QStringList folder { QStringLiteral("save.folder") };
    QTest::newRow("save") << "save"
                          << QStringList { QStringLiteral("save.record") } + marker + marker + folder + newDatabase
            + marker
            + QStringList { QStringLiteral("save.preferences"), QStringLiteral("preferences.temporary-written"),
                  QStringLiteral("save.done") };
    QTest::newRow("rename") << "rename"
                            << QStringList { QStringLiteral("rename.record"), QStringLiteral("rename.folder"),
                                   QStringLiteral("rename.sync"), QStringLiteral("rename.preferences"),
                                   QStringLiteral("preferences.temporary-written"), QStringLiteral("rename.done") };
}
void TestCrashRecovery::stepsOfEachPeriodChange()
{
    // Each change passes its points in this order; the table below kills it at
    // each of them and at each file operation SQLite makes in between.
    QFETCH(QString, change);
    QFETCH(QStringList, points);
    QVERIFY(startPeriodsRow());
    const Run run = changePeriods(change, QStringLiteral("-"));
    QVERIFY2(!run.killed && run.exitCode == 0, qPrintable(run.err));
    QStringList own;
    for (const QString& point : run.reached) {
        if (!point.startsWith(QLatin1String("sqlite.")))
            own << point;
    }
    QCOMPARE(own, points);
    recover();
    bool changed = false;
    checkPeriodsAfterStart(change, &changed);
    QVERIFY(changed);
}

void TestCrashRecovery::periodChangeKilledAtEveryStep_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("point"); // name#occurrence
    // "-", or where the first start dies too while it completes the change;
    // the start after it finishes the work.
    QTest::addColumn<QString>("recoveryPoint");
    QTest::addColumn<bool>("changed"); // the change is made after the start
    for (const QString& change : { QStringLiteral("save"), QStringLiteral("rename") }) {
        QString error;
        const QStringList points = periodChangePoints(change, &error);
        if (points.isEmpty()) {
            QTest::addRow("%s: no steps", qPrintable(change))
                << change << (QStringLiteral("none: ") + error) << QStringLiteral("-") << false;
            continue;
        }
        // Up to the record nothing has changed; once the folder has moved, a rename is completed.
        bool changed = false;
        for (const QString& point : points) {
            QTest::addRow("%s @ %s", qPrintable(change), qPrintable(point))
                << change << point << QStringLiteral("-")
                << (change == QLatin1String("save") ? point != QLatin1String("save.record#1") : changed);
            if (point == QLatin1String("rename.folder#1"))
                changed = true;
        }
    }
    QTest::newRow("save, new database, recovery killed") << "save"
                                                         << "save.folder#1"
                                                         << "database.place#1" << true;
    QTest::newRow("save, inside SQLite, recovery killed") << "save"
                                                          << "database.create#1"
                                                          << "sqlite.sync#2" << true;
    QTest::newRow("save, preferences, recovery killed") << "save"
                                                        << "save.preferences#1"
                                                        << "save.preferences#1" << true;
    QTest::newRow("rename, preferences, recovery killed") << "rename"
                                                          << "rename.preferences#1"
                                                          << "rename.preferences#1" << true;
}
void TestCrashRecovery::periodChangeKilledAtEveryStep()
{
    QFETCH(QString, change);
    QFETCH(QString, point);
    QFETCH(QString, recoveryPoint);
    QFETCH(bool, changed);
    QVERIFY2(!point.startsWith(QLatin1String("none: ")), qPrintable(point));
    QVERIFY(startPeriodsRow());
    const Run run = changePeriods(change, point);
    QVERIFY2(run.killed, qPrintable(QStringLiteral("not killed at ") + point + QStringLiteral(":\n") + run.err));
    QCOMPARE(run.reached.last(), point.section(QLatin1Char('#'), 0, 0));

    if (recoveryPoint != QLatin1String("-"))
        recover(recoveryPoint);
    recover();
    bool made = false;
    checkPeriodsAfterStart(change, &made);
    QCOMPARE(made, changed);
    // Settled once: the next start finds nothing to do.
    recover();
}

QTEST_GUILESS_MAIN(TestCrashRecovery)
#include "tst_crashrecovery.moc"
