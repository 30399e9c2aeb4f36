#include "ui/setup/DocTypeInputDialog.h"

#include "app/SetupSettings.h"
#include "core/UiServices.h"
#include "ui/common/Guarded.h"

#include <QLineEdit>
#include <QPushButton>

DocTypeInputDialog::DocTypeInputDialog(UiServices* ui, QWidget* parent)
    : NameInputDialog(QStringLiteral("取引種別の入力"), parent)
    , m_ui(ui)
{
    setObjectName(QStringLiteral("DocTypeInputDialog"));
    // OK (and Return, which presses the default button) goes through the
    // checks of the name instead of the shared handler.
    disconnect(OKButton, &QPushButton::clicked, this, nullptr);
    connect(OKButton, &QPushButton::clicked, this,
        [this] { RunGuarded("DocTypeInputDialog", "OK", [this] { OKButton_Pressed(); }); });
}

void DocTypeInputDialog::OKButton_Pressed()
{
    // A type without a name would be dropped by every reader of the list.
    if (TypeNameField->text().isEmpty())
        return;
    // Pasted text can hold what the preferences file cannot.
    const QString refusal = SetupSettings::CheckDocTypeName(TypeNameField->text());
    if (!refusal.isEmpty()) {
        if (m_ui)
            m_ui->MessageBox(refusal);
        return;
    }
    NameInputDialog::OKButton_Pressed();
}
