#include "app/PeriodLedger.h"

#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

#include <QDate>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

const QString kNotSet = QStringLiteral("未設定");

// The columns a ledger row is made of, looked up once per statement.
enum Column {
    ColNO,
    ColDealDate,
    ColPartner,
    ColPrice,
    ColType,
    ColName,
    ColFilePath,
    ColRecStatus,
    ColPrevNO,
    ColRegDate,
    ColRecUpdate,
    ColRemark,
    ColumnCount
};

constexpr std::array<const char*, ColumnCount> kColumnNames = { "NO", "DealDate", "DealPartner", "DealPrice",
    "DealType", "DealName", "FilePath", "RecStatus", "prevNO", "RegDate", "RecUpdate", "DealRemark" };

using ColumnIndex = std::array<int, ColumnCount>;

// Where each column stands in the query's result (-1 when it is missing).
ColumnIndex columnIndex(const SqlQuery& q)
{
    ColumnIndex index;
    index.fill(-1);
    const int count = q.ColumnCount();
    for (int i = 0; i < count; ++i) {
        const QString name = q.ColumnName(i);
        for (int c = 0; c < ColumnCount; ++c) {
            if (index[c] < 0 && name.compare(QLatin1String(kColumnNames[c]), Qt::CaseInsensitive) == 0) {
                index[c] = i;
                break;
            }
        }
    }
    return index;
}

QString textAt(const SqlQuery& q, const ColumnIndex& index, Column c)
{
    return index[c] < 0 ? QString() : q.Text(index[c]);
}

// Texts that repeat from row to row (partners, document types, deal dates,
// statuses), made once per read from their stored bytes: without it each row
// would decode them again, and run the partner and the type through the
// stored-text rule again.
class RepeatedTexts {
public:
    enum Form { AsStored, Unescaped };
    explicit RepeatedTexts(Form form)
        : m_form(form)
    {
    }

    // The column's text, as textAt gives it, unescaped in the Unescaped form.
    QString operator()(const SqlQuery& q, const ColumnIndex& index, Column c)
    {
        if (index[c] < 0)
            return {};
        const std::optional<QByteArrayView> bytes = q.TextBytes(index[c]);
        if (!bytes)
            return made(q.Text(index[c]));
        const std::string_view key(bytes->data(), size_t(bytes->size()));
        const auto it = m_texts.find(key);
        if (it != m_texts.end())
            return it->second;
        QString text = made(QString::fromUtf8(*bytes));
        if (m_texts.size() < kMaxEntries)
            m_texts.emplace(std::string(key), text);
        return text;
    }

private:
    QString made(const QString& stored) const { return m_form == Unescaped ? UnescapeText(stored) : stored; }

    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    static constexpr size_t kMaxEntries = 4096;
    const Form m_form;
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_texts;
};

// The repeated texts of one read.
struct ReadTexts {
    RepeatedTexts unescaped { RepeatedTexts::Unescaped }; // partners and document types
    RepeatedTexts asStored { RepeatedTexts::AsStored }; // deal dates and statuses
};

// How a row's stored path is checked: as text while listing, on disk too
// when the row is read to be used.
enum class PathCheck { AsText, OnDisk };

// Fills one row from the current result row of q.
void readRow(const SqlQuery& q, const ColumnIndex& index, const StoredPathRule& paths, PathCheck check,
    ReadTexts& texts, LedgerRow* row)
{
    row->NO = textAt(q, index, ColNO);
    row->dealDate = texts.asStored(q, index, ColDealDate);
    row->partner = texts.unescaped(q, index, ColPartner);
    row->price = index[ColPrice] < 0 ? 0 : q.Value(index[ColPrice]).toLongLong();
    row->type = texts.unescaped(q, index, ColType);
    row->name = UnescapeText(textAt(q, index, ColName));
    // Every stored path is checked before it names anything on disk.
    const QString stored = UnescapeText(textAt(q, index, ColFilePath));
    const StoredPathResult item = check == PathCheck::AsText ? paths.AsText(stored) : paths.OnDisk(stored);
    row->filePath = item.path;
    row->filePathError = item.error;
    row->recStatus = texts.asStored(q, index, ColRecStatus);
    row->prevNO = textAt(q, index, ColPrevNO);
    row->regDate = textAt(q, index, ColRegDate);
    row->recUpdate = textAt(q, index, ColRecUpdate);
}

// Runs sql on the connection and appends its rows; the connection is closed
// whatever happens.
void readRows(const DbConnection& db, const QString& sql, const QVariantList& values, const QString& baseFolderPath,
    const QString& period, LedgerRead* result)
{
    {
        std::unique_ptr<SqlQuery> q = db->Query(sql, values);
        if (q) {
            const ColumnIndex index = columnIndex(*q);
            const StoredPathRule paths(baseFolderPath, period);
            ReadTexts texts;
            while (q->Next()) {
                result->rows.emplace_back();
                readRow(*q, index, paths, PathCheck::AsText, texts, &result->rows.back());
            }
        }
        if (!q || q->HasError()) {
            result->failure = LedgerRead::DatabaseError;
            result->message = QStringLiteral("Error: ") + db->ErrorMessage();
        }
    }
    db->Close();
}

