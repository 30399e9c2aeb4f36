// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "ui/registration/LastRegDataClass.h"

#include <QTest>

// Checks LastRegDataClass::IsSameAsNewData against one remembered registration. Each data row
// changes a single input, and both overloads are asked: the one taking each field and the one
// taking a DealFields value. rememberedDealIsTheSame then fills the class through Remember.
class TestLastRegData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lastRegistration_data();
    void lastRegistration();
    void rememberedDealIsTheSame();
};

// Each row names the input to replace, the value to put there, and whether the comparison must
// still report a match. Partner and document path match when they differ only in letter case.
// Date, amount, type, remark, period, base folder, and a document in another folder or missing do
// not match. The "identical" row's empty field name matches no branch below, so every input stays
// as remembered.
void TestLastRegData::lastRegistration_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("same");
    QTest::newRow("identical") << ""
                               << "" << true;
    QTest::newRow("partner in other case") << "partner"
                                           << "ACME" << true;
    QTest::newRow("path in other case") << "document"
                                        << "/DOCS/A.PDF" << true;
    QTest::newRow("other date") << "date"
                                << "2024-03-06" << false;
    QTest::newRow("other amount") << "price"
                                  << "1001" << false;
    QTest::newRow("same name, other folder") << "document"
                                             << "/other/a.pdf" << false;
    QTest::newRow("other type") << "type"
                                << "納品書" << false;
    QTest::newRow("other remark") << "remark"
                                  << "x" << false;
    QTest::newRow("other period") << "period"
                                  << "2025" << false;
    QTest::newRow("other base") << "base"
                                << "/elsewhere/" << false;
    QTest::newRow("no document") << "document"
                                 << "" << false;
}

void TestLastRegData::lastRegistration()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, same);
    // The remembered registration every row starts from; the amount 1000 and the lower-case
    // partner and path are what the case rows are compared with.
    LastRegDataClass last;
    last.BaseFolderPath = QStringLiteral("/base/");
    last.DealPeriod = QStringLiteral("2024");
    last.DealType = QStringLiteral("領収書");
    last.DealDate = QStringLiteral("2024-03-05");
    last.DealPrice = 1000;
    last.DealName = QStringLiteral("chairs");
    last.DealPartner = QStringLiteral("acme");
    last.DealRemark = QStringLiteral("r");
    last.DropF = QStringLiteral("/docs/a.pdf");

    // Copies of every remembered value, so that the row can replace exactly one of them and leave
    // the rest equal.
    QString base = last.BaseFolderPath, period = last.DealPeriod, type = last.DealType, date = last.DealDate,
            name = last.DealName, partner = last.DealPartner, remark = last.DealRemark, doc = last.DropF;
    qint64 price = last.DealPrice;
    // At most one branch runs. For "price" the text goes through toLongLong, so "1001" becomes
    // 1001, one more than the remembered 1000.
    if (field == QStringLiteral("partner"))
        partner = value;
    else if (field == QStringLiteral("document"))
        doc = value;
    else if (field == QStringLiteral("date"))
        date = value;
    else if (field == QStringLiteral("price"))
        price = value.toLongLong();
    else if (field == QStringLiteral("type"))
        type = value;
    else if (field == QStringLiteral("remark"))
        remark = value;
    else if (field == QStringLiteral("period"))
        period = value;
    else if (field == QStringLiteral("base"))
        base = value;
    // The field-by-field overload receives the inputs in the order base, period, type, date,
    // price, name, partner, remark, document.
    QCOMPARE(last.IsSameAsNewData(base, period, type, date, price, name, partner, remark, doc), same);
    // The registration asks with the cleaned deal as one value.
    const DealFields deal = MakeDealFields(type, date, name, partner, remark, price, doc, QString(), QString());
    // The same inputs packed by MakeDealFields must give the same answer, so the two overloads
    // cannot drift apart.
    QCOMPARE(last.IsSameAsNewData(base, period, deal), same);
}

void TestLastRegData::rememberedDealIsTheSame()
{
    const DealFields deal = MakeDealFields(QStringLiteral("領収書"), QStringLiteral("2024-03-05"),
        QStringLiteral("chairs"), QStringLiteral("acme"), QStringLiteral("r"), 1000, QStringLiteral("/docs/a.pdf"),
        QString(), QString());
    LastRegDataClass last;
    // Remember takes base folder, period and a DealFields value; the document comes back through
    // DropF.
    last.Remember(QStringLiteral("/base/"), QStringLiteral("2024"), deal);
    QCOMPARE(last.DropF, deal.document);
    QVERIFY(last.IsSameAsNewData(QStringLiteral("/base/"), QStringLiteral("2024"), deal));
    // A copy that differs only in dealName no longer matches, so the name takes part in the
    // comparison.
    DealFields other = deal;
    other.dealName = QStringLiteral("tables");
    QVERIFY(!last.IsSameAsNewData(QStringLiteral("/base/"), QStringLiteral("2024"), other));
}

QTEST_MAIN(TestLastRegData)
#include "tst_lastregdata.moc"
