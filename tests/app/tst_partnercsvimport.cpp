// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/PartnerCsvImport.h"
#include "core/Codec.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "dealdb/DealDatabase.h"
#include "dealdb/SqlDatabase.h"
#include "testsupport/ScopedFaultHook.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using TestEnv::Exists;
using TestEnv::IsLink;
using TestEnv::ReadFile;
using TestEnv::u;
using TestEnv::WriteFile;

namespace {

// Code page 932 bytes of a UTF-8 literal.
QByteArray sj(const char* utf8) { return Codec::ToCp932(QString::fromUtf8(utf8)); }

// An error file line of a value refused by the name check or the byte limit.
QByteArray refusal(int line, int limit, const char* shown)
{
    // The message is built as a UTF-8 QString and passed back to sj as a UTF-8 pointer, so the
    // whole line goes out in code page 932. Each line ends in CR LF, which lets import count
    // refusals by counting "\r\n" in the expected error file. The shown value is put between
    // quotes exactly as the caller writes it, for example with [0x0D] standing for a carriage
    // return.
    return sj(QString("%1行目:不適切な文字含まれているか、社名の長さが%2bytesを超えています,\"%3\"\r\n")
                  .arg(line)
                  .arg(limit)
                  .arg(u(shown))
                  .toUtf8()
                  .constData());
}

// This is the SQLite text for a second insert of the same name into TempTable's primary key
// column, which init creates. The duplicate rows expect it word for word.
const char kDuplicate[] = "UNIQUE constraint failed: TempTable.name";

// An error file line of a value the database refused.
QByteArray refusedByDatabase(int line, const char* message, const char* shown)
{
    // It has the same shape as refusal: the line number, then the database's message instead of
    // the fixed text, then the quoted value, ending in CR LF.
    return sj(QString("%1行目:%2,\"%3\"\r\n").arg(line).arg(u(message), u(shown)).toUtf8().constData());
}

// This is how a case prepares the error file's path before an import. It can be left absent, made
// a regular file holding the row's bytes, or made a symlink to a file that does not exist.
enum Existing { NoErrorFile, ErrorFileThere, DanglingLinkThere };

} // namespace

// Registering Existing lets QTest::addColumn<Existing> and QFETCH carry it through the data
// tables.
Q_DECLARE_METATYPE(Existing)

// The CSV import into the working copy TempTable of a real in-memory partner
// database, from real files, with real preferences for the byte limit.
class TestPartnerCsvImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void splitValues_data();
    void splitValues();
    void import_data();
    void import();
    void errorFileBytesAreCodePage932();
    void fileThatIsNotARegularFileIsRefused_data();
    void fileThatIsNotARegularFileIsRefused();
    void errorFileThatCannotBeMadeStopsTheImport();
    void passIsNotCalledPerValue();
    void failedCommitLeavesNothingAdded();
    void errorFileName_data();
    void errorFileName();
    void byteLimit_data();
    void byteLimit();

private:
    // Writes and loads preferences whose InputLimit has partnerbytes = limit
    // (no attribute for a null limit).
    void writePrefs(const QString& limit);
    // A new empty folder for one case.
    QString newFolder();
    // The plain names of TempTable in the order they were inserted.
    QStringList tableNames();

    std::unique_ptr<DealDatabase> m_db;
    QString m_root;
    int m_counter = 0;
};

void TestPartnerCsvImport::initTestCase()
{
    // m_root is the folder that every case folder and the preferences' base folder path are built
    // under.
    m_root = TestEnv::Isolate();
    m_db = std::make_unique<DealDatabase>();
    QString error;
    // One in-memory database serves every test function; init resets its TempTable before each
    // one. On failure, error holds the text shown by QVERIFY2.
    m_db->InMDB = SqlDatabase::OpenInMemory(&error);
    QVERIFY2(m_db->InMDB, qPrintable(error));
}

void TestPartnerCsvImport::init()
{
    // QTest runs init before each data row as well, so every row starts from an empty TempTable.
    // Its TEXT PRIMARY KEY is what makes repeated names fail with kDuplicate. writePrefs("80")
    // then restores the limit that the tests which write no preferences rely on.
    QVERIFY(m_db->InMDB->Exec("DROP TABLE IF EXISTS TempTable"));
    QVERIFY(m_db->InMDB->Exec("CREATE TABLE TempTable(name TEXT PRIMARY KEY)"));
    writePrefs("80");
}

