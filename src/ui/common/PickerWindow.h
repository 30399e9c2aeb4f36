#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class App;
class QListWidget;
class QPushButton;

// What the partner picker and the document-type picker share: a small modal
// window with a list of names and a close button. A double click while a row
// is selected puts that row's text into SelectedValue and closes the window;
// the close button, the close box and Esc close it with SelectedValue left
// empty. Return presses nothing. The opener places it, runs it modally
// (through the Ui services) and reads SelectedValue; a picker serves one pick.
class PickerWindow : public QDialog {
    Q_OBJECT
public:
    // The picked text; empty until a pick, and after closing without one.
    QString SelectedValue;

    QListWidget* TextList = nullptr;
    QPushButton* CloseButton = nullptr;

    void TextList_DoublePressed();
    void CloseButton_Pressed();

protected:
    // A hidden, resizable window of the given design size (also its minimum).
    PickerWindow(App& app, const QString& title, const QSize& designSize);

    // Creates TextList and CloseButton ("閉じる") with their design geometry and binds them.
    void createListAndCloseButton(const QRect& listRect, const QRect& closeRect);

    // Runs a handler so that no exception leaves the event that called it.
    void guarded(const char* what, const std::function<void()>& handler);

    bool eventFilter(QObject* watched, QEvent* event) override;

    App& m_app;
};
