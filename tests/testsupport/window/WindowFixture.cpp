/*
 * A test fixture for window tests. It builds App objects that answer through fake Ui services and
 * lays out a temporary base folder plus an outside folder of documents. It writes and loads a
 * preferences XML, opens the registration and ledger windows, and drives them with synthetic
 * events. It also seeds and reads period databases through the App's own store code. Calls go in
 * this order: newApp or newAppWithKey, then startTest, writePrefs and loadPrefs, openWindow, and
 * last endTest. The DialogTest helpers run dialogs modally from timers instead of the Ui services'
 * script queue.
 */
#include "testsupport/window/WindowFixture.h"

#include "app/DealEntry.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "store/StoreTestSupport.h"
#include "testsupport/TestEnv.h"
#include "ui/common/ConfirmDialog.h"
#include "ui/common/DatePickerButton.h"
#include "ui/common/DropCanvas.h"
#include "ui/ledger/DealPeriodWindow.h"
#include "ui/ledger/LedgerModel.h"
#include "ui/windows/AppWindows.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The leading space lets attributes be chained straight after an element name. The value is
// HTML-escaped so quotes and ampersands keep the XML valid, e.g. ("path", "a&b") gives `
// path="a&amp;b"`.
QString attribute(const char* name, const QString& value)
{
    return QLatin1Char(' ') + QLatin1String(name) + QStringLiteral("=\"") + value.toHtmlEscaped() + QLatin1Char('"');
}

// Null and empty differ here. An empty but non-null date still writes the attribute with an empty
// value. An empty non-null name gives `<Period></Period>` rather than `<Period/>`.
QString periodEntryXml(const PeriodEntry& entry)
{
    QString xml = QStringLiteral("<Period");
    if (!entry.fromDate.isNull())
        xml += attribute("FromDate", entry.fromDate);
    if (!entry.toDate.isNull())
        xml += attribute("ToDate", entry.toDate);
    if (entry.name.isNull())
        return xml + QStringLiteral("/>");
    return xml + QLatin1Char('>') + entry.name.toHtmlEscaped() + QStringLiteral("</Period>");
}

} // namespace

App& WindowFixture::newApp()
{
    TestEnv::Isolate();
    // Assigning a fresh value keeps m_ui at the same address, so the pointer later handed to SetUi
    // stays valid across calls.
    m_ui = FakeUiServices();
    m_app = std::make_unique<App>();
    m_app->SetWindowLayer(std::make_unique<AppWindows>());
    m_app->SetUi(&m_ui);
    return *m_app;
}

App& WindowFixture::newAppWithKey(const QString& dbKey)
{
    App& app = newApp();
    app.DbPassword = dbKey;
    // These texts are set by hand because start-up, which would set them, does not run here.
    app.kCR = QStringLiteral("\r");
    app.kLF = QStringLiteral("\n");
    app.kCRLF = QStringLiteral("\r\n");
    app.kTAB = QStringLiteral("\t");
    app.firstBoot = false;
    return app;
}

QString WindowFixture::freshConfigFolder(const QString& name) { return TestEnv::FreshConfigFolder(name); }

void WindowFixture::startUnattended(QProcess* p)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTROVAN_UNATTENDED"), QStringLiteral("1"));
    p->setProcessEnvironment(env);
    // The path comes from the compile-time KESTROVAN_BINARY_DIR by literal concatenation. start()
    // returns without waiting for the program to be running.
    p->start(QStringLiteral(KESTROVAN_BINARY_DIR "/kestrovan"), {});
}

void WindowFixture::stopProgram(QProcess* p)
{
    p->kill();
    // Waiting up to ten seconds after kill() reaps the process before the QProcess is reused or
    // destroyed; the wait's result is ignored.
    p->waitForFinished(10000);
}

bool WindowFixture::startTest(const QStringList& periods)
{
    // This dereferences m_app, so newApp() must have run first.
    m_ui = FakeUiServices();
    m_app->firstBoot = false;
    m_app->tsaEnable = false;
    // Replacing the previous QTemporaryDir deletes it, and with it that folder's contents.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid())
        return false;
    m_base = m_dir->path() + QStringLiteral("/base/");
    m_outside = m_dir->path() + QStringLiteral("/docs/");
    // The && chain short-circuits, so after the first failed mkpath no later folder is attempted.
    // m_base ends with "/", so each period is appended directly.
    bool made = QDir().mkpath(m_base) && QDir().mkpath(m_outside);
    for (const QString& period : periods)
        made = made && QDir().mkpath(m_base + period);
    return made;
}

