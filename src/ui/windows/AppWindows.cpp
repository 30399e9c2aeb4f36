/*
 * Forwards each window request of the application object to the window class that owns it, so
 * callers never include those classes. Most requests pass straight through; the refresh and
 * show-deals requests instead go to the registration window held in App::MainWin, with the base
 * folder moved to the last argument.
 */
#include "ui/windows/AppWindows.h"

#include "app/App.h"
#include "ui/correction/UpdateWindow.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/partners/DealPartnersMasterWindow.h"
#include "ui/periods/ManageDealPeriodWindow.h"
#include "ui/registration/MainWindow.h"
#include "ui/search/AllPeriodsWindow.h"
#include "ui/setup/SetupWindow.h"

QWidget* AppWindows::OpenMainWindow(App& app) { return MainWindow::OpenFor(app); }

void AppWindows::OpenPeriodManager(App& app, const QString& title) { ManageDealPeriodWindow::OpenFor(app, title); }

QWidget* AppWindows::NewPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, bool plain)
{
    return DealPeriodWindow::Make(app, baseFolderPath, period, plain);
}

void AppWindows::ReFreshPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, const QString& NO)
{
    // MainWin is read through data(), so while no registration window is open (null) the refresh
    // is silently dropped.
    if (MainWindow* main = app.MainWin.data())
        main->ReFreshPeriodWindow(period, NO, baseFolderPath);
}

void AppWindows::ShowDealsInPeriodWindow(
    App& app, const QString& baseFolderPath, const QString& period, const QString& records)
{
    // Same guard as the refresh: without an open registration window nothing is shown.
    if (MainWindow* main = app.MainWin.data())
        main->showDealsInPeriodWindow(period, records, baseFolderPath);
}

void AppWindows::RunCorrection(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)
{
    UpdateWindow::RunFor(app, periodWindow, deal, readOnlyTitle);
}

QWidget* AppWindows::OpenAllPeriodsWindow(
    App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed)
{
    // onClosed is taken by value and moved on, so the window class ends up holding the callback.
    return AllPeriodsWindow::OpenFor(app, open, baseFolderPath, std::move(onClosed));
}

void AppWindows::RunPartnerMaster(App& app, const std::function<void(QWidget*)>& made)
{
    DealPartnersMasterWindow::RunFor(app, made);
}

void AppWindows::RunSetup(App& app) { SetupWindow::RunFor(app); }
