#pragma once

#include "core/UiServices.h"

// Installs Qt's own Japanese translation (qtbase_ja), so that the standard
// captions ("キャンセル", "OK", dialog texts) read in Japanese. False when the
// translation is not installed on this system.
bool InstallQtJapaneseTranslation();

// The desktop's modal services on Qt: QMessageBox, QFileDialog,
// QDesktopServices and the primary screen. With the environment variable
// KESTROVAN_UNATTENDED set, a message box is written to the standard error
// stream instead of being shown.
class QtUiServices : public UiServices {
public:
    void MessageBox(const QString& text) override;
    QString ThreeButtonDialog(const QString& message, const QString& explanation, const QString& actionCaption,
        const QString& cancelCaption, const QString& alternateCaption, bool cancelIsDefault = false) override;
    QString SelectFolder(const QString& title, const QString& initialFolder) override;
    QString SelectFolderWithPrompt(const QString& title, const QString& initialFolder, const QString& prompt,
        const QString& actionCaption) override;
    QString OpenFile(const QString& title, const QString& initialFolder, const QString& filter) override;
    bool OpenInDefaultApp(const QString& path) override;
    void Beep() override;
    int ScreenHeight() override;
    int RunModal(QDialog& dialog) override;
};
