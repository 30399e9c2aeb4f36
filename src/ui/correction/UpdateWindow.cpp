/*
 * Runs the correction of one stored deal as a modal window over a deal period window. RunFor
 * builds the window and Fill loads the deal and its period's base folder. On the first activation,
 * the stored digest of the deal's opened version is checked once. The user can edit the fields,
 * choose a period and a type, drop a new document or run OCR on it. The update button then builds
 * a CorrectionForm and walks it through m_correction in a fixed order: inputs, changed items,
 * record and bounds, and duplicates. After that comes a reason dialog, then Save, then a refresh
 * of the affected period windows. m_oldPeriod, DealNO and m_shownCells, all set by Fill, tie the
 * opened deal to every later step.
 */
#include "ui/correction/UpdateWindow.h"

#include "app/App.h"
#include "app/DealEntry.h"
#include "app/PeriodLedger.h"
#include "core/PeriodFolders.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DealForm.h"
#include "ui/common/DealPeriodWindowBase.h"
#include "ui/common/DesignControls.h"
#include "ui/common/Guarded.h"
#include "ui/common/KeyText.h"
#include "ui/common/MenuActions.h"
#include "ui/correction/ReasonDialog.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <utility>

namespace {

// The design size that m_placement lays controls out from; Layout keeps the height fixed at
// DesignHeight and lets only the width grow.
constexpr int DesignWidth = 481;
constexpr int DesignHeight = 438;

using A = DesignPlacement::Anchor;

// Shown over the window when the first-activation check reports that the stored deal's digest does
// not match.
const QString kDigestMismatch = QStringLiteral("登録データのハッシュ値が一致しません");

// No exception leaves a handler: what escapes is logged and the window goes on.
template <typename F> void guarded(const char* what, F&& handler)
{
    RunGuarded("UpdateWindow", what, std::forward<F>(handler));
}

} // namespace

// Repaints at once, so a new fill, such as the red of a digest mismatch, shows without waiting for
// another paint.
void DropRectangleShape::SetFillColor(const QColor& color)
{
    m_fill = color;
    update();
}

void DropRectangleShape::paintEvent(QPaintEvent* event)
{
    RectangleShape::paintEvent(event);
    // White stands for no fill, leaving only what the base drew.
    if (m_fill == Qt::white)
        return;
    // The fill inside the border the base drew.
    QPainter p(this);
    // qMax keeps a negative border width from turning the inset outward. For example, with a
    // border of 2 on a 184×184 rectangle, the fill covers 180×180, starting at (2,2).
    const int inset = qMax(0, BorderWidth());
    p.fillRect(rect().adjusted(inset, inset, -inset, -inset), m_fill);
}

// ---------------------------------------------------------------------------
// Building the window

UpdateWindow::UpdateWindow(App& app, QWidget* parent)
    : QDialog(parent)
    , m_app(app)
    , m_correction(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    // Layout sets the size before any control is placed, and Event_Opening comes last because it
    // works on controls that _CreateControls0 creates.
    setObjectName(QStringLiteral("UpdateWindow"));
    Layout();
    _CreateControls0();
    AddMenuHandlers();
    Event_Opening();
}

UpdateWindow::~UpdateWindow()
{
    // Focus leaving a field or the drop area while the dialog's base part
    // goes must not reach this part's handlers any more.
    DealForm::Detach(this, DropCanvas);
}

