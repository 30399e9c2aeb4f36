#include "testsupport/window/WindowFixture.h"
#include "ui/common/DropCanvas.h"
#include "ui/registration/MainWindow.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// The drop area on its own, and the window that holds it going away while the
// drop area has the focus (run under the sanitizers, a handler reached on the
// half-destroyed window is a report that fails the test).
class TestDropCanvas : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { newAppWithKey(QStringLiteral("drop-canvas-test-key")); }
    void init()
    {
        QVERIFY(startTest());
        QVERIFY(usePrefs());
    }
    void cleanup() { endTest(); }

    void dropTakesFirstLocalItem_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("expected"); // empty: the drop is refused
        const QUrl remote(QStringLiteral("https://example.invalid/a.pdf"));
        QTest::newRow("one file") << QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/tmp/a b/受領書.pdf")) }
                                  << QStringLiteral("/tmp/a b/受領書.pdf");
        QTest::newRow("remote item before a local one")
            << QList<QUrl> { remote, QUrl::fromLocalFile(QStringLiteral("/tmp/second.pdf")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/third.pdf")) }
            << QStringLiteral("/tmp/second.pdf");
        QTest::newRow("remote only") << QList<QUrl> { remote } << QString();
        QTest::newRow("no items") << QList<QUrl> {} << QString();
    }
    void dropTakesFirstLocalItem()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, expected);
        DropCanvasWidget canvas;
        canvas.resize(100, 100);
        canvas.SetAcceptDrops(true);
        QSignalSpy dropped(&canvas, &DropCanvasWidget::DropObject);
        QCOMPARE(dropOn(&canvas, urls), !expected.isEmpty());
        if (expected.isEmpty()) {
            QCOMPARE(dropped.count(), 0);
        } else {
            QCOMPARE(dropped.count(), 1);
            QCOMPARE(dropped.first().first().toString(), expected);
        }
    }

    // Closing first (as the close box does) and destroying outright both take
    // the focus away from the drop area while the window goes.
    void windowDestroyedWhileDropAreaHasFocus_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("destroyed while shown") << false;
        QTest::newRow("closed, then destroyed") << true;
    }
    void windowDestroyedWhileDropAreaHasFocus()
    {
        QFETCH(bool, closeFirst);
        MainWindow& win = openWindow();
        win.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win));
        QTest::mouseClick(win.DropCanvas, Qt::LeftButton);
        QTRY_VERIFY(win.DropCanvas->hasFocus());

        // The drop area's own signal still goes out, to whoever else listens.
        QSignalSpy lost(win.DropCanvas, &DropCanvasWidget::FocusLost);
        if (closeFirst)
            QVERIFY(win.close());
        m_win.reset();
        QCOMPARE(lost.count(), 1);
    }
};

QTEST_MAIN(TestDropCanvas)
#include "tst_dropcanvas.moc"
