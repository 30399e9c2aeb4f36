#pragma once

#include "core/InstallSecrets.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "store/DocumentStore.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QQueue>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

// The application object's data layer over a base folder of the test's own,
// with the real store writers underneath. Every writer call is recorded; a
// queued answer makes the next writer return it without writing anything.
// The writers with time stamping are stood in for by a writer that lays out a
// time-stamped deal folder (document plus "ts_" PDF) without signing.
class TestStore : public DocumentStore {
public:
    struct WriterCall {
        QString writer;
        QString recordNo;
        QString baseFolderPath;
        QString period;
        QString dealType, dealDate, dealName, dealPartner, dealRemark;
        qint64 dealPrice = 0;
        QString document;
        QString hash;
        bool previouslyTimeStamped = false;
        QString regDate;
        bool isUpdate = false;
    };
    struct RollbackCall {
        QString baseFolderPath;
        SqlDatabase* db = nullptr;
        QString period;
        QString recordNo;
    };

    QString base; // ends with "/"
    QList<WriterCall> writerCalls;
    QQueue<QString> scriptedAnswers;
    QList<RollbackCall> rollbackCalls;

    QString GetBaseFolderPath() override { return base; }

    QString InsertDealForFileUnderTSAOff(const DbConnection& db, const QString& no, const QString& b, const QString& p,
        const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r, qint64 pr,
        const QString& doc, const QString& h, bool ts, const QString& reg, bool upd) override;
    QString InsertDealForFileUnderTSAOn(const DbConnection& db, const QString& no, const QString& b, const QString& p,
        const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r, qint64 pr,
        const QString& doc, const QString& h, bool ts, const QString& reg, bool upd) override;
    QString InsertDealForFolderUnderTSAoff(const DbConnection& db, const QString& no, const QString& b,
        const QString& p, const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r,
        qint64 pr, const QString& doc, const QString& h, bool ts, const QString& reg, bool upd) override;
    QString InsertDealForFolderUnderTSAon(const DbConnection& db, const QString& no, const QString& b, const QString& p,
        const QString& t, const QString& d, const QString& n, const QString& pa, const QString& r, qint64 pr,
        const QString& doc, const QString& h, bool ts, const QString& reg, bool upd) override;
    void RollBackInsertedFilePathRecord(
        const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo) override;

private:
    bool record(const QString& writer, const QString& no, const QString& b, const QString& p, const QString& t,
        const QString& d, const QString& n, const QString& pa, const QString& r, qint64 pr, const QString& doc,
        const QString& h, bool ts, const QString& reg, bool upd, QString* answer);
};

namespace DealTest {

inline const QString kPassword = QStringLiteral("test database key 0123");

// Makes a fresh base folder (ending with "/") under the test root with the given periods and databases.
QString MakeBase(TestStore& store, const QStringList& periods);

using TestEnv::ReadFile;
using TestEnv::WriteFile;

// Rows of Deals (column -> value), ordered by NO, read through a connection of the test's own.
QList<QVariantMap> Rows(TestStore& store, const QString& period);
QVariantMap Row(TestStore& store, const QString& period, const QString& no);

// Runs the sqlcipher command-line tool with the installation key on a file; gives its stdout.
QString SqlcipherQuery(const QString& file, const QByteArray& rawKey, const QString& sql, int* exitCode = nullptr);

// Runs an action in a transaction on a new connection to the period's
// database: committed when its result starts with "OK", else rolled back.
// Returns the action's result, or why connecting, beginning or committing failed.
QString InTransaction(
    DocumentStore& store, const QString& period, const std::function<QString(const DbConnection&)>& action);

// Inserts a deal with the real writer (no time stamping) and commits; returns the result text.
QString Register(TestStore& store, const QString& period, const QString& document, const QString& partner, qint64 price,
    const QString& name = QStringLiteral("name"), const QString& remark = QString());

// Waits until the clock gives a record number not given out before by this helper.
void WaitForFreshNumber(TestStore& store);

// Stores a deal under a chosen record number with the real writer (file, no
// time stamping, deal date 2024-04-01, type 領収書) and commits; "OK" or the failure.
QString Seed(TestStore& store, const QString& period, const QString& no, const QString& document,
    const QString& partner, qint64 price, const QString& remark = QString());

// The common state of the data-layer tests: a TestStore over a fresh base
// folder, its message boxes scripted by `fake`. Start() from init(),
// store.reset() from cleanup().
struct Fixture {
    FakeUiServices fake;
    std::unique_ptr<TestStore> store;
    QString base;
    QString doc;

    // A new store over a new base folder with these periods.
    void Start(const QStringList& periods);
    // The same, plus `doc` written beside the base folder under this name.
    bool StartWithDocument(const QStringList& periods, const QString& docName, const QByteArray& bytes);
};

// Makes a period whose database (under the store's key) has only this table
// in place of the real schema; null when it could not be made.
DbConnection MakeOddPeriod(TestStore& store, const QString& period, const QString& createTable);

using TestEnv::Listing;

// Hooks on every SQLite connection that this process opens once
// InstallSqlHooks has run, to make a step fail that nothing else reaches.
void InstallSqlHooks();
// INSERTs into this table are refused when prepared ("not authorized"); empty: none.
void RefuseInsertsInto(const QString& table);
// Runs once, inside the next UPDATE of a row of Deals, on whichever connection.
void OnNextDealsUpdate(std::function<void()> action);

} // namespace DealTest
