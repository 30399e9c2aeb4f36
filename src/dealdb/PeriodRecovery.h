#pragma once

#include <QString>

// The names that keep a period folder in step with its database across a
// crash (the work itself is DealDatabase's, in PeriodRecovery.cpp).
namespace PeriodRecovery {

// The marker of a write for a record number that has not been settled yet.
inline constexpr const char* MarkerPrefix = ".kestrovan-pending-";
// Our temporaries at a period folder's top level (copies being made).
inline constexpr const char* TemporaryPrefix = ".kestrovan-copy-";
// A period database being made, and its journal, before it is put in place.
inline constexpr const char* NewDatabasePrefix = ".kestrovan-newdb-";

QString MarkerName(const QString& recordNo);

// True when an item at a period folder's top level belongs to the record
// number: its name, with one leading "." taken off, begins with recordNo + "_".
bool BelongsTo(const QString& itemName, const QString& recordNo);

// The item at the period folder's top level that a row's FilePath (storage
// form) names: its first part, in plain form.
QString NamedItem(const QString& storedFilePath);

} // namespace PeriodRecovery
