#pragma once

#include <QString>

// One field of a CSV line as the program writes it: between double quotes,
// every quote inside doubled, so that a reader finds the same field again.
QString CsvQuoted(const QString& value);
