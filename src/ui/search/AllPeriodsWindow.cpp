/*
 * Runs the cross-period search window. The selected periods, two optional date bounds, a key field
 * and a history switch feed m_search, whose rows fill the AllPeriodsModel tree shown in
 * RecordList. Expanding a row reads its earlier versions, and double-clicking a row opens a modal
 * DetailWindow. The menu items export the selected rows or check the listed rows' digests; both
 * run inside the window's own call, pumping events through pause while m_running blocks other
 * actions. A close during a run is deferred through m_closing and m_deleteAfterRun until
 * finishRun, and m_shown caches the rows in display order until a model or expansion change clears
 * m_shownValid.
 */
#include "ui/search/AllPeriodsWindow.h"

#include "app/App.h"
#include "app/DealExport.h"
#include "app/ListedDigestCheck.h"
#include "app/PeriodLedger.h"
#include "core/PeriodFolders.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "core/gui/DoubleClickLabelClass.h"
#include "core/gui/WindowFrame.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/common/KeyText.h"
#include "ui/common/MenuActions.h"
#include "ui/common/ResultList.h"
#include "ui/search/AllPeriodsMenuBar.h"
#include "ui/search/DetailWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <exception>

namespace {

// Design-time size of the content area: every control is placed in these coordinates, and
// m_placement.Apply re-places them when the content is resized.
constexpr int DesignWidth = 750;
constexpr int DesignHeight = 400;
// Height given to each row of the period list.
constexpr int RowHeight = 30;
// Object name of the window, and the preferences node its frame is restored from and recorded to.
const QString kNodeName = QStringLiteral("AllPeriodsWindow");
// Column width specs for the normal and the history view, handed as they stand to
// LayoutResultColumns and ApplyResultView.
const QString kNormalWidths = QStringLiteral("70,*,100,70,*");
const QString kHistoryWidths = QStringLiteral("100%");

} // namespace

// ---------------------------------------------------------------------------
// The result list's model

void AllPeriodsModel::SetRows(std::vector<AllPeriodsRow>&& rows)
{
    // Each row becomes a top-level node holding its ledger row and its period, with no children;
    // earlier versions are added only when the row is expanded.
    std::vector<Node> nodes;
    nodes.reserve(rows.size());
    for (AllPeriodsRow& row : rows)
        nodes.push_back(Node { std::move(row.row), std::move(row.period), {} });
    // The reset keeps the model's current history flag, so HistoryCheck must be applied to the
    // model before a search fills it.
    resetRows(std::move(nodes), History());
}

QVariant AllPeriodsModel::data(const QModelIndex& index, int role) const
{
    // An index without a row gives no data in any role.
    if (!RowAt(index))
        return QVariant();
    switch (role) {
    case Qt::ForegroundRole:
        // Only the history view lists deleted versions.
        return History() ? VersionTreeModel::data(index, role) : QVariant();
    case Qt::ToolTipRole:
        // The tooltip names the period the row was read from, since rows of several periods share
        // one list.
        return PeriodAt(index);
    case Qt::DisplayRole:
        // In the history view a top-level row shows its current version's line from
        // AllPeriodsSearch; child rows, the earlier versions, keep the base display.
        if (History() && !index.parent().isValid())
            return AllPeriodsSearch::CurrentVersionLine(*RowAt(index));
        return VersionTreeModel::data(index, role);
    default:
        return VersionTreeModel::data(index, role);
    }
}

// ---------------------------------------------------------------------------
// Building the window

AllPeriodsWindow::AllPeriodsWindow(App& app, QWidget* parent)
    : QMainWindow(parent)
    , m_app(app)
    , m_search(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    // build relies on m_app, m_search and m_placement, which are all set in the initializer list.
    build();
}

AllPeriodsWindow::~AllPeriodsWindow()
{
    // Destroyed without being closed (the application object going first in
    // a test): nothing but the list's own signals may reach this window now.
    DetachChildren(this);
}

// Makes a new window without showing it and without reusing an open one; OpenFor is the path that
// reuses.
QWidget* AllPeriodsWindow::Make(App& app) { return new AllPeriodsWindow(app); }

