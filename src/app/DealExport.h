#pragma once

#include <QString>
#include <functional>
#include <vector>

class DealDatabase;

// One selected row of the cross-period list, as its tag gives it.
struct ExportItem {
    QString period; // the period folder whose database holds the version
    QString NO; // the version's record number
    QString storedPath; // the stored item as listed (the stored-path rule as text); the export checks it in full
};

// The export of selected deal versions into a folder the user chose: the
// listing "export.csv" (code page 932, one line per version, CR LF) and a
// copy of each version's stored item (its file, or its whole time-stamp
// folder, copied without following links) beside it; the first failure ends
// the export and is recorded as one line in "error.txt" there. Both files are
// created exclusively. Runs on the user-interface thread: between rows it
// lets the window's event loop run through the pause it is given.
class DealExport {
public:
    explicit DealExport(DealDatabase& db);

    // The refusal of an export whose base folder (baseFolderPath, or the
    // preferences' one when it is empty) is gone, asked before an export
    // folder is chosen: PeriodLedger::BaseFolderRefusal; empty while it is there.
    QString CheckBaseFolder(const QString& baseFolderPath) const;

    // The export folder's refusal before anything is written:
    // "選択したフォルダには既に export.csv が存在しています" or
    // "選択したフォルダには既に error.txt が存在しています"; empty when it may be used.
    QString CheckFolder(const QString& folder) const;

    struct Progress {
        // The status line's text while the export runs (the item being copied).
        std::function<void(const QString& status)> status;
        // Called after each row: lets the event loop run for at most 10 ms;
        // false when the export must stop at once (the window is closing).
        std::function<bool()> pause;
    };
    struct Result {
        enum Outcome {
            Done, // every item exported: the status line reads "エクスポートが終了しました"
            Failed, // message for the message box; the failure line is in error.txt
            Stopped, // the pause asked to stop; nothing more is shown
        };
        Outcome outcome = Done;
        QString message; // the failure text to show
        bool clearStatus = false; // a failed copy empties the status line
        int exported = 0;
    };
    // Exports the items in their order into folder (already checked). The
    // rows and the stored items are read under baseFolderPath (the base
    // folder whose search listed the items), or under the preferences' base
    // folder when it is empty. A base folder gone before the run is refused
    // (Failed, CheckBaseFolder's text) with nothing written; one gone between
    // rows ends the export with that text as its failure.
    Result Run(const QString& folder, const std::vector<ExportItem>& items, const Progress& progress,
        const QString& baseFolderPath = QString());

private:
    DealDatabase& m_db;
};
