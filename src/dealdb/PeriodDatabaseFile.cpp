#include "dealdb/DealDatabase.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/TextHelpers.h"
#include "core/Version.h"
#include "dealdb/PeriodRecovery.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

// A period database is made under a temporary name in its period folder and
// renamed into place once its schema is committed and on disk, so that a crash
// never leaves a database without its tables under the name every reader
// opens. Such a file from an earlier version (left empty by a crash) is made
// again wherever a period's database is made.

namespace {

const QString kDatabaseFileName = QStringLiteral("Kestrovan.db");

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Whether SQLite could play a rollback journal back into its database. One
// that is empty, has no header, or began when the database had no page holds
// nothing to restore; anything else, or what cannot be read, may.
bool journalMayHoldPages(const QString& journal)
{
    const int fd = ::open(native(journal).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    bool may = true;
    struct stat st { };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        static const unsigned char kMagic[8] = { 0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7 };
        unsigned char header[20] = {};
        const ssize_t n = ::pread(fd, header, sizeof header, 0);
        if (n >= 0) {
            // The header's fifth field is the number of pages the database had when the journal began.
            may = n == ssize_t(sizeof header) && std::memcmp(header, kMagic, sizeof kMagic) == 0
                && qFromBigEndian<quint32>(header + 16) != 0;
        }
    }
    ::close(fd);
    return may;
}

// Removes what an earlier, interrupted making of a database left in the folder.
void removeStaleTemporaries(int dirFd)
{
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return;
    }
    const QByteArray prefix(PeriodRecovery::NewDatabasePrefix);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// A new, empty, owner-only file of a name of its own in the folder; its name, or empty.
QByteArray createTemporary(int dirFd, int* err)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = QByteArray(PeriodRecovery::NewDatabasePrefix)
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *err = ::close(fd) == 0 ? 0 : errno;
            if (*err == 0)
                return name;
            ::unlinkat(dirFd, name.constData(), 0);
            return {};
        }
        if (errno != EEXIST) {
            *err = errno;
            return {};
        }
    }
    *err = EEXIST;
    return {};
}

int syncFile(int dirFd, const QByteArray& name)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// The schema of a new period database, statement by statement: empty, or
// the failing statement's prefix and the database's message.
QString writeSchema(SqlDatabase& db)
{
    struct Step {
        QString sql;
        QVariantList values;
        QString prefix;
    };
    const Step steps[] = {
        { QStringLiteral("CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,"
                         "\"prevNO\"    TEXT,\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,"
                         "\"DealPartner\"    TEXT,\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,"
                         "\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,\"RecStatus\"    TEXT,\"FilePath\"    TEXT,"
                         "\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))"),
            {}, QStringLiteral("Create Deals tale Error: ") },
        { QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)"), {},
            QStringLiteral("Create index Error: ") },
        { QStringLiteral("CREATE TABLE \"System\" (\"AppVersion\"    TEXT,\"SQLiteLibraryVersion\"    TEXT)"), {},
            QStringLiteral("Create System table Error: ") },
        { QStringLiteral("Insert into System values(?,?)"),
            { KestrovanVersion::ShortVersion(), QString::fromUtf8(sqlite3_libversion()) },
            QStringLiteral("Insert into System Error: ") },
    };
    for (const Step& step : steps) {
        if (!db.Exec(step.sql, step.values))
            return step.prefix + db.ErrorMessage();
    }
    return QString();
}

} // namespace

DealDatabase::DatabaseFileState DealDatabase::DatabaseFileStateOf(const QString& file, const QByteArray& rawKey)
{
    if (file.isEmpty())
        return DatabaseFileState::Missing;
    struct stat st { };
    if (::lstat(native(file).constData(), &st) != 0)
        return errno == ENOENT ? DatabaseFileState::Missing : DatabaseFileState::Other;
    if (!S_ISREG(st.st_mode) || FileAccess::ItemExists(file + QStringLiteral("-wal")))
        return DatabaseFileState::Other;
    if (st.st_size == 0)
        return journalMayHoldPages(file + QStringLiteral("-journal")) ? DatabaseFileState::Other
                                                                      : DatabaseFileState::Unmade;
    if (rawKey.isEmpty())
        return DatabaseFileState::Other;
    QString error;
    DbConnection db = SqlDatabase::Open(file, rawKey, false, &error);
    if (!db)
        return DatabaseFileState::Other;
    bool deals = false;
    auto q = db->Query(QStringLiteral("select name from sqlite_master where type = 'table'"));
    if (!q)
        return DatabaseFileState::Other;
    while (q->Next())
        deals = deals || EqualsNoCase(q->Value(0).toString(), QStringLiteral("Deals"));
    const bool read = !q->HasError();
    q.reset();
    db->Close();
    if (!read)
        return DatabaseFileState::Other;
    return deals ? DatabaseFileState::Made : DatabaseFileState::Unmade;
}

DealDatabase::DatabaseFileState DealDatabase::PeriodDatabaseState(const QString& period)
{
    return DatabaseFileStateOf(GetDatabaseFile(period), rawDatabaseKey());
}

