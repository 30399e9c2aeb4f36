/*
 * Checks the three shared file type descriptions after DefineFileTypes has filled them once. It
 * compares each one's name, extensions, MIME or Mac type and the filter string a file dialog would
 * show. The filter does not come from Extensions alone: csv has no extensions yet still filters
 * *.csv and *.txt, while the all type falls back to "(*)".
 */
#include "core/FileTypes.h"
#include "testsupport/TestEnv.h"

#include <QTest>

class TestFileTypes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::Isolate();
        // This runs once, before any slot reads the getters below.
        DefineFileTypes();
    }

    void definitions()
    {
        QCOMPARE(AllFileTypeName(), QStringLiteral("all"));
        QCOMPARE(AllFileType().Name, QStringLiteral("all"));
        QCOMPARE(AllFileType().MacType, QStringLiteral("????"));
        QVERIFY(AllFileType().Extensions.isEmpty());
        QCOMPARE(AllFileType().Filter(), QStringLiteral("all (*)"));

        QCOMPARE(CsvFileType().Name, QStringLiteral("csv"));
        QVERIFY(CsvFileType().Extensions.isEmpty());
        QCOMPARE(CsvFileType().MimeType, QStringLiteral("text/plain"));
        QCOMPARE(CsvFileType().Filter(), QStringLiteral("csv (*.csv *.txt)"));

        QCOMPARE(PfxFileType().Name, QStringLiteral("Pfx"));
        QCOMPARE(PfxFileType().Extensions, QStringList { QStringLiteral("pfx") });
        QCOMPARE(PfxFileType().Filter(), QStringLiteral("Pfx (*.pfx)"));

        // Every one of the three types is imported, with no Mac creator and no conformance list.
        for (const FileTypeClass* t : { &AllFileType(), &CsvFileType(), &PfxFileType() }) {
            QVERIFY(t->Imported);
            QVERIFY(t->MacCreator.isEmpty());
            QVERIFY(t->ConformsTo.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestFileTypes)
#include "tst_filetypes.moc"
