#pragma once

#include <QString>
#include <functional>

class App;
class QWidget;
struct LedgerDeal;

// What the application object asks of the windows, which sit in the layer
// above it and so cannot be named here. Implemented once by that layer and
// installed on the App by the entry point (App::SetWindowLayer).
class WindowLayer {
public:
    virtual ~WindowLayer() = default;

    // Makes the registration window, shows it and sets App::MainWin; gives
    // the window, which the application object deletes when it goes.
    virtual QWidget* OpenMainWindow(App& app) = 0;

    // Runs the period management window modally, titled title (the base
    // folder path).
    virtual void OpenPeriodManager(App& app, const QString& title) = 0;

    // Makes a period ledger window, not yet shown: with plain false through its
    // construction that takes the base folder path and the period (its opening
    // then reads the period's bounds), with plain true without them (the caller
    // sets the period afterwards). Null when none can be made.
    virtual QWidget* NewPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, bool plain) = 0;

    // The registration window's open period windows, for the windows that
    // cannot reach the registration window itself (the correction window):
    // every open window of the period of the base folder baseFolderPath
    // searches again and selects record NO; the period's window of that base
    // folder (made when none is open) lists the deals of the comma-joined
    // record numbers. A window of another base folder's period of the same
    // name is left alone. Nothing happens while no registration window is open.
    virtual void ReFreshPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, const QString& NO)
        = 0;
    virtual void ShowDealsInPeriodWindow(
        App& app, const QString& baseFolderPath, const QString& period, const QString& records)
        = 0;

    // Runs the correction window modally for one deal version read from a
    // period window's list: periodWindow is that window, readOnlyTitle empty
    // for a correction or the title of the read-only view.
    virtual void RunCorrection(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)
        = 0;

    // Shows the cross-period search window: open, when it is given and still
    // open, else a new one; either way its base folder path is set. onClosed
    // runs when the window closes. Gives the window.
    virtual QWidget* OpenAllPeriodsWindow(
        App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed)
        = 0;

    // Runs the partner master window modally: a new window each time, handed
    // to made once it is built and before its modal run.
    virtual void RunPartnerMaster(App& app, const std::function<void(QWidget*)>& made) = 0;

    // Runs the settings window modally: the one open, or a new one.
    virtual void RunSetup(App& app) = 0;
};
