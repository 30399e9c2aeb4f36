// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "core/PeriodFolders.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestPeriodFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }
    void eligibilityAndOpenTest();
    void markerNeverFollowsLinks();
    void markerOnLinkedPeriodFolderRefused();
    void nameClashIgnoresCase();
    void createdFoldersAreOwnerOnly();
    void namesSortIgnoringCaseStably();
    void sameBaseFolder_data();
    void sameBaseFolder();

private:
    // Holds the tree sameBaseFolder_data builds. As a member it outlives the data function, so the
    // rows' paths still exist when sameBaseFolder runs.
    QTemporaryDir m_spellings;
};

using TestEnv::WriteFile;

void TestPeriodFolders::eligibilityAndOpenTest()
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    // Period folders, one hidden folder and two folders closed by a marker of either kind. A plain
    // file and a link to 2024 are added next.
    for (const char* d : { "2024", "2023", ".hidden", "closed", "closedByFolder" })
        QVERIFY(QDir().mkpath(base + QString::fromLatin1(d)));
    QVERIFY(WriteFile(base + QStringLiteral("file.txt"), QByteArray()));
    QVERIFY(QFile::link(base + QStringLiteral("2024"), base + QStringLiteral("link")));
    QVERIFY(WriteFile(base + QStringLiteral("closed/Kestrovan.ReadOnly"), QByteArray()));
    QVERIFY(QDir().mkpath(base + QStringLiteral("closedByFolder/Kestrovan.ReadOnly")));

    // EligibleFolders lists real folders only: the hidden folder, the file and the link to 2024
    // are left out, while closed folders still count. OpenPeriodNames then drops the two with a
    // marker, whether the marker is a file or a folder.
    QStringList eligible = PeriodFolders::EligibleFolders(base);
    eligible.sort();
    QCOMPARE(eligible, (QStringList { "2023", "2024", "closed", "closedByFolder" }));
    QCOMPARE(PeriodFolders::OpenPeriodNames(base), (QStringList { "2023", "2024" }));
    QVERIFY(!PeriodFolders::IsOpen(base + QStringLiteral("closed")));

    // A dangling link named like the marker closes the period as well
    QVERIFY(QFile::link(base + QStringLiteral("nowhere"), base + QStringLiteral("2023/Kestrovan.ReadOnly")));
    QVERIFY(!PeriodFolders::IsOpen(base + QStringLiteral("2023")));
    // An empty base path yields no folders.
    QVERIFY(PeriodFolders::EligibleFolders(QString()).isEmpty());
}

void TestPeriodFolders::markerNeverFollowsLinks()
{
    QTemporaryDir dir;
    const QString period = dir.path() + QStringLiteral("/2024");
    QVERIFY(QDir().mkpath(period));
    QString error;
    // The marker is an empty regular file. A second create on an existing marker succeeds, as does
    // a remove when none is there.
    QVERIFY2(PeriodFolders::CreateReadOnlyMarker(period, &error), qPrintable(error));
    const QFileInfo marker(period + QStringLiteral("/Kestrovan.ReadOnly"));
    QVERIFY(marker.isFile());
    QCOMPARE(marker.size(), 0);
    QVERIFY(!PeriodFolders::IsOpen(period));
    QVERIFY2(PeriodFolders::CreateReadOnlyMarker(period, &error), qPrintable(error)); // already there
    QVERIFY2(PeriodFolders::RemoveReadOnlyMarker(period, &error), qPrintable(error));
    QVERIFY(PeriodFolders::IsOpen(period));
    QVERIFY2(PeriodFolders::RemoveReadOnlyMarker(period, &error), qPrintable(error)); // nothing to remove

    // A link named like the marker: creating writes nothing through it,
    // removing takes the link away and leaves its target alone
    const QString target = dir.path() + QStringLiteral("/victim.txt");
    QVERIFY(WriteFile(target, "keep me"));
    QVERIFY(QFile::link(target, period + QStringLiteral("/Kestrovan.ReadOnly")));
    // Create reports success without writing through the link, as the unchanged target shows.
    QVERIFY(PeriodFolders::CreateReadOnlyMarker(period, &error));
    QCOMPARE(TestEnv::ReadFile(target), QByteArray("keep me"));
    // Removal deletes the link itself, while its target stays in place.
    QVERIFY(PeriodFolders::RemoveReadOnlyMarker(period, &error));
    QVERIFY(!QFileInfo(period + QStringLiteral("/Kestrovan.ReadOnly")).isSymLink());
    QVERIFY(QFile::exists(target));

    // An (empty) folder of that name goes as well
    QVERIFY(QDir().mkpath(period + QStringLiteral("/Kestrovan.ReadOnly")));
    QVERIFY(PeriodFolders::RemoveReadOnlyMarker(period, &error));
    QVERIFY(!QFileInfo::exists(period + QStringLiteral("/Kestrovan.ReadOnly")));
}

