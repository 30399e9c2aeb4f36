#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

// The base of the two confirmation dialogs (deleting a deal, confirming a
// correction): the white summary frame with the deal's six values, the
// confirming button and CancelButton, and the two handlers that fill
// PushedButton and Reason and close the dialog. A subclass adds its reason
// field (made with makeReasonField), its captions and its message, and
// answers reasonField().
//
// The opener makes one dialog per use, fills the value labels, runs it
// modally and reads the two fields afterwards; Confirmed() tells whether it
// goes on. Esc and a close by the window manager answer as CancelButton.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    // The objectName of the button that closed the dialog; empty while open.
    QString PushedButton;
    // The reason field's text, exactly as typed, taken by the confirming
    // button only.
    QString Reason;

    QFrame* Rectangle1 = nullptr;
    QLabel* DealNameLabel = nullptr;
    QLabel* YenLabel = nullptr;
    QLabel* DealPriceLabel = nullptr;
    QLabel* DealDateLabel = nullptr;
    QLabel* DealPartnerLabel = nullptr;
    QLabel* DealTypeLabel = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* DealRemarkLabel = nullptr;
    QPushButton* CancelButton = nullptr;

    // The dialog's own reason field.
    virtual QLineEdit* reasonField() const = 0;

    // The confirming button's handler: PushedButton := the sender's name,
    // Reason := the reason field's text, then close.
    void ConfirmButton_Pressed(QAbstractButton* sender);
    // The cancelling button's handler: PushedButton := the sender's name, then
    // close; Reason keeps its value.
    void CancelButton_Pressed(QAbstractButton* sender);

    // True when a button other than CancelButton (letter case ignored) closed
    // the dialog; false for Cancel, Esc, the window manager and a dialog that
    // was never answered.
    bool Confirmed() const;

    // Esc and the window manager's close: as CancelButton.
    void reject() override;

protected:
    // Builds the window (fixed size, title bar without buttons), the summary
    // frame with its labels, then the confirming button (named
    // confirmButtonName, at the place both dialogs share) and CancelButton.
    ConfirmDialog(const QString& confirmButtonName, const QString& confirmButtonCaption, QWidget* parent = nullptr);

    // The confirming button made by the constructor.
    QPushButton* confirmButton() const { return m_confirmButton; }

    // A black, single-line, plain-text label on the dialog.
    QLabel* makeLabel(const QString& name, const QString& text, const QRect& geometry, Qt::Alignment alignment);
    // The one-line reason field: first in the focus order (then CancelButton,
    // then the confirming button) and focused when the dialog is shown.
    QLineEdit* makeReasonField(const QString& name, const QRect& geometry);

    void showEvent(QShowEvent* event) override;

private:
    QLabel* makeValueLabel(const QString& name, const QRect& geometry);
    QPushButton* makeButton(const QString& name, const QString& caption, const QRect& geometry);

    QPushButton* m_confirmButton = nullptr;
};
