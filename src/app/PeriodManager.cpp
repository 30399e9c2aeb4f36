/*
 * Keeps an in-memory list of period rows, one per eligible folder under the base folder, which the
 * window edits (add, rename, date bounds, open or read-only) and Save writes back to disk and to
 * the BaseFolder preference node. Rename and Save first write a change record, then change the
 * disk, then rewrite the preferences, and remove the record at the end, so a crash leaves a record
 * behind. RecoverInterruptedChange reads such a record at the next start and replays it through
 * completeRename or the same applyRows a normal save uses. Row indexes passed in refer to the list
 * built by Load, and each row shares its FolderItemClass and DealPeriodClass objects through
 * shared pointers.
 */
#include "app/PeriodManager.h"

#include "app/PeriodChangeRecord.h"
#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/PeriodEntries.h"
#include "core/PeriodFolders.h"
#include "core/PreferenceRecords.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The preference node whose path attribute names the base folder and whose child elements are the
// period entries, one per row after a save.
const QString kBaseFolderNode = QStringLiteral("BaseFolder");
const QString kNoBaseFolder = QStringLiteral("ベースフォルダが見つかりません");
const QString kSameNameExists = QStringLiteral("既に同名のフォルダが存在します");

// Longest name one folder may have on Linux file systems, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

// True when every character may stand in an XML 1.0 document.
bool isXmlText(const QString& text) { return FirstNonXmlCharacter(text) < 0; }

// Only Unicode category Cc counts, so tab and newline are refused in a period name even though XML
// would allow them.
bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The name as a message may show it: control and other unwritable characters as "?".
QString printable(const QString& name)
{
    QString shown;
    for (const QChar c : name)
        shown += (c.category() == QChar::Other_Control || c.isSurrogate()) ? QLatin1Char('?') : c;
    return shown;
}

// lstat reports a symbolic link as itself, so a link carrying the new name counts as an existing
// name in CheckNewName and as not a folder in Rename and rowFailure.
bool lstatPath(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

// The change record's "change" field holds one of these two values; RecoverInterruptedChange
// treats any other value as a malformed record.
const QString kChangeKey = QStringLiteral("change");
const QString kRenameChange = QStringLiteral("rename");
const QString kSaveChange = QStringLiteral("save");

// Replaces the text of an element by one text node (the text is escaped when written).
void setElementText(xmlDocPtr doc, xmlNodePtr element, const QString& text)
{
    // Dropping the old children first leaves the element with exactly one text node, whatever it
    // held before.
    XmlPrefClass::RemoveAllChildren(element);
    const QByteArray utf8 = text.toUtf8();
    xmlAddChild(element, xmlNewDocText(doc, reinterpret_cast<const xmlChar*>(utf8.constData())));
}

} // namespace

// A row named "FY1" with neither bound set shows as "FY1 (未設定 - 未設定)".
QString PeriodRow::Label() const
{
    const DealPeriodClass& p = *item->DealPeriod;
    return p.Name + QStringLiteral(" (") + p.FromDate + QStringLiteral(" - ") + p.ToDate + QLatin1Char(')');
}

PeriodManager::PeriodManager(DealDatabase& app)
    : m_app(app)
{
}

QString PeriodManager::NotSetText() { return QStringLiteral("未設定"); }

