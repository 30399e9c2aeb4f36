/*
 * Tests DeleteDeal on period P, with period Q holding the row that an undo of a moved deal
 * removes. Each test starts from a fresh base with doc.pdf beside it, seeds deals straight through
 * the writer, then checks the row's columns, the renamed item on disk, the recorded rollbacks and
 * that no message boxes appeared. Each failure row sets up one broken condition, then checks the
 * result text, that the period's rows and folder listing are as before, and that the undo ran
 * exactly once when passed and never otherwise.
 */
#include "DealTestSupport.h"

#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QtTest>

// Deleting a deal: the row is marked, the remark annotated, the stored item hidden.
class TestDealDelete : public QObject, private DealTest::Fixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void init()
    {
        // Every test gets periods P and Q and a doc.pdf holding "bytes", so a seeded file stores
        // with the .pdf extension.
        QVERIFY(StartWithDocument({ QStringLiteral("P"), QStringLiteral("Q") }, QStringLiteral("doc.pdf"), "bytes"));
    }
    // Destroying the database here releases its connections before the next init makes a new one.
    void cleanup() { dealDb.reset(); }

    void deletion_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("partner");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expectedRemark"); // storage form
        // The reason follows the remark in parentheses; an empty reason adds nothing, and the
        // remark is compared in storage form, where a\b is expected as a^134b.
        QTest::newRow("file with reason") << "file"
                                          << "Acme"
                                          << "memo"
                                          << "間違い"
                                          << "memo(削除理由\uFF1A間違い)";
        QTest::newRow("empty reason") << "file"
                                      << "Acme"
                                      << "a\\b"
                                      << ""
                                      << "a^134b";
        QTest::newRow("empty remark") << "file"
                                      << "Acme"
                                      << ""
                                      << "R"
                                      << "(削除理由\uFF1AR)";
        // A quote in the partner must pass through the stem names and the SQL unchanged.
        QTest::newRow("apostrophe in partner") << "file"
                                               << "O'Neil"
                                               << ""
                                               << "x"
                                               << "(削除理由\uFF1Ax)";
        QTest::newRow("zipped folder") << "zip"
                                       << "Acme"
                                       << ""
                                       << "x"
                                       << "(削除理由\uFF1Ax)";
        QTest::newRow("time-stamped folder") << "tsa"
                                             << "O'Neil"
                                             << "m"
                                             << "x"
                                             << "m(削除理由\uFF1Ax)";
    }
    void deletion()
    {
        QFETCH(QString, kind);
        QFETCH(QString, partner);
        QFETCH(QString, remark);
        QFETCH(QString, reason);
        QFETCH(QString, expectedRemark);
        const QString no = QStringLiteral("20240401090909");
        // Matches the stem the writer builds for price 10.
        const QString stem = no + QStringLiteral("_2024-04-01_") + partner + QStringLiteral("_10");
        QString filePath;
        QString visible;
        QString hidden;
        // filePath is the row's FilePath before deletion and visible the item on disk: the same
        // for a file, the .zip for a folder, and for a time-stamped deal the stem folder while the
        // row names stem\doc.pdf.
        if (kind == QLatin1String("file")) {
            QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, partner, 10, remark), QStringLiteral("OK"));
            filePath = stem + QStringLiteral(".pdf");
            visible = stem + QStringLiteral(".pdf");
        } else if (kind == QLatin1String("zip")) {
            const QString folder = base + QStringLiteral("../folder");
            QVERIFY(DealTest::WriteFile(folder + QStringLiteral("/a.txt"), "a"));
            QCOMPARE(DealTest::Seed(
                         *dealDb, QStringLiteral("P"), no, folder, partner, 10, remark, StoreWriterKind::FolderTsaOff),
                QStringLiteral("OK"));
            filePath = stem + QStringLiteral(".zip");
            visible = filePath;
        } else {
            QCOMPARE(
                DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, partner, 10, remark, StoreWriterKind::FileTsaOn),
                QStringLiteral("OK"));
            filePath = stem + QStringLiteral("\\doc.pdf");
            visible = stem;
        }
        // Deletion hides the item by putting a dot in front of its name on disk.
        hidden = QLatin1Char('.') + visible;
        const QVariantMap before = DealTest::Row(*dealDb, QStringLiteral("P"), no);
        // FilePath is stored escaped, so it is compared through EscapeText.
        QCOMPARE(before.value(QStringLiteral("FilePath")).toString(), EscapeText(filePath));

        QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), no, reason), QStringLiteral("OK"));

        const QVariantMap after = DealTest::Row(*dealDb, QStringLiteral("P"), no);
        QCOMPARE(after.value(QStringLiteral("RecStatus")).toString(), QStringLiteral("DELETE"));
        QCOMPARE(after.value(QStringLiteral("DealRemark")).toString(), expectedRemark);
        // The row's FilePath gains the same leading dot; for a time-stamped deal that gives
        // .stem\doc.pdf, naming the document inside the renamed folder.
        QCOMPARE(after.value(QStringLiteral("FilePath")).toString(), EscapeText(QLatin1Char('.') + filePath));
        QCOMPARE(UnescapeText(after.value(QStringLiteral("FilePath")).toString()), QLatin1Char('.') + filePath);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(after.value(QStringLiteral("RecUpdate")).toString())
                    .hasMatch());
        // Deletion must leave the version links, registration date, digest and partner as they
        // were.
        for (const QString& column : { QStringLiteral("nextNO"), QStringLiteral("prevNO"), QStringLiteral("RegDate"),
                 QStringLiteral("Hash"), QStringLiteral("DealPartner") })
            QCOMPARE(after.value(column), before.value(column));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("P/") + visible));
        QVERIFY(QFileInfo::exists(base + QStringLiteral("P/") + hidden));
        // The new FilePath names the stored document again.
        const StoredPathResult path = StoredItemPath(
            base, QStringLiteral("P"), UnescapeText(after.value(QStringLiteral("FilePath")).toString()));
        QVERIFY2(path.ok() && QFileInfo(path.path).isFile(), qPrintable(path.error));
        // No undo arguments were passed, so no rollback may run.
        QVERIFY(dealDb->rollbackCalls.isEmpty());
        QVERIFY(fake.messages.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("withUndo");
        const QString item = QStringLiteral("20240401101010_2024-04-01_Acme_10.pdf");
        // The period folder exists but holds no database file.
        QTest::newRow("no database") << "nodb"
                                     << "Can't find\uFF1AEmpty/Kestrovan.db" << true;
        QTest::newRow("no database, no undo") << "nodb"
                                              << "Can't find\uFF1AEmpty/Kestrovan.db" << false;
        // These kinds use a period whose table lacks a column the deletion reads: DealRemark, or
        // DealPrice for the lookup.
        QTest::newRow("read fails") << "noremark"
                                    << "select FilePath Error: no such column: DealRemark" << true;
        QTest::newRow("no such deal") << "unknown"
                                      << "NO='20240401999999' のレコードが見つかりません" << true;
        // The seeded row gets a nextNO, so it is no longer the current version and is reported as
        // not found.
        QTest::newRow("older version") << "older"
                                       << "NO='20240401101010' のレコードが見つかりません" << true;
        QTest::newRow("lookup fails") << "noprice"
                                      << "GetDealDatePartnerPrice Error: NO='20240401101010'" << true;
        QTest::newRow("update fails") << "trigger"
                                      << "update Deals Error: refused" << true;
        QTest::newRow("stored file missing")
            << "nofile" << QStringLiteral("ファイル(") + item + QStringLiteral(")が存在しません") << true;
        QTest::newRow("stored file missing, no undo")
            << "nofile" << QStringLiteral("ファイル(") + item + QStringLiteral(")が存在しません") << false;
        // The dotted name the deletion renames to is already taken.
        QTest::newRow("hidden name taken")
            << "taken" << QStringLiteral("rename Error: (") + item + QLatin1Char(')') << true;
        QTest::newRow("commit fails") << "busy"
                                      << "commit Error: database is locked" << true;
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QFETCH(bool, withUndo);
        QString period = QStringLiteral("P");
        QString no = QStringLiteral("20240401101010");
        const QString item = no + QStringLiteral("_2024-04-01_Acme_10.pdf");
        const QString stored = base + QStringLiteral("P/") + item;
        // P always holds the seeded deal, even for kinds that then point the deletion at another
        // period.
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Acme"), 10, QStringLiteral("m")),
            QStringLiteral("OK"));
        // Declared outside the branches so the reader's open read transaction outlives the setup
        // and still holds the file during DeleteDeal.
        DbConnection reader;
        std::unique_ptr<SqlQuery> readerQuery;

        if (kind == QLatin1String("nodb")) {
            period = QStringLiteral("Empty");
            QDir().mkpath(base + period);
        } else if (kind == QLatin1String("noremark") || kind == QLatin1String("noprice")) {
            period = QStringLiteral("Odd");
            auto db = DealTest::MakeOddPeriod(*dealDb, period,
                kind == QLatin1String("noremark")
                    ? QStringLiteral("create table Deals(NO, nextNO, FilePath, RecStatus, RecUpdate, Hash)")
                    : QStringLiteral("create table Deals(NO, nextNO, DealRemark, FilePath, RecStatus, "
                                     "RecUpdate, DealDate, DealPartner, Hash)"));
            QVERIFY(db);
            // The row holds the plain item name and the file exists, so only the missing column
            // makes the deletion fail.
            QVERIFY(db->Exec(QStringLiteral("insert into Deals(NO, FilePath) values(?, ?)"), { no, item }));
            QVERIFY(DealTest::WriteFile(base + period + QLatin1Char('/') + item, "x"));
        } else if (kind == QLatin1String("unknown")) {
            no = QStringLiteral("20240401999999");
        } else if (kind == QLatin1String("older")) {
            // This connection closes at the end of the branch, so only the changed row, not a
            // lock, reaches DeleteDeal.
            auto db = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
            QVERIFY(db->Exec(QStringLiteral("update Deals set nextNO='y' where NO=?"), { no }));
        } else if (kind == QLatin1String("trigger")) {
            auto db = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
            QVERIFY(db->Exec(QStringLiteral(
                "create trigger refuse before update on Deals begin select raise(abort, 'refused'); end")));
        } else if (kind == QLatin1String("nofile")) {
            QVERIFY(QFile::remove(stored));
        } else if (kind == QLatin1String("taken")) {
            QVERIFY(DealTest::WriteFile(base + QStringLiteral("P/.") + item, "other"));
        } else if (kind == QLatin1String("busy")) {
            // A reader holds the file, so the deletion's commit cannot get its lock.
            reader = DealTest::OpenPeriodFile(*dealDb, QStringLiteral("P"));
            QVERIFY(reader && reader->Begin());
            readerQuery = reader->Query(QStringLiteral("select count(*) from Deals"));
            QVERIFY(readerQuery && readerQuery->Next());
        }
        // Taken after the setup and before Q is seeded, as the picture the failed deletion must
        // leave.
        const auto rowsBefore = DealTest::Rows(*dealDb, period);
        const QStringList entriesBefore = DealTest::Listing(base + period);

        // The undo target: a row that a move would have inserted into Q.
        const QString undoNo = QStringLiteral("20240402000000");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("Q"), undoNo, doc, QStringLiteral("Acme"), 10),
            QStringLiteral("OK"));
        const QString undoItem = base + QStringLiteral("Q/") + undoNo + QStringLiteral("_2024-04-01_Acme_10.pdf");
        // Begin keeps the undo's row deletion uncommitted until the test commits below.
        auto undoDb = dealDb->ConnectDB(QStringLiteral("Q"));
        QVERIFY(undoDb && undoDb->Begin());

        const QString r = withUndo
            ? dealDb->DeleteDeal(base, period, no, QStringLiteral("R"), undoDb, QStringLiteral("Q"), undoNo)
            : dealDb->DeleteDeal(base, period, no, QStringLiteral("R"));
        // Released at once so the checks that follow can open and write the file.
        readerQuery.reset();
        reader.reset();
        QCOMPARE(r, expected);

        // Nothing of the deletion remains.
        QCOMPARE(DealTest::Rows(*dealDb, period), rowsBefore);
        QCOMPARE(DealTest::Listing(base + period), entriesBefore);
        // Skipped where the item is gone on purpose or where the deletion ran on a period without
        // it.
        if (kind != QLatin1String("nofile") && kind != QLatin1String("nodb"))
            QVERIFY(QFileInfo::exists(base + period + QLatin1Char('/') + item));

        // The undo ran exactly once with the arguments given, or not at all.
        if (withUndo) {
            QCOMPARE(dealDb->rollbackCalls.size(), 1);
            QCOMPARE(dealDb->rollbackCalls.first().baseFolderPath, base);
            QCOMPARE(dealDb->rollbackCalls.first().db, undoDb.get());
            QCOMPARE(dealDb->rollbackCalls.first().period, QStringLiteral("Q"));
            QCOMPARE(dealDb->rollbackCalls.first().recordNo, undoNo);
            // The undo removes the stored item in Q right away, before its row deletion is
            // committed.
            QVERIFY(!QFileInfo::exists(undoItem));
        } else {
            QVERIFY(dealDb->rollbackCalls.isEmpty());
            QVERIFY(QFileInfo::exists(undoItem));
        }
        // The undo's row deletion belongs to the mover's transaction.
        QVERIFY(undoDb->Commit());
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("Q")).size(), withUndo ? 0 : 1);

        // The deletion's own connection is closed: the file can be written at once.
        if (kind != QLatin1String("nodb"))
            QCOMPARE(DealTest::WriteBareRow(*dealDb, period, QStringLiteral("probe")), QStringLiteral("OK"));
    }

    // A time-stamped deal whose stem folder disappears after the row was
    // updated and before the folder is renamed.
    void stemFolderGoneAtRename()
    {
        const QString no = QStringLiteral("20240401111111");
        const QString stem = no + QStringLiteral("_2024-04-01_Acme_10");
        const QString folder = base + QStringLiteral("P/") + stem;
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("P"), no, doc, QStringLiteral("Acme"), 10, QStringLiteral("m"),
                     StoreWriterKind::FileTsaOn),
            QStringLiteral("OK"));
        const auto rowsBefore = DealTest::Rows(*dealDb, QStringLiteral("P"));
        const QString undoNo = QStringLiteral("20240402000000");
        QCOMPARE(DealTest::Seed(*dealDb, QStringLiteral("Q"), undoNo, doc, QStringLiteral("Acme"), 10),
            QStringLiteral("OK"));
        auto undoDb = dealDb->ConnectDB(QStringLiteral("Q"));
        QVERIFY(undoDb && undoDb->Begin());

        const QString away = base + QStringLiteral("../away-") + stem;
        // Installing again in a later test does nothing more.
        DealTest::InstallSqlHooks();
        // The update hook runs inside DeleteDeal's UPDATE of the row, so the folder is moved out
        // of the base after the row change and before the rename.
        DealTest::OnNextDealsUpdate([&]() { QDir().rename(folder, away); });
        const QString r = dealDb->DeleteDeal(
            base, QStringLiteral("P"), no, QStringLiteral("R"), undoDb, QStringLiteral("Q"), undoNo);
        // The message names the row's FilePath, stem\doc.pdf.
        QCOMPARE(r, QStringLiteral("フォルダ(") + stem + QStringLiteral("\\doc.pdf)が存在しません"));

        // The row update is undone along with the failed rename.
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("P")), rowsBefore);
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("P/.") + stem));
        // Both items of the time-stamped folder survive where the hook moved them.
        QCOMPARE(DealTest::Listing(away), (QStringList { QStringLiteral("doc.pdf"), QStringLiteral("ts_doc.pdf") }));
        QCOMPARE(dealDb->rollbackCalls.size(), 1);
        QCOMPARE(dealDb->rollbackCalls.first().recordNo, undoNo);
        QVERIFY(undoDb->Commit());
        QCOMPARE(DealTest::Rows(*dealDb, QStringLiteral("Q")).size(), 0);

        // With its folder back, the same deal is deleted normally.
        QVERIFY(QDir().rename(away, folder));
        // No undo arguments this time, and the hook has already been used up, so the deletion runs
        // unhindered.
        QCOMPARE(dealDb->DeleteDeal(base, QStringLiteral("P"), no, QStringLiteral("R")), QStringLiteral("OK"));
        QVERIFY(QFileInfo(base + QStringLiteral("P/.") + stem + QStringLiteral("/doc.pdf")).isFile());
        QVERIFY(fake.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDealDelete)
#include "tst_dealdelete.moc"
