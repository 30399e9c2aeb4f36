#include "app/PeriodChangeRecord.h"

#include "core/FileAccess.h"
#include "core/XmlPrefClass.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <unistd.h>

namespace PeriodChangeRecord {

namespace {

    const QString kRecordName = QStringLiteral("Kestrovan.period-change");
    constexpr qint64 kMaxRecordSize = 1 << 20;

} // namespace

QString Path()
{
    const QString preferences = XmlPrefClass::PreferenceFilePath();
    return preferences.isEmpty() ? QString() : QFileInfo(preferences).absolutePath() + QLatin1Char('/') + kRecordName;
}

bool Write(const QJsonObject& record, QString* error)
{
    const QString path = Path();
    if (path.isEmpty()) {
        *error = QStringLiteral("no preferences folder");
        return false;
    }
    return FileAccess::WriteFileAtomically(path, QJsonDocument(record).toJson(QJsonDocument::Compact), true, error)
        == FileAccess::WriteResult::Written;
}

std::optional<QJsonObject> Read(QString* error, bool* malformed)
{
    error->clear();
    *malformed = false;
    const QString path = Path();
    if (path.isEmpty() || !FileAccess::ItemExists(path))
        return std::nullopt;
    QFile file;
    if (!FileAccess::OpenRegularFile(&file, path, false, error)) {
        *error = path + QStringLiteral(": ") + *error;
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxRecordSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    QJsonParseError parsed {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (bytes.size() > kMaxRecordSize || parsed.error != QJsonParseError::NoError || !document.isObject()) {
        *malformed = true;
        *error = path + QStringLiteral(": not a record of a change of the periods");
        return std::nullopt;
    }
    return document.object();
}

bool Remove(QString* error)
{
    const QString path = Path();
    if (path.isEmpty())
        return true;
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT) {
        if (error)
            *error = path + QStringLiteral(": ") + FileAccess::ErrnoText(errno);
        return false;
    }
    // The removal is part of the change: made durable like the record was.
    (void)FileAccess::SyncFolder(QFileInfo(path).absolutePath());
    return true;
}

} // namespace PeriodChangeRecord
