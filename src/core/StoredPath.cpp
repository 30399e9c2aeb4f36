#include "core/StoredPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// True when a part of item below folder (item itself included) is a symbolic
// link, or cannot be looked at. Item lies below folder.
bool reachedThroughLink(const QString& folder, const QString& item)
{
    qsizetype end = folder.size();
    while (end < item.size()) {
        end = item.indexOf(QLatin1Char('/'), end + 1);
        if (end < 0)
            end = item.size();
        struct stat st { };
        if (::lstat(QFile::encodeName(item.left(end)).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

} // namespace

bool IsSafePathComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

StoredPathResult StoredItemPath(const QString& baseFolder, const QString& period, const QString& storedFilePath)
{
    StoredPathResult r;
    if (baseFolder.isEmpty() || !QDir::isAbsolutePath(baseFolder) || baseFolder.contains(QChar(0))) {
        r.error = QStringLiteral("invalid base folder");
        return r;
    }
    if (!IsSafePathComponent(period)) {
        r.error = QStringLiteral("invalid period name: ") + period;
        return r;
    }
    if (storedFilePath.isEmpty()) {
        r.error = QStringLiteral("empty stored path");
        return r;
    }
    const QStringList parts = storedFilePath.split(QLatin1Char('\\'));
    for (const QString& part : parts) {
        // A deleted item's name begins with ".", so only "." and ".." themselves are refused.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/')) || part.contains(QChar(0))) {
            r.error = QStringLiteral("invalid stored path: ") + storedFilePath;
            return r;
        }
    }
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString periodFolder = QDir::cleanPath(base + period);
    const QString path = QDir::cleanPath(periodFolder + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    if (!path.startsWith(periodFolder + QLatin1Char('/'))) {
        r.error = QStringLiteral("stored path outside the period folder: ") + storedFilePath;
        return r;
    }
    // An item reached through a symbolic link that leads out of the period
    // folder is refused too; for an item still to be made, its nearest
    // existing parent is checked. Without a link below the period folder the
    // item lies inside it, wherever the folder itself resolves to: the parts
    // hold no "." or "..". The usual case, an item that is there and reached
    // without a link, costs one lstat per part.
    if (!reachedThroughLink(periodFolder, path)) {
        r.path = path;
        return r;
    }
    QString probe = path;
    while (probe.size() > periodFolder.size() && !QFileInfo::exists(probe) && !QFileInfo(probe).isSymLink())
        probe = probe.left(probe.lastIndexOf(QLatin1Char('/')));
    if (probe.size() > periodFolder.size() && reachedThroughLink(periodFolder, probe)) {
        const QString realPeriod = QFileInfo(periodFolder).canonicalFilePath();
        const QString realItem = QFileInfo(probe).canonicalFilePath();
        if (realPeriod.isEmpty() || realItem.isEmpty() || !realItem.startsWith(realPeriod + QLatin1Char('/'))) {
            r.error = QStringLiteral("stored path outside the period folder: ") + storedFilePath;
            return r;
        }
    }
    r.path = path;
    return r;
}
