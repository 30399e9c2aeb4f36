#include "dealdb/DealDatabase.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString joinedPath(const QString& baseFolderPath, const QString& period, const QString& filePath)
{
    QString base = baseFolderPath;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + period + QLatin1Char('/') + filePath;
}

} // namespace

std::optional<QMap<QString, QString>> DealDatabase::GetRegDateAndHash(const QString& period, const QString& recordNo)
{
    DbConnection db = ConnectDB(period);
    if (!db) {
        Ui()->MessageBox(QStringLiteral("failed to connect DB Error"));
        return std::nullopt;
    }
    QMap<QString, QString> result;
    {
        auto q = db->Query(QStringLiteral("select RegDate, Hash from Deals where NO = ?"), { recordNo });
        const bool row = q && q->Next();
        if (!q || q->HasError()) {
            const QString message = db->ErrorMessage();
            q.reset();
            db->Close();
            Ui()->MessageBox(QStringLiteral("GetRegDateAndHash Error: ") + message);
            return std::nullopt;
        }
        if (!row) {
            q.reset();
            db->Close();
            Ui()->MessageBox(QStringLiteral("GetRegDateAndHash Error: No Such Deal NO=") + recordNo);
            return std::nullopt;
        }
        result.insert(QStringLiteral("RegDate"), q->Value(0).toString());
        result.insert(QStringLiteral("Hash"), q->Value(1).toString());
    }
    db->Close();
    return result;
}

std::optional<QMap<QString, QString>> DealDatabase::GetDealDatePartnerPrice(
    const QString& period, const QString& recordNo)
{
    DbConnection db = ConnectDB(period);
    if (!db) {
        Ui()->MessageBox(QStringLiteral("failed to connect DB Error"));
        return std::nullopt;
    }
    QMap<QString, QString> result;
    {
        auto q = db->Query(
            QStringLiteral("select DealDate, DealPartner, DealPrice from Deals where NO = ?"), { recordNo });
        const bool row = q && q->Next();
        if (!q || q->HasError()) {
            const QString message = db->ErrorMessage();
            q.reset();
            db->Close();
            Ui()->MessageBox(QStringLiteral("GetDealDatePartnerPrice Error: ") + message);
            return std::nullopt;
        }
        if (!row) {
            q.reset();
            db->Close();
            Ui()->MessageBox(QStringLiteral("GetDealDatePartnerPrice Error: No Such Deal NO=") + recordNo);
            return std::nullopt;
        }
        result.insert(QStringLiteral("DealDate"), q->Value(0).toString());
        result.insert(QStringLiteral("DealPartner"), UnescapeText(q->Value(1).toString()));
        result.insert(QStringLiteral("DealPrice"), q->Value(2).toString());
    }
    db->Close();
    return result;
}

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
        filePath = UnescapeText(q->Value(0).toString());
    }
    if (!db->Exec(QStringLiteral("delete from Deals where NO = ?"), { recordNo })) {
        Ui()->MessageBox(prefix + db->ErrorMessage());
        return;
    }

    const StoredPathResult stored = StoredItemPath(baseFolderPath, period, filePath);
    if (!stored.ok()) {
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + joinedPath(baseFolderPath, period, filePath)
            + QStringLiteral(") ") + stored.error);
        return;
    }
    const QFileInfo item(stored.path);
    if (!item.exists() && !item.isSymLink()) {
        Ui()->MessageBox(prefix + QStringLiteral("no such file(") + stored.path + QLatin1Char(')'));
        return;
    }
    if (item.isDir() && !item.isSymLink()) {
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + stored.path + QLatin1Char(')'));
        return;
    }
    if (!QFile::remove(stored.path))
        Ui()->MessageBox(prefix + QStringLiteral("can't delete(") + stored.path + QLatin1Char(')'));
}
