#include "app/PartnerMaster.h"

#include "core/Codec.h"
#include "core/FaultPoints.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/SqlDatabase.h"

#include <libxml/tree.h>

namespace {

constexpr int kSqliteConstraint = 19;

QString notOpenMessage() { return QStringLiteral("the partner database is not open"); }

// Exchanges the child lists of two elements without touching the children
// themselves (libxml2's own linking calls would merge neighbouring text nodes).
void swapChildren(xmlNodePtr a, xmlNodePtr b)
{
    std::swap(a->children, b->children);
    std::swap(a->last, b->last);
    for (xmlNodePtr n = a->children; n; n = n->next)
        n->parent = a;
    for (xmlNodePtr n = b->children; n; n = n->next)
        n->parent = b;
}

// Owns a detached element for the whole of a save: it first gathers the new
// Partner elements and, once they are swapped in, keeps the old ones, so
// that whatever list is not in the document is freed at the end.
class DetachedHolder {
public:
    explicit DetachedHolder(xmlNodePtr node)
        : m_node(node)
    {
    }
    ~DetachedHolder()
    {
        if (m_node)
            xmlFreeNode(m_node);
    }
    DetachedHolder(const DetachedHolder&) = delete;
    DetachedHolder& operator=(const DetachedHolder&) = delete;
    xmlNodePtr get() const { return m_node; }

private:
    xmlNodePtr m_node;
};

} // namespace

PartnerMaster::PartnerMaster(DealDatabase& db)
    : m_db(db)
{
}

QString PartnerMaster::OpenWorkingCopy()
{
    const DbConnection& db = m_db.InMDB;
    if (!db || !db->IsOpen())
        return notOpenMessage();
    if (!db->Begin())
        return db->ErrorMessage();
    if (!db->Exec(QStringLiteral("CREATE TABLE TempTable(name TEXT PRIMARY KEY)"))
        || !db->Exec(QStringLiteral("INSERT INTO TempTable(name) SELECT name FROM DealPartners"))) {
        const QString message = db->ErrorMessage();
        if (db->InTransaction())
            (void)db->Rollback();
        return message;
    }
    if (!db->Commit())
        return db->ErrorMessage();
    return QString();
}

QString PartnerMaster::ReadWorkingCopy(QStringList* names)
{
    Q_ASSERT(names);
    if (!names)
        return QStringLiteral("no list for the partner names");
    const QString result = m_db.FilterPartnerNames(DealDatabase::PartnerTable::TempTable, QString(), names);
    if (result == QLatin1String("OK"))
        return QString();
    // A read that failed half-way shows none of the names.
    names->clear();
    return result;
}

QString PartnerMaster::DropWorkingCopy()
{
    const DbConnection& db = m_db.InMDB;
    if (!db || !db->IsOpen())
        return notOpenMessage();
    if (!db->Exec(QStringLiteral("drop table TempTable")))
        return db->ErrorMessage();
    return QString();
}

PartnerMaster::AddOutcome PartnerMaster::Add(const QString& typed)
{
    AddOutcome out;
    if (typed.isEmpty())
        return out;
    if (!IsValidNameText(typed)) {
        out.kind = AddOutcome::Status;
        out.text = QStringLiteral("名前に不適切な文字があります");
        return out;
    }
    // The rule of every other entered name: twins mapped, so that two typed
    // names that differ only there cannot meet as one stored name.
    QString mapped;
    const QString refusal = Codec::CheckInputText(typed, &mapped);
    if (!refusal.isEmpty()) {
        out.kind = AddOutcome::Status;
        out.text = refusal;
        return out;
    }
    const DbConnection& db = m_db.InMDB;
    if (!db || !db->IsOpen()) {
        out.kind = AddOutcome::Message;
        out.text = notOpenMessage();
        return out;
    }
    if (!db->Exec(QStringLiteral("INSERT INTO TempTable(name) VALUES(?)"), { EscapeText(mapped) })) {
        if (db->ErrorCode() == kSqliteConstraint) {
            out.kind = AddOutcome::Status;
            out.text = QStringLiteral("既に同じ名前が登録されています");
        } else {
            out.kind = AddOutcome::Message;
            out.text = db->ErrorMessage();
        }
        return out;
    }
    out.kind = AddOutcome::Added;
    out.name = mapped;
    return out;
}

QString PartnerMaster::Remove(const QString& name)
{
    const DbConnection& db = m_db.InMDB;
    if (!db || !db->IsOpen())
        return notOpenMessage();
    if (!db->Exec(QStringLiteral("DELETE FROM TempTable WHERE name = ?"), { EscapeText(name) }))
        return db->ErrorMessage();
    return QString();
}

QString PartnerMaster::Save()
{
    XmlPrefClass* pref = m_db.XmlPref.get();
    xmlNodePtr inMdb = pref ? pref->GetNode(QStringLiteral("InMDB")) : nullptr;
    if (!inMdb)
        return QStringLiteral("can't get InMDB node");
    xmlNodePtr list = inMdb->children;
    if (!list || !XmlPrefClass::NameEquals(list, QStringLiteral("DealPartners")))
        return QStringLiteral("can't get DealPartners node");

    const DbConnection& db = m_db.InMDB;
    if (!db || !db->IsOpen())
        return notOpenMessage();

    // Everything below runs in one transaction: the table changes only when
    // the preferences file holds the same list, and the document is put back
    // whenever the transaction does not commit.
    if (!db->Begin())
        return db->ErrorMessage();
    const auto abandon = [&db](const QString& message) -> QString {
        if (db->InTransaction() && !db->Rollback())
            return message + QStringLiteral("\n") + db->ErrorMessage();
        return message;
    };

    FaultPoints::Reach("partners.save.drop");
    if (!db->Exec(QStringLiteral("DROP TABLE DealPartners")))
        return abandon(db->ErrorMessage());
    FaultPoints::Reach("partners.save.create");
    if (!db->Exec(QStringLiteral("CREATE TABLE DealPartners(name TEXT PRIMARY KEY)")))
        return abandon(db->ErrorMessage());
    FaultPoints::Reach("partners.save.copy");
    if (!db->Exec(QStringLiteral("INSERT INTO DealPartners(name) SELECT name FROM TempTable")))
        return abandon(db->ErrorMessage());

    // The new Partner elements are built apart from the document first.
    const DetachedHolder holder(pref->CreateElement(QStringLiteral("DealPartners")));
    if (!holder.get())
        return abandon(QStringLiteral("cannot build the partner list"));
    FaultPoints::Reach("partners.save.select");
    {
        const std::unique_ptr<SqlQuery> query = db->Query(QStringLiteral("SELECT name FROM DealPartners"));
        if (!query)
            return abandon(db->ErrorMessage());
        while (query->Next()) {
            if (!pref->AppendTextElement(
                    holder.get(), QStringLiteral("Partner"), UnescapeText(query->Value(0).toString()))) {
                return abandon(QStringLiteral("cannot build the partner list"));
            }
        }
        if (query->HasError())
            return abandon(db->ErrorMessage());
    }

    swapChildren(list, holder.get());
    FaultPoints::Reach("partners.save.preferences");
    QString error;
    if (!pref->SavePreference(&error)) {
        swapChildren(list, holder.get());
        return abandon(QStringLiteral("設定ファイルを書き込めませんでした: ") + error);
    }
    if (!db->Commit()) {
        // The file already holds the new list: it gets the old one back.
        QString message = db->ErrorMessage();
        swapChildren(list, holder.get());
        if (!pref->SavePreference(&error))
            message += QStringLiteral("\n設定ファイルを元に戻せませんでした: ") + error;
        return message;
    }
    return QString();
}
