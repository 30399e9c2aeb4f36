// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/AppTestSupport.h"
#include "app/DealEntry.h"
#include "app/DealFormTest.h"
#include "core/FaultPoints.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/FakeWallClock.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <sys/stat.h>

using namespace StoreTest;

namespace {

// What a test does when the deal entry passes a fault point.
std::function<void(const char*)> g_onPoint;

// Forwards each fault point the deal entry passes to g_onPoint. SetHook is given this free
// function's address, so a test's capturing lambda is held in g_onPoint rather than in the hook
// itself.
void onPoint(const char* point)
{
    // An empty std::function throws bad_function_call when called, so points passed while no test
    // is listening are ignored here.
    if (g_onPoint)
        g_onPoint(point);
}

// Returns the inode of the path itself, not of a symbolic link's target, because lstat does not
// follow links; returns 0 when lstat fails. Tests compare inodes to show that a file was renamed
// into place, not written again.
ino_t inodeOf(const QString& path)
{
    // Zero-initialised so nothing uninitialised is read if lstat fails.
    struct stat st { };
    // encodeName converts the path to the local 8-bit file name encoding that lstat expects.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Entering a deal without any window: the input checks against the
// preferences, and storing in a transaction that leaves nothing half-written.
class TestDealEntry : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    // Runs once per run. Every later test function shares the store, the fake UI and the single
    // DealEntry built here.
    void initTestCase();
    // Runs before each test function and before each data row, so each row gets its own period,
    // database and document.
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void acceptedInputIsCleaned();
    void limitsFromPreferences_data();
    void limitsFromPreferences();
    void documentNameRefusals_data();
    void documentNameRefusals();
    void storeNewDeal();
    void checkRegisteredCopiesOnce();
    void checkRegisteredFindsCurrentDealsOnly();
    void checkRegisteredRefusals_data();
    void checkRegisteredRefusals();
    void documentChangedBetweenCheckAndStore_data();
    void documentChangedBetweenCheckAndStore();
    void storeFailures();
    void failedCommitTakesBackPlacedItem();
    void storeCorrectionLinksVersions();

private:
    // inputLimit: the InputLimit node as written; null: names and partners 12 bytes, remarks 30, amounts 13.
    void writePrefs(const QString& periodEntries, bool withBaseFolder = true, const QString& inputLimit = QString());
    DealInput validInput() const;
    QList<QVariantMap> rows(const QString& period);

    // Handed to the store by pointer in initTestCase. init assigns a fresh value into this same
    // object rather than replacing it, so that pointer stays valid while recorded messages are
    // cleared.
    FakeUiServices m_ui;
    // One DealEntry for the whole run, built over m_store. Each test changes the store and the
    // preferences beneath it, not the entry.
    std::unique_ptr<DealEntry> m_entry;
    // This test's source document. Its path and its content both carry m_counter.
    QString m_doc;
};

void TestDealEntry::initTestCase()
{
    // startStore reports failure as false. QVERIFY then ends initTestCase, so no test function
    // runs.
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = QStringLiteral("deal entry test key");
    // The entry is built only after the UI and the password are set on the store it wraps.
    m_entry = std::make_unique<DealEntry>(*m_store);
}

void TestDealEntry::init()
{
    // Clears messages recorded by the previous test, so the emptiness checks in refusals and
    // checkRegisteredFindsCurrentDealsOnly see only their own.
    m_ui = FakeUiServices();
    // The counter only grows, so each test's period name differs from every earlier one, for
    // example P1, then P2. Rows left behind by one test can never be found by the next.
    m_period = QStringLiteral("P%1").arg(++m_counter);
    QVERIFY(QDir().mkpath(periodFolder()));
    // The period's bounds are 2024-04-01 to 2025-03-31. The refusal rows test dates one day
    // outside each end.
    writePrefs(QStringLiteral("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">") + m_period
        + QStringLiteral("</Period>"));
    // CreateDatabaseFile reports success as the text "OK", not as a bool.
    QCOMPARE(m_store->CreateDatabaseFile(m_period), QStringLiteral("OK"));
    m_doc = m_docs + QStringLiteral("receipt-%1.pdf").arg(m_counter);
    // The counter is part of the content, so test 3's document holds "%PDF-1.4 receipt 3". Its
    // digest then differs from every earlier test's document, and the duplicate check cannot match
    // a deal stored earlier.
    QVERIFY(TestEnv::WriteFile(m_doc, "%PDF-1.4 receipt " + QByteArray::number(m_counter)));
}

// Drops the loaded preferences and turns time stamping back off, since documentNameRefusals sets
// tsaEnable directly. The next init writes and loads preferences again.
void TestDealEntry::cleanup()
{
    m_store->XmlPref.reset();
    m_store->tsaEnable = false;
}

// Builds a complete preference file, writes it to the path XmlPrefClass reads, and loads it.
// periodEntries goes inside BaseFolder. withBaseFolder false leaves that node out entirely. A
// non-null inputLimit replaces the whole default limit node verbatim, so a caller can leave
// attributes out.
void TestDealEntry::writePrefs(const QString& periodEntries, bool withBaseFolder, const QString& inputLimit)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    // m_base is HTML-escaped so a path holding & or < cannot break the XML.
    if (withBaseFolder)
        xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\">" + periodEntries
            + "</BaseFolder>\n";
    // The only document type; validInput uses this same text as its dealType.
    xml += "<DocType><Type>領収書</Type></DocType>\n";
    xml += inputLimit.isNull()
        ? "<InputLimit namebytes=\"12\" partnerbytes=\"12\" remarkbytes=\"30\" pricebytes=\"13\"/>\n"
        : inputLimit;
    // Time stamping is off in the file. Tests that need it set tsaEnable on the store instead.
    xml += "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    // The load is required to return 0; any other value fails the calling test.
    QCOMPARE(loadPreferences(), qint64(0));
}

// A deal that passes every check. The date falls inside init's period bounds. The name takes 6
// bytes and the partner 4, both under the 12-byte default limit. The price carries a grouping
// comma.
DealInput TestDealEntry::validInput() const
{
    DealInput input;
    input.period = m_period;
    input.dealType = "領収書";
    input.dealDate = "2024-06-01";
    input.nameText = "chairs";
    input.partnerText = "acme";
    // The grouping comma is accepted: storeNewDeal shows this price stored as 1000.
    input.priceText = "1,000";
    input.remarkText = "two";
    input.document = m_doc;
    return input;
}

// Reads every row of the period's Deals table as maps keyed by column name.
// storeCorrectionLinksVersions reads row 0 as the original and row 1 as its correction.
QList<QVariantMap> TestDealEntry::rows(const QString& period) { return DealFormTest::PeriodRows(*m_store, period); }

// Each row changes one thing in validInput: field names it, and value is what it becomes. The two
// "prefs" rows rewrite the preferences instead, and they are the only rows whose refusal is
// flagged for a message box.
void TestDealEntry::refusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("inMessageBox");

