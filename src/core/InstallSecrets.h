#pragma once

#include <QByteArray>
#include <QString>

// The installation's secrets, from kestrovan.conf: the cipher passphrase
// (key "passphrase", Base64) and the enciphered database key (key "dbkey").
// Read from /etc/kestrovan/ or else from Kestrovan/ in the user's config
// folder; when neither exists on a first start the user's one is created
// (mode 0600) with a fresh random passphrase and key. An existing file is
// never replaced.
struct InstallSecrets {
    QString passphrase; // the cipher passphrase (decoded)
    QString encipheredKey; // the database key as enciphered with the passphrase
    QString error; // set when the file could not be read or created (never holds a secret)
    bool missing = false; // no file existed, and none was created

    bool ok() const { return error.isEmpty(); }

    // Loads the installation's configuration. When no file exists, the user's
    // one is created if mayCreate is set (a first start); otherwise the result
    // is an error with missing set.
    static InstallSecrets Load(bool mayCreate = true);
    // The cipher passphrase of an existing configuration; none is ever created
    // here (a new one would hold a database key that no period database uses).
    // Empty when it cannot be had: *missing (when given) set when no file
    // exists, else *error holds why the file could not be read (never a
    // secret). The database key read with it is wiped; the caller wipes the
    // passphrase once used.
    static QString ExistingPassphrase(QString* error, bool* missing = nullptr);
    // Path of the file that Load() reads or creates.
    static QString ConfigFilePath();

    // The system-wide file (default /etc/kestrovan/kestrovan.conf); tests point it elsewhere.
    static QString SystemConfigPath();
    static void SetSystemConfigPath(const QString& path);
    // The user's file: Kestrovan/kestrovan.conf in the generic config folder.
    static QString UserConfigPath();
};

// The raw 256-bit SQLCipher key derived (once per run) from the database key.
// Empty for an empty database key, so that no database is ever keyed with it.
QByteArray DeriveRawDatabaseKey(const QString& dbPassword);
