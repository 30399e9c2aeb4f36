// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/App.h"
#include "app/PeriodLedger.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/common/DropCanvas.h"
#include "ui/search/DetailWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Each slot builds its own DetailWindow on the app that the private WindowFixture makes once in
// initTestCase. The fixture also supplies the base folder, the period name and the geometry
// comparison used below.
class TestDetailWindow : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every slot, so all tests share one app and its key; a failure here stops
    // the whole run.
    void initTestCase();
    // A QVERIFY failing in init skips the slot, so no test runs on a fixture that did not start.
    void init();
    // Qt Test calls cleanup after every slot, failed ones included, so endTest always pairs with
    // startTest.
    void cleanup();

    void design();
    void readOnlyAndUnderlined();
    void filledFromVersion();
    void longPathShownWhole();
    void iconOpensStoredItem();
    void closing();

private:
    LedgerDeal deal(const QString& filePath) const;
};

void TestDetailWindow::initTestCase() { newAppWithKey(QStringLiteral("detail-window-test-key")); }

void TestDetailWindow::init() { QVERIFY(startTest()); }

void TestDetailWindow::cleanup() { endTest(); }

// One deal whose values are chosen to expose mishandling. The partner holds an apostrophe and an
// ampersand, the name looks like markup, the remark holds a carriage return and the type is
// Japanese. The price is given both as the number 1234567 and as the unformatted text that the
// window shows.
LedgerDeal TestDetailWindow::deal(const QString& filePath) const
{
    LedgerDeal d;
    d.row.NO = "20240302000000-01";
    d.row.dealDate = "2024-03-02";
    d.row.partner = "O'Neil & Co";
    d.row.price = 1234567;
    d.row.type = "領収書";
    // Looks like markup: shown as it is stored.
    d.row.name = "<b>chairs</b>";
    d.row.filePath = filePath;
    d.row.regDate = "2024-03-02 10:11:12";
    d.row.recStatus = "UPDATE";
    // The carriage return comes back as a line feed in filledFromVersion, so the window converts
    // it before showing the remark.
    d.remark = "two\rlines";
    d.priceText = "1234567";
    return d;
}

