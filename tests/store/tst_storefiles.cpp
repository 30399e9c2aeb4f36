/*
 * Tests the StoreFiles helpers that copy a file, move a file between file systems, copy a folder
 * tree and rename an item into place. initTestCase fixes the root once, and each test then takes a
 * fresh numbered folder from newFolder, so no test sees another's leftovers. Each helper is
 * checked on the path where it succeeds, by reading the bytes back and listing the target folder.
 * It is also checked on the path where it refuses: the call returns false, fills the error text
 * and leaves the target folder as it was, with no partial copy or temporary name beside it.
 */
#include "store/StoreFiles.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace StoreTest;

class TestStoreFiles : public QObject {
    Q_OBJECT

private:
    // Parent of every test folder, set in initTestCase; newFolder must not run before that or it
    // would build paths from an empty root.
    QString m_root;
    // Only ever incremented, so each newFolder call in a run gets a name no earlier call used: t1,
    // t2, and so on.
    int m_counter = 0;

    QString newFolder()
    {
        // Pre-increment makes the first folder t1. The trailing slash lets callers append a bare
        // file name.
        const QString path = m_root + QStringLiteral("/t%1/").arg(++m_counter);
        // On the first call this also creates the root's files folder. The result is not checked;
        // a failure shows up at the first WriteFile into the folder.
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase() { m_root = TestEnv::Isolate() + QStringLiteral("/files"); }

    void copyFile()
    {
        const QString dir = newFolder();
        // 3 MiB plus 17 bytes: large enough to need more than one read, and not a round size, so a
        // copy done in fixed blocks ends on a partial block.
        const QByteArray bytes(3 * 1024 * 1024 + 17, 'c');
        QVERIFY(WriteFile(dir + QStringLiteral("src.bin"), bytes));
        QString error;
        // The out folder does not exist yet, and CopyFile must fail rather than create it.
        QVERIFY2(
            StoreFiles::CopyFile(dir + QStringLiteral("src.bin"), dir + QStringLiteral("out/dst.bin"), &error) == false,
            "a missing target folder is not created");
        // Only after the folder exists does the same copy succeed.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("out")));
        QVERIFY2(StoreFiles::CopyFile(dir + QStringLiteral("src.bin"), dir + QStringLiteral("out/dst.bin"), &error),
            qPrintable(error));
        QCOMPARE(ReadFile(dir + QStringLiteral("out/dst.bin")), bytes);
        // Only dst.bin is present, so no temporary name used during the copy survives beside it.
        QCOMPARE(Listing(dir + QStringLiteral("out")), QStringList { QStringLiteral("dst.bin") });
    }

    // Each kind is built by its own branch in the test. The "missing" kind matches no branch, so
    // its source is never created.
    void copyFileFailuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("source missing") << "missing";
        QTest::newRow("source is a fifo") << "fifo";
        QTest::newRow("source is a folder") << "folder";
        QTest::newRow("source is a symbolic link") << "link";
        QTest::newRow("target exists") << "exists";
    }

