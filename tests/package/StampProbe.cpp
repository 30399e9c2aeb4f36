// Makes a stamp page from the program's stamp template the way a time stamp
// does, wherever it is placed: scripts/check-package.sh puts it beside the
// program of an unpacked package, so that it reads the template of that copy.
//
//   stampprobe <document> <output PDF>
//
// Prints "template <path>" and ends with 0 when the stamp page was written.
#include "store/tsa/StampPage.h"
#include "store/tsa/TimeStampedPdf.h"
#include "testsupport/FakeUiServices.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: stampprobe <document> <output PDF>\n");
        return 2;
    }
    const QString templateFile = StampTemplatePath();
    std::printf("template %s\n", qPrintable(templateFile));
    FakeUiServices ui;
    const bool written = CreateStampPagePdf(&ui, templateFile, QStringLiteral("Stamp probe"), args.at(1),
        QStringLiteral("SHA256=") + QString(64, QLatin1Char('0')), QStringLiteral("http://127.0.0.1/tsa"), args.at(2));
    for (const QString& message : ui.messages + ui.dialogs)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    return written && ui.messages.isEmpty() && ui.dialogs.isEmpty() ? 0 : 1;
}
