/*
 * A modal dialog over the partner master's working copy. The constructor lays out the controls,
 * then opens the working copy and reads its names into the list. The add, remove, import and save
 * buttons pass their work to PartnerMaster and PartnerCsvImport, and each signal handler runs
 * guarded, so an exception is logged and the window stays up. Closing drops the working copy only
 * once, whichever path gets there first: done, closeEvent, RunFor or the destructor, with
 * m_closingDone stopping repeats. While an import runs, m_importing disables the controls and
 * refuses every way of closing.
 */
#include "ui/partners/DealPartnersMasterWindow.h"

#include "app/App.h"
#include "core/FileTypes.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/gui/Pictures.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/common/InputTextClass.h"
#include "ui/common/KeyText.h"
#include "ui/common/ResultList.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <exception>
#include <memory>
#include <utility>

namespace {

// The design size is both the starting size and the minimum size, and m_placement anchors every
// control against it.
constexpr int DesignWidth = 322;
constexpr int DesignHeight = 400;
constexpr int MaximumSide = 32000;

// Status text after an import that refused nothing.
const QString kImported = QStringLiteral("正常にインポートしました");
// Short enough for the status line; the message box names the error file.
const QString kPartlyImported = QStringLiteral("一部取り込めませんでした");
// Status text when the remove button is pressed with no row selected.
const QString kNothingSelected = QStringLiteral("取引先名が選択されていません");

// No exception leaves a handler: what escapes is logged and the window goes on.
template <typename F> void guarded(const char* what, F&& handler)
{
    // Logs under the class name, with the handler's label telling which handler failed.
    RunGuarded("DealPartnersMasterWindow", what, std::forward<F>(handler));
}

} // namespace

