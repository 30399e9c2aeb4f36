/*
 * Checks the text helpers: the escaping used for stored text and its reverse, the checks on name
 * and price input, stepping a date string by one day, extension removal, and the SHA-256 file
 * digest. Each table slot feeds its rows to one check; the digest slots build their files in a
 * temporary folder and compare against TestEnv::Sha256Sum. The PermissionsEnforced and
 * FileHandlesExhausted guards make opening fail only while they are in scope, and the large-file
 * slot reads the process's peak memory from /proc to show the digest reads in pieces.
 */
#include "core/TextHelpers.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Peak resident set size of this process, in KiB.
qint64 peakRssKiB()
{
    // VmHWM in this file is the peak resident set size in kB; -1 is returned when the file or the
    // line is missing, and the caller requires a positive value.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

using TestEnv::u;

} // namespace

class TestTextHelpers : public QObject {
    Q_OBJECT
private:
    // All digest test files are made here and go when the test object is destroyed.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::Isolate();
        QVERIFY(m_dir.isValid());
    }

    void escape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("back");
        QTest::newRow("empty") << QString() << QString() << QString();
        // Each escape is a caret and three octal digits of the character: apostrophe 047,
        // backslash 134, caret 136.
        QTest::newRow("apostrophe") << u("a'b") << u("a^047b") << u("a'b");
        QTest::newRow("backslash") << u("C:\\x") << u("C:^134x") << u("C:\\x");
        // A typed caret is escaped too, so "^047" typed becomes "^136047" and reads back as
        // "^047", not as an apostrophe.
        QTest::newRow("caret") << u("^") << u("^136") << u("^");
        QTest::newRow("typed ^r") << u("^r") << u("^136r") << u("^r");
        QTest::newRow("typed ^047") << u("^047") << u("^136047") << u("^047");
        QTest::newRow("typed ^134") << u("x^134y") << u("x^136134y") << u("x^134y");
        // CR LF, a lone CR and a lone LF each become one "^r", which reads back as a lone CR; LF
        // followed by CR is not a pair and gives two.
        QTest::newRow("CR LF") << u("a\r\nb") << u("a^rb") << u("a\rb");
        QTest::newRow("lone CR") << u("a\rb") << u("a^rb") << u("a\rb");
        QTest::newRow("lone LF") << u("a\nb") << u("a^rb") << u("a\rb");
        QTest::newRow("LF CR is two breaks") << u("a\n\rb") << u("a^r^rb") << u("a\r\rb");
        // 表 and ソ end with byte 0x5C in code page 932; they stay whole.
        QTest::newRow("0x5C trail bytes") << u("表ソ\\") << u("表ソ^134") << u("表ソ\\");
        QTest::newRow("japanese mixed") << u("株式会社'テスト'\r\n^表") << u("株式会社^047テスト^047^r^136表")
                                        << u("株式会社'テスト'\r^表");
        QTest::newRow("tilde stays") << u("~") << u("~") << u("~");
        // Here the stored form differs from the input and the read-back keeps the stored form, so
        // the round trip is not the identity for these characters.
        QTest::newRow("wave dash twin") << u("〜") << u("～") << u("～");
        QTest::newRow("emoji is gone") << u("a😀b") << u("a?b") << u("a?b");
    }
    void escape()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, back);
        const QString e = EscapeText(text);
        QCOMPARE(e, stored);
        // Beyond the table, every escaped form must be free of apostrophes, backslashes, CR and
        // LF.
        QVERIFY(!e.contains(QLatin1Char('\'')));
        QVERIFY(!e.contains(QLatin1Char('\\')));
        QVERIFY(!e.contains(QLatin1Char('\r')) && !e.contains(QLatin1Char('\n')));
        QCOMPARE(UnescapeText(e), back);
    }

    void nameText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("company") << u("株式会社テスト商事") << true;
        QTest::newRow("blank and dot") << u("A. B & C") << true;
        // Each refused ASCII character is tried inside "ab...cd" and names its own row; the row
        // named "_" refuses the plain underscore.
        const char* refused[] = { "\\", "/", ":", "*", "?", "\"", "<", ">", "|", "_" };
        for (const char* r : refused)
            QTest::newRow(r) << (u("ab") + u(r) + u("cd")) << false;
        // The full-width underscore is a different character and passes.
        QTest::newRow("full-width underscore ok") << u("ａ＿ｂ") << true;
    }
    void nameText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsValidNameText(text), valid);
    }

    void priceText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // The first group may be any length without a leading zero; each comma must be followed by
        // exactly three digits, so "1234,567" passes and "1,23" and "1,2345" fail.
        for (const char* ok : { "0", "7", "1234", "1,234", "1234,567", "12,345,678", "9223372036854775807" })
            QTest::newRow(ok) << u(ok) << true;
        for (const char* bad :
            { "", "00", "012", "1,23", "1,2345", "-5", "1.5", " 5", "5 ", ",123", "1,", "١٢", "１２" })
            QTest::newRow(bad[0] ? bad : "empty") << u(bad) << false;
        QTest::newRow("trailing LF") << u("5\n") << false;
    }
    void priceText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(IsValidPriceText(text), valid);
    }

    void days_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("prev");
        // 2024 and 2000 are leap years and 1900 and 2023 are not, so Feb 28 steps to Feb 29 only
        // in the leap rows.
        QTest::newRow("leap feb 28") << u("2024-02-28") << u("2024-02-29") << u("2024-02-27");
        QTest::newRow("leap day") << u("2024-02-29") << u("2024-03-01") << u("2024-02-28");
        QTest::newRow("non-leap feb") << u("2023-02-28") << u("2023-03-01") << u("2023-02-27");
        QTest::newRow("march 1 leap") << u("2024-03-01") << u("2024-03-02") << u("2024-02-29");
        QTest::newRow("year end") << u("2023-12-31") << u("2024-01-01") << u("2023-12-30");
        QTest::newRow("new year") << u("2024-01-01") << u("2024-01-02") << u("2023-12-31");
        QTest::newRow("century 1900") << u("1900-02-28") << u("1900-03-01") << u("1900-02-27");
        QTest::newRow("2000 leap") << u("2000-02-28") << u("2000-02-29") << u("2000-02-27");
        // Text that is no date, or an impossible day like Feb 30, gives an empty string in both
        // directions.
        QTest::newRow("not a date") << u("未設定") << QString() << QString();
        QTest::newRow("bad day") << u("2023-02-30") << QString() << QString();
    }
    void days()
    {
        QFETCH(QString, date);
        QFETCH(QString, next);
        QFETCH(QString, prev);
        QCOMPARE(NextDayString(date), next);
        QCOMPARE(PrevDayString(date), prev);
    }

    void removeExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("one dot") << u("invoice.pdf") << u("invoice");
        QTest::newRow("none") << u("README") << u("README");
        // Only the part after the last dot is dropped and the remaining dots turn into blanks:
        // "a.b.pdf" gives "a b"; a name that is only an extension, ".profile", gives an empty
        // string.
        QTest::newRow("inner dots") << u("a.b.pdf") << u("a b");
        QTest::newRow("trailing dot") << u("name.") << u("name");
        QTest::newRow("dot file") << u(".profile") << QString();
        QTest::newRow("japanese") << u("請求書.2024.PDF") << u("請求書 2024");
    }
    void removeExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, result);
        QCOMPARE(RemoveExtension(name), result);
    }

    void digestSmallFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("throughLink"); // the path is a symbolic link to the file
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("abc") << QByteArrayLiteral("abc") << false;
        QTest::newRow("one MiB plus one") << QByteArray((1 << 20) + 1, 'x') << false;
        QTest::newRow("through a symbolic link") << QByteArrayLiteral("linked") << true;
    }
    void digestSmallFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, throughLink);
        // The Japanese suffix puts non-ASCII into the path, and the size in the name keeps the
        // rows' files apart.
        QString path = m_dir.filePath(QStringLiteral("small-") + QString::number(content.size()) + u("-ファイル"));
        QVERIFY(TestEnv::WriteFile(path, content));
        if (throughLink) {
            const QString link = path + u("-link");
            // The digest follows a symbolic link to a regular file and gives the target's digest.
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        const DigestResult r = GetFileSHA256(path);
        QVERIFY2(r.ok(), qPrintable(r.error));
        // The tag is "SHA256=" (7 characters) followed by 64 hexadecimal digits, 71 in all.
        QCOMPARE(r.tag.size(), 71);
        QCOMPARE(r.tag, TestEnv::Sha256Sum(path));
        if (content.isEmpty())
            QCOMPARE(r.tag, u("SHA256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    // Each gives an error and no tag; a FIFO and a device are refused without
    // being read (reading either would never end).
    void digestUnreadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << u("missing");
        QTest::newRow("folder") << u("folder");
        QTest::newRow("no permission") << u("noperm");
        QTest::newRow("path under a file") << u("underfile");
        QTest::newRow("no file handle left") << u("handles");
        QTest::newRow("read error") << u("readerror");
        QTest::newRow("FIFO") << u("fifo");
        QTest::newRow("device") << u("device");
    }
    void digestUnreadable()
    {
        QFETCH(QString, kind);
        QString path = m_dir.filePath(u("unreadable-") + kind);
        if (kind == u("readerror")) {
            path = u("/proc/self/mem"); // opens, but reading at offset 0 fails
        } else if (kind == u("device")) {
            path = u("/dev/zero");
        } else if (kind == u("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == u("noperm")) {
            QVERIFY(TestEnv::WriteFile(path, "secret"));
            // With only owner write permission the file cannot be opened for reading, as long as
            // permissions are enforced.
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        } else if (kind == u("underfile")) {
            QVERIFY(TestEnv::WriteFile(path, "a file, not a folder"));
            // A path below a regular file cannot be opened, since a file is no folder.
            path += u("/inside");
        } else if (kind == u("handles")) {
            QVERIFY(TestEnv::WriteFile(path, "readable"));
        }
        DigestResult r;
        if (kind == u("noperm")) {
            // The guard enforces permissions only within this scope; when it cannot, the file
            // would be readable and the row is skipped.
            PermissionsEnforced enforced;
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            r = GetFileSHA256(path);
        } else if (kind == u("handles")) {
            // File handles stay exhausted only while the guard lives, so the digest's open fails.
            FileHandlesExhausted exhausted;
            QVERIFY(exhausted.active());
            r = GetFileSHA256(path);
        } else {
            r = GetFileSHA256(path);
        }
        // Every row ends the same way: not ok, no tag and an error text.
        QVERIFY(!r.ok());
        QVERIFY(r.tag.isEmpty());
        QVERIFY(!r.error.isEmpty());
    }

    // A file of some hundreds of MB is digested in pieces: the digest equals
    // sha256sum's and the peak memory of the process barely moves.
    void digestLargeFileStreams()
    {
        const QString path = m_dir.filePath(u("large.bin"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One 4 MiB block filled from a fixed seed; 75 writes make 300 MiB, and setting byte 0
            // to the block number makes each block differ.
            QByteArray block(4 << 20, Qt::Uninitialized);
            QRandomGenerator rng(42);
            rng.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            for (int i = 0; i < 75; ++i) { // 300 MiB
                block[0] = char(i);
                QCOMPARE(f.write(block), block.size());
            }
            // The 4-byte tail leaves the size off the block boundary.
            f.write("tail", 4);
        }
        // The high-water mark only grows, so after minus before is the growth caused by the digest
        // alone.
        const qint64 before = peakRssKiB();
        QVERIFY(before > 0);
        const DigestResult r = GetFileSHA256(path);
        const qint64 after = peakRssKiB();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY2(
            after - before < 32 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after - before)));
        QCOMPARE(r.tag, TestEnv::Sha256Sum(path));
        // The 300 MiB file is removed at once rather than when the temporary folder goes.
        QFile::remove(path);
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_texthelpers.moc"
