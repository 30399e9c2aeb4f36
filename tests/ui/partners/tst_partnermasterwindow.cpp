// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/PartnerCsvImport.h"
#include "core/Codec.h"
#include "core/FileTypes.h"
#include "core/XmlPrefClass.h"
#include "dealdb/SqlDatabase.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/InputTextClass.h"
#include "ui/partners/DealPartnersMasterWindow.h"
#include "ui/registration/MainWindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <libxml/tree.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

using Window = DealPartnersMasterWindow;

// The partner list; the apostrophe and the caret are stored as "^047" and "^136".
const QString kInMdb = "<InMDB><DealPartners><Partner>Acme Trading</Partner><Partner>ベータ商事</Partner>"
                       "<Partner>O'Brien</Partner><Partner>Up^Down</Partner><Partner>alpha</Partner>"
                       "</DealPartners></InMDB>\n";
// Plain forms of the five partners in kInMdb; comparisons sort both sides, and
// importRefusalsAndFailures uses its size as the index just past the original rows.
const QStringList kNames { "Acme Trading", "ベータ商事", "O'Brien", "Up^Down", "alpha" };

// Denies the reads of TempTable by a select (building the table's key reads
// it too, and is let through).
int denyTempTableSelects(void* previous, int action, const char* table, const char*, const char*, const char*)
{
    // The int behind previous carries the last action code from one callback to the next, so each
    // call can see which action came before it.
    int& before = *static_cast<int*>(previous);
    // Only a READ of TempTable that comes straight after a SELECT callback is denied; any later
    // READ in the same statement sees SQLITE_READ in before and passes. SQLITE_DENY makes the
    // whole statement fail to prepare.
    const bool deny = action == SQLITE_READ && before == SQLITE_SELECT && qstrcmp(table, "TempTable") == 0;
    before = action;
    return deny ? SQLITE_DENY : SQLITE_OK;
}

} // namespace

// The members used here without a declaration (m_app, m_win, m_ui, m_dir) come from the
// WindowFixture base, which is inherited privately so its helpers stay out of the QObject
// interface.
class TestPartnerMasterWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls initTestCase once, then init before and cleanup after each test function, and
    // once per data row for the data-driven ones.
    void initTestCase();
    void init();
    void cleanup();

    void designAndAnchoring();
    void openingListsPlainNames();
    void openingFailures();
    // Each row added here runs typedKeys once, with key and entered read through QFETCH.
    void typedKeys_data();
    void typedKeys();
    void keysAndFocus();
    void filterAsYouType();
    void addAndRemove();
    void saveReachesTableDocumentFileAndPicker();
    void leavingWithoutSave_data();
    void leavingWithoutSave();
    void failedSaveKeepsWindowOpen();
    void importThroughButton();
    void importRefusalsAndFailures();

private:
    // Runs the partner master from the main window's menu item; act works on
    // the window inside its modal run.
    void runMaster(const std::function<void(Window&)>& act);
    // The storage forms held by a table of InMDB; "missing" when it cannot be read.
    QStringList tableRows(const QString& table) const;
    // True only when sqlite_master holds exactly one entry with that name, so a dropped working
    // copy reads as false instead of "missing".
    bool tableExists(const QString& table) const;
    // The Partner texts under InMDB/DealPartners of the loaded document.
    QStringList documentPartners() const;
    // Raw bytes of the preferences file, or "unreadable" when it cannot be opened, so a
    // byte-for-byte comparison catches any rewrite.
    QByteArray prefsFile() const;
    // The names the registration window's partner picker lists.
    QStringList pickerNames();
    // Returns the written path, or an empty string when the text cannot be encoded or written.
    QString writeCsv(const QString& name, const QString& text);

    // Folder under the test's temporary directory that holds the CSV files and their error files.
    QString m_csvDir;
};

// The application is built once for the whole run; each test function then gets fresh preferences
// and a fresh database in init.
void TestPartnerMasterWindow::initTestCase() { newAppWithKey(QStringLiteral("partner-master-test-key")); }

void TestPartnerMasterWindow::init()
{
    // Preferences must be in place before CreateInMDB, because the DealPartners table the tests
    // expect holds the kInMdb names in storage form.
    QVERIFY(startTest());
    QVERIFY(usePrefs({ .extraNodes = kInMdb }));
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    // The main window is opened before any test triggers its partner master menu item or picker
    // button.
    openWindow();
    m_csvDir = m_dir->path() + "/desk/";
    QVERIFY(QDir().mkpath(m_csvDir));
}

void TestPartnerMasterWindow::cleanup()
{
    // Clears any authorizer left on the handle so denied reads cannot leak into the next test
    // function.
    if (m_app->InMDB)
        sqlite3_set_authorizer(m_app->InMDB->Handle(), nullptr, nullptr);
    // The database handle is released only after endTest has finished with the test.
    endTest();
    m_app->InMDB.reset();
}

