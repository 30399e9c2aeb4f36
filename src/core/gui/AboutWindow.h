#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The modal About box: program icon, version, rights notice and icon credit.
class AboutWindow : public QDialog {
    Q_OBJECT
public:
    AboutWindow();
    ~AboutWindow() override;

    QFrame* Separator1 = nullptr;
    QLabel* IconCreditLabel = nullptr;
    QLabel* AboutLabel = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* IconCanvas = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* KestrovanVersion = nullptr;

    void CloseButton_Pressed();
    void Event_Opening();
};
