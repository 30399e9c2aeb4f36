/*
 * Sets up the delete confirmation on ConfirmDialog's frame: a confirm button named DeleteButton
 * and captioned 削除, a reason field, and three labels at fixed rectangles.
 */
#include "ui/ledger/DeleteDialog.h"

#include <QLabel>
#include <QLineEdit>

DeleteDialog::DeleteDialog(QWidget* parent)
    : ConfirmDialog(QStringLiteral("DeleteButton"), QStringLiteral("削除"), parent)
{
    setObjectName(QStringLiteral("DeleteDialog"));
    setWindowTitle(QStringLiteral("削除"));

    // Keeps a pointer to the confirm button that the base created.
    DeleteButton = confirmButton();
    DeleteReasonField = makeReasonField(QStringLiteral("DeleteReasonField"), QRect(35, 208, 312, 22));
    DeleteReasonLabel = makeLabel(QStringLiteral("DeleteReasonLabel"), QStringLiteral("削除理由"),
        QRect(37, 188, 66, 20), Qt::AlignLeft | Qt::AlignVCenter);
    Label1 = makeLabel(QStringLiteral("Label1"), QStringLiteral("入力した理由は備考に追加されます"),
        QRect(59, 232, 266, 20), Qt::AlignCenter);
    Label2 = makeLabel(QStringLiteral("Label2"), QStringLiteral("を削除します。よろしいですか？"),
        QRect(106, 147, 174, 20), Qt::AlignCenter);
}
