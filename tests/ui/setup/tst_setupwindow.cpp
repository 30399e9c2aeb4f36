// The settings window, opened from the registration window's menu: its design,
// its keys, loading and saving through the real preferences file, the
// document-type list with its name dialog, the certificate password and the
// time-stamping settings reaching a registration.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "core/FileTypes.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/XmlPrefClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/ListHeadings.h"
#include "ui/registration/MainWindow.h"
#include "ui/setup/DocTypeInputDialog.h"
#include "ui/setup/SetupWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <libxml/tree.h>
#include <memory>

using TestEnv::ReadFile;
using TestEnv::WriteFile;

namespace {

// The nodes the first run writes beside those of the fixture.
const QString kSettingsNodes = WindowFixture::ledgerNode() + "<AllPeriodsWindow SearchOrder=\"asc\"/>\n"
    + "<OCR><Setup workingDirectory=\"/opt/ocr\" processLib=\"liblept.so.5\" mainLib=\"libtesseract.so.5\" "
      "tessdata=\"/usr/share/tesseract-ocr/5/tessdata\" languages=\"eng+jpn\"/>"
      "<Output filename=\"OCRout.txt\" encoding=\"UTF8\"/></OCR>\n";

// The first-run document types in their order, as DealKindList and the registration window's type
// menu show them.
const QStringList kDefaultTypes { "領収書", "納品書", "請求書", "その他" };
// Prefix of the message for a failed write; the cause follows it.
const QString kWriteFailed = QStringLiteral("設定ファイルを書き込めませんでした: ");
// The whole message when no installation configuration is found for enciphering the password.
const QString kNoInstallConfig = QStringLiteral("パスワードを暗号化できません（インストール設定がありません）");

// The preferences every test starts from.
WindowPrefs settingsPrefs(const QString& extraNodes = {})
{
    // One period, time stamping off with no certificate path or password, and kSettingsNodes
    // followed by any extra nodes.
    return { .periods = { { WindowFixture::kPeriod, "2024-01-01", "2024-12-31" } },
        .timeStamp = { .enable = false, .pfxPath = {}, .pfxPassword = {}, .tsaUrl = "http://tsa.example/" },
        .extraNodes = kSettingsNodes + extraNodes };
}

// The attribute of a node of the preferences file as it is on disk.
QString storedAttribute(const QString& node, const QString& attribute)
{
    // Reads the file through a fresh XmlPrefClass, not the app's document in memory, so the checks
    // see exactly what a save wrote. An unreadable file gives a marker that no expected value
    // equals, so comparisons fail with a readable value.
    XmlPrefClass pref;
    if (pref.LoadPreference() != 0)
        return QStringLiteral("<unreadable>");
    return XmlPrefClass::Attribute(pref.GetNode(node), attribute);
}

// The texts of the DocType children of the preferences file on disk.
QStringList storedTypes()
{
    // Each child is given as "element:text", so a child written under the wrong element name shows
    // in the comparison too.
    XmlPrefClass pref;
    if (pref.LoadPreference() != 0)
        return { QStringLiteral("<unreadable>") };
    QStringList out;
    for (xmlNodePtr child : XmlPrefClass::ChildElements(pref.GetNode(QStringLiteral("DocType"))))
        out << XmlPrefClass::NodeName(child) + QLatin1Char(':') + XmlPrefClass::NodeText(child);
    return out;
}

// Builds storedTypes' form for the expected names, for example "領収書" becomes "Type:領収書".
QStringList asTypeElements(const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        out << QStringLiteral("Type:") + name;
    return out;
}

} // namespace

// Every slot opens the settings window from the registration window's menu through runSetup. The
// fixture's fake UI services run the modal loops from a queue of scripts, record messages, beeps
// and file-dialog requests, and hand out queued file choices.
class TestSetupWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void design();
    void tabOrderAndKeys();
    void oneWindowAtATime();
    void opensWithStoredValues_data();
    void opensWithStoredValues();
    void saveStoresEveryControl();
    void closingDiscardsEdits_data();
    void closingDiscardsEdits();
    void failedSaveKeepsWindowOpen();
    void missingInstallationRefusesPassword();

    void addType_data();
    void addType();
    void emptyTypeNameRefused();
    void typeDialogByKeys();
    void removeType();
    void reorderByDrop();

    void passwordMaskedAndRoundTrip();
    void undecipherablePasswordKept();
    void pfxButton();
    void pfxDialogFolder();

    void pastedUnwritableTextRefused_data();
    void pastedUnwritableTextRefused();

    void timeStampingReachesRegistration();

private:
    // Opens the settings window from the registration window's menu and runs
    // act on it, shown, while its modal run lasts. Gives the run's result.
    int runSetup(const std::function<void(SetupWindow&)>& act);
    // The next type-name dialog: types text and ends it as how says ("ok",
    // "cancel", "escape", "return", "close").
    void answerTypeDialog(const QString& text, const QString& how);
    // The installation passphrase read in initTestCase, used to decipher the stored certificate
    // passwords.
    QString passphrase() const { return m_passphrase; }
    // Starts the built program, unattended, on the preferences file as it is
    // now and ends it again: empty when it got past loading them to its
    // registration window (whose opening makes the working period's database,
    // taken away first), else what it said.
    QString programStartFailure();

    // Started on first use by timeStampingReachesRegistration and stopped in cleanupTestCase.
    std::unique_ptr<TestTsa> m_tsa;
    QString m_passphrase;
};

// Isolation comes first, so every configuration and preferences path below points into the test
// root. A failing QVERIFY here stops the whole run.
void TestSetupWindow::initTestCase()
{
    TestEnv::Isolate();
    // No system-wide installation: the user's configuration, made here, holds the passphrase.
    InstallSecrets::SetSystemConfigPath(TestEnv::Root() + "/no-system/kestrovan.conf");
    const InstallSecrets secrets = InstallSecrets::Load();
    QVERIFY2(secrets.ok(), qPrintable(secrets.error));
    // Kept so the checks can decipher what a save enciphered with the same passphrase.
    m_passphrase = secrets.passphrase;
    newAppWithKey(QStringLiteral("setup-window-test-key"));
    // Capturing starts last, so every later log line is checked in cleanup for typed passwords.
    TestEnv::CaptureMessages();
}

void TestSetupWindow::cleanupTestCase()
{
    TestEnv::StopCapturingMessages();
    if (m_tsa)
        m_tsa->Stop();
}

// Messages are cleared so that cleanup judges only this test's lines. After the preferences are
// written, openWindow makes the registration window whose menu item opens the settings window.
void TestSetupWindow::init()
{
    QVERIFY(startTest());
    TestEnv::CapturedMessages().clear();
    QVERIFY(usePrefs(settingsPrefs()));
    openWindow();
}

// No settings window may outlive its test; every slot must end its modal run.
void TestSetupWindow::cleanup()
{
    QCOMPARE(SetupWindow::OpenInstance(), nullptr);
    // Whatever a test typed as a password never shows up in a log line or a message.
    for (const QString& line : std::as_const(TestEnv::CapturedMessages()))
        QVERIFY2(!line.contains("secret-"), qPrintable(line));
    for (const QString& message : std::as_const(m_ui.messages))
        QVERIFY2(!message.contains("secret-"), qPrintable(message));
    endTest();
}

// The act is queued as a modal script, and the menu item is triggered; the fake's modal run then
// calls the script, which fills outcome with its result. qFail records the failure without
// returning, so a window that never ran still gives -1.
int TestSetupWindow::runSetup(const std::function<void(SetupWindow&)>& act)
{
    const int runsBefore = m_ui.modalRuns;
    // Ahead of the scripts for the dialogs the window itself runs.
    const auto outcome = scriptModal<SetupWindow>(act, ModalScriptPlace::First);
    m_win->SetupItem()->trigger();
    if (!outcome->has_value())
        QTest::qFail("the settings window did not run", __FILE__, __LINE__);
    if (m_ui.modalRuns <= runsBefore)
        QTest::qFail("no modal run", __FILE__, __LINE__);
    return outcome->value_or(-1);
}

