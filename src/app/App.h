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
class WindowLayer;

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

    // The window layer the openers below hand their work to (see WindowLayer);
    // installed once by the entry point. Without it an opener logs an error
    // and opens nothing (the makers give null).
    void SetWindowLayer(std::unique_ptr<WindowLayer> layer);

    void OpenPeriodManager(const QString& title);
    QWidget* NewPeriodWindow(const QString& baseFolderPath, const QString& period, bool plain = false);
    void ReFreshPeriodWindow(const QString& baseFolderPath, const QString& period, const QString& NO);
    void ShowDealsInPeriodWindow(const QString& baseFolderPath, const QString& period, const QString& records);
    void RunCorrection(QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle);
    QWidget* OpenAllPeriodsWindow(QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed);
    void RunPartnerMaster(const std::function<void(QWidget*)>& made);
    void RunSetup();

    // Makes sure the period's database file is there: "OK" when something
    // is already at its path (a link is not followed) that is not a database
    // left without its schema, else what making the file answers ("OK" or the
    // failure text).
    QString EnsureDatabaseFile(const QString& period);
    // The same in the period folder of the base folder a window shows (the
    // correction window's period menu lists that folder's periods).
    QString EnsureDatabaseFile(const QString& baseFolderPath, const QString& period);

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
    // The installed window layer, or null after logging that the App cannot
    // do what without one.
    WindowLayer* windows(const char* what) const;

    std::unique_ptr<QtUiServices> m_qtUi;
    std::unique_ptr<DealEntry> m_dealEntry;
    std::unique_ptr<WindowLayer> m_windows;
    QPointer<QWidget> m_mainWindow;
    bool m_preferencesLoaded = false;
    bool m_closed = false;
};

// The running application object.
App* AppInstance();
