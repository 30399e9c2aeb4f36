// A registration through the window with time stamping on: the deal folder with
// the document and its signed, time-stamped PDF, and the rollback when no stamp
// can be made.
#include "app/App.h"
#include "core/FaultPoints.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "core/gui/MyTextFieldClass.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"
#include "testsupport/window/WindowFixture.h"
#include "ui/registration/MainWindow.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using TestEnv::Listing;
using TestEnv::ReadFile;
using TestEnv::WriteFile;

namespace {

const QString kDone = QStringLiteral("登録しました");
const QString kTimeStampError = QStringLiteral("NG:Failed to TimeStamp Error");
const QString kDealSuffix = QStringLiteral("_2024-03-05_AcmeTrading_1000");

} // namespace

// Runs the time-stamped registration cases through the window. The window, app, base folder and
// test rows come from the privately inherited WindowFixture. QtTest calls initTestCase once, then
// init and cleanup around each private slot.
class TestTsaRegistration : public QObject, private WindowFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void registerFile();
    void registerFolder();
    void failedStampRollsBack_data();
    void failedStampRollsBack();
    void swappedDocumentAsksNoAuthority();

private:
    void openRegistrationWindow();
    void fillInputs(const QString& document);
    void verifyStoredDeal(const QString& documentName, const QString& pdfName, QString* dealFolder);

    // Local time-stamping authority that serves the whole run. It is started in initTestCase and
    // stopped in cleanupTestCase, and init resets its mode and request count before each test.
    std::unique_ptr<TestTsa> m_tsa;
    // NSS database directory that trusts the test CA. pdfsig needs it to report a signature as
    // trusted.
    QString m_nssDb;
    // Installation passphrase under which init enciphers the certificate password for each test's
    // preferences.
    QString m_passphrase;
    const QString m_period = kPeriod;
};

void TestTsaRegistration::initTestCase()
{
    TestEnv::Isolate();
    const TestPki& pki = TestPki::Get();
    // The PKI is checked before the authority is built, because TestTsa is constructed from it.
    QVERIFY2(pki.ok, qPrintable(pki.error));
    QString error;
    m_nssDb = SignedPdf::TrustingNssDb(&error);
    QVERIFY2(!m_nssDb.isEmpty(), qPrintable(error));
    m_tsa = std::make_unique<TestTsa>(pki);
    // The authority must be running before init reads its Url into the preferences.
    QVERIFY(m_tsa->Start());

    // The certificate password is stored enciphered under the installation's passphrase.
    const InstallSecrets secrets = InstallSecrets::Load();
    QVERIFY2(secrets.ok(), qPrintable(secrets.error));
    m_passphrase = secrets.passphrase;

    newAppWithKey(QStringLiteral("tsa-registration-test-key"));
    // Capturing starts last, so cleanup's password scan only sees output from the tests, and init
    // clears it before each one.
    TestEnv::CaptureMessages();
}

void TestTsaRegistration::cleanupTestCase()
{
    TestEnv::StopCapturingMessages();
    // m_tsa is null when initTestCase returned at a failed check before creating it.
    if (m_tsa)
        m_tsa->Stop();
}

void TestTsaRegistration::init()
{
    QVERIFY(startTest());
    TestEnv::CapturedMessages().clear();
    // The password reaches the preferences only in enciphered form. An empty result means
    // enciphering failed, and the test stops there.
    const QString enciphered = EncryptWithPassphrase(m_passphrase, QString::fromUtf8(TestPki::kPassword));
    QVERIFY(!enciphered.isEmpty());
    // Sets one period covering all of 2024 and points time stamping at the local authority with
    // the test certificate.
    QVERIFY(usePrefs({ .periods = { { m_period, QStringLiteral("2024-01-01"), QStringLiteral("2024-12-31") } },
        .timeStamp = { .enable = true,
            .pfxPath = TestPki::Get().modernP12,
            .pfxPassword = enciphered,
            .tsaUrl = m_tsa->Url() } }));
    // Time stamping is switched on by the preferences alone.
    QVERIFY(m_app->tsaEnable);
    // A failed earlier test may have left the authority closed or refusing. Resetting mode and
    // count makes each test's RequestCount its own.
    m_tsa->SetMode(TestTsa::Mode::Normal);
    m_tsa->ResetCount();
}

