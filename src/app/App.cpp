#include "app/App.h"

#include "app/DealEntry.h"
#include "app/PeriodLedger.h"
#include "app/PeriodManager.h"
#include "app/WindowLayer.h"
#include "core/FileAccess.h"
#include "core/InstallSecrets.h"
#include "core/LineBreaks.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "core/gui/LaunchWindow.h"
#include "core/gui/QtUiServices.h"
#include "store/OCRClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>

namespace {
App* g_app = nullptr;

// Lets the event loop run for the given time.
void RunEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

App* AppInstance()
{
    Q_ASSERT(g_app);
    return g_app;
}

App::App()
    : m_qtUi(std::make_unique<QtUiServices>())
    , m_dealEntry(std::make_unique<DealEntry>(*this))
{
    g_app = this;
    SetUi(m_qtUi.get());
    SetStoreWriter(this);
}

App::~App()
{
    delete m_mainWindow.data();
    if (g_app == this)
        g_app = nullptr;
}

QString App::LockFilePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/Kestrovan.lock");
}

void App::Event_Opening()
{
    try {
        openingSteps();
    } catch (...) {
        Ui()->MessageBox(QStringLiteral("起動できませんでした"));
        quitApplication();
    }
}

bool App::openingSteps()
{
    // The lock comes before the key: a second start must touch nothing, and two
    // first starts must not each create an installation key.
    if (!takeInstanceLock()) {
        quitApplication();
        return false;
    }
    // With the lock held no other start writes these files: a temporary copy
    // of one beside it now is what a killed write left.
    for (const QString& written : { XmlPrefClass::PreferenceFilePath(), InstallSecrets::UserConfigPath() }) {
        if (!written.isEmpty())
            (void)FileAccess::RemoveStaleTemporaries(written);
    }

    if (!loadDatabaseKey()) {
        quitApplication();
        return false;
    }

    kCR = LineBreaks::CR.toString();
    kCRLF = LineBreaks::CRLF.toString();
    kTAB = LineBreaks::TAB.toString();
    kLF = LineBreaks::LF.toString();

    XmlPref = std::make_unique<XmlPrefClass>(this, ShortVersion());
    if (XmlPref->LoadPreference() != 0) {
        Ui()->MessageBox(QStringLiteral("cannot load preference"));
        quitApplication();
        return false;
    }
    m_preferencesLoaded = true;

    InMDB = CreateInMDB();
    if (!InMDB) {
        Ui()->MessageBox(QStringLiteral("cannot create InMDB"));
        quitApplication();
        return false;
    }

    // Whatever a crash interrupted last time is settled before anything is written.
    PeriodManager::RecoverInterruptedChange(*this);
    RecoverInterruptedWrites();

    showSplash();

    if (WindowLayer* layer = windows("open the registration window"))
        m_mainWindow = layer->OpenMainWindow(*this);
    return true;
}

bool App::takeInstanceLock()
{
    const QString path = LockFilePath();
    auto lock = std::make_unique<QLockFile>(path);
    // Only a holder that is no longer running makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    bool locked = lock->tryLock(0);
    // A running start keeps the lock file open with a lock of the system on it,
    // which removeStaleLockFile respects. A file that nobody holds so (left
    // empty or damaged by a crash, or written by something else) is stale
    // whatever it holds, and is replaced.
    if (!locked && lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile())
        locked = lock->tryLock(0);
    if (!locked) {
        // Another start holding the lock ends this one without a word; anything
        // else in the way is said, or the user could never start the program.
        struct stat st { };
        const bool heldFile = lock->error() == QLockFile::LockFailedError
            && (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode));
        if (!heldFile)
            Ui()->MessageBox(QStringLiteral("cannot lock ") + path);
        return false;
    }
    mMutex = std::move(lock);
    return true;
}

