#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "testsupport/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using TestEnv::FileMode;
using TestEnv::WriteFile;

class TestInstallSecrets : public QObject {
    Q_OBJECT
private:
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
        QFile::remove(m_systemPath);
        QFile::remove(InstallSecrets::UserConfigPath());
    }

    void userPathFollowsConfigFolder()
    {
        QCOMPARE(
            InstallSecrets::UserConfigPath(), TestEnv::Root() + QStringLiteral("/config/Kestrovan/kestrovan.conf"));
        QCOMPARE(InstallSecrets::ConfigFilePath(), InstallSecrets::UserConfigPath());
    }

    void firstLoadCreatesPrivateFile()
    {
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY2(s.ok(), qPrintable(s.error));
        const QString path = InstallSecrets::UserConfigPath();
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(FileMode(path), 0600);
        QCOMPARE(FileMode(QFileInfo(path).absolutePath()) & 077, 0);
        QVERIFY(!QFileInfo::exists(m_systemPath));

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
        QVERIFY(WriteFile(m_systemPath,
            "# comment\n\n passphrase = " + QByteArray("987zyxwvu").toBase64() + "\ndbkey=" + enc.toLatin1() + "\n"));
        QCOMPARE(InstallSecrets::ConfigFilePath(), m_systemPath);
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY2(s.ok(), qPrintable(s.error));
        QCOMPARE(s.passphrase, QStringLiteral("987zyxwvu"));
        QCOMPARE(DecryptWithPassphrase(s.passphrase, s.encipheredKey), key);
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
    }

    void damagedFileIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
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
        QCOMPARE(f.readAll(), content);
    }

    void unreadableSystemFileDoesNotFallBack()
    {
        QVERIFY(WriteFile(m_systemPath, "passphrase=MTIzYWJjZGVm\ndbkey=x\n"));
        QFile::setPermissions(m_systemPath, QFileDevice::WriteOwner);
        if (QFile(m_systemPath).open(QIODevice::ReadOnly))
            QSKIP("running with privileges that ignore file permissions");
        const InstallSecrets s = InstallSecrets::Load();
        QVERIFY(!s.ok());
        QVERIFY(!QFileInfo::exists(InstallSecrets::UserConfigPath()));
        QFile::setPermissions(m_systemPath, QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    }

    void rawDatabaseKey()
    {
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
