/*
 * These tests check that App's window openers go through an installed WindowLayer. Without a
 * layer, each opener logs a critical message naming what it cannot do, returns null where it makes
 * a widget, and calls no callback. With RecordingLayer installed, every request arrives with its
 * arguments and the App it came from, and the layer's widget and callbacks reach the caller.
 * TestEnv::ExpectNoWindowLayer marks the tests where a missing layer is expected; the last test
 * shows that an unexpected missing layer fails the test.
 */
#include "app/App.h"
#include "app/PeriodLedger.h"
#include "app/WindowLayer.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

// Records every request with what it was given, and answers the makers with
// the widget the test hands it.
class RecordingLayer final : public WindowLayer {
public:
    // One text per request, in call order, with the arguments joined by spaces.
    QStringList calls;
    QList<App*> apps; // the App each request came from
    // Returned by every maker and handed to madeHook; a widget received back is recorded as
    // "window" when it equals this and "other" otherwise.
    QWidget* made = nullptr;

    QWidget* OpenMainWindow(App& app) override
    {
        note(app, QStringLiteral("OpenMainWindow"));
        return made;
    }
    void OpenPeriodManager(App& app, const QString& title) override
    {
        note(app, QStringLiteral("OpenPeriodManager ") + title);
    }
    QWidget* NewPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, bool plain) override
    {
        note(app,
            QStringLiteral("NewPeriodWindow %1 %2 %3")
                .arg(baseFolderPath, period, plain ? QStringLiteral("plain") : QString()));
        return made;
    }
    void ReFreshPeriodWindow(App& app, const QString& baseFolderPath, const QString& period, const QString& NO) override
    {
        note(app, QStringLiteral("ReFreshPeriodWindow %1 %2 %3").arg(baseFolderPath, period, NO));
    }
    void ShowDealsInPeriodWindow(
        App& app, const QString& baseFolderPath, const QString& period, const QString& records) override
    {
        note(app, QStringLiteral("ShowDealsInPeriodWindow %1 %2 %3").arg(baseFolderPath, period, records));
    }
    void RunCorrection(App& app, QWidget* periodWindow, const LedgerDeal& deal, const QString& readOnlyTitle) override
    {
        note(app,
            QStringLiteral("RunCorrection %1 %2 %3")
                .arg(periodWindow == made ? QStringLiteral("window") : QStringLiteral("other"), deal.row.NO,
                    readOnlyTitle));
    }
    QWidget* OpenAllPeriodsWindow(
        App& app, QWidget* open, const QString& baseFolderPath, std::function<void()> onClosed) override
    {
        note(app,
            QStringLiteral("OpenAllPeriodsWindow %1 %2")
                .arg(open == made ? QStringLiteral("window") : QStringLiteral("other"), baseFolderPath));
        // onClosed is called at once so the test can count it; openersReachTheLayer expects
        // exactly one call.
        if (onClosed)
            onClosed();
        return made;
    }
    void RunPartnerMaster(App& app, const std::function<void(QWidget*)>& madeHook) override
    {
        note(app, QStringLiteral("RunPartnerMaster"));
        if (madeHook)
            madeHook(made);
    }
    void RunSetup(App& app) override { note(app, QStringLiteral("RunSetup")); }

private:
    // Appends the call and the App in step, so entry i of both lists belongs to the same request.
    void note(App& app, const QString& call)
    {
        calls << call;
        apps << &app;
    }
};

// The full critical message an opener logs without a layer; ignoreMessage needs the exact text,
// and each opener supplies its own action.
QByteArray noLayer(const char* what) { return QByteArray("App: no window layer installed, cannot ") + what; }

} // namespace

class TestWindowLayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }
    void openersWithoutLayerSaySo();
    void startWithoutLayerSaysSo();
    void openersReachTheLayer();
    void unexpectedMissingLayerFailsTheTest();
};

// An App made by hand without the window layer: every opener logs what it
// cannot do and opens nothing, instead of doing nothing without a word.
void TestWindowLayer::openersWithoutLayerSaySo()
{
    // Declares that a missing layer is expected here, so the critical messages below do not fail
    // the test.
    TestEnv::ExpectNoWindowLayer expected;
    App app;
    FakeUiServices ui;
    app.SetUi(&ui);
    QWidget window;
    // Stays false only if neither the cross-period callback nor the partner master hook runs.
    bool called = false;

    // Each expected message is registered right before the call that logs it.
    QTest::ignoreMessage(QtCriticalMsg, noLayer("run the period manager").constData());
    app.OpenPeriodManager(QStringLiteral("/base/"));
    QTest::ignoreMessage(QtCriticalMsg, noLayer("make a period window").constData());
    QCOMPARE(app.NewPeriodWindow(QStringLiteral("/base/"), QStringLiteral("2024")), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, noLayer("refresh the period windows").constData());
    app.ReFreshPeriodWindow(QStringLiteral("/base/"), QStringLiteral("2024"), QStringLiteral("7"));
    QTest::ignoreMessage(QtCriticalMsg, noLayer("show deals in a period window").constData());
    app.ShowDealsInPeriodWindow(QStringLiteral("/base/"), QStringLiteral("2024"), QStringLiteral("7,8"));
    QTest::ignoreMessage(QtCriticalMsg, noLayer("run the correction window").constData());
    app.RunCorrection(&window, LedgerDeal {}, QString());
    QTest::ignoreMessage(QtCriticalMsg, noLayer("open the cross-period search").constData());
    QCOMPARE(app.OpenAllPeriodsWindow(&window, QStringLiteral("/base/"), [&called] { called = true; }), nullptr);
    QTest::ignoreMessage(QtCriticalMsg, noLayer("run the partner master").constData());
    app.RunPartnerMaster([&called](QWidget*) { called = true; });
    QTest::ignoreMessage(QtCriticalMsg, noLayer("run the settings").constData());
    app.RunSetup();

    QVERIFY(!called);
    // The openers only log: no message reaches the user and no modal loop runs.
    QCOMPARE(ui.messages, QStringList());
    QCOMPARE(ui.modalRuns, 0);
}

