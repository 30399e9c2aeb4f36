#pragma once

#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// What the deal entry and the deal correction tests share.
namespace DealFormTest {

// Sets the text of the form (a DealInput or a CorrectionForm) that a test
// table names: date, price, partner, name, remark or document. False for any
// other name, the form unchanged.
template <typename Form> bool SetField(Form& form, const QString& field, const QString& value)
{
    QString* text = nullptr;
    if (field == QLatin1String("date"))
        text = &form.dealDate;
    else if (field == QLatin1String("price"))
        text = &form.priceText;
    else if (field == QLatin1String("partner"))
        text = &form.partnerText;
    else if (field == QLatin1String("name"))
        text = &form.nameText;
    else if (field == QLatin1String("remark"))
        text = &form.remarkText;
    else if (field == QLatin1String("document"))
        text = &form.document;
    if (!text)
        return false;
    *text = value;
    return true;
}

// Every row of the period's Deals table through the store's own connection,
// as StoreTest::Rows gives them; empty when the database cannot be opened.
inline QList<QVariantMap> PeriodRows(DocumentStore& store, const QString& period)
{
    DbConnection db = store.ConnectDB(period);
    if (!db)
        return {};
    const QList<QVariantMap> result = StoreTest::Rows(*db);
    db->Close();
    return result;
}

} // namespace DealFormTest
