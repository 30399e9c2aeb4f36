// Test tables are written with plain string literals.
#undef QT_NO_CAST_FROM_ASCII

#include "testsupport/TestEnv.h"
#include "ui/common/DealForm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The drop check the registration and correction windows share, on real
// files, folders, links and a FIFO: what it takes, under which path, and the
// one point where the two windows differ (no base folder).
class TestDealForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gets a fresh tree: the base folder holding "2024/stored.pdf", plus a "docs" folder
    // outside it holding a file and an empty subfolder "photos".
    void init()
    {
        // A new temporary folder for each row keeps the links and FIFO that droppedDocument makes
        // from clashing with those of the row before.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Appending "/" here lets the rows and the expected-path lambda join relative paths by
        // plain concatenation.
        m_root = m_dir->path() + "/";
        m_base = m_root + "base/";
        QVERIFY(TestEnv::WriteFile(m_base + "2024/stored.pdf", "stored"));
        QVERIFY(TestEnv::WriteFile(m_root + "docs/receipt.pdf", "receipt"));
        QVERIFY(QDir().mkpath(m_root + "docs/photos"));
    }
    // Resetting the pointer deletes the temporary folder with everything in it, so the next row's
    // links and FIFO can be made again under the same names.
    void cleanup() { m_dir.reset(); }

    void droppedDocument_data()
    {
        QTest::addColumn<QString>("dropped"); // under the temporary folder
        QTest::addColumn<QString>("base"); // "base": the base folder, "upper": it in capitals, "": none
        // What is taken, under the temporary folder (empty: refused), by the
        // registration's rule and by the correction's.
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("correction");

        QTest::newRow("file") << "docs/receipt.pdf"
                              << "base"
                              << "docs/receipt.pdf"
                              << "docs/receipt.pdf";
        // The folder is dropped without a slash and taken with one, under both rules.
        QTest::newRow("folder gets its slash") << "docs/photos"
                                               << "base"
                                               << "docs/photos/"
                                               << "docs/photos/";
        // The ".." is resolved before the check, so the result names the receipt directly.
        QTest::newRow("path cleaned") << "docs/photos/../receipt.pdf"
                                      << "base"
                                      << "docs/receipt.pdf"
                                      << "docs/receipt.pdf";
        QTest::newRow("gone") << "docs/gone.pdf"
                              << "base"
                              << ""
                              << "";
        // The link points at the receipt, an ordinary file, yet it is refused by both rules.
        QTest::newRow("link to a file") << "docs/link.pdf"
                                        << "base"
                                        << ""
                                        << "";
        QTest::newRow("FIFO") << "docs/pipe"
                              << "base"
                              << ""
                              << "";
        QTest::newRow("stored item") << "base/2024/stored.pdf"
                                     << "base"
                                     << ""
                                     << "";
        QTest::newRow("the base folder itself") << "base"
                                                << "base"
                                                << ""
                                                << "";
        QTest::newRow("base folder in other letters") << "base/2024/stored.pdf"
                                                      << "upper"
                                                      << ""
                                                      << "";
        // "alias" is a link to the base folder, so this path reaches the stored item by another
        // name and must still be refused.
        QTest::newRow("base folder through a linked parent") << "alias/2024/stored.pdf"
                                                             << "base"
                                                             << ""
                                                             << "";
        // Without a base folder the registration takes nothing; the correction
        // skips only the base folder check.
        QTest::newRow("no base folder: file") << "docs/receipt.pdf"
                                              << ""
                                              << ""
                                              << "docs/receipt.pdf";
        QTest::newRow("no base folder: stored item") << "base/2024/stored.pdf"
                                                     << ""
                                                     << ""
                                                     << "base/2024/stored.pdf";
        // Links stay refused even when the base folder check is skipped.
        QTest::newRow("no base folder: link") << "docs/link.pdf"
                                              << ""
                                              << ""
                                              << "";
    }
    void droppedDocument()
    {
        QFETCH(QString, dropped);
        QFETCH(QString, base);
        QFETCH(QString, registration);
        QFETCH(QString, correction);
        // QFile::link fails if the name already exists, so this relies on init's fresh folder for
        // each row.
        QVERIFY(QFile::link(m_root + "docs/receipt.pdf", m_root + "docs/link.pdf"));
        // cleanPath strips the trailing slash from m_base, so the link targets the folder itself;
        // "alias/2024/stored.pdf" then resolves to the stored item.
        QVERIFY(QFile::link(QDir::cleanPath(m_base), m_root + "alias"));
        // The FIFO is created with mode 0600; mkfifo returns 0 on success.
        QCOMPARE(::mkfifo(QFile::encodeName(m_root + "docs/pipe").constData(), 0600), 0);
        // "upper" capitalises the whole path, the temporary folder part included, and an empty
        // cell gives a null base folder.
        const QString baseFolder = base == "base" ? m_base : base == "upper" ? m_base.toUpper() : QString();
        // An empty cell means refused, so it maps to an empty QString; anything else becomes
        // absolute, e.g. "docs/photos/" gives m_root + "docs/photos/".
        const auto expected = [this](const QString& path) { return path.isEmpty() ? QString() : m_root + path; };

        // Every row is checked under both rules: RefuseDrops for the registration window,
        // TakeDrops for the correction window.
        QCOMPARE(DealForm::DroppedDocument(m_root + dropped, baseFolder, DealForm::WithoutBaseFolder::RefuseDrops),
            expected(registration));
        QCOMPARE(DealForm::DroppedDocument(m_root + dropped, baseFolder, DealForm::WithoutBaseFolder::TakeDrops),
            expected(correction));
    }

    void emptyDropTakesNothing()
    {
        // An empty drop path gives an empty result, with or without a base folder.
        QCOMPARE(DealForm::DroppedDocument(QString(), QString(), DealForm::WithoutBaseFolder::TakeDrops), QString());
        QCOMPARE(DealForm::DroppedDocument(QString(), m_base, DealForm::WithoutBaseFolder::TakeDrops), QString());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root; // the temporary folder, ending with "/"
    QString m_base; // the base folder, ending with "/"
};

QTEST_MAIN(TestDealForm)
#include "tst_dealform.moc"