QWidget* AllPeriodsWindow::OpenFor(
    App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed)
{
    // qobject_cast gives null when open is null or is another kind of widget, and a new window is
    // made then.
    auto* window = qobject_cast<AllPeriodsWindow*>(open);
    // A window that is closing (hidden while a run inside it ends) is not reused.
    if (!window || window->m_closed) {
        window = new AllPeriodsWindow(app);
        // The close callback is connected only on a new window; a reused window keeps the callback
        // it was made with, and this onClosed goes unused.
        connect(window, &AllPeriodsWindow::Closing, window, [onClosed = std::move(onClosed)] {
            if (onClosed)
                onClosed();
        });
    }
    // The folder is handed over on every open, but showBaseFolder swaps the periods only when it
    // differs from the shown one and no run is going.
    window->BaseFolderPath = baseFolderPath;
    window->showBaseFolder(baseFolderPath);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void AllPeriodsWindow::build()
{
    setObjectName(kNodeName);
    // Closing deletes the window unless closeEvent turns this off because a run is still inside
    // it.
    setAttribute(Qt::WA_DeleteOnClose, true);
    Layout();
    CreateControls();
    AddMenuHandlers();
    // The order matters: Event_Opening fills the labels and the period list, so the controls and
    // the menu bar must exist first.
    Event_Opening();
}

void AllPeriodsWindow::Layout()
{
    // The menu bar is set before AddMenuHandlers and setRunning look its items up by name.
    setMenuBar(MakeMenuBar<AllPeriodsMenuBar>());
    setWindowTitle(QStringLiteral("全期間検索"));
    m_content = MakeContentArea(this, QStringLiteral("AllPeriodsWindowContent"), QSize(DesignWidth, DesignHeight));
}

void AllPeriodsWindow::CreateControls() { _CreateControls0(); }

void AllPeriodsWindow::_CreateControls0()
{
    using A = DesignPlacement::Anchor;
    // Places a label of any label class through PlaceLabel and returns it with that class, so
    // DoubleClickLabelClass keeps its MouseDown signal.
    auto label = [this]<typename L>(L* l, const char* name, int left, int top, int width, int height, int anchors,
                     Qt::Alignment align) {
        return PlaceLabel(m_placement, l, name, left, top, width, height, anchors, align);
    };
    // A sunken horizontal rule of 64 by 10 design units under a date label; it never takes the
    // focus.
    auto line = [this](const char* name, int left, int top) {
        auto* l = m_placement.Place(new QFrame(m_content), name, left, top, 64, 10, A::Left | A::Top);
        l->setFrameShape(QFrame::HLine);
        l->setFrameShadow(QFrame::Sunken);
        l->setFocusPolicy(Qt::NoFocus);
        return l;
    };

    RecordList = m_placement.Place(
        new QTreeView(m_content), "RecordList", 157, 43, 594, 337, A::Left | A::Top | A::Right | A::Bottom);
    // The model is parented to the list and goes with it.
    m_model = new AllPeriodsModel(RecordList);
    RecordList->setModel(m_model);
    SetUpResultList(RecordList, QAbstractItemView::ExtendedSelection);
    LayoutResultColumns(RecordList, false, kNormalWidths, kHistoryWidths);
    // Keys pressed in the list go through eventFilter to RecordList_KeyDown.
    RecordList->installEventFilter(this);
    // Any change to the model's rows or layout makes the cached ShownRows stale.
    auto invalidateShown = [this] { m_shownValid = false; };
    connect(m_model, &QAbstractItemModel::modelReset, this, invalidateShown);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, invalidateShown);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, invalidateShown);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, invalidateShown);
    // Expansion and collapse change what is shown, so the cache is cleared before their handlers
    // run; both handlers run inside RunGuarded.
    connect(RecordList, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        m_shownValid = false;
        RunGuarded("AllPeriodsWindow", "expand", [&] { RecordList_RowExpanded(index); });
    });
    connect(RecordList, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        m_shownValid = false;
        RunGuarded("AllPeriodsWindow", "collapse", [&] { RecordList_RowCollapsed(index); });
    });
    connect(RecordList, &QTreeView::doubleClicked, this,
        [this] { RunGuarded("AllPeriodsWindow", "double click", [this] { RecordList_DoublePressed(); }); });

    SearchKeyField
        = m_placement.Place(new QLineEdit(m_content), "SearchKeyField", 230, 11, 344, 22, A::Left | A::Top | A::Right);
    SetUpKeyField(SearchKeyField);
    // Return, other keys and focus-in on the key field are handled in eventFilter.
    SearchKeyField->installEventFilter(this);

    StatusLabel
        = label(new QLabel(m_content), "StatusLabel", 31, 380, 626, 20, A::Left | A::Right | A::Bottom, Qt::AlignLeft);

    PeriodsList
        = m_placement.Place(new QListWidget(m_content), "PeriodsList", 0, 44, 150, 335, A::Left | A::Top | A::Bottom);
    PeriodsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PeriodsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PeriodsList->setDragEnabled(false);
    PeriodsList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    PeriodsList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PeriodsList->setFocusPolicy(Qt::ClickFocus);

    FromDateTimePicker
        = m_placement.Place(new DatePickerButton(m_content), "FromDateTimePicker", 9, 9, 15, 22, A::Left | A::Top);
    connect(
        FromDateTimePicker, &DatePickerButton::DateChanged, this, &AllPeriodsWindow::FromDateTimePicker_DateChanged);
    FromDate = label(new DoubleClickLabelClass(m_content), "FromDate", 31, 11, 65, 20, A::Left | A::Top, Qt::AlignLeft);
    // The label holds a full-length date when FitBoundLabel runs. Event_Opening then empties it,
    // which marks the bound as not set.
    FromDate->setText(QStringLiteral("0000-00-00"));
    FitBoundLabel(FromDate);
    connect(FromDate, &DoubleClickLabelClass::MouseDown, this, [this] { FromDate_MouseDown(); });
    Label2 = label(
        new QLabel(QStringLiteral("から"), m_content), "Label2", 100, 11, 25, 20, A::Left | A::Top, Qt::AlignHCenter);
    ToDateTimePicker
        = m_placement.Place(new DatePickerButton(m_content), "ToDateTimePicker", 131, 9, 15, 22, A::Left | A::Top);
    connect(ToDateTimePicker, &DatePickerButton::DateChanged, this, &AllPeriodsWindow::ToDateTimePicker_DateChanged);
    ToDate = label(new DoubleClickLabelClass(m_content), "ToDate", 153, 11, 65, 20, A::Left | A::Top, Qt::AlignLeft);
    ToDate->setText(QStringLiteral("0000-00-00"));
    FitBoundLabel(ToDate);
    connect(ToDate, &DoubleClickLabelClass::MouseDown, this, [this] { ToDate_MouseDown(); });

    HistoryCheck = m_placement.Place(
        new QCheckBox(QStringLiteral("履歴表示"), m_content), "HistoryCheck", 598, 12, 75, 20, A::Top | A::Right);
    HistoryCheck->setFocusPolicy(Qt::NoFocus);
    // Toggling history switches the view and runs the search again at once.
    connect(HistoryCheck, &QCheckBox::toggled, this,
        [this] { RunGuarded("AllPeriodsWindow", "history", [this] { HistoryCheck_ValueChanged(); }); });

    FromDateLine = line("FromDateLine", 27, 30);
    ToDateLine = line("ToDateLine", 152, 30);

    RunningWheel = PlaceRunningWheel(m_placement, m_content, "RunningWheel", 7, 381);

    SearchButton = PlaceSearchButton(m_placement, m_content, 674, 12, 65);
    connect(SearchButton, &QPushButton::clicked, this,
        [this] { RunGuarded("AllPeriodsWindow", "search", [this] { SearchButton_Pressed(); }); });

    ClearSearchKeyField = PlaceClearKeyLabel(m_placement, m_content, 576, 12);
    // ClearSearchKeyField is a label: eventFilter catches the mouse press on it and empties the
    // key field.
    ClearSearchKeyField->installEventFilter(this);

    StopButton = SetUpNoDefaultButton(m_placement.Place(
        new QPushButton(QStringLiteral("停止"), m_content), "StopButton", 670, 379, 80, 22, A::Right | A::Bottom));
    StopButton->setFocusPolicy(Qt::NoFocus);
    // Stop only sets StopPushed. Of the two runs, only the digest check's pause reads it, so an
    // export goes on regardless.
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButton_Pressed(); });

    // Only the key field and the search button take the focus by Tab.
    setTabOrder(SearchKeyField, SearchButton);
}

