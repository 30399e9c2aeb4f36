// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/PartnerMaster.h"
#include "core/TextHelpers.h"
#include "core/Version.h"
#include "core/XmlPrefClass.h"
#include "dealdb/SqlDatabase.h"
#include "store/DocumentStore.h"
#include "testsupport/ScopedFaultHook.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <libxml/tree.h>
#include <memory>

using TestEnv::ReadFile;
using TestEnv::u;
using TestEnv::WriteFile;

// Registers the outcome kind with Qt's meta-type system so a QTest data column can hold it and
// QFETCH in add() can read it back.
Q_DECLARE_METATYPE(PartnerMaster::AddOutcome::Kind)

namespace {

// The storage forms in a table of the partner database, sorted; "(error)" when it cannot be read.
QStringList storedRows(const DbConnection& db, const QString& table)
{
    // The table name is joined into the text because a table name cannot be a bound value; callers
    // pass only fixed names such as "TempTable" and "DealPartners". A failed prepare, for example
    // on a dropped table, becomes a one-element list starting "(error)", so a later QCOMPARE fails
    // and shows the database's message.
    const std::unique_ptr<SqlQuery> query = db->Query("SELECT name FROM " + table);
    if (!query)
        return { "(error) " + db->ErrorMessage() };
    QStringList rows;
    while (query->Next())
        rows << query->Value(0).toString();
    // An error that shows up while stepping is reported like a failed prepare, so a table read
    // only in part never compares equal to an expected list.
    if (query->HasError())
        return { "(error) " + db->ErrorMessage() };
    // Sorting makes the comparisons independent of the order in which SQLite returns rows.
    rows.sort();
    return rows;
}

// True when sqlite_master lists any object (table, index, trigger) with exactly this name. A
// failure to prepare or step counts as absent, so the tests use it only to assert that a table is
// gone.
bool hasObject(const DbConnection& db, const QString& name)
{
    const std::unique_ptr<SqlQuery> query = db->Query("SELECT count(*) FROM sqlite_master WHERE name = ?", { name });
    return query && query->Next() && query->Value(0).toInt() > 0;
}

// "element:text" of each child of the first child of InMDB.
QStringList partnerElements(XmlPrefClass& pref)
{
    // Only the first child of InMDB counts as the list, the same node Save fills. A missing or
    // empty InMDB gives the "(no list)" marker rather than an empty list, so a lost list node
    // never looks like an emptied one.
    xmlNodePtr inMdb = pref.GetNode("InMDB");
    if (!inMdb || !inMdb->children)
        return { "(no list)" };
    QStringList out;
    // Each entry reads "element:text", so "<Partner>O'Neil</Partner>" gives "Partner:O'Neil";
    // asElements builds the same form from plain names.
    for (xmlNodePtr n = inMdb->children->children; n; n = n->next)
        out << XmlPrefClass::NodeName(n) + ":" + XmlPrefClass::NodeText(n);
    out.sort();
    return out;
}

// Turns plain names into the storage form the database rows hold, for example "D'Arc" into
// "D^047Arc" per the add table, sorted like storedRows so the two compare directly.
QStringList escapedSorted(const QStringList& plain)
{
    QStringList out;
    for (const QString& name : plain)
        out << EscapeText(name);
    out.sort();
    return out;
}

// Takes the list by value, so the caller's list is left unchanged while each name gains the
// "Partner:" prefix that partnerElements reports.
QStringList asElements(QStringList plain)
{
    for (QString& name : plain)
        name = "Partner:" + name;
    plain.sort();
    return plain;
}

} // namespace

// The partner master's working copy, its edits and its save, on the real
// in-memory partner database built from a real preferences file.
class TestPartnerMaster : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void workingCopyLifeCycle();
    void openLeavesNothingBehindWhenItFails();
    void add_data();
    void add();
    void addWithoutWorkingCopyIsAMessage();
    void remove();
    void saveReplacesTableDocumentAndFile();
    void saveOfEmptyCopy();
    void saveRefusesWithoutListNode_data();
    void saveRefusesWithoutListNode();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();

