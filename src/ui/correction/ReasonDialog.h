#pragma once

#include "ui/common/ConfirmDialog.h"

// The confirmation of a correction: the summary of the deal as it will be
// saved, the caller's question in MessageLabel, and a reason that the caller
// adds to the deal's remark. The correction window makes one per
// confirmation, sets the title, the action button's caption, the summary and
// the message, runs it modally and goes on only when Confirmed().
class ReasonDialog : public ConfirmDialog {
    Q_OBJECT
public:
    explicit ReasonDialog(QWidget* parent = nullptr);

    QPushButton* ActionButton = nullptr;
    QLineEdit* ReasonField = nullptr;
    QLabel* DeleteReasonLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* MessageLabel = nullptr;

    QLineEdit* reasonField() const override { return ReasonField; }

    // ActionButton's handler: the confirming one of the base.
    void ActionButton_Pressed(QAbstractButton* sender) { ConfirmButton_Pressed(sender); }
};