// ---------------------------------------------------------------------------
// Menu

QAction* AllPeriodsWindow::MenuItem(const QString& name) const { return BarItem<AllPeriodsMenuBar>(this, name); }

void AllPeriodsWindow::AddMenuHandlers()
{
    // Each of these five bar items, found by name, is bound to its action.
    BindMenuActions<AllPeriodsWindow>(this, "AllPeriodsWindow",
        {
            { "CloseWindow", &AllPeriodsWindow::_CloseWindow_Action },
            { "ExportItem", &AllPeriodsWindow::_ExportItem_Action },
            { "CheckHashItem", &AllPeriodsWindow::_CheckHashItem_Action },
            { "CollapseAll", &AllPeriodsWindow::_CollapseAll_Action },
            { "ExpandAll", &AllPeriodsWindow::_ExpandAll_Action },
        });
}

bool AllPeriodsWindow::_CloseWindow_Action() { return CloseWindowAction(this); }

bool AllPeriodsWindow::_CollapseAll_Action()
{
    // During a run the tree stays as it is, since the digest check addresses rows by their place
    // in ShownRows.
    if (!m_running)
        CollapseAllAction(RecordList);
    return true;
}

bool AllPeriodsWindow::_ExpandAll_Action()
{
    // Skipped during a run for the same reason as collapsing.
    if (!m_running)
        ExpandAllAction(RecordList);
    return true;
}

