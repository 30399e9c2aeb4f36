#include "ui/common/PopupInMDBWindow.h"

#include "app/App.h"
#include "ui/common/DesignControls.h"
#include "ui/common/InputTextClass.h"

#include <QListWidget>
#include <QPushButton>

namespace {
constexpr int DesignWidth = 198;
constexpr int DesignHeight = 290;
} // namespace

PopupInMDBWindow::PopupInMDBWindow(App& app, const QString& title)
    : PickerWindow(app, title, QSize(DesignWidth, DesignHeight))
{
    setObjectName(QStringLiteral("PopupInMDBWindow"));

    InputText = new InputTextClass(app, this);
    InputText->setObjectName(QStringLiteral("InputText"));
    InputText->setGeometry(0, 4, 178, 22);
    SetUpWhiteField(InputText);

    ResetButton = MakeButton(this, "ResetButton", QStringLiteral("✖"), QRect(179, 3, 18, 23));
    ResetButton->setFocusPolicy(Qt::ClickFocus);

    createListAndCloseButton(QRect(0, 26, 198, 234), QRect(0, 261, 198, 29));
    setTabOrder(TextList, InputText);

    connect(
        InputText, &QLineEdit::textChanged, this, [this] { guarded("filter", [this] { InputText_TextChanged(); }); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { guarded("reset", [this] { ResetButton_Pressed(); }); });

    // An opener that leaves the filter empty changes no text, so the list is
    // filled once here: the picker always opens with a list.
    InputText_TextChanged();
}

void PopupInMDBWindow::InputText_TextChanged()
{
    // A failure leaves the list empty or partly filled; the picker shows no message.
    (void)InputText->TextChangedByControlKey(TextList, DealDatabase::PartnerTable::DealPartners);
}

void PopupInMDBWindow::ResetButton_Pressed() { InputText->setText(QString()); }

void PopupInMDBWindow::resizeEvent(QResizeEvent* event)
{
    PickerWindow::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The field and the button keep to the top, the list to every edge, the
    // close button to the bottom; the reset button stays at the top right.
    InputText->setGeometry(0, 4, w - (DesignWidth - 178), 22);
    ResetButton->setGeometry(w - (DesignWidth - 179), 3, 18, 23);
    TextList->setGeometry(0, 26, w, h - (DesignHeight - 234));
    CloseButton->setGeometry(0, h - (DesignHeight - 261), w, 29);
}