void UpdateWindow::Layout()
{
    setWindowTitle(QStringLiteral("更新"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // Only the width can grow.
    setMinimumSize(DesignWidth, DesignHeight);
    setMaximumSize(32000, DesignHeight);
    resize(DesignWidth, DesignHeight);
    // Centres the window on the primary screen's available area; without a primary screen the
    // window stays where Qt puts it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Every control goes through m_placement with its anchors, so that resizeEvent can lay it out
// again. The helper lambdas give each kind of control the same setup: labels show plain text, text
// fields take focus by Tab and report to eventFilter, and buttons never take focus.
void UpdateWindow::_CreateControls0()
{
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    auto label = [this](const char* name, const QString& text, int l, int t, int w, int h, int anchors,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
        // Plain text, so that deal values and paths shown in labels are never read as rich text.
        auto* made = m_placement.Place(new QLabel(text, this), name, l, t, w, h, anchors);
        made->setTextFormat(Qt::PlainText);
        return SetUpLabel(made, align);
    };
    auto textField = [this](QLineEdit* field, const char* name, int l, int t, int w, int h, int anchors) {
        SetUpWhiteField(m_placement.Place(field, name, l, t, w, h, anchors));
        field->setFocusPolicy(Qt::StrongFocus);
        // This window filters the field's events: focus-in clears the status, and keys in the
        // price field can be swallowed (see eventFilter).
        field->installEventFilter(this);
    };
    auto button = [this](const char* name, const QString& caption, int l, int t, int w, int h, int anchors) {
        auto* made = m_placement.Place(new QPushButton(caption, this), name, l, t, w, h, anchors);
        made->setFocusPolicy(Qt::NoFocus);
        return SetUpNoDefaultButton(made);
    };

    // The rectangle is made before the canvas, so the canvas, one pixel in from its top-left edge,
    // stacks above it and leaves the border visible around the drop area.
    DropRectangle
        = m_placement.Place(new DropRectangleShape(this), "DropRectangle", 21, 227, 184, 184, A::Left | A::Bottom);

    DropCanvas = m_placement.Place(new DropCanvasWidget(this), "DropCanvas", 22, 228, 183, 183, A::Left | A::Bottom);
    connect(DropCanvas, &DropCanvasWidget::DropObject, this,
        [this](const QString& path) { guarded("drop", [&] { DropCanvas_DropObject(path); }); });
    connect(DropCanvas, &DropCanvasWidget::DoublePressed, this,
        [this] { guarded("double click", [this] { DropCanvas_DoublePressed(); }); });
    // If the handler throws, swallow stays false and the key is passed on.
    DropCanvas->KeyDown = [this](const QString& key) {
        bool swallow = false;
        guarded("key", [&] { swallow = DropCanvas_KeyDown(key); });
        return swallow;
    };
    // Returns false, so the press still reaches the canvas after it has taken the focus.
    DropCanvas->MouseDown = [this] { return DropCanvas_MouseDown(); };
    connect(DropCanvas, &DropCanvasWidget::FocusReceived, this, &UpdateWindow::DropCanvas_FocusReceived);
    connect(DropCanvas, &DropCanvasWidget::FocusLost, this, &UpdateWindow::DropCanvas_FocusLost);

    DropHereLabel = label("DropHereLabel", QStringLiteral("ここに登録するファイルをドロップ"), 30, 307, 162, 20,
        A::Left | A::Bottom, Qt::AlignCenter);
    // The prompt lies on the drop area; presses and drops go through to it.
    DropHereLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    DealForm::FitPrompt(DropHereLabel);

    DealingNameField = new MyTextFieldClass(this);
    textField(DealingNameField, "DealingNameField", 82, 174, 379, 22, A::Left | A::Top | A::Right);
    DealingNameLabel = label("DealingNameLabel", QStringLiteral("取引名："), 16, 174, 65, 20, A::Left | A::Top, right);
    DealingPartnerField = new MyTextFieldClass(this);
    textField(DealingPartnerField, "DealingPartnerField", 105, 149, 356, 22, A::Left | A::Top | A::Right);
    DealingPartnerLabel
        = label("DealingPartnerLabel", QStringLiteral("取引先："), 16, 148, 65, 20, A::Left | A::Top, right);
    // The date is a label, not a field: it changes only through the picker's DateChanged.
    DealingDate = label("DealingDate", QString(), 105, 97, 133, 22, A::Left | A::Top);
    DealingDateLabel = label("DealingDateLabel", QStringLiteral("取引日："), 20, 98, 60, 20, A::Left | A::Top, right);
    DealingPriceField = new QLineEdit(this);
    textField(DealingPriceField, "DealingPriceField", 95, 124, 188, 22, A::Left | A::Top);
    DealingRemarkField = new MyTextFieldClass(this);
    textField(DealingRemarkField, "DealingRemarkField", 82, 198, 379, 22, A::Left | A::Top | A::Right);
    RemarkLabel = label("RemarkLabel", QStringLiteral("備考："), 16, 197, 65, 20, A::Left | A::Top, right);

    DealTypePopupMenu = m_placement.Place(new QComboBox(this), "DealTypePopupMenu", 351, 97, 110, 22, A::Left | A::Top);
    DealTypePopupMenu->setFocusPolicy(Qt::NoFocus);
    // The rebuilds in ReCreateDealTypePopupMenu block this signal, so the handler runs only on the
    // user's own choice.
    connect(DealTypePopupMenu, &QComboBox::currentIndexChanged, this,
        [this](int) { guarded("type", [this] { DealTypePopupMenu_SelectionChanged(); }); });
    TypeLabel = label("TypeLabel", QStringLiteral("取引種別："), 274, 98, 71, 20, A::Left | A::Top, right);

    DealPeriod = m_placement.Place(new QComboBox(this), "DealPeriod", 82, 69, 379, 22, A::Left | A::Top);
    DealPeriod->setFocusPolicy(Qt::NoFocus);
    // Fires after Fill's rebuild as well: the selection that ReCreateDealPeriodPopupMenu makes
    // once its blocker is gone runs DealPeriod_SelectionChanged for the opened period.
    connect(DealPeriod, &QComboBox::currentIndexChanged, this,
        [this](int) { guarded("period", [this] { DealPeriod_SelectionChanged(); }); });

    StatusLabel = label("StatusLabel", QString(), 29, 418, 452, 20, A::Left | A::Right | A::Bottom);

    DealingDateTimePicker
        = m_placement.Place(new DatePickerButton(this), "DealingDateTimePicker", 86, 97, 15, 22, A::Left | A::Top);
    DealingDateTimePicker->setFocusPolicy(Qt::NoFocus);
    connect(DealingDateTimePicker, &DatePickerButton::DateChanged, this,
        [this] { guarded("date", [this] { DealingDateTimePicker_DateChanged(); }); });

    UpdateButton = button("UpdateButton", QStringLiteral("更新"), 330, 352, 131, 60, A::Left | A::Right | A::Bottom);
    connect(
        UpdateButton, &QPushButton::clicked, this, [this] { guarded("update", [this] { UpdateButton_Pressed(); }); });
    PriceLabel = label("PriceLabel", QStringLiteral("金額："), 16, 124, 65, 22, A::Left | A::Top, right);
    DealPeriodLabel = label("DealPeriodLabel", QStringLiteral("取引期間："), 16, 70, 65, 20, A::Left | A::Top, right);
    DropFilePathLabel = label("DropFilePathLabel", QString(), 217, 233, 242, 111, A::Left | A::Right | A::Bottom,
        Qt::AlignLeft | Qt::AlignTop);
    DropFilePathLabel->setWordWrap(true);
    YenLabel = label("YenLabel", QStringLiteral("¥"), 82, 125, 9, 20, A::Left | A::Top, right);
    BaseFolderPath = label("BaseFolderPath", QStringLiteral("Untitled"), 20, 41, 438, 22, A::Left | A::Top | A::Right);
    CloseButton = button("CloseButton", QStringLiteral("閉じる"), 217, 352, 112, 60, A::Left | A::Bottom);
    // Only close() runs here, so there is no guard.
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButton_Pressed(); });
    DealPartnerButton = button("DealPartnerButton", QStringLiteral("V"), 81, 149, 22, 22, A::Left | A::Top);
    connect(DealPartnerButton, &QPushButton::clicked, this,
        [this] { guarded("partner", [this] { DealPartnerButton_Pressed(); }); });

    OCRButton = m_placement.Place(new QToolButton(this), "OCRButton", 0, 2, 37, 33, A::Left | A::Top);
    DealForm::StyleOcrButton(OCRButton);
    connect(OCRButton, &QToolButton::clicked, this, [this] { OCRButton_Pressed(); });

    Separator1 = m_placement.Place(new QFrame(this), "Separator1", 0, 34, DesignWidth, 5, A::Left | A::Top | A::Right);
    Separator1->setFrameShape(QFrame::HLine);
    Separator1->setFrameShadow(QFrame::Sunken);

    RunProgressWheel = PlaceRunningWheel(m_placement, this, "RunProgressWheel", 3, 418);

    // Only the four text fields take the focus by Tab, in this order.
    setTabOrder(DealingPriceField, DealingPartnerField);
    setTabOrder(DealingPartnerField, DealingNameField);
    setTabOrder(DealingNameField, DealingRemarkField);
}

void UpdateWindow::AddMenuHandlers()
{
    // The window has no menu bar of its own: its close command is an action
    // of the window under the menu item's name.
    CloseWindowItem = new QAction(QStringLiteral("閉じる"), this);
    CloseWindowItem->setObjectName(QStringLiteral("CloseWindow"));
    CloseWindowItem->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    // Ctrl+W closes this window only while it is the active one.
    CloseWindowItem->setShortcutContext(Qt::WindowShortcut);
    addAction(CloseWindowItem);
    connect(CloseWindowItem, &QAction::triggered, this, [this] { _CloseWindow_Action(); });
}

// Clearing WarnHashCheckDone arms the digest check for the first activation. With click focus, the
// drop area is never reached by Tab, which keeps the tab order set in _CreateControls0.
void UpdateWindow::Event_Opening()
{
    QFont underlined = DealingDate->font();
    underlined.setUnderline(true);
    DealingDate->setFont(underlined);
    DropFilePathLabel->setWordWrap(true);
    DropCanvas->SetAcceptDrops(true);
    DropCanvas->setFocusPolicy(Qt::ClickFocus);
    WarnHashCheckDone = false;
}

bool UpdateWindow::_CloseWindow_Action() { return CloseWindowAction(this); }

void UpdateWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Lays the placed controls out again for the new size, using their anchors.
    m_placement.Apply(size());
}

