#include "ui/common/Pickers.h"

#include "app/App.h"
#include "core/UiServices.h"
#include "ui/common/InputTextClass.h"
#include "ui/common/PickerPlacement.h"
#include "ui/common/PopupDocTypeNodeWindow.h"
#include "ui/common/PopupInMDBWindow.h"

#include <QWidget>

namespace {

// Puts the picker's content area at its place for field; a picker without an
// owner or field keeps the window manager's placement.
void placeAt(App& app, PickerWindow& picker, QWidget* owner, QWidget* field)
{
    if (!owner || !field)
        return;
    const QPoint topLeft = PickerPlacement::Place(
        owner->window()->geometry().topLeft(), field->geometry(), picker.height(), app.Ui()->ScreenHeight());
    picker.setGeometry(QRect(topLeft, picker.size()));
}

} // namespace

QString PickPartner(App& app, QWidget* owner, QWidget* field, const QString& filter)
{
    PopupInMDBWindow picker(app, QStringLiteral("取引先の入力"));
    placeAt(app, picker, owner, field);
    picker.InputText->setText(filter);
    app.Ui()->RunModal(picker);
    return picker.SelectedValue;
}

QString PickDocType(App& app, QWidget* owner, QWidget* field)
{
    PopupDocTypeNodeWindow picker(app, QStringLiteral("種別の入力"));
    placeAt(app, picker, owner, field);
    app.Ui()->RunModal(picker);
    return picker.SelectedValue;
}