// Gives the path attribute with a trailing slash so that a folder name can be appended directly:
// "/data/deals" becomes "/data/deals/". It is empty when the preferences are not loaded, the node
// is absent, or the path is empty, relative or holds a NUL.
QString PeriodManager::BaseFolder() const
{
    if (!m_app.XmlPref)
        return QString();
    xmlNodePtr node = m_app.XmlPref->GetNode(kBaseFolderNode);
    if (!node)
        return QString();
    QString path = XmlPrefClass::Attribute(node, QStringLiteral("path"));
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        return QString();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Rebuilds the rows from scratch. Each folder gets the stored period of its name, or a new one
// with both bounds unset, and starts open when the folder is writeable. Without a base folder the
// list stays empty and false is returned.
bool PeriodManager::Load(QString* message)
{
    m_rows.clear();
    const QString base = BaseFolder();
    if (base.isEmpty()) {
        if (message)
            *message = kNoBaseFolder;
        return false;
    }
    for (const QString& name : PeriodFolders::EligibleFolders(base)) {
        PeriodRow row;
        row.item = std::make_shared<FolderItemClass>();
        row.item->DealPeriod = m_app.GetADealPeriod(name);
        if (!row.item->DealPeriod) {
            row.item->DealPeriod = std::make_shared<DealPeriodClass>();
            row.item->DealPeriod->Name = name;
            row.item->DealPeriod->FromDate = NotSetText();
            row.item->DealPeriod->ToDate = NotSetText();
        }
        row.item->IsWriteable = PeriodFolders::IsOpen(base + name);
        row.folderName = name;
        row.open = row.item->IsWriteable;
        m_rows << row;
    }
    // The stable sort keeps the folder listing's order for names that PeriodNameLess ranks equal.
    std::stable_sort(m_rows.begin(), m_rows.end(),
        [](const PeriodRow& a, const PeriodRow& b) { return PeriodFolders::PeriodNameLess(a.Name(), b.Name()); });
    return true;
}

// Returns the first refusal text, or an empty string when the name may be used. Text checks come
// before any file-system access. renamedRow is left out of both clash checks, so renaming "abc" to
// "ABC" passes on a case-sensitive disk, where lstat finds no "ABC".
QString PeriodManager::CheckNewName(const QString& name, int renamedRow) const
{
    const QString base = BaseFolder();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return kNoBaseFolder;
    if (name.isEmpty())
        return QStringLiteral("期間名を入力してください");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("期間名を「.」で始めることはできません");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("期間名に「/」や「\\」は使えません");
    if (hasControlCharacter(name))
        return QStringLiteral("期間名に制御文字は使えません");
    if (!isXmlText(name))
        return QStringLiteral("期間名に使えない文字が含まれています");
    // The length is counted in bytes of the file-name encoding: under UTF-8, 100 Japanese
    // characters take 300 bytes and are refused.
    if (QFile::encodeName(name).size() > kMaxNameBytes)
        return QStringLiteral("期間名が長すぎます");
    // The checks above leave only names of a direct child; kept as the last word.
    const QString target = QDir::cleanPath(base + name);
    if (!IsSafePathComponent(name) || QFileInfo(target).path() != QDir::cleanPath(base))
        return QStringLiteral("期間名がベースフォルダの直下のフォルダを指していません");

    struct stat st;
    // Any entry of that name refuses it, including a plain file or a dangling link.
    if (lstatPath(base + name, &st))
        return kSameNameExists;
    const QString except = validRow(renamedRow) ? m_rows.at(renamedRow).folderName : QString();
    const QString clash = PeriodFolders::FindNameClash(base, name, except);
    if (!clash.isEmpty())
        return QStringLiteral("大文字と小文字の違いだけの同名のフォルダ「%1」が既に存在します").arg(printable(clash));
    // Rows added in this window have no folder yet, so only this loop keeps two of them from
    // taking the same name; letter case is ignored for both names.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i == renamedRow)
            continue;
        const PeriodRow& row = m_rows.at(i);
        if (row.DiskName().compare(name, Qt::CaseInsensitive) == 0
            || row.Name().compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("同名の期間「%1」が既に一覧にあります").arg(printable(row.Name()));
    }
    return QString();
}

// Only appends a row marked added and open. Its folder and database are made by Save, which checks
// the name again before writing anything.
QString PeriodManager::Add(const QString& name)
{
    const QString refusal = CheckNewName(name);
    if (!refusal.isEmpty())
        return refusal;
    PeriodRow row;
    row.item = std::make_shared<FolderItemClass>();
    row.item->DealPeriod = std::make_shared<DealPeriodClass>();
    row.item->DealPeriod->Name = name;
    row.item->DealPeriod->FromDate = NotSetText();
    row.item->DealPeriod->ToDate = NotSetText();
    row.open = true;
    row.added = true;
    m_rows << row;
    return QString();
}

// An empty name or a row index outside the list gives renamed false with an empty message.
// Otherwise the order is: check, record, move the folder, sync, update the entry and working
// period in memory, then write the preferences.
PeriodManager::RenameResult PeriodManager::Rename(int row, const QString& newName)
{
    RenameResult result;
    if (newName.isEmpty() || !validRow(row))
        return result;
    result.message = CheckNewName(newName, row);
    if (!result.message.isEmpty())
        return result;

    PeriodRow& r = m_rows[row];
    if (r.folderName.isEmpty()) {
        // Added in this window: there is no folder yet; Save makes it under the new name.
        r.item->DealPeriod->Name = newName;
        result.renamed = true;
        return result;
    }

    const QString base = BaseFolder();
    const QString oldFolder = r.folderName;
    struct stat st;
    // The folder is looked up again at this point, because it may have gone or been replaced by a
    // file since Load.
    if (!lstatPath(base + oldFolder, &st) || !S_ISDIR(st.st_mode)) {
        result.message = QStringLiteral("期間フォルダ「%1」が見つかりません").arg(printable(oldFolder));
        return result;
    }

    // The folder's own entry and the working period follow the folder, so
    // that its bounds stay with it and new deals keep going into the same period.
    XmlPrefClass& pref = *m_app.XmlPref;
    xmlNodePtr node = pref.GetNode(kBaseFolderNode);
    xmlNodePtr entry = PeriodEntries::Find(node, oldFolder, base).entry;
    const QString working = XmlPrefClass::Attribute(node, QStringLiteral("workingPeriod"));
    // The working period moves with the folder only when it currently names this folder.
    const bool workingFollows
        = !working.isEmpty() && PeriodEntries::Names(working, oldFolder, PeriodFolders::EligibleFolders(base));

    // The record goes first: a crash from here on leaves the folder and the
    // preferences for the next start to bring together.
    const QJsonObject record { { kChangeKey, kRenameChange }, { QStringLiteral("base"), base },
        { QStringLiteral("from"), oldFolder }, { QStringLiteral("to"), newName },
        { QStringLiteral("entry"), entry ? QJsonValue(XmlPrefClass::NodeText(entry)) : QJsonValue() },
        { QStringLiteral("working"), workingFollows ? QJsonValue(working) : QJsonValue() } };
    QString error;
    FaultPoints::Reach("rename.record");
    if (!PeriodChangeRecord::Write(record, &error)) {
        result.message = QStringLiteral("期間フォルダの名前を変更できませんでした: ") + error;
        return result;
    }
    // The guard removes the record on every return from here, a failed move included, so a record
    // stays only when the process stops before returning.
    const auto settled = qScopeGuard([] {
        FaultPoints::Reach("rename.done");
        (void)PeriodChangeRecord::Remove();
    });

    FaultPoints::Reach("rename.folder");
    // RENAME_NOREPLACE makes the move fail if the new name appeared after CheckNewName, instead of
    // replacing what is there.
    if (::renameat2(AT_FDCWD, QFile::encodeName(base + oldFolder).constData(), AT_FDCWD,
            QFile::encodeName(base + newName).constData(), RENAME_NOREPLACE)
        != 0) {
        result.message = QStringLiteral("期間フォルダの名前を変更できませんでした: ") + FileAccess::ErrnoText(errno);
        return result;
    }
    // The base folder is synced so the moved directory entry is on disk before the preferences
    // name the new folder.
    FaultPoints::Reach("rename.sync");
    (void)FileAccess::SyncFolder(base);

    if (entry)
        setElementText(pref.Document(), entry, newName);
    if (workingFollows)
        XmlPrefClass::SetAttribute(node, QStringLiteral("workingPeriod"), newName);
    // The row takes the new name even when the preferences write below fails, since the folder has
    // already moved; the result is then renamed with a message.
    r.folderName = newName;
    r.item->DealPeriod->Name = newName;
    result.renamed = true;

    FaultPoints::Reach("rename.preferences");
    if (!pref.SavePreference(&error))
        result.message
            = QStringLiteral("期間フォルダの名前は変更しましたが、設定ファイルを書き込めませんでした: ") + error;
    return result;
}

// Shared by the four bound setters; an index outside the list is ignored. A bound is stored as
// text, "yyyy-MM-dd" or 未設定.
void PeriodManager::setBound(int row, bool from, const QString& text)
{
    if (!validRow(row))
        return;
    DealPeriodClass& p = *m_rows[row].item->DealPeriod;
    (from ? p.FromDate : p.ToDate) = text;
}

// An invalid date leaves the bound as it was instead of clearing it; ResetFromDate is the way to
// unset it.
void PeriodManager::SetFromDate(int row, const QDate& date)
{
    if (date.isValid())
        setBound(row, true, date.toString(QStringLiteral("yyyy-MM-dd")));
}

void PeriodManager::SetToDate(int row, const QDate& date)
{
    if (date.isValid())
        setBound(row, false, date.toString(QStringLiteral("yyyy-MM-dd")));
}

void PeriodManager::ResetFromDate(int row) { setBound(row, true, NotSetText()); }

void PeriodManager::ResetToDate(int row) { setBound(row, false, NotSetText()); }

void PeriodManager::SetOpen(int row, bool open)
{
    if (validRow(row))
        m_rows[row].open = open;
}

// Brings one row's folder on disk to the row's state and returns the text to show, empty on
// success. The steps run in order (folder, database, read-only marker), and a failure stops at its
// step with the earlier steps left done.
QString PeriodManager::rowFailure(int row, const QString& base)
{
    PeriodRow& r = m_rows[row];
    const QString name = r.DiskName();
    const QString path = base + name;
    struct stat st;
    bool created = false;
    if (!lstatPath(path, &st)) {
        // Only a missing entry leads to creating the folder; any other lstat error, such as no
        // permission on the base folder, is reported with the path.
        if (errno != ENOENT)
            return FileAccess::ErrnoText(errno) + QStringLiteral(": ") + path;
        QString error;
        FaultPoints::Reach("save.folder");
        if (!PeriodFolders::CreatePeriodFolder(base, name, &error))
            return QStringLiteral("期間フォルダを作成できませんでした: ") + error;
        created = true;
    } else if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("「%1」はフォルダではありません").arg(printable(path));
    }
    // The folder is on disk now: a rename of the row renames it there.
    r.folderName = name;

    // A period added here gets its database, also when an earlier, stopped
    // save made its folder without it; a database that a crash left without
    // its schema is made again, whatever the row.
    const QString made = m_app.MakePeriodDatabase(name, created || r.added);
    // The database call reports success as "OK" in any letter case; any other text is passed on as
    // the failure.
    if (made.compare(QStringLiteral("OK"), Qt::CaseInsensitive) != 0)
        return made;

    // Writeability is asked again now; a folder the system keeps read-only keeps its marker state.
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0) {
        QString error;
        FaultPoints::Reach("save.marker");
        // An open row has its read-only marker removed; a row that is not open gets one.
        if (r.open && !PeriodFolders::RemoveReadOnlyMarker(path, &error))
            return QStringLiteral("読み取り専用の印を削除できませんでした: ") + error;
        if (!r.open && !PeriodFolders::CreateReadOnlyMarker(path, &error))
            return QStringLiteral("読み取り専用の印を作成できませんでした: ") + error;
    }
    return QString();
}

