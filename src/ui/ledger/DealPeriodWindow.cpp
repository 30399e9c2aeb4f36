/*
 * Builds and runs the period ledger window. Construction creates the menu bar and content area,
 * places every control through the design placement, binds the menu commands and reads the
 * period's date bounds. A search gathers the two date labels and the key field into criteria for
 * the PeriodLedger member and hands the rows to the list model. The history check switches the
 * model, the column layout and the delete button together. A double-click reads the selected
 * version again and passes it to the App's correction runner; deletion is confirmed through a
 * dialog that asks for a reason.
 */
#include "ui/ledger/DealPeriodWindow.h"

#include "app/App.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "core/gui/DoubleClickLabelClass.h"
#include "core/gui/WindowFrame.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DealPeriodMenuBar.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/common/KeyText.h"
#include "ui/common/MenuActions.h"
#include "ui/common/ResultList.h"
#include "ui/ledger/DeleteDialog.h"
#include "ui/ledger/LedgerModel.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>

#include <exception>

namespace {

// The design size at which every position in _CreateControls0 is given; the placement later fits
// those positions and anchors to the content area's real size.
constexpr int DesignWidth = 750;
constexpr int DesignHeight = 400;
// Column width specs handed to LayoutResultColumns and ApplyResultView: five entries for the
// normal view, one for the history view.
const QString kNormalWidths = QStringLiteral("70,*,100,100,*");
const QString kHistoryWidths = QStringLiteral("100%");

} // namespace

// BaseFolderPath and DealPeriod keep the base's values here, so the Event_Opening inside build
// asks the ledger for bounds of that DealPeriod.
DealPeriodWindow::DealPeriodWindow(App& app, QWidget* parent)
    : DealPeriodWindowBase(parent)
    , m_app(app)
    , m_ledger(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    build();
}

// The title and both fields are set before build, so Layout keeps this title instead of "Untitled"
// and Event_Opening reads this period's bounds.
DealPeriodWindow::DealPeriodWindow(App& app, const QString& baseFolderPath, const QString& dealPeriod, QWidget* parent)
    : DealPeriodWindowBase(parent)
    , m_app(app)
    , m_ledger(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    setWindowTitle(dealPeriod);
    BaseFolderPath = baseFolderPath;
    DealPeriod = dealPeriod;
    build();
}

DealPeriodWindow::~DealPeriodWindow()
{
    // Destroyed without being closed (the application object going first in
    // a test): nothing but the list's own signals may reach this window now.
    DetachChildren(this);
}

QWidget* DealPeriodWindow::Make(App& app, const QString& baseFolderPath, const QString& dealPeriod, bool plain)
{
    // With plain set, the base folder and period arguments are ignored.
    if (plain)
        return new DealPeriodWindow(app);
    return new DealPeriodWindow(app, baseFolderPath, dealPeriod);
}

void DealPeriodWindow::build()
{
    setObjectName(QStringLiteral("DealPeriodWindow"));
    // The window frees itself once closed; its holders learn of the close through the Closing
    // signal from Event_Closing.
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Order matters: Layout creates m_content, which CreateControls uses as parent, and
    // Event_Opening must come last because it writes into the date labels and pickers.
    Layout();
    CreateControls();
    AddMenuHandlers();
    Event_Opening();
}

// ---------------------------------------------------------------------------
// Building the window

void DealPeriodWindow::Layout()
{
    setMenuBar(MakeMenuBar<DealPeriodMenuBar>());
    if (windowTitle().isEmpty())
        setWindowTitle(QStringLiteral("Untitled"));
    // Every control is a child of this area. Its resize events are handled in eventFilter, where
    // the placement is reapplied.
    m_content = MakeContentArea(this, QStringLiteral("DealPeriodWindowContent"), QSize(DesignWidth, DesignHeight));
}

void DealPeriodWindow::CreateControls() { _CreateControls0(); }