void TestPartnerCsvImport::writePrefs(const QString& limit)
{
    // A null limit leaves the attribute out, while an empty string writes partnerbytes="".
    // byteLimit checks both cases, as "absent" and "empty", and each yields 0.
    const QString inputLimit
        = limit.isNull() ? QString("<InputLimit/>") : "<InputLimit partnerbytes=\"" + limit.toHtmlEscaped() + "\"/>";
    // toHtmlEscaped also escapes double quotes, so neither the root path nor the limit can close
    // an attribute early.
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n<BaseFolder path=\""
        + m_root.toHtmlEscaped() + "/base/\" workingPeriod=\"\"/>\n<DocType><Type>領収書</Type></DocType>\n"
        + inputLimit + "\n<InMDB><DealPartners/></InMDB>\n"
        + "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    // A fresh XmlPrefClass is made on every call, so ByteLimit and the import read the file just
    // written. A LoadPreference result of 0 is taken as success.
    m_db->XmlPref = std::make_unique<XmlPrefClass>(m_db.get());
    QCOMPARE(m_db->XmlPref->LoadPreference(), qint64(0));
}

QString TestPartnerCsvImport::newFolder()
{
    // m_counter is never reset, so folders stay distinct across all test functions and data rows:
    // case1, case2 and so on.
    const QString dir = m_root + QString("/case%1").arg(++m_counter);
    if (!QDir().mkpath(dir))
        return {};
    return dir;
}

QStringList TestPartnerCsvImport::tableNames()
{
    QStringList names;
    // The rows are only ever inserted into a table that init just recreated, so rowid order is
    // insertion order.
    auto q = m_db->InMDB->Query("SELECT name FROM TempTable ORDER BY rowid");
    // When the query fails, a one-item list is returned that no expected list contains, so the
    // comparison fails and shows why.
    if (!q)
        return { "(unreadable)" };
    while (q->Next())
        names << UnescapeText(q->Value(0).toString());
    return names;
}

void TestPartnerCsvImport::splitValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values"); // "value@line"

    QTest::newRow("empty text") << "" << QStringList {};
    QTest::newRow("line breaks of every kind") << "a\r\nb\nc\rd" << QStringList { "a@1", "b@2", "c@3", "d@4" };
    QTest::newRow("blank lines count, white-space lines too")
        << "\r\n  \r\n\t\na,b\r\n\r\nc" << QStringList { "a@4", "b@4", "c@6" };
    QTest::newRow("empty values left out") << ",,a,,\r\n,\r\nb," << QStringList { "a@1", "b@3" };
    // These expected entries have no '@', so only the text is compared. A quote that is not at a
    // value's start stays part of the value.
    QTest::newRow("blanks and tabs around values kept")
        << " a ,\tb\t, \"c\"" << QStringList { " a ", "\tb\t", " \"c\"" };
    QTest::newRow("quoted comma and doubled quote")
        << "\"x,y\",\"say \"\"hi\"\"\"" << QStringList { "x,y@1", "say \"hi\"@1" };
    // A value over several lines starts where its quote opens; the line after
    // it counts on, the blank line inside it is dropped as every blank line is.
    QTest::newRow("quoted line breaks") << "a\r\n\"b\r\n\r\nc\",d\ne,\"f\rg\"\rh"
                                        << QStringList { "a@1", "b\r\nc@2", "d@4", "e@5", "f\r\ng@5", "h@7" };
    // An unclosed quote runs to the end of the text, and the LF inside it becomes CR LF, as in the
    // quoted line breaks row.
    QTest::newRow("quote never closed") << "a\n\"b,c\nd" << QStringList { "a@1", "b,c\r\nd@2" };
}

void TestPartnerCsvImport::splitValues()
{
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    // "value@line", or the value alone where the line is left out of the row.
    QStringList got;
    for (const PartnerCsvImport::Value& v : PartnerCsvImport::SplitValues(text))
        got << v.text + "@" + QString::number(v.line);
    // The loop is bounded by both sizes so a short result is never indexed past its end; a
    // difference in length still fails at the QCOMPARE below.
    for (int i = 0; i < values.size() && i < got.size(); ++i) {
        // The line number is stripped from the last '@', so a value that itself contains '@' keeps
        // everything before its number.
        if (!values.at(i).contains('@'))
            got[i] = got.at(i).left(got.at(i).lastIndexOf('@'));
    }
    QCOMPARE(got, values);
}

