/*
 * Tests Resources::FolderFor, which picks the resources folder for a given executable folder. It
 * takes the program's folder under share one level above, when that exists as a folder, and the
 * source tree's resources folder in every other case. Each data row builds a layout under the
 * isolated root, sometimes with a share folder or a file in its place. The result is then compared
 * with either that folder or sourceResources().
 */
#include "core/Resources.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using TestEnv::u;

// The resources folder: share/kestrovan beside an installed or unpacked
// copy's executable folder, wherever that lies; the source tree's otherwise.
class TestResources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void folderForAnExecutable_data()
    {
        QTest::addColumn<QString>("executableFolder");
        QTest::addColumn<QString>("share"); // made as a folder, or "file:" + path made as a file
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed under usr")
            << QStringLiteral("a/usr/bin") << QStringLiteral("a/usr/share/kestrovan") << true;
        QTest::newRow("unpacked into a folder with spaces and kana")
            << u("b/パッケージ 1/usr/bin") << u("b/パッケージ 1/usr/share/kestrovan") << true;
        QTest::newRow("other prefix") << QStringLiteral("c/opt/k/bin") << QStringLiteral("c/opt/k/share/kestrovan")
                                      << true;
        QTest::newRow("no share folder") << QStringLiteral("d/build") << QString() << false;
        QTest::newRow("share of another program only")
            << QStringLiteral("e/usr/bin") << QStringLiteral("e/usr/share/other") << false;
        QTest::newRow("a file in the folder's place")
            << QStringLiteral("f/usr/bin") << QStringLiteral("file:f/usr/share/kestrovan") << false;
        // A share folder inside bin itself, rather than beside it, is not used.
        QTest::newRow("share beside, not above")
            << QStringLiteral("g/usr/bin") << QStringLiteral("g/usr/bin/share/kestrovan") << false;
    }
    void folderForAnExecutable()
    {
        QFETCH(QString, executableFolder);
        QFETCH(QString, share);
        QFETCH(bool, installed);
        const QString root = TestEnv::Root() + QStringLiteral("/layouts/");
        QVERIFY(QDir().mkpath(root + executableFolder));
        // The "file:" prefix means a regular file is made at that path, and it must not count as
        // the resources folder.
        if (share.startsWith(QStringLiteral("file:")))
            QVERIFY(TestEnv::WriteFile(root + share.mid(5), "not a folder"));
        else if (!share.isEmpty())
            QVERIFY(QDir().mkpath(root + share));

        const QString folder = Resources::FolderFor(root + executableFolder);
        QCOMPARE(folder, installed ? root + share : sourceResources());
    }

    // A run without an executable folder, and the test executables of the
    // build tree, read the source tree's resources.
    void buildTreeReadsTheSourceTree()
    {
        QCOMPARE(Resources::FolderFor(QString()), sourceResources());
        // The test executable lies in the build tree, so Folder() falls back to the source tree,
        // where TSForm.pdf must exist as a file.
        QCOMPARE(Resources::Folder(), sourceResources());
        QCOMPARE(Resources::FilePath(QStringLiteral("TSForm.pdf")), sourceResources() + QStringLiteral("/TSForm.pdf"));
        QVERIFY(QFileInfo(Resources::FilePath(QStringLiteral("TSForm.pdf"))).isFile());
    }

private:
    static QString sourceResources()
    {
        // The resources folder lies one level above the test source directory given at compile
        // time. cleanPath folds the "/.." so the string compares equal to what Resources returns.
        return QDir::cleanPath(QStringLiteral(KESTROVAN_TEST_SOURCE_DIR) + QStringLiteral("/../resources"));
    }
};

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
