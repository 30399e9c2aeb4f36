/*
 * Runs one document store end to end and checks what it leaves on disk from outside the program.
 * initTestCase isolates the environment, loads the installation secrets, decrypts the database
 * password, loads preferences and creates an encrypted database for each of two periods. It also
 * keeps the raw key derived from that password so sqlcipherQuery can open those databases with the
 * external tool. Each test feeds the record number returned by one InsertDeal or UpdateDeal into
 * the next call, then compares rows, hashes and stored files with expected values. Both tests
 * share the store, the fake UI, the clock and the 2024 database, so their records sit side by
 * side.
 */
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "testsupport/DealTransaction.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <functional>

namespace {

// Runs the sqlcipher command-line tool with the raw key on a file; gives its stdout.
QString sqlcipherQuery(const QString& file, const QByteArray& rawKey, const QString& sql)
{
    // The key is passed as an x'…' hex literal so the tool uses the raw key bytes rather than
    // deriving one from a passphrase. The page size must equal SqlDatabase::kCipherPageSize or the
    // pages cannot be read. Output is in the shell's default list mode: one row per line, columns
    // joined by "|", which is what the callers split on.
    QProcess p;
    p.start(QStringLiteral("sqlcipher"),
        { QStringLiteral("-cmd"),
            QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(rawKey.toHex()) + QStringLiteral("'\";"),
            QStringLiteral("-cmd"), QStringLiteral("PRAGMA cipher_page_size = %1;").arg(SqlDatabase::kCipherPageSize),
            file, sql });
    // Closing stdin leaves the tool nothing to wait for once the SQL given as an argument has run.
    p.closeWriteChannel();
    // If the tool fails or times out, stdout is usually empty, so the caller's comparison fails
    // instead of the test hanging.
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// One deal's life through the real document store: registered from a file,
// corrected twice, moved into another period and deleted there. Checked from
// outside with the sqlcipher tool and sha256sum.
class TestDealFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::Isolate();
        // Keeps the system configuration lookup inside the isolated test root.
        InstallSecrets::SetSystemConfigPath(TestEnv::Root() + QStringLiteral("/no-system-config/kestrovan.conf"));
        const InstallSecrets secrets = InstallSecrets::Load();
        QVERIFY2(secrets.ok(), qPrintable(secrets.error));
        // An empty result means the decryption did not succeed, which the next line rejects.
        store.DbPassword = DecryptWithPassphrase(secrets.passphrase, secrets.encipheredKey);
        QVERIFY(!store.DbPassword.isEmpty());
        store.SetUi(&fake);
        store.SetStoreWriter(&store);
        store.XmlPref = std::make_unique<XmlPrefClass>(&store);
        // LoadPreference answers 0 on success.
        QCOMPARE(store.XmlPref->LoadPreference(), qint64(0));
        base = store.GetBaseFolderPath();
        // Later paths are built as base + period with no separator, so the trailing slash is
        // required.
        QVERIFY(base.endsWith(QLatin1Char('/')));
        // The second period is the target of the move in lifeOfOneDeal. Each folder must exist
        // before CreateDatabaseFile, which answers "OK".
        for (const QString& p : { QStringLiteral("2024年度"), QStringLiteral("2025年度") }) {
            QVERIFY(QDir().mkpath(base + p));
            QCOMPARE(store.CreateDatabaseFile(p), QStringLiteral("OK"));
        }
        // Used only by sqlcipherQuery, which reads the databases without going through the store.
        key = DeriveRawDatabaseKey(store.DbPassword);
    }

