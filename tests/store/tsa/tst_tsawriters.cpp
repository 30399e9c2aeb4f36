/*
 * Tests the store writers that register a deal with time stamping, for both a single file and a
 * whole folder. Each test drops a document under m_docs and runs a writer through inTransaction,
 * which commits on an "OK" result and rolls back otherwise. It then checks the deal folder in the
 * period folder, the Deals row, the file modes and the stamped PDF. A local TestTsa, started once
 * in initTestCase, answers stamp requests and counts them, so tests can assert how often the
 * authority was asked. init restores a valid TimeStamp preference and resets the authority's mode
 * and count before each test, and cleanup checks the captured debug output for the certificate
 * password.
 */
#include "testsupport/tsa/TsaTestSupport.h"

#include "core/FaultPoints.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/StoredPath.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/tsa/TimeStampedPdf.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include "../StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace StoreTest;
using SignedPdf::AttachmentNumber;
using TestEnv::RunText;
using TestEnv::WithoutSpaces;

namespace {

// The deal date used by every writer call here and in every deal-folder stem.
const QString kDate = QStringLiteral("2024-01-15");
// The partner name passed to every writer; it is also part of every deal-folder stem built by
// stem().
const QString kPartner = QStringLiteral("テスト商事");
// An organisation name that verifyStampPdf expects on the first page of every stamped PDF.
const QString kIssuerO = QStringLiteral("テスト認証局株式会社");
// The single result text that every failure row in failures() must produce, whatever the cause.
const QString kTimeStampError = QStringLiteral("NG:Failed to TimeStamp Error");

} // namespace

// StoreFixture supplies the store, database, base and period folders, the m_docs drop area, the
// shared m_counter and the listing helpers used below.
class TestTsaWriters : public QObject, private StoreFixture {
    Q_OBJECT

private:
    // Held by pointer so the authority is built only after the test PKI loaded in initTestCase; it
    // stays null if that step fails.
    std::unique_ptr<TestTsa> m_tsa;
    FakeUiServices m_ui;
    // nextNo pre-increments this value, so the first record number is 20240115093001 and no two
    // deals in the run share a number.
    qint64 m_no = 20240115093000;

    QString nextNo() { return QString::number(++m_no); }
    // Gives each dropped document its own numbered subfolder, so rows that reuse a file name never
    // overwrite each other's source.
    QString writeDocument(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_docs + QString::number(++m_counter) + QLatin1Char('/') + name;
        // QVERIFY returns from its function on failure; the lambda keeps that return out of this
        // QString-returning helper, so the failure is still recorded.
        [&] { QVERIFY(WriteFile(path, bytes)); }();
        return path;
    }
    // Rewrites the TimeStamp preference node that the writers read; every call also switches
    // stamping on.
    void setTimeStamp(const QString& pfxPath, const QString& password, const QString& url)
    {
        xmlNodePtr node = m_store->XmlPref->GetNode(QStringLiteral("TimeStamp"));
        QVERIFY(node);
        const InstallSecrets secrets = InstallSecrets::Load();
        // Without the install passphrase the password could not be enciphered, so the test stops
        // here.
        QVERIFY2(secrets.error.isEmpty(), qPrintable(secrets.error));
        XmlPrefClass::SetAttribute(node, QStringLiteral("pfxpath"), pfxPath);
        // Only ciphertext reaches the preference, and an empty password is stored as an empty
        // attribute; failures() later overwrites this attribute to test a value that cannot be
        // deciphered.
        XmlPrefClass::SetAttribute(node, QStringLiteral("pfxpassword"),
            password.isEmpty() ? QString() : EncryptWithPassphrase(secrets.passphrase, password));
        XmlPrefClass::SetAttribute(node, QStringLiteral("tsaurl"), url);
        XmlPrefClass::SetAttribute(node, QStringLiteral("enable"), QStringLiteral("true"));
    }
    // Wraps the file writer with a fixed deal of price 10800; hash, ts and isUpdate are used only
    // by corrections, and isUpdate also supplies a fixed registration time instead of an empty
    // one.
    QString fileWriter(const QString& no, const QString& document, const QString& hash = QString(), bool ts = false,
        bool isUpdate = false)
    {
        return m_store->InsertDealForFileUnderTSAOn(m_db, no, m_base, m_period, QStringLiteral("領収書"), kDate,
            QStringLiteral("文具"), kPartner, QString(), 10800, document, hash, ts,
            isUpdate ? QStringLiteral("2024-01-15 09:30:00") : QString(), isUpdate);
    }
    // Wraps the folder writer with a fixed deal of price 5000, the price that appears in folder
    // deals' stems.
    QString folderWriter(const QString& no, const QString& folder)
    {
        return m_store->InsertDealForFolderUnderTSAon(m_db, no, m_base, m_period, QStringLiteral("請求書"), kDate,
            QStringLiteral("機材"), kPartner, QString(), 5000, folder, QString(), true, QString(), false);
    }
    // Runs a writer inside a transaction as the windows do: commit on "OK", else roll back.
    template <typename F> QString inTransaction(F&& writer)
    {
        // A failed Begin yields a text that does not start with "OK", so callers' comparisons fail
        // instead of the writer running outside a transaction.
        if (!m_db->Begin())
            return QStringLiteral("begin failed");
        const QString result = writer();
        // "OK:" results from InsertDeal also match this prefix, so they commit too.
        if (result.startsWith(QStringLiteral("OK")))
            [&] { QVERIFY(m_db->Commit()); }();
        else
            [&] { QVERIFY(m_db->Rollback()); }();
        return result;
    }
    // Builds the deal folder's name; for example, number 20240115093001 with price 10800 gives
    // "20240115093001_2024-01-15_" + partner + "_10800".
    QString stem(const QString& no, qint64 price) const
    {
        return no + QLatin1Char('_') + kDate + QLatin1Char('_') + kPartner + QLatin1Char('_') + QString::number(price);
    }

