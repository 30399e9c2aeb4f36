#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>

class QFile;

// File steps that several parts of the program share: the system's error
// texts, opening a file that comes from outside without ever blocking on a
// FIFO or a device, and writing a whole file atomically.
namespace FileAccess {

// The system's text for an errno value.
QString ErrnoText(int err);

// Opens path into *file for reading, without blocking, and refuses anything but
// a regular file (a folder, FIFO, socket or device is never read). With
// followLinks false a symbolic link at path is refused too. false with *error
// set when the file cannot be had.
[[nodiscard]] bool OpenRegularFile(QFile* file, const QString& path, bool followLinks, QString* error);

// True when anything is at path, a dangling symbolic link included (the link
// itself is looked at, never followed).
bool ItemExists(const QString& path);

// Renames from to to unless something, a dangling link included, is at to
// already. 0, or the errno of the failure (EEXIST for an existing target).
[[nodiscard]] int RenameNoReplace(const QByteArray& from, const QByteArray& to);

// Writes all of data to the open file fd, going on after an interruption.
// 0, or the errno of the failure.
[[nodiscard]] int WriteAll(int fd, const char* data, size_t size);

// Copies every byte of the open file src, from where it stands, into the open
// file dst: a clone of the extents where the file system can make one, else
// copy_file_range, else reads and writes. 0 with *copied the number of bytes
// copied, or the errno of the failure, *onWrite telling whether it was the
// side written to (a full disk, a quota) rather than the side read from.
[[nodiscard]] int CopyFileContents(int src, int dst, qint64* copied, bool* onWrite);

enum class WriteResult { Written, TargetExists, Failed };

// Writes bytes to path atomically: a new owner-only (0600) file beside it,
// flushed to disk, then renamed into place; an existing file is replaced only
// when replace is set. On failure whatever was at path stays as it was, no
// temporary file is left and *error says why. beforeRename, when given, is
// the fault point reached once the new file is whole, before its rename.
[[nodiscard]] WriteResult WriteFileAtomically(
    const QString& path, const QByteArray& bytes, bool replace, QString* error, const char* beforeRename = nullptr);

// Flushes a folder's entries (a new, renamed or removed name in it) to disk;
// false when the folder cannot be opened or flushed.
bool SyncFolder(const QString& folder);

// Removes what writes of path that never finished (a kill between writing the
// temporary file and its rename) left beside it: the regular files of this
// user in path's folder named as WriteFileAtomically's temporaries. Nothing
// else is touched, and a symbolic link of such a name is left alone. Only for
// a caller that knows no write of path is running. The names that could not
// be removed.
QStringList RemoveStaleTemporaries(const QString& path);

} // namespace FileAccess
