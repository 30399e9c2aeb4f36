#include "app/PeriodManager.h"

#include "core/FileAccess.h"
#include "core/PeriodFolders.h"
#include "core/StoredPath.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBaseFolderNode = QStringLiteral("BaseFolder");
const QString kNoBaseFolder = QStringLiteral("ベースフォルダが見つかりません");
const QString kSameNameExists = QStringLiteral("既に同名のフォルダが存在します");

// Longest name one folder may have on Linux file systems, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

// True when every character may stand in an XML 1.0 document.
bool isXmlText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed
            = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD);
        if (!allowed)
            return false;
    }
    return true;
}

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

bool lstatPath(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

// Replaces the text of an element by one text node (the text is escaped when written).
void setElementText(xmlDocPtr doc, xmlNodePtr element, const QString& text)
{
    XmlPrefClass::RemoveAllChildren(element);
    const QByteArray utf8 = text.toUtf8();
    xmlAddChild(element, xmlNewDocText(doc, reinterpret_cast<const xmlChar*>(utf8.constData())));
}

} // namespace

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
    std::stable_sort(m_rows.begin(), m_rows.end(),
        [](const PeriodRow& a, const PeriodRow& b) { return PeriodFolders::PeriodNameLess(a.Name(), b.Name()); });
    return true;
}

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
    if (QFile::encodeName(name).size() > kMaxNameBytes)
        return QStringLiteral("期間名が長すぎます");
    // The checks above leave only names of a direct child; kept as the last word.
    const QString target = QDir::cleanPath(base + name);
    if (!IsSafePathComponent(name) || QFileInfo(target).path() != QDir::cleanPath(base))
        return QStringLiteral("期間名がベースフォルダの直下のフォルダを指していません");

    struct stat st;
    if (lstatPath(base + name, &st))
        return kSameNameExists;
    const QString except = validRow(renamedRow) ? m_rows.at(renamedRow).folderName : QString();
    const QString clash = PeriodFolders::FindNameClash(base, name, except);
    if (!clash.isEmpty())
        return QStringLiteral("大文字と小文字の違いだけの同名のフォルダ「%1」が既に存在します").arg(printable(clash));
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
    m_rows << row;
    return QString();
}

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
    const QString oldPath = base + r.folderName;
    struct stat st;
    if (!lstatPath(oldPath, &st) || !S_ISDIR(st.st_mode)) {
        result.message = QStringLiteral("期間フォルダ「%1」が見つかりません").arg(printable(r.folderName));
        return result;
    }
    if (::renameat2(AT_FDCWD, QFile::encodeName(oldPath).constData(), AT_FDCWD,
            QFile::encodeName(base + newName).constData(), RENAME_NOREPLACE)
        != 0) {
        result.message = QStringLiteral("期間フォルダの名前を変更できませんでした: ") + FileAccess::ErrnoText(errno);
        return result;
    }

    // The entry and the working period follow the folder, so that its bounds
    // stay with it and new deals keep going into the same period.
    const QString oldFolder = r.folderName;
    const QString oldName = r.Name();
    XmlPrefClass& pref = *m_app.XmlPref;
    xmlNodePtr node = pref.GetNode(kBaseFolderNode);
    for (xmlNodePtr entry : XmlPrefClass::ChildElements(node)) {
        const QString text = XmlPrefClass::NodeText(entry);
        if (XmlPrefClass::NameEquals(entry, QStringLiteral("Period"))
            && (text.compare(oldName, Qt::CaseInsensitive) == 0 || text.compare(oldFolder, Qt::CaseInsensitive) == 0))
            setElementText(pref.Document(), entry, newName);
    }
    const QString working = XmlPrefClass::Attribute(node, QStringLiteral("workingPeriod"));
    if (!working.isEmpty() && working.compare(oldFolder, Qt::CaseInsensitive) == 0)
        XmlPrefClass::SetAttribute(node, QStringLiteral("workingPeriod"), newName);

    r.folderName = newName;
    r.item->DealPeriod->Name = newName;
    result.renamed = true;

    QString error;
    if (!pref.SavePreference(&error))
        result.message
            = QStringLiteral("期間フォルダの名前は変更しましたが、設定ファイルを書き込めませんでした: ") + error;
    return result;
}

void PeriodManager::setBound(int row, bool from, const QString& text)
{
    if (!validRow(row))
        return;
    DealPeriodClass& p = *m_rows[row].item->DealPeriod;
    (from ? p.FromDate : p.ToDate) = text;
}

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

QString PeriodManager::rowFailure(int row, const QString& base)
{
    const PeriodRow& r = m_rows.at(row);
    const QString name = r.DiskName();
    const QString path = base + name;
    struct stat st;
    bool created = false;
    if (!lstatPath(path, &st)) {
        if (errno != ENOENT)
            return FileAccess::ErrnoText(errno) + QStringLiteral(": ") + path;
        QString error;
        if (!PeriodFolders::CreatePeriodFolder(base, name, &error))
            return QStringLiteral("期間フォルダを作成できませんでした: ") + error;
        created = true;
    } else if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("「%1」はフォルダではありません").arg(printable(path));
    }

    // A period added here gets its database; so does one whose folder an
    // earlier, stopped save made without it.
    struct stat dbSt;
    const bool addedWithoutDb = r.folderName.isEmpty() && !lstatPath(path + QStringLiteral("/Kestrovan.db"), &dbSt);
    if (created || addedWithoutDb) {
        const QString made = m_app.CreateDatabaseFile(name);
        if (made.compare(QStringLiteral("OK"), Qt::CaseInsensitive) != 0)
            return made;
    }

    // Writeability is asked again now; a folder the system keeps read-only keeps its marker state.
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0) {
        QString error;
        if (r.open && !PeriodFolders::RemoveReadOnlyMarker(path, &error))
            return QStringLiteral("読み取り専用の印を削除できませんでした: ") + error;
        if (!r.open && !PeriodFolders::CreateReadOnlyMarker(path, &error))
            return QStringLiteral("読み取り専用の印を作成できませんでした: ") + error;
    }
    return QString();
}

PeriodManager::SaveResult PeriodManager::Save()
{
    SaveResult result;
    const QString base = BaseFolder();
    xmlNodePtr node = m_app.XmlPref ? m_app.XmlPref->GetNode(kBaseFolderNode) : nullptr;
    if (!node || base.isEmpty() || !QFileInfo(base).isDir()) {
        result.message = kNoBaseFolder;
        return result;
    }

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

    for (int i = 0; i < m_rows.size(); ++i) {
        const QString failure = rowFailure(i, base);
        if (!failure.isEmpty()) {
            result.failedRow = i;
            result.message = failure;
            return result;
        }
    }

    XmlPrefClass& pref = *m_app.XmlPref;
    XmlPrefClass::RemoveAllChildren(node);
    for (const PeriodRow& r : std::as_const(m_rows)) {
        xmlNodePtr entry = pref.AppendTextElement(node, QStringLiteral("Period"), r.Name());
        XmlPrefClass::SetAttribute(entry, QStringLiteral("FromDate"), r.item->DealPeriod->FromDate);
        XmlPrefClass::SetAttribute(entry, QStringLiteral("ToDate"), r.item->DealPeriod->ToDate);
    }
    for (PeriodRow& r : m_rows) {
        if (r.folderName.isEmpty())
            r.folderName = r.Name();
    }

    QString error;
    if (!pref.SavePreference(&error)) {
        result.message = QStringLiteral("設定ファイルを書き込めませんでした: ") + error;
        return result;
    }
    result.ok = true;
    return result;
}