// The columns a listed row is made of, in place of "*" in a listing statement:
// the same rows in the same order, without the columns nobody reads.
const QString kAllColumns = QStringLiteral("select * from Deals");
const QString kRowColumns = QStringLiteral("select NO, DealDate, DealPartner, DealPrice, DealType, DealName, FilePath, "
                                           "RecStatus, prevNO, RegDate, RecUpdate from Deals");

QString withRowColumns(const QString& sql)
{
    return sql.startsWith(kAllColumns) ? kRowColumns + sql.mid(kAllColumns.size()) : sql;
}

// A progress handler that lets the statement go on. The window takes no
// input while it fills its list, so nothing may run in between: handing
// control to the event loop here would let a click reach a window whose
// list is half filled.
int continueStatement(void*) { return 0; }

// A bound as a date: "yyyy-MM-dd", with month and day also accepted in one
// digit; an invalid date otherwise.
QDate boundDate(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char('-'));
    if (fields.size() != 3 || fields.at(0).size() != 4)
        return {};
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const QString& f = fields.at(i);
        if (f.isEmpty() || f.size() > 4)
            return {};
        for (const QChar c : f) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
        }
        numbers[i] = f.toInt();
    }
    if (fields.at(1).size() > 2 || fields.at(2).size() > 2)
        return {};
    return QDate(numbers[0], numbers[1], numbers[2]);
}

// The bound as the window shows it: a valid date in "yyyy-MM-dd", else unset.
QString normalisedBound(const QString& text)
{
    const QDate d = boundDate(text);
    return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : kNotSet;
}

// The LIKE pattern of every text beginning with prefix; "\" escapes the
// wildcards that the prefix itself may hold.
QString prefixPattern(const QString& prefix)
{
    QString pattern;
    pattern.reserve(prefix.size() + 2);
    for (const QChar c : prefix) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    pattern += QLatin1Char('%');
    return pattern;
}

// The part of a date-time text before its first blank (the whole text when it has none).
QString datePart(const QString& dateTime) { return dateTime.section(QLatin1Char(' '), 0, 0); }

// Why a period's database could not be opened: a base folder that is gone
// says so first, else the data layer's text.
QString connectionFailure(const DealDatabase& db, const QString& baseFolderPath)
{
    const QString refusal = PeriodLedger::BaseFolderRefusal(baseFolderPath);
    return refusal.isEmpty() ? db.FunctionError : refusal;
}

} // namespace

QString LedgerRow::PriceText() const { return QString::number(price); }

QString LedgerRow::VersionLine() const
{
    QString day = datePart(recUpdate);
    if (day.isEmpty())
        day = datePart(regDate);
    const QChar sep = QLatin1Char('_');
    return day + sep + dealDate + sep + partner + sep + PriceText() + sep + type + sep + name;
}

QStringList LedgerRow::NormalCells() const { return { dealDate, partner, PriceText(), type, name }; }

bool LedgerRow::Deleted() const { return recStatus.compare(QLatin1String("DELETE"), Qt::CaseInsensitive) == 0; }

PeriodLedger::PeriodLedger(DealDatabase& db, const QString& windowNode)
    : m_db(db)
    , m_windowNode(windowNode)
{
}

QString PeriodLedger::NotSetText() { return kNotSet; }

std::optional<PeriodLedger::Statement> PeriodLedger::SearchStatement(const LedgerCriteria& criteria) const
{
    Statement st;
    st.sql = criteria.history ? QStringLiteral("select * from Deals where nextNO is NULL")
                              : QStringLiteral("select * from Deals where nextNO is NULL and RecStatus <> 'DELETE'");
    if (criteria.fromDate != kNotSet) {
        st.sql += QStringLiteral(" and DealDate >= ?");
        st.values << criteria.fromDate;
    }
    if (criteria.toDate != kNotSet) {
        st.sql += QStringLiteral(" and DealDate <= ?");
        st.values << criteria.toDate;
    }
    const SqlCondition condition = m_db.CreateSqlCondition(criteria.keywords);

    xmlNodePtr node = m_db.XmlPref ? m_db.XmlPref->GetNode(m_windowNode) : nullptr;
    if (!node)
        return std::nullopt;
    // Only the two fixed words ever reach the statement's text.
    const bool descending = XmlPrefClass::Attribute(node, QStringLiteral("SearchOrder"))
                                .compare(QLatin1String("desc"), Qt::CaseInsensitive)
        == 0;
    const QString o = descending ? QStringLiteral("desc") : QStringLiteral("asc");

    if (!condition.isEmpty()) {
        st.sql += QStringLiteral(" and ") + condition.sql;
        st.values << condition.values;
    }
    st.sql += QStringLiteral(" order by DealDate ") + o + QStringLiteral(", NO ") + o;
    return st;
}

