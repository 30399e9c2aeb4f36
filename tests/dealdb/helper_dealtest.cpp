/*
 * Implements the test helpers declared beside it: a recording store writer that inserts each deal
 * row through DealRows::Insert and then places the document under the period folder, a TestDealDb
 * that logs rollbacks before running them, and free functions that make base folders, open period
 * files, read rows and seed deals inside one transaction. Every placement keeps one order: build
 * the stored name, resolve its path, take a digest, insert the row, and only then touch the period
 * folder, so a refused row leaves no item there. The SQLite hooks are registered once as an auto
 * extension, reach each connection opened afterwards, and share file-scope state with the setter
 * functions below them.
 */
#include "DealTestSupport.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealRows.h"
#include "testsupport/TestEnv.h"

#include <QDirIterator>
#include <QUuid>
#include <algorithm>
#include <sqlite3.h>

namespace {

// Prefix for most placement failures; the specific reason is appended after it.
const QString kCopyError = QStringLiteral("NG:CopyTo Error: ");

// Gives the name kept in Call::writer; a kind outside the four cases gives an empty string.
QString writerName(StoreWriterKind kind)
{
    switch (kind) {
    case StoreWriterKind::FileTsaOff:
        return QStringLiteral("FileOff");
    case StoreWriterKind::FileTsaOn:
        return QStringLiteral("FileOn");
    case StoreWriterKind::FolderTsaOff:
        return QStringLiteral("FolderOff");
    case StoreWriterKind::FolderTsaOn:
        return QStringLiteral("FolderOn");
    }
    return QString();
}

// cleanPath drops a trailing slash first, so a folder path still yields its last component rather
// than an empty name.
QString itemName(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

// Builds recordNo_dealDate_partner_price, e.g. record 20240401090909, date 2024-04-01, partner
// Acme, price 10 gives "20240401090909_2024-04-01_Acme_10", the stem the deletion tests rebuild by
// hand.
QString stemOf(const StoreTarget& target, const DealFields& deal)
{
    return target.recordNo + QLatin1Char('_') + deal.dealDate + QLatin1Char('_') + deal.dealPartner + QLatin1Char('_')
        + QString::number(deal.dealPrice);
}

// Matches any entry whose name starts with ts_ in any letter case, file or folder alike.
bool isTimeStampedPdfName(const QString& name) { return name.startsWith(QLatin1String("ts_"), Qt::CaseInsensitive); }

// The stand-in for a folder's archive: every file's relative path and bytes,
// in name order, so that equal folders give equal digests and different ones not.
bool writeStandInArchive(const QString& folder, const QString& archive)
{
    // A document that is not a folder fails here, and placeFolder reports it as a compress error.
    if (!QFileInfo(folder).isDir())
        return false;
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // Sorting makes the bytes independent of the iterator's order, so the same folder always gives
    // the same digest.
    files.sort();
    QByteArray bytes("stand-in archive\n");
    for (const QString& file : files)
        bytes += file.toUtf8() + '\n' + TestEnv::ReadFile(folder + QLatin1Char('/') + file) + '\n';
    return TestEnv::WriteFile(archive, bytes);
}

// The digest tag to record: the one given, or that of the file stored.
DigestResult digestOf(const QString& hash, const QString& file)
{
    // A deal that already carries a hash is recorded with it unchanged, and the file is not read.
    if (!hash.isEmpty())
        return { hash, QString() };
    return GetFileSHA256(file);
}

// Keeps only the text after the document's last dot as extension, or none when there is no dot:
// "doc.pdf" becomes stem + ".pdf". The row goes in before the copy, so a refused insert leaves the
// period folder untouched; a failed copy returns a failure while the inserted row stays in the
// caller's transaction.
StoreResult placeFile(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    const QString name = itemName(deal.document);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString filePath = stemOf(target, deal) + (dot < 0 ? QString() : name.mid(dot));
    const StoredPathResult placed = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!placed.ok())
        return StoreResult::Failed(kCopyError + placed.error);
    const DigestResult digest = digestOf(deal.hash, deal.document);
    if (!digest.ok())
        return StoreResult::Failed(kCopyError + digest.error);
    // An empty result means the row was inserted; any other text is returned as the failure
    // without the copy prefix.
    const QString inserted = DealRows::Insert(target.db, target.recordNo, deal, filePath, digest.tag, isUpdate);
    if (!inserted.isEmpty())
        return StoreResult::Failed(inserted);
    if (!QFile::copy(deal.document, placed.path))
        return StoreResult::Failed(kCopyError + QStringLiteral("copy"));
    return StoreResult::Placed(placed.path);
}

// The row's FilePath is stem + "\" + document name, while the item on disk is a folder named stem
// holding the document and ts_<name without extension>.pdf; for doc.pdf that is stem\doc.pdf and
// ts_doc.pdf.
StoreResult placeTimeStampedFile(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    const QString stem = stemOf(target, deal);
    const QString name = itemName(deal.document);
    const StoredPathResult folder = StoredItemPath(target.baseFolderPath, target.period, stem);
    if (!folder.ok())
        return StoreResult::Failed(QStringLiteral("NG:CreateFolder Error: ") + folder.error);
    const DigestResult digest = digestOf(deal.hash, deal.document);
    if (!digest.ok())
        return StoreResult::Failed(kCopyError + digest.error);
    const QString inserted
        = DealRows::Insert(target.db, target.recordNo, deal, stem + QLatin1Char('\\') + name, digest.tag, isUpdate);
    if (!inserted.isEmpty())
        return StoreResult::Failed(inserted);
    // An existing item of the stem's name is refused rather than reused, after the row is already
    // inserted.
    if (QFileInfo::exists(folder.path) || !QDir().mkpath(folder.path))
        return StoreResult::Failed(QStringLiteral("NG:CreateFolder Error: mkdir"));
    if (!TestEnv::WriteFile(folder.path + QStringLiteral("/ts_") + RemoveExtension(name) + QStringLiteral(".pdf"),
            "%PDF-1.4 stand-in\n")
        || !QFile::copy(deal.document, folder.path + QLatin1Char('/') + name)) {
        // Removes the half-made folder on a failed write or copy; the inserted row is left to the
        // caller's transaction.
        QDir(folder.path).removeRecursively();
        return StoreResult::Failed(kCopyError + QStringLiteral("copy"));
    }
    return StoreResult::Placed(folder.path);
}

StoreResult placeFolder(const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    const QString filePath = stemOf(target, deal) + QStringLiteral(".zip");
    const StoredPathResult placed = StoredItemPath(target.baseFolderPath, target.period, filePath);
    if (!placed.ok())
        return StoreResult::Failed(kCopyError + placed.error);
    // Made outside the period folder first, like the real archive, so that a
    // refused row leaves nothing there.
    const QString archive = TestEnv::Root() + QStringLiteral("/stand-in-archives/")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    // Fails when the document is not a folder, before any row exists.
    if (!writeStandInArchive(deal.document, archive))
        return StoreResult::Failed(QStringLiteral("NG:CompressFolder Error: ") + deal.document);
    const DigestResult digest = digestOf(deal.hash, archive);
    // Digest and insert failures share one variable so the single cleanup below removes the
    // temporary archive on every failing path.
    QString failure;
    if (!digest.ok())
        failure = QStringLiteral("NG:CompressFolder Error: ") + digest.error;
    else
        failure = DealRows::Insert(target.db, target.recordNo, deal, filePath, digest.tag, isUpdate);
    // The archive moves into the period folder only after its row is in; QFile::rename does not
    // overwrite, so an existing item of that name fails as "move".
    if (failure.isEmpty() && !QFile::rename(archive, placed.path))
        failure = kCopyError + QStringLiteral("move");
    if (!failure.isEmpty()) {
        QFile::remove(archive);
        return StoreResult::Failed(failure);
    }
    return StoreResult::Placed(placed.path);
}

} // namespace

