#pragma once

#include "core/Version.h"
#include "store/DocumentStore.h"

#include <QObject>
#include <QPointer>
#include <memory>

class MainWindow;
class OCRClass;
class QLockFile;
class QtUiServices;

// The application object: owns the shared state for the whole run and
// carries the data layer and the store writers (through DocumentStore).
// Made once in main() before the event loop starts.
class App : public QObject, public DocumentStore {
    Q_OBJECT
public:
    App();
    ~App() override;

    QPointer<MainWindow> MainWin;
    std::unique_ptr<QLockFile> mMutex;
    // The one OCR engine holder, made during the splash; loads no engine until used.
    std::unique_ptr<OCRClass> OCR;

    static QString ShortVersion() { return KestrovanVersion::ShortVersion(); }
    static QString LongVersion() { return KestrovanVersion::LongVersion(); }

    // Start-up, run as the event loop's first event.
    void Event_Opening();
    // Shutdown, run once when the application ends.
    void Event_Closing();

    // Full path of the single-instance lock file.
    static QString LockFilePath();

private:
    // The steps of Event_Opening; false when start-up asked the application to quit.
    bool openingSteps();
    bool takeInstanceLock();
    bool loadDatabaseKey();
    void showSplash();
    void quitApplication();

    std::unique_ptr<QtUiServices> m_qtUi;
    bool m_preferencesLoaded = false;
    bool m_closed = false;
};

// The running application object.
App* AppInstance();
