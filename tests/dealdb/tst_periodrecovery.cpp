/*
 * Tests that a period folder's items match its database whatever way a write ends. Each write
 * leaves a marker file naming its record number and the items that were there before, and the end
 * of its transaction settles that marker. Start-up recovery settles markers, temporary files and
 * interrupted moves that a crash left. A second record, `PendingFolders`, keeps base folders other
 * than the preferences' one until their writes are settled. The `FaultPoints` hook feeds the
 * static `points` list and the optional `onPoint` callback, which cases use to look at the folder
 * mid-write; `cleanup` detaches both.
 */
#include "DealTestSupport.h"

#include "core/FaultPoints.h"
#include "dealdb/PendingFolders.h"
#include "dealdb/PeriodRecovery.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sqlite3.h>

// A period folder follows its database whatever way a write ends: the end of
// a transaction settles the write's marker, and the start-up recovery settles
// the markers a crash left (the real crashes are in tests/app).
class TestPeriodRecovery : public QObject, private DealTest::Fixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all cases; the SQL hooks installed here stay for the whole run.
    void initTestCase()
    {
        TestEnv::Isolate();
        // The recovery also clears dead runs' folders of the temporary folder: keep it to our own.
        QVERIFY(QDir().mkpath(TestEnv::Root() + QStringLiteral("/tmp")));
        // TMPDIR is pointed inside the test root, so recovery's clearing of old temporary folders
        // reaches only this run's.
        qputenv("TMPDIR", QFile::encodeName(TestEnv::Root() + QStringLiteral("/tmp")));
        DealTest::InstallSqlHooks();
    }
    void init()
    {
        // Each case starts with periods P and Q and a document, `doc`, named "doc.pdf" with the
        // bytes "bytes".
        QVERIFY(StartWithDocument({ QStringLiteral("P"), QStringLiteral("Q") }, QStringLiteral("doc.pdf"), "bytes"));
        // `points` is static and outlives a case, so it is emptied for each one.
        points.clear();
    }
    void cleanup()
    {
        // `onPoint` may capture locals of the case that just ended, so the hook and the callback
        // are detached before anything can call them.
        FaultPoints::SetHook(nullptr);
        onPoint = nullptr;
        dealDb.reset();
    }

    void transactionEndHandlers_data();
    void transactionEndHandlers();
    void markerLivesAsLongAsTheTransaction();
    void rolledBackWritesLeaveNothing_data();
    void rolledBackWritesLeaveNothing();
    void leftoverMarkerIsSettledBeforeTheNextWrite();
    void reconcile_data();
    void reconcile();
    void interruptedMove_data();
    void interruptedMove();
    void unreadableMarkerStays();
    void temporariesRemovedAtStart();
    void startWithoutMarkersOpensNoDatabase();
    void writeInAWindowsFolderIsRecordedUntilSettled();
    void goneFolderStaysRecordedUntilFound();
    void chosenFolderIsSettled();
    void recordThatCannotBeReadOrWritten();

private:
    // The deal kNo in P, then the preferences pointed at a copy of the base
    // folder (cp -a), as when the user chose the copy while a window of the
    // base folder stayed open; gives the copy, ending with "/", or nothing.
    QString dealThenCopy()
    {
        // Returns an empty string if seeding fails, so callers check for emptiness first.
        if (DealTest::Seed(*dealDb, QStringLiteral("P"), kNo, doc, QStringLiteral("Acme"), 10) != QLatin1String("OK"))
            return QString();
        // The trailing "/" is removed before "-copy/" is added: "/r/base/" gives "/r/base-copy/".
        // The member `base` keeps naming the original folder.
        const QString copy = QDir::cleanPath(base) + QStringLiteral("-copy/");
        // The callback moves only `dealDb->base` to the copy. Writes passed `base` from then on go
        // to a folder that is not the preferences' one.
        const bool chosen = TestEnv::ChooseBaseFolderCopy(base, copy, [this](const QString& to) {
            dealDb->base = to;
            return true;
        });
        return chosen ? copy : QString();
    }
    // The record number of the deal that `dealThenCopy` seeds.
    static inline const QString kNo = QStringLiteral("20240401101010");
    // The name the seeded deal's item has in the period folder: number, date, partner and price.
    static inline const QString kItem = kNo + QStringLiteral("_2024-04-01_Acme_10.pdf");
    // Returns the recorded folders, or a one-element list holding the error, so a failed read
    // shows in the comparison.
    static QStringList recorded()
    {
        QStringList folders;
        QString error;
        if (!PendingFolders::Read(&folders, &error))
            return { error };
        return folders;
    }
    // A deletion of no in P that a kill stopped after its item was hidden.
    bool killedDeletion(const QString& no, const QString& item)
    {
        // Writes a marker that lists no existing items, then hides the item under a leading dot.
        // Both steps must succeed.
        return writeMarker(QStringLiteral("P"), no, {})
            && QFile::rename(folder() + item, folder() + QLatin1Char('.') + item);
    }
    // Static because `FaultPoints::SetHook` takes a plain function; it reaches the case through
    // the static `onPoint`.
    static void recordPoint(const char* point)
    {
        points << QString::fromLatin1(point);
        if (onPoint)
            onPoint(QString::fromLatin1(point));
    }
    // Built from the fixture's `base`, not `dealDb->base`, so it still names the original folder
    // after `dealThenCopy`.
    QString folder(const QString& period = QStringLiteral("P")) const { return base + period + QLatin1Char('/'); }
    // The period folder's names without the database.
    QStringList items(const QString& period = QStringLiteral("P")) const
    {
        // Names starting with the database file name are dropped; sorting lets the list be
        // compared with sorted expectations.
        QStringList names = DealTest::Listing(folder(period));
        // The database and, while a transaction writes, its journal.
        names.removeIf([](const QString& name) { return name.startsWith(QLatin1String("Kestrovan.db")); });
        names.sort();
        return names;
    }
    bool writeMarker(const QString& period, const QString& no, const QStringList& existing,
        const QJsonObject& movedOut = QJsonObject());
    bool insertRow(const QString& period, const QString& no, const QString& filePath,
        const QString& status = QStringLiteral("NEW"));

    // Static so that `recordPoint` can reach them.
    static inline QStringList points;
    static inline std::function<void(const QString&)> onPoint;
};

