#include "core/gui/DisplayCheck.h"

#include <QList>
#include <QMutex>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace DisplayCheck {

namespace {

    // Qt's options that take the next argument as their value (the window system
    // options only when X11 is the default platform, as it is here).
    bool TakesValue(const char* option)
    {
        static const char* const options[] = { "-platformpluginpath", "-platformtheme", "-qwindowgeometry", "-geometry",
            "-qwindowtitle", "-title", "-qwindowicon", "-icon" };
        for (const char* known : options) {
            if (std::strcmp(option, known) == 0)
                return true;
        }
        return false;
    }

    // The value of the last option of that name on the command line (with one
    // "-" or two), read past the values of Qt's own options as Qt reads them.
    std::optional<QByteArray> LastValueOf(int argc, const char* const* argv, const char* option)
    {
        std::optional<QByteArray> value;
        for (int i = 1; i < argc; ++i) {
            if (!argv[i] || argv[i][0] != '-')
                continue;
            const char* arg = argv[i][1] == '-' ? argv[i] + 1 : argv[i];
            if (std::strcmp(arg, option) == 0) {
                if (i + 1 < argc && argv[i + 1])
                    value = QByteArray(argv[i + 1]);
                ++i;
            } else if (std::strcmp(arg, "-platform") == 0 || TakesValue(arg)) {
                ++i;
            }
        }
        return value;
    }

    // A message Qt gave while the application object was being made, kept until
    // it is known whether the start succeeds.
    struct HeldMessage {
        QtMsgType type;
        QByteArray category;
        QByteArray file;
        QByteArray function;
        int line;
        QString text;
    };

    // The handler runs on whichever thread logs, Release() on the main one:
    // g_lock guards the list and the message, which live only while the watch
    // does. g_previous is set once before the watch and never cleared, so a
    // message that reaches Watch after Release still has a place to go.
    QMutex g_lock;
    QtMessageHandler g_previous = nullptr;
    QList<HeldMessage>* g_held = nullptr;
    QString* g_message = nullptr;

    void PassOn(const HeldMessage& m)
    {
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
            m.function.isEmpty() ? nullptr : m.function.constData(),
            m.category.isEmpty() ? nullptr : m.category.constData());
        g_previous(m.type, context, m.text);
    }

    QString Message(const QString& missing)
    {
        return QStringLiteral("kestrovan: cannot open its windows: ") + missing
            + QStringLiteral(".\nStart it from a desktop session, under xvfb-run (xvfb-run kestrovan),"
                             " or with QT_QPA_PLATFORM=offscreen for a headless run.");
    }

    [[noreturn]] void ExitWithMessage(const QString& message)
    {
        std::fputs(message.toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        // Still inside Qt's start-up: nothing of this process is worth tearing down.
        std::_Exit(1);
    }

    void Watch(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QMutexLocker locker(&g_lock);
        if (!g_held) {
            // Released meanwhile, or reached through a later handler that chains to this one.
            const QtMessageHandler previous = g_previous;
            locker.unlock();
            previous(type, context, text);
            return;
        }
        const HeldMessage held { type, QByteArray(context.category), QByteArray(context.file),
            QByteArray(context.function), context.line, text };
        if (type != QtFatalMsg) {
            g_held->append(held);
            return;
        }
        for (const HeldMessage& m : std::as_const(*g_held)) {
            if (m.text.contains(QLatin1String("could not connect to display"), Qt::CaseInsensitive)
                || m.text.contains(QLatin1String("Failed to create wl_display"), Qt::CaseInsensitive))
                ExitWithMessage(*g_message);
        }
        // Another failure (a broken plugin, a missing library): Qt's own words.
        for (const HeldMessage& m : std::as_const(*g_held))
            PassOn(m);
        g_held->clear();
        PassOn(held);
    }

    void StartWatch(const QString& message)
    {
        QMutexLocker locker(&g_lock);
        g_held = new QList<HeldMessage>;
        g_message = new QString(message);
        g_previous = qInstallMessageHandler(Watch);
    }

} // namespace

NamedPlatform PlatformNamed(int argc, const char* const* argv, const QByteArray& qpaPlatform)
{
    NamedPlatform named;
    if (!qpaPlatform.isEmpty())
        named = { qpaPlatform, QStringLiteral("QT_QPA_PLATFORM") };
    // Qt takes an empty name as well, and then finds no platform at all.
    if (const std::optional<QByteArray> option = LastValueOf(argc, argv, "-platform"))
        named = { *option, QStringLiteral("-platform") };
    if (named.name.isEmpty())
        return {};
    return named;
}

