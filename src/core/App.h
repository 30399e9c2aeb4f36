#pragma once

#include "store/DocumentStore.h"

#include <QObject>
#include <QPointer>
#include <memory>

class MainWindow;
class QLockFile;

// The application object: owns the shared state for the whole run and
// carries the data layer and the store writers (through DocumentStore).
// Made once in main() before the event loop starts.
class App : public QObject, public DocumentStore
{
    Q_OBJECT
public:
    App();
    ~App() override;

    QPointer<MainWindow> MainWin;
    std::unique_ptr<QLockFile> mMutex;

    static QString ShortVersion() { return QStringLiteral("1-2-0"); }

    // Start-up, run as the event loop's first event.
    void Event_Opening();
    // Shutdown, run once when the application ends.
    void Event_Closing();
};

// The running application object.
App* AppInstance();
