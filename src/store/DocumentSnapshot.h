#pragma once

#include "dealdb/DealFields.h"
#include "store/StoreFiles.h"

#include <QString>

#include <functional>

// A document is read once per registration: it is copied into a temporary
// folder at the top of the period folder while its digest is formed from the
// very bytes copied, and the store writer later places that copy by renames
// only. Every temporary item of ours in a period folder is named
// StoreFiles::kTemporaryPrefix + six random characters; start-up removes any
// that a crash left.
namespace DocumentSnapshots {

// The period folder, base folder + period without a final "/"; empty with
// *error set when the two cannot make one.
[[nodiscard]] QString PeriodFolder(const QString& baseFolder, const QString& period, QString* error);

// Copies document into a new temporary folder (mode 0700) of periodFolder:
// a regular file as it is, a folder (ofFolder) as its ZIP archive, each copy
// owner-only, on disk and with its digest tag. The document is opened once,
// without following a symbolic link and without blocking, and anything but a
// regular file (a folder for ofFolder) is refused; a document that changes while
// it is copied is refused too (ChangedText). On failure nothing is left in the
// period folder and *error holds the store writer's text: "NG:CopyTo Error: "
// (a file) or "NG:CompressFolder Error: " (a folder) followed by the reason.
[[nodiscard]] bool Take(
    const QString& document, bool ofFolder, const QString& periodFolder, DocumentSnapshot* snapshot, QString* error);

// Empty when the item at the document's path is still the one the snapshot was
// taken from: no symbolic link in its place, the same file (or folder), size
// and modification time. Otherwise "NG:CopyTo Error: the document changed
// during registration: " + the path.
[[nodiscard]] QString CheckUnchanged(const QString& document, const DocumentSnapshot& snapshot);

// The store writer's text for a document that is no longer what was copied.
QString ChangedText(const QString& document);

} // namespace DocumentSnapshots

// Owns the temporary folder of a snapshot and removes what is left of it when
// it ends: a snapshot that was never stored (a cancelled or refused
// registration), or the empty folder of one whose copy was moved into place.
// afterRemoval, when given, runs once the folder is gone.
class SnapshotKeeper {
public:
    SnapshotKeeper() = default;
    explicit SnapshotKeeper(const DocumentSnapshot& snapshot, std::function<void()> afterRemoval = {})
        : m_folder(snapshot.folder)
        , m_afterRemoval(std::move(afterRemoval))
    {
    }
    ~SnapshotKeeper() { reset(); }
    SnapshotKeeper(SnapshotKeeper&& other) noexcept;
    SnapshotKeeper& operator=(SnapshotKeeper&& other) noexcept;
    SnapshotKeeper(const SnapshotKeeper&) = delete;
    SnapshotKeeper& operator=(const SnapshotKeeper&) = delete;

    // Removes the folder now.
    void reset();

private:
    QString m_folder;
    std::function<void()> m_afterRemoval;
};