void TestPartnerCsvImport::import_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("limit"); // null: no partnerbytes
    QTest::addColumn<QStringList>("before"); // TempTable before the import
    QTest::addColumn<QStringList>("names"); // TempTable after it
    QTest::addColumn<QByteArray>("errorFile"); // empty: no error file
    QTest::addColumn<Existing>("existing");

    const QString l80 = "80";
    const QStringList none;

    // The half-width blank inside "Acme Ltd" is removed on import, giving AcmeLtd.
    QTest::newRow("CR LF") << sj("山田商事\r\nAcme Ltd\r\n") << l80 << none << QStringList { "山田商事", "AcmeLtd" }
                           << QByteArray() << NoErrorFile;
    QTest::newRow("LF, no break at the end")
        << sj("a\nｶﾀｶﾅ\nb") << l80 << none << QStringList { "a", "ｶﾀｶﾅ", "b" } << QByteArray() << NoErrorFile;
    QTest::newRow("CR") << sj("a\rb_\rc\r") << l80 << none << QStringList { "a", "c" } << refusal(2, 80, "b_")
                        << NoErrorFile;
    QTest::newRow("blank lines counted") << sj("a\r\n\r\n   \r\n\r\nb:c\r\n\r\nd") << l80 << none
                                         << QStringList { "a", "d" } << refusal(5, 80, "b:c") << NoErrorFile;
    // Refusals appear in file order, so the expected error file is their concatenation.
    QTest::newRow("several values a line")
        << sj("a,b\r\nc,d*\r\ne?,f\r\n") << l80 << none << QStringList { "a", "b", "c", "f" }
        << refusal(2, 80, "d*") + refusal(3, 80, "e?") << NoErrorFile;
    QTest::newRow("quoted comma") << sj("\"株式会社 A,B\",Z\r\n") << l80 << none << QStringList { "株式会社A,B", "Z" }
                                  << QByteArray() << NoErrorFile;
    // Line breaks inside quotes are control characters in a name; the lines
    // after such a value keep their own numbers.
    QTest::newRow("quoted line breaks") << sj("\"x\r\ny\",e\r\n\r\n\"p\nq\"\r\nf/g\r\n") << l80 << none
                                        << QStringList { "e" }
                                        << refusal(1, 80, "x[0x0D][0x0A]y") + refusal(4, 80, "p[0x0D][0x0A]q")
            + refusal(6, 80, "f/g") << NoErrorFile;
    QTest::newRow("doubled quotes") << sj("\"say \"\"hi\"\"\"\r\nok\r\n") << l80 << none << QStringList { "ok" }
                                    << refusal(1, 80, "say \"\"hi\"\"") << NoErrorFile;
    QTest::newRow("half-width blanks removed, full-width kept")
        << sj(" 山 田 ,鈴木　工業,   ,\"  \"\r\n") << l80 << none << QStringList { "山田", "鈴木　工業" }
        << QByteArray() << NoErrorFile;
    // 80 bytes are accepted and 81 refused, so a value exactly at the limit passes.
    QTest::newRow("limit with ASCII") << QByteArray(80, 'a') + "\r\n" + QByteArray(81, 'b') + "\r\n"
                                      << l80 << none << QStringList { QString(80, 'a') }
                                      << refusal(2, 80, QByteArray(81, 'b').constData()) << NoErrorFile;
    // Each half-width katakana is one byte in code page 932, so 80 of them fit. The trailing
    // blanks are removed before counting.
    QTest::newRow("limit with half-width katakana, blanks not counted")
        << sj("ｱ").repeated(80) + "  \r\n" + sj("ｲ").repeated(81) + "\r\n"
        << l80 << none << QStringList { u("ｱ").repeated(80) }
        << refusal(2, 80, u("ｲ").repeated(81).toUtf8().constData()) << NoErrorFile;
    // Kanji take two bytes each: 40×2=80 fits, 41×2=82 is refused, and 39×2+2=80 fits. The last
    // line has no line end.
    QTest::newRow("limit with kanji") << sj("漢").repeated(40) + "\r\n" + sj("字").repeated(41) + "\r\n"
            + sj("字").repeated(39)
            + sj("ｱｲ") << l80 << none << QStringList { u("漢").repeated(40), u("字").repeated(39) + u("ｱｲ") }
                                      << refusal(2, 80, u("字").repeated(41).toUtf8().constData()) << NoErrorFile;
    QTest::newRow("limit cut from partnerbytes")
        << QByteArray("abc,abcd") << "3.9" << none << QStringList { "abc" } << refusal(1, 3, "abcd") << NoErrorFile;
    QTest::newRow("no partnerbytes: limit 0") << QByteArray("a\r\n ,\r\nb") << QString() << none << QStringList {}
                                              << refusal(1, 0, "a") + refusal(3, 0, "b") << NoErrorFile;
    QTest::newRow("duplicates in the file")
        << sj("a\r\nb\r\na\r\n b\r\nO'Neil\r\nO'Neil") << l80 << none << QStringList { "a", "b", "O'Neil" }
        << refusedByDatabase(3, kDuplicate, "a") + refusedByDatabase(4, kDuplicate, " b")
            + refusedByDatabase(6, kDuplicate, "O'Neil")
        << NoErrorFile;
    // The "before" names were inserted through EscapeText; their refusal shows the import stores
    // names in that same escaped form. Only 新規 is added, after them.
    QTest::newRow("duplicates of the working copy")
        << sj("北海物産\r\nO'Neil&Co\r\nx^y\r\n新規\r\n") << l80 << QStringList { "北海物産", "O'Neil&Co", "x^y" }
        << QStringList { "北海物産", "O'Neil&Co", "x^y", "新規" }
        << refusedByDatabase(1, kDuplicate, "北海物産") + refusedByDatabase(2, kDuplicate, "O'Neil&Co")
            + refusedByDatabase(3, kDuplicate, "x^y")
        << NoErrorFile;
    // libcsv would trim a tab around an unquoted value; the name keeps it and
    // is refused for it.
    QTest::newRow("control characters") << QByteArray("a\tb\r\n\tc\r\nx\x1Ay\r\nok\x7F\r\nfine") << l80 << none
                                        << QStringList { "fine" }
                                        << refusal(1, 80, "a[0x09]b") + refusal(2, 80, "[0x09]c")
            + refusal(3, 80, "x[0x1A]y") + refusal(4, 80, "ok[0x7F]")
                                        << NoErrorFile;
    // The literal is split so that "cd" is not read as part of the \x80 hex escape. Each
    // undecodable byte is shown as '?', and its value is refused.
    QTest::newRow("undecodable bytes") << QByteArray("ab\x80"
                                                     "cd\r\n")
            + sj("良") + "\xFD\r\nef" << l80
                                       << none << QStringList { "ef" }
                                       << refusal(1, 80, "ab?cd") + refusal(2, 80, "良?") << NoErrorFile;
    QTest::newRow("empty file") << QByteArray() << l80 << none << QStringList {} << QByteArray() << NoErrorFile;
    // Blanks and commas alone yield no value, so there is no refusal and no error file.
    QTest::newRow("only blank lines and commas")
        << QByteArray("\r\n ,, \r\n\r\n,") << l80 << none << QStringList {} << QByteArray() << NoErrorFile;
    QTest::newRow("trailing comma") << QByteArray("a,\r\nb,\r\n") << l80 << none << QStringList { "a", "b" }
                                    << QByteArray() << NoErrorFile;
    // An error file that is already there stops everything: TempTable keeps only "x", and the old
    // bytes stay as they were.
    QTest::newRow("existing error file refuses everything")
        << QByteArray("a\r\nb_\r\n") << l80 << QStringList { "x" } << QStringList { "x" } << QByteArray("old\r\n")
        << ErrorFileThere;
    QTest::newRow("dangling link as error file refuses everything")
        << QByteArray("a\r\nb_\r\n") << l80 << none << QStringList {} << QByteArray() << DanglingLinkThere;
}