// ---------------------------------------------------------------------------
// Opening and closing

void AllPeriodsWindow::Event_Opening()
{
    // The frame is restored only when preferences exist.
    if (m_app.XmlPref)
        WindowFrame::Restore(this, m_app.XmlPref->GetNode(kNodeName));
    // Both bounds start not set; the pickers keep their default date.
    FromDate->setText(QString());
    // Both labels empty means neither date bound is set in criteria until a date is picked.
    ToDate->setText(QString());

    // The window keeps the base folder it opens with: what it lists, exports
    // and checks comes from there even when the preferences name another later.
    m_search.SetBaseFolderPath(m_search.BaseFolderPath());
    // Without a base folder the period list stays empty and a message says so.
    if (m_search.BaseFolderPath().isEmpty()) {
        PeriodsList->clear();
        showMessage(QStringLiteral("ベースフォルダが見つかりません"));
        return;
    }
    // With a folder the periods are listed.
    listPeriods();
}

void AllPeriodsWindow::listPeriods()
{
    PeriodsList->clear();
    // Names come from m_search in its order; each row takes the list's current width and
    // RowHeight.
    for (const QString& name : m_search.PeriodNames()) {
        auto* item = new QListWidgetItem(name, PeriodsList);
        item->setSizeHint(QSize(PeriodsList->width(), RowHeight));
    }
}

void AllPeriodsWindow::showBaseFolder(const QString& baseFolderPath)
{
    // Opened again for another base folder: its periods replace the old
    // folder's, and the rows of the old folder go. A run inside the window
    // keeps the folder it started in.
    if (m_running || baseFolderPath.isEmpty())
        return;
    const QString shown = m_search.BaseFolderPath();
    // The same folder by PeriodFolders' comparison keeps its periods, rows and status.
    if (PeriodFolders::SameBaseFolder(shown, baseFolderPath))
        return;
    m_search.SetBaseFolderPath(baseFolderPath);
    // The old folder's rows are dropped together with its periods and status, and the shown-rows
    // cache is invalidated.
    m_model->SetRows({});
    m_shownValid = false;
    StatusLabel->clear();
    listPeriods();
}

void AllPeriodsWindow::closeEvent(QCloseEvent* event)
{
    // Event_Closing records the frame and emits Closing only on the first close event.
    RunGuarded("AllPeriodsWindow", "closing", [this] { Event_Closing(); });
    if (m_running) {
        // A run is inside this window: it ends at its next pause, and the
        // window goes once the run has returned.
        m_closing = true;
        if (testAttribute(Qt::WA_DeleteOnClose)) {
            // Deletion is handed to finishRun, so the window is not deleted while the run's call
            // on it is still under way.
            setAttribute(Qt::WA_DeleteOnClose, false);
            m_deleteAfterRun = true;
        }
    }
    // The close is accepted even during a run; the window hides and the run ends at its next
    // pause.
    event->accept();
}

