#include "app/AllPeriodsSearch.h"

#include "core/PeriodFolders.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

const QString kWindowNode = QStringLiteral("AllPeriodsWindow");

// Periods read at the same time: one per core, within bounds. Each reader
// decrypts and checks its own database's pages, which keeps a core busy; on a
// machine with one core two readers take turns at little cost.
int readerCount(qsizetype periods)
{
    const int cores = std::clamp(QThread::idealThreadCount(), 2, 8);
    return int(std::min<qsizetype>(cores, periods));
}

// The rows of one period's read, appended to the search's result as one block.
void appendBlock(const QString& period, LedgerRead* read, AllPeriodsRead* result)
{
    for (LedgerRow& row : read->rows)
        result->rows.push_back({ period, std::move(row) });
    read->rows.clear();
}

// A period's read ends the walk when it failed.
bool endsWalk(const LedgerRead& read, AllPeriodsRead* result)
{
    if (read.ok())
        return false;
    result->outcome = AllPeriodsRead::Failed;
    result->status = read.message;
    return true;
}

// A period whose database a crash left without its schema holds no deal:
// it lists nothing, and the walk goes on past it. The file's state is looked
// at only when the connection failed.
template <typename State> bool isUnmade(const LedgerRead& read, State state)
{
    return read.failure == LedgerRead::NoConnection && state() == DealDatabase::DatabaseFileState::Unmade;
}

// The periods of one search, read by worker threads while the caller takes
// their results in the period order. A worker opens its period without any
// message box and reads it on a connection of its own; what only the
// caller's thread may do (a database that does not read under the key, which
// the user is told about) is left to the caller, as is anything unexpected.
class ParallelRead {
public:
    struct Job {
        DealDatabase::PeriodOpening opening;
        LedgerRead read;
        bool done = false;
        bool retryOnCaller = false; // the caller reads this period itself
    };

    ParallelRead(std::vector<Job> jobs, PeriodLedger::Statement statement, bool history, QString baseFolderPath)
        : m_jobs(std::move(jobs))
        , m_statement(std::move(statement))
        , m_history(history)
        , m_base(std::move(baseFolderPath))
        , m_stopAt(int(m_jobs.size()))
    {
    }

    ~ParallelRead()
    {
        Stop(-1);
        m_pool.waitForDone();
    }

    void Start(int readers)
    {
        m_pool.setMaxThreadCount(readers);
        for (int i = 0; i < readers; ++i)
            m_pool.start([this] { work(); });
    }

    // Waits for the period at index i and gives its job.
    Job& Take(int i)
    {
        QMutexLocker lock(&m_mutex);
        while (!m_jobs[size_t(i)].done)
            m_finished.wait(&m_mutex);
        return m_jobs[size_t(i)];
    }

    // No period after index i needs to be read (-1: none at all).
    void Stop(int i)
    {
        int current = m_stopAt.load();
        while (i < current && !m_stopAt.compare_exchange_weak(current, i)) { }
    }

private:
    void work()
    {
        for (;;) {
            const int i = m_next.fetch_add(1);
            if (i >= int(m_jobs.size()) || i > m_stopAt.load())
                return;
            Job& job = m_jobs[size_t(i)];
            LedgerRead read;
            bool retry = false;
            try {
                const DealDatabase::QuietConnection connection = DealDatabase::ConnectQuietly(job.opening);
                if (connection.keyRefused) {
                    retry = true;
                } else if (!connection.db) {
                    read.failure = LedgerRead::NoConnection;
                    read.message = connection.error;
                    if (isUnmade(read,
                            [&] { return DealDatabase::DatabaseFileStateOf(job.opening.file, job.opening.rawKey); }))
                        read = LedgerRead();
                } else {
                    read = PeriodLedger::SearchOn(connection.db, m_statement, m_history, m_base, job.opening.period);
                }
            } catch (const std::exception&) {
                read = LedgerRead();
                retry = true;
            }
            if (!retry && !read.ok())
                Stop(i);
            QMutexLocker lock(&m_mutex);
            job.read = std::move(read);
            job.retryOnCaller = retry;
            job.done = true;
            m_finished.wakeAll();
        }
    }

    std::vector<Job> m_jobs;
    const PeriodLedger::Statement m_statement;
    const bool m_history;
    const QString m_base;
    std::atomic<int> m_next { 0 };
    std::atomic<int> m_stopAt;
    QMutex m_mutex;
    QWaitCondition m_finished;
    QThreadPool m_pool;
};

} // namespace

AllPeriodsSearch::AllPeriodsSearch(DealDatabase& db)
    : m_db(db)
    , m_ledger(db, kWindowNode)
{
}

int AllPeriodsSearch::ReaderCount(qsizetype periods) { return readerCount(periods); }

QString AllPeriodsSearch::BaseFolderPath() const
{
    const QString base = m_base.isEmpty() ? m_db.GetBaseFolderPath() : m_base;
    return base.isEmpty() ? QString() : PeriodFolders::WithSlash(base);
}

