#pragma once

#include <QByteArray>
#include <QString>

// Start-up without a display. Qt ends a program that finds no window system
// with an abort and a hint to reinstall the application, which sends someone
// on a remote shell the wrong way. These pieces let the entry point say what
// is missing instead and exit with status 1.
namespace DisplayCheck {

// Whether the command line (-platform NAME or --platform NAME, as Qt reads it)
// or a non-empty QT_QPA_PLATFORM names the window system to use. When one is
// named, Qt's own handling stands.
bool PlatformNamed(int argc, const char* const* argv, const QByteArray& qpaPlatform);

// The display the default platforms would connect to: WAYLAND_DISPLAY, else
// DISPLAY, with the variable's name ("DISPLAY=:0"); empty when neither is set.
QString DisplayNamed(const QByteArray& waylandDisplay, const QByteArray& x11Display);

// The message printed when no display can be reached; displayNamed is what
// DisplayNamed answered (empty: none is set).
QString NoDisplayMessage(const QString& displayNamed);

// Called by the entry point before the application object is made, with the
// process's own arguments and environment. When no platform is named and no
// display is set, prints the message and exits with status 1. Otherwise, when
// no platform is named, watches the making of the application object: should
// Qt fail there because it cannot connect to the named display, the message
// is printed and the process exits with status 1 instead of aborting. Qt's
// messages of a start that succeeds are passed on unchanged by Release().
void ExitWithoutDisplay(int argc, const char* const* argv);

// Ends the watch once the application object exists.
void Release();

} // namespace DisplayCheck
