#pragma once

#include "core/UiServices.h"

#include <QQueue>
#include <QStringList>

// Scripted modal services: records every message and answers each question
// from a queue (or with its cancel choice when the queue is empty).
class FakeUiServices : public UiServices {
public:
    QStringList messages; // texts of every message box shown
    QStringList dialogs; // messages of every three-button dialog shown
    QList<bool> dialogCancelIsDefault; // for each of those: was cancel the default button
    QQueue<QString> nextButtons; // captions to answer three-button dialogs with
    QQueue<QString> nextFolders; // answers of SelectFolder and SelectFolderWithPrompt
    QList<QStringList> folderPrompts; // title, initial folder, prompt, action caption of each prompted folder dialog
    QQueue<QString> nextOpenFiles; // answers of OpenFile
    QQueue<QString> nextSaveFiles; // answers of SaveFile
    QStringList opened; // paths given to OpenInDefaultApp
    int beeps = 0;
    int screenHeight = 1080;

    void MessageBox(const QString& text) override { messages << text; }
    QString ThreeButtonDialog(const QString& message, const QString&, const QString&, const QString& cancelCaption,
        const QString&, bool cancelIsDefault) override
    {
        dialogs << message;
        dialogCancelIsDefault << cancelIsDefault;
        return nextButtons.isEmpty() ? cancelCaption : nextButtons.dequeue();
    }
    QString SelectFolder(const QString&, const QString&) override
    {
        return nextFolders.isEmpty() ? QString() : nextFolders.dequeue();
    }
    QString SelectFolderWithPrompt(const QString& title, const QString& initialFolder, const QString& prompt,
        const QString& actionCaption) override
    {
        folderPrompts << QStringList { title, initialFolder, prompt, actionCaption };
        return SelectFolder(title, initialFolder);
    }
    QString OpenFile(const QString&, const QString&, const QString&) override
    {
        return nextOpenFiles.isEmpty() ? QString() : nextOpenFiles.dequeue();
    }
    QString SaveFile(const QString&, const QString&, const QString&) override
    {
        return nextSaveFiles.isEmpty() ? QString() : nextSaveFiles.dequeue();
    }
    bool OpenInDefaultApp(const QString& path) override
    {
        opened << path;
        return true;
    }
    void Beep() override { ++beeps; }
    int ScreenHeight() override { return screenHeight; }
};
