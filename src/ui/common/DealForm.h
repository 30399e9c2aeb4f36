#pragma once

#include <QPixmap>
#include <QString>

class App;
class DropCanvasWidget;
class QFileInfo;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStyle;
class QToolButton;
class QWidget;
class RectangleShape;
struct EntryNotice;

// What the registration and the correction window share in their deal form:
// the document area's drop check, icon and focus ring, the OCR run, the amount
// field's key filter, the partner picker and the notices. Each window keeps its
// handlers and calls these for their work.
namespace DealForm {

// What a drop does while the window has no base folder.
enum class WithoutBaseFolder {
    RefuseDrops, // nothing can be checked against the base folder: nothing is taken
    TakeDrops, // only the base folder check is skipped
};

// The path a dropped item is taken under: its clean absolute path, a folder's
// ending with "/". Empty when it is refused: it is gone, it is no plain file or
// folder (a link, a FIFO, a socket or a device: nothing is opened that could
// wait), or it lies inside baseFolder, however the path is spelt.
QString DroppedDocument(const QString& rawPath, const QString& baseFolder, WithoutBaseFolder withoutBase);

// How an icon's picture is fitted to the drop area.
enum class IconFit {
    AsOffered, // the picture the icon offers for that size, which may be smaller
    ToEdge, // that picture scaled up or down to the edge
};

// The icon of a file or folder as the drop area shows it, for a square of
// edge pixels; style gives the generic icons when the system has none.
QPixmap DocumentIcon(const QFileInfo& item, int edge, const QStyle* style, IconFit fit);

// Opens the shown document (a folder's path may end with "/") in the
// system's default program; nothing when none is shown.
void OpenDocument(App& app, const QString& shown);

// The OCR button's look: the OCR picture alone, flat until pointed at, never
// taking the focus.
void StyleOcrButton(QToolButton* button);

// The frame around the drop area: blue and thick while it holds the focus.
void ShowFocus(RectangleShape* frame, bool focused);

// True when the amount field refuses the typed key: it takes digits, the comma
// and the editing keys (backspace, tab, left, right) only.
bool RefusesPriceKey(const QString& key);
// The same for a key press, where the window's Cut, Copy, Paste and Select
// All reach the field as their standard key sequences: those go through,
// every other key is judged by its typed text as above.
bool RefusesPriceKey(const QKeyEvent& key);

// Runs the partner picker at the partner field and puts the picked name in it;
// a picker closed without a choice leaves the field as it was.
void PickPartnerInto(App& app, QWidget* owner, QLineEdit* partnerField);

// OCR of document, the wheel turning meanwhile; an answer other than OK goes
// to status. running is set while it runs (the event loop runs too), and a
// second request then does nothing. owner names the window in the log.
void RunOcr(App& app, bool& running, const QString& document, QProgressBar* wheel, QLabel* status, const char* owner);

// A notice of the deal services: in a message box, or on the status line.
void Notify(App& app, QLabel* status, const EntryNotice& notice);

// For a window's destructor: its children and the drop area's hooks stop
// reaching the window, whose own part is already gone when the base class
// hides it and the focus leaves a field.
void Detach(QWidget* window, DropCanvasWidget* canvas);

// Makes the drop area's prompt fit its slot on one line: a font wider than
// the design's is made smaller (not below 7 points).
void FitPrompt(QLabel* prompt);

} // namespace DealForm