void AllPeriodsWindow::Event_Closing()
{
    // Guard so the frame is recorded and Closing emitted once; m_closed also stops OpenFor from
    // reusing this window.
    if (m_closed)
        return;
    m_closed = true;
    if (m_app.XmlPref)
        WindowFrame::Record(this, m_app.XmlPref->GetNode(kNodeName));
    Q_EMIT Closing(this);
}

// ---------------------------------------------------------------------------
// Periods and searching

bool AllPeriodsWindow::IsPeriodSelected(const QString& name) const
{
    // True when any selected row's name matches, compared without case.
    for (int row = 0; row < PeriodsList->count(); ++row) {
        const QListWidgetItem* item = PeriodsList->item(row);
        if (item->isSelected() && EqualsNoCase(item->text(), name))
            return true;
    }
    return false;
}

LedgerCriteria AllPeriodsWindow::criteria() const
{
    // A bound is set while its label shows a date; its value is the picker's.
    LedgerCriteria c;
    // An empty label gives PeriodLedger's not-set text. Otherwise the picker's date is passed as
    // yyyy-MM-dd, not the label's text.
    c.fromDate = FromDate->text().isEmpty() ? PeriodLedger::NotSetText()
                                            : FromDateTimePicker->Date().toString(QStringLiteral("yyyy-MM-dd"));
    c.toDate = ToDate->text().isEmpty() ? PeriodLedger::NotSetText()
                                        : ToDateTimePicker->Date().toString(QStringLiteral("yyyy-MM-dd"));
    c.keywords = SearchKeyField->text();
    c.history = HistoryCheck->isChecked();
    return c;
}

void AllPeriodsWindow::SearchAllDBs()
{
    if (m_running)
        return;
    // Names of the selected periods in list order; with none selected the empty list goes to
    // m_search as it is.
    QStringList selected;
    for (int row = 0; row < PeriodsList->count(); ++row) {
        if (PeriodsList->item(row)->isSelected())
            selected << PeriodsList->item(row)->text();
    }
    // Kept to be shown again when the search does not run and gives no status.
    const QString before = StatusLabel->text();
    RunningWheel->show();
    StatusLabel->setText(QStringLiteral("検索中..."));
    // The search runs to its end without the event loop: show both now.
    StatusLabel->repaint();
    RunningWheel->repaint();

    // Search returns only when finished; the wheel is hidden straight after.
    AllPeriodsRead read = m_search.Search(selected, criteria());
    RunningWheel->hide();
    // NotRun keeps the old rows. Done and Failed both replace them, Failed showing its status
    // above whatever rows came back.
    switch (read.outcome) {
    case AllPeriodsRead::NotRun:
        // The list stays; a base folder that cannot be walked says why.
        StatusLabel->setText(read.status.isEmpty() ? before : read.status);
        return;
    case AllPeriodsRead::Done:
        m_model->SetRows(std::move(read.rows));
        StatusLabel->setText(QString());
        return;
    case AllPeriodsRead::Failed:
        m_model->SetRows(std::move(read.rows));
        StatusLabel->setText(read.status);
        return;
    }
}

void AllPeriodsWindow::SearchButton_Pressed() { SearchAllDBs(); }

// ---------------------------------------------------------------------------
// Criteria

bool AllPeriodsWindow::SearchKeyField_KeyDown(const QString& key)
{
    // Return runs the search. Other keys may be taken by PickIntoKeyField, whose result says
    // whether the key was used up.
    if (key == m_app.kCR) {
        SearchAllDBs();
        return true;
    }
    return PickIntoKeyField(m_app, this, SearchKeyField, key);
}

// Focusing the key field clears an old status line.
void AllPeriodsWindow::SearchKeyField_FocusReceived() { StatusLabel->clear(); }

void AllPeriodsWindow::ClearSearchKeyField_MouseDown() { SearchKeyField->clear(); }

void AllPeriodsWindow::FromDateTimePicker_DateChanged(const QDate& date) { ShowPickedDate(FromDate, date); }

void AllPeriodsWindow::ToDateTimePicker_DateChanged(const QDate& date) { ShowPickedDate(ToDate, date); }

// The empty reset text makes the bound read as not set in criteria.
void AllPeriodsWindow::FromDate_MouseDown() { ResetBoundOnSecondPress(FromDate, QString()); }

void AllPeriodsWindow::ToDate_MouseDown() { ResetBoundOnSecondPress(ToDate, QString()); }