bool TestPeriodRecovery::writeMarker(
    const QString& period, const QString& no, const QStringList& existing, const QJsonObject& movedOut)
{
    // The marker is JSON: the record number and the items present before the write. "movedOut" is
    // added only when a move's data is given.
    QJsonObject json { { QStringLiteral("no"), no },
        { QStringLiteral("existing"), QJsonArray::fromStringList(existing) } };
    if (!movedOut.isEmpty())
        json.insert(QStringLiteral("movedOut"), movedOut);
    // The marker is written under the name `MarkerName` gives the record number, inside the period
    // folder.
    return DealTest::WriteFile(folder(period) + PeriodRecovery::MarkerName(no), QJsonDocument(json).toJson());
}

bool TestPeriodRecovery::insertRow(
    const QString& period, const QString& no, const QString& filePath, const QString& status)
{
    // Opens the period file directly and inserts a bare row with the remark "memo".
    auto db = DealTest::OpenPeriodFile(*dealDb, period);
    // The file path goes through `EscapeText`, so the row holds the stored form and not the plain
    // name the data rows spell.
    return db
        && db->Exec(QStringLiteral("insert into Deals(NO, RecStatus, FilePath, DealRemark) values(?, ?, ?, 'memo')"),
            { no, status, EscapeText(filePath) });
}

void TestPeriodRecovery::transactionEndHandlers_data()
{
    // Each row names how the transaction ends.
    QTest::addColumn<QString>("end");
    // Expected calls join the recorded points and the handler's "ended:N" with spaces.
    QTest::addColumn<QString>("expected"); // the handler calls, after the fault points passed
    // A commit passes both commit points, then calls the handler with 1.
    QTest::newRow("commit") << "commit"
                            << "commit.before commit.after ended:1";
    QTest::newRow("rollback") << "rollback"
                              << "ended:0";
    // Closing with a transaction open ends it as not committed.
    QTest::newRow("close while open") << "close"
                                      << "ended:0";
    // A refused commit passes the first commit point, then calls the handler with 0.
    QTest::newRow("commit refused") << "busy"
                                    << "commit.before ended:0";
    // Without an explicit transaction the insert commits on its own, and the handler is not
    // called.
    QTest::newRow("no transaction") << "none"
                                    << "";
}
// Shows when the transaction-end handler runs, with what result and in what order against the
// commit points.
void TestPeriodRecovery::transactionEndHandlers()
{
    QFETCH(QString, end);
    QFETCH(QString, expected);
    // The hook records points before the handler is registered, so the expected text also shows
    // the handler's place among them.
    FaultPoints::SetHook(&recordPoint);
    auto db = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
    QVERIFY(db);
    if (end != QLatin1String("none"))
        QVERIFY(db->Begin());
    QVERIFY(db->Exec(QStringLiteral("insert into Deals(NO) values('1')")));
    bool stillOpen = false;
    // Registered after the insert, so it covers the transaction already open.
    db->OnTransactionEnded([&](bool committed) {
        points << QStringLiteral("ended:%1").arg(int(committed));
        // The handler notes whether it can still use the connection and, if so, runs a query of
        // its own.
        stillOpen = db->IsOpen();
        // Work of its own on the connection, as the settling of a write does.
        if (stillOpen)
            QVERIFY(db->Exec(QStringLiteral("select count(*) from Deals")));
    });
    // Declared outside the branch so the reader's transaction and query last through the commit
    // attempt.
    DbConnection reader;
    std::unique_ptr<SqlQuery> readerQuery;
    if (end == QLatin1String("commit")) {
        QVERIFY(db->Commit());
    } else if (end == QLatin1String("rollback")) {
        QVERIFY(db->Rollback());
    } else if (end == QLatin1String("close")) {
        db->Close();
    } else if (end == QLatin1String("busy")) {
        // The reader's open transaction with a stepped query holds a shared lock that a writer's
        // commit must wait for.
        reader = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
        QVERIFY(reader && reader->Begin());
        readerQuery = reader->Query(QStringLiteral("select count(*) from Deals"));
        QVERIFY(readerQuery && readerQuery->Next());
        // A zero busy timeout makes the commit fail at once with SQLITE_BUSY instead of waiting.
        sqlite3_busy_timeout(db->Handle(), 0);
        QVERIFY(!db->Commit());
        // The handler's own work does not hide why the commit failed.
        QVERIFY2(db->ErrorMessage().contains(QStringLiteral("locked")), qPrintable(db->ErrorMessage()));
        QCOMPARE(db->ErrorCode(), SQLITE_BUSY);
        // The failed commit leaves the connection out of any transaction, which is why the handler
        // ran with 0.
        QVERIFY(!db->InTransaction());
    }
    // Joined with spaces; with no transaction nothing is recorded and the text is empty.
    QCOMPARE(points.join(QLatin1Char(' ')), expected);
    // The handler may still read through the connection, unless Close ended the transaction.
    QCOMPARE(stillOpen, end != QLatin1String("close") && end != QLatin1String("none"));
    // Runs once: a later transaction does not call it again.
    if (db->IsOpen()) {
        // A further transaction that begins and rolls back must not call the handler again.
        points.clear();
        QVERIFY(db->Begin());
        QVERIFY(db->Rollback());
        QVERIFY(points.isEmpty());
    }
}