    void lifeOfOneDeal()
    {
        const QString p1 = QStringLiteral("2024年度");
        const QString p2 = QStringLiteral("2025年度");
        // The name holds Japanese text, a space and an apostrophe, which exercises the escaping of
        // FilePath and the naming of stored items.
        const QString source = TestEnv::Root() + QStringLiteral("/incoming/請求書 O'Neil.pdf");
        QDir().mkpath(QFileInfo(source).absolutePath());
        QVERIFY(TestEnv::WriteFile(source, "%PDF-1.4 invoice of O'Neil\n"));

        // Registration.
        const QString r0 = TestEnv::InTransaction(store, p1, [&](const DbConnection& db) {
            // A successful registration answers "OK:" followed by the new record number.
            return store.InsertDeal(db, base, p1, QStringLiteral("請求書"), QStringLiteral("2024-05-10"),
                QStringLiteral("部品"), QStringLiteral("O'Neil"), QStringLiteral("memo"), 12000, source, QString(),
                QString(), false);
        });
        QVERIFY2(r0.startsWith(QStringLiteral("OK:")), qPrintable(r0));
        const QString no = r0.mid(3);
        // For example, r0 "OK:" plus a 14-character number gives `no` as those 14 characters.
        QCOMPARE(no.size(), 14);

        // First correction: fields only.
        const QString remark1
            = store.UpdateRemarkByReason(QStringLiteral("memo"), QStringLiteral("更新理由"), QStringLiteral("品名"));
        // The column list names the changed fields. Passing p1 as both source and target period
        // means no move. The current stored item is handed back as the document, so the file is
        // carried over under the new version number.
        const QString r1 = TestEnv::InTransaction(store, p1, [&](const DbConnection& db) {
            return store.UpdateDeal(db, QStringLiteral("DealName,DealRemark"), base, p1, p1, no,
                QStringLiteral("請求書"), QStringLiteral("2024-05-10"), QStringLiteral("部品A"),
                QStringLiteral("O'Neil"), remark1, 12000, storedItem(p1, no));
        });
        // A correction does not issue a new number; it adds a version suffix, here "-01".
        QCOMPARE(r1, QStringLiteral("OK:") + no + QStringLiteral("-01"));

        // Second correction: a replaced document and a new amount.
        const QString replacement = TestEnv::Root() + QStringLiteral("/incoming/scan.png");
        QVERIFY(TestEnv::WriteFile(replacement, "\x89PNG replacement"));
        // An earlier update reason is replaced, not stacked: "memo(更新理由：品名)" becomes
        // "memo(更新理由：金額)".
        const QString remark2 = store.UpdateRemarkByReason(remark1, QStringLiteral("更新理由"), QStringLiteral("金額"));
        QCOMPARE(remark2, QStringLiteral("memo(更新理由\uFF1A金額)"));
        // This time a new file and price 13000 are given, so the -02 version stores the
        // replacement. Its extension follows the replacement, giving .png.
        const QString r2 = TestEnv::InTransaction(store, p1, [&](const DbConnection& db) {
            return store.UpdateDeal(db, QStringLiteral("DealPrice,DropFilePath"), base, p1, p1,
                no + QStringLiteral("-01"), QStringLiteral("請求書"), QStringLiteral("2024-05-10"),
                QStringLiteral("部品A"), QStringLiteral("O'Neil"), remark2, 13000, replacement);
        });
        QCOMPARE(r2, QStringLiteral("OK:") + no + QStringLiteral("-02"));

        // Move into the next period.
        clock.Advance(1); // a fresh record number
        // The transaction is opened on the target period p2, with p1 named as the source. The -02
        // row in p1 is then marked DELETE with the reason "2025年度へ", as the rows checked below
        // show.
        const QString r3 = TestEnv::InTransaction(store, p2, [&](const DbConnection& db) {
            return store.UpdateDeal(db, QStringLiteral("DealDate"), base, p1, p2, no + QStringLiteral("-02"),
                QStringLiteral("請求書"), QStringLiteral("2025-04-01"), QStringLiteral("部品A"),
                QStringLiteral("O'Neil"), remark2, 13000, storedItem(p1, no + QStringLiteral("-02")));
        });
        QVERIFY2(r3.startsWith(QStringLiteral("OK:")), qPrintable(r3));
        const QString movedNo = r3.mid(3);
        // A moved deal is registered anew in the target period and gets a new number, not a
        // version suffix.
        QVERIFY(movedNo != no);

        // Deletion in the new period.
        QCOMPARE(store.DeleteDeal(base, p2, movedNo, QStringLiteral("重複")), QStringLiteral("OK"));
        // No step may have raised a message through the fake UI.
        QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.messages.join(QLatin1Char('\n'))));

        // The old period, read by the sqlcipher tool with the installation key.
        const QString db1 = base + p1 + QStringLiteral("/Kestrovan.db");
        const QString db2 = base + p2 + QStringLiteral("/Kestrovan.db");
        for (const QString& file : { db1, db2 }) {
            // The file must not begin with the plain SQLite header, which shows it is encrypted on
            // disk.
            QVERIFY(!TestEnv::ReadFile(file).startsWith("SQLite format 3"));
            const QString schema = sqlcipherQuery(file, key, QStringLiteral(".schema"));
            QVERIFY2(schema.contains(QStringLiteral("CREATE TABLE \"Deals\"")), qPrintable(schema));
            QVERIFY(schema.contains(QStringLiteral("CREATE INDEX idx_Hash ON Deals (Hash)")));
            QCOMPARE(
                sqlcipherQuery(file, key, QStringLiteral("select AppVersion from System")), QStringLiteral("1-2-0"));
        }
        const QString sep = QStringLiteral("|");
        const QString stem = QStringLiteral("_2024-05-10_O'Neil_");
        // In the database the apostrophe is stored escaped as "^047", while the file names on disk
        // keep it as in stem.
        const QString stemEsc = QStringLiteral("_2024-05-10_O^047Neil_");
        const QStringList rows1 = sqlcipherQuery(db1, key,
            QStringLiteral("select NO, nextNO, prevNO, RecStatus, DealName, DealPrice, "
                           "DealRemark, FilePath from Deals order by NO"))
                                      .split(QLatin1Char('\n'));
        // Three versions exist in p1. Ordering by NO puts the bare number before its "-01" and
        // "-02" versions.
        QCOMPARE(rows1.size(), 3);
        // The first version has no prevNO and links forward to -01. Its file name is number, date,
        // partner and price plus the source's extension.
        QCOMPARE(rows1.at(0),
            QStringList(
                { no, no + QStringLiteral("-01"), QString(), QStringLiteral("NEW"), QStringLiteral("部品"),
                    QStringLiteral("12000"), QStringLiteral("memo"), no + stemEsc + QStringLiteral("12000.pdf") })
                .join(sep));
        // The middle version links both ways. Its price stays 12000 because only the name and
        // remark changed, and its file is renamed to the new version number.
        QCOMPARE(rows1.at(1),
            QStringList(
                { no + QStringLiteral("-01"), no + QStringLiteral("-02"), no, QStringLiteral("UPDATE"),
                    QStringLiteral("部品A"), QStringLiteral("12000"), QStringLiteral("memo(更新理由\uFF1A品名)"),
                    no + QStringLiteral("-01") + stemEsc + QStringLiteral("12000.pdf") })
                .join(sep));
        // The move left the -02 version marked DELETE, with the deletion reason appended after the
        // update reason. Its FilePath gains a leading dot, the hidden name used for deleted items.
        QCOMPARE(rows1.at(2),
            QStringList({ no + QStringLiteral("-02"), QString(), no + QStringLiteral("-01"), QStringLiteral("DELETE"),
                            QStringLiteral("部品A"), QStringLiteral("13000"),
                            QStringLiteral("memo(更新理由\uFF1A金額)(削除理由\uFF1A2025年度へ)"),
                            QStringLiteral(".") + no + QStringLiteral("-02") + stemEsc + QStringLiteral("13000.png") })
                .join(sep));
        // Every version keeps the first registration's date; corrections carry their own time.
        QCOMPARE(
            sqlcipherQuery(db1, key, QStringLiteral("select count(distinct RegDate) from Deals")), QStringLiteral("1"));
        // Of the three rows, only the first registration has no RecUpdate.
        QCOMPARE(sqlcipherQuery(db1, key, QStringLiteral("select count(*) from Deals where RecUpdate is NULL")),
            QStringLiteral("1"));

        // The moved record starts a fresh chain in p2, with no nextNO or prevNO pointing back into
        // p1. Deleting it appends the reason 重複.
        const QStringList rows2 = sqlcipherQuery(db2, key,
            QStringLiteral("select NO, nextNO, prevNO, RecStatus, DealDate, "
                           "DealRemark, FilePath from Deals"))
                                      .split(QLatin1Char('\n'));
        QCOMPARE(rows2,
            QStringList {
                QStringList({ movedNo, QString(), QString(), QStringLiteral("DELETE"), QStringLiteral("2025-04-01"),
                                QStringLiteral("memo(更新理由\uFF1A金額)(削除理由\uFF1A重複)"),
                                QStringLiteral(".") + movedNo + QStringLiteral("_2025-04-01_O^047Neil_13000.png") })
                    .join(sep) });

        // Every Hash is the digest of the stored item its FilePath names.
        for (const auto& [period, file] : { std::pair { p1, db1 }, std::pair { p2, db2 } }) {
            // Reads every row's FilePath and Hash from each period's database.
            const QStringList rows = sqlcipherQuery(file, key, QStringLiteral("select FilePath, Hash from Deals"))
                                         .split(QLatin1Char('\n'));
            for (const QString& row : rows) {
                // FilePath is unescaped before StoredItemPath resolves it against base and period,
                // because the files on disk carry the raw apostrophe.
                const QString filePath = UnescapeText(row.section(sep, 0, 0));
                const StoredPathResult stored = StoredItemPath(base, period, filePath);
                QVERIFY2(stored.ok(), qPrintable(stored.error));
                // The Hash column must equal the hex digest sha256sum prints for the stored file.
                QCOMPARE(row.section(sep, 1, 1), TestEnv::Sha256Sum(stored.path));
            }
        }
        // The first version's file is a byte copy of the registered source.
        QCOMPARE(TestEnv::Sha256Sum(base + p1 + QLatin1Char('/') + no + stem + QStringLiteral("12000.pdf")),
            TestEnv::Sha256Sum(source));
        // The hidden item in p2 holds the replacement's bytes, because the move carried the -02
        // document.
        QCOMPARE(TestEnv::Sha256Sum(
                     base + p2 + QStringLiteral("/.") + movedNo + QStringLiteral("_2025-04-01_O'Neil_13000.png")),
            TestEnv::Sha256Sum(replacement));
        // Only deleted items are hidden.
        QCOMPARE(QDir(base + p1).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList { QLatin1Char('.') + no + QStringLiteral("-02") + stem + QStringLiteral("13000.png"),
                no + QStringLiteral("-01") + stem + QStringLiteral("12000.pdf"),
                no + stem + QStringLiteral("12000.pdf"), QStringLiteral("Kestrovan.db") }));
    }

    // A deal registered from a folder: stored as a ZIP archive, corrected
    // twice within its period and deleted with a reason.
    void lifeOfAFolderDeal()
    {
        const QString p1 = QStringLiteral("2024年度");
        // A source that is a folder, here with a nested subfolder, is stored as a ZIP archive.
        const QString folder = TestEnv::Root() + QStringLiteral("/incoming/見積一式");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/明細")));
        QVERIFY(TestEnv::WriteFile(folder + QStringLiteral("/表紙.txt"), "cover\n"));
        QVERIFY(TestEnv::WriteFile(folder + QStringLiteral("/明細/1.csv"), "a,b\n1,2\n"));
        // Without this the deal could get the same number as lifeOfOneDeal's first record, since
        // the tests share the clock.
        clock.Advance(1); // a fresh record number

        const QString r0 = TestEnv::InTransaction(store, p1, [&](const DbConnection& db) {
            // Price 0 and an empty remark. The archive name still ends with the price, giving
            // "_0.zip".
            return store.InsertDeal(db, base, p1, QStringLiteral("見積書"), QStringLiteral("2024-06-01"),
                QStringLiteral("工事"), QStringLiteral("山田商事"), QString(), 0, folder, QString(), QString(), false);
        });
        QVERIFY2(r0.startsWith(QStringLiteral("OK:")), qPrintable(r0));
        const QString no = r0.mid(3);
        const QString zip = base + p1 + QLatin1Char('/') + no + QStringLiteral("_2024-06-01_山田商事_0.zip");
        QCOMPARE(storedItem(p1, no), zip);

        // The archive is complete and holds the folder's files.
        QByteArray out;
        // unzip -t checks every entry and must exit with 0 and report no errors.
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-t"), zip }, &out), 0);
        QVERIFY2(out.contains("No errors detected"), out.constData());
        out.clear();
        QCOMPARE(TestEnv::Run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), zip }, &out), 0);
        // The entry names are in code page 932, which zipinfo does not show as
        // such: their ASCII ends and the contents are compared.
        QStringList entries = QString::fromLatin1(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Directory entries end with '/' and are dropped, leaving only the two files.
        entries.removeIf([](const QString& e) { return e.endsWith(QLatin1Char('/')); });
        QCOMPARE(entries.size(), 2);
        // Any single character may precede "/1.csv" because the subfolder's name is not shown as
        // readable text.
        QCOMPARE(entries.filter(QRegularExpression(QStringLiteral("./1\\.csv$"))).size(), 1);
        QCOMPARE(entries.filter(QRegularExpression(QStringLiteral("^[^/]+\\.txt$"))).size(), 1);
        out.clear();
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-p"), zip }, &out), 0);
        // unzip -p concatenates the contents: 6 bytes of "cover\n" plus 8 bytes of "a,b\n1,2\n"
        // gives 14.
        QCOMPARE(out.size(), qsizetype(6 + 8));
        QVERIFY(out.contains("cover\n") && out.contains("a,b\n1,2\n"));

        // Two corrections of the fields: the archive is carried on under the new numbers.
        QString current = no;
        // Starting empty, the first reason alone forms the remark, "(更新理由：件名)".
        QString remark;
        for (const QString& reason : { QStringLiteral("件名"), QStringLiteral("日付") }) {
            remark = store.UpdateRemarkByReason(remark, QStringLiteral("更新理由"), reason);
            // Each pass hands over the current version and its stored archive, and the answer
            // becomes the next current one: no, then no-01, then no-02.
            const QString r = TestEnv::InTransaction(store, p1, [&](const DbConnection& db) {
                return store.UpdateDeal(db, QStringLiteral("DealName,DealRemark"), base, p1, p1, current,
                    QStringLiteral("見積書"), QStringLiteral("2024-06-01"), QStringLiteral("工事 ") + reason,
                    QStringLiteral("山田商事"), remark, 0, storedItem(p1, current));
            });
            QVERIFY2(r.startsWith(QStringLiteral("OK:")), qPrintable(r));
            current = r.mid(3);
        }
        QCOMPARE(current, no + QStringLiteral("-02"));
        // The second reason replaced the first, as in lifeOfOneDeal.
        QCOMPARE(remark, QStringLiteral("(更新理由\uFF1A日付)"));

        QCOMPARE(store.DeleteDeal(base, p1, current, QStringLiteral("取消")), QStringLiteral("OK"));
        QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.messages.join(QLatin1Char('\n'))));

        const QString db1 = base + p1 + QStringLiteral("/Kestrovan.db");
        const QString sep = QStringLiteral("|");
        const QString stem = QStringLiteral("_2024-06-01_山田商事_0.zip");
        const QString hash = TestEnv::Sha256Sum(zip);
        // The 2024 database also holds lifeOfOneDeal's rows, so LIKE on the number keeps only this
        // deal's versions.
        const QStringList rows = sqlcipherQuery(db1, key,
            QStringLiteral("select NO, nextNO, prevNO, RecStatus, DealName, DealRemark, FilePath, Hash "
                           "from Deals where NO like '%1%' order by NO")
                .arg(no))
                                     .split(QLatin1Char('\n'));
        // All three versions share one hash, because the archive is copied rather than rebuilt at
        // each correction.
        QCOMPARE(rows,
            (QStringList { QStringList({ no, no + QStringLiteral("-01"), QString(), QStringLiteral("NEW"),
                                           QStringLiteral("工事"), QString(), no + stem, hash })
                               .join(sep),
                QStringList({ no + QStringLiteral("-01"), no + QStringLiteral("-02"), no, QStringLiteral("UPDATE"),
                                QStringLiteral("工事 件名"), QStringLiteral("(更新理由\uFF1A件名)"),
                                no + QStringLiteral("-01") + stem, hash })
                    .join(sep),
                QStringList(
                    { no + QStringLiteral("-02"), QString(), no + QStringLiteral("-01"), QStringLiteral("DELETE"),
                        QStringLiteral("工事 日付"), QStringLiteral("(更新理由\uFF1A日付)(削除理由\uFF1A取消)"),
                        QStringLiteral(".") + no + QStringLiteral("-02") + stem, hash })
                    .join(sep) }));
        // Each version's archive is a byte copy of the first; the deleted one is hidden.
        QCOMPARE(TestEnv::Sha256Sum(base + p1 + QLatin1Char('/') + no + QStringLiteral("-01") + stem), hash);
        // The deleted version's archive is kept under the dot-prefixed name.
        QCOMPARE(TestEnv::Sha256Sum(base + p1 + QStringLiteral("/.") + no + QStringLiteral("-02") + stem), hash);
        // Deletion renames the archive, so the visible name no longer exists.
        QVERIFY(!QFileInfo::exists(base + p1 + QLatin1Char('/') + no + QStringLiteral("-02") + stem));
        // The hidden archive must still pass unzip's test.
        QCOMPARE(TestEnv::Run(QStringLiteral("unzip"),
                     { QStringLiteral("-tq"), base + p1 + QStringLiteral("/.") + no + QStringLiteral("-02") + stem }),
            0);
    }

private:
    // Looks up the FilePath of record `no` in that period and resolves it on disk. It answers an
    // empty string when the query fails or finds no row, and otherwise returns the path without
    // checking stored.ok().
    QString storedItem(const QString& period, const QString& no)
    {
        DbConnection db = store.ConnectDB(period);
        auto q = db->Query(QStringLiteral("select FilePath from Deals where NO=?"), { no });
        if (!q || !q->Next())
            return {};
        return StoredItemPath(base, period, UnescapeText(q->Value(0).toString())).path;
    }

    DocumentStore store;
    FakeUiServices fake;
    FakeWallClock clock; // record numbers are the second of their registration
    QString base;
    // The raw database key derived in initTestCase, passed as hex to the sqlcipher tool.
    QByteArray key;
};

// The store tests need no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestDealFlow)
#include "tst_dealflow.moc"