private:
    // Writes and loads preferences with these partners, saves them once in
    // the program's own layout and builds the partner database from them.
    void startWith(const QStringList& partners);
    // The partner database connection held by the store; it is valid only between startWith and
    // cleanup.
    DbConnection& db() { return m_app->InMDB; }

    // Rebuilt by init for every test function, so no edit or save carries over from one test to
    // the next.
    std::unique_ptr<DocumentStore> m_app;
    // Refers to the store it was built from, so it must be released before m_app.
    std::unique_ptr<PartnerMaster> m_master;
    // Root folder from TestEnv::Isolate; the preferences' base folder is placed under it and
    // failedSaveChangesNothing moves its "config" folder.
    QString m_root;
    // A member rather than a local so a statement opened inside the fault hook stays open after
    // the hook returns and keeps DealPartners in use through the rest of the save.
    std::unique_ptr<SqlQuery> m_reader; // a read left open by a hook
};

// Includes an apostrophe and a caret, which EscapeText changes in storage, and a full-width name
// with a tilde that a typed name with a different tilde character is matched against as a
// duplicate.
const QStringList kStartPartners = { "Alpha", "O'Neil", "a^b", u("Ａ～Ｂ商事"), "Beta" };

// Called once for the whole class; every test reuses the same root.
void TestPartnerMaster::initTestCase() { m_root = TestEnv::Isolate(); }

void TestPartnerMaster::init() { startWith(kStartPartners); }

// Releases in dependency order: the open read first, then the master that refers to the store,
// then the store that owns the connection.
void TestPartnerMaster::cleanup()
{
    m_reader.reset();
    m_master.reset();
    m_app.reset();
}

void TestPartnerMaster::startWith(const QStringList& partners)
{
    QString list;
    // Names are HTML-escaped into the XML text, and the parser hands the plain names back, so
    // "O'Neil" and "a^b" load as written.
    for (const QString& p : partners)
        list += "<Partner>" + p.toHtmlEscaped() + "</Partner>";
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\""
        + KestrovanVersion::ShortVersion() + "\">\n<BaseFolder path=\"" + m_root
        + "/base/\" workingPeriod=\"\"/>\n<DocType><Type>領収書</Type></DocType>\n"
          "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n<InMDB><DealPartners>"
        + list + "</DealPartners></InMDB>\n</Kestrovan>\n";
    // Written where XmlPrefClass looks for its file, so LoadPreference reads exactly this text.
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    m_app = std::make_unique<DocumentStore>();
    m_app->XmlPref = std::make_unique<XmlPrefClass>(m_app.get());
    QCOMPARE(m_app->XmlPref->LoadPreference(), qint64(0));
    QString error;
    // Saving once rewrites the file in the program's own layout, so later byte comparisons of the
    // file see only changes a Save makes.
    QVERIFY2(m_app->XmlPref->SavePreference(&error), qPrintable(error));
    // Builds the partner database from the loaded list; DealPartners then holds the storage form
    // of each name, as escapedSorted predicts.
    m_app->InMDB = m_app->CreateInMDB();
    QVERIFY(m_app->InMDB);
    m_master = std::make_unique<PartnerMaster>(*m_app);
}

void TestPartnerMaster::workingCopyLifeCycle()
{
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    // Opening copies DealPartners row for row into TempTable.
    QCOMPARE(storedRows(db(), "TempTable"), storedRows(db(), "DealPartners"));
    QStringList names;
    // ReadWorkingCopy hands back plain names, which is why the result is compared with
    // kStartPartners and not with its storage form.
    QCOMPARE(m_master->ReadWorkingCopy(&names), QString());
    names.sort();
    QStringList expected = kStartPartners;
    expected.sort();
    QCOMPARE(names, expected);

    // A second copy while one exists is refused and keeps the edits of the first.
    QCOMPARE(m_master->Add("Neu").kind, PartnerMaster::AddOutcome::Added);
    const QStringList edited = storedRows(db(), "TempTable");
    // The second open is refused with a message while the copy already holds "Neu".
    const QString again = m_master->OpenWorkingCopy();
    QVERIFY2(again.contains("already exists"), qPrintable(again));
    QCOMPARE(storedRows(db(), "TempTable"), edited);
    QCOMPARE(storedRows(db(), "DealPartners"), escapedSorted(kStartPartners));
    // The refused open leaves no transaction behind.
    QVERIFY(!db()->InTransaction());

    QCOMPARE(m_master->DropWorkingCopy(), QString());
    QVERIFY(!hasObject(db(), "TempTable"));
    // Filled beforehand so the test shows that a failed read empties the output list instead of
    // leaving stale entries.
    names = QStringList { "stale" };
    QVERIFY(m_master->ReadWorkingCopy(&names).contains("no such table"));
    QVERIFY(names.isEmpty());
    // A second drop reports the missing table rather than succeeding silently.
    QVERIFY(m_master->DropWorkingCopy().contains("no such table"));

    // Every opening starts from the list, not from the dropped copy.
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    // "Neu", added before the drop, is gone: the new copy holds the start partners only.
    QCOMPARE(storedRows(db(), "TempTable"), escapedSorted(kStartPartners));
}

