/*
 * Tests FileAccess at the POSIX level. WriteFileAtomically is checked for each kind of existing
 * target and for the replace flag, and afterwards the folder must hold only the target.
 * CopyFileContents copies between raw descriptors, once from a regular file and once from a pipe,
 * and must report the full byte count.
 */
#include "core/FileAccess.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using FileAccess::WriteResult;
using TestEnv::FileMode;
using TestEnv::Listing;
using TestEnv::ReadFile;
using TestEnv::WriteFile;

// WriteResult needs a metatype to serve as a QTest data column.
Q_DECLARE_METATYPE(FileAccess::WriteResult)

class TestFileAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    // What is at the target before, whether it may be replaced, and the outcome:
    // a written file is owner-only and nothing else is left in the folder; a
    // target that stays keeps its content (a link keeps pointing where it did).
    void writeAtomically_data()
    {
        // A dangling symbolic link counts as an existing target, even though what it points to
        // does not exist.
        QTest::addColumn<QString>("before"); // "", "file", "dangling link"
        QTest::addColumn<bool>("replace");
        QTest::addColumn<WriteResult>("result");
        QTest::newRow("new file") << QString() << false << WriteResult::Written;
        QTest::newRow("new file, replacing allowed") << QString() << true << WriteResult::Written;
        QTest::newRow("existing file replaced") << QStringLiteral("file") << true << WriteResult::Written;
        QTest::newRow("existing file kept") << QStringLiteral("file") << false << WriteResult::TargetExists;
        QTest::newRow("dangling link kept") << QStringLiteral("dangling link") << false << WriteResult::TargetExists;
    }
    void writeAtomically()
    {
        QFETCH(QString, before);
        QFETCH(bool, replace);
        QFETCH(WriteResult, result);
        QTemporaryDir dir;
        // The target sits in its own subfolder, so the listing check sees only what the write left
        // behind.
        const QString path = dir.filePath(QStringLiteral("sub/target.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (before == QLatin1String("file"))
            QVERIFY(WriteFile(path, "old"));
        else if (before == QLatin1String("dangling link"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));

        QString error;
        QCOMPARE(FileAccess::WriteFileAtomically(path, "new content", replace, &error), result);
        // A single entry means no temporary file is left, whether or not the write succeeded.
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList(QStringLiteral("target.conf")));
        if (result == WriteResult::Written) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(ReadFile(path), QByteArray("new content"));
            // A written file is owner-only and is a regular file, even where a link stood before.
            QCOMPARE(FileMode(path), 0600);
            QVERIFY(!QFileInfo(path).isSymLink());
        } else {
            QVERIFY(!error.isEmpty());
            // A refused write leaves the link as a link and an old file with its old content.
            QCOMPARE(QFileInfo(path).isSymLink(), before == QLatin1String("dangling link"));
            if (before == QLatin1String("file"))
                QCOMPARE(ReadFile(path), QByteArray("old"));
        }
    }

    // Every byte arrives and is counted, whether the kernel copies the file
    // itself or, from a pipe, the copy falls back to reading and writing.
    void copyFileContents_data()
    {
        QTest::addColumn<bool>("fromPipe");
        QTest::newRow("regular file") << false;
        QTest::newRow("pipe") << true;
    }
    void copyFileContents()
    {
        QFETCH(bool, fromPipe);
        QTemporaryDir dir;
        QByteArray bytes;
        // The data is built from numbers and commas, so misplaced or lost bytes show as a
        // mismatch; the pipe case stays smaller than the file case.
        for (int i = 0; bytes.size() < (fromPipe ? 60000 : 3 * 1024 * 1024 + 17); ++i)
            bytes += QByteArray::number(i) + ',';
        int src = -1;
        int pipeEnds[2] = { -1, -1 };
        if (fromPipe) {
            QVERIFY(::pipe(pipeEnds) == 0);
            // Within the pipe's buffer, so that the writer never waits.
            QCOMPARE(::write(pipeEnds[1], bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(pipeEnds[1]);
            src = pipeEnds[0];
        } else {
            QVERIFY(WriteFile(dir.filePath(QStringLiteral("source")), bytes));
            // The source is opened read-only at offset 0, so the copy starts from the first byte.
            src = ::open(QFile::encodeName(dir.filePath(QStringLiteral("source"))).constData(), O_RDONLY | O_CLOEXEC);
        }
        QVERIFY(src >= 0);
        // O_EXCL makes sure the copy goes into a new, empty file.
        const int dst = ::open(QFile::encodeName(dir.filePath(QStringLiteral("copy"))).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(dst >= 0);
        // copied and onWrite are preset to values the copy must overwrite.
        qint64 copied = -1;
        bool onWrite = true;
        const int err = FileAccess::CopyFileContents(src, dst, &copied, &onWrite);
        ::close(src);
        ::close(dst);
        QCOMPARE(err, 0);
        // A return of 0 comes with onWrite false and a count equal to every byte sent.
        QCOMPARE(onWrite, false);
        QCOMPARE(copied, qint64(bytes.size()));
        QCOMPARE(ReadFile(dir.filePath(QStringLiteral("copy"))), bytes);
    }
};

QTEST_GUILESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
