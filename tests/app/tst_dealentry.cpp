// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "app/DealEntry.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/StoreTestSupport.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QTest>

using namespace StoreTest;

// Entering a deal without any window: the input checks against the
// preferences, and storing in a transaction that leaves nothing half-written.
class TestDealEntry : public QObject, private StoreFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusals_data();
    void refusals();
    void acceptedInputIsCleaned();
    void storeNewDeal();
    void storeFailures();
    void failedCommitTakesBackPlacedItem();
    void storeCorrectionLinksVersions();

private:
    void writePrefs(const QString& periodEntries, bool withBaseFolder = true);
    DealInput validInput() const;
    QList<QVariantMap> rows(const QString& period);

    FakeUiServices m_ui;
    std::unique_ptr<DealEntry> m_entry;
    QString m_doc;
};

void TestDealEntry::initTestCase()
{
    QVERIFY(startStore());
    m_store->SetUi(&m_ui);
    m_store->DbPassword = QStringLiteral("deal entry test key");
    m_entry = std::make_unique<DealEntry>(*m_store);
}

void TestDealEntry::init()
{
    m_ui = FakeUiServices();
    m_period = QStringLiteral("P%1").arg(++m_counter);
    QVERIFY(QDir().mkpath(periodFolder()));
    writePrefs(QStringLiteral("<Period FromDate=\"2024-04-01\" ToDate=\"2025-03-31\">") + m_period
        + QStringLiteral("</Period>"));
    QCOMPARE(m_store->CreateDatabaseFile(m_period), QStringLiteral("OK"));
    m_doc = m_docs + QStringLiteral("receipt-%1.pdf").arg(m_counter);
    QVERIFY(TestEnv::WriteFile(m_doc, "%PDF-1.4 receipt " + QByteArray::number(m_counter)));
}

void TestDealEntry::cleanup() { m_store->XmlPref.reset(); }

void TestDealEntry::writePrefs(const QString& periodEntries, bool withBaseFolder)
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Kestrovan version=\"1-2-0\">\n";
    if (withBaseFolder)
        xml += "<BaseFolder path=\"" + m_base.toHtmlEscaped() + "\" workingPeriod=\"\">" + periodEntries
            + "</BaseFolder>\n";
    xml += "<DocType><Type>領収書</Type></DocType>\n"
           "<InputLimit namebytes=\"12\" partnerbytes=\"12\" remarkbytes=\"30\" pricebytes=\"13\"/>\n"
           "<TimeStamp enable=\"false\" pfxpath=\"\" pfxpassword=\"\" tsaurl=\"\"/>\n</Kestrovan>\n";
    QVERIFY(TestEnv::WriteFile(XmlPrefClass::PreferenceFilePath(), xml.toUtf8()));
    QCOMPARE(loadPreferences(), qint64(0));
}

DealInput TestDealEntry::validInput() const
{
    DealInput input;
    input.period = m_period;
    input.dealType = "領収書";
    input.dealDate = "2024-06-01";
    input.nameText = "chairs";
    input.partnerText = "acme";
    input.priceText = "1,000";
    input.remarkText = "two";
    input.document = m_doc;
    return input;
}

