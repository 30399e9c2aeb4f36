/*
 * Tests the deal database's two single-row lookups, GetRegDateAndHash and GetDealDatePartnerPrice,
 * and RollBackInsertedFilePathRecord, which takes back the row and stored item that a move
 * inserted. Before each data row, init starts the fixture with one period "P" and a document
 * doc.pdf, and cleanup drops dealDb so no state carries over. Lookups are checked three ways:
 * their returned maps, the messages gathered in the fixture's message list, and whether a failed
 * lookup still leaves the period file writable. The rollback rows change the stored item, the
 * record number or the connection before the call, then check which of row and file survive and
 * which single message appears.
 */
#include "DealTestSupport.h"

#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QLocale>
#include <QScopeGuard>
#include <QtTest>
#include <limits>

// Single-row lookups and the rollback of the row a move inserted.
class TestDealLookups : public QObject, private DealTest::Fixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    // Runs before every data row, so each row seeds into a fresh period P; the row fails at once
    // if the fixture cannot be started.
    void init() { QVERIFY(StartWithDocument({ QStringLiteral("P") }, QStringLiteral("doc.pdf"), "bytes")); }
    // Releasing dealDb after each row means nothing opened by one row reaches the next.
    void cleanup() { dealDb.reset(); }

    void lookupValues_data()
    {
        QTest::addColumn<QString>("partner");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QString>("priceText");
        // The partner mixes an apostrophe, an ampersand and a caret, and the lookup must hand it
        // back exactly as it was seeded.
        QTest::newRow("apostrophe") << "O'Neil & ^Co" << qint64(1200) << "1200";
        // A zero price must come back as the text "0", not as an empty value.
        QTest::newRow("zero") << "Acme" << qint64(0) << "0";
    }
    void lookupValues()
    {
        QFETCH(QString, partner);
        QFETCH(qint64, price);
        QFETCH(QString, priceText);
        const QString no = QStringLiteral("20240401080808");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, partner, price), QStringLiteral("OK"));
        const QVariantMap row = DealTest::Row(*dealDb, QStringLiteral("P"), no);

        const auto regHash = dealDb->GetRegDateAndHash(QStringLiteral("P"), no);
        QVERIFY(regHash);
        // Only two keys may be present, compared in alphabetical order: Hash, then RegDate.
        QCOMPARE(regHash->keys(), (QStringList { QStringLiteral("Hash"), QStringLiteral("RegDate") }));
        // The stored hash must match TestEnv::Sha256Sum of the seeded document text for text.
        QCOMPARE(regHash->value(QStringLiteral("Hash")), TestEnv::Sha256Sum(doc));
        // RegDate is compared as text with the row read straight from the table, so the lookup
        // must not reformat it.
        QCOMPARE(regHash->value(QStringLiteral("RegDate")), row.value(QStringLiteral("RegDate")).toString());

        const auto parts = dealDb->GetDealDatePartnerPrice(QStringLiteral("P"), no);
        QVERIFY(parts);
        // Exactly three entries: date, partner and price.
        QCOMPARE(parts->size(), 3);
        QCOMPARE(parts->value(QStringLiteral("DealDate")), QStringLiteral("2024-04-01"));
        QCOMPARE(parts->value(QStringLiteral("DealPartner")), partner);
        // The price comes back as plain decimal text, for example 1200 as "1200", with no
        // grouping.
        QCOMPARE(parts->value(QStringLiteral("DealPrice")), priceText);
        // A lookup that finds its row reports nothing.
        QVERIFY(fake.messages.isEmpty());
    }

    // The store writers name an item from the price as a number; the deletion
    // finds it again by the name rebuilt from the row the database gives back.
    // Under a locale that groups thousands and writes its own minus sign, both
    // must still give the same name.
    void stemFromStoredRow_data()
    {
        QTest::addColumn<QString>("partner");
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QString>("stem");
        // With thousands grouping, 1234567 would gain separators; the stem must keep the bare
        // digits.
        QTest::newRow("thousands") << "A社" << qint64(1234567) << "20240401080808_2024-04-01_A社_1234567";
        // The sign must be the ASCII hyphen-minus that the expected stem contains, whatever the
        // locale writes.
        QTest::newRow("negative") << "A社" << qint64(-1500) << "20240401080808_2024-04-01_A社_-1500";
        // The largest qint64, 19 digits, must survive the trip through the database and back
        // without loss.
        QTest::newRow("largest") << "A社" << std::numeric_limits<qint64>::max()
                                 << "20240401080808_2024-04-01_A社_9223372036854775807";
        // Fields are joined with underscores and nothing in the partner is escaped, so an
        // underscore, a blank and an apostrophe appear in the stem as given.
        QTest::newRow("partner with _, blank and apostrophe")
            << "O'Neil_B 商事" << qint64(5) << "20240401080808_2024-04-01_O'Neil_B 商事_5";
    }
    void stemFromStoredRow()
    {
        QFETCH(QString, partner);
        QFETCH(qint64, price);
        QFETCH(QString, stem);
        // The current default is saved first, so the scope guard can restore it even when a
        // failing QCOMPARE returns early from this function.
        const QLocale before;
        // Made the default so that any formatting through a default-constructed QLocale in the
        // code under test uses it.
        QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
        const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });

        const QString no = QStringLiteral("20240401080808");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, partner, price), QStringLiteral("OK"));
        const auto parts = dealDb->GetDealDatePartnerPrice(QStringLiteral("P"), no);
        QVERIFY(parts);
        // The route a deletion takes: the stem rebuilt from the text the lookup returned.
        QCOMPARE(StoreItemStem(no, parts->value(QStringLiteral("DealDate")),
                     parts->value(QStringLiteral("DealPartner")), parts->value(QStringLiteral("DealPrice"))),
            stem);
        // The route a store writer takes: the stem built from the numeric price. Both routes must
        // give the same expected stem.
        QCOMPARE(StoreItemStem(no, QStringLiteral("2024-04-01"), partner, price), stem);
    }

    void lookupFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("messages");
        // Each lookup fails to connect on its own, so the same connection message appears twice,
        // once per lookup.
        QTest::newRow("no database") << "nodb"
                                     << QStringList { QStringLiteral("failed to connect DB Error"),
                                            QStringLiteral("failed to connect DB Error") };
        // Each message names the lookup that failed and the number it searched for.
        QTest::newRow("no row")
            << "norow"
            << QStringList { QStringLiteral("GetRegDateAndHash Error: No Such Deal NO=20240401000001"),
                   QStringLiteral("GetDealDatePartnerPrice Error: No Such Deal NO=20240401000001") };
        // The Deals table lacks the columns each query reads, so the SQLite error text is passed
        // on, naming the first missing column each query meets.
        QTest::newRow("database error")
            << "dberror"
            << QStringList { QStringLiteral("GetRegDateAndHash Error: no such column: RegDate"),
                   QStringLiteral("GetDealDatePartnerPrice Error: no such column: DealDate") };
    }
    void lookupFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, messages);
        QString period = QStringLiteral("P");
        if (kind == QLatin1String("nodb")) {
            // The folder exists but holds no database, so connecting fails rather than finding an
            // empty table.
            period = QStringLiteral("Empty");
            QDir().mkpath(base + period);
        }
        if (kind == QLatin1String("dberror")) {
            period = QStringLiteral("Odd");
            // Period "Odd" gets a Deals table with only NO, nextNO and Hash.
            QVERIFY(DealTest::MakeOddPeriod(*dealDb, period, QStringLiteral("create table Deals(NO, nextNO, Hash)")));
        }
        // On every failure, both lookups return an empty result.
        QVERIFY(!dealDb->GetRegDateAndHash(period, QStringLiteral("20240401000001")));
        QVERIFY(!dealDb->GetDealDatePartnerPrice(period, QStringLiteral("20240401000001")));
        // Order matters: the GetRegDateAndHash message comes before the GetDealDatePartnerPrice
        // one.
        QCOMPARE(fake.messages, messages);
        // The lookups left no connection behind: the file can be written at once.
        if (kind != QLatin1String("nodb"))
            QCOMPARE(DealTest::WriteBareRow(*dealDb, period, QStringLiteral("x")), QStringLiteral("OK"));
    }

    void rollBackMovedRecord_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rowRemains");
        // The normal case: row and file both go, and nothing is reported.
        QTest::newRow("removes row and file") << "ok" << QString() << false;
        // Here %1 is replaced below with the stored path. The row is still removed even though the
        // file is missing.
        QTest::newRow("file already gone") << "nofile"
                                           << "no such file(%1)" << false;
        // The path is turned into a non-empty directory, so removing it as a file fails. The row
        // still goes.
        QTest::newRow("file cannot be deleted") << "isdir"
                                                << "can't delete(%1)" << false;
        // An unknown number leaves the seeded row and its file in place.
        QTest::newRow("no such row") << "norow"
                                     << "can't find a record NO='20240401999999'" << true;
        // The connection is closed before the call, so the delete fails with the database's own
        // message and nothing is removed.
        QTest::newRow("database error") << "closed"
                                        << "database is not open" << true;
        // The item was stored by the time-stamping file writer inside a deal folder, and the
        // rollback must remove that copy.
        QTest::newRow("time-stamped item") << "tsa" << QString() << false;
    }
    void rollBackMovedRecord()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, rowRemains);
        QString no = QStringLiteral("20240401070707");
        // The stored path follows number, deal date, partner and price, as the plain file writer
        // names it.
        QString stored = base + QStringLiteral("P/") + no + QStringLiteral("_2024-04-01_Pa_5.pdf");
        if (kind == QLatin1String("tsa")) {
            QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Pa"), 5, QString(),
                         StoreWriterKind::FileTsaOn),
                QStringLiteral("OK"));
            // The time-stamping writer puts the document, under its own name, inside a folder
            // named by the stem.
            stored = base + QStringLiteral("P/") + no + QStringLiteral("_2024-04-01_Pa_5/doc.pdf");
        } else {
            QCOMPARE(
                DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Pa"), 5), QStringLiteral("OK"));
        }
        // Confirms that the seed put the item where this row expects it, before any row changes
        // it.
        QVERIFY(QFileInfo::exists(stored));
        if (kind == QLatin1String("nofile"))
            QVERIFY(QFile::remove(stored));
        if (kind == QLatin1String("isdir")) {
            QVERIFY(QFile::remove(stored));
            // A child folder keeps the directory non-empty at the stored path.
            QVERIFY(QDir().mkpath(stored + QStringLiteral("/inner")));
        }
        if (kind == QLatin1String("norow"))
            no = QStringLiteral("20240401999999");

        // The rollback works on the caller's connection, here inside an open transaction.
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db && db->Begin());
        // Closed after Begin, so every statement the rollback tries fails on this connection.
        if (kind == QLatin1String("closed"))
            db->Close();
        dealDb->RollBackInsertedFilePathRecord(base, db, QStringLiteral("P"), no);
        // Commits only when the connection is still open, so a deletion that succeeded is visible
        // to the row count below.
        if (db->IsOpen())
            QVERIFY(db->Commit());

        // An empty expected message means none may be reported. Otherwise exactly one is expected,
        // prefixed as shown, with the stored path put in for %1.
        if (message.isEmpty())
            QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.messages.join(QLatin1Char('\n'))));
        else
            QCOMPARE(fake.messages,
                QStringList { QStringLiteral("RollBackInsertFilePathRecord(): ")
                    + (message.contains(QStringLiteral("%1")) ? message.arg(stored) : message) });
        // One row left when the rollback could not reach it, none otherwise.
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("P")).size(), rowRemains ? 1 : 0);
        if (kind == QLatin1String("ok") || kind == QLatin1String("tsa"))
            QVERIFY(!QFileInfo::exists(stored));
        // When the row was not found or the database failed, the file is kept too.
        if (kind == QLatin1String("norow") || kind == QLatin1String("closed"))
            QVERIFY(QFileInfo::exists(stored));
        if (kind == QLatin1String("tsa")) {
            // The deal folder and its time-stamped PDF stay.
            QCOMPARE(DealTest::Listing(QFileInfo(stored).absolutePath()), QStringList { QStringLiteral("ts_doc.pdf") });
        }
    }
};

// Supplies main() without a GUI application object, which these database and file tests do not
// need.
QTEST_GUILESS_MAIN(TestDealLookups)
#include "tst_deallookups.moc"
