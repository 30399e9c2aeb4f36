#pragma once

#include "core/AppState.h"
#include "core/Records.h"
#include "dealdb/DealFields.h"
#include "dealdb/SqlDatabase.h"
#include "dealdb/StoreWriter.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <optional>

// A search condition: SQL text with "?" placeholders and the values to bind
// to them, in order. Empty sql means "no condition".
struct SqlCondition {
    QString sql;
    QVariantList values;
    bool isEmpty() const { return sql.isEmpty(); }
};

// The deal database: period database files, record numbers and versions,
// inserting, correcting, moving and deleting deals, lookups, the search
// condition and the in-memory partner table. Part of the application object;
// the stored items are written by the StoreWriter it is handed.
class DealDatabase : public AppState {
public:
    DealDatabase();
    ~DealDatabase() override;

    // The in-memory partner database (table DealPartners), made at start-up.
    DbConnection InMDB;
    // Builds the in-memory partner database from the preference node InMDB
    // (names in storage form); null on any failure, a duplicate name included.
    DbConnection CreateInMDB();
    // The two partner tables of InMDB: the list itself, and the partner master
    // window's working copy while that window is open.
    enum class PartnerTable { DealPartners, TempTable };
    // Fills *names with the plain names of the table whose storage form contains
    // filter (LIKE "%" + EscapeText(filter) + "%", bound), in the database's
    // order; all names when filter is empty. "OK", or the database's message
    // (the names read before it stay).
    QString FilterPartnerNames(PartnerTable table, const QString& filter, QStringList* names);
    // The preferences entry of one period under BaseFolder (unset bounds
    // "未設定"); null when there is no BaseFolder, no entry of that name, or an
    // entry without text comes first.
    DealPeriodRef GetADealPeriod(const QString& name);
    // The same lookup, telling why there is no entry.
    struct PeriodEntryLookup {
        enum Status { Found, NoBaseFolder, EntryWithoutText, NotFound };
        Status status = NotFound;
        DealPeriodRef period; // set when Found
    };
    PeriodEntryLookup FindPeriodEntry(const QString& name);

    // Period database files. GetDatabaseFile gives the path of the period's
    // "Kestrovan.db" (whether it exists or not), or the empty text when there
    // is no base folder or the period name cannot be a folder name.
    QString GetDatabaseFile(const QString& period);
    // "OK" or the failure text. The database is built under a temporary name
    // in the period folder and appears under its own name only with its
    // schema committed; a failure leaves nothing behind.
    QString CreateDatabaseFile(const QString& period);
    // An open connection (no transaction begun) or null; FunctionError says why.
    DbConnection ConnectDB(const QString& period);
    // The same for the period of the base folder baseFolderPath (the one a
    // window shows), whatever the preferences name now. Only the opening is
    // held to that folder: a long run that lets the event loop go on between
    // rows holds nothing else that other windows do meanwhile.
    DbConnection ConnectDB(const QString& baseFolderPath, const QString& period);

    // What stands at a period database's path.
    enum class DatabaseFileState {
        Missing, // nothing
        // Begun and never finished (a crash while it was made): an empty file,
        // or a database that opens with the key and has no table Deals. It
        // holds no deal and is made again where a period's database is made.
        Unmade,
        Made, // a database with its table Deals
        // Anything else, never written over: not a regular file, not a
        // database under the key, or an empty file beside a journal that may
        // hold pages to restore.
        Other,
    };
    DatabaseFileState PeriodDatabaseState(const QString& period);
    // The same for a database file, with the raw key; touches nothing shared.
    static DatabaseFileState DatabaseFileStateOf(const QString& file, const QByteArray& rawKey);
    // Makes the period's database where it is Unmade, and where it is Missing
    // when createMissing is set: "OK" (also when there was nothing to make), or
    // the failure text of CreateDatabaseFile.
    QString MakePeriodDatabase(const QString& period, bool createMissing);
    // ConnectDB, once a database left Unmade has been made.
    DbConnection ConnectDBMade(const QString& period);

