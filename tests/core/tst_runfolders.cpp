#include "core/AppState.h"
#include "testsupport/TestEnv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Each run keeps its intermediate files in a folder of its own, locked while
// it runs; the next start removes what dead runs left and nothing else.
class TestRunFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void runFolderIsLockedWhileItRuns();
    void deadRunsAreRemoved();
    void aLiveRunIsKept();
    void onlyOurRunFolders();

private:
    // A run in a child process: makes its temporary folder, leaves a file in
    // it, writes the folder's path to the pipe and waits for the pipe to close (live) or
    // ends at once without cleaning up, as a kill would (dead).
    struct ChildRun {
        pid_t pid = -1;
        QString folder; // the run folder (parent of TempFolder())
        int release = -1; // write end: closing it lets a live child end
    };
    ChildRun startRun(bool live);
    void endRun(ChildRun& run);
    // Makes the folder look as old as a run started a few minutes ago.
    static bool age(const QString& folder)
    {
        const qint64 past = QDateTime::currentSecsSinceEpoch() - 600;
        const struct timespec times[2] = { { past, 0 }, { past, 0 } };
        return ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    QString m_temp;
};

void TestRunFolders::initTestCase()
{
    TestEnv::Isolate();
    m_temp = TestEnv::Root() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(m_temp));
    // Only this test's own temporary folder is ever cleared.
    qputenv("TMPDIR", QFile::encodeName(m_temp));
    QCOMPARE(QDir::tempPath(), m_temp);
}

void TestRunFolders::init()
{
    QDir(m_temp).removeRecursively();
    QVERIFY(QDir().mkpath(m_temp));
}

TestRunFolders::ChildRun TestRunFolders::startRun(bool live)
{
    ChildRun run;
    int toParent[2];
    int toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        auto* state = new AppState; // never deleted: a killed run cleans nothing up
        const QString temp = state->TempFolder();
        QFile file(temp + QStringLiteral("partial.zip"));
        (void)file.open(QIODevice::WriteOnly);
        (void)file.write("partial archive");
        file.close();
        const QByteArray path = QFile::encodeName(QFileInfo(temp + QStringLiteral("..")).canonicalFilePath());
        (void)!::write(toParent[1], path.constData(), size_t(path.size()));
        ::close(toParent[1]);
        if (live) {
            char byte = 0;
            (void)!::read(toChild[0], &byte, 1); // returns when the parent closes its end
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    QByteArray path;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(toParent[0], buffer, sizeof buffer)) > 0)
        path.append(buffer, n);
    ::close(toParent[0]);
    run.pid = pid;
    run.folder = QFile::decodeName(path);
    run.release = toChild[1];
    if (!live)
        endRun(run);
    return run;
}

void TestRunFolders::endRun(ChildRun& run)
{
    if (run.release >= 0) {
        // Closing the pipe ends a live child's wait; nothing is written, so a
        // child that has ended already cannot raise SIGPIPE here.
        ::close(run.release);
        run.release = -1;
    }
    if (run.pid > 0) {
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        run.pid = -1;
    }
}

void TestRunFolders::runFolderIsLockedWhileItRuns()
{
    QString run;
    {
        AppState state;
        const QString temp = state.TempFolder();
        QVERIFY(!temp.isEmpty());
        run = QFileInfo(temp + QStringLiteral("..")).canonicalFilePath();
        QCOMPARE(QFileInfo(run).fileName().size(), int(qstrlen("kestrovan-XXXXXX")));
        QCOMPARE(TestEnv::FileMode(run), 0700);
        QCOMPARE(TestEnv::FileMode(temp), 0700);
        // The files of the run start out alone in their folder.
        QCOMPARE(TestEnv::Listing(temp), QStringList());
        QVERIFY(QFileInfo(run + QLatin1Char('/') + QLatin1String(AppState::RunLockName)).isFile());
        // Its own folder is never taken for a dead run's.
        QVERIFY(age(run));
        QCOMPARE(AppState::RemoveDeadRunFolders(), 0);
        QVERIFY(QFileInfo::exists(temp));
    }
    QVERIFY(!QFileInfo::exists(run));
}

void TestRunFolders::deadRunsAreRemoved()
{
    ChildRun first = startRun(false);
    ChildRun second = startRun(false);
    ChildRun fresh = startRun(false);
    QVERIFY(!first.folder.isEmpty() && !second.folder.isEmpty() && !fresh.folder.isEmpty());
    QVERIFY(QFileInfo::exists(first.folder + QStringLiteral("/work/partial.zip")));
    QVERIFY(age(first.folder));
    QVERIFY(age(second.folder));

    // A dead run that has just made its folder is left for the next start.
    QCOMPARE(AppState::RemoveDeadRunFolders(), 2);
    QVERIFY(!QFileInfo::exists(first.folder));
    QVERIFY(!QFileInfo::exists(second.folder));
    QVERIFY(QFileInfo::exists(fresh.folder + QStringLiteral("/work/partial.zip")));
    QVERIFY(age(fresh.folder));
    QCOMPARE(AppState::RemoveDeadRunFolders(), 1);
    QCOMPARE(TestEnv::Listing(m_temp), QStringList());
}

void TestRunFolders::aLiveRunIsKept()
{
    ChildRun live = startRun(true);
    QVERIFY(!live.folder.isEmpty());
    QVERIFY(age(live.folder));
    QCOMPARE(AppState::RemoveDeadRunFolders(), 0);
    QVERIFY(QFileInfo::exists(live.folder + QStringLiteral("/work/partial.zip")));
    // Once it has died without cleaning up, its folder goes.
    endRun(live);
    QVERIFY(age(live.folder));
    QCOMPARE(AppState::RemoveDeadRunFolders(), 1);
    QVERIFY(!QFileInfo::exists(live.folder));
}

void TestRunFolders::onlyOurRunFolders()
{
    ChildRun dead = startRun(false);
    QVERIFY(!dead.folder.isEmpty());
    const QString lock = QLatin1Char('/') + QLatin1String(AppState::RunLockName);
    // Other names, a folder without a lock (its run cannot be told alive or
    // dead), a link to a dead run's folder, and a file with a run folder's name.
    for (const QString& name : { QStringLiteral("kestrovan-test-abc123"), QStringLiteral("kestrovan-abc12"),
             QStringLiteral("Kestrovan-abc123") }) {
        const QString other = m_temp + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QFile::copy(dead.folder + lock, other + lock));
        QVERIFY(age(other));
    }
    QVERIFY(TestEnv::WriteFile(m_temp + QStringLiteral("/kestrovan-nolck1/work/partial.zip"), "x"));
    QVERIFY(age(m_temp + QStringLiteral("/kestrovan-nolck1")));
    const QString elsewhere = TestEnv::Root() + QStringLiteral("/elsewhere-run");
    QVERIFY(QDir().rename(dead.folder, elsewhere));
    QVERIFY(QFile::link(elsewhere, m_temp + QStringLiteral("/kestrovan-link01")));
    QVERIFY(TestEnv::WriteFile(m_temp + QStringLiteral("/kestrovan-file01"), "x"));
    const QStringList before = TestEnv::Listing(m_temp);

    QCOMPARE(AppState::RemoveDeadRunFolders(), 0);
    QCOMPARE(TestEnv::Listing(m_temp), before);
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/work/partial.zip")));
}

QTEST_GUILESS_MAIN(TestRunFolders)
#include "tst_runfolders.moc"
