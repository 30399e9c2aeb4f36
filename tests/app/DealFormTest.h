#pragma once

#include "app/DealCorrection.h"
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

// A correction as the correction window makes it: the inputs, the changed
// items, the record and the period's bounds, the duplicate check, then the
// save with reason. The first refusal is the outcome's text (the changed items
// and the bounds refusal marked as such); changed, when given, gets the
// changed items.
inline StoredDeal SaveCorrection(
    DealCorrection& correction, const CorrectionForm& form, const QString& reason, QString* changed = nullptr)
{
    StoredDeal refused;
    refused.outcome.text = correction.CheckInputs(form);
    if (!refused.outcome.text.isEmpty())
        return refused;
    const QString items = correction.ContentItemsUpdated(form);
    if (changed)
        *changed = items;
    if (items.isEmpty() || items == QLatin1String("NG")) {
        refused.outcome.text = QStringLiteral("changed items: ") + items;
        return refused;
    }
    if (!correction.CheckRecordAndBounds(form, &refused.outcome.text)) {
        refused.outcome.text += QStringLiteral(" (bounds)");
        return refused;
    }
    const CorrectionDuplicate duplicate = correction.CheckDuplicate(form);
    if (!duplicate.ok())
        return { duplicate.refusal, QString() };
    return correction.Save(form, items, duplicate.deal, reason);
}

} // namespace DealFormTest
