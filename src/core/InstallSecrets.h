#pragma once

#include <QByteArray>
#include <QString>

// The installation's secrets, from kestrovan.conf: the cipher passphrase
// (key "passphrase", Base64) and the enciphered database key (key "dbkey").
// Read from /etc/kestrovan/ or else from Kestrovan/ in the user's config
// folder; when neither exists the user's one is created (mode 0600) with a
// fresh random passphrase and key.
struct InstallSecrets
{
    QString passphrase;     // the cipher passphrase (decoded)
    QString encipheredKey;  // the database key as enciphered with the passphrase
    QString error;          // set when the file could not be read or created

    // Loads (or on first start creates) the installation's configuration.
    static InstallSecrets Load();
    // Path of the file that Load() reads or creates.
    static QString ConfigFilePath();
};

// The raw 256-bit SQLCipher key derived (once per run) from the database key.
QByteArray DeriveRawDatabaseKey(const QString& dbPassword);
