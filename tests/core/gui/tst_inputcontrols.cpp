/*
 * Tests two input widgets: a text field that refuses certain typed characters, and a label whose
 * handler clears it on a quick second press. The field cases check the per-key rule, real typed
 * keys, input method commits, and text set from code, which is not filtered. The label cases drive
 * a FakeClock so that each press lands at an exact tick, then check which presses count as second
 * presses and which tick the label keeps. A final case checks the real tick source against wall
 * time.
 */
#include "core/gui/DoubleClickLabelClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

namespace {

// Types each character as a key press carrying its text, as an input method would deliver it.
void TypeText(QWidget* w, const QString& text)
{
    // Key_unknown with the character as text means only the text can decide the outcome, not a key
    // code.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

} // namespace

class TestInputControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void keyRule_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("swallowed");
        // Only these ASCII characters are refused; the accepted rows show that letters, digits,
        // blanks, hyphens and non-ASCII text pass.
        const QStringList refused = { QStringLiteral("\\"), QStringLiteral("/"), QStringLiteral(":"),
            QStringLiteral("*"), QStringLiteral("?"), QStringLiteral("\""), QStringLiteral("<"), QStringLiteral(">"),
            QStringLiteral("|"), QStringLiteral("_") };
        for (const QString& k : refused)
            QTest::newRow(qPrintable(QStringLiteral("refused ") + k)) << k << true;
        QTest::newRow("letter") << QStringLiteral("a") << false;
        QTest::newRow("digit") << QStringLiteral("7") << false;
        QTest::newRow("blank") << QStringLiteral(" ") << false;
        QTest::newRow("hyphen") << QStringLiteral("-") << false;
        QTest::newRow("japanese") << QStringLiteral("あ") << false;
        // The full-width slash passes although the ASCII slash is refused, so the rule compares
        // exact characters.
        QTest::newRow("full-width slash") << QStringLiteral("／") << false;
        // An empty text, as from an arrow key, is never swallowed.
        QTest::newRow("no text (arrow key)") << QString() << false;
        QTest::newRow("tab") << QStringLiteral("\t") << false;
        // Two characters of text pass even though the second one is refused on its own.
        QTest::newRow("tab with refused character") << QStringLiteral("\t_") << false;
    }

    void keyRule()
    {
        QFETCH(QString, key);
        QFETCH(bool, swallowed);
        MyTextFieldClass field;
        // Event_KeyDown returns true when the key is swallowed.
        QCOMPARE(field.Event_KeyDown(key), swallowed);
    }

    void typedKeysAreFiltered()
    {
        MyTextFieldClass field;
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // The underscore, slash and colon are dropped; the hyphen and the blank stay.
        QTest::keyClicks(&field, QStringLiteral("ab_c/d:e-f g"));
        QCOMPARE(field.text(), QStringLiteral("abcde-f g"));

        // Editing keys pass.
        QTest::keyClick(&field, Qt::Key_Backspace);
        // Backspace removes the trailing "g".
        QCOMPARE(field.text(), QStringLiteral("abcde-f "));
        QTest::keyClick(&field, Qt::Key_Home);
        QTest::keyClick(&field, Qt::Key_Delete);
        // Home moves to the start and Delete removes the "a".
        QCOMPARE(field.text(), QStringLiteral("bcde-f "));
        QTest::keyClick(&field, Qt::Key_Right);
        TypeText(&field, QStringLiteral("取_引"));
        // The cursor sits after "b", so the two kanji are inserted there and the underscore
        // between them is dropped.
        QCOMPARE(field.text(), QStringLiteral("b取引cde-f "));
    }

    void inputMethodCommitsAreFiltered_data()
    {
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("japanese") << QStringLiteral("取引先") << QStringLiteral("x取引先");
        QTest::newRow("full-width underscore") << QStringLiteral("＿") << QStringLiteral("x＿");
        QTest::newRow("half-width underscore") << QStringLiteral("_") << QStringLiteral("x");
        QTest::newRow("slash inside a phrase") << QStringLiteral("株式/会社") << QStringLiteral("x");
    }
    void inputMethodCommitsAreFiltered()
    {
        QFETCH(QString, commit);
        QFETCH(QString, expected);
        MyTextFieldClass field;
        field.setText(QStringLiteral("x"));
        field.setFocus();
        // A preedit string comes first so that the commit arrives as the end of a composition.
        QInputMethodEvent compose(QStringLiteral("とりひき"), {});
        QApplication::sendEvent(&field, &compose);
        QInputMethodEvent done;
        done.setCommitString(commit);
        // A commit that holds any refused character is dropped whole, as the slash row shows,
        // while the full-width underscore passes.
        QApplication::sendEvent(&field, &done);
        QCOMPARE(field.text(), expected);
    }

    void textFromCodeIsNotFiltered()
    {
        MyTextFieldClass field;
        // setText and insert bypass the filter, so refused characters set from code stay.
        field.setText(QStringLiteral("a_b/c"));
        QCOMPARE(field.text(), QStringLiteral("a_b/c"));
        field.insert(QStringLiteral("_x"));
        QCOMPARE(field.text(), QStringLiteral("a_b/c_x"));
    }

    void doublePress_data()
    {
        // Press times in ticks after the first press; "x" marks a press that clears the bound.
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QString>("clears");
        QTest::newRow("single press only stores") << QList<int> { 0 } << QStringLiteral("-");
        QTest::newRow("second within 50 clears") << QList<int> { 0, 30 } << QStringLiteral("-x");
        QTest::newRow("exactly 50 clears") << QList<int> { 0, 50 } << QStringLiteral("-x");
        QTest::newRow("51 stores again") << QList<int> { 0, 51 } << QStringLiteral("--");
        // 0 stores; 51 is more than 50 after 0, so it stores and becomes the reference; 101 is
        // exactly 50 after 51, so it clears.
        QTest::newRow("51 becomes the new reference") << QList<int> { 0, 51, 101 } << QStringLiteral("--x");
        QTest::newRow("three quick presses") << QList<int> { 0, 20, 40 } << QStringLiteral("-xx");
        // 40 clears but leaves the reference at 0; 60 is then 60 after 0, so it stores.
        QTest::newRow("clearing press does not renew") << QList<int> { 0, 40, 60 } << QStringLiteral("-x-");
    }

    void doublePress()
    {
        QFETCH(QList<int>, offsets);
        QFETCH(QString, clears);
        // The clock starts far above 50 ticks, so the first press can never look like a second
        // press against the label's initial tick of 0.
        FakeClock clock(500000);
        DoubleClickLabelClass label;
        label.setText(QStringLiteral("2026-04-01"));
        QCOMPARE(label.FirstMouseDownTick, qint64(0));

        // The holding window's handler: a second press clears the bound.
        QString pressLog;
        // The label is the connection's context, so the handler goes away with the label.
        connect(&label, &DoubleClickLabelClass::MouseDown, &label, [&](DoubleClickLabelClass* l, int, int) {
            if (l->IsSecondPress()) {
                l->setText(QStringLiteral("未設定"));
                pressLog += QLatin1Char('x');
            } else {
                pressLog += QLatin1Char('-');
            }
        });
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));

        const qint64 start = clock.Ticks();
        // Each press is followed by a release, so every offset gives exactly one MouseDown.
        for (int offset : offsets) {
            clock.Set(start + offset);
            QTest::mousePress(&label, Qt::LeftButton);
            QTest::mouseRelease(&label, Qt::LeftButton);
        }
        QCOMPARE(pressLog, clears);
        // One clearing press is enough to replace the text with the placeholder.
        QCOMPARE(
            label.text(), clears.contains(QLatin1Char('x')) ? QStringLiteral("未設定") : QStringLiteral("2026-04-01"));
        // The stored tick is that of the last press that did not clear.
        qint64 lastStored = 0;
        // Walks the log in step with the offsets: a "-" marks a press that stored its tick, so the
        // last "-" gives the expected stored tick.
        for (int i = 0; i < offsets.size(); ++i)
            if (clears.at(i) == QLatin1Char('-'))
                lastStored = start + offsets.at(i);
        QCOMPARE(label.FirstMouseDownTick, lastStored);
    }

    void systemClockMovesInSixtiethsOfASecond()
    {
        const qint64 a = DoubleClickLabelClass::CurrentTick();
        QTest::qWait(200);
        const qint64 b = DoubleClickLabelClass::CurrentTick();
        // 200 ms is 12 sixtieths of a second; the bounds leave one tick for rounding below and
        // room for a slow wake-up above.
        QVERIFY2(b - a >= 11 && b - a <= 30, qPrintable(QString::number(b - a)));
        // Far beyond 50 ticks from the label's initial 0, so a first press never clears.
        QVERIFY(a > 50);
    }
};

QTEST_MAIN(TestInputControls)
#include "tst_inputcontrols.moc"