LedgerRead PeriodLedger::Search(const QString& baseFolderPath, const QString& period, const LedgerCriteria& criteria)
{
    LedgerRead result;
    const std::optional<Statement> st = SearchStatement(criteria);
    if (!st) {
        result.failure = LedgerRead::NoWindowNode;
        result.message = QStringLiteral("can't find ") + m_windowNode;
        return result;
    }
    DbConnection db = m_db.ConnectDB(baseFolderPath, period);
    if (!db) {
        result.failure = LedgerRead::NoConnection;
        result.message = connectionFailure(m_db, baseFolderPath);
        return result;
    }
    return SearchOn(db, *st, criteria.history, baseFolderPath, period);
}

LedgerRead PeriodLedger::SearchOn(const DbConnection& db, const Statement& statement, bool history,
    const QString& baseFolderPath, const QString& period)
{
    LedgerRead result;
    if (history)
        sqlite3_progress_handler(db->Handle(), 200, &continueStatement, nullptr);
    readRows(db, withRowColumns(statement.sql), statement.values, baseFolderPath, period, &result);
    return result;
}

LedgerRead PeriodLedger::EarlierVersions(const QString& baseFolderPath, const QString& period, const QString& NO)
{
    LedgerRead result;
    DbConnection db = m_db.ConnectDB(baseFolderPath, period);
    if (!db) {
        result.failure = LedgerRead::NoConnection;
        result.message = connectionFailure(m_db, baseFolderPath);
        return result;
    }
    const QString base = NO.section(QLatin1Char('-'), 0, 0);
    // SQLite orders NULL below every text, so the first version (no RecUpdate) comes last.
    readRows(db,
        QStringLiteral(
            "select * from Deals where nextNO is not NULL and NO like ? escape '\\' order by RecUpdate desc"),
        { prefixPattern(base) }, baseFolderPath, period, &result);
    return result;
}

LedgerDeal PeriodLedger::ReadDeal(const QString& baseFolderPath, const QString& period, const QString& NO)
{
    LedgerDeal deal;
    DbConnection db = m_db.ConnectDB(baseFolderPath, period);
    if (!db) {
        deal.failure = LedgerDeal::NoConnection;
        deal.message = connectionFailure(m_db, baseFolderPath);
        return deal;
    }
    {
        std::unique_ptr<SqlQuery> q = db->Query(QStringLiteral("select * from Deals where NO = ?"), { NO });
        const bool found = q && q->Next();
        if (!q || q->HasError()) {
            deal.failure = LedgerDeal::DatabaseError;
            deal.message = QStringLiteral("Error: ") + db->ErrorMessage();
        } else if (!found) {
            deal.failure = LedgerDeal::NotFound;
            deal.message = QStringLiteral("Error: can't find a record");
        } else {
            const ColumnIndex index = columnIndex(*q);
            ReadTexts texts;
            readRow(*q, index, StoredPathRule(baseFolderPath, period), PathCheck::OnDisk, texts, &deal.row);
            deal.remark = UnescapeText(textAt(*q, index, ColRemark));
            deal.priceText = textAt(*q, index, ColPrice);
        }
    }
    db->Close();
    return deal;
}

QString PeriodLedger::DeleteDeal(
    const QString& baseFolderPath, const QString& period, const QString& NO, const QString& reason)
{
    const QString refusal = BaseFolderRefusal(baseFolderPath);
    if (!refusal.isEmpty())
        return refusal;
    return m_db.DeleteDeal(baseFolderPath, period, NO, reason);
}

QString PeriodLedger::BaseFolderRefusal(const QString& baseFolderPath)
{
    if (baseFolderPath.isEmpty() || QFileInfo(baseFolderPath).isDir())
        return QString();
    return QStringLiteral("ベースフォルダ（") + baseFolderPath
        + QStringLiteral("）が見つかりません。ベースフォルダが変更された場合は、ウィンドウを開き直してください");
}

PeriodLedger::OpeningBounds PeriodLedger::Bounds(const QString& period) const
{
    OpeningBounds bounds;
    const DealDatabase::PeriodEntryLookup entry = m_db.FindPeriodEntry(period);
    switch (entry.status) {
    case DealDatabase::PeriodEntryLookup::NoBaseFolder:
        bounds.message = QStringLiteral("can't find basefolder");
        break;
    case DealDatabase::PeriodEntryLookup::EntryWithoutText:
        bounds.message = QStringLiteral("can't find period name node");
        break;
    case DealDatabase::PeriodEntryLookup::NotFound:
        bounds.fromDate = kNotSet;
        bounds.toDate = kNotSet;
        break;
    case DealDatabase::PeriodEntryLookup::Found:
        bounds.fromDate = normalisedBound(entry.period->FromDate);
        bounds.toDate = normalisedBound(entry.period->ToDate);
        break;
    }
    return bounds;
}

QString PeriodLedger::DayAfter(const QString& bound)
{
    if (!boundDate(bound).isValid())
        return bound;
    const QString next = NextDayString(normalisedBound(bound));
    return next.isEmpty() ? bound : next;
}

QString PeriodLedger::DayBefore(const QString& bound)
{
    if (!boundDate(bound).isValid())
        return bound;
    const QString previous = PrevDayString(normalisedBound(bound));
    return previous.isEmpty() ? bound : previous;
}
