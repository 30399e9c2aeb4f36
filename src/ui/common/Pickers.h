#pragma once

#include <QString>

class App;
class QWidget;

// Runs a partner picker placed at field (of owner) with the filter text; the picked name, or "" when none was picked.
QString PickPartner(App& app, QWidget* owner, QWidget* field, const QString& filter);
// Runs a document-type picker placed at field (of owner); the picked type, or "" when none was picked.
QString PickDocType(App& app, QWidget* owner, QWidget* field);
