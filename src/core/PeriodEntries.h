#pragma once

#include <QString>
#include <QStringList>
#include <libxml/tree.h>

// Which Period entry of the preferences belongs to which period folder. An
// entry names its folder by text, letter case ignored; but two folders whose
// names differ only in letter case can stand side by side on Linux, and then
// each has only the entry spelled exactly as it is.
namespace PeriodEntries {

// Whether a name read from the preferences (an entry's text, workingPeriod)
// names the period folder `folder`, given the period folders of the base
// folder as they are spelled on disk: the same text, or the same but for
// letter case while no other of the folders equals folder but for case.
bool Names(const QString& text, const QString& folder, const QStringList& folders);

struct Lookup {
    xmlNodePtr entry = nullptr; // the element children of BaseFolder count as entries
    // An entry without text comes before the one found (or, when none is
    // found, anywhere): the readers of the bounds then take it that there is
    // no entry.
    bool textlessFirst = false;
};

// The entry of the period folder `folder` under the node BaseFolder of a base
// folder whose path is baseFolderPath: the first whose text is the folder's
// name as spelled, else the first that Names the folder.
Lookup Find(xmlNodePtr baseFolderNode, const QString& folder, const QString& baseFolderPath);

} // namespace PeriodEntries