void TestPartnerCsvImport::import()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, limit);
    QFETCH(QStringList, before);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, errorFile);
    QFETCH(Existing, existing);

    // This replaces the limit of 80 that init wrote with the row's own limit.
    writePrefs(limit);
    for (const QString& name : before)
        QVERIFY(m_db->InMDB->Exec("INSERT INTO TempTable(name) VALUES(?)", { EscapeText(name) }));
    const QString dir = newFolder();
    const QString csvPath = dir + "/partners.csv";
    const QString errorPath = dir + "/partners.error.csv";
    QVERIFY(WriteFile(csvPath, csv));
    if (existing == ErrorFileThere)
        QVERIFY(WriteFile(errorPath, errorFile));
    if (existing == DanglingLinkThere)
        QVERIFY(QFile::link(dir + "/nowhere.csv", errorPath));

    QStringList passed;
    QString lastName;
    int passes = 0;
    // Run takes the CSV path and a callback that receives each batch of added names together with
    // the last name added.
    const PartnerCsvImport::Result result
        = PartnerCsvImport(*m_db).Run(csvPath, [&](const QStringList& added, const QString& last) {
              passed += added;
              lastName = last;
              ++passes;
          });

    // TempTable is checked first, whatever the outcome.
    QCOMPARE(tableNames(), names);
    QCOMPARE(result.errorFile, errorPath);
    if (existing != NoErrorFile) {
        QCOMPARE(result.outcome, PartnerCsvImport::Result::ErrorFileExists);
        QCOMPARE(result.message, u("partners.error.csvが存在しているため、エラー出力ができません"));
        QCOMPARE(passes, 0);
        if (existing == ErrorFileThere)
            QCOMPARE(ReadFile(errorPath), errorFile);
        QVERIFY(existing != DanglingLinkThere || IsLink(errorPath));
        QVERIFY(!Exists(dir + "/nowhere.csv"));
        return;
    }

    // Every added name reached the window, in file order, the last one last.
    const QStringList added = names.mid(before.size());
    QCOMPARE(passed, added);
    // Even rows that add nothing, such as the empty file, require at least one call of the
    // callback.
    QVERIFY(passes >= 1);
    QCOMPARE(result.added, added.size());
    // Each refusal is one CR LF-ended line, so their count is the number of lines in the expected
    // error file.
    QCOMPARE(result.refused, int(errorFile.count("\r\n")));
    if (errorFile.isEmpty()) {
        QCOMPARE(result.outcome, PartnerCsvImport::Result::Imported);
        QVERIFY(!Exists(errorPath));
    } else {
        QCOMPARE(result.outcome, PartnerCsvImport::Result::ImportedWithRefusals);
        QCOMPARE(result.message, u("一部の値をインポートできませんでした。エラーファイル：") + errorPath);
        QCOMPARE(ReadFile(errorPath), errorFile);
        // The error file is created with owner-only read and write permission.
        QCOMPARE(TestEnv::FileMode(errorPath), 0600);
    }
}

