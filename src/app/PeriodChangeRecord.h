#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The record of a change of the periods that spans the disk and the
// preferences file (a period folder renamed, the period manager's save). It is
// written and made durable before the first file of the change is touched and
// removed once the change is whole, so that a start after a crash finds it and
// completes or undoes the change (PeriodManager::RecoverInterruptedChange).
// There is one at a time: the program runs once, and its changes one after
// the other. It lies beside the preferences file.
namespace PeriodChangeRecord {

QString Path();

// Writes the record atomically (a new file, flushed, then renamed into place,
// the folder flushed too), replacing one that is there.
[[nodiscard]] bool Write(const QJsonObject& record, QString* error);

// The record, when there is one. Nothing, with *error empty, when there is
// none; nothing with *error set when it cannot be read or is no record
// (*malformed then tells the second case).
std::optional<QJsonObject> Read(QString* error, bool* malformed);

// Removes the record; true when none is left.
bool Remove(QString* error = nullptr);

} // namespace PeriodChangeRecord
