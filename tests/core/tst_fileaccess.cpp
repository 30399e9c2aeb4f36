#include "core/FileAccess.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using FileAccess::WriteResult;
using TestEnv::FileMode;
using TestEnv::Listing;
using TestEnv::ReadFile;
using TestEnv::WriteFile;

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
        const QString path = dir.filePath(QStringLiteral("sub/target.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (before == QLatin1String("file"))
            QVERIFY(WriteFile(path, "old"));
        else if (before == QLatin1String("dangling link"))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));

        QString error;
        QCOMPARE(FileAccess::WriteFileAtomically(path, "new content", replace, &error), result);
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList(QStringLiteral("target.conf")));
        if (result == WriteResult::Written) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(ReadFile(path), QByteArray("new content"));
            QCOMPARE(FileMode(path), 0600);
            QVERIFY(!QFileInfo(path).isSymLink());
        } else {
            QVERIFY(!error.isEmpty());
            QCOMPARE(QFileInfo(path).isSymLink(), before == QLatin1String("dangling link"));
            if (before == QLatin1String("file"))
                QCOMPARE(ReadFile(path), QByteArray("old"));
        }
    }
};

QTEST_GUILESS_MAIN(TestFileAccess)
#include "tst_fileaccess.moc"
