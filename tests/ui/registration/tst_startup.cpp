#include "app/App.h"
#include "app/crashstep/CrashStepRun.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/XmlPrefClass.h"
#include "core/gui/LaunchWindow.h"
#include "store/OCRClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DealPeriodWindowBase.h"
#include "ui/registration/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>
#include <type_traits>

namespace {

const QFileDevice::Permissions kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The user, group and other bits of an owner-only file (mode 0600).
const QFileDevice::Permissions kUserReadWrite = QFileDevice::ReadUser | QFileDevice::WriteUser;

using TestEnv::ReadFile;
using TestEnv::WriteFile;

QString PrefPath() { return XmlPrefClass::PreferenceFilePath(); }

// Runs the event loop with Opening as its first event, as main() does; true
// when start-up asked the application to quit (the loop ended by itself).
bool OpeningQuitsTheLoop(App& app)
{
    QTimer::singleShot(0, &app, [&app] { app.Event_Opening(); });
    bool watchdogFired = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &watchdog, [&] {
        watchdogFired = true;
        QCoreApplication::exit(99);
    });
    watchdog.start(15000);
    const int rc = QApplication::exec();
    return !watchdogFired && rc == 0;
}

// Starts the real program and waits for its end; the exit code, or -1 when it
// did not end within the time.
int RunProgram(QByteArray* err, int timeoutMs)
{
    QProcess p;
    p.start(QStringLiteral(KESTROVAN_BINARY_DIR "/kestrovan"), {});
    if (!p.waitForStarted(10000))
        return -2;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

// Runs the crash-step program, killed at the fault point point, on the
// test's folders; true when the kill ended it.
bool KilledAt(const QString& point, const QString& operation, QString* err)
{
    const CrashStepRun run = RunCrashStep(point, { operation });
    *err = run.err;
    return run.killed && err->contains(QStringLiteral("reached ") + point);
}

// The names in folder that have the form of a temporary copy of fileName.
QStringList TemporariesOf(const QString& folder, const QString& fileName)
{
    const QRegularExpression form(
        QStringLiteral("^\\.") + QRegularExpression::escape(fileName) + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    return TestEnv::Listing(folder).filter(form);
}

// Every item under folder (relative path) with the bytes of each file; a
// folder stands as "<folder>".
QMap<QString, QByteArray> FolderContents(const QString& folder)
{
    QMap<QString, QByteArray> items;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        items.insert(
            QDir(folder).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("<folder>") : ReadFile(path));
    }
    return items;
}

// A preferences file with the registration window's frame and a base folder.
QByteArray PrefsWithFrame(const QString& left, const QString& top, const QString& width, const QString& height,
    const QString& base = QStringLiteral("/nowhere/"))
{
    return QStringLiteral("<Kestrovan version=\"1-2-0\"><MainWindow Left=\"%1\" Top=\"%2\" Width=\"%3\" "
                          "Height=\"%4\"/><BaseFolder path=\"%5\" workingPeriod=\"\"/>"
                          "<InMDB><DealPartners/></InMDB></Kestrovan>")
        .arg(left, top, width, height, base)
        .toUtf8();
}

// Other windows are referred to through guarded pointers: a window that has
// closed and gone reads as null and is never reached.
static_assert(std::is_same_v<decltype(MainWindow::AllPeriodsWin), QPointer<QWidget>>);
static_assert(std::is_same_v<decltype(MainWindow::DealPartnersMasterWin), QPointer<QWidget>>);
static_assert(std::is_same_v<decltype(MainWindow::DealPeriodWins), QList<QPointer<DealPeriodWindowBase>>>);

} // namespace

