#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QTemporaryDir;
class UiServices;
class XmlPrefClass;

// The shared state that every layer of the program reads: the part of the
// application object that does not depend on windows. The data layer
// (DealDatabase), the store (DocumentStore) and finally App derive from it,
// so the documented operations are all members of the one application object.
class AppState {
public:
    AppState();
    virtual ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    QString kCR;
    QString kCRLF;
    QString kTAB;
    std::unique_ptr<XmlPrefClass> XmlPref;
    bool firstBoot = false;
    QString kLF;
    QString FunctionCalled;
    QString FunctionError;
    // The installation's database key, deciphered at start-up; held only here.
    QString DbPassword;
    QString FunctionReturn;
    bool tsaEnable = false;

    // Modal services (message boxes, pickers). Never null once the object
    // exists: a silent default is installed until the GUI sets the real one.
    UiServices* Ui() const;
    void SetUi(UiServices* ui);

    // The run's private temporary folder (mode 0700), created on first use,
    // removed when the application object goes. Every intermediate file lives here.
    QString TempFolder() const;

private:
    UiServices* m_ui = nullptr;
    std::unique_ptr<UiServices> m_silentUi;
    mutable std::unique_ptr<QTemporaryDir> m_tempDir;
};
