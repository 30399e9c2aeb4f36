/*
 * Exercises InstallSecrets, which finds or creates the configuration file that holds a passphrase
 * and an enciphered database key. Everything runs inside an isolated test root, with the
 * system-wide path redirected into it before any Load. init clears both the system and user files
 * before each slot, so every slot starts with neither. The slots cover first creation with
 * owner-only modes, repeat loads and the precedence of an existing system file. They also cover
 * damaged or unreadable files that must neither be replaced nor bypassed, the create flag of Load,
 * ExistingPassphrase and the raw key derivation.
 */
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using TestEnv::FileMode;
using TestEnv::WriteFile;

class TestInstallSecrets : public QObject {
    Q_OBJECT
private:
    // System-wide configuration path inside the isolated root. It is set once in initTestCase and
    // deleted again by init before each slot.
    QString m_systemPath;

private Q_SLOTS:
    void initTestCase()
    {
        const QString root = TestEnv::Isolate();
        m_systemPath = root + QStringLiteral("/etc/kestrovan/kestrovan.conf");
        InstallSecrets::SetSystemConfigPath(m_systemPath);
    }

    void init()
    {
        // The folder row below leaves a directory at the system path, and QFile::remove does not
        // delete folders, so rmdir runs first.
        if (QFileInfo(m_systemPath).isDir())
            QDir().rmdir(m_systemPath);
        QFile::remove(m_systemPath);
        // With the user file gone too, the next Load finds nothing and has to create.
        QFile::remove(InstallSecrets::UserConfigPath());
    }

    void userPathFollowsConfigFolder()
    {
        QCOMPARE(
            InstallSecrets::UserConfigPath(), TestEnv::Root() + QStringLiteral("/config/Kestrovan/kestrovan.conf"));
        // With no system file present, ConfigFilePath falls back to the user path under the
        // isolated config folder.
        QCOMPARE(InstallSecrets::ConfigFilePath(), InstallSecrets::UserConfigPath());
    }