void DealPeriodWindow::_CreateControls0()
{
    using A = DesignPlacement::Anchor;
    // Generic over the label type, so plain labels and DoubleClickLabelClass labels share one
    // helper.
    auto label = [this]<typename L>(L* l, const char* name, int left, int top, int width, int height, int anchors,
                     Qt::Alignment align) {
        return PlaceLabel(m_placement, l, name, left, top, width, height, anchors, align);
    };
    auto pushButton
        = [this](const char* name, const QString& caption, int left, int top, int width, int height, int anchors) {
              auto* b = m_placement.Place(new QPushButton(caption, m_content), name, left, top, width, height, anchors);
              // Push buttons take no focus, which keeps them out of the Tab chain set at the end.
              b->setFocusPolicy(Qt::NoFocus);
              return SetUpNoDefaultButton(b);
          };
    // Small 20 by 15 text-only tool buttons pinned to the top left, used for the day steps.
    auto bevelButton = [this](const char* name, const QString& caption, int left, int top) {
        auto* b = m_placement.Place(new QToolButton(m_content), name, left, top, 20, 15, A::Left | A::Top);
        b->setText(caption);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };

    // Anchored on all four sides, so the list grows with the window both ways; at design size it
    // spans the full 750 width.
    RecordList = m_placement.Place(
        new QTreeView(m_content), "RecordList", 0, 43, 750, 337, A::Left | A::Top | A::Right | A::Bottom);
    // The model is parented to the list and is deleted with it.
    m_model = new LedgerModel(RecordList);
    RecordList->setModel(m_model);
    SetUpResultList(RecordList, QAbstractItemView::SingleSelection);
    LayoutResultColumns(RecordList, false, kNormalWidths, kHistoryWidths);
    // The list's key presses go through eventFilter to RecordList_KeyDown.
    RecordList->installEventFilter(this);
    connect(RecordList, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // The index is captured by reference, which holds because RunGuarded runs the inner lambda
        // before the outer one returns.
        RunGuarded("DealPeriodWindow", "expand", [&] { RecordList_RowExpanded(index); });
    });
    connect(RecordList, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        RunGuarded("DealPeriodWindow", "collapse", [&] { RecordList_RowCollapsed(index); });
    });
    connect(RecordList, &QTreeView::doubleClicked, this,
        [this] { RunGuarded("DealPeriodWindow", "double click", [this] { RecordList_DoublePressed(); }); });

    FromDateTimePicker
        = m_placement.Place(new DatePickerButton(m_content), "FromDateTimePicker", 13, 17, 15, 22, A::Left | A::Top);
    // Picker changes reach ShowPickedDate directly, without RunGuarded.
    connect(
        FromDateTimePicker, &DatePickerButton::DateChanged, this, &DealPeriodWindow::FromDateTimePicker_DateChanged);
    FromDate = label(new DoubleClickLabelClass(m_content), "FromDate", 35, 16, 65, 20, A::Left | A::Top, Qt::AlignLeft);
    // This design text stays when Event_Opening shows a bounds message and returns early.
    FromDate->setText(QStringLiteral("0000-00-00"));
    FitBoundLabel(FromDate);
    // A press on the label goes to ResetBoundOnSecondPress, which may put back the not-set text.
    connect(FromDate, &DoubleClickLabelClass::MouseDown, this, [this] { FromDate_MouseDown(); });
    Label2 = label(
        new QLabel(QStringLiteral("から"), m_content), "Label2", 104, 16, 25, 20, A::Left | A::Top, Qt::AlignHCenter);
    ToDateTimePicker
        = m_placement.Place(new DatePickerButton(m_content), "ToDateTimePicker", 135, 17, 15, 22, A::Left | A::Top);
    connect(ToDateTimePicker, &DatePickerButton::DateChanged, this, &DealPeriodWindow::ToDateTimePicker_DateChanged);
    ToDate = label(new DoubleClickLabelClass(m_content), "ToDate", 157, 16, 65, 20, A::Left | A::Top, Qt::AlignLeft);
    ToDate->setText(QStringLiteral("0000-00-00"));
    FitBoundLabel(ToDate);
    connect(ToDate, &DoubleClickLabelClass::MouseDown, this, [this] { ToDate_MouseDown(); });

    SearchKeyField
        = m_placement.Place(new QLineEdit(m_content), "SearchKeyField", 225, 10, 265, 22, A::Left | A::Top | A::Right);
    SetUpKeyField(SearchKeyField);
    // Key presses reach SearchKeyField_KeyDown through eventFilter.
    SearchKeyField->installEventFilter(this);

    DeleteButton = pushButton("DeleteButton", QStringLiteral("削除"), 667, 10, 70, 22, A::Top | A::Right);
    connect(DeleteButton, &QPushButton::clicked, this,
        [this] { RunGuarded("DealPeriodWindow", "delete", [this] { DeleteButton_Pressed(); }); });
    StatusLabel
        = label(new QLabel(m_content), "StatusLabel", 35, 380, 707, 20, A::Left | A::Right | A::Bottom, Qt::AlignLeft);
    HistoryCheck = m_placement.Place(
        new QCheckBox(QStringLiteral("履歴表示"), m_content), "HistoryCheck", 514, 12, 72, 20, A::Top | A::Right);
    HistoryCheck->setFocusPolicy(Qt::NoFocus);
    // A toggle first switches the view and then searches again, so the rows always match the view.
    connect(HistoryCheck, &QCheckBox::toggled, this,
        [this] { RunGuarded("DealPeriodWindow", "view switch", [this] { HistoryCheck_ValueChanged(); }); });
    SearchProgressWheel = PlaceRunningWheel(m_placement, m_content, "SearchProgressWheel", 10, 382);
    // This button is also pressed by Return in keyPressEvent and clicked by the today and day-step
    // buttons.
    SearchButton = PlaceSearchButton(m_placement, m_content, 588, 10, 70);
    connect(SearchButton, &QPushButton::clicked, this,
        [this] { RunGuarded("DealPeriodWindow", "search", [this] { SearchButton_Pressed(); }); });
    ClearSearchKeyField = PlaceClearKeyLabel(m_placement, m_content, 493, 11);
    // A press on this label clears the key field in eventFilter; the press is then still passed
    // on.
    ClearSearchKeyField->installEventFilter(this);
    // The today button sits on the top row between the previous-day button at x 83 and the
    // next-day button at x 128.
    TodayButton = pushButton("TodayButton", QStringLiteral("●"), 105, 1, 20, 15, A::Left | A::Top);
    connect(TodayButton, &QPushButton::clicked, this,
        [this] { RunGuarded("DealPeriodWindow", "today", [this] { TodayButton_Pressed(); }); });
    NextDayButton = bevelButton("NextDayButton", QStringLiteral(">"), 128, 1);
    connect(NextDayButton, &QToolButton::clicked, this,
        [this] { RunGuarded("DealPeriodWindow", "next day", [this] { NextDayButton_Pressed(); }); });
    PrevDayButton = bevelButton("PrevDayButton", QStringLiteral("<"), 83, 1);
    connect(PrevDayButton, &QToolButton::clicked, this,
        [this] { RunGuarded("DealPeriodWindow", "previous day", [this] { PrevDayButton_Pressed(); }); });

    // Only the key field and the search button take the focus by Tab.
    setTabOrder(SearchKeyField, SearchButton);
}

