/*
 * Tests QtUiServices, whose dialog calls block until the user answers. WhenModalShows starts a
 * timer before each call. The timer fires inside the dialog's own event loop, reads the dialog,
 * and then closes it by a click, a key or accept/reject. Each test then compares the captured
 * texts, icon, default button and the returned answer.
 */
#include "core/gui/QtUiServices.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Acts on the modal dialog of type Dialog as soon as it is up.
template <typename Dialog> void WhenModalShows(const std::function<void(Dialog*)>& act)
{
    // The timer has no parent and deletes itself once it has acted; it keeps polling until a
    // visible modal dialog of the right type is up.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // The callback is copied into the lambda, so it outlives the caller's std::function argument.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping before acting keeps a second timeout from running the action again while the
        // dialog closes.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

QPushButton* ButtonWithText(QMessageBox* box, const QString& text)
{
    // Matches the caption exactly; it gives nullptr when no button has that text or the button is
    // not a QPushButton.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

class TestQtUiServices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void messageBoxShowsTheText()
    {
        QtUiServices ui;
        QString shown;
        WhenModalShows<QMessageBox>([&](QMessageBox* box) {
            shown = box->text();
            // The message box has a single button, and clicking it ends the modal loop.
            QCOMPARE(box->buttons().size(), 1);
            box->buttons().first()->click();
        });
        ui.MessageBox(QStringLiteral("登録しました"));
        QCOMPARE(shown, QStringLiteral("登録しました"));
    }

    void threeButtonDialog_data()
    {
        QTest::addColumn<QString>("press"); // caption to click, or "Esc"
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("cancelIsDefault");
        // The buttons' texts get a mnemonic "&" before the click, as a platform
        // theme may add one: the answer is still the caption that was passed.
        QTest::addColumn<bool>("mnemonics");
        // Columns: the caption to click, the expected answer, whether cancel is the default, and
        // whether mnemonics are added.
        QTest::newRow("action") << QStringLiteral("続行") << QStringLiteral("続行") << false << false;
        QTest::newRow("alternate") << QStringLiteral("検索") << QStringLiteral("検索") << false << false;
        QTest::newRow("cancel") << QStringLiteral("キャンセル") << QStringLiteral("キャンセル") << false << false;
        QTest::newRow("escape counts as cancel")
            << QStringLiteral("Esc") << QStringLiteral("キャンセル") << false << false;
        QTest::newRow("cancel as default") << QStringLiteral("続行") << QStringLiteral("続行") << true << false;
        QTest::newRow("escape with cancel as default")
            << QStringLiteral("Esc") << QStringLiteral("キャンセル") << true << false;
        QTest::newRow("action with mnemonic") << QStringLiteral("続行") << QStringLiteral("続行") << false << true;
        QTest::newRow("alternate with mnemonic") << QStringLiteral("検索") << QStringLiteral("検索") << false << true;
        QTest::newRow("cancel with mnemonic")
            << QStringLiteral("キャンセル") << QStringLiteral("キャンセル") << false << true;
    }

    void threeButtonDialog()
    {
        QFETCH(QString, press);
        QFETCH(QString, expected);
        QFETCH(bool, cancelIsDefault);
        QFETCH(bool, mnemonics);
        QtUiServices ui;
        QString message;
        QString explanation;
        QPushButton* defaultButton = nullptr;
        QPushButton* expectedDefault = nullptr;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        WhenModalShows<QMessageBox>([&](QMessageBox* box) {
            message = box->text();
            explanation = box->informativeText();
            icon = box->icon();
            // The default button is read before any click, because clicking ends the dialog.
            defaultButton = box->defaultButton();
            expectedDefault
                = ButtonWithText(box, cancelIsDefault ? QStringLiteral("キャンセル") : QStringLiteral("続行"));
            // The target is found before the "&" is added, so the lookup still matches the plain
            // caption.
            QPushButton* target = ButtonWithText(box, press);
            if (mnemonics) {
                for (QAbstractButton* b : box->buttons())
                    b->setText(QLatin1Char('&') + b->text());
            }
            // Escape has no button to look up, and the answer is still the cancel caption.
            if (press == QLatin1String("Esc"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                target->click();
        });
        // The arguments are the message, the explanation, then the action, cancel and alternate
        // captions, and the flag that makes cancel the default.
        const QString answer
            = ui.ThreeButtonDialog(QStringLiteral("同じ書類が登録されています"), QStringLiteral("説明"),
                QStringLiteral("続行"), QStringLiteral("キャンセル"), QStringLiteral("検索"), cancelIsDefault);
        QCOMPARE(answer, expected);
        QVERIFY(defaultButton);
        // The default is the action caption unless the flag asks for cancel.
        QCOMPARE(defaultButton, expectedDefault);
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(message, QStringLiteral("同じ書類が登録されています"));
        QCOMPARE(explanation, QStringLiteral("説明"));
    }

    void standardCaptionsAreJapanese()
    {
        // InstallQtJapaneseTranslation returns true once the translation is in place; after that,
        // Qt's standard buttons show the Japanese captions.
        QVERIFY(InstallQtJapaneseTranslation());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("キャンセル"));
    }

    void promptedFolderDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("folder chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void promptedFolderDialog()
    {
        QFETCH(bool, accept);
        // The folder is created under the isolated test root, so the dialog has a real directory
        // to open.
        const QString folder = QDir::cleanPath(TestEnv::Root() + QStringLiteral("/picked"));
        QVERIFY(QDir().mkpath(folder));
        QtUiServices ui;
        QString title, prompt, action;
        // The window title, the LookIn label and the Accept label show the three strings passed to
        // SelectFolderWithPrompt.
        WhenModalShows<QFileDialog>([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            prompt = dialog->labelText(QFileDialog::LookIn);
            action = dialog->labelText(QFileDialog::Accept);
            if (accept) {
                dialog->setDirectory(folder);
                // The cast reaches QDialog::accept, which is public, so the dialog's accept path
                // runs from outside.
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept is protected
            } else {
                dialog->reject();
            }
        });
        // The arguments are the title, the starting folder, the prompt and the accept caption.
        const QString chosen = ui.SelectFolderWithPrompt(QStringLiteral("初期フォルダ選択"), TestEnv::Root(),
            QStringLiteral("初期フォルダを選択してください"), QStringLiteral("初期ォルダ選択"));
        QCOMPARE(title, QStringLiteral("初期フォルダ選択"));
        QCOMPARE(prompt, QStringLiteral("初期フォルダを選択してください"));
        QCOMPARE(action, QStringLiteral("初期ォルダ選択"));
        // A rejected dialog gives an empty string; an accepted one gives the cleaned path of the
        // folder it shows.
        QCOMPARE(chosen, accept ? folder : QString());
    }

    void screenHeightIsThePrimaryScreens()
    {
        QtUiServices ui;
        // The full geometry height is compared, not the available geometry.
        QCOMPARE(ui.ScreenHeight(), QGuiApplication::primaryScreen()->geometry().height());
    }
};

QTEST_MAIN(TestQtUiServices)
#include "tst_qtuiservices.moc"
