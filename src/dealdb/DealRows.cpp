/*
 * Implements the row statements declared in the header. Each one runs on the caller's connection
 * and neither begins nor commits a transaction, so its effect lasts only if the caller's
 * transaction commits.
 */
#include "dealdb/DealRows.h"

#include "core/TextHelpers.h"
#include "core/WallClock.h"

namespace DealRows {

QString Insert(const DbConnection& db, const QString& recordNo, const DealFields& deal, const QString& filePath,
    const QString& hashTag, bool isUpdate)
{
    const QString failure = QStringLiteral("NG:insert into Deals Error: ");
    // A closed connection answers "database is not open" itself.
    if (!db)
        return failure + QStringLiteral("database is not open");
    const QString now = WallClock::Current().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The values are positional, so their order must match the column order of Deals: fourteen
    // values for fourteen placeholders. The two nulls after the record number are not filled at
    // insert. Texts are escaped to storage form, while the price is bound as a 64-bit integer and
    // the hash tag as given.
    const QVariantList values {
        EscapeText(recordNo),
        QVariant(),
        QVariant(),
        EscapeText(deal.dealType),
        EscapeText(deal.dealDate),
        EscapeText(deal.dealName),
        EscapeText(deal.dealPartner),
        QVariant::fromValue<qint64>(deal.dealPrice),
        EscapeText(deal.dealRemark),
        isUpdate ? QVariant(now) : QVariant(),
        isUpdate ? deal.regDate : now,
        isUpdate ? QStringLiteral("UPDATE") : QStringLiteral("NEW"),
        EscapeText(filePath),
        hashTag,
    };
    if (!db->Exec(QStringLiteral("insert into Deals values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), values))
        return failure + db->ErrorMessage();
    return {};
}

std::optional<QStringList> CurrentRecordsWithHash(const DbConnection& db, const QString& hashTag, QString* error)
{
    auto query
        = db->Query(QStringLiteral("select NO from Deals where Hash = ? and nextNO is NULL and RecStatus <> 'DELETE'"),
            { hashTag });
    if (!query) {
        *error = db->ErrorMessage();
        return std::nullopt;
    }
    QStringList records;
    // Rows are collected until Next stops. HasError then tells a failure partway through apart
    // from a normal end.
    while (query->Next())
        records << query->Value(0).toString();
    if (query->HasError()) {
        *error = db->ErrorMessage();
        return std::nullopt;
    }
    return records;
}

std::optional<bool> RowExists(const DbConnection& db, const QString& recordNo)
{
    if (!db)
        return std::nullopt;
    // The record number is escaped, so it matches the storage form that Insert writes.
    auto query = db->Query(QStringLiteral("select count(*) from Deals where NO = ?"), { EscapeText(recordNo) });
    if (!query || !query->Next())
        return std::nullopt;
    // count(*) gives one row, and any nonzero count means the row is there.
    return query->Value(0).toLongLong() != 0;
}

} // namespace DealRows