// Queues a script for the next modal run. The negative codes -1 (not the type dialog), -2 (not
// fresh) and -3 (never shown) become the run's result, apart from QDialog's 0 and 1.
void TestSetupWindow::answerTypeDialog(const QString& text, const QString& how)
{
    m_ui.modalScripts.enqueue([text, how](QDialog& dialog) {
        auto* d = qobject_cast<DocTypeInputDialog*>(&dialog);
        if (!d)
            return -1;
        // A fresh dialog each time: the field starts empty, the answer false.
        if (!d->TypeNameField->text().isEmpty() || d->DialogAns)
            return -2;
        d->show();
        if (!QTest::qWaitForWindowExposed(d))
            return -3;
        DialogTest::typeText(d->TypeNameField, text);
        if (how == "ok")
            QTest::mouseClick(d->OKButton, Qt::LeftButton);
        else if (how == "cancel")
            QTest::mouseClick(d->CancelButton, Qt::LeftButton);
        else if (how == "return")
            QTest::keyClick(d->TypeNameField, Qt::Key_Return);
        else if (how == "escape")
            QTest::keyClick(d->TypeNameField, Qt::Key_Escape);
        else
            d->close();
        // Accepted only when OK or Return ended the dialog with a name.
        return d->result();
    });
}

// ---------------------------------------------------------------------------
// The window

void TestSetupWindow::design()
{
    runSetup([](SetupWindow& w) {
        QCOMPARE(w.objectName(), QStringLiteral("SetupWindow"));
        QCOMPARE(w.windowTitle(), QStringLiteral("環境設定"));
        QCOMPARE(w.size(), QSize(542, 423));
        QCOMPARE(w.minimumSize(), QSize(542, 423));
        QCOMPARE(w.maximumSize(), QSize(542, 423));
        QVERIFY(w.isModal());
        // The window has a close box but neither a minimise nor a maximise button.
        const Qt::WindowFlags flags = w.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        // Fields are filled at opening, so only captions are compared.
        const QList<DesignControl> controls {
            { "DealKindList", { 0, 0, 174, 344 }, nullptr },
            { "CloseButton", { 81, 382, 80, 22 }, "閉じる" },
            { "SaveButton", { 393, 382, 80, 22 }, "保存" },
            { "AddButton", { 9, 347, 38, 22 }, "\uFF0B" },
            { "RemoveButton", { 50, 347, 38, 22 }, "\u30FC" },
            { "Separator1", { 173, 0, 15, 347 }, nullptr },
            { "PeriodWinSearchOrderCheck", { 206, 23, 103, 20 }, "検索結果を降順" },
            { "PeriodWinStartCheck", { 206, 45, 152, 20 }, "起動時に表示する" },
            { "Label2", { 193, 6, 152, 20 }, "期間ウインドウ" },
            { "AllPeriodWinSearchOrderCheck1", { 346, 23, 103, 20 }, "検索結果を降順" },
            { "Label3", { 340, 6, 152, 20 }, "全期間ウインドウ" },
            { "Label1", { 193, 73, 111, 20 }, "OCR設定" },
            { "OCREncodePopupMenu", { 414, 99, 110, 22 }, nullptr },
            { "OCRTextFileNameField", { 214, 99, 198, 22 }, nullptr },
            { "WorkingDirectoryField", { 254, 127, 268, 22 }, nullptr },
            { "WorkLabel", { 214, 126, 43, 20 }, "Work\uFF1A" },
            { "ProcessLibraryPathField", { 285, 151, 237, 22 }, nullptr },
            { "WorkLabel1", { 214, 150, 68, 20 }, "Process lib\uFF1A" },
            { "MainLibraryPathField", { 271, 174, 251, 22 }, nullptr },
            { "WorkLabel2", { 214, 173, 55, 20 }, "Main lib\uFF1A" },
            { "TessDataPathField", { 270, 198, 252, 22 }, nullptr },
            { "WorkLabel3", { 214, 197, 55, 20 }, "tessdata\uFF1A" },
            { "LanguagesField", { 282, 222, 240, 22 }, nullptr },
            { "WorkLabel4", { 214, 221, 66, 20 }, "Languages\uFF1A" },
            { "Label4", { 193, 256, 111, 20 }, "タイムスタンプ設定" },
            { "PfxFilePathField", { 241, 278, 245, 22 }, nullptr },
            { "PfxLabel", { 211, 278, 31, 20 }, "Pfx\uFF1A" },
            { "pfxButton", { 488, 278, 31, 22 }, "参照" },
            { "EnableTimeStampCheck", { 349, 257, 152, 20 }, "有効" },
            { "PfxPasswordField", { 269, 303, 249, 22 }, nullptr },
            { "PfxPasswordLabel", { 211, 303, 57, 20 }, "パスワード\uFF1A" },
            { "TSAUrlField", { 269, 328, 248, 22 }, nullptr },
            { "TSAUrlLabel", { 211, 328, 57, 20 }, "TSA URL\uFF1A" },
        };
        // Guards the count that the named-children check below compares against.
        QCOMPARE(controls.size(), qsizetype(33));
        // Where the font needs more room than the design gives a caption, the
        // label shows it whole and its field gives up the room on its left,
        // keeping its right edge; everything else keeps its fixed place.
        const QList<std::pair<const char*, const char*>> captionRows { { "WorkLabel", "WorkingDirectoryField" },
            { "WorkLabel1", "ProcessLibraryPathField" }, { "WorkLabel2", "MainLibraryPathField" },
            { "WorkLabel3", "TessDataPathField" }, { "WorkLabel4", "LanguagesField" },
            { "PfxLabel", "PfxFilePathField" }, { "PfxPasswordLabel", "PfxPasswordField" },
            { "TSAUrlLabel", "TSAUrlField" } };
        // The design lambda returns a reference into this copy, so widening an entry changes what
        // is compared. A name missing from the design aborts the run with qFatal.
        QList<DesignControl> expected = controls;
        const auto design = [&](const char* name) -> QRect& {
            for (DesignControl& c : expected) {
                if (qstrcmp(c.name, name) == 0)
                    return c.geometry;
            }
            qFatal("no design for %s", name);
        };
        // Suppose WorkLabel grows from 43 to 50 at its designed place. WorkingDirectoryField's
        // right edge stays at 254+268-1=521 while its x moves right, so the expected label width
        // becomes 50 and setLeft moves the field's left edge but keeps 521.
        for (const auto& [labelName, fieldName] : captionRows) {
            auto* label = w.findChild<QLabel*>(labelName);
            auto* field = w.findChild<QLineEdit*>(fieldName);
            QVERIFY(label && field);
            // Whatever the font, every caption must fit its label whole.
            QVERIFY2(label->sizeHint().width() <= label->width(), labelName);
            QRect& labelDesign = design(labelName);
            QRect& fieldDesign = design(fieldName);
            // The design lets some labels reach under their field by a few
            // pixels; a label that grew never does.
            if (label->width() > labelDesign.width())
                QVERIFY2(label->geometry().right() < field->geometry().left(), labelName);
            // Only growth that keeps the label's place and the field's right edge is written into
            // the expected design; any other shift still shows as a difference.
            if (label->width() > labelDesign.width() && label->geometry().topLeft() == labelDesign.topLeft()
                && field->geometry().right() == fieldDesign.right() && field->x() > fieldDesign.x()) {
                labelDesign.setWidth(label->width());
                fieldDesign.setLeft(field->x());
            }
        }
        // Check boxes may only widen in place, and only as far as their text needs.
        for (const char* boxName :
            { "PeriodWinSearchOrderCheck", "PeriodWinStartCheck", "AllPeriodWinSearchOrderCheck1" }) {
            auto* box = w.findChild<QCheckBox*>(boxName);
            QVERIFY(box);
            QVERIFY2(box->sizeHint().width() <= box->width(), boxName);
            QRect& boxDesign = design(boxName);
            if (box->width() > boxDesign.width() && box->pos() == boxDesign.topLeft())
                boxDesign.setWidth(box->width());
        }
        // Widening the period window's box must stop short of the all-periods box beside it.
        QVERIFY(w.findChild<QWidget*>("PeriodWinSearchOrderCheck")->geometry().right()
            < w.findChild<QWidget*>("AllPeriodWinSearchOrderCheck1")->x());
        const QString differences = WindowFixture::designDifferences(w, expected);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));
        // No control beyond the design's.
        qsizetype named = 0;
        for (const QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            named += child->objectName().isEmpty() ? 0 : 1;
        QCOMPARE(named, controls.size());

        QVERIFY(qobject_cast<QFrame*>(w.Separator1));
        QCOMPARE(w.Separator1->frameShape(), QFrame::VLine);
        QCOMPARE(w.PfxPasswordField->echoMode(), QLineEdit::Password);
        // With no default button, Return inside the modal window presses nothing; tabOrderAndKeys
        // checks this with real keys.
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
        }
        for (QCheckBox* c : w.findChildren<QCheckBox*>())
            QVERIFY(c->isEnabled());

        // The list: one centred column under a light blue heading, rows 30
        // high, one selectable row, no tree decoration, no horizontal bar.
        QTreeWidget* list = w.DealKindList;
        QCOMPARE(list->columnCount(), 1);
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("取引種別"));
        QVERIFY(!list->header()->isHidden());
        QVERIFY(list->header()->sectionResizeMode(0) != QHeaderView::Interactive);
        QVERIFY(!list->header()->sectionsMovable());
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(!list->rootIsDecorated());
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(!list->isSortingEnabled());
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(listRows(list), kDefaultTypes);
        // Row height comes from the list's own setting, not the font.
        QCOMPARE(list->visualItemRect(list->topLevelItem(0)).height(), 30);
        QCOMPARE(list->topLevelItem(0)->data(0, Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
            int(Qt::AlignHCenter));
        // Pixels 3 in from the top-left and 4 in from the bottom-right show the heading is filled
        // edge to edge in the one colour.
        const QImage heading = list->header()->grab().toImage();
        QCOMPARE(QColor(heading.pixel(3, 3)), LightBlueHeaderView::HeadingColour);
        QCOMPARE(QColor(heading.pixel(heading.width() - 4, heading.height() - 4)), LightBlueHeaderView::HeadingColour);

        // One row selected at a time, also when the user tries for two.
        list->topLevelItem(0)->setSelected(true);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
            list->visualItemRect(list->topLevelItem(2)).center());
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().first()->text(0), QStringLiteral("請求書"));

        // Closing ends the modal run that runSetup waits for.
        w.close();
    });
}

