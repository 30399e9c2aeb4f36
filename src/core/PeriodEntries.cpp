/*
 * Period names read from the preferences are matched to period folders on disk. Names accepts the
 * exact text, or a match that ignores letter case when no other folder differs from the wanted one
 * only by case. Find walks the element children of BaseFolder and prefers the exact spelling.
 * Otherwise it falls back to the first case-only match that Names approves, and it also reports
 * whether a textless entry comes before the result.
 */
#include "core/PeriodEntries.h"

#include "core/PeriodFolders.h"
#include "core/XmlPrefClass.h"

namespace PeriodEntries {

bool Names(const QString& text, const QString& folder, const QStringList& folders)
{
    if (text == folder)
        return true;
    if (text.compare(folder, Qt::CaseInsensitive) != 0)
        return false;
    for (const QString& other : folders) {
        // With folders "A" and "a", the text "a" does not name "A": "a" itself differs from "A"
        // only in letter case.
        if (other != folder && other.compare(folder, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

Lookup Find(xmlNodePtr baseFolderNode, const QString& folder, const QString& baseFolderPath)
{
    Lookup result;
    const QList<xmlNodePtr> entries = XmlPrefClass::ChildElements(baseFolderNode);
    qsizetype found = -1;
    qsizetype caseOnly = -1;
    // The scan stops at the first exact match, and caseOnly keeps only the first case-insensitive
    // match seen before it.
    for (qsizetype i = 0; i < entries.size() && found < 0; ++i) {
        if (!XmlPrefClass::HasChildNode(entries.at(i)))
            continue;
        const QString text = XmlPrefClass::NodeText(entries.at(i));
        if (text == folder)
            found = i;
        else if (caseOnly < 0 && text.compare(folder, Qt::CaseInsensitive) == 0)
            caseOnly = i;
    }
    // The folders are listed only when an entry differs from the name in letter case alone.
    if (found < 0 && caseOnly >= 0
        && Names(XmlPrefClass::NodeText(entries.at(caseOnly)), folder, PeriodFolders::EligibleFolders(baseFolderPath)))
        found = caseOnly;
    // With no entry found, every entry is checked for missing text.
    const qsizetype end = found < 0 ? entries.size() : found;
    for (qsizetype i = 0; i < end && !result.textlessFirst; ++i)
        result.textlessFirst = !XmlPrefClass::HasChildNode(entries.at(i));
    if (found >= 0)
        result.entry = entries.at(found);
    return result;
}

} // namespace PeriodEntries