// The error file's bytes written out by hand, independent of the codec: code
// page 932 with half-width katakana in one byte, CR LF line ends.
void TestPartnerCsvImport::errorFileBytesAreCodePage932()
{
    const QString dir = newFolder();
    // A one-line file whose single value is refused, so the error file holds exactly one line. Run
    // is called here without a callback.
    QVERIFY(WriteFile(dir + "/p.csv", "\xb1_\n"));
    const auto result = PartnerCsvImport(*m_db).Run(dir + "/p.csv");
    QCOMPARE(result.outcome, PartnerCsvImport::Result::ImportedWithRefusals);
    const QByteArray expected = "1\x8ds\x96\xda:\x95s\x93K\x90\xd8\x82\xc8\x95\xb6\x8e\x9a\x8a\xdc\x82\xdc\x82\xea\x82"
                                "\xc4\x82\xa2\x82\xe9\x82\xa9\x81"
                                "A\x8e\xd0\x96\xbc\x82\xcc\x92\xb7\x82\xb3\x82\xaa"
                                "80bytes\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xa2\x82\xdc\x82\xb7,\"\xb1_\"\r\n";
    // The name of the error file comes from p.csv, as ErrorFilePath gives it.
    QCOMPARE(ReadFile(dir + "/p.error.csv"), expected);
}

