#pragma once

#include <QByteArray>
#include <QString>

#include <dirent.h>
#include <unistd.h>
#include <utility>
#include <vector>

// File-system steps of the store writers. Each one either completes or leaves
// nothing at its target: copies are written under a temporary name beside the
// target, checked, flushed and only then renamed into place; an existing item
// at the target is never replaced. Sources are opened without following a
// symbolic link and without blocking. On failure *error holds the system's
// message and the path it concerns: the source when reading failed, the target
// when writing failed (a full disk).
namespace StoreFiles {

// The name prefix of every temporary item the store makes in a folder of the
// base folder (start-up removes any that a crash left in a period folder).
inline const QString kTemporaryPrefix = QStringLiteral(".kestrovan-copy-");

// An open file descriptor, closed when the object ends.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives up the descriptor without closing it.
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Copies one regular file (owner-only), not following a symbolic link at source.
[[nodiscard]] bool CopyFile(const QString& source, const QString& target, QString* error);

// Moves a file: a rename within one file system, else a checked copy and the
// removal of the source.
[[nodiscard]] bool MoveFile(const QString& source, const QString& target, QString* error);

// Copies a folder with its regular files and subfolders (symbolic links and
// special files inside are not followed) to target, which must not exist yet.
[[nodiscard]] bool CopyFolder(const QString& source, const QString& target, QString* error);

// The first half of CopyFolder: the copy, as a new temporary folder (0700,
// files 0600) in parentFolder named kTemporaryPrefix + six characters, whose
// path goes to *temporary. Nothing is left on failure.
[[nodiscard]] bool CopyFolderToTemporary(
    const QString& source, const QString& parentFolder, QString* temporary, QString* error);

// Renames a file or a folder to target in the same file system unless
// something (a dangling link included) is at target already, then makes the
// new name durable. *error names the target.
[[nodiscard]] bool RenameIntoPlace(const QString& source, const QString& target, QString* error);

// Removes a file or a folder tree without following symbolic links; true when
// nothing remains at path.
bool RemoveItem(const QString& path);

// The system's message for err, then ": " and the path it concerns.
QString SystemMessage(int err, const QString& path);

// Appends the names in an open directory stream ("." and ".." left out) and
// closes the stream. Returns 0, or the errno with which reading it failed.
[[nodiscard]] int ReadEntryNames(DIR* dir, std::vector<QByteArray>* names);

} // namespace StoreFiles
