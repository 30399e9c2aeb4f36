#pragma once

#include "dealdb/DealFields.h"
#include "dealdb/SqlDatabase.h"

#include <QString>
#include <memory>

// The four store writers: a file or a folder, with or without time stamping.
enum class StoreWriterKind { FileTsaOff, FileTsaOn, FolderTsaOff, FolderTsaOn };

// Where a writer puts one deal: the caller's connection (inside the caller's
// open transaction), the row's record number and the period folder.
struct StoreTarget {
    DbConnection db;
    QString recordNo;
    QString baseFolderPath;
    QString period;
};

// What a writer did: "OK" or the failure text, and on "OK" the item it placed
// on disk (the stored file, the archive, or the time-stamped deal folder), so
// that a caller whose commit fails can take it back without reading the row.
struct StoreResult {
    QString text;
    QString placedItem;

    bool ok() const { return text.compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0; }
    static StoreResult Failed(const QString& text) { return { text, QString() }; }
    static StoreResult Placed(const QString& item) { return { QStringLiteral("OK"), item }; }
};

// What the deal database needs of the document store. The store implements
// it; the application object hands it to the deal database. A writer inserts
// the deal's row on the target connection and places the stored item; it never
// begins, commits or rolls back, and after a failure it leaves nothing on disk.
class StoreWriter {
public:
    virtual ~StoreWriter() = default;

    [[nodiscard]] virtual StoreResult WriteDeal(StoreWriterKind kind, const StoreTarget& target, const DealFields& deal,
        bool previouslyTimeStamped, bool isUpdate)
        = 0;

    // True when the document is the stored document of a deal that was stored
    // with time stamping (its folder under the base folder holds a "ts_" item).
    virtual bool CheckPreviouslyTimeStampedFile(const QString& document) = 0;
};
