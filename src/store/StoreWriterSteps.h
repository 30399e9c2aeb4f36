#pragma once

#include "dealdb/StoreWriter.h"

#include <QString>

#include <initializer_list>

// The steps and result texts that the four store writers share; private to
// the writers (StoreWriters.cpp, StoreWritersTsaOn.cpp).
namespace StoreWriterSteps {

inline const QString kCopyError = QStringLiteral("NG:CopyTo Error: ");
inline const QString kCompressError = QStringLiteral("NG:CompressFolder Error: ");

// The name of the item at path; a trailing "/" does not count.
QString itemName(const QString& path);

// Inserts the deal's row (a correction row when isUpdate) with filePath and a
// digest tag: deal.hash, or when that is empty the digest of digestedFile. Empty
// when the row is in; otherwise the writer's result text: digestError + why the
// file could not be read, or the insert's own text.
[[nodiscard]] QString insertRow(const StoreTarget& target, const DealFields& deal, const QString& filePath,
    bool isUpdate, const QString& digestedFile, const QString& digestError);

// Removes the items, in the order given, and answers the failure text.
StoreResult failedAfterRemoving(const QString& text, std::initializer_list<QString> items);

} // namespace StoreWriterSteps
