#include "app/ListedDigestCheck.h"

#include "app/PeriodLedger.h"
#include "core/TextHelpers.h"
#include "store/DocumentStore.h"

namespace {

const QString kAllMatched = QStringLiteral("全件のハッシュ値が一致しました");
const QString kMismatched = QStringLiteral(" 件のハッシュ値が不一致でした");

// A stored path as the status line shows it: "/" between its parts.
QString shownPath(const QString& rel) { return QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')); }

} // namespace

ListedDigestCheck::ListedDigestCheck(DocumentStore& store)
    : m_store(store)
{
}

ListedDigestCheck::Result ListedDigestCheck::Run(const QString& baseFolderPath, const ListAccess& list)
{
    Result result;
    // The base of the percentage, taken once: rows added while the check
    // runs are still checked, and the percentage may then pass 100.
    const int total = list.rowCount();
    if (total <= 0) {
        result.outcome = Result::NothingListed;
        return result;
    }

    DbConnection db; // open for currentPeriod
    QString currentPeriod;
    const auto fail = [&](const QString& text) {
        if (db)
            db->Close();
        result.outcome = Result::Failed;
        result.status = text;
        list.status(text);
        return result;
    };

    for (int i = 0; i < list.rowCount(); ++i) {
        const auto row = list.rowAt(i);
        if (!row)
            break; // the list ends here now
        const QString& period = row->first;
        const QString& recordNo = row->second;

        // The base folder may be taken away while the event loop runs between
        // rows: that is told as such, not as a failure of the row.
        const QString gone = PeriodLedger::BaseFolderRefusal(baseFolderPath);
        if (!gone.isEmpty()) {
            if (db)
                db->Close();
            // Every row before this one showed its progress.
            if (i > 0)
                list.status(QString());
            result.outcome = Result::Refused;
            result.message = gone;
            return result;
        }

        // One connection for each run of rows of the same period.
        if (!db || !EqualsNoCase(period, currentPeriod)) {
            if (db)
                db->Close();
            // The rows come from the databases of the base folder whose items are checked.
            db = m_store.ConnectDB(baseFolderPath, period);
            if (!db)
                return fail(m_store.FunctionError);
            currentPeriod = period;
        }

        QString filePath;
        QString recorded;
        {
            auto q = db->Query(QStringLiteral("select FilePath, Hash from Deals where NO = ?"), { recordNo });
            const bool found = q && q->Next();
            if (!q || q->HasError()) {
                const QString error = db->ErrorMessage();
                return fail(error.isEmpty() ? QStringLiteral("select FilePath, Hash Error") : error);
            }
            if (!found) {
                return fail(
                    period + QStringLiteral(": NO='") + recordNo + QStringLiteral("' のレコードが見つかりません"));
            }
            filePath = q->Value(0).toString();
            recorded = q->Value(1).toString();
        }
        const QString rel = UnescapeText(filePath);

        const DocumentStore::StoredItem item = m_store.FindStoredItem(baseFolderPath, period, rel);
        switch (item.outcome) {
        case DocumentStore::StoredItem::Refused:
            return fail(item.path + QStringLiteral(" is nil"));
        case DocumentStore::StoredItem::Missing:
            return fail(item.path + QStringLiteral(" not exists"));
        case DocumentStore::StoredItem::Unlistable:
            return fail(item.path + QStringLiteral(" cannot be read: ") + item.error);
        default:
            break;
        }

        list.status(QString::number(qint64(double(i) * 100.0 / double(total))) + QStringLiteral("% ") + shownPath(rel));

        if (item.outcome == DocumentStore::StoredItem::NoDocument)
            return fail(item.path + QStringLiteral(" cannot be read: the folder holds no document"));
        // A special file in the item's place is refused when opened, never read.
        const QString document = item.outcome == DocumentStore::StoredItem::Found ? item.document : item.path;
        const DigestResult computed = GetFileSHA256(document, false);
        if (!computed.ok())
            return fail(document + QStringLiteral(" cannot be read: ") + computed.error);

        // An empty recorded digest never matches a computed one.
        const bool mismatch = !SameDigest(recorded, computed.tag);
        list.mark(i, mismatch);
        ++result.checked;
        if (mismatch)
            ++result.mismatches;

        if (!list.pause()) {
            // The window may be gone: nothing of the list is touched again.
            if (db)
                db->Close();
            result.outcome = Result::Stopped;
            return result;
        }
    }

    if (db)
        db->Close();
    list.status(QString());
    result.outcome = Result::Finished;
    result.message = result.mismatches == 0 ? kAllMatched : QString::number(result.mismatches) + kMismatched;
    return result;
}