void TestPeriodFolders::markerOnLinkedPeriodFolderRefused()
{
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real");
    QVERIFY(QDir().mkpath(real));
    const QString link = dir.path() + QStringLiteral("/linked");
    QVERIFY(QFile::link(real, link));
    QString error;
    // A period folder reached through a symbolic link is refused with an error, and nothing
    // appears in the real folder.
    QVERIFY(!PeriodFolders::CreateReadOnlyMarker(link, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(real + QStringLiteral("/Kestrovan.ReadOnly")));
}

void TestPeriodFolders::nameClashIgnoresCase()
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(base + QStringLiteral("FY2024")));
    // Names are compared ignoring case, and the spelling found on disk comes back, or an empty
    // string when nothing clashes. A third argument equal to the clashing folder, as in a rename,
    // is not counted.
    QCOMPARE(PeriodFolders::FindNameClash(base, QStringLiteral("fy2024")), QStringLiteral("FY2024"));
    QCOMPARE(PeriodFolders::FindNameClash(base, QStringLiteral("FY2024")), QStringLiteral("FY2024"));
    QCOMPARE(PeriodFolders::FindNameClash(base, QStringLiteral("FY2025")), QString());
    // Renaming a folder to another spelling of its own name is no clash
    QCOMPARE(PeriodFolders::FindNameClash(base, QStringLiteral("fy2024"), QStringLiteral("FY2024")), QString());
}

// A period folder and the read-only marker the program makes are owner-only,
// whatever the file mode creation mask lets through; an unsafe name or a name
// already taken makes nothing.
void TestPeriodFolders::createdFoldersAreOwnerOnly()
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    // With the mask at 0, any mode the code asks for gets through, so the 0700 and 0600 checked
    // below must come from the code itself. The old mask is restored before any check can return
    // early.
    const mode_t oldMask = ::umask(0);
    QString error;
    // The name holds non-ASCII characters, so a UTF-8 file name is covered.
    const bool made = PeriodFolders::CreatePeriodFolder(base, QStringLiteral("2024年度"), &error);
    QString markerError;
    const bool marked = made && PeriodFolders::CreateReadOnlyMarker(base + QStringLiteral("2024年度"), &markerError);
    ::umask(oldMask);
    QVERIFY2(made, qPrintable(error));
    QVERIFY2(marked, qPrintable(markerError));
    QCOMPARE(TestEnv::FileMode(base + QStringLiteral("2024年度")), 0700);
    QCOMPARE(TestEnv::FileMode(base + QStringLiteral("2024年度/Kestrovan.ReadOnly")), 0600);

    // Never over something that is there, whatever it is.
    QVERIFY(!PeriodFolders::CreatePeriodFolder(base, QStringLiteral("2024年度"), &error));
    QVERIFY2(error.contains(QStringLiteral("2024年度")), qPrintable(error));
    QVERIFY(WriteFile(base + QStringLiteral("file"), "x"));
    QVERIFY(!PeriodFolders::CreatePeriodFolder(base, QStringLiteral("file"), &error));
    QVERIFY(QFileInfo(base + QStringLiteral("file")).isFile());
    QVERIFY(!PeriodFolders::CreatePeriodFolder(base + QStringLiteral("missing/"), QStringLiteral("P"), &error));

    // Empty, dot, dot-dot, hidden names and any name with a slash or backslash are refused with an
    // error.
    for (const QString& name : { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".hidden"),
             QStringLiteral("a/b"), QStringLiteral("a\\b") }) {
        error.clear();
        QVERIFY2(!PeriodFolders::CreatePeriodFolder(base, name, &error), qPrintable(name));
        QVERIFY(!error.isEmpty());
    }
    // Only the one folder and the test's file remain, so no refused call made anything.
    QCOMPARE(TestEnv::Listing(base), (QStringList { "2024年度", "file" }));
}

