#pragma once

#include "core/InstallSecrets.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/DealFields.h"
#include "dealdb/StoreWriter.h"
#include "testsupport/DealTransaction.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QQueue>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

// The deal database's store writer in these tests: no document store is
// linked. Every call is recorded; a queued answer makes the next call return
// it without writing anything. Otherwise it inserts the row and places the item
// with the names and digests the real writers use: a file is copied, a folder
// becomes a stand-in "<stem>.zip" (not a ZIP archive), and time stamping is
// stood in for by a deal folder holding the document and a "ts_" PDF that is
// not signed. A previously time-stamped document is placed like any other,
// and the folder writer with time stamping always fails.
class RecordingWriter : public StoreWriter {
public:
    struct Call {
        QString writer; // "FileOff", "FileOn", "FolderOff" or "FolderOn"
        SqlDatabase* db = nullptr;
        QString recordNo;
        QString baseFolderPath;
        QString period;
        DealFields deal;
        bool previouslyTimeStamped = false;
        bool isUpdate = false;
    };

    QList<Call> calls;
    QQueue<QString> scriptedAnswers;

    [[nodiscard]] StoreResult WriteDeal(StoreWriterKind kind, const StoreTarget& target, const DealFields& deal,
        bool previouslyTimeStamped, bool isUpdate) override;
    // True when the document's folder holds a "ts_" item.
    bool CheckPreviouslyTimeStampedFile(const QString& document) override;

    // Inserts the row and places the item like WriteDeal, but neither records
    // the call nor takes a queued answer: for deals a test sets up itself.
    [[nodiscard]] StoreResult Place(
        StoreWriterKind kind, const StoreTarget& target, const DealFields& deal, bool isUpdate = false);
};

// The deal database over a base folder of the test's own, with a
// RecordingWriter as its store writer; also records every rollback of a
// moved deal's row before doing it.
class TestDealDb : public DealDatabase {
public:
    struct RollbackCall {
        QString baseFolderPath;
        SqlDatabase* db = nullptr;
        QString period;
        QString recordNo;
    };

    TestDealDb();

    QString base; // ends with "/"
    RecordingWriter writer;
    QList<RollbackCall> rollbackCalls;

    QString PreferencesBaseFolderPath() const override { return base; }
    void RollBackInsertedFilePathRecord(
        const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo) override;
};

// Lets QCOMPARE show the deals it compares.
char* toString(const DealFields& deal);

namespace DealTest {

inline const QString kPassword = QStringLiteral("test database key 0123");

// Makes a fresh base folder (ending with "/") under the test root with the given periods and databases.
QString MakeBase(TestDealDb& dealDb, const QStringList& periods);

using TestEnv::ReadFile;
using TestEnv::WriteFile;

// A connection of the test's own to the period's file under the deal
// database's key, without ConnectDB's notice and index; null when it fails.
DbConnection OpenPeriodFile(TestDealDb& dealDb, const QString& period);

// Rows of Deals (column -> value), ordered by NO, read through a connection of the test's own.
QList<QVariantMap> Rows(TestDealDb& dealDb, const QString& period);
QVariantMap Row(TestDealDb& dealDb, const QString& period, const QString& no);

// Runs the sqlcipher command-line tool with the installation key on a file; gives its stdout.
QString SqlcipherQuery(const QString& file, const QByteArray& rawKey, const QString& sql, int* exitCode = nullptr);

using TestEnv::InTransaction;

// Inserts a deal (deal date 2024-04-01, type 領収書, name "name") through the
// deal database (no time stamping) and commits; returns the result text.
QString Register(
    TestDealDb& dealDb, const QString& period, const QString& document, const QString& partner, qint64 price);

// Stores a deal under a chosen record number with the writer of that kind
// (deal date 2024-04-01, type 領収書, name "name"), without recording the call,
// and commits; "OK" or the failure.
QString Seed(TestDealDb& dealDb, const QString& period, const QString& no, const QString& document,
    const QString& partner, qint64 price, const QString& remark = QString(),
    StoreWriterKind kind = StoreWriterKind::FileTsaOff);

// The common state of the deal database tests: a TestDealDb over a fresh base
// folder, its message boxes scripted by `fake`, the time of day set by `clock`.
// Start() from init(), dealDb.reset() from cleanup().
struct Fixture {
    FakeUiServices fake;
    FakeWallClock clock;
    std::unique_ptr<TestDealDb> dealDb;
    QString base;
    QString doc;

    // A new deal database over a new base folder with these periods.
    void Start(const QStringList& periods);
    // The same, plus `doc` written beside the base folder under this name.
    bool StartWithDocument(const QStringList& periods, const QString& docName, const QByteArray& bytes);
};

// Makes a period whose database (under the deal database's key) has only this
// table in place of the real schema; null when it could not be made.
DbConnection MakeOddPeriod(TestDealDb& dealDb, const QString& period, const QString& createTable);

using TestEnv::Listing;

// Inserts a row holding only this NO on a new connection and commits: "OK",
// or why not. It fails while another connection still holds the file.
QString WriteBareRow(TestDealDb& dealDb, const QString& period, const QString& no);

// Hooks on every SQLite connection that this process opens once
// InstallSqlHooks has run, to make a step fail that nothing else reaches.
void InstallSqlHooks();
// INSERTs into this table are refused when prepared ("not authorized"); empty: none.
void RefuseInsertsInto(const QString& table);
// Runs once, inside the next UPDATE of a row of Deals, on whichever connection.
void OnNextDealsUpdate(std::function<void()> action);
// How many SQLite connections this process has opened since InstallSqlHooks.
int ConnectionsOpened();

} // namespace DealTest