void TestDetailWindow::design()
{
    // Not filled, so the value labels still hold their design texts ("Untitled" or empty), which
    // the table below compares.
    DetailWindow w(*m_app);
    QCOMPARE(w.objectName(), QStringLiteral("DetailWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("詳細"));
    QVERIFY(w.isModal());
    // Minimum and maximum heights are both 400, which pins the height while the width may grow up
    // to 32000.
    QCOMPARE(w.size(), QSize(482, 400));
    QCOMPARE(w.minimumSize(), QSize(482, 400));
    QCOMPARE(w.maximumSize(), QSize(32000, 400));
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    // Each entry gives an object name, its x, y, width and height inside the window, and the text
    // it must show. nullptr leaves the text uncompared, as for the rectangle and the canvas, which
    // show no text.
    const QList<DesignControl> controls {
        { "BaseFolderPath", { 21, 8, 439, 22 }, "Untitled" },
        { "DealPeriodLabel", { 16, 33, 65, 20 }, "取引期間：" },
        { "DealPeriod", { 82, 32, 379, 22 }, "Untitled" },
        { "DealingDateLabel", { 20, 61, 60, 20 }, "取引日：" },
        { "DealingDate", { 82, 60, 156, 22 }, "" },
        { "TypeLabel", { 274, 61, 71, 20 }, "取引種別：" },
        { "DealType", { 351, 60, 110, 22 }, "" },
        { "PriceLabel", { 16, 87, 65, 22 }, "金額：" },
        { "YenLabel", { 82, 88, 9, 20 }, "¥" },
        { "DealingPrice", { 95, 87, 188, 22 }, "" },
        { "DealingPartnerLabel", { 16, 110, 65, 20 }, "取引先：" },
        { "DealingPartner", { 82, 111, 380, 22 }, "" },
        { "DealingNameLabel", { 16, 133, 65, 20 }, "取引名：" },
        { "DealingName", { 82, 133, 380, 22 }, "" },
        { "RemarkLabel", { 16, 160, 65, 20 }, "備考：" },
        { "DealingRemark", { 82, 161, 380, 22 }, "" },
        { "IconRectangle", { 21, 189, 184, 184 }, nullptr },
        { "IconCanvas", { 22, 190, 183, 183 }, nullptr },
        { "IconFilePath", { 217, 195, 243, 111 }, "" },
        { "CloseButton", { 217, 314, 245, 60 }, "閉じる" },
        { "StatusLabel", { 0, 380, 482, 20 }, "" },
    };
    // Comparing with an empty QString prints the fixture's list of differences when any control is
    // off.
    QCOMPARE(designDifferences(w, controls), QString());
    // Captions and the currency sign right-aligned, values left
    for (const char* caption : { "DealPeriodLabel", "DealingDateLabel", "TypeLabel", "PriceLabel", "YenLabel",
             "DealingPartnerLabel", "DealingNameLabel", "RemarkLabel" })
        QVERIFY2(w.findChild<QLabel*>(caption)->alignment() & Qt::AlignRight, caption);
    QVERIFY(w.DealingName->alignment() & Qt::AlignLeft);
    QVERIFY(w.DealingRemark->wordWrap());
    QVERIFY(w.IconFilePath->wordWrap());
    // The button is neither default nor cancel
    QVERIFY(!w.CloseButton->isDefault());
    QVERIFY(!w.CloseButton->autoDefault());

    // Wider stretches the controls anchored right; the height never changes
    w.show();
    // Asks for 200 more in both directions: the width follows, but the fixed maximum height keeps
    // it at 400.
    w.resize(682, 500);
    QTRY_COMPARE(w.width(), 682);
    QCOMPARE(w.height(), 400);
    // Controls anchored on both sides grow by exactly the added 200 (439 to 639, 380 to 580, 243
    // to 443, 482 to 682). Those anchored left only keep their place and size.
    const QList<DesignControl> wider {
        { "BaseFolderPath", { 21, 8, 639, 22 }, nullptr },
        { "DealingPartner", { 82, 111, 580, 22 }, nullptr },
        { "DealingName", { 82, 133, 580, 22 }, nullptr },
        { "DealingRemark", { 82, 161, 580, 22 }, nullptr },
        { "IconFilePath", { 217, 195, 443, 111 }, nullptr },
        { "StatusLabel", { 0, 380, 682, 20 }, nullptr },
        { "DealPeriod", { 82, 32, 379, 22 }, nullptr },
        { "DealType", { 351, 60, 110, 22 }, nullptr },
        { "CloseButton", { 217, 314, 245, 60 }, nullptr },
        { "IconCanvas", { 22, 190, 183, 183 }, nullptr },
    };
    QCOMPARE(designDifferences(w, wider), QString());
}

void TestDetailWindow::readOnlyAndUnderlined()
{
    DetailWindow w(*m_app);
    const QStringList underlined { "DealingDate", "DealingName", "DealingPartner", "DealingPrice", "DealingRemark",
        "DealType", "IconFilePath" };
    for (QLabel* label : w.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        // Only the seven value labels are underlined; every caption, the currency sign and the
        // status label are not.
        QCOMPARE(label->font().underline(), underlined.contains(name));
        // No text of the window can be selected or copied
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        // The object name is the failure message, so a focusable label is named.
        QVERIFY2(!(label->focusPolicy() & Qt::TabFocus), qPrintable(name));
    }
    // Of the 21 design controls, all but the rectangle, the canvas and the button are labels,
    // which gives 18. A label added or lost changes this count even if the loop above passes.
    QCOMPARE(w.findChildren<QLabel*>().size(), 18);
}

void TestDetailWindow::filledFromVersion()
{
    // The file must exist inside the period folder for the canvas to get a backdrop picture of it.
    const QString stored = m_base + kPeriod + "/20240302000000_2024-03-02_O'Neil_1234567.pdf";
    QVERIFY(TestEnv::WriteFile(stored, "document"));
    QWidget opener;
    DetailWindow w(*m_app);
    // A non-null opener is passed so that the window's kept reference to it can be compared below.
    w.Fill(&opener, m_base, kPeriod, deal(stored));
    QCOMPARE(w.AllPeriodsWin.data(), &opener);
    QCOMPARE(w.DealNO, QStringLiteral("20240302000000-01"));
    QCOMPARE(w.RegDate, QStringLiteral("2024-03-02 10:11:12"));
    const struct {
        QLabel* label;
        QString text;
    } shown[] = {
        { w.BaseFolderPath, m_base },
        { w.DealPeriod, kPeriod },
        { w.DealingDate, "2024-03-02" },
        { w.DealingPartner, "O'Neil & Co" },
        // Plain digits, no separators
        { w.DealingPrice, "1234567" },
        { w.DealType, "領収書" },
        { w.DealingName, "<b>chairs</b>" },
        { w.DealingRemark, "two\nlines" },
        { w.IconFilePath, stored },
        { w.StatusLabel, "" },
    };
    // Every value label uses PlainText, which is why "<b>chairs</b>" is shown with its tags and
    // not rendered bold.
    for (const auto& s : shown) {
        QCOMPARE(s.label->text(), s.text);
        QCOMPARE(s.label->textFormat(), Qt::PlainText);
    }
    // The tooltip repeats the whole path, so it can still be read where the label wraps it.
    QCOMPARE(w.IconFilePath->toolTip(), stored);
    QVERIFY(!w.IconCanvas->Backdrop().isNull());
    // The backdrop is scaled to fit the 183-pixel-wide canvas.
    QVERIFY(w.IconCanvas->Backdrop().width() <= 183);

    // A stored path the stored-path rule refused: no path to show or open, and why
    LedgerDeal refused = deal(QString());
    refused.row.filePathError = "outside the period folder";
    DetailWindow r(*m_app);
    r.Fill(&opener, m_base, kPeriod, refused);
    QCOMPARE(r.IconFilePath->text(), QString());
    QCOMPARE(r.StatusLabel->text(), QStringLiteral("outside the period folder"));
    // With no path, no backdrop is drawn at all.
    QVERIFY(r.IconCanvas->Backdrop().isNull());
}

// A path part with no break point in it wraps between characters: each of its
// characters is drawn, so changing any one of them changes the picture.
void TestDetailWindow::longPathShownWhole()
{
    QString part;
    // Seven repeats of the 13-character piece give 91 characters, the first length of 90 or more.
    while (part.size() < 90)
        part += "ABC_xyz^B0123";
    const QString head = m_base + kPeriod + "/";
    DetailWindow w(*m_app);
    // A null opener is accepted; this test needs none.
    w.Fill(nullptr, m_base, kPeriod, deal(head + part));
    QCOMPARE(w.IconFilePath->text(), head + part); // shown and opened as it is
    // The whole path within the label, at the design size and wider
    for (int width : { 482, 700 }) {
        w.resize(width, 400);
        const QImage shown = w.IconFilePath->grab().toImage();
        for (qsizetype i = 0; i < part.size(); ++i) {
            QString other = part;
            // The piece holds no W, so every swap writes a W and the text always differs at
            // position i.
            other[i] = part[i] == 'W' ? QChar('M') : QChar('W');
            // Setting the text directly bypasses Fill, so only the label's drawing is compared.
            w.IconFilePath->setText(head + other);
            // A clipped or elided character would leave the picture unchanged, so a differing
            // image proves that character is drawn inside the label.
            QVERIFY2(w.IconFilePath->grab().toImage() != shown,
                qPrintable(QString("width %1: character %2 of the part is not drawn").arg(width).arg(i)));
        }
        // Restores the real path so the next width starts from the same text.
        w.IconFilePath->setText(head + part);
    }
}

void TestDetailWindow::iconOpensStoredItem()
{
    const QString stored = m_base + kPeriod + "/item.pdf";
    QVERIFY(TestEnv::WriteFile(stored, "document"));
    DetailWindow w(*m_app);
    w.Fill(nullptr, m_base, kPeriod, deal(stored));
    w.show();
    // A double click opens the stored item through the desktop; the window stays
    QTest::mouseDClick(w.IconCanvas, Qt::LeftButton, {}, w.IconCanvas->rect().center());
    QCOMPARE(m_ui.opened, QStringList { stored });
    QVERIFY(w.isVisible());
    QCOMPARE(w.StatusLabel->text(), QString());

    // The desktop refuses: the window stays open and says so
    struct Refusing : FakeUiServices {
        bool OpenInDefaultApp(const QString& path) override
        {
            opened << path;
            return false;
        }
    } refusing;
    m_app->SetUi(&refusing);
    QTest::mouseDClick(w.IconCanvas, Qt::LeftButton, {}, w.IconCanvas->rect().center());
    // The fixture's services are put back before the checks, so a failing check cannot leave the
    // app on the local fake.
    m_app->SetUi(&m_ui);
    QCOMPARE(refusing.opened, QStringList { stored });
    QVERIFY(w.isVisible());
    // The status message names the path that could not be opened.
    QVERIFY(w.StatusLabel->text().contains(stored));

    // Nothing to open: nothing happens
    DetailWindow empty(*m_app);
    empty.show();
    QTest::mouseDClick(empty.IconCanvas, Qt::LeftButton, {}, empty.IconCanvas->rect().center());
    // Still one: the refused call went to the local fake's list, and the empty window asked for
    // nothing.
    QCOMPARE(m_ui.opened.size(), 1);
    QVERIFY(empty.isVisible());
}

void TestDetailWindow::closing()
{
    DetailWindow w(*m_app);
    w.show();
    // Key clicks reach the window only once it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Return and Escape press nothing
    QTest::keyClick(&w, Qt::Key_Return);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    // Only the button closes the window.
    QTest::mouseClick(w.CloseButton, Qt::LeftButton);
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(TestDetailWindow)
#include "tst_detailwindow.moc"
