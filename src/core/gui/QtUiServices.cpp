#include "core/gui/QtUiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QUrl>

#include <cstdio>

namespace {

QWidget* DialogParent() { return QApplication::activeWindow(); }

} // namespace

bool InstallQtJapaneseTranslation()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void QtUiServices::MessageBox(const QString& text)
{
    // Unattended (a test of the built program, a start without anyone at the
    // screen): the message goes to the standard error stream and nobody is
    // waited for.
    if (qEnvironmentVariableIsSet("KESTROVAN_UNATTENDED")) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(DialogParent());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString QtUiServices::ThreeButtonDialog(const QString& message, const QString& explanation,
    const QString& actionCaption, const QString& cancelCaption, const QString& alternateCaption, bool cancelIsDefault)
{
    QMessageBox box(DialogParent());
    box.setObjectName(QStringLiteral("ThreeButtonDialog"));
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setInformativeText(explanation);
    QPushButton* action = box.addButton(actionCaption, QMessageBox::AcceptRole);
    // An empty cancel caption hides the cancel button (a notice with one button).
    QPushButton* cancel = cancelCaption.isEmpty() ? nullptr : box.addButton(cancelCaption, QMessageBox::RejectRole);
    QPushButton* alternate
        = alternateCaption.isEmpty() ? nullptr : box.addButton(alternateCaption, QMessageBox::DestructiveRole);
    box.setDefaultButton(cancelIsDefault && cancel ? cancel : action);
    // Esc and the window's close box count as the cancel button (as the only
    // button when there is none).
    box.setEscapeButton(cancel ? cancel : action);
    box.exec();
    // The answer is the caption the caller gave the button that was pressed,
    // never the text it shows: a platform theme may add a mnemonic to it.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked && clicked == action)
        return actionCaption;
    if (clicked && clicked == alternate)
        return alternateCaption;
    return cancelCaption;
}

QString QtUiServices::SelectFolder(const QString& title, const QString& initialFolder)
{
    return QFileDialog::getExistingDirectory(DialogParent(), title, initialFolder);
}

QString QtUiServices::SelectFolderWithPrompt(
    const QString& title, const QString& initialFolder, const QString& prompt, const QString& actionCaption)
{
    QFileDialog dialog(DialogParent(), title, initialFolder);
    dialog.setObjectName(QStringLiteral("SelectFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, prompt);
    dialog.setLabelText(QFileDialog::Accept, actionCaption);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

QString QtUiServices::OpenFile(const QString& title, const QString& initialFolder, const QString& filter)
{
    return QFileDialog::getOpenFileName(DialogParent(), title, initialFolder, filter);
}

bool QtUiServices::OpenInDefaultApp(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtUiServices::Beep() { QApplication::beep(); }

int QtUiServices::RunModal(QDialog& dialog) { return dialog.exec(); }

int QtUiServices::ScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}