void TestPartnerMaster::openLeavesNothingBehindWhenItFails()
{
    // Without its source table the copy step fails, and the master must then leave neither a
    // half-made TempTable nor an open transaction.
    QVERIFY(db()->Exec("DROP TABLE DealPartners"));
    const QString message = m_master->OpenWorkingCopy();
    QVERIFY2(message.contains("no such table: DealPartners"), qPrintable(message));
    QVERIFY(!hasObject(db(), "TempTable"));
    QVERIFY(!db()->InTransaction());
}

void TestPartnerMaster::add_data()
{
    using Kind = PartnerMaster::AddOutcome::Kind;
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Kind>("kind");
    // Rows whose expected outcome is Nothing or Status leave "listed" and "stored" empty.
    QTest::addColumn<QString>("text"); // the status text, or its beginning when it ends with "："
    QTest::addColumn<QString>("listed"); // the name handed back to list
    QTest::addColumn<QString>("stored"); // the new row's storage form

    const Kind added = PartnerMaster::AddOutcome::Added;
    const Kind status = PartnerMaster::AddOutcome::Status;
    const QString badName = u("名前に不適切な文字があります");
    const QString duplicate = u("既に同じ名前が登録されています");
    // Ends with a full-width colon, so rows using it compare only the start of the status text;
    // the "not in code page 932" row adds the character that was refused.
    const QString notHeld = u("使用できない文字が含まれています：");

    // Empty input yields the Nothing outcome with no text and no row.
    QTest::newRow("empty") << "" << PartnerMaster::AddOutcome::Nothing << ""
                           << ""
                           << "";
    QTest::newRow("slash") << "A/B" << status << badName << ""
                           << "";
    QTest::newRow("underscore") << "A_B" << status << badName << ""
                                << "";
    QTest::newRow("quote") << "A\"B" << status << badName << ""
                           << "";
    // "é_" breaks the name rule (underscore) and the text rule (a character outside code page
    // 932); the name-rule message is expected, so that check comes first.
    QTest::newRow("name rule before text rule") << u("é_") << status << badName << ""
                                                << "";
    QTest::newRow("not in code page 932") << u("Café") << status << notHeld + u("é") << ""
                                          << "";
    // The literal is split after "\x1a" so the hex escape does not also take the following "B",
    // which is itself a hex digit.
    QTest::newRow("control character") << "A\x1a"
                                          "B"
                                       << status << notHeld << ""
                                       << "";
    QTest::newRow("line break") << "A\nB" << status << notHeld << ""
                                << "";
    // A typed character with a stored twin is replaced before the name is stored and listed; the
    // result needs no escaping, so listed and stored forms agree.
    QTest::newRow("input twin mapped") << u("ＣＤ〜ＥＦ") << added << "" << u("ＣＤ～ＥＦ") << u("ＣＤ～ＥＦ");
    QTest::newRow("dash twin mapped") << u("Ｘ—Ｙ¢") << added << "" << u("Ｘ―Ｙ￠") << u("Ｘ―Ｙ￠");
    // The twin mapping is applied before the duplicate check, so this typed form matches the start
    // partner "Ａ～Ｂ商事".
    QTest::newRow("twin of a stored name") << u("Ａ〜Ｂ商事") << status << duplicate << ""
                                           << "";
    QTest::newRow("duplicate") << "Alpha" << status << duplicate << ""
                               << "";
    // The typed "O'Neil" matches the row stored as "O^047Neil", so duplicates are found across the
    // storage escape.
    QTest::newRow("duplicate in storage form") << "O'Neil" << status << duplicate << ""
                                               << "";
    // Comparisons respect letter case and keep leading and trailing blanks, so each of these three
    // is a new name.
    QTest::newRow("other case") << "alpha" << added << ""
                                << "alpha"
                                << "alpha";
    QTest::newRow("leading blank") << " Alpha" << added << ""
                                   << " Alpha"
                                   << " Alpha";
    QTest::newRow("trailing blank") << "Alpha " << added << ""
                                    << "Alpha "
                                    << "Alpha ";
    QTest::newRow("apostrophe") << "D'Arc" << added << ""
                                << "D'Arc"
                                << "D^047Arc";
    // Both characters are escaped: the caret becomes "^136" and the apostrophe "^047", so "x^y'z"
    // is stored as "x^136y^047z".
    QTest::newRow("caret and apostrophe") << "x^y'z" << added << ""
                                          << "x^y'z"
                                          << "x^136y^047z";
    // A 300-character name is accepted whole; no length limit applies.
    QTest::newRow("long name") << QString(300, QChar(0x3042)) << added << "" << QString(300, QChar(0x3042))
                               << QString(300, QChar(0x3042));
}