// Snapshots the folder at each point of a registration, a correction and a deletion. The marker
// must be down before the first change and gone once the transaction ended.
void TestPeriodRecovery::markerLivesAsLongAsTheTransaction()
{
    // A registration, a correction and a deletion each mark the period folder
    // before the first change and clear the mark once their transaction ended.
    QMap<QString, QStringList> seen;
    QString markerMode;
    // Each point stores the folder's items as they are at that moment; the marker's mode is read
    // when it is first written.
    onPoint = [&](const QString& point) {
        seen[point] = items();
        const QStringList markers = seen[point].filter(QLatin1String(PeriodRecovery::MarkerPrefix));
        // The mode is formatted in octal, so an owner-only marker reads "600".
        if (point == QLatin1String("marker.written") && markers.size() == 1)
            markerMode = QString::number(TestEnv::FileMode(folder() + markers.first()), 8);
    };
    FaultPoints::SetHook(&recordPoint);

    const QString r = DealTest::Register(*dealDb, QStringLiteral("P"), doc, QStringLiteral("Acme"), 10);
    QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
    // The registration returns "OK:" followed by the new record number.
    const QString no = r.mid(3);
    const QString marker = PeriodRecovery::MarkerName(no);
    const QString item = no + QStringLiteral("_2024-04-01_Acme_10.pdf");
    // At "marker.written" the marker is alone: the item is placed only after it.
    QCOMPARE(seen.value(QStringLiteral("marker.written")), QStringList { marker });
    QCOMPARE(markerMode, QStringLiteral("600"));
    // Through both commit points the marker and the new item are present together.
    QCOMPARE(seen.value(QStringLiteral("commit.before")), TestEnv::Sorted({ marker, item }));
    QCOMPARE(seen.value(QStringLiteral("commit.after")), TestEnv::Sorted({ marker, item }));
    // Once committed, only the item is left: the marker went with the transaction's end.
    QCOMPARE(items(), QStringList { item });

    seen.clear();
    const QString fix = DealTest::InTransaction(*dealDb, QStringLiteral("P"), [&](const DbConnection& db) {
        return dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"), QStringLiteral("P"), no,
            QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("renamed"), QStringLiteral("Acme"),
            QString(), 10, doc);
    });
    QVERIFY2(fix.startsWith(QStringLiteral("OK:")), qPrintable(fix));
    // A correction gets a new record number, and its marker is named after that number.
    const QString newNo = fix.mid(3);
    const QString newItem = newNo + QStringLiteral("_2024-04-01_Acme_10.pdf");
    const QString newMarker = PeriodRecovery::MarkerName(newNo);
    // The old version's item stays beside the new marker.
    QCOMPARE(seen.value(QStringLiteral("marker.written")), TestEnv::Sorted({ newMarker, item }));
    QCOMPARE(items(), TestEnv::Sorted({ item, newItem }));

    seen.clear();
    // A deletion marks the folder, updates the row, then hides the item under a leading dot.
    QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), newNo, QStringLiteral("R")), QStringLiteral("OK"));
    QCOMPARE(seen.value(QStringLiteral("delete.row-updated")), TestEnv::Sorted({ newMarker, item, newItem }));
    QCOMPARE(
        seen.value(QStringLiteral("delete.renamed")), TestEnv::Sorted({ newMarker, QLatin1Char('.') + newItem, item }));
    // The corrected version's item ends hidden; the first version's item is not touched.
    QCOMPARE(items(), TestEnv::Sorted({ QLatin1Char('.') + newItem, item }));
    QVERIFY(fake.messages.isEmpty());
}