// Writes every row's folder, database, marker and preference entry, after recording the whole list
// of rows so an interrupted save can be finished at the next start.
PeriodManager::SaveResult PeriodManager::Save()
{
    SaveResult result;
    const QString base = BaseFolder();
    xmlNodePtr node = m_app.XmlPref ? m_app.XmlPref->GetNode(kBaseFolderNode) : nullptr;
    if (!node || base.isEmpty() || !QFileInfo(base).isDir()) {
        result.message = kNoBaseFolder;
        return result;
    }

    // The record of what the save is to do goes first: a crash half-way
    // leaves it for the next start to complete.
    QJsonArray rows;
    // The record holds each row's full state, so the replay rebuilds rows from it alone, without
    // the window.
    for (const PeriodRow& r : std::as_const(m_rows)) {
        const DealPeriodClass& p = *r.item->DealPeriod;
        rows.append(QJsonObject { { QStringLiteral("folder"), r.folderName }, { QStringLiteral("name"), p.Name },
            { QStringLiteral("from"), p.FromDate }, { QStringLiteral("to"), p.ToDate },
            { QStringLiteral("open"), r.open }, { QStringLiteral("added"), r.added } });
    }
    QString error;
    FaultPoints::Reach("save.record");
    if (!PeriodChangeRecord::Write(
            { { kChangeKey, kSaveChange }, { QStringLiteral("base"), base }, { QStringLiteral("rows"), rows } },
            &error)) {
        result.message = QStringLiteral("期間の変更を記録できませんでした: ") + error;
        return result;
    }
    // The record is removed whether the rows were applied or stopped, so a failure shown in the
    // window is not replayed at the next start.
    result = applyRows(base, node);
    // A save that stopped is over too: the window keeps its rows for another try.
    FaultPoints::Reach("save.done");
    (void)PeriodChangeRecord::Remove();
    return result;
}