void TestTsaRegistration::cleanup()
{
    // The certificate password is never shown, logged or written in the clear.
    const QString password = QString::fromUtf8(TestPki::kPassword);
    // Looks for the password in captured log lines, dialog messages, the status label and the raw
    // preference file.
    for (const QString& line : std::as_const(TestEnv::CapturedMessages()))
        QVERIFY2(!line.contains(password), qPrintable(line));
    for (const QString& message : std::as_const(m_ui.messages))
        QVERIFY2(!message.contains(password), qPrintable(message));
    if (m_win)
        QVERIFY(!m_win->MainStatusLabel->text().contains(password));
    // The raw bytes are searched, so an enciphered password passes and a clear one fails.
    QVERIFY(!ReadFile(XmlPrefClass::PreferenceFilePath()).contains(QByteArray(TestPki::kPassword)));

    // The checks above read m_win and the preference file, so they must run before endTest.
    endTest();
}

void TestTsaRegistration::openRegistrationWindow()
{
    openWindow();
    // Confirms the window opened on the fixture's base folder with the period from the preferences
    // selected.
    QCOMPARE(m_win->BaseFolderPath->text(), m_base);
    QCOMPARE(m_win->DealPeriodPopupMenu->currentText(), m_period);
}

void TestTsaRegistration::fillInputs(const QString& document)
{
    QVERIFY(fillValidInputs(document));
    // The drop label must show the chosen path; a true result from fillValidInputs is not enough
    // on its own.
    QVERIFY(!m_win->DropFilePathLabel->text().isEmpty());
}

// The one deal of the period: its row names the stored document inside a deal
// folder of its own, which holds that document (its digest recorded) and the
// signed PDF: structurally sound, its one signature valid over the whole file
// and trusted through the test CA, carrying the stored bytes and tsaInfo.xml.
void TestTsaRegistration::verifyStoredDeal(const QString& documentName, const QString& pdfName, QString* dealFolder)
{
    const QList<QVariantMap> stored = rows(m_period);
    // init gives every test an empty period, so exactly one row means exactly one registration.
    QCOMPARE(stored.size(), 1);
    const QString no = stored.first().value(QStringLiteral("NO")).toString();
    // NO must be exactly 14 digits, because it begins the deal folder's name.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{14}$")).match(no).hasMatch(), qPrintable(no));
    const QString stem = no + kDealSuffix;
    // The stored path is relative and escaped: stem, a backslash, then the name, for example
    // "<NO>_2024-03-05_AcmeTrading_1000\請求書 2024年3月分.pdf".
    QCOMPARE(stored.first().value(QStringLiteral("FilePath")).toString(),
        EscapeText(stem + QLatin1Char('\\') + documentName));
    QCOMPARE(storedItems(m_period), QStringList { stem });

    *dealFolder = m_base + m_period + QLatin1Char('/') + stem + QLatin1Char('/');
    // Listing is compared with the sorted pair, so the folder must hold these two items and
    // nothing else.
    QStringList expected { documentName, pdfName };
    expected.sort();
    QCOMPARE(Listing(*dealFolder), expected);
    // The digest is taken from the stored copy inside the deal folder.
    QCOMPARE(stored.first().value(QStringLiteral("Hash")).toString(), TestEnv::Sha256Sum(*dealFolder + documentName));
    // Owner-only: the deal folder and what it holds.
    QCOMPARE(TestEnv::FileMode(*dealFolder), 0700);
    for (const QString& item : expected)
        QCOMPARE(TestEnv::FileMode(*dealFolder + item), 0600);

    const QString pdf = *dealFolder + pdfName;
    // CheckAttachedDocument returns an empty string when the PDF carries the document's bytes;
    // otherwise the text explains the mismatch.
    const QString attachments
        = SignedPdf::CheckAttachedDocument(pdf, documentName, ReadFile(*dealFolder + documentName));
    QVERIFY2(attachments.isEmpty(), qPrintable(attachments));

    QByteArray out, err;
    // pdfsig must exit 0 and report exactly one signature that is valid, trusted and covers the
    // whole document.
    QCOMPARE(TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, pdf }, &out, &err), 0);
    QVERIFY2(out.contains("Signature #1") && !out.contains("Signature #2"), out.constData());
    QVERIFY2(out.contains("Signature is Valid."), out.constData());
    QVERIFY2(out.contains("Certificate is Trusted."), out.constData());
    QVERIFY2(out.contains("Total document signed"), out.constData());
}

