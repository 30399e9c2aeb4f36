#pragma once

#include "ui/common/NameInputDialog.h"

// The period-name dialog: asks for the name of a new period.
class DealPeriodInputDialog : public NameInputDialog {
    Q_OBJECT
public:
    explicit DealPeriodInputDialog(QWidget* parent = nullptr);
};
