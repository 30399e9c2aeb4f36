#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A named file type that windows use as a filter: "all" for the drop areas,
// "csv" for the partner import, "Pfx" for the signing certificate.
class FileTypeClass {
public:
    QString Name;
    QStringList Extensions; // without the leading "."
    QString MimeType;
    QString MacType; // four-character type code ("????" matches any file)
    QString MacCreator;
    bool Imported = false;
    QString ConformsTo;

    // The filter in Qt's file dialog form, e.g. "Pfx (*.pfx)".
    QString Filter() const;
};

// The group lists of the three types, created empty when the program loads.
void InitAllFileTypeList();
void InitCsvFileTypeGroup();
void InitPfxFileTypeList();

// The definitions, in the order DefineFileTypes() calls them.
void InitDropFileTypes();
void InitCsvFileType();
void DefinePfxFileType();

// Defines "all", "csv" and "Pfx", in this order; run once at start-up.
void DefineFileTypes();

const FileTypeClass& AllFileType();
QString AllFileTypeName();
const FileTypeClass& CsvFileType();
const FileTypeClass& PfxFileType();
