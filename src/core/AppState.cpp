/*
 * Supplies the program's UI services, with a silent implementation until real ones are set, and
 * its private temporary space. TempFolder makes once a per-run, owner-only folder under the system
 * temporary path, holding a lock file and a work subfolder; RemoveDeadRunFolders deletes other
 * such folders whose lock no running process holds.
 */
#include "core/AppState.h"

#include "core/UiServices.h"
#include "core/XmlPrefClass.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers every modal question with its cancel choice and shows nothing;
// used before the GUI installs the real services and in non-GUI tools.
class SilentUiServices final : public UiServices {
public:
    void MessageBox(const QString&) override { }
    QString ThreeButtonDialog(
        const QString&, const QString&, const QString&, const QString& cancelCaption, const QString&, bool) override
    {
        return cancelCaption;
    }
    QString SelectFolder(const QString&, const QString&) override { return {}; }
    QString OpenFile(const QString&, const QString&, const QString&) override { return {}; }
    bool OpenInDefaultApp(const QString&) override { return false; }
    void Beep() override { }
    int ScreenHeight() override { return 768; }
    int RunModal(QDialog&) override { return 0; }
};

} // namespace

AppState::AppState()
    : m_silentUi(std::make_unique<SilentUiServices>())
{
    m_ui = m_silentUi.get();
}

AppState::~AppState() = default;

UiServices* AppState::Ui() const { return m_ui; }

// A null argument falls back to the silent services rather than leaving m_ui null.
void AppState::SetUi(UiServices* ui) { m_ui = ui ? ui : m_silentUi.get(); }

namespace {

const QString kWorkFolder = QStringLiteral("work");
// A run folder changed within this many seconds is skipped, since its run may not have taken its
// lock yet.
constexpr qint64 kNewRunSeconds = 60;

// Removes a file, or a folder with everything in it, never following a
// symbolic link; true when nothing is left at path.
bool removeTree(const QString& path)
{
    struct stat st { };
    const QByteArray native = QFile::encodeName(path);
    // lstat looks at a symbolic link itself; a path already gone counts as removed.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    // Anything not a directory, a link to a directory included, is unlinked, so a link's target is
    // left alone.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;
    return QDir(path).removeRecursively();
}

} // namespace

QString AppState::TempFolder() const
{
    // Made on the first call only; a failed attempt is kept, so every later call gives empty.
    if (!m_tempDir) {
        m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrovan-XXXXXX"));
        if (m_tempDir->isValid()) {
            const QString run = m_tempDir->path();
            QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_tempLock = std::make_unique<QLockFile>(run + QLatin1Char('/') + QLatin1String(RunLockName));
            // Only a holder that no longer runs makes the lock stale, never its age.
            m_tempLock->setStaleLockTime(0);
            if (!m_tempLock->tryLock(0))
                qWarning("cannot lock the temporary folder %s", qPrintable(run));
            if (::mkdir(QFile::encodeName(run + QLatin1Char('/') + kWorkFolder).constData(), 0700) != 0)
                qWarning("cannot create the temporary folder in %s", qPrintable(run));
        }
    }
    if (!m_tempDir->isValid())
        return QString();
    const QString work = m_tempDir->path() + QLatin1Char('/') + kWorkFolder;
    // The trailing slash lets callers append a file name; a missing work folder, as when mkdir
    // failed, gives empty.
    return QFileInfo(work).isDir() ? work + QLatin1Char('/') : QString();
}

int AppState::RemoveDeadRunFolders()
{
    static const QRegularExpression runName(QStringLiteral("^kestrovan-[A-Za-z0-9]{6}$"));
    const QString temp = QDir::tempPath();
    const QStringList names = QDir(temp).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    for (const QString& name : names) {
        if (!runName.match(name).hasMatch())
            continue;
        const QString run = temp + QLatin1Char('/') + name;
        struct stat st { };
        // Skips anything that is not a real directory of the current user; lstat keeps a link from
        // counting.
        if (::lstat(QFile::encodeName(run).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // A folder changed 30 seconds ago, under 60, is kept for now.
        if (now - qint64(st.st_mtime) < kNewRunSeconds)
            continue;
        const QString lockPath = run + QLatin1Char('/') + QLatin1String(RunLockName);
        struct stat lockSt { };
        // Without a lock there is no telling whether its run is alive.
        if (::lstat(QFile::encodeName(lockPath).constData(), &lockSt) != 0 || !S_ISREG(lockSt.st_mode))
            continue;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        // Taking the lock succeeds only when the run that held it is gone.
        if (!lock.tryLock(0))
            continue;
        bool cleared = true;
        const QStringList inside
            = QDir(run).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Everything but the lock file goes while the lock is held; removeTree runs first so one
        // failure does not stop the rest.
        for (const QString& entry : inside) {
            if (entry != QLatin1String(RunLockName))
                cleared = removeTree(run + QLatin1Char('/') + entry) && cleared;
        }
        // Unlocking deletes the lock file, so rmdir below can remove the folder when it is empty;
        // only fully removed folders are counted.
        lock.unlock();
        if (cleared && ::rmdir(QFile::encodeName(run).constData()) == 0)
            ++removed;
    }
    return removed;
}
