/*
 * Reads single Deals rows by record number and undoes an inserted deal. readDealRow does the
 * shared work: it opens a connection for the period, runs a one-parameter select, reports any
 * failure in a message box, and returns the row's columns as strings in select order.
 * GetRegDateAndHash and GetDealDatePartnerPrice name those columns. RollBackInsertedFilePathRecord
 * works on the caller's connection instead: it deletes the row and then removes the stored file
 * the row pointed to.
 */
#include "dealdb/DealDatabase.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Used only to show a path in an error message. For example, "/base" or "/base/" with period "P1"
// and "x.pdf" both give "/base/P1/x.pdf".
QString joinedPath(const QString& baseFolderPath, const QString& period, const QString& filePath)
{
    QString base = baseFolderPath;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + period + QLatin1Char('/') + filePath;
}

} // namespace

std::optional<QStringList> DealDatabase::readDealRow(
    const QString& period, const QString& recordNo, const QString& sql, const QString& function)
{
    // Each lookup opens its own connection and closes it on every path out.
    DbConnection db = ConnectDB(period);
    if (!db) {
        Ui()->MessageBox(QStringLiteral("failed to connect DB Error"));
        return std::nullopt;
    }
    QStringList values;
    {
        auto q = db->Query(sql, { recordNo });
        const bool row = q && q->Next();
        if (!q || q->HasError()) {
            const QString message = db->ErrorMessage();
            q.reset();
            db->Close();
            Ui()->MessageBox(function + QStringLiteral(" Error: ") + message);
            return std::nullopt;
        }
        if (!row) {
            q.reset();
            db->Close();
            Ui()->MessageBox(function + QStringLiteral(" Error: No Such Deal NO=") + recordNo);
            return std::nullopt;
        }
        // Every selected column is taken as text, so callers index the list by the position of the
        // column in their select.
        for (int i = 0; i < q->ColumnCount(); ++i)
            values << q->Value(i).toString();
    }
    db->Close();
    return values;
}

std::optional<QMap<QString, QString>> DealDatabase::GetRegDateAndHash(const QString& period, const QString& recordNo)
{
    // No nextNO filter, so any version with that NO is found. The values stay in storage form.
    const auto values = readDealRow(period, recordNo, QStringLiteral("select RegDate, Hash from Deals where NO = ?"),
        QStringLiteral("GetRegDateAndHash"));
    if (!values)
        return std::nullopt;
    QMap<QString, QString> result;
    result.insert(QStringLiteral("RegDate"), values->at(0));
    result.insert(QStringLiteral("Hash"), values->at(1));
    return result;
}

std::optional<QMap<QString, QString>> DealDatabase::GetDealDatePartnerPrice(
    const QString& period, const QString& recordNo)
{
    const auto values = readDealRow(period, recordNo,
        QStringLiteral("select DealDate, DealPartner, DealPrice from Deals where NO = ?"),
        QStringLiteral("GetDealDatePartnerPrice"));
    if (!values)
        return std::nullopt;
    QMap<QString, QString> result;
    result.insert(QStringLiteral("DealDate"), values->at(0));
    // Only the partner is brought to plain form. The date and the price are returned as stored
    // text.
    result.insert(QStringLiteral("DealPartner"), UnescapeText(values->at(1)));
    result.insert(QStringLiteral("DealPrice"), values->at(2));
    return result;
}

// The caller's connection is neither closed nor put into a transaction here, so whether the delete
// lasts depends on the caller's transaction.
void DealDatabase::RollBackInsertedFilePathRecord(
    const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo)
{
    const QString prefix = QStringLiteral("RollBackInsertFilePathRecord(): ");
    if (!db) {
        Ui()->MessageBox(prefix + QStringLiteral("no connection"));
        return;
    }
    QString filePath;
    {
        auto q = db->Query(QStringLiteral("SELECT FilePath FROM Deals WHERE NO=?"), { recordNo });
        const bool row = q && q->Next();
        if (!q || q->HasError()) {
            const QString message = db->ErrorMessage();
            Ui()->MessageBox(prefix + message);
            return;
        }
        if (!row) {
            Ui()->MessageBox(prefix + QStringLiteral("can't find a record NO='") + recordNo + QLatin1Char('\''));
            return;
        }
        // FilePath is unescaped to its plain form before it is resolved to a path.
        filePath = UnescapeText(q->Value(0).toString());
    }
    // The row is deleted before the file is removed. If the removal then fails, only a message is
    // shown, and the row stays deleted.
    if (!db->Exec(QStringLiteral("delete from Deals where NO = ?"), { recordNo })) {
        Ui()->MessageBox(prefix + db->ErrorMessage());
        return;
    }

    // When StoredItemPath refuses the path, the message shows the naively joined path together
    // with its error.
    const StoredPathResult stored = StoredItemPath(baseFolderPath, period, filePath);
    if (!stored.ok()) {
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + joinedPath(baseFolderPath, period, filePath)
            + QStringLiteral(") ") + stored.error);
        return;
    }
    const QFileInfo item(stored.path);
    // exists() is false for a dangling symlink, so checking isSymLink as well lets a broken link
    // still be removed.
    if (!item.exists() && !item.isSymLink()) {
        Ui()->MessageBox(prefix + QStringLiteral("no such file(") + stored.path + QLatin1Char(')'));
        return;
    }
    // A real directory is never removed here. A symlink to a directory passes this check and is
    // removed as a link.
    if (item.isDir() && !item.isSymLink()) {
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + stored.path + QLatin1Char(')'));
        return;
    }
    if (!QFile::remove(stored.path))
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + stored.path + QLatin1Char(')'));
}
