#pragma once

#include <QString>

// Test isolation: points HOME and the XDG config, data and runtime folders
// into one temporary folder for the whole test process, so that tests never
// touch the user's files. Call first thing in initTestCase().
namespace TestEnv {

// Creates the folders and sets the environment; idempotent. Returns the root.
QString Isolate();
// The root made by Isolate().
QString Root();
// Path of the test source folder's fixtures.
QString SourceDir();

// Runs a program to the end and gives its exit code (-1 when it could not run);
// stdout and stderr are returned when asked for.
int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr,
        const QString& workingDir = QString(), int timeoutMs = 120000);

// Runs `sha256sum` on a file and gives the digest tag "SHA256=<hex>".
QString Sha256Sum(const QString& path);

} // namespace TestEnv
