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