QString WindowFixture::ledgerNode(const QString& order, const QString& startup, const QString& frame)
{
    // The multi-argument arg() fills %1..%3 in one pass, so a "%" inside frame is not substituted
    // again. The defaults give `<DealPeriodWindow Left="100" ... SearchOrder="asc"
    // Startup="off"/>`.
    return QStringLiteral("<DealPeriodWindow %1 SearchOrder=\"%2\" Startup=\"%3\"/>\n").arg(frame, order, startup);
}

void WindowFixture::endTest()
{
    // QPointer turns null for a ledger already destroyed elsewhere, and deleting null does
    // nothing, so windows closed during the test are skipped.
    for (const QPointer<DealPeriodWindow>& ledger : std::as_const(m_ledgers))
        delete ledger.data();
    m_ledgers.clear();
    m_win.reset();
    // The windows are torn down before the preferences, and the temporary folder is removed last,
    // while nothing is left open on it.
    m_app->XmlPref.reset();
    m_app->tsaEnable = false;
    m_dir.reset();
}

bool WindowFixture::writePrefs(const WindowPrefs& prefs) const
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n"
                                 "<MainWindow Left=\"120\" Top=\"80\" Width=\"481\" Height=\"436\"/>\n");
    // value_or separates unset from empty: an explicit empty base writes path="" instead of the
    // fixture folder.
    xml += QStringLiteral("<BaseFolder") + attribute("path", prefs.base.value_or(m_base))
        + attribute("workingPeriod", prefs.workingPeriod) + QLatin1Char('>');
    for (const PeriodEntry& entry : prefs.periods)
        xml += periodEntryXml(entry);
    xml += QStringLiteral("</BaseFolder>\n");
    xml += QStringLiteral(
        "<DocType><Type>領収書</Type><Type>納品書</Type><Type>請求書</Type><Type>その他</Type></DocType>\n");
    if (prefs.inputLimit)
        xml += QStringLiteral(
            "<InputLimit namebytes=\"80\" partnerbytes=\"80\" remarkbytes=\"80\" pricebytes=\"13\"/>\n");
    const TimeStampPrefs& ts = prefs.timeStamp;
    xml += QStringLiteral("<TimeStamp")
        + attribute("enable", ts.enable ? QStringLiteral("true") : QStringLiteral("false"))
        + attribute("pfxpath", ts.pfxPath) + attribute("pfxpassword", ts.pfxPassword) + attribute("tsaurl", ts.tsaUrl)
        + QStringLiteral("/>\n");
    // extraNodes is appended unescaped, so it must already be well-formed XML.
    xml += prefs.extraNodes;
    xml += QStringLiteral("</Kestrovan>\n");
    // The text is encoded as UTF-8 to match the declaration, because the document types are
    // Japanese.
    return TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8());
}

bool WindowFixture::loadPrefs()
{
    // Loading marks a first start only when the file is missing; the test decides that.
    const bool firstBoot = m_app->firstBoot;
    // Each call builds a new XmlPrefClass and discards whatever was loaded before. Only a return
    // of 0 from LoadPreference counts as loaded.
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    const bool loaded = m_app->XmlPref->LoadPreference() == 0;
    m_app->firstBoot = firstBoot;
    return loaded;
}

MainWindow& WindowFixture::openWindow()
{
    // Resetting first destroys the old window before OpenFor builds the next, so two never
    // coexist. The static_cast relies on OpenFor giving a MainWindow, which m_win then owns.
    m_win.reset();
    m_win.reset(static_cast<MainWindow*>(MainWindow::OpenFor(*m_app)));
    return *m_win;
}

bool WindowFixture::dropOn(QWidget* canvas, const QList<QUrl>& urls)
{
    // The mime data lives on the stack for both events, which is enough because sendEvent delivers
    // synchronously. Point (50, 50) is taken to lie inside the canvas.
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint pos(50, 50);
    QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &enter);
    QDropEvent dropEvent(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &dropEvent);
    return enter.isAccepted();
}

// Uses m_win, so openWindow() must have run.
bool WindowFixture::drop(const QList<QUrl>& urls) { return dropOn(m_win->DropCanvas, urls); }