void AllPeriodsWindow::HistoryCheck_ValueChanged()
{
    // The view switches first because SetRows builds the rows under the model's current history
    // flag.
    applyView(HistoryCheck->isChecked());
    SearchAllDBs();
}

void AllPeriodsWindow::StopButton_Pressed() { StopPushed = true; }

void AllPeriodsWindow::applyView(bool history)
{
    // Model and columns switch together, so the shown lines and the column widths match one mode.
    m_model->SetHistory(history);
    ApplyResultView(RecordList, history, kNormalWidths, kHistoryWidths);
}

// ---------------------------------------------------------------------------
// The result list

QModelIndexList AllPeriodsWindow::ShownRows() const
{
    if (m_shownValid)
        return m_shown;
    // Rebuilt in display order: each top row, then its children when it is expanded. Three top
    // rows with the second expanded over two versions give five indexes.
    m_shown.clear();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex top = m_model->index(row, 0);
        m_shown << top;
        if (RecordList->isExpanded(top)) {
            for (int child = 0; child < m_model->rowCount(top); ++child)
                m_shown << m_model->index(child, 0, top);
        }
    }
    m_shownValid = true;
    return m_shown;
}

void AllPeriodsWindow::RecordList_RowExpanded(const QModelIndex& index)
{
    // Earlier versions are read through m_search by the row's period and record number; a failed
    // read shows its message.
    ShowEarlierVersions(
        m_model, index,
        [this](
            const LedgerRow& version, const QString& period) { return m_search.EarlierVersions(period, version.NO); },
        [this](const QString& message) {
            m_shownValid = false;
            showMessage(message);
        });
    // Cleared again because the added children change what ShownRows returns.
    m_shownValid = false;
}

void AllPeriodsWindow::RecordList_RowCollapsed(const QModelIndex& index)
{
    // A collapse drops the earlier versions; the next expansion reads them again.
    if (index.isValid() && !index.parent().isValid())
        m_model->ClearChildren(index.row());
    m_shownValid = false;
}

bool AllPeriodsWindow::RecordList_KeyDown(const QString& key)
{
    // While a run is inside the window the list takes no key: its rows and
    // selection are the run's.
    if (m_running)
        return true;
    // The Delete key empties the list (the databases are not touched); the
    // list goes on with every key, moving the selection and the like.
    if (key == QString(QChar(127)))
        m_model->Clear();
    // False lets the list handle every key itself, the Delete key included after the clear.
    return false;
}

void AllPeriodsWindow::RecordList_DoublePressed()
{
    if (m_running)
        return;
    // The first selected row, in the order shown.
    QModelIndex chosen;
    // Rows are walked in display order, so the first selected row on screen wins, whatever order
    // the selection was made in.
    for (const QModelIndex& index : ShownRows()) {
        if (RecordList->selectionModel()->isRowSelected(index.row(), index.parent())) {
            chosen = index;
            break;
        }
    }
    // With no row selected, chosen stays invalid, RowAt gives null and nothing opens.
    const LedgerRow* version = m_model->RowAt(chosen);
    if (!version)
        return;
    const QString period = m_model->PeriodAt(chosen);
    const bool deleted = version->Deleted();
    // The deal is read again from the period's ledger by record number rather than taken from the
    // listed row.
    const LedgerDeal deal = m_search.ReadDeal(period, version->NO);
    if (!deal.ok()) {
        showMessage(deal.message);
        return;
    }
    // The detail window is a local, so RunModal must block until it closes; without a UI service
    // it is filled but never shown.
    DetailWindow detail(m_app);
    // The title changes only in the history view, telling a deleted version from an earlier one.
    if (HistoryCheck->isChecked())
        detail.setWindowTitle(deleted ? QStringLiteral("詳細(削除レコード)") : QStringLiteral("詳細(履歴レコード)"));
    detail.Fill(this, m_search.BaseFolderPath(), period, deal);
    if (UiServices* ui = m_app.Ui())
        ui->RunModal(detail);
}

// ---------------------------------------------------------------------------
// Export and digest check

