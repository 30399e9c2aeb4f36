#pragma once

#include <QString>
#include <QStringList>

// What a period is on disk: the period folders of a base folder, the open
// test and the read-only marker "Kestrovan.ReadOnly".
namespace PeriodFolders {

inline constexpr const char* ReadOnlyMarkerName = "Kestrovan.ReadOnly";

// The folder with one trailing "/", ready for a name to be appended.
QString WithSlash(const QString& folder);

// Whether two spellings of a base folder name the same folder: the one rule
// every "is this the same base folder" question follows. Where both exist,
// they are the same when they lead to one folder on disk (so a symbolic link,
// "x/..", a doubled or trailing "/", and letter case on a file system that
// folds it, make no difference). Otherwise their spellings are compared with
// "." and ".." and repeated slashes taken out and the part of each path that
// exists resolved to its real path. An empty path names no folder.
bool SameBaseFolder(const QString& a, const QString& b);

// The direct children of baseFolder that are period folders (a folder, not a
// symbolic link, not hidden, name not starting with "."), in enumeration order.
QStringList EligibleFolders(const QString& baseFolder);

// A period folder is open when it is writeable and holds no entry named
// "Kestrovan.ReadOnly" (of any kind, a dangling link included).
bool IsOpen(const QString& periodFolder);

// The one order of period names in every period list and menu: ascending,
// letter case ignored. Names equal but for case compare as equal, so a stable
// sort keeps them in the order it was given.
bool PeriodNameLess(const QString& a, const QString& b);
// The same order as a three-way comparison: -1, 0 or 1.
int ComparePeriodNames(const QString& a, const QString& b);
// Sorts names stably with PeriodNameLess.
void SortPeriodNames(QStringList& names);

// The names of the open period folders of baseFolder, in PeriodNameLess order.
QStringList OpenPeriodNames(const QString& baseFolder);

// Creates the marker as an empty file, never following a symbolic link (an
// entry of that name already there counts as the marker). Removing it unlinks
// the entry itself (an empty folder of that name is removed too).
[[nodiscard]] bool CreateReadOnlyMarker(const QString& periodFolder, QString* error);
[[nodiscard]] bool RemoveReadOnlyMarker(const QString& periodFolder, QString* error);

// Creates the period folder name directly inside baseFolder, owner-only
// (0700), never over anything already there. A name that cannot be a path
// component (IsSafePathComponent) is refused.
[[nodiscard]] bool CreatePeriodFolder(const QString& baseFolder, const QString& name, QString* error);

// The name of an existing child of baseFolder that equals name ignoring letter
// case, other than exceptName (the folder being renamed); empty when none.
// A new or renamed period with such a name is refused.
QString FindNameClash(const QString& baseFolder, const QString& name, const QString& exceptName = QString());

} // namespace PeriodFolders
