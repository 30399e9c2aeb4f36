/*
 * Tests of ZipCompressClass::CompressFolder that build small folder trees under an isolated
 * temporary root, compress them, and check the resulting archive two ways: through
 * ReadZipDirectory on the raw bytes, and through the external unzip and zipinfo tools. The checks
 * cover which items become entries, how names are encoded and flagged, DOS timestamps, the global
 * comment, byte-for-byte repeatability, and how failures are reported. initTestCase must run first
 * because every path is built on m_root. newFolder, archivePath and copyOf share m_counter, so no
 * two paths in a run collide.
 */
#include "store/ZipCompressClass.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QDateTime>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTest;

namespace {

// 2024-01-15 09:30:12 local time (the tests run with TZ=Asia/Tokyo).
qint64 fixedTime() { return QDateTime(QDate(2024, 1, 15), QTime(9, 30, 12)).toSecsSinceEpoch(); }

// Seeds a fresh generator with 42 on every call, so equal lengths give equal bytes, and a longer
// call starts with the bytes of a shorter one; random data barely compresses.
QByteArray randomBytes(qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

} // namespace

class TestZipCompress : public QObject {
    Q_OBJECT

private:
    // Isolated folder that every source folder, copy and archive of this run lives under.
    QString m_root;
    // Incremented before each use, so the first folder is src1 and the next archive is out2.
    int m_counter = 0;

    QString newFolder()
    {
        const QString path = m_root + QStringLiteral("/src%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }
    QString archivePath() { return m_root + QStringLiteral("/out%1.zip").arg(++m_counter); }

    static void touchAll(const QString& folder, qint64 secs)
    {
        // Visits regular and hidden files at every depth; folders keep their own times.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            SetMtime(it.next(), secs);
    }

    static QByteArray zip(const QString& folder, const QString& archive)
    {
        ZipCompressClass z;
        QString error;
        const bool ok = z.CompressFolder(folder, archive, &error);
        // QVERIFY2 ends with a plain return on failure, which a function returning QByteArray
        // cannot compile, so it runs inside a void lambda; the failure is still recorded and the
        // archive bytes are returned anyway.
        [&] { QVERIFY2(ok, qPrintable(error)); }();
        return ReadFile(archive);
    }

    // A folder of the same files as src under another name (same contents and times).
    QString copyOf(const QString& src)
    {
        const QString dst = m_root + QStringLiteral("/copy%1").arg(++m_counter);
        // Same lambda wrapping as in zip; cp -a keeps contents and modification times, so only the
        // folder name differs.
        [&] { QCOMPARE(TestEnv::Run(QStringLiteral("cp"), { QStringLiteral("-a"), src, dst }), 0); }();
        return dst;
    }

private Q_SLOTS:
    // Isolate gives the same root on every call in the process; the zip tests work in its zip
    // subfolder.
    void initTestCase() { m_root = TestEnv::Isolate() + QStringLiteral("/zip"); }

    void entriesHeadersAndComment()
    {
        const QString f = newFolder();
        const QByteArray exact = randomBytes(1048576);
        const QByteArray plusOne = randomBytes(1048577);
        QVERIFY(WriteFile(f + QStringLiteral("/a.txt"), "alpha"));
        QVERIFY(WriteFile(f + QStringLiteral("/empty.bin"), QByteArray()));
        QVERIFY(WriteFile(f + QStringLiteral("/exact.bin"), exact));
        QVERIFY(WriteFile(f + QStringLiteral("/plus1.bin"), plusOne));
        QVERIFY(WriteFile(f + QStringLiteral("/sub/inner/c.txt"), "gamma"));
        QVERIFY(QDir().mkpath(f + QStringLiteral("/sub/empty-dir/deeper")));
        QVERIFY(WriteFile(f + QStringLiteral("/請求書.txt"), "shift_jis name"));
        QVERIFY(WriteFile(f + QStringLiteral("/한국.txt"), "utf-8 name"));
        // The symbolic links, the folder-only path and the named pipe made here never appear in
        // the expected names, so only regular files become entries.
        QVERIFY(::symlink("a.txt", QFile::encodeName(f + QStringLiteral("/link")).constData()) == 0);
        QVERIFY(::symlink("/etc", QFile::encodeName(f + QStringLiteral("/linkdir")).constData()) == 0);
        QVERIFY(::mkfifo(QFile::encodeName(f + QStringLiteral("/pipe")).constData(), 0600) == 0);
        // Fixed times make the DOS time and date fields predictable for every entry.
        touchAll(f, fixedTime());

        const QString archive = archivePath();
        // The expected list keeps this order, and indexes 1 to 3 below depend on it: empty.bin,
        // exact.bin, plus1.bin.
        const ZipDirectory dir = ReadZipDirectory(zip(f, archive));
        QVERIFY(dir.ok);
        // The same global comment is expected whatever folder is compressed; see
        // emptyFoldersGiveEmptyArchive.
        QCOMPARE(dir.comment, QByteArray("global comment"));
        QList<QByteArray> names;
        for (const ZipEntry& e : dir.entries)
            names << e.name;
        const QList<QByteArray> expected { "a.txt", "empty.bin", "exact.bin", "plus1.bin", "sub/inner/c.txt",
            QByteArray("\x90\xbf\x8b\x81\x8f\x91.txt"), // 請求書 in code page 932
            QStringLiteral("한국.txt").toUtf8() };
        QCOMPARE(names, expected);

        // DOS time is hour<<11 | minute<<5 | seconds/2: 9<<11 = 18432, 30<<5 = 960, 12/2 = 6,
        // giving 19398.
        const quint16 dosTime = (9 << 11) | (30 << 5) | (12 / 2);
        // DOS date is (year-1980)<<9 | month<<5 | day: 44<<9 = 22528, 1<<5 = 32, plus 15, giving
        // 22575.
        const quint16 dosDate = ((2024 - 1980) << 9) | (1 << 5) | 15;
        for (const ZipEntry& e : dir.entries) {
            // Method 8 is deflate; no entry carries an extra field, a comment or attributes.
            QCOMPARE(e.method, quint16(8));
            QCOMPARE(e.dosTime, dosTime);
            QCOMPARE(e.dosDate, dosDate);
            QCOMPARE(e.extraLength, quint16(0));
            QCOMPARE(e.commentLength, quint16(0));
            QCOMPARE(e.internalAttributes, quint16(0));
            QCOMPARE(e.externalAttributes, quint32(0));
            const bool utf8 = e.name == QStringLiteral("한국.txt").toUtf8();
            // Only the name that cannot be stored in code page 932 is written as UTF-8 and carries
            // the 0x800 flag.
            QCOMPARE(bool(e.flags & 0x800), utf8);
        }
        QCOMPARE(dir.entries.at(1).size, quint32(0));
        QCOMPARE(dir.entries.at(2).size, quint32(1048576));
        QCOMPARE(dir.entries.at(3).size, quint32(1048577));

        QByteArray out;
        // unzip -tq tests every entry's data and exits 0 only if all of them pass.
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive }, &out), 0);
        QCOMPARE(
            TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-p"), archive, QStringLiteral("plus1.bin") }, &out),
            0);
        // Extracting through an independent tool must give back the original bytes.
        QCOMPARE(out, plusOne);
        QCOMPARE(TestEnv::Run(QStringLiteral("zipinfo"), { QStringLiteral("-z"), archive }, &out), 0);
        QVERIFY(out.contains("global comment"));
        // Seven entries, matching the seven expected names.
        QVERIFY(out.contains("7 files"));
        // zipinfo prints defX for deflate at its maximum setting.
        QVERIFY(out.contains("defX")); // deflated, maximum compression
        // zipinfo shows the date as yy-Mon-dd, so 2024-01-15 appears as 24-Jan-15.
        QVERIFY(out.contains("24-Jan-15 09:30"));
    }

