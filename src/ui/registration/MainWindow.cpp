/*
 * Drives the registration window, a width-resizable form of fixed height. The user picks a base
 * folder and a deal period, sets a date, type, price, partner, name and remark, drops a document,
 * and stores the deal. Widgets are placed once through m_placement with anchors and re-laid on
 * each content resize by the event filter, which also routes focus, hover and price-key events.
 * registerDeal checks the input, asks about earlier registrations, refuses a repeat of the last
 * stored deal through LastRegData, stores through the application's deal entry, then refreshes
 * matching period windows. The window tracks its period, all-periods and partner master windows
 * and closes them when it closes.
 */
#include "ui/registration/MainWindow.h"

#include "app/App.h"
#include "app/DealEntry.h"
#include "core/PeriodFolders.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "core/gui/AboutWindow.h"
#include "core/gui/DoubleClickLabelClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "core/gui/WindowFrame.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DealForm.h"
#include "ui/common/DealPeriodWindowBase.h"
#include "ui/common/DesignControls.h"
#include "ui/common/DropCanvas.h"
#include "ui/registration/MainMenuBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include <exception>

namespace {

// The design size in pixels. Every widget rectangle below is laid out against it, and the height
// is also the content's fixed height.
constexpr int DesignWidth = 481;
constexpr int DesignHeight = 436;

// Texts shown in MainStatusLabel; kChooseBaseFolder also serves as the folder dialog's prompt.
const QString kNoBaseFolder = QStringLiteral("ベースフォルダが見つかりません");
const QString kChooseBaseFolder = QStringLiteral("ベースフォルダを選択してください");
const QString kChoosePeriod = QStringLiteral("取引期間を設定し、選択してください");

} // namespace

// The order matters. Layout makes m_content, which CreateControls parents every widget to. The
// menu handlers need the bar that Layout installs. Event_Opening fills controls that must already
// exist.
MainWindow::MainWindow(App& app)
    : m_app(app)
    , m_placement(QSize(DesignWidth, DesignHeight))
{
    setObjectName(QStringLiteral("MainWindow"));
    // Closing does not delete the window; its lifetime is left to whoever made it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    Layout();
    CreateControls();
    AddMenuHandlers();
    // A save in the period manager changes the period folders and entries.
    connect(&m_app, &App::PeriodsSaved, this, &MainWindow::ReCreateDealPeriodPopupMenu);
    // A settings save changes the document types, so the type menu is rebuilt from them.
    connect(&m_app, &App::DocTypesSaved, this, &MainWindow::ReCreateDealTypePopupMenu);
    Event_Opening();
    show();
}

// The startup period window is opened only after the constructor has filled the period menu, since
// it reads the selected period from it.
QWidget* MainWindow::OpenFor(App& app)
{
    auto* window = new MainWindow(app);
    app.MainWin = window;
    window->OpenStartupPeriodWindow();
    return window;
}

MainWindow::~MainWindow()
{
    // The base class's destructor hides the window, and the focus leaving the
    // drop area or a field would then reach this window's handlers after its
    // own part is gone: stop listening to the children first.
    DealForm::Detach(this, DropCanvas);
    // Period windows still open (a window destroyed without closing, as tests
    // do) go with it: they work on the application object this window serves.
    const QList<QPointer<DealPeriodWindowBase>> periodWindows = DealPeriodWins;
    // The list is cleared before the deletes, so no entry points at a window in the middle of
    // destruction. An entry whose window is already gone reads null, and deleting null does
    // nothing.
    DealPeriodWins.clear();
    for (const QPointer<DealPeriodWindowBase>& window : periodWindows)
        delete window.data();
    delete AllPeriodsWin.data();
    LastRegData.reset();
    DealPartnersMasterWin.clear();
}

// ---------------------------------------------------------------------------
// Building the window

void MainWindow::Layout()
{
    // The one shared bar is installed here. If a window that held it before was destroyed,
    // MainMenuBarInstance has already made a new one.
    setMenuBar(MainMenuBarInstance());
    setWindowTitle(QStringLiteral("ケストロバン"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinimizeButtonHint);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("MainWindowContent"));
    m_content->setMinimumSize(DesignWidth, DesignHeight);
    // The minimum and maximum heights are both the design height, so only the width can grow.
    m_content->setMaximumSize(32000, DesignHeight);
    m_content->resize(DesignWidth, DesignHeight);
    // The event filter sees the content's resizes and re-applies the anchored placement on each
    // one.
    m_content->installEventFilter(this);
    setCentralWidget(m_content);
    // adjustSize fits the frame to the menu bar plus the content, so height() below counts both.
    adjustSize();
    // Only the width can change: the frame stays as tall as the menu bar and the design.
    setMaximumSize(32000, height());
    // The window is centred on the primary screen; Event_Opening may later put a recorded frame
    // over this.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame);
    }
}

// Records the widget's design rectangle and anchors with m_placement, which moves it on each
// resize. The widget comes back with the type it was passed as, so callers can go on setting it
// up.
template <typename W>
W* MainWindow::place(W* widget, const char* name, int left, int top, int width, int height, int anchors)
{
    return m_placement.Place(widget, name, left, top, width, height, anchors);
}

QLabel* MainWindow::label(
    const char* name, const QString& text, int left, int top, int width, int height, int anchors, Qt::Alignment align)
{
    // Every label is a child of m_content, placed like any other widget and then styled with the
    // given alignment.
    return SetUpLabel(place(new QLabel(text, m_content), name, left, top, width, height, anchors), align);
}

