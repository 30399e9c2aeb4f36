/*
 * Checks how a period name and a stored item name become a path under the base folder, and which
 * names are refused. StoredItemPath also looks at the disk, while StoredPathRule::AsText works on
 * the text alone; paths runs both on every row and requires the same path and error whenever no
 * link is involved. IsSafePathComponent is checked on its own rows, and StoreItemStem is run under
 * a non-default locale so its number must not follow the default locale. initTestCase builds a
 * real period folder, a deal folder and a sibling "outside" folder for the rows to hit.
 */
#include "core/StoredPath.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

using TestEnv::u;

class TestStoredPath : public QObject {
    Q_OBJECT
private:
    // Holds the base folder and the "outside" folder; QTemporaryDir removes it when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    // Always ends with a slash, so expected paths are built by appending a relative path to it.
    QString m_base;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::Isolate();
        QVERIFY(m_dir.isValid());
        m_base = m_dir.path() + u("/base/");
        // The period and deal folders exist on disk, so the disk check in StoredItemPath has real
        // folders to resolve for the accepted rows.
        QVERIFY(QDir().mkpath(m_base + u("2024年度/20240101120000_2024-01-01_A社_100")));
        // Gives the escape rows and the symbolic link test a real target beside the base folder
        // rather than a missing one.
        QVERIFY(QDir().mkpath(m_dir.path() + u("/outside")));
    }

    void paths_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("relative"); // under the base folder; empty = refused
        const QString p = u("2024年度");
        // Stored names separate parts with a backslash; the "deal folder" row shows "A\scan.pdf"
        // turning into "A/scan.pdf" under the period folder.
        QTest::newRow("file") << p << u("20240101120000_2024-01-01_A社_100.pdf")
                              << u("2024年度/20240101120000_2024-01-01_A社_100.pdf");
        QTest::newRow("deal folder") << p << u("20240101120000_2024-01-01_A社_100\\scan.pdf")
                                     << u("2024年度/20240101120000_2024-01-01_A社_100/scan.pdf");
        QTest::newRow("deleted item") << p << u(".20240101120000_2024-01-01_A社_100.zip")
                                      << u("2024年度/.20240101120000_2024-01-01_A社_100.zip");
        QTest::newRow("blank name") << p << u("a b.pdf") << u("2024年度/a b.pdf");
        QTest::newRow("empty") << p << QString() << QString();
        // A doubled, trailing or leading backslash leaves an empty part, and any empty part
        // refuses the whole name.
        QTest::newRow("empty part") << p << u("a\\\\b") << QString();
        QTest::newRow("trailing separator") << p << u("a\\") << QString();
        QTest::newRow("leading separator") << p << u("\\a") << QString();
        QTest::newRow("dot") << p << u(".") << QString();
        QTest::newRow("dot part") << p << u("a\\.\\b") << QString();
        QTest::newRow("dotdot") << p << u("..") << QString();
        QTest::newRow("dotdot escape") << p << u("..\\..\\outside\\x") << QString();
        // A forward slash is refused rather than taken as a separator; only the backslash splits a
        // stored name.
        QTest::newRow("slash") << p << u("a/b") << QString();
        QTest::newRow("slash escape") << p << u("../outside") << QString();
        QTest::newRow("absolute") << p << u("/etc/passwd") << QString();
        QTest::newRow("NUL") << p << (u("a") + QChar(0) + u("b")) << QString();
        // The period is a single component: empty, ".", "..", a leading dot, either separator or a
        // control character refuses it.
        QTest::newRow("period empty") << QString() << u("a.pdf") << QString();
        QTest::newRow("period dotdot") << u("..") << u("a.pdf") << QString();
        QTest::newRow("period dot") << u(".") << u("a.pdf") << QString();
        QTest::newRow("period hidden") << u(".p") << u("a.pdf") << QString();
        QTest::newRow("period slash") << u("a/b") << u("a.pdf") << QString();
        QTest::newRow("period backslash") << u("a\\b") << u("a.pdf") << QString();
        QTest::newRow("period control") << u("a\tb") << u("a.pdf") << QString();
    }
    void paths()
    {
        QFETCH(QString, period);
        QFETCH(QString, stored);
        QFETCH(QString, relative);
        const StoredPathResult r = StoredItemPath(m_base, period, stored);
        // An empty expected path means refused: the result then carries no path at all and a
        // non-empty error.
        if (relative.isEmpty()) {
            QVERIFY2(!r.ok(), qPrintable(r.path));
            QVERIFY(r.path.isEmpty());
            QVERIFY(!r.error.isEmpty());
        } else {
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(r.path, m_base + relative);
        }
        // Without a link on the way, the rule as text gives the same answer.
        const StoredPathResult text = StoredPathRule(m_base, period).AsText(stored);
        // The error text is compared as well, so both forms must fail with the same message, not
        // only both fail.
        QCOMPARE(text.path, r.path);
        QCOMPARE(text.error, r.error);
    }

    void baseWithoutSlashOrRelative()
    {
        // A base without a trailing slash gets one (the expected path is m_base plus "P/x.pdf"); a
        // relative base and an empty base are both refused.
        QCOMPARE(StoredItemPath(m_dir.path() + u("/base"), u("P"), u("x.pdf")).path, m_base + u("P/x.pdf"));
        QVERIFY(!StoredItemPath(u("base/"), u("P"), u("x.pdf")).ok());
        QVERIFY(!StoredItemPath(QString(), u("P"), u("x.pdf")).ok());
    }

    void symlinkOutOfPeriodRefused()
    {
        const QString period = m_base + u("2024年度/");
        // The link lies inside the period folder and points at the "outside" folder.
        QVERIFY(QFile::link(m_dir.path() + u("/outside"), period + u("link")));
        // Both a path through the link and the link itself are refused by the disk check.
        QVERIFY(!StoredItemPath(m_base, u("2024年度"), u("link\\x.pdf")).ok());
        QVERIFY(!StoredItemPath(m_base, u("2024年度"), u("link")).ok());
        // The rule as text does not look at the disk: the link is found out
        // only when the item is used.
        const StoredPathRule rule(m_base, u("2024年度"));
        QVERIFY(!rule.OnDisk(u("link\\x.pdf")).ok());
        // AsText only swaps separators and joins; the link stays in the path unresolved.
        QCOMPARE(rule.AsText(u("link\\x.pdf")).path, period + u("link/x.pdf"));
        QCOMPARE(rule.AsText(u("link")).path, period + u("link"));
    }

    void safeComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        // Blanks, an inner dot and non-ASCII letters are allowed; a leading dot, either slash,
        // NUL, LF and DEL are refused.
        QTest::newRow("period") << u("2024年度") << true;
        QTest::newRow("blank") << u("第 1 期") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u(".") << false;
        QTest::newRow("dotdot") << u("..") << false;
        QTest::newRow("leading dot") << u(".hidden") << false;
        QTest::newRow("inner dot") << u("a.b") << true;
        QTest::newRow("slash") << u("a/b") << false;
        QTest::newRow("backslash") << u("a\\b") << false;
        QTest::newRow("NUL") << (u("a") + QChar(0)) << false;
        QTest::newRow("LF") << u("a\nb") << false;
        QTest::newRow("DEL") << u("a\x7f") << false;
    }
    void safeComponent()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(IsSafePathComponent(name), safe);
    }

    // The store writers name an item from the price as a number.
    void storeItemStem_data()
    {
        QTest::addColumn<QString>("partner");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QString>("stem");
        // The stem joins timestamp, date, partner and price with underscores: "20240101120000",
        // "2024-01-01", "A社", 100 give "20240101120000_2024-01-01_A社_100".
        QTest::newRow("plain") << u("A社") << qint64(100) << u("20240101120000_2024-01-01_A社_100");
        QTest::newRow("thousands without separators")
            << u("A社") << qint64(1234567) << u("20240101120000_2024-01-01_A社_1234567");
        QTest::newRow("zero") << u("A社") << qint64(0) << u("20240101120000_2024-01-01_A社_0");
        QTest::newRow("negative") << u("A社") << qint64(-500) << u("20240101120000_2024-01-01_A社_-500");
        // The largest qint64 is written in full, all 19 digits, with no grouping.
        QTest::newRow("largest") << u("A社") << std::numeric_limits<qint64>::max()
                                 << u("20240101120000_2024-01-01_A社_9223372036854775807");
        // Underscores and blanks in the partner are kept as they are, so the stem cannot be split
        // back on underscores alone.
        QTest::newRow("partner with _ and blank")
            << u("A_B 商事") << qint64(5) << u("20240101120000_2024-01-01_A_B 商事_5");
        QTest::newRow("partner with apostrophe") << u("O'Neil") << qint64(5) << u("20240101120000_2024-01-01_O'Neil_5");
    }
    void storeItemStem()
    {
        QFETCH(QString, partner);
        QFETCH(qint64, price);
        QFETCH(QString, stem);
        // A locale that groups thousands and writes its own minus sign must
        // not reach the name.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
        const QString fromNumber = StoreItemStem(u("20240101120000"), u("2024-01-01"), partner, price);
        // The default is restored before the comparison, because a failing QCOMPARE returns at
        // once and would leave the locale changed for later rows.
        QLocale::setDefault(before);
        QCOMPARE(fromNumber, stem);
    }
};

QTEST_GUILESS_MAIN(TestStoredPath)
#include "tst_storedpath.moc"
