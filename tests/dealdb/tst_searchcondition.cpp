// Test tables below are easier to read with plain literals.
#undef QT_NO_CAST_FROM_ASCII

#include "DealTestSupport.h"

#include "dealdb/DealRows.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QtTest>

// The search condition built from a keyword line, and the reason annotation of a remark.
class TestSearchCondition : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // initTestCase runs once before the first test function, so every row below runs under the
    // environment set up by TestEnv::Isolate.
    void initTestCase() { TestEnv::Isolate(); }

    void conditionText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        // Expected SQL for one keyword taken as text: the term is matched against both DealName
        // and DealPartner, so its wrapped value appears once for each column.
        const QString word = QStringLiteral("((DealName LIKE ?) OR (DealPartner LIKE ?))");
        QTest::newRow("empty") << ""
                               << "" << QVariantList {};
        // A line holding only ASCII blanks and U+3000 full-width blanks gives the same result as
        // an empty line: empty sql and no values.
        QTest::newRow("blanks only") << QStringLiteral(" \u3000  ") << "" << QVariantList {};
        QTest::newRow("one word") << "acme" << word << QVariantList { "%acme%", "%acme%" };
        // Two words give four placeholders. Values run column by column, as in a, b for DealName
        // and then a, b for DealPartner, to match the order of the ? marks.
        QTest::newRow("full-width blank separates")
            << QStringLiteral("a\u3000\u3000b ")
            << "((DealName LIKE ? OR DealName LIKE ?) OR (DealPartner LIKE ? OR DealPartner LIKE ?))"
            << QVariantList { "%a%", "%b%", "%a%", "%b%" };
        // The comma is dropped, so "1,000" becomes the integer 1000 and is compared with =.
        QTest::newRow("amount with comma") << "1,000"
                                           << "(DealPrice = ?)" << QVariantList { qint64(1000) };
        QTest::newRow("zero") << "0"
                              << "(DealPrice = ?)" << QVariantList { qint64(0) };
        // Only the two bounded amounts become price terms, and 200 is kept as a word. In the SQL
        // the word group comes before the price group, so the values start with the two %200%
        // entries and then 500 and 100.
        QTest::newRow("two bounds, third amount is a word")
            << "<=500 >=100 200"
            << "((DealName LIKE ?) OR (DealPartner LIKE ?)) AND (DealPrice <= ? AND DealPrice >= ?)"
            << QVariantList { "%200%", "%200%", qint64(500), qint64(100) };
        QTest::newRow("one-character operators")
            << "<5 >6"
            << "(DealPrice < ? AND DealPrice > ?)" << QVariantList { qint64(5), qint64(6) };
        // An operator with no digits after it, a leading zero, a minus sign or an operator
        // followed by letters is not an amount. Each of these rows expects the whole token,
        // operator included, to be searched as a word.
        QTest::newRow("operator only") << "<=" << word << QVariantList { "%<=%", "%<=%" };
        QTest::newRow("leading zero") << "010" << word << QVariantList { "%010%", "%010%" };
        QTest::newRow("negative") << "-5" << word << QVariantList { "%-5%", "%-5%" };
        QTest::newRow("operator kept in a word") << "=abc" << word << QVariantList { "%=abc%", "%=abc%" };
        QTest::newRow("two types") << "#領収書 #請求書"
                                   << "(DealType = ? OR DealType = ?)"
                                   << QVariantList { QStringLiteral("領収書"), QStringLiteral("請求書") };
        QTest::newRow("two numbers") << "^20240101000000 ^20240101000000-01"
                                     << "(NO = ? OR NO = ?)" << QVariantList { "20240101000000", "20240101000000-01" };
        // A lone # or ^ still produces a type term or a number term, and its value is an empty
        // string.
        QTest::newRow("lone marks") << "# ^"
                                    << "(DealType = ?) AND (NO = ?)" << QVariantList { "", "" };
        // The input order here is number, type, amount, word. The SQL order stays words, price,
        // type, number, and the values follow the SQL.
        QTest::newRow("all kinds in fixed order")
            << "^20240101000000 #見積書 >=10 w"
            << "((DealName LIKE ?) OR (DealPartner LIKE ?)) AND (DealPrice >= ?) AND (DealType = ?) AND (NO = ?)"
            << QVariantList { "%w%", "%w%", qint64(10), QStringLiteral("見積書"), "20240101000000" };
        // The word is rewritten to its storage form before the % wrapping. The apostrophe,
        // backslash and circumflex are each replaced by a caret and three digits, as shown in the
        // expected value.
        QTest::newRow("storage form of a word")
            << QStringLiteral("O'N\\^") << word << QVariantList { "%O^047N^134^136%", "%O^047N^134^136%" };
        QTest::newRow("storage form of a type")
            << QStringLiteral("#a'b") << "(DealType = ?)" << QVariantList { "a^047b" };
        // An amount too large for qint64 is still a price term, but its value is expected as a
        // double rather than an integer.
        QTest::newRow("beyond 64 bits") << "99999999999999999999"
                                        << "(DealPrice = ?)" << QVariantList { 99999999999999999999.0 };
    }
    void conditionText()
    {
        QFETCH(QString, line);
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        TestDealDb dealDb;
        const SqlCondition c = dealDb.CreateSqlCondition(line);
        QCOMPARE(c.sql, sql);
        QCOMPARE(c.values.size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            // Values are compared as text, so qint64 1000 and the expected integer match. The next
            // check only requires that the actual value is a string exactly when the expected
            // literal is held as QString, QByteArray or Char.
            QCOMPARE(c.values.at(i).toString(), values.at(i).toString());
            QCOMPARE(c.values.at(i).typeId() == QMetaType::QString,
                values.at(i).typeId() == QMetaType::QString || values.at(i).typeId() == QMetaType::QByteArray
                    || values.at(i).typeId() == QMetaType::Char);
        }
        // Every ? mark must have exactly one bound value.
        QCOMPARE(c.sql.count(QLatin1Char('?')), c.values.size());
    }

    void conditionFindsRows_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("apostrophe") << QStringLiteral("O'Neil") << QStringList { "20240101000001" };
        // The apostrophe is searched as plain data and cannot end a SQL literal, so this text
        // finds no row.
        QTest::newRow("apostrophe cannot end the literal") << QStringLiteral("x')_OR_1=1_--") << QStringList {};
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringList { "20240101000002" };
        QTest::newRow("circumflex") << QStringLiteral("x^y") << QStringList { "20240101000003" };
        // A % in the input is left as a LIKE wildcard, so "O%l" matches the partner "O'Neil".
        QTest::newRow("percent is a wildcard") << QStringLiteral("O%l") << QStringList { "20240101000001" };
        QTest::newRow("literal percent") << QStringLiteral("100%") << QStringList { "20240101000004" };
        QTest::newRow("letter case ignored") << QStringLiteral("o'neil") << QStringList { "20240101000001" };
        // Words are joined with OR, so it is enough that "Special" matches deal 4's name in any
        // letter case.
        QTest::newRow("word in name or partner, any word")
            << QStringLiteral("nomatch Special") << QStringList { "20240101000004" };
        QTest::newRow("price range") << QStringLiteral(">=2 <=3") << QStringList { "20240101000002", "20240101000003" };
        QTest::newRow("type") << QStringLiteral("#見積書") << QStringList { "20240101000003" };
        QTest::newRow("numbers") << QStringLiteral("^20240101000001 ^20240101000004")
                                 << QStringList { "20240101000001", "20240101000004" };
        // Kinds are joined with AND. Only deal 2 has type 領収書, a price above 1 and a "b" in its
        // name "a\b".
        QTest::newRow("combined") << QStringLiteral("#領収書 >1 b") << QStringList { "20240101000002" };
    }
    void conditionFindsRows()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, found);
        DealTest::Fixture fixture;
        QVERIFY(fixture.StartWithDocument({ QStringLiteral("P") }, QStringLiteral("doc.txt"), "x"));
        TestDealDb& dealDb = *fixture.dealDb;
        auto db = dealDb.ConnectDB(QStringLiteral("P"));
        // All four inserts run in one transaction, which is committed before the query.
        QVERIFY(db && db->Begin());
        struct Deal {
            const char* no;
            QString type;
            QString name;
            QString partner;
            qint64 price;
        };
        const Deal deals[] = {
            { "20240101000001", QStringLiteral("領収書"), QStringLiteral("plain"), QStringLiteral("O'Neil"), 1 },
            { "20240101000002", QStringLiteral("領収書"), QStringLiteral("a\\b"), QStringLiteral("Acme"), 2 },
            { "20240101000003", QStringLiteral("見積書"), QStringLiteral("x^y"), QStringLiteral("Acme"), 3 },
            { "20240101000004", QStringLiteral("請求書"), QStringLiteral("100% special"), QStringLiteral("Zeta"), 4 },
        };
        for (const Deal& d : deals) {
            const DealFields deal = MakeDealFields(d.type, QStringLiteral("2024-01-01"), d.name, d.partner, QString(),
                d.price, QString(), QString(), QString());
            // Insert returns an empty QString on success, so each insert is checked on its own.
            QCOMPARE(
                DealRows::Insert(db, QString::fromLatin1(d.no), deal, QStringLiteral("f"), QStringLiteral("h"), false),
                QString());
        }
        QVERIFY(db->Commit());

        const SqlCondition c = dealDb.CreateSqlCondition(line);
        QString sql = QStringLiteral("select NO from Deals where nextNO is NULL");
        // " and " is added only when there is a condition, because an empty condition has empty
        // sql.
        if (!c.isEmpty())
            sql += QStringLiteral(" and ") + c.sql;
        // Ordering by NO makes the result comparable with the ascending found lists.
        sql += QStringLiteral(" order by NO");
        // The values are bound in the order of the ? marks, and none is pasted into the SQL text.
        auto q = db->Query(sql, c.values);
        QVERIFY2(q, qPrintable(db->ErrorMessage()));
        QStringList got;
        while (q->Next())
            got << q->Value(0).toString();
        // HasError is checked after the loop so that a failed read is not taken for the end of the
        // rows.
        QVERIFY(!q->HasError());
        QCOMPARE(got, found);
    }

    void remarkAnnotation_data()
    {
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        // The full-width colon U+FF1A separates the label from the reason. The annotation is added
        // directly after the remark, with no blank in between.
        const QString c = QStringLiteral("\uFF1A");
        QTest::newRow("empty remark") << ""
                                      << "r"
                                      << "(更新理由" + c + "r)";
        QTest::newRow("appended without blank") << "memo"
                                                << "r"
                                                << "memo(更新理由" + c + "r)";
        QTest::newRow("replaces earlier") << "memo(更新理由" + c + "old)"
                                          << "new"
                                          << "memo(更新理由" + c + "new)";
        // The match runs from the annotation start to the last closing parenthesis, so " b(c)" is
        // removed along with the old reason.
        QTest::newRow("greedy to last parenthesis") << "a(更新理由" + c + "old) b(c) d"
                                                    << "new"
                                                    << "a(更新理由" + c + "new) d";
        // Both annotations and the "x" between them collapse into one new annotation.
        QTest::newRow("two annotations become one") << "(更新理由" + c + "1)x(更新理由" + c + "2)"
                                                    << "3"
                                                    << "(更新理由" + c + "3)";
        // Only the full-width colon is recognised. The ASCII-colon text stays as it is and a new
        // annotation is added after it.
        QTest::newRow("ascii colon not recognised") << "(更新理由:old)"
                                                    << "n"
                                                    << "(更新理由:old)(更新理由" + c + "n)";
        QTest::newRow("empty reason") << "m"
                                      << ""
                                      << "m(更新理由" + c + ")";
        // The reason is inserted literally, and \1, $1 and $& are not expanded as back-references.
        QTest::newRow("reason taken literally") << "(更新理由" + c + "x)"
                                                << "\\1 $1 \\\\ $&"
                                                << "(更新理由" + c + "\\1 $1 \\\\ $&)";
        // Only the annotation with the given label is replaced. The deletion annotation stays, and
        // the update annotation is added after it.
        QTest::newRow("deletion annotation kept") << "m(削除理由" + c + "d)"
                                                  << "u"
                                                  << "m(削除理由" + c + "d)(更新理由" + c + "u)";
    }
    void remarkAnnotation()
    {
        QFETCH(QString, remark);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        TestDealDb dealDb;
        QCOMPARE(dealDb.UpdateRemarkByReason(remark, QStringLiteral("更新理由"), reason), expected);
    }
};

// QTEST_GUILESS_MAIN runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestSearchCondition)
#include "tst_searchcondition.moc"