void MainWindow::CreateControls()
{
    _CreateControls0();
    _CreateControls1();
    // Tab moves from the price through partner and name to the remark, an order that differs from
    // the order the fields were created in.
    setTabOrder(DealingPriceField, DealingPartnerField);
    setTabOrder(DealingPartnerField, DealingNameField);
    setTabOrder(DealingNameField, DealingRemarkField);
}

void MainWindow::_CreateControls0()
{
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // Each text field takes strong focus and gets the window as event filter, which is where its
    // focus events (and, for the price, its key presses) are handled.
    auto textField = [this](QLineEdit* field, const char* name, int l, int t, int w, int h, int anchors) {
        SetUpWhiteField(place(field, name, l, t, w, h, anchors));
        field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(this);
        return field;
    };
    auto button = [this](const char* name, const QString& caption, int l, int t, int w, int h, int anchors) {
        auto* b = place(new QPushButton(caption, m_content), name, l, t, w, h, anchors);
        // Buttons take no focus, so pressing one leaves the caret in the field being typed in.
        b->setFocusPolicy(Qt::NoFocus);
        return SetUpNoDefaultButton(b);
    };

    // The rectangle sits one pixel further left and up than the canvas laid over it. It frames the
    // canvas and shows its focus.
    DropRectangle = place(new RectangleShape(m_content), "DropRectangle", 17, 227, 184, 184, Left | Bottom);

    DropCanvas = place(new DropCanvasWidget(m_content), "DropCanvas", 18, 228, 183, 183, Left | Bottom);
    connect(DropCanvas, &DropCanvasWidget::DropObject, this, &MainWindow::DropCanvas_DropObject);
    connect(DropCanvas, &DropCanvasWidget::DoublePressed, this, &MainWindow::DropCanvas_DoublePressed);
    // The key and mouse hooks are plain callbacks whose bool result goes back to the canvas; the
    // handlers here give false.
    DropCanvas->KeyDown = [this](const QString& key) { return DropCanvas_KeyDown(key); };
    connect(DropCanvas, &DropCanvasWidget::FocusLost, this, &MainWindow::DropCanvas_FocusLost);
    connect(DropCanvas, &DropCanvasWidget::FocusReceived, this, &MainWindow::DropCanvas_FocusReceived);
    DropCanvas->MouseDown = [this] { return DropCanvas_MouseDown(); };

    Label1 = label(
        "Label1", QStringLiteral("ここに登録するファイルをドロップ"), 21, 307, 175, 20, Left | Bottom, Qt::AlignCenter);
    // The prompt lies on the drop area; presses and drops go through to it.
    Label1->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Fonts wider than the design's keep the prompt whole in its slot.
    DealForm::FitPrompt(Label1);

    // The name and partner fields are MyTextFieldClass, while the price and remark are plain
    // QLineEdit.
    DealingNameField = new MyTextFieldClass(m_content);
    textField(DealingNameField, "DealingNameField", 82, 166, 379, 22, Left | Top | Right);
    DealingNameLabel = label("DealingNameLabel", QStringLiteral("取引名："), 16, 166, 65, 20, Left | Top, right);
    DealingPartnerField = new MyTextFieldClass(m_content);
    textField(DealingPartnerField, "DealingPartnerField", 105, 142, 356, 22, Left | Top | Right);
    DealingPartnerLabel = label("DealingPartnerLabel", QStringLiteral("取引先："), 16, 142, 65, 20, Left | Top, right);
    // The date is a label, not a field. The picker fills it and Reset clears it, and registerDeal
    // reads its text as the deal date.
    DealingDate = label("DealingDate", QString(), 105, 90, 133, 22, Left | Top);
    DealingDateLabel = label("DealingDateLabel", QStringLiteral("取引日："), 20, 91, 60, 20, Left | Top, right);
    DealingPriceField = new QLineEdit(m_content);
    textField(DealingPriceField, "DealingPriceField", 95, 117, 188, 22, Left | Top);
    DealingRemarkField = new QLineEdit(m_content);
    textField(DealingRemarkField, "DealingRemarkField", 82, 191, 379, 25, Left | Top | Right);
    RemarkLabel = label("RemarkLabel", QStringLiteral("備考："), 16, 190, 65, 20, Left | Top, right);

    DealTypePopupMenu = place(new QComboBox(m_content), "DealTypePopupMenu", 351, 90, 110, 22, Left | Top);
    DealTypePopupMenu->setFocusPolicy(Qt::NoFocus);
    // Index changes made by code reach the handler as well as the user's, except while
    // ReCreateDealTypePopupMenu blocks signals.
    connect(DealTypePopupMenu, &QComboBox::currentIndexChanged, this,
        [this](int) { DealTypePopupMenu_SelectionChanged(); });
    TypeLabel = label("TypeLabel", QStringLiteral("取引種別："), 274, 91, 71, 20, Left | Top, right);

    SelectBaseFolder = button("SelectBaseFolder", QStringLiteral("選択"), 17, 38, 46, 20, Left | Top);
    connect(SelectBaseFolder, &QPushButton::clicked, this, [this] { SelectBaseFolder_Pressed(); });
    BaseFolderPath = label("BaseFolderPath", QString(), 66, 38, 309, 20, Left | Top | Right);
    // Hover lets the filter see Enter, on which the tooltip is set to the full path, since the
    // label may be too narrow to show all of it.
    BaseFolderPath->setAttribute(Qt::WA_Hover);
    BaseFolderPath->installEventFilter(this);
    DealPeriodPopupMenu = place(new QComboBox(m_content), "DealPeriodPopupMenu", 82, 62, 293, 22, Left | Top | Right);
    DealPeriodPopupMenu->setFocusPolicy(Qt::NoFocus);
    // Any index change reaches DealPeriodPopupMenu_SelectionChanged, which writes the period to
    // the preferences. The rebuild blocks signals so that only its final selection gets through.
    connect(DealPeriodPopupMenu, &QComboBox::currentIndexChanged, this,
        [this](int) { DealPeriodPopupMenu_SelectionChanged(); });
    MainStatusLabel = label("MainStatusLabel", QString(), 20, 416, 460, 20, Left | Right | Bottom);

    // The picker only reports dates; DealingDateTimePicker_DateChanged writes them into the
    // DealingDate label.
    DealingDateTimePicker = place(new DatePickerButton(m_content), "DealingDateTimePicker", 86, 90, 15, 22, Left | Top);
    connect(
        DealingDateTimePicker, &DatePickerButton::DateChanged, this, &MainWindow::DealingDateTimePicker_DateChanged);

    // Register and Reset share the right column below the drop path; their anchors keep them with
    // the bottom edge as the width grows.
    RegisterButton = button("RegisterButton", QStringLiteral("登録"), 206, 349, 255, 60, Left | Right | Bottom);
    connect(RegisterButton, &QPushButton::clicked, this, [this] { RegisterButton_Pressed(); });
    PriceLabel = label("PriceLabel", QStringLiteral("金額："), 16, 117, 65, 22, Left | Top, right);
    DealPeriodLabel = label("DealPeriodLabel", QStringLiteral("取引期間："), 16, 63, 65, 20, Left | Top, right);
    DropFilePathLabel
        = label("DropFilePathLabel", QString(), 206, 227, 253, 85, Left | Right | Bottom, Qt::AlignLeft | Qt::AlignTop);
    DropFilePathLabel->setWordWrap(true);
    DisplayButton = button("DisplayButton", QStringLiteral("期間表示"), 381, 63, 80, 22, Top | Right);
    connect(DisplayButton, &QPushButton::clicked, this, [this] { DisplayButton_Pressed(); });
    ResetButton = button("ResetButton", QStringLiteral("リセット"), 206, 321, 255, 27, Left | Right | Bottom);
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButton_Pressed(); });
    YenLabel = label("YenLabel", QStringLiteral("¥"), 82, 118, 9, 20, Left | Top, right);
    ManageDealPeriodButton = button("ManageDealPeriodButton", QStringLiteral("管理"), 381, 37, 80, 22, Top | Right);
    connect(ManageDealPeriodButton, &QPushButton::clicked, this, [this] { ManageDealPeriodButton_Pressed(); });
    DealPartnerButton = button("DealPartnerButton", QStringLiteral("V"), 81, 142, 22, 22, Left | Top);
    connect(DealPartnerButton, &QPushButton::clicked, this, [this] { DealPartnerButton_Pressed(); });

    // The wheel sits at the left of the status line; runOcr hands it to the OCR run.
    RunProgressWheel = PlaceRunningWheel(m_placement, m_content, "RunProgressWheel", 2, 416);

    OCRButton = place(new QToolButton(m_content), "OCRButton", 0, 0, 37, 33, Left | Top);
    DealForm::StyleOcrButton(OCRButton);
    connect(OCRButton, &QToolButton::clicked, this, [this] { OCRButton_Pressed(); });
}