PeriodManager::SaveResult PeriodManager::applyRows(const QString& base, xmlNodePtr node)
{
    SaveResult result;
    // A name that cannot go into the preferences (or be a folder name) stops
    // the save before anything is done: written, it would leave a
    // preferences file that no longer loads.
    for (int i = 0; i < m_rows.size(); ++i) {
        const PeriodRow& r = m_rows.at(i);
        if (!IsSafePathComponent(r.DiskName()) || !isXmlText(r.Name()) || hasControlCharacter(r.Name())
            || !isXmlText(r.DiskName())) {
            result.failedRow = i;
            result.message = QStringLiteral("期間「%1」の名前には設定ファイルに書けない文字が含まれているため、"
                                            "保存できません。フォルダの名前を変更してください")
                                 .arg(printable(r.Name()));
            return result;
        }
    }

    // The first failing row stops the save; rows before it keep their folders and markers, but the
    // preferences are not written.
    for (int i = 0; i < m_rows.size(); ++i) {
        const QString failure = rowFailure(i, base);
        if (!failure.isEmpty()) {
            result.failedRow = i;
            result.message = failure;
            return result;
        }
    }

    XmlPrefClass& pref = *m_app.XmlPref;
    // The entries are replaced as a whole, so entries of periods no longer in the list are
    // dropped.
    XmlPrefClass::RemoveAllChildren(node);
    for (const PeriodRow& r : std::as_const(m_rows)) {
        xmlNodePtr entry = pref.AppendTextElement(node, QStringLiteral("Period"), r.Name());
        XmlPrefClass::SetAttribute(entry, QStringLiteral("FromDate"), r.item->DealPeriod->FromDate);
        XmlPrefClass::SetAttribute(entry, QStringLiteral("ToDate"), r.item->DealPeriod->ToDate);
    }

    QString error;
    FaultPoints::Reach("save.preferences");
    if (!pref.SavePreference(&error)) {
        result.message = QStringLiteral("設定ファイルを書き込めませんでした: ") + error;
        return result;
    }
    result.ok = true;
    return result;
}