bool WindowFixture::fillValidInputs(const QString& document)
{
    // The QString overload turns the path into a local-file URL. The date is set on the picker
    // directly, while the other fields get real key clicks so the window's input handling runs;
    // all typed texts are ASCII.
    const bool dropped = drop(document);
    m_win->DealingDateTimePicker->SetDate(QDate(2024, 3, 5));
    QTest::keyClicks(m_win->DealingPriceField, QStringLiteral("1,000"));
    QTest::keyClicks(m_win->DealingPartnerField, QStringLiteral("Acme Trading"));
    QTest::keyClicks(m_win->DealingNameField, QStringLiteral("office chairs"));
    QTest::keyClicks(m_win->DealingRemarkField, QStringLiteral("two pieces"));
    return dropped;
}

QList<QVariantMap> WindowFixture::rows(const QString& period)
{
    DbConnection db = m_app->ConnectDB(period);
    if (!db)
        return {};
    // The rows are copied out before the connection is closed.
    const QList<QVariantMap> result = StoreTest::Rows(*db);
    db->Close();
    return result;
}

QStringList WindowFixture::storedItems(const QString& period) const
{
    QStringList items = TestEnv::Listing(m_base + period);
    items.removeAll(QStringLiteral("Kestrovan.db"));
    return items;
}

QVariantMap WindowFixture::row(const QString& period, const QString& no)
{
    // Each call reopens the database through rows() and returns the first row whose NO matches as
    // text.
    for (const QVariantMap& r : rows(period)) {
        if (r.value(QStringLiteral("NO")).toString() == no)
            return r;
    }
    return {};
}

QString WindowFixture::addDeal(const QString& period, const QString& no, const QString& date, const QString& partner,
    qint64 price, const QString& type, const QString& name, const QString& remark, const QByteArray& content)
{
    // The document lives in the outside folder as "<no>.pdf", so storing it copies it in from
    // outside the base folder.
    const QString document = m_outside + no + QStringLiteral(".pdf");
    if (!TestEnv::WriteFile(document, content.isEmpty() ? (QStringLiteral("document ") + no).toUtf8() : content))
        return QString();
    DbConnection db = m_app->ConnectDB(period);
    if (!db || !db->Begin())
        return QString();
    const DealFields deal { .dealType = type,
        .dealDate = date,
        .dealName = name,
        .dealPartner = partner,
        .dealRemark = remark,
        .dealPrice = price,
        .document = document,
        .hash = {},
        .regDate = {},
        .snapshot = {} };
    const StoreResult stored
        = m_app->WriteDeal(StoreWriterKind::FileTsaOff, StoreTarget { db, no, m_base, period }, deal, false, false);
    // The transaction is committed only after a successful write; an empty result tells the caller
    // that either step failed.
    if (!stored.ok() || !db->Commit())
        return QString();
    db->Close();
    return no;
}

QString WindowFixture::correctName(const QString& period, const QString& no, const QString& name)
{
    const QVariantMap r = row(period, no);
    if (r.isEmpty())
        return QString();
    // The stored FilePath is resolved against the base folder and period, so the correction points
    // at the copy already kept in the period folder, not the outside original.
    const StoredPathResult stored
        = StoredItemPath(m_base, period, UnescapeText(r.value(QStringLiteral("FilePath")).toString()));
    // Text columns are passed through UnescapeText because they are stored escaped. The date and
    // price are taken as stored.
    const DealFields deal { .dealType = UnescapeText(r.value(QStringLiteral("DealType")).toString()),
        .dealDate = r.value(QStringLiteral("DealDate")).toString(),
        .dealName = name,
        .dealPartner = UnescapeText(r.value(QStringLiteral("DealPartner")).toString()),
        .dealRemark = UnescapeText(r.value(QStringLiteral("DealRemark")).toString()),
        .dealPrice = r.value(QStringLiteral("DealPrice")).toLongLong(),
        .document = stored.path,
        .hash = {},
        .regDate = {},
        .snapshot = {} };
    const StoredDeal corrected
        = m_app->dealEntry().StoreCorrection(QStringLiteral("DealName"), period, period, no, deal);
    if (!corrected.ok())
        qWarning("correction failed: %s", qPrintable(corrected.outcome.text));
    return corrected.recordNo;
}

