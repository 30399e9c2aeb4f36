#include "core/App.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication qapp(argc, argv);
    App app;
    QTimer::singleShot(0, &app, [&app] { app.Event_Opening(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &app, [&app] { app.Event_Closing(); });
    return qapp.exec();
}
