#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct _xmlDoc;

// Test isolation: points HOME and the XDG config, data and runtime folders
// into one temporary folder for the whole test process, so that tests never
// touch the user's files. Call first thing in initTestCase().
namespace TestEnv {

// Creates the folders and sets the environment; idempotent. Returns the root.
QString Isolate();
// The root made by Isolate().
QString Root();
// Points XDG_CONFIG_HOME (the preferences and the key file) at a new, empty
// folder "config-<name>" under the root, so that the next start is a first
// start; gives the folder. Isolates the test process first.
QString FreshConfigFolder(const QString& name);
// Path of the test source folder's fixtures.
QString SourceDir();

// A UTF-8 literal as text (the tests build without casts from ASCII).
inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Writes a file (its folder made first), replacing what was there; false when not all was written.
bool WriteFile(const QString& path, const QByteArray& bytes);
// The whole file; empty when it cannot be read.
QByteArray ReadFile(const QString& path);
// Names in a folder, hidden ones included, sorted by name.
QStringList Listing(const QString& folder);
// The permission bits of a file or folder (e.g. 0600), following a link; -1 when it cannot be had.
int FileMode(const QString& path);

// Whether a file, folder or link stands at the path, a link counting itself
// (not followed).
bool Exists(const QString& path);
// Whether a symbolic link stands at the path, whatever it points at.
bool IsLink(const QString& path);

// The list in sorted order.
inline QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Runs a program to the end and gives its exit code (-1 when it could not run);
// stdout and stderr are returned when asked for.
int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr,
    const QString& workingDir = QString(), int timeoutMs = 120000);

// Runs a program like Run and gives its stdout as UTF-8 text; *exitCode gets
// Run's result when asked for.
QString RunText(const QString& program, const QStringList& args, int* exitCode = nullptr);

// The user keeps a copy of a base folder and chooses it as the base folder:
// copies the folder from to to (which must not exist yet; either path may end
// with "/") with cp -a, then lets pointAt point the preferences at to. False,
// after a warning that says which step failed, when either did.
[[nodiscard]] bool ChooseBaseFolderCopy(
    const QString& from, const QString& to, const std::function<bool(const QString& copy)>& pointAt);

// The text with all white space taken out (to find words in extracted PDF text).
QString WithoutSpaces(QString text);

// From now on keeps the text of every message logged (CapturedMessages());
// all but debug messages still go on to the handler installed before.
void CaptureMessages();
// Puts the handler installed before back.
void StopCapturingMessages();
QStringList& CapturedMessages();

// From Isolate() on, an App that logs that it has no window layer fails the
// running test; while one of these lives, the test expects that and it does not.
class ExpectNoWindowLayer {
public:
    ExpectNoWindowLayer();
    ~ExpectNoWindowLayer();
    ExpectNoWindowLayer(const ExpectNoWindowLayer&) = delete;
    ExpectNoWindowLayer& operator=(const ExpectNoWindowLayer&) = delete;
};

// A libxml2 document in memory, serialized as text.
QByteArray DocumentText(_xmlDoc* doc);

// Runs `sha256sum` on a file and gives the digest tag "SHA256=<hex>".
QString Sha256Sum(const QString& path);

} // namespace TestEnv