// Tab visits the design's order and never the OCR result name or encoding;
// Return and Esc press nothing and close nothing, wherever the focus is.
void TestSetupWindow::tabOrderAndKeys()
{
    // The bytes of the preferences file before any key is pressed, compared once the window has
    // closed.
    const QByteArray fileBefore = ReadFile(XmlPrefClass::PreferenceFilePath());
    QSignalSpy saved(m_app.get(), &App::DocTypesSaved);
    runSetup([&](SetupWindow& w) {
        // Key clicks only move focus in an active window.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QList<QWidget*> order { w.DealKindList, w.CloseButton, w.SaveButton, w.AddButton, w.RemoveButton,
            w.PeriodWinSearchOrderCheck, w.PeriodWinStartCheck, w.AllPeriodWinSearchOrderCheck1,
            w.WorkingDirectoryField, w.ProcessLibraryPathField, w.MainLibraryPathField, w.TessDataPathField,
            w.LanguagesField, w.PfxFilePathField, w.pfxButton, w.EnableTimeStampCheck, w.PfxPasswordField,
            w.TSAUrlField };
        w.DealKindList->setFocus();
        QTRY_VERIFY(w.DealKindList->hasFocus());
        // The 18 presses go once round the chain: i % 18 sends the last Tab from TSAUrlField back
        // to DealKindList.
        for (int i = 1; i <= order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* expected = order.at(i % order.size());
            QVERIFY2(QApplication::focusWidget() == expected,
                qPrintable(QStringLiteral("after %1: %2")
                               .arg(order.at(i - 1)->objectName(),
                                   QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                               : QStringLiteral("none"))));
        }
        QVERIFY(!(w.OCRTextFileNameField->focusPolicy() & Qt::TabFocus));
        QVERIFY(!(w.OCREncodePopupMenu->focusPolicy() & Qt::TabFocus));

        // A ticked box tells a pressed Save (or a pressed Close) apart from nothing.
        w.EnableTimeStampCheck->setChecked(true);
        for (QWidget* target : { static_cast<QWidget*>(w.SaveButton), static_cast<QWidget*>(w.CloseButton),
                 static_cast<QWidget*>(w.TSAUrlField), static_cast<QWidget*>(w.DealKindList) }) {
            target->setFocus();
            QTRY_VERIFY(target->hasFocus());
            // Key_Enter is the keypad key, checked alongside Return.
            for (Qt::Key key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
                QTest::keyClick(target, key);
                QVERIFY2(w.isVisible(), qPrintable(target->objectName()));
            }
        }
        QCOMPARE(saved.size(), 0);
        // Still off, so no key saved the ticked box.
        QCOMPARE(m_app->tsaEnable, false);
        w.close();
    });
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), fileBefore);
}

// The menu item while the window is open brings no second window; a closed
// window is gone.
void TestSetupWindow::oneWindowAtATime()
{
    // The guarded pointer becomes null once the closed window has been deleted.
    QPointer<SetupWindow> first;
    runSetup([&](SetupWindow& w) {
        first = &w;
        QCOMPARE(SetupWindow::OpenInstance(), &w);
        const int runs = m_ui.modalRuns;
        // A second trigger while the window is open must start no new modal run and leave the same
        // instance.
        m_win->SetupItem()->trigger();
        QCOMPARE(m_ui.modalRuns, runs);
        QCOMPARE(SetupWindow::OpenInstance(), &w);
        int windows = 0;
        // Counts settings windows among all top-level widgets, hidden ones included.
        for (QWidget* top : QApplication::topLevelWidgets())
            windows += qobject_cast<SetupWindow*>(top) ? 1 : 0;
        QCOMPARE(windows, 1);
        w.close();
    });
    QVERIFY(first.isNull());
    QCOMPARE(SetupWindow::OpenInstance(), nullptr);
}

void TestSetupWindow::opensWithStoredValues_data()
{
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QList<bool>>("ticks"); // period order, period start-up, all-periods order, time stamping
    QTest::addColumn<QStringList>("ocr"); // the five OCR fields, then the result file's name
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QStringList>("types");

    QTest::newRow("first-run values") << kSettingsNodes << false << QList<bool> { false, false, false, false }
                                      << QStringList { "/opt/ocr", "liblept.so.5", "libtesseract.so.5",
                                             "/usr/share/tesseract-ocr/5/tessdata", "eng+jpn", "OCRout.txt" }
                                      << "UTF8" << kDefaultTypes;
    // Upper- and mixed-case "DESC", "ON" and "Desc" all read as ticked. The stored encoding
    // "shift-jis" selects the "ShiftJIS" entry.
    QTest::newRow("everything set") << WindowFixture::ledgerNode("DESC", "ON")
            + "<AllPeriodsWindow SearchOrder=\"Desc\"/>\n"
            + "<OCR><Setup workingDirectory=\"/w\" processLib=\"p.so\" mainLib=\"m.so\" tessdata=\"/t\" "
              "languages=\"jpn\"/><Output filename=\"結果.txt\" encoding=\"shift-jis\"/></OCR>\n"
                                    << true << QList<bool> { true, true, true, true }
                                    << QStringList { "/w", "p.so", "m.so", "/t", "jpn", "結果.txt" } << "ShiftJIS"
                                    << kDefaultTypes;
}