    QTest::newRow("no date") << "date"
                             << ""
                             << "取引日が設定されていません" << false;
    QTest::newRow("no price") << "price"
                              << ""
                              << "取引金額が設定されていません" << false;
    QTest::newRow("no partner") << "partner"
                                << ""
                                << "取引先が設定されていません" << false;
    QTest::newRow("no document") << "document"
                                 << ""
                                 << "電子ファイルが設定されていません" << false;
    // Byte lengths count UTF-8 bytes of the text as typed: 5 kanji are 15 bytes.
    QTest::newRow("name too long") << "name"
                                   << "五文字の名"
                                   << "取引名の長さが規定を超えています" << false;
    // Six kanji take 18 UTF-8 bytes, over the 12-byte partner limit.
    QTest::newRow("partner too long") << "partner"
                                      << "株式会社商事"
                                      << "取引先の長さが規定を超えています" << false;
    // 31 ASCII bytes, one over the 30-byte remark limit.
    QTest::newRow("remark too long") << "remark" << QString(31, 'x') << "備考の長さが規定を超えています" << false;
    QTest::newRow("slash in name") << "name"
                                   << "a/b"
                                   << "名前に不適切な文字があります" << false;
    // é is outside code page 932. The refusal names the offending character.
    QTest::newRow("not in code page 932") << "remark"
                                          << "\u00e9t\u00e9"
                                          << "使用できない文字が含まれています：\u00e9" << false;
    QTest::newRow("bad amount") << "price"
                                << "1.5"
                                << "金額の入力記述が間違っています" << false;
    // 14 digits against a 13-byte amount limit.
    QTest::newRow("amount too long") << "price"
                                     << "12345678901234"
                                     << "金額の長さが規定を超えています" << false;
    QTest::newRow("no period") << "period"
                               << ""
                               << "取引期間が選択されていません" << false;
    // One day before FromDate. The row after it is one day after ToDate.
    QTest::newRow("before the period") << "date"
                                       << "2024-03-31"
                                       << "取引日が範囲内ではありません" << false;
    QTest::newRow("after the period") << "date"
                                      << "2025-04-01"
                                      << "取引日が範囲内ではありません" << false;
    // writePrefs is called with withBaseFolder false, so the BaseFolder node is missing
    // altogether.
    QTest::newRow("no BaseFolder node") << "prefs"
                                        << "no base"
                                        << "can't find basefolder" << true;
    // An empty Period entry comes before the real one. It is refused even though a usable entry
    // follows.
    QTest::newRow("entry without text") << "prefs"
                                        << "textless"
                                        << "can't find period name node" << true;
}

