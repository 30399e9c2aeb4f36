/*
 * Tests the start-up check that stops the program with one message when it cannot open its
 * windows. Pure cases feed a command line built by CommandLine and environment values straight
 * into the check's parsing steps. Those steps find which platform is named and by what, what kind
 * of platform it is, which -display is given, which display the message names, and where the
 * Wayland socket lies. CompositorListens is tried against real Unix sockets made by BoundSocket in
 * a temporary folder. The message watch is tested with Collect as the handler, comparing its count
 * with what threads logged. Last, the built program runs in a stripped environment, and its status
 * and standard error are compared exactly.
 */
#include "core/gui/DisplayCheck.h"
#include "testsupport/TestEnv.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Registers the enum so it can serve as a QTest column type in platformOf_data.
Q_DECLARE_METATYPE(DisplayCheck::Platform)

namespace {

// A command line "kestrovan" + args as main() gets it; argv() stays valid
// while the value lives.
class CommandLine {
public:
    // Prepends the program name, then stores pointers into each QByteArray of m_bytes, so argv()
    // points into data this object owns; a trailing null ends the array as main's argv does.
    explicit CommandLine(const QByteArrayList& args)
        : m_bytes(QByteArrayList { "kestrovan" } + args)
    {
        for (const QByteArray& b : std::as_const(m_bytes))
            m_argv.push_back(b.constData());
        m_argv.push_back(nullptr);
    }
    // Counts the program name too, so argc() is the number of args plus one.
    int argc() const { return int(m_bytes.size()); }
    const char* const* argv() const { return m_argv.data(); }

private:
    // Owns the bytes that m_argv points into; it is never changed after construction, so those
    // pointers stay valid.
    QByteArrayList m_bytes;
    std::vector<const char*> m_argv;
};

// A Unix socket bound at path, listening when asked; closed without listening,
// it leaves the file of a compositor that has gone. The descriptor, or -1.
int BoundSocket(const QString& path, bool listening)
{
    // A path that does not fit sun_path with room for its terminating zero is refused; the
    // zero-initialised address supplies that terminator.
    const QByteArray bytes = path.toLocal8Bit();
    sockaddr_un address {};
    if (std::size_t(bytes.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On a failed bind or listen the descriptor is closed here, so callers only ever close a
    // descriptor they were given; the listen backlog is 4.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || (listening && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every message that reaches the handler in place before the watch.
QMutex g_seenLock;
// Filled by Collect from any thread and cleared by the test between rounds; every access holds
// g_seenLock.
QStringList g_seen;

// Type and context are ignored and only the text is appended, under the lock, because worker
// threads log while the test reads the list.
void Collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const QMutexLocker locker(&g_seenLock);
    g_seen.append(text);
}

qsizetype SeenCount()
{
    const QMutexLocker locker(&g_seenLock);
    return g_seen.size();
}

} // namespace

class TestDisplayCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    // Each row gives the words after the program name, the QT_QPA_PLATFORM value, the expected
    // platform name and its source; an empty namedBy means no platform was named.
    void platformNamed_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("namedBy");
        // none is a null array, used both for an unset variable and for no name; the "empty
        // environment" row shows that an empty but set value gives the same result.
        const QByteArray none;
        const QString env = QStringLiteral("QT_QPA_PLATFORM");
        const QString option = QStringLiteral("-platform");
        QTest::newRow("nothing") << QByteArrayList() << none << none << QString();
        QTest::newRow("environment") << QByteArrayList() << QByteArray("offscreen") << QByteArray("offscreen") << env;
        QTest::newRow("empty environment") << QByteArrayList() << QByteArray("") << none << QString();
        QTest::newRow("-platform") << QByteArrayList { "-platform", "offscreen" } << none << QByteArray("offscreen")
                                   << option;
        QTest::newRow("--platform") << QByteArrayList { "--platform", "xcb" } << none << QByteArray("xcb") << option;
        QTest::newRow("after a file name")
            << QByteArrayList { "deal.pdf", "-platform", "xcb" } << none << QByteArray("xcb") << option;
        QTest::newRow("command line before environment")
            << QByteArrayList { "-platform", "xcb" } << QByteArray("offscreen") << QByteArray("xcb") << option;
        // Of two -platform options the last wins, and its text is kept whole, including the part
        // after the colon.
        QTest::newRow("the last -platform") << QByteArrayList { "-platform", "offscreen", "-platform", "xcb:foo=bar" }
                                            << none << QByteArray("xcb:foo=bar") << option;
        QTest::newRow("-platform without a name") << QByteArrayList { "-platform" } << none << none << QString();
        QTest::newRow("-platform without a name, environment")
            << QByteArrayList { "-platform" } << QByteArray("wayland") << QByteArray("wayland") << env;
        QTest::newRow("-platform with an empty name")
            << QByteArrayList { "-platform", "" } << none << none << QString();
        // Only the separate-word form is read: -platform=offscreen and -platformtheme name
        // nothing.
        QTest::newRow("-platform=name is no option of Qt")
            << QByteArrayList { "-platform=offscreen" } << none << none << QString();
        QTest::newRow("-platformtheme") << QByteArrayList { "-platformtheme", "gtk3" } << none << none << QString();
        // A word that is the value of an option taking one, such as -platformtheme or -title, is
        // skipped, so a -platform in that place is no option; -platformpluginpath consumes /p, so
        // the later -platform xcb still counts.
        QTest::newRow("value of -platformtheme")
            << QByteArrayList { "-platformtheme", "-platform" } << none << none << QString();
        QTest::newRow("value of -title") << QByteArrayList { "-title", "-platform", "x" } << none << none << QString();
        QTest::newRow("value of -platformpluginpath") << QByteArrayList { "-platformpluginpath", "/p", "-platform",
            "xcb" } << none << QByteArray("xcb") << option;
    }