    // A deal folder and everything in it are owner-only, and no temporary of
    // ours is left beside it.
    void verifyOwnerOnly(const QString& dealFolder)
    {
        // The deal folder must be mode 0700 and each entry listed inside it 0600.
        QCOMPARE(TestEnv::FileMode(dealFolder), 0700);
        for (const QString& item : Listing(dealFolder))
            QCOMPARE(TestEnv::FileMode(dealFolder + QLatin1Char('/') + item), 0600);
        // Hidden temporaries start with a dot (faultPointsMarkTheOrder sees one during a write),
        // so any dotted name left in the period folder means one was not removed.
        for (const QString& item : storedItems())
            QVERIFY2(!item.startsWith(QLatin1Char('.')), qPrintable(item));
    }

    // Checks a finished time-stamped PDF against the stored document it carries.
    void verifyStampPdf(const QString& pdf, const QString& storedDocument)
    {
        // The stored document's file name is the name under which it must be attached to the PDF.
        const QString name = QFileInfo(storedDocument).fileName();
        QString list;
        // An empty return means the attachment's bytes match the stored copy; the attachment
        // listing written to list is used below to find tsaInfo.xml by number.
        const QString attachments = SignedPdf::CheckAttachedDocument(pdf, name, ReadFile(storedDocument), &list);
        QVERIFY2(attachments.isEmpty(), qPrintable(attachments));

        int rc = -1;
        const QString digest = TestEnv::Sha256Sum(storedDocument);
        // m_counter keeps each extracted XML at its own path, so earlier runs in the same test
        // never leave a file that could satisfy the checks.
        const QString xmlFile = m_docs + QStringLiteral("info-%1.xml").arg(++m_counter);
        // pdfdetach -save takes an attachment number, which AttachmentNumber looks up by name in
        // the listing.
        RunText(QStringLiteral("pdfdetach"),
            { QStringLiteral("-save"), AttachmentNumber(list, QStringLiteral("tsaInfo.xml")), QStringLiteral("-o"),
                xmlFile, pdf },
            &rc);
        QCOMPARE(rc, 0);
        const QString xml = QString::fromUtf8(ReadFile(xmlFile));
        // tsaInfo.xml must record the SHA-256 of the stored document and the authority URL that
        // was asked.
        QVERIFY2(xml.contains(QStringLiteral("hash=\"") + digest + QLatin1Char('"')), qPrintable(xml));
        QVERIFY2(xml.contains(QStringLiteral("url=\"") + m_tsa->Url() + QLatin1Char('"')), qPrintable(xml));

        // Only page 1 is extracted, because the stamp text is checked there.
        const QString page1 = RunText(QStringLiteral("pdftotext"),
            { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                QStringLiteral("-") });
        // Spaces are stripped because extracted text may split words; the checks below run on this
        // flattened text unless the whole line must be kept.
        const QString flat = WithoutSpaces(page1);
        QVERIFY2(flat.contains(WithoutSpaces(name)), qPrintable(page1));
        // The page must show the stored document's size followed by "bytes"; after flattening, a
        // 3000-byte file reads "3000bytes".
        QVERIFY2(flat.contains(QString::number(QFileInfo(storedDocument).size()) + QStringLiteral("bytes")),
            qPrintable(page1));
        QVERIFY2(flat.contains(digest), qPrintable(page1));
        QVERIFY2(page1.contains(digest), qPrintable(page1)); // on one line, not broken
        QVERIFY2(flat.contains(kIssuerO), qPrintable(page1));
        QVERIFY2(flat.contains(m_tsa->Url()), qPrintable(page1));

        // The template's font and the stamp text's own Japanese font, each an embedded subset.
        QString fonts;
        // On failure the message shows the font listing that HasEmbeddedJapaneseFonts filled in.
        QVERIFY2(SignedPdf::HasEmbeddedJapaneseFonts(pdf, &fonts), qPrintable(fonts));

        // The signature with its time stamp (the signing kit's own tests go further).
        const QString sig = RunText(QStringLiteral("pdfsig"), { pdf });
        QVERIFY2(sig.contains(QStringLiteral("Signature #1")), qPrintable(sig));
        QVERIFY2(sig.contains(QStringLiteral("Signature is Valid")), qPrintable(sig));
        QVERIFY2(sig.contains(QStringLiteral("Total document signed")), qPrintable(sig));
        QByteArray printed;
        // VerifyCms returns an empty text on success and writes the printed CMS structure to
        // printed, where the time-stamp token attribute must appear.
        const QString verified = SignedPdf::VerifyCms(pdf, &printed);
        QVERIFY2(verified.isEmpty(), qPrintable(verified));
        QVERIFY2(printed.contains("id-smime-aa-timeStampToken"), "no time-stamp token in the signature");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The UI fake is installed before preferences load; loadPreferences reports success as
        // zero.
        QVERIFY(startStore());
        m_store->SetUi(&m_ui);
        QCOMPARE(loadPreferences(), qint64(0));

        const TestPki& pki = TestPki::Get();
        // The PKI is shared by every test and by any second authority, so a load error stops the
        // whole run.
        QVERIFY2(pki.ok, qPrintable(pki.error));
        m_tsa = std::make_unique<TestTsa>(pki);
        QVERIFY(m_tsa->Start());
        // Debug output is captured from here until cleanupTestCase so cleanup can scan each test's
        // lines.
        TestEnv::CaptureMessages();
    }

