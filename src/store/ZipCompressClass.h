#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Writes the ZIP archive of a folder: one deflate (level 9) entry per regular
// file of the tree, named by its path relative to the folder, children taken in
// byte order of their names, depth first; the same files (names, contents,
// modification times) always give the same bytes. Symbolic links and special
// files are not followed and not read. Names that code page 932 holds are
// written in it, other names in UTF-8 with the ZIP UTF-8 flag.
class ZipCompressClass {
public:
    ZipCompressClass() = default;
    virtual ~ZipCompressClass() = default;
    ZipCompressClass(const ZipCompressClass&) = delete;
    ZipCompressClass& operator=(const ZipCompressClass&) = delete;

    // Writes the archive of folder at zipFile (owner-only), replacing any file
    // there. False with *error on any failure (a listing or file that cannot be
    // read, a writer error, with the system's reason when writing the archive
    // failed); the archive is then incomplete and must not be used.
    [[nodiscard]] virtual bool CompressFolder(const QString& folder, const QString& zipFile, QString* error);

protected:
    // Adds the files of the subfolder name (open as dirFd) under the entry-name prefix path.
    [[nodiscard]] virtual bool ZipFolder(void* zip, int dirFd, const QString& path);
    // Adds one entry for the regular file name inside parentFd.
    [[nodiscard]] virtual bool ZipFile(void* zip, int parentFd, const QByteArray& name, const QString& path);

private:
    struct ArchiveIo; // the archive's file I/O
    ArchiveIo* m_io = nullptr; // while an archive is written
    int ioError() const; // the system's error of the archive's I/O, 0 when none
    QString m_error;
    dev_t m_archiveDev = 0;
    ino_t m_archiveIno = 0;
    QByteArray m_buffer;
    int m_entries = 0;
};
