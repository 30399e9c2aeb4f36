#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class QDialog;

// The one seam between the program's logic and the desktop's modal services:
// message boxes, file and folder pickers, opening a file in its default
// application, the beep and the screen height. The default implementation
// (kcoregui's QtUiServices) uses the Qt dialogs; tests install a scripted fake.
class UiServices {
public:
    virtual ~UiServices() = default;

    // The caption of a dialog's standard cancel button, in Qt's own translation.
    static QString StandardCancelCaption() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }

    // The folder a file dialog opens on: the user's desktop folder, or the home
    // folder when there is none (a dialog opened on a missing folder offers its
    // name as the file to open).
    static QString DesktopFolder()
    {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
    }

    // Modal message box with one OK button.
    virtual void MessageBox(const QString& text) = 0;

    // Modal three-button dialog with the caution icon. Returns the caption
    // given for the pressed button (whatever text the button shows), or
    // cancelCaption when closed by Esc or the window manager. The action
    // button is the default unless cancelIsDefault is set; an empty
    // alternateCaption hides the third button, and an empty cancelCaption the
    // cancel button (a notice with one button, which Esc then answers).
    virtual QString ThreeButtonDialog(const QString& message, const QString& explanation, const QString& actionCaption,
        const QString& cancelCaption, const QString& alternateCaption, bool cancelIsDefault = false)
        = 0;

    // Folder picker; empty text when cancelled.
    virtual QString SelectFolder(const QString& title, const QString& initialFolder) = 0;
    // Folder picker that also shows a prompt and names its action button; the
    // plain picker where a seam has nothing better.
    virtual QString SelectFolderWithPrompt(
        const QString& title, const QString& initialFolder, const QString& prompt, const QString& actionCaption)
    {
        Q_UNUSED(prompt)
        Q_UNUSED(actionCaption)
        return SelectFolder(title, initialFolder);
    }
    // File picker for opening; filter in Qt's "Name (*.ext)" form; empty when cancelled.
    virtual QString OpenFile(const QString& title, const QString& initialFolder, const QString& filter) = 0;

    // Opens a file in the desktop's default application.
    virtual bool OpenInDefaultApp(const QString& path) = 0;

    virtual void Beep() = 0;
    // The full height of the first display, whatever display a window is on.
    virtual int ScreenHeight() = 0;

    // Runs one of the program's own modal windows (a picker, a confirmation
    // dialog) with no parent window, after its opener has placed and filled it;
    // returns when it has closed, with its QDialog result code. The window
    // sets its own answer fields; the opener reads them afterwards.
    virtual int RunModal(QDialog& dialog) = 0;
};
