#include "core/FileTypes.h"

namespace {

QList<FileTypeClass>& allGroup()
{
    static QList<FileTypeClass> g;
    return g;
}
QList<FileTypeClass>& csvGroup()
{
    static QList<FileTypeClass> g;
    return g;
}
QList<FileTypeClass>& pfxGroup()
{
    static QList<FileTypeClass> g;
    return g;
}

FileTypeClass makeAll()
{
    FileTypeClass t;
    t.Name = QStringLiteral("all");
    t.MacType = QStringLiteral("????");
    t.Imported = true;
    return t;
}

FileTypeClass makeCsv()
{
    FileTypeClass t;
    t.Name = QStringLiteral("csv");
    t.MimeType = QStringLiteral("text/plain");
    t.Imported = true;
    return t;
}

FileTypeClass makePfx()
{
    FileTypeClass t;
    t.Name = QStringLiteral("Pfx");
    t.Extensions = QStringList { QStringLiteral("pfx") };
    t.Imported = true;
    return t;
}

// The accessors work before DefineFileTypes() too, with the same definitions.
const FileTypeClass& firstOf(QList<FileTypeClass>& group, FileTypeClass (*make)())
{
    if (group.isEmpty())
        group.append(make());
    return group.first();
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

void InitAllFileTypeList() { allGroup().clear(); }

void InitCsvFileTypeGroup() { csvGroup().clear(); }

void InitPfxFileTypeList() { pfxGroup().clear(); }

void InitDropFileTypes() { allGroup().append(makeAll()); }

void InitCsvFileType() { csvGroup().append(makeCsv()); }

void DefinePfxFileType() { pfxGroup().append(makePfx()); }

void DefineFileTypes()
{
    InitAllFileTypeList();
    InitCsvFileTypeGroup();
    InitPfxFileTypeList();
    InitDropFileTypes();
    InitCsvFileType();
    DefinePfxFileType();
}

const FileTypeClass& AllFileType() { return firstOf(allGroup(), &makeAll); }

QString AllFileTypeName() { return QStringLiteral("all"); }

const FileTypeClass& CsvFileType() { return firstOf(csvGroup(), &makeCsv); }

const FileTypeClass& PfxFileType() { return firstOf(pfxGroup(), &makePfx); }
