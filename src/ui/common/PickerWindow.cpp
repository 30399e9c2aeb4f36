/*
 * Gives both pickers their shared behaviour: an application-modal dialog with a title bar and
 * close box only, holding a single-selection list and a close button. The list's viewport sends
 * its events through eventFilter, which turns a left double click into TextList_DoublePressed.
 * That handler keeps the selected row's text and accepts. Every handler runs through guarded,
 * tagged with the window's object name.
 */
#include "ui/common/PickerWindow.h"

#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"

#include <QEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <exception>

namespace {
// The cap for both window sides. The minimum is the design size, so the window can only grow from
// it.
constexpr int MaximumSide = 32000;
} // namespace

PickerWindow::PickerWindow(App& app, const QString& title, const QSize& designSize)
    : QDialog(nullptr)
    , m_app(app)
{
    // CustomizeWindowHint with only the title and close hints leaves out the minimize and maximize
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    resize(designSize);
    setMinimumSize(designSize);
    setMaximumSize(MaximumSide, MaximumSide);
    setWindowTitle(title);
}

void PickerWindow::guarded(const char* what, const std::function<void()>& handler)
{
    // Subclass constructors set objectName, so handler failures are reported under the concrete
    // picker's name.
    RunGuarded(qPrintable(objectName()), what, handler);
}

void PickerWindow::createListAndCloseButton(const QRect& listRect, const QRect& closeRect)
{
    TextList = new QListWidget(this);
    TextList->setObjectName(QStringLiteral("TextList"));
    TextList->setGeometry(listRect);
    TextList->setSelectionMode(QAbstractItemView::SingleSelection);
    TextList->setSelectionBehavior(QAbstractItemView::SelectRows);
    TextList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TextList->setDragEnabled(false);
    TextList->setDragDropMode(QAbstractItemView::NoDragDrop);
    TextList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    TextList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextList->setFrameShape(QFrame::StyledPanel);
    // Every double click in the list counts, also one on its empty part: the
    // handler then decides by the selection.
    TextList->viewport()->installEventFilter(this);

    CloseButton = new QPushButton(QStringLiteral("閉じる"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setGeometry(closeRect);
    // Neither the default nor the cancel button, and no tab stop.
    SetUpNoDefaultButton(CloseButton);
    CloseButton->setFocusPolicy(Qt::ClickFocus);
    connect(CloseButton, &QPushButton::clicked, this, [this] { guarded("close", [this] { CloseButton_Pressed(); }); });
}

bool PickerWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only the left button counts. The filter returns the base result, so the event is not
    // swallowed here.
    if (TextList && watched == TextList->viewport() && event->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        guarded("double click", [this] { TextList_DoublePressed(); });
    return QDialog::eventFilter(watched, event);
}

void PickerWindow::TextList_DoublePressed()
{
    // With an empty selection, the double click picks nothing and the window stays open.
    const QList<QListWidgetItem*> selected = TextList->selectedItems();
    if (selected.isEmpty())
        return;
    SelectedValue = selected.first()->text();
    // accept() hides the dialog and ends its modal run as Accepted.
    accept();
}

// Closing a dialog ends it as rejected, which leaves SelectedValue as it was.
void PickerWindow::CloseButton_Pressed() { close(); }
