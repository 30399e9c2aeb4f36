#include "core/FileTypes.h"

namespace {

enum Kind { All, Csv, Pfx };

// Each type's group list: created empty when the program loads; nothing but
// the accessors reads it.
QList<FileTypeClass>& group(Kind kind)
{
    static QList<FileTypeClass> groups[3];
    return groups[kind];
}

FileTypeClass make(Kind kind)
{
    FileTypeClass t;
    t.Imported = true;
    switch (kind) {
    case All:
        t.Name = AllFileTypeName();
        t.MacType = QStringLiteral("????");
        break;
    case Csv:
        t.Name = QStringLiteral("csv");
        t.MimeType = QStringLiteral("text/plain");
        break;
    case Pfx:
        t.Name = QStringLiteral("Pfx");
        t.Extensions = QStringList { QStringLiteral("pfx") };
        break;
    }
    return t;
}

// The accessors work before DefineFileTypes() too, with the same definitions.
const FileTypeClass& firstOf(Kind kind)
{
    QList<FileTypeClass>& g = group(kind);
    if (g.isEmpty())
        g.append(make(kind));
    return g.first();
}

} // namespace

QString FileTypeClass::Filter() const
{
    QStringList patterns;
    for (const QString& ext : Extensions)
        patterns << QStringLiteral("*.") + ext;
    // A type named only by its MIME type "text/plain" offers the usual text
    // endings; the reader takes whatever file the user picks.
    if (patterns.isEmpty() && MimeType == QLatin1String("text/plain"))
        patterns << QStringLiteral("*.csv") << QStringLiteral("*.txt");
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return Name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void InitAllFileTypeList() { group(All).clear(); }

void InitCsvFileTypeGroup() { group(Csv).clear(); }

void InitPfxFileTypeList() { group(Pfx).clear(); }

void InitDropFileTypes() { group(All).append(make(All)); }

void InitCsvFileType() { group(Csv).append(make(Csv)); }

void DefinePfxFileType() { group(Pfx).append(make(Pfx)); }

void DefineFileTypes()
{
    InitAllFileTypeList();
    InitCsvFileTypeGroup();
    InitPfxFileTypeList();
    InitDropFileTypes();
    InitCsvFileType();
    DefinePfxFileType();
}

const FileTypeClass& AllFileType() { return firstOf(All); }

QString AllFileTypeName() { return QStringLiteral("all"); }

const FileTypeClass& CsvFileType() { return firstOf(Csv); }

const FileTypeClass& PfxFileType() { return firstOf(Pfx); }
