#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

DbConnection DealDatabase::CreateInMDB()
{
    if (!XmlPref)
        return nullptr;
    xmlNodePtr inMdb = XmlPref->GetNode(QStringLiteral("InMDB"));
    if (!inMdb)
        return nullptr;

    QString error;
    DbConnection db = SqlDatabase::OpenInMemory(&error);
    if (!db)
        return nullptr;

    xmlNodePtr partners = XmlPrefClass::FirstChildElement(inMdb, QStringLiteral("DealPartners"));
    if (!partners || !db->Exec(QStringLiteral("CREATE TABLE DealPartners(name TEXT PRIMARY KEY)"))) {
        db->Close();
        return nullptr;
    }

    // The table holds the storage form, as the partner picker and master window filter it;
    // the primary key keeps its default (case-sensitive) comparison.
    for (xmlNodePtr partner : XmlPrefClass::ChildElements(partners)) {
        if (!XmlPrefClass::HasChildNode(partner))
            continue;
        const QString name = EscapeText(XmlPrefClass::NodeText(partner));
        if (!db->Exec(QStringLiteral("INSERT INTO DealPartners(name) VALUES(?)"), { name })) {
            db->Close();
            return nullptr;
        }
    }
    return db;
}

QString DealDatabase::FilterPartnerNames(PartnerTable table, const QString& filter, QStringList* names)
{
    Q_ASSERT(names);
    if (!names)
        return QStringLiteral("no list for the partner names");
    names->clear();
    if (!InMDB || !InMDB->IsOpen())
        return QStringLiteral("the partner database is not open");

    // The table name is one of two fixed texts; the filter only ever travels as a bound value.
    QString sql = QStringLiteral("SELECT name FROM ")
        + (table == PartnerTable::TempTable ? QStringLiteral("TempTable") : QStringLiteral("DealPartners"));
    QVariantList values;
    if (!filter.isEmpty()) {
        sql += QStringLiteral(" WHERE name LIKE ?");
        values << QString(QLatin1Char('%') + EscapeText(filter) + QLatin1Char('%'));
    }
    const std::unique_ptr<SqlQuery> query = InMDB->Query(sql, values);
    if (!query)
        return InMDB->ErrorMessage();
    while (query->Next())
        *names << UnescapeText(query->Value(0).toString());
    if (query->HasError())
        return InMDB->ErrorMessage();
    return QStringLiteral("OK");
}