void TestDealEntry::refusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, refusal);
    QFETCH(bool, inMessageBox);

    DealInput input = validInput();
    // A period row sets the input directly. The "prefs" rows change only the preference file and
    // leave validInput as it is.
    if (field == "period")
        input.period = value;
    else if (value == "no base")
        writePrefs(QString(), false);
    else if (value == "textless")
        writePrefs("<Period/><Period>" + m_period + "</Period>");
    else
        QVERIFY2(DealFormTest::SetField(input, field, value), qPrintable(field));

    // CheckInput only validates: its result carries either a cleaned deal or one refusal.
    const CheckedDeal checked = m_entry->CheckInput(input);
    QVERIFY(!checked.ok());
    QCOMPARE(checked.refusal.text, refusal);
    QCOMPARE(checked.refusal.inMessageBox, inMessageBox);
    // A check shows nothing itself.
    QVERIFY(m_ui.messages.isEmpty());
}

// Shows the cleaning applied to input that passes. Spaces, tabs and line breaks are dropped from
// the name and partner. Spaces are dropped from the remark. Grouping commas leave the price. A
// trailing slash leaves the document path.
void TestDealEntry::acceptedInputIsCleaned()
{
    DealInput input = validInput();
    // "old chairs\t" becomes "oldchairs": both the space and the tab go.
    input.nameText = "old chairs\t";
    input.partnerText = "Ac me\r\nCo";
    input.remarkText = "line one\r\nline two 〜";
    input.priceText = "12,000";
    // A folder path given with a trailing slash; it comes back without it.
    input.document = m_docs + "folder/";
    const CheckedDeal checked = m_entry->CheckInput(input);
    QVERIFY2(checked.ok(), qPrintable(checked.refusal.text));
    QCOMPARE(checked.deal.dealName, QString("oldchairs"));
    QCOMPARE(checked.deal.dealPartner, QString("AcmeCo"));
    // The remark keeps its line breaks; the wave dash becomes its code-page-932 twin.
    QCOMPARE(checked.deal.dealRemark, QString("lineone\r\nlinetwo\uff5e"));
    QCOMPARE(checked.deal.dealPrice, qint64(12000));
    QCOMPARE(checked.deal.dealType, QString("領収書"));
    QCOMPARE(checked.deal.dealDate, QString("2024-06-01"));
    QCOMPARE(checked.deal.document, m_docs + "folder");
    // The check leaves the digest and the registration date empty. Registration fills them later.
    QVERIFY(checked.deal.hash.isEmpty());
    QVERIFY(checked.deal.regDate.isEmpty());

    // A period without an entry has no bounds.
    writePrefs(QString());
    input.dealDate = "1999-01-01";
    QVERIFY(m_entry->CheckInput(input).ok());
}

// The registration reads a limit as a whole number, any fraction dropped; an
// attribute that is missing or holds no number is the limit 0. (The
// correction's defaults for a missing limit are its own.)
void TestDealEntry::limitsFromPreferences_data()
{
    QTest::addColumn<QString>("namebytes"); // the attribute's text; null: left out
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    // 12.9 is read as 12, so 12 one-byte characters fit and 13 do not.
    QTest::newRow("fraction dropped: at the limit") << "12.9" << QString(12, 'n') << true;
    QTest::newRow("fraction dropped: over it") << "12.9" << QString(13, 'n') << false;
    QTest::newRow("blanks around the number") << " 12 " << QString(12, 'n') << true;
    // A missing limit is 0, so even a single byte is too long, while the empty name in the next
    // row still passes.
    QTest::newRow("missing: one byte is too long") << QString() << "n" << false;
    QTest::newRow("missing: an empty name passes") << QString() << "" << true;
    QTest::newRow("no number") << "twelve"
                               << "n" << false;
    QTest::newRow("empty") << ""
                           << "n" << false;
    // A huge value must not wrap to a negative or small limit: 200 bytes still pass.
    QTest::newRow("beyond a whole number: no overflow") << "1e30" << QString(200, 'n') << true;
    QTest::newRow("far below zero") << "-1e30"
                                    << "n" << false;
}