void TestPartnerMasterWindow::runMaster(const std::function<void(Window&)>& act)
{
    // The script has to be queued before the trigger, because the trigger does not return until
    // the window's modal run has ended.
    scriptModal<Window>(act);
    m_win->DealPartnersMasterItem()->trigger();
}

QStringList TestPartnerMasterWindow::tableRows(const QString& table) const
{
    // The table name is concatenated into the SQL, so only names written in this file are passed.
    const auto query = m_app->InMDB->Query("SELECT name FROM " + table);
    QStringList out;
    // Rows are gathered first; a query that fails midway still yields only { "missing" }, never a
    // partial list.
    while (query && query->Next())
        out << query->Value(0).toString();
    if (!query || query->HasError())
        return { "missing" };
    return out;
}

bool TestPartnerMasterWindow::tableExists(const QString& table) const
{
    // The name is bound as a parameter, so no quoting of it is needed.
    const auto query = m_app->InMDB->Query("SELECT count(*) FROM sqlite_master WHERE name = ?", { table });
    return query && query->Next() && query->Value(0).toInt() == 1;
}

QStringList TestPartnerMasterWindow::documentPartners() const
{
    QStringList out;
    // A document without InMDB yields { "no InMDB" }, which differs from an empty partner list.
    xmlNodePtr inMdb = m_app->XmlPref->GetNode("InMDB");
    if (!inMdb)
        return { "no InMDB" };
    // Only the first element child of InMDB is walked; the break after its children stops at it,
    // which in kInMdb is DealPartners.
    for (xmlNodePtr dp = inMdb->children; dp; dp = dp->next) {
        if (dp->type != XML_ELEMENT_NODE)
            continue;
        for (xmlNodePtr p = dp->children; p; p = p->next) {
            if (p->type != XML_ELEMENT_NODE)
                continue;
            // xmlNodeGetContent returns an allocated copy with entities resolved, so "O'Brien"
            // comes back plain even when the file holds "&apos;"; the copy is freed with xmlFree.
            xmlChar* text = xmlNodeGetContent(p);
            out << QString::fromUtf8(reinterpret_cast<const char*>(p->name)) + "="
                    + QString::fromUtf8(reinterpret_cast<const char*>(text));
            xmlFree(text);
        }
        break;
    }
    return out;
}