// One order for every period list and menu: letter case ignored, and names
// equal but for case keep the order they came in.
void TestPeriodFolders::namesSortIgnoringCaseStably()
{
    // Case is ignored, so digits sort before letters. The three FY2024 spellings compare equal and
    // keep their input order: FY2024, fy2024, Fy2024.
    QStringList names { "b", "FY2024", "A", "fy2024", "c", "2023", "Fy2024" };
    PeriodFolders::SortPeriodNames(names);
    QCOMPARE(names, (QStringList { "2023", "A", "b", "c", "FY2024", "fy2024", "Fy2024" }));
    // Neither spelling is less than the other, and ComparePeriodNames returns 0, -1 or 1 on the
    // same case-folded comparison.
    QVERIFY(!PeriodFolders::PeriodNameLess("fy2024", "FY2024"));
    QVERIFY(!PeriodFolders::PeriodNameLess("FY2024", "fy2024"));
    QVERIFY(PeriodFolders::PeriodNameLess("a", "B"));
    QCOMPARE(PeriodFolders::ComparePeriodNames("fy2024", "FY2024"), 0);
    QCOMPARE(PeriodFolders::ComparePeriodNames("a", "B"), -1);
    QCOMPARE(PeriodFolders::ComparePeriodNames("b", "A"), 1);

    // The main window's menu lists the open periods in this order.
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    // D is closed by its marker, so the open list is a, b, C in case-insensitive order.
    for (const char* d : { "b", "C", "a", "D" })
        QVERIFY(QDir().mkpath(base + QString::fromLatin1(d)));
    QVERIFY(WriteFile(base + QStringLiteral("D/Kestrovan.ReadOnly"), QByteArray()));
    QCOMPARE(PeriodFolders::OpenPeriodNames(base), (QStringList { "a", "b", "C" }));
}

void TestPeriodFolders::sameBaseFolder_data()
{
    // "@" stands for a folder of the test's own holding A, Other (with y),
    // link -> A, ylink -> Other/y inside A, and the case twins Case and case.
    QVERIFY(m_spellings.isValid());
    const QString root = m_spellings.path();
    QVERIFY(QDir().mkpath(root + "/A/x") && QDir().mkpath(root + "/Other/y"));
    QVERIFY(QFile::link(root + "/A", root + "/link"));
    QVERIFY(QFile::link(root + "/Other/y", root + "/A/ylink"));
    QVERIFY(QDir().mkpath(root + "/Case"));
    // Where the file system folds letter case, "case" is the folder "Case".
    const bool folds = QFileInfo::exists(root + "/case");
    if (!folds)
        QVERIFY(QDir().mkpath(root + "/case"));

    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // Each row is checked in both argument orders, with "@" replaced by the temporary folder's
    // path.
    QTest::newRow("one spelling") << "@/A"
                                  << "@/A" << true;
    QTest::newRow("trailing slash") << "@/A/"
                                    << "@/A" << true;
    QTest::newRow("doubled slashes") << "@//A//"
                                     << "@/A" << true;
    QTest::newRow("x/..") << "@/A/x/.."
                          << "@/A/" << true;
    QTest::newRow("./") << "@/A/./"
                        << "@/A" << true;
    QTest::newRow("link") << "@/link/"
                          << "@/A" << true;
    QTest::newRow("link's child and the child") << "@/link/x"
                                                << "@/A/x/" << true;
    // ".." after a link leads where the system takes it: beside the link's target.
    QTest::newRow("x/.. through a link") << "@/A/ylink/.."
                                         << "@/Other" << true;
    // A purely textual cleanup of A/ylink/.. would give A. The expected false shows that the path
    // is resolved through the link.
    QTest::newRow("x/.. through a link, not lexically") << "@/A/ylink/.."
                                                        << "@/A" << false;
    QTest::newRow("another folder") << "@/Other"
                                    << "@/A" << false;
    // The expected result follows the file system: the two names are equal only where it folds
    // case.
    QTest::newRow("letter case") << "@/case"
                                 << "@/Case" << folds;
    // Missing paths are still compared: trailing slashes and a link in an existing prefix are
    // resolved. Two different missing names differ, and an existing folder never equals a missing
    // one.
    QTest::newRow("missing, trailing slash") << "@/gone/"
                                             << "@/gone" << true;
    QTest::newRow("missing under a link") << "@/link/gone"
                                          << "@/A/gone/" << true;
    QTest::newRow("missing, another") << "@/gone"
                                      << "@/gone2" << false;
    // A/gone/.. runs through a missing folder yet leads back to A.
    QTest::newRow("one missing") << "@/A"
                                 << "@/A/gone/.." << true;
    QTest::newRow("existing and missing") << "@/A"
                                          << "@/gone" << false;
    // An empty path matches nothing, not even another empty path.
    QTest::newRow("empty") << ""
                           << "@/A" << false;
    QTest::newRow("both empty") << ""
                                << "" << false;
}
void TestPeriodFolders::sameBaseFolder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Every '@' becomes the temporary folder path; each data string holds at most one.
    a.replace('@', m_spellings.path());
    b.replace('@', m_spellings.path());
    QCOMPARE(PeriodFolders::SameBaseFolder(a, b), same);
    QCOMPARE(PeriodFolders::SameBaseFolder(b, a), same);
}

QTEST_MAIN(TestPeriodFolders)
#include "tst_periodfolders.moc"