    void copyFileFailuresLeaveNothing()
    {
        QFETCH(QString, kind);
        const QString dir = newFolder();
        const QString source = dir + QStringLiteral("source");
        const QString outDir = dir + QStringLiteral("out/");
        QVERIFY(QDir().mkpath(outDir));
        if (kind == QStringLiteral("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(source).constData(), 0600) == 0);
        else if (kind == QStringLiteral("folder"))
            QVERIFY(QDir().mkpath(source));
        else if (kind == QStringLiteral("link")) {
            // The link leads to a readable file with content, so a copy that followed the link
            // would succeed; the test requires a refusal instead.
            QVERIFY(WriteFile(dir + QStringLiteral("linked"), "not followed"));
            QVERIFY(QFile::link(dir + QStringLiteral("linked"), source));
        } else if (kind == QStringLiteral("exists")) {
            // Here both ends are regular files, and the target's "kept" bytes must survive the
            // refused copy.
            QVERIFY(WriteFile(source, "new"));
            QVERIFY(WriteFile(outDir + QStringLiteral("target"), "kept"));
        }
        QString error;
        // Every kind, the existing target included, must fail and must give a reason in the error
        // text.
        QVERIFY(!StoreFiles::CopyFile(source, outDir + QStringLiteral("target"), &error));
        QVERIFY(!error.isEmpty());
        if (kind == QStringLiteral("exists")) {
            QCOMPARE(ReadFile(outDir + QStringLiteral("target")), QByteArray("kept"));
            QCOMPARE(Listing(outDir), QStringList { QStringLiteral("target") });
        } else {
            // For the other kinds the out folder stays empty: nothing is created for a source that
            // cannot be copied.
            QVERIFY(Listing(outDir).isEmpty());
        }
    }

    // /dev/shm is usually a tmpfs, so a rename from it into the test root crosses file systems.
    // The move then has to copy the bytes and remove the source rather than rename.
    void moveFileAcrossFileSystems()
    {
        if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            QSKIP("no /dev/shm");
        // The XXXXXX part gets filled with unique characters, and QTemporaryDir removes the folder
        // when the test returns.
        QTemporaryDir other(QStringLiteral("/dev/shm/kestrovan-test-XXXXXX"));
        QVERIFY(other.isValid());
        const QString source = other.path() + QStringLiteral("/archive.zip");
        QVERIFY(WriteFile(source, QByteArray(100000, 'z')));
        const QString dir = newFolder();
        QString error;
        QVERIFY2(StoreFiles::MoveFile(source, dir + QStringLiteral("stored.zip"), &error), qPrintable(error));
        // After a successful move the source is gone, not left as a second copy.
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(ReadFile(dir + QStringLiteral("stored.zip")), QByteArray(100000, 'z'));

        // A second move onto the now existing stored.zip must fail, keep the first move's 100000
        // bytes and leave no temporary in the folder.
        QVERIFY(WriteFile(source, "again"));
        QVERIFY(!StoreFiles::MoveFile(source, dir + QStringLiteral("stored.zip"), &error));
        QCOMPARE(ReadFile(dir + QStringLiteral("stored.zip")), QByteArray(100000, 'z'));
        QCOMPARE(Listing(dir), QStringList { QStringLiteral("stored.zip") });
    }

    void copyFolder()
    {
        const QString dir = newFolder();
        const QString src = dir + QStringLiteral("deal/");
        QVERIFY(WriteFile(src + QStringLiteral("doc.pdf"), "doc"));
        QVERIFY(WriteFile(src + QStringLiteral("ts_doc.pdf"), "pdf"));
        QVERIFY(WriteFile(src + QStringLiteral("sub/note.txt"), "note"));
        // An absolute link to a system file. The expected listing has no "link" entry, so
        // CopyFolder neither copies links nor follows them.
        QVERIFY(::symlink("/etc/hostname", QFile::encodeName(src + QStringLiteral("link")).constData()) == 0);
        QString error;
        QVERIFY2(StoreFiles::CopyFolder(src, dir + QStringLiteral("copy"), &error), qPrintable(error));
        QCOMPARE(Listing(dir + QStringLiteral("copy")),
            (QStringList { QStringLiteral("doc.pdf"), QStringLiteral("sub"), QStringLiteral("ts_doc.pdf") }));
        QCOMPARE(ReadFile(dir + QStringLiteral("copy/sub/note.txt")), QByteArray("note"));

        // An existing target is never merged into or replaced, and no partial copy stays.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("taken")));
        // An existing, empty target folder is refused and stays empty.
        QVERIFY(!StoreFiles::CopyFolder(src, dir + QStringLiteral("taken"), &error));
        QVERIFY(Listing(dir + QStringLiteral("taken")).isEmpty());
        // A source that does not exist fails too. The listing that follows shows that no "x"
        // folder was created for it.
        QVERIFY(!StoreFiles::CopyFolder(dir + QStringLiteral("nothing"), dir + QStringLiteral("x"), &error));
        QCOMPARE(
            Listing(dir), (QStringList { QStringLiteral("copy"), QStringLiteral("deal"), QStringLiteral("taken") }));
    }

    // Files and folders are renamed into place, never over anything already there.
    void renameIntoPlace()
    {
        const QString dir = newFolder();
        QVERIFY(WriteFile(dir + QStringLiteral("file"), "file"));
        QVERIFY(WriteFile(dir + QStringLiteral("folder/inner"), "inner"));
        QVERIFY(WriteFile(dir + QStringLiteral("taken/kept"), "kept"));
        // A dangling link: a check that followed the link would find nothing at the target. The
        // refusal that follows shows that the name itself counts as taken.
        QVERIFY(QFile::link(dir + QStringLiteral("nowhere"), dir + QStringLiteral("dangling")));
        QString error;
        QVERIFY(!StoreFiles::RenameIntoPlace(dir + QStringLiteral("folder"), dir + QStringLiteral("taken"), &error));
        // The error text ends with the path that was occupied, so the message names the target.
        QVERIFY2(error.endsWith(dir + QStringLiteral("taken")), qPrintable(error));
        QVERIFY(!StoreFiles::RenameIntoPlace(dir + QStringLiteral("file"), dir + QStringLiteral("dangling"), &error));
        QVERIFY2(StoreFiles::RenameIntoPlace(dir + QStringLiteral("folder"), dir + QStringLiteral("placed"), &error),
            qPrintable(error));
        // A file can be renamed into a folder that was itself just placed.
        QVERIFY2(StoreFiles::RenameIntoPlace(dir + QStringLiteral("file"), dir + QStringLiteral("placed/file"), &error),
            qPrintable(error));
        QCOMPARE(
            Listing(dir + QStringLiteral("placed")), (QStringList { QStringLiteral("file"), QStringLiteral("inner") }));
        // The refused rename into "taken" left its content untouched.
        QCOMPARE(ReadFile(dir + QStringLiteral("taken/kept")), QByteArray("kept"));
        QCOMPARE(Listing(dir),
            (QStringList { QStringLiteral("dangling"), QStringLiteral("placed"), QStringLiteral("taken") }));
    }
};

// Builds main on QCoreApplication, which is enough because the tests need no GUI; the .moc include
// is needed because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestStoreFiles)
#include "tst_storefiles.moc"
