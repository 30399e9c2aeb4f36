#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class DealDatabase;

// Imports partner names from a code-page-932 CSV file into the partner
// master's working copy (TempTable), reporting each refused value in an error
// file beside the CSV file.
class PartnerCsvImport {
public:
    explicit PartnerCsvImport(DealDatabase& db);

    // One value of the file, with the line of the file it starts on (1 for the
    // first line; every line counts, blank ones included).
    struct Value {
        QString text;
        int line = 0;
    };
    // The values of a decoded file's text: blank lines dropped, fields split by
    // CSV rules (a quoted value may hold commas and line breaks, "" is a
    // quote), empty values left out.
    static QList<Value> SplitValues(const QString& text);

    // The error file of a CSV file: in its folder, its name without the
    // extension followed by ".error.csv".
    static QString ErrorFilePath(const QString& csvPath);

    // The byte limit of a partner name, from InputLimit's partnerbytes (cut
    // toward zero; absent or not a number gives 0; clamped to a sane range).
    int ByteLimit() const;

    struct Result {
        enum Outcome {
            Imported, // every value added
            ImportedWithRefusals, // some values refused; errorFile lists them
            ErrorFileExists, // nothing done; message says so
            Failed, // the file could not be read or the error file written; message says why
        };
        Outcome outcome = Failed;
        QString message; // what to show for every outcome but Imported
        QString errorFile;
        int added = 0;
        int refused = 0;
    };

    // Called while the import runs, at most every 10 milliseconds and once at
    // the end: the names added since the last call (plain, in file order) and
    // the last name handled. The window appends the names to its list, shows
    // the name and lets the event loop run.
    using Pass = std::function<void(const QStringList& added, const QString& lastName)>;

    // Imports the file. The file is opened without following a link and must
    // be a regular file; it is read whole and decoded once.
    Result Run(const QString& csvPath, const Pass& pass = {});

private:
    DealDatabase& m_db;
};