void MainWindow::_CreateControls1()
{
    // The separator spans the full design width under the top buttons and stretches with the
    // window.
    Separator1 = place(new QFrame(m_content), "Separator1", 0, 32, DesignWidth, 5, Left | Top | Right);
    Separator1->setFrameShape(QFrame::HLine);
    Separator1->setFrameShadow(QFrame::Sunken);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Exceptions from the handlers are logged and dropped, so none escapes into Qt's event
    // dispatch. Only a refused price key is consumed here; every other event goes on to the base
    // filter.
    try {
        if (watched == m_content && event->type() == QEvent::Resize) {
            // Every anchored widget is moved against the new content size.
            m_placement.Apply(m_content->size());
        } else if (watched == BaseFolderPath && event->type() == QEvent::Enter) {
            BaseFolderPath_MouseEnter();
        } else if (event->type() == QEvent::FocusIn) {
            if (watched == DealingNameField)
                DealingNameField_FocusReceived();
            else if (watched == DealingPartnerField)
                DealingPartnerField_FocusReceived();
            else if (watched == DealingRemarkField)
                DealingRemarkField_FocusReceived();
            else if (watched == DealingPriceField)
                DealingPriceField_FocusReceived();
        } else if (watched == DealingPriceField && event->type() == QEvent::KeyPress) {
            // A key that the price rule refuses is swallowed before the price field sees it.
            if (DealForm::RefusesPriceKey(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
        }
    } catch (const std::exception& e) {
        qWarning("MainWindow: %s", e.what());
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Menu items

QAction* MainWindow::menuItem(const char* name) const
{
    // Items are found by the names MainMenuBar gave them. If the bar is not a MainMenuBar the
    // result is null, and callers then skip the item.
    const auto* bar = qobject_cast<const MainMenuBar*>(menuBar());
    return bar ? bar->Item(QString::fromLatin1(name)) : nullptr;
}

// Each accessor looks its action up at call time instead of caching it, so it follows whichever
// bar the window has now.
QAction* MainWindow::HelpMenu() const { return menuItem("HelpMenu"); }
QAction* MainWindow::AboutItem() const { return menuItem("AboutItem"); }
QAction* MainWindow::WindowMenu() const { return menuItem("WindowMenu"); }
QAction* MainWindow::DealPartnersMasterItem() const { return menuItem("DealPartnersMasterItem"); }
QAction* MainWindow::UntitledSeparator0() const { return menuItem("UntitledSeparator0"); }
QAction* MainWindow::AllPeriodsSearch() const { return menuItem("AllPeriodsSearch"); }
QAction* MainWindow::EditMenu() const { return menuItem("EditMenu"); }
QAction* MainWindow::SetupItem() const { return menuItem("SetupItem"); }
QAction* MainWindow::UntitledSeparator() const { return menuItem("UntitledSeparator"); }
QAction* MainWindow::EditSelectAll() const { return menuItem("EditSelectAll"); }
QAction* MainWindow::EditSeparator2() const { return menuItem("EditSeparator2"); }
QAction* MainWindow::EditPaste() const { return menuItem("EditPaste"); }
QAction* MainWindow::EditCopy() const { return menuItem("EditCopy"); }
QAction* MainWindow::EditCut() const { return menuItem("EditCut"); }
QAction* MainWindow::FileMenu() const { return menuItem("FileMenu"); }
QAction* MainWindow::FileQuit() const { return menuItem("FileQuit"); }

void MainWindow::AddMenuHandlers()
{
    // Items missing from the bar are skipped. Exceptions are logged inside the slot so none leaves
    // the signal, and the bool result is not read.
    const auto bind = [this](const char* name, bool (MainWindow::*action)()) {
        if (QAction* item = menuItem(name)) {
            connect(item, &QAction::triggered, this, [this, action] {
                try {
                    (this->*action)();
                } catch (const std::exception& e) {
                    qWarning("MainWindow menu action: %s", e.what());
                }
            });
        }
    };
    bind("AllPeriodsSearch", &MainWindow::_AllPeriodsSearch_Action);
    bind("AboutItem", &MainWindow::_AboutItem_Action);
    bind("SetupItem", &MainWindow::_SetupItem_Action);
    bind("DealPartnersMasterItem", &MainWindow::_DealPartnersMasterItem_Action);
    // Quit goes through the window's close, so the frame is recorded.
    if (QAction* quit = menuItem("FileQuit"))
        connect(quit, &QAction::triggered, this, [this] { close(); });
}

bool MainWindow::_AllPeriodsSearch_Action()
{
    // One window at a time: it clears AllPeriodsWin as it closes.
    QPointer<MainWindow> self(this);
    // The current pointer goes to OpenAllPeriodsWindow, and its result replaces it. The callback
    // clears it when that window closes, unless this window has gone first, which the guarded self
    // catches.
    AllPeriodsWin = m_app.OpenAllPeriodsWindow(AllPeriodsWin, BaseFolderPath->text(), [self] {
        if (self)
            self->AllPeriodsWin.clear();
    });
    return true;
}

bool MainWindow::_AboutItem_Action()
{
    // Runs as a modal dialog and is destroyed when the method returns.
    AboutWindow about;
    about.exec();
    return true;
}

bool MainWindow::_SetupItem_Action()
{
    // One settings window at a time; its save makes this window rebuild its
    // document-type menu (DocTypesSaved).
    m_app.RunSetup();
    return true;
}

bool MainWindow::_DealPartnersMasterItem_Action()
{
    // A new window each time, kept here from its construction on; the guarded
    // pointer reads null once the window has gone.
    QPointer<MainWindow> self(this);
    // The callback receives the new window; the guarded self keeps a callback that arrives after
    // this window has gone from touching it.
    m_app.RunPartnerMaster([self](QWidget* window) {
        if (self)
            self->DealPartnersMasterWin = window;
    });
    return true;
}

// ---------------------------------------------------------------------------
// Opening and closing

void MainWindow::Event_Opening()
{
    // The preferences may be absent; then no frame is restored and the design frame stays.
    XmlPrefClass* pref = m_app.XmlPref.get();

    // A frame that cannot be read keeps the design frame; any other is clamped to the screen.
    if (pref)
        (void)WindowFrame::Restore(this, pref->GetNode(QStringLiteral("MainWindow")));

    // Read as the data layer reads it, so that a relative path counts as none.
    const QString path = m_app.GetBaseFolderPath();
    // Without an existing directory the status shows the missing-folder text and the rest is
    // skipped. The menus stay empty, drops stay off and the date keeps no underline.
    if (path.isEmpty() || !QFileInfo(path).isDir()) {
        MainStatusLabel->setText(kNoBaseFolder);
        return;
    }
    BaseFolderPath->setText(path);
    ReCreateDealPeriodPopupMenu(path);
    ReCreateDealTypePopupMenu();
    // The date label is underlined only once a base folder has been found.
    QFont underlined = DealingDate->font();
    underlined.setUnderline(true);
    DealingDate->setFont(underlined);
    // Drops are accepted only from here on, so a run without a base folder takes none at the
    // canvas.
    DropCanvas->SetAcceptDrops(true);
    // Click focus lets the canvas take focus on a press, which shows the focus rectangle and makes
    // its key hook reachable.
    DropCanvas->setFocusPolicy(Qt::ClickFocus);
    // Each opening forgets the last registration, so its first store is never refused as a repeat.
    LastRegData.reset();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    try {
        // m_closing makes Event_Closing run only once, even when a second close arrives. The close
        // is accepted even if the closing work threw.
        if (!m_closing) {
            m_closing = true;
            Event_Closing();
        }
    } catch (const std::exception& e) {
        qWarning("MainWindow closing: %s", e.what());
    }
    event->accept();
}

void MainWindow::Event_Closing()
{
    // The frame is recorded before the child windows close and the event loop ends.
    if (m_app.XmlPref)
        WindowFrame::Record(this, m_app.XmlPref->GetNode(QStringLiteral("MainWindow")));
    // Each period window leaves DealPeriodWins as it closes; the walk goes
    // over a copy, so a window that did not leave cannot hold the loop.
    const QList<QPointer<DealPeriodWindowBase>> periodWindows = DealPeriodWins;
    for (const QPointer<DealPeriodWindowBase>& window : periodWindows) {
        if (window)
            window->close();
    }
    DealPeriodWins.clear();
    if (AllPeriodsWin)
        AllPeriodsWin->close();
    // The partner master window has as a rule closed long before; a window
    // that has gone reads as null, and closing one that is closed does nothing.
    if (DealPartnersMasterWin)
        DealPartnersMasterWin->close();
    // Ends the event loop once the frame is recorded and the other windows have been asked to
    // close.
    QCoreApplication::quit();
}

// ---------------------------------------------------------------------------
// Menus

void MainWindow::ReCreateDealPeriodPopupMenu(const QString& baseFolder)
{
    // The working period kept in the preferences picks the entry to select; without preferences it
    // is empty and no entry matches it.
    const QString working = m_app.XmlPref
        ? m_app.XmlPref->GetNodeAttribute(QStringLiteral("BaseFolder"), QStringLiteral("workingPeriod"))
        : QString();
    int match = -1;
    {
        // Signals are blocked while the list is rebuilt, so clearing and adding do not run the
        // selection handler, which would write a period to the preferences.
        const QSignalBlocker block(DealPeriodPopupMenu);
        DealPeriodPopupMenu->clear();
        const QStringList names = PeriodFolders::OpenPeriodNames(baseFolder);
        // The folder spelled as stored, where folders differ only in letter case.
        for (const QString& name : names) {
            // An exact spelling wins. A match ignoring case counts only when the exact spelling is
            // absent, and then only the first one does. With working "fy1" and folders
            // ["FY1","Fy1"], index 0 is chosen; with ["FY1","fy1"], index 1.
            if (name == working || (match < 0 && EqualsNoCase(name, working) && !names.contains(working)))
                match = DealPeriodPopupMenu->count();
            DealPeriodPopupMenu->addItem(name);
        }
        // Adding the first item to an empty combo box makes it current; resetting to -1 here means
        // the setCurrentIndex below emits a change, so the handler runs once, after the blocker is
        // gone.
        DealPeriodPopupMenu->setCurrentIndex(-1);
    }
    // With no working period, the status asks for a base folder on first boot and for a period
    // otherwise, yet the first period is still selected below.
    if (match < 0)
        MainStatusLabel->setText(m_app.firstBoot ? kChooseBaseFolder : kChoosePeriod);
    else
        MainStatusLabel->clear();
    // Falls back to the first entry; an empty list gives -1, so nothing is selected and the
    // handler does not run.
    const int select = match >= 0 ? match : (DealPeriodPopupMenu->count() > 0 ? 0 : -1);
    if (select >= 0)
        DealPeriodPopupMenu->setCurrentIndex(select);
}

void MainWindow::ReCreateDealTypePopupMenu()
{
    {
        // As with the period menu, the reset to -1 under the blocker makes the later choice of
        // entry 0 emit a change that reaches DealTypePopupMenu_SelectionChanged.
        const QSignalBlocker block(DealTypePopupMenu);
        DealTypePopupMenu->clear();
        if (m_app.XmlPref)
            DealTypePopupMenu->addItems(m_app.XmlPref->DocTypes());
        DealTypePopupMenu->setCurrentIndex(-1);
    }
    if (DealTypePopupMenu->count() > 0)
        DealTypePopupMenu->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------
// Period windows (the ledger window is connected with that window's work)

DealPeriodWindowBase* MainWindow::GetPeriodWindow(const QString& period)
{
    // Only windows opened on the current base folder are considered.
    return PeriodWindows::Find(DealPeriodWins, BaseFolderPath->text(), period);
}

void MainWindow::SetSearchDateOfPeriodWindow(const QString& period, const QString& date)
{
    // Every open window for this base folder and period gets the date as both its From and To
    // bound.
    for (qsizetype i = 0; i < DealPeriodWins.size(); ++i) {
        DealPeriodWindowBase* window = DealPeriodWins.at(i);
        if (PeriodWindows::Shows(window, BaseFolderPath->text(), period)) {
            window->FromDate->setText(date);
            window->ToDate->setText(date);
        }
    }
}

void MainWindow::ReFreshPeriodWindow(const QString& period, const QString& recordNo, const QString& baseFolderPath)
{
    // A search may show a message box, during which a window can close and
    // leave the list: the size is read again at each step.
    for (qsizetype i = 0; i < DealPeriodWins.size(); ++i) {
        // The guarded pointer reads null if the window is destroyed during its search, so the row
        // selection after it is skipped.
        QPointer<DealPeriodWindowBase> window = DealPeriodWins.at(i);
        if (!PeriodWindows::Shows(window, baseFolderPath, period))
            continue;
        window->SearchAndGetResults(recordNo);
        if (window)
            window->SelectRecordListRow(recordNo);
    }
}

DealPeriodWindowBase* MainWindow::newPeriodWindow(const QString& baseFolderPath, const QString& period, bool plain)
{
    // The application makes the window as a QWidget. Anything that is not a DealPeriodWindowBase
    // is deleted and null is returned, so callers only see period windows.
    QWidget* made = m_app.NewPeriodWindow(baseFolderPath, period, plain);
    auto* window = qobject_cast<DealPeriodWindowBase*>(made);
    if (!window) {
        delete made;
        return nullptr;
    }
    return window;
}

void MainWindow::addPeriodWindow(DealPeriodWindowBase* window)
{
    // The Closing signal takes the window out of the list, so the list tracks only open windows;
    // only the first matching entry is removed.
    DealPeriodWins.append(window);
    connect(window, &DealPeriodWindowBase::Closing, this, [this](DealPeriodWindowBase* closing) {
        for (qsizetype i = 0; i < DealPeriodWins.size(); ++i) {
            if (DealPeriodWins.at(i) == closing) {
                DealPeriodWins.removeAt(i);
                return;
            }
        }
    });
}

void MainWindow::OpenStartupPeriodWindow()
{
    // A startup window opens only when all of these hold: the preferences have the node, its
    // Startup attribute reads "on" in any letter case, and both a base folder and a period are
    // set.
    xmlNodePtr node = m_app.XmlPref ? m_app.XmlPref->GetNode(QStringLiteral("DealPeriodWindow")) : nullptr;
    if (!node)
        return;
    if (!EqualsNoCase(XmlPrefClass::Attribute(node, QStringLiteral("Startup")), QStringLiteral("on")))
        return;
    if (BaseFolderPath->text().isEmpty() || DealPeriodPopupMenu->currentText().isEmpty())
        return;
    if (DealPeriodWindowBase* window
        = newPeriodWindow(BaseFolderPath->text(), DealPeriodPopupMenu->currentText(), false)) {
        addPeriodWindow(window);
        window->show();
    }
}

void MainWindow::showDealsInPeriodWindow(const QString& period, const QString& records, const QString& baseFolderPath)
{
    // An open window on the same folder and period is reused rather than a second one being made.
    DealPeriodWindowBase* window = PeriodWindows::Find(DealPeriodWins, baseFolderPath, period);
    if (!window) {
        // Made without its period, the window has no date bounds: the search
        // spans the whole period.
        window = newPeriodWindow(baseFolderPath, period, true);
        if (!window)
            return;
        // The plain window is given its folder, period and title here, since it was made without
        // them.
        window->BaseFolderPath = baseFolderPath;
        window->DealPeriod = period;
        window->setWindowTitle(period);
        addPeriodWindow(window);
    }
    QStringList terms;
    // Records arrive separated by commas, and empty pieces are dropped. Each number becomes a term
    // led by "^", and the terms are joined with spaces, so "12,,15" gives "^12 ^15". The search
    // then runs through the window's own search button.
    for (const QString& number : records.split(QLatin1Char(','), Qt::SkipEmptyParts))
        terms << QStringLiteral("^") + number;
    window->SearchKeyField->setText(terms.join(QLatin1Char(' ')));
    window->show();
    window->raise();
    window->activateWindow();
    window->SearchButton->click();
}

// ---------------------------------------------------------------------------
// Drop area

void MainWindow::DropCanvas_DropObject(const QString& rawPath)
{
    try {
        // Without a base folder nothing is taken: no drop can be told apart
        // from the stored items.
        const QString p
            = DealForm::DroppedDocument(rawPath, BaseFolderPath->text(), DealForm::WithoutBaseFolder::RefuseDrops);
        if (p.isEmpty())
            return;

        // The icon is sized to the canvas's shorter side: a 183 by 183 canvas gives 183.
        const int e = qMin(DropCanvas->width(), DropCanvas->height());
        DropCanvas->SetBackdrop(DealForm::DocumentIcon(QFileInfo(rawPath), e, style(), DealForm::IconFit::AsOffered));

        // The label holds the document path that registerDeal stores and that a double press or
        // OCR run works on.
        DropFilePathLabel->setText(p);
        DropFilePathLabel->setToolTip(p);
        MainStatusLabel->clear();
    } catch (const std::exception& ex) {
        qWarning("MainWindow drop: %s", ex.what());
    }
}

void MainWindow::DropCanvas_DoublePressed() { DealForm::OpenDocument(m_app, DropFilePathLabel->text()); }

bool MainWindow::DropCanvas_KeyDown(const QString& key)
{
    // Only a key whose first character has code 20 starts OCR; every key gives false back to the
    // canvas.
    if (!key.isEmpty() && key.at(0).unicode() == 20)
        runOcr();
    return false;
}

void MainWindow::DropCanvas_FocusLost() { DealForm::ShowFocus(DropRectangle, false); }

void MainWindow::DropCanvas_FocusReceived() { DealForm::ShowFocus(DropRectangle, true); }

bool MainWindow::DropCanvas_MouseDown()
{
    // A press gives the canvas focus, which lights the focus rectangle through
    // DropCanvas_FocusReceived.
    DropCanvas->setFocus(Qt::MouseFocusReason);
    return false;
}

// ---------------------------------------------------------------------------
// Input fields

void MainWindow::DealingNameField_FocusReceived() { MainStatusLabel->clear(); }

void MainWindow::DealingPartnerField_FocusReceived() { MainStatusLabel->clear(); }

void MainWindow::DealingRemarkField_FocusReceived() { MainStatusLabel->clear(); }

bool MainWindow::DealingPriceField_KeyDown(const QString& key) { return DealForm::RefusesPriceKey(key); }

void MainWindow::DealingPriceField_FocusReceived()
{
    // The status is cleared only after first boot and with a period selected, so a prompt to
    // choose a folder or period stays until that is done.
    if (!m_app.firstBoot && DealPeriodPopupMenu->currentIndex() >= 0)
        MainStatusLabel->clear();
}

void MainWindow::DealTypePopupMenu_SelectionChanged()
{
    if (!m_app.firstBoot && DealPeriodPopupMenu->currentIndex() >= 0)
        MainStatusLabel->clear();
}

void MainWindow::DealingDateTimePicker_DateChanged(const QDate& date)
{
    // Written as zero-padded year-month-day, the text that registerDeal reads as the deal date.
    DealingDate->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
    MainStatusLabel->clear();
}

// ---------------------------------------------------------------------------
// Base folder and period

void MainWindow::savePreferences()
{
    // Without preferences nothing is saved and nothing is shown. A failed save shows its error
    // text, or a generic line when that text is empty.
    if (!m_app.XmlPref)
        return;
    QString error;
    if (!m_app.XmlPref->SavePreference(&error))
        m_app.Ui()->MessageBox(error.isEmpty() ? QStringLiteral("cannot save preference") : error);
}

void MainWindow::SelectBaseFolder_Pressed()
{
    try {
        const QString current = BaseFolderPath->text();
        QString chosen
            = m_app.Ui()->SelectFolderWithPrompt(kChooseBaseFolder, current, QString(), QStringLiteral("選択"));
        // An empty result means the dialog was cancelled, and nothing changes.
        if (chosen.isEmpty())
            return;
        // The first choice is made without asking. A later change asks first, and any answer but
        // the continue caption stops before the preferences are touched.
        if (!m_app.firstBoot) {
            const QString answer = m_app.Ui()->ThreeButtonDialog(
                QStringLiteral("ベースフォルダを変更した場合、管理ボタンで設定した期間日付が未設定になります"),
                QString(), QStringLiteral("続行"), QStringLiteral("キャンセル"), QString(), true);
            if (answer != QStringLiteral("続行"))
                return;
        }
        xmlNodePtr node = m_app.XmlPref ? m_app.XmlPref->GetNode(QStringLiteral("BaseFolder")) : nullptr;
        if (!node) {
            MainStatusLabel->setText(QStringLiteral("BaseFolder Node Access error"));
            return;
        }
        // The path is made absolute, cleaned and given one trailing slash, so "data/../books"
        // under /srv becomes "/srv/books/".
        chosen = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
        if (!chosen.endsWith(QLatin1Char('/')))
            chosen += QLatin1Char('/');
        // A write that a killed run left in the folder (one made from a window
        // kept open on it after another folder was chosen) is settled before
        // any window lists the folder.
        (void)m_app.SettleBaseFolder(chosen);
        // The new path is stored with no working period, and the folder node's children are
        // removed, so the old folder's period settings are dropped.
        XmlPrefClass::SetAttribute(node, QStringLiteral("path"), chosen);
        XmlPrefClass::SetAttribute(node, QStringLiteral("workingPeriod"), QString());
        XmlPrefClass::RemoveAllChildren(node);
        // From now on a folder change asks for confirmation first.
        m_app.firstBoot = false;
        savePreferences();
        BaseFolderPath->setText(chosen);
        // The path is painted at once, before the period menu is rebuilt from the new folder's
        // listing.
        BaseFolderPath->repaint();
        // Rebuilding selects a period, which runs the selection handler and so writes the new
        // workingPeriod.
        ReCreateDealPeriodPopupMenu(chosen);
    } catch (const std::exception& e) {
        qWarning("MainWindow base folder: %s", e.what());
    }
}

void MainWindow::BaseFolderPath_MouseEnter() { BaseFolderPath->setToolTip(BaseFolderPath->text()); }

void MainWindow::DealPeriodPopupMenu_SelectionChanged()
{
    try {
        // Nothing is selected while the menu is empty or being rebuilt.
        if (DealPeriodPopupMenu->currentIndex() < 0)
            return;
        const QString period = DealPeriodPopupMenu->currentText();
        // Any reply but "OK" (in any letter case) is shown as the status, and the preferences are
        // left unchanged.
        const QString result = m_app.EnsureDatabaseFile(period);
        if (!EqualsNoCase(result, QStringLiteral("OK"))) {
            MainStatusLabel->setText(result);
            return;
        }
        xmlNodePtr node = m_app.XmlPref ? m_app.XmlPref->GetNode(QStringLiteral("BaseFolder")) : nullptr;
        if (!node) {
            MainStatusLabel->setText(QStringLiteral("BaseFolder Node Access error"));
            return;
        }
        XmlPrefClass::SetAttribute(node, QStringLiteral("workingPeriod"), period);
        savePreferences();
        MainStatusLabel->clear();
    } catch (const std::exception& e) {
        qWarning("MainWindow period: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// Buttons

void MainWindow::DisplayButton_Pressed()
{
    // An open window for the selected period is brought forward; otherwise one is made with its
    // date bounds (not plain) and tracked.
    if (DealPeriodPopupMenu->currentIndex() < 0)
        return;
    const QString period = DealPeriodPopupMenu->currentText();
    DealPeriodWindowBase* window = GetPeriodWindow(period);
    if (!window) {
        window = newPeriodWindow(BaseFolderPath->text(), period, false);
        if (!window)
            return;
        addPeriodWindow(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::ResetButton_Pressed()
{
    // Only the inputs and the drop are cleared. The period, type and LastRegData stay, so
    // re-entering the last stored deal is still refused.
    DealingDate->clear();
    DealingNameField->clear();
    DealingPartnerField->clear();
    DealingPriceField->clear();
    DealingRemarkField->clear();
    DropFilePathLabel->clear();
    DropFilePathLabel->setToolTip(QString());
    DropCanvas->SetBackdrop(QPixmap());
    MainStatusLabel->clear();
}

void MainWindow::ManageDealPeriodButton_Pressed()
{
    // The manager rebuilds the period menu itself when it saves (PeriodsSaved).
    if (BaseFolderPath->text().isEmpty())
        return;
    try {
        m_app.OpenPeriodManager(BaseFolderPath->text());
    } catch (const std::exception& e) {
        qWarning("MainWindow period management: %s", e.what());
    }
}

void MainWindow::DealPartnerButton_Pressed() { DealForm::PickPartnerInto(m_app, this, DealingPartnerField); }

void MainWindow::OCRButton_Pressed() { runOcr(); }

void MainWindow::runOcr()
{
    // m_ocrRunning is one flag shared by the button and the key route, so both go through the same
    // run state.
    DealForm::RunOcr(m_app, m_ocrRunning, DropFilePathLabel->text(), RunProgressWheel, MainStatusLabel, "MainWindow");
}

// ---------------------------------------------------------------------------
// Registration

void MainWindow::RegisterButton_Pressed()
{
    try {
        // Any exception from the registration ends up as the status text.
        registerDeal();
    } catch (const std::exception& e) {
        MainStatusLabel->setText(QString::fromUtf8(e.what()));
    }
}

void MainWindow::registerDeal()
{
    auto show = [this](const QString& text) { MainStatusLabel->setText(text); };
    DealInput input;
    // An unselected menu gives an empty period or type, and CheckInput judges that.
    input.period = DealPeriodPopupMenu->currentIndex() >= 0 ? DealPeriodPopupMenu->currentText() : QString();
    input.dealType = DealTypePopupMenu->currentIndex() >= 0 ? DealTypePopupMenu->currentText() : QString();
    input.dealDate = DealingDate->text();
    input.nameText = DealingNameField->text();
    input.partnerText = DealingPartnerField->text();
    input.priceText = DealingPriceField->text();
    input.remarkText = DealingRemarkField->text();
    input.document = DropFilePathLabel->text();

    // CheckInput turns the raw texts into a cleaned deal or a refusal; a refusal is shown and
    // nothing is stored.
    const CheckedDeal checked = m_app.dealEntry().CheckInput(input);
    if (!checked.ok())
        return notify(checked.refusal);

    // Registered before: the user may search it, go on, or stop. The check
    // copies the document once; the copy is what is stored, and it goes when
    // the press ends without storing it.
    const RegistrationCheck check = m_app.dealEntry().CheckRegistered(input.period, checked.deal);
    if (!check.ok())
        return notify(check.refusal);
    // From here on the check's deal is used, whose document is the copy the store takes, both for
    // the repeat test and for storing.
    const DealFields& deal = check.deal;
    if (check.registered) {
        const QString message = check.isFolder ? QStringLiteral("ドロップしたフォルダは既に登録されています")
                                               : QStringLiteral("ドロップした画像は既に登録されています");
        const QString answer = m_app.Ui()->ThreeButtonDialog(
            message, QString(), QStringLiteral("検索"), UiServices::StandardCancelCaption(), QStringLiteral("続行"));
        // "検索" shows those deals in the period's window and stores nothing;
        // the cancel button, Esc, the close box and anything unforeseen store
        // nothing either. Only "続行" goes on.
        if (answer == QStringLiteral("検索"))
            return showDealsInPeriodWindow(input.period, check.records, BaseFolderPath->text());
        if (answer != QStringLiteral("続行"))
            return;
    }

    // The base folder is read as the data layer reads it; the same value is kept by Remember and
    // compared next time.
    const QString baseFolder = m_app.GetBaseFolderPath();
    // A deal that matches the last stored one in folder, period and every field is refused with a
    // beep. This test comes after the registered-before dialog.
    if (LastRegData && LastRegData->IsSameAsNewData(baseFolder, input.period, deal)) {
        m_app.Ui()->Beep();
        return show(QStringLiteral("前回登録したデータと同じです"));
    }

    const StoredDeal stored = m_app.dealEntry().StoreNewDeal(input.period, deal);
    if (!stored.ok())
        return notify(stored.outcome);

    // Matching period windows are bounded to the new deal's date and searched again, so they show
    // it.
    SetSearchDateOfPeriodWindow(input.period, deal.dealDate);
    ReFreshPeriodWindow(input.period, QString(), BaseFolderPath->text());
    // Made on the first successful store after an opening.
    if (!LastRegData)
        LastRegData = std::make_unique<LastRegDataClass>();
    // The deal is remembered only after a successful store, so a failed store never blocks a retry
    // of the same deal.
    LastRegData->Remember(baseFolder, input.period, deal);
    show(QStringLiteral("登録しました"));
}

// Every notice goes through DealForm::Notify, with the status label as its place of display.
void MainWindow::notify(const EntryNotice& notice) { DealForm::Notify(m_app, MainStatusLabel, notice); }
