#include "ui/registration/MainWindow.h"

#include <QComboBox>
#include <QLabel>

MainWindow::MainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("ケストロバン"));
    BaseFolderPath = new QLabel(this);
    BaseFolderPath->setObjectName(QStringLiteral("BaseFolderPath"));
    BaseFolderPath->hide();
    DealPeriodPopupMenu = new QComboBox(this);
    DealPeriodPopupMenu->setObjectName(QStringLiteral("DealPeriodPopupMenu"));
    DealPeriodPopupMenu->hide();
    show();
}

MainWindow::~MainWindow() = default;