// Start-up without the window layer passes every step but the registration
// window, and says that it could not open it.
void TestWindowLayer::startWithoutLayerSaysSo()
{
    // A fresh config folder, and no lock file left at App::LockFilePath, so start-up begins clean;
    // the file is removed again at the end.
    QVERIFY(QFileInfo(TestEnv::FreshConfigFolder(QStringLiteral("start"))).isDir());
    QFile::remove(App::LockFilePath());

    TestEnv::ExpectNoWindowLayer expected;
    auto app = std::make_unique<App>();
    FakeUiServices ui;
    app->SetUi(&ui);
    // The registration window is the only step of start-up that needs the layer, and its critical
    // message is the only one expected.
    QTest::ignoreMessage(QtCriticalMsg, noLayer("open the registration window").constData());
    app->Event_Opening();
    QVERIFY2(ui.messages.isEmpty(), qPrintable(ui.messages.join(QLatin1Char('|'))));
    // Start-up still loaded the preferences and the partner database.
    QVERIFY(app->XmlPref);
    QVERIFY(app->InMDB);
    // No top-level widget was shown.
    for (const QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), w->metaObject()->className());
    // The App is destroyed before the lock file is removed.
    app.reset();
    QFile::remove(App::LockFilePath());
}

// Each opener hands its request, with what it was given, to the installed
// layer, and gives back what the layer gives.
void TestWindowLayer::openersReachTheLayer()
{
    App app;
    FakeUiServices ui;
    app.SetUi(&ui);
    auto owned = std::make_unique<RecordingLayer>();
    // A reference kept before ownership moves to the App, to read the recorded calls afterwards.
    RecordingLayer& layer = *owned;
    app.SetWindowLayer(std::move(owned));
    QWidget window;
    layer.made = &window;
    LedgerDeal deal;
    deal.row.NO = QStringLiteral("12");
    int closed = 0;
    QWidget* handed = nullptr;

    app.OpenPeriodManager(QStringLiteral("/base/"));
    QCOMPARE(app.NewPeriodWindow(QStringLiteral("/base/"), QStringLiteral("2024")), &window);
    // The third argument true must reach the layer as plain.
    QCOMPARE(app.NewPeriodWindow(QStringLiteral("/base/"), QStringLiteral("2025"), true), &window);
    app.ReFreshPeriodWindow(QStringLiteral("/old/"), QStringLiteral("2024"), QStringLiteral("7"));
    app.ShowDealsInPeriodWindow(QStringLiteral("/old/"), QStringLiteral("2025"), QStringLiteral("7,8"));
    app.RunCorrection(&window, deal, QStringLiteral("履歴"));
    QCOMPARE(app.OpenAllPeriodsWindow(&window, QStringLiteral("/base/"), [&closed] { ++closed; }), &window);
    app.RunPartnerMaster([&handed](QWidget* w) { handed = w; });
    app.RunSetup();

    QCOMPARE(layer.calls,
        QStringList({
            QStringLiteral("OpenPeriodManager /base/"),
            QStringLiteral("NewPeriodWindow /base/ 2024 "),
            QStringLiteral("NewPeriodWindow /base/ 2025 plain"),
            QStringLiteral("ReFreshPeriodWindow /old/ 2024 7"),
            QStringLiteral("ShowDealsInPeriodWindow /old/ 2025 7,8"),
            QStringLiteral("RunCorrection window 12 履歴"),
            QStringLiteral("OpenAllPeriodsWindow window /base/"),
            QStringLiteral("RunPartnerMaster"),
            QStringLiteral("RunSetup"),
        }));
    // Every request carried the same App.
    for (App* from : std::as_const(layer.apps))
        QCOMPARE(from, &app);
    QCOMPARE(closed, 1);
    QCOMPARE(handed, &window);
}

// A test whose App has no window layer fails at the opener's first call,
// not later on an empty screen (the shared test set-up turns the error into a failure).
void TestWindowLayer::unexpectedMissingLayerFailsTheTest()
{
    App app;
    FakeUiServices ui;
    app.SetUi(&ui);
    QTest::ignoreMessage(QtCriticalMsg, noLayer("run the settings").constData());
    // Continue lets the test go on after the expected failure, which the critical message raises
    // since no ExpectNoWindowLayer is in scope.
    QEXPECT_FAIL("", "an App without its window layer fails the test that did not expect it", Continue);
    app.RunSetup();
    // Passes only when the failure above was taken; else it is an unexpected pass.
    QVERIFY(true);
}

QTEST_MAIN(TestWindowLayer)
#include "tst_windowlayer.moc"
