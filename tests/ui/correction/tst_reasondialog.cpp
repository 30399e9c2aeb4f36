/*
 * Checks the correction's reason dialog on its own, without an app. The cases cover the geometry,
 * texts and alignment of the controls it adds, its unfilled state and focus order, how the action
 * button hands over the typed reason, that every other way out cancels, that Return and Enter end
 * nothing, and that a two-line message fits its label. Modal runs go through DialogTest helpers,
 * which act inside the dialog's run and return its result.
 */
#include "testsupport/window/WindowFixture.h"
#include "ui/correction/ReasonDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using DialogTest::NoModalEnd;
using DialogTest::runModal;
using DialogTest::typeText;

// Each test builds its own ReasonDialog; no fixture state is shared between cases.
class TestReasonDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The controls that differ from the delete dialog's; the shared summary is
    // the base's and tested with the delete dialog.
    void design_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment"); // labels only
        // Labels' alignments are compared as ints; non-label rows carry 0, which design never
        // reads.
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        // "Button" is the design caption; callers set the real text, as confirm does before
        // running the dialog.
        QTest::newRow("ActionButton") << "ActionButton" << QRect(57, 274, 80, 22) << "Button" << 0;
        QTest::newRow("CancelButton") << "CancelButton" << QRect(243, 274, 80, 22) << "キャンセル" << 0;
        QTest::newRow("ReasonField") << "ReasonField" << QRect(35, 216, 312, 22) << QString() << 0;
        QTest::newRow("DeleteReasonLabel") << "DeleteReasonLabel" << QRect(37, 196, 36, 20) << "理由" << left;
        QTest::newRow("Label1") << "Label1" << QRect(59, 240, 266, 20) << "入力した理由は備考に追加されます"
                                << int(Qt::AlignCenter);
        QTest::newRow("MessageLabel") << "MessageLabel" << QRect(4, 147, 371, 41) << QString() << int(Qt::AlignCenter);
        QTest::newRow("DealRemarkLabel") << "DealRemarkLabel" << QRect(74, 110, 287, 20) << QString() << left;
    }
    void design()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        ReasonDialog dialog;
        // Controls are looked up by object name, so renaming one breaks its row.
        auto* control = dialog.findChild<QWidget*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(control->geometry(), geometry);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(int(label->alignment()), alignment);
            // Plain text format keeps a deal's remark or name from being read as rich text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            QVERIFY(field->text().isEmpty());
            QVERIFY(!field->isReadOnly());
        }
    }

    // Without the caller's settings: no title, the design caption, empty
    // answers; the reason field comes first in the focus order.
    void unfilledDialog()
    {
        ReasonDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("ReasonDialog"));
        QCOMPARE(dialog.windowTitle(), QString());
        QCOMPARE(dialog.size(), QSize(382, 322));
        // The dialog has no close-box hint, yet cancelPaths still expects a close by the window
        // manager to cancel.
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        // The reasonField() accessor returns the same widget as the public member.
        QCOMPARE(dialog.reasonField(), dialog.ReasonField);
        QCOMPARE(dialog.ActionButton->objectName(), QStringLiteral("ActionButton"));
        QVERIFY(dialog.PushedButton.isEmpty());
        QVERIFY(dialog.Reason.isEmpty());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Focus starts in the reason field, and Tab then goes Cancel, then Action.
        QCOMPARE(QApplication::focusWidget(), dialog.ReasonField);
        QTest::keyClick(dialog.ReasonField, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.CancelButton);
        QTest::keyClick(dialog.CancelButton, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog.ActionButton);
    }

    // The action button hands the reason over exactly as typed, an empty one too.
    void confirm_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks kept") << QStringLiteral("  取引先の依頼　 ");
        // At 140 characters the reason is far wider than the field, yet it is handed over whole.
        QTest::newRow("wider than the field") << QStringLiteral("とても長い理由").repeated(20);
    }
    void confirm()
    {
        QFETCH(QString, reason);
        ReasonDialog dialog;
        dialog.ActionButton->setText(QStringLiteral("更新"));
        // runModal runs the dialog and acts inside that run; it returns the dialog's result code.
        const int result = runModal(dialog, [&] {
            typeText(dialog.ReasonField, reason);
            QTest::mouseClick(dialog.ActionButton, Qt::LeftButton);
        });
        QCOMPARE(result, int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.PushedButton, QStringLiteral("ActionButton"));
        QCOMPARE(dialog.Reason, reason);
        // Confirmed() is true only after the action button has been pressed.
        QVERIFY(dialog.Confirmed());
    }

    // Every way out but the action button cancels and hands no reason over.
    void cancelPaths_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "escape";
        QTest::newRow("CancelButton") << "click";
        QTest::newRow("window manager") << "close";
    }
    void cancelPaths()
    {
        QFETCH(QString, how);
        ReasonDialog dialog;
        // The helper types the reason and leaves the dialog the way "how" names. In all three ways
        // PushedButton reads as the cancel button.
        const int result = DialogTest::cancelConfirmDialog(dialog, QStringLiteral("入力ミス"), how);
        QCOMPARE(result, int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.PushedButton, QStringLiteral("CancelButton"));
        // The typed reason is dropped on cancel, not handed over.
        QCOMPARE(dialog.Reason, QString());
        QVERIFY(!dialog.Confirmed());
    }

    void returnConfirmsNothing()
    {
        ReasonDialog dialog;
        const int result = runModal(dialog, [&] {
            typeText(dialog.ReasonField, QStringLiteral("x"));
            QTest::keyClick(dialog.ReasonField, Qt::Key_Return);
            QTest::keyClick(dialog.ReasonField, Qt::Key_Enter);
            // The 50 ms wait gives any delayed accept time to happen. If the dialog is still open,
            // done(NoModalEnd) ends it with a code that is neither Accepted nor Rejected, so
            // getting that code back proves Return and Enter ended nothing.
            QTest::qWait(50);
            if (dialog.isVisible())
                dialog.done(NoModalEnd);
        });
        QCOMPARE(result, NoModalEnd);
        QVERIFY(dialog.PushedButton.isEmpty());
    }

    // The move message's two lines both show, centred, in the label's room.
    void twoLineMessage()
    {
        ReasonDialog dialog;
        dialog.MessageLabel->setText(
            QStringLiteral("取引期間(2025)に変更する指示をしています。\n上記の内容に更新します。よろしいですか？"));
        QVERIFY(dialog.MessageLabel->wordWrap());
        const QFontMetrics metrics(dialog.MessageLabel->font());
        // The height the label needs at its own width must fit its 41-pixel height and be at least
        // two font lines, so neither line is clipped or lost.
        QVERIFY(dialog.MessageLabel->heightForWidth(dialog.MessageLabel->width()) <= 41);
        QVERIFY(dialog.MessageLabel->heightForWidth(dialog.MessageLabel->width()) >= 2 * metrics.height());
    }
};

QTEST_MAIN(TestReasonDialog)
#include "tst_reasondialog.moc"
