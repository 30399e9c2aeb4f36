#pragma once

#include "ui/common/ConfirmDialog.h"

// The confirmation of a deal's deletion, with an optional reason that is added
// to the deal's remark. The period ledger window makes one per deletion, fills
// the summary labels, runs it modally and deletes only when Confirmed().
class DeleteDialog : public ConfirmDialog {
    Q_OBJECT
public:
    explicit DeleteDialog(QWidget* parent = nullptr);

    QPushButton* DeleteButton = nullptr;
    QLineEdit* DeleteReasonField = nullptr;
    QLabel* DeleteReasonLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;

    QLineEdit* reasonField() const override { return DeleteReasonField; }

    // DeleteButton's handler: the confirming one of the base.
    void DeleteButton_Pressed(QAbstractButton* sender) { ConfirmButton_Pressed(sender); }
};
