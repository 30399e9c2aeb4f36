#pragma once

#include "core/UiServices.h"

#include <QQueue>
#include <QStringList>
#include <functional>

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
    QList<QStringList> openFileRequests; // title, initial folder, filter of each OpenFile
    QStringList opened; // paths given to OpenInDefaultApp
    int beeps = 0;
    int screenHeight = 1080;
    // What the user does in each modal window the program runs through
    // RunModal, in order: a script gets the window (filled and placed by its
    // opener, not shown) and acts on it as the user would, through its
    // controls, and gives the result code. With no script left the window is
    // left alone, as if closed by the window manager: result 0.
    QQueue<std::function<int(QDialog&)>> modalScripts;
    int modalRuns = 0;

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
    QString OpenFile(const QString& title, const QString& initialFolder, const QString& filter) override
    {
        openFileRequests << QStringList { title, initialFolder, filter };
        return nextOpenFiles.isEmpty() ? QString() : nextOpenFiles.dequeue();
    }
    bool OpenInDefaultApp(const QString& path) override
    {
        opened << path;
        return true;
    }
    void Beep() override { ++beeps; }
    int ScreenHeight() override { return screenHeight; }
    int RunModal(QDialog& dialog) override
    {
        ++modalRuns;
        return modalScripts.isEmpty() ? 0 : modalScripts.dequeue()(dialog);
    }
};
