#include "dealdb/DealDatabase.h"

#include "core/InstallSecrets.h"
#include "core/StoredPath.h"
#include "core/UiServices.h"
#include "core/Version.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

const QString kDatabaseFileName = QStringLiteral("Kestrovan.db");
const QString kCreateIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)");

// Opens an existing file and proves the key by a first read: SQLCipher only
// finds out about a wrong key (or a file that is no database) when it reads.
DbConnection openAndProbe(const QString& path, const QByteArray& rawKey, QString* error)
{
    DbConnection db = SqlDatabase::Open(path, rawKey, false, error);
    if (!db)
        return nullptr;
    auto q = db->Query(QStringLiteral("select count(*) from sqlite_master"));
    if (!q || !q->Next()) {
        *error = db->ErrorMessage();
        q.reset();
        db->Close();
        return nullptr;
    }
    return db;
}

} // namespace

QByteArray DealDatabase::rawDatabaseKey()
{
    if (DbPassword.isEmpty())
        return {};
    const QByteArray tag = QCryptographicHash::hash(DbPassword.toUtf8(), QCryptographicHash::Sha256);
    if (tag != m_rawKeyTag) {
        m_rawKey.fill('\0');
        m_rawKey = DeriveRawDatabaseKey(DbPassword);
        m_rawKeyTag = tag;
    }
    return m_rawKey.size() == 32 ? m_rawKey : QByteArray();
}

QString DealDatabase::GetDatabaseFile(const QString& period)
{
    QString base = GetBaseFolderPath();
    if (base.isEmpty() || !IsSafePathComponent(period))
        return {};
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + period + QLatin1Char('/') + kDatabaseFileName;
}

QString DealDatabase::CreateDatabaseFile(const QString& period)
{
    const QString file = GetDatabaseFile(period);
    if (file.isEmpty())
        return QStringLiteral("Kestrovan.db Access error");
    // Never write into a database that is already there.
    const QFileInfo info(file);
    if (info.exists() || info.isSymLink())
        return QStringLiteral("CreateDatabase Error: file exists");
    const QByteArray key = rawDatabaseKey();
    if (key.isEmpty())
        return QStringLiteral("CreateDatabase Error: no database key");

    QString error;
    DbConnection db = SqlDatabase::Open(file, key, true, &error);
    if (!db)
        return QStringLiteral("CreateDatabase Error: ") + error;

    struct Step {
        QString sql;
        QVariantList values;
        QString prefix;
    };
    const Step steps[] = {
        { QStringLiteral("CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,"
                         "\"prevNO\"    TEXT,\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,"
                         "\"DealPartner\"    TEXT,\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,"
                         "\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,\"RecStatus\"    TEXT,\"FilePath\"    TEXT,"
                         "\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))"),
            {}, QStringLiteral("Create Deals tale Error: ") },
        { kCreateIndex, {}, QStringLiteral("Create index Error: ") },
        { QStringLiteral("CREATE TABLE \"System\" (\"AppVersion\"    TEXT,\"SQLiteLibraryVersion\"    TEXT)"), {},
            QStringLiteral("Create System table Error: ") },
        { QStringLiteral("Insert into System values(?,?)"),
            { KestrovanVersion::ShortVersion(), QString::fromUtf8(sqlite3_libversion()) },
            QStringLiteral("Insert into System Error: ") },
    };
    for (const Step& step : steps) {
        if (!db->Exec(step.sql, step.values)) {
            const QString message = db->ErrorMessage();
            db->Close();
            return step.prefix + message;
        }
    }
    db->Close();
    return QStringLiteral("OK");
}

DbConnection DealDatabase::ConnectDB(const QString& period)
{
    FunctionCalled = QStringLiteral("ConnectDB");
    FunctionError.clear();

    const QString file = GetDatabaseFile(period);
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        FunctionError = QStringLiteral("Can't find\uFF1A") + period + QLatin1Char('/') + kDatabaseFileName;
        return nullptr;
    }

    QString error;
    DbConnection db;
    const QByteArray key = rawDatabaseKey();
    if (!key.isEmpty())
        db = openAndProbe(file, key, &error);
    if (!db) {
        Ui()->MessageBox(period + QStringLiteral("(Kestrovan.db) may not be encrypted"));
        db = openAndProbe(file, QByteArray(), &error);
        if (!db) {
            FunctionError = QStringLiteral("Database Connect Error: ") + error;
            return nullptr;
        }
    }

    if (!db->Exec(kCreateIndex)) {
        FunctionError = QStringLiteral("Create index Error: ") + db->ErrorMessage();
        db->Close();
        return nullptr;
    }
    return db;
}
