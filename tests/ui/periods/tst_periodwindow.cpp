// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/PeriodManager.h"
#include "core/XmlPrefClass.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DatePickerButton.h"
#include "ui/periods/DealPeriodInputDialog.h"
#include "ui/periods/ManageDealPeriodWindow.h"
#include "ui/registration/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

const QString kNotSet = QStringLiteral("未設定");

// The visible top-level window of that class, or null.
template <typename W> W* visibleWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* w = qobject_cast<W*>(widget); w && w->isVisible())
            return w;
    }
    return nullptr;
}

// Runs act on the next window of that class once its modal run has started;
// a window that act leaves open is closed, so a failing test cannot hang.
template <typename W> void whenShown(std::function<void(W&)> act)
{
    QTimer::singleShot(0, [act] {
        W* w = visibleWindow<W>();
        if (!w) {
            QTest::qFail("the modal window did not open", __FILE__, __LINE__);
            return;
        }
        act(*w);
        if (w->isVisible()) {
            QTest::qFail("the modal window stayed open", __FILE__, __LINE__);
            w->reject();
        }
    });
}

// Answers the next period-name dialog with name and OK.
void answerName(const QString& name)
{
    whenShown<DealPeriodInputDialog>([name](DealPeriodInputDialog& d) {
        d.TypeNameField->setText(name);
        d.OKButton->click();
    });
}

QStringList labels(const ManageDealPeriodWindow& w)
{
    QStringList out;
    for (int row = 0; row < w.DealPeriodList->rowCount(); ++row)
        out << w.DealPeriodList->item(row, 1)->text();
    return out;
}

QList<bool> ticks(const ManageDealPeriodWindow& w)
{
    QList<bool> out;
    for (int row = 0; row < w.DealPeriodList->rowCount(); ++row)
        out << (w.DealPeriodList->item(row, 0)->checkState() == Qt::Checked);
    return out;
}

} // namespace

class TestPeriodWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designOfWindowAndDialog();
    void listingShowsPeriodFoldersOnly();
    void selectionPickersAndResets();
    void nameDialogAnswers();
    void addThroughDialog();
    void keysInTheManager();
    void manageButtonSaveRebuildsMenu();
    void failedSaveKeepsWindowAndPreferences();

private:
    QString prefsText() const;
};

void TestPeriodWindow::initTestCase()
{
    newAppWithKey(QStringLiteral("period-window-test-key"));
}

// The base folder: 2024 (open, bounded), alpha (open, no entry), Beta (closed
// by its marker), and what is no period: a dot-named folder, a file and a link.
void TestPeriodWindow::init()
{
    QVERIFY(startTest({ "2024", "alpha", "Beta", ".hidden" }));
    QVERIFY(TestEnv::WriteFile(m_base + "Beta/Kestrovan.ReadOnly", QByteArray()));
    QVERIFY(TestEnv::WriteFile(m_base + "notes.txt", "x"));
    QVERIFY(QFile::link(m_base + "2024", m_base + "link"));
    WindowPrefs prefs;
    prefs.periods = { { "2024", "2024-01-01", "2024-12-31" }, { "gone", kNotSet, kNotSet } };
    QVERIFY(usePrefs(prefs));
}

void TestPeriodWindow::cleanup() { endTest(); }