bool App::loadDatabaseKey()
{
    const QString cannotLoad = QStringLiteral("cannot load database key");
    // A preferences file means that this installation has run, and its period
    // databases are keyed with the key of its configuration: a new key would
    // open none of them, so a missing configuration is never made afresh then.
    const QString prefPath = XmlPrefClass::PreferenceFilePath();
    const bool hasRun = !prefPath.isEmpty() && FileAccess::ItemExists(prefPath);
    InstallSecrets secrets = InstallSecrets::Load(!hasRun);
    if (secrets.missing) {
        Ui()->MessageBox(cannotLoad + QChar(10) + InstallSecrets::UserConfigPath()
            + QStringLiteral(" が見つかりません。ベースフォルダと一緒にバックアップから戻してください。"));
        return false;
    }
    if (!secrets.error.isEmpty() || secrets.passphrase.isEmpty() || secrets.encipheredKey.isEmpty()) {
        WipeText(secrets.passphrase);
        Ui()->MessageBox(cannotLoad);
        return false;
    }
    DbPassword = DecryptWithPassphrase(secrets.passphrase, secrets.encipheredKey);
    WipeText(secrets.passphrase);
    if (DbPassword.isEmpty()) {
        Ui()->MessageBox(cannotLoad);
        return false;
    }
    return true;
}

void App::showSplash()
{
    LaunchWindow splash;
    splash.show();
    for (int pass = 1; pass <= 10; ++pass) {
        splash.repaint();
        splash.VersionLabel()->setText(QStringLiteral("Version：") + ShortVersion());
        splash.VersionLabel()->repaint();
        (void)ocr();
        RunEventLoopFor(100);
    }
    splash.close();
}

OCRClass& App::ocr()
{
    if (!OCR)
        OCR = std::make_unique<OCRClass>(this);
    return *OCR;
}

void App::SetWindowLayer(std::unique_ptr<WindowLayer> layer) { m_windows = std::move(layer); }

WindowLayer* App::windows(const char* what) const
{
    // An App made without the window layer would otherwise open nothing
    // without a word.
    if (!m_windows)
        qCritical("App: no window layer installed, cannot %s", what);
    return m_windows.get();
}

void App::OpenPeriodManager(const QString& title)
{
    if (WindowLayer* layer = windows("run the period manager"))
        layer->OpenPeriodManager(*this, title);
}

QWidget* App::NewPeriodWindow(const QString& baseFolderPath, const QString& period, bool plain)
{
    WindowLayer* layer = windows("make a period window");
    return layer ? layer->NewPeriodWindow(*this, baseFolderPath, period, plain) : nullptr;
}

void App::ReFreshPeriodWindow(const QString& baseFolderPath, const QString& period, const QString& NO)
{
    if (WindowLayer* layer = windows("refresh the period windows"))
        layer->ReFreshPeriodWindow(*this, baseFolderPath, period, NO);
}

void App::ShowDealsInPeriodWindow(const QString& baseFolderPath, const QString& period, const QString& records)
{
    if (WindowLayer* layer = windows("show deals in a period window"))
        layer->ShowDealsInPeriodWindow(*this, baseFolderPath, period, records);
}

void App::RunCorrection(QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)
{
    if (WindowLayer* layer = windows("run the correction window"))
        layer->RunCorrection(*this, periodWindow, deal, readOnlyTitle);
}

QWidget* App::OpenAllPeriodsWindow(QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed)
{
    WindowLayer* layer = windows("open the cross-period search");
    return layer ? layer->OpenAllPeriodsWindow(*this, open, baseFolderPath, std::move(onClosed)) : nullptr;
}

void App::RunPartnerMaster(const std::function<void(QWidget*)>& made)
{
    if (WindowLayer* layer = windows("run the partner master"))
        layer->RunPartnerMaster(*this, made);
}

void App::RunSetup()
{
    if (WindowLayer* layer = windows("run the settings"))
        layer->RunSetup(*this);
}

QString App::EnsureDatabaseFile(const QString& period) { return MakePeriodDatabase(period, true); }

QString App::EnsureDatabaseFile(const QString& baseFolderPath, const QString& period)
{
    const QString refusal = PeriodLedger::BaseFolderRefusal(baseFolderPath);
    if (!refusal.isEmpty())
        return refusal;
    const BaseFolderHold hold(*this, baseFolderPath);
    return MakePeriodDatabase(period, true);
}

void App::quitApplication() { QCoreApplication::quit(); }

void App::Event_Closing()
{
    if (m_closed)
        return;
    m_closed = true;
    try {
        if (!XmlPref || !m_preferencesLoaded)
            return;
        QString error;
        if (!XmlPref->SavePreference(&error))
            Ui()->MessageBox(QStringLiteral("設定ファイルを保存できませんでした") + QChar(10) + error);
    } catch (...) {
        Ui()->MessageBox(QStringLiteral("設定ファイルを保存できませんでした"));
    }
}