    void cleanupTestCase()
    {
        TestEnv::StopCapturingMessages();
        // The authority may be absent if initTestCase stopped before creating it.
        if (m_tsa)
            m_tsa->Stop();
    }

    void init()
    {
        QString error;
        // Each test starts on a fresh period, so storedItems and Rows see only that test's deals.
        QVERIFY2(startPeriod(&error), qPrintable(error));
        // Restores the valid certificate, password and URL, undoing whatever a failures() row or
        // timeStampedPdfWorkingItems set.
        setTimeStamp(TestPki::Get().modernP12, QString::fromUtf8(TestPki::kPassword), m_tsa->Url());
        m_tsa->SetMode(TestTsa::Mode::Normal);
        // Mode and count are reset so that RequestCount in each test counts only that test's
        // requests.
        m_tsa->ResetCount();
        m_ui.messages.clear();
        m_ui.dialogs.clear();
        // Clearing here limits the password scan in cleanup to this test's own output.
        TestEnv::CapturedMessages().clear();
    }

    void cleanup()
    {
        // The certificate password never reaches the debug output.
        for (const QString& line : std::as_const(TestEnv::CapturedMessages()))
            QVERIFY2(!line.contains(QString::fromUtf8(TestPki::kPassword)), qPrintable(line));
        // The period is closed only after the scan, so that scan's result is recorded against this
        // test.
        closePeriod();
    }

