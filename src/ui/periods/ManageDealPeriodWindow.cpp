/*
 * A fixed-size modal dialog over PeriodManager. It shows a two-column table of an open/closed
 * check box and a label, with name and day fields for the selected row. The constructor creates
 * the controls and then loads the rows, appending them so that table row n is model row n;
 * selectedRow, showRow and the save loop rely on this. Date and rename edits go to the selected
 * model row. The check boxes reach the model only on save, and a successful save notifies App and
 * accepts. Every signal handler runs through RunGuarded, so exceptions are logged.
 */
#include "ui/periods/ManageDealPeriodWindow.h"

#include "app/App.h"
#include "core/UiServices.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/periods/DealPeriodInputDialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <exception>

namespace {

constexpr int DesignWidth = 270;
constexpr int DesignHeight = 400;
// Every table row is fixed at this height.
constexpr int RowHeight = 30;

} // namespace

// The title bar keeps only a close button. The size is fixed, so no layout or anchoring is needed,
// and the controls must exist before Event_Opening fills the table.
ManageDealPeriodWindow::ManageDealPeriodWindow(App& app, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_model(app)
{
    setObjectName(QStringLiteral("ManageDealPeriodWindow"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(DesignWidth, DesignHeight);
    CreateControls();
    Event_Opening();
}

// The window lives on the stack with no parent. exec blocks until it closes, and it is destroyed
// when OpenFor returns.
void ManageDealPeriodWindow::OpenFor(App& app, const QString& title)
{
    ManageDealPeriodWindow window(app);
    window.setWindowTitle(title);
    window.exec();
}

void ManageDealPeriodWindow::CreateControls()
{
    // Date pickers are 15 by 22 and take no focus, so the tab order below skips them.
    auto picker = [this](const char* name, int l, int t) {
        auto* p = new DatePickerButton(this);
        p->setObjectName(QString::fromLatin1(name));
        p->setGeometry(l, t, 15, 22);
        p->setFocusPolicy(Qt::NoFocus);
        return p;
    };

    // Starts with no rows. Column 0 is a fixed 22-pixel check-box column and column 1 stretches
    // over the rest.
    DealPeriodList = new QTableWidget(0, 2, this);
    DealPeriodList->setObjectName(QStringLiteral("DealPeriodList"));
    DealPeriodList->setGeometry(0, 0, DesignWidth, 244);
    DealPeriodList->horizontalHeader()->hide();
    DealPeriodList->verticalHeader()->hide();
    DealPeriodList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    DealPeriodList->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    DealPeriodList->setColumnWidth(0, 22);
    DealPeriodList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DealPeriodList->verticalHeader()->setDefaultSectionSize(RowHeight);
    DealPeriodList->setShowGrid(true);
    // Whole-row single selection. Both cells of the chosen row count as selected items, which
    // selectedRow allows for.
    DealPeriodList->setSelectionMode(QAbstractItemView::SingleSelection);
    DealPeriodList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Labels can't be edited in place, but the check box can still be toggled because its item is
    // user-checkable.
    DealPeriodList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DealPeriodList->setDragEnabled(false);
    DealPeriodList->setWordWrap(false);
    DealPeriodList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    DealPeriodList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A selection change copies the selected row's name and days into the fields.
    connect(DealPeriodList, &QTableWidget::itemSelectionChanged, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "selection", [this] { DealPeriodList_SelectionChanged(); }); });

    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("閉じる"), QRect(14, 361, 80, 22));
    connect(CloseButton, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "close", [this] { CloseButton_Pressed(); }); });
    SaveButton = MakeButton(this, "SaveButton", QStringLiteral("更新する"), QRect(176, 361, 80, 22));
    connect(SaveButton, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "save", [this] { SaveButton_Pressed(); }); });
    AddFolderButton = MakeButton(this, "AddFolderButton", QStringLiteral("＋"), QRect(14, 247, 33, 22));
    connect(AddFolderButton, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "add", [this] { AddFolderButton_Pressed(); }); });

    const Qt::Alignment right = Qt::AlignRight;
    NameLabel = MakeLabel(this, "NameLabel", QStringLiteral("名前："), QRect(7, 275, 51, 20), right);
    FromDateLabel = MakeLabel(this, "FromDateLabel", QStringLiteral("初日："), QRect(7, 301, 51, 20), right);
    ToDateLabel = MakeLabel(this, "ToDateLabel", QStringLiteral("終日："), QRect(7, 327, 51, 20), right);

    NameField = MakeWhiteField(this, "NameField", QRect(60, 275, 145, 22));

    // Until a row is selected, both day labels show the model's not-set text.
    FromDate = MakeLabel(this, "FromDate", PeriodManager::NotSetText(), QRect(78, 301, 127, 20), Qt::AlignLeft);
    FromDatePicker = picker("FromDatePicker", 58, 299);
    connect(FromDatePicker, &DatePickerButton::DateChanged, this, [this](const QDate& date) {
        RunGuarded("ManageDealPeriodWindow", "first day", [&] { FromDatePicker_DateChanged(date); });
    });
    ToDate = MakeLabel(this, "ToDate", PeriodManager::NotSetText(), QRect(78, 327, 127, 20), Qt::AlignLeft);
    ToDatePicker = picker("ToDatePicker", 59, 325);
    connect(ToDatePicker, &DatePickerButton::DateChanged, this, [this](const QDate& date) {
        RunGuarded("ManageDealPeriodWindow", "last day", [&] { ToDatePicker_DateChanged(date); });
    });

    RenameButton = MakeButton(this, "RenameButton", QStringLiteral("変更"), QRect(207, 275, 49, 22));
    connect(RenameButton, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "rename", [this] { RenameButton_Pressed(); }); });
    FromDateReset = MakeButton(this, "FromDateReset", QStringLiteral("✖"), QRect(211, 301, 22, 22));
    connect(FromDateReset, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "first day reset", [this] { FromDateReset_Pressed(); }); });
    ToDateReset = MakeButton(this, "ToDateReset", QStringLiteral("✖"), QRect(211, 326, 22, 22));
    connect(ToDateReset, &QPushButton::clicked, this,
        [this] { RunGuarded("ManageDealPeriodWindow", "last day reset", [this] { ToDateReset_Pressed(); }); });

    // Only focusable controls are chained; the pickers take no focus.
    setTabOrder(DealPeriodList, CloseButton);
    setTabOrder(CloseButton, SaveButton);
    setTabOrder(SaveButton, AddFolderButton);
    setTabOrder(AddFolderButton, NameField);
    setTabOrder(NameField, RenameButton);
    setTabOrder(RenameButton, FromDateReset);
    setTabOrder(FromDateReset, ToDateReset);
}

