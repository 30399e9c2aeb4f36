/*
 * Keeps the list of pending base folders as a JSON record under a fixed name, stored through
 * PreferenceRecords. Read accepts only an object whose "folders" value is an array of strings that
 * each start with '/'; anything else clears the list, sets *malformed and fails. Write removes the
 * record for an empty list and otherwise writes it, reaching a named fault point first.
 */
#include "dealdb/PendingFolders.h"

#include "core/FaultPoints.h"
#include "core/PreferenceRecords.h"

#include <QJsonArray>

namespace PendingFolders {

namespace {

    const QString kFoldersKey = QStringLiteral("folders");

} // namespace

QString Path() { return PreferenceRecords::Path(QStringLiteral("Kestrovan.pending-folders")); }

bool Read(QStringList* folders, QString* error, bool* malformed)
{
    folders->clear();
    bool notJson = false;
    const std::optional<QJsonObject> record
        = PreferenceRecords::Read(Path(), QStringLiteral("base folders"), error, &notJson);
    if (malformed)
        *malformed = notJson;
    // With no record, the result is true only when PreferenceRecords left *error empty.
    if (!record)
        return error->isEmpty();
    const QJsonValue list = record->value(kFoldersKey);
    // A missing "folders" key gives a non-array value, so ours starts false and the loop sees an
    // empty array.
    bool ours = list.isArray();
    for (const QJsonValue& folder : list.toArray()) {
        if (!folder.isString() || !folder.toString().startsWith(QLatin1Char('/'))) {
            ours = false;
            break;
        }
        *folders << folder.toString();
    }
    // For ["/a", "b"], "/a" is added before "b" fails, so the partial list is cleared here.
    if (!ours) {
        folders->clear();
        if (malformed)
            *malformed = true;
        *error = Path() + QStringLiteral(": not a record of base folders");
        return false;
    }
    return true;
}

bool Write(const QStringList& folders, QString* error)
{
    if (folders.isEmpty()) {
        FaultPoints::Reach("folders.unrecord");
        return PreferenceRecords::Remove(Path(), error);
    }
    FaultPoints::Reach("folders.record");
    return PreferenceRecords::Write(
        Path(), { { kFoldersKey, QJsonArray::fromStringList(folders) } }, error, "folders.record-temporary");
}

} // namespace PendingFolders
