#pragma once

#include <QByteArray>
#include <QString>

// Start-up without a display. Qt ends a program that finds no window system
// with an abort and a hint to reinstall the application, which sends someone
// on a remote shell the wrong way. These pieces let the entry point say what
// is missing instead and exit with status 1.
namespace DisplayCheck {

// The window systems the check knows how to reach; any other platform, and a
// list of them that Qt tries in turn, is left to Qt.
enum class Platform { Default, X11, Wayland, Other };

// The platform a start names: the last -platform NAME (or --platform NAME) on
// the command line, read as Qt reads it, else a non-empty QT_QPA_PLATFORM.
struct NamedPlatform {
    QByteArray name; // as written; empty when none is named
    QString namedBy; // "-platform" or "QT_QPA_PLATFORM"
};

NamedPlatform PlatformNamed(int argc, const char* const* argv, const QByteArray& qpaPlatform);

// Which window system a named platform opens: the name before any options
// (":key=value"), case aside; "wayland" and its variants ("wayland-egl") are
// Wayland. An empty name is Qt's default choice.
Platform PlatformOf(const QByteArray& name);

// The X display named on the command line (-display NAME, which the X11
// platform reads before DISPLAY); empty when none is.
QByteArray DisplayOption(int argc, const char* const* argv);

// The display the default platforms would connect to: WAYLAND_DISPLAY, else
// the X display of -display, else DISPLAY, with where it is named
// ("DISPLAY=:0", "-display :0"); empty when none is.
QString DisplayNamed(const QByteArray& waylandDisplay, const QByteArray& displayOption, const QByteArray& x11Display);

// The socket a Wayland client connects to: WAYLAND_DISPLAY (default
// "wayland-0") in XDG_RUNTIME_DIR, or WAYLAND_DISPLAY itself when it is an
// absolute path. Empty when no path can be formed (no runtime folder).
QString WaylandSocketPath(const QByteArray& waylandDisplay, const QByteArray& runtimeDir);

// Whether a compositor accepts connections on the socket; never blocks.
bool CompositorListens(const QString& socketPath);

// The message printed when no display can be reached and no platform is
// named; displayNamed is what DisplayNamed answered (empty: none is set).
QString NoDisplayMessage(const QString& displayNamed);

// The message printed when a named X11 or Wayland platform cannot reach its
// display; displayNamed is what DisplayNamed answered for that platform
// alone, empty when its display is not set.
QString NamedPlatformMessage(const NamedPlatform& platform, const QString& displayNamed);

// Called by the entry point before the application object is made, with the
// process's own arguments and environment. Without a platform named, or with
// X11 or Wayland named, prints the message and exits with status 1 when the
// display is plainly missing (no display set; for Wayland, no compositor on
// its socket). Otherwise watches the making of the application object: should
// Qt fail there because it cannot connect to the display, the message is
// printed and the process exits with status 1 instead of aborting. Qt's
// messages of a start that succeeds are passed on unchanged by Release().
// Other platforms are left to Qt.
void ExitWithoutDisplay(int argc, const char* const* argv);

// Ends the watch once the application object exists. Safe against messages
// logged on other threads meanwhile: those that arrive after it are passed on
// to the handler that was in place before the watch.
void Release();

} // namespace DisplayCheck