// Only namebytes varies. The other three limits are written at their default values.
void TestDealEntry::limitsFromPreferences()
{
    QFETCH(QString, namebytes);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // A null namebytes leaves the attribute out entirely; an empty one writes namebytes="".
    const QString attribute = namebytes.isNull() ? QString() : " namebytes=\"" + namebytes + "\"";
    writePrefs(
        QString(), true, "<InputLimit" + attribute + " partnerbytes=\"12\" remarkbytes=\"30\" pricebytes=\"13\"/>\n");
    DealInput input = validInput();
    input.nameText = name;
    const CheckedDeal checked = m_entry->CheckInput(input);
    // An accepted input carries an empty refusal text.
    QCOMPARE(checked.refusal.text, accepted ? QString() : QString("取引名の長さが規定を超えています"));
    QCOMPARE(checked.ok(), accepted);
}

// The parts of the document's name that go into its stored item's name pass
// the text rule before anything is written: with time stamping its whole name,
// without it a file's extension only.
void TestDealEntry::documentNameRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("timeStamping");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QString rule = "使用できない文字が含まれています：";
    // With time stamping the whole name is checked, so the line feed is refused. In the next row
    // only the ".pdf" extension is checked, and the name passes.
    QTest::newRow("line feed, time stamping") << "a\nb.pdf" << false << true << rule + "\n";
    QTest::newRow("line feed, no time stamping") << "a\nb.pdf" << false << false << "";
    QTest::newRow("emoji in the extension") << "x.p\U0001F600" << false << false << rule + "\U0001F600";
    QTest::newRow("control character in the extension") << "x.\x07" << false << false << rule + "\x07";
    // Accepted: the wave dash has a code-page-932 counterpart, as the remark cleaning in
    // acceptedInputIsCleaned shows.
    QTest::newRow("wave dash, time stamping") << "\u301C.pdf" << false << true << "";
    // A folder has no extension, so its name is checked only when time stamping is on.
    QTest::newRow("Hangul folder, time stamping") << "\uD55C" << true << true << rule + "\uD55C";
    QTest::newRow("Hangul folder, no time stamping") << "\uD55C" << true << false << "";
}

void TestDealEntry::documentNameRefusals()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(bool, timeStamping);
    QFETCH(QString, refusal);
    // The counter subfolder keeps each data row's document apart, since every row runs after its
    // own init.
    const QString document = m_docs + QString::number(m_counter) + "/" + name;
    // For folder rows an inner file is written so the named path is created as a directory.
    QVERIFY(TestEnv::WriteFile(folder ? document + "/inner.txt" : document, "named"));
    // Set on the store directly; cleanup turns it off again.
    m_store->tsaEnable = timeStamping;
    DealInput input = validInput();
    input.document = folder ? document + "/" : document;
    const CheckedDeal checked = m_entry->CheckInput(input);
    QCOMPARE(checked.refusal.text, refusal);
    QVERIFY(!checked.refusal.inMessageBox);
    // Nothing reaches the period folder when the name is refused.
    QVERIFY(storedItems().isEmpty());
}

// Checks then stores a deal. The stored item is named from the record number, date, partner text,
// cleaned price and the source's extension. The row and the item both match the source document.
void TestDealEntry::storeNewDeal()
{
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    const StoredDeal stored = m_entry->StoreNewDeal(m_period, checked.deal);
    QVERIFY2(stored.ok(), qPrintable(stored.outcome.text));
    // A successful store reports "OK:" followed by the new record number.
    QCOMPARE(stored.outcome.text, "OK:" + stored.recordNo);

    const QList<QVariantMap> all = rows(m_period);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].value("NO").toString(), stored.recordNo);
    QCOMPARE(all[0].value("RecStatus").toString(), QString("NEW"));
    const QString item = stored.recordNo + "_2024-06-01_acme_1000.pdf";
    QCOMPARE(all[0].value("FilePath").toString(), item);
    // The recorded digest is the SHA-256 of the source file.
    QCOMPARE(all[0].value("Hash").toString(), TestEnv::Sha256Sum(m_doc));
    QCOMPARE(storedItems(), QStringList { item });
    QCOMPARE(TestEnv::ReadFile(periodFolder() + item), TestEnv::ReadFile(m_doc));
}

