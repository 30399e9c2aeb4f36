#pragma once

#include "app/App.h"
#include "testsupport/FakeUiServices.h"
#include "ui/registration/MainWindow.h"

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <libxml/tree.h>
#include <memory>
#include <optional>

class ConfirmDialog;
class QAction;
class QComboBox;
class DealPeriodWindow;
class QDialog;
class QLabel;
class QProcess;
class QListWidget;
class QTreeWidget;
class QWidget;

// One Period entry of the BaseFolder node. A null bound is left out, and a
// null name gives an entry without text.
struct PeriodEntry {
    QString name {};
    QString fromDate {};
    QString toDate {};
};

// The TimeStamp node; pfxPassword is written as given (enciphered by the caller).
struct TimeStampPrefs {
    bool enable = false;
    QString pfxPath {};
    QString pfxPassword {};
    QString tsaUrl {};
};

// The preferences a window test starts from: the standard nodes (window frame,
// BaseFolder, the four document types, InputLimit, TimeStamp) with what tests vary.
struct WindowPrefs {
    std::optional<QString> base {}; // the BaseFolder path; unset: the fixture's base folder
    QString workingPeriod = QStringLiteral("2024");
    QList<PeriodEntry> periods {};
    bool inputLimit = true;
    TimeStampPrefs timeStamp {};
    QString extraNodes {}; // further top-level nodes, written as given
};

// One control of a window's design: its object name, its geometry and, for a
// label, a button or a text field, its text (null: not compared).
struct DesignControl {
    const char* name;
    QRect geometry;
    const char* text;
};

// One item of a window's menus: its object name, its text and its shortcut.
struct MenuItemDesign {
    const char* name;
    const char* text;
    QKeySequence shortcut;
};

// The set-up the window tests share: the application object answering through
// scripted Ui services, a temporary folder with the base folder and a folder of
// documents to drop from outside it, the preferences file, and the registration
// window driven by real events. Inherit it privately (as StoreFixture); make
// the App from initTestCase(), call startTest() from init() and endTest() from
// cleanup().
struct WindowFixture {
    static inline const QString kPeriod = QStringLiteral("2024");
    // The partner master of InMDB: three names, one with an apostrophe.
    static inline const QString kPartnersNode
        = QStringLiteral("<InMDB><DealPartners><Name>Acme "
                         "Trading</Name><Name>ベータ商事</Name><Name>O'Brien</Name></DealPartners></InMDB>\n");
    // The ledger window's preference node, with what a test varies.
    static QString ledgerNode(const QString& order = QStringLiteral("asc"),
        const QString& startup = QStringLiteral("off"),
        const QString& frame = QStringLiteral("Left=\"100\" Top=\"100\" Width=\"750\" Height=\"400\""));

    // Declared in this order so that the window goes before the App, and the
    // App before the Ui services it points at.
    FakeUiServices m_ui;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base; // the base folder, ending with "/"
    QString m_outside; // documents to drop live here; ends with "/"
    std::unique_ptr<MainWindow> m_win;
    // The ledger windows openLedger() made; endTest() deletes those left.
    QList<QPointer<DealPeriodWindow>> m_ledgers;

    // A new application object as the entry point makes it (the window layer
    // installed), answering through a fresh m_ui; start-up has not run.
    // Replaces the one before; isolates the test process first.
    App& newApp();
    // newApp() with what start-up would have set: the database key and the
    // line-break texts, and not a first start. For tests that open windows
    // without running start-up.
    App& newAppWithKey(const QString& dbKey);
    // Points the preferences at a new, empty config folder under the test root,
    // so that the next start is a first start; gives the folder.
    static QString freshConfigFolder(const QString& name);
    // Starts the built program with its message boxes written to stderr (the
    // environment of the test otherwise, so its folders are the test's).
    static void startUnattended(QProcess* p);
    // Ends a program that a test started and that is still running.
    static void stopProgram(QProcess* p);

    // A fresh Ui script, not a first start, and a new temporary folder holding
    // base/ with the period folders (no databases) and docs/; false when a
    // folder could not be made.
    [[nodiscard]] bool startTest(const QStringList& periods = { kPeriod });
    // Deletes the ledger windows, closes the registration window, drops the
    // loaded preferences and removes the folder.
    void endTest();

    // Writes XmlPrefClass::PreferenceFilePath(); false when it could not be written.
    [[nodiscard]] bool writePrefs(const WindowPrefs& prefs = {}) const;
    // Loads the preferences file into the App (tsaEnable follows its TimeStamp
    // node); firstBoot stays as it was. False when LoadPreference fails.
    [[nodiscard]] bool loadPrefs();
    [[nodiscard]] bool usePrefs(const WindowPrefs& prefs = {}) { return writePrefs(prefs) && loadPrefs(); }

    // Opens a new registration window on the App (closing the one before), as
    // its opener does.
    MainWindow& openWindow();

