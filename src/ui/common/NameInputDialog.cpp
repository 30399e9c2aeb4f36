#include "ui/common/NameInputDialog.h"

#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <limits>

namespace {
constexpr int DesignWidth = 361;
constexpr int DesignHeight = 66;
} // namespace

NameInputDialog::NameInputDialog(const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("NameInputDialog"));
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(DesignWidth, DesignHeight);

    TypeNameField = new QLineEdit(this);
    TypeNameField->setObjectName(QStringLiteral("TypeNameField"));
    TypeNameField->setGeometry(20, 10, 321, 22);
    TypeNameField->setMaxLength(std::numeric_limits<int>::max());
    QPalette pal = TypeNameField->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    TypeNameField->setPalette(pal);

    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(20, 37, 80, 22);
    CancelButton->setAutoDefault(false);
    CancelButton->setDefault(false);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(261, 37, 80, 22);
    OKButton->setAutoDefault(false);
    // Return presses OK, also while the field has the focus.
    OKButton->setDefault(true);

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

void NameInputDialog::reject() { CancelButton_Pressed(); }
