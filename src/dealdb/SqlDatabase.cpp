/*
 * Wraps one SQLite connection, keyed through the SQLCipher calls when a raw key is given, and the
 * statements stepped on it. Open sets up the library once per process, applies the key and checks
 * the page size, then sets a busy timeout. Query prepares and binds a statement for SqlQuery to
 * step. Errors land in the connection's m_error and m_errorCode, which each successful Query
 * clears. Handlers given to OnTransactionEnded run once the connection is back in autocommit after
 * Exec, Commit or Close, and learn whether a rollback hit the transaction.
 */
#include "dealdb/SqlDatabase.h"

#include "core/FaultPoints.h"

#include <QFile>
#include <mutex>
#include <sqlite3.h>

namespace {

// SQLite counts the memory it uses under one lock of the whole process, on
// which connections reading on several threads at once queue; nothing here
// reads those counts. Set before the library's first use (it refuses the
// setting afterwards, and nothing changes then).
void configureLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Values bind to parameters 1 and up in order. Null or invalid values bind as NULL, integer kinds
// and bool bind as int64, bytes as a blob, and anything else as its UTF-8 string. SQLITE_TRANSIENT
// makes SQLite copy the data, which is needed because b and u die at the end of each case. The
// first bind that fails, for example one with more values than parameters, stops the loop.
bool bindValues(sqlite3_stmt* stmt, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        int rc = SQLITE_OK;
        if (v.isNull() || !v.isValid()) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(stmt, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray u = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, i + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

// Sets the page size of a keyed connection before its first read, and reads it
// back: a library that ignored it would write files of another format.
bool setCipherPageSize(sqlite3* handle, int size)
{
    const QByteArray set = "PRAGMA cipher_page_size = " + QByteArray::number(size);
    if (sqlite3_exec(handle, set.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* stmt = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(handle, "PRAGMA cipher_page_size", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        ok = sqlite3_column_int(stmt, 0) == size;
    sqlite3_finalize(stmt);
    return ok;
}

} // namespace

SqlDatabase::~SqlDatabase() { Close(); }

std::shared_ptr<SqlDatabase> SqlDatabase::Open(
    const QString& path, const QByteArray& rawKey, bool create, QString* error)
{
    configureLibrary();
    std::shared_ptr<SqlDatabase> db(new SqlDatabase);
    db->m_path = path;
    // NOMUTEX means SQLite does not serialize calls on this connection, so callers must not use it
    // from two threads at once. CREATE is added only when asked for, so opening a missing file
    // fails otherwise.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const QByteArray nativePath = QFile::encodeName(path);
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(nativePath.constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("cannot open database");
        // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
        // closed.
        sqlite3_close(handle);
        return nullptr;
    }
    db->m_db = handle;
    // An empty key leaves the connection unencrypted, as OpenInMemory does.
    if (!rawKey.isEmpty()) {
        // Raw key form: "x'<64 hex digits>'" as a key blob, so SQLCipher runs no key derivation.
        QByteArray hex = rawKey.toHex();
        QByteArray keySpec;
        keySpec.reserve(hex.size() + 3);
        keySpec.append("x'").append(hex).append('\'');
        // The hex text and the key spec are overwritten once they have been used, so the key does
        // not linger in these buffers.
        hex.fill('\0');
        rc = sqlite3_key(handle, keySpec.constData(), int(keySpec.size()));
        keySpec.fill('\0');
        // The page size has to be set after the key and before the first read, and is checked only
        // when keying succeeded.
        if (rc == SQLITE_OK && !setCipherPageSize(handle, kCipherPageSize)) {
            if (error)
                *error = QStringLiteral("cannot set the cipher page size");
            db->Close();
            return nullptr;
        }
        if (rc != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(handle));
            db->Close();
            return nullptr;
        }
    }
    // A statement that finds the file locked by another connection retries for up to 5000 ms
    // before failing as busy.
    sqlite3_busy_timeout(handle, 5000);
    return db;
}

std::shared_ptr<SqlDatabase> SqlDatabase::OpenInMemory(QString* error)
{
    return Open(QStringLiteral(":memory:"), QByteArray(), true, error);
}

// Settling after the statement lets a COMMIT, ROLLBACK or END sent through Exec run the pending
// end handlers.
bool SqlDatabase::Exec(const QString& sql, const QVariantList& values)
{
    const bool ok = execStatement(sql, values);
    settleTransaction();
    return ok;
}

bool SqlDatabase::execStatement(const QString& sql, const QVariantList& values)
{
    auto q = Query(sql, values);
    if (!q)
        return false;
    // The rows are stepped and discarded; an error while stepping shows through HasError.
    while (q->Next()) { }
    return !q->HasError();
}

std::unique_ptr<SqlQuery> SqlDatabase::Query(const QString& sql, const QVariantList& values)
{
    if (!m_db) {
        m_error = QStringLiteral("database is not open");
        m_errorCode = SQLITE_MISUSE;
        return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    const QByteArray u = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, u.constData(), int(u.size()), &stmt, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        // The mask keeps the primary result code: an extended code of 517 (busy, snapshot) becomes
        // 5.
        m_errorCode = sqlite3_errcode(m_db) & 0xff;
        sqlite3_finalize(stmt);
        return nullptr;
    }
    if (!bindValues(stmt, values)) {
        m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        m_errorCode = sqlite3_errcode(m_db) & 0xff;
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // The error is cleared only after a successful prepare and bind, so after a failed Query,
    // ErrorMessage describes that failure.
    m_error.clear();
    m_errorCode = SQLITE_OK;
    return std::unique_ptr<SqlQuery>(new SqlQuery(this, stmt));
}

int SqlDatabase::Changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

bool SqlDatabase::InTransaction() const { return m_db && !sqlite3_get_autocommit(m_db); }

bool SqlDatabase::Begin() { return Exec(QStringLiteral("BEGIN TRANSACTION")); }

bool SqlDatabase::Commit()
{
    // The fault points mark COMMIT only when a transaction was really open.
    const bool open = InTransaction();
    if (open)
        FaultPoints::Reach("commit.before");
    if (execStatement(QStringLiteral("COMMIT"), {})) {
        if (open)
            FaultPoints::Reach("commit.after");
        settleTransaction();
        return true;
    }
    // A failed COMMIT can leave the transaction open. In that case it is rolled back, and that
    // Exec runs the handlers with committed false. The COMMIT's own error is then restored so the
    // caller sees it rather than the ROLLBACK's.
    const QString message = m_error;
    const int code = m_errorCode;
    if (InTransaction())
        (void)Exec(QStringLiteral("ROLLBACK"));
    else
        settleTransaction();
    m_error = message;
    m_errorCode = code;
    return false;
}

bool SqlDatabase::Rollback() { return Exec(QStringLiteral("ROLLBACK")); }

void SqlDatabase::Close()
{
    if (m_db) {
        // m_rolledBack is set by hand so that the handlers settleTransaction runs next receive
        // committed false. With m_db cleared, InTransaction is false, so they run at once.
        const bool open = InTransaction();
        // Closing with a transaction open rolls it back.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        if (open)
            m_rolledBack = true;
    }
    settleTransaction();
}

void SqlDatabase::OnTransactionEnded(std::function<void(bool committed)> handler)
{
    // Without an open transaction, or with an empty handler, the call does nothing. The first
    // handler of a transaction clears the flag and installs the hook, and later ones are queued
    // behind it and run in order.
    if (!handler || !InTransaction())
        return;
    if (m_endHandlers.empty()) {
        m_rolledBack = false;
        sqlite3_rollback_hook(m_db, &SqlDatabase::rollbackHook, this);
    }
    m_endHandlers.push_back(std::move(handler));
}

// SQLite calls this on any rollback of the transaction, whether from a ROLLBACK statement or done
// automatically after an error.
void SqlDatabase::rollbackHook(void* self) { static_cast<SqlDatabase*>(self)->m_rolledBack = true; }

void SqlDatabase::settleTransaction()
{
    if (m_endHandlers.empty() || InTransaction())
        return;
    // The handlers are moved out before any of them runs, so a handler that uses this connection
    // and reaches settleTransaction again cannot run them a second time.
    auto handlers = std::move(m_endHandlers);
    m_endHandlers.clear();
    if (m_db)
        sqlite3_rollback_hook(m_db, nullptr, nullptr);
    const bool committed = !m_rolledBack;
    m_rolledBack = false;
    // The handlers may use this connection; the caller still reads the error of
    // the statement that ended the transaction.
    const QString error = m_error;
    const int code = m_errorCode;
    for (auto& h : handlers)
        h(committed);
    m_error = error;
    m_errorCode = code;
}

SqlQuery::~SqlQuery() { sqlite3_finalize(m_stmt); }

bool SqlQuery::Next()
{
    // A step error is sticky: every later call returns false without stepping.
    if (m_failed || !m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        m_failed = true;
        m_db->m_error = QString::fromUtf8(sqlite3_errmsg(m_db->m_db));
        m_db->m_errorCode = rc & 0xff;
    }
    return false;
}

int SqlQuery::ColumnCount() const { return sqlite3_column_count(m_stmt); }

QString SqlQuery::ColumnName(int i) const { return QString::fromUtf8(sqlite3_column_name(m_stmt, i)); }


QVariant SqlQuery::Value(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, i));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
        return QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, i)));
    }
    default: {
        // The text pointer is fetched before the byte count, which is the order SQLite requires
        // for a correct length.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, i)));
    }
    }
}

QString SqlQuery::Text(int i) const
{
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL:
        return QString();
    case SQLITE_INTEGER:
        return QString::number(qint64(sqlite3_column_int64(m_stmt, i)));
    case SQLITE_FLOAT:
        // A float goes through QVariant to get Qt's text form of the number.
        return QVariant(sqlite3_column_double(m_stmt, i)).toString();
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, i));
        return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, i));
    }
    default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, i));
    }
    }
}

std::optional<QByteArrayView> SqlQuery::TextBytes(int i) const
{
    if (sqlite3_column_type(m_stmt, i) != SQLITE_TEXT)
        return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
    // The view points into SQLite's own buffer, which stays valid only until the next step or
    // finalize of this statement.
    return QByteArrayView(p, sqlite3_column_bytes(m_stmt, i));
}

QVariant SqlQuery::Value(const QString& column) const
{
    for (int i = 0; i < ColumnCount(); ++i) {
        // Names are compared case-insensitively and the first match wins. An unknown name gives a
        // null QVariant, the same as an SQL NULL.
        if (ColumnName(i).compare(column, Qt::CaseInsensitive) == 0)
            return Value(i);
    }
    return QVariant();
}