// ---------------------------------------------------------------------------
// Listing

void ManageDealPeriodWindow::Event_Opening()
{
    // Cleared first, so a failed load leaves an empty table rather than stale rows.
    DealPeriodList->setRowCount(0);
    QString error;
    if (!m_model.Load(&error)) {
        message(error);
        return;
    }
    for (const PeriodRow& row : m_model.Rows())
        appendRow(row);
    // No row starts selected, so the name field starts empty.
    DealPeriodList->clearSelection();
}

void ManageDealPeriodWindow::appendRow(const PeriodRow& row)
{
    // Blocks the table's signals while the row is only half built; they are restored when the
    // blocker leaves scope.
    const QSignalBlocker block(DealPeriodList);
    const int index = DealPeriodList->rowCount();
    DealPeriodList->insertRow(index);
    auto* box = new QTableWidgetItem();
    // The check-box cell is also selectable, so clicking it selects the row. Its first state is
    // the row's open flag.
    box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    box->setCheckState(row.open ? Qt::Checked : Qt::Unchecked);
    DealPeriodList->setItem(index, 0, box);
    auto* text = new QTableWidgetItem(row.Label());
    text->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    DealPeriodList->setItem(index, 1, text);
}

// Takes the lowest row among the selected items. Under whole-row single selection both cells give
// the same row, and no selection gives -1.
int ManageDealPeriodWindow::selectedRow() const
{
    const QList<QTableWidgetItem*> items = DealPeriodList->selectedItems();
    int row = -1;
    for (const QTableWidgetItem* item : items) {
        if (row < 0 || item->row() < row)
            row = item->row();
    }
    // A table row with no matching model row counts as no selection.
    return row < m_model.Count() ? row : -1;
}

void ManageDealPeriodWindow::showRow(int row)
{
    // Row indices outside the model are ignored.
    if (row < 0 || row >= m_model.Count())
        return;
    const PeriodRow& r = m_model.Rows().at(row);
    if (QTableWidgetItem* text = DealPeriodList->item(row, 1))
        text->setText(r.Label());
    // Day labels are refreshed only for the selected row, so editing one row never shows another
    // row's days.
    if (row == selectedRow()) {
        FromDate->setText(r.item->DealPeriod->FromDate);
        ToDate->setText(r.item->DealPeriod->ToDate);
    }
}

