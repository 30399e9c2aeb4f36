/*
 * Tests how deal versions are numbered and written: CreateNewNO and the installed clock, choosing
 * a store writer in InsertDeal and passing it arguments, corrections that chain versions within
 * one period, and moves that register anew in another period. Each data row starts in init with
 * periods P and Q and a document whose name and bytes carry docCounter, so every row's document
 * and hash differ. The writer records each call and returns queued answers, and the fixture's
 * clock sets every number and timestamp a write records. Move rows also read dealDb->rollbackCalls
 * to see whether a failed move rolled back its insert in the new period.
 */
#include "DealTestSupport.h"

#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QtTest>
#include <sqlite3.h>

// Record numbers, inserting through the store writers, corrections in one
// period and moves into another period.
class TestDealVersions : public QObject, private DealTest::Fixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void init()
    {
        // One test object serves every row, so the counter keeps growing across rows and names
        // each document and replacement uniquely.
        ++docCounter;
        QVERIFY(StartWithDocument({ QStringLiteral("P"), QStringLiteral("Q") },
            QStringLiteral("doc-") + QString::number(docCounter) + QStringLiteral(".pdf"),
            "document bytes " + QByteArray::number(docCounter)));
    }
    // Dropping dealDb after each row lets the next init start from scratch.
    void cleanup() { dealDb.reset(); }

    void newNumbers_data()
    {
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<QString>("expected");
        // A number with no suffix gets "-01".
        QTest::newRow("first correction") << "20240305090702"
                                          << "20240305090702-01";
        // The suffix after the dash is incremented.
        QTest::newRow("second") << "20240305090702-01"
                                << "20240305090702-02";
        // Two-digit padding: 09 becomes 10.
        QTest::newRow("tenth") << "20240305090702-09"
                               << "20240305090702-10";
        // Past 99 the suffix grows to three digits instead of wrapping.
        QTest::newRow("hundredth") << "20240305090702-99"
                                   << "20240305090702-100";
        QTest::newRow("past a hundred") << "20240305090702-100"
                                        << "20240305090702-101";
        // Only the field after the first dash counts; anything after a second dash is dropped, so
        // "-03-x" becomes "-04".
        QTest::newRow("fields after a second dash") << "20240305090702-03-x"
                                                    << "20240305090702-04";
    }
    void newNumbers()
    {
        QFETCH(QString, replaced);
        QFETCH(QString, expected);
        // For a non-empty number the result comes from that number alone; no row here depends on
        // the clock.
        QCOMPARE(dealDb->CreateNewNO(replaced), expected);
    }

    void newNumberIsTheClock()
    {
        // The installed clock's second, to the digit.
        clock.Set(QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)));
        // An empty argument asks for a new number: the clock's time as yyyyMMddHHmmss, so
        // 2031-02-03 04:05:06 gives 20310203040506.
        QCOMPARE(dealDb->CreateNewNO(QString()), QStringLiteral("20310203040506"));

        // A clock installed over it, once gone, leaves it in charge again.
        {
            const FakeWallClock inner(QDateTime(QDate(2032, 1, 1), QTime(0, 0, 0)));
            QCOMPARE(dealDb->CreateNewNO(QString()), QStringLiteral("20320101000000"));
        }
        // The outer clock is back once the inner one has been destroyed.
        QCOMPARE(dealDb->CreateNewNO(QString()), QStringLiteral("20310203040506"));

        // Without one, the system clock; so too once a clock installed over none is gone.
        WallClock::Install(nullptr);
        const auto reinstall = qScopeGuard([this] { WallClock::Install(&clock); });
        {
            // Created and destroyed while nothing is installed, this clock must leave nothing
            // installed behind it.
            const FakeWallClock passing;
        }
        const QString before = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        const QString no = dealDb->CreateNewNO(QString());
        const QString after = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        QCOMPARE(no.size(), 14);
        // Both bounds are fixed-width digit strings, so comparing them as text matches time order,
        // and the number must fall between two system-clock readings taken around the call.
        QVERIFY(no >= before && no <= after);
    }

    // Every time a write records (the record number and registration date of
    // a new row, the update time of a correction, of a move and of a deletion)
    // is the clock's, read when that write is made.
    void writesTakeTheirTimesFromTheClock_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("registration") << "register";
        QTest::newRow("correction in the period") << "correct";
        QTest::newRow("move into another period") << "move";
        QTest::newRow("deletion") << "delete";
    }
    void writesTakeTheirTimesFromTheClock()
    {
        QFETCH(QString, write);
        // Two seconds before a new year, so Advance(2) below crosses a day, month and year
        // boundary at once.
        const QDateTime registered(QDate(2030, 12, 31), QTime(23, 59, 58));
        clock.Set(registered);
        const QString r = DealTest::Register(*dealDb, QStringLiteral("P"), doc, QStringLiteral("Pa"), 5);
        // The number is the clock's second, after the "OK:" prefix.
        QCOMPARE(r, QStringLiteral("OK:20301231235958"));
        // mid(3) strips the "OK:" prefix.
        const QString no = r.mid(3);
        const QVariantMap row = DealTest::Row(*dealDb, QStringLiteral("P"), no);
        // RegDate is stored as "yyyy-MM-dd HH:mm:ss" from the same clock reading.
        QCOMPARE(row.value(QStringLiteral("RegDate")).toString(), QStringLiteral("2030-12-31 23:59:58"));
        // A newly registered row has no update time.
        QVERIFY(row.value(QStringLiteral("RecUpdate")).isNull());
        if (write == QLatin1String("register"))
            return;

        // Two seconds on, past midnight and into the next year.
        clock.Advance(2);
        // The text expected after Advance(2): 23:59:58 plus two seconds.
        const QString later = QStringLiteral("2031-01-01 00:00:00");
        // The registered row's own stored item is handed back as the document, so the correction
        // keeps the same document.
        const QString item = base + QStringLiteral("P/") + no + QStringLiteral("_2024-04-01_Pa_5.pdf");
        if (write == QLatin1String("delete")) {
            // The deletion only marks the row: its status becomes DELETE, RecUpdate takes the
            // clock, and RegDate is kept.
            QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), no, QStringLiteral("R")), QStringLiteral("OK"));
            const QVariantMap gone = DealTest::Row(*dealDb, QStringLiteral("P"), no);
            QCOMPARE(gone.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("DELETE"));
            QCOMPARE(gone.value(QStringLiteral("RecUpdate")).toString(), later);
            QCOMPARE(gone.value(QStringLiteral("RegDate")).toString(), QStringLiteral("2030-12-31 23:59:58"));
            return;
        }
        // A move targets Q; a correction stays in P.
        const QString target = write == QLatin1String("move") ? QStringLiteral("Q") : QStringLiteral("P");
        // The update runs inside a transaction on a connection to the target period.
        const QString fix = DealTest::InTransaction(*dealDb, target, [&](const DbConnection& db) {
            return dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"), target, no,
                QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("renamed"), QStringLiteral("Pa"),
                QString(), 5, item);
        });
        QVERIFY2(fix.startsWith(QStringLiteral("OK:")), qPrintable(fix));
        const QVariantMap fixed = DealTest::Row(*dealDb, target, fix.mid(3));
        if (write == QLatin1String("move")) {
            // A move registers anew in the other period and deletes the old version.
            QCOMPARE(fix, QStringLiteral("OK:20310101000000"));
            QCOMPARE(fixed.value(QStringLiteral("RegDate")).toString(), later);
            QVERIFY(fixed.value(QStringLiteral("RecUpdate")).isNull());
            QCOMPARE(
                DealTest::Row(*dealDb, QStringLiteral("P"), no).value(QStringLiteral("RecUpdate")).toString(), later);
        } else {
            // A correction numbers from the old version (old number plus "-01"). Only RecUpdate
            // takes the clock, and RegDate is carried over.
            QCOMPARE(fix, QStringLiteral("OK:") + no + QStringLiteral("-01"));
            QCOMPARE(fixed.value(QStringLiteral("RecUpdate")).toString(), later);
            QCOMPARE(fixed.value(QStringLiteral("RegDate")).toString(), QStringLiteral("2030-12-31 23:59:58"));
        }
    }

    void writerChoice_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("tsa");
        QTest::addColumn<QString>("writer");
        // Two flags pick one of four writers: whether the document is a folder, and whether
        // tsaEnable is set.
        QTest::newRow("file, off") << false << false << "FileOff";
        QTest::newRow("file, on") << false << true << "FileOn";
        QTest::newRow("folder, off") << true << false << "FolderOff";
        QTest::newRow("folder, on") << true << true << "FolderOn";
    }
    void writerChoice()
    {
        QFETCH(bool, folder);
        QFETCH(bool, tsa);
        QFETCH(QString, writer);
        QString document = doc;
        if (folder) {
            // A folder outside the base, holding one file, makes the document a folder.
            document = base + QStringLiteral("../folder-doc");
            QVERIFY(DealTest::WriteFile(document + QStringLiteral("/a.txt"), "a"));
        }
        dealDb->tsaEnable = tsa;
        // The writer answers "OK" to the single call this insert makes.
        dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("OK"));
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db);
        // The last argument reaches the writer as isUpdate; here it is false.
        const QString r = dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("T"),
            QStringLiteral("2024-04-01"), QStringLiteral("N"), QStringLiteral("Pa"), QStringLiteral("R"), 1200,
            document, QString(), QString(), false);
        // Exactly one writer call per insert.
        QCOMPARE(dealDb->writer.calls.size(), 1);
        const auto& c = dealDb->writer.calls.first();
        QCOMPARE(c.writer, writer);
        // The row goes in on the caller's connection, inside its transaction.
        QCOMPARE(c.db, db.get());
        // The insert returns "OK:" plus the number it made and handed to the writer.
        QCOMPARE(r, QStringLiteral("OK:") + c.recordNo);
        // A fresh 14-digit number with no suffix.
        QCOMPARE(c.recordNo.size(), 14);
        QCOMPARE(c.baseFolderPath, base);
        QCOMPARE(c.period, QStringLiteral("P"));
        // An empty hash and empty registration date are passed through as given.
        QCOMPARE(c.deal,
            MakeDealFields(QStringLiteral("T"), QStringLiteral("2024-04-01"), QStringLiteral("N"), QStringLiteral("Pa"),
                QStringLiteral("R"), 1200, document, QString(), QString()));
        QCOMPARE(c.isUpdate, false);
        // The document does not come from a time-stamped deal folder.
        QCOMPARE(c.previouslyTimeStamped, false);
    }

    void insertPassesArgumentsAndFailures()
    {
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db);
        // The writer's refusal comes back from InsertDeal word for word.
        dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("NG:CopyTo Error: disk full"));
        QCOMPARE(dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("T"), QStringLiteral("2024-04-01"),
                     QStringLiteral("N"), QStringLiteral("Pa"), QString(), 5, doc, QStringLiteral("SHA256=given"),
                     QStringLiteral("2023-01-02 03:04:05"), true),
            QStringLiteral("NG:CopyTo Error: disk full"));
        const auto& c = dealDb->writer.calls.first();
        // A given hash and registration date reach the writer unchanged.
        QCOMPARE(c.deal,
            MakeDealFields(QStringLiteral("T"), QStringLiteral("2024-04-01"), QStringLiteral("N"), QStringLiteral("Pa"),
                QString(), 5, doc, QStringLiteral("SHA256=given"), QStringLiteral("2023-01-02 03:04:05")));
        // The final argument true arrives as isUpdate.
        QCOMPARE(c.isUpdate, true);

        // The writer's "OK" is read without regard to letter case.
        dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("ok"));
        const QString r
            = dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("T"), QStringLiteral("2024-04-01"),
                QStringLiteral("N"), QStringLiteral("Pa"), QString(), 5, doc, QString(), QString(), false);
        // Even though the writer answered "ok", the result carries an upper-case "OK:" prefix and
        // the number.
        QCOMPARE(r, QStringLiteral("OK:") + dealDb->writer.calls.last().recordNo);
    }

    void previouslyTimeStampedDocument()
    {
        // A document inside a time-stamped deal folder of the base folder.
        const QString dealFolder = base + QStringLiteral("P/20240101000000_2024-01-01_X_1");
        QVERIFY(DealTest::WriteFile(dealFolder + QStringLiteral("/scan.pdf"), "scan"));
        // Beside scan.pdf sits a file with the same name and a TS_ prefix.
        QVERIFY(DealTest::WriteFile(dealFolder + QStringLiteral("/TS_scan.pdf"), "pdf"));
        dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("OK"));
        // The insert goes into Q, while the document lives in a deal folder under P.
        auto db = dealDb->ConnectDB(QStringLiteral("Q"));
        QVERIFY(db);
        QVERIFY(dealDb
                    ->InsertDeal(db, base, QStringLiteral("Q"), QStringLiteral("T"), QStringLiteral("2024-04-01"),
                        QString(), QStringLiteral("X"), QString(), 1, dealFolder + QStringLiteral("/scan.pdf"),
                        QString(), QString(), false)
                    .startsWith(QStringLiteral("OK:")));
        // The writer is told that the document was time-stamped before.
        QCOMPARE(dealDb->writer.calls.first().previouslyTimeStamped, true);
    }

    void registrationStoresRowAndFile()
    {
        // The partner holds an apostrophe, to see how the column and the file name each keep it.
        const QString r = DealTest::Register(*dealDb, QStringLiteral("P"), doc, QStringLiteral("O'Neil"), 1200);
        QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
        const QString no = r.mid(3);
        const QVariantMap row = DealTest::Row(*dealDb, QStringLiteral("P"), no);
        QCOMPARE(row.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("NEW"));
        // In the partner column, the apostrophe is stored as the sequence ^047.
        QCOMPARE(row.value(QStringLiteral("DealPartner")).toString(), QStringLiteral("O^047Neil"));
        QCOMPARE(row.value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(doc));
        // The stored file name keeps the apostrophe as it is.
        const QString stored = base + QStringLiteral("P/") + no + QStringLiteral("_2024-04-01_O'Neil_1200.pdf");
        // The stored item is a byte-for-byte copy of the document.
        QCOMPARE(DealTest::ReadFile(stored), DealTest::ReadFile(doc));
    }

    void sameSecondRegistrationFails()
    {
        // Two numbers made within one second are equal: the second insert fails and leaves nothing.
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        // One transaction holds both inserts, and it is committed below despite the failure.
        QVERIFY(db && db->Begin());
        const QString first
            = dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("T"), QStringLiteral("2024-04-01"),
                QString(), QStringLiteral("A"), QString(), 1, doc, QString(), QString(), false);
        const QString second
            = dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("T"), QStringLiteral("2024-04-01"),
                QString(), QStringLiteral("B"), QString(), 2, doc, QString(), QString(), false);
        QVERIFY(first.startsWith(QStringLiteral("OK:")));
        // The second insert fails on the table, with "NG:insert into Deals Error: " followed by
        // the database's message.
        QVERIFY2(second.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(second));
        // The commit still succeeds and keeps the first row, so the failed insert did not end the
        // transaction.
        QVERIFY(db->Commit());
        const auto rows = DealTest::Rows(*dealDb, QStringLiteral("P"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("DealPartner")).toString(), QStringLiteral("A"));
        // Nothing of the refused registration reached the period folder.
        const QStringList entries = DealTest::Listing(base + QStringLiteral("P"));
        QVERIFY(entries.contains(first.mid(3) + QStringLiteral("_2024-04-01_A_1.pdf")));
        // No item carrying the second partner and price may be in the folder.
        QVERIFY2(entries.filter(QStringLiteral("_B_2")).isEmpty(), qPrintable(entries.join(QLatin1Char(' '))));
    }

    // A correction through UpdateDeal, which looks the recorded version up, or
    // through the positional entry points, whose caller hands over the hash,
    // the registration date and (for the folder writer's) the new number.
    void correctionInSamePeriod_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("replaceByFolder");
        QTest::addColumn<QString>("newPeriod");
        const QString update = QStringLiteral("UpdateDeal");
        const QString same = QStringLiteral("UpdateDealinSamePeriod");
        const QString forFolder = QStringLiteral("UpdateDealinSamePeriodForFolder");
        // Here "changed" is a comma-separated list of column names; including DropFilePath means
        // the document is replaced.
        QTest::newRow("fields only") << update << "DealName,DealRemark" << false << "P";
        QTest::newRow("document replaced") << update << "DealName,DropFilePath" << false << "P";
        QTest::newRow("replaced by a folder") << update << "DropFilePath" << true << "P";
        // A lower-case "p" still counts as the same period: the result is a "-01" correction in P,
        // not a move.
        QTest::newRow("period in other case") << update << "DealName" << false << "p";
        QTest::newRow("same-period entry, fields only") << same << "DealName,DealRemark" << false << "P";
        QTest::newRow("same-period entry, document replaced") << same << "DealName,DropFilePath" << false << "P";
        QTest::newRow("same-period entry, replaced by a folder") << same << "DropFilePath" << true << "P";
        // The folder entry takes its new number from the caller and returns a bare "OK".
        QTest::newRow("folder entry, replaced by a folder") << forFolder << "DropFilePath" << true << "P";
    }
    void correctionInSamePeriod()
    {
        QFETCH(QString, entry);
        QFETCH(QString, changed);
        QFETCH(bool, replaceByFolder);
        QFETCH(QString, newPeriod);
        const QString oldNo = QStringLiteral("20240401101010");
        QCOMPARE(
            DealTest::Seed(*dealDb, QStringLiteral("P"), oldNo, doc, QStringLiteral("Pa"), 1000), QStringLiteral("OK"));
        const QVariantMap old = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);

        // By default the document is the old version's own stored item, so only the fields change.
        QString document = base + QStringLiteral("P/") + oldNo + QStringLiteral("_2024-04-01_Pa_1000.pdf");
        if (changed.contains(QStringLiteral("DropFilePath"))) {
            // Replacements live outside the base folder, and docCounter gives each row its own
            // name.
            document = base + QStringLiteral("../replacement-") + QString::number(docCounter);
            if (replaceByFolder)
                QVERIFY(DealTest::WriteFile(document + QStringLiteral("/inner.txt"), "inner"));
            else
                QVERIFY(DealTest::WriteFile(document += QStringLiteral(".png"), "new picture"));
        }
        // The old item's bytes are read before the update, to prove later that it was left
        // untouched.
        const QByteArray oldItem
            = DealTest::ReadFile(base + QStringLiteral("P/") + old.value(QStringLiteral("FilePath")).toString());
        QVERIFY(!oldItem.isEmpty());
        // When the document is replaced, the caller passes an empty hash so the new version gets
        // its own; otherwise the recorded hash carries over.
        const QString hash = changed.contains(QStringLiteral("DropFilePath"))
            ? QString()
            : old.value(QStringLiteral("Hash")).toString();
        // The recorded registration date is handed on, so the new version keeps it.
        const QString regDate = old.value(QStringLiteral("RegDate")).toString();
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db && db->Begin());
        QString r;
        QString expected = QStringLiteral("OK:") + oldNo + QStringLiteral("-01");
        if (entry == QLatin1String("UpdateDeal")) {
            r = dealDb->UpdateDeal(db, changed, base, QStringLiteral("P"), newPeriod, oldNo, QStringLiteral("領収書"),
                QStringLiteral("2024-04-02"), QStringLiteral("new name"), QStringLiteral("Pa"),
                QStringLiteral("(更新理由\uFF1Atypo)"), 1000, document);
        } else if (entry == QLatin1String("UpdateDealinSamePeriod")) {
            r = dealDb->UpdateDealinSamePeriod(db, base, QStringLiteral("P"), oldNo, QStringLiteral("領収書"),
                QStringLiteral("2024-04-02"), QStringLiteral("new name"), QStringLiteral("Pa"),
                QStringLiteral("(更新理由\uFF1Atypo)"), 1000, document, hash, false, regDate);
        } else {
            // CreateNewNO(oldNo) gives oldNo plus "-01", the same number the other entry points
            // make.
            r = dealDb->UpdateDealinSamePeriodForFolder(db, dealDb->CreateNewNO(oldNo), base, QStringLiteral("P"),
                oldNo, QStringLiteral("領収書"), QStringLiteral("2024-04-02"), QStringLiteral("new name"),
                QStringLiteral("Pa"), QStringLiteral("(更新理由\uFF1Atypo)"), 1000, document, hash, false, regDate);
            expected = QStringLiteral("OK");
        }
        QCOMPARE(r, expected);
        QVERIFY(db->Commit());
        db->Close();

        const QVariantMap oldRow = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);
        const QVariantMap newRow = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo + QStringLiteral("-01"));
        // The two versions link both ways, and a null nextNO marks the new one as current.
        QCOMPARE(oldRow.value(QStringLiteral("nextNO")).toString(), oldNo + QStringLiteral("-01"));
        QCOMPARE(newRow.value(QStringLiteral("prevNO")).toString(), oldNo);
        QVERIFY(newRow.value(QStringLiteral("nextNO")).isNull());
        QCOMPARE(newRow.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("UPDATE"));
        // RegDate comes from the first version; RecUpdate records the correction.
        QCOMPARE(newRow.value(QStringLiteral("RegDate")), old.value(QStringLiteral("RegDate")));
        QVERIFY(!newRow.value(QStringLiteral("RecUpdate")).isNull());
        // The old version keeps every value it had.
        for (const QString& column : { QStringLiteral("DealName"), QStringLiteral("FilePath"), QStringLiteral("Hash"),
                 QStringLiteral("RecStatus"), QStringLiteral("RegDate") })
            QCOMPARE(oldRow.value(column), old.value(column));
        const QString writer = dealDb->writer.calls.last().writer;
        // With tsaEnable as the fixture leaves it, a folder replacement picks FolderOff and
        // everything else picks FileOff.
        QCOMPARE(writer, replaceByFolder ? QStringLiteral("FolderOff") : QStringLiteral("FileOff"));
        QCOMPARE(dealDb->writer.calls.last().isUpdate, true);
        if (changed.contains(QStringLiteral("DropFilePath"))) {
            // On replacement the writer gets an empty hash, and the new row's hash differs from
            // the old one.
            QCOMPARE(dealDb->writer.calls.last().deal.hash, QString());
            QVERIFY(newRow.value(QStringLiteral("Hash")) != old.value(QStringLiteral("Hash")));
        } else {
            QCOMPARE(dealDb->writer.calls.last().deal.hash, old.value(QStringLiteral("Hash")).toString());
            QCOMPARE(newRow.value(QStringLiteral("Hash")), old.value(QStringLiteral("Hash")));
        }
        // Exactly one current version.
        int current = 0;
        // Counts the rows whose nextNO is null.
        for (const auto& row : DealTest::Rows(*dealDb, QStringLiteral("P")))
            current += row.value(QStringLiteral("nextNO")).isNull() ? 1 : 0;
        QCOMPARE(current, 1);
        // The new version's item is placed beside the old one, which is kept as it was.
        QCOMPARE(DealTest::ReadFile(base + QStringLiteral("P/") + oldRow.value(QStringLiteral("FilePath")).toString()),
            oldItem);
        const QString newItem = newRow.value(QStringLiteral("FilePath")).toString();
        // The new item is named from the new number, the new date, the partner and the price.
        QVERIFY2(newItem.startsWith(oldNo + QStringLiteral("-01_2024-04-02_Pa_1000.")), qPrintable(newItem));
        // The folder holds the database file and exactly the two items. The listing is sorted, so
        // the comparison ignores order.
        QCOMPARE(DealTest::Listing(base + QStringLiteral("P")),
            TestEnv::Sorted(
                { QStringLiteral("Kestrovan.db"), oldRow.value(QStringLiteral("FilePath")).toString(), newItem }));
        // A folder replacement is not compared byte for byte; in every row the new item's SHA-256
        // must equal the Hash its row records.
        if (!replaceByFolder)
            QCOMPARE(DealTest::ReadFile(base + QStringLiteral("P/") + newItem), DealTest::ReadFile(document));
        QCOMPARE(
            TestEnv::Sha256Sum(base + QStringLiteral("P/") + newItem), newRow.value(QStringLiteral("Hash")).toString());
    }

    void tenCorrectionsChain()
    {
        const QString no = QStringLiteral("20240401111111");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Pa"), 1), QStringLiteral("OK"));
        QString current = no;
        for (int i = 1; i <= 10; ++i) {
            auto db = dealDb->ConnectDB(QStringLiteral("P"));
            QVERIFY(db && db->Begin());
            // Each round hands back the current version's stored item, so only the remark changes.
            const QString document = base + QStringLiteral("P/") + current + QStringLiteral("_2024-04-01_Pa_1.pdf");
            const QString r = dealDb->UpdateDeal(db, QStringLiteral("DealRemark"), base, QStringLiteral("P"),
                QStringLiteral("P"), current, QStringLiteral("領収書"), QStringLiteral("2024-04-01"),
                QStringLiteral("name"), QStringLiteral("Pa"), QString::number(i), 1, document);
            QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
            QVERIFY(db->Commit());
            // The next round corrects the version just made, since an older version is refused
            // (see correctionFailures).
            current = r.mid(3);
        }
        // Ten corrections end at the two-digit suffix "-10".
        QCOMPARE(current, no + QStringLiteral("-10"));
    }

    void correctionFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        // The writer's refusal is returned as it is.
        QTest::newRow("writer fails") << "writer"
                                      << "NG:CopyTo Error: no space";
        // The returned text is "NG:" plus the lookup's name and number, while the reported message
        // reads differently (checked below).
        QTest::newRow("no such deal") << "missing"
                                      << "NG:GetRegDateAndHash Error: NO=20240401999999";
        // A version that already has a successor is refused, and this result carries no "NG:"
        // prefix.
        QTest::newRow("older version") << "older"
                                       << "update Deals Error: no current version NO='20240401121212'";
        // A trigger refuses the update of the old row's nextNO, and the database's abort text is
        // returned after "update Deals Error: ".
        QTest::newRow("linking the replaced row fails") << "nextNO"
                                                        << "update Deals Error: refused";
        // The same refusal, this time on the new row's prevNO.
        QTest::newRow("linking the new row fails") << "prevNO"
                                                   << "update Deals Error: refused";
    }
    void correctionFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QString no = QStringLiteral("20240401121212");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Pa"), 1), QStringLiteral("OK"));
        if (kind == QLatin1String("older")) {
            // Make the seeded row an older version.
            auto db = dealDb->ConnectDB(QStringLiteral("P"));
            // Any non-null nextNO marks the row as superseded.
            QVERIFY(db->Exec(QStringLiteral("update Deals set nextNO='x' where NO=?"), { no }));
        }
        if (kind == QLatin1String("nextNO") || kind == QLatin1String("prevNO")) {
            auto db = dealDb->ConnectDB(QStringLiteral("P"));
            // The row's kind doubles as the column name, so the trigger aborts only the update
            // that links in that direction.
            QVERIFY(db->Exec(QStringLiteral("create trigger refuse before update of ") + kind
                + QStringLiteral(" on Deals begin select raise(abort, 'refused'); end")));
        }
        if (kind == QLatin1String("missing"))
            no = QStringLiteral("20240401999999");
        if (kind == QLatin1String("writer"))
            dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("NG:CopyTo Error: no space"));
        // A snapshot of the rows and the file listing, for comparison after the caller rolls back.
        const auto before = DealTest::Rows(*dealDb, QStringLiteral("P"));
        const QStringList filesBefore = DealTest::Listing(base + QStringLiteral("P"));

        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db && db->Begin());
        const QString r = dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"),
            QStringLiteral("P"), no, QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("x"),
            QStringLiteral("Pa"), QString(), 1, doc);
        QCOMPARE(r, expected);
        // The caller rolls back, so the rows must equal the snapshot again.
        QVERIFY(db->Rollback());
        db->Close();
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("P")), before);
        // The deal's stored item stays where it was, unchanged.
        QCOMPARE(DealTest::ReadFile(base + QStringLiteral("P/") + QStringLiteral("20240401121212_2024-04-01_Pa_1.pdf")),
            DealTest::ReadFile(doc));
        if (kind == QLatin1String("missing")) {
            QCOMPARE(fake.messages,
                QStringList { QStringLiteral("GetRegDateAndHash Error: No Such Deal NO=20240401999999") });
            // The failed lookup stops the correction before the writer is called, so no file is
            // added.
            QVERIFY(dealDb->writer.calls.isEmpty());
            QCOMPARE(DealTest::Listing(base + QStringLiteral("P")), filesBefore);
        }
    }

    // A move through UpdateDeal, or through the positional entry point whose
    // caller hands over the recorded hash and registration date.
    void moveToAnotherPeriod_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("UpdateDeal") << "UpdateDeal";
        QTest::newRow("positional entry") << "UpdateDealinDifferentPeriod";
    }
    void moveToAnotherPeriod()
    {
        QFETCH(QString, entry);
        const QString oldNo = QStringLiteral("20240401131313");
        QCOMPARE(
            DealTest::Seed(*dealDb, QStringLiteral("P"), oldNo, doc, QStringLiteral("Pa"), 700, QStringLiteral("memo")),
            QStringLiteral("OK"));
        const QVariantMap old = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);
        const QString item = oldNo + QStringLiteral("_2024-04-01_Pa_700.pdf");
        // The move's number and registration time come from this clock reading, giving
        // 20240402080001.
        clock.Set(QDateTime(QDate(2024, 4, 2), QTime(8, 0, 1)));

        // The caller's connection is to the destination period Q, and it wraps the move in a
        // transaction.
        auto db = dealDb->ConnectDB(QStringLiteral("Q"));
        QVERIFY(db && db->Begin());
        const QString r = entry == QLatin1String("UpdateDeal")
            ? dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"), QStringLiteral("Q"), oldNo,
                QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("moved"), QStringLiteral("Pa"),
                QStringLiteral("memo"), 700, base + QStringLiteral("P/") + item)
            : dealDb->UpdateDealinDifferentPeriod(db, base, QStringLiteral("P"), QStringLiteral("Q"), oldNo,
                QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("moved"), QStringLiteral("Pa"),
                QStringLiteral("memo"), 700, base + QStringLiteral("P/") + item,
                old.value(QStringLiteral("Hash")).toString(), false, old.value(QStringLiteral("RegDate")).toString());
        QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
        QVERIFY(db->Commit());
        db->Close();
        const QString newNo = r.mid(3);
        // A new number from the clock, with no "-01" suffix.
        QCOMPARE(newNo, QStringLiteral("20240402080001"));

        const QVariantMap moved = DealTest::Row(*dealDb, QStringLiteral("Q"), newNo);
        // In Q the deal starts a new chain: status NEW, no prevNO, no RecUpdate, and a RegDate
        // equal to the time of the move.
        QCOMPARE(moved.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("NEW"));
        QVERIFY(moved.value(QStringLiteral("prevNO")).isNull());
        QVERIFY(moved.value(QStringLiteral("RecUpdate")).isNull());
        QCOMPARE(moved.value(QStringLiteral("RegDate")).toString(), QStringLiteral("2024-04-02 08:00:01"));
        // The document is unchanged, so its hash carries over.
        QCOMPARE(moved.value(QStringLiteral("Hash")), old.value(QStringLiteral("Hash")));
        const QString movedItem = base + QStringLiteral("Q/") + newNo + QStringLiteral("_2024-04-01_Pa_700.pdf");
        QCOMPARE(DealTest::ReadFile(movedItem), DealTest::ReadFile(doc));

        const QVariantMap gone = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);
        // The old version is marked DELETE in P, with no nextNO pointing across periods.
        QCOMPARE(gone.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("DELETE"));
        QVERIFY(gone.value(QStringLiteral("nextNO")).isNull());
        // The deletion reason, naming the target period Q, is appended to the old remark.
        QCOMPARE(gone.value(QStringLiteral("DealRemark")).toString(), QStringLiteral("memo(削除理由\uFF1AQへ)"));
        // The old item is renamed with a leading dot, and the row's FilePath follows that hidden
        // name.
        QCOMPARE(gone.value(QStringLiteral("FilePath")).toString(), QLatin1Char('.') + item);
        QVERIFY(QFileInfo::exists(base + QStringLiteral("P/.") + item));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("P/") + item));
        // A successful move calls no rollback.
        QVERIFY(dealDb->rollbackCalls.isEmpty());
        // Each period holds its database and the items its rows name, nothing else.
        QCOMPARE(DealTest::Listing(base + QStringLiteral("P")),
            TestEnv::Sorted({ QStringLiteral("Kestrovan.db"), QLatin1Char('.') + item }));
        QCOMPARE(DealTest::Listing(base + QStringLiteral("Q")),
            TestEnv::Sorted({ QStringLiteral("Kestrovan.db"), moved.value(QStringLiteral("FilePath")).toString() }));
        // The moved row records only the file name, relative to Q's folder.
        QCOMPARE(moved.value(QStringLiteral("FilePath")).toString(), QFileInfo(movedItem).fileName());
    }

    // Whatever step of a move fails, the deal stays current in exactly one
    // period with its stored item visible there.
    void moveFailures_data()
    {
        QTest::addColumn<QString>("kind");
        // The writer refuses the copy into Q.
        QTest::newRow("insert into the new period fails") << "insert";
        // Renaming the old item fails because its hidden name is already taken.
        QTest::newRow("deletion in the old period fails") << "delete";
        // A second connection blocks the commit in Q.
        QTest::newRow("commit of the new period fails") << "commit";
        // UpdateDeal succeeds, but the caller abandons Q's transaction.
        QTest::newRow("caller rolls back") << "rollback";
        QTest::newRow("caller closes without commit") << "close";
    }
    void moveFailures()
    {
        QFETCH(QString, kind);
        const QString oldNo = QStringLiteral("20240401141414");
        QCOMPARE(
            DealTest::Seed(*dealDb, QStringLiteral("P"), oldNo, doc, QStringLiteral("Pa"), 9, QStringLiteral("memo")),
            QStringLiteral("OK"));
        const QVariantMap old = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);
        const QString item = oldNo + QStringLiteral("_2024-04-01_Pa_9.pdf");
        const QString document = base + QStringLiteral("P/") + item;
        if (kind == QLatin1String("insert"))
            dealDb->writer.scriptedAnswers.enqueue(QStringLiteral("NG:CopyTo Error: no space"));
        if (kind == QLatin1String("delete")) {
            // The old item's hidden name is taken, so the deletion cannot rename it.
            QVERIFY(DealTest::WriteFile(base + QStringLiteral("P/.") + item, "in the way"));
        }

        // The move runs on Q's connection, inside a transaction the caller owns.
        auto db = dealDb->ConnectDB(QStringLiteral("Q"));
        QVERIFY(db && db->Begin());
        const QString r = dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"),
            QStringLiteral("Q"), oldNo, QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("moved"),
            QStringLiteral("Pa"), QStringLiteral("memo"), 9, document);
        if (kind == QLatin1String("insert")) {
            QCOMPARE(r, QStringLiteral("NG:CopyTo Error: no space"));
            // Nothing was inserted, so no rollback is called, and the caller only rolls back its
            // transaction.
            QVERIFY(dealDb->rollbackCalls.isEmpty());
            QVERIFY(db->Rollback());
        } else if (kind == QLatin1String("delete")) {
            // The failed rename is reported with the item's name in parentheses.
            QCOMPARE(r, QStringLiteral("rename Error: (") + item + QLatin1Char(')'));
            // UpdateDeal rolls back its own insert once, on the caller's connection to Q, with the
            // base folder it was given.
            QCOMPARE(dealDb->rollbackCalls.size(), 1);
            QCOMPARE(dealDb->rollbackCalls.first().db, db.get());
            QCOMPARE(dealDb->rollbackCalls.first().period, QStringLiteral("Q"));
            QCOMPARE(dealDb->rollbackCalls.first().baseFolderPath, base);
            QVERIFY(db->Rollback());
        } else {
            // The checks below still require P's row and item to be back as they were, although
            // P's deletion was committed and only Q's transaction is abandoned here.
            QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
            // At this point the old version is deleted and committed.
            QCOMPARE(DealTest::Row(*dealDb, QStringLiteral("P"), oldNo).value(QStringLiteral("RecStatus")).toString(),
                QStringLiteral("DELETE"));
            if (kind == QLatin1String("commit")) {
                // A reader on the new period's file keeps the commit from getting its lock.
                auto reader = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("Q"));
                QVERIFY(reader);
                QVERIFY(reader->Begin());
                auto q = reader->Query(QStringLiteral("select count(*) from Deals"));
                QVERIFY(q && q->Next());
                // A zero busy timeout makes the commit fail at once instead of waiting for the
                // reader.
                sqlite3_busy_timeout(db->Handle(), 0);
                QVERIFY(!db->Commit());
                // The select is finished before the reader's transaction is rolled back; a failed
                // reader rollback is ignored.
                q.reset();
                (void)reader->Rollback();
            } else if (kind == QLatin1String("rollback")) {
                QVERIFY(db->Rollback());
            } else {
                db->Close();
            }
        }
        // Runs on every path, including ones that already closed the connection.
        db->Close();

        // No row of the move may be left in Q.
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("Q")).size(), 0);
        const QVariantMap now = DealTest::Row(*dealDb, QStringLiteral("P"), oldNo);
        // The old row must equal the snapshot in every column, status and remark included.
        QCOMPARE(now, old);
        // The item is visible again under its original name, with the document's bytes.
        QCOMPARE(DealTest::ReadFile(base + QStringLiteral("P/") + item), DealTest::ReadFile(doc));
        if (kind == QLatin1String("delete")) {
            // The file that blocked the rename is still there, untouched.
            QCOMPARE(DealTest::ReadFile(base + QStringLiteral("P/.") + item), QByteArray("in the way"));
            // The rollback removed the document the move had stored in the new period.
            QCOMPARE(DealTest::Listing(base + QStringLiteral("Q")), QStringList { QStringLiteral("Kestrovan.db") });
        } else {
            // No hidden copy of the item is left in P.
            QVERIFY(!QFileInfo::exists(base + QStringLiteral("P/.") + item));
        }
        // No message may be reported on any failure path of a move.
        QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.messages.join(QLatin1Char('\n'))));
    }

private:
    // A member rather than a local, so it keeps counting across rows; init increments it before
    // each row.
    int docCounter = 0;
};

QTEST_GUILESS_MAIN(TestDealVersions)
#include "tst_dealversions.moc"
