#pragma once

#include "dealdb/DealFields.h"
#include "dealdb/SqlDatabase.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Statements on the rows of Deals that the store writers and the duplicate
// checks issue on a connection they are given. Values are always bound and
// texts go in storage form.
namespace DealRows {

// Inserts one deal row: a new row (RecStatus "NEW", RegDate now) or, with
// isUpdate, a correction row (RecStatus "UPDATE", RecUpdate now, RegDate the
// deal's regDate). Empty on success, else "NG:insert into Deals Error: " + why.
[[nodiscard]] QString Insert(const DbConnection& db, const QString& recordNo, const DealFields& deal,
    const QString& filePath, const QString& hashTag, bool isUpdate);

// The record numbers of the current, not deleted versions whose Hash is
// hashTag, in the database's order; nothing, with *error set, when the query fails.
[[nodiscard]] std::optional<QStringList> CurrentRecordsWithHash(
    const DbConnection& db, const QString& hashTag, QString* error);

// Whether a row with that record number is there; nothing when the query fails.
[[nodiscard]] std::optional<bool> RowExists(const DbConnection& db, const QString& recordNo);

} // namespace DealRows