// ---------------------------------------------------------------------------

void TestTsaRegistration::registerFile()
{
    openRegistrationWindow();
    const QString name = QStringLiteral("請求書 2024年3月分.pdf");
    QByteArray content = "%PDF-1.4 請求書 body ";
    // i*37 mod 256 with odd 37 runs through all 256 byte values, so the 4000 appended bytes check
    // that binary content survives storage.
    for (int i = 0; i < 4000; ++i)
        content.append(static_cast<char>((i * 37) % 256));
    const QString file = m_outside + name;
    QVERIFY(WriteFile(file, content));
    fillInputs(file);
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), kDone);
    // Each successful registration asks the authority exactly once.
    QCOMPARE(m_tsa->RequestCount(), 1);
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));
    QVERIFY(m_ui.dialogs.isEmpty());

    QString dealFolder;
    // The PDF is named "ts_" plus the document name; a ".pdf" document keeps its extension.
    verifyStoredDeal(name, QStringLiteral("ts_請求書 2024年3月分.pdf"), &dealFolder);
    // A failed check inside verifyStoredDeal only returns from the helper. The test has to stop
    // here itself before it uses dealFolder.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ReadFile(dealFolder + name), content);
    QCOMPARE(ReadFile(file), content); // the dropped file stays where it was

    QVERIFY(m_win->LastRegData);
    // LastRegData is set by a successful press and records the dropped path; the failure cases
    // expect it to be null.
    QCOMPARE(m_win->LastRegData->DropF, file);
}

void TestTsaRegistration::registerFolder()
{
    openRegistrationWindow();
    const QString folderName = QStringLiteral("写真 2024.05");
    const QString folder = m_outside + folderName;
    QVERIFY(WriteFile(folder + QStringLiteral("/a.jpg"), QByteArray(3000, 'a')));
    // A nested subfolder shows that the archive keeps relative paths.
    QVERIFY(WriteFile(folder + QStringLiteral("/sub/receipt.txt"), "receipt"));
    fillInputs(folder);
    // A dropped folder is shown with a trailing slash.
    QCOMPARE(m_win->DropFilePathLabel->text(), folder + QLatin1Char('/'));
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), kDone);
    QCOMPARE(m_tsa->RequestCount(), 1);
    QVERIFY2(m_ui.messages.isEmpty(), qPrintable(m_ui.messages.join(QLatin1Char('|'))));

    const QString zipName = folderName + QStringLiteral(".zip");
    QString dealFolder;
    // The folder is archived as "写真 2024.05.zip", and its PDF swaps ".zip" for ".pdf": "ts_写真
    // 2024.05.pdf".
    verifyStoredDeal(zipName, QStringLiteral("ts_写真 2024.05.pdf"), &dealFolder);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFileInfo::exists(m_app->TempFolder() + zipName)); // moved in, not copied

    QByteArray out;
    // unzip -Z1 lists the archive's entry names one per line.
    QCOMPARE(TestEnv::Run(QStringLiteral("unzip"), { QStringLiteral("-Z1"), dealFolder + zipName }, &out), 0);
    QVERIFY2(out.contains("a.jpg") && out.contains("sub/receipt.txt"), out.constData());

    // The stamped archive is found again by its digest.
    m_win->RegisterButton_Pressed();
    QCOMPARE(m_ui.dialogs, QStringList { QStringLiteral("ドロップしたフォルダは既に登録されています") });
    QCOMPARE(rows(m_period).size(), 1);
    QCOMPARE(m_tsa->RequestCount(), 1);
}

void TestTsaRegistration::failedStampRollsBack_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("mode");
    // requests is how many requests reach the authority: 0 when it is closed, 1 when it answers
    // with a refusal.
    QTest::addColumn<int>("requests");
    QTest::newRow("file, authority down") << false << int(TestTsa::Mode::Closed) << 0;
    QTest::newRow("folder, authority down") << true << int(TestTsa::Mode::Closed) << 0;
    QTest::newRow("file, authority refuses") << false << int(TestTsa::Mode::Rejection) << 1;
}

