/*
 * Tests how a period's database file is located, created, connected to and classified. Each case
 * gets a new `dealDb` from the `DealTest::Fixture`, and `fake` collects the texts of any notices
 * shown. Files are checked from outside through `DealTest::SqlcipherQuery`, keyed with the raw key
 * that `DeriveRawDatabaseKey` derives from `DbPassword`. Failures are forced in three ways: a file
 * size limit, SQL hooks that refuse inserts into a table, and a `ScopedFaultHook` that sees the
 * named points of a creation. `GetDatabaseFile`, `CreateDatabaseFile`, `ConnectDB`,
 * `ConnectDBMade` and `MakePeriodDatabase` share `base` and `DbPassword`, and they report through
 * return texts, `FunctionCalled` and `FunctionError`.
 */
#include "DealTestSupport.h"

#include "testsupport/FakeUiServices.h"
#include "testsupport/ScopedFaultHook.h"
#include "testsupport/TestEnv.h"

#include "core/XmlPrefClass.h"

#include <QtTest>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

// Period database files: creation with schema and key, and the connection of every action.
class TestPeriodDb : public QObject, private DealTest::Fixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all cases, so every case works inside the environment that
    // `TestEnv::Isolate` sets up.
    void initTestCase() { TestEnv::Isolate(); }

    // Runs before each case, so no case sees another's periods, connections or error fields.
    void init() { Start({}); }
    // Dropping the fixture's database object after each case ends what the case left open before
    // the next `Start`.
    void cleanup() { dealDb.reset(); }

    // The file path is `base`, then the period name, then the fixed file name. The period name
    // must be usable as one folder name below `base`.
    void databaseFileLocation()
    {
        // Period names may hold non-ASCII characters: "2024年度" gives `base` + "2024年度/" + the file
        // name, unchanged.
        QCOMPARE(dealDb->GetDatabaseFile(QStringLiteral("2024年度")),
            dealDb->base + QStringLiteral("2024年度/Kestrovan.db"));
        // A period name that cannot be a folder name gives no file.
        QCOMPARE(dealDb->GetDatabaseFile(QStringLiteral("../x")), QString());
        // A leading dot is refused as well as a path that climbs out of `base`, so hidden folders
        // are not taken for periods.
        QCOMPARE(dealDb->GetDatabaseFile(QStringLiteral(".hidden")), QString());
        // An empty `base` stands for "no base folder". From then on, every period gives an empty
        // path.
        dealDb->base.clear();
        QCOMPARE(dealDb->GetDatabaseFile(QStringLiteral("P")), QString());
    }

    // Creates a database, proves from outside that it is encrypted and has the expected schema and
    // System row, and proves that the program's own connection opens it with no notice.
    void createdFileIsEncryptedWithSchema()
    {
        // `CreateDatabaseFile` does not make the period folder; `createFailures` shows that it
        // fails without it.
        QDir().mkpath(dealDb->base + QStringLiteral("P"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        const QString file = dealDb->GetDatabaseFile(QStringLiteral("P"));

        // A plain SQLite file begins with the text "SQLite format 3"; an encrypted file must not
        // show that header in its first 16 bytes.
        const QByteArray head = DealTest::ReadFile(file).left(16);
        QVERIFY(!head.startsWith("SQLite format 3"));

        // The raw key is handed to the external tool as is, so no passphrase derivation of the
        // tool's own can hide a key mismatch.
        const QByteArray key = DeriveRawDatabaseKey(dealDb->DbPassword);
        int rc = -1;
        // `rc` receives the tool's exit status; ".schema" prints every CREATE statement the file
        // holds.
        const QString schema = DealTest::SqlcipherQuery(file, key, QStringLiteral(".schema"), &rc);
        QCOMPARE(rc, 0);
        // The statement text is compared exactly, spacing included, so any change to how the Deals
        // table is created must be made here too.
        QVERIFY2(schema.contains(QStringLiteral(
                     "CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,\"prevNO\"    TEXT,"
                     "\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,\"DealPartner\"    TEXT,"
                     "\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,"
                     "\"RecStatus\"    TEXT,\"FilePath\"    TEXT,\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))")),
            qPrintable(schema));
        QVERIFY(schema.contains(QStringLiteral("CREATE INDEX idx_Hash ON Deals (Hash)")));
        QVERIFY(schema.contains(
            QStringLiteral("CREATE TABLE \"System\" (\"AppVersion\"    TEXT,\"SQLiteLibraryVersion\"    TEXT)")));
        // The System table holds one row: the application version text, then the version of the
        // SQLite library linked into the test. The tool separates the two columns with "|".
        QCOMPARE(DealTest::SqlcipherQuery(file, key, QStringLiteral("select * from System")),
            QStringLiteral("1-2-0|") + QString::fromUtf8(sqlite3_libversion()));

        // Without the key the file is unreadable.
        rc = 0;
        // An empty key makes the tool read the file as plain SQLite, which must fail on an
        // encrypted file.
        DealTest::SqlcipherQuery(file, QByteArray(), QStringLiteral("select count(*) from Deals"), &rc);
        QVERIFY(rc != 0);

        // The page size is part of the format: with the key alone (SQLCipher's
        // default page size) the file does not open either.
        QVERIFY(DealTest::ReadFile(file).size() % SqlDatabase::kCipherPageSize == 0);
        rc = TestEnv::Run(QStringLiteral("sqlcipher"),
            { QStringLiteral("-cmd"),
                QStringLiteral("PRAGMA key = \"x'") + QString::fromLatin1(key.toHex()) + QStringLiteral("'\";"), file,
                QStringLiteral("select count(*) from Deals") });
        QVERIFY(rc != -1); // it ran to its end
        QVERIFY(rc != 0);

        // With its key and page size the program's connection opens the file. `FunctionCalled`
        // names the last action, and `FunctionError` is left empty on success.
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY(db);
        QVERIFY(fake.messages.isEmpty());
        QCOMPARE(dealDb->FunctionCalled, QStringLiteral("ConnectDB"));
        QCOMPARE(dealDb->FunctionError, QString());
    }

    // Each row pairs a broken precondition with the exact text `CreateDatabaseFile` returns for
    // it.
    void createFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        // An empty `base` is refused before anything is looked for on disk.
        QTest::newRow("no base folder") << "nobase"
                                        << "Kestrovan.db Access error";
        // A missing period folder surfaces as the system's message for the failed file creation.
        QTest::newRow("no period folder") << "nofolder"
                                          << "CreateDatabase Error: No such file or directory";
        // An existing file at the database path is refused rather than overwritten; the case then
        // checks its bytes.
        QTest::newRow("file already there") << "exists"
                                            << "CreateDatabase Error: file exists";
        // An empty `DbPassword` is refused, so no database is made without a key.
        QTest::newRow("no database key") << "nokey"
                                         << "CreateDatabase Error: no database key";
    }
    // Besides the returned text, checks that a failure leaves nothing behind. An existing file
    // keeps its bytes, no database file appears, and no folder is made for a missing one.
    void createFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        // The folder path is taken before `base` may be cleared, so the checks below still look
        // where the file would have gone.
        const QString folder = dealDb->base + QStringLiteral("P");
        if (setup != QLatin1String("nofolder"))
            QDir().mkpath(folder);
        if (setup == QLatin1String("exists"))
            QVERIFY(DealTest::WriteFile(folder + QStringLiteral("/Kestrovan.db"), "keep me"));
        if (setup == QLatin1String("nokey"))
            dealDb->DbPassword.clear();
        const QString base = dealDb->base;
        if (setup == QLatin1String("nobase"))
            dealDb->base.clear();

        // The returned text is compared whole, so a change in wording of any of these failures
        // shows here.
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), expected);

        // For "exists" the file must be byte for byte what the case wrote; in every other row no
        // database file may exist at all.
        if (setup == QLatin1String("exists"))
            QCOMPARE(DealTest::ReadFile(folder + QStringLiteral("/Kestrovan.db")), QByteArray("keep me"));
        else
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/Kestrovan.db")));
        // `CreateDatabaseFile` must not make the period folder on its own.
        if (setup == QLatin1String("nofolder"))
            QVERIFY(!QFileInfo::exists(folder));
    }

    // `limit` is a file size limit in bytes; 0 selects the SQL hook that refuses the System insert
    // instead.
    void createFailsAtAStatement_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("prefix");
        // A file size limit lets the file be created but refuses the page that would pass it
        // (page 1, then one page for each table and index).
        const int page = SqlDatabase::kCipherPageSize;
        // With a limit of 1 byte the empty file can be created, but writing the first page for the
        // Deals table passes the limit.
        QTest::newRow("Deals table") << 1 << "Create Deals tale Error: ";
        // At 3 pages and 1 byte, three whole pages fit, and writing the fourth, the one the index
        // needs, passes the limit.
        QTest::newRow("index") << 3 * page + 1 << "Create index Error: ";
        // At 4 pages and 1 byte, the index fits, and the System table's page is the first refused.
        QTest::newRow("System table") << 4 * page + 1 << "Create System table Error: ";
        // The row grows no file: the insert is refused when it is prepared.
        QTest::newRow("System row") << 0 << "Insert into System Error: not authorized";
    }
    // Makes creation fail at each of its statements in turn. It then checks that no trace is left
    // and that a second creation succeeds.
    void createFailsAtAStatement()
    {
        QFETCH(int, limit);
        QFETCH(QString, prefix);
        QDir().mkpath(dealDb->base + QStringLiteral("P"));
        QString r;
        if (limit > 0) {
            // The old limits are kept so that they, and the signal handler, can be put back right
            // after the call.
            rlimit old {};
            QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
            // Passing the size limit raises SIGXFSZ, whose default action ends the process. With
            // it ignored, the write fails and SQLite reports an error instead.
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = old;
            // Only the soft limit is lowered; the hard limit stays as it was, so the soft limit
            // can be raised back.
            tiny.rlim_cur = rlim_t(limit);
            QVERIFY(setrlimit(RLIMIT_FSIZE, &tiny) == 0);
            r = dealDb->CreateDatabaseFile(QStringLiteral("P"));
            // Put back before the result is checked, so the checks and later cases can write files
            // of any size.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            // With the hooks installed, `RefuseInsertsInto` makes preparing any insert into System
            // fail with "not authorized"; an empty table name at the end turns the refusal off.
            DealTest::InstallSqlHooks();
            DealTest::RefuseInsertsInto(QStringLiteral("System"));
            r = dealDb->CreateDatabaseFile(QStringLiteral("P"));
            DealTest::RefuseInsertsInto(QString());
        }
        // Only the prefix is compared, since the text after it comes from SQLite or the system.
        QVERIFY2(r.startsWith(prefix), qPrintable(r));

        // Nothing appears under the database's name, and the half-made
        // database goes with its journal: the period has no database yet, and
        // the next creation makes it whole.
        const QString file = dealDb->GetDatabaseFile(QStringLiteral("P"));
        // After the failure there is neither a file under the database name nor any temporary or
        // journal file left in the period folder.
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(TestEnv::Listing(dealDb->base + QStringLiteral("P")), QStringList());
        // The period counts as having no database, so connecting reports it as not found rather
        // than as a broken file.
        QVERIFY(!dealDb->ConnectDB(QStringLiteral("P")));
        QVERIFY2(dealDb->FunctionError.startsWith(QStringLiteral("Can't find")), qPrintable(dealDb->FunctionError));
        // A second creation in the same folder succeeds, so the failed attempt left nothing in its
        // way.
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        QVERIFY(dealDb->ConnectDB(QStringLiteral("P")));
    }

    // `errorStart` is the start of `FunctionError`; `messageBoxes` is how many notices the
    // connection attempt shows.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("errorStart");
        QTest::addColumn<int>("messageBoxes");
        // A missing file is reported with the path of the database relative to the base folder,
        // and no notice is shown.
        QTest::newRow("no file") << "nofile" << QStringLiteral("Can't find\uFF1AP/Kestrovan.db") << 0;
        // An empty `base` gives the same not-found text as a missing file.
        QTest::newRow("no base folder") << "nobase" << QStringLiteral("Can't find\uFF1AP/Kestrovan.db") << 0;
        // A file that the key does not open gets one notice saying it may not be encrypted, and
        // then the connection error.
        QTest::newRow("not a database") << "garbage" << QStringLiteral("Database Connect Error: ") << 1;
        QTest::newRow("other key") << "otherkey" << QStringLiteral("Database Connect Error: ") << 1;
        // A plain database without the Deals table opens after the notice. Creating the Hash index
        // then fails, so the error names the index step.
        QTest::newRow("no Deals table") << "nodeals" << QStringLiteral("Create index Error: ") << 1;
    }
    // For each kind of bad file, the connection fails with the expected error and notices, and the
    // file is left as it was. A later good connection then clears the error.
    void connectFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, errorStart);
        QFETCH(int, messageBoxes);
        const QString folder = dealDb->base + QStringLiteral("P");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/Kestrovan.db");
        if (setup == QLatin1String("garbage"))
            QVERIFY(DealTest::WriteFile(file, QByteArray(4096, 'x')));
        if (setup == QLatin1String("otherkey")) {
            // A second database object with another password makes a valid encrypted file that
            // this installation's key cannot open.
            TestDealDb other;
            other.base = dealDb->base;
            other.DbPassword = QStringLiteral("another installation");
            QCOMPARE(other.CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        }
        if (setup == QLatin1String("nodeals")) {
            QString error;
            // No key is given, so the file is plain SQLite holding only the table Other.
            auto plain = SqlDatabase::Open(file, QByteArray(), true, &error);
            QVERIFY(plain && plain->Exec(QStringLiteral("create table Other(x)")));
        }
        const QString savedBase = dealDb->base;
        if (setup == QLatin1String("nobase"))
            dealDb->base.clear();
        // Bytes taken before the attempt, so any write to a refused file would show.
        const QByteArray before = DealTest::ReadFile(file);

        // A leftover value is planted to prove that `ConnectDB` overwrites `FunctionError` instead
        // of keeping an old one.
        dealDb->FunctionError = QStringLiteral("stale");
        QVERIFY(!dealDb->ConnectDB(QStringLiteral("P")));
        QVERIFY2(dealDb->FunctionError.startsWith(errorStart), qPrintable(dealDb->FunctionError));
        // For the not-found cases the error is exactly the expected text, with nothing after it.
        if (setup == QLatin1String("nofile") || setup == QLatin1String("nobase"))
            QCOMPARE(dealDb->FunctionError, errorStart);
        QCOMPARE(fake.messages.size(), messageBoxes);
        if (messageBoxes)
            QCOMPARE(fake.messages.first(), QStringLiteral("P(Kestrovan.db) may not be encrypted"));
        // A refused file is left exactly as it was.
        QCOMPARE(DealTest::ReadFile(file), before);

        // A later successful connection clears the error.
        dealDb->base = savedBase;
        // A fresh period Q is made and connected, so success follows the failure on the same
        // object.
        QDir().mkpath(dealDb->base + QStringLiteral("Q"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("Q")), QStringLiteral("OK"));
        QVERIFY(dealDb->ConnectDB(QStringLiteral("Q")));
        QCOMPARE(dealDb->FunctionError, QString());
    }

    // A plain SQLite file with the Deals table opens after one notice. It stays plain and gets the
    // missing index.
    void unencryptedFileOpensAfterNotice()
    {
        const QString folder = dealDb->base + QStringLiteral("Plain");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/Kestrovan.db");
        {
            QString error;
            auto plain = SqlDatabase::Open(file, QByteArray(), true, &error);
            QVERIFY(plain);
            QVERIFY(plain->Exec(QStringLiteral(
                "CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,\"prevNO\"    TEXT,"
                "\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,\"DealPartner\"    TEXT,"
                "\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,"
                "\"RecStatus\"    TEXT,\"FilePath\"    TEXT,\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))")));
        }
        auto db = dealDb->ConnectDB(QStringLiteral("Plain"));
        QVERIFY2(db, qPrintable(dealDb->FunctionError));
        QCOMPARE(fake.messages, QStringList { QStringLiteral("Plain(Kestrovan.db) may not be encrypted") });
        // The connection accepts writes; the number is bound as a parameter for the single "?".
        QVERIFY(db->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { QStringLiteral("20240101000000") }));
        // Closed before the file is read from outside.
        db->Close();
        // The file stays unencrypted, and it gained the index.
        QVERIFY(DealTest::ReadFile(file).startsWith("SQLite format 3"));
        // An empty key makes the tool read the file as plain SQLite, which works only because the
        // file was not encrypted on connect.
        const QString schema = DealTest::SqlcipherQuery(file, QByteArray(), QStringLiteral(".schema"));
        QVERIFY2(schema.contains(QStringLiteral("idx_Hash")), qPrintable(schema));
        QCOMPARE(DealTest::SqlcipherQuery(file, QByteArray(), QStringLiteral("select NO from Deals")),
            QStringLiteral("20240101000000"));
    }

    // A keyed database that lost its Hash index gets it back on connect, with no notice, since the
    // key opened it.
    void missingIndexIsCreatedOnConnect()
    {
        QDir().mkpath(dealDb->base + QStringLiteral("P"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        const QString file = dealDb->GetDatabaseFile(QStringLiteral("P"));
        const QByteArray key = DeriveRawDatabaseKey(dealDb->DbPassword);
        // The index is dropped from outside, with the right key, to stand for a database made
        // without it.
        DealTest::SqlcipherQuery(file, key, QStringLiteral("DROP INDEX idx_Hash"));
        QVERIFY(!DealTest::SqlcipherQuery(file, key, QStringLiteral(".schema")).contains(QStringLiteral("idx_Hash")));
        QVERIFY(dealDb->ConnectDB(QStringLiteral("P")));
        QVERIFY(fake.messages.isEmpty());
        QVERIFY(DealTest::SqlcipherQuery(file, key, QStringLiteral(".schema")).contains(QStringLiteral("idx_Hash")));
    }

    // The database and the journal SQLite writes beside it are owner-only,
    // whatever the process's file mode creation mask lets through.
    void databaseAndJournalAreOwnerOnly()
    {
        // The check of file modes relies on the mask being zero while the files are made.
        QDir().mkpath(dealDb->base + QStringLiteral("P"));
        // With a mask of 0, any permission bits the code does not remove itself would show in the
        // modes checked below.
        const mode_t oldMask = ::umask(0);
        const QString created = dealDb->CreateDatabaseFile(QStringLiteral("P"));
        const QString file = dealDb->GetDatabaseFile(QStringLiteral("P"));
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        bool wrote = false;
        int journalMode = -1;
        // The journal exists only while a write transaction is open, so its mode is read between
        // the insert and the commit.
        if (db && db->Begin()) {
            wrote = db->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { QStringLiteral("20240101000000") });
            journalMode = TestEnv::FileMode(file + QStringLiteral("-journal"));
            // Commit is attempted even if the insert failed, so the transaction ends before the
            // mask is put back.
            wrote = db->Commit() && wrote;
        }
        ::umask(oldMask);
        // The checks run after the mask is restored, so a failing check cannot leave the process
        // with mask 0.
        QCOMPARE(created, QStringLiteral("OK"));
        QVERIFY2(db, qPrintable(dealDb->FunctionError));
        QVERIFY2(wrote, qPrintable(db->ErrorMessage()));
        QCOMPARE(TestEnv::FileMode(file), 0600);
        QCOMPARE(journalMode, 0600);
        // Once committed, the rollback journal is gone.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-journal")));
    }

    // A database that another connection holds locked is reported as locked:
    // no notice that it may not be encrypted, and no attempt without the key.
    void lockedDatabaseIsReportedAsLocked()
    {
        // A locked database must fail with a lock error, not be mistaken for a file the key does
        // not open.
        QDir().mkpath(dealDb->base + QStringLiteral("P"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        QString error;
        // A second connection with the same raw key; the false argument differs from the calls
        // that make new files.
        auto holder = SqlDatabase::Open(
            dealDb->GetDatabaseFile(QStringLiteral("P")), DeriveRawDatabaseKey(dealDb->DbPassword), false, &error);
        QVERIFY2(holder, qPrintable(error));
        // "BEGIN EXCLUSIVE" plus a write holds the lock that keeps any other connection out until
        // the commit.
        QVERIFY2(holder->Exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(holder->ErrorMessage()));
        QVERIFY(holder->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { QStringLiteral("20240101000000") }));

        // The failure reports "database is locked" and shows no notice about encryption.
        QVERIFY(!dealDb->ConnectDB(QStringLiteral("P")));
        QVERIFY(fake.messages.isEmpty());
        QCOMPARE(dealDb->FunctionError, QStringLiteral("Database Connect Error: database is locked"));

        // Once the lock is gone the same file opens with its key.
        QVERIFY(holder->Commit());
        // Closed so that the next connection meets no lock at all.
        holder->Close();
        auto db = dealDb->ConnectDB(QStringLiteral("P"));
        QVERIFY2(db, qPrintable(dealDb->FunctionError));
        QVERIFY(fake.messages.isEmpty());
    }

    // A base folder path that is not absolute counts as no base folder: no
    // database is looked for, or made, below the current folder.
    void relativeBaseFolderIsRefused_data()
    {
        // `usable` says whether the path must be accepted; "ABS" is replaced in the case by an
        // absolute path inside a temporary folder.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("usable");
        QTest::newRow("relative") << QStringLiteral("base/") << false;
        QTest::newRow("dot") << QStringLiteral("./base/") << false;
        // A leading "~" is not expanded. The case makes a folder literally named "~" to catch a
        // lookup relative to the current folder.
        QTest::newRow("tilde") << QStringLiteral("~/base/") << false;
        // An empty path is refused like a relative one.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("absolute") << QStringLiteral("ABS") << true;
    }
    // Reads the base folder from preferences while the current folder is a temporary one, so a
    // relative path would resolve to a ready period folder there.
    void relativeBaseFolderIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, usable);
        // Both candidate folders with a period P are made, so a wrongly accepted relative base
        // would find a folder to create the database in.
        QTemporaryDir cwd;
        QVERIFY(QDir().mkpath(cwd.path() + QStringLiteral("/base/P")));
        QVERIFY(QDir().mkpath(cwd.path() + QStringLiteral("/~/base/P")));
        if (path == QLatin1String("ABS"))
            path = cwd.path() + QStringLiteral("/base/");

        // A separate database object is built so the base folder comes from `GetBaseFolderPath`,
        // which reads preferences, and not from the fixture's `base`.
        DealDatabase db;
        db.SetUi(&fake);
        db.DbPassword = dealDb->DbPassword;
        db.XmlPref = std::make_unique<XmlPrefClass>();
        // The preferences document gets a root element with a BaseFolder child whose "path"
        // attribute holds the path under test.
        xmlNodePtr root = db.XmlPref->CreateElement(QStringLiteral("Kestrovan"));
        xmlDocSetRootElement(db.XmlPref->Document(), root);
        XmlPrefClass::SetAttribute(
            db.XmlPref->AppendElement(root, QStringLiteral("BaseFolder")), QStringLiteral("path"), path);

        const QString before = QDir::currentPath();
        // The current folder is changed only around the three calls and restored before any check
        // can return early.
        QVERIFY(QDir::setCurrent(cwd.path()));
        const QString base = db.GetBaseFolderPath();
        const QString file = db.GetDatabaseFile(QStringLiteral("P"));
        const QString created = db.CreateDatabaseFile(QStringLiteral("P"));
        QVERIFY(QDir::setCurrent(before));

        if (usable) {
            QCOMPARE(base, path);
            QCOMPARE(file, path + QStringLiteral("P/Kestrovan.db"));
            QCOMPARE(created, QStringLiteral("OK"));
        } else {
            QCOMPARE(base, QString());
            QCOMPARE(file, QString());
            // A refused base gives the same creation error as an empty `base` in `createFailures`,
            // and no file appears below the current folder.
            QCOMPARE(created, QStringLiteral("Kestrovan.db Access error"));
            QVERIFY(!QFileInfo::exists(cwd.path() + QStringLiteral("/base/P/Kestrovan.db")));
            QVERIFY(!QFileInfo::exists(cwd.path() + QStringLiteral("/~/base/P/Kestrovan.db")));
        }
    }

    // Creates A under one password and B under another, then shows that the key follows the
    // current `DbPassword`.
    void keyFollowsDbPassword()
    {
        // Every period file of one installation opens with the same key; a
        // changed DbPassword gives another key (the cached one is not reused).
        QDir().mkpath(dealDb->base + QStringLiteral("A"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("A")), QStringLiteral("OK"));
        // From here on the key must come from "second key"; a key kept from A's creation would
        // make B unreadable with `keyB`.
        dealDb->DbPassword = QStringLiteral("second key");
        QDir().mkpath(dealDb->base + QStringLiteral("B"));
        QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("B")), QStringLiteral("OK"));
        const QByteArray keyB = DeriveRawDatabaseKey(QStringLiteral("second key"));
        int rc = -1;
        DealTest::SqlcipherQuery(
            dealDb->GetDatabaseFile(QStringLiteral("B")), keyB, QStringLiteral("select count(*) from Deals"), &rc);
        QCOMPARE(rc, 0);
        // A, made under the old password, no longer opens, and it gets the single notice of a file
        // the key does not open.
        QVERIFY(!dealDb->ConnectDB(QStringLiteral("A")));
        QCOMPARE(fake.messages.size(), 1);
    }

    // What stands at a period database's path, and what making the period's
    // database does with it: only a database begun and never finished (empty,
    // or keyed without Deals) is made again; anything that may hold data stays
    // byte for byte.
    void databaseStates_data()
    {
        using State = DealDatabase::DatabaseFileState;
        // The state column holds the enum as an int, so it can go through QTest's data columns and
        // be compared directly.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("state");
        QTest::newRow("missing") << "missing" << int(State::Missing);
        // A zero-byte file with no journal counts as begun and never finished.
        QTest::newRow("empty") << "empty" << int(State::Unmade);
        // `journal(0)` is a journal begun when the database had no pages, so rolling it back would
        // leave an empty file: still unmade.
        QTest::newRow("empty, journal of the first table") << "empty+journal0" << int(State::Unmade);
        QTest::newRow("empty, empty journal") << "empty+emptyjournal" << int(State::Unmade);
        // A journal whose header is all zero bytes counts as unmade too.
        QTest::newRow("empty, journal header zeroed") << "empty+zerojournal" << int(State::Unmade);
        // A journal begun with 2 pages may restore data on rollback, so the empty file is not
        // touched.
        QTest::newRow("empty, journal with pages") << "empty+journal2" << int(State::Other);
        // A journal that is a symbolic link is left alone, whatever it points to.
        QTest::newRow("empty, journal is a link") << "empty+journallink" << int(State::Other);
        // A write-ahead log may hold pages for the empty file, so it counts as Other.
        QTest::newRow("empty, write-ahead log") << "empty+wal" << int(State::Other);
        // Keyed with this installation's key but without Deals: begun and not finished, so it is
        // remade.
        QTest::newRow("keyed without Deals") << "nodeals" << int(State::Unmade);
        QTest::newRow("made, with a deal") << "made" << int(State::Made);
        QTest::newRow("not a database") << "garbage" << int(State::Other);
        QTest::newRow("another key") << "otherkey" << int(State::Other);
        // An unencrypted database, even with a Deals table, may hold data and counts as Other.
        QTest::newRow("unencrypted") << "plain" << int(State::Other);
        // A symbolic link to a made database elsewhere counts as Other; it is neither followed nor
        // replaced.
        QTest::newRow("link to a database") << "link" << int(State::Other);
        QTest::newRow("folder") << "folder" << int(State::Other);
    }
    // Builds each state at P's database path, checks both classifiers, then makes the period's
    // database. Unmade states must come out whole; all others must stay byte for byte.
    void databaseStates()
    {
        using State = DealDatabase::DatabaseFileState;
        QFETCH(QString, setup);
        QFETCH(int, state);
        const QString folder = dealDb->base + QStringLiteral("P/");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("Kestrovan.db");
        const QByteArray key = DeriveRawDatabaseKey(dealDb->DbPassword);
        // Every "empty" setup starts from a zero-byte database file; the suffix adds the journal
        // or log beside it.
        if (setup.startsWith(QLatin1String("empty")))
            QVERIFY(DealTest::WriteFile(file, QByteArray()));
        if (setup == QLatin1String("empty+journal0"))
            QVERIFY(DealTest::WriteFile(file + QStringLiteral("-journal"), journal(0)));
        if (setup == QLatin1String("empty+emptyjournal"))
            QVERIFY(DealTest::WriteFile(file + QStringLiteral("-journal"), QByteArray()));
        if (setup == QLatin1String("empty+zerojournal"))
            QVERIFY(DealTest::WriteFile(file + QStringLiteral("-journal"), QByteArray(1024, '\0')));
        // The journal claims 2 pages and carries 70000 bytes after its header.
        if (setup == QLatin1String("empty+journal2"))
            QVERIFY(DealTest::WriteFile(file + QStringLiteral("-journal"), journal(2) + QByteArray(70000, 'p')));
        if (setup == QLatin1String("empty+journallink")) {
            QVERIFY(DealTest::WriteFile(dealDb->base + QStringLiteral("elsewhere"), journal(0)));
            // The journal name is a symbolic link to a valid empty-database journal outside the
            // period folder.
            QVERIFY(QFile::link(dealDb->base + QStringLiteral("elsewhere"), file + QStringLiteral("-journal")));
        }
        if (setup == QLatin1String("empty+wal"))
            QVERIFY(DealTest::WriteFile(file + QStringLiteral("-wal"), QByteArray(32, 'w')));
        if (setup == QLatin1String("nodeals")) {
            QString error;
            // The table Other is created so the keyed file exists with content but without Deals.
            auto db = SqlDatabase::Open(file, key, true, &error);
            QVERIFY(db && db->Exec(QStringLiteral("create table Other(x)")));
        }
        if (setup == QLatin1String("made")) {
            QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
            auto db = dealDb->ConnectDB(QStringLiteral("P"));
            QVERIFY(db && db->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { QStringLiteral("1") }));
        }
        if (setup == QLatin1String("garbage"))
            QVERIFY(DealTest::WriteFile(file, QByteArray(4096, 'x')));
        // The same setup with a plain file or another key, both with a Deals table.
        if (setup == QLatin1String("otherkey") || setup == QLatin1String("plain")) {
            QString error;
            auto db = SqlDatabase::Open(file,
                setup == QLatin1String("plain") ? QByteArray() : DeriveRawDatabaseKey(QStringLiteral("other")), true,
                &error);
            QVERIFY(db && db->Exec(QStringLiteral("create table Deals(NO)")));
        }
        if (setup == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(dealDb->base + QStringLiteral("Q")));
            QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("Q")), QStringLiteral("OK"));
            // Q is made properly, and P's database name becomes a symbolic link to Q's file.
            QVERIFY(QFile::link(dealDb->GetDatabaseFile(QStringLiteral("Q")), file));
        }
        // A folder stands where the database file should be.
        if (setup == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(file));
        // Every name in the folder and its bytes, so anything `MakePeriodDatabase` changes for a
        // state other than Unmade would show.
        QMap<QString, QByteArray> before;
        for (const QString& name : TestEnv::Listing(folder))
            before.insert(name, DealTest::ReadFile(folder + name));

        // The member function for a period and the static function for a path and key must give
        // the same state.
        QCOMPARE(int(dealDb->PeriodDatabaseState(QStringLiteral("P"))), state);
        QCOMPARE(int(DealDatabase::DatabaseFileStateOf(file, key)), state);
        // Only where a period's database is made, and without making a missing one.
        QCOMPARE(dealDb->MakePeriodDatabase(QStringLiteral("P"), false), QStringLiteral("OK"));

        // An unmade database is rebuilt in place: only the database name remains in the folder,
        // mode 0600, classified Made, with an empty Deals table.
        if (state == int(State::Unmade)) {
            // Made whole, owner-only, and nothing of the old file or its journal is left.
            QCOMPARE(TestEnv::Listing(folder), QStringList { QStringLiteral("Kestrovan.db") });
            QCOMPARE(TestEnv::FileMode(file), 0600);
            QCOMPARE(int(dealDb->PeriodDatabaseState(QStringLiteral("P"))), int(State::Made));
            auto db = dealDb->ConnectDB(QStringLiteral("P"));
            QVERIFY2(db, qPrintable(dealDb->FunctionError));
            QCOMPARE(
                DealTest::SqlcipherQuery(file, key, QStringLiteral("select count(*) from Deals")), QStringLiteral("0"));
        } else {
            // Any other state leaves the folder as it was; for Missing, both listings are empty,
            // so no database is made.
            QMap<QString, QByteArray> after;
            for (const QString& name : TestEnv::Listing(folder))
                after.insert(name, DealTest::ReadFile(folder + name));
            QCOMPARE(after, before);
        }
        // Classifying and making show no notice, unlike a failed `ConnectDB`.
        QVERIFY(fake.messages.isEmpty());
    }

    // A registration or a correction connects through ConnectDBMade: a
    // database left unmade is made first; a missing one is not made there, and
    // other failures are ConnectDB's own.
    void connectMakesUnmadeDatabase()
    {
        // An empty file with a journal begun at zero pages is an unmade database; the test writes
        // no folder for P beforehand.
        const QString file = dealDb->base + QStringLiteral("P/Kestrovan.db");
        QVERIFY(DealTest::WriteFile(file, QByteArray()));
        QVERIFY(DealTest::WriteFile(file + QStringLiteral("-journal"), journal(0)));
        // Plain `ConnectDB` does not remake it and fails at the index step, since there is no
        // Deals table.
        QVERIFY(!dealDb->ConnectDB(QStringLiteral("P")));
        QVERIFY2(dealDb->FunctionError.startsWith(QStringLiteral("Create index Error: ")),
            qPrintable(dealDb->FunctionError));
        // `ConnectDBMade` remakes it first, then connects, and leaves `FunctionError` empty.
        auto db = dealDb->ConnectDBMade(QStringLiteral("P"));
        QVERIFY2(db, qPrintable(dealDb->FunctionError));
        QCOMPARE(dealDb->FunctionError, QString());
        QVERIFY(db->Exec(QStringLiteral("insert into Deals(NO) values(?)"), { QStringLiteral("1") }));
        db->Close();
        // After closing, the old journal is gone too.
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-journal")));

        // A missing period is not created; the error is the same not-found text as `ConnectDB`'s,
        // and no folder appears.
        QVERIFY(!dealDb->ConnectDBMade(QStringLiteral("Missing")));
        QCOMPARE(dealDb->FunctionError, QStringLiteral("Can't find\uFF1AMissing/Kestrovan.db"));
        QVERIFY(!QFileInfo::exists(dealDb->base + QStringLiteral("Missing")));

        // A file the key cannot open is ConnectDB's failure: one notice, and the bytes stay
        // untouched.
        const QString garbage = dealDb->base + QStringLiteral("G/Kestrovan.db");
        QVERIFY(DealTest::WriteFile(garbage, QByteArray(4096, 'x')));
        QVERIFY(!dealDb->ConnectDBMade(QStringLiteral("G")));
        QVERIFY2(dealDb->FunctionError.startsWith(QStringLiteral("Database Connect Error: ")),
            qPrintable(dealDb->FunctionError));
        QCOMPARE(fake.messages, QStringList { QStringLiteral("G(Kestrovan.db) may not be encrypted") });
        QCOMPARE(DealTest::ReadFile(garbage), QByteArray(4096, 'x'));
    }

    // A new database is built under a temporary name and put in place whole;
    // what an interrupted making left is removed by the next making, or by the
    // start-up.
    void newDatabaseAppearsWhole()
    {
        // The new database is built under a temporary name and renamed into place. Temporary
        // leftovers are cleared by the next creation or by start-up recovery.
        const QString folder = dealDb->base + QStringLiteral("P/");
        const QString file = folder + QStringLiteral("Kestrovan.db");
        const QByteArray key = DeriveRawDatabaseKey(dealDb->DbPassword);
        // A leftover temporary database and its journal, as an interrupted creation would leave
        // them.
        QVERIFY(DealTest::WriteFile(folder + QStringLiteral(".kestrovan-newdb-stale"), QByteArray(100, 's')));
        QVERIFY(DealTest::WriteFile(folder + QStringLiteral(".kestrovan-newdb-stale-journal"), journal(0)));
        QStringList points;
        QString schemaAtPlacing;
        {
            // The hook sees each named point of the creation and checks the folder at that moment.
            ScopedFaultHook hook([&](const char* point) {
                points << QString::fromLatin1(point);
                const QStringList listing = TestEnv::Listing(folder);
                // By the time the new file is about to be created, the stale temporary and its
                // journal are already gone.
                if (points.last() == QLatin1String("database.create"))
                    QCOMPARE(listing, QStringList());
                // Just before the rename, the folder holds only the one temporary file: no
                // journal, and nothing under the final name. It already holds both tables.
                if (points.last() == QLatin1String("database.place")) {
                    QVERIFY(!listing.contains(QStringLiteral("Kestrovan.db")));
                    QCOMPARE(listing.size(), 1);
                    QVERIFY(listing.first().startsWith(QStringLiteral(".kestrovan-newdb-")));
                    schemaAtPlacing = DealTest::SqlcipherQuery(folder + listing.first(), key,
                        QStringLiteral("select name from sqlite_master where type = 'table' order by name"));
                }
            });
            QCOMPARE(dealDb->CreateDatabaseFile(QStringLiteral("P")), QStringLiteral("OK"));
        }
        // The points must come in this order: create, sync, place, placed.
        QCOMPARE(points,
            (QStringList { QStringLiteral("database.create"), QStringLiteral("database.sync"),
                QStringLiteral("database.place"), QStringLiteral("database.placed") }));
        // Table names come one per line from the query, sorted by name.
        QCOMPARE(schemaAtPlacing, QStringLiteral("Deals\nSystem"));
        QCOMPARE(TestEnv::Listing(folder), QStringList { QStringLiteral("Kestrovan.db") });

        // The start removes what a crash left while a database was being made.
        QVERIFY(DealTest::WriteFile(folder + QStringLiteral(".kestrovan-newdb-crashed"), QByteArray(100, 's')));
        QVERIFY(DealTest::WriteFile(folder + QStringLiteral(".kestrovan-newdb-crashed-journal"), journal(0)));
        // Start-up recovery removes a crashed creation's temporary file and its journal and
        // reports no problem.
        QCOMPARE(dealDb->RecoverInterruptedWrites(), QStringList());
        QCOMPARE(TestEnv::Listing(folder), QStringList { QStringLiteral("Kestrovan.db") });
    }

private:
    // The header of a rollback journal begun when the database had `pages`
    // pages, as SQLite writes it (one 512-byte sector).
    static QByteArray journal(quint32 pages)
    {
        // The first 16 header bytes are fixed; three 32-bit values follow. For example,
        // `journal(2)` appends 00 00 00 02, then 00 00 02 00 for 512, then the cipher page size,
        // 28 bytes in all before padding.
        QByteArray header = QByteArray::fromHex("d9d505f920a163d7"
                                                "00000000"
                                                "2a2a2a2a");
        // The values are the page count when the journal began, the sector size 512 and the cipher
        // page size, in that order.
        for (const quint32 value : { pages, quint32(512), quint32(SqlDatabase::kCipherPageSize) }) {
            // Shifts 24, 16, 8 and 0 write the most significant byte first.
            for (int shift = 24; shift >= 0; shift -= 8)
                header.append(char((value >> shift) & 0xff));
        }
        // Pads with zero bytes to one 512-byte sector; the 28-byte header is never longer, so
        // nothing is cut.
        return header.leftJustified(512, '\0');
    }
};

// Builds a main that runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestPeriodDb)
#include "tst_perioddb.moc"