Platform PlatformOf(const QByteArray& name)
{
    if (name.isEmpty())
        return Platform::Default;
    // As Qt splits the name: platforms to try in turn, each with its options.
    QByteArrayList platforms = name.split(';');
    platforms.removeAll(QByteArray());
    if (platforms.size() != 1)
        return Platform::Other;
    QByteArrayList parts = platforms.first().split(':');
    parts.removeAll(QByteArray());
    const QByteArray plugin = parts.isEmpty() ? QByteArray() : parts.first().toLower();
    if (plugin == "xcb")
        return Platform::X11;
    if (plugin == "wayland" || plugin.startsWith("wayland-"))
        return Platform::Wayland;
    return Platform::Other;
}

QByteArray DisplayOption(int argc, const char* const* argv)
{
    // The X11 platform reads what Qt's own options have left of the command line.
    return LastValueOf(argc, argv, "-display").value_or(QByteArray());
}

QString DisplayNamed(const QByteArray& waylandDisplay, const QByteArray& displayOption, const QByteArray& x11Display)
{
    if (!waylandDisplay.isEmpty())
        return QStringLiteral("WAYLAND_DISPLAY=") + QString::fromLocal8Bit(waylandDisplay);
    if (!displayOption.isEmpty())
        return QStringLiteral("-display ") + QString::fromLocal8Bit(displayOption);
    if (!x11Display.isEmpty())
        return QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(x11Display);
    return {};
}

QString WaylandSocketPath(const QByteArray& waylandDisplay, const QByteArray& runtimeDir)
{
    const QByteArray name = waylandDisplay.isEmpty() ? QByteArray("wayland-0") : waylandDisplay;
    if (name.startsWith('/'))
        return QString::fromLocal8Bit(name);
    if (runtimeDir.isEmpty())
        return {};
    return QString::fromLocal8Bit(runtimeDir) + QLatin1Char('/') + QString::fromLocal8Bit(name);
}

bool CompositorListens(const QString& socketPath)
{
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address {};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true; // cannot tell: leave it to Qt
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog (EAGAIN) still means someone listens.
    const bool listens = result == 0 || errno == EAGAIN;
    ::close(fd);
    return listens;
}

QString NoDisplayMessage(const QString& displayNamed)
{
    return Message(displayNamed.isEmpty() ? QStringLiteral("no display is set (neither DISPLAY nor WAYLAND_DISPLAY)")
                                          : QStringLiteral("the display %1 cannot be reached").arg(displayNamed));
}

QString NamedPlatformMessage(const NamedPlatform& platform, const QString& displayNamed)
{
    const QString variable = PlatformOf(platform.name) == Platform::Wayland ? QStringLiteral("WAYLAND_DISPLAY")
                                                                            : QStringLiteral("DISPLAY");
    const QString missing = displayNamed.isEmpty() ? variable + QStringLiteral(" is not set")
                                                   : displayNamed + QStringLiteral(" cannot be reached");
    return Message(QStringLiteral("the platform \"%1\" (named by %2) cannot open its display: %3")
                       .arg(QString::fromLocal8Bit(platform.name), platform.namedBy, missing));
}

void ExitWithoutDisplay(int argc, const char* const* argv)
{
    const NamedPlatform named = PlatformNamed(argc, argv, qgetenv("QT_QPA_PLATFORM"));
    const QByteArray x11Display = qgetenv("DISPLAY");
    const QByteArray displayOption = DisplayOption(argc, argv);
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    switch (PlatformOf(named.name)) {
    case Platform::Default: {
        const QString display = DisplayNamed(waylandDisplay, displayOption, x11Display);
        if (display.isEmpty())
            ExitWithMessage(NoDisplayMessage(display));
        StartWatch(NoDisplayMessage(display));
        return;
    }
    case Platform::X11: {
        const QString display = DisplayNamed({}, displayOption, x11Display);
        if (display.isEmpty())
            ExitWithMessage(NamedPlatformMessage(named, display));
        StartWatch(NamedPlatformMessage(named, display));
        return;
    }
    case Platform::Wayland: {
        const QString message = NamedPlatformMessage(named, DisplayNamed(waylandDisplay, {}, {}));
        // A socket handed over by the parent (WAYLAND_SOCKET) is Qt's to judge.
        if (qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")
            && !CompositorListens(WaylandSocketPath(waylandDisplay, qgetenv("XDG_RUNTIME_DIR"))))
            ExitWithMessage(message);
        StartWatch(message);
        return;
    }
    case Platform::Other:
        return;
    }
}

void Release()
{
    QMutexLocker locker(&g_lock);
    if (!g_held)
        return;
    // The handler goes first: from here on only a call already under way can
    // reach Watch, and it waits for the lock and then finds no list.
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& m : std::as_const(*g_held))
        PassOn(m);
    delete g_held;
    delete g_message;
    g_held = nullptr;
    g_message = nullptr;
}

} // namespace DisplayCheck
