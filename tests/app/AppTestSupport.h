#pragma once

#include "app/PeriodLedger.h"
#include "store/DocumentStore.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

// What the tests of the app services share over a store's base folder.
namespace AppTest {

// The path of the item stored in the period folder for that record number
// (the one named "<recordNo>_..."), or an empty text when there is none.
inline QString StoredItemOf(const QString& periodFolder, const QString& recordNo)
{
    const QString folder = periodFolder.endsWith(QLatin1Char('/')) ? periodFolder : periodFolder + QLatin1Char('/');
    for (const QString& name : TestEnv::Listing(folder)) {
        if (name.startsWith(recordNo + QLatin1Char('_')))
            return folder + name;
    }
    return QString();
}

// Writes a document named name into folder (ending with "/"), a small PDF
// header and the name as its content; gives its path (a warning when it could
// not be written).
inline QString WriteDocument(const QString& folder, const QString& name)
{
    const QString path = folder + name;
    if (!TestEnv::WriteFile(path, "%PDF-1.4 " + name.toUtf8()))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

// The refusal of a window's work whose base folder is gone, written out in
// full (not taken from PeriodLedger), with the folder as given.
inline QString BaseFolderRefusalText(const QString& baseFolderPath)
{
    return QStringLiteral("ベースフォルダ（") + baseFolderPath
        + QStringLiteral("）が見つかりません。ベースフォルダが変更された場合は、ウィンドウを開き直してください");
}

// The user takes a base folder away (renames it, or moves it after choosing
// another): TakeAway() renames it beside the test's folders, and it is put
// back when the value goes, so the fixture's clean-up finds it again.
class BaseFolderAway {
public:
    explicit BaseFolderAway(const QString& baseFolderPath)
        : m_base(QDir::cleanPath(baseFolderPath))
        , m_away(TestEnv::Root() + QStringLiteral("/base-away"))
    {
    }
    ~BaseFolderAway()
    {
        if (TestEnv::Exists(m_away) && !QDir().rename(m_away, m_base))
            qWarning("cannot put the base folder back");
    }
    BaseFolderAway(const BaseFolderAway&) = delete;
    BaseFolderAway& operator=(const BaseFolderAway&) = delete;

    [[nodiscard]] bool TakeAway() const { return QDir().rename(m_base, m_away); }
    // Where it lies while it is away.
    QString Path() const { return m_away; }

private:
    QString m_base;
    QString m_away;
};

// A search over every date (neither bound set), with the keyword line as given.
inline LedgerCriteria AllDatesCriteria(bool history = false, const QString& keywords = QString())
{
    LedgerCriteria c;
    c.fromDate = QStringLiteral("未設定");
    c.toDate = QStringLiteral("未設定");
    c.keywords = keywords;
    c.history = history;
    return c;
}

// The record numbers of a read's rows, in the order read.
inline QStringList RecordNumbers(const LedgerRead& read)
{
    QStringList list;
    for (const LedgerRow& row : read.rows)
        list << row.NO;
    return list;
}

// Runs sql with values bound on the period's database through the store's own
// connection; false (after a warning with the error) when it failed, or when
// expectedChanges is given and the statement changed another number of rows.
inline bool Exec(DocumentStore& store, const QString& period, const QString& sql, const QVariantList& values = {},
    std::optional<int> expectedChanges = std::nullopt)
{
    DbConnection db = store.ConnectDB(period);
    if (!db)
        return false;
    bool ok = db->Exec(sql, values);
    if (!ok) {
        qWarning("%s", qPrintable(db->ErrorMessage()));
    } else if (expectedChanges && db->Changes() != *expectedChanges) {
        qWarning("%d rows changed, %d expected: %s", db->Changes(), *expectedChanges, qPrintable(sql));
        ok = false;
    }
    db->Close();
    return ok;
}

} // namespace AppTest
