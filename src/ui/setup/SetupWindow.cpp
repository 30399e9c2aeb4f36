/*
 * Builds the single preferences dialog and moves the stored settings into and out of its controls.
 * RunFor makes at most one window: it records it in s_open before the modal run, so a second call
 * only raises it, and the window is destroyed when the run ends. The constructor places the
 * controls at fixed coordinates, widens captions the font needs, and loads SetupSettings into
 * them. SaveButton_Pressed gathers the controls into a fresh SetupSettings and closes only when
 * saving succeeds. The type list reorders rows by an internal drag whose drop makes the move
 * itself.
 */
#include "ui/setup/SetupWindow.h"

#include "app/App.h"
#include "app/SetupSettings.h"
#include "core/FileTypes.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/common/ListHeadings.h"
#include "ui/setup/DocTypeInputDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <memory>

namespace {

// The dialog's fixed size; Layout sets it and centres the window on the primary screen.
constexpr int DesignWidth = 542;
constexpr int DesignHeight = 423;
// Height of each document-type row, set in every row's size hint by appendDocType.
constexpr int RowHeight = 30;

// The two entries of the encoding menu; the stored encoding selects the first only when it equals
// kUtf8, letter case ignored.
const QString kUtf8 = QStringLiteral("UTF8");
const QString kShiftJis = QStringLiteral("ShiftJIS");

// The settings window that is open; there is never more than one.
QPointer<SetupWindow> s_open;

// The document-type list. A drag only moves a row to another place in the
// same list: the rows take no drop (the root alone does), so a row is never
// nested under another; the drop itself moves the row, and the drag removes
// nothing afterwards, so a row is never lost or doubled; the drag carries a
// format of this list alone, so nothing from outside is taken in.
class DocTypeList : public QTreeWidget {
public:
    explicit DocTypeList(QWidget* parent)
        : QTreeWidget(parent)
    {
    }

protected:
    // Only this list's own format is offered, so the view checks drops against it and a drag from
    // elsewhere never matches.
    QStringList mimeTypes() const override { return { mimeType() }; }

    // The drag carries the source row's number as text, for example "3" for the fourth row; more
    // than one item, or an item that is not top-level, gives no data and so no drag.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        if (items.size() != 1)
            return nullptr;
        const int row = indexOfTopLevelItem(items.first());
        if (row < 0)
            return nullptr;
        auto* data = new QMimeData;
        data->setData(mimeType(), QByteArray::number(row));
        return data;
    }

    bool dropMimeData(QTreeWidgetItem* parent, int index, const QMimeData* data, Qt::DropAction action) override
    {
        // Refused: a drop onto a row (parent set), any action but a move, or data of another
        // format.
        if (parent || !data || action != Qt::MoveAction || !data->hasFormat(mimeType()))
            return false;
        bool ok = false;
        const int from = data->data(mimeType()).toInt(&ok);
        const int count = topLevelItemCount();
        // The row number must parse and name an existing row, and the place must lie from 0 to
        // count, count being the place after the last row; a negative place is refused.
        if (!ok || from < 0 || from >= count || index < 0 || index > count)
            return false;
        // The place counts the dragged row itself, which goes first.
        const int to = index > from ? index - 1 : index;
        // With five rows, dragging row 1 to place 4 (before the last row) gives to = 3: taking row
        // 1 out leaves four rows, and inserting at 3 puts it just before the former last row.
        // Place 1 or 2 for row 1 gives to = 1, so nothing moves.
        if (to != from) {
            QTreeWidgetItem* item = takeTopLevelItem(from);
            insertTopLevelItem(to, item);
            // The moved row becomes current, so it stays selected at its new place.
            setCurrentItem(item);
        }
        return true;
    }

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    void startDrag(Qt::DropActions) override
    {
        // Selection is single, so items holds one row at most; an empty selection makes mimeData
        // return null, and no drag starts.
        const QList<QTreeWidgetItem*> items = selectedItems();
        QMimeData* data = mimeData(items);
        if (!data)
            return;
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        // The drop has moved the row already; whatever the answer, nothing
        // is removed here.
        drag->exec(Qt::MoveAction, Qt::MoveAction);
    }

    void dropEvent(QDropEvent* event) override
    {
        // The item view's own drop, which hands the place to dropMimeData;
        // the tree widget's shortcut for moves would skip it.
        QTreeView::dropEvent(event);
    }

private:
    // Names this list, so that a drag from another list is not taken.
    QString mimeType() const
    {
        // The list's own address is part of the type, so two lists never share a format.
        return QStringLiteral("application/x-kestrovan-doctype-row-")
            + QString::number(reinterpret_cast<quintptr>(this), 16);
    }
};

} // namespace

