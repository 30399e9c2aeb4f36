/*
 * Titles the shared name-input dialog for a new period's name.
 */
#include "ui/periods/DealPeriodInputDialog.h"

DealPeriodInputDialog::DealPeriodInputDialog(QWidget* parent)
    : NameInputDialog(QStringLiteral("取引期間の入力"), parent)
{
    setObjectName(QStringLiteral("DealPeriodInputDialog"));
}