void TestPartnerMaster::add()
{
    QFETCH(QString, typed);
    QFETCH(PartnerMaster::AddOutcome::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, listed);
    QFETCH(QString, stored);

    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    // Taken after opening, so the expected table is this snapshot plus at most the one new row.
    const QStringList before = storedRows(db(), "TempTable");
    const PartnerMaster::AddOutcome out = m_master->Add(typed);
    QCOMPARE(out.kind, kind);
    // A text ending with "：" is only the start of the expected status text; any other text must
    // match exactly.
    if (text.endsWith(u("：")))
        QVERIFY2(out.text.startsWith(text), qPrintable(out.text));
    else
        QCOMPARE(out.text, text);
    QCOMPARE(out.name, listed);

    QStringList expected = before;
    // An empty "stored" column means the table must stay exactly as it was.
    if (!stored.isEmpty()) {
        expected << stored;
        expected.sort();
    }
    QCOMPARE(storedRows(db(), "TempTable"), expected);
    if (kind == PartnerMaster::AddOutcome::Added) {
        QStringList names;
        QCOMPARE(m_master->ReadWorkingCopy(&names), QString());
        QVERIFY(names.contains(listed));
        // The typed name stays in the field: pressing again reports the duplicate.
        QCOMPARE(m_master->Add(typed).text, u("既に同じ名前が登録されています"));
    }
    // Add writes only to the working copy; the saved list is untouched.
    QCOMPARE(storedRows(db(), "DealPartners"), escapedSorted(kStartPartners));
}

void TestPartnerMaster::addWithoutWorkingCopyIsAMessage()
{
    // Without an opened working copy the database error comes back as a Message outcome, not a
    // Status, and no name is handed back.
    const PartnerMaster::AddOutcome out = m_master->Add("Alpha");
    QCOMPARE(out.kind, PartnerMaster::AddOutcome::Message);
    QVERIFY2(out.text.contains("no such table: TempTable"), qPrintable(out.text));
    QVERIFY(out.name.isEmpty());
}

void TestPartnerMaster::remove()
{
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    // Remove takes plain names; "O'Neil" and "a^b" find their escaped rows.
    QCOMPARE(m_master->Remove("O'Neil"), QString());
    QCOMPARE(m_master->Remove("a^b"), QString());
    QStringList rest = { "Alpha", u("Ａ～Ｂ商事"), "Beta" };
    QCOMPARE(storedRows(db(), "TempTable"), escapedSorted(rest));

    // No matching row is no error; letter case counts.
    QCOMPARE(m_master->Remove("Nobody"), QString());
    QCOMPARE(m_master->Remove("alpha"), QString());
    QCOMPARE(storedRows(db(), "TempTable"), escapedSorted(rest));
    QCOMPARE(storedRows(db(), "DealPartners"), escapedSorted(kStartPartners));

    QCOMPARE(m_master->DropWorkingCopy(), QString());
    // After the copy is dropped, Remove reports the missing table.
    QVERIFY(m_master->Remove("Alpha").contains("no such table: TempTable"));
}

