#pragma once

#include "ui/common/PickerWindow.h"

class InputTextClass;

// The partner picker: lists the names of the partner list that contain the
// text of its filter field, refilled at every change of that text, and hands
// the double-clicked name back in SelectedValue.
class PopupInMDBWindow : public PickerWindow {
    Q_OBJECT
public:
    // Builds the hidden picker titled title, its list holding every partner.
    PopupInMDBWindow(App& app, const QString& title);

    InputTextClass* InputText = nullptr;
    QPushButton* ResetButton = nullptr;

    void InputText_TextChanged();
    void ResetButton_Pressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
