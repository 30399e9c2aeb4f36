#include "testsupport/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> g_root;
}

namespace TestEnv {

QString Isolate()
{
    if (g_root)
        return g_root->path();
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrovan-test-XXXXXX"));
    const QString root = g_root->path();
    const QString home = root + QStringLiteral("/home");
    const QString config = root + QStringLiteral("/config");
    const QString data = root + QStringLiteral("/data");
    const QString runtime = root + QStringLiteral("/runtime");
    for (const QString& d : {home, config, data, runtime})
        QDir().mkpath(d);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return root;
}

QString Root()
{
    return g_root ? g_root->path() : QString();
}

QString SourceDir()
{
    return QStringLiteral(KESTROVAN_TEST_SOURCE_DIR);
}

int Run(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err,
        const QString& workingDir, int timeoutMs)
{
    QProcess p;
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.closeWriteChannel();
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

QString Sha256Sum(const QString& path)
{
    QByteArray out;
    if (Run(QStringLiteral("sha256sum"), {path}, &out) != 0)
        return {};
    return QStringLiteral("SHA256=") + QString::fromLatin1(out.left(64));
}

} // namespace TestEnv
