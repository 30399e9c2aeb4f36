#pragma once

#include <QString>
#include <QStringList>

// The base folders other than the preferences' one that a write of this
// program has reached and that may still hold what a killed run left there
// (a pending marker, a temporary copy, a database being made). A window keeps
// the base folder it was opened with after the preferences have been pointed
// at another, so its writes land in a folder that the start-up would not look
// at: the folder is recorded here, beside the preferences, before the write's
// first step touches it, and the record goes once nothing of it is left. The
// start-up settles every recorded folder that exists.
namespace PendingFolders {

QString Path();

// The recorded folders. True with an empty list when there is no record;
// false with *error when it cannot be read, *malformed telling whether it is
// there but no record of ours.
[[nodiscard]] bool Read(QStringList* folders, QString* error, bool* malformed = nullptr);

// Writes the list atomically and durably (a new file, flushed, renamed into
// place, the folder flushed); an empty list removes the record.
[[nodiscard]] bool Write(const QStringList& folders, QString* error);

} // namespace PendingFolders
