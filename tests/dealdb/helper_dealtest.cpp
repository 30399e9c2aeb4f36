#include "DealTestSupport.h"

#include "core/StoredPath.h"
#include "testsupport/TestEnv.h"

#include <QThread>
#include <QUuid>
#include <sqlite3.h>

bool TestStore::record(const QString& writer, const QString& no, const QString& b, const QString& p, const QString& t,
    const QString& d, const QString& n, const QString& pa, const QString& r, qint64 pr, const QString& doc,
    const QString& h, bool ts, const QString& reg, bool upd, QString* answer)
{
    writerCalls.append({ writer, no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd });
    if (scriptedAnswers.isEmpty())
        return false;
    *answer = scriptedAnswers.dequeue();
    return true;
}

QString TestStore::InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& no, const QString& b,
    const QString& p, const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r,
    qint64 pr, const QString& doc, const QString& h, bool ts, const QString& reg, bool upd)
{
    QString answer;
    if (record(QStringLiteral("FileOff"), no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd, &answer))
        return answer;
    return DocumentStore::InsertDealForFileUnderTSAOff(db, no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd);
}

QString TestStore::InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& no, const QString& b,
    const QString& p, const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r,
    qint64 pr, const QString& doc, const QString& h, bool ts, const QString& reg, bool upd)
{
    QString answer;
    if (record(QStringLiteral("FolderOff"), no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd, &answer))
        return answer;
    return DocumentStore::InsertDealForFolderUnderTSAoff(db, no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd);
}

QString TestStore::InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& no, const QString& b,
    const QString& p, const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r,
    qint64 pr, const QString& doc, const QString& h, bool ts, const QString& reg, bool upd)
{
    QString answer;
    if (record(QStringLiteral("FileOn"), no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd, &answer))
        return answer;
    // The layout of a time-stamped deal, without a real signature.
    const QString stem = StoreItemStem(no, d, pa, pr);
    const QString name = QFileInfo(doc).fileName();
    const QString filePath = stem + QLatin1Char('\\') + name;
    const StoredPathResult folder = StoredItemPath(b, p, stem);
    if (!folder.ok())
        return QStringLiteral("NG:CreateFolder Error: ") + folder.error;
    QString tag = h;
    if (tag.isEmpty())
        tag = GetFileSHA256(doc).tag;
    const QString inserted = InsertDealRow(db, no, t, d, n, pa, r, pr, filePath, tag, reg, upd);
    if (!inserted.isEmpty())
        return inserted;
    if (!QDir().mkpath(folder.path))
        return QStringLiteral("NG:CreateFolder Error: mkdir");
    if (!DealTest::WriteFile(folder.path + QStringLiteral("/ts_") + RemoveExtension(name) + QStringLiteral(".pdf"),
            "%PDF-1.4 stand-in\n"))
        return QStringLiteral("NG:tsaPDF.CopyTo Error: write");
    if (!QFile::copy(doc, folder.path + QLatin1Char('/') + name))
        return QStringLiteral("NG:CopyTo Error: copy");
    return QStringLiteral("OK");
}

QString TestStore::InsertDealForFolderUnderTSAon(const DbConnection&, const QString& no, const QString& b,
    const QString& p, const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r,
    qint64 pr, const QString& doc, const QString& h, bool ts, const QString& reg, bool upd)
{
    QString answer;
    if (record(QStringLiteral("FolderOn"), no, b, p, t, d, n, pa, r, pr, doc, h, ts, reg, upd, &answer))
        return answer;
    return QStringLiteral("NG:Failed to TimeStamp Error");
}

void TestStore::RollBackInsertedFilePathRecord(
    const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo)
{
    rollbackCalls.append({ baseFolderPath, db.get(), period, recordNo });
    DocumentStore::RollBackInsertedFilePathRecord(baseFolderPath, db, period, recordNo);
}

