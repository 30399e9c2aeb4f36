/*
 * Tests two kinds of DocumentStore lookup. CheckPreviouslyTimeStampedFile tells whether a document
 * lies in a folder below the base folder that counts as a time-stamped deal folder.
 * GetFileInStoreFolder and GetSHA256inStoreFolder pick the one document in a folder that sits
 * beside its stamp PDF and give that document's path and digest. initTestCase starts the store,
 * hands it a fake UI and a database password, loads the preferences and points the BaseFolder
 * preference at the fixture's base folder. Every later test depends on that setup.
 */
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QTest>

#include <sys/stat.h>

using namespace StoreTest;

// StoreFixture is inherited privately: it supplies m_store, m_base, m_docs and m_counter.
class TestStoreLookups : public QObject, private StoreFixture {
    Q_OBJECT

private:
    // A member, so it lives as long as the store that is handed it in initTestCase.
    FakeUiServices m_ui;

    // The base folder is read from the path attribute of the BaseFolder preference node. Changing
    // that attribute is how a test moves the base, and it must set it back afterwards.
    void setBase(const QString& path)
    {
        XmlPrefClass::SetAttribute(
            m_store->XmlPref->GetNode(QStringLiteral("BaseFolder")), QStringLiteral("path"), path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startStore());
        m_store->SetUi(&m_ui);
        m_store->DbPassword = QStringLiteral("store lookup test key");
        // Preferences must load with the result 0 before the base can be set in them.
        QCOMPARE(loadPreferences(), qint64(0));
        setBase(m_base);
        // Confirms the store reads the base back from the node just written, before any lookup
        // relies on it.
        QCOMPARE(m_store->GetBaseFolderPath(), m_base);
    }