void TestSetupWindow::opensWithStoredValues()
{
    QFETCH(QString, nodes);
    QFETCH(bool, enable);
    QFETCH(QList<bool>, ticks);
    QFETCH(QStringList, ocr);
    QFETCH(QString, encoding);
    QFETCH(QStringList, types);
    // Replaces the preferences init wrote, with a certificate path and no stored password, so the
    // password field opens empty.
    QVERIFY(usePrefs({ .periods = { { kPeriod, "2024-01-01", "2024-12-31" } },
        .timeStamp = { .enable = enable, .pfxPath = "/certs/me.pfx", .pfxPassword = {}, .tsaUrl = "http://tsa/" },
        .extraNodes = nodes }));
    runSetup([&](SetupWindow& w) {
        QCOMPARE(listRows(w.DealKindList), types);
        QCOMPARE((QList<bool> { w.PeriodWinSearchOrderCheck->isChecked(), w.PeriodWinStartCheck->isChecked(),
                     w.AllPeriodWinSearchOrderCheck1->isChecked(), w.EnableTimeStampCheck->isChecked() }),
            ticks);
        QCOMPARE((QStringList { w.WorkingDirectoryField->text(), w.ProcessLibraryPathField->text(),
                     w.MainLibraryPathField->text(), w.TessDataPathField->text(), w.LanguagesField->text(),
                     w.OCRTextFileNameField->text() }),
            ocr);
        // The encoding menu offers these two entries whatever was stored.
        QCOMPARE(listRows(w.OCREncodePopupMenu), (QStringList { "UTF8", "ShiftJIS" }));
        QCOMPARE(w.OCREncodePopupMenu->currentText(), encoding);
        QCOMPARE(w.PfxFilePathField->text(), QStringLiteral("/certs/me.pfx"));
        QCOMPARE(w.PfxPasswordField->text(), QString());
        QCOMPARE(w.TSAUrlField->text(), QStringLiteral("http://tsa/"));
        w.close();
    });
}

// Every control reaches the file; the registration window's type menu and
// time stamping follow at once; the next opening shows what was saved.
void TestSetupWindow::saveStoresEveryControl()
{
    // Counts emissions of the app's signal for saved document types; one per successful save.
    QSignalSpy saved(m_app.get(), &App::DocTypesSaved);
    const int result = runSetup([&](SetupWindow& w) {
        w.PeriodWinSearchOrderCheck->setChecked(true);
        w.PeriodWinStartCheck->setChecked(true);
        w.AllPeriodWinSearchOrderCheck1->setChecked(true);
        const QList<QLineEdit*> fields { w.WorkingDirectoryField, w.ProcessLibraryPathField, w.MainLibraryPathField,
            w.TessDataPathField, w.LanguagesField, w.OCRTextFileNameField, w.PfxFilePathField, w.TSAUrlField };
        const QStringList texts { "/ocr work", "liblept.so.6", "libtesseract.so.6", "/data/tess", "jpn+jpn_vert",
            "出力.txt", "/home/u/証明書.pfx", "https://tsa.example/ts" };
        // Each field is cleared first, so the typed text is the whole value.
        for (int i = 0; i < fields.size(); ++i) {
            fields[i]->clear();
            DialogTest::typeText(fields[i], texts[i]);
        }
        w.OCREncodePopupMenu->setCurrentIndex(1);
        w.EnableTimeStampCheck->setChecked(true);
        // Selects the second row, "納品書", for removal.
        w.DealKindList->topLevelItem(1)->setSelected(true);
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
        // A successful save closes the window as the end of its modal run.
        QVERIFY(!w.isVisible());
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(saved.size(), 1);
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('|')));
    QCOMPARE(m_app->tsaEnable, true);
    const QStringList expectedTypes { "領収書", "請求書", "その他" };
    // The registration window's type menu follows the saved list without reopening anything.
    QCOMPARE(listRows(m_win->DealTypePopupMenu), expectedTypes);

    QCOMPARE(storedTypes(), asTypeElements(expectedTypes));
    // Ticks are stored in lower case whatever case was read at opening.
    QCOMPARE(storedAttribute("DealPeriodWindow", "SearchOrder"), QStringLiteral("desc"));
    QCOMPARE(storedAttribute("DealPeriodWindow", "Startup"), QStringLiteral("on"));
    QCOMPARE(storedAttribute("AllPeriodsWindow", "SearchOrder"), QStringLiteral("desc"));
    QCOMPARE(storedAttribute("TimeStamp", "enable"), QStringLiteral("true"));
    QCOMPARE(storedAttribute("TimeStamp", "pfxpath"), QStringLiteral("/home/u/証明書.pfx"));
    QCOMPARE(storedAttribute("TimeStamp", "tsaurl"), QStringLiteral("https://tsa.example/ts"));
    // Owner read and write only, since the file can hold the enciphered password.
    QCOMPARE(TestEnv::FileMode(XmlPrefClass::PreferenceFilePath()), 0600);

    // A fresh window reading the same file shows every saved value.
    runSetup([&](SetupWindow& w) {
        QCOMPARE(listRows(w.DealKindList), expectedTypes);
        QVERIFY(w.PeriodWinSearchOrderCheck->isChecked());
        QVERIFY(w.PeriodWinStartCheck->isChecked());
        QVERIFY(w.AllPeriodWinSearchOrderCheck1->isChecked());
        QCOMPARE(w.WorkingDirectoryField->text(), QStringLiteral("/ocr work"));
        QCOMPARE(w.ProcessLibraryPathField->text(), QStringLiteral("liblept.so.6"));
        QCOMPARE(w.MainLibraryPathField->text(), QStringLiteral("libtesseract.so.6"));
        QCOMPARE(w.TessDataPathField->text(), QStringLiteral("/data/tess"));
        QCOMPARE(w.LanguagesField->text(), QStringLiteral("jpn+jpn_vert"));
        QCOMPARE(w.OCRTextFileNameField->text(), QStringLiteral("出力.txt"));
        QCOMPARE(listRows(w.OCREncodePopupMenu), (QStringList { "UTF8", "ShiftJIS" }));
        QCOMPARE(w.OCREncodePopupMenu->currentText(), QStringLiteral("ShiftJIS"));
        QVERIFY(w.EnableTimeStampCheck->isChecked());

        // Cleared again, time stamping goes off at once.
        w.EnableTimeStampCheck->setChecked(false);
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    QCOMPARE(m_app->tsaEnable, false);
    QCOMPARE(storedAttribute("TimeStamp", "enable"), QStringLiteral("false"));
    QCOMPARE(saved.size(), 2);
}

void TestSetupWindow::closingDiscardsEdits_data()
{
    QTest::addColumn<QString>("how");
    // The row names say how the window is closed; the column selects the button or the close box.
    QTest::newRow("閉じる") << "button";
    QTest::newRow("close box") << "box";
}

void TestSetupWindow::closingDiscardsEdits()
{
    QFETCH(QString, how);
    const QByteArray fileBefore = ReadFile(XmlPrefClass::PreferenceFilePath());
    const QByteArray documentBefore = TestEnv::DocumentText(m_app->XmlPref->Document());
    const QStringList menuBefore = listRows(m_win->DealTypePopupMenu);
    QSignalSpy saved(m_app.get(), &App::DocTypesSaved);
    // Answer for the dialog that the "＋" press below opens.
    answerTypeDialog("見積書", "ok");
    const int result = runSetup([&](SetupWindow& w) {
        QTest::mouseClick(w.AddButton, Qt::LeftButton);
        // The added name is in the list while the window is open, so closing has an edit to
        // discard.
        QCOMPARE(listRows(w.DealKindList).size(), 5);
        w.DealKindList->topLevelItem(0)->setSelected(true);
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        w.EnableTimeStampCheck->setChecked(true);
        w.PeriodWinStartCheck->setChecked(true);
        w.LanguagesField->setText("deu");
        DialogTest::typeText(w.PfxPasswordField, "secret-unsaved");
        if (how == "button")
            QTest::mouseClick(w.CloseButton, Qt::LeftButton);
        else
            w.close();
        QVERIFY(!w.isVisible());
        // A closed window keeps no password.
        QCOMPARE(w.PfxPasswordField->text(), QString());
    });
    // Both ways of closing end the run rejected.
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), fileBefore);
    // Neither the file nor the app's document in memory took any of the edits.
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), documentBefore);
    QCOMPARE(m_app->tsaEnable, false);
    QCOMPARE(listRows(m_win->DealTypePopupMenu), menuBefore);
    // A new opening shows the values from the file, not the discarded edits.
    runSetup([](SetupWindow& w) {
        QCOMPARE(listRows(w.DealKindList), kDefaultTypes);
        QVERIFY(!w.EnableTimeStampCheck->isChecked());
        QCOMPARE(w.LanguagesField->text(), QStringLiteral("eng+jpn"));
        w.close();
    });
}