void TestPeriodRecovery::rolledBackWritesLeaveNothing_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("end");
    for (const char* end : { "rollback", "close", "busy" }) {
        QTest::addRow("registration, %s", end) << "register" << end;
        QTest::addRow("correction, %s", end) << "correct" << end;
    }
}
// A registration or a correction inside an explicit transaction that then ends without a commit.
// The new item and marker must go, and the rows and items that were there before must stay.
void TestPeriodRecovery::rolledBackWritesLeaveNothing()
{
    // Whoever ends the transaction without a commit, the item the writer
    // placed goes with the row; what was there before stays.
    QFETCH(QString, write);
    QFETCH(QString, end);
    const QString oldNo = QStringLiteral("20240401101010");
    QCOMPARE(
        DealTest::Seed(*dealDb, QStringLiteral("P"), oldNo, doc, QStringLiteral("Acme"), 10), QStringLiteral("OK"));
    const QStringList before = items();
    // Rows are kept to prove that the failed write changed no row either.
    const auto rowsBefore = DealTest::Rows(*dealDb, QStringLiteral("P"));

    auto db = dealDb->ConnectDB(QStringLiteral("P"));
    QVERIFY(db && db->Begin());
    const QString r = write == QLatin1String("register")
        ? dealDb->InsertDeal(db, base, QStringLiteral("P"), QStringLiteral("領収書"), QStringLiteral("2024-04-01"),
            QString(), QStringLiteral("Acme"), QString(), 10, doc, QString(), QString(), false)
        : dealDb->UpdateDeal(db, QStringLiteral("DealName"), base, QStringLiteral("P"), QStringLiteral("P"), oldNo,
            QStringLiteral("領収書"), QStringLiteral("2024-04-01"), QStringLiteral("x"), QStringLiteral("Acme"),
            QString(), 10, doc);
    QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
    // Two more names: the placed item and its marker.
    QCOMPARE(items().size(), before.size() + 2); // the new item and its marker

    if (end == QLatin1String("rollback")) {
        QVERIFY(db->Rollback());
    } else if (end == QLatin1String("close")) {
        db->Close();
    } else {
        // Same refused commit as in `transactionEndHandlers`: a reader holds a shared lock, and
        // the busy timeout is zero.
        auto reader = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
        QVERIFY(reader && reader->Begin());
        auto q = reader->Query(QStringLiteral("select count(*) from Deals"));
        QVERIFY(q && q->Next());
        sqlite3_busy_timeout(db->Handle(), 0);
        QVERIFY(!db->Commit());
    }
    // The connection is dropped before the checks; the folder must already be settled.
    db.reset();
    QCOMPARE(items(), before);
    QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("P")), rowsBefore);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.messages.join(QLatin1Char('\n'))));
}

// A marker left from an earlier write of the same record number lists the real item as existing.
// The zip file is neither listed nor named by a row.
void TestPeriodRecovery::leftoverMarkerIsSettledBeforeTheNextWrite()
{
    // A marker whose settling failed earlier in the run (say the folder refused
    // a removal) is settled by the next write of the same record number.
    const QString no = QStringLiteral("20240401101010");
    QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Acme"), 10), QStringLiteral("OK"));
    const QString item = no + QStringLiteral("_2024-04-01_Acme_10.pdf");
    const QString junk = no + QStringLiteral("_2024-04-01_Acme_10.zip");
    QVERIFY(DealTest::WriteFile(folder() + junk, "placed, never committed"));
    QVERIFY(writeMarker(QStringLiteral("P"), no, { item }));

    // Before the deletion begins, the leftover marker is settled: the zip goes and the listed item
    // stays. The deletion then hides that item.
    QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), no, QStringLiteral("R")), QStringLiteral("OK"));
    QCOMPARE(items(), QStringList { QLatin1Char('.') + item });
}