QString TestPeriodWindow::prefsText() const
{
    QFile file(XmlPrefClass::PreferenceFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestPeriodWindow::designOfWindowAndDialog()
{
    ManageDealPeriodWindow w(*m_app);
    QCOMPARE(w.size(), QSize(270, 400));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const struct {
        const char* name;
        int l, t, width, height;
        const char* caption;
    } controls[] = {
        { "DealPeriodList", 0, 0, 270, 244, nullptr },
        { "CloseButton", 14, 361, 80, 22, "閉じる" },
        { "SaveButton", 176, 361, 80, 22, "更新する" },
        { "AddFolderButton", 14, 247, 33, 22, "＋" },
        { "NameLabel", 7, 275, 51, 20, "名前：" },
        { "FromDateLabel", 7, 301, 51, 20, "初日：" },
        { "ToDateLabel", 7, 327, 51, 20, "終日：" },
        { "NameField", 60, 275, 145, 22, "" },
        { "FromDate", 78, 301, 127, 20, "未設定" },
        { "FromDatePicker", 58, 299, 15, 22, nullptr },
        { "ToDate", 78, 327, 127, 20, "未設定" },
        { "ToDatePicker", 59, 325, 15, 22, nullptr },
        { "RenameButton", 207, 275, 49, 22, "変更" },
        { "FromDateReset", 211, 301, 22, 22, "✖" },
        { "ToDateReset", 211, 326, 22, 22, "✖" },
    };
    for (const auto& c : controls) {
        auto* widget = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        QVERIFY2(widget, c.name);
        QCOMPARE(widget->geometry(), QRect(c.l, c.t, c.width, c.height));
        if (!c.caption)
            continue;
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(widget))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            text = l->text();
        else if (auto* f = qobject_cast<QLineEdit*>(widget))
            text = f->text();
        QCOMPARE(text, QString::fromUtf8(c.caption));
    }
    // No push button presses on Return; the pickers take no tab stop.
    for (QPushButton* b : w.findChildren<QPushButton*>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    QCOMPARE(w.FromDatePicker->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w.ToDatePicker->focusPolicy(), Qt::NoFocus);

    DealPeriodInputDialog d;
    QCOMPARE(d.windowTitle(), QStringLiteral("取引期間の入力"));
    QCOMPARE(d.size(), QSize(361, 66));
    QVERIFY(!d.isVisible());
    QCOMPARE(d.TypeNameField->geometry(), QRect(20, 10, 321, 22));
    QCOMPARE(d.CancelButton->geometry(), QRect(20, 37, 80, 22));
    QCOMPARE(d.OKButton->geometry(), QRect(261, 37, 80, 22));
    QCOMPARE(d.CancelButton->text(), QStringLiteral("Cancel"));
    QCOMPARE(d.OKButton->text(), QStringLiteral("OK"));
    QVERIFY(d.OKButton->isDefault());
    QVERIFY(!d.CancelButton->isDefault() && !d.CancelButton->autoDefault());
    QVERIFY(!d.DialogAns);
}

void TestPeriodWindow::listingShowsPeriodFoldersOnly()
{
    ManageDealPeriodWindow w(*m_app);
    // Sorted ignoring letter case; the link, the file, the dot-named folder and
    // the entry without a folder give no row.
    QCOMPARE(labels(w),
        QStringList({ "2024 (2024-01-01 - 2024-12-31)", "alpha (未設定 - 未設定)", "Beta (未設定 - 未設定)" }));
    QCOMPARE(ticks(w), QList<bool>({ true, true, false }));
    QVERIFY(w.DealPeriodList->selectedItems().isEmpty());
    QCOMPARE(w.DealPeriodList->rowHeight(0), 30);
    QVERIFY(m_ui.messages.isEmpty());

    // An unknown base folder is said once; the list stays empty.
    QVERIFY(usePrefs(WindowPrefs { .base = QString() }));
    ManageDealPeriodWindow none(*m_app);
    QCOMPARE(none.DealPeriodList->rowCount(), 0);
    QCOMPARE(m_ui.messages, QStringList({ "ベースフォルダが見つかりません" }));
}

void TestPeriodWindow::selectionPickersAndResets()
{
    ManageDealPeriodWindow w(*m_app);
    // Nothing selected: pickers and resets change nothing.
    w.FromDatePicker->SetDate(QDate(2030, 1, 1));
    w.ToDateReset->click();
    QCOMPARE(w.FromDate->text(), kNotSet);
    QCOMPARE(labels(w).at(0), QStringLiteral("2024 (2024-01-01 - 2024-12-31)"));

    w.DealPeriodList->selectRow(0);
    QCOMPARE(w.NameField->text(), QStringLiteral("2024"));
    QCOMPARE(w.FromDate->text(), QStringLiteral("2024-01-01"));
    QCOMPARE(w.ToDate->text(), QStringLiteral("2024-12-31"));

    // A last day before the first is taken as it comes; the name field plays no part.
    w.NameField->setText("edited");
    w.ToDatePicker->SetDate(QDate(2023, 3, 31));
    w.FromDateReset->click();
    QCOMPARE(w.FromDate->text(), kNotSet);
    QCOMPARE(w.ToDate->text(), QStringLiteral("2023-03-31"));
    QCOMPARE(labels(w).at(0), QStringLiteral("2024 (未設定 - 2023-03-31)"));
    QCOMPARE(w.Model().Rows().at(0).item->DealPeriod->ToDate, QStringLiteral("2023-03-31"));

    // Another row shows its own bounds; clearing the selection empties the name only.
    w.DealPeriodList->selectRow(1);
    QCOMPARE(w.NameField->text(), QStringLiteral("alpha"));
    QCOMPARE(w.FromDate->text(), kNotSet);
    w.FromDatePicker->SetDate(QDate(2025, 4, 1));
    QCOMPARE(labels(w).at(1), QStringLiteral("alpha (2025-04-01 - 未設定)"));
    w.DealPeriodList->clearSelection();
    QCOMPARE(w.NameField->text(), QString());
    QCOMPARE(w.FromDate->text(), QStringLiteral("2025-04-01"));

    // Closing without saving drops the bounds: the next opening reads the preferences.
    const QString before = prefsText();
    w.show();
    w.CloseButton->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(prefsText(), before);
    ManageDealPeriodWindow again(*m_app);
    QCOMPARE(labels(again).at(0), QStringLiteral("2024 (2024-01-01 - 2024-12-31)"));
}

void TestPeriodWindow::nameDialogAnswers()
{
    using Act = std::function<void(DealPeriodInputDialog&)>;
    const struct {
        const char* name;
        Act act;
        bool answer;
        QString text;
    } cases[] = {
        { "OK button",
            [](DealPeriodInputDialog& d) {
                d.TypeNameField->setText("2026");
                d.OKButton->click();
            },
            true, "2026" },
        { "Return with an empty field",
            [](DealPeriodInputDialog& d) { QTest::keyClick(d.TypeNameField, Qt::Key_Return); }, true, "" },
        { "Cancel button",
            [](DealPeriodInputDialog& d) {
                d.TypeNameField->setText("x");
                d.CancelButton->click();
            },
            false, "x" },
        { "Escape", [](DealPeriodInputDialog& d) { QTest::keyClick(d.TypeNameField, Qt::Key_Escape); }, false, "" },
        { "close box", [](DealPeriodInputDialog& d) { d.close(); }, false, "" },
    };
    for (const auto& c : cases) {
        DealPeriodInputDialog d;
        QCOMPARE(d.TypeNameField->text(), QString());
        whenShown<DealPeriodInputDialog>(c.act);
        d.exec();
        QVERIFY2(!d.isVisible(), c.name);
        QVERIFY2(d.DialogAns == c.answer, c.name);
        QCOMPARE(d.TypeNameField->text(), c.text);
    }
}

void TestPeriodWindow::addThroughDialog()
{
    ManageDealPeriodWindow w(*m_app);
    // Cancel adds nothing, whatever was typed.
    whenShown<DealPeriodInputDialog>([](DealPeriodInputDialog& d) {
        d.TypeNameField->setText("2026");
        d.CancelButton->click();
    });
    w.AddFolderButton->click();
    QCOMPARE(w.DealPeriodList->rowCount(), 3);

    // Refused names show the model's message and add no row.
    const QStringList refused = { "", "2024", "ALPHA", "notes.txt", ".dot", "a/b", "..", QString("a") + QChar(7) };
    for (const QString& name : refused) {
        const QString expected = w.Model().CheckNewName(name);
        QVERIFY2(!expected.isEmpty(), qPrintable(name));
        m_ui.messages.clear();
        answerName(name);
        w.AddFolderButton->click();
        QCOMPARE(m_ui.messages, QStringList({ expected }));
        QCOMPARE(w.DealPeriodList->rowCount(), 3);
    }

    // An accepted name becomes a ticked row at the end, not sorted in, nothing on disk.
    m_ui.messages.clear();
    answerName("1999");
    w.AddFolderButton->click();
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(labels(w).last(), QStringLiteral("1999 (未設定 - 未設定)"));
    QCOMPARE(ticks(w).last(), true);
    QVERIFY(!QFileInfo::exists(m_base + "1999"));
    // The same new name twice is refused.
    answerName("1999");
    w.AddFolderButton->click();
    QCOMPARE(w.DealPeriodList->rowCount(), 4);
    QCOMPARE(m_ui.messages.size(), 1);
}

void TestPeriodWindow::keysInTheManager()
{
    ManageDealPeriodWindow w(*m_app);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.DealPeriodList->selectRow(1);
    w.NameField->setText("renamed");
    w.NameField->setFocus();
    // Return presses nothing: no rename, the window stays.
    QTest::keyClick(w.NameField, Qt::Key_Return);
    QVERIFY(w.isVisible());
    QVERIFY(QFileInfo(m_base + "alpha").isDir());
    QCOMPARE(labels(w).at(1), QStringLiteral("alpha (未設定 - 未設定)"));
    // Escape closes it like the close button, with nothing saved.
    const QString before = prefsText();
    w.DealPeriodList->item(0, 0)->setCheckState(Qt::Unchecked);
    QTest::keyClick(w.NameField, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QCOMPARE(prefsText(), before);
    QVERIFY(!QFileInfo::exists(m_base + "2024/Kestrovan.ReadOnly"));
}

void TestPeriodWindow::manageButtonSaveRebuildsMenu()
{
    MainWindow& win = openWindow();
    QCOMPARE(listRows(win.DealPeriodPopupMenu), QStringList({ "2024", "alpha" }));
    QCOMPARE(win.DealPeriodPopupMenu->currentText(), QStringLiteral("2024"));

    QString title;
    whenShown<ManageDealPeriodWindow>([this, &title](ManageDealPeriodWindow& w) {
        title = w.windowTitle();
        answerName("2026");
        w.AddFolderButton->click();
        // Close alpha, rename the working period and give it a first day.
        w.DealPeriodList->item(1, 0)->setCheckState(Qt::Unchecked);
        w.DealPeriodList->selectRow(0);
        m_ui.messages.clear();
        w.NameField->setText("Beta");
        w.RenameButton->click();
        QCOMPARE(m_ui.messages.size(), 1); // a refused rename says why and changes nothing
        QVERIFY(QFileInfo(m_base + "2024").isDir());
        w.NameField->setText("2024a");
        w.RenameButton->click();
        QCOMPARE(labels(w).at(0), QStringLiteral("2024a (2024-01-01 - 2024-12-31)"));
        w.DealPeriodList->selectRow(3);
        w.ToDatePicker->SetDate(QDate(2026, 12, 31));
        w.SaveButton->click();
    });
    win.ManageDealPeriodButton->click();
    QCOMPARE(title, m_base);
    QCOMPARE(m_ui.messages.size(), 1);

    // The menu lists the open periods as saved, and the working period followed the rename.
    QCOMPARE(listRows(win.DealPeriodPopupMenu), QStringList({ "2024a", "2026" }));
    QCOMPARE(win.DealPeriodPopupMenu->currentText(), QStringLiteral("2024a"));
    QCOMPARE(m_app->XmlPref->GetNodeAttribute("BaseFolder", "workingPeriod"), QStringLiteral("2024a"));
    QVERIFY(QFileInfo(m_base + "2026/Kestrovan.db").isFile());
    QVERIFY(QFileInfo(m_base + "2024a/Kestrovan.db").isFile());
    QVERIFY(QFileInfo::exists(m_base + "alpha/Kestrovan.ReadOnly"));
    QVERIFY(!QFileInfo::exists(m_base + "2024"));
    // One entry per row in row order (the added row last); the entry naming no folder is gone.
    QStringList entries;
    const QRegularExpression entry(QStringLiteral("<Period [^>]*>[^<]*</Period>"));
    for (auto it = entry.globalMatch(prefsText()); it.hasNext();)
        entries << it.next().captured(0);
    QCOMPARE(entries,
        QStringList({ "<Period FromDate=\"2024-01-01\" ToDate=\"2024-12-31\">2024a</Period>",
            "<Period FromDate=\"未設定\" ToDate=\"未設定\">alpha</Period>",
            "<Period FromDate=\"未設定\" ToDate=\"未設定\">Beta</Period>",
            "<Period FromDate=\"未設定\" ToDate=\"2026-12-31\">2026</Period>" }));

    // Reopened, the manager shows what was saved; an empty base folder label opens nothing.
    ManageDealPeriodWindow again(*m_app);
    QCOMPARE(labels(again),
        QStringList({ "2024a (2024-01-01 - 2024-12-31)", "2026 (未設定 - 2026-12-31)", "alpha (未設定 - 未設定)",
            "Beta (未設定 - 未設定)" }));
    QCOMPARE(ticks(again), QList<bool>({ true, true, false, false }));
    win.BaseFolderPath->clear();
    win.ManageDealPeriodButton->click();
    QVERIFY(!visibleWindow<ManageDealPeriodWindow>());
}

void TestPeriodWindow::failedSaveKeepsWindowAndPreferences()
{
    MainWindow& win = openWindow();
    ManageDealPeriodWindow w(*m_app);
    w.show();
    answerName("2027");
    w.AddFolderButton->click();
    w.DealPeriodList->item(0, 0)->setCheckState(Qt::Unchecked);
    // Something else takes the new period's name before the save.
    QVERIFY(TestEnv::WriteFile(m_base + "2027", "not a folder"));
    const QString before = prefsText();
    m_ui.messages.clear();
    w.SaveButton->click();
    QCOMPARE(m_ui.messages.size(), 1);
    QVERIFY(w.isVisible());
    QCOMPARE(w.DealPeriodList->rowCount(), 4);
    QCOMPARE(prefsText(), before);
    QCOMPARE(listRows(win.DealPeriodPopupMenu), QStringList({ "2024", "alpha" }));

    // Once the cause is gone, saving again completes and closes the window.
    QVERIFY(QFile::remove(m_base + "2027"));
    w.SaveButton->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(listRows(win.DealPeriodPopupMenu), QStringList({ "2027", "alpha" }));
    QVERIFY(QFileInfo(m_base + "2027/Kestrovan.db").isFile());
    QVERIFY(QFileInfo::exists(m_base + "2024/Kestrovan.ReadOnly"));
}

QTEST_MAIN(TestPeriodWindow)
#include "tst_periodwindow.moc"
