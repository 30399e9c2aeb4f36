#include "core/gui/DisplayCheck.h"
#include "testsupport/TestEnv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <vector>

class TestDisplayCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void platformNamed_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<bool>("named");
        const QByteArray none;
        QTest::newRow("nothing") << QByteArrayList() << none << false;
        QTest::newRow("environment") << QByteArrayList() << QByteArray("offscreen") << true;
        QTest::newRow("empty environment") << QByteArrayList() << QByteArray("") << false;
        QTest::newRow("-platform") << QByteArrayList { "-platform", "offscreen" } << none << true;
        QTest::newRow("--platform") << QByteArrayList { "--platform", "xcb" } << none << true;
        QTest::newRow("after a file name") << QByteArrayList { "deal.pdf", "-platform", "xcb" } << none << true;
        QTest::newRow("-platform without a name") << QByteArrayList { "-platform" } << none << false;
        QTest::newRow("-platform with an empty name") << QByteArrayList { "-platform", "" } << none << false;
        QTest::newRow("-platform=name is no option of Qt") << QByteArrayList { "-platform=offscreen" } << none << false;
        QTest::newRow("-platformtheme") << QByteArrayList { "-platformtheme", "gtk3" } << none << false;
        QTest::newRow("value of -platformtheme") << QByteArrayList { "-platformtheme", "-platform" } << none << false;
        QTest::newRow("value of -title") << QByteArrayList { "-title", "-platform", "x" } << none << false;
        QTest::newRow("value of -platformpluginpath")
            << QByteArrayList { "-platformpluginpath", "/p", "-platform", "xcb" } << none << true;
    }

    // Read as Qt reads its command line: a named platform keeps Qt's own
    // handling, so misreading one would either hide Qt's message for a broken
    // platform or stop a start that Qt would make.
    void platformNamed()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(bool, named);
        const QByteArrayList bytes = QByteArrayList { "kestrovan" } + args;
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes)
            argv.push_back(b.constData());
        argv.push_back(nullptr);
        QCOMPARE(DisplayCheck::PlatformNamed(int(bytes.size()), argv.data(), qpaPlatform), named);
    }

    void displayNamed_data()
    {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("x11");
        QTest::addColumn<QString>("named");
        QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
        QTest::newRow("X11") << QByteArray() << QByteArray(":0") << QStringLiteral("DISPLAY=:0");
        QTest::newRow("Wayland") << QByteArray("wayland-0") << QByteArray()
                                 << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
        QTest::newRow("both: Wayland first")
            << QByteArray("wayland-0") << QByteArray(":1") << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
    }

    void displayNamed()
    {
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, x11);
        QFETCH(QString, named);
        QCOMPARE(DisplayCheck::DisplayNamed(wayland, x11), named);
    }

    void programWithoutDisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("missing");
        QTest::newRow("none set") << QString()
                                  << QStringLiteral("no display is set (neither DISPLAY nor WAYLAND_DISPLAY)");
        // A display number no X server here listens on.
        QTest::newRow("unreachable") << QStringLiteral(":4711")
                                     << QStringLiteral("the display DISPLAY=:4711 cannot be reached");
    }

    // The built program, started without a display and with no platform
    // named: one message saying what is missing and how to start it, status 1,
    // no abort, within seconds.
    void programWithoutDisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, missing);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(KESTROVAN_BINARY_DIR "/kestrovan"), {});
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("the program did not end within 20 seconds");
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed()) + QStringLiteral(" ms")));
        QCOMPARE(err,
            QStringLiteral("kestrovan: cannot open its windows: ") + missing
                + QStringLiteral(".\nStart it from a desktop session, under xvfb-run (xvfb-run kestrovan),"
                                 " or with QT_QPA_PLATFORM=offscreen for a headless run.\n"));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_displaycheck.moc"