QByteArray TestPartnerMasterWindow::prefsFile() const
{
    QFile file(XmlPrefClass::PreferenceFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

QStringList TestPartnerMasterWindow::pickerNames()
{
    QStringList names;
    // The script answers the picker's modal run with 0 after reading its TextList; if no TextList
    // is found, names stays empty.
    m_ui.modalScripts.enqueue([&names](QDialog& picker) {
        if (auto* list = picker.findChild<QListWidget*>("TextList"))
            names = listRows(list);
        return 0;
    });
    // The click runs the picker modally, so names is filled by the time the click returns.
    m_win->findChild<QPushButton*>("DealPartnerButton")->click();
    return names;
}

QString TestPartnerMasterWindow::writeCsv(const QString& name, const QString& text)
{
    bool ok = false;
    // The text is stored as CP932 bytes; ok turns false when a character cannot be encoded, and
    // the caller then sees an empty path.
    const QByteArray bytes = Codec::ToCp932(text, &ok);
    if (!ok || !TestEnv::WriteFile(m_csvDir + name, bytes))
        return QString();
    return m_csvDir + name;
}

// ---------------------------------------------------------------------------
// The window

void TestPartnerMasterWindow::designAndAnchoring()
{
    // Proves the script actually ran; a QVERIFY failing inside it only leaves the lambda.
    bool ran = false;
    runMaster([&](Window& w) {
        ran = true;
        // The main window keeps a pointer to the open master window, which becomes null once the
        // window is deleted.
        QCOMPARE(m_win->DealPartnersMasterWin.data(), &w);
        QCOMPARE(w.objectName(), QString("DealPartnersMasterWindow"));
        QCOMPARE(w.windowTitle(), QString("取引先マスター"));
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(w.isModal());
        QCOMPARE(w.size(), QSize(322, 400));
        QCOMPARE(w.minimumSize(), QSize(322, 400));
        // Each entry gives the object name, the geometry as x, y, width, height, and the expected
        // text.
        const QList<DesignControl> design {
            { "PartnersList", { 0, 41, 322, 331 }, nullptr },
            { "PartnerNameField", { 44, 11, 205, 22 }, "" },
            { "AddButton", { 252, 11, 30, 22 }, "＋" },
            { "StatusLabel", { 27, 377, 166, 20 }, "" },
            { "RunProgressWheel", { 5, 379, 16, 16 }, nullptr },
            { "SaveButton", { 197, 376, 60, 22 }, "保存" },
            { "RemoveButton", { 286, 11, 30, 22 }, "－" },
            { "ImportButton", { 5, 3, 36, 36 }, "" },
            { "CancelButton", { 261, 376, 60, 22 }, "キャンセル" },
        };
        const QString differences = designDifferences(w, design);
        QVERIFY2(differences.isEmpty(), qPrintable(differences));

        QVERIFY(qobject_cast<InputTextClass*>(w.PartnerNameField));
        QCOMPARE(w.PartnersList->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(w.PartnersList->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(w.PartnersList->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(w.RunProgressWheel->isHidden());
        QCOMPARE(w.RunProgressWheel->maximum(), 0); // busy, no progress
        QCOMPARE(w.ImportButton->toolTip(), QString("CSVファイルのインポート"));
        QVERIFY(!w.ImportButton->icon().isNull());
        QVERIFY(w.AddButton->isDefault());
        // Only the name field is reached by Tab.
        for (QWidget* control : w.findChildren<QWidget*>()) {
            if (control->parentWidget() != &w)
                continue;
            const bool tabStop = control->focusPolicy() & Qt::TabFocus;
            QVERIFY2(tabStop == (control == w.PartnerNameField), qPrintable(control->objectName()));
        }

        // Anchoring once the window is larger; it cannot be made smaller.
        w.show();
        // Growing by 100 by 150 from 322 by 400: the list stretches both ways (322 by 331 to 422
        // by 481), the name field widens from 205 to 305, "＋" and "－" shift right from 252 and 286
        // to 352 and 386, and every bottom control moves down 150, with the status label also
        // widening from 166 to 266.
        w.resize(422, 550);
        QTRY_COMPARE(w.PartnersList->geometry(), QRect(0, 41, 422, 481));
        const QList<DesignControl> grown {
            { "PartnerNameField", { 44, 11, 305, 22 }, nullptr },
            { "AddButton", { 352, 11, 30, 22 }, nullptr },
            { "RemoveButton", { 386, 11, 30, 22 }, nullptr },
            { "ImportButton", { 5, 3, 36, 36 }, nullptr },
            { "StatusLabel", { 27, 527, 266, 20 }, nullptr },
            { "RunProgressWheel", { 5, 529, 16, 16 }, nullptr },
            { "SaveButton", { 297, 526, 60, 22 }, nullptr },
            { "CancelButton", { 361, 526, 60, 22 }, nullptr },
        };
        const QString moved = designDifferences(w, grown);
        QVERIFY2(moved.isEmpty(), qPrintable(moved));
        // A size below the minimum is clamped back to 322 by 400.
        w.resize(200, 200);
        QTRY_COMPARE(w.size(), QSize(322, 400));
        w.CancelButton->click();
        QVERIFY(w.isHidden());
    });
    QVERIFY(ran);
    // modalRuns counts how many modal runs the fixture has started; here exactly one.
    QCOMPARE(m_ui.modalRuns, 1);
    QVERIFY(!m_win->DealPartnersMasterWin); // deleted once closed
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::openingListsPlainNames()
{
    runMaster([&](Window& w) {
        // The list shows plain names even though DealPartners holds "O^047Brien" and "Up^136Down".
        QCOMPARE(TestEnv::Sorted(listRows(w.PartnersList)), TestEnv::Sorted(kNames));
        QVERIFY(w.PartnerNameField->text().isEmpty());
        QVERIFY(w.StatusLabel->text().isEmpty());
        // At opening the working copy holds the same rows as DealPartners, still in storage form.
        QCOMPARE(TestEnv::Sorted(tableRows("TempTable")), TestEnv::Sorted(tableRows("DealPartners")));
        QVERIFY(tableRows("TempTable").contains("O^047Brien"));
    });
    // Ending the modal run drops the working copy.
    QVERIFY(!tableExists("TempTable"));
    QVERIFY(m_ui.messages.isEmpty());

    // An empty partner list opens an empty window.
    QVERIFY(m_app->InMDB->Exec("DELETE FROM DealPartners"));
    runMaster([&](Window& w) { QCOMPARE(w.PartnersList->count(), 0); });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::openingFailures()
{
    // A working copy left over: its message, an empty list, the window open;
    // closing drops the table that is there.
    QVERIFY(m_app->InMDB->Exec("CREATE TABLE TempTable(name TEXT PRIMARY KEY)"));
    QVERIFY(m_app->InMDB->Exec("INSERT INTO TempTable VALUES('stale')"));
    bool ran = false;
    runMaster([&](Window& w) {
        ran = true;
        QCOMPARE(m_ui.messages.size(), 1);
        QVERIFY2(m_ui.messages.first().contains("TempTable"), qPrintable(m_ui.messages.first()));
        QCOMPARE(w.PartnersList->count(), 0);
        // ClosingDone stays false while the window is still open after that message.
        QVERIFY(!w.ClosingDone());
        w.CancelButton->click();
    });
    QVERIFY(ran);
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(!tableExists("TempTable"));
    // Only the leftover working copy is dropped; DealPartners keeps all five rows.
    QCOMPARE(TestEnv::Sorted(tableRows("DealPartners")).size(), kNames.size());

    // The working copy cannot be read: the message, the window closes itself
    // and is never run; its closing dropped the copy.
    m_ui.messages.clear();
    // Starts at 0, which no SQLite action code uses, so the very first callback is never a denied
    // READ.
    int previousAction = 0;
    sqlite3_set_authorizer(m_app->InMDB->Handle(), &denyTempTableSelects, &previousAction);
    bool shown = false;
    runMaster([&](Window&) { shown = true; });
    // The authorizer is cleared at once so the checks below can read the database.
    sqlite3_set_authorizer(m_app->InMDB->Handle(), nullptr, nullptr);
    QVERIFY(!shown);
    // The script never ran, so it is dropped here; otherwise the next opening would run it.
    m_ui.modalScripts.clear();
    // Still one: only the first opening in this test reached a modal run.
    QCOMPARE(m_ui.modalRuns, 1);
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(!tableExists("TempTable"));
    QVERIFY(!m_win->DealPartnersMasterWin);

    // The main window's closing later finds nothing to close.
    m_win->Event_Closing();
    QCOMPARE(m_ui.messages.size(), 1);

    // The next opening starts afresh.
    runMaster([&](Window& w) { QCOMPARE(w.PartnersList->count(), kNames.size()); });
    QCOMPARE(m_ui.messages.size(), 1);
}

void TestPartnerMasterWindow::typedKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("entered");
    // Underscore and the characters Windows forbids in file names are refused as typed keys.
    for (const char* refused : { "_", "/", ":", "|", "\\", "*", "?", "\"", "<", ">" })
        QTest::newRow(refused) << QString::fromLatin1(refused) << false;
    QTest::newRow("letter") << "a" << true;
    QTest::newRow("digit") << "7" << true;
    QTest::newRow("blank") << " " << true;
    QTest::newRow("apostrophe") << "'" << true;
    QTest::newRow("kanji") << "商" << true;
    // The full-width colon is accepted even though the ASCII colon is refused.
    QTest::newRow("full-width colon") << "：" << true;
}

void TestPartnerMasterWindow::typedKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, entered);
    runMaster([&](Window& w) {
        // Typing "x", key, "y" shows whether the middle key was dropped: a refused key leaves
        // "xy".
        DialogTest::typeText(w.PartnerNameField, "x" + key + "y");
        QCOMPARE(w.PartnerNameField->text(), entered ? "x" + key + "y" : QString("xy"));
        w.CancelButton->click();
    });
}

void TestPartnerMasterWindow::keysAndFocus()
{
    runMaster([&](Window& w) {
        // Return presses "＋".
        DialogTest::typeText(w.PartnerNameField, "Gamma");
        // Return reaches "＋" because AddButton is the default button.
        QTest::keyClick(w.PartnerNameField, Qt::Key_Return);
        // Only "Gamma" is listed because the field still holds "Gamma" and the list is filtered by
        // it.
        QCOMPARE(listRows(w.PartnersList), QStringList { "Gamma" });
        QVERIFY(tableRows("TempTable").contains("Gamma"));
        // The field keeps "Gamma" after the add, so a second Return tries to add a duplicate.
        QTest::keyClick(w.PartnerNameField, Qt::Key_Return);
        QCOMPARE(w.StatusLabel->text(), QString("既に同じ名前が登録されています"));

        // The field taking the focus clears the status line.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(w.PartnerNameField, &focusIn);
        QVERIFY(w.StatusLabel->text().isEmpty());

        // Esc is Cancel.
        QTest::keyClick(w.PartnerNameField, Qt::Key_Escape);
        QVERIFY(w.ClosingDone());
    });
    // Esc drops the working copy, and "Gamma" never reaches DealPartners.
    QVERIFY(!tableExists("TempTable"));
    QVERIFY(!tableRows("DealPartners").contains("Gamma"));
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::filterAsYouType()
{
    runMaster([&](Window& w) {
        // setText fires the filter; "Gam" matches no stored name yet.
        w.PartnerNameField->setText("Gam");
        QVERIFY(w.PartnersList->count() == 0);
        w.PartnerNameField->setText("Gamma");
        w.AddButton->click();
        QCOMPARE(listRows(w.PartnersList), QStringList { "Gamma" });

        w.PartnerNameField->clear();
        // Real key clicks go through the same filter as setText: "A" keeps every name containing
        // "a" in either case.
        QTest::keyClicks(w.PartnerNameField, "A");
        // ASCII letters match without regard to case, on the stored form.
        QCOMPARE(TestEnv::Sorted(listRows(w.PartnersList)), TestEnv::Sorted({ "Acme Trading", "alpha", "Gamma" }));
        QTest::keyClicks(w.PartnerNameField, "c");
        QCOMPARE(listRows(w.PartnersList), QStringList { "Acme Trading" });
        w.PartnerNameField->setText("'");
        // The apostrophe filter finds O'Brien even though its stored form is "O^047Brien".
        QCOMPARE(listRows(w.PartnersList), QStringList { "O'Brien" });

        // A removed name stays away once the filter goes.
        w.PartnerNameField->setText("alpha");
        // With the filter at "alpha" the list holds only that row, so item(0) is "alpha".
        w.PartnersList->item(0)->setSelected(true);
        w.RemoveButton->click();
        // Ctrl+A then Backspace empties the field by keys, so the filter refreshes to the whole
        // working copy without "alpha".
        QTest::keyClick(w.PartnerNameField, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.PartnerNameField, Qt::Key_Backspace);
        QVERIFY(w.PartnerNameField->text().isEmpty());
        QCOMPARE(TestEnv::Sorted(listRows(w.PartnersList)),
            TestEnv::Sorted({ "Acme Trading", "ベータ商事", "O'Brien", "Up^Down", "Gamma" }));
        w.CancelButton->click();
    });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::addAndRemove()
{
    runMaster([&](Window& w) {
        struct AddCase {
            QString typed;
            QString status; // expected status line; null: the name is listed
            QString listedAs;
            QString stored;
        };
        // Cases run in order and later ones depend on earlier ones: "ALPHA" and " alpha" are added
        // before "alpha" is tried as a duplicate, and the empty name takes the status branch
        // because "" is an empty, non-null status.
        const QList<AddCase> cases {
            { "", "", "", "" },
            { "a_b", "名前に不適切な文字があります", "", "" },
            { "Dash\u2212Co", QString(), "Dash\uFF0DCo", "Dash\uFF0DCo" }, // an input twin is mapped
            { "Caf\u00E9", "使用できない文字が含まれています：\u00E9", "", "" },
            { "Quote'n^Caret", QString(), "Quote'n^Caret", "Quote^047n^136Caret" },
            { "ALPHA", QString(), "ALPHA", "ALPHA" }, // letter case makes another name
            { " alpha", QString(), " alpha", " alpha" }, // so does a leading blank
            { "alpha", "既に同じ名前が登録されています", "", "" },
        };
        for (const AddCase& c : cases) {
            const QStringList before = listRows(w.PartnersList);
            w.StatusLabel->clear();
            // With signals blocked, setText does not filter, so before holds the whole list and a
            // listed name is expected at its end.
            w.PartnerNameField->blockSignals(true); // keep the full list while adding
            w.PartnerNameField->setText(c.typed);
            w.PartnerNameField->blockSignals(false);
            w.AddButton->click();
            // A null status means the add is expected to succeed; any non-null status, even "", is
            // expected on the status line with the list unchanged.
            if (c.status.isNull()) {
                QCOMPARE(listRows(w.PartnersList), before + QStringList { c.listedAs });
                QVERIFY2(tableRows("TempTable").contains(c.stored), qPrintable(c.typed));
                QCOMPARE(w.PartnerNameField->text(), c.typed); // the field keeps it
                QVERIFY(w.StatusLabel->text().isEmpty());
            } else {
                QCOMPARE(w.StatusLabel->text(), c.status);
                QCOMPARE(listRows(w.PartnersList), before);
            }
        }
        QVERIFY(m_ui.messages.isEmpty());

        // Remove: nothing selected, then three rows, one of them in storage form.
        w.PartnersList->clearSelection();
        // With no selection, "－" only sets the status line.
        w.RemoveButton->click();
        QCOMPARE(w.StatusLabel->text(), QString("取引先名が選択されていません"));
        const int rows = w.PartnersList->count();
        for (const char* name : { "O'Brien", "Quote'n^Caret", "ALPHA" })
            w.PartnersList->findItems(QString::fromUtf8(name), Qt::MatchExactly).first()->setSelected(true);
        w.RemoveButton->click();
        QCOMPARE(w.PartnersList->count(), rows - 3);
        QVERIFY(w.PartnersList->selectedItems().isEmpty());
        const QStringList stored = tableRows("TempTable");
        for (const char* gone : { "O^047Brien", "Quote^047n^136Caret", "ALPHA" })
            QVERIFY2(!stored.contains(QString::fromUtf8(gone)), gone);
        // The working copy and the list shrink by the same three rows, and lowercase "alpha"
        // survives the removal of "ALPHA".
        QCOMPARE(stored.size(), rows - 3);
        QVERIFY(stored.contains("alpha"));
        w.CancelButton->click();
    });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::saveReachesTableDocumentFileAndPicker()
{
    // The picker reads the saved partners, so before the save it lists exactly kNames.
    QCOMPARE(TestEnv::Sorted(pickerNames()), TestEnv::Sorted(kNames));
    runMaster([&](Window& w) {
        w.PartnerNameField->setText("Zeta's");
        w.AddButton->click();
        w.PartnerNameField->clear();
        w.PartnersList->findItems("Acme Trading", Qt::MatchExactly).first()->setSelected(true);
        w.RemoveButton->click();
        // Nothing reaches the partner list before the save.
        QVERIFY(tableRows("DealPartners").contains("Acme Trading"));
        // Saving writes DealPartners, the loaded document and the preferences file, then closes
        // the window.
        w.SaveButton->click();
        QVERIFY(w.ClosingDone());
        QVERIFY(w.isHidden());
    });
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
    QVERIFY(!tableExists("TempTable"));
    const QStringList expected { "ベータ商事", "O'Brien", "Up^Down", "alpha", "Zeta's" };
    QCOMPARE(TestEnv::Sorted(tableRows("DealPartners")),
        TestEnv::Sorted({ "ベータ商事", "O^047Brien", "Up^136Down", "alpha", "Zeta^047s" }));
    QStringList elements;
    for (const QString& name : expected)
        elements << "Partner=" + name;
    QCOMPARE(TestEnv::Sorted(documentPartners()), TestEnv::Sorted(elements));
    const QString file = QString::fromUtf8(prefsFile());
    // An XML writer may keep the apostrophe as is or write it as "&apos;", so both forms are
    // accepted.
    QVERIFY(file.contains("<Partner>Zeta's</Partner>") || file.contains("<Partner>Zeta&apos;s</Partner>"));
    QVERIFY(!file.contains("Acme Trading"));
    QCOMPARE(TestEnv::Sorted(pickerNames()), TestEnv::Sorted(expected));

    // The next opening lists the saved names.
    runMaster([&](Window& w) { QCOMPARE(TestEnv::Sorted(listRows(w.PartnersList)), TestEnv::Sorted(expected)); });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::leavingWithoutSave_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    // The first two rows close the window by key or button, and the last by the main window's
    // closing event.
    QTest::newRow("window manager") << "manager"; // the modal run ends without a close
    QTest::newRow("main window closing") << "main";
}

void TestPartnerMasterWindow::leavingWithoutSave()
{
    QFETCH(QString, how);
    const QByteArray prefs = prefsFile();
    const QStringList document = documentPartners();
    QPointer<Window> window;
    runMaster([&](Window& w) {
        window = &w;
        w.PartnerNameField->setText("Gamma");
        w.AddButton->click();
        w.PartnerNameField->clear();
        // After the field is cleared the list is whole again (six rows with "Gamma"), so removing
        // item(0) leaves five.
        w.PartnersList->item(0)->setSelected(true);
        w.RemoveButton->click();
        QCOMPARE(w.PartnersList->count(), kNames.size());
        if (how == "cancel")
            w.CancelButton->click();
        else if (how == "escape")
            QTest::keyClick(&w, Qt::Key_Escape);
        else if (how == "main")
            m_win->Event_Closing();
        if (how != "manager") {
            QVERIFY(w.ClosingDone());
            QVERIFY(!tableExists("TempTable"));
            // A second close finds nothing more to do (a second drop would fail).
            w.close();
        }
    });
    // The QPointer is null because the window was deleted when its modal run ended.
    QVERIFY(!window);
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
    QVERIFY(!tableExists("TempTable"));
    QCOMPARE(TestEnv::Sorted(tableRows("DealPartners")).size(), kNames.size());
    QVERIFY(!tableRows("DealPartners").contains("Gamma"));
    // Neither the document nor the file changes when the window is left without saving.
    QCOMPARE(documentPartners(), document);
    QCOMPARE(prefsFile(), prefs);

    // A late close from the main window does nothing.
    m_win->Event_Closing();
    QVERIFY(m_ui.messages.isEmpty());

    // The next opening starts from a fresh copy.
    runMaster([&](Window& w) { QCOMPARE(TestEnv::Sorted(listRows(w.PartnersList)), TestEnv::Sorted(kNames)); });
    QVERIFY(m_ui.messages.isEmpty());
}

void TestPartnerMasterWindow::failedSaveKeepsWindowOpen()
{
    // The preferences file cannot be replaced: a folder stands in its place.
    const QString path = XmlPrefClass::PreferenceFilePath();
    const QByteArray prefs = prefsFile();
    const QStringList document = documentPartners();
    runMaster([&](Window& w) {
        w.PartnerNameField->setText("Gamma");
        w.AddButton->click();
        // The preferences file is removed and replaced by a folder, so writing it fails while the
        // window is open.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(QDir(path).mkdir("inside")); // a non-empty folder cannot be renamed over
        w.SaveButton->click();
        // One message, naming the file that could not be written.
        QCOMPARE(m_ui.messages.size(), 1);
        QVERIFY2(m_ui.messages.first().startsWith("設定ファイルを書き込めませんでした: "),
            qPrintable(m_ui.messages.first()));
        // After the failed save the window stays open, the working copy survives and "Gamma" stays
        // listed, while DealPartners and the document stay unchanged.
        QVERIFY(!w.ClosingDone());
        QVERIFY(tableExists("TempTable"));
        QVERIFY(listRows(w.PartnersList).contains("Gamma"));
        QVERIFY(!tableRows("DealPartners").contains("Gamma"));
        QCOMPARE(TestEnv::Sorted(tableRows("DealPartners")).size(), kNames.size());
        QCOMPARE(documentPartners(), document);

        // Once the file can be written again the same window saves.
        QVERIFY(QDir(path).removeRecursively());
        // The original bytes are written back, so the second save starts from the same file as the
        // first.
        QVERIFY(TestEnv::WriteFile(path, prefs));
        w.SaveButton->click();
        QVERIFY(w.ClosingDone());
    });
    // The only message is the one from the failed save; the second save succeeds.
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(tableRows("DealPartners").contains("Gamma"));
    QVERIFY(QString::fromUtf8(prefsFile()).contains("<Partner>Gamma</Partner>"));
}

// ---------------------------------------------------------------------------
// The CSV import

void TestPartnerMasterWindow::importThroughButton()
{
    // Three names are expected: the blank line is skipped, and the quoted field keeps its comma
    // but loses the blank after it, giving "Comma,Inc".
    const QString csv = writeCsv("partners.csv", "Zeta,alphabet\r\n\r\n\"Comma, Inc\"\r\n");
    QVERIFY(!csv.isEmpty());

    // The dialog cancelled: nothing at all. Without a desktop folder it opens
    // on the home folder, not on a missing folder it would offer as the file.
    const QString desktop = QDir::homePath() + "/Desktop";
    // The check relies on the test's home folder having no Desktop folder.
    QVERIFY(!QFileInfo::exists(desktop));
    m_ui.openFileRequests.clear();
    runMaster([&](Window& w) {
        w.StatusLabel->setText("before");
        w.ImportButton->click();
        QCOMPARE(m_ui.openFileRequests.size(), 1);
        // Each recorded request holds the dialog title, the starting folder and the file filter.
        QCOMPARE(m_ui.openFileRequests.at(0),
            (QStringList { "CSVファイルを選択してください", QDir::homePath(), CsvFileType().Filter() }));
        QVERIFY(w.RunProgressWheel->isHidden());
        // A cancelled dialog leaves even the status line untouched.
        QCOMPARE(w.StatusLabel->text(), QString("before"));
        QCOMPARE(w.PartnersList->count(), kNames.size());
        QCOMPARE(tableRows("TempTable").size(), kNames.size());
        w.CancelButton->click();
    });
    QVERIFY(m_ui.messages.isEmpty());

    // The names go after the rows a filter shows, the window held while it runs.
    m_ui.nextOpenFiles.enqueue(csv);
    runMaster([&](Window& w) {
        w.PartnerNameField->setText("alpha");
        // The filter leaves only "alpha", and the imported names are added after it, not filtered
        // out.
        QCOMPARE(listRows(w.PartnersList), QStringList { "alpha" });
        QStringList seen;
        // The handler runs during the import, once per inserted row, recording the controls'
        // states and trying Esc and a close while the import is running.
        connect(w.PartnersList->model(), &QAbstractItemModel::rowsInserted, &w, [&] {
            seen << QString("wheel=%1 add=%2 remove=%3 save=%4 cancel=%5 import=%6 field=%7")
                        .arg(!w.RunProgressWheel->isHidden())
                        .arg(w.AddButton->isEnabled())
                        .arg(w.RemoveButton->isEnabled())
                        .arg(w.SaveButton->isEnabled())
                        .arg(w.CancelButton->isEnabled())
                        .arg(w.ImportButton->isEnabled())
                        .arg(w.PartnerNameField->isEnabled());
            // Neither Esc nor a close ends the window under the import.
            QTest::keyClick(&w, Qt::Key_Escape);
            w.close();
            seen << QString("closing=%1").arg(w.ClosingDone());
        });
        // The event loop runs while the import does.
        bool timerDuringImport = false;
        // A zero-delay timer can only fire during the click if the import keeps processing events.
        QTimer::singleShot(0, &w, [&] { timerDuringImport = w.Importing(); });
        w.ImportButton->click();
        QVERIFY(timerDuringImport);
        QVERIFY(!seen.isEmpty());
        for (const QString& state : seen) {
            // Every entry must match one of two forms: all controls disabled with the wheel shown,
            // or a close that did not finish.
            QVERIFY2(state == "wheel=1 add=0 remove=0 save=0 cancel=0 import=0 field=0" || state == "closing=0",
                qPrintable(state));
        }
        QCOMPARE(listRows(w.PartnersList), QStringList({ "alpha", "Zeta", "alphabet", "Comma,Inc" }));
        QCOMPARE(w.StatusLabel->text(), QString("正常にインポートしました"));
        QVERIFY(w.RunProgressWheel->isHidden());
        QVERIFY(w.AddButton->isEnabled() && w.CancelButton->isEnabled() && w.PartnerNameField->isEnabled());
        QVERIFY(tableRows("TempTable").contains("Comma,Inc"));
        w.CancelButton->click();
    });
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('\n')));
    // With every row accepted, no error file is written beside the CSV.
    QVERIFY(!QFile::exists(PartnerCsvImport::ErrorFilePath(csv)));
    QVERIFY(!tableRows("DealPartners").contains("Zeta")); // imported names wait for the save
}

void TestPartnerMasterWindow::importRefusalsAndFailures()
{
    // "bad_name" is refused for its underscore and "alpha" as a duplicate, so only "Zeta" passes.
    const QString csv = writeCsv("list.csv", "Zeta\r\nbad_name\r\nalpha\r\n");
    QVERIFY(!csv.isEmpty());
    const QString errorFile = PartnerCsvImport::ErrorFilePath(csv);
    // The error file sits beside the CSV with ".error" put before the extension.
    QCOMPARE(errorFile, m_csvDir + "list.error.csv");
    const QString fifo = m_csvDir + "pipe.csv";
    // mkfifo makes a named pipe; opening it for reading would block without a writer, so the
    // import must refuse it before reading.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The three queued paths answer the next three import dialogs in order.
    m_ui.nextOpenFiles << csv << csv << fifo;

    runMaster([&](Window& w) {
        // Refused values: the names that pass are listed, the error file named.
        w.ImportButton->click();
        QCOMPARE(m_ui.messages, QStringList { "一部の値をインポートできませんでした。エラーファイル：" + errorFile });
        QCOMPARE(w.StatusLabel->text(), QString("一部取り込めませんでした"));
        QCOMPARE(w.PartnersList->count(), kNames.size() + 1);
        // "Zeta" is listed just after the five original rows.
        QCOMPARE(w.PartnersList->item(kNames.size())->text(), QString("Zeta"));
        QVERIFY(QFile::exists(errorFile));
        QVERIFY(w.RunProgressWheel->isHidden());

        // Importing it again is refused while the error file is there.
        const QByteArray report = TestEnv::ReadFile(errorFile);
        m_ui.messages.clear();
        w.ImportButton->click();
        // The existing error file blocks the second import, and neither the list nor the error
        // file changes.
        QCOMPARE(m_ui.messages,
            QStringList { QFileInfo(errorFile).fileName() + "が存在しているため、エラー出力ができません" });
        QCOMPARE(w.PartnersList->count(), kNames.size() + 1);
        QCOMPARE(TestEnv::ReadFile(errorFile), report);

        // A file that is no regular file is never read.
        m_ui.messages.clear();
        w.ImportButton->click();
        QCOMPARE(m_ui.messages.size(), 1);
        QVERIFY2(m_ui.messages.first().startsWith("CSVファイルを読み込めませんでした：" + fifo),
            qPrintable(m_ui.messages.first()));
        QCOMPARE(w.PartnersList->count(), kNames.size() + 1);
        QVERIFY(w.RunProgressWheel->isHidden());
        QVERIFY(w.SaveButton->isEnabled());
        w.CancelButton->click();
    });
    // Only the message from the named pipe remains, as the others were cleared before it.
    QCOMPARE(m_ui.messages.size(), 1);
}

// QTEST_MAIN supplies main; the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestPartnerMasterWindow)
#include "tst_partnermasterwindow.moc"