// ---------------------------------------------------------------------------
// Menu

QAction* DealPeriodWindow::MenuItem(const QString& name) const { return BarItem<DealPeriodMenuBar>(this, name); }

void DealPeriodWindow::AddMenuHandlers()
{
    // Maps the menu bar's item names to their handlers.
    BindMenuActions<DealPeriodWindow>(this, "DealPeriodWindow",
        {
            { "CloseWindow", &DealPeriodWindow::_CloseWindow_Action },
            { "CollapseAll", &DealPeriodWindow::_CollapseAll_Action },
            { "ExpandAll", &DealPeriodWindow::_ExpandAll_Action },
        });
}

bool DealPeriodWindow::_CloseWindow_Action() { return CloseWindowAction(this); }

bool DealPeriodWindow::_CollapseAll_Action() { return CollapseAllAction(RecordList); }

bool DealPeriodWindow::_ExpandAll_Action() { return ExpandAllAction(RecordList); }

// ---------------------------------------------------------------------------
// Opening and closing

void DealPeriodWindow::Event_Opening()
{
    // Without preferences the saved frame is not restored, and the window keeps its design size.
    if (m_app.XmlPref)
        WindowFrame::Restore(this, m_app.XmlPref->GetNode(QStringLiteral("DealPeriodWindow")));

    // A non-empty message means the bounds could not be read.
    const PeriodLedger::OpeningBounds bounds = m_ledger.Bounds(DealPeriod);
    if (!bounds.message.isEmpty()) {
        // The labels keep their design texts; the window works all the same.
        showMessage(bounds.message);
        return;
    }
    // A set bound goes through its picker, which writes the label.
    if (bounds.fromDate == PeriodLedger::NotSetText())
        FromDate->setText(PeriodLedger::NotSetText());
    else
        FromDateTimePicker->SetDate(QDate::fromString(bounds.fromDate, QStringLiteral("yyyy-MM-dd")));
    if (bounds.toDate == PeriodLedger::NotSetText())
        ToDate->setText(PeriodLedger::NotSetText());
    else
        ToDateTimePicker->SetDate(QDate::fromString(bounds.toDate, QStringLiteral("yyyy-MM-dd")));
}