    // Read as Qt reads its command line: misreading it would either hide Qt's
    // message for a platform the check does not know, or stop a start that Qt
    // would make, or name the wrong platform in the message.
    void platformNamed()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(QByteArray, name);
        QFETCH(QString, namedBy);
        // line keeps the argument bytes alive for the whole call.
        const CommandLine line(args);
        const DisplayCheck::NamedPlatform named = DisplayCheck::PlatformNamed(line.argc(), line.argv(), qpaPlatform);
        QCOMPARE(named.name, name);
        QCOMPARE(named.namedBy, namedBy);
    }

    void platformOf_data()
    {
        using DisplayCheck::Platform;
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<Platform>("platform");
        // Case is ignored, and so is anything after a colon; a single trailing semicolon still
        // counts as one entry, but a list of two entries, or xcb appearing only in the options,
        // gives Other.
        QTest::newRow("none named") << QByteArray() << Platform::Default;
        QTest::newRow("xcb") << QByteArray("xcb") << Platform::X11;
        QTest::newRow("XCB: Qt lowers the case") << QByteArray("XCB") << Platform::X11;
        QTest::newRow("xcb with options") << QByteArray("xcb:foo=bar") << Platform::X11;
        QTest::newRow("xcb, empty option") << QByteArray("xcb:") << Platform::X11;
        QTest::newRow("xcb, one list entry") << QByteArray("xcb;") << Platform::X11;
        QTest::newRow("xcbx") << QByteArray("xcbx") << Platform::Other;
        QTest::newRow("wayland") << QByteArray("wayland") << Platform::Wayland;
        QTest::newRow("wayland-egl") << QByteArray("wayland-egl") << Platform::Wayland;
        QTest::newRow("wayland-brcm") << QByteArray("wayland-brcm") << Platform::Wayland;
        QTest::newRow("Wayland-EGL with options") << QByteArray("Wayland-EGL:nohidpi") << Platform::Wayland;
        QTest::newRow("waylandx") << QByteArray("waylandx") << Platform::Other;
        QTest::newRow("offscreen") << QByteArray("offscreen") << Platform::Other;
        QTest::newRow("minimal") << QByteArray("minimal") << Platform::Other;
        QTest::newRow("vnc with options") << QByteArray("vnc:size=800x600") << Platform::Other;
        QTest::newRow("eglfs") << QByteArray("eglfs") << Platform::Other;
        QTest::newRow("options naming xcb") << QByteArray("offscreen:xcb") << Platform::Other;
        QTest::newRow("list: xcb first") << QByteArray("xcb;offscreen") << Platform::Other;
        QTest::newRow("list: xcb last") << QByteArray("offscreen;xcb") << Platform::Other;
        QTest::newRow("list: wayland, then xcb") << QByteArray("wayland;xcb") << Platform::Other;
        QTest::newRow("only separators") << QByteArray(";") << Platform::Other;
    }

    // Only a platform that opens one known display gets the check's message;
    // a list lets Qt fall back to its next entry, so a failing first entry is
    // no reason to stop.
    void platformOf()
    {
        QFETCH(QByteArray, name);
        QFETCH(DisplayCheck::Platform, platform);
        QCOMPARE(DisplayCheck::PlatformOf(name), platform);
    }

    void displayOption_data()
    {
        QTest::addColumn<QByteArrayList>("args");
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("nothing") << QByteArrayList() << QByteArray();
        // The reading rules match platformNamed: the last -display wins, and a -display that is
        // the value of -title or -platform is no option.
        QTest::newRow("-display") << QByteArrayList { "-display", ":1" } << QByteArray(":1");
        QTest::newRow("--display after a file name")
            << QByteArrayList { "deal.pdf", "--display", "host:1.0" } << QByteArray("host:1.0");
        QTest::newRow("the last -display") << QByteArrayList { "-display", ":1", "-display", ":2" } << QByteArray(":2");
        QTest::newRow("-display without a name") << QByteArrayList { "-display" } << QByteArray();
        QTest::newRow("value of -title") << QByteArrayList { "-title", "-display", ":1" } << QByteArray();
        QTest::newRow("value of -platform") << QByteArrayList { "-platform", "-display", ":1" } << QByteArray();
        QTest::newRow("with -platform xcb")
            << QByteArrayList { "-platform", "xcb", "-display", ":1" } << QByteArray(":1");
    }

    // The X11 platform connects to the display of -display whatever DISPLAY
    // says, so a start that names one must not be stopped for want of DISPLAY.
    void displayOption()
    {
        QFETCH(QByteArrayList, args);
        QFETCH(QByteArray, display);
        const CommandLine line(args);
        QCOMPARE(DisplayCheck::DisplayOption(line.argc(), line.argv()), display);
    }

    void displayNamed_data()
    {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<QByteArray>("x11");
        QTest::addColumn<QString>("named");
        const QByteArray none;
        // The rows fix the priority: WAYLAND_DISPLAY first, then the -display option, then
        // DISPLAY; the chosen one is written as NAME=value or as "-display value".
        QTest::newRow("neither") << none << none << none << QString();
        QTest::newRow("X11") << none << none << QByteArray(":0") << QStringLiteral("DISPLAY=:0");
        QTest::newRow("Wayland") << QByteArray("wayland-0") << none << none
                                 << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
        QTest::newRow("both: Wayland first")
            << QByteArray("wayland-0") << none << QByteArray(":1") << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
        QTest::newRow("-display") << none << QByteArray(":2") << none << QStringLiteral("-display :2");
        QTest::newRow("-display before DISPLAY")
            << none << QByteArray(":2") << QByteArray(":1") << QStringLiteral("-display :2");
        QTest::newRow("Wayland before -display")
            << QByteArray("wayland-0") << QByteArray(":2") << none << QStringLiteral("WAYLAND_DISPLAY=wayland-0");
    }

    void displayNamed()
    {
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, option);
        QFETCH(QByteArray, x11);
        QFETCH(QString, named);
        QCOMPARE(DisplayCheck::DisplayNamed(wayland, option, x11), named);
    }

    void waylandSocketPath_data()
    {
        QTest::addColumn<QByteArray>("wayland");
        QTest::addColumn<QByteArray>("runtimeDir");
        QTest::addColumn<QString>("path");
        // An unset name falls back to wayland-0 in the runtime folder; an absolute name is used as
        // is, even without a runtime folder; a relative name without one gives an empty path.
        QTest::newRow("default name") << QByteArray() << QByteArray("/run/user/1000")
                                      << QStringLiteral("/run/user/1000/wayland-0");
        QTest::newRow("named") << QByteArray("wayland-1") << QByteArray("/run/user/1000")
                               << QStringLiteral("/run/user/1000/wayland-1");
        QTest::newRow("absolute") << QByteArray("/tmp/w/socket") << QByteArray("/run/user/1000")
                                  << QStringLiteral("/tmp/w/socket");
        QTest::newRow("absolute, no runtime folder")
            << QByteArray("/tmp/w/socket") << QByteArray() << QStringLiteral("/tmp/w/socket");
        QTest::newRow("no runtime folder") << QByteArray("wayland-1") << QByteArray() << QString();
    }

    void waylandSocketPath()
    {
        QFETCH(QByteArray, wayland);
        QFETCH(QByteArray, runtimeDir);
        QFETCH(QString, path);
        QCOMPARE(DisplayCheck::WaylandSocketPath(wayland, runtimeDir), path);
    }

    void compositorListens_data()
    {
        // Each fixture says how the path is prepared: a listening socket, a bound socket closed
        // without listening, a plain file, nothing at all, a name too long for sun_path, or an
        // empty path.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("listens");
        QTest::newRow("listening socket") << QStringLiteral("listening") << true;
        QTest::newRow("socket of a compositor gone") << QStringLiteral("stale") << false;
        QTest::newRow("plain file") << QStringLiteral("file") << false;
        QTest::newRow("nothing") << QStringLiteral("none") << false;
        QTest::newRow("path too long for a socket") << QStringLiteral("long") << false;
        QTest::newRow("no path") << QStringLiteral("empty") << false;
    }

    // A compositor taken for missing stops a start that would work, so the
    // check must connect as a client does, not just look for the file.
    void compositorListens()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, listens);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(QStringLiteral("wayland-1"));
        int fd = -1;
        if (fixture == QLatin1String("listening") || fixture == QLatin1String("stale")) {
            // The stale fixture closes its socket at once; the socket file stays on disk with
            // nothing behind it, as after a compositor has exited.
            fd = BoundSocket(path, fixture == QLatin1String("listening"));
            QVERIFY2(fd >= 0, qPrintable(path));
            if (fixture == QLatin1String("stale")) {
                ::close(fd);
                fd = -1;
            }
        } else if (fixture == QLatin1String("file")) {
            QVERIFY(TestEnv::WriteFile(path, "x"));
        } else if (fixture == QLatin1String("long")) {
            // A 200-character name inside the temporary folder is longer than sun_path, so no
            // client could connect at that path.
            path = dir.filePath(QString(200, QLatin1Char('w')));
        } else if (fixture == QLatin1String("empty")) {
            path.clear();
        }
        const bool answer = DisplayCheck::CompositorListens(path);
        // The listening socket is closed only after the check ran, so it was accepting while
        // CompositorListens connected.
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(answer, listens);
    }

    // The watch while the application object is made: what is logged then is
    // held and passed on at Release(); a message logged on another thread
    // while Release() runs, or after it, reaches the handler in place before
    // the watch, once, and never a list already gone.
    void releaseWhileOtherThreadsLog()
    {
        // The old values are saved to restore at the end, because this case changes the process
        // environment that later cases read.
        const QByteArray oldPlatform = qgetenv("QT_QPA_PLATFORM");
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        const QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
        // No platform named and a display set: the watch starts, nothing exits.
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", ":4711");
        // Collect becomes the handler in place before the watch; the handler QTest had installed
        // is kept to put back at the end.
        const QtMessageHandler testHandler = qInstallMessageHandler(Collect);
        const char* const argv[] = { "kestrovan", nullptr };
        bool ok = true;
        QString failure;
        // Two hundred rounds, stopping at the first failure, give the race between Release and the
        // logging threads many chances to appear.
        for (int round = 0; round < 200 && ok; ++round) {
            {
                const QMutexLocker locker(&g_seenLock);
                g_seen.clear();
            }
            // With DISPLAY set and no platform named, ExitWithoutDisplay starts the watch and
            // returns; the warning logged next must then be held, so Collect must still have seen
            // nothing.
            DisplayCheck::ExitWithoutDisplay(1, argv);
            qWarning("held");
            if (SeenCount() != 0) {
                ok = false;
                failure = QStringLiteral("a message was passed on before Release()");
                break;
            }
            std::atomic<bool> stop { false };
            std::atomic<qsizetype> logged { 0 };
            std::vector<std::thread> threads;
            // Four threads log without pause until stop is set; logged is raised after each
            // qWarning returns.
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&stop, &logged] {
                    while (!stop.load()) {
                        qWarning("from a thread");
                        ++logged;
                    }
                });
            }
            // Release runs only after at least 100 thread messages were logged under the watch,
            // and the test waits for 100 more afterwards, so messages fall on both sides of
            // Release.
            while (logged.load() < 100)
                std::this_thread::yield();
            DisplayCheck::Release();
            const qsizetype atRelease = logged.load();
            while (logged.load() < atRelease + 100)
                std::this_thread::yield();
            stop = true;
            for (std::thread& thread : threads)
                thread.join();
            const QMutexLocker locker(&g_seenLock);
            // Every message must arrive exactly once: all thread messages plus the single held
            // one. The threads are joined first, so both counts are final.
            if (g_seen.size() != logged.load() + 1 || g_seen.count(QStringLiteral("held")) != 1) {
                ok = false;
                failure = QStringLiteral("round %1: %2 messages seen of %3 logged")
                              .arg(round)
                              .arg(g_seen.size())
                              .arg(logged.load() + 1);
            }
        }
        qInstallMessageHandler(testHandler);
        qputenv("QT_QPA_PLATFORM", oldPlatform);
        qputenv("DISPLAY", oldDisplay);
        qputenv("WAYLAND_DISPLAY", oldWayland);
        // qputenv sets even an empty value, so each variable left empty is unset again; a variable
        // that was set but empty before also ends up unset.
        for (const char* name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" }) {
            if (qEnvironmentVariableIsEmpty(name))
                qunsetenv(name);
        }
        // The verdict is checked only after the handler and environment are restored, because a
        // failing QVERIFY2 returns from the test at once.
        QVERIFY2(ok, qPrintable(failure));
    }

    void programWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("missing");
        // A display number no X server here listens on, and a Wayland socket
        // name nothing listens on in the fresh runtime folder.
        const QString unreachable = QStringLiteral("DISPLAY=:4711");
        const QString noCompositor = QStringLiteral("WAYLAND_DISPLAY=wayland-4711");
        const QStringList xcb { QStringLiteral("QT_QPA_PLATFORM=xcb") };
        const QStringList wayland { QStringLiteral("QT_QPA_PLATFORM=wayland") };
        const QStringList platformXcb { QStringLiteral("-platform"), QStringLiteral("xcb") };
        // The prefix names the platform and its source, as platformNamed finds them; the rest of
        // each expected message says what is missing.
        const QString xcbByEnvironment
            = QStringLiteral("the platform \"xcb\" (named by QT_QPA_PLATFORM) cannot open its display: ");
        const QString xcbByOption
            = QStringLiteral("the platform \"xcb\" (named by -platform) cannot open its display: ");
        QTest::newRow("none set") << QStringList() << QStringList()
                                  << QStringLiteral("no display is set (neither DISPLAY nor WAYLAND_DISPLAY)");
        QTest::newRow("unreachable") << QStringList() << QStringList { unreachable }
                                     << QStringLiteral("the display DISPLAY=:4711 cannot be reached");
        QTest::newRow("QT_QPA_PLATFORM=xcb, none set")
            << QStringList() << xcb << xcbByEnvironment + QStringLiteral("DISPLAY is not set");
        QTest::newRow("QT_QPA_PLATFORM=xcb, unreachable")
            << QStringList() << xcb + QStringList { unreachable }
            << xcbByEnvironment + QStringLiteral("DISPLAY=:4711 cannot be reached");
        QTest::newRow("-platform xcb, none set")
            << platformXcb << QStringList() << xcbByOption + QStringLiteral("DISPLAY is not set");
        QTest::newRow("-platform xcb, unreachable") << platformXcb << QStringList { unreachable }
                                                    << xcbByOption + QStringLiteral("DISPLAY=:4711 cannot be reached");
        QTest::newRow("-display unreachable, DISPLAY not set")
            << QStringList { QStringLiteral("-display"), QStringLiteral(":4711") } << QStringList()
            << QStringLiteral("the display -display :4711 cannot be reached");
        QTest::newRow("-platform xcb -display unreachable, DISPLAY not set")
            << platformXcb + QStringList { QStringLiteral("-display"), QStringLiteral(":4711") } << QStringList()
            << xcbByOption + QStringLiteral("-display :4711 cannot be reached");
        // The -platform value wins over QT_QPA_PLATFORM=offscreen, and the message quotes the name
        // together with its option text.
        QTest::newRow("--platform xcb with an option, over QT_QPA_PLATFORM")
            << QStringList { QStringLiteral("--platform"), QStringLiteral("xcb:foo=bar") }
            << QStringList { QStringLiteral("QT_QPA_PLATFORM=offscreen"), unreachable }
            << QStringLiteral("the platform \"xcb:foo=bar\" (named by -platform) cannot open its display: "
                              "DISPLAY=:4711 cannot be reached");
        QTest::newRow("QT_QPA_PLATFORM=wayland, no compositor")
            << QStringList() << wayland + QStringList { noCompositor }
            << QStringLiteral("the platform \"wayland\" (named by QT_QPA_PLATFORM) cannot open its display: "
                              "WAYLAND_DISPLAY=wayland-4711 cannot be reached");
        // A Wayland platform consults only WAYLAND_DISPLAY, so the DISPLAY set in this row does
        // not appear in the message.
        QTest::newRow("-platform wayland-egl, WAYLAND_DISPLAY not set")
            << QStringList { QStringLiteral("-platform"), QStringLiteral("wayland-egl") } << QStringList { unreachable }
            << QStringLiteral("the platform \"wayland-egl\" (named by -platform) cannot open its display: "
                              "WAYLAND_DISPLAY is not set");
    }

    // The built program, started without a display, with no platform named or
    // with X11 or Wayland named: one message saying what is missing and how
    // to start it, status 1, no abort, within seconds.
    void programWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        QFETCH(QString, missing);
        QTemporaryDir runtimeDir;
        QVERIFY(runtimeDir.isValid());
        // The four display variables are removed from the inherited environment so the host's
        // session cannot leak in; XDG_RUNTIME_DIR points at an empty folder, so no Wayland socket
        // is found there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        // Each row entry is split at its first '=' into name and value.
        for (const QString& variable : environment)
            env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        // KESTROVAN_BINARY_DIR must expand to a string literal, since it is joined to the rest of
        // the path at compile time.
        p.start(QStringLiteral(KESTROVAN_BINARY_DIR "/kestrovan"), args);
        QVERIFY2(p.waitForStarted(10000), qPrintable(p.errorString()));
        // A program that hangs is killed and waited for before the case fails, so no process
        // outlives the test.
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("the program did not end within 20 seconds");
        }
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        // The 20-second wait only bounds a hang; the program itself must end within 10 seconds.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed()) + QStringLiteral(" ms")));
        // Standard error must hold exactly this one message, and standard output must stay empty.
        QCOMPARE(err,
            QStringLiteral("kestrovan: cannot open its windows: ") + missing
                + QStringLiteral(".\nStart it from a desktop session, under xvfb-run (xvfb-run kestrovan),"
                                 " or with QT_QPA_PLATFORM=offscreen for a headless run.\n"));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }
};

// Runs with a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestDisplayCheck)
#include "tst_displaycheck.moc"
