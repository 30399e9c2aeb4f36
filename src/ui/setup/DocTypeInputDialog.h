#pragma once

#include "ui/common/NameInputDialog.h"

// The document-type name dialog: asks for the name of a new document type.
// Unlike the shared name dialog it takes no empty name: OK with an empty
// field leaves the dialog up.
class DocTypeInputDialog : public NameInputDialog {
    Q_OBJECT
public:
    explicit DocTypeInputDialog(QWidget* parent = nullptr);

    // Ends the dialog with OK, as the shared dialog does, once the field
    // holds a name; with an empty field nothing happens.
    void OKButton_Pressed();
};