    void previouslyTimeStamped_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the root's parent of base and docs
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("document");
        QTest::addColumn<bool>("baseInUpperCase");
        QTest::addColumn<bool>("expected");
        const QStringList deal { QStringLiteral("doc.pdf"), QStringLiteral("ts_doc.pdf") };
        // A folder below P in the base holding doc.pdf and ts_doc.pdf: the document counts as
        // previously time-stamped.
        QTest::newRow("deal folder") << "base/P/deal1" << deal << "doc.pdf" << false << true;
        // z.pdf is accepted even though its stamp partner is absent and other TS_ and _ts files
        // sit beside it.
        QTest::newRow("pdf listed first")
            << "base/P/deal2"
            << QStringList { QStringLiteral("a_ts.pdf"), QStringLiteral("TS_a.pdf"), QStringLiteral("z.pdf") }
            << "z.pdf" << false << true;
        // A stored file lying directly in a period folder, with no stamp beside it, does not
        // count.
        QTest::newRow("stored file in period folder")
            << "base/P2" << QStringList { QStringLiteral("20240115093012_x.pdf") } << "20240115093012_x.pdf" << false
            << false;
        // The same deal layout under docs instead of base is refused, so the base folder is part
        // of the check.
        QTest::newRow("outside the base folder") << "docs/deal" << deal << "doc.pdf" << false << false;
        // An upper-cased base path no longer matches, so the path comparison is case-sensitive.
        QTest::newRow("base differs in case") << "base/P/deal3" << deal << "doc.pdf" << true << false;
    }

    void previouslyTimeStamped()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QString, document);
        QFETCH(bool, baseInUpperCase);
        QFETCH(bool, expected);
        // Root is the common parent of base and docs, so the data's folder column can point into
        // either.
        const QString dir = TestEnv::Root() + QLatin1Char('/') + folder + QLatin1Char('/');
        for (const QString& f : files)
            QVERIFY(WriteFile(dir + f, "x"));
        if (baseInUpperCase)
            setBase(m_base.toUpper());
        QCOMPARE(m_store->CheckPreviouslyTimeStampedFile(dir + document), expected);
        // Restores the real base for the next row. A failed QCOMPARE above returns first and would
        // leave the upper-cased base set.
        setBase(m_base);
    }

    void storeFolderLookups_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        // The expected file in every row is the one whose name, without its last extension,
        // appears after a ts_ prefix (in any case) in a .pdf that is also present. Example:
        // zeta.pdf pairs with TS_zeta.pdf.
        QTest::newRow("pdf listed first")
            << QStringList { QStringLiteral("TS_zeta.pdf"), QStringLiteral("zeta.pdf") } << "zeta.pdf";
        // Neither ts_a.pdf nor ts_b.txt has a ts_ partner of its own, so no document is found.
        QTest::newRow("no document beside ts_ items")
            << QStringList { QStringLiteral("ts_a.pdf"), QStringLiteral("ts_b.txt") } << "";
        // The stamp PDF is told by the name it shares with its document, not by the prefix alone.
        QTest::newRow("document named ts_")
            << QStringList { QStringLiteral("ts_ts_x.pdf"), QStringLiteral("ts_x.pdf") } << "ts_x.pdf";
        // a.txt is a regular file, yet z.pdf wins because ts_z.pdf pairs with it.
        QTest::newRow("document listed after another file")
            << QStringList { QStringLiteral("a.txt"), QStringLiteral("ts_z.pdf"), QStringLiteral("z.pdf") } << "z.pdf";
        // Only the last extension is dropped: the stem is photos.2024, which matches
        // ts_photos.2024.pdf.
        QTest::newRow("archive of a folder with dots") << QStringList { QStringLiteral("photos.2024.zip"),
            QStringLiteral("ts_photos.2024.pdf") } << "photos.2024.zip";
        QTest::newRow("link passed over")
            << QStringList { QStringLiteral("a.link"), QStringLiteral("b.txt"), QStringLiteral("ts_b.pdf") } << "b.txt";
        QTest::newRow("empty folder") << QStringList {} << "";
        QTest::newRow("subfolder passed over") << QStringList { QStringLiteral("a/inner.txt"), QStringLiteral("b.txt"),
            QStringLiteral("ts_b.pdf") } << "b.txt";
        QTest::newRow("pipe passed over")
            << QStringList { QStringLiteral("a.pipe"), QStringLiteral("b.txt"), QStringLiteral("ts_b.pdf") } << "b.txt";
    }

    void storeFolderLookups()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        // Each row gets its own lookup folder, so files from earlier rows never take part.
        const QString dir = m_docs + QStringLiteral("lookup%1/").arg(++m_counter);
        QVERIFY(QDir().mkpath(dir));
        for (const QString& f : files) {
            // A .pipe name becomes a FIFO, and a .link name becomes a link to a file outside the
            // folder. Neither may be picked, even when it sorts first.
            if (f.endsWith(QStringLiteral(".pipe")))
                QCOMPARE(::mkfifo(QFile::encodeName(dir + f).constData(), 0600), 0);
            else if (f.endsWith(QStringLiteral(".link")))
                QVERIFY(WriteFile(m_docs + QStringLiteral("outside.pdf"), "outside") // a link leads out of the folder
                    && QFile::link(m_docs + QStringLiteral("outside.pdf"), dir + f));
            else
                QVERIFY(WriteFile(dir + f, f.toUtf8()));
        }
        const QString found = m_store->GetFileInStoreFolder(dir);
        // Where no document is found, the lookup returns a null QString rather than the folder
        // path.
        QCOMPARE(found, expected.isEmpty() ? QString() : dir + expected);
        const QString digest = m_store->GetSHA256inStoreFolder(dir);
        // Compared with TestEnv::Sha256Sum of the expected file, so the digest lookup must pick
        // the same item as the path lookup.
        QCOMPARE(digest, expected.isEmpty() ? QString() : TestEnv::Sha256Sum(dir + expected));
    }
};

QTEST_GUILESS_MAIN(TestStoreLookups)
#include "tst_storelookups.moc"