namespace DealTest {

QString MakeBase(TestStore& store, const QStringList& periods)
{
    const QString base = TestEnv::Root() + QStringLiteral("/base-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('/');
    QDir().mkpath(base);
    store.base = base;
    if (store.DbPassword.isEmpty())
        store.DbPassword = kPassword;
    for (const QString& p : periods) {
        QDir().mkpath(base + p);
        const QString r = store.CreateDatabaseFile(p);
        if (r != QLatin1String("OK"))
            qWarning("CreateDatabaseFile(%s): %s", qPrintable(p), qPrintable(r));
    }
    return base;
}

QList<QVariantMap> Rows(TestStore& store, const QString& period)
{
    QList<QVariantMap> rows;
    QString error;
    auto db = SqlDatabase::Open(store.GetDatabaseFile(period), DeriveRawDatabaseKey(store.DbPassword), false, &error);
    if (!db)
        return rows;
    auto q = db->Query(QStringLiteral("select * from Deals order by NO"));
    while (q && q->Next()) {
        QVariantMap row;
        for (int i = 0; i < q->ColumnCount(); ++i)
            row.insert(q->ColumnName(i), q->Value(i));
        rows << row;
    }
    return rows;
}

QVariantMap Row(TestStore& store, const QString& period, const QString& no)
{
    for (const QVariantMap& row : Rows(store, period)) {
        if (row.value(QStringLiteral("NO")).toString() == no)
            return row;
    }
    return {};
}

QString SqlcipherQuery(const QString& file, const QByteArray& rawKey, const QString& sql, int* exitCode)
{
    QProcess p;
    QStringList args;
    if (!rawKey.isEmpty())
        args << QStringLiteral("-cmd")
             << QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(rawKey.toHex()) + QStringLiteral("'\";")
             << QStringLiteral("-cmd")
             << QStringLiteral("PRAGMA cipher_page_size = %1;").arg(SqlDatabase::kCipherPageSize);
    args << file << sql;
    p.start(QStringLiteral("sqlcipher"), args);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Register(TestStore& store, const QString& period, const QString& document, const QString& partner, qint64 price,
    const QString& name, const QString& remark)
{
    WaitForFreshNumber(store);
    return InTransaction(store, period, [&](const DbConnection& db) {
        return store.InsertDeal(db, store.base, period, QStringLiteral("領収書"), QStringLiteral("2024-04-01"), name,
            partner, remark, price, document, QString(), QString(), false);
    });
}

QString InTransaction(
    DocumentStore& store, const QString& period, const std::function<QString(const DbConnection&)>& action)
{
    auto db = store.ConnectDB(period);
    if (!db)
        return store.FunctionError;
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

void WaitForFreshNumber(TestStore& store)
{
    static QString last;
    while (store.CreateNewNO(QString()) == last)
        QThread::msleep(20);
    last = store.CreateNewNO(QString());
}

QString Seed(TestStore& store, const QString& period, const QString& no, const QString& document,
    const QString& partner, qint64 price, const QString& remark)
{
    auto db = store.ConnectDB(period);
    if (!db)
        return store.FunctionError;
    if (!db->Begin())
        return db->ErrorMessage();
    const QString r = store.DocumentStore::InsertDealForFileUnderTSAOff(db, no, store.base, period,
        QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("name"), partner, remark, price,
        document, QString(), false, QString(), false);
    if (r != QLatin1String("OK")) {
        (void)db->Rollback();
        return r;
    }
    return db->Commit() ? r : db->ErrorMessage();
}

void Fixture::Start(const QStringList& periods)
{
    store = std::make_unique<TestStore>();
    store->SetUi(&fake);
    fake.messages.clear();
    base = MakeBase(*store, periods);
}

bool Fixture::StartWithDocument(const QStringList& periods, const QString& docName, const QByteArray& bytes)
{
    Start(periods);
    doc = base + QStringLiteral("../") + docName;
    return WriteFile(doc, bytes);
}

DbConnection MakeOddPeriod(TestStore& store, const QString& period, const QString& createTable)
{
    QDir().mkpath(store.base + period);
    QString error;
    auto db = SqlDatabase::Open(
        store.base + period + QStringLiteral("/Kestrovan.db"), DeriveRawDatabaseKey(store.DbPassword), true, &error);
    if (!db || !db->Exec(createTable))
        return nullptr;
    return db;
}

namespace {

    QString refusedTable;
    std::function<void()> dealsUpdateAction;

    int authorize(void*, int action, const char* table, const char*, const char*, const char*)
    {
        if (action == SQLITE_INSERT && table && !refusedTable.isEmpty()
            && QString::fromUtf8(table).compare(refusedTable, Qt::CaseInsensitive) == 0)
            return SQLITE_DENY;
        return SQLITE_OK;
    }

    void updated(void*, int op, const char*, const char* table, sqlite3_int64)
    {
        if (op != SQLITE_UPDATE || !dealsUpdateAction || qstrcmp(table, "Deals") != 0)
            return;
        const auto action = std::move(dealsUpdateAction);
        dealsUpdateAction = nullptr;
        action();
    }

    int hookConnection(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        sqlite3_set_authorizer(db, &authorize, nullptr);
        sqlite3_update_hook(db, &updated, nullptr);
        return SQLITE_OK;
    }

} // namespace

void InstallSqlHooks()
{
    static const bool installed = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hookConnection)) == SQLITE_OK;
    if (!installed)
        qFatal("cannot install the SQLite test hooks");
}

void RefuseInsertsInto(const QString& table) { refusedTable = table; }

void OnNextDealsUpdate(std::function<void()> action) { dealsUpdateAction = std::move(action); }

} // namespace DealTest