void AllPeriodsWindow::setRunning(bool running)
{
    // The actions that start a run or reshape the rows are disabled together, and the wheel shows;
    // StopButton stays usable throughout.
    m_running = running;
    SearchButton->setEnabled(!running);
    HistoryCheck->setEnabled(!running);
    for (const char* name : { "ExportItem", "CheckHashItem", "CollapseAll", "ExpandAll" }) {
        if (QAction* item = MenuItem(QString::fromLatin1(name)))
            item->setEnabled(!running);
    }
    RunningWheel->setVisible(running);
}

bool AllPeriodsWindow::pause(int ms)
{
    // Once a close has come, no more events are handled and the run is told to end.
    if (m_closing)
        return false;
    // Handles events for at most ms milliseconds, which lets the window repaint, Stop be pressed
    // and a close arrive mid-run.
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    // Checked again since a close may have arrived during those events.
    return !m_closing;
}

bool AllPeriodsWindow::finishRun()
{
    // A run closed meanwhile only gets its deferred deletion; false tells the caller not to touch
    // the controls.
    m_running = false;
    if (m_closing) {
        if (m_deleteAfterRun)
            deleteLater();
        return false;
    }
    // Otherwise the controls are enabled again and true lets the caller report the result.
    setRunning(false);
    return true;
}

bool AllPeriodsWindow::_ExportItem_Action()
{
    if (m_running)
        return true;
    // Items are the selected rows as shown, selected earlier versions under expanded rows
    // included, each with its period, record number and file path.
    std::vector<ExportItem> items;
    for (const QModelIndex& index : ShownRows()) {
        if (!RecordList->selectionModel()->isRowSelected(index.row(), index.parent()))
            continue;
        const LedgerRow* version = m_model->RowAt(index);
        if (version)
            items.push_back(ExportItem { m_model->PeriodAt(index), version->NO, version->filePath });
    }
    if (items.empty()) {
        showMessage(QStringLiteral("検索結果の一覧からエクスポートしたい取引を選択してください"));
        return true;
    }
    // Without a UI service no folder can be chosen and the export does not start.
    UiServices* ui = m_app.Ui();
    if (!ui)
        return true;
    DealExport exporter(m_app);
    // The window's base folder gone: told before an export folder is asked for.
    const QString gone = exporter.CheckBaseFolder(m_search.BaseFolderPath());
    if (!gone.isEmpty()) {
        showMessage(gone);
        return true;
    }
    const QString caption = QStringLiteral("エクスポートするフォルダを選択してください");
    const QString folder
        = ui->SelectFolderWithPrompt(QStringLiteral("エクスポート先の選択"), QString(), caption, caption);
    // An empty folder means the choice was cancelled.
    if (folder.isEmpty())
        return true;
    const QString refusal = exporter.CheckFolder(folder);
    if (!refusal.isEmpty()) {
        showMessage(refusal);
        return true;
    }

    setRunning(true);
    // The guard pointer lets the callbacks, which run during the export's pauses, notice a window
    // that has been closed or destroyed.
    QPointer<AllPeriodsWindow> self(this);
    DealExport::Progress progress;
    progress.status = [self](const QString& text) {
        if (self && !self->m_closing)
            self->StatusLabel->setText(text);
    };
    // A gone or closing window makes pause false, which ends the export.
    progress.pause = [self] { return self && self->pause(10); };
    const DealExport::Result result = exporter.Run(folder, items, progress, m_search.BaseFolderPath());
    // The window may be gone or going: nothing of it is touched then.
    if (!self || !finishRun())
        return true;
    switch (result.outcome) {
    case DealExport::Result::Done:
        StatusLabel->setText(QStringLiteral("エクスポートが終了しました"));
        break;
    case DealExport::Result::Failed:
        // A failure may ask for the status line to be cleared before its message is shown.
        if (result.clearStatus)
            StatusLabel->clear();
        showMessage(result.message);
        break;
    case DealExport::Result::Stopped:
        // A stopped export leaves the last status in place.
        break;
    }
    return true;
}