    void firstLoadCreatesPrivateFile()
    {
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY2(s.ok(), qPrintable(s.error));
        const QString path = InstallSecrets::UserConfigPath();
        QVERIFY(QFileInfo::exists(path));
        // The file is 0600 and its folder grants nothing to group or others (mode & 077 == 0).
        // Creating the user file leaves the system path untouched.
        QCOMPARE(FileMode(path), 0600);
        QCOMPARE(FileMode(QFileInfo(path).absolutePath()) & 077, 0);
        QVERIFY(!QFileInfo::exists(m_systemPath));

        // The passphrase is three digits then six lowercase letters. The 120-character enciphered
        // key decodes to 90 bytes: 8 salt, 64 tag and 18 bytes of key, matching the 18-character
        // alphanumeric key that decrypts from it.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{3}[a-z]{6}$")).match(s.passphrase).hasMatch());
        QCOMPARE(s.encipheredKey.size(), 120);
        const QString key = DecryptWithPassphrase(s.passphrase, s.encipheredKey);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{18}$")).match(key).hasMatch());

        // The file holds the passphrase only as Base64, the key only enciphered.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(content.contains(QByteArray("passphrase=" + s.passphrase.toLatin1().toBase64() + '\n')));
        QVERIFY(content.contains(QByteArray("dbkey=" + s.encipheredKey.toLatin1() + '\n')));
        QVERIFY(!content.contains(key.toLatin1()));
        QVERIFY(!content.contains(s.passphrase.toLatin1()));
        // no temporary files are left beside it
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void secondLoadGivesSameValues()
    {
        // Two loads in a row read the same file and agree. Once the file is deleted, a third load
        // creates fresh values, and at least one of them differs from the first.
        const InstallSecrets a = InstallSecrets::Load();
        QVERIFY2(a.ok(), qPrintable(a.error));
        const InstallSecrets b = InstallSecrets::Load();
        QVERIFY2(b.ok(), qPrintable(b.error));
        QCOMPARE(b.passphrase, a.passphrase);
        QCOMPARE(b.encipheredKey, a.encipheredKey);
        QFile::remove(InstallSecrets::UserConfigPath());
        const InstallSecrets c = InstallSecrets::Load();
        QVERIFY(c.passphrase != a.passphrase || c.encipheredKey != a.encipheredKey);
    }

    void systemFileWins()
    {
        const QString key = QStringLiteral("SystemWideKey00001");
        const QString enc = EncryptWithPassphrase(QStringLiteral("987zyxwvu"), key);
        // This file has a comment line, a blank line and spaces around the first key's '='. Load
        // must skip the first two and trim the third to succeed.
        QVERIFY(WriteFile(m_systemPath,
            "# comment\n\n passphrase = " + QByteArray("987zyxwvu").toBase64() + "\ndbkey=" + enc.toLatin1() + "\n"));
        QCOMPARE(InstallSecrets::ConfigFilePath(), m_systemPath);
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY2(s.ok(), qPrintable(s.error));
        QCOMPARE(s.passphrase, QStringLiteral("987zyxwvu"));
        QCOMPARE(DecryptWithPassphrase(s.passphrase, s.encipheredKey), key);
        // Reading the system file never creates a user file.
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
    }

    void damagedFileIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row writes a user file that Load cannot use: empty, one key missing, or a
        // passphrase that is not Base64.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no dbkey") << QByteArray("passphrase=MTIzYWJjZGVm\n");
        QTest::newRow("no passphrase") << QByteArray("dbkey=abc\n");
        QTest::newRow("bad base64") << QByteArray("passphrase=***\ndbkey=abc\n");
    }
    void damagedFileIsReportedAndKept()
    {
        QFETCH(QByteArray, content);
        const QString path = InstallSecrets::UserConfigPath();
        QVERIFY(WriteFile(path, content));
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY(!s.ok());
        QVERIFY(s.passphrase.isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The damaged file is left byte for byte as written, not overwritten with fresh secrets.
        QCOMPARE(f.readAll(), content);
    }

    // A system file that is there but cannot be read still wins: the start
    // fails rather than fall back to a user file with another key. A FIFO is
    // refused without waiting for a writer.
    void unreadableSystemFileDoesNotFallBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no permission") << QStringLiteral("permission");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("a FIFO") << QStringLiteral("fifo");
        QTest::newRow("no file handle left") << QStringLiteral("handles");
    }
    void unreadableSystemFileDoesNotFallBack()
    {
        QFETCH(QString, kind);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(m_systemPath));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(m_systemPath).constData(), 0600), 0);
        else
            QVERIFY(WriteFile(m_systemPath, "passphrase=MTIzYWJjZGVm\ndbkey=x\n"));
        QCOMPARE(InstallSecrets::ConfigFilePath(), m_systemPath);

        InstallSecrets s;
        if (kind == QLatin1String("permission")) {
            // The file becomes write-only for the owner. The slot is skipped when
            // PermissionsEnforced reports it cannot make that refusal take effect.
            QVERIFY(QFile::setPermissions(m_systemPath, QFileDevice::WriteOwner));
            PermissionsEnforced enforced;
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            // Load runs inside the scope of the guard object, so the guard is in force during the
            // read.
            s = InstallSecrets::Load();
        } else if (kind == QLatin1String("handles")) {
            FileHandlesExhausted exhausted;
            QVERIFY(exhausted.active());
            s = InstallSecrets::Load();
        } else {
            s = InstallSecrets::Load();
        }
        // Owner read is given back before the checks, so a failing check does not leave an
        // unreadable file for init to remove.
        QFile::setPermissions(m_systemPath, QFileDevice::WriteOwner | QFileDevice::ReadOwner);
        QVERIFY(!s.ok());
        // missing stays false because the file exists; it only could not be read. The error names
        // the system path, and no user file appears as a fallback.
        QVERIFY(!s.missing);
        QVERIFY(s.passphrase.isEmpty());
        QVERIFY2(s.error.contains(m_systemPath), qPrintable(s.error));
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
    }

    // Where the installation has run before, a missing file is not made afresh.
    void missingFileIsMadeOnlyWhenAllowed()
    {
        // Load(false) refuses to create: it sets missing, names the user path in its error and
        // writes nothing. Load(true) then creates the file normally.
        const InstallSecrets s = InstallSecrets::Load(false);
        QVERIFY(!s.ok());
        QVERIFY(s.missing);
        QVERIFY2(s.error.contains(InstallSecrets::UserConfigPath()), qPrintable(s.error));
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));

        const InstallSecrets made = InstallSecrets::Load(true);
        QVERIFY2(made.ok(), qPrintable(made.error));
        QVERIFY(!made.missing);
        // An existing file is read either way.
        const InstallSecrets again = InstallSecrets::Load(false);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(again.encipheredKey, made.encipheredKey);
    }

    // The passphrase of an existing file only: a missing file is reported as
    // such and never made, a damaged one gives its reason, and no case hands
    // back a passphrase along with an error.
    void existingPassphrase()
    {
        // error starts non-empty so the final success case shows that ExistingPassphrase clears
        // it.
        QString error = QStringLiteral("stale");
        bool missing = false;
        QVERIFY(InstallSecrets::ExistingPassphrase(&error, &missing).isEmpty());
        QVERIFY(missing);
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));

        // A damaged system file gives no passphrase and leaves missing false. The error names the
        // system path, and no user file is made.
        QVERIFY(WriteFile(m_systemPath, "passphrase=***\ndbkey=abc\n"));
        QVERIFY(InstallSecrets::ExistingPassphrase(&error, &missing).isEmpty());
        QVERIFY(!missing);
        QVERIFY2(error.contains(m_systemPath), qPrintable(error));
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));

        const QString enc = EncryptWithPassphrase(QStringLiteral("987zyxwvu"), QStringLiteral("SystemWideKey00001"));
        QVERIFY(
            WriteFile(m_systemPath, "passphrase=" + QByteArray("987zyxwvu").toBase64() + "\ndbkey=" + enc.toLatin1()));
        // missing is preset to true to show that success resets it to false.
        missing = true;
        QCOMPARE(InstallSecrets::ExistingPassphrase(&error, &missing), QStringLiteral("987zyxwvu"));
        QVERIFY(!missing);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The missing flag is optional.
        QCOMPARE(InstallSecrets::ExistingPassphrase(&error), QStringLiteral("987zyxwvu"));
    }

    void rawDatabaseKey()
    {
        // The derived key is 32 bytes and the same for the same input, yet changes when the last
        // character changes. It is not a plain SHA-256 of the text, and it is empty for an empty
        // string.
        const QByteArray k = DeriveRawDatabaseKey(QStringLiteral("abcdefghijklmnopqr"));
        QCOMPARE(k.size(), 32);
        QCOMPARE(DeriveRawDatabaseKey(QStringLiteral("abcdefghijklmnopqr")), k);
        QVERIFY(DeriveRawDatabaseKey(QStringLiteral("abcdefghijklmnopqs")) != k);
        QVERIFY(k != QCryptographicHash::hash("abcdefghijklmnopqr", QCryptographicHash::Sha256));
        QVERIFY(DeriveRawDatabaseKey(QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstallSecrets)
#include "tst_installsecrets.moc"
