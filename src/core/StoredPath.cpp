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

StoredPathRule::StoredPathRule(const QString& baseFolder, const QString& period)
{
    if (baseFolder.isEmpty() || !QDir::isAbsolutePath(baseFolder) || baseFolder.contains(QChar(0))) {
        m_error = QStringLiteral("invalid base folder");
        return;
    }
    if (!IsSafePathComponent(period)) {
        m_error = QStringLiteral("invalid period name: ") + period;
        return;
    }
    QString base = baseFolder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    m_periodFolder = QDir::cleanPath(base + period);
}

StoredPathResult StoredPathRule::AsText(const QString& storedFilePath) const
{
    StoredPathResult r;
    if (m_periodFolder.isEmpty()) {
        r.error = m_error;
        return r;
    }
    if (storedFilePath.isEmpty()) {
        r.error = QStringLiteral("empty stored path");
        return r;
    }
    // One pass over the parts, "\" turned into "/" on the way. A part is
    // never empty, "." or ".." and holds no "/", so the joined path is already
    // clean and lies inside the period folder. A deleted item's name begins
    // with ".", so only "." and ".." themselves are refused.
    QString path;
    path.reserve(m_periodFolder.size() + 1 + storedFilePath.size());
    path += m_periodFolder;
    path += QLatin1Char('/');
    const qsizetype first = path.size();
    path += storedFilePath;
    QChar* c = path.data();
    const qsizetype end = path.size();
    qsizetype partStart = first;
    for (qsizetype i = first; i <= end; ++i) {
        if (i < end && c[i] != QLatin1Char('\\')) {
            if (c[i] == QLatin1Char('/') || c[i].isNull()) {
                r.error = QStringLiteral("invalid stored path: ") + storedFilePath;
                return r;
            }
            continue;
        }
        const qsizetype length = i - partStart;
        const bool dots = (length == 1 && c[partStart] == QLatin1Char('.'))
            || (length == 2 && c[partStart] == QLatin1Char('.') && c[partStart + 1] == QLatin1Char('.'));
        if (length == 0 || dots) {
            r.error = QStringLiteral("invalid stored path: ") + storedFilePath;
            return r;
        }
        if (i < end)
            c[i] = QLatin1Char('/');
        partStart = i + 1;
    }
    r.path = path;
    return r;
}

StoredPathResult StoredPathRule::OnDisk(const QString& storedFilePath) const
{
    StoredPathResult r = AsText(storedFilePath);
    if (!r.ok())
        return r;
    const QString& periodFolder = m_periodFolder;
    const QString path = r.path;
    // An item reached through a symbolic link that leads out of the period
    // folder is refused too; for an item still to be made, its nearest
    // existing parent is checked. Without a link below the period folder the
    // item lies inside it, wherever the folder itself resolves to: the parts
    // hold no "." or "..". The usual case, an item that is there and reached
    // without a link, costs one lstat per part.
    if (!reachedThroughLink(periodFolder, path))
        return r;
    QString probe = path;
    while (probe.size() > periodFolder.size() && !QFileInfo::exists(probe) && !QFileInfo(probe).isSymLink())
        probe = probe.left(probe.lastIndexOf(QLatin1Char('/')));
    if (probe.size() > periodFolder.size() && reachedThroughLink(periodFolder, probe)) {
        const QString realPeriod = QFileInfo(periodFolder).canonicalFilePath();
        const QString realItem = QFileInfo(probe).canonicalFilePath();
        if (realPeriod.isEmpty() || realItem.isEmpty() || !realItem.startsWith(realPeriod + QLatin1Char('/'))) {
            r.path.clear();
            r.error = QStringLiteral("stored path outside the period folder: ") + storedFilePath;
            return r;
        }
    }
    return r;
}

StoredPathResult StoredItemPath(const QString& baseFolder, const QString& period, const QString& storedFilePath)
{
    return StoredPathRule(baseFolder, period).OnDisk(storedFilePath);
}

QString StoreItemStem(
    const QString& recordNo, const QString& dealDate, const QString& dealPartner, const QString& dealPrice)
{
    return recordNo + QLatin1Char('_') + dealDate + QLatin1Char('_') + dealPartner + QLatin1Char('_') + dealPrice;
}

QString StoreItemStem(const QString& recordNo, const QString& dealDate, const QString& dealPartner, qint64 dealPrice)
{
    return StoreItemStem(recordNo, dealDate, dealPartner, QString::number(dealPrice));
}