// Each row gives rows, items before, the marker's existing list and the items expected after
// start-up recovery.
void TestPeriodRecovery::reconcile_data()
{
    // rows: "NO|FilePath" (plain form; a row of NO2 is named so); items: the
    // period folder before ("/" ends a folder, "@" begins a link to a folder
    // outside); existing: the marker's items that were there before the write.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("after");
    const QString x = QStringLiteral("NO_2024-04-01_A_1.pdf");
    const QString hx = QLatin1Char('.') + x;
    const QString stem = QStringLiteral("NO_2024-04-01_A_1");
    // An item with no row and no place in the marker's list goes.
    QTest::newRow("placed, row not committed") << QStringList() << QStringList { x } << QStringList() << QStringList();
    QTest::newRow("deal folder placed, row not committed")
        << QStringList() << QStringList { stem + QLatin1Char('/') } << QStringList() << QStringList();
    // A row that names the item keeps it.
    QTest::newRow("row committed") << QStringList { QStringLiteral("NO|") + x } << QStringList { x } << QStringList()
                                   << QStringList { x };
    // The row still names the visible name and the item was there before, so the hidden item gets
    // its name back.
    QTest::newRow("deletion renamed, not committed")
        << QStringList { QStringLiteral("NO|") + x } << QStringList { hx } << QStringList { x } << QStringList { x };
    // The same for a deal folder, hidden under a dot.
    QTest::newRow("deal folder hidden, deletion not committed")
        << QStringList { QStringLiteral("NO|") + stem + QStringLiteral("\\doc.pdf") }
        << QStringList { QLatin1Char('.') + stem + QLatin1Char('/') } << QStringList { stem } << QStringList { stem };
    // The committed deletion names the hidden name, so that is what stays.
    QTest::newRow("deletion committed") << QStringList { QStringLiteral("NO|") + hx } << QStringList { hx }
                                        << QStringList { x } << QStringList { hx };
    // Both names were there before the write, so both stay.
    QTest::newRow("items there before the write stay")
        << QStringList { QStringLiteral("NO|") + x } << QStringList { x, hx } << QStringList { x, hx }
        << QStringList { hx, x };
    // The hidden twin existed before; it is not renamed to the visible name the row gives.
    QTest::newRow("a twin there before is not taken")
        << QStringList { QStringLiteral("NO|") + x } << QStringList { hx } << QStringList { hx } << QStringList { hx };
    // A correction's number, the number followed directly by other text, and the bare number are
    // names recovery leaves alone.
    QTest::newRow("other record numbers untouched")
        << QStringList() << QStringList { QStringLiteral("NO2_a.pdf"), QStringLiteral("NOx.pdf"), QStringLiteral("NO") }
        << QStringList()
        << QStringList { QStringLiteral("NO"), QStringLiteral("NO2_a.pdf"), QStringLiteral("NOx.pdf") };
    // A row of another record number that names the item keeps it too.
    QTest::newRow("any row that names it keeps it")
        << QStringList { QStringLiteral("NO2|") + x } << QStringList { x } << QStringList() << QStringList { x };
    // A symbolic link is removed as a name; what it points to outside the base folder stays.
    QTest::newRow("link removed, not followed")
        << QStringList() << QStringList { QLatin1Char('@') + x } << QStringList() << QStringList();
}
void TestPeriodRecovery::reconcile()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, before);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, after);
    const QString no = QStringLiteral("20240401101010");
    const QString no2 = QStringLiteral("20240401101010-01"); // a correction of the same deal
    // "NO2" is replaced before "NO"; the other order would turn "NO2" into the number followed by
    // "2".
    const auto real
        = [&](QString text) { return text.replace(QStringLiteral("NO2"), no2).replace(QStringLiteral("NO"), no); };
    // The text before "|" is the record number, the rest the file path.
    for (const QString& row : std::as_const(rows))
        QVERIFY(insertRow(
            QStringLiteral("P"), real(row.section(QLatin1Char('|'), 0, 0)), real(row.section(QLatin1Char('|'), 1))));
    // Each data row gets its own outside folder, since it lies beside the base folder rather than
    // in it.
    static int outsideCount = 0;
    const QString outside = base + QStringLiteral("../outside-") + QString::number(++outsideCount);
    QVERIFY(DealTest::WriteFile(outside + QStringLiteral("/keep.txt"), "not ours"));
    for (const QString& item : std::as_const(before)) {
        // The "@" only marks a link; it is dropped from the name.
        const QString path = folder() + real(item).remove(QLatin1Char('@'));
        if (item.startsWith(QLatin1Char('@')))
            QVERIFY(QFile::link(outside, path));
        else if (item.endsWith(QLatin1Char('/')))
            QVERIFY(DealTest::WriteFile(path + QStringLiteral("doc.pdf"), "document"));
        else
            QVERIFY(DealTest::WriteFile(path, "item"));
    }
    QStringList realExisting;
    for (const QString& item : std::as_const(existing))
        realExisting << real(item);
    // Every case writes a marker for the record number, so recovery has something to settle.
    QVERIFY(writeMarker(QStringLiteral("P"), no, realExisting));

    // Recovery reports problems as a list; every row here must give none.
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    QStringList expected;
    for (const QString& item : std::as_const(after))
        expected << real(item);
    expected.sort();
    QCOMPARE(items(), expected);
    // A followed link would have touched this file; its bytes prove it was not.
    QCOMPARE(DealTest::ReadFile(outside + QStringLiteral("/keep.txt")), QByteArray("not ours"));
    // What a row keeps is kept whole.
    for (const QString& item : std::as_const(expected)) {
        if (QFileInfo(folder() + item).isDir())
            QCOMPARE(DealTest::ReadFile(folder() + item + QStringLiteral("/doc.pdf")), QByteArray("document"));
    }
    QVERIFY(fake.messages.isEmpty());
}

