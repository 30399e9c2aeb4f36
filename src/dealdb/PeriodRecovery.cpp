#include "dealdb/PeriodRecovery.h"

#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/PeriodFolders.h"
#include "core/PreferenceRecords.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/DealRows.h"
#include "dealdb/PendingFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A write reaches a period folder in steps (a row inserted or updated in an
// open transaction, an item copied, renamed or hidden, the commit), and a
// crash can stop it between any two. The marker written before the first
// step tells the next start which record number to look at; the database,
// once its journal is rolled back, tells what the folder must hold.

namespace PeriodRecovery {

QString MarkerName(const QString& recordNo) { return QLatin1String(MarkerPrefix) + recordNo; }

bool BelongsTo(const QString& itemName, const QString& recordNo)
{
    if (recordNo.isEmpty())
        return false;
    QStringView name(itemName);
    if (name.startsWith(QLatin1Char('.')))
        name = name.mid(1);
    return name.size() > recordNo.size() && name.startsWith(recordNo) && name.at(recordNo.size()) == QLatin1Char('_');
}

QString NamedItem(const QString& storedFilePath)
{
    return UnescapeText(storedFilePath).section(QLatin1Char('\\'), 0, 0);
}

} // namespace PeriodRecovery

using namespace PeriodRecovery;