    // The stamp PDF is "ts_" plus the name without its last extension, with any remaining dots
    // turned into spaces: "a.b.pdf" gives "ts_a b.pdf", ".memo" gives "ts_.pdf", and a name
    // without an extension keeps its name, as "scan" gives "ts_scan.pdf".
    void fileRegistration_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pdfName");
        QTest::newRow("japanese") << QStringLiteral("請求書 2024年1月分.pdf")
                                  << QStringLiteral("ts_請求書 2024年1月分.pdf");
        QTest::newRow("no extension") << QStringLiteral("scan") << QStringLiteral("ts_scan.pdf");
        QTest::newRow("dot file") << QStringLiteral(".memo") << QStringLiteral("ts_.pdf");
        QTest::newRow("ts_ prefix") << QStringLiteral("ts_x.pdf") << QStringLiteral("ts_ts_x.pdf");
        QTest::newRow("inner dots") << QStringLiteral("a.b.pdf") << QStringLiteral("ts_a b.pdf");
    }

    void fileRegistration()
    {
        QFETCH(QString, name);
        QFETCH(QString, pdfName);
        // The 3000 added bytes follow (i * 31) % 256, so the document covers every byte value and
        // is not plain text.
        QByteArray content = "content of " + name.toUtf8();
        for (int i = 0; i < 3000; ++i)
            content.append(static_cast<char>((i * 31) % 256));
        const QString document = writeDocument(name, content);
        const QString no = nextNo();

        // A successful registration asks the authority exactly once.
        const QString result = inTransaction([&] { return fileWriter(no, document); });
        QCOMPARE(result, QStringLiteral("OK"));
        QCOMPARE(m_tsa->RequestCount(), 1);
        // A success shows no message to the user.
        QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(u'|')));

        const QString dealStem = stem(no, 10800);
        // The period folder holds exactly one item, the deal folder named by the stem.
        QCOMPARE(storedItems(), QStringList { dealStem });
        const QString dealFolder = periodFolder() + dealStem + QLatin1Char('/');
        // Sorted before comparing, so the check does not depend on the order of this list.
        QStringList expected { name, pdfName };
        expected.sort();
        QCOMPARE(Listing(dealFolder), expected);
        QCOMPARE(ReadFile(dealFolder + name), content);
        QCOMPARE(ReadFile(document), content); // the dropped file stays

        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        // FilePath joins the stem and the document name with a backslash and is stored through
        // EscapeText.
        QCOMPARE(rows[0].value(QStringLiteral("FilePath")).toString(), EscapeText(dealStem + QLatin1Char('\\') + name));
        // The row's hash is the SHA-256 of the stored copy, not of the dropped file.
        QCOMPARE(rows[0].value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(dealFolder + name));
        verifyOwnerOnly(dealFolder);
        // The lookups find the document by the PDF paired with it, even one named "ts_".
        QCOMPARE(m_store->GetFileInStoreFolder(dealFolder), dealFolder + name);
        // The folder lookup of the hash must agree with the row.
        QCOMPARE(m_store->GetSHA256inStoreFolder(dealFolder), rows[0].value(QStringLiteral("Hash")).toString());

        verifyStampPdf(dealFolder + pdfName, dealFolder + name);
        // When the sample directory variable is set, stamped PDFs from rows whose document is
        // itself a PDF are copied out, numbered by m_counter, for inspection by eye.
        if (!qEnvironmentVariableIsEmpty("KESTROVAN_SAMPLE_DIR") && name.endsWith(QStringLiteral(".pdf")))
            QFile::copy(dealFolder + pdfName,
                qEnvironmentVariable("KESTROVAN_SAMPLE_DIR") + QStringLiteral("/") + QString::number(m_counter)
                    + QStringLiteral("-stamped.pdf"));
    }

    void folderRegistration()
    {
        // A folder name with a space and an inner dot; the archive is this name plus ".zip", and
        // the stamp PDF keeps the dot.
        const QString folder = m_docs + QStringLiteral("写真 2024.05");
        QVERIFY(WriteFile(folder + QStringLiteral("/a.jpg"), QByteArray(2000, 'a')));
        // A nested subfolder checks that the archive takes in the whole tree.
        QVERIFY(WriteFile(folder + QStringLiteral("/sub/領収書.txt"), "receipt"));
        const QString no = nextNo();

        QCOMPARE(inTransaction([&] { return folderWriter(no, folder); }), QStringLiteral("OK"));
        // The archive is stamped once, like a single file.
        QCOMPARE(m_tsa->RequestCount(), 1);

        const QString dealStem = stem(no, 5000);
        const QString dealFolder = periodFolder() + dealStem + QLatin1Char('/');
        const QString zipName = QStringLiteral("写真 2024.05.zip");
        QStringList expected { zipName, QStringLiteral("ts_写真 2024.05.pdf") };
        expected.sort();
        QCOMPARE(Listing(dealFolder), expected);
        // The archive was moved, not copied: nothing of it is left in the temporary folder.
        QVERIFY(!QFileInfo::exists(m_store->TempFolder() + zipName));

        int rc = -1;
        // unzip -l must read the archive and list the top file and the subfolder.
        const QString listing = RunText(QStringLiteral("unzip"), { QStringLiteral("-l"), dealFolder + zipName }, &rc);
        QCOMPARE(rc, 0);
        QVERIFY2(
            listing.contains(QStringLiteral("a.jpg")) && listing.contains(QStringLiteral("sub/")), qPrintable(listing));

        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(
            rows[0].value(QStringLiteral("FilePath")).toString(), EscapeText(dealStem + QLatin1Char('\\') + zipName));
        // The row's hash is taken over the archive as stored in the deal folder.
        QCOMPARE(rows[0].value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(dealFolder + zipName));
        verifyOwnerOnly(dealFolder);
        QCOMPARE(m_store->GetFileInStoreFolder(dealFolder), dealFolder + zipName);
        verifyStampPdf(dealFolder + QStringLiteral("ts_写真 2024.05.pdf"), dealFolder + zipName);
    }

    // With time stamping the placed item is the deal folder, document and PDF inside.
    void writeDealNamesTheDealFolder()
    {
        // One file and one folder are written, so both writer kinds are checked in one loop.
        const QString document = m_docs + QStringLiteral("placed.pdf");
        QVERIFY(WriteFile(document, "%PDF-1.4 placed"));
        const QString folder = m_docs + QStringLiteral("placed-folder");
        QVERIFY(WriteFile(folder + QStringLiteral("/a.txt"), "a"));
        for (const auto& [kind, source] : { std::pair { StoreWriterKind::FileTsaOn, document },
                 std::pair { StoreWriterKind::FolderTsaOn, folder } }) {
            const QString no = nextNo();
            const DealFields deal = MakeDealFields(QStringLiteral("領収書"), kDate, QStringLiteral("文具"), kPartner,
                QString(), 10800, source, QString(), QString());
            StoreResult result;
            QCOMPARE(inTransaction([&] {
                // WriteDeal is called directly; result is captured outside the lambda so
                // placedItem can be checked after the commit.
                result = m_store->WriteDeal(kind, { m_db, no, m_base, m_period }, deal, false, false);
                return result.text;
            }),
                QStringLiteral("OK"));
            // placedItem is the deal folder path without a trailing slash, not the document or the
            // PDF inside it.
            QCOMPARE(result.placedItem, periodFolder() + stem(no, 10800));
            QVERIFY(QFileInfo(result.placedItem).isDir());
        }
    }

    // A correction that keeps a time-stamped document carries the deal folder
    // over whole and asks no authority.
    void correctionKeepsStamp()
    {
        // A first registration makes the deal folder that the correction will carry over.
        const QString document = writeDocument(QStringLiteral("見積書.pdf"), "estimate");
        const QString no = nextNo();
        QCOMPARE(inTransaction([&] { return fileWriter(no, document); }), QStringLiteral("OK"));
        const QString oldFolder = periodFolder() + stem(no, 10800) + QLatin1Char('/');
        const QString stored = oldFolder + QStringLiteral("見積書.pdf");
        // The old stamp PDF's bytes are kept to prove that the correction copies the stamp instead
        // of making a new one.
        const QByteArray oldPdf = ReadFile(oldFolder + QStringLiteral("ts_見積書.pdf"));
        const QString hash = Rows(*m_db).at(0).value(QStringLiteral("Hash")).toString();
        // Resetting here lets the check below count only the correction's requests.
        m_tsa->ResetCount();

        // The correction's number is the old number with "-01" appended, so its deal folder gets a
        // new stem.
        const QString newNo = no + QStringLiteral("-01");
        // The stored copy, its hash and ts = true describe an already stamped document; isUpdate
        // marks the call as a correction.
        QCOMPARE(inTransaction([&] { return fileWriter(newNo, stored, hash, true, true); }), QStringLiteral("OK"));
        QCOMPARE(m_tsa->RequestCount(), 0);

        const QString newFolder = periodFolder() + stem(newNo, 10800) + QLatin1Char('/');
        // The new deal folder holds the same names as the old one, and the old folder keeps its
        // stamp PDF.
        QCOMPARE(Listing(newFolder), Listing(oldFolder));
        QCOMPARE(ReadFile(newFolder + QStringLiteral("ts_見積書.pdf")), oldPdf);
        QCOMPARE(ReadFile(newFolder + QStringLiteral("見積書.pdf")), QByteArray("estimate"));
        QCOMPARE(ReadFile(oldFolder + QStringLiteral("ts_見積書.pdf")), oldPdf);
        const QList<QVariantMap> rows = Rows(*m_db);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value(QStringLiteral("FilePath")).toString(),
            EscapeText(stem(newNo, 10800) + QStringLiteral("\\見積書.pdf")));
        // The correction row keeps the original hash and is marked UPDATE.
        QCOMPARE(rows[1].value(QStringLiteral("Hash")).toString(), hash);
        QCOMPARE(rows[1].value(QStringLiteral("RecStatus")).toString(), QStringLiteral("UPDATE"));
    }

    // The road of a registration and a correction through the data layer: the
    // writers with time stamping are chosen, and the kept document is not stamped again.
    void throughInsertDealAndCorrection()
    {
        // Points the BaseFolder preference at m_base, the base that these checks read from.
        XmlPrefClass::SetAttribute(
            m_store->XmlPref->GetNode(QStringLiteral("BaseFolder")), QStringLiteral("path"), m_base);
        // tsaEnable is switched on only around each data-layer call and switched back off
        // afterwards, so the other tests keep their setting.
        m_store->tsaEnable = true;
        const QString document = writeDocument(QStringLiteral("納品書.pdf"), "delivery note");
        // A freshly dropped file has no stamp PDF beside it.
        QVERIFY(!m_store->CheckPreviouslyTimeStampedFile(document));
        const QString inserted = inTransaction([&] {
            return m_store->InsertDeal(m_db, m_base, m_period, QStringLiteral("納品書"), kDate, QStringLiteral("部品"),
                kPartner, QString(), 2000, document, QString(), QString(), false);
        });
        m_store->tsaEnable = false;
        QVERIFY2(inserted.startsWith(QStringLiteral("OK:")), qPrintable(inserted));
        QCOMPARE(m_tsa->RequestCount(), 1);
        // InsertDeal answers "OK:" followed by the new number, so mid(3) yields the number.
        const QString no = inserted.mid(3);
        const QString folder = periodFolder() + stem(no, 2000) + QLatin1Char('/');
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("ts_納品書.pdf")));
        const QString stored = folder + QStringLiteral("納品書.pdf");
        // Once stored beside its ts_ PDF, the document counts as already stamped.
        QVERIFY(m_store->CheckPreviouslyTimeStampedFile(stored));

        m_store->tsaEnable = true;
        // CreateNewNO gives the correction number derived from the original one.
        const QString newNo = m_store->CreateNewNO(no);
        const QString hash = Rows(*m_db).at(0).value(QStringLiteral("Hash")).toString();
        const QString corrected = inTransaction([&] {
            return m_store->UpdateDealinSamePeriodForFile(m_db, newNo, m_base, m_period, no, QStringLiteral("納品書"),
                kDate, QStringLiteral("部品（訂正）"), kPartner, QString(), 2000, stored, hash, true,
                Rows(*m_db).at(0).value(QStringLiteral("RegDate")).toString());
        });
        m_store->tsaEnable = false;
        QVERIFY2(corrected.startsWith(QStringLiteral("OK")), qPrintable(corrected));
        // Still one request, the registration's: the correction asked nothing.
        QCOMPARE(m_tsa->RequestCount(), 1);
        const QString newFolder = periodFolder() + stem(newNo, 2000) + QLatin1Char('/');
        // The correction's stamp PDF is byte-identical to the original one.
        QCOMPARE(
            ReadFile(newFolder + QStringLiteral("ts_納品書.pdf")), ReadFile(folder + QStringLiteral("ts_納品書.pdf")));
        QCOMPARE(Rows(*m_db).size(), 2);
    }

    // With time stamping off the data layer picks the writers without it: no
    // authority is asked, even with a complete certificate setting.
    void timeStampingOffAsksNoAuthority_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    // Runs for a file row and a folder row.
    void timeStampingOffAsksNoAuthority()
    {
        QFETCH(bool, folder);
        XmlPrefClass::SetAttribute(
            m_store->XmlPref->GetNode(QStringLiteral("BaseFolder")), QStringLiteral("path"), m_base);
        // With stamping off, even the complete certificate setting from init must not cause a
        // request.
        m_store->tsaEnable = false;
        QString document;
        if (folder) {
            // A folder holding one file, named by m_counter so it is unique.
            document = m_docs + QStringLiteral("off-%1").arg(++m_counter);
            QVERIFY(WriteFile(document + QStringLiteral("/x.txt"), "x"));
        } else {
            document = writeDocument(QStringLiteral("off.pdf"), "off");
        }
        const QString inserted = inTransaction([&] {
            return m_store->InsertDeal(m_db, m_base, m_period, QStringLiteral("納品書"), kDate, QStringLiteral("部品"),
                kPartner, QString(), 2000, document, QString(), QString(), false);
        });
        QVERIFY2(inserted.startsWith(QStringLiteral("OK:")), qPrintable(inserted));
        QCOMPARE(m_tsa->RequestCount(), 0);
        const QStringList items = storedItems();
        QCOMPARE(items.size(), 1);
        // Without stamping, the single stored item is a plain file, not a deal folder.
        QVERIFY2(QFileInfo(periodFolder() + items.first()).isFile(), qPrintable(items.first()));
    }

    // Registers one deal, then tries a second document under the same number.
    void duplicateRecordNumber()
    {
        const QString document = writeDocument(QStringLiteral("a.pdf"), "a");
        const QString no = nextNo();
        QCOMPARE(inTransaction([&] { return fileWriter(no, document); }), QStringLiteral("OK"));
        // Resetting after the first deal lets the check below show that the second attempt asked
        // nothing.
        m_tsa->ResetCount();
        const QStringList before = storedItems();
        const QString other = writeDocument(QStringLiteral("b.pdf"), "b");
        const QString result = inTransaction([&] { return fileWriter(no, other); });
        // The database's UNIQUE constraint rejects the second row before any stamp is requested.
        QVERIFY2(result.startsWith(QStringLiteral("NG:insert into Deals Error: ")), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("UNIQUE")), qPrintable(result));
        QCOMPARE(m_tsa->RequestCount(), 0);
        // The failed attempt leaves the period folder exactly as it was.
        QCOMPARE(storedItems(), before);
    }

    // A folder already standing under the deal's name is never taken over or removed.
    void existingDealFolder()
    {
        const QString document = writeDocument(QStringLiteral("c.pdf"), "c");
        const QString no = nextNo();
        // Creates, before the write, a folder with the deal's own stem that holds a file the
        // writer does not own.
        const QString foreign = periodFolder() + stem(no, 10800) + QStringLiteral("/keep.txt");
        QVERIFY(WriteFile(foreign, "someone else's"));
        const QString result = inTransaction([&] { return fileWriter(no, document); });
        // The writer refuses to create the deal folder; no stamp, no row, and the existing file
        // keeps its content.
        QVERIFY2(result.startsWith(QStringLiteral("NG:CreateFolder Error: ")), qPrintable(result));
        QCOMPARE(m_tsa->RequestCount(), 0);
        QCOMPARE(Rows(*m_db).size(), 0);
        QCOMPARE(ReadFile(foreign), QByteArray("someone else's"));
    }

    void folderThatCannotBeZipped()
    {
        // The folder is never created, so compressing it must fail.
        const QString missing = m_docs + QStringLiteral("gone-folder");
        const QString result = inTransaction([&] { return folderWriter(nextNo(), missing); });
        // Compression fails before the authority is asked, and the rollback leaves neither a row
        // nor an item.
        QVERIFY2(result.startsWith(QStringLiteral("NG:CompressFolder Error: ")), qPrintable(result));
        QCOMPARE(m_tsa->RequestCount(), 0);
        QCOMPARE(Rows(*m_db).size(), 0);
        QCOMPARE(storedItems(), QStringList());
    }

    // Nine cases, each run once for a file and once for a folder, 18 rows in all; certificate
    // problems expect no user message, and authority problems expect the one "SignPdf error"
    // message.
    void failures_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("tsaMode");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("message");
        const int normal = int(TestTsa::Mode::Normal);
        for (const bool folder : { false, true }) {
            const char* kind = folder ? "folder" : "file";
            // The setting text selects a branch in failures(); an empty setting keeps the valid
            // certificate from init.
            QTest::addRow("%s: no certificate", kind) << "no pfx" << normal << folder << "";
            QTest::addRow("%s: wrong password", kind) << "wrong password" << normal << folder << "";
            QTest::addRow("%s: password not deciphered", kind) << "garbled password" << normal << folder << "";
            QTest::addRow("%s: certificate file missing", kind) << "missing pfx" << normal << folder << "";
            // Authority modes make the test server close, refuse, answer with an HTTP error, or
            // return a stamp with the wrong imprint or the wrong nonce.
            QTest::addRow("%s: authority down", kind) << "" << int(TestTsa::Mode::Closed) << folder << "SignPdf error";
            QTest::addRow("%s: authority refuses", kind)
                << "" << int(TestTsa::Mode::Rejection) << folder << "SignPdf error";
            QTest::addRow("%s: authority HTTP error", kind)
                << "" << int(TestTsa::Mode::HttpError) << folder << "SignPdf error";
            QTest::addRow("%s: wrong imprint", kind)
                << "" << int(TestTsa::Mode::WrongImprint) << folder << "SignPdf error";
            QTest::addRow("%s: wrong nonce", kind) << "" << int(TestTsa::Mode::WrongNonce) << folder << "SignPdf error";
        }
    }

    // Every failure to stamp gives the one text, and after the rollback no row,
    // no deal folder and no archive remain.
    void failures()
    {
        QFETCH(QString, setting);
        QFETCH(int, tsaMode);
        QFETCH(bool, folder);
        QFETCH(QString, message);
        const TestPki& pki = TestPki::Get();
        const QString password = QString::fromUtf8(TestPki::kPassword);
        // Each branch breaks one part of the certificate setting while the others stay valid.
        if (setting == QStringLiteral("no pfx"))
            setTimeStamp(QString(), password, m_tsa->Url());
        else if (setting == QStringLiteral("wrong password"))
            setTimeStamp(pki.modernP12, QStringLiteral("not-the-password"), m_tsa->Url());
        else if (setting == QStringLiteral("missing pfx"))
            setTimeStamp(m_docs + QStringLiteral("nowhere.p12"), password, m_tsa->Url());
        else if (setting == QStringLiteral("garbled password")) {
            // A valid setting is written first, and then only the password attribute is replaced
            // with text that EncryptWithPassphrase did not produce.
            setTimeStamp(pki.modernP12, password, m_tsa->Url());
            XmlPrefClass::SetAttribute(m_store->XmlPref->GetNode(QStringLiteral("TimeStamp")),
                QStringLiteral("pfxpassword"), QStringLiteral("bm67UYTuQ8jjoBXf"));
        }
        // The mode travels through the data table as an int and is cast back here.
        m_tsa->SetMode(static_cast<TestTsa::Mode>(tsaMode));

        QString result;
        const QString no = nextNo();
        if (folder) {
            const QString dropped = m_docs + QStringLiteral("folder-%1").arg(++m_counter);
            QVERIFY(WriteFile(dropped + QStringLiteral("/x.txt"), "x"));
            result = inTransaction([&] { return folderWriter(no, dropped); });
            // After a failure, the temporary archive built from the dropped folder must be gone.
            QVERIFY(!QFileInfo::exists(m_store->TempFolder() + QFileInfo(dropped).fileName() + QStringLiteral(".zip")));
        } else {
            const QString document = writeDocument(QStringLiteral("doc.pdf"), "doc");
            result = inTransaction([&] { return fileWriter(no, document); });
            // The dropped document is never changed by a failed write.
            QCOMPARE(ReadFile(document), QByteArray("doc"));
        }
        // The mode is set back before the checks, because a failed check returns from the test at
        // once.
        m_tsa->SetMode(TestTsa::Mode::Normal);

        QCOMPARE(result, kTimeStampError);
        QCOMPARE(storedItems(), QStringList());
        QCOMPARE(Rows(*m_db).size(), 0);
        // Certificate failures show nothing to the user; authority failures show exactly one
        // message.
        QCOMPARE(m_ui.messages, message.isEmpty() ? QStringList() : QStringList { message });
        // The temporary TSA.pdf output must not survive a failure.
        QVERIFY(!QFileInfo::exists(m_store->TempFolder() + QStringLiteral("TSA.pdf")));
    }

    // The orchestration itself: the working items, the missing template, and a
    // changed URL reaching all three places.
    void timeStampedPdfWorkingItems()
    {
        // A zero-byte document, so the page must report "0bytes".
        const QString document = writeDocument(QStringLiteral("空.txt"), QByteArray());
        const QString temp = m_store->TempFolder();

        // A template path inside a folder that does not exist gives an empty result, a message
        // naming TSForm.pdf, and no request.
        QCOMPARE(
            CreateTimeStampedPdf(*m_store, document, m_docs + QStringLiteral("no-resources/TSForm.pdf")), QString());
        QCOMPARE(m_ui.messages, QStringList { QStringLiteral("Input file \"TSForm.pdf\" not found!") });
        QCOMPARE(m_tsa->RequestCount(), 0);
        m_ui.messages.clear();

        // With the default template the result is TSA.pdf in the store's temporary folder, and the
        // working files tsaInfo.xml, out.pdf and attached.pdf remain there.
        const QString pdf = CreateTimeStampedPdf(*m_store, document);
        QCOMPARE(pdf, temp + QStringLiteral("TSA.pdf"));
        for (const char* item : { "tsaInfo.xml", "out.pdf", "attached.pdf" })
            QVERIFY2(QFileInfo::exists(temp + QString::fromLatin1(item)), item);
        const QString page = WithoutSpaces(RunText(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") }));
        QVERIFY2(page.contains(QStringLiteral("0bytes")), qPrintable(page));
        // The page must carry the document's digest on a single "SHA256=" line, with no space
        // inside it.
        QVERIFY(
            page.contains(QStringLiteral("SHA256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")));

        // A second authority: the new URL is on the page, in tsaInfo.xml and asked for the stamp.
        TestTsa second(TestPki::Get());
        QVERIFY(second.Start());
        setTimeStamp(TestPki::Get().modernP12, QString::fromUtf8(TestPki::kPassword), second.Url());
        m_tsa->ResetCount();
        const QString again = CreateTimeStampedPdf(*m_store, document);
        // The second run writes to the same TSA.pdf path.
        QCOMPARE(again, pdf);
        // The request went only to the second authority.
        QCOMPARE(second.RequestCount(), 1);
        QCOMPARE(m_tsa->RequestCount(), 0);
        QVERIFY(
            WithoutSpaces(RunText(QStringLiteral("pdftotext"), { again, QStringLiteral("-") })).contains(second.Url()));
        QVERIFY(ReadFile(temp + QStringLiteral("tsaInfo.xml")).contains(second.Url().toUtf8()));
        second.Stop();

        // Nothing written in the clear holds the password.
        for (const char* item : { "tsaInfo.xml", "out.pdf", "attached.pdf", "TSA.pdf" })
            QVERIFY(!ReadFile(temp + QString::fromLatin1(item)).contains(QByteArray(TestPki::kPassword)));
        // The preference file may hold only the enciphered password.
        QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains(QByteArray(TestPki::kPassword)));
    }
    // With time stamping the document's own name goes into FilePath: it passes
    // the text rule and fits with its stamp's name, or nothing is written and
    // no authority is asked.
    void documentNames_data()
    {
        // Each row either expects a refusal whose text starts with the given start, or expects the
        // document to be stored under storedName.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal"); // the start of the refusal; empty: stored
        QTest::addColumn<QString>("storedName");
        // The refusal text ends with the first character that the rule rejects, as the rows below
        // append.
        const QString rule = QStringLiteral("NG:CopyTo Error: 使用できない文字が含まれています：");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("line feed") << QStringLiteral("a\nb.pdf") << rule + QLatin1Char('\n') << QString();
        QTest::newRow("control character") << QStringLiteral("a\x1b.pdf") << rule + QChar(0x1b) << QString();
        QTest::newRow("emoji") << emoji + QStringLiteral(".pdf") << rule + emoji << QString();
        // Of the two Hangul characters, only the first appears in the refusal.
        QTest::newRow("Hangul") << QStringLiteral("\uD55C\uAE00.pdf") << rule + QStringLiteral("\uD55C") << QString();
        // A wave dash U+301C is accepted but stored as U+FF5E.
        QTest::newRow("wave dash") << QStringLiteral("\u301C.pdf") << QString() << QStringLiteral("\uFF5E.pdf");
        // 80 three-byte characters make a 240-byte stem; "ts_" + 240 + ".pdf" is 247 bytes, so
        // both names fit.
        QTest::newRow("240-byte stem") << QString(80, QChar(0x3042)) + QStringLiteral(".pdf") << QString()
                                       << QString(80, QChar(0x3042)) + QStringLiteral(".pdf");
        // The document name, 254 bytes, fits by itself, but its stamp name, "ts_" + 250 + ".pdf",
        // is 257 bytes and is refused.
        QTest::newRow("too long with its stamp's name")
            << QString(250, QLatin1Char('x')) + QStringLiteral(".pdf")
            << QStringLiteral("NG:CopyTo Error: File name too long: ts_") << QString();
    }

    void documentNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, refusal);
        QFETCH(QString, storedName);
        const QByteArray content = "%PDF-1.4 " + name.toUtf8();
        const QString document = writeDocument(name, content);
        const QString no = nextNo();
        const QString result = inTransaction([&] { return fileWriter(no, document); });
        // A refused name asks nothing, writes no row and leaves no item.
        if (!refusal.isEmpty()) {
            QVERIFY2(result.startsWith(refusal), qPrintable(result));
            QCOMPARE(m_tsa->RequestCount(), 0);
            QCOMPARE(Rows(*m_db).size(), 0);
            QCOMPARE(storedItems(), QStringList());
            return;
        }
        QCOMPARE(result, QStringLiteral("OK"));
        const QVariantMap row = Rows(*m_db).first();
        // The unescaped FilePath is the stem, a backslash and the stored name, which may differ
        // from the dropped name.
        const QString filePath = UnescapeText(row.value(QStringLiteral("FilePath")).toString());
        QCOMPARE(filePath, stem(no, 10800) + QLatin1Char('\\') + storedName);
        // StoredItemPath resolves FilePath back under the base and period folders; the file found
        // there must hold the content and match the row's hash.
        const StoredPathResult stored = StoredItemPath(m_base, m_period, filePath);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        QCOMPARE(ReadFile(stored.path), content);
        QCOMPARE(TestEnv::Sha256Sum(stored.path), row.value(QStringLiteral("Hash")).toString());
        const QString dealFolder = periodFolder() + stem(no, 10800) + QLatin1Char('/');
        // The stamp name is built from the stored name, so the deal folder holds exactly these
        // two.
        QStringList expected { storedName,
            QStringLiteral("ts_") + RemoveExtension(storedName) + QStringLiteral(".pdf") };
        expected.sort();
        QCOMPARE(Listing(dealFolder), expected);
    }

    // The steps in their order: the copy, the row, the stamp inside the
    // hidden temporary folder, and last the deal folder in the period folder.
    void faultPointsMarkTheOrder()
    {
        // Records the period folder's visible and hidden items and the row count at each fault
        // point of one registration.
        const QString document = writeDocument(QStringLiteral("ordered.pdf"), "ordered");
        QStringList reached;
        // The hook given to SetHook captures nothing, so it reaches this capturing lambda through
        // a static.
        static std::function<void(const char*)> onPoint;
        onPoint = [&](const char* point) {
            // Only the writer's own points; the database has points of its own.
            if (!QByteArrayList { "snapshot.copied", "row.inserted", "stamp.made", "item.placed" }.contains(point))
                return;
            const QStringList items = storedItems();
            // Entries starting with a dot are the hidden temporary folder.
            const qsizetype hidden = std::count_if(
                items.cbegin(), items.cend(), [](const QString& n) { return n.startsWith(QLatin1Char('.')); });
            // Each record reads, for example, "row.inserted visible=0 hidden=1 rows=1".
            reached << QStringLiteral("%1 visible=%2 hidden=%3 rows=%4")
                           .arg(QString::fromLatin1(point))
                           .arg(items.size() - hidden)
                           .arg(hidden)
                           .arg(Rows(*m_db).size());
        };
        FaultPoints::SetHook([](const char* point) { onPoint(point); });
        const QString result = inTransaction([&] { return fileWriter(nextNo(), document); });
        // The hook and the static are cleared before the locals that onPoint captures by reference
        // go out of scope.
        FaultPoints::SetHook(nullptr);
        onPoint = nullptr;
        QCOMPARE(result, QStringLiteral("OK"));
        // The copy lands in the hidden folder before the row exists, the stamp is made while the
        // folder is still hidden, and only the last step makes the deal folder visible and removes
        // the hidden one.
        QCOMPARE(reached,
            (QStringList { QStringLiteral("snapshot.copied visible=0 hidden=1 rows=0"),
                QStringLiteral("row.inserted visible=0 hidden=1 rows=1"),
                QStringLiteral("stamp.made visible=0 hidden=1 rows=1"),
                QStringLiteral("item.placed visible=1 hidden=0 rows=1") }));
    }
};

// Runs the tests under a non-GUI application object.
QTEST_GUILESS_MAIN(TestTsaWriters)
#include "tst_tsawriters.moc"