void TestPartnerMaster::saveReplacesTableDocumentAndFile()
{
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    QCOMPARE(m_master->Add("x^y'z").kind, PartnerMaster::AddOutcome::Added);
    QCOMPARE(m_master->Add(u("ＣＤ〜ＥＦ")).kind, PartnerMaster::AddOutcome::Added);
    QCOMPARE(m_master->Remove("Beta"), QString());
    // The start partners without "Beta", plus the two added names, the second with its twin
    // character already mapped.
    const QStringList plain = { "Alpha", "O'Neil", "a^b", u("Ａ～Ｂ商事"), "x^y'z", u("ＣＤ～ＥＦ") };

    QCOMPARE(m_master->Save(), QString());
    QVERIFY(!db()->InTransaction());
    // Save rewrites DealPartners from the copy and leaves the copy in place with the same rows, so
    // editing and saving can go on.
    QCOMPARE(storedRows(db(), "DealPartners"), escapedSorted(plain));
    QCOMPARE(storedRows(db(), "TempTable"), escapedSorted(plain));
    // The in-memory preference document now lists the same plain names.
    QCOMPARE(partnerElements(*m_app->XmlPref), asElements(plain));

    // The file holds the plain names, and a start from it reads the same list.
    const QByteArray file = ReadFile(XmlPrefClass::PreferenceFilePath());
    QVERIFY(file.contains("<Partner>O'Neil</Partner>"));
    QVERIFY(file.contains("<Partner>x^y'z</Partner>"));
    // No storage-form escape reaches the file.
    QVERIFY(!file.contains("^047"));
    // A second store built only from the written file checks the round trip from file to list to
    // database.
    DocumentStore restarted;
    restarted.XmlPref = std::make_unique<XmlPrefClass>(&restarted);
    QCOMPARE(restarted.XmlPref->LoadPreference(), qint64(0));
    QCOMPARE(partnerElements(*restarted.XmlPref), asElements(plain));
    restarted.InMDB = restarted.CreateInMDB();
    QVERIFY(restarted.InMDB);
    QCOMPARE(storedRows(restarted.InMDB, "DealPartners"), escapedSorted(plain));

    // Saving again without edits writes the same names.
    PartnerMaster again(restarted);
    QCOMPARE(again.OpenWorkingCopy(), QString());
    QCOMPARE(again.Save(), QString());
    // A default-built XmlPrefClass loads from the same preference path, here the file the second
    // master just saved.
    XmlPrefClass reread;
    QCOMPARE(reread.LoadPreference(), qint64(0));
    QCOMPARE(partnerElements(reread), asElements(plain));
}

void TestPartnerMaster::saveOfEmptyCopy()
{
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    // Removing every start partner leaves an empty working copy.
    for (const QString& name : kStartPartners)
        QCOMPARE(m_master->Remove(name), QString());
    QCOMPARE(m_master->Save(), QString());
    QCOMPARE(storedRows(db(), "DealPartners"), QStringList());
    // The list node stays but has no children: the result is an empty list, not the "(no list)"
    // marker.
    QCOMPARE(partnerElements(*m_app->XmlPref), QStringList());

    // An empty list in the file loads and builds an empty DealPartners table.
    DocumentStore restarted;
    restarted.XmlPref = std::make_unique<XmlPrefClass>(&restarted);
    QCOMPARE(restarted.XmlPref->LoadPreference(), qint64(0));
    QCOMPARE(partnerElements(*restarted.XmlPref), QStringList());
    restarted.InMDB = restarted.CreateInMDB();
    QVERIFY(restarted.InMDB);
    QCOMPARE(storedRows(restarted.InMDB, "DealPartners"), QStringList());
}

