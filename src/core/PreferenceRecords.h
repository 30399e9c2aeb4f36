#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Small JSON records that lie beside the preferences file while the next
// start may have to settle something (a change of the periods, a write in a
// base folder the preferences no longer name). They are written atomically
// and durably before the first file of what they describe is touched, and
// removed once it is whole.
namespace PreferenceRecords {

// The record of that name beside the preferences file; empty when there is
// no preferences folder.
QString Path(const QString& name);

// Writes the record atomically (a new file, flushed, then renamed into place,
// the folder flushed too), replacing one that is there; beforeRename is the
// fault point reached once the new file is whole.
[[nodiscard]] bool Write(
    const QString& path, const QJsonObject& record, QString* error, const char* beforeRename = nullptr);

// The record, when there is one. Nothing, with *error empty, when there is
// none; nothing with *error set when it cannot be read or is no JSON object
// (*malformed then tells the second case, *error saying it is no record of
// what, "a change of the periods" say).
std::optional<QJsonObject> Read(const QString& path, const QString& what, QString* error, bool* malformed);

// Removes the record, durably; true when none is left.
bool Remove(const QString& path, QString* error = nullptr);

// Removes what a write of the record that never finished left beside it; for
// the start-up, which holds the single-instance lock.
void RemoveStaleTemporaries(const QString& path);

} // namespace PreferenceRecords
