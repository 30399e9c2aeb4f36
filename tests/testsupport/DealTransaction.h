#pragma once

#include "dealdb/DealDatabase.h"

#include <QList>
#include <QVariantMap>
#include <functional>

// Support for the tests of the deal database and the layers above it: this
// header is the target kdealtestsupport, which links the deal database, while
// ktestsupport itself links only the core.
namespace TestEnv {

// Runs an action in a transaction on a new connection to the period's
// database: committed when its result starts with "OK", else rolled back.
// Returns the action's result, or why connecting, beginning or committing failed.
inline QString InTransaction(
    DealDatabase& dealDb, const QString& period, const std::function<QString(const DbConnection&)>& action)
{
    auto db = dealDb.ConnectDB(period);
    if (!db)
        return dealDb.FunctionError;
    if (!db->Begin())
        return db->ErrorMessage();
    const QString r = action(db);
    if (r.left(2) == QLatin1String("OK")) {
        if (!db->Commit())
            return QStringLiteral("commit: ") + db->ErrorMessage();
    } else {
        (void)db->Rollback();
    }
    db->Close();
    return r;
}

// Every row of Deals ordered by NO, each as column name -> value (NULL an invalid QVariant).
inline QList<QVariantMap> AllDeals(SqlDatabase& db)
{
    QList<QVariantMap> rows;
    auto q = db.Query(QStringLiteral("select * from Deals order by NO"));
    while (q && q->Next()) {
        QVariantMap row;
        for (int i = 0; i < q->ColumnCount(); ++i)
            row.insert(q->ColumnName(i), q->Value(i));
        rows << row;
    }
    return rows;
}

} // namespace TestEnv
