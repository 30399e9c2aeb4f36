#pragma once

#include "app/App.h"
#include "testsupport/FakeUiServices.h"
#include "ui/registration/MainWindow.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class QWidget;

// One Period entry of the BaseFolder node. A null bound is left out, and a
// null name gives an entry without text.
struct PeriodEntry {
    QString name {};
    QString fromDate {};
    QString toDate {};
};

// The TimeStamp node; pfxPassword is written as given (enciphered by the caller).
struct TimeStampPrefs {
    bool enable = false;
    QString pfxPath {};
    QString pfxPassword {};
    QString tsaUrl {};
};

// The preferences a window test starts from: the standard nodes (window frame,
// BaseFolder, the four document types, InputLimit, TimeStamp) with what tests vary.
struct WindowPrefs {
    std::optional<QString> base {}; // the BaseFolder path; unset: the fixture's base folder
    QString workingPeriod = QStringLiteral("2024");
    QList<PeriodEntry> periods {};
    bool inputLimit = true;
    TimeStampPrefs timeStamp {};
    QString extraNodes {}; // further top-level nodes, written as given
};

// The set-up the window tests share: the application object answering through
// scripted Ui services, a temporary folder with the base folder and a folder of
// documents to drop from outside it, the preferences file, and the registration
// window driven by real events. Inherit it privately (as StoreFixture); make
// the App from initTestCase(), call startTest() from init() and endTest() from
// cleanup().
struct WindowFixture {
    static inline const QString kPeriod = QStringLiteral("2024");

    // Declared in this order so that the window goes before the App, and the
    // App before the Ui services it points at.
    FakeUiServices m_ui;
    std::unique_ptr<App> m_app;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base; // the base folder, ending with "/"
    QString m_outside; // documents to drop live here; ends with "/"
    std::unique_ptr<MainWindow> m_win;

    // A new application object as the entry point makes it (the registration
    // window's opener installed), answering through a fresh m_ui; start-up has
    // not run. Replaces the one before; isolates the test process first.
    App& newApp();
    // newApp() with what start-up would have set: the database key and the
    // line-break texts, and not a first start. For tests that open windows
    // without running start-up.
    App& newAppWithKey(const QString& dbKey);
    // Points the preferences at a new, empty config folder under the test root,
    // so that the next start is a first start; gives the folder.
    static QString freshConfigFolder(const QString& name);

    // A fresh Ui script, not a first start, and a new temporary folder holding
    // base/ with the period folders (no databases) and docs/; false when a
    // folder could not be made.
    [[nodiscard]] bool startTest(const QStringList& periods = { kPeriod });
    // Closes the window, drops the loaded preferences and removes the folder.
    void endTest();

    // Writes XmlPrefClass::PreferenceFilePath(); false when it could not be written.
    [[nodiscard]] bool writePrefs(const WindowPrefs& prefs = {}) const;
    // Loads the preferences file into the App (tsaEnable follows its TimeStamp
    // node); firstBoot stays as it was. False when LoadPreference fails.
    [[nodiscard]] bool loadPrefs();
    [[nodiscard]] bool usePrefs(const WindowPrefs& prefs = {}) { return writePrefs(prefs) && loadPrefs(); }

    // Opens a new registration window on the App (closing the one before), as
    // its opener does.
    MainWindow& openWindow();

    // Sends a drag-enter and then a drop carrying urls to a drop area, the drop
    // even when the enter was refused; true when the enter was accepted.
    [[nodiscard]] static bool dropOn(QWidget* canvas, const QList<QUrl>& urls);
    // The same on the registration window's drop area.
    [[nodiscard]] bool drop(const QList<QUrl>& urls);
    [[nodiscard]] bool drop(const QString& path) { return drop({ QUrl::fromLocalFile(path) }); }
    // Drops document and types a deal that passes every check: 2024-03-05,
    // "1,000", "Acme Trading", "office chairs", remark "two pieces". False
    // when the drop was refused.
    [[nodiscard]] bool fillValidInputs(const QString& document);

    // Every row of the period's Deals table through the App's own connection,
    // by record number, each as column name -> value (NULL stays an invalid
    // QVariant); empty when the database cannot be opened.
    QList<QVariantMap> rows(const QString& period);
    // The names in the period folder, sorted, the period database left out.
    QStringList storedItems(const QString& period) const;
};
