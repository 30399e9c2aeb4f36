/*
 * Checks DealDatabase's partner and period lookups with Qt Test. Each case writes a preferences
 * document to XmlPrefClass::PreferenceFilePath() and loads it into a fresh DealDatabase. It then
 * checks what CreateInMDB, FilterPartnerNames or GetADealPeriod make of that document. Partner
 * names are expected to sit in the DealPartners table in the form EscapeText gives, and to come
 * back plain from the filter. Data-driven cases pair a *_data method, which declares columns and
 * rows, with a method of the same stem that fetches them.
 */
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"
#include "testsupport/TestEnv.h"

#include <QFile>
#include <QTest>

namespace {

// A deal database whose preferences document is loaded from the given top-level nodes.
std::unique_ptr<DealDatabase> dealDbWith(const QByteArray& body)
{
    {
        // The inner scope destroys the QFile before LoadPreference runs, so the written document
        // is flushed and closed when it is read.
        QFile f(XmlPrefClass::PreferenceFilePath());
        // Truncate drops whatever document an earlier case wrote; if the file cannot be opened the
        // helper returns nullptr, and each caller's QVERIFY fails the case.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return nullptr;
        // body goes in verbatim between the root element's tags, so a case can supply any set of
        // top-level nodes or none of the expected ones.
        f.write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n" + body + "\n</Kestrovan>\n");
    }
    auto dealDb = std::make_unique<DealDatabase>();
    // XmlPref must be in place and loaded before CreateInMDB or GetADealPeriod can read the
    // document; a nonzero LoadPreference result counts as failure.
    dealDb->XmlPref = std::make_unique<XmlPrefClass>(dealDb.get());
    if (dealDb->XmlPref->LoadPreference() != 0)
        return nullptr;
    return dealDb;
}

// Reads names in rowid order, which is insertion order, so a test can compare both the stored form
// and the order of the source entries; a null query ends the loop with an empty list.
QStringList partnerRows(const DbConnection& db)
{
    QStringList names;
    auto q = db->Query(QStringLiteral("SELECT name FROM DealPartners ORDER BY rowid"));
    while (q && q->Next())
        names << q->Value(0).toString();
    return names;
}

// The partners the filter tests search, plain.
QStringList filterFixtureNames()
{
    // x_y and xzy differ only where LIKE's underscore matches any one character, and only the
    // three names with a space match a lone blank.
    return { QStringLiteral("Acme Trading"), QStringLiteral("ACME Corp"), QStringLiteral("ＡＢＣ物産"),
        QStringLiteral("カタカナ商店"), QStringLiteral("O'Neil & Co"), QStringLiteral("a^b"), QStringLiteral("c\\d"),
        QStringLiteral("x_y"), QStringLiteral("xzy"), QStringLiteral("NoBlank") };
}

// A deal database whose InMDB holds filterFixtureNames().
std::unique_ptr<DealDatabase> filterFixture()
{
    // toHtmlEscaped keeps the apostrophe and ampersand from breaking the XML, so the parser hands
    // back the plain names.
    QByteArray xml = "<InMDB><DealPartners>";
    for (const QString& name : filterFixtureNames())
        xml += "<Partner>" + name.toHtmlEscaped().toUtf8() + "</Partner>";
    xml += "</DealPartners></InMDB>";
    auto dealDb = dealDbWith(xml);
    if (dealDb)
        dealDb->InMDB = dealDb->CreateInMDB();
    return dealDb;
}

} // namespace

