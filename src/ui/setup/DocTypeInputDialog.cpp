#include "ui/setup/DocTypeInputDialog.h"

#include <QLineEdit>
#include <QPushButton>

DocTypeInputDialog::DocTypeInputDialog(QWidget* parent)
    : NameInputDialog(QStringLiteral("取引種別の入力"), parent)
{
    setObjectName(QStringLiteral("DocTypeInputDialog"));
    // OK (and Return, which presses the default button) goes through the
    // check for an empty name instead of the shared handler.
    disconnect(OKButton, &QPushButton::clicked, this, nullptr);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButton_Pressed(); });
}

void DocTypeInputDialog::OKButton_Pressed()
{
    // A type without a name would be dropped by every reader of the list.
    if (TypeNameField->text().isEmpty())
        return;
    NameInputDialog::OKButton_Pressed();
}