void TestPeriodRecovery::interruptedMove_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("new row not committed: the old version comes back") << "absent";
    QTest::newRow("new row committed: the deletion stays") << "present";
    QTest::newRow("new period unreadable: nothing changes") << "unreadable";
}
// A moved deal has its old-period row already deleted and hidden. The marker holds the old values
// and where the deal went.
void TestPeriodRecovery::interruptedMove()
{
    // The state a crash leaves between the commit of a move's deletion in the
    // old period and the end of the new period's transaction.
    QFETCH(QString, target);
    const QString no = QStringLiteral("20240401101010");
    const QString newNo = QStringLiteral("20240501090909");
    QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Acme"), 10, QStringLiteral("memo")),
        QStringLiteral("OK"));
    // The row before the move, which recovery must restore when the new row is not there.
    const QVariantMap old = DealTest::Row(*dealDb, QStringLiteral("P"), no);
    const QString item = no + QStringLiteral("_2024-04-01_Acme_10.pdf");
    const QString deletedPath = QLatin1Char('.') + item;
    {
        auto db = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
        // The old row is put in its deleted state: status, hidden path, a remark with the reason,
        // and an update time.
        QVERIFY(db->Exec(QStringLiteral("update Deals set RecStatus='DELETE', FilePath=?, DealRemark=?, "
                                        "RecUpdate='2024-05-01 09:09:09' where NO=?"),
            { deletedPath, QStringLiteral("memo(削除理由\uFF1AQへ)"), no }));
    }
    QVERIFY(QFile::rename(folder() + item, folder() + deletedPath));
    // "Gone" is a period with no database, so the new row cannot be looked up.
    const QString newPeriod = target == QLatin1String("unreadable") ? QStringLiteral("Gone") : QStringLiteral("Q");
    // `movedOut` holds the old status, update time (null), remark and path to restore, the hidden
    // path, and the target period and number.
    QVERIFY(writeMarker(QStringLiteral("P"), no, { item },
        QJsonObject { { QStringLiteral("recStatus"), QStringLiteral("NEW") },
            { QStringLiteral("recUpdate"), QJsonValue() }, { QStringLiteral("remark"), QStringLiteral("memo") },
            { QStringLiteral("filePath"), item }, { QStringLiteral("deletedFilePath"), deletedPath },
            { QStringLiteral("newPeriod"), newPeriod }, { QStringLiteral("newNo"), newNo } }));
    // Only in "present" does the new row exist in Q.
    if (target == QLatin1String("present"))
        QCOMPARE(
            DealTest::Seed(*dealDb, QStringLiteral("Q"), newNo, doc, QStringLiteral("Acme"), 10), QStringLiteral("OK"));
    // The deleted row, which must stay when the move is found complete or cannot be checked.
    const QVariantMap deleted = DealTest::Row(*dealDb, QStringLiteral("P"), no);

    const QStringList problems = dealDb->RecoverInterruptedWrites();
    // No new row: the old row and its visible item come back.
    if (target == QLatin1String("absent")) {
        QCOMPARE(problems, QStringList());
        QCOMPARE(DealTest::Row(*dealDb, QStringLiteral("P"), no), old);
        QCOMPARE(items(), QStringList { item });
    } else if (target == QLatin1String("present")) {
        QCOMPARE(problems, QStringList());
        QCOMPARE(DealTest::Row(*dealDb, QStringLiteral("P"), no), deleted);
        QCOMPARE(items(), QStringList { deletedPath });
    } else {
        // Left for a start at which the new period can be read again.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(fake.messages.size(), 1);
        QVERIFY2(fake.messages.first().contains(PeriodRecovery::MarkerName(no)), qPrintable(fake.messages.first()));
        QCOMPARE(DealTest::Row(*dealDb, QStringLiteral("P"), no), deleted);
        QCOMPARE(items(), TestEnv::Sorted({ deletedPath, PeriodRecovery::MarkerName(no) }));
        return;
    }
    QVERIFY(fake.messages.isEmpty());
    // Settled once: a second start changes nothing.
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
}

// A marker that is not valid JSON is reported as one problem. Recovery then leaves both the marker
// and the item it would have judged.
void TestPeriodRecovery::unreadableMarkerStays()
{
    const QString no = QStringLiteral("20240401101010");
    const QString item = no + QStringLiteral("_2024-04-01_A_1.pdf");
    QVERIFY(DealTest::WriteFile(folder() + item, "item"));
    QVERIFY(DealTest::WriteFile(folder() + PeriodRecovery::MarkerName(no), "{ torn"));
    const QStringList problems = dealDb->RecoverInterruptedWrites();
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(QStringLiteral("unreadable marker")), qPrintable(problems.first()));
    QCOMPARE(items(), TestEnv::Sorted({ PeriodRecovery::MarkerName(no), item }));
}