namespace {

// What FileAccess::WriteFileAtomically leaves of a marker it did not finish.
const QString kMarkerTemporaryPrefix = QStringLiteral("..kestrovan-pending-");
constexpr qint64 kMaxMarkerSize = 1 << 20;

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool validRecordNo(const QString& no)
{
    return !no.isEmpty()
        && std::all_of(no.cbegin(), no.cend(), [](QChar c) { return c.isDigit() || c == QLatin1Char('-'); });
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The names at a folder's top level; false, with *error, when it cannot be read.
bool topLevelNames(const QString& folder, QStringList* names, QString* error)
{
    DIR* dir = ::opendir(native(folder).constData());
    if (!dir) {
        *error = QStringLiteral("cannot read ") + folder + QStringLiteral(": ") + FileAccess::ErrnoText(errno);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            *names << name;
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        *error = QStringLiteral("cannot read ") + folder + QStringLiteral(": ") + FileAccess::ErrnoText(err);
        return false;
    }
    return true;
}

// Removes a file or a folder with everything in it, never following a
// symbolic link; true when nothing is left at path.
bool removeItem(const QString& path)
{
    struct stat st { };
    if (::lstat(native(path).constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT;
}

QJsonValue jsonOf(const QVariant& value) { return value.isNull() ? QJsonValue() : QJsonValue(value.toString()); }

QVariant variantOf(const QJsonValue& value) { return value.isNull() ? QVariant() : QVariant(value.toString()); }

// Reads a marker that a crash left, never through a symbolic link and never
// blocking on something that is not a file.
bool readMarkerFile(const QString& path, QByteArray* bytes, QString* error)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = FileAccess::ErrnoText(errno);
        return false;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxMarkerSize) {
        ::close(fd);
        *error = QStringLiteral("not a marker file");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

QString DealDatabase::writePendingMarker(const QString& baseFolderPath, const QString& period, PendingMarker* marker)
{
    if (!validRecordNo(marker->recordNo))
        return QStringLiteral("invalid record number: ") + marker->recordNo;
    const StoredPathResult markerPath = StoredItemPath(baseFolderPath, period, MarkerName(marker->recordNo));
    if (!markerPath.ok())
        return markerPath.error;
    const QString folder = QFileInfo(markerPath.path).absolutePath();
    if (const QString unrecorded = RecordWriteFolder(baseFolderPath); !unrecorded.isEmpty())
        return unrecorded;

    for (int attempt = 0; attempt < 2; ++attempt) {
        QStringList names;
        QString error;
        if (!topLevelNames(folder, &names, &error))
            return error;
        marker->existing.clear();
        for (const QString& name : std::as_const(names)) {
            if (BelongsTo(name, marker->recordNo))
                marker->existing << name;
        }

        QJsonObject json { { QStringLiteral("no"), marker->recordNo },
            { QStringLiteral("existing"), QJsonArray::fromStringList(marker->existing) } };
        if (marker->movedOut) {
            const DeletedDeal& d = *marker->movedOut;
            json.insert(QStringLiteral("movedOut"),
                QJsonObject { { QStringLiteral("recStatus"), jsonOf(d.oldRecStatus) },
                    { QStringLiteral("recUpdate"), jsonOf(d.oldRecUpdate) }, { QStringLiteral("remark"), d.oldRemark },
                    { QStringLiteral("filePath"), d.oldFilePath }, { QStringLiteral("deletedFilePath"), d.newFilePath },
                    { QStringLiteral("newPeriod"), d.newPeriod }, { QStringLiteral("newNo"), d.newNo } });
        }
        const FileAccess::WriteResult written = FileAccess::WriteFileAtomically(
            markerPath.path, QJsonDocument(json).toJson(QJsonDocument::Compact), false, &error);
        if (written == FileAccess::WriteResult::Written) {
            marker->owned = true;
            m_liveMarkers.insert(markerPath.path);
            FaultPoints::Reach("marker.written");
            return {};
        }
        if (written == FileAccess::WriteResult::Failed)
            return error;
        // The marker is there already. An open transaction of this run holds
        // it: the write joins it (it can only fail, the record number being taken).
        if (m_liveMarkers.contains(markerPath.path) && !marker->movedOut) {
            marker->owned = false;
            return {};
        }
        // Left by a write whose settling failed: settle it now, then write ours.
        if (attempt == 0 && !recoverMarker(nullptr, baseFolderPath, period, MarkerName(marker->recordNo), &error))
            return QStringLiteral("an earlier write of NO='") + marker->recordNo + QStringLiteral("' is unsettled: ")
                + error;
    }
    return QStringLiteral("cannot write the marker of NO='") + marker->recordNo + QLatin1Char('\'');
}

void DealDatabase::settleWhenEnded(const DbConnection& db, const QString& baseFolderPath, const QString& period,
    const PendingMarker& marker, bool keepWhenCommitted)
{
    if (!marker.owned)
        return;
    SqlDatabase* connection = db.get();
    auto settle = [this, connection, baseFolderPath, period, marker, keepWhenCommitted](bool committed) {
        if (committed && keepWhenCommitted)
            return;
        const StoredPathResult markerPath = StoredItemPath(baseFolderPath, period, MarkerName(marker.recordNo));
        m_liveMarkers.remove(markerPath.path);
        QString error;
        SqlDatabase* open = connection && connection->IsOpen() ? connection : nullptr;
        if (!reconcileRecord(open, baseFolderPath, period, marker, &error)) {
            Ui()->MessageBox(QStringLiteral("cannot settle the write of NO='") + marker.recordNo
                + QStringLiteral("' in ") + period + QStringLiteral(" (it is settled at the next start): ") + error);
            return;
        }
        ForgetSettledFolder(baseFolderPath);
    };
    if (db && db->InTransaction())
        db->OnTransactionEnded(std::move(settle));
    else
        settle(true);
}

bool DealDatabase::reconcileRecord(
    SqlDatabase* db, const QString& baseFolderPath, const QString& period, const PendingMarker& marker, QString* error)
{
    const QString& no = marker.recordNo;
    const StoredPathResult markerPath = StoredItemPath(baseFolderPath, period, MarkerName(no));
    if (!validRecordNo(no) || !markerPath.ok()) {
        *error = markerPath.ok() ? QStringLiteral("invalid record number: ") + no : markerPath.error;
        return false;
    }
    const QString folder = QFileInfo(markerPath.path).absolutePath() + QLatin1Char('/');

    DbConnection own;
    if (!db) {
        own = openPeriodQuietly(baseFolderPath, period, error);
        if (!own)
            return false;
        db = own.get();
    }

    // Every item of this record number that some row names, whatever its status.
    QStringList named;
    {
        const QString prefix = no + QLatin1Char('_');
        auto q = db->Query(QStringLiteral("select FilePath from Deals where NO = ? or substr(FilePath, 1, ?) = ? "
                                          "or substr(FilePath, 1, ?) = ?"),
            { no, prefix.size(), prefix, prefix.size() + 1, QString(QLatin1Char('.') + prefix) });
        while (q && q->Next()) {
            const QString item = NamedItem(q->Value(0).toString());
            if (isPlainName(item) && BelongsTo(item, no) && !named.contains(item))
                named << item;
        }
        if (!q || q->HasError()) {
            *error = QStringLiteral("cannot read the rows of NO='") + no + QStringLiteral("': ") + db->ErrorMessage();
            return false;
        }
    }

    bool settled = true;
    // An item named by a row but found under its other name (hidden or not) is
    // a rename that the rollback takes back, or that the write did not finish.
    // A twin that was there all along while the named item was missing is no
    // rename of the write, and stays where it is.
    for (const QString& item : std::as_const(named)) {
        if (FileAccess::ItemExists(folder + item))
            continue;
        const QString twin = item.startsWith(QLatin1Char('.')) ? item.mid(1) : QLatin1Char('.') + item;
        if (!FileAccess::ItemExists(folder + twin)
            || (marker.existing.contains(twin) && !marker.existing.contains(item)))
            continue;
        if (const int err = FileAccess::RenameNoReplace(native(folder + twin), native(folder + item)); err != 0) {
            *error = QStringLiteral("cannot rename ") + twin + QStringLiteral(" to ") + item + QStringLiteral(": ")
                + FileAccess::ErrnoText(err);
            settled = false;
        } else {
            FaultPoints::Reach("reconcile.changed");
        }
    }

    // What no row names and was not there before the write is what the write
    // placed without getting its row committed.
    QStringList names;
    if (!topLevelNames(folder, &names, error))
        return false;
    for (const QString& name : std::as_const(names)) {
        if (!BelongsTo(name, no) || named.contains(name) || marker.existing.contains(name))
            continue;
        if (!removeItem(folder + name)) {
            *error = QStringLiteral("cannot remove ") + folder + name;
            settled = false;
        } else {
            FaultPoints::Reach("reconcile.changed");
        }
    }
    if (!settled)
        return false;

    if (::unlink(native(markerPath.path).constData()) != 0 && errno != ENOENT) {
        *error
            = QStringLiteral("cannot remove ") + markerPath.path + QStringLiteral(": ") + FileAccess::ErrnoText(errno);
        return false;
    }
    return true;
}

bool DealDatabase::settleMovedOut(SqlDatabase* db, const QString& baseFolderPath, const QString& period,
    const PendingMarker& marker, bool newRowCommitted, QString* error)
{
    if (!marker.movedOut) {
        *error = QStringLiteral("no move in the marker");
        return false;
    }
    DbConnection own;
    if (!newRowCommitted) {
        if (!db) {
            own = openPeriodQuietly(baseFolderPath, period, error);
            if (!own)
                return false;
            db = own.get();
        }
        // The old version comes back unless something else changed its row since.
        const DeletedDeal& d = *marker.movedOut;
        if (!db->Begin()
            || !db->Exec(QStringLiteral("update Deals set RecStatus = ?, DealRemark = ?, FilePath = ?, RecUpdate = ? "
                                        "where NO = ? and FilePath = ? and RecStatus = 'DELETE' and nextNO is NULL"),
                { d.oldRecStatus, d.oldRemark, d.oldFilePath, d.oldRecUpdate, d.recordNo, d.newFilePath })
            || !db->Commit()) {
            *error = QStringLiteral("cannot restore NO='") + d.recordNo + QStringLiteral("': ") + db->ErrorMessage();
            if (db->InTransaction())
                (void)db->Rollback();
            return false;
        }
        FaultPoints::Reach("move.restored");
    }
    return reconcileRecord(db, baseFolderPath, period, marker, error);
}

bool DealDatabase::recoverMarker(
    SqlDatabase* db, const QString& baseFolderPath, const QString& period, const QString& markerName, QString* error)
{
    const QString no = markerName.mid(int(qstrlen(MarkerPrefix)));
    const StoredPathResult markerPath = StoredItemPath(baseFolderPath, period, markerName);
    if (!validRecordNo(no) || !markerPath.ok()) {
        *error = QStringLiteral("not a marker of ours");
        return false;
    }
    QByteArray bytes;
    if (!readMarkerFile(markerPath.path, &bytes, error))
        return false;
    QJsonParseError parsed;
    const QJsonObject json = QJsonDocument::fromJson(bytes, &parsed).object();
    if (parsed.error != QJsonParseError::NoError || json.value(QStringLiteral("no")).toString() != no) {
        *error = QStringLiteral("unreadable marker");
        return false;
    }

    PendingMarker marker;
    marker.recordNo = no;
    for (const QJsonValue& name : json.value(QStringLiteral("existing")).toArray())
        marker.existing << name.toString();
    if (!json.contains(QStringLiteral("movedOut")))
        return reconcileRecord(db, baseFolderPath, period, marker, error);

    const QJsonObject moved = json.value(QStringLiteral("movedOut")).toObject();
    DeletedDeal d;
    d.recordNo = no;
    d.oldRecStatus = variantOf(moved.value(QStringLiteral("recStatus")));
    d.oldRecUpdate = variantOf(moved.value(QStringLiteral("recUpdate")));
    d.oldRemark = moved.value(QStringLiteral("remark")).toString();
    d.oldFilePath = moved.value(QStringLiteral("filePath")).toString();
    d.newFilePath = moved.value(QStringLiteral("deletedFilePath")).toString();
    d.newPeriod = moved.value(QStringLiteral("newPeriod")).toString();
    d.newNo = moved.value(QStringLiteral("newNo")).toString();
    marker.movedOut = d;

    // Whether the move got its row into the new period decides which version stays.
    DbConnection target = openPeriodQuietly(baseFolderPath, d.newPeriod, error);
    if (!target)
        return false;
    const std::optional<bool> arrived = DealRows::RowExists(target, d.newNo);
    target->Close();
    if (!arrived) {
        *error = QStringLiteral("cannot read ") + d.newPeriod + QStringLiteral(": NO='") + d.newNo + QLatin1Char('\'');
        return false;
    }
    return settleMovedOut(db, baseFolderPath, period, marker, *arrived, error);
}

DbConnection DealDatabase::openPeriodQuietly(const QString& baseFolderPath, const QString& period, QString* error)
{
    QString base = baseFolderPath;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString file = base + period + QStringLiteral("/Kestrovan.db");
    if (base.size() < 2 || !IsSafePathComponent(period) || !QFileInfo(file).isFile()) {
        *error = QStringLiteral("Can't find\uFF1A") + period + QStringLiteral("/Kestrovan.db");
        return nullptr;
    }
    for (const QByteArray& key : { rawDatabaseKey(), QByteArray() }) {
        DbConnection db = SqlDatabase::Open(file, key, false, error);
        if (!db)
            continue;
        // A wrong key shows only on the first read.
        auto q = db->Query(QStringLiteral("select NO, FilePath from Deals limit 1"));
        if (q) {
            while (q->Next()) { }
            if (!q->HasError())
                return db;
        }
        *error = db->ErrorMessage();
    }
    return nullptr;
}

namespace {

const QString kUnsettled
    = QStringLiteral("中断された書き込みを修復できませんでした（次回の起動時にもう一度試みます）：\n");

// Our temporaries at a period folder's top level: a copy, a marker or a
// database being made.
bool isOurTemporary(const QString& name)
{
    return name.startsWith(QLatin1String(TemporaryPrefix)) || name.startsWith(kMarkerTemporaryPrefix)
        || name.startsWith(QLatin1String(NewDatabasePrefix));
}

// True when a name at a period folder's top level is one of ours that a write
// leaves only while it runs or when it was killed.
bool isOursInFlight(const QString& name)
{
    return isOurTemporary(name) || name.startsWith(QLatin1String(MarkerPrefix));
}

} // namespace

void DealDatabase::settleFolder(const QString& baseFolderPath, const QString& label, QStringList* problems)
{
    const QString base = PeriodFolders::WithSlash(baseFolderPath);
    // One listing per period; a database is opened only where a marker is.
    for (const QString& period : PeriodFolders::EligibleFolders(base)) {
        const QString folder = base + period + QLatin1Char('/');
        QStringList names;
        QString error;
        if (!topLevelNames(folder, &names, &error)) {
            *problems << label + period + QStringLiteral(": ") + error;
            continue;
        }
        QStringList markers;
        for (const QString& name : std::as_const(names)) {
            if (isOurTemporary(name)) {
                if (!removeItem(folder + name))
                    *problems << label + period + QStringLiteral(": cannot remove ") + name;
            } else if (name.startsWith(QLatin1String(MarkerPrefix))
                && !m_liveMarkers.contains(StoredItemPath(base, period, name).path)) {
                markers << name;
            }
        }
        if (markers.isEmpty())
            continue;
        markers.sort();
        DbConnection db = openPeriodQuietly(base, period, &error);
        if (!db) {
            *problems << label + period + QStringLiteral(": ") + error;
            continue;
        }
        for (const QString& marker : std::as_const(markers)) {
            if (!recoverMarker(db.get(), base, period, marker, &error))
                *problems << label + period + QLatin1Char('/') + marker + QStringLiteral(": ") + error;
        }
        db->Close();
    }
}

QStringList DealDatabase::RecoverInterruptedWrites()
{
    QStringList problems;
    AppState::RemoveDeadRunFolders();
    PreferenceRecords::RemoveStaleTemporaries(PendingFolders::Path());

    const QString preferences = PreferencesBaseFolderPath();
    const bool preferencesSettled = !preferences.isEmpty() && QFileInfo(preferences).isDir();
    if (preferencesSettled)
        settleFolder(preferences, QString(), &problems);
    const bool preferencesWhole = problems.isEmpty();

    // The base folders that windows kept after the preferences named another.
    QStringList recorded;
    QString error;
    bool malformed = false;
    if (!PendingFolders::Read(&recorded, &error, &malformed)) {
        problems << error;
        // A record that is no record can never be completed.
        if (malformed && !PendingFolders::Write({}, &error))
            problems << error;
    }
    QStringList kept;
    for (const QString& folder : std::as_const(recorded)) {
        if (PeriodFolders::SameBaseFolder(folder, preferences) && preferencesSettled) {
            if (!preferencesWhole)
                kept << folder;
            continue;
        }
        // A folder that is gone (renamed, on a disk not mounted) is settled
        // at a start that finds it again.
        if (!QFileInfo(folder).isDir()) {
            kept << folder;
            continue;
        }
        QStringList left;
        settleFolder(folder, PeriodFolders::WithSlash(folder), &left);
        if (!left.isEmpty())
            kept << folder;
        problems << left;
    }
    if (kept != recorded && !PendingFolders::Write(kept, &error))
        problems << error;

    if (!problems.isEmpty())
        Ui()->MessageBox(kUnsettled + problems.join(QLatin1Char('\n')));
    return problems;
}

QStringList DealDatabase::SettleBaseFolder(const QString& baseFolderPath)
{
    QStringList problems;
    if (baseFolderPath.isEmpty() || !QDir::isAbsolutePath(baseFolderPath) || !QFileInfo(baseFolderPath).isDir())
        return problems;
    settleFolder(baseFolderPath, QString(), &problems);
    if (problems.isEmpty())
        ForgetSettledFolder(baseFolderPath);
    else
        Ui()->MessageBox(kUnsettled + problems.join(QLatin1Char('\n')));
    return problems;
}

QString DealDatabase::RecordWriteFolder(const QString& baseFolderPath)
{
    if (baseFolderPath.isEmpty() || PeriodFolders::SameBaseFolder(baseFolderPath, PreferencesBaseFolderPath()))
        return {};
    QStringList recorded;
    QString error;
    bool malformed = false;
    if (!PendingFolders::Read(&recorded, &error, &malformed) && !malformed)
        return QStringLiteral("cannot record the base folder ") + baseFolderPath + QStringLiteral(": ") + error;
    for (const QString& folder : std::as_const(recorded)) {
        if (PeriodFolders::SameBaseFolder(folder, baseFolderPath))
            return {};
    }
    recorded << PeriodFolders::WithSlash(baseFolderPath);
    if (!PendingFolders::Write(recorded, &error))
        return QStringLiteral("cannot record the base folder ") + baseFolderPath + QStringLiteral(": ") + error;
    return {};
}

void DealDatabase::ForgetSettledFolder(const QString& baseFolderPath)
{
    // Most writes are in the preferences' folder, with no record at all.
    const QString record = PendingFolders::Path();
    if (baseFolderPath.isEmpty() || record.isEmpty() || !FileAccess::ItemExists(record))
        return;
    QStringList recorded;
    QString error;
    if (!PendingFolders::Read(&recorded, &error))
        return;
    QStringList kept;
    for (const QString& folder : std::as_const(recorded)) {
        if (!PeriodFolders::SameBaseFolder(folder, baseFolderPath))
            kept << folder;
    }
    if (kept.size() == recorded.size())
        return;
    // Anything of ours still in a period folder keeps the folder recorded:
    // a marker of a write not settled yet, a copy, a database being made.
    const QString base = PeriodFolders::WithSlash(baseFolderPath);
    if (!QFileInfo(base).isDir())
        return;
    for (const QString& period : PeriodFolders::EligibleFolders(base)) {
        QStringList names;
        if (!topLevelNames(base + period, &names, &error))
            return;
        if (std::any_of(names.cbegin(), names.cend(), isOursInFlight))
            return;
    }
    if (!PendingFolders::Write(kept, &error))
        qWarning("cannot update the record of base folders: %s", qPrintable(error));
}
