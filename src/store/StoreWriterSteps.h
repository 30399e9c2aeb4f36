#pragma once

#include "dealdb/StoreWriter.h"

#include <QString>
#include <QStringList>

// The steps and result texts that the four store writers share; private to
// the writers (StoreWriters.cpp, StoreWritersTsaOn.cpp) and their snapshots.
//
// Every writer settles its names and places first, then takes the snapshot of
// the document (or uses the one the duplicate check prepared), inserts the row
// with the snapshot's digest, and only then makes the stored item appear in the
// period folder, by a rename of what the snapshot holds. After a failure it
// leaves nothing in the period folder; the caller rolls the row back.
namespace StoreWriterSteps {

inline const QString kCopyError = QStringLiteral("NG:CopyTo Error: ");
inline const QString kCompressError = QStringLiteral("NG:CompressFolder Error: ");

// The name of the item at path; a trailing "/" does not count.
QString itemName(const QString& path);

// The deal's stem as it stands in the stored item's name and FilePath (the
// text rule applied). Empty with *refusal set when it cannot be a name.
QString stemOf(const StoreTarget& target, const DealFields& deal, QString* refusal);

// A part of the document's name as the stored item carries it; empty with
// *refusal set when it cannot stand in a name.
QString namePartOf(const QString& part, QString* refusal);

// Empty when every name fits the period folder's file system, else the failure text.
[[nodiscard]] QString checkLengths(const QString& periodFolder, const QStringList& names);

// Empty when nothing is at place yet, else failurePrefix + why. An item already
// there is never replaced; the row is checked first, so that a record number
// used twice fails as the row insert's failure.
[[nodiscard]] QString checkFree(const QString& place, const QString& failurePrefix);

// The snapshot a writer places, once every one of storedNames fits the period
// folder's file system: the one the duplicate check prepared in this period
// folder, else one it takes now (compared with the prepared digest, when there
// was one). Empty when *snapshot is ready, else the failure text.
[[nodiscard]] QString snapshotFor(const DealFields& deal, bool ofFolder, const QString& periodFolder,
    const QStringList& storedNames, DocumentSnapshot* snapshot);

// Inserts the deal's row (a correction row when isUpdate) with filePath and a
// digest tag: deal.hash, or when that is empty the snapshot's digest. Empty
// when the row is in, else the insert's own text.
[[nodiscard]] QString insertRow(
    const StoreTarget& target, const DealFields& deal, const QString& filePath, bool isUpdate, const QString& digest);

} // namespace StoreWriterSteps