QList<QVariantMap> TestDealEntry::rows(const QString& period)
{
    DbConnection db = m_store->ConnectDB(period);
    if (!db)
        return {};
    const QList<QVariantMap> result = Rows(*db);
    db->Close();
    return result;
}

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
    QTest::newRow("partner too long") << "partner"
                                      << "株式会社商事"
                                      << "取引先の長さが規定を超えています" << false;
    QTest::newRow("remark too long") << "remark" << QString(31, 'x') << "備考の長さが規定を超えています" << false;
    QTest::newRow("slash in name") << "name"
                                   << "a/b"
                                   << "名前に不適切な文字があります" << false;
    QTest::newRow("not in code page 932") << "remark"
                                          << "\u00e9t\u00e9"
                                          << "使用できない文字が含まれています：\u00e9" << false;
    QTest::newRow("bad amount") << "price"
                                << "1.5"
                                << "金額の入力記述が間違っています" << false;
    QTest::newRow("amount too long") << "price"
                                     << "12345678901234"
                                     << "金額の長さが規定を超えています" << false;
    QTest::newRow("no period") << "period"
                               << ""
                               << "取引期間が選択されていません" << false;
    QTest::newRow("before the period") << "date"
                                       << "2024-03-31"
                                       << "取引日が範囲内ではありません" << false;
    QTest::newRow("after the period") << "date"
                                      << "2025-04-01"
                                      << "取引日が範囲内ではありません" << false;
    QTest::newRow("no BaseFolder node") << "prefs"
                                        << "no base"
                                        << "can't find basefolder" << true;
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
    if (field == "date")
        input.dealDate = value;
    else if (field == "price")
        input.priceText = value;
    else if (field == "partner")
        input.partnerText = value;
    else if (field == "name")
        input.nameText = value;
    else if (field == "remark")
        input.remarkText = value;
    else if (field == "document")
        input.document = value;
    else if (field == "period")
        input.period = value;
    else if (value == "no base")
        writePrefs(QString(), false);
    else if (value == "textless")
        writePrefs("<Period/><Period>" + m_period + "</Period>");

    const CheckedDeal checked = m_entry->CheckInput(input);
    QVERIFY(!checked.ok());
    QCOMPARE(checked.refusal.text, refusal);
    QCOMPARE(checked.refusal.inMessageBox, inMessageBox);
    // A check shows nothing itself.
    QVERIFY(m_ui.messages.isEmpty());
}

void TestDealEntry::acceptedInputIsCleaned()
{
    DealInput input = validInput();
    input.nameText = "old chairs\t";
    input.partnerText = "Ac me\r\nCo";
    input.remarkText = "line one\r\nline two 〜";
    input.priceText = "12,000";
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
    QVERIFY(checked.deal.hash.isEmpty());
    QVERIFY(checked.deal.regDate.isEmpty());

    // A period without an entry has no bounds.
    writePrefs(QString());
    input.dealDate = "1999-01-01";
    QVERIFY(m_entry->CheckInput(input).ok());
}

void TestDealEntry::storeNewDeal()
{
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    const StoredDeal stored = m_entry->StoreNewDeal(m_period, checked.deal);
    QVERIFY2(stored.ok(), qPrintable(stored.outcome.text));
    QCOMPARE(stored.outcome.text, "OK:" + stored.recordNo);

    const QList<QVariantMap> all = rows(m_period);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].value("NO").toString(), stored.recordNo);
    QCOMPARE(all[0].value("RecStatus").toString(), QString("NEW"));
    const QString item = stored.recordNo + "_2024-06-01_acme_1000.pdf";
    QCOMPARE(all[0].value("FilePath").toString(), item);
    QCOMPARE(all[0].value("Hash").toString(), TestEnv::Sha256Sum(m_doc));
    QCOMPARE(storedItems(), QStringList { item });
    QCOMPARE(TestEnv::ReadFile(periodFolder() + item), TestEnv::ReadFile(m_doc));
}

void TestDealEntry::storeFailures()
{
    // No database: the data layer's reason goes to a message box, nothing is written.
    const CheckedDeal checked = m_entry->CheckInput(validInput());
    QVERIFY(checked.ok());
    StoredDeal stored = m_entry->StoreNewDeal("missing", checked.deal);
    QVERIFY(!stored.ok());
    QVERIFY(stored.outcome.inMessageBox);
    QVERIFY2(stored.outcome.text.startsWith("Can't find"), qPrintable(stored.outcome.text));

    // A writer's failure is rolled back and shown in the status line.
    DealFields gone = checked.deal;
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
    QVERIFY(reader && reader->Begin());
    auto read = reader->Query("select count(*) from Deals");
    QVERIFY(read && read->Next());

    const StoredDeal stored = m_entry->StoreNewDeal(m_period, checked.deal);
    read.reset();
    (void)reader->Rollback();
    reader->Close();

    QVERIFY(!stored.ok());
    QVERIFY2(stored.outcome.text.startsWith("NG:commit Error: "), qPrintable(stored.outcome.text));
    QVERIFY(rows(m_period).isEmpty());
    QVERIFY2(storedItems().isEmpty(), qPrintable(storedItems().join(',')));
    QCOMPARE(TestEnv::ReadFile(m_doc), "%PDF-1.4 receipt " + QByteArray::number(m_counter));
}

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
    QVERIFY(storedItems().contains(second.recordNo + "_2024-06-01_acme_2000.pdf"));
}

QTEST_MAIN(TestDealEntry)
#include "tst_dealentry.moc"