    void entryNamesKeepTheirCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("utf8Flag"); // bit 11 of the general purpose flags
        QTest::newRow("code page 932") << QStringLiteral("請求書.txt") << QByteArray("\x90\xbf\x8b\x81\x8f\x91.txt")
                                       << false;
        // The full-width tilde has its own code-page-932 form, so it is stored in that form and
        // the UTF-8 flag stays off.
        QTest::newRow("full-width tilde") << QStringLiteral("a\uFF5Eb.txt")
                                          << QByteArray("a\x81\x60"
                                                        "b.txt")
                                          << false;
        // Characters the codec would swap for their code-page-932 twins keep their own form.
        QTest::newRow("wave dash") << QStringLiteral("a\u301Cb.txt") << QStringLiteral("a\u301Cb.txt").toUtf8() << true;
        QTest::newRow("minus sign") << QStringLiteral("sub/\u2212500.txt")
                                    << QStringLiteral("sub/\u2212500.txt").toUtf8() << true;
        QTest::newRow("hangul") << QStringLiteral("한국.txt") << QStringLiteral("한국.txt").toUtf8() << true;
    }

    void entryNamesKeepTheirCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, stored);
        QFETCH(bool, utf8Flag);
        const QString f = newFolder();
        // The name may contain a slash, as in the minus sign row; WriteFile then creates the
        // subfolder.
        QVERIFY(WriteFile(f + QLatin1Char('/') + name, "named"));
        const QString archive = archivePath();
        const ZipDirectory dir = ReadZipDirectory(zip(f, archive));
        QVERIFY(dir.ok);
        QCOMPARE(dir.entries.size(), 1);
        QCOMPARE(dir.entries.first().name, stored);
        QCOMPARE(bool(dir.entries.first().flags & 0x800), utf8Flag);
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive }), 0);
    }

    void unreadableItemFailsTheArchive_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("file") << "secret.txt";
        QTest::newRow("subfolder") << "sub";
    }

    void unreadableItemFailsTheArchive()
    {
        QFETCH(QString, item);
        const QString f = newFolder();
        QVERIFY(WriteFile(f + QStringLiteral("/a.txt"), "a"));
        QVERIFY(WriteFile(f + QStringLiteral("/secret.txt"), "s"));
        QVERIFY(WriteFile(f + QStringLiteral("/sub/b.txt"), "b"));
        // An empty permission set leaves the item with mode 0, unreadable by its owner.
        QVERIFY(QFile::setPermissions(f + QLatin1Char('/') + item, QFileDevice::Permissions()));
        ZipCompressClass z;
        QString error;
        bool ok = true;
        {
            // Without this, a root run would read past mode 0 and the archive would succeed.
            PermissionsEnforced enforced;
            // Skipping leaves this scope, so the destructor restores the capabilities.
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            ok = z.CompressFolder(f, archivePath(), &error);
        }
        // The owner's permissions come back before any check can end the test early.
        QFile::setPermissions(
            f + QLatin1Char('/') + item, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!ok);
        // The error text must name the unreadable item, either secret.txt or sub.
        QVERIFY2(error.contains(item), qPrintable(error));
    }

    void sameFilesGiveSameBytes_data()
    {
        QTest::addColumn<int>("shift"); // seconds added to one file's time in the second folder
        QTest::addColumn<bool>("copy"); // second folder is a copy under another name
        QTest::addColumn<bool>("equal");
        QTest::newRow("same folder twice") << 0 << false << true;
        QTest::newRow("copy under another name") << 0 << true << true;
        // DOS time keeps seconds/2, so 12 and 13 seconds both store 6 and the archives match;
        // shifting by 2 gives 14, stored as 7, and the bytes differ.
        QTest::newRow("within one two-second step") << 1 << true << true;
        QTest::newRow("two seconds later") << 2 << true << false;
    }

    void sameFilesGiveSameBytes()
    {
        QFETCH(int, shift);
        QFETCH(bool, copy);
        QFETCH(bool, equal);
        const QString f = newFolder();
        QVERIFY(WriteFile(f + QStringLiteral("/x.txt"), "x"));
        QVERIFY(WriteFile(f + QStringLiteral("/d/y.txt"), randomBytes(70000)));
        QVERIFY(WriteFile(f + QStringLiteral("/d/e/z.txt"), QByteArray(100000, 'z')));
        // fixedTime ends on 12 seconds, so a shift of 1 stays inside the same two-second step.
        touchAll(f, fixedTime()); // an even second
        const QByteArray first = zip(f, archivePath());
        // Equal bytes from a copy show that the folder's own name is not recorded in the archive.
        const QString second = copy ? copyOf(f) : f;
        if (shift != 0)
            QVERIFY(SetMtime(second + QStringLiteral("/d/y.txt"), fixedTime() + shift));
        const QByteArray again = zip(second, archivePath());
        QCOMPARE(first == again, equal);
    }

    void emptyFoldersGiveEmptyArchive()
    {
        const QString empty = newFolder();
        const QString nested = newFolder();
        QVERIFY(QDir().mkpath(nested + QStringLiteral("/a/b")));
        QVERIFY(QDir().mkpath(nested + QStringLiteral("/c")));
        const QString archive = archivePath();
        // One folder is empty and the other holds only subfolders; both give the same bytes, with
        // no entries but the global comment.
        const QByteArray one = zip(empty, archive);
        const QByteArray two = zip(nested, archivePath());
        QCOMPARE(one, two);
        const ZipDirectory dir = ReadZipDirectory(one);
        QVERIFY(dir.ok);
        QVERIFY(dir.entries.isEmpty());
        QCOMPARE(dir.comment, QByteArray("global comment"));
        QByteArray out;
        TestEnv::Run(QStringLiteral("zipinfo"), { QStringLiteral("-z"), archive }, &out);
        QVERIFY(out.contains("global comment"));
    }

    void replacesAnExistingFile()
    {
        const QString f = newFolder();
        QVERIFY(WriteFile(f + QStringLiteral("/one.txt"), "one"));
        const QString archive = archivePath();
        // A 200000-byte file already sits at the archive path.
        QVERIFY(WriteFile(archive, QByteArray(200000, 'g')));
        const QByteArray bytes = zip(f, archive);
        // An archive under 1000 bytes shows the old file was replaced rather than written over in
        // place.
        QVERIFY(bytes.size() < 1000);
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), archive }), 0);
    }

    void archiveInsideItsOwnTreeIsLeftOut()
    {
        const QString f = newFolder();
        QVERIFY(WriteFile(f + QStringLiteral("/doc.txt"), "doc"));
        // The archive is written inside the folder being compressed, yet only doc.txt is listed.
        const ZipDirectory dir = ReadZipDirectory(zip(f, f + QStringLiteral("/self.zip")));
        QVERIFY(dir.ok);
        QCOMPARE(dir.entries.size(), 1);
        QCOMPARE(dir.entries.first().name, QByteArray("doc.txt"));
    }

    void tooManyFilesForOneArchive()
    {
        // Past 65534 entries the classic end record cannot count them: refused, never half-listed.
        const QString f = newFolder();
        // 65535 files, one past the 65534 the code accepts.
        for (int i = 0; i < 65535; ++i) {
            const QByteArray name = QFile::encodeName(f) + "/f" + QByteArray::number(i);
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        ZipCompressClass z;
        QString error;
        QVERIFY(!z.CompressFolder(f, archivePath(), &error));
        // The whole check is refused with this message, rather than a partial archive being
        // written.
        QVERIFY2(error.startsWith(QStringLiteral("Too many files")), qPrintable(error));
        QVERIFY(QDir(f).removeRecursively());
    }

    // A writer failure carries the system's reason with the writer's code:
    // here the archive's file system fills up. Needs a small file system of
    // its own, which only root may mount.
    void fullFileSystemIsNamed()
    {
        // Mounting a 64 KiB tmpfs usually needs root, so the test is skipped when mount fails.
        const QString mountPoint = m_root + QStringLiteral("/small");
        QVERIFY(QDir().mkpath(mountPoint));
        if (TestEnv::Run(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"),
                    QStringLiteral("tmpfs"), mountPoint })
            != 0)
            QSKIP("no tmpfs can be mounted here");
        const QString folder = newFolder();
        // 512 KiB of random bytes barely compress, so the archive cannot fit in 64 KiB.
        QVERIFY(WriteFile(folder + QStringLiteral("/random.bin"), randomBytes(512 * 1024)));
        ZipCompressClass z;
        QString error;
        const bool ok = z.CompressFolder(folder, mountPoint + QStringLiteral("/out.zip"), &error);
        // The file system is unmounted before any check, so a failing check does not leave it
        // mounted.
        const int unmounted = TestEnv::Run(QStringLiteral("umount"), { mountPoint });
        QVERIFY(!ok);
        // The writer's code -1 is quoted together with the system's text for ENOSPC, in the
        // locale's encoding.
        QVERIFY2(error.contains(QStringLiteral("ZIP writer error -1")), qPrintable(error));
        QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
        QCOMPARE(unmounted, 0);
    }

    void archiveIsOwnerOnly()
    {
        const QString folder = newFolder();
        QVERIFY(WriteFile(folder + QStringLiteral("/a.txt"), "a"));
        const QString archive = archivePath();
        // With umask 0 nothing is masked away, so the 0600 seen afterwards is the mode the
        // compressor asked for.
        const mode_t oldMask = ::umask(0);
        ZipCompressClass z;
        QString error;
        const bool ok = z.CompressFolder(folder, archive, &error);
        ::umask(oldMask);
        QVERIFY2(ok, qPrintable(error));
        // FileMode returns the permission bits, 0600 here, which is 384 in decimal.
        QCOMPARE(TestEnv::FileMode(archive), 0600);
    }

    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("folder missing") << "missing";
        QTest::newRow("archive place is a folder") << "blocked";
        QTest::newRow("archive folder missing") << "nowhere";
    }

    void failuresAreReported()
    {
        QFETCH(QString, what);
        QString folder = newFolder();
        QVERIFY(WriteFile(folder + QStringLiteral("/f.txt"), "f"));
        QString archive = archivePath();
        // missing points at a folder that does not exist; blocked puts a folder at the archive
        // path; nowhere gives an archive path whose parent folders do not exist.
        if (what == QStringLiteral("missing"))
            folder += QStringLiteral("-gone");
        else if (what == QStringLiteral("blocked"))
            QVERIFY(QDir().mkpath(archive + QStringLiteral("/inside")));
        else
            archive = m_root + QStringLiteral("/no/such/folder/out.zip");
        ZipCompressClass z;
        QString error;
        QVERIFY(!z.CompressFolder(folder, archive, &error));
        QVERIFY(!error.isEmpty());
    }
};

// The tests need an event loop but no windows.
QTEST_GUILESS_MAIN(TestZipCompress)
#include "tst_zipcompress.moc"