// The duplicate check reads the document once: its copy, hidden in the period
// folder and owner-only, carries the digest, and is what the store places.
void TestDealEntry::checkRegisteredCopiesOnce()
{
    FakeWallClock clock; // record numbers are the second of their registration
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    QString recordNo;
    {
        // The check lives in an inner scope so its snapshot is gone at the scope's end. The counts
        // of stored items below depend on that.
        const RegistrationCheck check = m_entry->CheckRegistered(m_period, checked.deal);
        QVERIFY2(check.ok(), qPrintable(check.refusal.text));
        QVERIFY(!check.registered);
        QVERIFY(!check.isFolder);
        const DocumentSnapshot& snapshot = check.deal.snapshot;
        // The copy's folder sits directly in the period folder. The next line shows its name is
        // dot-prefixed, so it is hidden.
        QCOMPARE(QFileInfo(snapshot.folder).absolutePath(), QDir::cleanPath(periodFolder()));
        QVERIFY(QFileInfo(snapshot.folder).fileName().startsWith(".kestrovan-copy-"));
        QCOMPARE(TestEnv::FileMode(snapshot.folder), 0700);
        QCOMPARE(TestEnv::FileMode(snapshot.item), 0600);
        QCOMPARE(TestEnv::ReadFile(snapshot.item), TestEnv::ReadFile(m_doc));
        QCOMPARE(snapshot.digest, TestEnv::Sha256Sum(m_doc));
        // Noted so that after storing, the placed item can be shown to be this very copy, renamed
        // into place rather than copied again.
        const ino_t copy = inodeOf(snapshot.item);

        const StoredDeal stored = m_entry->StoreNewDeal(m_period, check.deal);
        QVERIFY2(stored.ok(), qPrintable(stored.outcome.text));
        recordNo = stored.recordNo;
        const QString item = recordNo + "_2024-06-01_acme_1000.pdf";
        QCOMPARE(storedItems(), QStringList { item });
        // Same inode: the item stored is the copy the check made.
        QCOMPARE(inodeOf(periodFolder() + item), copy);
        QCOMPARE(rows(m_period).first().value("Hash").toString(), snapshot.digest);
    }

    // Found again; the copy this check made goes with its value.
    {
        const RegistrationCheck again = m_entry->CheckRegistered(m_period, checked.deal);
        QVERIFY(again.ok());
        QVERIFY(again.registered);
        QCOMPARE(again.records, recordNo);
        // Two items while this check lives: the stored item plus this check's own copy. After the
        // scope ends only the stored item remains.
        QCOMPARE(storedItems().size(), 2);
    }
    QCOMPARE(storedItems().size(), 1);
    // A folder is archived once; the check finds its stored archive by digest.
    const QString folder = m_docs + "folder-" + QString::number(m_counter);
    QVERIFY(TestEnv::WriteFile(folder + "/a.txt", "a"));
    // A folder deal with a different date, so its item name differs from the file deal's.
    DealFields folderDeal = checked.deal;
    folderDeal.document = folder;
    folderDeal.dealDate = "2024-06-02";
    {
        const RegistrationCheck check = m_entry->CheckRegistered(m_period, folderDeal);
        QVERIFY(check.ok() && check.isFolder && !check.registered);
        clock.Advance(1); // a fresh record number
        QVERIFY(m_entry->StoreNewDeal(m_period, check.deal).ok());
    }
    const RegistrationCheck folderAgain = m_entry->CheckRegistered(m_period, folderDeal);
    QVERIFY(folderAgain.ok() && folderAgain.registered);
    // The stored archive found for the folder is also owner-only, 0600.
    QCOMPARE(TestEnv::FileMode(folderAgain.deal.snapshot.item), 0600);
}