void ManageDealPeriodWindow::message(const QString& text)
{
    // Without Ui services the text is dropped silently.
    if (UiServices* ui = m_app.Ui())
        ui->MessageBox(text);
}

// ---------------------------------------------------------------------------
// Selection and bounds

void ManageDealPeriodWindow::DealPeriodList_SelectionChanged()
{
    const int row = selectedRow();
    // With no selection, only the name field is cleared.
    if (row < 0) {
        // The day labels keep what they show.
        NameField->clear();
        return;
    }
    const PeriodRow& r = m_model.Rows().at(row);
    NameField->setText(r.Name());
    FromDate->setText(r.item->DealPeriod->FromDate);
    ToDate->setText(r.item->DealPeriod->ToDate);
}

// A null date means a reset. from picks the first day, otherwise the last day. For example, the
// last-day reset button calls boundChanged(false, nullptr), which resets the selected row's last
// day.
void ManageDealPeriodWindow::boundChanged(bool from, const QDate* date)
{
    const int row = selectedRow();
    // A date change with no selected row changes nothing.
    if (row < 0)
        return;
    if (date) {
        if (from)
            m_model.SetFromDate(row, *date);
        else
            m_model.SetToDate(row, *date);
    } else if (from) {
        m_model.ResetFromDate(row);
    } else {
        m_model.ResetToDate(row);
    }
    // The label and the day labels are refreshed from the model, so they show what the model
    // stored rather than what the picker sent.
    showRow(row);
}

void ManageDealPeriodWindow::FromDatePicker_DateChanged(const QDate& date) { boundChanged(true, &date); }

void ManageDealPeriodWindow::ToDatePicker_DateChanged(const QDate& date) { boundChanged(false, &date); }

void ManageDealPeriodWindow::FromDateReset_Pressed() { boundChanged(true, nullptr); }

void ManageDealPeriodWindow::ToDateReset_Pressed() { boundChanged(false, nullptr); }

// ---------------------------------------------------------------------------
// Adding and renaming

void ManageDealPeriodWindow::AddFolderButton_Pressed()
{
    // Without a base folder, the name dialog never opens.
    if (m_model.BaseFolder().isEmpty()) {
        message(QStringLiteral("ベースフォルダが見つかりません"));
        return;
    }
    QString name;
    bool answer = false;
    {
        // A new dialog for each use: the field always starts empty.
        DealPeriodInputDialog dialog;
        dialog.exec();
        // The text is read even after a cancel, but it is used only when DialogAns is true. The
        // dialog is destroyed at the end of this block.
        name = dialog.TypeNameField->text();
        answer = dialog.DialogAns;
    }
    if (!answer)
        return;
    // Empty text means the period was added at the end of the model's rows, so the last row is the
    // new one. Appending it keeps table and model indices the same.
    const QString refusal = m_model.Add(name);
    if (!refusal.isEmpty()) {
        message(refusal);
        return;
    }
    appendRow(m_model.Rows().constLast());
}

void ManageDealPeriodWindow::RenameButton_Pressed()
{
    const QString name = NameField->text();
    // An empty name or no selected row ends the rename without a message.
    if (name.isEmpty())
        return;
    const int row = selectedRow();
    if (row < 0)
        return;
    const PeriodManager::RenameResult result = m_model.Rename(row, name);
    // renamed and message are separate, so a rename can succeed with a message or fail with one.
    if (result.renamed)
        showRow(row);
    if (!result.message.isEmpty())
        message(result.message);
}

// ---------------------------------------------------------------------------
// Saving and closing

void ManageDealPeriodWindow::SaveButton_Pressed()
{
    // The check boxes are the user's choice of open and closed periods.
    for (int row = 0; row < m_model.Count(); ++row) {
        // The table and the model share row indices, so row n's box sets model row n.
        if (const QTableWidgetItem* box = DealPeriodList->item(row, 0))
            m_model.SetOpen(row, box->checkState() == Qt::Checked);
    }
    const PeriodManager::SaveResult result = m_model.Save();
    if (!result.ok) {
        // The window stays open with its rows so the user can fix the cause and save again.
        message(result.message);
        return;
    }
    // App is told the base folder only after a successful save, and the window then accepts.
    m_app.PeriodsSaved(m_model.BaseFolder());
    accept();
}

// Closes without saving. The title-bar close also ends in reject through QDialog's close handling.
void ManageDealPeriodWindow::CloseButton_Pressed() { reject(); }