// The controls must exist before Event_Opening, because it fills PartnersList and may close the
// window at once if the working copy can't be read.
DealPartnersMasterWindow::DealPartnersMasterWindow(App& app, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_master(app)
    , m_import(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    setObjectName(QStringLiteral("DealPartnersMasterWindow"));
    Layout();
    CreateControls();
    Event_Opening();
}

DealPartnersMasterWindow::~DealPartnersMasterWindow()
{
    // Destroyed without having closed (an opener that failed half-way): the
    // working copy goes all the same, and no child's signal reaches us now.
    DetachChildren(this);
    // Skips the drop when some closing path has already run it.
    if (!m_closingDone) {
        m_closingDone = true;
        // An exception leaving a destructor would terminate the program, so a failing drop is only
        // logged. Its returned error text is ignored here.
        try {
            (void)m_master.DropWorkingCopy();
        } catch (const std::exception& e) {
            qWarning("DealPartnersMasterWindow: %s", e.what());
        }
    }
}

void DealPartnersMasterWindow::RunFor(App& app, const std::function<void(QWidget*)>& made)
{
    try {
        // The unique_ptr deletes the window when RunFor returns or throws, so any pointer that
        // made keeps is left dangling after that.
        auto window = std::make_unique<DealPartnersMasterWindow>(app);
        if (made)
            made(window.get());
        // A window whose opening could not read the working copy has closed
        // already and is never shown.
        if (!window->m_closingDone && app.Ui())
            app.Ui()->RunModal(*window);
        // A run that ended without the window closing counts as Cancel.
        if (!window->m_closingDone)
            window->close();
        // If close() was refused, for example because an import is still marked as running, the
        // drop still runs before the window is deleted.
        if (!window->m_closingDone)
            window->Event_Closing();
    } catch (const std::exception& e) {
        // Failures in construction or in the modal run are logged and never reach App.
        qWarning("DealPartnersMasterWindow: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// Building the window

void DealPartnersMasterWindow::Layout()
{
    setWindowTitle(QStringLiteral("取引先マスター"));
    // Title bar only: no close box, no minimize or maximize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    resize(DesignWidth, DesignHeight);
    setMinimumSize(DesignWidth, DesignHeight);
    setMaximumSize(MaximumSide, MaximumSide);
    setSizeGripEnabled(false);
    // Centres the window on the primary screen's free area. With no primary screen, Qt's own
    // placement stands.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void DealPartnersMasterWindow::CreateControls() { _CreateControls0(); }

void DealPartnersMasterWindow::_CreateControls0()
{
    using A = DesignPlacement::Anchor;
    // Every push button is 22 high and takes no focus, so keyboard focus moves only between the
    // list and the name field.
    auto pushButton = [this](const char* name, const QString& caption, int left, int top, int width, int anchors) {
        auto* b = m_placement.Place(new QPushButton(caption, this), name, left, top, width, 22, anchors);
        SetUpNoDefaultButton(b);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };

    // Anchored on all four sides, the list grows with the window. At the design size it spans the
    // full width between the top row and the status line.
    PartnersList = m_placement.Place(
        new QListWidget(this), "PartnersList", 0, 41, 322, 331, A::Left | A::Top | A::Right | A::Bottom);
    // Extended selection lets one press of the remove button delete several names.
    PartnersList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PartnersList->setSelectionBehavior(QAbstractItemView::SelectRows);
    PartnersList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PartnersList->setDragEnabled(false);
    PartnersList->setDragDropMode(QAbstractItemView::NoDragDrop);
    PartnersList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    PartnersList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PartnersList->setFrameShape(QFrame::StyledPanel);
    PartnersList->setFocusPolicy(Qt::ClickFocus);
    // One line of text a row: the list need not measure each row an import appends.
    PartnersList->setUniformItemSizes(true);

    PartnerNameField = m_placement.Place(
        new InputTextClass(m_app, this), "PartnerNameField", 44, 11, 205, 22, A::Left | A::Top | A::Right);
    SetUpWhiteField(PartnerNameField);
    // Key presses and focus-in on the field reach eventFilter before the field handles them.
    PartnerNameField->installEventFilter(this);
    // Each edit of the name field filters the list again.
    connect(PartnerNameField, &QLineEdit::textChanged, this,
        [this] { guarded("filter", [this] { PartnerNameField_TextChanged(); }); });

    // Of the two buttons the design marks as default, "＋" answers Return:
    // the name just typed is added.
    AddButton = pushButton("AddButton", QStringLiteral("＋"), 252, 11, 30, A::Top | A::Right);
    // This comes after the helper's SetUpNoDefaultButton call, so the default flag set here is the
    // one that stays.
    AddButton->setDefault(true);
    connect(AddButton, &QPushButton::clicked, this, [this] { guarded("add", [this] { AddButton_Pressed(); }); });

    StatusLabel = m_placement.Place(new QLabel(this), "StatusLabel", 27, 377, 166, 20, A::Left | A::Right | A::Bottom);
    StatusLabel->setWordWrap(false);
    SetUpLabel(StatusLabel, Qt::AlignLeft | Qt::AlignVCenter);

    // setImporting shows the wheel while an import runs and hides it afterwards.
    RunProgressWheel = PlaceRunningWheel(m_placement, this, "RunProgressWheel", 5, 379);

    SaveButton = pushButton("SaveButton", QStringLiteral("保存"), 197, 376, 60, A::Right | A::Bottom);
    connect(SaveButton, &QPushButton::clicked, this, [this] { guarded("save", [this] { SaveButton_Pressed(); }); });

    RemoveButton = pushButton("RemoveButton", QStringLiteral("－"), 286, 11, 30, A::Top | A::Right);
    connect(
        RemoveButton, &QPushButton::clicked, this, [this] { guarded("remove", [this] { RemoveButton_Pressed(); }); });

    ImportButton = m_placement.Place(new QToolButton(this), "ImportButton", 5, 3, 36, 36, A::Left | A::Top);
    ImportButton->setIcon(CsvImportIcon());
    ImportButton->setIconSize(QSize(32, 32));
    ImportButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ImportButton->setAutoRaise(false);
    ImportButton->setToolTip(QStringLiteral("CSVファイルのインポート"));
    ImportButton->setFocusPolicy(Qt::NoFocus);
    connect(
        ImportButton, &QToolButton::clicked, this, [this] { guarded("import", [this] { ImportButton_Pressed(); }); });

    CancelButton = pushButton("CancelButton", QStringLiteral("キャンセル"), 261, 376, 60, A::Right | A::Bottom);
    connect(
        CancelButton, &QPushButton::clicked, this, [this] { guarded("cancel", [this] { CancelButton_Pressed(); }); });

    // Typing can start in the name field as soon as the window opens.
    PartnerNameField->setFocus();
}

// ---------------------------------------------------------------------------
// Opening and closing

void DealPartnersMasterWindow::Event_Opening()
{
    // An empty return means success. Any other text is the error to show.
    const QString made = m_master.OpenWorkingCopy();
    if (!made.isEmpty()) {
        // The list stays empty; the buttons meet whatever table there is.
        message(made);
        return;
    }
    QStringList names;
    const QString read = m_master.ReadWorkingCopy(&names);
    // close() leads to closeEvent, which runs Event_Closing and sets m_closingDone, so RunFor
    // never shows the window.
    if (!read.isEmpty()) {
        message(read);
        close();
        return;
    }
    // Names are listed in the order the working copy returns them.
    PartnersList->addItems(names);
}

void DealPartnersMasterWindow::Event_Closing()
{
    // One closing can arrive twice. A close on a visible dialog passes through QDialog::closeEvent
    // to reject and done, which run this step, and then closeEvent calls it again.
    if (m_closingDone)
        return;
    m_closingDone = true;
    const QString dropped = m_master.DropWorkingCopy();
    if (!dropped.isEmpty())
        message(dropped);
}

// During an import the call is dropped, so accept, reject and the end of a modal run all leave the
// window open. Otherwise the dialog ends first, and then the working copy is dropped.
void DealPartnersMasterWindow::done(int result)
{
    if (m_importing)
        return;
    QDialog::done(result);
    guarded("closing", [this] { Event_Closing(); });
}

void DealPartnersMasterWindow::reject()
{
    // Escape and other rejections are ignored while an import runs.
    if (m_importing)
        return;
    QDialog::reject();
}

void DealPartnersMasterWindow::closeEvent(QCloseEvent* event)
{
    if (m_importing) {
        // An ignored close event keeps the window open and the working copy in place.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    // Only an accepted close drops the working copy.
    if (event->isAccepted())
        guarded("closing", [this] { Event_Closing(); });
}

// ---------------------------------------------------------------------------
// Events

void DealPartnersMasterWindow::keyPressEvent(QKeyEvent* event)
{
    // When PressDefaultOnReturn does not take the key, the key goes through QDialog's handling,
    // where Escape still rejects.
    if (!PressDefaultOnReturn(event, AddButton))
        QDialog::keyPressEvent(event);
}

void DealPartnersMasterWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Each resize places the controls again from the design size and their anchors.
    m_placement.Apply(size());
}

bool DealPartnersMasterWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == PartnerNameField) {
        if (event->type() == QEvent::KeyPress) {
            bool refused = false;
            // refused starts false, so if the check throws, the key still reaches the field.
            guarded("key", [&] { refused = PartnerNameField_KeyDown(KeyText(*static_cast<QKeyEvent*>(event))); });
            if (refused) {
                event->accept();
                // Returning true stops the refused key from reaching the field.
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            // Focus-in falls through to the base filter, so the field still receives focus.
            guarded("focus", [this] { PartnerNameField_FocusReceived(); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

// A key is refused when its text fails IsValidNameText.
bool DealPartnersMasterWindow::PartnerNameField_KeyDown(const QString& key) { return !IsValidNameText(key); }

void DealPartnersMasterWindow::PartnerNameField_TextChanged()
{
    // A failing filter leaves the list as the field left it; nothing is shown.
    (void)PartnerNameField->TextChangedByControlKey(PartnersList, DealDatabase::PartnerTable::TempTable);
}

// Clears the last status so an old message doesn't linger while a new name is typed.
void DealPartnersMasterWindow::PartnerNameField_FocusReceived() { StatusLabel->clear(); }

// ---------------------------------------------------------------------------
// Buttons

void DealPartnersMasterWindow::AddButton_Pressed()
{
    // The outcome decides how the add is reported. Nothing stays silent. Added appends the
    // outcome's name rather than the field text. Status goes to the label and Message to a message
    // box. The field is never cleared here.
    const PartnerMaster::AddOutcome outcome = m_master.Add(PartnerNameField->text());
    switch (outcome.kind) {
    case PartnerMaster::AddOutcome::Nothing:
        break;
    case PartnerMaster::AddOutcome::Added:
        PartnersList->addItem(outcome.name);
        break;
    case PartnerMaster::AddOutcome::Status:
        StatusLabel->setText(outcome.text);
        break;
    case PartnerMaster::AddOutcome::Message:
        message(outcome.text);
        break;
    }
}

void DealPartnersMasterWindow::RemoveButton_Pressed()
{
    if (PartnersList->selectedItems().isEmpty()) {
        StatusLabel->setText(kNothingSelected);
        return;
    }
    // Top down: a failed delete stops with the rows below it still listed and selected.
    for (;;) {
        int row = -1;
        for (int i = 0; i < PartnersList->count(); ++i) {
            if (PartnersList->item(i)->isSelected()) {
                row = i;
                break;
            }
        }
        if (row < 0)
            return;
        const QString failed = m_master.Remove(PartnersList->item(row)->text());
        if (!failed.isEmpty()) {
            message(failed);
            return;
        }
        // takeItem only detaches the item, so it is deleted here.
        delete PartnersList->takeItem(row);
    }
}

void DealPartnersMasterWindow::SaveButton_Pressed()
{
    const QString failed = m_master.Save();
    if (!failed.isEmpty()) {
        // Table, document and file are as they were; the window stays open.
        message(failed);
        return;
    }
    // accept goes through done, which drops the working copy after a successful save.
    accept();
}

// close() ends in reject and Event_Closing, so unsaved changes are dropped with the working copy.
void DealPartnersMasterWindow::CancelButton_Pressed() { close(); }

void DealPartnersMasterWindow::ImportButton_Pressed()
{
    UiServices* ui = m_app.Ui();
    // A second import is refused. A click queued during the import's event processing would
    // otherwise start one inside the first.
    if (!ui || m_importing)
        return;
    const QString path
        = ui->OpenFile(QStringLiteral("CSVファイルを選択してください"), UiServices::DesktopFolder(), CsvFileType().Filter());
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;

    // Events processed inside the progress callback can delete the window, so both the callback
    // and the code after the run check self first.
    QPointer<DealPartnersMasterWindow> self(this);
    // Controls are disabled and closing is refused before the run starts, because the callback
    // processes events while the import continues.
    setImporting(true);
    PartnerCsvImport::Result result;
    try {
        // Called per batch: appends the added names and shows the last name. Repainting at once
        // makes the name visible before events are processed, and processEvents gets at most 10 ms
        // to keep the window responsive.
        result = m_import.Run(path, [self](const QStringList& added, const QString& lastName) {
            if (!self)
                return;
            self->PartnersList->addItems(added);
            self->StatusLabel->setText(lastName);
            self->StatusLabel->repaint();
            // Returns at once when nothing is pending.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        });
    } catch (...) {
        if (self)
            self->setImporting(false);
        // The controls are enabled again before the exception is rethrown for the guarded wrapper
        // to log.
        throw;
    }
    // The window is gone, so none of its members may be touched.
    if (!self)
        return;
    setImporting(false);

    switch (result.outcome) {
    case PartnerCsvImport::Result::Imported:
        StatusLabel->setText(kImported);
        break;
    // The status line says some names were refused, and the message box gives the details.
    case PartnerCsvImport::Result::ImportedWithRefusals:
        StatusLabel->setText(kPartlyImported);
        message(result.message);
        break;
    case PartnerCsvImport::Result::ErrorFileExists:
        message(result.message);
        break;
    case PartnerCsvImport::Result::Failed:
        // The list shows again what the working copy holds, whatever the
        // import had appended before it failed.
        PartnerNameField_TextChanged();
        message(result.message);
        break;
    }
}

// ---------------------------------------------------------------------------
// Helpers

void DealPartnersMasterWindow::setImporting(bool importing)
{
    // done, reject, closeEvent and ImportButton_Pressed all read m_importing. The list stays
    // enabled, so it can still be scrolled during an import.
    m_importing = importing;
    RunProgressWheel->setVisible(importing);
    for (QWidget* control : { static_cast<QWidget*>(AddButton), static_cast<QWidget*>(RemoveButton),
             static_cast<QWidget*>(SaveButton), static_cast<QWidget*>(CancelButton),
             static_cast<QWidget*>(ImportButton), static_cast<QWidget*>(PartnerNameField) })
        control->setEnabled(!importing);
}

void DealPartnersMasterWindow::message(const QString& text)
{
    // Without Ui services the text is dropped silently.
    if (UiServices* ui = m_app.Ui())
        ui->MessageBox(text);
}
