#pragma once

#include <QString>

// The one way from a stored item's FilePath (as kept in the database, with
// "\" between a deal folder and its document) to a path on disk. Refuses empty
// parts, ".", "..", parts holding "/" or NUL, and any result outside the
// period folder. baseFolder ends with "/".
struct StoredPathResult {
    QString path; // absolute path on disk; empty when refused
    QString error; // why it was refused
    bool ok() const { return !path.isEmpty(); }
};
[[nodiscard]] StoredPathResult StoredItemPath(
    const QString& baseFolder, const QString& period, const QString& storedFilePath);

// True when a period name or a name part may become a path component:
// no "/", "\", NUL or control characters, not "." or "..", no leading ".".
bool IsSafePathComponent(const QString& name);
