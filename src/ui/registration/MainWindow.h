#pragma once

#include <QMainWindow>

class QComboBox;
class QLabel;

// The registration window, the program's one main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    QLabel* BaseFolderPath = nullptr;
    QComboBox* DealPeriodPopupMenu = nullptr;
};