void DealPeriodWindow::closeEvent(QCloseEvent* event)
{
    // The close is accepted whatever Event_Closing does, including when it throws inside
    // RunGuarded.
    RunGuarded("DealPeriodWindow", "closing", [this] { Event_Closing(); });
    event->accept();
}

void DealPeriodWindow::Event_Closing()
{
    // Guards against a second close event recording the frame and emitting Closing twice.
    if (m_closed)
        return;
    m_closed = true;
    if (m_app.XmlPref)
        WindowFrame::Record(this, m_app.XmlPref->GetNode(QStringLiteral("DealPeriodWindow")));
    // Emitted only after the frame has been recorded.
    Q_EMIT Closing(this);
}

// ---------------------------------------------------------------------------
// Searching

void DealPeriodWindow::SearchAndGetResults(const QString& NO)
{
    SearchProgressWheel->show();
    StatusLabel->setText(QStringLiteral("検索中..."));
    // The search runs synchronously on the GUI thread, so these repaints are what make the text
    // and wheel appear before the search starts.
    StatusLabel->repaint();
    SearchProgressWheel->repaint();
    if (HistoryCheck->isChecked())
        SearchHistory(NO);
    else
        SearchNormal(NO);
    // Cleared after every search, so a caller that wants a status must set it afterwards.
    StatusLabel->setText(QString());
    SearchProgressWheel->hide();
}

void DealPeriodWindow::SearchNormal(const QString& NO) { fill(NO, false); }

void DealPeriodWindow::SearchHistory(const QString& NO) { fill(NO, true); }

void DealPeriodWindow::fill(const QString& NO, bool history)
{
    LedgerCriteria criteria;
    // The raw label texts go into the criteria, including the not-set text or the design text;
    // reading them is the ledger's job.
    criteria.fromDate = FromDate->text();
    criteria.toDate = ToDate->text();
    criteria.keywords = SearchKeyField->text();
    criteria.history = history;
    LedgerRead read = m_ledger.Search(BaseFolderPath, DealPeriod, criteria);
    if (read.failure == LedgerRead::NoWindowNode) {
        // Nothing was read: the list keeps the rows of the last search.
        showMessage(read.message);
        return;
    }
    // The rows are moved into the model, together with the view they were read for.
    m_model->SetRows(std::move(read.rows), history);
    // A row is reselected only in the history view and only for a non-empty NO; the search button
    // passes an empty one.
    if (history && !NO.isEmpty())
        SelectRecordListRow(NO);
    // A partial failure shows the rows that were read and also the message.
    if (!read.ok())
        showMessage(read.message);
}

void DealPeriodWindow::SelectRecordListRow(const QString& NO)
{
    // Cleared first, so a NO that is not found leaves nothing selected.
    RecordList->clearSelection();
    RecordList->setCurrentIndex(QModelIndex());
    // The rows shown: each deal row, then the children of an expanded one.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex top = m_model->index(row, 0);
        QModelIndexList candidates { top };
        if (RecordList->isExpanded(top)) {
            for (int child = 0; child < m_model->rowCount(top); ++child)
                candidates << m_model->index(child, 0, top);
        }
        for (const QModelIndex& index : candidates) {
            const LedgerRow* version = m_model->RowAt(index);
            // Compared without case, and the first match in display order wins.
            if (version && EqualsNoCase(version->NO, NO)) {
                RecordList->selectionModel()->setCurrentIndex(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                RecordList->scrollTo(index);
                return;
            }
        }
    }
}

const LedgerRow* DealPeriodWindow::SelectedRow() const
{
    const QModelIndexList selected = RecordList->selectionModel()->selectedRows();
    // The list allows single selection only, so the first selected row is the only one.
    return selected.isEmpty() ? nullptr : m_model->RowAt(selected.first());
}