void TestPartnerCsvImport::fileThatIsNotARegularFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a CSV file") << "link";
    QTest::newRow("folder") << "folder";
    // For "missing", nothing is created at the path.
    QTest::newRow("missing") << "missing";
}

void TestPartnerCsvImport::fileThatIsNotARegularFileIsRefused()
{
    QFETCH(QString, kind);
    const QString dir = newFolder();
    const QString path = dir + "/partners.csv";
    // Read through a link, real.csv would add a and refuse b_, so following the link would show up
    // in TempTable or as an error file.
    QVERIFY(WriteFile(dir + "/real.csv", "a\r\nb_\r\n"));
    // mkfifo returns 0 on success.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "link")
        QVERIFY(QFile::link(dir + "/real.csv", path));
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));

    QElapsedTimer timer;
    timer.start();
    bool passed = false;
    const auto result = PartnerCsvImport(*m_db).Run(path, [&](const QStringList&, const QString&) { passed = true; });
    // A FIFO without a writer would block a reader for good.
    QVERIFY(timer.elapsed() < 5000);
    // Each of the four kinds must fail in the same way.
    QCOMPARE(result.outcome, PartnerCsvImport::Result::Failed);
    QVERIFY2(
        result.message.startsWith(u("CSVファイルを読み込めませんでした：") + path + "\n"), qPrintable(result.message));
    // The message must go on past the path and its line break, so a reason is given after the
    // fixed prefix.
    QVERIFY(result.message.size() > u("CSVファイルを読み込めませんでした：").size() + path.size() + 1);
    QVERIFY(!passed);
    QCOMPARE(tableNames(), QStringList {});
    // A failed read leaves no error file behind.
    QVERIFY(!Exists(dir + "/partners.error.csv"));
}

// An error file whose name the file system cannot hold: the names before the
// first refusal stay in the working copy and reach the window; the import
// stops there and says so.
void TestPartnerCsvImport::errorFileThatCannotBeMadeStopsTheImport()
{
    const QString dir = newFolder();
    // 250+".csv" is 254 characters, within the usual 255-byte limit for a name; 250+".error.csv"
    // is 260, which is over it.
    const QString stem(250, 'p'); // with ".csv" a valid name; with ".error.csv" too long
    const QString path = dir + "/" + stem + ".csv";
    QVERIFY(WriteFile(path, "a\r\nb\r\nc_\r\nd\r\n"));
    QStringList passed;
    const auto result
        = PartnerCsvImport(*m_db).Run(path, [&](const QStringList& added, const QString&) { passed += added; });
    QCOMPARE(result.outcome, PartnerCsvImport::Result::Failed);
    const QString errorPath = dir + "/" + stem + ".error.csv";
    QCOMPARE(result.errorFile, errorPath);
    QVERIFY2(result.message.startsWith(u("エラーファイルを書き込めませんでした：") + errorPath + "\n"),
        qPrintable(result.message));
    QCOMPARE(tableNames(), (QStringList { "a", "b" }));
    QCOMPARE(passed, (QStringList { "a", "b" }));
    QCOMPARE(result.added, 2);
}

