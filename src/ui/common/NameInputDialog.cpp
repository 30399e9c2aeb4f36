/*
 * A small modal dialog that asks for a name. OK and Cancel only hide it and record which was
 * pressed in DialogAns. The caller therefore reads DialogAns and TypeNameField after the dialog is
 * hidden. Esc and the close box count as Cancel.
 */
#include "ui/common/NameInputDialog.h"

#include "ui/common/DesignControls.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int DesignWidth = 361;
constexpr int DesignHeight = 66;
} // namespace

NameInputDialog::NameInputDialog(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("NameInputDialog"));
    setWindowTitle(title);
    // CustomizeWindowHint with only the title and close hints leaves no minimise or maximise
    // buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(DesignWidth, DesignHeight);

    TypeNameField = MakeWhiteField(this, "TypeNameField", QRect(20, 10, 321, 22));
    // Made with MakeButton, so Cancel is never the default button.
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"), QRect(20, 37, 80, 22));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(261, 37, 80, 22);
    // OK stays the default through setDefault below whether or not it has the focus.
    OKButton->setAutoDefault(false);
    // Return presses OK, also while the field has the focus.
    OKButton->setDefault(true);

    // The focus order runs from the field to Cancel to OK.
    setTabOrder(TypeNameField, CancelButton);
    setTabOrder(CancelButton, OKButton);
    TypeNameField->setFocus();

    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButton_Pressed(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButton_Pressed(); });
}

void NameInputDialog::CancelButton_Pressed()
{
    DialogAns = false;
    hide();
}

void NameInputDialog::OKButton_Pressed()
{
    DialogAns = true;
    hide();
}

// Esc and the close box go through reject, so they hide the dialog and clear DialogAns as Cancel
// does.
void NameInputDialog::reject() { CancelButton_Pressed(); }