// Start-up recovery removes temporary names inside period folders, in P and in Q, but not the
// user's look-alikes or names directly in the base folder.
void TestPeriodRecovery::temporariesRemovedAtStart()
{
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral(".kestrovan-copy-a1b2c3"), "partial copy"));
    // A temporary copy may be a folder with contents; it goes whole.
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral(".kestrovan-copy-d4e5f6/doc.pdf"), "snapshot"));
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral("..kestrovan-pending-20240401101010.Ab12Cd"), "{"));
    QVERIFY(DealTest::WriteFile(folder(QStringLiteral("Q")) + QStringLiteral(".kestrovan-copy-x"), "partial copy"));
    // Only our own names: the user's hidden files and period-level items stay.
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral(".directory"), "user's"));
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral("kestrovan-copy-x"), "user's"));
    QVERIFY(DealTest::WriteFile(base + QStringLiteral(".kestrovan-copy-x"), "not in a period"));
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    // A hidden file of the user's and a name without the leading dot stay.
    QCOMPARE(items(), TestEnv::Sorted({ QStringLiteral(".directory"), QStringLiteral("kestrovan-copy-x") }));
    QCOMPARE(items(QStringLiteral("Q")), QStringList());
    // Names directly in the base folder are outside any period and stay.
    QVERIFY(QFileInfo::exists(base + QStringLiteral(".kestrovan-copy-x")));
}

// With 100 made periods and no markers, recovery must open no database and finish within two
// seconds.
void TestPeriodRecovery::startWithoutMarkersOpensNoDatabase()
{
    // The periods P and Q from `init` are replaced by a fixture with none.
    Start({});
    for (int i = 0; i < 100; ++i) {
        // Zero-padded to three digits: 42 gives "P042".
        const QString period = QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(QDir().mkpath(folder(period)));
        QCOMPARE(dealDb->CreateDatabaseFile(period), QStringLiteral("OK"));
        QVERIFY(DealTest::WriteFile(folder(period) + QStringLiteral("20240401101010_2024-04-01_A_1.pdf"), "x"));
    }
    // The count of opened connections before recovery, so the calls below can show how many they
    // open.
    const int opened = DealTest::ConnectionsOpened();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(DealTest::ConnectionsOpened(), opened);
    QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));

    // One marker: that period's database alone is opened.
    QVERIFY(writeMarker(QStringLiteral("P042"), QStringLiteral("20240401101010"), {}));
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    // Just the marked period's database is opened, and a neighbour's item stays.
    QCOMPARE(DealTest::ConnectionsOpened(), opened + 1);
    QCOMPARE(items(QStringLiteral("P042")), QStringList());
    QCOMPARE(items(QStringLiteral("P041")), QStringList { QStringLiteral("20240401101010_2024-04-01_A_1.pdf") });
}

// After `dealThenCopy`, `base` is not the preferences' folder. A write there must record that
// folder before its marker, and clear the record once settled.
void TestPeriodRecovery::writeInAWindowsFolderIsRecordedUntilSettled()
{
    const QString copy = dealThenCopy();
    QVERIFY(!copy.isEmpty());

    // The folder is on record before the marker is down, and off it once settled.
    QStringList whenMarked;
    FaultPoints::SetHook(&recordPoint);
    onPoint = [&](const QString& point) {
        if (point == QLatin1String("marker.written"))
            whenMarked = recorded();
    };
    // The deletion is given the original folder, while `dealDb->base` names the copy.
    QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), kNo, QStringLiteral("reason")), QStringLiteral("OK"));
    QCOMPARE(whenMarked, QStringList { base });
    // The folder is recorded before the marker is written, so a crash between the two cannot leave
    // a marker that no record points to.
    QVERIFY(points.indexOf(QStringLiteral("folders.record")) < points.indexOf(QStringLiteral("marker.written")));
    QCOMPARE(recorded(), QStringList());
    // Once the record is empty, its file is removed.
    QVERIFY(!QFileInfo::exists(PendingFolders::Path()));
    QCOMPARE(items(), QStringList { QLatin1Char('.') + kItem });
    // The copy's item is untouched by the deletion in the original.
    QVERIFY(QFileInfo::exists(copy + QStringLiteral("P/") + kItem));

    // A write in the preferences' folder, however spelled, records nothing.
    points.clear();
    // "./P/..//" after the copy's path still names the copy, so the write is in the preferences'
    // folder however the path is spelled.
    dealDb->base = copy + QStringLiteral("./P/..//");
    QCOMPARE(DealTest::Register(*dealDb, QStringLiteral("Q"), doc, QStringLiteral("Acme"), 20).left(2),
        QStringLiteral("OK"));
    QVERIFY2(!points.contains(QStringLiteral("folders.record")), qPrintable(points.join(QLatin1Char(' '))));
    QVERIFY(!QFileInfo::exists(PendingFolders::Path()));
}

