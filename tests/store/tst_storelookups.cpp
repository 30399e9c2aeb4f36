#include "core/InstallSecrets.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QTest>

#include <sys/stat.h>

using namespace StoreTest;

class TestStoreLookups : public QObject, private StoreFixture {
    Q_OBJECT

private:
    FakeUiServices m_ui;

    void setBase(const QString& path)
    {
        XmlPrefClass::SetAttribute(
            m_store->XmlPref->GetNode(QStringLiteral("BaseFolder")), QStringLiteral("path"), path);
    }
    QString newPeriod()
    {
        const QString period = QStringLiteral("期間%1").arg(++m_counter);
        [&] {
            QVERIFY(QDir().mkpath(m_base + period));
            QCOMPARE(m_store->CreateDatabaseFile(period), QStringLiteral("OK"));
        }();
        return period;
    }
    QString store(const QString& period, const QString& no, const QString& document, bool folder = false)
    {
        DbConnection db = m_store->ConnectDB(period);
        if (!db)
            return m_store->FunctionError;
        const QString result = folder
            ? m_store->InsertDealForFolderUnderTSAoff(db, no, m_base, period, QStringLiteral("領収書"),
                QStringLiteral("2024-01-15"), QString(), QStringLiteral("ACME"), QString(), 1, document, QString(),
                false, QString(), false)
            : m_store->InsertDealForFileUnderTSAOff(db, no, m_base, period, QStringLiteral("領収書"),
                QStringLiteral("2024-01-15"), QString(), QStringLiteral("ACME"), QString(), 1, document, QString(),
                false, QString(), false);
        db->Close();
        return result;
    }
    bool exec(const QString& period, const QString& sql, const QVariantList& values)
    {
        DbConnection db = m_store->ConnectDB(period);
        const bool ok = db && db->Exec(sql, values);
        if (db)
            db->Close();
        return ok;
    }
    void checkReport(const QString& called, const QString& errorStart, const QString& numbers)
    {
        QCOMPARE(m_store->FunctionCalled, called);
        if (errorStart.isEmpty())
            QCOMPARE(m_store->FunctionError, QString());
        else
            QVERIFY2(m_store->FunctionError.startsWith(errorStart), qPrintable(m_store->FunctionError));
        QCOMPARE(m_store->FunctionReturn, numbers);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startStore());
        m_store->SetUi(&m_ui);
        m_store->DbPassword = QStringLiteral("store lookup test key");
        QCOMPARE(loadPreferences(), qint64(0));
        setBase(m_base);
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
        QTest::newRow("deal folder") << "base/P/deal1" << deal << "doc.pdf" << false << true;
        QTest::newRow("pdf listed first")
            << "base/P/deal2"
            << QStringList { QStringLiteral("a_ts.pdf"), QStringLiteral("TS_a.pdf"), QStringLiteral("z.pdf") }
            << "z.pdf" << false << true;
        QTest::newRow("stored file in period folder")
            << "base/P2" << QStringList { QStringLiteral("20240115093012_x.pdf") } << "20240115093012_x.pdf" << false
            << false;
        QTest::newRow("outside the base folder") << "docs/deal" << deal << "doc.pdf" << false << false;
        QTest::newRow("base differs in case") << "base/P/deal3" << deal << "doc.pdf" << true << false;
    }

    void previouslyTimeStamped()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QString, document);
        QFETCH(bool, baseInUpperCase);
        QFETCH(bool, expected);
        const QString dir = TestEnv::Root() + QLatin1Char('/') + folder + QLatin1Char('/');
        for (const QString& f : files)
            QVERIFY(WriteFile(dir + f, "x"));
        if (baseInUpperCase)
            setBase(m_base.toUpper());
        QCOMPARE(m_store->CheckPreviouslyTimeStampedFile(dir + document), expected);
        setBase(m_base);
    }

    void storeFolderLookups_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pdf listed first")
            << QStringList { QStringLiteral("TS_zeta.pdf"), QStringLiteral("zeta.pdf") } << "zeta.pdf";
        QTest::newRow("no document beside ts_ items")
            << QStringList { QStringLiteral("ts_a.pdf"), QStringLiteral("ts_b.txt") } << "";
        // The stamp PDF is told by the name it shares with its document, not by the prefix alone.
        QTest::newRow("document named ts_")
            << QStringList { QStringLiteral("ts_ts_x.pdf"), QStringLiteral("ts_x.pdf") } << "ts_x.pdf";
        QTest::newRow("document listed after another file")
            << QStringList { QStringLiteral("a.txt"), QStringLiteral("ts_z.pdf"), QStringLiteral("z.pdf") } << "z.pdf";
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
        const QString dir = m_docs + QStringLiteral("lookup%1/").arg(++m_counter);
        QVERIFY(QDir().mkpath(dir));
        for (const QString& f : files) {
            if (f.endsWith(QStringLiteral(".pipe")))
                QCOMPARE(::mkfifo(QFile::encodeName(dir + f).constData(), 0600), 0);
            else if (f.endsWith(QStringLiteral(".link")))
                QVERIFY(WriteFile(m_docs + QStringLiteral("outside.pdf"), "outside") // a link leads out of the folder
                    && QFile::link(m_docs + QStringLiteral("outside.pdf"), dir + f));
            else
                QVERIFY(WriteFile(dir + f, f.toUtf8()));
        }
        const QString found = m_store->GetFileInStoreFolder(dir);
        QCOMPARE(found, expected.isEmpty() ? QString() : dir + expected);
        const QString digest = m_store->GetSHA256inStoreFolder(dir);
        QCOMPARE(digest, expected.isEmpty() ? QString() : TestEnv::Sha256Sum(dir + expected));
    }

    void fileCheckFindsCurrentDealsOnly()
    {
        const QString period = newPeriod();
        const QString other = newPeriod();
        const QString doc = m_docs + QStringLiteral("same.pdf");
        QVERIFY(WriteFile(doc, "the same document"));
        const QString lonely = m_docs + QStringLiteral("lonely.pdf");
        QVERIFY(WriteFile(lonely, "only in the other period"));

        QVERIFY(!m_store->CheckImageIsRegistered(doc, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QString(), QString());

        QCOMPARE(store(period, QStringLiteral("20240101000001"), doc), QStringLiteral("OK"));
        QCOMPARE(store(period, QStringLiteral("20240101000002"), doc), QStringLiteral("OK"));
        QCOMPARE(store(other, QStringLiteral("20240101000003"), lonely), QStringLiteral("OK"));
        QVERIFY(m_store->CheckImageIsRegistered(doc, period));
        checkReport(
            QStringLiteral("CheckImageIsRegistered"), QString(), QStringLiteral("20240101000001,20240101000002"));
        QVERIFY(!m_store->CheckImageIsRegistered(lonely, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QString(), QString());

        // A deleted deal and a superseded version no longer count.
        QVERIFY(exec(period, QStringLiteral("update Deals set RecStatus = ? where NO = ?"),
            { QStringLiteral("DELETE"), QStringLiteral("20240101000001") }));
        QVERIFY(exec(period, QStringLiteral("update Deals set nextNO = ? where NO = ?"),
            { QStringLiteral("20240101000002-01"), QStringLiteral("20240101000002") }));
        QVERIFY(!m_store->CheckImageIsRegistered(doc, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QString(), QString());
    }

    void fileCheckFailures()
    {
        const QString period = newPeriod();
        QVERIFY(!m_store->CheckImageIsRegistered(m_docs + QStringLiteral("missing.pdf"), period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QStringLiteral("Error: "), QString());

        const QString doc = m_docs + QStringLiteral("any.pdf");
        QVERIFY(WriteFile(doc, "any"));
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("空")));
        QVERIFY(!m_store->CheckImageIsRegistered(doc, QStringLiteral("空")));
        checkReport(QStringLiteral("ConnectDB"), QStringLiteral("Can't find\uFF1A空"), QString());
        QVERIFY(m_ui.messages.isEmpty());
    }

    void fileCheckQueryError()
    {
        // A table that ConnectDB accepts (it has Hash) but the lookup cannot run on.
        const QString period = QStringLiteral("壊れた期間");
        QString error;
        QVERIFY(QDir().mkpath(m_base + period));
        auto db = SqlDatabase::Open(
            m_base + period + QStringLiteral("/Kestrovan.db"), DeriveRawDatabaseKey(m_store->DbPassword), true, &error);
        QVERIFY2(db, qPrintable(error));
        QVERIFY(db->Exec(QStringLiteral("CREATE TABLE Deals (NO TEXT, Hash TEXT)")));
        db->Close();
        const QString doc = m_docs + QStringLiteral("q.pdf");
        QVERIFY(WriteFile(doc, "q"));
        QVERIFY(!m_store->CheckImageIsRegistered(doc, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QStringLiteral("Error: "), QString());
        QVERIFY(m_store->FunctionError.contains(QStringLiteral("nextNO")));
        QVERIFY(m_ui.messages.isEmpty());
    }

    void folderCheck()
    {
        const QString period = newPeriod();
        const QString folder = m_docs + QStringLiteral("scans");
        QVERIFY(WriteFile(folder + QStringLiteral("/p1.jpg"), QByteArray(4000, 'p')));
        QVERIFY(WriteFile(folder + QStringLiteral("/sub/p2.jpg"), "second page"));
        QVERIFY(WriteFile(m_docs + QStringLiteral("scans.zip"), "the user's own file"));
        QCOMPARE(store(period, QStringLiteral("20240202000000"), folder, true), QStringLiteral("OK"));

        // Same files under another folder name: found.
        const QString copy = m_docs + QStringLiteral("scans-copy");
        QCOMPARE(TestEnv::Run(QStringLiteral("cp"), { QStringLiteral("-a"), folder, copy }), 0);
        QVERIFY(m_store->CheckFolderIsRegistered(copy, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QString(), QStringLiteral("20240202000000"));
        QVERIFY(Listing(m_store->TempFolder()).isEmpty());
        QCOMPARE(ReadFile(m_docs + QStringLiteral("scans.zip")), QByteArray("the user's own file"));

        // The stored archive dropped as a file: found.
        const QString stored = m_base + period + QStringLiteral("/20240202000000_2024-01-15_ACME_1.zip");
        QVERIFY(m_store->CheckImageIsRegistered(stored, period));

        // One file's time changed: not found.
        QVERIFY(SetMtime(copy + QStringLiteral("/sub/p2.jpg"),
            QFileInfo(copy + QStringLiteral("/sub/p2.jpg")).lastModified().toSecsSinceEpoch() + 10));
        QVERIFY(!m_store->CheckFolderIsRegistered(copy, period));
        checkReport(QStringLiteral("CheckImageIsRegistered"), QString(), QString());
        QVERIFY(Listing(m_store->TempFolder()).isEmpty());
    }

    void folderCheckWithoutDatabase()
    {
        const QString period = QStringLiteral("空の期間");
        QVERIFY(QDir().mkpath(m_base + period));
        const QString folder = m_docs + QStringLiteral("nodb");
        QVERIFY(WriteFile(folder + QStringLiteral("/n.txt"), "n"));
        QVERIFY(!m_store->CheckFolderIsRegistered(folder, period));
        checkReport(QStringLiteral("ConnectDB"), QStringLiteral("Can't find\uFF1A空の期間"), QString());
        QVERIFY(Listing(m_store->TempFolder()).isEmpty());
        QCOMPARE(Listing(m_base + period), QStringList());
    }

    void folderCheckArchiveFailure()
    {
        const QString period = newPeriod();
        QVERIFY(!m_store->CheckFolderIsRegistered(m_docs + QStringLiteral("no-such-folder"), period));
        QCOMPARE(m_store->FunctionCalled, QStringLiteral("CheckFolderIsRegistered"));
        QCOMPARE(m_store->FunctionError, QString());
        QVERIFY2(m_store->FunctionReturn.startsWith(QStringLiteral("NG:CompressFolder Error: ")),
            qPrintable(m_store->FunctionReturn));
    }
};

QTEST_GUILESS_MAIN(TestStoreLookups)
#include "tst_storelookups.moc"
