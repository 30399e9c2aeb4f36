// Loaded into the packaged program with LD_PRELOAD by scripts/check-package.sh:
// once the registration window has been shown, it is closed as a user closes
// it, so that the program ends through its own shutdown. Nothing else of the
// program is touched.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

void closeRegistrationWindowWhenShown()
{
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() != QLatin1String("MainWindow") || !window->isVisible())
                continue;
            poll->stop();
            // A moment for the start to settle, as a user would take.
            QTimer::singleShot(500, window, [window] {
                std::fprintf(stderr, "close hook: closing the registration window\n");
                std::fflush(stderr);
                window->close();
            });
            return;
        }
    });
    poll->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(closeRegistrationWindowWhenShown)