// Replays the preference half of an interrupted rename from its record; an empty return means done
// or nothing to do.
QString PeriodManager::completeRename(const QJsonObject& record, const QString& base)
{
    const QString from = record.value(QStringLiteral("from")).toString();
    const QString to = record.value(QStringLiteral("to")).toString();
    const QString entryText = record.value(QStringLiteral("entry")).toString();
    const QString working = record.value(QStringLiteral("working")).toString();
    // Until the folder has moved the preferences still say what the disk
    // holds: they are written only after it. (Both names, or neither, on disk:
    // nothing tells which the entry belongs to, and it stays.)
    const QStringList folders = PeriodFolders::EligibleFolders(base);
    // Acts only when the move is seen done: with from "A" and to "B" and only B among the eligible
    // folders, the entry whose text equals the recorded entry text becomes "B".
    if (from.isEmpty() || to.isEmpty() || !folders.contains(to) || folders.contains(from))
        return QString();

    XmlPrefClass& pref = *m_app.XmlPref;
    xmlNodePtr node = pref.GetNode(kBaseFolderNode);
    bool changed = false;
    if (!entryText.isEmpty()) {
        for (xmlNodePtr entry : XmlPrefClass::ChildElements(node)) {
            // Only the first entry whose text matches is changed.
            if (XmlPrefClass::HasChildNode(entry) && XmlPrefClass::NodeText(entry) == entryText) {
                setElementText(pref.Document(), entry, to);
                changed = true;
                break;
            }
        }
    }
    // The working period is moved only while it still holds the recorded value, so a later change
    // to it is not overwritten.
    if (!working.isEmpty() && XmlPrefClass::Attribute(node, QStringLiteral("workingPeriod")) == working) {
        XmlPrefClass::SetAttribute(node, QStringLiteral("workingPeriod"), to);
        changed = true;
    }
    if (!changed)
        return QString();
    QString error;
    FaultPoints::Reach("rename.preferences");
    if (!pref.SavePreference(&error))
        return QStringLiteral("設定ファイルを書き込めませんでした: ") + error;
    return QString();
}