DealPeriodWindow* WindowFixture::openLedger(const QString& period)
{
    // The window has no parent. Only the QPointer in m_ledgers tracks it, so endTest() can delete
    // it unless it has already gone.
    auto* ledger = new DealPeriodWindow(*m_app, m_base, period);
    m_ledgers << ledger;
    ledger->show();
    return ledger;
}

QStringList WindowFixture::listedNumbers(DealPeriodWindow* ledger)
{
    QStringList numbers;
    const LedgerModel* model = ledger->Model();
    // Indexes are taken under the root at column 0, so only top-level rows are read.
    for (int i = 0; i < model->rowCount(); ++i)
        numbers << model->RowAt(model->index(i, 0))->NO;
    return numbers;
}

xmlNodePtr WindowFixture::addDocTypesWithoutText()
{
    auto failed = [](const char* step) -> xmlNodePtr {
        qWarning("addDocTypesWithoutText: %s", step);
        return nullptr;
    };
    xmlNodePtr docType = m_app->XmlPref->GetNode(QStringLiteral("DocType"));
    // Children are required because the empty text element is later moved in front of the first
    // child.
    if (!docType || !docType->children)
        return failed("no DocType node with children");
    xmlNodePtr emptyText = m_app->XmlPref->AppendTextElement(docType, QStringLiteral("Type"), QString());
    if (!emptyText || !emptyText->children)
        return failed("no empty text node");
    // After this move the children run: empty-text Type, the four default types, then the two
    // added below, then Other.
    if (!xmlAddPrevSibling(docType->children, emptyText))
        return failed("the empty text node not moved first");
    if (!m_app->XmlPref->AppendElement(docType, QStringLiteral("Type")))
        return failed("no empty child");
    xmlNodePtr commentOnly = m_app->XmlPref->AppendElement(docType, QStringLiteral("Type"));
    // If AppendElement gave null, xmlAddChild returns null, so that case is reported as this
    // step's failure.
    if (!xmlAddChild(
            commentOnly, xmlNewDocComment(m_app->XmlPref->Document(), reinterpret_cast<const xmlChar*>("note"))))
        return failed("no child holding only a comment");
    if (!m_app->XmlPref->AppendTextElement(docType, QStringLiteral("Other"), QStringLiteral("見積書")))
        return failed("no child of another name");
    return docType;
}

QStringList WindowFixture::listRows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList WindowFixture::listRows(const QTreeWidget* list)
{
    QStringList out;
    // Only column 0 of top-level items is read; child rows are ignored.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << list->topLevelItem(i)->text(0);
    return out;
}

