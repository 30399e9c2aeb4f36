#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class SqlQuery;

// One open SQLite (SQLCipher) connection. Values reach statements only as
// bound parameters. Closed by whoever opened it (Close, or destruction).
class SqlDatabase {
public:
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // SQLCipher page size of every keyed database. It is part of the file
    // format: SQLCipher does not store it in the file, so a file can only be
    // read with the size it was written with (the sqlcipher tool needs
    // "PRAGMA cipher_page_size" after the key as well). Large pages keep the
    // per-page decryption and HMAC check of a full scan cheap.
    static constexpr int kCipherPageSize = 65536;

    // Opens (creating when create is true) the database file. rawKey, when not
    // empty, is the 32-byte raw SQLCipher key, and the connection uses
    // kCipherPageSize. Returns null and sets *error on failure.
    static std::shared_ptr<SqlDatabase> Open(
        const QString& path, const QByteArray& rawKey, bool create, QString* error);
    // A database without a file.
    static std::shared_ptr<SqlDatabase> OpenInMemory(QString* error);

    // Runs one statement with bound values (positional "?" placeholders).
    [[nodiscard]] bool Exec(const QString& sql, const QVariantList& values = {});
    // Runs a statement and gives its result rows.
    [[nodiscard]] std::unique_ptr<SqlQuery> Query(const QString& sql, const QVariantList& values = {});

    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    int Changes() const;

    bool Begin();
    // A failed COMMIT rolls the transaction back, so the transaction always ends.
    // The fault points "commit.before" and "commit.after" lie on either side of
    // the COMMIT of an open transaction; "commit.after" comes before any work
    // handed to OnTransactionEnded.
    bool Commit();
    bool Rollback();
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    bool InTransaction() const;

    // Work to do when the transaction now open on this connection ends, either
    // way: handler gets true when it was committed. It runs once, in the order
    // given, after the end; the connection is still open then unless Close
    // ended the transaction. Ignored when no transaction is open.
    void OnTransactionEnded(std::function<void(bool committed)> handler);

    // The message of the last failed call (the database's own text).
    QString ErrorMessage() const { return m_error; }
    // The SQLite primary result code of that failure (SQLITE_BUSY, SQLITE_NOTADB, ...);
    // SQLITE_OK (0) after a call that succeeded.
    int ErrorCode() const { return m_errorCode; }
    QString Path() const { return m_path; }
    sqlite3* Handle() const { return m_db; }

private:
    SqlDatabase() = default;
    // Runs one statement to its end without settling the transaction.
    bool execStatement(const QString& sql, const QVariantList& values);
    void settleTransaction();
    static void rollbackHook(void* self);
    bool m_rolledBack = false;
    sqlite3* m_db = nullptr;
    std::vector<std::function<void(bool committed)>> m_endHandlers;
    QString m_error;
    int m_errorCode = 0;
    QString m_path;
    friend class SqlQuery;
};

// A prepared statement stepped row by row.
class SqlQuery {
public:
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    // Steps to the next row; false at the end or on error (see HasError).
    bool Next();
    bool HasError() const { return m_failed; }
    int ColumnCount() const;
    QString ColumnName(int i) const;
    // NULL gives an invalid (null) QVariant; integers qint64; text QString; blobs QByteArray.
    QVariant Value(int i) const;
    QVariant Value(const QString& column) const;
    // Value(i).toString() without the QVariant on the way: for reading many rows.
    QString Text(int i) const;
    // The UTF-8 bytes of a text value, valid until the next row; nothing for
    // NULL and values of other kinds.
    std::optional<QByteArrayView> TextBytes(int i) const;

private:
    friend class SqlDatabase;
    SqlQuery(SqlDatabase* db, sqlite3_stmt* stmt)
        : m_db(db)
        , m_stmt(stmt)
    {
    }
    SqlDatabase* m_db;
    sqlite3_stmt* m_stmt;
    bool m_failed = false;
};

// A connection to one period database, shared by whoever works on it.
using DbConnection = std::shared_ptr<SqlDatabase>;
