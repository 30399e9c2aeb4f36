/*
 * Checks the About dialog, the splash window and the shared picture cache they draw from. Each
 * case builds its own windows after initTestCase has run TestEnv::Isolate. The only state that
 * outlives a case is the picture cache, so those cases read Pictures::OpenCount before and after
 * each use. Layout cases compare exact geometry and also measure each label's text with
 * QFontMetrics, so a change of font, text or size that would clip a line fails. Window cases show
 * the dialog and wait until it is exposed before sending clicks or keys.
 */
#include "core/gui/AboutWindow.h"
#include "core/gui/LaunchWindow.h"
#include "core/gui/Pictures.h"
#include "testsupport/TestEnv.h"

#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

class TestAboutWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before every other case, so each window below is built after TestEnv::Isolate.
    void initTestCase() { TestEnv::Isolate(); }

    void controlsAndTexts()
    {
        AboutWindow w;
        QCOMPARE(w.objectName(), QStringLiteral("AboutWindow"));
        QCOMPARE(w.windowTitle(), QStringLiteral("ケストロバンについて"));
        QCOMPARE(w.size(), QSize(344, 246));
        // Equal minimum and maximum sizes mean the dialog cannot be resized; with the fixed 344 by
        // 246 size above, every geometry checked below is absolute.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(w.isModal());
        QVERIFY(!w.isVisible());
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));

        // Looked up by object name, so renaming any of these widgets fails here with the missing
        // name printed by QVERIFY2.
        const QStringList names = { QStringLiteral("Separator1"), QStringLiteral("IconCreditLabel"),
            QStringLiteral("AboutLabel"), QStringLiteral("CloseButton"), QStringLiteral("IconCanvas"),
            QStringLiteral("VersionLabel"), QStringLiteral("KestrovanVersion") };
        for (const QString& n : names)
            QVERIFY2(w.findChild<QWidget*>(n), qPrintable(n));

        // The short version text with its hyphens.
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("KestrovanVersion"))->text(), QStringLiteral("1-2-0"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("VersionLabel"))->text(), QStringLiteral("Version："));
        QCOMPARE(w.AboutLabel->font().pointSize(), 14);
        // Counting the pieces after splitting on newlines fixes the line count: three for the
        // notice, two for the credit; a trailing newline would add one more piece.
        QCOMPARE(w.AboutLabel->text().split(QLatin1Char('\n')).size(), 3);
        QCOMPARE(w.IconCreditLabel->text().split(QLatin1Char('\n')).size(), 2);
        // Every line fits its label whole.
        for (const QLabel* label : { w.AboutLabel, w.IconCreditLabel, w.VersionLabel, w.KestrovanVersion }) {
            // Width per line: the horizontalAdvance of each newline-separated line must not exceed
            // the label's width, so a longer text or bigger font that would be cut off fails with
            // that line printed.
            const QFontMetrics fm(label->font());
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            for (const QString& line : lines)
                QVERIFY2(fm.horizontalAdvance(line) <= label->width(), qPrintable(line));
        }
        // The notice's three lines at size 14 stand whole in its 71 pixels.
        const QRect needed = QFontMetrics(w.AboutLabel->font())
                                 .boundingRect(QRect(0, 0, w.AboutLabel->width(), 1000), int(w.AboutLabel->alignment()),
                                     w.AboutLabel->text());
        // boundingRect lays the text out in the label's width, with its alignment flags, inside a
        // 1000-pixel-tall box, so the returned height is what the lines really need; it must not
        // exceed the label's height.
        QVERIFY2(needed.height() <= w.AboutLabel->height(), qPrintable(QString::number(needed.height())));
        QCOMPARE(w.Separator1->geometry(), QRect(0, 139, 344, 20));
        QCOMPARE(w.KestrovanVersion->geometry(), QRect(191, 20, 100, 20));
        // "Version：" ends where it was laid out (it may only grow to the left, never be cut).
        QCOMPARE(w.VersionLabel->geometry().right(), QRect(132, 20, 55, 20).right());
        QCOMPARE(w.VersionLabel->geometry().top(), 20);
        QCOMPARE(w.VersionLabel->height(), 20);
        // The left edge may move left of 132 but must stay right of the icon, whose right edge is
        // 20 + 100 - 1 = 119.
        QVERIFY(w.VersionLabel->x() <= 132 && w.VersionLabel->x() > w.IconCanvas->geometry().right());
        QCOMPARE(w.IconCanvas->geometry(), QRect(20, 20, 100, 100));
        QVERIFY(!w.IconCanvas->pixmap().isNull());
        QCOMPARE(w.IconCanvas->focusPolicy(), Qt::NoFocus);

        QCOMPARE(w.CloseButton->text(), QStringLiteral("閉じる"));
        // Neither default nor autoDefault, so Return in the dialog does not click it; the third
        // block of closeButtonAndCloseBoxClose checks the same from the keyboard.
        QVERIFY(!w.CloseButton->isDefault());
        QVERIFY(!w.CloseButton->autoDefault());
    }

    void closeButtonAndCloseBoxClose()
    {
        {
            AboutWindow w;
            w.show();
            // Input reaches a window only once it is exposed, so each block waits for that before
            // clicking or pressing keys.
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTest::mouseClick(w.CloseButton, Qt::LeftButton);
            // QTRY_VERIFY keeps processing events and retrying until the dialog hides or its
            // timeout passes.
            QTRY_VERIFY(!w.isVisible());
        }
        {
            AboutWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.close(); // what the close box does
            QVERIFY(!w.isVisible());
        }
        {
            // Return does not press the close button (it is not the default button).
            AboutWindow w;
            bool closedByButton = false;
            // The flag records any click of the close button, so the test fails if Return reaches
            // the button.
            connect(w.CloseButton, &QPushButton::clicked, &w, [&] { closedByButton = true; });
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTest::keyClick(&w, Qt::Key_Return);
            QVERIFY(!closedByButton);
        }
    }

    void picturesOpenOnceAndAreShared()
    {
        // Held by reference: comparing addresses below shows that later calls return this same
        // QIcon object.
        const QIcon& first = CardFileBoxIcon();
        QVERIFY(!first.isNull());
        // The counter is read after the first load, so building two dialogs must not open any
        // picture again.
        const int opened = Pictures::OpenCount();
        AboutWindow a;
        AboutWindow b;
        QCOMPARE(&CardFileBoxIcon(), &first);
        QCOMPARE(Pictures::OpenCount(), opened);
        // Both dialogs show the same image, compared pixel for pixel after conversion to QImage.
        QCOMPARE(a.IconCanvas->pixmap().toImage(), b.IconCanvas->pixmap().toImage());

        // One picture holding the three scales.
        const QList<QSize> sizes = first.availableSizes();
        // 96, 192 and 288 are one base size at scales 1, 2 and 3, matching CardFileBox.png, @2x
        // and @3x, which resourcesAreFound looks up.
        QVERIFY(sizes.contains(QSize(96, 96)));
        QVERIFY(sizes.contains(QSize(192, 192)));
        QVERIFY(sizes.contains(QSize(288, 288)));

        // Each of the others: read at its first use, then the same object
        // again without the picture being read again.
        const auto readOnce = [](const char* name, const auto& picture) {
            const int unread = Pictures::OpenCount();
            const auto* first = &picture();
            const int openedBefore = Pictures::OpenCount();
            // At most one open: zero if an earlier case already read this picture, one if this
            // call was the first.
            QVERIFY2(openedBefore - unread <= 1, name);
            QVERIFY2(&picture() == first, name);
            QVERIFY2(&picture() == first, name);
            // Two further calls returned the same address without raising the counter.
            QVERIFY2(Pictures::OpenCount() == openedBefore, name);
        };
        readOnce("ocr", OcrButtonIcon);
        readOnce("csv", CsvImportIcon);
        readOnce("launch", LaunchPicture);
        QCOMPARE(OcrButtonIcon().availableSizes(), QList<QSize> { QSize(32, 32) });
        QCOMPARE(CsvImportIcon().availableSizes(), QList<QSize> { QSize(32, 32) });
        QCOMPARE(LaunchPicture().size(), QSize(432, 290));
    }

    void resourcesAreFound()
    {
        for (const char* name : { "LaunchPicture.png", "CardFileBox.png", "CardFileBox@2x.png", "CardFileBox@3x.png",
                 "csv32.png", "ocr32.png" })
            QVERIFY2(!Pictures::ResourcePath(QLatin1String(name)).isEmpty(), name);
        // An unknown name yields an empty path.
        QVERIFY(Pictures::ResourcePath(QStringLiteral("no-such-picture.png")).isEmpty());
    }

    void splashLayout()
    {
        LaunchWindow splash;
        QCOMPARE(splash.objectName(), QStringLiteral("LaunchWindow"));
        QVERIFY(!splash.isVisible());
        QCOMPARE(splash.size(), QSize(432, 290));
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(splash.windowTitle().isEmpty());
        // Without WA_QuitOnClose, closing the splash does not count toward Qt quitting when its
        // last window closes.
        QVERIFY(!splash.testAttribute(Qt::WA_QuitOnClose));

        QLabel* label = splash.findChild<QLabel*>(QStringLiteral("VersionLabel"));
        QVERIFY(label);
        // The accessor and the child found by object name must be the same widget.
        QCOMPARE(label, splash.VersionLabel());
        QCOMPARE(label->text(), QStringLiteral("Version"));
        QCOMPARE(label->geometry(), QRect(69, 126, 292, 20));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->font().pointSize(), 16);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));

        // Green ground with the backdrop drawn over it; the label area stays clear.
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        const QImage shot = splash.grab().toImage();
        // The point (5, 200) lies outside the label, which spans x 69 to 360 and y 126 to 145, so
        // its colour comes from the window's own painting, not the label.
        QCOMPARE(shot.pixelColor(5, 200), QColor(0x70, 0xB3, 0x32));
        QVERIFY(shot != QImage());
    }
};

QTEST_MAIN(TestAboutWindow)
#include "tst_aboutwindow.moc"
