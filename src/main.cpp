#include "app/App.h"
#include "core/FileTypes.h"
#include "core/gui/QtUiServices.h"
#include "ui/correction/UpdateWindow.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/partners/DealPartnersMasterWindow.h"
#include "ui/periods/ManageDealPeriodWindow.h"
#include "ui/registration/MainWindow.h"
#include "ui/search/AllPeriodsWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication qapp(argc, argv);

    InstallQtJapaneseTranslation();

    QCoreApplication::setApplicationName(QStringLiteral("Kestrovan"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quenvallis"));
    QCoreApplication::setApplicationVersion(App::ShortVersion());

    DefineFileTypes();

    App app;
    app.SetMainWindowOpener(&MainWindow::OpenFor);
    app.SetPeriodManagerOpener(&ManageDealPeriodWindow::OpenFor);
    app.SetPeriodWindowMaker(&DealPeriodWindow::Make);
    app.SetCorrectionRunner(&UpdateWindow::RunFor);
    app.SetAllPeriodsOpener(&AllPeriodsWindow::OpenFor);
    app.SetPartnerMasterRunner(&DealPartnersMasterWindow::RunFor);
    app.SetSetupRunner(&SetupWindow::RunFor);
    QTimer::singleShot(0, &app, [&app] { app.Event_Opening(); });
    QObject::connect(&qapp, &QCoreApplication::aboutToQuit, &app, [&app] { app.Event_Closing(); });
    return qapp.exec();
}
