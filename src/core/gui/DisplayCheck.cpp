#include "core/gui/DisplayCheck.h"

#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

    QtMessageHandler g_previous = nullptr;
    QList<HeldMessage>* g_held = nullptr;
    QString* g_display = nullptr;

    void PassOn(const HeldMessage& m)
    {
        const QMessageLogContext context(m.file.isEmpty() ? nullptr : m.file.constData(), m.line,
            m.function.isEmpty() ? nullptr : m.function.constData(),
            m.category.isEmpty() ? nullptr : m.category.constData());
        g_previous(m.type, context, m.text);
    }

    [[noreturn]] void ExitWithMessage(const QString& display)
    {
        std::fputs(NoDisplayMessage(display).toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        // Still inside Qt's start-up: nothing of this process is worth tearing down.
        std::_Exit(1);
    }

    void Watch(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const HeldMessage held { type, QByteArray(context.category), QByteArray(context.file),
            QByteArray(context.function), context.line, text };
        if (type != QtFatalMsg) {
            g_held->append(held);
            return;
        }
        for (const HeldMessage& m : *g_held) {
            if (m.text.contains(QLatin1String("could not connect to display"), Qt::CaseInsensitive)
                || m.text.contains(QLatin1String("Failed to create wl_display"), Qt::CaseInsensitive))
                ExitWithMessage(*g_display);
        }
        // Another failure (a broken plugin, a missing library): Qt's own words.
        for (const HeldMessage& m : *g_held)
            PassOn(m);
        g_held->clear();
        PassOn(held);
    }

} // namespace

bool PlatformNamed(int argc, const char* const* argv, const QByteArray& qpaPlatform)
{
    if (!qpaPlatform.isEmpty())
        return true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-')
            continue;
        if (arg[1] == '-')
            ++arg;
        if (std::strcmp(arg, "-platform") == 0) {
            if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '\0')
                return true;
            ++i;
        } else if (TakesValue(arg)) {
            ++i;
        }
    }
    return false;
}

QString DisplayNamed(const QByteArray& waylandDisplay, const QByteArray& x11Display)
{
    if (!waylandDisplay.isEmpty())
        return QStringLiteral("WAYLAND_DISPLAY=") + QString::fromLocal8Bit(waylandDisplay);
    if (!x11Display.isEmpty())
        return QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(x11Display);
    return {};
}

QString NoDisplayMessage(const QString& displayNamed)
{
    const QString missing = displayNamed.isEmpty()
        ? QStringLiteral("no display is set (neither DISPLAY nor WAYLAND_DISPLAY)")
        : QStringLiteral("the display %1 cannot be reached").arg(displayNamed);
    return QStringLiteral("kestrovan: cannot open its windows: ") + missing
        + QStringLiteral(".\nStart it from a desktop session, under xvfb-run (xvfb-run kestrovan),"
                         " or with QT_QPA_PLATFORM=offscreen for a headless run.");
}

void ExitWithoutDisplay(int argc, const char* const* argv)
{
    if (PlatformNamed(argc, argv, qgetenv("QT_QPA_PLATFORM")))
        return;
    const QString display = DisplayNamed(qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
    if (display.isEmpty())
        ExitWithMessage(display);
    g_held = new QList<HeldMessage>;
    g_display = new QString(display);
    g_previous = qInstallMessageHandler(Watch);
}

void Release()
{
    if (!g_held)
        return;
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& m : *g_held)
        PassOn(m);
    delete g_held;
    delete g_display;
    g_held = nullptr;
    g_display = nullptr;
}

} // namespace DisplayCheck
