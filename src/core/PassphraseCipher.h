#pragma once

#include <QByteArray>
#include <QString>

// The passphrase cipher: one-line Base64 of 8 salt bytes, the AES-256-CFB128
// ciphertext of the UTF-8 text and the 64-byte SHA-512 of the text; key and IV
// from EVP_BytesToKey (SHA-512, 1000 rounds).
QString EncryptWithPassphrase(const QString& passphrase, const QString& text);
// Gives the empty text on any failure (wrong passphrase, damaged text).
QString DecryptWithPassphrase(const QString& passphrase, const QString& enciphered);
// Like DecryptWithPassphrase, but tells a text that deciphers to the empty
// text (true, *text empty) from one that does not decipher (false, *text empty).
bool TryDecryptWithPassphrase(const QString& passphrase, const QString& enciphered, QString* text);
