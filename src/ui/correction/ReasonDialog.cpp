/*
 * Builds the correction's confirmation dialog on top of ConfirmDialog, passing the base two names.
 * It places the reason field, its label, a note and an empty, word-wrapped message label at fixed
 * positions, and keeps the base's confirming button as ActionButton.
 */
#include "ui/correction/ReasonDialog.h"

#include <QLabel>
#include <QLineEdit>

ReasonDialog::ReasonDialog(QWidget* parent)
    : ConfirmDialog(QStringLiteral("ActionButton"), QStringLiteral("Button"), parent)
{
    setObjectName(QStringLiteral("ReasonDialog"));
    // The caller gives the title.
    setWindowTitle(QString());

    // Callers caption this button through ActionButton.
    ActionButton = confirmButton();
    ReasonField = makeReasonField(QStringLiteral("ReasonField"), QRect(35, 216, 312, 22));
    DeleteReasonLabel = makeLabel(QStringLiteral("DeleteReasonLabel"), QStringLiteral("理由"), QRect(37, 196, 36, 20),
        Qt::AlignLeft | Qt::AlignVCenter);
    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("入力した理由は備考に追加されます"),
        QRect(59, 240, 266, 20), Qt::AlignCenter);
    // Two lines: the move to another period, then the question.
    MessageLabel = makeLabel(QStringLiteral("MessageLabel"), QString(), QRect(4, 147, 371, 41), Qt::AlignCenter);
    MessageLabel->setWordWrap(true);
}
