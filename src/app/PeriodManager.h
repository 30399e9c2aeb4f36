#pragma once

#include "core/Records.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <libxml/tree.h>

class DealDatabase;

// One row of the period manager: a period folder of the base folder, or a
// period added in the manager and not saved yet.
struct PeriodRow {
    // DealPeriod holds the name shown and written to the preferences (the
    // entry's letter case when an entry names the folder) and the bounds;
    // IsWriteable is the open test when the row was listed.
    FolderItemRef item;
    // The folder's name as it is on disk; every file operation uses it. Empty
    // for a row added while no save has made its folder yet.
    QString folderName;
    // The check box: ticked means open.
    bool open = true;
    // Added in this window: a save makes its database when its folder has none.
    bool added = false;

    QString Name() const { return item->DealPeriod->Name; }
    // The name the row's folder has (or gets) on disk.
    QString DiskName() const { return folderName.isEmpty() ? item->DealPeriod->Name : folderName; }
    // Name + " (" + FromDate + " - " + ToDate + ")", rebuilt from the record.
    QString Label() const;
};

// The period model below the period management window: lists the period
// folders of the base folder with their bounds, checks period names, adds and
// renames periods, edits the bounds and saves it all to disk and to the
// preferences. It changes the disk only in Rename and Save; messages are
// returned in Japanese for the window to show.
class PeriodManager {
public:
    explicit PeriodManager(DealDatabase& app);

    static QString NotSetText(); // "未設定"

    // Lists the period folders (open and closed) sorted by name. False and
    // *message when the base folder is not known; a missing base folder gives
    // an empty list.
    bool Load(QString* message = nullptr);
    const QList<PeriodRow>& Rows() const { return m_rows; }
    int Count() const { return static_cast<int>(m_rows.size()); }
    // The base folder path from the preferences, ending with "/"; empty when none.
    QString BaseFolder() const;

    // The one check of a new period name (adding, or renaming row renamedRow):
    // empty when the name may be used, else the message to show.
    QString CheckNewName(const QString& name, int renamedRow = -1) const;

    // Appends a row for a new period (open, bounds not set). Empty, or the message.
    QString Add(const QString& name);

    // Renames the row's folder on disk at once, then the folder's own Period
    // entry and workingPeriod in the preferences, and writes the preferences
    // file; a start after a crash half-way completes or undoes it. A row added
    // whose folder no save has made yet is only renamed in the list.
    struct RenameResult {
        bool renamed = false; // the row (and the folder) has the new name
        QString message; // the refusal or failure; also set when only writing the preferences failed
    };
    RenameResult Rename(int row, const QString& newName);

    // Bounds (no check of their order). Out-of-range rows change nothing.
    void SetFromDate(int row, const QDate& date);
    void SetToDate(int row, const QDate& date);
    void ResetFromDate(int row);
    void ResetToDate(int row);
    void SetOpen(int row, bool open);

    // Does the disk work row by row (missing folders with a fresh database,
    // markers), then rewrites the Period entries and writes the preferences
    // file. A failure stops at that row: rows above stay applied, the
    // preferences are untouched. A crash half-way is completed at the next start.
    struct SaveResult {
        bool ok = false;
        int failedRow = -1; // the row that stopped the save; -1 when none or not a row
        QString message;
    };
    SaveResult Save();

    // Run at start-up, once the program holds its single-instance lock and has
    // loaded the preferences: completes or undoes the rename or save that a
    // crash cut short (PeriodChangeRecord), and removes the record's stale
    // temporaries. Gives what could not be settled, also shown in one message
    // box; the record then stays for the next start.
    static QStringList RecoverInterruptedChange(DealDatabase& app);

private:
    bool validRow(int row) const { return row >= 0 && row < m_rows.size(); }
    void setBound(int row, bool from, const QString& text);
    QString rowFailure(int row, const QString& folderPath);
    // The disk work of every row, then the Period entries and the preferences file.
    SaveResult applyRows(const QString& base, xmlNodePtr baseFolderNode);
    // Completes a rename whose record a crash left; empty, or what failed.
    QString completeRename(const QJsonObject& record, const QString& base);

    DealDatabase& m_app;
    QList<PeriodRow> m_rows;
};
