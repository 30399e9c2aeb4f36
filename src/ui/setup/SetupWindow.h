#pragma once

#include <QDialog>

class App;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// The settings window: document types, the period windows' options, OCR and
// time stamping. Layout and wiring only; loading and saving are the settings
// service's. Every edit lives in the controls until the save button; the close
// button and the close box drop them.
class SetupWindow : public QDialog {
    Q_OBJECT
public:
    // Builds the window and fills it from the preferences.
    explicit SetupWindow(App& app, QWidget* parent = nullptr);
    ~SetupWindow() override;

    // The runner App calls for the registration window's menu item: the open
    // settings window if there is one, else a new one, run modally and deleted
    // once it has closed.
    static void RunFor(App& app);
    // The settings window that is open, or null.
    static SetupWindow* OpenInstance();

    // Controls, in creation order.
    QTreeWidget* DealKindList = nullptr;
    QPushButton* CloseButton = nullptr;
    QPushButton* SaveButton = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QFrame* Separator1 = nullptr;
    QCheckBox* PeriodWinSearchOrderCheck = nullptr;
    QCheckBox* PeriodWinStartCheck = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* AllPeriodWinSearchOrderCheck1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* OCREncodePopupMenu = nullptr;
    QLineEdit* OCRTextFileNameField = nullptr;
    QLineEdit* WorkingDirectoryField = nullptr;
    QLabel* WorkLabel = nullptr;
    QLineEdit* ProcessLibraryPathField = nullptr;
    QLabel* WorkLabel1 = nullptr;
    QLineEdit* MainLibraryPathField = nullptr;
    QLabel* WorkLabel2 = nullptr;
    QLineEdit* TessDataPathField = nullptr;
    QLabel* WorkLabel3 = nullptr;
    QLineEdit* LanguagesField = nullptr;
    QLabel* WorkLabel4 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* PfxFilePathField = nullptr;
    QLabel* PfxLabel = nullptr;
    QPushButton* pfxButton = nullptr;
    QCheckBox* EnableTimeStampCheck = nullptr;
    QLineEdit* PfxPasswordField = nullptr;
    QLabel* PfxPasswordLabel = nullptr;
    QLineEdit* TSAUrlField = nullptr;
    QLabel* TSAUrlLabel = nullptr;

    void Event_Opening();
    void CloseButton_Pressed();
    void SaveButton_Pressed();
    void AddButton_Pressed();
    void RemoveButton_Pressed();
    void pfxButton_Pressed();

    // Whether the user has typed into the password field since the opening.
    bool PasswordEdited() const { return m_passwordEdited; }

public Q_SLOTS:
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    void fitCaptions();
    void appendDocType(const QString& name);
    void message(const QString& text);

    App& m_app;
    bool m_passwordEdited = false;
    // The stored password did not decipher: the save keeps it unless edited.
    bool m_passwordUndecipherable = false;
};