QStringList DealPeriodWindow::SelectedRowCells() const
{
    const QModelIndexList selected = RecordList->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return {};
    const LedgerRow* row = m_model->RowAt(selected.first());
    // Always the normal-view cells, even while the history view is shown.
    return row ? row->NormalCells() : QStringList();
}

// ---------------------------------------------------------------------------
// The result list

void DealPeriodWindow::RecordList_RowExpanded(const QModelIndex& index)
{
    // The loader reads the expanded version's earlier versions, and the second callback shows any
    // failure message.
    ShowEarlierVersions(
        m_model, index,
        [this](const LedgerRow& version, const QString&) {
            return m_ledger.EarlierVersions(BaseFolderPath, DealPeriod, version.NO);
        },
        [this](const QString& message) { showMessage(message); });
}

void DealPeriodWindow::RecordList_RowCollapsed(const QModelIndex& index)
{
    // A collapse drops the earlier versions; the next expansion reads them again.
    if (index.isValid() && !index.parent().isValid())
        m_model->ClearChildren(index.row());
}

bool DealPeriodWindow::RecordList_KeyDown(const QString& key)
{
    // The Delete key empties the view (the database is not touched); every
    // key is taken from the list, so it does no key handling of its own.
    if (key == QString(QChar(127)))
        m_model->Clear();
    // Returning true makes eventFilter swallow every key on the list, so arrow keys do not move
    // the selection either.
    return true;
}

void DealPeriodWindow::RecordList_DoublePressed()
{
    // Taken before the read. readSelectedDeal returns none without a selection, so selected is
    // non-null past the check below.
    const LedgerRow* selected = SelectedRow();
    const std::optional<LedgerDeal> deal = readSelectedDeal();
    if (!deal)
        return;
    // In the history view every version opens for reading only; the title
    // tells a deleted deal from an earlier version. The choice rests on the
    // row's own status.
    QString readOnlyTitle;
    if (HistoryCheck->isChecked())
        readOnlyTitle = selected->Deleted() ? QStringLiteral("削除レコード") : QStringLiteral("履歴レコード");
    // The correction may search this window again meanwhile; the list is
    // scrolled back to where it was when the correction window closes.
    const int scroll = RecordList->verticalScrollBar()->value();
    m_app.RunCorrection(this, *deal, readOnlyTitle);
    RecordList->verticalScrollBar()->setValue(scroll);
}

// ---------------------------------------------------------------------------
// Criteria

void DealPeriodWindow::FromDateTimePicker_DateChanged(const QDate& date) { ShowPickedDate(FromDate, date); }

void DealPeriodWindow::ToDateTimePicker_DateChanged(const QDate& date) { ShowPickedDate(ToDate, date); }

void DealPeriodWindow::FromDate_MouseDown() { ResetBoundOnSecondPress(FromDate, PeriodLedger::NotSetText()); }

void DealPeriodWindow::ToDate_MouseDown() { ResetBoundOnSecondPress(ToDate, PeriodLedger::NotSetText()); }

void DealPeriodWindow::TodayButton_Pressed()
{
    // The same yyyy-MM-dd form the labels and pickers use.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    FromDate->setText(today);
    ToDate->setText(today);
    // click() emits clicked, so the search runs through the guarded slot.
    SearchButton->click();
}

void DealPeriodWindow::NextDayButton_Pressed()
{
    // Both bounds move one day each, so a one-day range stays a one-day range.
    FromDate->setText(PeriodLedger::DayAfter(FromDate->text()));
    ToDate->setText(PeriodLedger::DayAfter(ToDate->text()));
    SearchButton->click();
}

void DealPeriodWindow::PrevDayButton_Pressed()
{
    FromDate->setText(PeriodLedger::DayBefore(FromDate->text()));
    ToDate->setText(PeriodLedger::DayBefore(ToDate->text()));
    SearchButton->click();
}

// An empty NO means no row is reselected afterwards.
void DealPeriodWindow::SearchButton_Pressed() { SearchAndGetResults(QString()); }

void DealPeriodWindow::ClearSearchKeyField_MouseDown() { SearchKeyField->clear(); }

bool DealPeriodWindow::SearchKeyField_KeyDown(const QString& key)
{
    // Return in the key field searches and is consumed.
    if (key == m_app.kCR) {
        SearchAndGetResults(QString());
        return true;
    }
    // Other keys go to PickIntoKeyField, and its result decides whether eventFilter swallows the
    // key.
    return PickIntoKeyField(m_app, this, SearchKeyField, key);
}

