/*
 * Turns a named period entry of the preferences' base folder into a DealPeriodClass.
 * FindPeriodEntry reports why no period came back: no BaseFolder node, another base folder held, a
 * textless entry first, or no match. GetADealPeriod keeps only the period, which is null in every
 * case but Found.
 */
#include "core/PeriodEntries.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"

DealPeriodRef DealDatabase::GetADealPeriod(const QString& name) { return FindPeriodEntry(name).period; }

DealDatabase::PeriodEntryLookup DealDatabase::FindPeriodEntry(const QString& name)
{
    xmlNodePtr baseFolder = XmlPref ? XmlPref->GetNode(QStringLiteral("BaseFolder")) : nullptr;
    if (!baseFolder)
        return { PeriodEntryLookup::NoBaseFolder, nullptr };
    // The entries are those of the preferences' base folder, not of a held other one.
    if (HoldsOtherBaseFolder())
        return { PeriodEntryLookup::NotFound, nullptr };

    const PeriodEntries::Lookup lookup = PeriodEntries::Find(baseFolder, name, GetBaseFolderPath());
    // This is checked before the entry, so a textless match wins even when an entry was also
    // found.
    if (lookup.textlessFirst)
        return { PeriodEntryLookup::EntryWithoutText, nullptr };
    if (!lookup.entry)
        return { PeriodEntryLookup::NotFound, nullptr };

    // A bound that is absent or empty is open.
    const auto bound = [&lookup](const QString& attr) {
        const QString value = XmlPrefClass::Attribute(lookup.entry, attr);
        return value.isEmpty() ? QStringLiteral("未設定") : value;
    };
    auto period = std::make_shared<DealPeriodClass>();
    // The name comes from the entry's text and the two dates from its attributes.
    period->Name = XmlPrefClass::NodeText(lookup.entry);
    period->FromDate = bound(QStringLiteral("FromDate"));
    period->ToDate = bound(QStringLiteral("ToDate"));
    return { PeriodEntryLookup::Found, period };
}
