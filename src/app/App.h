#pragma once

#include "core/Version.h"
#include "store/DocumentStore.h"
#include "store/OCRClass.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class DealEntry;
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

    // Services handed to the windows.
    DealEntry& dealEntry() { return *m_dealEntry; }

Q_SIGNALS:
    // The period manager saved the periods of baseFolder: the registration
    // window rebuilds its period menu from the disk.
    void PeriodsSaved(const QString& baseFolder);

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
    QPointer<QWidget> m_mainWindow;
    bool m_preferencesLoaded = false;
    bool m_closed = false;
};

// The running application object.
App* AppInstance();
