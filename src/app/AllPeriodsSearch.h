#pragma once

#include "app/PeriodLedger.h"

#include <QString>
#include <QStringList>
#include <vector>

class DealDatabase;

// One row of the cross-period search: a deal version and the period folder
// whose database holds it (spelled as on disk).
struct AllPeriodsRow {
    QString period;
    LedgerRow row; // row.filePath: the stored item, by the stored-path rule as text
};

// The outcome of a search over several periods.
struct AllPeriodsRead {
    enum Outcome {
        // Nothing was searched and the list stays as it was: no period was
        // selected, or status says why the base folder cannot be walked
        // ("BaseFolder Node Access error", "BaseFolder is nil",
        // "BaseFolder doesn't exist").
        NotRun,
        // Every selected period was searched: status is empty.
        Done,
        // A period's search failed: status is its text, rows hold what the
        // periods before it (and it, before the failure) gave; the periods
        // after it were not searched.
        Failed,
    };
    Outcome outcome = NotRun;
    QString status;
    std::vector<AllPeriodsRow> rows;
};

// The cross-period search without its window: the period folders of the base
// folder, closed ones included, and one search over the selected ones with
// the period ledger's statement and the sort direction of the preference node
// AllPeriodsWindow. The periods are walked in the one period order
// (case-insensitive by name), each period's rows as one block in its own
// order; the periods may be opened and read in parallel, but the result is
// the same as one period after another, stopping at the first that fails.
class AllPeriodsSearch {
public:
    explicit AllPeriodsSearch(DealDatabase& db);

    // The period folders of the base folder named in the preferences (visible
    // folders, not links, not starting with "."), closed ones included, in
    // the one period order; empty when there is no base folder.
    QStringList PeriodNames() const;

    // Searches the selected periods (names matched with letter case
    // ignored). criteria.fromDate / toDate are "未設定" for a bound not set.
    AllPeriodsRead Search(const QStringList& selectedPeriods, const LedgerCriteria& criteria);

    // One period's part, as the period ledger gives it, under AllPeriodsWindow.
    LedgerRead EarlierVersions(const QString& period, const QString& NO);
    LedgerDeal ReadDeal(const QString& period, const QString& NO);

    // The base folder this search walks, ending with "/": the one pinned by
    // SetBaseFolderPath, else the preferences' one; empty when none.
    QString BaseFolderPath() const;
    // Pins the base folder (its window's, taken when the window opens), so
    // that its periods, searches, versions read again, and what its window
    // exports and checks all come from that one folder, even after the
    // preferences are pointed at another; an empty path unpins it.
    void SetBaseFolderPath(const QString& baseFolderPath);

    // The history line of a deal's current version in this window: dated by
    // its last correction or deletion only when it has an earlier version in
    // its period, else by its registration (a deal deleted uncorrected shows
    // the day it was registered). Earlier versions keep the ledger's line.
    static QString CurrentVersionLine(const LedgerRow& row);

    // How many periods a search of that many reads at the same time.
    static int ReaderCount(qsizetype periods);

private:
    DealDatabase& m_db;
    PeriodLedger m_ledger;
    QString m_base; // pinned; empty when the preferences' folder is used
};
