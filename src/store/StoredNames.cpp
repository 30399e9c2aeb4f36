/*
 * Checks the name parts that go into a stored item against the input text rule and the path
 * separators, checks a deal entry's document name before anything is written, and checks names
 * against the file system's length limit.
 */
#include "store/StoredNames.h"

#include "core/Codec.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace StoredNames {

QString CheckPart(const QString& part, QString* mapped)
{
    const QString refusal = Codec::CheckInputText(part, mapped);
    if (!refusal.isEmpty())
        return refusal;
    // Separators are looked for in the mapped text, the form the stored name carries; on a refusal
    // *mapped is cleared.
    for (const QChar c : *mapped) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            mapped->clear();
            return QStringLiteral("使用できない文字が含まれています：") + c;
        }
    }
    return {};
}

QString CheckDocumentName(const QString& document, bool timeStamping)
{
    QString path = document;
    // Trailing slashes are dropped, but a lone "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = QFileInfo(path).fileName();
    struct stat st { };
    const bool folder = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    QString part;
    if (timeStamping) {
        part = name;
    } else if (!folder) {
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        part = dot < 0 ? QString() : name.mid(dot + 1);
    }
    QString mapped;
    return CheckPart(part, &mapped);
}

QString CheckLength(const QString& name, const QString& folder)
{
    // pathconf gives -1 when the limit is unknown or the call fails, so 255 is used then.
    long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255;
    // The length counts bytes of the encoded file name, not characters.
    return QFile::encodeName(name).size() > limit ? QStringLiteral("File name too long: ") + name : QString();
}

} // namespace StoredNames
