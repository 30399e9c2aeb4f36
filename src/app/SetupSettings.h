#pragma once

#include <QString>
#include <QStringList>

class AppState;

// What the settings window shows and stores, read from and written to the
// preferences document.
struct SetupSettings {
    QStringList docTypes;
    bool periodDescending = false;
    bool periodStartup = false;
    bool allPeriodsDescending = false;
    QString workingDirectory;
    QString processLib;
    QString mainLib;
    QString tessdata;
    QString languages;
    QString ocrFileName;
    QString ocrEncoding; // "UTF8" or "ShiftJIS"
    bool timeStampEnable = false;
    QString pfxPath;
    QString pfxPassword; // deciphered; shown only in the masked field
    // The stored password is not empty and does not decipher: a save keeps the
    // stored text unless the field was edited.
    bool passwordUndecipherable = false;
    QString tsaUrl;

    // Reads the settings from the preferences document.
    static SetupSettings Load(AppState& app);

    // Writes the settings into the document and the document to its file;
    // passwordEdited tells whether the password field was changed. On success
    // tsaEnable follows the time-stamping switch and the result is empty;
    // otherwise it is the message to show, and the document in memory and
    // tsaEnable are as they were. A text CheckTexts refuses is the message,
    // and nothing is written.
    static QString Save(AppState& app, const SetupSettings& settings, bool passwordEdited);

    // The text fields and the document types hold no control character and
    // no character the preferences file cannot hold (the password, stored
    // enciphered, is not looked at). Empty, or the message naming the first
    // field that holds one, in the window's order, and the character.
    static QString CheckTexts(const SetupSettings& settings);
    // The same for one new document-type name, as the type-name dialog takes it.
    static QString CheckDocTypeName(const QString& name);
};