// Only the current, not deleted deals of the period count, by their recorded
// digest: a file's, or the archive's of a folder, whose own name is no part of it.
void TestDealEntry::checkRegisteredFindsCurrentDealsOnly()
{
    // Inserts a row straight through the store's insert functions, bypassing DealEntry. Date,
    // partner and price are fixed, so the item names are predictable. A failed connection returns
    // the store's FunctionError text. The connection is closed before returning.
    const auto store = [this](const QString& period, const QString& no, const QString& document, bool folder) {
        DbConnection db = m_store->ConnectDB(period);
        if (!db)
            return m_store->FunctionError;
        const QString result = folder
            ? m_store->InsertDealForFolderUnderTSAoff(db, no, m_base, period, "領収書", "2024-01-15", QString(), "ACME",
                QString(), 1, document, QString(), false, QString(), false)
            : m_store->InsertDealForFileUnderTSAOff(db, no, m_base, period, "領収書", "2024-01-15", QString(), "ACME",
                QString(), 1, document, QString(), false, QString(), false);
        db->Close();
        return result;
    };
    // The record numbers found, "none", or the refusal.
    const auto found = [this](const QString& period, const QString& document) -> QString {
        // Only the document is set; the lookup works without the other fields.
        DealFields deal;
        deal.document = document;
        const RegistrationCheck check = m_entry->CheckRegistered(period, deal);
        if (!check.ok())
            return "refused: " + check.refusal.text;
        return check.registered ? check.records : "none";
    };
    // A second period with its own database shows that the lookup is limited to the period it is
    // given.
    const QString other = m_period + "-other";
    QVERIFY(QDir().mkpath(m_base + other));
    QCOMPARE(m_store->CreateDatabaseFile(other), QString("OK"));
    const QString lonely = m_docs + "lonely-" + QString::number(m_counter) + ".pdf";
    QVERIFY(TestEnv::WriteFile(lonely, "only in the other period"));

    QCOMPARE(found(m_period, m_doc), QString("none"));
    QCOMPARE(store(m_period, "20240101000001", m_doc, false), QString("OK"));
    QCOMPARE(store(m_period, "20240101000002", m_doc, false), QString("OK"));
    QCOMPARE(store(other, "20240101000003", lonely, false), QString("OK"));
    // Both rows holding the same document are listed, joined by a comma.
    QCOMPARE(found(m_period, m_doc), QString("20240101000001,20240101000002"));
    // The lonely document is stored only in the other period, so it is not found here.
    QCOMPARE(found(m_period, lonely), QString("none"));
    // The recorded digest counts, not the stored item as it is now
    QVERIFY(TestEnv::WriteFile(m_base + other + "/20240101000003_2024-01-15_ACME_1.pdf", "damaged"));
    QCOMPARE(found(other, lonely), QString("20240101000003"));
    // A deleted deal and a replaced version no longer count
    QVERIFY(AppTest::Exec(
        *m_store, m_period, "update Deals set RecStatus = 'DELETE' where NO = ?", { "20240101000001" }, 1));
    // Setting nextNO marks the row as replaced by a later version.
    QVERIFY(AppTest::Exec(
        *m_store, m_period, "update Deals set nextNO = ? where NO = ?", { "20240101000002-01", "20240101000002" }, 1));
    QCOMPARE(found(m_period, m_doc), QString("none"));

    const QString folder = m_docs + "scans-" + QString::number(m_counter);
    // A nested subfolder shows that files below the top level also count toward the archive.
    QVERIFY(TestEnv::WriteFile(folder + "/p1.jpg", QByteArray(4000, 'p')));
    QVERIFY(TestEnv::WriteFile(folder + "/sub/p2.jpg", "second page"));
    // A folder is stored as a zip archive named in the same pattern as a file's item.
    QCOMPARE(store(m_period, "20240202000000", folder, true), QString("OK"));
    // The same files under another folder name
    const QString copy = folder + "-copy";
    // cp -a keeps modification times, so only the folder's name differs from the stored one.
    QCOMPARE(TestEnv::Run("cp", { "-a", folder, copy }), 0);
    QCOMPARE(found(m_period, copy), QString("20240202000000"));
    // The stored archive, copied out and dropped as a file
    const QString archive = m_docs + "archive-" + QString::number(m_counter) + ".zip";
    QVERIFY(QFile::copy(periodFolder() + "20240202000000_2024-01-15_ACME_1.zip", archive));
    // The archive's digest is what was recorded, so the zip given as a plain file matches the
    // folder's deal.
    QCOMPARE(found(m_period, archive), QString("20240202000000"));
    // One file's time changed, its content not
    QVERIFY(SetMtime(copy + "/sub/p2.jpg", QFileInfo(copy + "/sub/p2.jpg").lastModified().toSecsSinceEpoch() + 10));
    // One changed modification time, with the content unchanged, makes the archive's digest
    // differ, so nothing matches.
    QCOMPARE(found(m_period, copy), QString("none"));
    // None of these lookups shows a message.
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join('|')));
}