void AllPeriodsSearch::SetBaseFolderPath(const QString& baseFolderPath) { m_base = baseFolderPath; }

QString AllPeriodsSearch::CurrentVersionLine(const LedgerRow& row)
{
    if (row.Expandable())
        return row.VersionLine();
    LedgerRow registered = row;
    registered.recUpdate.clear();
    return registered.VersionLine();
}

QStringList AllPeriodsSearch::PeriodNames() const
{
    const QString base = BaseFolderPath();
    if (base.isEmpty())
        return {};
    const DealDatabase::BaseFolderHold hold(m_db, base);
    // A period shows under the name of its entry in the preferences, which
    // differs from its folder's at most in letter case.
    QStringList names;
    for (const QString& folder : PeriodFolders::EligibleFolders(base)) {
        const DealDatabase::PeriodEntryLookup entry = m_db.FindPeriodEntry(folder);
        names << (entry.status == DealDatabase::PeriodEntryLookup::Found ? entry.period->Name : folder);
    }
    PeriodFolders::SortPeriodNames(names);
    return names;
}

AllPeriodsRead AllPeriodsSearch::Search(const QStringList& selectedPeriods, const LedgerCriteria& criteria)
{
    AllPeriodsRead result;
    if (!m_db.XmlPref || !m_db.XmlPref->GetNode(QStringLiteral("BaseFolder"))) {
        result.status = QStringLiteral("BaseFolder Node Access error");
        return result;
    }
    const QString base = BaseFolderPath();
    if (base.isEmpty()) {
        result.status = QStringLiteral("BaseFolder is nil");
        return result;
    }
    if (!QFileInfo(base).isDir()) {
        result.status = QStringLiteral("BaseFolder doesn't exist");
        return result;
    }
    const DealDatabase::BaseFolderHold hold(m_db, base);
    if (selectedPeriods.isEmpty())
        return result;

    // The period folders that are selected, in the one period order. A
    // selected name without its folder (renamed or removed since the list was
    // made) is passed over.
    QStringList folders = PeriodFolders::EligibleFolders(base);
    PeriodFolders::SortPeriodNames(folders);
    QStringList periods;
    for (const QString& folder : std::as_const(folders)) {
        const bool selected = std::any_of(selectedPeriods.cbegin(), selectedPeriods.cend(),
            [&folder](const QString& name) { return EqualsNoCase(name, folder); });
        if (selected)
            periods << folder;
    }

    result.outcome = AllPeriodsRead::Done;
    const std::optional<PeriodLedger::Statement> statement = m_ledger.SearchStatement(criteria);
    const int readers = readerCount(periods.size());
    if (!statement) {
        // The window node is missing: the period ledger's search reports it
        // once the first period's database has been found, and ends there.
        if (periods.isEmpty())
            return result;
        const DbConnection db = m_db.ConnectDB(periods.first());
        if (db)
            db->Close();
        LedgerRead read;
        read.failure = db ? LedgerRead::NoWindowNode : LedgerRead::NoConnection;
        read.message = db ? QStringLiteral("can't find ") + kWindowNode : m_db.FunctionError;
        endsWalk(read, &result);
        return result;
    }
    if (readers < 2) {
        // One period after another on this thread.
        for (const QString& period : std::as_const(periods)) {
            LedgerRead read = m_ledger.Search(base, period, criteria);
            if (isUnmade(read, [&] { return m_db.PeriodDatabaseState(period); }))
                read = LedgerRead();
            appendBlock(period, &read, &result);
            if (endsWalk(read, &result))
                break;
        }
        return result;
    }

    std::vector<ParallelRead::Job> jobs(size_t(periods.size()));
    for (qsizetype i = 0; i < periods.size(); ++i)
        jobs[size_t(i)].opening = m_db.PreparePeriodOpening(periods.at(i));
    ParallelRead parallel(std::move(jobs), *statement, criteria.history, base);
    parallel.Start(readers);
    for (qsizetype i = 0; i < periods.size(); ++i) {
        ParallelRead::Job& job = parallel.Take(int(i));
        LedgerRead read = job.retryOnCaller ? m_ledger.Search(base, periods.at(i), criteria) : std::move(job.read);
        if (job.retryOnCaller && isUnmade(read, [&] { return m_db.PeriodDatabaseState(periods.at(i)); }))
            read = LedgerRead();
        appendBlock(periods.at(i), &read, &result);
        if (endsWalk(read, &result)) {
            parallel.Stop(int(i));
            break;
        }
    }
    return result;
}

LedgerRead AllPeriodsSearch::EarlierVersions(const QString& period, const QString& NO)
{
    return m_ledger.EarlierVersions(BaseFolderPath(), period, NO);
}

LedgerDeal AllPeriodsSearch::ReadDeal(const QString& period, const QString& NO)
{
    return m_ledger.ReadDeal(BaseFolderPath(), period, NO);
}
