#include "app/App.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/XmlPrefClass.h"
#include "core/gui/LaunchWindow.h"
#include "store/OCRClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/registration/MainWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QTimer>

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

} // namespace

class TestStartup : public QObject, private WindowFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }
    // The application object of a case goes with it, its lock and window too.
    void cleanup() { m_app.reset(); }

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

    void malformedPreferences_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not well-formed") << QByteArray("<Kestrovan version=\"1-2-0\"><BaseFolder path=\"/x/\">");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not XML") << QByteArray("Kestrovan preferences\n");
    }

    void malformedPreferences()
    {
        QFETCH(QByteArray, content);
        freshConfigFolder(QStringLiteral("malformed"));
        QVERIFY(WriteFile(PrefPath(), content));
        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QCOMPARE(m_ui.messages, QStringList { QStringLiteral("cannot load preference") });
        QVERIFY(!app.MainWin);
        app.Event_Closing();
        QCOMPARE(m_ui.messages.size(), 1);
        QCOMPARE(ReadFile(PrefPath()), content);
    }

    void undecipherableKey_data()
    {
        QTest::addColumn<QByteArray>("conf");
        const QByteArray pass = QByteArrayLiteral("123abcdef").toBase64();
        const QByteArray otherKey
            = EncryptWithPassphrase(QStringLiteral("987zyxwvu"), QStringLiteral("abcdefghijklmnopqr")).toUtf8();
        QTest::newRow("key enciphered with another passphrase")
            << QByteArray("passphrase=" + pass + "\ndbkey=" + otherKey + "\n");
        QByteArray damaged
            = EncryptWithPassphrase(QStringLiteral("123abcdef"), QStringLiteral("abcdefghijklmnopqr")).toUtf8();
        damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
        QTest::newRow("damaged key") << QByteArray("passphrase=" + pass + "\ndbkey=" + damaged + "\n");
        QTest::newRow("no key") << QByteArray("passphrase=" + pass + "\n");
        QTest::newRow("empty file") << QByteArray();
    }

    void undecipherableKey()
    {
        QFETCH(QByteArray, conf);
        freshConfigFolder(QStringLiteral("badkey"));
        const QString confPath = InstallSecrets::ConfigFilePath();
        QVERIFY(WriteFile(confPath, conf));
        QFile::setPermissions(confPath, kOwnerReadWrite);

        App& app = newApp();
        QVERIFY(OpeningQuitsTheLoop(app));
        QCOMPARE(m_ui.messages, QStringList { QStringLiteral("cannot load database key") });
        QVERIFY(app.DbPassword.isEmpty());
        QVERIFY(!app.XmlPref);
        QVERIFY(!app.MainWin);
        app.Event_Closing();
        // Nothing written: no preferences, the configuration as it was.
        QVERIFY(!QFileInfo::exists(PrefPath()));
        QCOMPARE(ReadFile(confPath), conf);
    }

    void partnerTableFails()
    {
        freshConfigFolder(QStringLiteral("inmdb"));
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
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