QString DealDatabase::CreateDatabaseFile(const QString& period)
{
    const QString file = GetDatabaseFile(period);
    if (file.isEmpty())
        return QStringLiteral("Kestrovan.db Access error");
    // Never write into a database that is already there.
    if (FileAccess::ItemExists(file))
        return QStringLiteral("CreateDatabase Error: file exists");
    return buildDatabaseFile(period, false);
}

QString DealDatabase::MakePeriodDatabase(const QString& period, bool createMissing)
{
    if (GetDatabaseFile(period).isEmpty())
        return QStringLiteral("Kestrovan.db Access error");
    switch (PeriodDatabaseState(period)) {
    case DatabaseFileState::Missing:
        return createMissing ? CreateDatabaseFile(period) : QStringLiteral("OK");
    case DatabaseFileState::Unmade:
        return buildDatabaseFile(period, true);
    case DatabaseFileState::Made:
    case DatabaseFileState::Other:
        break;
    }
    return QStringLiteral("OK");
}

DbConnection DealDatabase::ConnectDBMade(const QString& period)
{
    // An empty file is looked at before it is opened: SQLite drops a journal
    // beside a database without pages when it opens one.
    struct stat st { };
    const QString file = GetDatabaseFile(period);
    const bool empty
        = !file.isEmpty() && ::lstat(native(file).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    if (!empty) {
        DbConnection db = ConnectDB(period);
        if (db || PeriodDatabaseState(period) != DatabaseFileState::Unmade)
            return db;
    }
    const QString made = MakePeriodDatabase(period, false);
    if (!EqualsNoCase(made, QStringLiteral("OK"))) {
        FunctionCalled = QStringLiteral("ConnectDB");
        FunctionError = made;
        return nullptr;
    }
    return ConnectDB(period);
}

QString DealDatabase::buildDatabaseFile(const QString& period, bool replaceUnmade)
{
    const QString file = GetDatabaseFile(period);
    if (file.isEmpty())
        return QStringLiteral("Kestrovan.db Access error");
    const QByteArray key = rawDatabaseKey();
    if (key.isEmpty())
        return QStringLiteral("CreateDatabase Error: no database key");
    // A database made in a window's base folder that the preferences no
    // longer name: the start-up must know of it should the making be killed.
    const QString base = GetBaseFolderPath();
    if (const QString unrecorded = RecordWriteFolder(base); !unrecorded.isEmpty())
        return QStringLiteral("CreateDatabase Error: ") + unrecorded;
    const auto forget = qScopeGuard([this, base] { ForgetSettledFolder(base); });
    const QString folder = file.left(file.size() - kDatabaseFileName.size());
    const auto failed
        = [](int err) -> QString { return QStringLiteral("CreateDatabase Error: ") + FileAccess::ErrnoText(err); };

    const int dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return failed(errno);
    removeStaleTemporaries(dirFd);

    FaultPoints::Reach("database.create");
    int err = 0;
    const QByteArray temporary = createTemporary(dirFd, &err);
    if (temporary.isEmpty()) {
        ::close(dirFd);
        return failed(err);
    }
    const auto discard = [&] {
        ::unlinkat(dirFd, temporary.constData(), 0);
        ::unlinkat(dirFd, QByteArray(temporary + "-journal").constData(), 0);
        ::close(dirFd);
    };

    QString error;
    DbConnection db = SqlDatabase::Open(folder + QFile::decodeName(temporary), key, false, &error);
    if (!db) {
        discard();
        return QStringLiteral("CreateDatabase Error: ") + error;
    }
    error = writeSchema(*db);
    db->Close();
    if (!error.isEmpty()) {
        discard();
        return error;
    }
    FaultPoints::Reach("database.sync");
    if ((err = syncFile(dirFd, temporary)) != 0) {
        discard();
        return failed(err);
    }

    // A journal left beside the name would be played back into the new
    // database when it is next opened. One that holds nothing goes; one
    // that may hold pages of a database stays, and nothing is put in place.
    const QString journal = file + QStringLiteral("-journal");
    if (FileAccess::ItemExists(journal) || FileAccess::ItemExists(file + QStringLiteral("-wal"))) {
        if (journalMayHoldPages(journal) || FileAccess::ItemExists(file + QStringLiteral("-wal"))) {
            discard();
            return QStringLiteral("CreateDatabase Error: a journal beside ") + kDatabaseFileName
                + QStringLiteral(" may hold its pages");
        }
        FaultPoints::Reach("database.journal");
        if (::unlink(native(journal).constData()) != 0 && errno != ENOENT) {
            err = errno;
            discard();
            return failed(err);
        }
    }

    FaultPoints::Reach("database.place");
    if (replaceUnmade)
        err = ::renameat(dirFd, temporary.constData(), dirFd, native(kDatabaseFileName).constData()) == 0 ? 0 : errno;
    else
        err = FileAccess::RenameNoReplace(native(folder) + temporary, native(file));
    if (err != 0) {
        discard();
        return err == EEXIST ? QStringLiteral("CreateDatabase Error: file exists") : failed(err);
    }
    FaultPoints::Reach("database.placed");
    ::fsync(dirFd);
    ::close(dirFd);
    return QStringLiteral("OK");
}
