#include "core/StoredPath.h"

#include <QDir>
#include <QFileInfo>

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
    // existing parent is checked.
    QString probe = path;
    while (probe.size() > periodFolder.size() && !QFileInfo::exists(probe) && !QFileInfo(probe).isSymLink())
        probe = probe.left(probe.lastIndexOf(QLatin1Char('/')));
    if (probe.size() > periodFolder.size()) {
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
