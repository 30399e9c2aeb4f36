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

// The rule for the stored items of one period folder, set up once for many
// stored paths.
class StoredPathRule {
public:
    StoredPathRule(const QString& baseFolder, const QString& period);

    // The rule as text alone: the refusals above, without looking at the file
    // system. For listing: what names an item is found out when it is used.
    [[nodiscard]] StoredPathResult AsText(const QString& storedFilePath) const;
    // The whole rule, for an item about to be used: as text, and then not
    // reached through a symbolic link that leads out of the period folder.
    [[nodiscard]] StoredPathResult OnDisk(const QString& storedFilePath) const;

private:
    QString m_periodFolder; // clean, without a final "/"; empty when refused
    QString m_error; // why the base folder or the period is refused
};

// StoredPathRule(baseFolder, period).OnDisk(storedFilePath).
[[nodiscard]] StoredPathResult StoredItemPath(
    const QString& baseFolder, const QString& period, const QString& storedFilePath);

// The name every stored item of a deal starts with: record number, deal date,
// partner (as the user typed it) and price (decimal digits) joined by "_".
// The store writers name the item with it; the deletion and the export
// rebuild it from the row to find the item again.
QString StoreItemStem(
    const QString& recordNo, const QString& dealDate, const QString& dealPartner, const QString& dealPrice);
QString StoreItemStem(const QString& recordNo, const QString& dealDate, const QString& dealPartner, qint64 dealPrice);

// True when a period name or a name part may become a path component:
// no "/", "\", NUL or control characters, not "." or "..", no leading ".".
bool IsSafePathComponent(const QString& name);
