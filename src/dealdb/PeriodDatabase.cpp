#include "dealdb/DealDatabase.h"

#include "core/InstallSecrets.h"
#include "core/StoredPath.h"
#include "core/UiServices.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

const QString kDatabaseFileName = QStringLiteral("Kestrovan.db");
const QString kCreateIndex = QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)");

// Opens an existing file and proves the key by a first read: SQLCipher only
// finds out about a wrong key (or a file that is no database) when it reads.
// *code gets the SQLite result code of a failed read (SQLITE_ERROR when the
// file could not be opened at all).
DbConnection openAndProbe(const QString& path, const QByteArray& rawKey, QString* error, int* code)
{
    *code = SQLITE_ERROR;
    DbConnection db = SqlDatabase::Open(path, rawKey, false, error);
    if (!db)
        return nullptr;
    auto q = db->Query(QStringLiteral("select count(*) from sqlite_master"));
    if (!q || !q->Next()) {
        *error = db->ErrorMessage();
        *code = db->ErrorCode();
        q.reset();
        db->Close();
        return nullptr;
    }
    *code = SQLITE_OK;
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
    int code = SQLITE_NOTADB;
    DbConnection db;
    const QByteArray key = rawDatabaseKey();
    if (!key.isEmpty())
        db = openAndProbe(file, key, &error, &code);
    if (!db) {
        // Only a file that does not read as a database under the key may be an
        // unencrypted one. A locked or unreadable file is reported as it is:
        // trying it without the key would tell the user something false.
        if (code != SQLITE_NOTADB) {
            FunctionError = QStringLiteral("Database Connect Error: ") + error;
            return nullptr;
        }
        Ui()->MessageBox(period + QStringLiteral("(Kestrovan.db) may not be encrypted"));
        db = openAndProbe(file, QByteArray(), &error, &code);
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

DealDatabase::PeriodOpening DealDatabase::PreparePeriodOpening(const QString& period)
{
    return { period, GetDatabaseFile(period), rawDatabaseKey() };
}

DealDatabase::QuietConnection DealDatabase::ConnectQuietly(const PeriodOpening& opening)
{
    // The same steps and texts as ConnectDB, up to the point where it would
    // show a message box.
    QuietConnection result;
    if (opening.file.isEmpty() || !QFileInfo(opening.file).isFile()) {
        result.error = QStringLiteral("Can't find\uFF1A") + opening.period + QLatin1Char('/') + kDatabaseFileName;
        return result;
    }
    if (opening.rawKey.isEmpty()) {
        result.keyRefused = true;
        return result;
    }
    QString error;
    int code = SQLITE_NOTADB;
    DbConnection db = openAndProbe(opening.file, opening.rawKey, &error, &code);
    if (!db) {
        if (code == SQLITE_NOTADB)
            result.keyRefused = true;
        else
            result.error = QStringLiteral("Database Connect Error: ") + error;
        return result;
    }
    if (!db->Exec(kCreateIndex)) {
        result.error = QStringLiteral("Create index Error: ") + db->ErrorMessage();
        db->Close();
        return result;
    }
    result.db = db;
    return result;
}
