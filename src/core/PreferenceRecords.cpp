/*
 * JSON records are kept beside the preferences file. Path puts a record in the preferences folder.
 * Write stores compact JSON through FileAccess::WriteFileAtomically, and Read opens the file
 * through FileAccess::OpenRegularFile and parses it with a size limit. Remove unlinks the file and
 * flushes its folder. An empty path, given when there is no preferences file, makes Write fail,
 * Read give nothing and Remove succeed.
 */
#include "core/PreferenceRecords.h"

#include "core/FileAccess.h"
#include "core/XmlPrefClass.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <unistd.h>

namespace PreferenceRecords {

namespace {

    // Records over 1 MiB are treated as malformed.
    constexpr qint64 kMaxRecordSize = 1 << 20;

} // namespace

QString Path(const QString& name)
{
    const QString preferences = XmlPrefClass::PreferenceFilePath();
    return preferences.isEmpty() ? QString() : QFileInfo(preferences).absolutePath() + QLatin1Char('/') + name;
}

bool Write(const QString& path, const QJsonObject& record, QString* error, const char* beforeRename)
{
    if (path.isEmpty()) {
        *error = QStringLiteral("no preferences folder");
        return false;
    }
    // Success means exactly WriteResult::Written; any other result counts as failure.
    return FileAccess::WriteFileAtomically(
               path, QJsonDocument(record).toJson(QJsonDocument::Compact), true, error, beforeRename)
        == FileAccess::WriteResult::Written;
}

std::optional<QJsonObject> Read(const QString& path, const QString& what, QString* error, bool* malformed)
{
    error->clear();
    *malformed = false;
    // A missing file gives nothing, with *error empty and *malformed false.
    if (path.isEmpty() || !FileAccess::ItemExists(path))
        return std::nullopt;
    QFile file;
    if (!FileAccess::OpenRegularFile(&file, path, false, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return std::nullopt;
    }
    // One byte beyond the limit is read so that an oversized file can be told apart; 1048577 bytes
    // read means the file is too large.
    const QByteArray bytes = file.read(kMaxRecordSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    QJsonParseError parsed {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    // Only an oversized file, bad JSON or a non-object sets *malformed; open and read errors leave
    // it false.
    if (bytes.size() > kMaxRecordSize || parsed.error != QJsonParseError::NoError || !document.isObject()) {
        *malformed = true;
        *error = path + QStringLiteral(": not a record of ") + what;
        return std::nullopt;
    }
    return document.object();
}

bool Remove(const QString& path, QString* error)
{
    if (path.isEmpty())
        return true;
    // A file that is already gone counts as removed.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = path + QStringLiteral(": ") + FileAccess::ErrnoText(errno);
        return false;
    }
    // The removal is part of what the record describes: made durable like it.
    (void)FileAccess::SyncFolder(QFileInfo(path).absolutePath());
    return true;
}

void RemoveStaleTemporaries(const QString& path)
{
    // Nothing is done when there is no preferences folder.
    if (!path.isEmpty())
        (void)FileAccess::RemoveStaleTemporaries(path);
}

} // namespace PreferenceRecords