class TestInMdb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void partnerTable_data()
    {
        QTest::addColumn<QByteArray>("inMdb");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QStringList>("plainNames");

        // made says whether CreateInMDB should return a connection; plainNames are the expected
        // rows before EscapeText, in source order.
        QTest::newRow("empty list") << QByteArray("<InMDB><DealPartners/></InMDB>") << true << QStringList();
        QTest::newRow("indented list") << QByteArray(
            "<InMDB>\n  <DealPartners>\n    <Partner>A</Partner>\n    <Partner>B</Partner>\n"
            "  </DealPartners>\n</InMDB>")
                                       << true << QStringList({ QStringLiteral("A"), QStringLiteral("B") });
        QTest::newRow("other child first")
            << QByteArray("<InMDB><Other><Partner>X</Partner></Other><DealPartners><Partner>A</Partner>"
                          "</DealPartners></InMDB>")
            << true << QStringList(QStringLiteral("A"));
        // Expects the holder to be found regardless of letter case and its children read whatever
        // their element name.
        QTest::newRow("lower-case holder") << QByteArray("<InMDB><dealpartners><p>A</p></dealpartners></InMDB>") << true
                                           << QStringList(QStringLiteral("A"));
        QTest::newRow("no holder") << QByteArray("<InMDB><Other/></InMDB>") << false << QStringList();
        QTest::newRow("no InMDB node") << QByteArray("<MainWindow/>") << false << QStringList();
        // A repeated name would break the PRIMARY KEY checked below, and the whole connection is
        // expected to be refused, not just the duplicate dropped.
        QTest::newRow("duplicate name") << QByteArray("<InMDB><DealPartners><Partner>Acme</Partner><Partner>B</Partner>"
                                                      "<Partner>Acme</Partner></DealPartners></InMDB>")
                                        << false << QStringList();
        // SQLite compares TEXT keys with the binary collation by default, so names differing only
        // in case are distinct keys.
        QTest::newRow("names differing in case") << QByteArray(
            "<InMDB><DealPartners><Partner>acme</Partner><Partner>ACME</Partner></DealPartners>"
            "</InMDB>") << true << QStringList({ QStringLiteral("acme"), QStringLiteral("ACME") });
        // Entries with no text are expected to be skipped while surrounding blanks stay part of
        // the name.
        QTest::newRow("empty entry skipped, blanks kept") << QByteArray(
            "<InMDB><DealPartners><Partner/><Partner> A </Partner><Partner></Partner>"
            "</DealPartners></InMDB>") << true << QStringList(QStringLiteral(" A "));
        // The XML parser turns &#10; into a newline and &amp; into &, so the stored rows hold
        // EscapeText of those decoded strings.
        QTest::newRow("characters with a storage form")
            << QByteArray("<InMDB><DealPartners><Partner>O'Neil</Partner><Partner>a^b</Partner>"
                          "<Partner>c\\d</Partner><Partner>e&#10;f</Partner><Partner>g&amp;h</Partner>"
                          "</DealPartners></InMDB>")
            << true
            << QStringList({ QStringLiteral("O'Neil"), QStringLiteral("a^b"), QStringLiteral("c\\d"),
                   QStringLiteral("e\nf"), QStringLiteral("g&h") });
        QTest::newRow("statement text as a name")
            << QByteArray("<InMDB><DealPartners><Partner>x'); DROP TABLE DealPartners;--</Partner>"
                          "<Partner>y</Partner></DealPartners></InMDB>")
            << true << QStringList({ QStringLiteral("x'); DROP TABLE DealPartners;--"), QStringLiteral("y") });
    }
    void partnerTable()
    {
        QFETCH(QByteArray, inMdb);
        QFETCH(bool, made);
        QFETCH(QStringList, plainNames);
        auto dealDb = dealDbWith(inMdb);
        QVERIFY(dealDb);
        // A null connection must match made; for the expected failures there is nothing more to
        // check.
        const DbConnection db = dealDb->CreateInMDB();
        QCOMPARE(bool(db), made);
        if (!db)
            return;
        QVERIFY(db->IsOpen());

        // The exact CREATE text in sqlite_master pins the table's single column and its PRIMARY
        // KEY.
        auto schema = db->Query(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), { QStringLiteral("DealPartners") });
        QVERIFY(schema && schema->Next());
        QCOMPARE(schema->Value(0).toString(), QStringLiteral("CREATE TABLE DealPartners(name TEXT PRIMARY KEY)"));

        QStringList stored;
        for (const QString& n : plainNames)
            stored << EscapeText(n);
        const QStringList rows = partnerRows(db);
        QCOMPARE(rows, stored);
        // Shows, for every stored row, that apostrophes and newlines never reach the table in raw
        // form.
        for (const QString& row : rows)
            QVERIFY2(!row.contains(QLatin1Char('\'')) && !row.contains(QLatin1Char('\n')), qPrintable(row));
    }

    // The picker filters and the master window writes in storage form: a name
    // found by its escaped form, and one in storage form is refused again.
    void storageFormIsTheKey()
    {
        // &amp; decodes to &, so the plain name is O'Neil & Co.
        auto dealDb = dealDbWith("<InMDB><DealPartners><Partner>O'Neil &amp; Co</Partner></DealPartners></InMDB>");
        QVERIFY(dealDb);
        const DbConnection db = dealDb->CreateInMDB();
        QVERIFY(db);
        const QString key = EscapeText(QStringLiteral("O'Neil & Co"));
        // Worked example: the apostrophe becomes ^047 while the space and & are unchanged.
        QCOMPARE(key, QStringLiteral("O^047Neil & Co"));
        auto q = db->Query(QStringLiteral("SELECT count(*) FROM DealPartners WHERE name = ?"), { key });
        QVERIFY(q && q->Next());
        QCOMPARE(q->Value(0).toLongLong(), 1);
        // Exec is expected to fail because the storage form already exists as a primary key.
        QVERIFY(!db->Exec(QStringLiteral("INSERT INTO DealPartners(name) VALUES(?)"), { key }));
        QCOMPARE(UnescapeText(partnerRows(db).value(0)), QStringLiteral("O'Neil & Co"));
    }

    // The partner filter matches the storage form with LIKE, the filter being
    // the statement's one bound value, and gives the names back plain.
    void filterPartnerNames_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");

        const QStringList all = filterFixtureNames();
        // A null filter is expected to return every name.
        QTest::newRow("empty lists all") << QString() << all;
        QTest::newRow("not trimmed: a blank") << QStringLiteral(" ")
                                              << QStringList({ QStringLiteral("Acme Trading"),
                                                     QStringLiteral("ACME Corp"), QStringLiteral("O'Neil & Co") });
        QTest::newRow("percent is any run") << QStringLiteral("%") << all;
        QTest::newRow("underscore is any one")
            << QStringLiteral("x_y") << QStringList({ QStringLiteral("x_y"), QStringLiteral("xzy") });
        // SQLite's LIKE folds case only for ASCII letters, so acme finds both Acme rows while
        // full-width ａｂｃ does not find ＡＢＣ.
        QTest::newRow("ASCII case ignored")
            << QStringLiteral("acme") << QStringList({ QStringLiteral("Acme Trading"), QStringLiteral("ACME Corp") });
        QTest::newRow("full-width letters exact") << QStringLiteral("ａｂｃ") << QStringList();
        QTest::newRow("full-width letters as stored")
            << QStringLiteral("ＡＢＣ") << QStringList(QStringLiteral("ＡＢＣ物産"));
        QTest::newRow("hiragana is not katakana") << QStringLiteral("かたかな") << QStringList();
        QTest::newRow("katakana as stored")
            << QStringLiteral("カタカナ") << QStringList(QStringLiteral("カタカナ商店"));
        QTest::newRow("kanji") << QStringLiteral("商") << QStringList(QStringLiteral("カタカナ商店"));
        // The stored row holds ^047, not an apostrophe, yet a filter of ' must still find O'Neil &
        // Co.
        QTest::newRow("apostrophe") << QStringLiteral("'") << QStringList(QStringLiteral("O'Neil & Co"));
        QTest::newRow("caret") << QStringLiteral("^") << QStringList(QStringLiteral("a^b"));
        QTest::newRow("backslash") << QStringLiteral("\\") << QStringList(QStringLiteral("c\\d"));
        // Matching runs on the storage form, so the digits 136 inside a^b's stored escape are
        // expected to match it.
        QTest::newRow("part of an escape sequence") << QStringLiteral("136") << QStringList(QStringLiteral("a^b"));
        QTest::newRow("no name contains it") << QStringLiteral("nobody") << QStringList();
        // Quote-laden filters are expected to match nothing, staying a bound value rather than
        // statement text.
        QTest::newRow("statement text stays a value") << QStringLiteral("x' OR '1'='1") << QStringList();
        QTest::newRow("statement text with a quote and a drop")
            << QStringLiteral("'); DROP TABLE DealPartners;--") << QStringList();
    }
    void filterPartnerNames()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        auto dealDb = filterFixture();
        QVERIFY(dealDb && dealDb->InMDB);

        // The placeholder checks that the call replaces the list instead of appending to it.
        QStringList names { QStringLiteral("left over") };
        const QString result = dealDb->FilterPartnerNames(DealDatabase::PartnerTable::DealPartners, filter, &names);
        // OK is the success result; any other string is a message.
        QCOMPARE(result, QStringLiteral("OK"));
        // The database decides the order; the set is what the filter decides.
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);

        // Nothing of the filter reached the statement: the table is whole.
        QStringList after;
        // An unfiltered count equal to the fixture size shows no filter row dropped or altered the
        // table.
        QCOMPARE(dealDb->FilterPartnerNames(DealDatabase::PartnerTable::DealPartners, QString(), &after),
            QStringLiteral("OK"));
        QCOMPARE(after.size(), filterFixtureNames().size());
    }

    // The working copy is a table of its own; while it is missing the filter
    // gives the database's message and no names.
    void filterPartnerTables()
    {
        auto dealDb = filterFixture();
        QVERIFY(dealDb && dealDb->InMDB);
        // TempTable does not exist in the fixture, so the first calls must fail.
        const auto temp = DealDatabase::PartnerTable::TempTable;

        QStringList names { QStringLiteral("left over") };
        QString result = dealDb->FilterPartnerNames(temp, QString(), &names);
        // The failure message is expected to name the missing table, and the output list must be
        // emptied.
        QVERIFY2(result != QLatin1String("OK") && result.contains(QLatin1String("TempTable")), qPrintable(result));
        QVERIFY(names.isEmpty());
        result = dealDb->FilterPartnerNames(temp, QStringLiteral("a"), &names);
        QVERIFY2(result != QLatin1String("OK"), qPrintable(result));

        // Built with the same schema as DealPartners, holding one escaped name.
        QVERIFY(dealDb->InMDB->Exec(QStringLiteral("CREATE TABLE TempTable(name TEXT PRIMARY KEY)")));
        QVERIFY(dealDb->InMDB->Exec(
            QStringLiteral("INSERT INTO TempTable(name) VALUES(?)"), { EscapeText(QStringLiteral("Only'Temp")) }));
        QCOMPARE(dealDb->FilterPartnerNames(temp, QString(), &names), QStringLiteral("OK"));
        // The name comes back unescaped, with its apostrophe restored.
        QCOMPARE(names, QStringList(QStringLiteral("Only'Temp")));
        // The filter reads only TempTable, so the Acme rows in DealPartners must not appear.
        QCOMPARE(dealDb->FilterPartnerNames(temp, QStringLiteral("acme"), &names), QStringLiteral("OK"));
        QVERIFY(names.isEmpty());

        // Without the partner database at all: a message, not a crash.
        dealDb->InMDB.reset();
        result = dealDb->FilterPartnerNames(DealDatabase::PartnerTable::DealPartners, QString(), &names);
        QVERIFY(!result.isEmpty() && result != QLatin1String("OK"));
        QVERIFY(names.isEmpty());
    }

    void noPreferencesDocument()
    {
        // A default DealDatabase has no loaded preferences, so both lookups are expected to return
        // null.
        DealDatabase dealDb;
        QVERIFY(!dealDb.CreateInMDB());
        QVERIFY(!dealDb.GetADealPeriod(QStringLiteral("P1")));
    }

    void periodEntry_data()
    {
        QTest::addColumn<QByteArray>("baseFolder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("entryName");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");

        // ns is the unset marker expected for a bound that is empty, missing or stored as the
        // marker itself.
        const QString ns = QStringLiteral("未設定");
        const QString p1 = QStringLiteral("P1");
        QTest::newRow("from set, to empty")
            << QByteArray("<BaseFolder><Period FromDate=\"2024-04-01\" ToDate=\"\">P1</Period></BaseFolder>") << p1
            << true << p1 << QStringLiteral("2024-04-01") << ns;
        QTest::newRow("stored unset marker")
            << QByteArray("<BaseFolder><Period FromDate=\"未設定\" ToDate=\"2025-03-31\">P1</Period></BaseFolder>")
            << p1 << true << p1 << ns << QStringLiteral("2025-03-31");
        QTest::newRow("no attributes") << QByteArray("<BaseFolder><Period>P1</Period></BaseFolder>") << p1 << true << p1
                                       << ns << ns;
        // The lookup ignores letter case but returns the entry's own text as Name.
        QTest::newRow("letter case ignored, entry's text kept")
            << QByteArray("<BaseFolder>\n  <Period FromDate=\"a\" ToDate=\"b\">FY2024</Period>\n</BaseFolder>")
            << QStringLiteral("fy2024") << true << QStringLiteral("FY2024") << QStringLiteral("a")
            << QStringLiteral("b");
        // With two matching entries, the first one's FromDate is expected to be used.
        QTest::newRow("first of two wins")
            << QByteArray("<BaseFolder><Period FromDate=\"1\">P1</Period><Period FromDate=\"2\">P1</Period>"
                          "</BaseFolder>")
            << p1 << true << p1 << QStringLiteral("1") << ns;
        // Any child of BaseFolder is accepted as an entry, and the bound strings are passed
        // through without date checks.
        QTest::newRow("bounds as stored, not checked")
            << QByteArray("<BaseFolder><X FromDate=\"2025-12-31\" ToDate=\"garbage\">P1</X></BaseFolder>") << p1 << true
            << p1 << QStringLiteral("2025-12-31") << QStringLiteral("garbage");
        QTest::newRow("no entry") << QByteArray("<BaseFolder><Period>P2</Period></BaseFolder>") << p1 << false
                                  << QString() << QString() << QString();
        // An entry with no text ahead of a match is expected to make the lookup fail, not be
        // skipped.
        QTest::newRow("entry without text first") << QByteArray("<BaseFolder><Period/><Period>P1</Period></BaseFolder>")
                                                  << p1 << false << QString() << QString() << QString();
        QTest::newRow("no BaseFolder") << QByteArray("<MainWindow/>") << p1 << false << QString() << QString()
                                       << QString();
    }
    void periodEntry()
    {
        QFETCH(QByteArray, baseFolder);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(QString, entryName);
        QFETCH(QString, from);
        QFETCH(QString, to);
        auto dealDb = dealDbWith(baseFolder);
        QVERIFY(dealDb);
        // A null DealPeriodRef means not found; the fields are compared only when an entry came
        // back.
        const DealPeriodRef period = dealDb->GetADealPeriod(name);
        QCOMPARE(bool(period), found);
        if (period) {
            QCOMPARE(period->Name, entryName);
            QCOMPARE(period->FromDate, from);
            QCOMPARE(period->ToDate, to);
        }
    }
};

// Runs the cases with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestInMdb)
#include "tst_inmdb.moc"