// Run at start: finishes a rename or save that a crash cut short, removes a record that can never
// be completed, and shows every problem in one message box.
QStringList PeriodManager::RecoverInterruptedChange(DealDatabase& app)
{
    QStringList problems;
    // What a write of the record cut short left beside it.
    PreferenceRecords::RemoveStaleTemporaries(PeriodChangeRecord::Path());
    QString error;
    bool malformed = false;
    const std::optional<QJsonObject> record = PeriodChangeRecord::Read(&error, &malformed);
    if (!record && !error.isEmpty())
        problems << error;

    const QString change = record ? record->value(kChangeKey).toString() : QString();
    const QJsonArray rows = record ? record->value(QStringLiteral("rows")).toArray() : QJsonArray();
    // A save record needs every row to be an object with a non-empty name; a rename record passes
    // here and is checked field by field in completeRename.
    if (record && change != kRenameChange
        && (change != kSaveChange || std::any_of(rows.begin(), rows.end(), [](const QJsonValue& row) {
               return !row.isObject() || row.toObject().value(QStringLiteral("name")).toString().isEmpty();
           }))) {
        malformed = true;
        problems << PeriodChangeRecord::Path() + QStringLiteral(": not a record of a change of the periods");
    }

    if (record && !malformed) {
        PeriodManager manager(app);
        const QString base = manager.BaseFolder();
        xmlNodePtr node = app.XmlPref ? app.XmlPref->GetNode(kBaseFolderNode) : nullptr;
        QString failure;
        // When the preferences now name another base folder, or none, nothing is replayed and the
        // record is removed as finished.
        if (!node || !PeriodFolders::SameBaseFolder(record->value(QStringLiteral("base")).toString(), base)) {
            // Another base folder since: the change concerns none of its periods.
        } else if (!QFileInfo(base).isDir()) {
            failure = kNoBaseFolder + QStringLiteral(": ") + base;
        } else if (change == kRenameChange) {
            failure = manager.completeRename(*record, base);
        } else {
            // Rows are rebuilt from the record with defaults for missing fields (bounds unset,
            // open true, added false) and applied exactly as a normal save would.
            for (const QJsonValue& value : rows) {
                const QJsonObject row = value.toObject();
                PeriodRow r;
                r.item = std::make_shared<FolderItemClass>();
                r.item->DealPeriod = std::make_shared<DealPeriodClass>();
                r.item->DealPeriod->Name = row.value(QStringLiteral("name")).toString();
                r.item->DealPeriod->FromDate = row.value(QStringLiteral("from")).toString(NotSetText());
                r.item->DealPeriod->ToDate = row.value(QStringLiteral("to")).toString(NotSetText());
                r.folderName = row.value(QStringLiteral("folder")).toString();
                r.open = row.value(QStringLiteral("open")).toBool(true);
                r.added = row.value(QStringLiteral("added")).toBool();
                manager.m_rows << r;
            }
            const SaveResult saved = manager.applyRows(base, node);
            if (!saved.ok)
                failure = saved.message;
        }
        // A record that could not be completed stays for the next start, and its failure is shown.
        if (failure.isEmpty())
            (void)PeriodChangeRecord::Remove();
        else
            problems << failure;
    }
    // A record that is no record can never be completed.
    if (malformed)
        (void)PeriodChangeRecord::Remove();

    // The same list of problems that went into the message box is returned to the caller.
    if (!problems.isEmpty()) {
        app.Ui()->MessageBox(
            QStringLiteral("中断された期間の変更を完了できませんでした：\n") + problems.join(QLatin1Char('\n')));
    }
    return problems;
}