// The inserts of one import are committed together: a commit that fails takes
// them all back and says so, rather than reporting names the copy lacks.
void TestPartnerCsvImport::failedCommitLeavesNothingAdded()
{
    // This row shows that the rollback leaves rows that were there before the import.
    QVERIFY(m_db->InMDB->Exec("INSERT INTO TempTable(name) VALUES('before')"));
    // With foreign keys enforced, a DEFERRABLE INITIALLY DEFERRED reference is checked only at
    // COMMIT, so the broken row makes the commit fail rather than the insert.
    QVERIFY(m_db->InMDB->Exec("PRAGMA foreign_keys = ON"));
    QVERIFY(m_db->InMDB->Exec("CREATE TABLE IF NOT EXISTS Parent(id INTEGER PRIMARY KEY)"));
    QVERIFY(m_db->InMDB->Exec(
        "CREATE TABLE IF NOT EXISTS Child(p INTEGER REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    const QString dir = newFolder();
    QVERIFY(WriteFile(dir + "/p.csv", "a\r\nb\r\n"));
    PartnerCsvImport::Result result;
    {
        // A deferred key broken inside the import's transaction makes its COMMIT fail.
        const ScopedFaultHook hook([this](const char* point) {
            if (std::strcmp(point, "commit.before") == 0)
                (void)m_db->InMDB->Exec("INSERT INTO Child VALUES(1)");
        });
        result = PartnerCsvImport(*m_db).Run(dir + "/p.csv");
    }
    QVERIFY(m_db->InMDB->Exec("DROP TABLE Child"));
    QVERIFY(m_db->InMDB->Exec("DROP TABLE Parent"));
    QCOMPARE(result.outcome, PartnerCsvImport::Result::Failed);
    QCOMPARE(result.added, 0);
    QVERIFY2(result.message.startsWith(u("取引先を取り込めませんでした：")), qPrintable(result.message));
    QCOMPARE(tableNames(), QStringList { "before" });
    // No transaction is left open after the failed commit.
    QVERIFY(!m_db->InMDB->InTransaction());
}

// The window is handed the names in passes 10 ms apart, not once per value.
void TestPartnerCsvImport::passIsNotCalledPerValue()
{
    const QString dir = newFolder();
    QByteArray csv;
    QStringList expected;
    // 3000 distinct names, n0 to n2999, each on its own CR LF line.
    for (int i = 0; i < 3000; ++i) {
        csv += "n" + QByteArray::number(i) + "\r\n";
        expected << "n" + QString::number(i);
    }
    QVERIFY(WriteFile(dir + "/many.csv", csv));
    QStringList passed;
    QString lastName;
    int passes = 0;
    QElapsedTimer timer;
    timer.start();
    const auto result
        = PartnerCsvImport(*m_db).Run(dir + "/many.csv", [&](const QStringList& added, const QString& last) {
              passed += added;
              lastName = last;
              ++passes;
          });
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(result.outcome, PartnerCsvImport::Result::Imported);
    QCOMPARE(passed, expected);
    QCOMPARE(lastName, QString("n2999"));
    // At most one pass per 10 ms elapsed, plus one; for example, 25 ms allows 1+25/10 = 3 passes
    // under integer division.
    QVERIFY2(passes <= 1 + elapsed / 10, qPrintable(QString("%1 passes in %2 ms").arg(passes).arg(elapsed)));
}

void TestPartnerCsvImport::errorFileName_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("errorFile");
    // Only the last extension of the file name is replaced with ".error.csv"; a name without one
    // gets it appended.
    QTest::newRow("csv") << "/d/partners.csv"
                         << "/d/partners.error.csv";
    QTest::newRow("txt") << "/d/list.txt"
                         << "/d/list.error.csv";
    QTest::newRow("several dots") << "/d/a.b.csv"
                                  << "/d/a.b.error.csv";
    QTest::newRow("no extension") << "/d/noext"
                                  << "/d/noext.error.csv";
    // A dot in the folder name is not taken for the file's extension.
    QTest::newRow("dot in the folder only") << "/d.x/noext"
                                            << "/d.x/noext.error.csv";
}

void TestPartnerCsvImport::errorFileName()
{
    QFETCH(QString, csv);
    QFETCH(QString, errorFile);
    QCOMPARE(PartnerCsvImport::ErrorFilePath(csv), errorFile);
}

void TestPartnerCsvImport::byteLimit_data()
{
    QTest::addColumn<QString>("partnerbytes"); // null: absent
    QTest::addColumn<int>("limit");
    QTest::newRow("default") << "80" << 80;
    // Fractions are cut toward zero, so "80.9" gives 80.
    QTest::newRow("cut toward zero") << "80.9" << 80;
    // Negative, absent, empty or non-numeric values all give 0.
    QTest::newRow("negative") << "-3.5" << 0;
    QTest::newRow("absent") << QString() << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "eighty" << 0;
    // Very large values are capped at 100000.
    QTest::newRow("huge") << "1e12" << 100000;
}

void TestPartnerCsvImport::byteLimit()
{
    QFETCH(QString, partnerbytes);
    QFETCH(int, limit);
    writePrefs(partnerbytes);
    // ByteLimit reads the preferences that writePrefs just loaded into m_db.
    QCOMPARE(PartnerCsvImport(*m_db).ByteLimit(), limit);
}

QTEST_GUILESS_MAIN(TestPartnerCsvImport)
#include "tst_partnercsvimport.moc"
