/*
 * The period folders of a base folder are handled through Qt and POSIX calls. Eligible children
 * are listed, a folder is judged open by its write access and the absence of the marker, and names
 * are put in a stable case-insensitive order. The marker is made and removed through a directory
 * descriptor opened without following links, folders are created with mkdirat and fsync, and names
 * equal but for case are found. SameBaseFolder compares device and inode, falling back to
 * resolvedSpelling when either path cannot be stat'ed. Error texts come from FileAccess::ErrnoText
 * and are set only when an error pointer is given.
 */
#include "core/PeriodFolders.h"

#include "core/FileAccess.h"
#include "core/StoredPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace PeriodFolders {

QString WithSlash(const QString& folder)
{
    // "/b" becomes "/b/", "/b/" stays as it is, and "" becomes "/".
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

namespace {

    // An absolute spelling of path without "." and ".." and repeated slashes,
    // its longest existing leading part resolved to the real path.
    QString resolvedSpelling(const QString& path)
    {
        // A relative path is first made absolute against the current folder.
        const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        QString head = clean;
        QString tail;
        // Each pass moves the last part of head to the front of tail until head resolves. With
        // /r/link existing and /r/link/new/x not, the passes try "/r/link/new/x" and then
        // "/r/link/new", and end at "/r/link" resolving to, say, /t, giving "/t/new/x/".
        for (;;) {
            const QString real = QFileInfo(head).canonicalFilePath();
            if (!real.isEmpty())
                return WithSlash(WithSlash(real) + tail);
            const int cut = head.lastIndexOf(QLatin1Char('/'));
            // Without a slash or at the root, the cleaned spelling is used unresolved.
            if (cut < 0 || head == QLatin1String("/"))
                return WithSlash(clean);
            tail = tail.isEmpty() ? head.mid(cut + 1) : head.mid(cut + 1) + QLatin1Char('/') + tail;
            // A cut at 0 means the parent is the root.
            head = cut == 0 ? QStringLiteral("/") : head.left(cut);
        }
    }

    // Runs step on the period folder opened as a directory (never through a
    // symbolic link); step gives 0 or the errno of its failure.
    bool inPeriodFolder(const QString& periodFolder, QString* error, const std::function<int(int dirFd)>& step)
    {
        QString path = periodFolder;
        // Trailing slashes are dropped because one would make open follow a final symbolic link
        // despite O_NOFOLLOW; a lone "/" is kept.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const int dirFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is taken right after the failed open, before close can change it.
        const int err = dirFd < 0 ? errno : step(dirFd);
        if (dirFd >= 0)
            ::close(dirFd);
        if (err != 0 && error)
            *error = FileAccess::ErrnoText(err);
        return err == 0;
    }

} // namespace

bool SameBaseFolder(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa { };
    struct stat sb { };
    // stat follows links, so a link and its target give the same device and inode.
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolvedSpelling(a) == resolvedSpelling(b);
}

QStringList EligibleFolders(const QString& baseFolder)
{
    QStringList names;
    if (baseFolder.isEmpty())
        return names;
    QDir dir(baseFolder);
    const QFileInfoList children
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& child : children) {
        // isDir follows links, so a link to a folder passes here and is dropped by the next test.
        if (!child.isDir())
            continue;
        if (child.isSymLink())
            continue;
        if (child.isHidden())
            continue;
        if (child.fileName().startsWith(QLatin1Char('.')))
            continue;
        names << child.fileName();
    }
    return names;
}

bool IsOpen(const QString& periodFolder)
{
    const QFileInfo folder(periodFolder);
    // A folder that cannot be written is closed whether or not it has a marker.
    if (!folder.isWritable())
        return false;
    struct stat st;
    const QByteArray marker = QFile::encodeName(WithSlash(periodFolder) + QLatin1String(ReadOnlyMarkerName));
    // lstat does not follow links, so a dangling link counts as the marker; any lstat failure
    // counts as open.
    return ::lstat(marker.constData(), &st) != 0;
}

int ComparePeriodNames(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    // QString::compare may give any negative or positive value, so it is folded to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool PeriodNameLess(const QString& a, const QString& b) { return ComparePeriodNames(a, b) < 0; }

void SortPeriodNames(QStringList& names) { std::stable_sort(names.begin(), names.end(), PeriodNameLess); }

QStringList OpenPeriodNames(const QString& baseFolder)
{
    QStringList open;
    const QString base = WithSlash(baseFolder);
    for (const QString& name : EligibleFolders(baseFolder)) {
        if (IsOpen(base + name))
            open << name;
    }
    SortPeriodNames(open);
    return open;
}

bool CreateReadOnlyMarker(const QString& periodFolder, QString* error)
{
    return inPeriodFolder(periodFolder, error, [](int dirFd) {
        // O_EXCL with O_NOFOLLOW fails with EEXIST on any existing entry, a link included, and
        // that is taken as success; the process umask can narrow mode 0600 further.
        const int fd = ::openat(dirFd, ReadOnlyMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == EEXIST ? 0 : errno;
        // A failing close is still reported.
        return ::close(fd) == 0 ? 0 : errno;
    });
}

bool RemoveReadOnlyMarker(const QString& periodFolder, QString* error)
{
    return inPeriodFolder(periodFolder, error, [](int dirFd) {
        struct stat st;
        // The entry itself is examined, not what a link points to; a missing marker already counts
        // as removed.
        if (::fstatat(dirFd, ReadOnlyMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        // A folder of that name needs AT_REMOVEDIR; if it is not empty, the call fails and its
        // errno is returned.
        return ::unlinkat(dirFd, ReadOnlyMarkerName, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
    });
}

bool CreatePeriodFolder(const QString& baseFolder, const QString& name, QString* error)
{
    // A bad name is refused before anything on disk is touched.
    if (!IsSafePathComponent(name)) {
        if (error)
            *error = QStringLiteral("Invalid period name: ") + name;
        return false;
    }
    const QByteArray base = QFile::encodeName(baseFolder);
    // Links in the base folder path are followed. mkdirat then creates the name relative to that
    // descriptor, fails with EEXIST over any existing entry, and applies 0700 less the umask.
    const int baseFd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = baseFd < 0 ? errno : 0;
    if (err == 0 && ::mkdirat(baseFd, QFile::encodeName(name).constData(), S_IRWXU) != 0)
        err = errno;
    // The new folder's entry is durable before anything is put into it.
    if (err == 0)
        ::fsync(baseFd);
    if (baseFd >= 0)
        ::close(baseFd);
    if (err != 0 && error)
        *error = FileAccess::ErrnoText(err) + QStringLiteral(": ") + WithSlash(baseFolder) + name;
    return err == 0;
}

QString FindNameClash(const QString& baseFolder, const QString& name, const QString& exceptName)
{
    QDir dir(baseFolder);
    const QStringList children
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& child : children) {
        // Only the exact spelling of exceptName is skipped; the first clash in enumeration order
        // is returned, and that includes an entry that equals name exactly.
        if (!exceptName.isEmpty() && child == exceptName)
            continue;
        if (child.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return QString();
}

} // namespace PeriodFolders