bool AllPeriodsWindow::_CheckHashItem_Action()
{
    if (m_running)
        return true;
    // A list without rows: nothing to check and nothing to tell.
    if (ShownRows().isEmpty())
        return true;

    // An earlier Stop press is forgotten so this check starts afresh.
    StopPushed = false;
    setRunning(true);
    // Painted now, since the check may do work before it first lets events through.
    RunningWheel->repaint();
    QPointer<AllPeriodsWindow> self(this);
    ListedDigestCheck::ListAccess list;
    // Every callback reads ShownRows at the time of the call and yields nothing once the window is
    // closing. A row number outside the list gives no row, and a closed window counts zero rows.
    list.rowCount
        = [self]() -> int { return self && !self->m_closing ? static_cast<int>(self->ShownRows().size()) : 0; };
    list.rowAt = [self](int row) -> std::optional<std::pair<QString, QString>> {
        if (!self || self->m_closing)
            return std::nullopt;
        const QModelIndexList shown = self->ShownRows();
        if (row < 0 || row >= shown.size())
            return std::nullopt;
        const LedgerRow* version = self->m_model->RowAt(shown.at(row));
        if (!version)
            return std::nullopt;
        return std::make_pair(self->m_model->PeriodAt(shown.at(row)), version->NO);
    };
    // A mismatch selects the row and a match deselects it. After a full run, each checked row is
    // selected exactly when its digest did not match.
    list.mark = [self](int row, bool mismatch) {
        if (!self || self->m_closing)
            return;
        const QModelIndexList shown = self->ShownRows();
        if (row < 0 || row >= shown.size())
            return;
        self->RecordList->selectionModel()->select(shown.at(row),
            (mismatch ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
    };
    list.status = [self](const QString& text) {
        if (!self || self->m_closing)
            return;
        self->StatusLabel->setText(text);
        self->StatusLabel->repaint();
    };
    // The check ends when the window goes or closes, or Stop was pressed.
    list.pause = [self] { return self && self->pause(7) && !self->StopPushed; };

    ListedDigestCheck check(m_app);
    const ListedDigestCheck::Result result = check.Run(m_search.BaseFolderPath(), list);
    if (!self || !finishRun())
        return true;
    // A finished check clears the status and shows its message; a failure leaves its status; a
    // stop or an empty list clears the status.
    switch (result.outcome) {
    case ListedDigestCheck::Result::Finished:
        StatusLabel->clear();
        showMessage(result.message);
        break;
    case ListedDigestCheck::Result::Failed:
        StatusLabel->setText(result.status);
        break;
    case ListedDigestCheck::Result::Refused:
        showMessage(result.message);
        break;
    case ListedDigestCheck::Result::Stopped:
    case ListedDigestCheck::Result::NothingListed:
        StatusLabel->clear();
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Events

void AllPeriodsWindow::keyPressEvent(QKeyEvent* event)
{
    // A key taken by PressDefaultOnReturn never reaches the base class.
    if (!PressDefaultOnReturn(event, SearchButton))
        QMainWindow::keyPressEvent(event);
}

bool AllPeriodsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Exceptions from the handlers are logged, and the event still goes on to the base filter, so
    // none escapes into Qt's event loop.
    try {
        if (watched == m_content && event->type() == QEvent::Resize) {
            // Each resize of the content re-places the controls from their design rectangles and
            // anchors.
            m_placement.Apply(m_content->size());
        } else if (watched == RecordList && event->type() == QEvent::KeyPress) {
            if (RecordList_KeyDown(KeyText(*static_cast<QKeyEvent*>(event)))) {
                event->accept();
                return true;
            }
        } else if (watched == SearchKeyField && event->type() == QEvent::KeyPress) {
            const QString key = KeyText(*static_cast<QKeyEvent*>(event));
            // While a run is inside the window, Return starts no search.
            if (m_running && key == m_app.kCR) {
                event->accept();
                return true;
            }
            // A key the handler used up goes no further; others reach the field.
            if (SearchKeyField_KeyDown(key)) {
                event->accept();
                return true;
            }
        } else if (watched == SearchKeyField && event->type() == QEvent::FocusIn) {
            SearchKeyField_FocusReceived();
        } else if (watched == ClearSearchKeyField && event->type() == QEvent::MouseButtonPress) {
            ClearSearchKeyField_MouseDown();
        }
    } catch (const std::exception& e) {
        qWarning("AllPeriodsWindow: %s", e.what());
    }
    // Focus-in, mouse presses, resizes and keys that were not used up still reach the base filter
    // and the widget.
    return QMainWindow::eventFilter(watched, event);
}

void AllPeriodsWindow::showMessage(const QString& text)
{
    // Without a UI service the message is dropped.
    if (UiServices* ui = m_app.Ui())
        ui->MessageBox(text);
}
