#pragma once

#include "core/Version.h"
#include "store/DocumentStore.h"
#include "store/OCRClass.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class DealEntry;
struct LedgerDeal;
class MainWindow;
class QWidget;
class QLockFile;
class QtUiServices;

// The application object: owns the shared state for the whole run, carries
// the data layer and the store writers (through DocumentStore, which it hands
// to the data layer as its store writer) and owns the application services
// that the windows are given. Made once in main() before the event loop starts.
class App : public QObject, public DocumentStore {
    Q_OBJECT
public:
    App();
    ~App() override;

    QPointer<MainWindow> MainWin;
    std::unique_ptr<QLockFile> mMutex;
    // The one OCR engine holder, made during the splash; loads no engine until used.
    std::unique_ptr<OCRClass> OCR;
    // The OCR holder, made on first use when start-up has not made it yet.
    OCRClass& ocr();

    static QString ShortVersion() { return KestrovanVersion::ShortVersion(); }
    static QString LongVersion() { return KestrovanVersion::LongVersion(); }

    // Start-up, run as the event loop's first event.
    void Event_Opening();
    // Shutdown, run once when the application ends.
    void Event_Closing();

    // Full path of the single-instance lock file.
    static QString LockFilePath();

    // Makes the registration window (and sets MainWin) once start-up has
    // passed the splash; gives the window, which the application object
    // deletes when it goes. Installed by the entry point, since the windows
    // sit in the layer above this one.
    using MainWindowOpener = std::function<QWidget*(App&)>;
    void SetMainWindowOpener(MainWindowOpener opener) { m_openMainWindow = std::move(opener); }

    // Runs the period management window modally, titled with the base folder
    // path; installed by the entry point like the registration window's
    // opener. OpenPeriodManager does nothing while none is installed.
    using PeriodManagerOpener = std::function<void(App&, const QString& title)>;
    void SetPeriodManagerOpener(PeriodManagerOpener opener) { m_openPeriodManager = std::move(opener); }
    void OpenPeriodManager(const QString& title);

    // Makes a period ledger window, not yet shown: with plain false through its
    // constructor that takes the base folder path and the period (its opening
    // then reads the period's bounds), with plain true through its construction
    // without them (the opener sets the period afterwards). Installed by the
    // entry point; null while none is installed.
    using PeriodWindowMaker
        = std::function<QWidget*(App&, const QString& baseFolderPath, const QString& period, bool plain)>;
    void SetPeriodWindowMaker(PeriodWindowMaker maker) { m_makePeriodWindow = std::move(maker); }
    QWidget* NewPeriodWindow(const QString& baseFolderPath, const QString& period, bool plain = false);

    // The registration window's open period windows, for the windows that
    // cannot reach the registration window itself (the correction window):
    // every open window of the period searches again and selects record NO;
    // the period's window (made when none is open) lists the deals of the
    // comma-joined record numbers. The registration window installs both;
    // they do nothing while none is installed.
    struct PeriodWindowHooks {
        std::function<void(const QString& period, const QString& NO)> refresh;
        std::function<void(const QString& period, const QString& records)> showDeals;
    };
    void SetPeriodWindowHooks(PeriodWindowHooks hooks) { m_periodWindowHooks = std::move(hooks); }
    void ReFreshPeriodWindow(const QString& period, const QString& NO);
    void ShowDealsInPeriodWindow(const QString& period, const QString& records);

    // Runs the correction window modally for one deal version read from a
    // period window's list: periodWindow is that window, readOnlyTitle empty
    // for a correction or the title of the read-only view. Installed by the
    // entry point; does nothing while none is installed.
    using CorrectionRunner
        = std::function<void(App&, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)>;
    void SetCorrectionRunner(CorrectionRunner runner) { m_runCorrection = std::move(runner); }
    bool HasCorrectionRunner() const { return static_cast<bool>(m_runCorrection); }
    void RunCorrection(QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle);

    // Shows the cross-period search window: open, when it is given and still
    // open, else a new one; either way its base folder path is set. onClosed
    // runs when the window closes. Gives the window; null while no opener is
    // installed (the entry point installs it).
    using AllPeriodsOpener
        = std::function<QWidget*(App&, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed)>;
    void SetAllPeriodsOpener(AllPeriodsOpener opener) { m_openAllPeriods = std::move(opener); }
    QWidget* OpenAllPeriodsWindow(QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed);

    // Runs the partner master window modally: a new window each time, handed
    // to made once it is built and before its modal run (the registration
    // window keeps it). Installed by the entry point; does nothing while none
    // is installed.
    using PartnerMasterRunner = std::function<void(App&, const std::function<void(QWidget*)>& made)>;
    void SetPartnerMasterRunner(PartnerMasterRunner runner) { m_runPartnerMaster = std::move(runner); }
    void RunPartnerMaster(const std::function<void(QWidget*)>& made);

    // Runs the settings window modally: the one open, or a new one. Installed
    // by the entry point; does nothing while none is installed.
    using SetupRunner = std::function<void(App&)>;
    void SetSetupRunner(SetupRunner runner) { m_runSetup = std::move(runner); }
    void RunSetup();

    // Makes sure the period's database file is there: "OK" when something
    // is already at its path (a link is not followed) that is not a database
    // left without its schema, else what making the file answers ("OK" or the
    // failure text).
    QString EnsureDatabaseFile(const QString& period);

    // Services handed to the windows.
    DealEntry& dealEntry() { return *m_dealEntry; }

Q_SIGNALS:
    // The period manager saved the periods of baseFolder: the registration
    // window rebuilds its period menu from the disk.
    void PeriodsSaved(const QString& baseFolder);
    // The settings window saved the document types: the registration window
    // rebuilds its document-type menu from the preferences.
    void DocTypesSaved();

private:
    // The steps of Event_Opening; false when start-up asked the application to quit.
    bool openingSteps();
    bool takeInstanceLock();
    bool loadDatabaseKey();
    void showSplash();
    void quitApplication();

    std::unique_ptr<QtUiServices> m_qtUi;
    std::unique_ptr<DealEntry> m_dealEntry;
    MainWindowOpener m_openMainWindow;
    PeriodManagerOpener m_openPeriodManager;
    PeriodWindowMaker m_makePeriodWindow;
    PeriodWindowHooks m_periodWindowHooks;
    CorrectionRunner m_runCorrection;
    AllPeriodsOpener m_openAllPeriods;
    PartnerMasterRunner m_runPartnerMaster;
    SetupRunner m_runSetup;
    QPointer<QWidget> m_mainWindow;
    bool m_preferencesLoaded = false;
    bool m_closed = false;
};

// The running application object.
App* AppInstance();
