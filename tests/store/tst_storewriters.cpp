#include "store/DocumentStore.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QRegularExpression>
#include <QTest>

using namespace StoreTest;

namespace {

const QString kNo = QStringLiteral("20240115093012");
const QString kDate = QStringLiteral("2024-01-15");
const QRegularExpression kSqlTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));

} // namespace

class TestStoreWriters : public QObject, private StoreFixture {
    Q_OBJECT

private:
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_docs + name;
        [&] { QVERIFY(WriteFile(path, bytes)); }();
        return path;
    }
    QString fileWriter(const QString& document, const QString& partner = QStringLiteral("ACME"),
        const QString& hash = QString(), bool ts = false, const QString& no = kNo)
    {
        return m_store->InsertDealForFileUnderTSAOff(m_db, no, m_base, m_period, QStringLiteral("領収書"), kDate,
            QString(), partner, QString(), 10800, document, hash, ts, QString(), false);
    }
    QString folderWriter(const QString& folder, const QString& no = kNo, const QString& hash = QString())
    {
        return m_store->InsertDealForFolderUnderTSAoff(m_db, no, m_base, m_period, QStringLiteral("請求書"), kDate,
            QStringLiteral("機材"), QStringLiteral("ACME"), QString(), 5000, folder, hash, false, QString(), false);
    }
    QStringList tempItems() const { return Listing(m_store->TempFolder()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startStore());
        QVERIFY(!m_store->TempFolder().isEmpty());
    }

    void init()
    {
        QString error;
        QVERIFY2(startPeriod(&error), qPrintable(error));
    }

    void cleanup() { closePeriod(); }

    void fileWriterStoresCopyAndRow_data()
    {
        QTest::addColumn<QString>("docName");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("givenHash");
        QTest::addColumn<bool>("isUpdate");
        QTest::addColumn<QString>("no");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedPartner");
        QTest::addColumn<QString>("storedRemark");

        QTest::newRow("pdf") << "invoice.pdf"
                             << "ACME" << qint64(10800) << ""
                             << "" << false << kNo << "20240115093012_2024-01-15_ACME_10800.pdf"
                             << "ACME"
                             << "";
        QTest::newRow("no extension") << "README"
                                      << "ACME" << qint64(1) << ""
                                      << "" << false << kNo << "20240115093012_2024-01-15_ACME_1"
                                      << "ACME"
                                      << "";
        QTest::newRow("last dot only") << "report.final.pdf"
                                       << "ACME" << qint64(0) << ""
                                       << "" << false << kNo << "20240115093012_2024-01-15_ACME_0.pdf"
                                       << "ACME"
                                       << "";
        QTest::newRow("japanese partner") << "見積書.xlsx"
                                          << "株式会社テスト" << qint64(1000) << ""
                                          << "" << false << kNo << "20240115093012_2024-01-15_株式会社テスト_1000.xlsx"
                                          << "株式会社テスト"
                                          << "";
        QTest::newRow("apostrophe and line break") << "a.txt"
                                                   << "O'Neil" << qint64(5) << "one\ntwo^"
                                                   << "" << false << kNo << "20240115093012_2024-01-15_O'Neil_5.txt"
                                                   << "O^047Neil"
                                                   << "one^rtwo^136";
        QTest::newRow("given hash kept") << "b.png"
                                         << "ACME" << qint64(7) << ""
                                         << "SHA256=0000000000000000000000000000000000000000000000000000000000000000"
                                         << false << kNo << "20240115093012_2024-01-15_ACME_7.png"
                                         << "ACME"
                                         << "";
        QTest::newRow("correction row") << "c.pdf"
                                        << "ACME" << qint64(8) << ""
                                        << "" << true << "20240115093012-01"
                                        << "20240115093012-01_2024-01-15_ACME_8.pdf"
                                        << "ACME"
                                        << "";
    }

    void fileWriterStoresCopyAndRow()
    {
        QFETCH(QString, docName);
        QFETCH(QString, partner);
        QFETCH(qint64, price);
        QFETCH(QString, remark);
        QFETCH(QString, givenHash);
        QFETCH(bool, isUpdate);
        QFETCH(QString, no);
        QFETCH(QString, storedName);
        QFETCH(QString, storedPartner);
        QFETCH(QString, storedRemark);

        const QByteArray content = "document " + docName.toUtf8() + QByteArray(5000, 'x');
        const QString doc = writeFile(QStringLiteral("%1/%2").arg(m_counter).arg(docName), content);
        const QString regDate = QStringLiteral("2023-12-01 08:00:00");
        const QString result
            = m_store->InsertDealForFileUnderTSAOff(m_db, no, m_base, m_period, QStringLiteral("領収書"), kDate,
                QStringLiteral("名前"), partner, remark, price, doc, givenHash, false, regDate, isUpdate);
        QCOMPARE(result, QStringLiteral("OK"));

        QCOMPARE(storedItems(), QStringList { storedName });
        QCOMPARE(ReadFile(periodFolder() + storedName), content);
        QCOMPARE(ReadFile(doc), content); // the dropped document stays

        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        const QVariantMap& row = rows.first();
        QCOMPARE(row.value(QStringLiteral("NO")).toString(), no);
        QVERIFY(!row.value(QStringLiteral("nextNO")).isValid());
        QVERIFY(!row.value(QStringLiteral("prevNO")).isValid());
        QCOMPARE(row.value(QStringLiteral("DealType")).toString(), QStringLiteral("領収書"));
        QCOMPARE(row.value(QStringLiteral("DealDate")).toString(), kDate);
        QCOMPARE(row.value(QStringLiteral("DealName")).toString(), QStringLiteral("名前"));
        QCOMPARE(row.value(QStringLiteral("DealPartner")).toString(), storedPartner);
        QCOMPARE(row.value(QStringLiteral("DealPrice")).toLongLong(), price);
        QCOMPARE(row.value(QStringLiteral("DealRemark")).toString(), storedRemark);
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(),
            storedName.replace(QStringLiteral("'"), QStringLiteral("^047")));
        const QString expectedHash = givenHash.isEmpty() ? TestEnv::Sha256Sum(doc) : givenHash;
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), expectedHash);
        if (isUpdate) {
            QCOMPARE(row.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("UPDATE"));
            QVERIFY(kSqlTime.match(row.value(QStringLiteral("RecUpdate")).toString()).hasMatch());
            QCOMPARE(row.value(QStringLiteral("RegDate")).toString(), regDate);
        } else {
            QCOMPARE(row.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("NEW"));
            QVERIFY(!row.value(QStringLiteral("RecUpdate")).isValid());
            QVERIFY(kSqlTime.match(row.value(QStringLiteral("RegDate")).toString()).hasMatch());
        }
    }

    // The item a writer reports is the one its row names on disk: a caller whose
    // commit fails removes exactly that, and nothing else.
    void writeDealNamesThePlacedItem_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("previouslyTimeStamped");
        QTest::newRow("file") << int(StoreWriterKind::FileTsaOff) << false;
        QTest::newRow("time-stamped deal carried over") << int(StoreWriterKind::FileTsaOff) << true;
        QTest::newRow("folder") << int(StoreWriterKind::FolderTsaOff) << false;
    }

    void writeDealNamesThePlacedItem()
    {
        QFETCH(int, kind);
        QFETCH(bool, previouslyTimeStamped);
        DealFields deal = MakeDealFields(QStringLiteral("領収書"), kDate, QStringLiteral("椅子"),
            QStringLiteral("ACME"), QString(), 10800, QString(), QString(), QString());
        if (kind == int(StoreWriterKind::FolderTsaOff)) {
            deal.document = m_docs + QStringLiteral("scans");
            QVERIFY(WriteFile(deal.document + QStringLiteral("/a.txt"), "a"));
        } else if (previouslyTimeStamped) {
            const QString dealFolder = m_docs + QStringLiteral("20230101000000_2023-01-01_ACME_1");
            deal.document = dealFolder + QStringLiteral("/scan.pdf");
            QVERIFY(WriteFile(deal.document, "scan"));
            QVERIFY(WriteFile(dealFolder + QStringLiteral("/ts_scan.pdf"), "%PDF stamp"));
        } else {
            deal.document = writeFile(QStringLiteral("receipt.pdf"), "receipt");
        }

        const StoreResult result = m_store->WriteDeal(
            StoreWriterKind(kind), { m_db, kNo, m_base, m_period }, deal, previouslyTimeStamped, false);
        QVERIFY2(result.ok(), qPrintable(result.text));
        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        const QString firstPart
            = UnescapeText(rows[0].value(QStringLiteral("FilePath")).toString()).section(QLatin1Char('\\'), 0, 0);
        QCOMPARE(result.placedItem, periodFolder() + firstPart);
        QCOMPARE(storedItems(), QStringList { firstPart });
    }

    void fileWriterDuplicateNumberCopiesNothing()
    {
        const QString first = writeFile(QStringLiteral("dup1.pdf"), "first");
        const QString second = writeFile(QStringLiteral("dup2.pdf"), "second");
        QCOMPARE(fileWriter(first, QStringLiteral("ACME")), QStringLiteral("OK"));
        const QString result = fileWriter(second, QStringLiteral("Other"));
        QVERIFY2(result.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("UNIQUE")), qPrintable(result));
        QCOMPARE(storedItems(), QStringList { QStringLiteral("20240115093012_2024-01-15_ACME_10800.pdf") });
        QCOMPARE(Rows(*m_db).size(), 1);
    }

    void fileWriterVanishedDocumentLeavesNothing()
    {
        const QString result = fileWriter(m_docs + QStringLiteral("gone.pdf"));
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(storedItems().isEmpty());
        QVERIFY(Rows(*m_db).isEmpty());
    }

    void fileWriterCopyFailureLeavesNoPartialCopy()
    {
        // A recorded hash skips the digest, so the copy is the step that fails.
        const QString hash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('a'));
        QVERIFY(m_db->Begin());
        const QString result = fileWriter(m_docs + QStringLiteral("gone-too.pdf"), QStringLiteral("ACME"), hash);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(storedItems().isEmpty());
        QCOMPARE(Rows(*m_db).size(), 1); // until the caller rolls back
        QVERIFY(m_db->Rollback());
        QVERIFY(Rows(*m_db).isEmpty());
    }

    void fileWriterNeverReplacesAnExistingItem()
    {
        const QString doc = writeFile(QStringLiteral("clash.pdf"), "new content");
        const QString existing = periodFolder() + QStringLiteral("20240115093012_2024-01-15_ACME_10800.pdf");
        QVERIFY(WriteFile(existing, "earlier record"));
        const QString result = fileWriter(doc);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QCOMPARE(ReadFile(existing), QByteArray("earlier record"));
        QCOMPARE(storedItems(), QStringList { QStringLiteral("20240115093012_2024-01-15_ACME_10800.pdf") });
    }

    void fileWriterRefusesUnsafeNames_data()
    {
        QTest::addColumn<QString>("period");
        QTest::addColumn<QString>("partner");
        QTest::newRow("period climbs out") << ".."
                                           << "ACME";
        QTest::newRow("partner with slash") << ""
                                            << "A/B";
    }

    void fileWriterRefusesUnsafeNames()
    {
        QFETCH(QString, period);
        QFETCH(QString, partner);
        const QString doc = writeFile(QStringLiteral("unsafe.pdf"), "x");
        const QString result = m_store->InsertDealForFileUnderTSAOff(m_db, kNo, m_base,
            period.isEmpty() ? m_period : period, QStringLiteral("領収書"), kDate, QString(), partner, QString(), 1,
            doc, QString(), false, QString(), false);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(Rows(*m_db).isEmpty());
        QVERIFY(storedItems().isEmpty());
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("A")));
    }

    void fileWriterCarriesOverTimeStampedDealFolder()
    {
        const QString earlier = m_base + m_period + QStringLiteral("/20230101000000_2023-01-01_ACME_10800/");
        QVERIFY(WriteFile(earlier + QStringLiteral("scan.pdf"), "the document"));
        QVERIFY(WriteFile(earlier + QStringLiteral("TS_scan.pdf"), "the signed pdf"));
        const QString hash = TestEnv::Sha256Sum(earlier + QStringLiteral("scan.pdf"));
        const QString result = m_store->InsertDealForFileUnderTSAOff(m_db, QStringLiteral("20230101000000-01"), m_base,
            m_period, QStringLiteral("領収書"), kDate, QString(), QStringLiteral("ACME"), QString(), 10800,
            earlier + QStringLiteral("scan.pdf"), hash, true, QStringLiteral("2023-01-01 00:00:00"), true);
        QCOMPARE(result, QStringLiteral("OK"));
        const QString stem = QStringLiteral("20230101000000-01_2024-01-15_ACME_10800");
        QCOMPARE(Listing(periodFolder() + stem),
            (QStringList { QStringLiteral("TS_scan.pdf"), QStringLiteral("scan.pdf") }));
        QCOMPARE(ReadFile(periodFolder() + stem + QStringLiteral("/TS_scan.pdf")), QByteArray("the signed pdf"));
        QCOMPARE(Listing(earlier).size(), 2); // the earlier folder is only read
        const QVariantMap row = Rows(*m_db).first();
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(), stem + QStringLiteral("^134scan.pdf"));
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), hash);
        QVERIFY(!storedItems().join(QLatin1Char('|')).contains(QStringLiteral(".kestrovan")));
    }

    void fileWriterTimeStampedFolderTargetExists()
    {
        const QString earlier = m_docs + QStringLiteral("deal-ts/");
        QVERIFY(WriteFile(earlier + QStringLiteral("doc.pdf"), "doc"));
        QVERIFY(WriteFile(earlier + QStringLiteral("ts_doc.pdf"), "pdf"));
        const QString stem = QStringLiteral("20240115093012_2024-01-15_ACME_10800");
        QVERIFY(QDir().mkpath(periodFolder() + stem));
        const QString result = fileWriter(earlier + QStringLiteral("doc.pdf"), QStringLiteral("ACME"), QString(), true);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(Listing(periodFolder() + stem).isEmpty());
        QCOMPARE(storedItems(), QStringList { stem }); // no leftover copy beside it
    }

    void fileWriterTimeStampedFolderVanished_data()
    {
        QTest::addColumn<QString>("dealFolder");
        QTest::addColumn<bool>("pdfOnly"); // the deal folder is there, its document is not
        QTest::newRow("deal folder vanished") << "no-deal-folder" << false;
        QTest::newRow("document vanished") << "pdf-only" << true;
    }

    void fileWriterTimeStampedFolderVanished()
    {
        QFETCH(QString, dealFolder);
        QFETCH(bool, pdfOnly);
        if (pdfOnly)
            QVERIFY(WriteFile(m_docs + dealFolder + QStringLiteral("/ts_doc.pdf"), "pdf"));
        const QString hash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('b'));
        const QString result
            = fileWriter(m_docs + dealFolder + QStringLiteral("/doc.pdf"), QStringLiteral("ACME"), hash, true);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(storedItems().isEmpty());
        QCOMPARE(Rows(*m_db).size(), 1); // left to the caller's rollback
    }

    void folderWriterCorrectionRowKeepsGivenHash()
    {
        const QString folder = m_docs + QStringLiteral("corrected/");
        QVERIFY(WriteFile(folder + QStringLiteral("c.txt"), "c"));
        const QString hash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('c'));
        const QString result = m_store->InsertDealForFolderUnderTSAoff(m_db, QStringLiteral("20240115093012-02"),
            m_base, m_period, QStringLiteral("請求書"), kDate, QString(), QStringLiteral("ACME"),
            QStringLiteral("備考"), 5000, folder, hash, false, QStringLiteral("2024-01-15 09:30:12"), true);
        QCOMPARE(result, QStringLiteral("OK"));
        const QVariantMap row = Rows(*m_db).first();
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), hash);
        QCOMPARE(row.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("UPDATE"));
        QCOMPARE(row.value(QStringLiteral("RegDate")).toString(), QStringLiteral("2024-01-15 09:30:12"));
        QVERIFY(kSqlTime.match(row.value(QStringLiteral("RecUpdate")).toString()).hasMatch());
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(),
            QStringLiteral("20240115093012-02_2024-01-15_ACME_5000.zip"));
        QCOMPARE(storedItems(), QStringList { QStringLiteral("20240115093012-02_2024-01-15_ACME_5000.zip") });
    }

    void folderWriterStoresArchiveAndRow()
    {
        const QString folder = m_docs + QStringLiteral("photos.2024/");
        QVERIFY(WriteFile(folder + QStringLiteral("a.txt"), "alpha"));
        QVERIFY(WriteFile(folder + QStringLiteral("sub/写真.jpg"), QByteArray(3000, 'j')));
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));

        const QString stored = QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        QCOMPARE(storedItems(), QStringList { stored });
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), periodFolder() + stored }), 0);
        const ZipDirectory dir = ReadZipDirectory(ReadFile(periodFolder() + stored));
        QVERIFY(dir.ok);
        QCOMPARE(dir.entries.size(), 2);
        const QVariantMap row = Rows(*m_db).first();
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(), stored);
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(periodFolder() + stored));
        QCOMPARE(row.value(QStringLiteral("DealName")).toString(), QStringLiteral("機材"));
        QCOMPARE(row.value(QStringLiteral("DealPrice")).toLongLong(), qint64(5000));
        QVERIFY(tempItems().isEmpty());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("a.txt")));
    }

    void folderWriterInsertFailureRemovesArchive()
    {
        const QString folder = m_docs + QStringLiteral("dupfolder/");
        QVERIFY(WriteFile(folder + QStringLiteral("x.txt"), "x"));
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));
        const QString result = folderWriter(folder);
        QVERIFY2(result.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(result));
        QCOMPARE(storedItems().size(), 1);
        QVERIFY(tempItems().isEmpty());
        QCOMPARE(Rows(*m_db).size(), 1);
    }

    void folderWriterCompressFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder vanished") << "vanished";
        QTest::newRow("archive place taken by a folder") << "blocked";
        QTest::newRow("a file cannot be read") << "unreadable";
    }

    void folderWriterCompressFailure()
    {
        QFETCH(QString, kind);
        const QString folder = m_docs + QStringLiteral("zipfail%1").arg(m_counter);
        const QString archive = m_store->TempFolder() + QStringLiteral("zipfail%1.zip").arg(m_counter);
        if (kind != QStringLiteral("vanished"))
            QVERIFY(WriteFile(folder + QStringLiteral("/f.txt"), "f"));
        if (kind == QStringLiteral("blocked"))
            QVERIFY(QDir().mkpath(archive + QStringLiteral("/inner")));
        QString result;
        if (kind == QStringLiteral("unreadable")) {
            QVERIFY(WriteFile(folder + QStringLiteral("/g.txt"), "g"));
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/g.txt"), QFileDevice::Permissions()));
            PermissionsEnforced enforced;
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            result = folderWriter(folder);
        } else {
            result = folderWriter(folder);
        }
        QVERIFY2(result.startsWith(QStringLiteral("NG:CompressFolder Error: ")), qPrintable(result));
        QVERIFY(result.size() > QStringLiteral("NG:CompressFolder Error: ").size());
        QVERIFY(Rows(*m_db).isEmpty());
        QVERIFY(storedItems().isEmpty());
        if (kind == QStringLiteral("blocked"))
            QVERIFY(QDir(archive).removeRecursively());
        if (kind == QStringLiteral("unreadable")) {
            QVERIFY2(result.contains(QStringLiteral("g.txt")), qPrintable(result));
            // The incomplete archive stays where it was written, never in the period folder.
            QVERIFY(QFileInfo(archive).isFile());
            QVERIFY(QFile::remove(archive));
        }
    }

    void folderWriterMoveFailureRemovesArchive()
    {
        const QString folder = m_docs + QStringLiteral("movefail/");
        QVERIFY(WriteFile(folder + QStringLiteral("y.txt"), "y"));
        const QString stored = periodFolder() + QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        QVERIFY(WriteFile(stored, "earlier"));
        const QString result = folderWriter(folder);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QCOMPARE(ReadFile(stored), QByteArray("earlier"));
        QCOMPARE(storedItems().size(), 1);
        QVERIFY(tempItems().isEmpty());
        QCOMPARE(Rows(*m_db).size(), 1); // left to the caller's rollback
    }

    void folderWriterKeepsGivenHashAndStoresArchiveAsFile()
    {
        // A correction that keeps a stored archive hands it to the file writer.
        const QString folder = m_docs + QStringLiteral("kept/");
        QVERIFY(WriteFile(folder + QStringLiteral("k.txt"), "k"));
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));
        const QString archive = periodFolder() + QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        const QString hash = Rows(*m_db).first().value(QStringLiteral("Hash")).toString();
        const QString result = m_store->InsertDealForFileUnderTSAOff(m_db, QStringLiteral("20240115093012-01"), m_base,
            m_period, QStringLiteral("請求書"), kDate, QString(), QStringLiteral("ACME"), QString(), 5000, archive,
            hash, false, QStringLiteral("2024-01-15 09:30:12"), true);
        QCOMPARE(result, QStringLiteral("OK"));
        QCOMPARE(
            ReadFile(periodFolder() + QStringLiteral("20240115093012-01_2024-01-15_ACME_5000.zip")), ReadFile(archive));
        QCOMPARE(Rows(*m_db).last().value(QStringLiteral("Hash")).toString(), hash);
    }
};

QTEST_GUILESS_MAIN(TestStoreWriters)
#include "tst_storewriters.moc"
