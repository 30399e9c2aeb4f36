#include "core/gui/QtUiServices.h"
#include "testsupport/TestEnv.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Acts on the modal message box as soon as it is up.
void WhenBoxShows(const std::function<void(QMessageBox*)>& act)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}

QPushButton* ButtonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    return nullptr;
}

} // namespace

class TestQtUiServices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void messageBoxShowsTheText()
    {
        QtUiServices ui;
        QString shown;
        WhenBoxShows([&](QMessageBox* box) {
            shown = box->text();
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
        QTest::newRow("action") << QStringLiteral("続行") << QStringLiteral("続行");
        QTest::newRow("alternate") << QStringLiteral("検索") << QStringLiteral("検索");
        QTest::newRow("cancel") << QStringLiteral("キャンセル") << QStringLiteral("キャンセル");
        QTest::newRow("escape counts as cancel") << QStringLiteral("Esc") << QStringLiteral("キャンセル");
    }

    void threeButtonDialog()
    {
        QFETCH(QString, press);
        QFETCH(QString, expected);
        QtUiServices ui;
        QString message;
        QString explanation;
        WhenBoxShows([&](QMessageBox* box) {
            message = box->text();
            explanation = box->informativeText();
            // The action button is the default one.
            QCOMPARE(box->defaultButton(), ButtonWithText(box, QStringLiteral("続行")));
            if (press == QLatin1String("Esc"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                ButtonWithText(box, press)->click();
        });
        const QString answer = ui.ThreeButtonDialog(QStringLiteral("同じ書類が登録されています"), QStringLiteral("説明"),
                                                    QStringLiteral("続行"), QStringLiteral("キャンセル"),
                                                    QStringLiteral("検索"));
        QCOMPARE(answer, expected);
        QCOMPARE(message, QStringLiteral("同じ書類が登録されています"));
        QCOMPARE(explanation, QStringLiteral("説明"));
    }

    void standardCaptionsAreJapanese()
    {
        QVERIFY(InstallQtJapaneseTranslation());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("キャンセル"));
    }

    void screenHeightIsThePrimaryScreens()
    {
        QtUiServices ui;
        QCOMPARE(ui.ScreenHeight(), QGuiApplication::primaryScreen()->geometry().height());
    }
};

QTEST_MAIN(TestQtUiServices)
#include "tst_qtuiservices.moc"