    // Where a modal script goes among those the Ui services hold.
    enum class ModalScriptPlace { Last, First };
    // Scripts the modal run of a window of type W: shows it as the run does,
    // waits until it is exposed and lets act work on it as the user; the run
    // gives the window's result(). Another window run in its place, or one that
    // never gets exposed, fails the test. First puts the script ahead of those
    // queued (the window's own dialogs run after it). The value holds the
    // result once the window has run.
    template <typename W>
    std::shared_ptr<std::optional<int>> scriptModal(
        std::function<void(W&)> act, ModalScriptPlace place = ModalScriptPlace::Last)
    {
        auto outcome = std::make_shared<std::optional<int>>();
        auto script = [act = std::move(act), outcome](QDialog& dialog) {
            auto* w = qobject_cast<W*>(&dialog);
            if (!w) {
                QTest::qFail(qPrintable(QStringLiteral("another window was run: ") + dialog.metaObject()->className()),
                    __FILE__, __LINE__);
                return -1;
            }
            w->show();
            if (QTest::qWaitForWindowExposed(w))
                act(*w);
            else
                QTest::qFail("the window was not shown", __FILE__, __LINE__);
            *outcome = w->result();
            return **outcome;
        };
        if (place == ModalScriptPlace::First)
            m_ui.modalScripts.prepend(std::move(script));
        else
            m_ui.modalScripts.enqueue(std::move(script));
        return outcome;
    }

    // Sends a drag-enter and then a drop carrying urls to a drop area, the drop
    // even when the enter was refused; true when the enter was accepted.
    [[nodiscard]] static bool dropOn(QWidget* canvas, const QList<QUrl>& urls);
    // The same on the registration window's drop area.
    [[nodiscard]] bool drop(const QList<QUrl>& urls);
    [[nodiscard]] bool drop(const QString& path) { return drop({ QUrl::fromLocalFile(path) }); }
    // Drops document and types a deal that passes every check: 2024-03-05,
    // "1,000", "Acme Trading", "office chairs", remark "two pieces". False
    // when the drop was refused.
    [[nodiscard]] bool fillValidInputs(const QString& document);

    // Every row of the period's Deals table through the App's own connection,
    // by record number, each as column name -> value (NULL stays an invalid
    // QVariant); empty when the database cannot be opened.
    QList<QVariantMap> rows(const QString& period);
    // The row of that record number, as rows() gives it; empty when there is none.
    QVariantMap row(const QString& period, const QString& no);
    // The names in the period folder, sorted, the period database left out.
    QStringList storedItems(const QString& period) const;

    // Stores a deal in the period through the App's own store writer (no time
    // stamp), under a record number the test chooses. The document is a new
    // file named after the number, holding content ("document <no>" when
    // empty). Gives no, or an empty text when anything failed.
    QString addDeal(const QString& period, const QString& no, const QString& date, const QString& partner, qint64 price,
        const QString& type = QStringLiteral("領収書"), const QString& name = QStringLiteral("品物"),
        const QString& remark = QString(), const QByteArray& content = {});

    // Corrects the deal's name through the App's deal entry, its stored
    // document staying the deal's document; the new version's record number,
    // or an empty text (after a warning) when the correction failed.
    QString correctName(const QString& period, const QString& no, const QString& name);

    // A ledger window of the period on the base folder, shown; kept in m_ledgers.
    DealPeriodWindow* openLedger(const QString& period = kPeriod);
    // The record numbers of the ledger's top-level rows, in their order.
    static QStringList listedNumbers(DealPeriodWindow* ledger);

    // Adds children of DocType without text around the default types, as a
    // saved empty row leaves one in memory (an empty text node, put first) and
    // as a hand-edited file holds them (an empty one, one holding only a
    // comment), then a child of another name with text ("見積書"). Gives the
    // DocType node, or null (after a warning) when a step failed.
    xmlNodePtr addDocTypesWithoutText();

    // The texts of a list's rows, in their order.
    static QStringList listRows(const QListWidget* list);
    // The first column's texts of a tree's top-level rows, in their order.
    static QStringList listRows(const QTreeWidget* list);
    // The texts of a drop-down list's items, in their order.
    static QStringList listRows(const QComboBox* list);

    // What differs between the window's controls and the design, one line a
    // control (a missing one, its geometry, its text); empty when all match.
    static QString designDifferences(const QWidget& window, const QList<DesignControl>& controls);
    // What a date-bound label fails to show whole, one line a text: a date (or
    // "未設定") wider than the label in the label's font, or a date whose last
    // digit is not drawn (changing it leaves the picture as it was); empty when
    // every one shows. The label's text is left as it was.
    static QString boundLabelFaults(QLabel* bound);

    // The menu items the windows with a result list of deal versions share:
    // closing, the edit items, collapsing and expanding every row.
    static const QList<MenuItemDesign>& resultListMenuItems();
    // What differs between a window's menu items (itemNamed gives the one of
    // that object name, or null) and the design, one line an item (a missing
    // one, its text, its shortcut); empty when all match.
    static QString menuDifferences(
        const std::function<QAction*(const QString&)>& itemNamed, const QList<MenuItemDesign>& items);
};

// Dialog tests, run without the Ui services' scripts.
namespace DialogTest {

// What a modal run gives when the script did not end it.
inline constexpr int NoModalEnd = -99;

// Runs the dialog modally, as its opener does, and lets the script act as the
// user once the dialog is up. A run the script does not end is ended from
// outside after five seconds with NoModalEnd.
int runModal(QDialog& dialog, const std::function<void()>& script);

// Types the text key by key, as an input method hands over each character
// (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget* widget, const QString& text);

// Double-clicks the row of a text picker's list that reads text, as the user
// picks it; the dialog's result, or 0 when no row reads text.
int pickFromList(QDialog& dialog, const QString& text);

// Runs the confirmation dialog modally, types reason into its reason field and
// leaves it without confirming, as how names: "escape" (Esc in the reason
// field), "click" (CancelButton) or "close" (the window manager). Gives the
// modal run's result.
int cancelConfirmDialog(ConfirmDialog& dialog, const QString& reason, const QString& how);

} // namespace DialogTest