// The file cannot be written (a folder stands at its path): the message, the
// window open with the user's edits, nothing changed in memory; once the
// cause is gone the same window saves.
void TestSetupWindow::failedSaveKeepsWindowOpen()
{
    const QByteArray documentBefore = TestEnv::DocumentText(m_app->XmlPref->Document());
    const QString prefFile = XmlPrefClass::PreferenceFilePath();
    QSignalSpy saved(m_app.get(), &App::DocTypesSaved);
    const int result = runSetup([&](SetupWindow& w) {
        // A non-empty folder now stands at the file's path, so writing the file fails.
        QVERIFY(QFile::remove(prefFile));
        QVERIFY(QDir().mkpath(prefFile));
        QVERIFY(WriteFile(prefFile + "/keep", "x"));

        w.EnableTimeStampCheck->setChecked(true);
        // The fourth row is "その他", so the list keeps the first three defaults.
        w.DealKindList->topLevelItem(3)->setSelected(true);
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        DialogTest::typeText(w.PfxPasswordField, "secret-pw");
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);

        QCOMPARE(m_ui.messages.size(), 1);
        QVERIFY2(m_ui.messages.first().startsWith(kWriteFailed), qPrintable(m_ui.messages.first()));
        QVERIFY(w.isVisible());
        QCOMPARE(saved.size(), 0);
        // Time stamping, the app's document and the registration menu all stay as before the
        // failed save.
        QCOMPARE(m_app->tsaEnable, false);
        QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), documentBefore);
        QCOMPARE(listRows(m_win->DealTypePopupMenu), kDefaultTypes);
        // The window keeps every edit, the typed password included.
        QCOMPARE(listRows(w.DealKindList), kDefaultTypes.mid(0, 3));
        QVERIFY(w.EnableTimeStampCheck->isChecked());
        QCOMPARE(w.PfxPasswordField->text(), QStringLiteral("secret-pw"));

        // With the folder gone, the same window saves the same edits.
        QVERIFY(QDir(prefFile).removeRecursively());
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
        QVERIFY(!w.isVisible());
    });
    QCOMPARE(result, int(QDialog::Accepted));
    // Still the one message from the failed attempt; the second save said nothing.
    QCOMPARE(m_ui.messages.size(), 1);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(m_app->tsaEnable, true);
    QCOMPARE(listRows(m_win->DealTypePopupMenu), kDefaultTypes.mid(0, 3));
    QCOMPARE(storedTypes(), asTypeElements(kDefaultTypes.mid(0, 3)));
    // Only the enciphered form is stored, and it deciphers with the installation passphrase.
    QCOMPARE(
        DecryptWithPassphrase(passphrase(), storedAttribute("TimeStamp", "pfxpassword")), QStringLiteral("secret-pw"));
}

// Without the installation's configuration no password can be enciphered:
// the save is refused with its message and nothing changes.
void TestSetupWindow::missingInstallationRefusesPassword()
{
    const QString conf = InstallSecrets::UserConfigPath();
    const QString aside = conf + ".aside";
    QVERIFY(QFile::rename(conf, aside));
    // Puts the configuration back if a check returns early; dismissed below so the normal rename
    // can itself be checked.
    auto restore = qScopeGuard([&] { QFile::rename(aside, conf); });
    const QByteArray fileBefore = ReadFile(XmlPrefClass::PreferenceFilePath());
    const QByteArray documentBefore = TestEnv::DocumentText(m_app->XmlPref->Document());
    runSetup([&](SetupWindow& w) {
        w.EnableTimeStampCheck->setChecked(true);
        DialogTest::typeText(w.PfxPasswordField, "secret-x");
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
        // The refused save leaves the window open, and the test closes it.
        QVERIFY(w.isVisible());
        w.close();
    });
    restore.dismiss();
    QVERIFY(QFile::rename(aside, conf));
    // The one message is the exact refusal, with no write-failure message after it.
    QCOMPARE(m_ui.messages, QStringList { kNoInstallConfig });
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), fileBefore);
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), documentBefore);
    QCOMPARE(m_app->tsaEnable, false);
    // The configuration is back in place for later tests.
    QVERIFY(QFileInfo(conf).isFile());
}

// ---------------------------------------------------------------------------
// The document-type list

void TestSetupWindow::addType_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("added");
    QTest::newRow("OK") << "見積書"
                        << "ok" << true;
    QTest::newRow("Return") << "見積書"
                            << "return" << true;
    // The name is taken as typed: the spaces round and inside it are not trimmed.
    QTest::newRow("spaces kept") << " 見 積 "
                                 << "ok" << true;
    // A name already in the list is added a second time.
    QTest::newRow("duplicate") << "請求書"
                               << "ok" << true;
    QTest::newRow("Cancel") << "見積書"
                            << "cancel" << false;
    QTest::newRow("Esc") << "見積書"
                         << "escape" << false;
    QTest::newRow("close box") << "見積書"
                               << "close" << false;
}