// Records every call first, including those answered from the queue, so tests see exactly what the
// deal database asked for.
StoreResult RecordingWriter::WriteDeal(
    StoreWriterKind kind, const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate)
{
    // Only the raw pointer of the connection is kept, for identity comparisons; it is not kept
    // alive by the record.
    calls.append({ writerName(kind), target.db.get(), target.recordNo, target.baseFolderPath, target.period, deal,
        previouslyTimeStamped, isUpdate });
    if (!scriptedAnswers.isEmpty()) {
        // Written as-is: the deal database gets the text without any item placed.
        return { scriptedAnswers.dequeue(), QString() };
    }
    // With no queued answer the call is served like Place.
    return Place(kind, target, deal, isUpdate);
}

StoreResult RecordingWriter::Place(
    StoreWriterKind kind, const StoreTarget& target, const DealFields& deal, bool isUpdate)
{
    switch (kind) {
    case StoreWriterKind::FileTsaOff:
        return placeFile(target, deal, isUpdate);
    case StoreWriterKind::FileTsaOn:
        return placeTimeStampedFile(target, deal, isUpdate);
    case StoreWriterKind::FolderTsaOff:
        return placeFolder(target, deal, isUpdate);
    // The folder writer with time stamping has no placement and falls through to the failure
    // below, as would a kind outside the enum.
    case StoreWriterKind::FolderTsaOn:
        break;
    }
    return StoreResult::Failed(QStringLiteral("NG:Failed to TimeStamp Error"));
}

