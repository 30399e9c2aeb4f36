#pragma once

#include <QString>
#include <functional>
#include <optional>

class DocumentStore;

// The digest check of every listed deal version: the stored item of each row
// against the digest recorded for that version. Runs on the user-interface
// thread, row by row; between rows it lets the window's event loop run
// through the pause it is given, so that the stop button and a closing
// window are seen. It changes no record and no stored item.
//
// It takes the document store (the App) rather than the deal database alone:
// a stored item that is a deal folder is read through the store's lookup of
// the folder's document, as the correction window's check reads it.
class ListedDigestCheck {
public:
    explicit ListedDigestCheck(DocumentStore& store);

    // What the check asks of the list, read afresh at every row.
    struct ListAccess {
        std::function<int()> rowCount;
        // The row's period and record number; nothing when the row is gone.
        std::function<std::optional<std::pair<QString, QString>>(int row)> rowAt;
        // The row's outcome: selected when its item does not match.
        std::function<void(int row, bool mismatch)> mark;
        // The status line: "<percent>% <stored path>" while it runs.
        std::function<void(const QString& status)> status;
        // After each row: runs the event loop for at most 7 ms; false when the
        // run must stop (the stop button, or the window closing). After a
        // false answer the check calls nothing of the list again.
        std::function<bool()> pause;
    };
    struct Result {
        enum Outcome {
            Finished, // message: "全件のハッシュ値が一致しました" or "<n> 件のハッシュ値が不一致でした"; status emptied
            Stopped, // nothing is shown; the status line is the window's to empty
            Failed, // status: the failure text for the status line (also handed to list.status)
            NothingListed, // an empty list: nothing is shown
            // The base folder is gone (PeriodLedger::BaseFolderRefusal), found
            // before the first row or between rows: message is the refusal for
            // a message box. The rows checked before keep their marks, and the
            // status line is emptied when the check had written to it.
            Refused,
        };
        Outcome outcome = NothingListed;
        int checked = 0;
        int mismatches = 0;
        QString message;
        QString status;
    };
    // Checks the rows against the databases and items of baseFolderPath.
    Result Run(const QString& baseFolderPath, const ListAccess& list);

private:
    DocumentStore& m_store;
};