void TestDealEntry::checkRegisteredRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("inMessageBox");
    // Each refusal is checked by its prefix. Status-line refusals are further required to contain
    // the document's path.
    QTest::newRow("a FIFO") << "fifo"
                            << "NG:CopyTo Error: Not a regular file: " << false;
    QTest::newRow("a symbolic link") << "link"
                                     << "NG:CopyTo Error: " << false;
    QTest::newRow("gone after the drop") << "gone"
                                         << "NG:CopyTo Error: No such file or directory: " << false;
    QTest::newRow("no period database") << "nodb"
                                        << "Can't find" << true;
}

// What cannot be copied is refused at once, without waiting on a FIFO, and
// nothing is left in the period folder.
void TestDealEntry::checkRegisteredRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    QFETCH(bool, inMessageBox);
    DealFields deal = m_entry->CheckInput(validInput()).deal;
    // The per-test counter keeps each row's special path new.
    const QString special = m_docs + kind + QString::number(m_counter);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
    else if (kind == "link")
        QVERIFY(QFile::link(m_doc, special));
    else if (kind == "nodb")
        QVERIFY(QFile::remove(periodFolder() + "Kestrovan.db"));
    if (kind != "nodb")
        deal.document = special;

    // A FIFO opened for reading with no writer blocks. The 5000 ms bound shows the check does not
    // open it that way.
    QElapsedTimer timer;
    timer.start();
    const RegistrationCheck check = m_entry->CheckRegistered(m_period, deal);
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!check.ok());
    QVERIFY2(check.refusal.text.startsWith(refusal), qPrintable(check.refusal.text));
    QCOMPARE(check.refusal.inMessageBox, inMessageBox);
    // Status-line refusals name the refused path.
    if (!inMessageBox)
        QVERIFY2(check.refusal.text.contains(special), qPrintable(check.refusal.text));
    QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(',')));
}

void TestDealEntry::documentChangedBetweenCheckAndStore_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("appended to") << "append";
    QTest::newRow("swapped for a symbolic link") << "link";
    QTest::newRow("folder swapped for a symbolic link") << "folder";
}

// The document changes after the duplicate check read it: the registration is
// refused, and no row, no stored item and no copy remain.
void TestDealEntry::documentChangedBetweenCheckAndStore()
{
    QFETCH(QString, change);
    DealFields deal = m_entry->CheckInput(validInput()).deal;
    const QString other = m_docs + "other-" + QString::number(m_counter);
    QVERIFY(TestEnv::WriteFile(other, "another document"));
    // The folder case needs a directory document, and an empty directory for the link to point at.
    if (change == "folder") {
        deal.document = m_docs + "changing-folder-" + QString::number(m_counter);
        QVERIFY(TestEnv::WriteFile(deal.document + "/a.txt", "a"));
        QVERIFY(QDir().mkpath(other + "-folder"));
    }
    // Runs when the entry passes "registration.checked", after the duplicate check has read the
    // document and before the store uses it. Every other point is ignored.
    g_onPoint = [&](const char* point) {
        if (QByteArray(point) != "registration.checked")
            return;
        if (change == "append") {
            QFile f(deal.document);
            QVERIFY(f.open(QIODevice::Append) && f.write(" appended") > 0);
        } else if (change == "link") {
            QVERIFY(QFile::remove(deal.document) && QFile::link(other, deal.document));
        } else {
            QVERIFY(QDir(deal.document).removeRecursively() && QFile::link(other + "-folder", deal.document));
        }
    };
    // The guard unhooks even when a QVERIFY returns early. The lambda captures locals by
    // reference, and must not run once this test has ended.
    FaultPoints::SetHook(&onPoint);
    const auto unhook = qScopeGuard([] {
        FaultPoints::SetHook(nullptr);
        g_onPoint = nullptr;
    });

    // The check itself succeeds; the change is caught only by the store.
    const RegistrationCheck check = m_entry->CheckRegistered(m_period, deal);
    QVERIFY2(check.ok(), qPrintable(check.refusal.text));
    const StoredDeal stored = m_entry->StoreNewDeal(m_period, check.deal);
    QVERIFY(!stored.ok());
    // The refusal names the document whose content or kind changed.
    QCOMPARE(stored.outcome.text, "NG:CopyTo Error: the document changed during registration: " + deal.document);
    QVERIFY(rows(m_period).isEmpty());
    QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(',')));
}