SetupWindow::SetupWindow(App& app, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
{
    // Event_Opening fills controls that CreateControls makes, so it must come last.
    setObjectName(QStringLiteral("SetupWindow"));
    Layout();
    CreateControls();
    Event_Opening();
}

SetupWindow::~SetupWindow()
{
    // The password field is emptied before the widgets go, as done() does on closing.
    if (PfxPasswordField)
        PfxPasswordField->clear();
}

SetupWindow* SetupWindow::OpenInstance() { return s_open.data(); }

void SetupWindow::RunFor(App& app)
{
    try {
        // s_open is a QPointer: it turns null once the window is destroyed, and the next call
        // makes a new one.
        if (SetupWindow* open = s_open.data()) {
            // Its own run goes on; the menu only brings it to the front.
            open->raise();
            open->activateWindow();
            return;
        }
        auto window = std::make_unique<SetupWindow>(app);
        // s_open is set before the modal run, so a call made during that run finds it; the
        // unique_ptr destroys the window when RunFor returns.
        s_open = window.get();
        // Without Ui services the window is built and destroyed without being shown.
        if (UiServices* ui = app.Ui())
            ui->RunModal(*window);
    } catch (const std::exception& e) {
        // An exception while building or running the window is logged here and goes no further.
        qWarning("SetupWindow: %s", e.what());
    }
}

void SetupWindow::Layout()
{
    setWindowTitle(QStringLiteral("環境設定"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(false);
    // The dialog cannot be resized; a frame of that size is centred on the primary screen's
    // available area, and with no screen the window stays where Qt puts it.
    setFixedSize(DesignWidth, DesignHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void SetupWindow::CreateControls()
{
    _CreateControls0();
    _CreateControls1();
    // fitCaptions runs after both halves, since its pairs join labels and fields from
    // _CreateControls0 and _CreateControls1.
    fitCaptions();

    // OCRTextFileNameField and OCREncodePopupMenu take the focus by the mouse only.
    QWidget* const order[] = { DealKindList, CloseButton, SaveButton, AddButton, RemoveButton,
        PeriodWinSearchOrderCheck, PeriodWinStartCheck, AllPeriodWinSearchOrderCheck1, WorkingDirectoryField,
        ProcessLibraryPathField, MainLibraryPathField, TessDataPathField, LanguagesField, PfxFilePathField, pfxButton,
        EnableTimeStampCheck, PfxPasswordField, TSAUrlField };
    // Each call links one control to the next in the array, so Tab walks from DealKindList to
    // TSAUrlField in this order.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void SetupWindow::_CreateControls0()
{
    auto* list = new DocTypeList(this);
    DealKindList = list;
    list->setObjectName(QStringLiteral("DealKindList"));
    list->setGeometry(0, 0, 174, 344);
    list->setColumnCount(1);
    list->setHeaderLabels({ QStringLiteral("取引種別") });
    UseLightBlueHeadings(list);
    list->header()->setVisible(true);
    list->header()->setSectionsMovable(false);
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    list->header()->setStretchLastSection(true);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // InternalMove, with move as the default action, makes a drag within the list a move that
    // DocTypeList carries out.
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setDragDropOverwriteMode(false);
    list->setDropIndicatorShown(true);
    // Drops land between rows, never on one.
    list->invisibleRootItem()->setFlags(list->invisibleRootItem()->flags() | Qt::ItemIsDropEnabled);

    CloseButton = MakeButton(this, "CloseButton", QStringLiteral("閉じる"), QRect(81, 382, 80, 22));
    connect(CloseButton, &QPushButton::clicked, this,
        [this] { RunGuarded("SetupWindow", "close", [this] { CloseButton_Pressed(); }); });
    SaveButton = MakeButton(this, "SaveButton", QStringLiteral("保存"), QRect(393, 382, 80, 22));
    connect(SaveButton, &QPushButton::clicked, this,
        [this] { RunGuarded("SetupWindow", "save", [this] { SaveButton_Pressed(); }); });
    AddButton = MakeButton(this, "AddButton", QStringLiteral("＋"), QRect(9, 347, 38, 22));
    connect(AddButton, &QPushButton::clicked, this,
        [this] { RunGuarded("SetupWindow", "add", [this] { AddButton_Pressed(); }); });
    RemoveButton = MakeButton(this, "RemoveButton", QStringLiteral("ー"), QRect(50, 347, 38, 22));
    connect(RemoveButton, &QPushButton::clicked, this,
        [this] { RunGuarded("SetupWindow", "remove", [this] { RemoveButton_Pressed(); }); });

    Separator1 = new QFrame(this);
    Separator1->setObjectName(QStringLiteral("Separator1"));
    Separator1->setGeometry(173, 0, 15, 347);
    Separator1->setFrameShape(QFrame::VLine);
    Separator1->setFrameShadow(QFrame::Sunken);
    Separator1->setFocusPolicy(Qt::NoFocus);

    PeriodWinSearchOrderCheck
        = MakeCheckBox(this, "PeriodWinSearchOrderCheck", QStringLiteral("検索結果を降順"), QRect(206, 23, 103, 20));
    PeriodWinStartCheck
        = MakeCheckBox(this, "PeriodWinStartCheck", QStringLiteral("起動時に表示する"), QRect(206, 45, 152, 20));
    Label2 = MakeLabel(this, "Label2", QStringLiteral("期間ウインドウ"), QRect(193, 6, 152, 20));
    AllPeriodWinSearchOrderCheck1 = MakeCheckBox(
        this, "AllPeriodWinSearchOrderCheck1", QStringLiteral("検索結果を降順"), QRect(346, 23, 103, 20));
    Label3 = MakeLabel(this, "Label3", QStringLiteral("全期間ウインドウ"), QRect(340, 6, 152, 20));
    Label1 = MakeLabel(this, "Label1", QStringLiteral("OCR設定"), QRect(193, 73, 111, 20));

    OCREncodePopupMenu = new QComboBox(this);
    OCREncodePopupMenu->setObjectName(QStringLiteral("OCREncodePopupMenu"));
    OCREncodePopupMenu->setGeometry(414, 99, 110, 22);
    OCREncodePopupMenu->setEditable(false);
    // The menu is not editable and holds only the two encodings that Event_Opening adds.
    OCREncodePopupMenu->setFocusPolicy(Qt::ClickFocus);

    OCRTextFileNameField = MakeWhiteField(this, "OCRTextFileNameField", QRect(214, 99, 198, 22));
    OCRTextFileNameField->setFocusPolicy(Qt::ClickFocus);
    WorkingDirectoryField = MakeWhiteField(this, "WorkingDirectoryField", QRect(254, 127, 268, 22));
    WorkLabel = MakeLabel(this, "WorkLabel", QStringLiteral("Work："), QRect(214, 126, 43, 20));
    ProcessLibraryPathField = MakeWhiteField(this, "ProcessLibraryPathField", QRect(285, 151, 237, 22));
    WorkLabel1 = MakeLabel(this, "WorkLabel1", QStringLiteral("Process lib："), QRect(214, 150, 68, 20));
    MainLibraryPathField = MakeWhiteField(this, "MainLibraryPathField", QRect(271, 174, 251, 22));
    WorkLabel2 = MakeLabel(this, "WorkLabel2", QStringLiteral("Main lib："), QRect(214, 173, 55, 20));
    TessDataPathField = MakeWhiteField(this, "TessDataPathField", QRect(270, 198, 252, 22));
    WorkLabel3 = MakeLabel(this, "WorkLabel3", QStringLiteral("tessdata："), QRect(214, 197, 55, 20));
    LanguagesField = MakeWhiteField(this, "LanguagesField", QRect(282, 222, 240, 22));
    WorkLabel4 = MakeLabel(this, "WorkLabel4", QStringLiteral("Languages："), QRect(214, 221, 66, 20));
    Label4 = MakeLabel(this, "Label4", QStringLiteral("タイムスタンプ設定"), QRect(193, 256, 111, 20));
    PfxFilePathField = MakeWhiteField(this, "PfxFilePathField", QRect(241, 278, 245, 22));
    PfxLabel = MakeLabel(this, "PfxLabel", QStringLiteral("Pfx："), QRect(211, 278, 31, 20));
    pfxButton = MakeButton(this, "pfxButton", QStringLiteral("参照"), QRect(488, 278, 31, 22));
    connect(pfxButton, &QPushButton::clicked, this,
        [this] { RunGuarded("SetupWindow", "pfx", [this] { pfxButton_Pressed(); }); });
    EnableTimeStampCheck = MakeCheckBox(this, "EnableTimeStampCheck", QStringLiteral("有効"), QRect(349, 257, 152, 20));

    PfxPasswordField = MakeWhiteField(this, "PfxPasswordField", QRect(269, 303, 249, 22));
    // Masked: the field also refuses to copy, cut or drag its text.
    PfxPasswordField->setEchoMode(QLineEdit::Password);
    // textEdited fires on the user's typing or pasting, not on setText, so loading the stored
    // password leaves the flag false; Save is told whether the password was changed.
    connect(PfxPasswordField, &QLineEdit::textEdited, this, [this] { m_passwordEdited = true; });
}

void SetupWindow::_CreateControls1()
{
    PfxPasswordLabel = MakeLabel(this, "PfxPasswordLabel", QStringLiteral("パスワード："), QRect(211, 303, 57, 20));
    TSAUrlField = MakeWhiteField(this, "TSAUrlField", QRect(269, 328, 248, 22));
    TSAUrlLabel = MakeLabel(this, "TSAUrlLabel", QStringLiteral("TSA URL："), QRect(211, 328, 57, 20));
}

// A caption the font needs more room for than the design gives is shown
// whole: its label grows to the right and the field beside it gives up that
// room, keeping its right edge. Check boxes grow into the free space after them.
void SetupWindow::fitCaptions()
{
    const std::pair<QLabel*, QLineEdit*> rows[]
        = { { WorkLabel, WorkingDirectoryField }, { WorkLabel1, ProcessLibraryPathField },
              { WorkLabel2, MainLibraryPathField }, { WorkLabel3, TessDataPathField }, { WorkLabel4, LanguagesField },
              { PfxLabel, PfxFilePathField }, { PfxPasswordLabel, PfxPasswordField }, { TSAUrlLabel, TSAUrlField } };
    for (const auto& [label, field] : rows) {
        // Example: WorkLabel is 43 wide at x 214, right edge 256; if its text needs 50, its right
        // edge becomes 263, and the field's left moves from 254 to 265 and its width from 268 to
        // 257, its right edge staying at 521.
        const int needed = label->sizeHint().width();
        if (needed <= label->width())
            continue;
        label->resize(needed, label->height());
        const QRect f = field->geometry();
        // The field starts at least two pixels after the label's right edge and never further left
        // than before.
        const int left = std::max(f.left(), label->geometry().right() + 2);
        field->setGeometry(left, f.top(), f.right() - left + 1, f.height());
    }
    // Check boxes only grow to their text's width; a narrower text leaves the design width.
    for (QCheckBox* box : { PeriodWinSearchOrderCheck, PeriodWinStartCheck, AllPeriodWinSearchOrderCheck1 }) {
        if (box->sizeHint().width() > box->width())
            box->resize(box->sizeHint().width(), box->height());
    }
}

// ---------------------------------------------------------------------------
// Opening

void SetupWindow::Event_Opening()
{
    // Every control is filled from the loaded settings, replacing whatever the constructor left in
    // it.
    SetupSettings settings = SetupSettings::Load(m_app);

    // The list is rebuilt in the stored order, each row through appendDocType, so it gets the same
    // flags as a row added by the user.
    DealKindList->clear();
    for (const QString& type : std::as_const(settings.docTypes))
        appendDocType(type);

    PeriodWinStartCheck->setChecked(settings.periodStartup);
    PeriodWinSearchOrderCheck->setChecked(settings.periodDescending);
    AllPeriodWinSearchOrderCheck1->setChecked(settings.allPeriodsDescending);

    WorkingDirectoryField->setText(settings.workingDirectory);
    ProcessLibraryPathField->setText(settings.processLib);
    MainLibraryPathField->setText(settings.mainLib);
    TessDataPathField->setText(settings.tessdata);
    LanguagesField->setText(settings.languages);
    OCRTextFileNameField->setText(settings.ocrFileName);

    OCREncodePopupMenu->clear();
    OCREncodePopupMenu->addItems({ kUtf8, kShiftJis });
    // Any stored value other than UTF8 in some letter case, an empty one included, selects
    // ShiftJIS.
    OCREncodePopupMenu->setCurrentIndex(settings.ocrEncoding.compare(kUtf8, Qt::CaseInsensitive) == 0 ? 0 : 1);

    EnableTimeStampCheck->setChecked(settings.timeStampEnable);
    PfxFilePathField->setText(settings.pfxPath);
    PfxPasswordField->setText(settings.pfxPassword);
    // The local copy of the password goes to WipeText as soon as the field holds it.
    WipeText(settings.pfxPassword);
    m_passwordEdited = false;
    // Kept only so that Save writes it back; no control shows it.
    m_passwordUndecipherable = settings.passwordUndecipherable;
    TSAUrlField->setText(settings.tsaUrl);
}

void SetupWindow::appendDocType(const QString& name)
{
    auto* item = new QTreeWidgetItem(QStringList { name });
    item->setTextAlignment(0, Qt::AlignCenter);
    // The width 0 leaves the width to the stretched column; only the row height is set.
    item->setSizeHint(0, QSize(0, RowHeight));
    // Selectable and draggable; no drop onto a row, no editing in place.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren);
    DealKindList->addTopLevelItem(item);
}

// ---------------------------------------------------------------------------
// Buttons

void SetupWindow::CloseButton_Pressed() { close(); }

void SetupWindow::SaveButton_Pressed()
{
    // A fresh SetupSettings filled only from the controls; the list's current order becomes the
    // stored order of the types.
    SetupSettings settings;
    for (int row = 0; row < DealKindList->topLevelItemCount(); ++row)
        settings.docTypes << DealKindList->topLevelItem(row)->text(0);
    settings.periodDescending = PeriodWinSearchOrderCheck->isChecked();
    settings.periodStartup = PeriodWinStartCheck->isChecked();
    settings.allPeriodsDescending = AllPeriodWinSearchOrderCheck1->isChecked();
    settings.workingDirectory = WorkingDirectoryField->text();
    settings.processLib = ProcessLibraryPathField->text();
    settings.mainLib = MainLibraryPathField->text();
    settings.tessdata = TessDataPathField->text();
    settings.languages = LanguagesField->text();
    settings.ocrFileName = OCRTextFileNameField->text();
    // The menu holds only the two entries, so the stored encoding is written as one of them.
    settings.ocrEncoding = OCREncodePopupMenu->currentText();
    settings.timeStampEnable = EnableTimeStampCheck->isChecked();
    settings.pfxPath = PfxFilePathField->text();
    settings.pfxPassword = PfxPasswordField->text();
    settings.passwordUndecipherable = m_passwordUndecipherable;
    settings.tsaUrl = TSAUrlField->text();

    // Save is told whether the user changed the password field; it returns an empty string on
    // success and otherwise the message to show.
    const QString failure = SetupSettings::Save(m_app, settings, m_passwordEdited);
    WipeText(settings.pfxPassword);
    if (!failure.isEmpty()) {
        // Nothing was changed; the window stays open with the user's edits.
        message(failure);
        return;
    }
    // Other windows learn of the new type list only after a successful save; accept then ends the
    // modal run through done, which clears the password.
    Q_EMIT m_app.DocTypesSaved();
    accept();
}

void SetupWindow::AddButton_Pressed()
{
    QString name;
    bool answer = false;
    {
        // A new dialog for each press: the field always starts empty.
        DocTypeInputDialog dialog(m_app.Ui());
        // Without Ui services the dialog never runs, and its field and answer are read as they
        // stood.
        if (UiServices* ui = m_app.Ui())
            ui->RunModal(dialog);
        name = dialog.TypeNameField->text();
        answer = dialog.DialogAns;
        dialog.close();
    }
    // A name is added only when the dialog ended with OK; the dialog itself refuses an empty name
    // and one the settings reject.
    if (answer)
        appendDocType(name);
}

void SetupWindow::RemoveButton_Pressed()
{
    const QList<QTreeWidgetItem*> selected = DealKindList->selectedItems();
    if (selected.isEmpty())
        return;
    // Selection is single, so the first selected row is the one removed; the item is deleted once
    // taken out of the list.
    const int row = DealKindList->indexOfTopLevelItem(selected.first());
    if (row >= 0)
        delete DealKindList->takeTopLevelItem(row);
}

void SetupWindow::pfxButton_Pressed()
{
    UiServices* ui = m_app.Ui();
    if (!ui)
        return;
    // A cancelled choice gives an empty path and leaves the field as it was.
    const QString chosen = ui->OpenFile(
        QStringLiteral("pfxファイルを選択してください"), UiServices::DesktopFolder(), PfxFileType().Filter());
    if (!chosen.isEmpty())
        PfxFilePathField->setText(chosen);
}

// ---------------------------------------------------------------------------
// Closing and keys

void SetupWindow::done(int result)
{
    // The password leaves no copy in a closed window.
    PfxPasswordField->clear();
    QDialog::done(result);
}

void SetupWindow::keyPressEvent(QKeyEvent* event)
{
    // No cancel button: Esc closes nothing (the dialog would take it as one).
    if (event->matches(QKeySequence::Cancel)) {
        // The accepted Escape goes no further, so QDialog never rejects on it.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SetupWindow::message(const QString& text)
{
    // Without Ui services the message is dropped.
    if (UiServices* ui = m_app.Ui())
        ui->MessageBox(text);
}
