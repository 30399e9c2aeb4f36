/*
 * Shared test helpers: an isolated temporary root with HOME and the XDG folders pointed into it,
 * plus file, mode, process and checksum helpers and control of Qt's message handler. Isolate
 * creates the root once per process and installs guardMessage at the same time. Later calls return
 * the same path, and Root stays empty until the first call. guardMessage makes an unexpected
 * missing window layer fail the current test, unless an ExpectNoWindowLayer object is alive.
 * CaptureMessages installs captureMessage over the current handler, and StopCapturingMessages puts
 * that handler back.
 */
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <libxml/tree.h>
#include <memory>
#include <sys/stat.h>

namespace {
// Lives until the process exits, when QTemporaryDir removes the whole tree.
std::unique_ptr<QTemporaryDir> g_root;
QStringList g_capturedMessages;
// Handler that was in place when CaptureMessages installed its own, put back by
// StopCapturingMessages.
QtMessageHandler g_previousHandler = nullptr;
QtMessageHandler g_beforeGuard = nullptr;
// Count of live ExpectNoWindowLayer objects; nesting them is allowed.
int g_missingLayerExpected = 0;

// An App without its window layer opens nothing; a test that meets this
// without expecting it fails instead of passing on an empty screen.
void guardMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Every message still reaches the earlier handler before the check below.
    if (g_beforeGuard)
        g_beforeGuard(type, context, message);
    // Fails the test only for a critical message that starts with this text, only while a test
    // function is running, and only when no ExpectNoWindowLayer is alive.
    if (type == QtCriticalMsg && g_missingLayerExpected == 0 && QTest::currentTestFunction()
        && message.startsWith(QLatin1String("App: no window layer installed")))
        QTest::qFail(
            qPrintable(message), context.file ? context.file : __FILE__, context.file ? context.line : __LINE__);
}

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    g_capturedMessages << message;
    // Every message is captured, but debug messages are not passed on.
    if (g_previousHandler && type != QtDebugMsg)
        g_previousHandler(type, context, message);
}
} // namespace

namespace TestEnv {

QString Isolate()
{
    // Later calls return the same root without installing the handler again.
    if (g_root)
        return g_root->path();
    // Installed over the test library's own handler, which it passes every message on to.
    g_beforeGuard = qInstallMessageHandler(guardMessage);
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrovan-test-XXXXXX"));
    const QString root = g_root->path();
    const QString home = root + QStringLiteral("/home");
    const QString config = root + QStringLiteral("/config");
    const QString data = root + QStringLiteral("/data");
    const QString runtime = root + QStringLiteral("/runtime");
    for (const QString& d : { home, config, data, runtime })
        QDir().mkpath(d);
    // The runtime folder is owner-only, as the XDG base directory rules require.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return root;
}

QString Root() { return g_root ? g_root->path() : QString(); }

QString FreshConfigFolder(const QString& name)
{
    const QString folder = Isolate() + QStringLiteral("/config-") + name;
    // Removed first, so even a reused name starts out empty.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    return folder;
}

QString SourceDir() { return QStringLiteral(KESTROVAN_TEST_SOURCE_DIR); }

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when every byte is written; Truncate makes shorter content fully replace longer
    // content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

int FileMode(const QString& path)
{
    struct stat st { };
    // Keeps the permission bits plus setuid, setgid and sticky; -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray DocumentText(xmlDocPtr doc)
{
    xmlChar* text = nullptr;
    int size = 0;
    // libxml allocates the text, which is copied into the QByteArray and then freed with xmlFree.
    xmlDocDumpMemory(doc, &text, &size);
    const QByteArray bytes(reinterpret_cast<const char*>(text), size);
    xmlFree(text);
    return bytes;
}

bool Exists(const QString& path)
{
    struct stat st { };
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsLink(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

int Run(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err, const QString& workingDir,
    int timeoutMs)
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    // -1 if the program has not started within 10 seconds.
    if (!p.waitForStarted(10000))
        return -1;
    // Closing stdin makes a program that reads it see end of input instead of waiting.
    p.closeWriteChannel();
    // On timeout the process is killed and reaped, then -1 is returned.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString RunText(const QString& program, const QStringList& args, int* exitCode)
{
    QByteArray out;
    const int rc = Run(program, args, &out);
    if (exitCode)
        *exitCode = rc;
    return QString::fromUtf8(out);
}

bool ChooseBaseFolderCopy(
    const QString& from, const QString& to, const std::function<bool(const QString& copy)>& pointAt)
{
    if (Exists(to)) {
        qWarning("ChooseBaseFolderCopy: %s is there already", qPrintable(to));
        return false;
    }
    // cp -a keeps modes, times and links, so the copy behaves like the original folder.
    const int copied = Run(QStringLiteral("cp"), { QStringLiteral("-a"), QDir::cleanPath(from), QDir::cleanPath(to) });
    if (copied != 0) {
        qWarning("ChooseBaseFolderCopy: cp -a %s %s exited with %d", qPrintable(from), qPrintable(to), copied);
        return false;
    }
    if (!pointAt(to)) {
        qWarning("ChooseBaseFolderCopy: the preferences could not be pointed at %s", qPrintable(to));
        return false;
    }
    return true;
}

// Removes every whitespace character, line breaks included.
QString WithoutSpaces(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); }

void CaptureMessages() { g_previousHandler = qInstallMessageHandler(captureMessage); }

void StopCapturingMessages() { qInstallMessageHandler(g_previousHandler); }

QStringList& CapturedMessages() { return g_capturedMessages; }

ExpectNoWindowLayer::ExpectNoWindowLayer() { ++g_missingLayerExpected; }

ExpectNoWindowLayer::~ExpectNoWindowLayer() { --g_missingLayerExpected; }

QString Sha256Sum(const QString& path)
{
    QByteArray out;
    if (Run(QStringLiteral("sha256sum"), { path }, &out) != 0)
        return {};
    // Keeps the first 64 characters of the output, which are the hexadecimal digest; the file name
    // printed after it is dropped.
    return QStringLiteral("SHA256=") + QString::fromLatin1(out.left(64));
}

} // namespace TestEnv
