#pragma once

#include "app/WindowLayer.h"

// The window layer of the program: every window the application object opens,
// named once. The period-window requests go to the registration window's
// list of open period windows (App::MainWin).
class AppWindows final : public WindowLayer {
public:
    QWidget* OpenMainWindow(App& app) override;
    void OpenPeriodManager(App& app, const QString& title) override;
    QWidget* NewPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, bool plain) override;
    void ReFreshPeriodWindow(
        App& app, const QString& baseFolderPath, const QString& period, const QString& NO) override;
    void ShowDealsInPeriodWindow(
        App& app, const QString& baseFolderPath, const QString& period, const QString& records) override;
    void RunCorrection(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle) override;
    QWidget* OpenAllPeriodsWindow(
        App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed) override;
    void RunPartnerMaster(App& app, const std::function<void(QWidget*)>& made) override;
    void RunSetup(App& app) override;
};
