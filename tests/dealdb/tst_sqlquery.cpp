#include "dealdb/SqlDatabase.h"
#include "testsupport/TestEnv.h"

#include <QTest>
#include <sqlite3.h>

// What a statement's rows read as.
class TestSqlQuery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    // A column read as text is what its value reads as, for every kind of value.
    void textIsTheValueAsText()
    {
        QString error;
        const DbConnection db = SqlDatabase::OpenInMemory(&error);
        QVERIFY2(db, qPrintable(error));
        auto q = db->Query(QStringLiteral("select NULL, 42, -9007199254740993, 1.5, 0.1, 1e300, 'テキスト', '', "
                                          "x'e38386', x'', ?"),
            { QStringLiteral("束縛^047") });
        QVERIFY2(q, qPrintable(db->ErrorMessage()));
        QVERIFY(q->Next());
        for (int i = 0; i < q->ColumnCount(); ++i) {
            const QString expected = q->Value(i).toString();
            const QString text = q->Text(i);
            QCOMPARE(text, expected);
            QCOMPARE(text.isNull(), expected.isNull());
            // Only a text value has its bytes handed out, and they are its text.
            const std::optional<QByteArrayView> bytes = q->TextBytes(i);
            QCOMPARE(bytes.has_value(), q->Value(i).typeId() == QMetaType::QString);
            if (bytes)
                QCOMPARE(QString::fromUtf8(*bytes), expected);
        }
        QVERIFY(q->Text(0).isNull());
        QCOMPARE(q->Text(2), QStringLiteral("-9007199254740993"));
        QCOMPARE(q->Text(6), QStringLiteral("テキスト"));
        QCOMPARE(q->Text(10), QStringLiteral("束縛^047"));
    }

    // The library keeps no count of its memory, whose lock of the whole
    // process readers on several threads would queue on.
    void noMemoryCounts()
    {
        QString error;
        const DbConnection db = SqlDatabase::OpenInMemory(&error);
        QVERIFY2(db, qPrintable(error));
        QVERIFY(db->Exec(QStringLiteral("create table t(x)")));
        QVERIFY(db->Exec(QStringLiteral("insert into t values(randomblob(100000))")));
        QCOMPARE(sqlite3_memory_used(), sqlite3_int64(0));
    }
};

QTEST_GUILESS_MAIN(TestSqlQuery)
#include "tst_sqlquery.moc"
