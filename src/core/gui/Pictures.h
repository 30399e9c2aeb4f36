#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The pictures that ship with the program. Each accessor opens its files on
// the first call and hands out the same object for the rest of the run; a
// picture that could not be opened is tried again on the next call.

// The splash backdrop, "LaunchPicture.png".
const QPixmap& LaunchPicture();
// The card-file-box icon of the About window, 96 pixels at scale 1, with its
// variants for the scale factors 2 and 3.
const QIcon& CardFileBoxIcon();
// The CSV import button's icon, "csv32.png".
const QIcon& CsvImportIcon();
// The OCR buttons' icon, "ocr32.png".
const QIcon& OcrButtonIcon();

namespace Pictures {

// Full path of a file shipped with the program, in the resources folder
// (core/Resources.h). Empty when the file is not there.
QString ResourcePath(const QString& fileName);

// How many times any accessor has opened picture files (tests check that
// the pictures are opened once).
int OpenCount();

} // namespace Pictures