void TestPartnerMaster::saveRefusesWithoutListNode_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    // Each row names a change made to the loaded document before saving and the message Save must
    // return.
    QTest::newRow("no InMDB") << "remove InMDB"
                              << "can't get InMDB node";
    QTest::newRow("InMDB empty") << "empty InMDB"
                                 << "can't get DealPartners node";
    // Save takes the first child of InMDB as the list, so any node placed before DealPartners, a
    // comment included, makes it refuse.
    QTest::newRow("list after another element") << "element first"
                                                << "can't get DealPartners node";
    QTest::newRow("list after a comment") << "comment first"
                                          << "can't get DealPartners node";
}

void TestPartnerMaster::saveRefusesWithoutListNode()
{
    QFETCH(QString, change);
    QFETCH(QString, message);

    XmlPrefClass& pref = *m_app->XmlPref;
    xmlNodePtr inMdb = pref.GetNode("InMDB");
    QVERIFY(inMdb);
    if (change == "remove InMDB") {
        XmlPrefClass::RemoveNode(inMdb);
    } else if (change == "empty InMDB") {
        XmlPrefClass::RemoveAllChildren(inMdb);
    } else {
        xmlNodePtr first = change == "element first"
            ? pref.CreateElement("Other")
            : xmlNewDocComment(pref.Document(), reinterpret_cast<const xmlChar*>("partners"));
        // Inserts the new node before DealPartners, the current first child of InMDB.
        QVERIFY(xmlAddPrevSibling(inMdb->children, first));
    }
    // Snapshots of the document and the file, taken after the change, that a refused save must
    // leave as they are.
    const QByteArray document = TestEnv::DocumentText(pref.Document());
    const QByteArray file = ReadFile(XmlPrefClass::PreferenceFilePath());

    // Opening and adding still work because they use only the database.
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    QCOMPARE(m_master->Add("Neu").kind, PartnerMaster::AddOutcome::Added);
    QCOMPARE(m_master->Save(), message);
    QCOMPARE(TestEnv::DocumentText(pref.Document()), document);
    QCOMPARE(ReadFile(XmlPrefClass::PreferenceFilePath()), file);
    QCOMPARE(storedRows(db(), "DealPartners"), escapedSorted(kStartPartners));
    QVERIFY(!db()->InTransaction());
}

void TestPartnerMaster::failedSaveChangesNothing_data()
{
    // The names the save reports to the fault hook as it passes each step.
    QTest::addColumn<QByteArray>("point");
    QTest::addColumn<QStringList>("setup"); // statements run before the save
    QTest::addColumn<QString>("action"); // run at the point: a statement, or "@reader" / "@folder"
    QTest::addColumn<QString>("message"); // a part of the message

    // "@reader" leaves a read open on DealPartners, so dropping that table reports it is locked.
    QTest::newRow("drop: list in use") << QByteArray("partners.save.drop") << QStringList() << "@reader"
                                       << "locked";
    // An index named DealPartners on TempTable takes the name, so creating the new list table
    // fails.
    QTest::newRow("create: name taken") << QByteArray("partners.save.create") << QStringList()
                                        << "CREATE INDEX DealPartners ON TempTable(name)"
                                        << "already an index named DealPartners";
    QTest::newRow("copy: working copy gone")
        << QByteArray("partners.save.copy") << QStringList() << "DROP TABLE TempTable"
        << "no such table: TempTable";
    // RAISE(ABORT) fails only the insert statement.
    QTest::newRow("copy: statement aborted")
        << QByteArray("partners.save.copy") << QStringList()
        << "CREATE TRIGGER refuse BEFORE INSERT ON DealPartners BEGIN SELECT RAISE(ABORT, 'refused row'); END"
        << "refused row";
    // RAISE(ROLLBACK) ends the whole transaction, so Save must also cope with a transaction that
    // is already gone when it reports the error.
    QTest::newRow("copy: transaction rolled back")
        << QByteArray("partners.save.copy") << QStringList()
        << "CREATE TRIGGER refuse BEFORE INSERT ON DealPartners BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END"
        << "rolled back";
    QTest::newRow("select: list gone") << QByteArray("partners.save.select") << QStringList()
                                       << "DROP TABLE DealPartners"
                                       << "no such table: DealPartners";
    QTest::newRow("preferences: folder is a file") << QByteArray("partners.save.preferences") << QStringList()
                                                   << "@folder" << u("設定ファイルを書き込めませんでした: ");
    // The deferred key lets the orphan Child row in and is only checked at commit, so the failure
    // comes at the "commit.before" point, after every other step has run.
    QTest::newRow("commit: deferred key broken")
        << QByteArray("commit.before")
        << QStringList { "PRAGMA foreign_keys = ON", "CREATE TABLE Parent(id INTEGER PRIMARY KEY)",
               "CREATE TABLE Child(p INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)" }
        << "INSERT INTO Child VALUES(1)"
        << "FOREIGN KEY constraint failed";
}

