/*
 * Tests for DeleteDialog. They check each named control against a design table, and the window's
 * fixed size, flags and drawn summary frame. They also check behaviour: every cancel path, Return
 * pressing nothing, Delete handing the reason over as typed, Confirmed() read from PushedButton,
 * the Tab order, labels kept after closing, and a remark staying on one line. The fixture helpers
 * runModal and cancelConfirmDialog run the dialog modally with a script, and typeText fills the
 * field. Each test builds its own dialog, and tests that need focus or pixels show and activate it
 * first.
 */
#include "testsupport/window/WindowFixture.h"
#include "ui/ledger/DeleteDialog.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

using DialogTest::NoModalEnd;
using DialogTest::runModal;
using DialogTest::typeText;

namespace {

// Key clicks, focus assertions and grabs all depend on the dialog being the active window, so this
// waits until the window system reports it active.
void showAndActivate(QDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
}

// The rows (top, bottom) that hold dark pixels; (-1, -1) for none.
std::pair<int, int> inkRows(const QImage& image)
{
    // Both values stay -1 when no row has ink, which callers test with top >= 0.
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Anything in the darker half of the grey range counts as ink. Once a row has one dark
            // pixel, the rest of that row need not be scanned.
            if (qGray(image.pixel(x, y)) < 128) {
                // top is set only by the first inked row, while bottom follows every inked row.
                // For example, ink on rows 5 to 12 gives (5, 12), even if some rows in between are
                // blank.
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return { top, bottom };
}

} // namespace

class TestDeleteDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The text is empty for the value labels that the opener fills in, and for controls without a
    // caption. An alignment of 0 is never compared, because only labels check it.
    void design_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text"); // for labels and buttons
        QTest::addColumn<int>("alignment"); // for labels; 0: not a label
        // These values match int(label->alignment()). Qt::AlignCenter already combines the
        // horizontal and vertical centre flags.
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        const int right = Qt::AlignRight | Qt::AlignVCenter;
        const int centre = Qt::AlignCenter;
        QTest::newRow("Rectangle1") << "Rectangle1" << QRect(4, 4, 373, 141) << QString() << 0;
        QTest::newRow("DealNameLabel") << "DealNameLabel" << QRect(74, 78, 287, 20) << QString() << left;
        QTest::newRow("YenLabel") << "YenLabel" << QRect(131, 14, 15, 20) << "￥" << centre;
        QTest::newRow("DealPriceLabel") << "DealPriceLabel" << QRect(147, 14, 84, 20) << QString() << left;
        QTest::newRow("DealDateLabel") << "DealDateLabel" << QRect(19, 14, 75, 20) << QString() << left;
        QTest::newRow("DealPartnerLabel") << "DealPartnerLabel" << QRect(74, 46, 287, 20) << QString() << left;
        QTest::newRow("DealTypeLabel") << "DealTypeLabel" << QRect(259, 14, 100, 20) << QString() << left;
        QTest::newRow("Label3") << "Label3" << QRect(11, 46, 59, 20) << "取引先：" << right;
        QTest::newRow("Label4") << "Label4" << QRect(11, 78, 59, 20) << "取引名：" << right;
        QTest::newRow("Label5") << "Label5" << QRect(11, 110, 59, 20) << "備考：" << right;
        QTest::newRow("DealRemarkLabel") << "DealRemarkLabel" << QRect(74, 110, 287, 20) << QString() << left;
        QTest::newRow("DeleteButton") << "DeleteButton" << QRect(57, 274, 80, 22) << "削除" << 0;
        QTest::newRow("CancelButton") << "CancelButton" << QRect(243, 274, 80, 22) << "キャンセル" << 0;
        QTest::newRow("DeleteReasonField") << "DeleteReasonField" << QRect(35, 208, 312, 22) << QString() << 0;
        QTest::newRow("DeleteReasonLabel") << "DeleteReasonLabel" << QRect(37, 188, 66, 20) << "削除理由" << left;
        QTest::newRow("Label1") << "Label1" << QRect(59, 232, 266, 20) << "入力した理由は備考に追加されます" << centre;
        QTest::newRow("Label2") << "Label2" << QRect(106, 147, 174, 20) << "を削除します。よろしいですか？" << centre;
    }
    void design()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        DeleteDialog dialog;
        // findChild searches all descendants, so the next check pins the control as a direct
        // child. That way its geometry is in the dialog's own coordinates.
        auto* control = dialog.findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->parentWidget(), &dialog);
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isEnabled());
        // A control that is none of these three types gets only the checks above.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(int(label->alignment()), alignment);
            QVERIFY(!label->wordWrap());
            // A partner or name holding markup is shown as typed.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            // With neither default nor autoDefault set, Return has no button to press;
            // returnPressesNothing relies on this.
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            QVERIFY(field->text().isEmpty());
            QVERIFY(field->placeholderText().isEmpty());
            QVERIFY(field->hasFrame());
            QVERIFY(!field->isReadOnly());
        }
    }

    void window()
    {
        DeleteDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("DeleteDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("削除"));
        // Equal minimum and maximum sizes make the window fixed at 382 by 322.
        QCOMPARE(dialog.minimumSize(), QSize(382, 322));
        QCOMPARE(dialog.maximumSize(), QSize(382, 322));
        const Qt::WindowFlags flags = dialog.windowFlags();
        // CustomizeWindowHint makes the window keep only the hints that are set. The result is a
        // title bar with no close, minimise or maximise buttons.
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!dialog.findChild<QMenuBar*>());
        // A fresh dialog has no answer: no pushed button, no reason, no go-ahead.
        QVERIFY(dialog.PushedButton.isEmpty());
        QVERIFY(dialog.Reason.isEmpty());
        QVERIFY(!dialog.Confirmed());
        QCOMPARE(dialog.reasonField(), dialog.DeleteReasonField);

        // The summary frame: white inside (also behind the empty value
        // labels), a one-pixel black border.
        showAndActivate(dialog);
        const QImage image = dialog.grab().toImage();
        // The grab must have the design size so the pixel coordinates below match the layout.
        // Rectangle1 at (4, 4, 373, 141) spans x 4 to 376 and y 4 to 144, so its corners are
        // border pixels, and (5, 5) and (375, 143) lie just inside.
        QCOMPARE(image.size(), QSize(382, 322));
        for (const QPoint border : { QPoint(4, 4), QPoint(376, 4), QPoint(4, 144), QPoint(376, 144), QPoint(200, 4) })
            QCOMPARE(QColor(image.pixel(border)), QColor(Qt::black));
        for (const QPoint inside : { QPoint(5, 5), QPoint(375, 143), QPoint(200, 138), QPoint(300, 88) })
            QCOMPARE(QColor(image.pixel(inside)), QColor(Qt::white));
        // Row 170 lies below the frame (ending at 144) and Label2 (147 to 166), and above
        // DeleteReasonLabel at 188.
        QVERIFY(QColor(image.pixel(200, 170)) != QColor(Qt::white)); // the system's background below the frame
    }

    // Every way of leaving without the delete button is a cancel, and what was
    // typed into the reason field is not handed over.
    void cancelPaths_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape in the reason field") << "escape";
        QTest::newRow("CancelButton clicked") << "click";
        QTest::newRow("closed by the window manager") << "close";
    }
    void cancelPaths()
    {
        QFETCH(QString, how);
        DeleteDialog dialog;
        // The helper types the reason, leaves the dialog the way named by how, and returns the
        // modal result.
        const int result = DialogTest::cancelConfirmDialog(dialog, QStringLiteral("取引先の依頼"), how);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        // Even a close by the window manager is recorded as CancelButton.
        QCOMPARE(dialog.PushedButton, QStringLiteral("CancelButton"));
        QCOMPARE(dialog.Reason, QString());
        QVERIFY(!dialog.Confirmed());
        // The typed text stays in the field but never reaches Reason.
        QCOMPARE(dialog.DeleteReasonField->text(), QStringLiteral("取引先の依頼"));
    }

    // No button is the default one: Return and Enter press nothing, wherever
    // the focus is.
    void returnPressesNothing_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::newRow("Return in the reason field") << "DeleteReasonField" << int(Qt::Key_Return);
        QTest::newRow("Enter in the reason field") << "DeleteReasonField" << int(Qt::Key_Enter);
        QTest::newRow("Return on CancelButton") << "CancelButton" << int(Qt::Key_Return);
        QTest::newRow("Return on DeleteButton") << "DeleteButton" << int(Qt::Key_Return);
    }
    void returnPressesNothing()
    {
        QFETCH(QString, focused);
        QFETCH(int, key);
        DeleteDialog dialog;
        showAndActivate(dialog);
        // Text is typed first, so a wrongly triggered delete would show up in Reason.
        typeText(dialog.DeleteReasonField, QStringLiteral("誤登録"));
        auto* target = dialog.findChild<QWidget*>(focused);
        target->setFocus();
        // Focus changes can arrive through the event loop, so this retries until the target holds
        // focus.
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        // The short wait lets any queued reaction to the key run before the dialog is checked for
        // still being open.
        QTest::qWait(50);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.PushedButton.isEmpty());
        QVERIFY(dialog.Reason.isEmpty());
        QCOMPARE(dialog.DeleteReasonField->text(), QStringLiteral("誤登録"));
    }

    // The reason reaches the opener exactly as typed: nothing trimmed, no
    // length limit, full-width text intact.
    void deleteHandsOverReason_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("leading and trailing blanks") << "  重複登録のため  ";
        QTest::newRow("full-width, ideographic spaces") << "　ＡＢＣ商事の依頼　";
        // 150 copies of a four-character text plus one final character make 601 characters. The
        // final character shows that the end is not cut off.
        QTest::newRow("far wider than the field") << QStringLiteral("長い理由").repeated(150) + QStringLiteral("終");
    }
    void deleteHandsOverReason()
    {
        QFETCH(QString, typed);
        DeleteDialog dialog;
        // The lambda runs while the dialog is inside its modal loop; the returned value is that
        // loop's result.
        const int result = runModal(dialog, [&] {
            typeText(dialog.DeleteReasonField, typed);
            QTest::mouseClick(dialog.DeleteButton, Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.PushedButton, QStringLiteral("DeleteButton"));
        QCOMPARE(dialog.Reason, typed);
        QVERIFY(dialog.Confirmed());
    }

    // What an opener sees after the modal run: Confirmed() is the go-ahead; a
    // dialog that ended without either handler (a script of the test seam that
    // does nothing) is no go-ahead either.
    void confirmedOnlyForAnotherButton_data()
    {
        QTest::addColumn<QString>("pushed");
        QTest::addColumn<bool>("confirmed");
        // Confirmed() is true only for a non-empty PushedButton that differs from CancelButton,
        // and the comparison ignores letter case. So "cancelBUTTON" is no go-ahead, while any
        // other name, such as ActionButton, is one.
        QTest::newRow("never answered") << QString() << false;
        QTest::newRow("CancelButton") << "CancelButton" << false;
        QTest::newRow("other letter case") << "cancelBUTTON" << false;
        QTest::newRow("DeleteButton") << "DeleteButton" << true;
        QTest::newRow("ActionButton") << "ActionButton" << true;
    }
    void confirmedOnlyForAnotherButton()
    {
        QFETCH(QString, pushed);
        QFETCH(bool, confirmed);
        DeleteDialog dialog;
        // The field is set directly, so the test exercises only Confirmed() and no click handler.
        dialog.PushedButton = pushed;
        QCOMPARE(dialog.Confirmed(), confirmed);
    }

    void focusOrder()
    {
        DeleteDialog dialog;
        showAndActivate(dialog);
        // The reason field holds the focus as soon as the dialog opens.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.DeleteReasonField));
        // From the field, Tab visits the two buttons in this order and then wraps back to the
        // field.
        const QList<QWidget*> order { dialog.CancelButton, dialog.DeleteButton, dialog.DeleteReasonField };
        for (QWidget* next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
        }
        // Moving focus with Tab presses no button.
        QVERIFY(dialog.PushedButton.isEmpty());
    }

    // The handlers read the dialog's fields only when a button is pressed;
    // what the opener put into the labels is still there afterwards.
    void labelsStayReadableAfterClose()
    {
        DeleteDialog dialog;
        dialog.DealDateLabel->setText(QStringLiteral("2024-03-31"));
        dialog.DealPriceLabel->setText(QStringLiteral("1234567"));
        dialog.DealRemarkLabel->setText(QStringLiteral("備考\r二行目"));
        // Pressing Delete closes the dialog through its handler; the labels must survive that.
        runModal(dialog, [&] { QTest::mouseClick(dialog.DeleteButton, Qt::LeftButton); });
        QCOMPARE(dialog.DealDateLabel->text(), QStringLiteral("2024-03-31"));
        QCOMPARE(dialog.DealPriceLabel->text(), QStringLiteral("1234567"));
        QCOMPARE(dialog.DealRemarkLabel->text(), QStringLiteral("備考\r二行目"));
    }

    // A remark wider than its label, or one holding line breaks, is drawn on
    // the one line where a short remark stands.
    void remarkStaysOnOneLine_data()
    {
        QTest::addColumn<QString>("remark");
        QTest::newRow("wider than the label") << QStringLiteral("請求書の再発行分 ").repeated(12);
        QTest::newRow("line breaks") << QStringLiteral("一行目\r二行目\r\n三行目\n四行目");
    }
    void remarkStaysOnOneLine()
    {
        QFETCH(QString, remark);
        DeleteDialog dialog;
        showAndActivate(dialog);
        QLabel* label = dialog.DealRemarkLabel;
        // A short remark gives the reference rows of ink for a single line.
        label->setText(QStringLiteral("備考"));
        const auto [shortTop, shortBottom] = inkRows(label->grab().toImage());
        QVERIFY(shortTop >= 0);

        label->setText(remark);
        QCOMPARE(label->text(), remark);
        // The label keeps its design geometry, so long or multi-line text neither grows nor moves
        // it.
        QCOMPARE(label->geometry(), QRect(74, 110, 287, 20));
        const auto [top, bottom] = inkRows(label->grab().toImage());
        QVERIFY(top >= 0);
        // A tolerance of two pixels allows for glyph differences between the texts, while a second
        // line would shift the bottom far more.
        QVERIFY2(qAbs(top - shortTop) <= 2 && qAbs(bottom - shortBottom) <= 2,
            qPrintable(QStringLiteral("ink rows %1..%2, one line %3..%4")
                           .arg(top)
                           .arg(bottom)
                           .arg(shortTop)
                           .arg(shortBottom)));
        // Nothing runs into the frame below the label either.
        const QImage frame = dialog.grab().toImage();
        // Columns 74 to 360 cover the label's width of 287. Row 135 lies inside the frame, between
        // the label's bottom at 130 and the border at 144.
        for (int x = 74; x < 361; ++x)
            QCOMPARE(QColor(frame.pixel(x, 135)), QColor(Qt::white));
    }
};

// QTEST_MAIN supplies the application object and runs every slot. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDeleteDialog)
#include "tst_deletedialog.moc"
