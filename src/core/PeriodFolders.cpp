#include "core/PeriodFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PeriodFolders {

namespace {

    QString withSlash(const QString& folder)
    {
        return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    }

    QString sysError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

    // The period folder itself opened as a directory, refusing a symbolic link.
    int openFolder(const QString& periodFolder, QString* error)
    {
        QString path = periodFolder;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && error)
            *error = sysError(errno);
        return fd;
    }

} // namespace

QStringList EligibleFolders(const QString& baseFolder)
{
    QStringList names;
    if (baseFolder.isEmpty())
        return names;
    QDir dir(baseFolder);
    const QFileInfoList children
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& child : children) {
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
    if (!folder.isWritable())
        return false;
    struct stat st;
    const QByteArray marker = QFile::encodeName(withSlash(periodFolder) + QLatin1String(ReadOnlyMarkerName));
    return ::lstat(marker.constData(), &st) != 0;
}

QStringList OpenPeriodNames(const QString& baseFolder)
{
    QStringList open;
    const QString base = withSlash(baseFolder);
    for (const QString& name : EligibleFolders(baseFolder)) {
        if (IsOpen(base + name))
            open << name;
    }
    std::sort(open.begin(), open.end());
    return open;
}

bool CreateReadOnlyMarker(const QString& periodFolder, QString* error)
{
    const int dirFd = openFolder(periodFolder, error);
    if (dirFd < 0)
        return false;
    bool ok = true;
    const int fd = ::openat(dirFd, ReadOnlyMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (::close(fd) != 0) {
            ok = false;
            if (error)
                *error = sysError(errno);
        }
    } else if (errno != EEXIST) {
        ok = false;
        if (error)
            *error = sysError(errno);
    }
    ::close(dirFd);
    return ok;
}

bool RemoveReadOnlyMarker(const QString& periodFolder, QString* error)
{
    const int dirFd = openFolder(periodFolder, error);
    if (dirFd < 0)
        return false;
    bool ok = true;
    struct stat st;
    if (::fstatat(dirFd, ReadOnlyMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        if (::unlinkat(dirFd, ReadOnlyMarkerName, flags) != 0) {
            ok = false;
            if (error)
                *error = sysError(errno);
        }
    } else if (errno != ENOENT) {
        ok = false;
        if (error)
            *error = sysError(errno);
    }
    ::close(dirFd);
    return ok;
}

QString FindNameClash(const QString& baseFolder, const QString& name, const QString& exceptName)
{
    QDir dir(baseFolder);
    const QStringList children
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& child : children) {
        if (!exceptName.isEmpty() && child == exceptName)
            continue;
        if (child.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return QString();
}

} // namespace PeriodFolders
