/*
 * Loads the shipped pictures on demand into function-local statics. Each accessor checks whether
 * its store is null, opens its files through ResourcePath when it is, and returns a reference to
 * the store. g_openCount counts every such opening so tests can see repeated loads.
 */
#include "core/gui/Pictures.h"

#include "core/Resources.h"

#include <QFileInfo>
#include <QStringList>

namespace {

int g_openCount = 0;

// One icon holding a representation for each file (scale 1, 2, 3 in order).
QIcon OpenIcon(const QStringList& fileNames)
{
    // Counted per attempt, not per success: a file that is missing leaves the store null, and the
    // next call opens and counts again.
    ++g_openCount;
    QIcon icon;
    for (const QString& name : fileNames) {
        const QString path = Pictures::ResourcePath(name);
        if (path.isEmpty())
            continue;
        const QPixmap pixmap(path);
        // Missing or unreadable files are skipped; with none opened the icon stays null.
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

const QIcon& CachedIcon(QIcon& store, const QStringList& fileNames)
{
    if (store.isNull())
        store = OpenIcon(fileNames);
    return store;
}

} // namespace

namespace Pictures {

QString ResourcePath(const QString& fileName)
{
    const QFileInfo fi(Resources::FilePath(fileName));
    // The path is given only when a regular file is there, resolved to its canonical form.
    return fi.isFile() ? fi.canonicalFilePath() : QString();
}

int OpenCount() { return g_openCount; }

} // namespace Pictures

const QPixmap& LaunchPicture()
{
    static QPixmap store;
    if (store.isNull()) {
        ++g_openCount;
        const QString path = Pictures::ResourcePath(QStringLiteral("LaunchPicture.png"));
        if (!path.isEmpty())
            store.load(path);
    }
    return store;
}

const QIcon& CardFileBoxIcon()
{
    static QIcon store;
    return CachedIcon(store,
        { QStringLiteral("CardFileBox.png"), QStringLiteral("CardFileBox@2x.png"),
            QStringLiteral("CardFileBox@3x.png") });
}

const QIcon& CsvImportIcon()
{
    static QIcon store;
    return CachedIcon(store, { QStringLiteral("csv32.png") });
}

const QIcon& OcrButtonIcon()
{
    static QIcon store;
    return CachedIcon(store, { QStringLiteral("ocr32.png") });
}