void DealPeriodWindow::HistoryCheck_ValueChanged()
{
    applyView(HistoryCheck->isChecked());
    SearchAndGetResults(QString());
}

void DealPeriodWindow::applyView(bool history)
{
    // The model, the column layout and the delete button switch together; deleting works only in
    // the normal view.
    m_model->SetHistory(history);
    ApplyResultView(RecordList, history, kNormalWidths, kHistoryWidths);
    DeleteButton->setEnabled(!history);
}

// ---------------------------------------------------------------------------
// Deleting

void DealPeriodWindow::DeleteButton_Pressed()
{
    // The deal is read again from the period database, so the dialog shows the stored values and
    // not the list's.
    const std::optional<LedgerDeal> read = readSelectedDeal();
    if (!read)
        return;
    const LedgerDeal& deal = *read;

    DeleteDialog dialog;
    dialog.DealDateLabel->setText(deal.row.dealDate);
    dialog.DealPartnerLabel->setText(deal.row.partner);
    dialog.DealPriceLabel->setText(deal.row.PriceText());
    dialog.DealTypeLabel->setText(deal.row.type);
    dialog.DealNameLabel->setText(deal.row.name);
    dialog.DealRemarkLabel->setText(deal.remark);
    // Without UI services no dialog runs.
    if (UiServices* ui = m_app.Ui()) {
        ui->Beep();
        ui->RunModal(dialog);
    }
    // Cancel, Esc and the window manager's close all leave the deal as it is.
    if (!dialog.Confirmed())
        return;

    // The typed reason goes with the deletion; the dialog's text says it is added to the remark.
    const QString result = m_ledger.DeleteDeal(BaseFolderPath, DealPeriod, deal.row.NO, dialog.Reason);
    // Any case of "OK" means success; any other text is shown as the failure.
    if (EqualsNoCase(result, QStringLiteral("OK"))) {
        // The search comes first because SearchAndGetResults clears the status label when it ends.
        SearchAndGetResults(QString());
        StatusLabel->setText(QStringLiteral("削除しました"));
    } else {
        StatusLabel->setText(result);
    }
}

// ---------------------------------------------------------------------------
// Events

void DealPeriodWindow::keyPressEvent(QKeyEvent* event)
{
    // Return presses the search button; every other key goes to the base.
    if (!PressDefaultOnReturn(event, SearchButton))
        DealPeriodWindowBase::keyPressEvent(event);
}

bool DealPeriodWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Exceptions are caught here so they do not leave Qt's event dispatch; the event then goes on
    // to the base.
    try {
        if (watched == m_content && event->type() == QEvent::Resize) {
            // Reapplied on every resize of the content area, which fits each control from its
            // design rectangle and anchors.
            m_placement.Apply(m_content->size());
        } else if (watched == RecordList && event->type() == QEvent::KeyPress) {
            if (RecordList_KeyDown(KeyText(*static_cast<QKeyEvent*>(event)))) {
                // Accepting and returning true stops the key from reaching the list.
                event->accept();
                return true;
            }
        } else if (watched == SearchKeyField && event->type() == QEvent::KeyPress) {
            if (SearchKeyField_KeyDown(KeyText(*static_cast<QKeyEvent*>(event)))) {
                event->accept();
                return true;
            }
        } else if (watched == ClearSearchKeyField && event->type() == QEvent::MouseButtonPress) {
            // No return here, so the press still reaches the label.
            ClearSearchKeyField_MouseDown();
        }
    } catch (const std::exception& e) {
        qWarning("DealPeriodWindow: %s", e.what());
    }
    return DealPeriodWindowBase::eventFilter(watched, event);
}

std::optional<LedgerDeal> DealPeriodWindow::readSelectedDeal()
{
    const LedgerRow* selected = SelectedRow();
    if (!selected)
        return std::nullopt;
    // Looked up by the row's NO in this window's base folder and period.
    LedgerDeal deal = m_ledger.ReadDeal(BaseFolderPath, DealPeriod, selected->NO);
    if (!deal.ok()) {
        showMessage(deal.message);
        return std::nullopt;
    }
    return deal;
}

void DealPeriodWindow::showMessage(const QString& text)
{
    // Without UI services the message is dropped.
    if (UiServices* ui = m_app.Ui())
        ui->MessageBox(text);
}