// Looks at the document's siblings, not the document itself: /x/doc.pdf counts as previously
// time-stamped when /x holds any entry starting with ts_.
bool RecordingWriter::CheckPreviouslyTimeStampedFile(const QString& document)
{
    const QString parent = QFileInfo(QDir::cleanPath(document)).absolutePath();
    const QStringList names
        = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.cbegin(), names.cend(), isTimeStampedPdfName);
}

// The writer is a member, so the pointer handed over stays valid for the database's whole life.
TestDealDb::TestDealDb() { SetStoreWriter(&writer); }

void TestDealDb::RollBackInsertedFilePathRecord(
    const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo)
{
    // Logged before delegating, so a call is recorded even when the inherited rollback fails.
    rollbackCalls.append({ baseFolderPath, db.get(), period, recordNo });
    DealDatabase::RollBackInsertedFilePathRecord(baseFolderPath, db, period, recordNo);
}

char* toString(const DealFields& deal)
{
    const QStringList parts { deal.dealType, deal.dealDate, deal.dealName, deal.dealPartner, deal.dealRemark,
        QString::number(deal.dealPrice), deal.document, deal.hash, deal.regDate };
    // qstrdup allocates with new[], and QTest frees the string after printing it.
    return qstrdup(qPrintable(QLatin1Char('{') + parts.join(QStringLiteral(" | ")) + QLatin1Char('}')));
}

namespace DealTest {

// The folder name gets the first eight characters of a fresh UUID so tests never share a base. A
// password already set is kept; a period whose database cannot be created only logs a warning.
QString MakeBase(TestDealDb& dealDb, const QStringList& periods)
{
    const QString base = TestEnv::Root() + QStringLiteral("/base-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QLatin1Char('/');
    QDir().mkpath(base);
    dealDb.base = base;
    if (dealDb.DbPassword.isEmpty())
        dealDb.DbPassword = kPassword;
    for (const QString& p : periods) {
        QDir().mkpath(base + p);
        const QString r = dealDb.CreateDatabaseFile(p);
        if (r != QLatin1String("OK"))
            qWarning("CreateDatabaseFile(%s): %s", qPrintable(p), qPrintable(r));
    }
    return base;
}

DbConnection OpenPeriodFile(TestDealDb& dealDb, const QString& period)
{
    QString error;
    // The open error is discarded; callers see only a null connection.
    return SqlDatabase::Open(dealDb.GetDatabaseFile(period), DeriveRawDatabaseKey(dealDb.DbPassword), false, &error);
}

QList<QVariantMap> Rows(TestDealDb& dealDb, const QString& period)
{
    const DbConnection db = OpenPeriodFile(dealDb, period);
    // A file that cannot be opened reads as no rows, the same as an empty period.
    return db ? TestEnv::AllDeals(*db) : QList<QVariantMap>();
}

// Scans the rows one by one; an absent NO gives an empty map.
QVariantMap Row(TestDealDb& dealDb, const QString& period, const QString& no)
{
    for (const QVariantMap& row : Rows(dealDb, period)) {
        if (row.value(QStringLiteral("NO")).toString() == no)
            return row;
    }
    return {};
}

QString SqlcipherQuery(const QString& file, const QByteArray& rawKey, const QString& sql, int* exitCode)
{
    QStringList args;
    // An empty key runs the tool without the key and page-size commands; otherwise the key goes in
    // hex form and the page size matches SqlDatabase's.
    if (!rawKey.isEmpty())
        args << QStringLiteral("-cmd")
             << QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(rawKey.toHex()) + QStringLiteral("'\";")
             << QStringLiteral("-cmd")
             << QStringLiteral("PRAGMA cipher_page_size = %1;").arg(SqlDatabase::kCipherPageSize);
    args << file << sql;
    return TestEnv::RunText(QStringLiteral("sqlcipher"), args, exitCode).trimmed();
}

QString Register(
    TestDealDb& dealDb, const QString& period, const QString& document, const QString& partner, qint64 price)
{
    return InTransaction(dealDb, period, [&](const DbConnection& db) {
        // The remaining text arguments are empty and the final flag is false.
        return dealDb.InsertDeal(db, dealDb.base, period, QStringLiteral("領収書"), QStringLiteral("2024-04-01"),
            QStringLiteral("name"), partner, QString(), price, document, QString(), QString(), false);
    });
}

QString Seed(TestDealDb& dealDb, const QString& period, const QString& no, const QString& document,
    const QString& partner, qint64 price, const QString& remark, StoreWriterKind kind)
{
    const DealFields deal = MakeDealFields(QStringLiteral("領収書"), QStringLiteral("2024-04-01"),
        QStringLiteral("name"), partner, remark, price, document, QString(), QString());
    return InTransaction(dealDb, period, [&](const DbConnection& db) {
        // Place skips both calls and scriptedAnswers, so seeded deals never show up in what a test
        // expects of writer.calls.
        return dealDb.writer.Place(kind, { db, no, dealDb.base, period }, deal).text;
    });
}

QString WriteBareRow(TestDealDb& dealDb, const QString& period, const QString& no)
{
    return InTransaction(dealDb, period, [&](const DbConnection& db) {
        // A failed Exec returns the connection's own error text as the result.
        return db->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { no }) ? QStringLiteral("OK")
                                                                                   : db->ErrorMessage();
    });
}

void Fixture::Start(const QStringList& periods)
{
    // A new object each time, so the writer's records and rollbackCalls start empty.
    dealDb = std::make_unique<TestDealDb>();
    dealDb->SetUi(&fake);
    fake.messages.clear();
    base = MakeBase(*dealDb, periods);
}

bool Fixture::StartWithDocument(const QStringList& periods, const QString& docName, const QByteArray& bytes)
{
    Start(periods);
    // Places the document in the base folder's parent, outside every period folder: base
    // ".../base-1a2b3c4d/" gives ".../doc.pdf".
    doc = base + QStringLiteral("../") + docName;
    return WriteFile(doc, bytes);
}

DbConnection MakeOddPeriod(TestDealDb& dealDb, const QString& period, const QString& createTable)
{
    QDir().mkpath(dealDb.base + period);
    QString error;
    auto db = SqlDatabase::Open(
        dealDb.base + period + QStringLiteral("/Kestrovan.db"), DeriveRawDatabaseKey(dealDb.DbPassword), true, &error);
    // A failed open or table creation both give null, with no reason kept.
    if (!db || !db->Exec(createTable))
        return nullptr;
    return db;
}

namespace {

