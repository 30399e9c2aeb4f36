#include "dealdb/PendingFolders.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/XmlPrefClass.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <unistd.h>

namespace PendingFolders {

namespace {

    const QString kRecordName = QStringLiteral("Kestrovan.pending-folders");
    const QString kFoldersKey = QStringLiteral("folders");
    constexpr qint64 kMaxRecordSize = 1 << 20;

} // namespace

QString Path()
{
    const QString preferences = XmlPrefClass::PreferenceFilePath();
    return preferences.isEmpty() ? QString() : QFileInfo(preferences).absolutePath() + QLatin1Char('/') + kRecordName;
}

bool Read(QStringList* folders, QString* error, bool* malformed)
{
    folders->clear();
    if (malformed)
        *malformed = false;
    const QString path = Path();
    if (path.isEmpty() || !FileAccess::ItemExists(path))
        return true;
    QFile file;
    if (!FileAccess::OpenRegularFile(&file, path, false, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return false;
    }
    const QByteArray bytes = file.read(kMaxRecordSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    QJsonParseError parsed {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    const QJsonValue list = document.object().value(kFoldersKey);
    bool ours = bytes.size() <= kMaxRecordSize && parsed.error == QJsonParseError::NoError && document.isObject()
        && list.isArray();
    for (const QJsonValue& folder : list.toArray()) {
        if (!folder.isString() || !folder.toString().startsWith(QLatin1Char('/'))) {
            ours = false;
            break;
        }
        *folders << folder.toString();
    }
    if (!ours) {
        folders->clear();
        if (malformed)
            *malformed = true;
        *error = path + QStringLiteral(": not a record of base folders");
        return false;
    }
    return true;
}

bool Write(const QStringList& folders, QString* error)
{
    const QString path = Path();
    if (path.isEmpty()) {
        *error = QStringLiteral("no preferences folder");
        return false;
    }
    if (folders.isEmpty()) {
        FaultPoints::Reach("folders.unrecord");
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            *error = path + QStringLiteral(": ") + FileAccess::ErrnoText(errno);
            return false;
        }
        (void)FileAccess::SyncFolder(QFileInfo(path).absolutePath());
        return true;
    }
    FaultPoints::Reach("folders.record");
    const QJsonObject record { { kFoldersKey, QJsonArray::fromStringList(folders) } };
    QString failure;
    if (FileAccess::WriteFileAtomically(
            path, QJsonDocument(record).toJson(QJsonDocument::Compact), true, &failure, "folders.record-temporary")
        != FileAccess::WriteResult::Written) {
        *error = path + QStringLiteral(": ") + failure;
        return false;
    }
    return true;
}

void RemoveStaleTemporaries()
{
    if (const QString path = Path(); !path.isEmpty())
        (void)FileAccess::RemoveStaleTemporaries(path);
}

} // namespace PendingFolders