    // ConnectDB's work for a worker thread. PreparePeriodOpening, on the
    // thread that owns this object, takes what ConnectDB reads of it (the
    // database file and the key); ConnectQuietly then opens the file on any
    // thread, touching nothing shared and showing nothing. It gives the
    // connection, or ConnectDB's failure text in error, or keyRefused when the
    // file does not read as a database under the key: only ConnectDB, on the
    // owning thread, may then tell the user and try the file without the key.
    struct PeriodOpening {
        QString period;
        QString file;
        QByteArray rawKey;
    };
    PeriodOpening PreparePeriodOpening(const QString& period);
    struct QuietConnection {
        DbConnection db;
        QString error;
        bool keyRefused = false;
    };
    static QuietConnection ConnectQuietly(const PeriodOpening& opening);

    // Record numbers and inserting ("OK:" + record number, or the writer's text).
    QString CreateNewNO(const QString& replacedNo);
    QString InsertDeal(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const QString& dealType, const QString& dealDate, const QString& dealName, const QString& dealPartner,
        const QString& dealRemark, qint64 dealPrice, const QString& document, const QString& hash,
        const QString& regDate, bool isUpdate);

    // Corrections ("OK:" + the new version's record number, or the failure text).
    QString UpdateDeal(const DbConnection& db, const QString& changedItems, const QString& baseFolderPath,
        const QString& oldPeriod, const QString& newPeriod, const QString& recordNo, const QString& dealType,
        const QString& dealDate, const QString& dealName, const QString& dealPartner, const QString& dealRemark,
        qint64 dealPrice, const QString& document);
    QString UpdateDealinSamePeriod(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const QString& oldNo, const QString& dealType, const QString& dealDate, const QString& dealName,
        const QString& dealPartner, const QString& dealRemark, qint64 dealPrice, const QString& document,
        const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinSamePeriodForFile(const DbConnection& db, const QString& newNo, const QString& baseFolderPath,
        const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinSamePeriodForFolder(const DbConnection& db, const QString& newNo, const QString& baseFolderPath,
        const QString& period, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);
    QString UpdateDealinDifferentPeriod(const DbConnection& db, const QString& baseFolderPath, const QString& oldPeriod,
        const QString& newPeriod, const QString& oldNo, const QString& dealType, const QString& dealDate,
        const QString& dealName, const QString& dealPartner, const QString& dealRemark, qint64 dealPrice,
        const QString& document, const QString& hash, bool previouslyTimeStamped, const QString& regDate);

    // The same writes with the deal as one value. The positional entry points
    // above are thin entry points over these; a window that must take back what
    // was stored when its commit fails uses these, which also name the item placed.
    struct WriteResult {
        QString text; // "OK:" + record number, or the failure text
        QString recordNo; // the new row's record number when text begins with "OK"
        QString placedItem; // the item on disk the store writer placed for that row
        bool ok() const { return text.startsWith(QLatin1String("OK"), Qt::CaseInsensitive); }
    };
    // A new deal (a registration, or the new period's half of a move).
    [[nodiscard]] WriteResult StoreNewDeal(
        const DbConnection& db, const QString& baseFolderPath, const QString& period, const DealFields& deal);
    // A correction of recordNo; deal.hash and deal.regDate are taken from the
    // recorded version (the hash only while the document is not among changedItems).
    [[nodiscard]] WriteResult StoreCorrection(const DbConnection& db, const QString& changedItems,
        const QString& baseFolderPath, const QString& oldPeriod, const QString& newPeriod, const QString& recordNo,
        const DealFields& deal);

    // Lookups: {"RegDate", "Hash"} and {"DealDate", "DealPartner", "DealPrice"};
    // nothing after a failure (already shown in a message box).
    std::optional<QMap<QString, QString>> GetRegDateAndHash(const QString& period, const QString& recordNo);
    std::optional<QMap<QString, QString>> GetDealDatePartnerPrice(const QString& period, const QString& recordNo);
    // Removes the row a move inserted (inside the caller's transaction) and its stored file.
    virtual void RollBackInsertedFilePathRecord(
        const QString& baseFolderPath, const DbConnection& db, const QString& period, const QString& recordNo);

    // Deletion on a connection of its own; exactly "OK" or the failure text.
    QString DeleteDeal(const QString& baseFolderPath, const QString& period, const QString& recordNo,
        const QString& reason, const DbConnection& undoDb = nullptr, const QString& undoPeriod = QString(),
        const QString& undoNo = QString());

    // Crash safety of the period folders. Before anything of a write for a
    // record number reaches a period folder (a stored item placed, a deleted
    // deal's item renamed), the folder gets the marker ".kestrovan-pending-" +
    // record number. Once the write's transaction has ended, the folder's items
    // of that record number are made to follow the database and the marker
    // goes. RecoverInterruptedWrites, run at start-up, does the same for every
    // marker a crash left behind (finishing or undoing an interrupted move), and
    // removes our temporaries from the period folders and the dead runs'
    // temporary folders: in the preferences' base folder and in every other
    // base folder that a window's write recorded (PendingFolders) and that
    // exists; one that is gone stays recorded for a later start. Gives what it
    // could not repair, also shown in one message box; such a marker stays for
    // the next start.
    QStringList RecoverInterruptedWrites();
    // The same for one base folder, the one the user has just chosen, before
    // anything of it is listed. Markers of this run's open transactions are
    // left to them. Gives what it could not repair, also shown.
    QStringList SettleBaseFolder(const QString& baseFolderPath);
    // Records baseFolderPath for the start-up when it is not the preferences'
    // base folder; called before a write's first step reaches one of its
    // period folders (a document copied in, a marker, a database made). Empty,
    // or why it cannot be recorded (the write must not go on then).
    [[nodiscard]] QString RecordWriteFolder(const QString& baseFolderPath);
    // Drops baseFolderPath from that record once none of its period folders
    // holds a marker or a temporary of ours any more.
    void ForgetSettledFolder(const QString& baseFolderPath);

    // The condition a keyword line stands for, to be joined with AND.
    SqlCondition CreateSqlCondition(const QString& keywords);
    // The remark with its annotation "(" + label + "：" + reason + ")" set.
    QString UpdateRemarkByReason(const QString& remark, const QString& label, const QString& reason);

    // The base folder every period database and stored item is found under:
    // the one a BaseFolderHold names while it lives, else the preferences' one.
    QString GetBaseFolderPath();
    // The preferences' base folder path (attribute path of BaseFolder; empty
    // when it is not absolute), whatever is held. Test doubles that keep no
    // preferences give their folder here.
    virtual QString PreferencesBaseFolderPath() const;
    // True while a BaseFolderHold names a base folder other than the preferences'.
    bool HoldsOtherBaseFolder() const;

    // A window shows the periods of the base folder it was opened with, and a
    // read or write started from it stays in that folder even after the
    // preferences have been pointed at another (a copy of it, say): while a
    // hold lives, GetBaseFolderPath gives the held folder, so the period
    // databases opened, the items stored, renamed and read, and the documents
    // taken from the store all lie under that one folder. The preferences'
    // period entries describe the preferences' folder only: under a hold of
    // another folder no entry is found (its periods have no date bounds).
    // Holds nest; an empty or relative path holds nothing.
    class BaseFolderHold {
    public:
        BaseFolderHold(DealDatabase& db, const QString& baseFolderPath);
        ~BaseFolderHold();
        BaseFolderHold(const BaseFolderHold&) = delete;
        BaseFolderHold& operator=(const BaseFolderHold&) = delete;

    private:
        DealDatabase& m_db;
        QString m_previous;
    };

    // The document store's writers, handed over by the application object;
    // without one every write answers "NG:no store writer".
    void SetStoreWriter(StoreWriter* writer) { m_writer = writer; }

private:
    // What the deletion that ends a move changes in the old period, so that it
    // can be undone while the new period's row is not committed.
    struct DeletedDeal {
        QString recordNo;
        QVariant oldRecStatus;
        QVariant oldRecUpdate;
        QString oldRemark; // storage form
        QString oldFilePath; // storage form
        QString newFilePath; // storage form
        QString newPeriod; // where the deal moved to, under which record number
        QString newNo;
    };
    // The marker of one write in a period folder.
    struct PendingMarker {
        QString recordNo;
        // The items of recordNo that were there before the write began: the
        // write did not make them, so settling it never removes them.
        QStringList existing;
        // Set for the deletion that ends a move.
        std::optional<DeletedDeal> movedOut;
        // False when the write joined a marker of the same record number that
        // an open transaction of this run already holds; that one settles both.
        bool owned = true;
    };
    // With moveMarker (its movedOut naming the new period and record number),
    // the deletion ends a move: its marker, completed into *moveMarker, stays
    // after the commit for the move to settle.
    QString deleteDealImpl(const QString& baseFolderPath, const QString& period, const QString& recordNo,
        const QString& reason, PendingMarker* moveMarker = nullptr);

    // PeriodRecovery.cpp
    // Writes the marker (its existing items filled in); empty, or why not.
    QString writePendingMarker(const QString& baseFolderPath, const QString& period, PendingMarker* marker);
    // Settles the marker when the transaction open on db ends (at once when none
    // is open, the write then being final); with keepWhenCommitted the marker
    // stays after a commit (a move's deletion, settled by the move).
    void settleWhenEnded(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const PendingMarker& marker, bool keepWhenCommitted = false);
    // Makes the period folder's items of the marker's record number follow the
    // rows (read through db when it is open, else on a connection of its own),
    // then removes the marker. False, with *error, when something is left.
    bool reconcileRecord(SqlDatabase* db, const QString& baseFolderPath, const QString& period,
        const PendingMarker& marker, QString* error);
    // Settles a move's deletion once the new period's row is committed or not:
    // a row not committed gets the old version back.
    bool settleMovedOut(SqlDatabase* db, const QString& baseFolderPath, const QString& period,
        const PendingMarker& marker, bool newRowCommitted, QString* error);
    // Settles every period folder of one base folder: our temporaries removed,
    // every marker recovered (but those of this run's open transactions).
    // What stays is added to *problems, each line headed by label + period.
    void settleFolder(const QString& baseFolderPath, const QString& label, QStringList* problems);
    // Recovers one marker that a crash left; false, with *error, when it stays.
    bool recoverMarker(SqlDatabase* db, const QString& baseFolderPath, const QString& period, const QString& markerName,
        QString* error);
    // A connection to a period database without any message box: under the
    // database key, else (an unencrypted file) without one; null, with *error.
    DbConnection openPeriodQuietly(const QString& baseFolderPath, const QString& period, QString* error);
    // The columns of the one row that sql (its bound value: recordNo) reads, as
    // texts, on a connection of its own; on failure shows the reason, headed
    // "<function> Error: ", and gives nothing.
    std::optional<QStringList> readDealRow(
        const QString& period, const QString& recordNo, const QString& sql, const QString& function);
    QByteArray rawDatabaseKey();
    // PeriodDatabaseFile.cpp: builds the period's database under a temporary
    // name and puts it at its path, over an Unmade one when replaceUnmade.
    QString buildDatabaseFile(const QString& period, bool replaceUnmade);
    // The store writer that fits the document (file or folder) and tsaEnable.
    StoreResult callStoreWriter(
        bool folder, const StoreTarget& target, const DealFields& deal, bool previouslyTimeStamped, bool isUpdate);
    bool previouslyTimeStamped(const QString& document);
    // Asks the store writer whether the document was time-stamped before, as every insert does.
    WriteResult insertDeal(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const DealFields& deal, bool isUpdate);
    WriteResult correctInSamePeriod(const DbConnection& db, const QString& baseFolderPath, const QString& period,
        const QString& oldNo, const DealFields& deal, bool previouslyTimeStamped);
    StoreResult storeRowForCorrection(bool folder, const StoreTarget& target, const QString& oldNo,
        const DealFields& deal, bool previouslyTimeStamped);
    WriteResult moveToPeriod(const DbConnection& db, const QString& baseFolderPath, const QString& oldPeriod,
        const QString& newPeriod, const QString& oldNo, const DealFields& deal);

    StoreWriter* m_writer = nullptr;
    // The base folder of the innermost BaseFolderHold; empty when none is held.
    QString m_heldBase;
    // The markers of writes whose transactions are still open.
    QSet<QString> m_liveMarkers;
    QByteArray m_rawKey;
    QByteArray m_rawKeyTag; // digest of the DbPassword the cached key was derived from
};
