#include "core/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Resources {

QString FolderFor(const QString& executableFolder)
{
    if (!executableFolder.isEmpty()) {
        const QString installed = QDir::cleanPath(executableFolder + QStringLiteral("/../share/kestrovan"));
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return QStringLiteral(KESTROVAN_SOURCE_RESOURCES);
}

QString Folder()
{
    // The executable's own folder, its links resolved by the system; a link
    // to the program elsewhere does not move its resources.
    return FolderFor(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

QString FilePath(const QString& fileName) { return Folder() + QLatin1Char('/') + fileName; }

} // namespace Resources
