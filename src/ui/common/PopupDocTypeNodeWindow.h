#pragma once

#include "ui/common/PickerWindow.h"

// The document-type picker: lists the document types of the preferences
// (node DocType) in their stored order and hands the double-clicked one back
// in SelectedValue.
class PopupDocTypeNodeWindow : public PickerWindow {
    Q_OBJECT
public:
    // Builds the hidden picker titled title with its list filled; a failure to
    // fill it is shown in a message box, and the picker opens with an empty list.
    PopupDocTypeNodeWindow(App& app, const QString& title);

    // Fills TextList with the text of every child of DocType that has one, in
    // document order, as stored. "OK" or "can't find DocType node".
    QString CreateDealTypeList();

protected:
    void resizeEvent(QResizeEvent* event) override;
};