void TestPartnerMaster::failedSaveChangesNothing()
{
    QFETCH(QByteArray, point);
    QFETCH(QStringList, setup);
    QFETCH(QString, action);
    QFETCH(QString, message);

    // Edits that make the copy differ from the list, so a save that went through in part would
    // show in DealPartners.
    QCOMPARE(m_master->OpenWorkingCopy(), QString());
    QCOMPARE(m_master->Add("Neu").kind, PartnerMaster::AddOutcome::Added);
    QCOMPARE(m_master->Remove("Alpha"), QString());
    // Setup runs on the same connection before the snapshots, so it is part of the state a failed
    // save must keep.
    for (const QString& sql : setup)
        QVERIFY2(db()->Exec(sql), qPrintable(db()->ErrorMessage()));
    const QStringList list = storedRows(db(), "DealPartners");
    const QStringList copy = storedRows(db(), "TempTable");
    const QByteArray document = TestEnv::DocumentText(m_app->XmlPref->Document());
    const QString prefFile = XmlPrefClass::PreferenceFilePath();
    // The whole file is compared byte for byte after the save.
    const QByteArray file = ReadFile(prefFile);
    QVERIFY(!file.isEmpty());

    const QString config = m_root + "/config";
    bool folderMoved = false;
    bool ran = false;
    QString saved;
    {
        // The action runs once, when the save first reaches the point.
        const ScopedFaultHook hook([&](const char* reached) {
            // Compares the expected point with each name the save reaches; other points pass
            // through untouched.
            if (ran || point != reached)
                return;
            ran = true;
            if (action == "@reader") {
                m_reader = db()->Query("SELECT name FROM DealPartners");
                QVERIFY(m_reader && m_reader->Next());
            } else if (action == "@folder") {
                // Root is not stopped by permissions: the folder itself goes away.
                folderMoved = QDir().rename(config, config + ".away") && WriteFile(config, "not a folder");
            } else {
                QVERIFY2(db()->Exec(action), qPrintable(db()->ErrorMessage()));
            }
        });
        // Saved inside the block so the hook is removed before the folder is restored and the
        // second save runs.
        saved = m_master->Save();
    }
    // Ends the open read so it no longer holds DealPartners for the checks and the next save.
    m_reader.reset();
    // Puts the real config folder back so the checks and the second save can read and write the
    // preferences.
    if (folderMoved) {
        QVERIFY(QFile::remove(config));
        QVERIFY(QDir().rename(config + ".away", config));
    }
    // Without this a save that never reached the point would pass without testing the failure.
    QVERIFY(ran);
    if (action == "@folder")
        QVERIFY(folderMoved);

    QVERIFY2(saved.contains(message), qPrintable(saved));
    QVERIFY(!db()->InTransaction());
    QCOMPARE(storedRows(db(), "DealPartners"), list);
    QCOMPARE(storedRows(db(), "TempTable"), copy);
    QCOMPARE(TestEnv::DocumentText(m_app->XmlPref->Document()), document);
    QCOMPARE(ReadFile(prefFile), file);

    // Nothing is left half-done: the next save goes through.
    QCOMPARE(m_master->Save(), QString());
    // The successful save replaces the list with the copy kept from before the failure.
    QCOMPARE(storedRows(db(), "DealPartners"), copy);
    XmlPrefClass reread;
    QCOMPARE(reread.LoadPreference(), qint64(0));
    QStringList names;
    QCOMPARE(m_master->ReadWorkingCopy(&names), QString());
    // The file now lists the working copy's names.
    QCOMPARE(partnerElements(reread), asElements(names));
}

QTEST_GUILESS_MAIN(TestPartnerMaster)
#include "tst_partnermaster.moc"