// A name is appended at the end only when the dialog ends with OK; the
// selected row stays selected.
void TestSetupWindow::addType()
{
    QFETCH(QString, typed);
    QFETCH(QString, how);
    QFETCH(bool, added);
    answerTypeDialog(typed, how);
    runSetup([&](SetupWindow& w) {
        // The second row is made current so the check below shows adding leaves the selection
        // alone.
        QTreeWidgetItem* selected = w.DealKindList->topLevelItem(1);
        w.DealKindList->setCurrentItem(selected);
        QTest::mouseClick(w.AddButton, Qt::LeftButton);
        QStringList expected = kDefaultTypes;
        if (added)
            expected << typed;
        QCOMPARE(listRows(w.DealKindList), expected);
        QCOMPARE(w.DealKindList->selectedItems(), QList<QTreeWidgetItem*> { selected });
        QVERIFY(w.isVisible());
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    // Two modal runs: the settings window and one type dialog.
    QCOMPARE(m_ui.modalRuns, 2);
    QStringList expected = kDefaultTypes;
    if (added)
        expected << typed;
    QCOMPARE(listRows(m_win->DealTypePopupMenu), expected);
    QCOMPARE(storedTypes(), asTypeElements(expected));
}

// OK with an empty field leaves the dialog up; a name typed afterwards is
// taken. Two presses of "＋" give two fresh dialogs.
void TestSetupWindow::emptyTypeNameRefused()
{
    bool stayedUp = false;
    // The first queued script: OK and Return on the empty field must both leave the dialog open
    // and unanswered.
    m_ui.modalScripts.enqueue([&](QDialog& dialog) {
        auto* d = qobject_cast<DocTypeInputDialog*>(&dialog);
        if (!d)
            return -1;
        d->show();
        QTest::mouseClick(d->OKButton, Qt::LeftButton);
        QTest::keyClick(d->TypeNameField, Qt::Key_Return);
        // Read before typing, so it records the state after both refused attempts.
        stayedUp = d->isVisible() && !d->DialogAns;
        DialogTest::typeText(d->TypeNameField, "見積書");
        QTest::mouseClick(d->OKButton, Qt::LeftButton);
        return d->result();
    });
    // Answer for the second "＋" press, which gets its own dialog.
    answerTypeDialog("注文書", "ok");
    runSetup([&](SetupWindow& w) {
        QTest::mouseClick(w.AddButton, Qt::LeftButton);
        QTest::mouseClick(w.AddButton, Qt::LeftButton);
        QCOMPARE(listRows(w.DealKindList), (kDefaultTypes + QStringList { "見積書", "注文書" }));
        w.close();
    });
    QVERIFY(stayedUp);
    // Three modal runs: the window and two dialogs, so no dialog was reused.
    QCOMPARE(m_ui.modalRuns, 3);
}

// The dialog on its own, run as its opener runs it: its title, the empty
// name refused by Return too, Return and Esc in the field.
void TestSetupWindow::typeDialogByKeys()
{
    {
        DocTypeInputDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("取引種別の入力"));
        QCOMPARE(d.objectName(), QStringLiteral("DocTypeInputDialog"));
        QCOMPARE(d.size(), QSize(361, 66));
        bool stayed = false;
        // runModal runs the dialog's modal loop and calls the lambda while it runs.
        DialogTest::runModal(d, [&] {
            QTest::keyClick(d.TypeNameField, Qt::Key_Return);
            stayed = d.isVisible();
            DialogTest::typeText(d.TypeNameField, "納品書");
            // Return with a name typed accepts and closes the dialog.
            QTest::keyClick(d.TypeNameField, Qt::Key_Return);
        });
        QVERIFY(stayed);
        QVERIFY(d.DialogAns);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.TypeNameField->text(), QStringLiteral("納品書"));
    }
    {
        DocTypeInputDialog d;
        const int result = DialogTest::runModal(d, [&] {
            DialogTest::typeText(d.TypeNameField, "x");
            QTest::keyClick(d.TypeNameField, Qt::Key_Escape);
        });
        // NoModalEnd would mean the loop never ended; Escape must end it.
        QVERIFY(result != DialogTest::NoModalEnd);
        // Ended by Escape, the dialog reports no answer.
        QVERIFY(!d.DialogAns);
    }
}

void TestSetupWindow::removeType()
{
    runSetup([](SetupWindow& w) {
        // Nothing selected: nothing happens, nothing is said.
        w.DealKindList->clearSelection();
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        QCOMPARE(listRows(w.DealKindList), kDefaultTypes);

        // A real click selects the third row, "請求書".
        QTest::mouseClick(w.DealKindList->viewport(), Qt::LeftButton, {},
            w.DealKindList->visualItemRect(w.DealKindList->topLevelItem(2)).center());
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        QCOMPARE(listRows(w.DealKindList), (QStringList { "領収書", "納品書", "その他" }));

        // Everything removed: an empty list is saved as such.
        while (w.DealKindList->topLevelItemCount() > 0) {
            w.DealKindList->setCurrentItem(w.DealKindList->topLevelItem(0));
            // Each press removes the current row, so the loop ends with an empty list.
            QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        }
        // One more press on the empty list must do nothing, with no message and no beep.
        QTest::mouseClick(w.RemoveButton, Qt::LeftButton);
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(m_ui.beeps, 0);
    // The DocType node is written with no children, and the registration menu is emptied to match.
    QCOMPARE(storedTypes(), QStringList());
    QCOMPARE(m_win->DealTypePopupMenu->count(), 0);
}

// A drop moves the dragged row between two others; a drop onto a row, a drop
// of anything else and a drop from outside change nothing; the new order is
// what the save stores and the registration window's menu shows at once.
void TestSetupWindow::reorderByDrop()
{
    runSetup([](SetupWindow& w) {
        QTreeWidget* list = w.DealKindList;
        QAbstractItemModel* model = list->model();
        // The mime data the view would give for dragging one row.
        const auto dragOf = [&](int row) { return model->mimeData({ model->index(row, 0) }); };

        // Rows take no drop of their own; the list (its root) does.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QVERIFY(!(model->flags(model->index(i, 0)) & Qt::ItemIsDropEnabled));
        QVERIFY(model->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
        QCOMPARE(list->dragDropMode(), QAbstractItemView::InternalMove);

        // The first row dropped below the third, then the last row dropped on top.
        std::unique_ptr<QMimeData> data(dragOf(0));
        QVERIFY(data);
        // Dropped at row 3 of the root, the first row lands before "その他": 領収書, 納品書, 請求書, その他
        // becomes 納品書, 請求書, 領収書, その他.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
        QCOMPARE(listRows(list), (QStringList { "納品書", "請求書", "領収書", "その他" }));
        // The moved row is the selected one after the drop.
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().first()->text(0), QStringLiteral("領収書"));
        data.reset(dragOf(3));
        // "その他", now the fourth row, moves to the top.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
        QCOMPARE(listRows(list), (QStringList { "その他", "納品書", "請求書", "領収書" }));
        // Dropped below the last row (on the empty part of the list).
        data.reset(dragOf(1));
        // Row and column -1 on the root append: "納品書" moves from row 1 to the end.
        QVERIFY(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, QModelIndex()));
        const QStringList order { "その他", "請求書", "領収書", "納品書" };
        QCOMPARE(listRows(list), order);

        // Onto a row: refused, never nested.
        data.reset(dragOf(0));
        // A valid parent index means a drop onto a row, both with and without a position inside
        // it.
        QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, model->index(2, 0)));
        QVERIFY(!model->dropMimeData(data.get(), Qt::MoveAction, 0, 0, model->index(2, 0)));
        QCOMPARE(listRows(list), order);
        // No row gained a child, so nothing was nested by the refused drops.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QCOMPARE(list->topLevelItem(i)->childCount(), 0);
        // Copying is no move.
        QVERIFY(!model->dropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex()));
        // Text or files from elsewhere, through the model or dropped on the list.
        QMimeData foreign;
        foreign.setText("外部");
        foreign.setUrls({ QUrl::fromLocalFile("/tmp/x.pdf") });
        QVERIFY(!model->canDropMimeData(&foreign, Qt::MoveAction, 0, 0, QModelIndex()));
        QVERIFY(!model->dropMimeData(&foreign, Qt::MoveAction, 0, 0, QModelIndex()));
        // The fixture's drop of a file on the viewport must report that it was not taken.
        QVERIFY(!WindowFixture::dropOn(list->viewport(), { QUrl::fromLocalFile("/tmp/x.pdf") }));
        const QPoint onRow = list->visualItemRect(list->topLevelItem(1)).center();
        // Sent without a drag started by the list, the event carries no source, so even the list's
        // own row data counts as coming from outside.
        QDropEvent external(QPointF(onRow), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &external);
        QCOMPARE(listRows(list), order);

        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    const QStringList order { "その他", "請求書", "領収書", "納品書" };
    QCOMPARE(listRows(m_win->DealTypePopupMenu), order);
    // After the save the registration menu shows the new order with its first entry current.
    QCOMPARE(m_win->DealTypePopupMenu->currentIndex(), 0);
    QCOMPARE(storedTypes(), asTypeElements(order));
}

// ---------------------------------------------------------------------------
// Time stamping

