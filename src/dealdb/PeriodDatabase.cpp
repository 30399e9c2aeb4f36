#include "dealdb/DealDatabase.h"

#include "core/FileAccess.h"
#include "core/InstallSecrets.h"
#include "core/StoredPath.h"
#include "core/UiServices.h"
#include "core/Version.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Creates the empty database file, owner-only, never over anything already
// there; SQLite then takes the empty file for a new database, and the journal
// files it makes beside it get the same mode.
bool createEmptyPrivateFile(const QString& path, QString* error)
{
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = FileAccess::ErrnoText(errno);
        return false;
    }
    if (::close(fd) != 0) {
        *error = FileAccess::ErrnoText(errno);
        return false;
    }
    return true;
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
    if (FileAccess::ItemExists(file))
        return QStringLiteral("CreateDatabase Error: file exists");
    const QByteArray key = rawDatabaseKey();
    if (key.isEmpty())
        return QStringLiteral("CreateDatabase Error: no database key");

    QString error;
    if (!createEmptyPrivateFile(file, &error))
        return QStringLiteral("CreateDatabase Error: ") + error;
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
