#include "app/App.h"

#include "app/DealEntry.h"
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
#include <QLabel>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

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

    if (!loadDatabaseKey()) {
        Ui()->MessageBox(QStringLiteral("cannot load database key"));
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

    showSplash();

    if (m_openMainWindow)
        m_mainWindow = m_openMainWindow(*this);
    return true;
}

bool App::takeInstanceLock()
{
    auto lock = std::make_unique<QLockFile>(LockFilePath());
    // Only a holder that is no longer running makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    mMutex = std::move(lock);
    return true;
}

bool App::loadDatabaseKey()
{
    InstallSecrets secrets = InstallSecrets::Load();
    if (!secrets.error.isEmpty() || secrets.passphrase.isEmpty() || secrets.encipheredKey.isEmpty()) {
        WipeText(secrets.passphrase);
        return false;
    }
    DbPassword = DecryptWithPassphrase(secrets.passphrase, secrets.encipheredKey);
    WipeText(secrets.passphrase);
    return !DbPassword.isEmpty();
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