QStringList WindowFixture::listRows(const QComboBox* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

QString WindowFixture::designDifferences(const QWidget& window, const QList<DesignControl>& controls)
{
    const auto rect = [](const QRect& r) {
        return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QStringList differences;
    for (const DesignControl& c : controls) {
        const QString name = QString::fromLatin1(c.name);
        // findChild searches recursively by object name. geometry() is relative to the parent
        // widget and must match exactly, e.g. "OkButton: geometry (10, 20, 80, 24), design (10,
        // 20, 80, 25)".
        const auto* widget = window.findChild<QWidget*>(name);
        if (!widget) {
            differences << name + QStringLiteral(": missing");
            continue;
        }
        if (widget->geometry() != c.geometry)
            differences << name + QStringLiteral(": geometry ") + rect(widget->geometry()) + QStringLiteral(", design ")
                    + rect(c.geometry);
        if (!c.text)
            continue;
        QString text;
        // Only labels, buttons and line edits have their text compared; any other widget skips the
        // text check even when the design gives one.
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            text = button->text();
        else if (const auto* field = qobject_cast<const QLineEdit*>(widget))
            text = field->text();
        else
            continue;
        if (text != QString::fromUtf8(c.text))
            differences << name + QStringLiteral(": text \"") + text + QStringLiteral("\", design \"")
                    + QString::fromUtf8(c.text) + QLatin1Char('"');
    }
    return differences.join(QLatin1Char('\n'));
}

QString WindowFixture::boundLabelFaults(QLabel* bound)
{
    const QString kept = bound->text();
    QStringList faults;
    const QString notSet = QStringLiteral("未設定");
    for (const QString& text : { QStringLiteral("2023-04-01"), QStringLiteral("0000-00-00"),
             QStringLiteral("2028-08-28"), QStringLiteral("1999-12-31"), notSet }) {
        // contentsRect() excludes frame and margins, so the width compared is the space actually
        // free for the text.
        const int width = bound->fontMetrics().horizontalAdvance(text);
        if (width > bound->contentsRect().width())
            faults << QStringLiteral("%1: %2 wide in %3").arg(text).arg(width).arg(bound->contentsRect().width());
        // The "not set" text is only measured, because its last character is not a digit to vary.
        if (text == notSet)
            continue;
        bound->setText(text);
        const QImage shown = bound->grab().toImage();
        QString other = text;
        // The last digit flips 4 to 7, and anything else to 4, e.g. "2023-04-01" to "2023-04-04"
        // and "2028-08-28" to "2028-08-24". Identical grabs mean that digit is clipped away.
        other.back() = text.back() == QLatin1Char('4') ? QLatin1Char('7') : QLatin1Char('4');
        bound->setText(other);
        if (bound->grab().toImage() == shown)
            faults << text + QStringLiteral(": its last digit is not drawn");
    }
    bound->setText(kept);
    return faults.join(QLatin1Char('\n'));
}

const QList<MenuItemDesign>& WindowFixture::resultListMenuItems()
{
    // The local static is built once on first use, and the returned reference stays valid for the
    // rest of the run.
    static const QList<MenuItemDesign> items {
        { "CloseWindow", "閉じる", QKeySequence(QStringLiteral("Ctrl+W")) },
        { "EditCut", "カット", QKeySequence(QStringLiteral("Ctrl+X")) },
        { "EditCopy", "コピー", QKeySequence(QStringLiteral("Ctrl+C")) },
        { "EditPaste", "ペースト", QKeySequence(QStringLiteral("Ctrl+V")) },
        { "CollapseAll", "全てたたむ", QKeySequence(QStringLiteral("Ctrl+Up")) },
        { "ExpandAll", "全て展開", QKeySequence(QStringLiteral("Ctrl+Down")) },
        { "EditSelectAll", "全選択", QKeySequence(QStringLiteral("Ctrl+A")) },
    };
    return items;
}

QString WindowFixture::menuDifferences(
    const std::function<QAction*(const QString&)>& itemNamed, const QList<MenuItemDesign>& items)
{
    QStringList differences;
    for (const MenuItemDesign& design : items) {
        const QString name = QString::fromLatin1(design.name);
        const QAction* item = itemNamed(name);
        if (!item) {
            differences << name + QStringLiteral(": missing");
            continue;
        }
        // Text must match the design exactly; shortcuts are compared as QKeySequence values.
        if (item->text() != QString::fromUtf8(design.text))
            differences << name + QStringLiteral(": text ") + item->text();
        if (item->shortcut() != design.shortcut)
            differences << name + QStringLiteral(": shortcut ") + item->shortcut().toString();
    }
    return differences.join(QLatin1Char('\n'));
}

namespace DialogTest {

int runModal(QDialog& dialog, const std::function<void()>& script)
{
    // The zero timer fires once exec() has started its event loop, so the script acts on a running
    // modal dialog. script is captured by reference, and this timer fires within exec(), before
    // runModal returns. Using &dialog as context drops both timers if the dialog is destroyed.
    QTimer::singleShot(0, &dialog, [&dialog, &script] {
        if (QTest::qWaitForWindowExposed(&dialog))
            script();
    });
    QTimer::singleShot(5000, &dialog, [&dialog] { dialog.done(NoModalEnd); });
    return dialog.exec();
}

void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

int pickFromList(QDialog& dialog, const QString& text)
{
    // The list is found by the object name "TextList". A dialog without one leaves list null.
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("TextList"));
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty())
        return 0;
    dialog.show();
    list->setCurrentItem(found.first());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
    // result() is read right after the double-click, so it is whatever the dialog's handling of
    // that click set, or 0 if it set nothing.
    return dialog.result();
}

int cancelConfirmDialog(ConfirmDialog& dialog, const QString& reason, const QString& how)
{
    return runModal(dialog, [&] {
        typeText(dialog.reasonField(), reason);
        // Any value other than "escape" or "click", "close" included, ends in close().
        if (how == QLatin1String("escape"))
            QTest::keyClick(dialog.reasonField(), Qt::Key_Escape);
        else if (how == QLatin1String("click"))
            QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
        else
            dialog.close();
    });
}

} // namespace DialogTest