// The password shows masked and cannot be copied; it is stored enciphered,
// each save with a fresh salt, and a reopening deciphers it into the field.
void TestSetupWindow::passwordMaskedAndRoundTrip()
{
    // Japanese, a space and a digit check that the text survives enciphering and deciphering
    // unchanged.
    const QString password = QStringLiteral("secret-パス 1");
    // A known clipboard text shows whether the copy key below copied anything.
    QApplication::clipboard()->setText("before");
    runSetup([&](SetupWindow& w) {
        QCOMPARE(w.PfxPasswordField->text(), QString());
        DialogTest::typeText(w.PfxPasswordField, password);
        // Typing marks the password as edited, which is what makes a save encipher it.
        QVERIFY(w.PasswordEdited());
        QCOMPARE(w.PfxPasswordField->echoMode(), QLineEdit::Password);
        // The shown text is the mask, not the password.
        QVERIFY(!w.PfxPasswordField->displayText().contains("secret"));
        w.PfxPasswordField->selectAll();
        QTest::keyClick(w.PfxPasswordField, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(w.PfxPasswordField->text(), password);
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    // Stored neither empty nor in clear, and it deciphers back to the typed password.
    const QString first = storedAttribute("TimeStamp", "pfxpassword");
    QVERIFY(!first.isEmpty());
    QVERIFY(!first.contains("secret"));
    QCOMPARE(DecryptWithPassphrase(passphrase(), first), password);
    // The raw file bytes hold no UTF-8 copy of the password anywhere.
    QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains(password.toUtf8()));

    // A reopening deciphers the stored value into the field but does not count it as edited.
    runSetup([&](SetupWindow& w) {
        QCOMPARE(w.PfxPasswordField->text(), password);
        QVERIFY(!w.PasswordEdited());
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    const QString second = storedAttribute("TimeStamp", "pfxpassword");
    // Even an untouched password is enciphered anew on each save, so two saves store different
    // texts.
    QVERIFY(second != first);
    QCOMPARE(DecryptWithPassphrase(passphrase(), second), password);

    // Emptied by the user: the encipherment of the empty text.
    runSetup([&](SetupWindow& w) {
        w.PfxPasswordField->selectAll();
        QTest::keyClick(w.PfxPasswordField, Qt::Key_Delete);
        // Deleting the text counts as an edit, so the empty password is stored enciphered, not
        // left out.
        QVERIFY(w.PasswordEdited());
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    const QString emptied = storedAttribute("TimeStamp", "pfxpassword");
    QVERIFY(!emptied.isEmpty());
    // Pre-set so that a decipherment that leaves the out-parameter untouched cannot pass.
    QString text = "unset";
    QVERIFY(TryDecryptWithPassphrase(passphrase(), emptied, &text));
    QCOMPARE(text, QString());
}

// A stored password that does not decipher shows as an empty field and stays
// as stored through a save that leaves the field alone; typing replaces it.
void TestSetupWindow::undecipherablePasswordKept()
{
    // Enciphered with a different passphrase, so this installation cannot decipher it.
    const QString foreign = EncryptWithPassphrase("another installation", "secret-old");
    QVERIFY(usePrefs({ .periods = { { kPeriod, "2024-01-01", "2024-12-31" } },
        .timeStamp = { .enable = false, .pfxPath = {}, .pfxPassword = foreign, .tsaUrl = "http://tsa/" },
        .extraNodes = kSettingsNodes }));
    runSetup([](SetupWindow& w) {
        QCOMPARE(w.PfxPasswordField->text(), QString());
        w.TSAUrlField->setText("http://tsa2/");
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    QCOMPARE(storedAttribute("TimeStamp", "tsaurl"), QStringLiteral("http://tsa2/"));
    // Stored exactly as before, since the field was not touched.
    QCOMPARE(storedAttribute("TimeStamp", "pfxpassword"), foreign);

    runSetup([](SetupWindow& w) {
        // A typed password replaces the stored one, enciphered with this installation's
        // passphrase.
        DialogTest::typeText(w.PfxPasswordField, "secret-new");
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    QCOMPARE(
        DecryptWithPassphrase(passphrase(), storedAttribute("TimeStamp", "pfxpassword")), QStringLiteral("secret-new"));
}

void TestSetupWindow::pfxButton()
{
    runSetup([&](SetupWindow& w) {
        w.PfxFilePathField->setText("/typed/by hand.pfx");
        // Cancelled: the field keeps what it held.
        QTest::mouseClick(w.pfxButton, Qt::LeftButton);
        QCOMPARE(w.PfxFilePathField->text(), QStringLiteral("/typed/by hand.pfx"));
        // Chosen: the path replaces it; nothing else changes.
        m_ui.nextOpenFiles.enqueue("/home/u/デスクトップ/署名 用.pfx");
        QTest::mouseClick(w.pfxButton, Qt::LeftButton);
        QCOMPARE(w.PfxFilePathField->text(), QStringLiteral("/home/u/デスクトップ/署名 用.pfx"));
        QVERIFY(!w.EnableTimeStampCheck->isChecked());
        QCOMPARE(w.PfxPasswordField->text(), QString());
        // The one queued answer was used up by the second press.
        QVERIFY(m_ui.nextOpenFiles.isEmpty());
        w.close();
    });
    // Nothing is stored before the save button.
    QCOMPARE(storedAttribute("TimeStamp", "pfxpath"), QString());
}

// The certificate dialog opens on the desktop folder, or on the home folder
// while there is none: never on a missing folder, whose name the dialog would
// offer as the file.
void TestSetupWindow::pfxDialogFolder()
{
    // Home lies under the isolated test root; the desktop folder must not exist yet, and the guard
    // removes it however the test ends.
    const QString home = QDir::homePath();
    const QString desktop = home + "/Desktop";
    QVERIFY(!QFileInfo::exists(desktop));
    auto removeDesktop = qScopeGuard([&] { QDir(desktop).removeRecursively(); });
    runSetup([&](SetupWindow& w) {
        QTest::mouseClick(w.pfxButton, Qt::LeftButton);
        QVERIFY(QDir().mkdir(desktop));
        QTest::mouseClick(w.pfxButton, Qt::LeftButton);
        w.close();
    });
    // The fake records each file-dialog request as its title, start folder and filter.
    QCOMPARE(m_ui.openFileRequests.size(), 2);
    QCOMPARE(
        m_ui.openFileRequests.at(0), (QStringList { "pfxファイルを選択してください", home, PfxFileType().Filter() }));
    // With the desktop folder made between the presses, the second request starts there.
    QCOMPARE(m_ui.openFileRequests.at(1).at(1), desktop);
}

QString TestSetupWindow::programStartFailure()
{
    const QString db = m_base + kPeriod + "/Kestrovan.db";
    // The database must exist first, so that its reappearance proves the program made it.
    if (!QFile::remove(db))
        return "no database to take away: " + db;
    QProcess program;
    startUnattended(&program);
    // Allows up to ten seconds for the process to start at all.
    if (!program.waitForStarted(10000))
        return "the program did not start";
    QElapsedTimer waited;
    waited.start();
    // A loaded machine (the whole suite on every core) can take long to start it.
    while (!QFileInfo::exists(db) && program.state() == QProcess::Running && waited.elapsed() < 90000)
        program.waitForFinished(50);
    const bool running = program.state() == QProcess::Running;
    // Reaching the window needs both the new database and a process still running.
    const bool reached = QFileInfo::exists(db) && running;
    stopProgram(&program);
    if (reached)
        return QString();
    // Either the wait ran out with the program still running, or it ended early with its exit
    // code; both append its standard error.
    return (running ? QString("the program made no database in %1 ms: ").arg(waited.elapsed())
                    : QString("the program ended (status %1): ").arg(program.exitCode()))
        + QString::fromUtf8(program.readAllStandardError());
}

void TestSetupWindow::pastedUnwritableTextRefused_data()
{
    // The caption goes into the expected refusal message.
    QTest::addColumn<QString>("field"); // objectName; TypeNameField is the type-name dialog's
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("character");
    // Nine fields with four characters each give 36 rows.
    const std::pair<const char*, const char*> fields[] = { { "OCRTextFileNameField", "OCR出力ファイル名" },
        { "WorkingDirectoryField", "Work" }, { "ProcessLibraryPathField", "Process lib" },
        { "MainLibraryPathField", "Main lib" }, { "TessDataPathField", "tessdata" }, { "LanguagesField", "Languages" },
        { "PfxFilePathField", "Pfx" }, { "TSAUrlField", "TSA URL" }, { "TypeNameField", "取引種別" } };
    for (const auto& [field, caption] : fields) {
        for (const char16_t c : { u'\x01', u'\x08', u'\x1b', u'\xfffe' }) {
            // For example 0x1b formats to "001b" and, upper-cased, "U+001B", which becomes both
            // the row name and the code in the message.
            const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
            QTest::addRow("%s %s", field, qPrintable(code)) << field << caption << QString(QChar(c));
        }
    }
}

// Text pasted into a field of the settings window, or into the type-name
// dialog, that holds a control character or one the preferences file cannot
// hold is refused with a message naming the field, and nothing is saved; the
// program itself starts again afterwards and reaches its window.
void TestSetupWindow::pastedUnwritableTextRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, caption);
    QFETCH(QString, character);
    // With the partner list the program itself needs to start.
    QVERIFY(usePrefs(settingsPrefs(kPartnersNode)));
    openWindow();
    const QString pasted = "ab" + character + "cd";
    // Built the same way as the row names, so it matches the code the window puts in its message.
    const QString code = QStringLiteral("U+%1").arg(uint(character.at(0).unicode()), 4, 16, QLatin1Char('0')).toUpper();
    const QString refusal = "「" + caption + "」に使用できない文字が含まれています：" + code;
    const QString prefFile = XmlPrefClass::PreferenceFilePath();
    const QByteArray fileBefore = ReadFile(prefFile);
    const QByteArray documentBefore = TestEnv::DocumentText(m_app->XmlPref->Document());
    QSignalSpy saved(m_app.get(), &App::DocTypesSaved);
    QApplication::clipboard()->setText(pasted);
    // Puts the cursor at the end and pastes with Ctrl+V. Gives true when the field ends with the
    // whole pasted text, so the field itself took the character and only the save or answer
    // refuses it.
    const auto paste = [&](QLineEdit* edit) {
        edit->setFocus();
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        return edit->text().endsWith(pasted);
    };

    if (field == "TypeNameField") {
        bool pastedIn = false;
        bool refusedInDialog = false;
        m_ui.modalScripts.enqueue([&](QDialog& dialog) {
            auto* d = qobject_cast<DocTypeInputDialog*>(&dialog);
            if (!d)
                return -1;
            d->show();
            if (!QTest::qWaitForWindowExposed(d))
                return -3;
            pastedIn = paste(d->TypeNameField);
            QTest::mouseClick(d->OKButton, Qt::LeftButton);
            QTest::keyClick(d->TypeNameField, Qt::Key_Return);
            // OK and Return each refuse once, which is why the same message is expected twice.
            refusedInDialog = d->isVisible() && !d->DialogAns && m_ui.messages == QStringList { refusal, refusal };
            // Cancel then ends the dialog without a name.
            QTest::mouseClick(d->CancelButton, Qt::LeftButton);
            return d->result();
        });
        runSetup([&](SetupWindow& w) {
            QTest::mouseClick(w.AddButton, Qt::LeftButton);
            QCOMPARE(listRows(w.DealKindList), kDefaultTypes);
            // Saving the unchanged list succeeds, so exactly one save is counted.
            QTest::mouseClick(w.SaveButton, Qt::LeftButton);
            QVERIFY(!w.isVisible());
        });
        QVERIFY(pastedIn);
        QVERIFY2(refusedInDialog, qPrintable(m_ui.messages.join('|')));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(storedTypes(), asTypeElements(kDefaultTypes));
    } else {
        runSetup([&](SetupWindow& w) {
            auto* edit = w.findChild<QLineEdit*>(field);
            QVERIFY(edit);
            QVERIFY(paste(edit));
            QTest::mouseClick(w.SaveButton, Qt::LeftButton);
            QCOMPARE(m_ui.messages, QStringList { refusal });
            // The window stays up with what was pasted, for the user to mend.
            QVERIFY(w.isVisible());
            QVERIFY(edit->text().endsWith(pasted));
            w.close();
        });
        QCOMPARE(saved.size(), 0);
        QCOMPARE(ReadFile(prefFile), fileBefore);
        QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), documentBefore);
    }
    // The program loading the file and reaching its window shows the file on disk is still usable
    // after the refusal.
    const QString failure = programStartFailure();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Time stamping switched on in the settings window alone: the certificate
// chosen with "参照", its password typed, the loopback authority's address;
// the next registration stores the deal with its signed, time-stamped PDF.
void TestSetupWindow::timeStampingReachesRegistration()
{
    const TestPki& pki = TestPki::Get();
    QVERIFY2(pki.ok, qPrintable(pki.error));
    if (!m_tsa) {
        // Made on the first run only; rows of this slot, if any, reuse it.
        m_tsa = std::make_unique<TestTsa>(pki);
        QVERIFY(m_tsa->Start());
    }
    // Counting starts at zero, so the check below counts only this registration's request.
    m_tsa->ResetCount();
    QVERIFY(!m_app->tsaEnable);

    const QString password = QString::fromUtf8(TestPki::kPassword);
    // Consumed by the "参照" press below as the chosen certificate.
    m_ui.nextOpenFiles.enqueue(pki.modernP12);
    runSetup([&](SetupWindow& w) {
        w.EnableTimeStampCheck->setChecked(true);
        QTest::mouseClick(w.pfxButton, Qt::LeftButton);
        DialogTest::typeText(w.PfxPasswordField, password);
        w.TSAUrlField->clear();
        DialogTest::typeText(w.TSAUrlField, m_tsa->Url());
        QTest::mouseClick(w.SaveButton, Qt::LeftButton);
    });
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('|')));
    QVERIFY(m_app->tsaEnable);
    const QString stored = storedAttribute("TimeStamp", "pfxpassword");
    // What is stored is not empty and not the password itself.
    QVERIFY(!stored.isEmpty() && stored != password);
    QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains(QByteArray(TestPki::kPassword)));
    QCOMPARE(storedAttribute("TimeStamp", "pfxpath"), pki.modernP12);

    const QString name = QStringLiteral("請求書 3月.pdf");
    const QByteArray content = "%PDF-1.4 請求書 body";
    // The source document lies outside the base folder; fillValidInputs fills the registration
    // window for it.
    QVERIFY(WriteFile(m_outside + name, content));
    QVERIFY(fillValidInputs(m_outside + name));
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), QStringLiteral("登録しました"));
    // Exactly one request reached the time-stamping authority, the one for this registration.
    QCOMPARE(m_tsa->RequestCount(), 1);

    QCOMPARE(rows(kPeriod).size(), 1);
    const QStringList items = storedItems(kPeriod);
    QCOMPARE(items.size(), 1);
    // One stored item, whose folder is named by the stored-items listing.
    const QString dealFolder = m_base + kPeriod + "/" + items.first() + "/";
    const QString pdf = dealFolder + "ts_請求書 3月.pdf";
    QStringList listed = TestEnv::Listing(dealFolder);
    listed.sort();
    QStringList expected { "ts_請求書 3月.pdf", name };
    expected.sort();
    // The folder holds the copied original and the signed PDF, named with the "ts_" prefix.
    QCOMPARE(listed, expected);
    QCOMPARE(ReadFile(dealFolder + name), content);
    // The signed PDF carries the original document with its name and exact bytes; an empty result
    // means the check passed.
    const QString attached = SignedPdf::CheckAttachedDocument(pdf, name, content);
    QVERIFY2(attached.isEmpty(), qPrintable(attached));
    // Its CMS signature verifies; an empty result means no fault was found.
    const QString verified = SignedPdf::VerifyCms(pdf);
    QVERIFY2(verified.isEmpty(), qPrintable(verified));
    // Neither the status line nor any captured log line ever contains the certificate password.
    QVERIFY(!m_win->MainStatusLabel->text().contains(password));
    for (const QString& line : std::as_const(TestEnv::CapturedMessages()))
        QVERIFY2(!line.contains(password), qPrintable(line));
}

QTEST_MAIN(TestSetupWindow)
#include "tst_setupwindow.moc"