// A recorded folder that is gone at start-up is kept on record without a notice, and settled at a
// later start that finds it.
void TestPeriodRecovery::goneFolderStaysRecordedUntilFound()
{
    QVERIFY(!dealThenCopy().isEmpty());
    // An empty return means the folder was recorded.
    QCOMPARE(dealDb->RecordWriteFolder(base), QString());
    QVERIFY(killedDeletion(kNo, kItem));

    // The next start finds the folder gone: it says nothing of it and keeps it on record.
    const QString away = QDir::cleanPath(base) + QStringLiteral("-away");
    // The base folder is moved away to stand for a folder that is gone.
    QVERIFY(QDir().rename(base, away));
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    QCOMPARE(fake.messages, QStringList());
    QCOMPARE(recorded(), QStringList { base });

    // A later start finds it again and settles it as the preferences' own.
    QVERIFY(QDir().rename(away, base));
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    // Found again, the killed deletion is settled: the row was never committed as deleted, so the
    // item gets its visible name back.
    QCOMPARE(items(), QStringList { kItem });
    QCOMPARE(recorded(), QStringList());
    QVERIFY(!QFileInfo::exists(PendingFolders::Path()));
}

// Settling a chosen base folder repairs another run's leftovers but leaves the marker of a write
// that is still open.
void TestPeriodRecovery::chosenFolderIsSettled()
{
    // What a killed run left in a folder that no start looked at (it was gone,
    // or the record with it): choosing the folder settles it, but for a
    // marker of this run's own write, which its transaction settles.
    QVERIFY(!dealThenCopy().isEmpty());
    QVERIFY(killedDeletion(kNo, kItem));
    QVERIFY(DealTest::WriteFile(folder() + QStringLiteral(".kestrovan-copy-a1b2c3/doc.pdf"), "partial copy"));
    QCOMPARE(dealDb->RecordWriteFolder(base), QString());

    // A connection to Q in the original folder, named explicitly rather than through
    // `dealDb->base`.
    DbConnection open = dealDb->ConnectDB(base, QStringLiteral("Q"));
    QVERIFY(open && open->Begin());
    // A new deal is stored in Q inside the open transaction, so its marker exists while the base
    // folder is settled.
    const DealDatabase::WriteResult live = dealDb->StoreNewDeal(open, base, QStringLiteral("Q"),
        MakeDealFields(QStringLiteral("領収書"), QStringLiteral("2024-04-02"), QStringLiteral("name"),
            QStringLiteral("Beta"), QString(), 20, doc, QString(), QString()));
    QVERIFY2(live.ok(), qPrintable(live.text));
    const QString liveMarker = PeriodRecovery::MarkerName(live.recordNo);
    QVERIFY(items(QStringLiteral("Q")).contains(liveMarker));

    // Settling restores P's hidden item and removes the partial copy, and reports no problem.
    QCOMPARE(dealDb->SettleBaseFolder(base), QStringList());
    QCOMPARE(items(), QStringList { kItem });
    QVERIFY(items(QStringLiteral("Q")).contains(liveMarker));
    // The open write keeps the folder on record until it ends.
    QCOMPARE(recorded(), QStringList { base });
    QVERIFY(open->Commit());
    open->Close();
    // After commit and close, Q holds only the placed item, and the record is empty.
    QCOMPARE(items(QStringLiteral("Q")), QStringList { QFileInfo(live.placedItem).fileName() });
    QCOMPARE(recorded(), QStringList());
}

// A record that cannot be read or written blocks writes in a folder that needs recording. A record
// holding an unusable folder is reported once and removed.
void TestPeriodRecovery::recordThatCannotBeReadOrWritten()
{
    QVERIFY(!dealThenCopy().isEmpty());

    // A record that cannot be had: a write in a folder it should name does not begin.
    QVERIFY(QDir().mkpath(PendingFolders::Path()));
    // The deletion is refused before any change: the item stays visible and the row stays NEW.
    const QString refused = dealDb->DeleteDeal(base, QStringLiteral("P"), kNo, QStringLiteral("reason"));
    QVERIFY2(refused.contains(QStringLiteral("cannot record the base folder")), qPrintable(refused));
    QCOMPARE(items(), QStringList { kItem });
    QCOMPARE(DealTest::Row(*dealDb, QStringLiteral("P"), kNo).value(QStringLiteral("RecStatus")).toString(),
        QStringLiteral("NEW"));
    // The start says so, and goes on.
    QCOMPARE(dealDb->RecoverInterruptedWrites().size(), 1);
    // The folder is removed so the record can be written again.
    QVERIFY(QDir().rmdir(PendingFolders::Path()));

    // One that is no record of ours is said once and goes.
    QVERIFY(DealTest::WriteFile(PendingFolders::Path(), "{\"folders\": [\"relative/\"]}"));
    fake.messages.clear();
    // One problem and one notice, and the record file is removed, so a second start reports
    // nothing.
    QCOMPARE(dealDb->RecoverInterruptedWrites().size(), 1);
    QCOMPARE(fake.messages.size(), 1);
    QVERIFY(!QFileInfo::exists(PendingFolders::Path()));
    QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
    // With the record usable again, the same deletion succeeds and leaves the record empty.
    QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), kNo, QStringLiteral("reason")), QStringLiteral("OK"));
    QCOMPARE(items(), QStringList { QLatin1Char('.') + kItem });
    QCOMPARE(recorded(), QStringList());
}

// Builds a main that runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestPeriodRecovery)
#include "tst_periodrecovery.moc"