// No stamp: the window shows the store's text and rolls back; no row, no deal
// folder and no archive remain, the inputs stay, and the same press succeeds
// once the authority answers again.
void TestTsaRegistration::failedStampRollsBack()
{
    QFETCH(bool, folder);
    QFETCH(int, mode);
    QFETCH(int, requests);
    openRegistrationWindow();
    QString document;
    if (folder) {
        document = m_outside + QStringLiteral("見積 資料");
        QVERIFY(WriteFile(document + QStringLiteral("/x.txt"), "x"));
    } else {
        document = m_outside + QStringLiteral("見積書.pdf");
        QVERIFY(WriteFile(document, "estimate"));
    }
    fillInputs(document);
    const QString shown = m_win->DropFilePathLabel->text();

    // The failure mode is set only around this press and restored at once, so the retry below
    // meets a working authority.
    m_tsa->SetMode(static_cast<TestTsa::Mode>(mode));
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    m_tsa->SetMode(TestTsa::Mode::Normal);

    QCOMPARE(m_win->MainStatusLabel->text(), kTimeStampError);
    // The only message is the signing error; the status label shows the store's text.
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("SignPdf error") });
    QCOMPARE(m_tsa->RequestCount(), requests);
    QCOMPARE(rows(m_period).size(), 0);
    QCOMPARE(storedItems(m_period), QStringList());
    // For a folder, the temporary archive must be gone. For a file, the dropped original is
    // unchanged.
    if (folder)
        QVERIFY(!QFileInfo::exists(m_app->TempFolder() + QFileInfo(document).fileName() + QStringLiteral(".zip")));
    else
        QCOMPARE(ReadFile(document), QByteArray("estimate"));
    QVERIFY(!m_win->LastRegData);
    // The inputs survive the rollback, so the user can press again without re-entering them.
    QCOMPARE(m_win->DropFilePathLabel->text(), shown);
    QCOMPARE(m_win->DealingPartnerField->text(), QStringLiteral("Acme Trading"));

    // Nothing of the failed press stands in the way: no duplicate, no same-as-last refusal.
    m_tsa->ResetCount();
    m_ui.messages.clear();
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    QCOMPARE(m_win->MainStatusLabel->text(), kDone);
    QVERIFY(m_ui.dialogs.isEmpty());
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(m_tsa->RequestCount(), 1);
    QCOMPARE(rows(m_period).size(), 1);
    QCOMPARE(storedItems(m_period).size(), 1);
}

// The document is swapped for a symbolic link after the duplicate check
// copied it: nothing is stamped or stored, and the link's target is never read.
void TestTsaRegistration::swappedDocumentAsksNoAuthority()
{
    openRegistrationWindow();
    const QString file = m_outside + QStringLiteral("original.pdf");
    QVERIFY(WriteFile(file, "%PDF-1.4 original"));
    const QString target = m_outside + QStringLiteral("secret.pdf");
    QVERIFY(WriteFile(target, "%PDF-1.4 something else"));
    fillInputs(file);
    // The hook lambda captures nothing, so it reaches the paths through these statics.
    static QString swapped;
    static QString swapTarget;
    swapped = file;
    swapTarget = target;
    // At the "registration.checked" point the document is deleted and replaced by a link to
    // target. The link is made only if the removal succeeded.
    FaultPoints::SetHook([](const char* point) {
        if (QByteArray(point) == "registration.checked" && QFile::remove(swapped))
            QFile::link(swapTarget, swapped);
    });
    QTest::mouseClick(m_win->RegisterButton, Qt::LeftButton);
    // The hook is cleared before any check, because a failing check returns early and would leave
    // it set for later tests.
    FaultPoints::SetHook(nullptr);
    // Confirms the swap really happened; without it the checks below would prove nothing.
    QVERIFY(QFileInfo(file).isSymLink());
    QCOMPARE(m_win->MainStatusLabel->text(),
        QStringLiteral("NG:CopyTo Error: the document changed during registration: ") + file);
    QCOMPARE(m_tsa->RequestCount(), 0);
    QCOMPARE(rows(m_period).size(), 0);
    QCOMPARE(storedItems(m_period), QStringList());
    QVERIFY(!m_win->LastRegData);
}

// The moc include is needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestTsaRegistration)
#include "tst_tsaregistration.moc"
