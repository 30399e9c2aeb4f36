#pragma once

#include "app/PartnerCsvImport.h"
#include "app/PartnerMaster.h"
#include "ui/common/DesignPlacement.h"

#include <QDialog>
#include <functional>

class App;
class InputTextClass;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;

// The partner master window: the working copy of the partner list, edited,
// imported from a CSV file and saved. Layout and wiring only; the work is the
// partner master's and the CSV import's.
class DealPartnersMasterWindow : public QDialog {
    Q_OBJECT
public:
    explicit DealPartnersMasterWindow(App& app, QWidget* parent = nullptr);
    ~DealPartnersMasterWindow() override;

    // The runner App calls for the registration window's menu item: a new
    // window, handed to made, then run modally unless it closed itself while
    // opening; deleted once it has closed.
    static void RunFor(App& app, const std::function<void(QWidget*)>& made);

    // Controls, in creation order.
    QListWidget* PartnersList = nullptr;
    InputTextClass* PartnerNameField = nullptr;
    QPushButton* AddButton = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* RunProgressWheel = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QToolButton* ImportButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // True refuses the typed key.
    bool PartnerNameField_KeyDown(const QString& key);
    void PartnerNameField_TextChanged();
    void PartnerNameField_FocusReceived();
    void AddButton_Pressed();
    void SaveButton_Pressed();
    void RemoveButton_Pressed();
    void ImportButton_Pressed();
    void CancelButton_Pressed();

    // Whether the closing step (the drop of the working copy) has run.
    bool ClosingDone() const { return m_closingDone; }
    // Whether a CSV import is running (the window then refuses to close).
    bool Importing() const { return m_importing; }

public Q_SLOTS:
    void done(int result) override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void Event_Opening();
    // Drops the working copy, once, however the window closes.
    void Event_Closing();
    // Shows the wheel and holds the controls back while an import runs, or
    // the other way round.
    void setImporting(bool importing);
    void message(const QString& text);

    App& m_app;
    PartnerMaster m_master;
    PartnerCsvImport m_import;
    DesignPlacement m_placement;
    bool m_importing = false;
    bool m_closingDone = false;
};