void TestDealEntry::storeFailures()
{
    // No database: the data layer's reason goes to a message box, nothing is written.
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    // The period "missing" has no database, so the connection fails before anything is written.
    StoredDeal stored = m_entry->StoreNewDeal("missing", checked.deal);
    QVERIFY(!stored.ok());
    QVERIFY(stored.outcome.inMessageBox);
    QVERIFY2(stored.outcome.text.startsWith("Can't find"), qPrintable(stored.outcome.text));

    // A writer's failure is rolled back and shown in the status line.
    DealFields gone = checked.deal;
    // This path is never written, so the store fails when it copies the document and rolls the row
    // back.
    gone.document = m_docs + "vanished.pdf";
    stored = m_entry->StoreNewDeal(m_period, gone);
    QVERIFY(!stored.ok());
    QVERIFY(!stored.outcome.inMessageBox);
    QVERIFY2(stored.outcome.text.startsWith("NG:CopyTo Error: "), qPrintable(stored.outcome.text));
    QVERIFY(rows(m_period).isEmpty());
    QVERIFY(storedItems().isEmpty());
}

void TestDealEntry::failedCommitTakesBackPlacedItem()
{
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    // A reader holding the database keeps the commit from taking its lock.
    DbConnection reader = m_store->ConnectDB(m_period);
    // The reader's open transaction and unfinished query keep their hold until after the store's
    // attempt.
    QVERIFY(reader && reader->Begin());
    auto read = reader->Query("select count(*) from Deals");
    QVERIFY(read && read->Next());

    const StoredDeal stored = m_entry->StoreNewDeal(m_period, checked.deal);
    // The query is released and the transaction rolled back only after the store's attempt, so the
    // commit meets the held lock.
    read.reset();
    (void)reader->Rollback();
    reader->Close();

    QVERIFY(!stored.ok());
    QVERIFY2(stored.outcome.text.startsWith("NG:commit Error: "), qPrintable(stored.outcome.text));
    QVERIFY(rows(m_period).isEmpty());
    QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(',')));
    // The source document is untouched: taking back the placed item does not affect it.
    QCOMPARE(TestEnv::ReadFile(m_doc), "%PDF-1.4 receipt " + QByteArray::number(m_counter));
}

// A correction stores a new version numbered from the first with "-01". The old row points to it
// through nextNO and the new row back through prevNO.
void TestDealEntry::storeCorrectionLinksVersions()
{
    CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    const StoredDeal first = m_entry->StoreNewDeal(m_period, checked.deal);
    QVERIFY2(first.ok(), qPrintable(first.outcome.text));

    // The stored document itself is corrected in place: its name and amount change.
    DealFields corrected = checked.deal;
    corrected.dealName = "tables";
    corrected.dealPrice = 2000;
    corrected.document = periodFolder() + first.recordNo + "_2024-06-01_acme_1000.pdf";
    const StoredDeal second
        = m_entry->StoreCorrection("DealName,DealPrice", m_period, m_period, first.recordNo, corrected);
    QVERIFY2(second.ok(), qPrintable(second.outcome.text));
    QCOMPARE(second.recordNo, first.recordNo + "-01");

    const QList<QVariantMap> all = rows(m_period);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].value("nextNO").toString(), second.recordNo);
    QCOMPARE(all[1].value("prevNO").toString(), first.recordNo);
    QCOMPARE(all[1].value("RecStatus").toString(), QString("UPDATE"));
    QCOMPARE(all[1].value("DealName").toString(), QString("tables"));
    // The unchanged document keeps the recorded digest and the first registration date.
    QCOMPARE(all[1].value("Hash"), all[0].value("Hash"));
    QCOMPARE(all[1].value("RegDate"), all[0].value("RegDate"));
    // The new item's name carries the corrected price 2000.
    QVERIFY(storedItems().contains(second.recordNo + "_2024-06-01_acme_2000.pdf"));
}

// Creates the application object and runs every private slot in declaration order, with init and
// cleanup around each one.
QTEST_MAIN(TestDealEntry)
#include "tst_dealentry.moc"
