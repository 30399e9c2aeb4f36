#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// The small modal dialog that asks for one name (a period's, a document
// type's): a text field, Cancel and OK. The opener makes one per use, runs it
// with exec(), reads DialogAns and the field, then deletes it. The dialog
// itself checks nothing: any text, also an empty one, is handed over as typed.
class NameInputDialog : public QDialog {
    Q_OBJECT
public:
    NameInputDialog(const QString& title, QWidget* parent = nullptr);

    // True when the dialog was left with OK; false for Cancel, Esc, the close
    // box, or no answer yet.
    bool DialogAns = false;

    QLineEdit* TypeNameField = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* OKButton = nullptr;

    // The button handlers: set the answer and hide the dialog, which ends its
    // modal run; the dialog is not closed.
    void CancelButton_Pressed();
    void OKButton_Pressed();

    // Esc and the close box answer as Cancel.
    void reject() override;
};
