#pragma once

#include "app/PeriodLedger.h"
#include "ui/common/DesignControls.h"
#include "ui/common/DesignPlacement.h"
#include "ui/common/Guarded.h"
#include "ui/common/VersionTreeModel.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMainWindow>
#include <QStyledItemDelegate>

class App;
class DoubleClickLabelClass;
class QDate;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

// The pieces the search windows share: a result list of deal versions with
// date bounds and a keyword line above it.

// Cells with grid lines between rows and between columns; the model gives
// the text, its colour and alignment.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The window's content area at its design size, growing with the window;
// the window watches it to lay its controls out again.
QWidget* MakeContentArea(QMainWindow* window, const QString& name, const QSize& designSize);

// A label at its design rectangle: black plain text, out of the focus chain.
template <typename L>
L* PlaceLabel(DesignPlacement& placement, L* label, const char* name, int left, int top, int width, int height,
    int anchors, Qt::Alignment align)
{
    SetUpLabel(placement.Place(label, name, left, top, width, height, anchors), align | Qt::AlignVCenter);
    return label;
}

// The result list's settings: grid cells of uniform height, whole rows
// selected, nothing edited, dragged or sorted, flat until the history view.
void SetUpResultList(QTreeView* list, QAbstractItemView::SelectionMode selection);

// The column widths of a view. In the normal view the date column is as wide
// as the design's where the font allows; a wider font widens it so that a
// whole date shows, never cut short.
void LayoutResultColumns(QTreeView* list, bool history, const QString& normalWidths, const QString& historyWidths);

// Switches the list between the flat normal view and the expandable history
// view, with that view's columns.
void ApplyResultView(QTreeView* list, bool history, const QString& normalWidths, const QString& historyWidths);

// The keyword line: white, black text, no length limit, focus by Tab and click.
void SetUpKeyField(QLineEdit* field);

// The "X" that clears the keyword line.
QLabel* PlaceClearKeyLabel(DesignPlacement& placement, QWidget* content, int left, int top);

// The default search button.
QPushButton* PlaceSearchButton(DesignPlacement& placement, QWidget* content, int left, int top, int width);

// "#" picks a document type and "@" a partner into the keyword line at its
// caret (or over its selection); true when the key was one of them.
bool PickIntoKeyField(App& app, QWidget* owner, QLineEdit* field, const QString& key);

// A bound label shows the picker's date.
void ShowPickedDate(QLabel* bound, const QDate& date);

// A bound label's font, where the window's is too wide for the label's design
// width, made smaller by half points until any date and "未設定" show whole;
// the label keeps its place and size, as do its neighbours.
void FitBoundLabel(QLabel* bound);

// A second press in quick succession on a bound label sets it to notSet.
void ResetBoundOnSecondPress(DoubleClickLabelClass* bound, const QString& notSet);

// Return or Enter that no control took presses the default button (when it
// is enabled); true when the key was one of them.
bool PressDefaultOnReturn(QKeyEvent* event, QPushButton* button);

// The item of that object name on the window's menu bar of class Bar; null
// when the bar is not one or has no such item.
template <typename Bar> QAction* BarItem(const QMainWindow* window, const QString& name)
{
    const auto* bar = qobject_cast<const Bar*>(window->menuBar());
    return bar ? bar->Item(name) : nullptr;
}

// Binds each menu item of the window, found by its object name, to the
// window's action of that item, run guarded.
template <typename W>
void BindMenuActions(W* window, const char* who, std::initializer_list<std::pair<const char*, bool (W::*)()>> actions)
{
    for (const auto& [name, action] : actions) {
        if (QAction* item = window->MenuItem(QString::fromLatin1(name)))
            QObject::connect(item, &QAction::triggered, window,
                [window, who, action] { RunGuarded(who, "menu", [&] { (window->*action)(); }); });
    }
}

// The earlier versions of an expanded deal row, read by read(version, period)
// and put below it. A row that cannot be read stays expanded with nothing
// below it; show() gives the message of a failure.
template <typename Read, typename Show>
void ShowEarlierVersions(VersionTreeModel* model, const QModelIndex& index, Read&& read, Show&& show)
{
    const LedgerRow* version = model->RowAt(index);
    if (!version || index.parent().isValid())
        return;
    LedgerRead result = read(*version, model->PeriodAt(index));
    if (result.failure == LedgerRead::NoConnection) {
        show(result.message);
        return;
    }
    model->SetChildren(index.row(), std::move(result.rows));
    if (!result.ok())
        show(result.message);
}