class TestStartup : public QObject, private WindowFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }
    // The application object of a case goes with it, its lock and window too,
    // and so does a lock file that a case left behind.
    void cleanup()
    {
        m_app.reset();
        QFile::remove(App::LockFilePath());
    }

    void firstStart()
    {
        const QString config = freshConfigFolder(QStringLiteral("first"));
        App& app = newApp();

        // Watch the splash while start-up runs.
        QSet<QString> splashTexts;
        QSize splashSize;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &watch, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* splash = qobject_cast<LaunchWindow*>(w); splash && splash->isVisible()) {
                    splashTexts << splash->VersionLabel()->text();
                    splashSize = splash->size();
                }
            }
        });
        watch.start(50);

        QElapsedTimer elapsed;
        elapsed.start();
        app.Event_Opening();
        const qint64 ms = elapsed.elapsed();
        watch.stop();

        QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));
        // Ten passes that each let the event loop run for 100 ms.
        QVERIFY2(ms >= 950, qPrintable(QString::number(ms)));
        // Showing the splash may already run the watcher, before the first pass
        // has set the version: the label then still reads its default text.
        QVERIFY(splashTexts.contains(QStringLiteral("Version：1-2-0")));
        splashTexts.remove(QStringLiteral("Version"));
        QCOMPARE(splashTexts, QSet<QString> { QStringLiteral("Version：1-2-0") });
        QCOMPARE(splashSize, QSize(432, 290));
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<LaunchWindow*>(w) && w->isVisible()));

        QVERIFY(app.mMutex);
        QVERIFY(app.mMutex->isLocked());
        QVERIFY(QFileInfo::exists(App::LockFilePath()));
        QVERIFY(!app.DbPassword.isEmpty());
        QCOMPARE(app.kCR, QStringLiteral("\r"));
        QCOMPARE(app.kCRLF, QStringLiteral("\r\n"));
        QCOMPARE(app.kTAB, QStringLiteral("\t"));
        QCOMPARE(app.kLF, QStringLiteral("\n"));
        QVERIFY(app.XmlPref);
        QVERIFY(app.firstBoot);
        QVERIFY(app.InMDB);
        // The OCR holder exists, but no engine library was loaded.
        QVERIFY(app.OCR);
        QVERIFY(!OCRClass::LibraryLoaded());
        QVERIFY(app.OCR->OCRText.isEmpty());
        QVERIFY(!app.OCR->TessOCR);
        QVERIFY(app.MainWin);
        QVERIFY(app.MainWin->isVisible());
        QCOMPARE(AppInstance(), &app);

        // The preferences file and the installation's configuration, owner-only.
        QCOMPARE(PrefPath(), config + QStringLiteral("/Kestrovan.pref"));
        QVERIFY(QFileInfo::exists(PrefPath()));
        QCOMPARE(QFileInfo(PrefPath()).permissions() & 0x0FFF, kUserReadWrite);
        const QString conf = InstallSecrets::ConfigFilePath();
        QVERIFY2(conf.startsWith(config), qPrintable(conf));
        QVERIFY(QFileInfo::exists(conf));
        QCOMPARE(QFileInfo(conf).permissions() & 0x0FFF, kUserReadWrite);
        // The key reaches no file in the clear.
        QVERIFY(!ReadFile(conf).contains(app.DbPassword.toUtf8()));
        QVERIFY(!ReadFile(PrefPath()).contains(app.DbPassword.toUtf8()));

        // A second start while this one runs: it ends at once, shows nothing and
        // changes no file.
        const QByteArray prefBefore = ReadFile(PrefPath());
        const QByteArray confBefore = ReadFile(conf);
        QByteArray err;
        QElapsedTimer second;
        second.start();
        QCOMPARE(RunProgram(&err, 8000), 0);
        QVERIFY2(second.elapsed() < 5000, qPrintable(QString::number(second.elapsed())));
        QCOMPARE(ReadFile(PrefPath()), prefBefore);
        QCOMPARE(ReadFile(conf), confBefore);
        QVERIFY(app.mMutex->isLocked());

        // Shutdown writes the document back.
        app.Event_Closing();
        QVERIFY(m_ui.messages.isEmpty());
        const QByteArray saved = ReadFile(PrefPath());
        QVERIFY(saved.contains("Kestrovan"));
        QVERIFY(saved.count('\n') > prefBefore.count('\n'));
    }

    void secondStartCreatesNothing()
    {
        // Held as another running instance would hold it.
        QLockFile held(App::LockFilePath());
        QVERIFY(held.tryLock(0));
        {
            // A lock taken long ago by a run that is still going holds just the same.
            QFile lockFile(App::LockFilePath());
            QVERIFY(lockFile.open(QIODevice::ReadWrite));
            QVERIFY(
                lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }

        const QString config = freshConfigFolder(QStringLiteral("second"));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        QCOMPARE(RunProgram(&err, 8000), 0);
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        // No preferences and no installation key were written by the second start.
        QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        // In-process: the loop ends at once, nothing is shown, nothing is made.
        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QVERIFY(m_ui.messages.isEmpty());
        QVERIFY(!app.mMutex);
        QVERIFY(!app.XmlPref);
        QVERIFY(!app.MainWin);
        app.Event_Closing();
        QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(held.isLocked());
    }

    void secondStartLeavesPreferencesUntouched()
    {
        freshConfigFolder(QStringLiteral("second-existing"));
        const QByteArray pref = "<Kestrovan version=\"1-1-0\"><BaseFolder path=\"/nowhere/\"/></Kestrovan>";
        QVERIFY(WriteFile(PrefPath(), pref));
        QLockFile held(App::LockFilePath());
        QVERIFY(held.tryLock(0));
        QByteArray err;
        QCOMPARE(RunProgram(&err, 8000), 0);
        // An old version would have been upgraded and rewritten by a start that got this far.
        QCOMPARE(ReadFile(PrefPath()), pref);
    }

    void lockOfACrashedRunDoesNotBlock()
    {
        freshConfigFolder(QStringLiteral("crashed"));
        QProcess crashed;
        crashed.start(QStringLiteral(KESTROVAN_BINARY_DIR "/kestrovan"), {});
        QVERIFY(crashed.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(App::LockFilePath()), 10000);
        crashed.kill();
        QVERIFY(crashed.waitForFinished(10000));
        // The dead run's lock file is still there.
        QVERIFY(QFileInfo::exists(App::LockFilePath()));

        App& app = newApp();
        app.Event_Opening();
        QVERIFY(app.mMutex);
        QVERIFY(app.mMutex->isLocked());
        QVERIFY(app.MainWin);
        QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));
    }

    // A start that cannot go on says why in one message and quits before its
    // window opens, writing nothing: the config folder (the preferences and
    // the key file) is as it was after the shutdown too.
    void startQuitsWithMessageWritingNothing_data()
    {
        QTest::addColumn<QString>("place"); // what is damaged: "preferences", "key file" or "lock"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // for "lock", followed by the lock file's path

        const QString preferences = QStringLiteral("preferences");
        const QString noPreferences = QStringLiteral("cannot load preference");
        QTest::newRow("preferences not well-formed")
            << preferences << QByteArray("<Kestrovan version=\"1-2-0\"><BaseFolder path=\"/x/\">") << noPreferences;
        QTest::newRow("preferences an empty file") << preferences << QByteArray() << noPreferences;
        QTest::newRow("preferences not XML") << preferences << QByteArray("Kestrovan preferences\n") << noPreferences;

        const QString keyFile = QStringLiteral("key file");
        const QString noKey = QStringLiteral("cannot load database key");
        const QByteArray pass = QByteArrayLiteral("123abcdef").toBase64();
        const QByteArray otherKey
            = EncryptWithPassphrase(QStringLiteral("987zyxwvu"), QStringLiteral("abcdefghijklmnopqr")).toUtf8();
        QTest::newRow("key enciphered with another passphrase")
            << keyFile << QByteArray("passphrase=" + pass + "\ndbkey=" + otherKey + "\n") << noKey;
        QByteArray damaged
            = EncryptWithPassphrase(QStringLiteral("123abcdef"), QStringLiteral("abcdefghijklmnopqr")).toUtf8();
        damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
        QTest::newRow("damaged key") << keyFile << QByteArray("passphrase=" + pass + "\ndbkey=" + damaged + "\n")
                                     << noKey;
        QTest::newRow("no key") << keyFile << QByteArray("passphrase=" + pass + "\n") << noKey;
        QTest::newRow("key file empty") << keyFile << QByteArray() << noKey;

        // Something other than a file in the lock's place would keep every
        // start out: that is said, not passed over in silence.
        QTest::newRow("folder in the lock's place")
            << QStringLiteral("lock") << QByteArray() << QStringLiteral("cannot lock ");
    }

    void startQuitsWithMessageWritingNothing()
    {
        QFETCH(QString, place);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString config = freshConfigFolder(QStringLiteral("quits"));
        if (place == QLatin1String("preferences")) {
            QVERIFY(InstallSecrets::Load().ok());
            QVERIFY(WriteFile(PrefPath(), content));
        } else if (place == QLatin1String("key file")) {
            const QString confPath = InstallSecrets::ConfigFilePath();
            QVERIFY(WriteFile(confPath, content));
            QFile::setPermissions(confPath, kOwnerReadWrite);
        } else {
            QFile::remove(App::LockFilePath()); // a killed run's
            QVERIFY(QDir().mkpath(App::LockFilePath()));
            message += App::LockFilePath();
        }
        const QMap<QString, QByteArray> before = FolderContents(config);

        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QCOMPARE(m_ui.messages, QStringList { message });
        QVERIFY(!app.MainWin);
        if (place == QLatin1String("key file")) {
            QVERIFY(app.DbPassword.isEmpty());
            QVERIFY(!app.XmlPref);
        }
        app.Event_Closing();
        QCOMPARE(m_ui.messages.size(), 1);
        QCOMPARE(FolderContents(config), before);
        if (place == QLatin1String("preferences"))
            QCOMPARE(ReadFile(PrefPath()), content);
        else
            QVERIFY(!QFileInfo::exists(PrefPath()));
        if (place == QLatin1String("lock"))
            QVERIFY(QDir().rmdir(App::LockFilePath()));
    }

    void partnerTableFails()
    {
        freshConfigFolder(QStringLiteral("inmdb"));
        QVERIFY(InstallSecrets::Load().ok());
        // Two partners with the same name cannot both go into the table.
        const QByteArray pref = "<Kestrovan version=\"1-2-0\"><BaseFolder path=\"/nowhere/\" workingPeriod=\"\"/>"
                                "<InMDB><DealPartners><Name>A社</Name><Name>A社</Name></DealPartners></InMDB>"
                                "</Kestrovan>";
        QVERIFY(WriteFile(PrefPath(), pref));
        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QCOMPARE(m_ui.messages, QStringList { QStringLiteral("cannot create InMDB") });
        QVERIFY(!app.MainWin);
        // The loaded document is written back at shutdown.
        app.Event_Closing();
        const QByteArray saved = ReadFile(PrefPath());
        QVERIFY(saved != pref);
        QCOMPARE(saved.count("A社"), 2);
        QVERIFY(saved.contains("/nowhere/"));
    }

    void failedSaveIsShownAndStartupGoesOn()
    {
        freshConfigFolder(QStringLiteral("savefail"));
        App& app = newApp();
        app.Event_Opening();
        QVERIFY(app.MainWin);
        // A folder in the file's place makes the write fail.
        QVERIFY(QFile::remove(PrefPath()));
        QVERIFY(QDir().mkpath(PrefPath()));
        app.Event_Closing();
        QCOMPARE(m_ui.messages.size(), 1);
        QVERIFY(m_ui.messages.first().startsWith(QStringLiteral("設定ファイルを保存できませんでした")));
        QVERIFY(QFileInfo(PrefPath()).isDir());
        // Shutdown runs once.
        app.Event_Closing();
        QCOMPARE(m_ui.messages.size(), 1);
    }

    // The program itself, on preferences it must refuse: it says so and ends,
    // never waits on a FIFO, and leaves the file as it was.
    void programRefusesDamagedPreferences_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: a FIFO in the file's place
        QTest::newRow("not well-formed") << QByteArray("<Kestrovan version=\"1-2-0\"><BaseFolder path=\"/x/\">");
        QTest::newRow("document type declaration")
            << QByteArray("<!DOCTYPE Kestrovan [<!ENTITY e \"/etc/\">]><Kestrovan version=\"1-2-0\">"
                          "<BaseFolder path=\"&e;\" workingPeriod=\"\"/></Kestrovan>");
        QTest::newRow("entity reference")
            << QByteArray("<Kestrovan version=\"1-2-0\"><BaseFolder path=\"&e;\" workingPeriod=\"\"/></Kestrovan>");
        QTest::newRow("FIFO") << QByteArray();
    }
    void programRefusesDamagedPreferences()
    {
        QFETCH(QByteArray, content);
        freshConfigFolder(QStringLiteral("damaged-program"));
        QVERIFY(InstallSecrets::Load().ok());
        if (content.isNull())
            QCOMPARE(::mkfifo(QFile::encodeName(PrefPath()).constData(), 0600), 0);
        else
            QVERIFY(WriteFile(PrefPath(), content));

        QProcess p;
        startUnattended(&p);
        QVERIFY(p.waitForStarted(10000));
        if (!p.waitForFinished(10000))
            stopProgram(&p);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("cannot load preference"), err.constData());
        if (content.isNull())
            QVERIFY(QFileInfo(PrefPath()).isFile() == false && QFileInfo::exists(PrefPath()));
        else
            QCOMPARE(ReadFile(PrefPath()), content);
    }

    // An installation that has run (its preferences are there) but lost its
    // configuration: a new key would open none of its period databases, so the
    // start names the missing file and ends, and creates nothing.
    void missingConfigurationOfAnInstallation()
    {
        const QString config = freshConfigFolder(QStringLiteral("lostconf"));
        const QByteArray pref = PrefsWithFrame(
            QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("482"), QStringLiteral("436"));
        QVERIFY(WriteFile(PrefPath(), pref));
        const QString conf = InstallSecrets::UserConfigPath();

        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QCOMPARE(m_ui.messages.size(), 1);
        const QString message = m_ui.messages.first();
        QVERIFY2(message.startsWith(QStringLiteral("cannot load database key")), qPrintable(message));
        QVERIFY2(message.contains(conf), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("バックアップ")), qPrintable(message));
        QVERIFY(app.DbPassword.isEmpty());
        QVERIFY(!app.MainWin);
        app.Event_Closing();
        m_app.reset();

        // The program itself says so and ends.
        QProcess p;
        startUnattended(&p);
        QVERIFY(p.waitForStarted(10000));
        if (!p.waitForFinished(10000))
            stopProgram(&p);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("cannot load database key")), qPrintable(err));
        QVERIFY2(err.contains(conf), qPrintable(err));

        QVERIFY(!QFileInfo::exists(conf));
        QCOMPARE(ReadFile(PrefPath()), pref);
        QCOMPARE(TestEnv::Listing(config), QStringList { QStringLiteral("Kestrovan.pref") });
    }

    // A lock file that no running start holds is stale whatever it holds;
    // before, an empty or damaged one ended every start without a word.
    void unheldLockFileIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("garbage\n");
        QTest::newRow("binary") << QByteArray("\0\xff\xfe\x01", 4);
        QTest::newRow("no such process") << QByteArray("2147483646\nkestrovan\nsomewhere-else\n");
    }
    void unheldLockFileIsReplaced()
    {
        QFETCH(QByteArray, content);
        freshConfigFolder(QStringLiteral("lock"));
        QVERIFY(WriteFile(App::LockFilePath(), content));

        App& app = newApp();
        app.Event_Opening();
        QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));
        QVERIFY(app.mMutex);
        QVERIFY(app.mMutex->isLocked());
        QVERIFY(app.MainWin);
        qint64 pid = 0;
        QVERIFY(app.mMutex->getLockInfo(&pid, nullptr, nullptr));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        m_app.reset();
        QVERIFY(!QFileInfo::exists(App::LockFilePath()));

        // The program itself starts, and holds the lock.
        freshConfigFolder(QStringLiteral("lock-program"));
        QVERIFY(WriteFile(App::LockFilePath(), content));
        QProcess p;
        startUnattended(&p);
        QVERIFY(p.waitForStarted(10000));
        // Past the first start's preferences the lock was taken.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(PrefPath()) || p.state() == QProcess::NotRunning, 15000);
        QCOMPARE(p.state(), QProcess::Running);
        QLockFile probe(App::LockFilePath());
        qint64 holder = 0;
        QVERIFY(probe.getLockInfo(&holder, nullptr, nullptr));
        QCOMPARE(holder, p.processId());
        QVERIFY(!probe.tryLock(0));
        stopProgram(&p);
    }

    // A write of the preferences, or a first start's write of the key file,
    // killed between its temporary copy and the rename leaves that whole copy
    // beside the file. The next start removes it once it holds the lock, and
    // nothing else: no name that only looks like ours, no link, no folder.
    void staleCopiesRemovedOnceLocked()
    {
        const QString config = freshConfigFolder(QStringLiteral("stray"));
        const QString confFolder = QFileInfo(InstallSecrets::UserConfigPath()).absolutePath();
        QString err;
        QVERIFY2(KilledAt(QStringLiteral("secrets.temporary-written"), QStringLiteral("create-secrets"), &err),
            qPrintable(err));
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
        const QStringList confCopies = TemporariesOf(confFolder, QStringLiteral("kestrovan.conf"));
        QCOMPARE(confCopies.size(), 1);
        QVERIFY(ReadFile(confFolder + QLatin1Char('/') + confCopies.first()).contains("dbkey="));

        QVERIFY(InstallSecrets::Load().ok());
        const QByteArray pref = PrefsWithFrame(
            QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("482"), QStringLiteral("436"));
        QVERIFY(WriteFile(PrefPath(), pref));
        QVERIFY2(KilledAt(QStringLiteral("preferences.temporary-written"), QStringLiteral("save-preferences"), &err),
            qPrintable(err));
        QCOMPARE(ReadFile(PrefPath()), pref);
        const QStringList prefCopies = TemporariesOf(config, QStringLiteral("Kestrovan.pref"));
        QCOMPARE(prefCopies.size(), 1);
        QVERIFY(ReadFile(config + QLatin1Char('/') + prefCopies.first()).contains("</Kestrovan>"));

        // Names that are not those of our temporaries, and links and a folder that have their form.
        const QString outside = TestEnv::Root() + QStringLiteral("/stray-outside");
        QVERIFY(WriteFile(outside, "kept"));
        const QStringList others { QStringLiteral(".Kestrovan.pref.abc12"), QStringLiteral(".Kestrovan.pref.abc1234"),
            QStringLiteral("Kestrovan.pref.abc123"), QStringLiteral(".Kestrovan.pref.ab-123"),
            QStringLiteral(".Kestrovan.prefs.abc123"), QStringLiteral(".kestrovan.pref.abc123") };
        for (const QString& name : others)
            QVERIFY(WriteFile(config + QLatin1Char('/') + name, "not ours"));
        QVERIFY(QFile::link(outside, config + QStringLiteral("/.Kestrovan.pref.Link01")));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/.Kestrovan.pref.dir001")));
        QVERIFY(QFile::link(outside, confFolder + QStringLiteral("/.kestrovan.conf.Link02")));
        const QStringList kept = TestEnv::Listing(config);

        // A start that does not get the lock removes nothing: the holder may be writing.
        {
            QLockFile held(App::LockFilePath());
            QVERIFY(held.tryLock(0));
            QByteArray secondErr;
            QCOMPARE(RunProgram(&secondErr, 8000), 0);
            QCOMPARE(TestEnv::Listing(config), kept);
            QVERIFY(TestEnv::Listing(confFolder).contains(confCopies.first()));
        }

        App& app = newApp();
        app.Event_Opening();
        QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));
        QVERIFY(app.MainWin);
        QStringList left = kept;
        left.removeAll(prefCopies.first());
        QCOMPARE(TestEnv::Listing(config), left);
        QCOMPARE(TestEnv::Sorted(TestEnv::Listing(confFolder)),
            TestEnv::Sorted({ QStringLiteral(".kestrovan.conf.Link02"), QStringLiteral("kestrovan.conf") }));
        QVERIFY(TestEnv::IsLink(config + QStringLiteral("/.Kestrovan.pref.Link01")));
        QCOMPARE(ReadFile(outside), QByteArray("kept"));
    }

    // A relative base folder in the preferences counts as none: the window
    // offers no period, and no database is made under the current folder.
    void relativeBaseFolderCountsAsNone()
    {
        freshConfigFolder(QStringLiteral("relative"));
        QVERIFY(InstallSecrets::Load().ok());
        const QString cwd = TestEnv::Root() + QStringLiteral("/cwd");
        QVERIFY(QDir().mkpath(cwd + QStringLiteral("/base/2024")));
        QVERIFY(WriteFile(PrefPath(),
            PrefsWithFrame(QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("482"), QStringLiteral("436"),
                QStringLiteral("base/"))));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd));
        App& app = newApp();
        app.Event_Opening();
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(app.MainWin);
        QCOMPARE(app.MainWin->BaseFolderPath->text(), QString());
        QCOMPARE(app.MainWin->DealPeriodPopupMenu->count(), 0);
        QCOMPARE(app.MainWin->MainStatusLabel->text(), QStringLiteral("ベースフォルダが見つかりません"));
        QCOMPARE(TestEnv::Listing(cwd + QStringLiteral("/base/2024")), QStringList());
    }

    // The window's frame from the preferences is clamped to the screen and to
    // the window's minimum, whatever numbers the file holds.
    void windowFrameIsClamped_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::newRow("largest width") << "100"
                                       << "100"
                                       << "2147483647"
                                       << "436";
        QTest::newRow("largest height") << "100"
                                        << "100"
                                        << "482"
                                        << "2147483647";
        QTest::newRow("far right and down") << "99999999999"
                                            << "2147483647"
                                            << "482"
                                            << "436";
        QTest::newRow("far left and up") << "-2147483648"
                                         << "-99999999999"
                                         << "482"
                                         << "436";
        QTest::newRow("negative and zero size") << "0"
                                                << "0"
                                                << "-5"
                                                << "0";
        QTest::newRow("everything largest") << "9223372036854775807"
                                            << "9223372036854775807"
                                            << "9223372036854775807"
                                            << "9223372036854775807";
    }
    void windowFrameIsClamped()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(QString, width);
        QFETCH(QString, height);
        freshConfigFolder(QStringLiteral("frame"));
        QVERIFY(InstallSecrets::Load().ok());
        QVERIFY(WriteFile(PrefPath(), PrefsWithFrame(left, top, width, height)));

        App& app = newApp();
        app.Event_Opening();
        QVERIFY(app.MainWin);
        MainWindow* win = app.MainWin.data();
        QVERIFY(win->isVisible());
        QApplication::processEvents();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = win->geometry();
        const QSize minimum = win->minimumSize().expandedTo(win->minimumSizeHint());
        QVERIFY2(frame.width() >= minimum.width() && frame.height() >= minimum.height(),
            qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
        // Whole on the screen (the platform may shift it by its decorations).
        QVERIFY(frame.width() <= screen.width() && frame.height() <= screen.height());
        const QMargins decorations = win->windowHandle() ? win->windowHandle()->frameMargins() : QMargins();
        QVERIFY2(screen.marginsAdded(decorations).contains(frame),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));

        // What is recorded at the end is the frame the window had.
        win->close();
        app.Event_Closing();
        const QByteArray saved = ReadFile(PrefPath());
        QVERIFY2(saved.contains(QStringLiteral("Width=\"%1\"").arg(frame.width()).toUtf8()), saved.constData());
        QVERIFY2(saved.contains(QStringLiteral("Left=\"%1\"").arg(frame.x()).toUtf8()), saved.constData());
    }

    // The largest width in the file used to crash every start: the program
    // itself now opens its window and keeps running.
    void programSurvivesLargestWidth()
    {
        freshConfigFolder(QStringLiteral("frame-program"));
        QVERIFY(InstallSecrets::Load().ok());
        const QString base = TestEnv::Root() + QStringLiteral("/frame-base/");
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base + QStringLiteral("2024")));
        QVERIFY(WriteFile(PrefPath(),
            PrefsWithFrame(QStringLiteral("100"), QStringLiteral("100"), QStringLiteral("2147483647"),
                QStringLiteral("436"), base)));

        QProcess p;
        startUnattended(&p);
        QVERIFY(p.waitForStarted(10000));
        // The window's opening selects the period, which creates its database.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(base + QStringLiteral("2024/Kestrovan.db")) || p.state() == QProcess::NotRunning, 20000);
        // Shown and painted, it keeps running.
        p.waitForFinished(2000);
        QVERIFY2(p.state() == QProcess::Running, p.readAllStandardError().right(2000).constData());
        stopProgram(&p);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