void UpdateWindow::keyPressEvent(QKeyEvent* event)
{
    // Neither Return nor Esc presses a button or closes the window.
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void UpdateWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // ActivationChange comes on every activation; the check is queued only until Event_Activated
    // has set WarnHashCheckDone.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !WarnHashCheckDone) {
        // Run once the window is on screen; a message box then opens over it.
        QTimer::singleShot(0, this, [this] { guarded("activation", [this] { Event_Activated(); }); });
    }
}

// Only a refused price key stops here. Every other event, including the focus-in that clears the
// status, goes on to QDialog::eventFilter, even when a handler threw and the exception was logged.
bool UpdateWindow::eventFilter(QObject* watched, QEvent* event)
{
    try {
        if (event->type() == QEvent::FocusIn
            && (watched == DealingNameField || watched == DealingPartnerField || watched == DealingPriceField
                || watched == DealingRemarkField)) {
            DealingField_FocusReceived();
        } else if (watched == DealingPriceField && event->type() == QEvent::KeyPress) {
            // A key refused by DealForm::RefusesPriceKey is consumed, so it never reaches the
            // price field.
            if (DealingPriceField_KeyDown(KeyText(*static_cast<QKeyEvent*>(event)))) {
                event->accept();
                return true;
            }
        }
    } catch (const std::exception& e) {
        qWarning("UpdateWindow: %s", e.what());
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Opening for a deal

void UpdateWindow::RunFor(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)
{
    // periodWindow must be a DealPeriodWindowBase. If it is not, or the deal is not ok, no window
    // opens (a debug build asserts first). The window lives on the stack for the length of the
    // modal run.
    auto* ledger = qobject_cast<DealPeriodWindowBase*>(periodWindow);
    Q_ASSERT(ledger);
    if (!ledger || !deal.ok())
        return;
    try {
        UpdateWindow window(app);
        window.Fill(ledger, deal, readOnlyTitle);
        app.Ui()->RunModal(window);
    } catch (const std::exception& e) {
        qWarning("UpdateWindow: %s", e.what());
    }
}

// A non-empty readOnlyTitle replaces the title and disables the update button, and
// UpdateButton_Pressed then refuses to correct.
void UpdateWindow::Fill(DealPeriodWindowBase* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle)
{
    if (!readOnlyTitle.isEmpty()) {
        setWindowTitle(readOnlyTitle);
        UpdateButton->setEnabled(false);
    }
    DealPeriodWin = periodWindow;
    // m_oldPeriod names the period that holds the opened deal. The digest check, Form and the
    // moved test in correct all compare against it.
    m_oldPeriod = periodWindow ? periodWindow->DealPeriod : QString();
    const QString base = periodWindow ? periodWindow->BaseFolderPath : QString();
    BaseFolderPath->setText(base);
    ReCreateDealPeriodPopupMenu(base, m_oldPeriod);
    DealNO = deal.row.NO;
    DealingDate->setText(deal.row.dealDate);
    {
        // The picker opens at the deal's date; the label keeps the stored text.
        const QSignalBlocker block(DealingDateTimePicker);
        // A date text in another format leaves the picker at its own date, while the label keeps
        // the stored text. Opening the picker and choosing a date then replaces that text.
        const QDate date = QDate::fromString(deal.row.dealDate, QStringLiteral("yyyy-MM-dd"));
        if (date.isValid())
            DealingDateTimePicker->SetDate(date);
    }
    DealingNameField->setText(deal.row.name);
    DealingPartnerField->setText(deal.row.partner);
    // The deal's own price text is preferred, and PriceText() is the fallback when it is empty.
    DealingPriceField->setText(deal.priceText.isEmpty() ? deal.row.PriceText() : deal.priceText);
    DealingRemarkField->setText(deal.remark);
    ReCreateDealTypePopupMenu(deal.row.type);
    // Kept as the "before" values for Form, in case the period window has no selected row.
    m_shownCells = deal.row.NormalCells();

    const QString document = deal.row.filePath;
    DropFilePathLabel->setText(document);
    DropFilePathLabel->setToolTip(document);
    if (document.isEmpty()) {
        // The stored FilePath was refused as a path: say why.
        StatusLabel->setText(deal.row.filePathError);
        DropCanvas->SetBackdrop(QPixmap());
    } else {
        showDocumentIcon(document);
    }
}

void UpdateWindow::showDocumentIcon(const QString& path)
{
    // The icon is fitted to a square on the canvas's shorter side, for example 183 on the 183×183
    // design canvas.
    const int edge = qMin(DropCanvas->width(), DropCanvas->height());
    DropCanvas->SetBackdrop(DealForm::DocumentIcon(QFileInfo(path), edge, style(), DealForm::IconFit::ToEdge));
}

// ---------------------------------------------------------------------------
// Menus

void UpdateWindow::ReCreateDealPeriodPopupMenu(const QString& baseFolder, const QString& period)
{
    // The signal is blocked while the list is rebuilt, so the clear and each addItem start no
    // database check. The first period equal to the requested one, ignoring case, is the one
    // selected.
    int match = -1;
    {
        const QSignalBlocker block(DealPeriod);
        DealPeriod->clear();
        const QStringList names = baseFolder.isEmpty() ? QStringList() : PeriodFolders::OpenPeriodNames(baseFolder);
        for (const QString& name : names) {
            if (match < 0 && EqualsNoCase(name, period))
                match = DealPeriod->count();
            DealPeriod->addItem(name);
        }
        // Adding to an empty combo box selects its first item; this undoes that, so that no period
        // is chosen unless one matched.
        DealPeriod->setCurrentIndex(-1);
    }
    // A closed (or gone) period is not offered: no row is selected, and the
    // correction refuses to move the deal out of it.
    if (match >= 0)
        DealPeriod->setCurrentIndex(match);
}

void UpdateWindow::ReCreateDealTypePopupMenu(const QString& type)
{
    // The rebuild is no choice of the user's: a status text stays.
    const QSignalBlocker block(DealTypePopupMenu);
    DealTypePopupMenu->clear();
    int match = -1;
    // Without preferences, the list holds only the deal's own type, which is added below.
    const QStringList types = m_app.XmlPref ? m_app.XmlPref->DocTypes() : QStringList();
    for (const QString& name : types) {
        // Matched with case, unlike the period; a type that differs only in case is added as an
        // extra item.
        if (name == type)
            match = DealTypePopupMenu->count();
        DealTypePopupMenu->addItem(name);
    }
    // The deal keeps a type that is no longer configured (or configured in
    // another letter case): saving another change must not change it.
    if (match < 0) {
        match = DealTypePopupMenu->count();
        DealTypePopupMenu->addItem(type);
    }
    DealTypePopupMenu->setCurrentIndex(match);
}

void UpdateWindow::DealTypePopupMenu_SelectionChanged() { StatusLabel->clear(); }

void UpdateWindow::DealPeriod_SelectionChanged()
{
    // -1 means no period is chosen, as after a rebuild with no match, and then nothing is checked.
    if (DealPeriod->currentIndex() < 0)
        return;
    const QString period = DealPeriod->currentText();
    // Any answer other than "OK", in any case, is shown as the status text.
    const QString result = m_app.EnsureDatabaseFile(BaseFolderPath->text(), period);
    if (EqualsNoCase(result, QStringLiteral("OK")))
        StatusLabel->clear();
    else
        StatusLabel->setText(result);
}

void UpdateWindow::DealingDateTimePicker_DateChanged()
{
    // Written in the same yyyy-MM-dd form that Fill parses.
    DealingDate->setText(DealingDateTimePicker->Date().toString(QStringLiteral("yyyy-MM-dd")));
    StatusLabel->clear();
}

// ---------------------------------------------------------------------------
// Digest check

void UpdateWindow::Event_Activated()
{
    if (WarnHashCheckDone)
        return;
    // Set first: an activation while the message box is open checks nothing.
    WarnHashCheckDone = true;
    // Checks the version stored under the opened period and DealNO, not the inputs. A status from
    // the check is shown in either case; on a mismatch the drop area also turns red before the
    // message box opens.
    const StoredDigestCheck check = m_correction.CheckStoredDigest(BaseFolderPath->text(), m_oldPeriod, DealNO);
    if (!check.status.isEmpty())
        StatusLabel->setText(check.status);
    if (check.mismatch) {
        DropRectangle->SetFillColor(QColor(0xFF, 0x00, 0x00));
        m_app.Ui()->MessageBox(kDigestMismatch);
    }
}

// ---------------------------------------------------------------------------
// Document area and inputs

void UpdateWindow::DropCanvas_DropObject(const QString& rawPath)
{
    StatusLabel->clear();
    // The stored document itself lies in the base folder and is refused with
    // it. A window filled from a ledger always has its base folder; without
    // one, only that check goes.
    const QString path
        = DealForm::DroppedDocument(rawPath, BaseFolderPath->text(), DealForm::WithoutBaseFolder::TakeDrops);
    // An empty result means the drop was refused: the earlier document, its icon and its path
    // stay.
    if (path.isEmpty())
        return;

    showDocumentIcon(path);
    DropFilePathLabel->setText(path);
    DropFilePathLabel->setToolTip(path);
}

// Opens whatever the path label shows: the stored document, or the last one accepted by a drop.
void UpdateWindow::DropCanvas_DoublePressed() { DealForm::OpenDocument(m_app, DropFilePathLabel->text()); }

bool UpdateWindow::DropCanvas_KeyDown(const QString& key)
{
    // Only a key whose text is the single character with code 20 starts OCR. Every key, including
    // that one, is passed on.
    if (key.size() == 1 && key.at(0).unicode() == 20)
        runOcr();
    return false;
}

bool UpdateWindow::DropCanvas_MouseDown()
{
    DropCanvas->setFocus(Qt::MouseFocusReason);
    return false;
}

void UpdateWindow::DropCanvas_FocusReceived() { DealForm::ShowFocus(DropRectangle, true); }

void UpdateWindow::DropCanvas_FocusLost() { DealForm::ShowFocus(DropRectangle, false); }

void UpdateWindow::DealingField_FocusReceived() { StatusLabel->clear(); }

bool UpdateWindow::DealingPriceField_KeyDown(const QString& key) { return DealForm::RefusesPriceKey(key); }

void UpdateWindow::DealPartnerButton_Pressed() { DealForm::PickPartnerInto(m_app, this, DealingPartnerField); }

void UpdateWindow::OCRButton_Pressed() { runOcr(); }

void UpdateWindow::runOcr()
{
    // Both the button and the key reach OCR through here, so they share m_ocrRunning and read the
    // document path from the label.
    DealForm::RunOcr(m_app, m_ocrRunning, DropFilePathLabel->text(), RunProgressWheel, StatusLabel, "UpdateWindow");
}

void UpdateWindow::CloseButton_Pressed() { close(); }

// ---------------------------------------------------------------------------
// The correction

CorrectionForm UpdateWindow::Form() const
{
    CorrectionForm form;
    form.baseFolderPath = BaseFolderPath->text();
    form.oldPeriod = m_oldPeriod;
    form.recordNo = DealNO;
    // Empty when no period is selected, for example when the opened deal's period was not offered.
    form.targetPeriod = DealPeriod->currentIndex() >= 0 ? DealPeriod->currentText() : QString();
    form.dealDate = DealingDate->text();
    form.priceText = DealingPriceField->text();
    form.partnerText = DealingPartnerField->text();
    form.nameText = DealingNameField->text();
    form.remarkText = DealingRemarkField->text();
    form.dealType = DealTypePopupMenu->currentIndex() >= 0 ? DealTypePopupMenu->currentText() : QString();
    // The document is taken from the path label, so a dropped file replaces the stored one in the
    // form.
    form.document = DealEntry::DocumentPath(DropFilePathLabel->text());
    // The period window still shows the opened row selected (this window is
    // modal over it); its values are the ones before the correction.
    form.before = DealPeriodWin ? DealPeriodWin->SelectedRowCells() : QStringList();
    if (form.before.isEmpty())
        form.before = m_shownCells;
    return form;
}

void UpdateWindow::notify(const EntryNotice& notice) { DealForm::Notify(m_app, StatusLabel, notice); }

void UpdateWindow::UpdateButton_Pressed()
{
    // The modal dialogs inside correct run their own event loops, so a second press could
    // otherwise start another correction. The rollback clears the flag even when correct throws.
    if (m_correcting || !UpdateButton->isEnabled())
        return;
    const QScopedValueRollback<bool> correcting(m_correcting, true);
    correct();
}

void UpdateWindow::correct()
{
    // Each check below that refuses returns at once, leaving the window open with its inputs, so
    // the user can edit and press again.
    const CorrectionForm form = Form();

    const QString refusal = m_correction.CheckInputs(form);
    if (!refusal.isEmpty())
        return StatusLabel->setText(refusal);

    // "NG": the comparison has shown its own message.
    const QString changedItems = m_correction.ContentItemsUpdated(form);
    // changedItems is passed on to Save, so its text matters beyond these two tests.
    if (changedItems == QStringLiteral("NG"))
        return;
    if (changedItems.isEmpty())
        return StatusLabel->setText(QStringLiteral("内容が変更されていません"));

    QString boundsRefusal;
    // A refusal that comes without a text returns without changing the status line.
    if (!m_correction.CheckRecordAndBounds(form, &boundsRefusal)) {
        if (!boundsRefusal.isEmpty())
            StatusLabel->setText(boundsRefusal);
        return;
    }

    // The check reads the document once; its copy is what Save stores, and it
    // goes when this value ends unless it was stored.
    CorrectionDuplicate duplicate = m_correction.CheckDuplicate(form);
    if (!duplicate.ok())
        return notify(duplicate.refusal);
    // With other matching deals, "検索" lists them in the target period's window and closes this
    // one. "続行" goes on; any other answer, including cancel, stops without saving.
    if (duplicate.otherDeals) {
        const QString search = QStringLiteral("検索");
        const QString goOn = QStringLiteral("続行");
        const QString answer = m_app.Ui()->ThreeButtonDialog(
            duplicate.warning, QString(), search, UiServices::StandardCancelCaption(), goOn);
        if (answer == search) {
            // The target period's window lists the other deals; nothing is saved.
            m_app.ShowDealsInPeriodWindow(form.baseFolderPath, form.targetPeriod, duplicate.others);
            close();
            return;
        }
        if (answer != goOn)
            return;
    }
    // A reference into duplicate, which lives until correct returns, so the fields stay valid
    // through Save.
    const DealFields& deal = duplicate.deal;

    // Compared ignoring case, as in the period menu, so a target that differs from the old period
    // only in case does not count as a move.
    const bool moved = !EqualsNoCase(form.targetPeriod, form.oldPeriod);
    QString reason;
    {
        // The summary shows partner, name and remark as the duplicate check returned them. The
        // date and type come from the form, and the price is normalised, so the summary matches
        // what Save stores.
        ReasonDialog dialog;
        dialog.setWindowTitle(QStringLiteral("更新確認"));
        dialog.ActionButton->setText(QStringLiteral("更新"));
        dialog.DealDateLabel->setText(form.dealDate);
        dialog.DealPartnerLabel->setText(deal.dealPartner);
        dialog.DealPriceLabel->setText(m_correction.NormalisedAmount(form.priceText));
        dialog.DealTypeLabel->setText(form.dealType);
        dialog.DealNameLabel->setText(deal.dealName);
        dialog.DealRemarkLabel->setText(deal.dealRemark);
        const QString question = QStringLiteral("上記の内容に更新します。よろしいですか？");
        dialog.MessageLabel->setText(moved ? QStringLiteral("取引期間(") + form.targetPeriod
                    + QStringLiteral(")に変更する指示をしています。") + QLatin1Char('\n') + question
                                           : question);
        m_app.Ui()->Beep();
        m_app.Ui()->RunModal(dialog);
        // Cancel, Esc and the window manager's close save nothing.
        if (!dialog.Confirmed())
            return;
        reason = dialog.Reason;
    }

    // Save receives the changed items, the checked fields and the reason typed in the dialog.
    const StoredDeal stored = m_correction.Save(form, changedItems, deal, reason);
    if (!stored.ok()) {
        // Nothing was committed: the window stays open with its inputs.
        return notify(stored.outcome.text.isEmpty() ? EntryNotice { QStringLiteral("更新できませんでした"), true }
                                                    : stored.outcome);
    }

    // After a move, the old period's window is refreshed with no record selected. In both cases
    // the target window is refreshed to select the record number that Save returned.
    if (moved) {
        m_app.ReFreshPeriodWindow(form.baseFolderPath, form.oldPeriod, QString());
        m_app.ReFreshPeriodWindow(form.baseFolderPath, form.targetPeriod, stored.recordNo);
    } else {
        m_app.ReFreshPeriodWindow(form.baseFolderPath, form.targetPeriod, stored.recordNo);
    }
    // The window closes only after the success message has been dismissed.
    m_app.Ui()->ThreeButtonDialog(
        QStringLiteral("正常に更新しました"), QString(), QStringLiteral("閉じる"), QString(), QString());
    close();
}
