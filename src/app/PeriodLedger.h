#pragma once

#include "dealdb/SqlDatabase.h"

#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>

class DealDatabase;

// One deal version as the period ledger lists it.
struct LedgerRow {
    QString NO;
    QString dealDate; // as stored
    QString partner; // unescaped
    qint64 price = 0;
    QString type; // unescaped
    QString name; // unescaped
    // The stored item on disk (base folder + period + the row's FilePath), or
    // empty when the stored FilePath is refused as a path; filePathError then
    // says why. A listed row has the stored-path rule applied as text only;
    // a row read again to be used (ReadDeal) is checked on disk too.
    QString filePath;
    QString filePathError;
    QString recStatus; // "NEW", "UPDATE" or "DELETE", as stored
    QString prevNO; // empty when the version has no earlier one
    QString regDate; // as stored
    QString recUpdate; // as stored; empty for a first version

    // The amount in plain decimal digits ("-" before a negative one).
    QString PriceText() const;
    // The history line: update day (else registration day), deal date,
    // partner, amount, type and name joined by "_".
    QString VersionLine() const;
    // The five cells of the normal view: date, partner, amount, type, name.
    QStringList NormalCells() const;
    bool Expandable() const { return !prevNO.isEmpty(); }
    bool Deleted() const;
};

// What the ledger's search looks at.
struct LedgerCriteria {
    QString fromDate; // "yyyy-MM-dd" or "未設定"
    QString toDate;
    QString keywords; // the keyword line as typed
    bool history = false;
};

// The outcome of a read: rows (possibly some before a failure) and, on
// failure, what to show in a message box.
struct LedgerRead {
    enum Failure {
        None,
        NoWindowNode, // the preferences hold no node for the window: nothing was read
        NoConnection, // message is the data layer's FunctionError
        DatabaseError, // message is "Error: " + the database's text
    };
    Failure failure = None;
    QString message;
    std::vector<LedgerRow> rows;
    bool ok() const { return failure == None; }
};

// One deal version read again by record number, with its remark.
struct LedgerDeal {
    enum Failure { None, NoConnection, NotFound, DatabaseError };
    Failure failure = None;
    QString message; // FunctionError, "Error: can't find a record" or "Error: " + text
    LedgerRow row;
    QString remark; // unescaped
    QString priceText; // the DealPrice column's text, as stored
    bool ok() const { return failure == None; }
};

// The period ledger without its window: the one statement of a search over
// one period's deals, the earlier versions of a deal, a deal read again by
// record number, the deletion, and the window's opening bounds. Every value
// reaches the database as a bound parameter; every stored path goes through
// the stored-path rule before it is handed out: as text for a listing, which
// touches no file, and in full for a deal read again to be used.
class PeriodLedger {
public:
    // windowNode names the preference node that holds the sort direction
    // (SearchOrder): the period ledger's by default, the cross-period
    // search's for that window.
    explicit PeriodLedger(DealDatabase& db, const QString& windowNode = QStringLiteral("DealPeriodWindow"));

    static QString NotSetText(); // "未設定"

    // A window keeps the base folder it was opened with, and everything below
    // reads and writes under the base folder it is given, whatever the
    // preferences name now. When that folder is no longer there, this says so
    // and asks for the window to be opened again; empty while it is a folder.
    static QString BaseFolderRefusal(const QString& baseFolderPath);

    // The statement of a search and its bound values: the current versions of
    // the view (normal: not deleted), the date bounds that are set, the
    // keyword condition, ordered by DealDate and NO in the direction of the
    // window node's SearchOrder ("desc", letter case ignored, is descending;
    // anything else ascending). Nothing when the preferences hold no such node.
    struct Statement {
        QString sql;
        QVariantList values;
    };
    std::optional<Statement> SearchStatement(const LedgerCriteria& criteria) const;

    // Runs the search on the period's database. The history view's statement
    // runs with the engine handing control back every 200 steps.
    LedgerRead Search(const QString& baseFolderPath, const QString& period, const LedgerCriteria& criteria);
    // The part of Search after the connection is open: runs the statement on
    // db, closes db and gives the rows. It uses nothing but its arguments, so
    // it may run on a worker thread with a connection of that thread's own.
    static LedgerRead SearchOn(const DbConnection& db, const Statement& statement, bool history,
        const QString& baseFolderPath, const QString& period);

    // The replaced versions of the deal whose version NO is given (NO up to its
    // first "-" names the deal), newest correction first, the first version last.
    LedgerRead EarlierVersions(const QString& baseFolderPath, const QString& period, const QString& NO);

    // One version read again by its record number.
    LedgerDeal ReadDeal(const QString& baseFolderPath, const QString& period, const QString& NO);

    // Deletes the deal's current version with the reason (the data layer's
    // DeleteDeal): "OK" or the text to show.
    QString DeleteDeal(const QString& baseFolderPath, const QString& period, const QString& NO, const QString& reason);

    // The date bounds a ledger window of the period opens with, from the
    // period's entry under BaseFolder ("未設定" for a bound not set, absent, or
    // not a valid date). message is "can't find basefolder" or "can't find
    // period name node" when the entry could not be read; both bounds are then
    // empty (the window keeps its own texts).
    struct OpeningBounds {
        QString fromDate;
        QString toDate;
        QString message;
    };
    OpeningBounds Bounds(const QString& period) const;

    // The bound one day later or earlier; a text that is not a valid date
    // (nor "未設定") comes back unchanged, as does "未設定".
    static QString DayAfter(const QString& bound);
    static QString DayBefore(const QString& bound);

private:
    DealDatabase& m_db;
    QString m_windowNode;
};
