#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QLockFile;
class QTemporaryDir;
class UiServices;
class XmlPrefClass;

// The shared state that every layer of the program reads: the part of the
// application object that does not depend on windows. The data layer
// (DealDatabase), the store (DocumentStore) and finally App derive from it,
// so the positional entry points are all members of the one application object.
class AppState {
public:
    AppState();
    virtual ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    QString kCR;
    QString kCRLF;
    QString kTAB;
    std::unique_ptr<XmlPrefClass> XmlPref;
    bool firstBoot = false;
    QString kLF;
    QString FunctionCalled;
    QString FunctionError;
    // The installation's database key, deciphered at start-up; held only here.
    QString DbPassword;
    QString FunctionReturn;
    bool tsaEnable = false;

    // Modal services (message boxes, pickers). Never null once the object
    // exists: a silent default is installed until the GUI sets the real one.
    UiServices* Ui() const;
    void SetUi(UiServices* ui);

    // The run's private temporary folder (mode 0700), created on first use,
    // removed when the application object goes. Every intermediate file lives here.
    // It lies inside a folder "kestrovan-XXXXXX" of the system's temporary folder
    // that also holds the run's lock, held while the run lasts.
    QString TempFolder() const;

    // Removes what runs that ended without cleaning up (a crash, a kill) left in
    // the system's temporary folder: every other "kestrovan-XXXXXX" folder of
    // this user whose lock no running process holds, unless it changed within
    // the last minute (a run may be just making it). A folder whose lock is held
    // is never touched. Gives how many folders were removed.
    static int RemoveDeadRunFolders();
    // The name of the lock inside a run's folder.
    static constexpr const char* RunLockName = "run.lock";

private:
    UiServices* m_ui = nullptr;
    std::unique_ptr<UiServices> m_silentUi;
    mutable std::unique_ptr<QTemporaryDir> m_tempDir;
    // Declared after the folder, so that the lock goes first.
    mutable std::unique_ptr<QLockFile> m_tempLock;
};
