#pragma once

#include <QString>

// Where the files delivered with the program (the stamp page template, the
// pictures) are read from. Every reader of such a file asks here.
namespace Resources {

// The resources folder of the running program: share/kestrovan beside the
// folder of its executable (an installed copy, or a package unpacked anywhere),
// else the source tree's resources/ (a build tree).
QString Folder();

// The same answer for an executable in executableFolder, whose links are
// expected to be resolved already.
QString FolderFor(const QString& executableFolder);

// The full path of fileName in the resources folder, whether it is there or not.
QString FilePath(const QString& fileName);

} // namespace Resources
