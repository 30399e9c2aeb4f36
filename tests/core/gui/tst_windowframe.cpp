/*
 * Tests WindowFrame. Clamp fits a stored frame into bounds, given position and size as 64-bit
 * values from any source. Restore reads the four attributes from a preferences node, clamps them,
 * and applies them to a widget. Record writes the widget's frame back to the node. The clamp rows
 * use fixed numbers, while the restore case is measured against the primary screen.
 */
#include "core/XmlPrefClass.h"
#include "core/gui/WindowFrame.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <limits>

// The frame every window restores from its preferences node: clamped to the
// screen and to the window's own minimum, whatever numbers the file holds.
class TestWindowFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clamp_data()
    {
        // The inputs are 64-bit so that rows can hold values beyond the int range that a QRect
        // holds.
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QRect>("expected");
        const qint64 most = std::numeric_limits<qint64>::max();
        const qint64 least = std::numeric_limits<qint64>::min();
        // The area is 1920 x 1040 from (0, 40); the window's minimum 400 x 300, its maximum 3000 x 500.
        QTest::newRow("inside stays") << qint64(100) << qint64(100) << qint64(482) << qint64(436)
                                      << QRect(100, 100, 482, 436);
        // The width is capped by the area's 1920, which is below the 3000 maximum; left then drops
        // to 0 so that 0 + 1920 stays within the area.
        QTest::newRow("largest int width")
            << qint64(100) << qint64(100) << qint64(2147483647) << qint64(436) << QRect(0, 100, 1920, 436);
        QTest::newRow("height above the maximum")
            << qint64(100) << qint64(100) << qint64(482) << qint64(900) << QRect(100, 100, 482, 500);
        QTest::newRow("below the minimum")
            << qint64(100) << qint64(100) << qint64(-5) << qint64(0) << QRect(100, 100, 400, 300);
        // left becomes 1920 - 482 = 1438 and top becomes 40 + 1040 - 436 = 644, so the far edges
        // meet the area's edges.
        QTest::newRow("far right, far down")
            << qint64(99999999999) << qint64(2147483647) << qint64(482) << qint64(436) << QRect(1438, 644, 482, 436);
        // Both values go to the area's corner at (0, 40).
        QTest::newRow("far left, far up")
            << qint64(-2147483648) << least << qint64(482) << qint64(436) << QRect(0, 40, 482, 436);
        QTest::newRow("partly off the right edge")
            << qint64(1800) << qint64(100) << qint64(482) << qint64(436) << QRect(1438, 100, 482, 436);
        // The width stops at the area width 1920 and the height at the 500 maximum, so top is 1080
        // - 500 = 580.
        QTest::newRow("everything largest") << most << most << most << most << QRect(0, 580, 1920, 500);
        // The size rises to the 400 x 300 minimum and the position goes to the area's corner.
        QTest::newRow("everything least") << least << least << least << least << QRect(0, 40, 400, 300);
    }
    void clamp()
    {
        QFETCH(qint64, left);
        QFETCH(qint64, top);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(QRect, expected);
        QCOMPARE(
            WindowFrame::Clamp(left, top, width, height, QSize(400, 300), QSize(3000, 500), QRect(0, 40, 1920, 1040)),
            expected);
    }

    // An area smaller than the window's minimum: the minimum wins and the
    // window sits at the area's corner. Without an area only the size is bounded.
    void clampWithSmallOrNoArea()
    {
        // The 320 x 240 area is smaller than 400 x 300, so the size is the minimum and the
        // position is the area's corner (10, 20).
        QCOMPARE(WindowFrame::Clamp(
                     500, 500, 1000, 1000, QSize(400, 300), QSize(16777215, 16777215), QRect(10, 20, 320, 240)),
            QRect(10, 20, 400, 300));
        // With a null QRect, left is capped at 16777215, top -5 stays, the width drops to the 800
        // maximum and the height rises to the 300 minimum.
        QCOMPARE(WindowFrame::Clamp(
                     std::numeric_limits<qint64>::max(), -5, 2147483647, 10, QSize(400, 300), QSize(800, 600), QRect()),
            QRect(16777215, -5, 800, 300));
    }

    // Restore reads the four attributes and keeps the window's frame when one
    // is no whole number; Record writes the frame the window has.
    void restoreAndRecord()
    {
        XmlPrefClass pref;
        // Builds a document whose root holds one window node, which is the node Restore and Record
        // use.
        xmlNodePtr root = pref.CreateElement(QStringLiteral("Kestrovan"));
        xmlDocSetRootElement(pref.Document(), root);
        xmlNodePtr node = pref.AppendElement(root, QStringLiteral("SomeWindow"));
        // Writes all four attributes as strings, so a row can hold text that is not a number.
        const auto set = [node](const char* l, const char* t, const char* w, const char* h) {
            XmlPrefClass::SetAttribute(node, QStringLiteral("Left"), QString::fromLatin1(l));
            XmlPrefClass::SetAttribute(node, QStringLiteral("Top"), QString::fromLatin1(t));
            XmlPrefClass::SetAttribute(node, QStringLiteral("Width"), QString::fromLatin1(w));
            XmlPrefClass::SetAttribute(node, QStringLiteral("Height"), QString::fromLatin1(h));
        };

        QWidget window;
        window.setMinimumSize(200, 150);
        window.setGeometry(30, 40, 250, 160);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        set("60", "70", "2147483647", "2147483647");
        // A huge width and height are clamped to the available geometry, and the position moves so
        // that the whole frame fits.
        QVERIFY(WindowFrame::Restore(&window, node));
        QCOMPARE(window.geometry(), QRect(screen.x(), screen.y(), screen.width(), screen.height()));

        set("60", "70", "300", "wide");
        // One attribute that is not a whole number makes Restore return false and leave the
        // geometry as it was.
        QVERIFY(!WindowFrame::Restore(&window, node));
        QCOMPARE(window.geometry(), QRect(screen.x(), screen.y(), screen.width(), screen.height()));
        QVERIFY(!WindowFrame::Restore(&window, nullptr));

        set("60", "70", "10", "10");
        // The 10 x 10 size rises to the window's 200 x 150 minimum and the position is kept.
        QVERIFY(WindowFrame::Restore(&window, node));
        QCOMPARE(window.geometry(), QRect(60, 70, 200, 150));

        // Record stores the clamped frame the window has, not the 10 x 10 that was read.
        WindowFrame::Record(&window, node);
        QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Left")), QStringLiteral("60"));
        QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Top")), QStringLiteral("70"));
        QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Width")), QStringLiteral("200"));
        QCOMPARE(XmlPrefClass::Attribute(node, QStringLiteral("Height")), QStringLiteral("150"));
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_windowframe.moc"
