/*
 * Tests the store's deal writers. A writer takes a dropped file or folder (a folder becomes a zip
 * archive) and places a copy in the period folder under a name made of record number, deal date,
 * partner and price; it then inserts the matching Deals row. init gives each test a fresh period
 * and database and cleanup closes them. fileWriter and folderWriter fill the fixed arguments of
 * the two insert calls. The cases cover successful stores, duplicate numbers, unsafe or
 * unrepresentable names, vanished or changing documents and full disks. They also check the order
 * of copy, row insert and placement reported through fault points, and that a refusal leaves no
 * row, item or temporary.
 */
#include "core/FaultPoints.h"
#include "core/FileAccess.h"
#include "core/StoredPath.h"
#include "store/DocumentSnapshot.h"
#include "store/DocumentStore.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/ScopedFaultHook.h"
#include "testsupport/TestEnv.h"

#include "StoreTestSupport.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>

using namespace StoreTest;

namespace {

// The record number used by most tests; every expected stored name starts with it.
const QString kNo = QStringLiteral("20240115093012");
// The deal date: the second field of each stored name.
const QString kDate = QStringLiteral("2024-01-15");
// A whole-string match for the timestamps the store fills in itself, such as RegDate of new rows
// and RecUpdate of corrections.
const QRegularExpression kSqlTime(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
// The start of a text-rule refusal. The data rows append the character that is refused after it.
const QString kRule = QStringLiteral("使用できない文字が含まれています：");

// The test's own reaction to the fault points a writer passes.
std::function<void(const char*)> g_onPoint;
// Handed to FaultPoints::SetHook as a plain function and forwards each point to g_onPoint, which
// can capture a test's locals. While g_onPoint is empty, every point passes with no effect.
void onPoint(const char* point)
{
    if (g_onPoint)
        g_onPoint(point);
}

// The same "SHA256=" plus lowercase hex form that the Hash column and TestEnv::Sha256Sum use, as
// the comparison in the large-document test requires.
QString digestOf(const QByteArray& bytes)
{
    return QStringLiteral("SHA256=")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Seeded with the fixed value 42, so every run produces the same bytes and a failure can be
// repeated.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    // Fills only whole 32-bit words, size / 4 of them. Example: for 4194305 bytes, 1048576 words
    // cover 4194304 bytes and the last byte stays uninitialized, which is why the large-document
    // test sets such tail bytes itself.
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Uses lstat, so a link reports its own inode rather than its target's. The result 0 means the
// path could not be examined.
ino_t inodeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestStoreWriters : public QObject, private StoreFixture {
    Q_OBJECT

private:
    // A failing QVERIFY returns from the function it is in, which must return void, so it runs in
    // an immediately called lambda. The failure is still recorded, but the path is returned either
    // way.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_docs + name;
        [&] { QVERIFY(WriteFile(path, bytes)); }();
        return path;
    }
    // The arguments follow InsertDealForFileUnderTSAOff's order: record number, base, period, deal
    // type, date, name, partner, remark, price, document, hash, previously time-stamped flag,
    // registration date, update flag. Price is fixed at 10800, so stored names end in _10800.
    QString fileWriter(const QString& document, const QString& partner = QStringLiteral("ACME"),
        const QString& hash = QString(), bool ts = false, const QString& no = kNo)
    {
        return m_store->InsertDealForFileUnderTSAOff(m_db, no, m_base, m_period, QStringLiteral("領収書"), kDate,
            QString(), partner, QString(), 10800, document, hash, ts, QString(), false);
    }
    // The folder counterpart of fileWriter, fixed at price 5000, so archive names end in
    // _5000.zip.
    QString folderWriter(const QString& folder, const QString& no = kNo, const QString& hash = QString())
    {
        return m_store->InsertDealForFolderUnderTSAoff(m_db, no, m_base, m_period, QStringLiteral("請求書"), kDate,
            QStringLiteral("機材"), QStringLiteral("ACME"), QString(), 5000, folder, hash, false, QString(), false);
    }
    // The store's temporary folder; a folder write must leave it empty, whether it succeeds or
    // fails.
    QStringList tempItems() const { return Listing(m_store->TempFolder()); }
    // The items of the period folder that are not hidden.
    QStringList visibleItems() const
    {
        // storedItems includes hidden names, so storedItems().size() - visibleItems().size()
        // counts hidden temporaries such as the snapshot copy folders.
        QStringList items = storedItems();
        items.removeIf([](const QString& n) { return n.startsWith(QLatin1Char('.')); });
        return items;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(startStore());
        // Writers archive folders through this temporary folder, so a store without one cannot run
        // the folder tests.
        QVERIFY(!m_store->TempFolder().isEmpty());
    }

    void init()
    {
        QString error;
        // Each test function, and each data row, starts with its own period folder and database.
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

        // The stored name is number_date_partner_price plus the document's last extension; the
        // document's own base name never appears in it.
        QTest::newRow("pdf") << "invoice.pdf"
                             << "ACME" << qint64(10800) << ""
                             << "" << false << kNo << "20240115093012_2024-01-15_ACME_10800.pdf"
                             << "ACME"
                             << "";
        // Without an extension, the stored name simply ends with the price.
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
        // On disk the name keeps the apostrophe. The row stores the partner and remark in the
        // escaped forms given in the last two columns.
        QTest::newRow("apostrophe and line break") << "a.txt"
                                                   << "O'Neil" << qint64(5) << "one\ntwo^"
                                                   << "" << false << kNo << "20240115093012_2024-01-15_O'Neil_5.txt"
                                                   << "O^047Neil"
                                                   << "one^rtwo^136";
        // A hash handed in is written to the row as given, instead of a digest of the document.
        QTest::newRow("given hash kept") << "b.png"
                                         << "ACME" << qint64(7) << ""
                                         << "SHA256=0000000000000000000000000000000000000000000000000000000000000000"
                                         << false << kNo << "20240115093012_2024-01-15_ACME_7.png"
                                         << "ACME"
                                         << "";
        // A correction's number carries a suffix, and the suffix is kept in the stored name as
        // well.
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

        // The content starts with the row's document name, so each row's bytes differ, and 5000
        // padding bytes make the file larger than a trivial one.
        const QByteArray content = "document " + docName.toUtf8() + QByteArray(5000, 'x');
        const QString doc = writeFile(QStringLiteral("%1/%2").arg(m_counter).arg(docName), content);
        // Kept only for updates: new rows get a current time matching kSqlTime instead, as the
        // branches at the end check.
        const QString regDate = QStringLiteral("2023-12-01 08:00:00");
        const QString result
            = m_store->InsertDealForFileUnderTSAOff(m_db, no, m_base, m_period, QStringLiteral("領収書"), kDate,
                QStringLiteral("名前"), partner, remark, price, doc, givenHash, false, regDate, isUpdate);
        QCOMPARE(result, QStringLiteral("OK"));

        QCOMPARE(storedItems(), QStringList { storedName });
        QCOMPARE(ReadFile(periodFolder() + storedName), content);
        // The writer copies the dropped document and leaves it in place.
        QCOMPARE(ReadFile(doc), content); // the dropped document stays

        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        const QVariantMap& row = rows.first();
        QCOMPARE(row.value(QStringLiteral("NO")).toString(), no);
        // nextNO and prevNO stay null for a row that links to no other record.
        QVERIFY(!row.value(QStringLiteral("nextNO")).isValid());
        QVERIFY(!row.value(QStringLiteral("prevNO")).isValid());
        QCOMPARE(row.value(QStringLiteral("DealType")).toString(), QStringLiteral("領収書"));
        QCOMPARE(row.value(QStringLiteral("DealDate")).toString(), kDate);
        QCOMPARE(row.value(QStringLiteral("DealName")).toString(), QStringLiteral("名前"));
        QCOMPARE(row.value(QStringLiteral("DealPartner")).toString(), storedPartner);
        QCOMPARE(row.value(QStringLiteral("DealPrice")).toLongLong(), price);
        QCOMPARE(row.value(QStringLiteral("DealRemark")).toString(), storedRemark);
        // FilePath escapes the apostrophe the same way DealPartner does; replace changes
        // storedName in place, which is harmless here because this is its last use.
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(),
            storedName.replace(QStringLiteral("'"), QStringLiteral("^047")));
        // With no hash given, the row must hold the digest of the document as TestEnv computes it.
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
        // MakeDealFields builds the same deal data that the insert calls take as separate
        // arguments; the document is set below according to the row.
        DealFields deal = MakeDealFields(QStringLiteral("領収書"), kDate, QStringLiteral("椅子"),
            QStringLiteral("ACME"), QString(), 10800, QString(), QString(), QString());
        if (kind == int(StoreWriterKind::FolderTsaOff)) {
            deal.document = m_docs + QStringLiteral("scans");
            QVERIFY(WriteFile(deal.document + QStringLiteral("/a.txt"), "a"));
        } else if (previouslyTimeStamped) {
            // An earlier deal folder holding a document and its ts_ stamp PDF. With the flag set,
            // the writer carries over the whole folder, so the placed item is a folder, not a
            // file.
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
        // In FilePath a backslash separates a carried folder from its document. The part before it
        // names the top item in the period folder, and for a plain file or archive that is the
        // whole path.
        const QString firstPart
            = UnescapeText(rows[0].value(QStringLiteral("FilePath")).toString()).section(QLatin1Char('\\'), 0, 0);
        // placedItem is the full path of exactly that item, so a caller whose commit fails can
        // remove it and nothing else.
        QCOMPARE(result.placedItem, periodFolder() + firstPart);
        QCOMPARE(storedItems(), QStringList { firstPart });
    }

    void fileWriterDuplicateNumberCopiesNothing()
    {
        const QString first = writeFile(QStringLiteral("dup1.pdf"), "first");
        const QString second = writeFile(QStringLiteral("dup2.pdf"), "second");
        QCOMPARE(fileWriter(first, QStringLiteral("ACME")), QStringLiteral("OK"));
        // The same number with another partner gives another file name, so nothing clashes on
        // disk. Only the UNIQUE constraint of the row insert refuses the second deal.
        const QString result = fileWriter(second, QStringLiteral("Other"));
        QVERIFY2(result.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("UNIQUE")), qPrintable(result));
        // The second deal's copy was removed after its row was refused.
        QCOMPARE(storedItems(), QStringList { QStringLiteral("20240115093012_2024-01-15_ACME_10800.pdf") });
        QCOMPARE(Rows(*m_db).size(), 1);
    }

    // A document that is not there leaves no row and no item, also when a
    // recorded hash needs no digest: the document is still copied before the
    // row goes in, inside the caller's transaction or without one.
    void fileWriterVanishedDocumentLeavesNothing_data()
    {
        QTest::addColumn<QString>("hash");
        QTest::addColumn<bool>("inTransaction");
        QTest::newRow("digest to form, no transaction") << QString() << false;
        QTest::newRow("hash recorded, in a transaction")
            << QStringLiteral("SHA256=") + QString(64, QLatin1Char('a')) << true;
    }

    void fileWriterVanishedDocumentLeavesNothing()
    {
        QFETCH(QString, hash);
        QFETCH(bool, inTransaction);
        // The document is never created; the counter keeps each row's name unique.
        const QString document = m_docs + QStringLiteral("gone%1.pdf").arg(++m_counter);
        // The second row runs the writer inside an open transaction, which is rolled back
        // afterwards.
        if (inTransaction)
            QVERIFY(m_db->Begin());
        const QString result = fileWriter(document, QStringLiteral("ACME"), hash);
        // Even a recorded hash, which needs no digest, does not skip the copy, and the copy fails
        // on the missing document.
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY2(result.contains(document), qPrintable(result));
        QVERIFY(storedItems().isEmpty());
        QVERIFY(Rows(*m_db).isEmpty());
        if (inTransaction)
            QVERIFY(m_db->Rollback());
    }

    // An item that already has the target name must be left byte for byte, and the writer refuses
    // rather than replace it.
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
        // A period of ".." would place the item above the base folder.
        QTest::newRow("period climbs out") << ".."
                                           << "ACME";
        // A slash in the partner would turn part of the stored name into a folder.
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
        // No folder named A was created beside the period on the way to the refusal.
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("A")));
    }

    void fileWriterCarriesOverTimeStampedDealFolder()
    {
        // An earlier deal folder inside the period folder, with an upper-case TS_ stamp PDF beside
        // the document.
        const QString earlier = m_base + m_period + QStringLiteral("/20230101000000_2023-01-01_ACME_10800/");
        QVERIFY(WriteFile(earlier + QStringLiteral("scan.pdf"), "the document"));
        QVERIFY(WriteFile(earlier + QStringLiteral("TS_scan.pdf"), "the signed pdf"));
        const QString hash = TestEnv::Sha256Sum(earlier + QStringLiteral("scan.pdf"));
        // A correction that carries the time-stamped folder over: the given hash and registration
        // date are passed with the flag and update set.
        const QString result = m_store->InsertDealForFileUnderTSAOff(m_db, QStringLiteral("20230101000000-01"), m_base,
            m_period, QStringLiteral("領収書"), kDate, QString(), QStringLiteral("ACME"), QString(), 10800,
            earlier + QStringLiteral("scan.pdf"), hash, true, QStringLiteral("2023-01-01 00:00:00"), true);
        QCOMPARE(result, QStringLiteral("OK"));
        // The carried folder gets a new name from the new number and the current deal date, not
        // the earlier folder's name.
        const QString stem = QStringLiteral("20230101000000-01_2024-01-15_ACME_10800");
        QCOMPARE(Listing(periodFolder() + stem),
            (QStringList { QStringLiteral("TS_scan.pdf"), QStringLiteral("scan.pdf") }));
        QCOMPARE(ReadFile(periodFolder() + stem + QStringLiteral("/TS_scan.pdf")), QByteArray("the signed pdf"));
        QCOMPARE(Listing(earlier).size(), 2); // the earlier folder is only read
        const QVariantMap row = Rows(*m_db).first();
        // The row names the document inside the carried folder, with the separator between folder
        // and document escaped.
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(), stem + QStringLiteral("^134scan.pdf"));
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), hash);
        // No hidden copy folder from the carry-over is left in the period folder.
        QVERIFY(!storedItems().join(QLatin1Char('|')).contains(QStringLiteral(".kestrovan")));
    }

    void fileWriterTimeStampedFolderTargetExists()
    {
        const QString earlier = m_docs + QStringLiteral("deal-ts/");
        QVERIFY(WriteFile(earlier + QStringLiteral("doc.pdf"), "doc"));
        QVERIFY(WriteFile(earlier + QStringLiteral("ts_doc.pdf"), "pdf"));
        const QString stem = QStringLiteral("20240115093012_2024-01-15_ACME_10800");
        // An empty folder already holds the carried folder's target name.
        QVERIFY(QDir().mkpath(periodFolder() + stem));
        const QString result = fileWriter(earlier + QStringLiteral("doc.pdf"), QStringLiteral("ACME"), QString(), true);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        // The refused carry-over puts nothing into the existing folder.
        QVERIFY(Listing(periodFolder() + stem).isEmpty());
        // Nothing else was left beside the existing folder either.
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
        // A hash is given, so no digest is needed; the refusal must still come from the copy.
        const QString hash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('b'));
        const QString result
            = fileWriter(m_docs + dealFolder + QStringLiteral("/doc.pdf"), QStringLiteral("ACME"), hash, true);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QVERIFY(storedItems().isEmpty());
        QVERIFY(Rows(*m_db).isEmpty()); // the copy comes before the row
    }

    void folderWriterCorrectionRowKeepsGivenHash()
    {
        const QString folder = m_docs + QStringLiteral("corrected/");
        QVERIFY(WriteFile(folder + QStringLiteral("c.txt"), "c"));
        const QString hash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('c'));
        // A folder correction: the archive is stored under the -02 number while the given hash,
        // registration date and UPDATE status go into the row.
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
        // The folder name contains a dot, yet the stored name ends in .zip and takes no extension
        // from the folder.
        const QString folder = m_docs + QStringLiteral("photos.2024/");
        QVERIFY(WriteFile(folder + QStringLiteral("a.txt"), "alpha"));
        QVERIFY(WriteFile(folder + QStringLiteral("sub/写真.jpg"), QByteArray(3000, 'j')));
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));

        const QString stored = QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        QCOMPARE(storedItems(), QStringList { stored });
        // unzip -tq tests the archive's integrity, and exit code 0 means it passed.
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), periodFolder() + stored }), 0);
        const ZipDirectory dir = ReadZipDirectory(ReadFile(periodFolder() + stored));
        QVERIFY(dir.ok);
        // One entry for each of the two files, the one in sub included.
        QCOMPARE(dir.entries.size(), 2);
        const QVariantMap row = Rows(*m_db).first();
        QCOMPARE(row.value(QStringLiteral("FilePath")).toString(), stored);
        // The Hash column holds the digest of the stored archive, not of the folder's files.
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(periodFolder() + stored));
        QCOMPARE(row.value(QStringLiteral("DealName")).toString(), QStringLiteral("機材"));
        QCOMPARE(row.value(QStringLiteral("DealPrice")).toLongLong(), qint64(5000));
        QVERIFY(tempItems().isEmpty());
        // The source folder is only read, never removed.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("a.txt")));
    }

    void folderWriterInsertFailureRemovesArchive()
    {
        const QString folder = m_docs + QStringLiteral("dupfolder/");
        QVERIFY(WriteFile(folder + QStringLiteral("x.txt"), "x"));
        // The first write succeeds and occupies the record number.
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));
        // The same record number for another partner: only the row insert can refuse it.
        const QString result
            = m_store->InsertDealForFolderUnderTSAoff(m_db, kNo, m_base, m_period, QStringLiteral("請求書"), kDate,
                QString(), QStringLiteral("Other"), QString(), 5000, folder, QString(), false, QString(), false);
        // The second archive is built and then refused at the insert; it must not stay in the
        // period folder or the temporary folder.
        QVERIFY2(result.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(result));
        QCOMPARE(storedItems().size(), 1);
        QVERIFY(tempItems().isEmpty());
        QCOMPARE(Rows(*m_db).size(), 1);
    }

    void folderWriterCompressFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder vanished") << "vanished";
        QTest::newRow("a symbolic link to a folder") << "link";
        QTest::newRow("a file cannot be read") << "unreadable";
    }

    void folderWriterCompressFailure()
    {
        QFETCH(QString, kind);
        const QString folder = m_docs + QStringLiteral("zipfail%1").arg(m_counter);
        if (kind != QStringLiteral("vanished"))
            QVERIFY(WriteFile(folder + QStringLiteral("/f.txt"), "f"));
        if (kind == QStringLiteral("link")) {
            // The real folder moves aside and a link to it takes its name, so the writer is handed
            // a link to a folder.
            QVERIFY(QDir().rename(folder, folder + QStringLiteral("-target")));
            QVERIFY(QFile::link(folder + QStringLiteral("-target"), folder));
        }
        QString result;
        if (kind == QStringLiteral("unreadable")) {
            QVERIFY(WriteFile(folder + QStringLiteral("/g.txt"), "g"));
            // g.txt loses every permission, so reading it fails, provided the permission checks
            // are enforced.
            QVERIFY(QFile::setPermissions(folder + QStringLiteral("/g.txt"), QFileDevice::Permissions()));
            PermissionsEnforced enforced;
            // Without enforced permissions the unreadable file could be read and the row could not
            // fail as intended, so it is skipped.
            if (!enforced.active())
                QSKIP("permissions cannot be enforced");
            result = folderWriter(folder);
        } else {
            result = folderWriter(folder);
        }
        QVERIFY2(result.startsWith(QStringLiteral("NG:CompressFolder Error: ")), qPrintable(result));
        // The refusal carries a reason after the prefix, not just the prefix.
        QVERIFY(result.size() > QStringLiteral("NG:CompressFolder Error: ").size());
        QVERIFY(Rows(*m_db).isEmpty());
        // Nothing is left, no partial archive either.
        QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(QLatin1Char(','))));
        QVERIFY(tempItems().isEmpty());
        if (kind == QStringLiteral("unreadable"))
            QVERIFY2(result.contains(QStringLiteral("g.txt")), qPrintable(result));
    }

    void folderWriterMoveFailureRemovesArchive()
    {
        const QString folder = m_docs + QStringLiteral("movefail/");
        QVERIFY(WriteFile(folder + QStringLiteral("y.txt"), "y"));
        const QString stored = periodFolder() + QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        // A file already has the archive's stored name, so placing the archive is refused.
        QVERIFY(WriteFile(stored, "earlier"));
        const QString result = folderWriter(folder);
        QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ")), qPrintable(result));
        QCOMPARE(ReadFile(stored), QByteArray("earlier"));
        QCOMPARE(storedItems().size(), 1);
        QVERIFY(tempItems().isEmpty());
        // The row goes in before the archive is placed, so here it stays; removing it is the
        // caller's rollback.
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
        // The stored archive and its recorded hash go to the file writer as a document; the new
        // item keeps the .zip extension and the hash.
        const QString result = m_store->InsertDealForFileUnderTSAOff(m_db, QStringLiteral("20240115093012-01"), m_base,
            m_period, QStringLiteral("請求書"), kDate, QString(), QStringLiteral("ACME"), QString(), 5000, archive,
            hash, false, QStringLiteral("2024-01-15 09:30:12"), true);
        QCOMPARE(result, QStringLiteral("OK"));
        QCOMPARE(
            ReadFile(periodFolder() + QStringLiteral("20240115093012-01_2024-01-15_ACME_5000.zip")), ReadFile(archive));
        QCOMPARE(Rows(*m_db).last().value(QStringLiteral("Hash")).toString(), hash);
    }
    // Every name part that goes into FilePath passes the text rule (its twins
    // mapped on disk and in the row alike), and the row leads to the item.
    void storedNamesRoundTrip_data()
    {
        QTest::addColumn<QString>("docName");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<QString>("refusal"); // the start of the refusal; empty: stored
        QTest::addColumn<QString>("suffix"); // how the stored item's name ends
        const QString emoji = QStringLiteral("\U0001F600");
        // A refused character in the extension ends up in the message right after the rule text.
        QTest::newRow("line feed in the extension")
            << QStringLiteral("a.p\nf") << QStringLiteral("ACME") << kRule + QLatin1Char('\n') << QString();
        QTest::newRow("control character in the extension")
            << QStringLiteral("a.p\x01") << QStringLiteral("ACME") << kRule + QChar(1) << QString();
        QTest::newRow("emoji in the extension")
            << QStringLiteral("a.") + emoji << QStringLiteral("ACME") << kRule + emoji << QString();
        QTest::newRow("Hangul in the extension")
            << QStringLiteral("a.\uD55C") << QStringLiteral("ACME") << kRule + QStringLiteral("\uD55C") << QString();
        QTest::newRow("backslash in the extension")
            << QStringLiteral("a.b\\c") << QStringLiteral("ACME") << kRule + QLatin1Char('\\') << QString();
        // The wave dash is accepted, and on disk it is stored as the full-width tilde.
        QTest::newRow("wave dash in the extension")
            << QStringLiteral("a.\u301C") << QStringLiteral("ACME") << QString() << QStringLiteral("_10800.\uFF5E");
        // The document's base name is not part of the stored name, so a line feed there is never
        // checked.
        QTest::newRow("line feed in the name only")
            << QStringLiteral("a\nb.pdf") << QStringLiteral("ACME") << QString() << QStringLiteral("_10800.pdf");
        // 80 hiragana take 240 bytes in UTF-8, yet they are accepted because only the extension
        // enters the stored name.
        QTest::newRow("240-byte stem") << QString(80, QChar(0x3042)) + QStringLiteral(".pdf") << QStringLiteral("ACME")
                                       << QString() << QStringLiteral("_10800.pdf");
        // The prefix "20240115093012_2024-01-15_ACME_10800." takes 37 bytes, and with 240
        // extension bytes that makes 277, more than the usual 255-byte limit for a file name.
        QTest::newRow("extension too long for the file system")
            << QStringLiteral("x.") + QString(240, QLatin1Char('e')) << QStringLiteral("ACME")
            << QStringLiteral("File name too long: ") << QString();
        QTest::newRow("wave dash in the partner") << QStringLiteral("p.pdf") << QStringLiteral("A\u301CB") << QString()
                                                  << QStringLiteral("_A\uFF5EB_10800.pdf");
        // A character the rule refuses in the partner is reported like one in the extension.
        QTest::newRow("emoji in the partner")
            << QStringLiteral("p.pdf") << QStringLiteral("A") + emoji << kRule + emoji << QString();
    }

    void storedNamesRoundTrip()
    {
        QFETCH(QString, docName);
        QFETCH(QString, partner);
        QFETCH(QString, refusal);
        QFETCH(QString, suffix);
        // The content depends on the row, so the digest check shows that the stored item holds
        // this document's bytes.
        const QByteArray content = "bytes of " + docName.toUtf8();
        // Each row gets its own folder, so the document name can be anything the test chose.
        const QString doc = writeFile(QStringLiteral("names%1/").arg(m_counter) + docName, content);
        const QString result = fileWriter(doc, partner);
        if (!refusal.isEmpty()) {
            QVERIFY2(result.startsWith(QStringLiteral("NG:CopyTo Error: ") + refusal), qPrintable(result));
            QVERIFY(Rows(*m_db).isEmpty());
            QVERIFY(storedItems().isEmpty());
            return;
        }
        QCOMPARE(result, QStringLiteral("OK"));
        const QVariantMap row = Rows(*m_db).first();
        const QString filePath = UnescapeText(row.value(QStringLiteral("FilePath")).toString());
        // Resolves the row's FilePath against base and period. Success shows the row leads to a
        // real item inside the period.
        const StoredPathResult placed = StoredItemPath(m_base, m_period, filePath);
        QVERIFY2(placed.ok(), qPrintable(placed.error));
        QCOMPARE(storedItems(), QStringList { filePath });
        QVERIFY2(filePath.endsWith(suffix), qPrintable(filePath));
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), digestOf(content));
        QCOMPARE(TestEnv::Sha256Sum(placed.path), digestOf(content));
        // The partner in the row is the partner in the name.
        QVERIFY(filePath.contains(
            QLatin1Char('_') + UnescapeText(row.value(QStringLiteral("DealPartner")).toString()) + QLatin1Char('_')));
    }

    // What the writers create is owner-only: stored files and archives 0600,
    // a carried-over deal folder 0700 with 0600 files.
    void storedItemsAreOwnerOnly()
    {
        const QString doc = writeFile(QStringLiteral("open.pdf"), "readable by all");
        // Qt flags for read and write by the owner, and read by group and others, so the source is
        // open to all while its stored copy must still be 0600.
        QVERIFY(QFile::setPermissions(doc, QFileDevice::Permissions(0x6644)));
        QCOMPARE(fileWriter(doc), QStringLiteral("OK"));
        QCOMPARE(TestEnv::FileMode(periodFolder() + QStringLiteral("20240115093012_2024-01-15_ACME_10800.pdf")), 0600);

        const QString folder = m_docs + QStringLiteral("open-folder");
        QVERIFY(WriteFile(folder + QStringLiteral("/a.txt"), "a"));
        // A second number, so the archive's name does not clash with the file stored just before.
        QCOMPARE(folderWriter(folder, QStringLiteral("20240115093013")), QStringLiteral("OK"));
        QCOMPARE(TestEnv::FileMode(periodFolder() + QStringLiteral("20240115093013_2024-01-15_ACME_5000.zip")), 0600);

        const QString earlier = m_docs + QStringLiteral("20230101000000_2023-01-01_ACME_1/");
        QVERIFY(WriteFile(earlier + QStringLiteral("scan.pdf"), "scan"));
        QVERIFY(WriteFile(earlier + QStringLiteral("ts_scan.pdf"), "stamp"));
        // A source deal folder open to group and others; the carried folder must still be 0700.
        QVERIFY(QFile::setPermissions(earlier, QFileDevice::Permissions(0x7755)));
        QCOMPARE(fileWriter(earlier + QStringLiteral("scan.pdf"), QStringLiteral("ACME"), QString(), true,
                     QStringLiteral("20240115093014")),
            QStringLiteral("OK"));
        const QString carried = periodFolder() + QStringLiteral("20240115093014_2024-01-15_ACME_10800/");
        QCOMPARE(TestEnv::FileMode(carried), 0700);
        QCOMPARE(TestEnv::FileMode(carried + QStringLiteral("scan.pdf")), 0600);
        QCOMPARE(TestEnv::FileMode(carried + QStringLiteral("ts_scan.pdf")), 0600);
        // The hidden copy folders used on the way are all gone.
        QCOMPARE(visibleItems().size(), storedItems().size()); // no temporary left
    }

    // A folder whose name fits as a stored name is never refused because of
    // the name of an archive made on the way.
    void folderWithLongNameStored()
    {
        // A name of 253 bytes: the folder's name with ".zip" added would need 257 bytes, past the
        // usual 255-byte limit, while the stored name does not depend on it.
        const QString folder = m_docs + QString(253, QLatin1Char('f'));
        QVERIFY(WriteFile(folder + QStringLiteral("/a.txt"), "alpha"));
        QCOMPARE(folderWriter(folder), QStringLiteral("OK"));
        const QString stored = QStringLiteral("20240115093012_2024-01-15_ACME_5000.zip");
        QCOMPARE(storedItems(), QStringList { stored });
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-tq"), periodFolder() + stored }), 0);
        // The duplicate check's own archive, too.
        DocumentSnapshot snapshot;
        QString error;
        // The duplicate check archives the same folder, and the digest equal to the stored
        // archive's shows that both archives hold the same bytes.
        QVERIFY2(DocumentSnapshots::Take(folder, true, QDir::cleanPath(periodFolder()), &snapshot, &error),
            qPrintable(error));
        const SnapshotKeeper keeper(snapshot);
        QCOMPARE(snapshot.digest, TestEnv::Sha256Sum(periodFolder() + stored));
    }

    // The copy the duplicate check made is what is stored: renamed into place,
    // not read or copied again, with the digest formed while it was copied.
    void preparedSnapshotIsPlaced_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void preparedSnapshotIsPlaced()
    {
        QFETCH(bool, folder);
        DealFields deal = MakeDealFields(QStringLiteral("領収書"), kDate, QString(), QStringLiteral("ACME"), QString(),
            10800, QString(), QString(), QString());
        if (folder) {
            // A folder and a file of 100000 random bytes each, large enough that an accidental
            // second read would be costly to miss.
            deal.document = m_docs + QStringLiteral("prepared%1").arg(m_counter);
            QVERIFY(WriteFile(deal.document + QStringLiteral("/a.bin"), randomBytes(100000)));
        } else {
            deal.document = writeFile(QStringLiteral("prepared%1.pdf").arg(m_counter), randomBytes(100000));
        }
        QString error;
        // The snapshot is made in the period folder, so the writer can later rename it into place
        // within one file system.
        QVERIFY2(
            DocumentSnapshots::Take(deal.document, folder, QDir::cleanPath(periodFolder()), &deal.snapshot, &error),
            qPrintable(error));
        // The copy lives in a hidden folder with this prefix; visibleItems leaves it out.
        QVERIFY(QFileInfo(deal.snapshot.folder).fileName().startsWith(QStringLiteral(".kestrovan-copy-")));
        QCOMPARE(TestEnv::FileMode(deal.snapshot.folder), 0700);
        QCOMPARE(TestEnv::FileMode(deal.snapshot.item), 0600);
        QCOMPARE(deal.snapshot.digest, TestEnv::Sha256Sum(deal.snapshot.item));
        // The inode of the copy; the same inode on the placed item proves it was renamed, not
        // copied again.
        const ino_t copied = inodeOf(deal.snapshot.item);

        const StoreResult result
            = m_store->WriteDeal(folder ? StoreWriterKind::FolderTsaOff : StoreWriterKind::FileTsaOff,
                { m_db, kNo, m_base, m_period }, deal, false, false);
        QVERIFY2(result.ok(), qPrintable(result.text));
        QCOMPARE(inodeOf(result.placedItem), copied);
        // The row takes the digest formed while the snapshot was copied.
        QCOMPARE(Rows(*m_db).first().value(QStringLiteral("Hash")).toString(), deal.snapshot.digest);
        QCOMPARE(storedItems(), QStringList { QFileInfo(result.placedItem).fileName() });
    }

    // A document that is not what was copied any more is refused before
    // anything is placed, and the copy goes.
    void changedDocumentIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("appended to") << "append";
        QTest::newRow("swapped for a symbolic link") << "link";
        QTest::newRow("replaced by a file of the same size") << "replace";
        QTest::newRow("removed") << "remove";
        QTest::newRow("folder swapped for a symbolic link") << "folder link";
    }

    void changedDocumentIsRefused()
    {
        QFETCH(QString, change);
        // Only the "folder link" row works on a folder; every other row changes a file.
        const bool folder = change.startsWith(QStringLiteral("folder"));
        const QString document = m_docs + QStringLiteral("changing%1").arg(m_counter);
        const QString other = m_docs + QStringLiteral("other%1").arg(m_counter);
        if (folder) {
            QVERIFY(WriteFile(document + QStringLiteral("/a.txt"), "original"));
            QVERIFY(WriteFile(other + QStringLiteral("/a.txt"), "swapped in"));
        } else {
            QVERIFY(WriteFile(document, "original"));
            // "swapped!" has the same 8 bytes as "original", so the replace row keeps the size and
            // only a content or identity check can see the change.
            QVERIFY(WriteFile(other, "swapped!"));
        }
        DealFields deal = MakeDealFields(QStringLiteral("領収書"), kDate, QString(), QStringLiteral("ACME"), QString(),
            1, document, QString(), QString());
        QString error;
        QVERIFY2(DocumentSnapshots::Take(document, folder, QDir::cleanPath(periodFolder()), &deal.snapshot, &error),
            qPrintable(error));

        // Every change happens after the snapshot and before WriteDeal, the gap that the writer
        // must detect.
        if (change == QStringLiteral("append")) {
            QFile f(document);
            QVERIFY(f.open(QIODevice::Append));
            QVERIFY(f.write(" and more") > 0);
        } else if (change == QStringLiteral("link") || change == QStringLiteral("folder link")) {
            QVERIFY(folder ? QDir(document).removeRecursively() : QFile::remove(document));
            QVERIFY(QFile::link(other, document));
        } else if (change == QStringLiteral("replace")) {
            QVERIFY(QFile::remove(document));
            QVERIFY(QFile::rename(other, document));
        } else {
            QVERIFY(QFile::remove(document));
        }

        const StoreResult result
            = m_store->WriteDeal(folder ? StoreWriterKind::FolderTsaOff : StoreWriterKind::FileTsaOff,
                { m_db, kNo, m_base, m_period }, deal, false, false);
        // The refusal text is exactly what ChangedText builds for this document.
        QCOMPARE(result.text, DocumentSnapshots::ChangedText(document));
        QVERIFY(result.text.startsWith(QStringLiteral("NG:CopyTo Error: the document changed during registration: ")));
        QVERIFY(Rows(*m_db).isEmpty());
        // Even the hidden snapshot copy is removed.
        QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(QLatin1Char(','))));
    }

    // A document is copied in chunks of 4 MiB; past one chunk the digest is
    // formed on a thread of its own while the next chunk is read. Whatever the
    // size, the stored item holds the document's bytes and the row the digest
    // of those bytes, as tools of their own compute it.
    void largeDocumentKeepsItsBytesAndDigest_data()
    {
        // 4 MiB, that is 4194304 bytes.
        constexpr qsizetype chunk = qsizetype(4) << 20;
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("inChunks");
        // Exactly one chunk is copied with a single read, so the thread for the digest is not
        // needed.
        QTest::newRow("one chunk") << chunk << false;
        QTest::newRow("one chunk and one byte") << chunk + 1 << true;
        QTest::newRow("two chunks and one byte") << 2 * chunk + 1 << true;
        // More chunks than the copy keeps in flight, past the size where room
        // is reserved first and several write-back steps.
        QTest::newRow("many chunks") << 17 * chunk + 4099 << true;
    }

    void largeDocumentKeepsItsBytesAndDigest()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, inChunks);
        // Not a multiple of four: the last bytes are set apart from the random words.
        QByteArray content = randomBytes(size);
        // Starts at the size rounded down to whole words. Example: 17 * chunk + 4099 leaves 3
        // bytes after the last whole word, and they get a pattern derived from their index.
        for (qsizetype i = size / 4 * 4; i < size; ++i)
            content[i] = char(0xA5 ^ i);
        const QString document = writeFile(QStringLiteral("large%1.bin").arg(++m_counter), content);
        // A digest from outside the store, checked first against digestOf so both describe the
        // same bytes.
        const QString independent = TestEnv::Sha256Sum(document);
        QCOMPARE(independent, digestOf(content));

        int reads = 0;
        // Counts the chunk reads the copy reports; the hook is removed when the test returns.
        const ScopedFaultHook hook([&](const char* point) {
            if (QByteArray(point) == "copy.chunk-read")
                ++reads;
        });
        QCOMPARE(fileWriter(document), QStringLiteral("OK"));
        // More than one read must happen exactly for the rows past one chunk.
        QCOMPARE(reads > 1, inChunks);

        const QString stored = QStringLiteral("20240115093012_2024-01-15_ACME_10800.bin");
        QCOMPARE(storedItems(), QStringList { stored });
        QVERIFY(ReadFile(periodFolder() + stored) == content);
        QCOMPARE(TestEnv::Sha256Sum(periodFolder() + stored), independent);
        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("Hash")).toString(), independent);
    }

    // A document that changes, or cannot be read any more, while its later
    // chunks are still being copied is refused with a message naming it; no row
    // and no item (nor a temporary of the copy) stays, so nothing is stored
    // under a digest of bytes the document never held as a whole. The copy
    // itself refuses it, and so does the writer that makes the copy.
    void documentChangingDuringCopyIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expectedStart");
        const QString changed = QStringLiteral("NG:CopyTo Error: the document changed during registration: ");
        QTest::newRow("later bytes rewritten, same size") << "rewrite" << changed;
        QTest::newRow("cut short") << "truncate" << changed;
        QTest::newRow("grown") << "append" << changed;
        QTest::newRow("read fails") << "read error" << QStringLiteral("NG:CopyTo Error: ");
    }

    void documentChangingDuringCopyIsRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, expectedStart);
        constexpr qsizetype chunk = qsizetype(4) << 20;
        QString document;
        int reads = 0;
        bool done = false;
        QString failure;
        // Acts once, at the first chunk read, so the document changes while its later chunks are
        // still to be read.
        const ScopedFaultHook hook([&](const char* point) {
            if (QByteArray(point) != "copy.chunk-read" || ++reads != 1)
                return;
            if (change == QStringLiteral("read error")) {
                // The open document's descriptor now stands for a folder, which
                // refuses to be read: a read error in the middle of the copy.
                const QByteArray target = QFile::encodeName(QFileInfo(document).canonicalFilePath());
                const int folder = ::open(QFile::encodeName(m_docs).constData(), O_RDONLY | O_DIRECTORY);
                const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
                for (const QString& fd : fds) {
                    char link[4096];
                    const QByteArray path = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
                    const ssize_t n = ::readlink(path.constData(), link, sizeof link);
                    // dup2 makes the descriptor of the open document refer to the docs folder, so
                    // the copy's next read on it fails.
                    if (n > 0 && QByteArray(link, n) == target && folder >= 0 && ::dup2(folder, fd.toInt()) >= 0)
                        done = true;
                }
                if (folder >= 0)
                    ::close(folder);
                return;
            }
            QFile f(document);
            if (!f.open(change == QStringLiteral("append") ? QIODevice::Append : QIODevice::ReadWrite)) {
                failure = f.errorString();
                return;
            }
            if (change == QStringLiteral("truncate"))
                done = f.resize(chunk + chunk / 2);
            else if (change == QStringLiteral("append"))
                done = f.write("more") == 4;
            else
                done = f.seek(2 * chunk + 10) && f.write("rewritten") == 9;
        });
        // First the snapshot copy alone, then the whole file writer, each on a fresh document of 3
        // chunks plus 1000 bytes.
        for (const bool copyOnly : { true, false }) {
            document
                = writeFile(QStringLiteral("changing-large%1.bin").arg(++m_counter), randomBytes(3 * chunk + 1000));
            // A past modification time, so that a change made within the same
            // clock tick as the writing of the document still shows.
            const timespec past[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
            // Both the access and modification times are set to the same fixed past second.
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(document).constData(), past, 0) == 0);
            reads = 0;
            done = false;

            QString result;
            if (copyOnly) {
                DocumentSnapshot snapshot;
                QVERIFY(!DocumentSnapshots::Take(document, false, QDir::cleanPath(periodFolder()), &snapshot, &result));
                // A refused snapshot leaves its fields empty, so nothing can point at the removed
                // copy.
                QVERIFY(snapshot.folder.isEmpty() && snapshot.digest.isEmpty());
            } else {
                result = fileWriter(document);
            }
            // done shows that the change really happened; otherwise failure holds the reason it
            // could not be made.
            QVERIFY2(done, qPrintable(failure));
            QVERIFY2(result.startsWith(expectedStart), qPrintable(result));
            QVERIFY2(result.contains(document), qPrintable(result));
            QVERIFY(Rows(*m_db).isEmpty());
            QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(QLatin1Char(','))));
        }
    }

    // The writers' steps in their order: the copy, then the row, and only
    // then the visible item.
    void faultPointsMarkTheOrder_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void faultPointsMarkTheOrder()
    {
        QFETCH(bool, folder);
        QString document;
        if (folder) {
            document = m_docs + QStringLiteral("ordered%1").arg(m_counter);
            QVERIFY(WriteFile(document + QStringLiteral("/a.txt"), "a"));
        } else {
            document = writeFile(QStringLiteral("ordered%1.pdf").arg(m_counter), "ordered");
        }
        QStringList reached;
        g_onPoint = [&](const char* point) {
            // Only the writer's own points; the database has points of its own.
            if (!QByteArrayList { "snapshot.copied", "row.inserted", "item.placed" }.contains(point))
                return;
            // Records the counts at each point: the hidden count is the number of stored items
            // minus the visible ones.
            reached << QStringLiteral("%1 visible=%2 rows=%3 hidden=%4")
                           .arg(QString::fromLatin1(point))
                           .arg(visibleItems().size())
                           .arg(Rows(*m_db).size())
                           .arg(storedItems().size() - visibleItems().size());
        };
        FaultPoints::SetHook(&onPoint);
        // Removes the hook even when a failed check returns early, so later tests do not call into
        // this test's locals.
        const auto unhook = qScopeGuard([] {
            FaultPoints::SetHook(nullptr);
            g_onPoint = nullptr;
        });
        QCOMPARE(folder ? folderWriter(document) : fileWriter(document), QStringLiteral("OK"));
        // At the copy, only the hidden copy exists. After the insert, the row exists but the item
        // is still hidden. Only at placement does the item become visible and the hidden copy
        // disappear.
        QCOMPARE(reached,
            (QStringList { QStringLiteral("snapshot.copied visible=0 rows=0 hidden=1"),
                QStringLiteral("row.inserted visible=0 rows=1 hidden=1"),
                QStringLiteral("item.placed visible=1 rows=1 hidden=0") }));
    }

    // A full disk: the refusal names the target (the period folder), not the
    // document, and nothing is left. The period folder is a small tmpfs; where
    // mounting is not permitted a file size limit makes the writes fail instead.
    void fullDiskNamesTheTarget_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void fullDiskNamesTheTarget()
    {
        QFETCH(bool, folder);
        // Closes the period that init opened and switches to a new one, so the mount covers a
        // fresh, empty folder.
        closePeriod();
        m_period = QStringLiteral("full%1").arg(++m_counter);
        QVERIFY(QDir().mkpath(periodFolder()));
        const QString document
            = m_docs + QStringLiteral("large%1").arg(m_counter) + (folder ? QString() : QStringLiteral(".bin"));
        // 4 MiB of data against a 2 MiB mount or file size limit, so the write cannot complete.
        QVERIFY(WriteFile(folder ? document + QStringLiteral("/large.bin") : document, randomBytes(4 << 20)));

        const MountedTmpfs tmpfs(QFile::encodeName(QDir::cleanPath(periodFolder())).constData(), "2m");
        const bool mounted = tmpfs.mounted();
        struct rlimit saved { };
        bool limited = false;
        // Declared after the mount, so it runs first: the database closes before the tmpfs goes,
        // and the old file size limit comes back.
        const auto restore = qScopeGuard([&] {
            closePeriod();
            if (limited)
                ::setrlimit(RLIMIT_FSIZE, &saved);
        });
        QString error;
        // The period database lives in the mounted folder, which the fixture otherwise sets up in
        // startPeriod.
        m_db = CreatePeriodDb(periodFolder(), &error);
        QVERIFY2(m_db, qPrintable(error));
        int expectedErrno = ENOSPC;
        if (!mounted) {
            QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
            struct rlimit small = saved;
            // 2 MiB. SIGXFSZ is ignored, so an oversized write fails with EFBIG instead of ending
            // the process.
            small.rlim_cur = 2 << 20;
            std::signal(SIGXFSZ, SIG_IGN);
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
            limited = true;
            expectedErrno = EFBIG;
        }

        const QString result = folder ? folderWriter(document) : fileWriter(document);
        QVERIFY2(result.startsWith(
                     folder ? QStringLiteral("NG:CompressFolder Error: ") : QStringLiteral("NG:CopyTo Error: ")),
            qPrintable(result));
        // Only the file writer's message is checked for the error text and the target; for a
        // folder only the prefix is checked.
        if (!folder) {
            QVERIFY2(result.contains(FileAccess::ErrnoText(expectedErrno)), qPrintable(result));
            QVERIFY2(result.contains(QDir::cleanPath(periodFolder()) + QLatin1Char('/')), qPrintable(result));
            // The message must name the target folder, not the document that was being read.
            QVERIFY2(!result.contains(document), qPrintable(result));
        }
        QVERIFY(Rows(*m_db).isEmpty());
        QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(QLatin1Char(','))));
    }
};

// The test object runs under QCoreApplication; the .moc include serves the Q_OBJECT class declared
// in this source file.
QTEST_GUILESS_MAIN(TestStoreWriters)
#include "tst_storewriters.moc"