    // Empty means no INSERT is refused.
    QString refusedTable;
    std::function<void()> dealsUpdateAction;

    int authorize(void*, int action, const char* table, const char*, const char*, const char*)
    {
        // Only INSERT actions are checked, by table name in any letter case; denying makes the
        // statement fail when it is prepared.
        if (action == SQLITE_INSERT && table && !refusedTable.isEmpty()
            && QString::fromUtf8(table).compare(refusedTable, Qt::CaseInsensitive) == 0)
            return SQLITE_DENY;
        return SQLITE_OK;
    }

    void updated(void*, int op, const char*, const char* table, sqlite3_int64)
    {
        // The table name is compared exactly, so only "Deals" in that case triggers the action.
        if (op != SQLITE_UPDATE || !dealsUpdateAction || qstrcmp(table, "Deals") != 0)
            return;
        // Taken out and cleared before running, so the action fires once and may itself update
        // Deals without running again.
        const auto action = std::move(dealsUpdateAction);
        dealsUpdateAction = nullptr;
        action();
    }

    int connectionsOpened = 0;

    // Runs for each connection opened after registration, counting it and attaching both hooks.
    int hookConnection(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        ++connectionsOpened;
        sqlite3_set_authorizer(db, &authorize, nullptr);
        sqlite3_update_hook(db, &updated, nullptr);
        return SQLITE_OK;
    }

} // namespace

void InstallSqlHooks()
{
    // The static makes repeated calls register the extension only once per process; a failed
    // registration stops the test run.
    static const bool installed = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hookConnection)) == SQLITE_OK;
    if (!installed)
        qFatal("cannot install the SQLite test hooks");
}

void RefuseInsertsInto(const QString& table) { refusedTable = table; }

void OnNextDealsUpdate(std::function<void()> action) { dealsUpdateAction = std::move(action); }

int ConnectionsOpened() { return connectionsOpened; }

} // namespace DealTest
