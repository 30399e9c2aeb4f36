/*
 * Starts the desktop application. It checks for a display before constructing QApplication,
 * installs the Japanese Qt translation, sets the application identity and registers file types. It
 * then hands the App object its window layer and ties the App's opening and closing events to Qt's
 * event loop.
 */
#include "app/App.h"
#include "core/FileTypes.h"
#include "core/gui/DisplayCheck.h"
#include "core/gui/QtUiServices.h"
#include "ui/windows/AppWindows.h"

#include <QApplication>
#include <QTimer>
#include <memory>

int main(int argc, char* argv[])
{
    // Qt reads the scale-factor rounding policy only when the application object is constructed,
    // so it has to be set before QApplication exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    DisplayCheck::ExitWithoutDisplay(argc, argv);
    QApplication qapp(argc, argv);
    DisplayCheck::Release();

    InstallQtJapaneseTranslation();

    QCoreApplication::setApplicationName(QStringLiteral("Kestrovan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quenvallis"));
    QCoreApplication::setApplicationVersion(App::ShortVersion());
    // The desktop entry's id, by which a Wayland shell matches the window
    // with its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVAN_APP_ID));

    DefineFileTypes();

    App app;
    app.SetWindowLayer(std::make_unique<AppWindows>());
    // A zero-delay single shot runs only once exec() has started the event loop, so Event_Opening
    // sees a running loop.
    QTimer::singleShot(0, &app, [&app] { app.Event_Opening(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &app, [&app] { app.Event_Closing(); });
    return qapp.exec();
}
