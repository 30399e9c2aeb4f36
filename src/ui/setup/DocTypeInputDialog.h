#pragma once

#include "ui/common/NameInputDialog.h"

class UiServices;

// The document-type name dialog: asks for the name of a new document type.
// Unlike the shared name dialog it takes no empty name: OK with an empty
// field leaves the dialog up; a name holding a character the settings refuse
// is said through ui and leaves it up too.
class DocTypeInputDialog : public NameInputDialog {
    Q_OBJECT
public:
    explicit DocTypeInputDialog(UiServices* ui = nullptr, QWidget* parent = nullptr);

    // Ends the dialog with OK, as the shared dialog does, once the field
    // holds a name it takes; otherwise nothing happens but the message.
    void OKButton_Pressed();

private:
    UiServices* m_ui = nullptr;
};
