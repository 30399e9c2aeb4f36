#include "testsupport/tsa/TsaTestSupport.h"

#include "store/DocumentStore.h"
#include "store/tsa/PdfSigner.h"
#include "store/tsa/SigningCert.h"
#include "store/tsa/SigningOptions.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <podofo/podofo.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QStringList g_debugLines;
QtMessageHandler g_previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    if (type == QtDebugMsg)
        g_debugLines << msg;
    if (g_previousHandler)
        g_previousHandler(type, ctx, msg);
}

using TestEnv::ReadFile;
using TestEnv::WriteFile;

// A one-page PDF with a line of text, written by PoDoFo.
bool makePdf(const QString& path)
{
    try {
        PoDoFo::PdfMemDocument doc;
        PoDoFo::PdfPage* page = doc.CreatePage(PoDoFo::PdfPage::CreateStandardPageSize(PoDoFo::ePdfPageSize_A4));
        PoDoFo::PdfPainter painter;
        painter.SetPage(page);
        PoDoFo::PdfFont* font = doc.CreateFont("Helvetica");
        font->SetFontSize(14.0f);
        painter.SetFont(font);
        painter.DrawText(56.0, 760.0, "Kestrovan signing test");
        painter.FinishPage();
        doc.Write(path.toLocal8Bit().constData());
        return true;
    } catch (const PoDoFo::PdfError&) {
        return false;
    }
}

// Whether something accepts TCP connections on 127.0.0.1:port (the probe counts as one).
bool listening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class TestStore : public DocumentStore { };

// The unsigned attribute id-aa-timeStampToken and the signature value of the
// first signer of a DER CMS.
bool tokenOf(const QByteArray& cmsDer, QByteArray* tokenDer, QByteArray* signatureValue)
{
    const auto* p = reinterpret_cast<const unsigned char*>(cmsDer.constData());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size()));
    if (!cms)
        return false;
    bool ok = false;
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (sk_CMS_SignerInfo_num(infos) == 1) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
        ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
        *signatureValue
            = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)), ASN1_STRING_length(sig));
        const int idx = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
        if (idx >= 0) {
            ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, idx), 0);
            if (t && t->type == V_ASN1_SEQUENCE) {
                *tokenDer
                    = QByteArray(reinterpret_cast<const char*>(t->value.sequence->data), t->value.sequence->length);
                ok = true;
            }
        }
    }
    CMS_ContentInfo_free(cms);
    return ok;
}

} // namespace

class TestSigning : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void loadPfx_data();
    void loadPfx();
    void loadPfxCertificate();
    void certificateTexts();
    void signingOptionsPaths();

    void signAndVerify();
    void signWithOptionsKit();
    void signSourceVariants_data();
    void signSourceVariants();
    void repeatedChainCertificates();
    void signatureTooLarge();
    void credentialsOnlyWithUserName_data();
    void credentialsOnlyWithUserName();

    void authorityFailures_data();
    void authorityFailures();
    void redirects_data();
    void redirects();
    void httpsKeepsCertificateCheck();
    void refusedUrls_data();
    void refusedUrls();
    void unreadableSource();
    void certificateNotLoaded();

private:
    QString m_work;
    QString m_pdf;
    QString m_nssDb; // "sql:<folder>", trusting the test CA
    std::unique_ptr<TestTsa> m_tsa;
    std::unique_ptr<TestStore> m_store;
    FakeUiServices m_ui;
};

void TestSigning::initTestCase()
{
    TestEnv::Isolate();
    const TestPki& pki = TestPki::Get();
    QVERIFY2(pki.ok, qPrintable(pki.error));

    m_work = TestEnv::Root() + QStringLiteral("/signing");
    QVERIFY(QDir().mkpath(m_work));
    m_pdf = m_work + QStringLiteral("/source.pdf");
    QVERIFY(makePdf(m_pdf));
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"), { QStringLiteral("--check"), m_pdf }), 0);

    QString error;
    m_nssDb = SignedPdf::TrustingNssDb(&error);
    QVERIFY2(!m_nssDb.isEmpty(), qPrintable(error));

    m_tsa = std::make_unique<TestTsa>(pki);
    QVERIFY(m_tsa->Start());
    m_store = std::make_unique<TestStore>();
    m_store->SetUi(&m_ui);
    g_previousHandler = qInstallMessageHandler(captureMessages);
}

void TestSigning::init()
{
    m_tsa->SetMode(TestTsa::Mode::Normal);
    m_tsa->ResetCount();
    m_ui.messages.clear();
    g_debugLines.clear();
}

void TestSigning::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    if (m_tsa)
        m_tsa->Stop();
}

void TestSigning::loadPfx_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("loads");

    const TestPki& pki = TestPki::Get();
    const QString pass = QString::fromUtf8(TestPki::kPassword);
    QTest::newRow("modern AES") << pki.modernP12 << pass << true;
    QTest::newRow("legacy 3DES/RC2") << pki.legacyP12 << pass << true;
    QTest::newRow("empty password") << pki.emptyP12 << QString() << true;
    QTest::newRow("wrong password") << pki.modernP12 << QStringLiteral("wrong-パスワード") << false;
    QTest::newRow("password for empty file") << pki.emptyP12 << pass << false;
    QTest::newRow("missing file") << pki.dir + QStringLiteral("/missing.p12") << pass << false;
    QTest::newRow("not PKCS#12") << pki.caPem << pass << false;
    QTest::newRow("no path") << QString() << pass << false;
}

void TestSigning::loadPfx()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(bool, loads);

    SigningCert cert;
    const bool ok = cert.LoadPfxFile(file, password);
    QCOMPARE(ok, loads);
    QCOMPARE(cert.IsLoaded(), loads);
    if (loads) {
        QVERIFY(cert.LastErrorText().isEmpty());
        QCOMPARE(cert.IssuerO(), QStringLiteral("テスト認証局株式会社"));
        QCOMPARE(cert.SubjectName(), QStringLiteral("山田 太郎"));
        QVERIFY(cert.PrivateKey());
        QCOMPARE(sk_X509_num(cert.Chain()), 1);
    } else {
        QVERIFY(!cert.LastErrorText().isEmpty());
        QVERIFY(cert.IssuerO().isEmpty());
        QVERIFY(cert.ExportCertXml().isEmpty());
        if (!password.isEmpty())
            QVERIFY2(!cert.LastErrorText().contains(password), qPrintable(cert.LastErrorText()));
        QVERIFY(!cert.LastErrorText().contains(QString::fromUtf8(TestPki::kPassword)));
    }
}

void TestSigning::loadPfxCertificate()
{
    const TestPki& pki = TestPki::Get();
    const QString pass = QString::fromUtf8(TestPki::kPassword);

    auto cert = m_store->LoadPfxCertificate(pki.modernP12, pass);
    QVERIFY(cert);
    QVERIFY(g_debugLines.isEmpty());

    QVERIFY(!m_store->LoadPfxCertificate(QString(), pass));
    QVERIFY(g_debugLines.isEmpty()); // no file item: nothing written

    QVERIFY(!m_store->LoadPfxCertificate(pki.modernP12, QStringLiteral("not-it")));
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY(!g_debugLines.first().contains(QStringLiteral("not-it")));
    QVERIFY(m_ui.messages.isEmpty());
}

void TestSigning::certificateTexts()
{
    const TestPki& pki = TestPki::Get();
    SigningCert cert;
    QVERIFY(cert.LoadPfxFile(pki.modernP12, QString::fromUtf8(TestPki::kPassword)));

    // The XML rendering: a root whose first child holds the certificate, DER included.
    QXmlStreamReader xml(cert.ExportCertXml());
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("X509"));
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("Certificate"));
    QString der, issuerO;
    while (xml.readNextStartElement()) {
        if (xml.name() == QStringLiteral("Der"))
            der = xml.readElementText();
        else if (xml.name() == QStringLiteral("IssuerO"))
            issuerO = xml.readElementText();
        else
            xml.skipCurrentElement();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(issuerO, QStringLiteral("テスト認証局株式会社"));

    QByteArray expectedDer;
    QCOMPARE(TestEnv::Run(QStringLiteral("openssl"),
                 { QStringLiteral("x509"), QStringLiteral("-in"), pki.signerPem, QStringLiteral("-outform"),
                     QStringLiteral("DER") },
                 &expectedDer),
        0);
    QCOMPARE(QByteArray::fromBase64(der.toLatin1()), expectedDer);

    // Copies share the loaded objects and outlive the original.
    SigningCert copy;
    {
        SigningCert original;
        QVERIFY(original.LoadPfxFile(pki.emptyP12, QString()));
        copy = original;
    }
    QVERIFY(copy.IsLoaded());
    QCOMPARE(copy.IssuerO(), QStringLiteral("テスト認証局株式会社"));
}

void TestSigning::signingOptionsPaths()
{
    SigningOptions o;
    o.UpdateInt(QStringLiteral("signingTime"), 1);
    o.UpdateBool(QStringLiteral("timestampToken.enabled"), true);
    o.UpdateString(QStringLiteral("timestampToken.tsaUrl"), QStringLiteral("http://x/"));
    o.UpdateString(QStringLiteral("appearance.x"), QStringLiteral("125.0"));
    o.UpdateString(QStringLiteral("appearance.text[15]"), QStringLiteral("current_dt"));

    const QJsonObject root = o.Json();
    QCOMPARE(root.value(QStringLiteral("signingTime")).toInt(), 1);
    QCOMPARE(root.value(QStringLiteral("timestampToken")).toObject().value(QStringLiteral("tsaUrl")).toString(),
        QStringLiteral("http://x/"));
    const QJsonArray text = root.value(QStringLiteral("appearance")).toObject().value(QStringLiteral("text")).toArray();
    QCOMPARE(text.size(), 16);
    QCOMPARE(text.at(15).toString(), QStringLiteral("current_dt"));
    QVERIFY(text.at(0).isNull());

    QCOMPARE(o.DoubleOf(QStringLiteral("appearance.x")), 125.0);
    QCOMPARE(o.IntOf(QStringLiteral("appearance.x")), 125);
    QVERIFY(o.BoolOf(QStringLiteral("timestampToken.enabled")));
    QVERIFY(!o.Has(QStringLiteral("timestampToken.tsaUsername")));
    QVERIFY(!o.Has(QStringLiteral("appearance.text[3]")));
    QCOMPARE(o.StringOf(QStringLiteral("appearance.text[15]")), QStringLiteral("current_dt"));
    QCOMPARE(o.IntOf(QStringLiteral("page"), 7), 7);

    // A later update replaces a value and keeps its siblings.
    o.UpdateString(QStringLiteral("timestampToken.tsaUrl"), QStringLiteral("https://y/"));
    QCOMPARE(o.StringOf(QStringLiteral("timestampToken.tsaUrl")), QStringLiteral("https://y/"));
    QVERIFY(o.BoolOf(QStringLiteral("timestampToken.enabled")));
}

void TestSigning::signAndVerify()
{
    const TestPki& pki = TestPki::Get();
    auto cert = m_store->LoadPfxCertificate(pki.modernP12, QString::fromUtf8(TestPki::kPassword));
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/TSA.pdf");
    QVERIFY(WriteFile(out, "stale")); // written over

    QVERIFY(m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), QString(), QString(), out));
    QCOMPARE(g_debugLines,
        QStringList { QStringLiteral(
            "The PDF has been successfully cryptographically signed with TSA timestamp and long-term validation.") });
    QVERIFY(m_ui.messages.isEmpty());
    QCOMPARE(m_tsa->RequestCount(), 1);
    QCOMPARE(m_tsa->LastContentType(), QByteArray("application/timestamp-query"));
    QVERIFY(m_tsa->LastAuthorization().isEmpty());

    // An incremental update: the original bytes are kept unchanged at the start.
    const QByteArray original = ReadFile(m_pdf);
    const QByteArray signedPdf = ReadFile(out);
    QVERIFY(signedPdf.startsWith(original));
    QVERIFY(signedPdf.contains("/Adobe.PPKLite"));
    QVERIFY(signedPdf.contains("/adbe.pkcs7.detached"));

    QByteArray qpdfOut, qpdfErr;
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"), { QStringLiteral("--check"), out }, &qpdfOut, &qpdfErr), 0);

    // The test certificates carry no AIA/OCSP address, so pdfsig stays offline
    // (its -no-ocsp switch breaks the certificate check in this poppler version).
    QByteArray sigOut, sigErr;
    QCOMPARE(TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, out }, &sigOut, &sigErr), 0);
    QVERIFY2(sigOut.contains("Signature is Valid."), sigOut.constData());
    QVERIFY2(sigOut.contains("Certificate is Trusted."), sigOut.constData());
    QVERIFY2(sigOut.contains("Total document signed"), sigOut.constData());
    QVERIFY2(sigOut.contains("adbe.pkcs7.detached"), sigOut.constData());

    // The visible signature: a widget on page 1 at x 125, y 179.
    QByteArray json;
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"),
                 { QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), out }, &json),
        0);
    QVERIFY2(json.contains("\"pageposfrom1\": 1"), json.constData());
    const auto widget = QRegularExpression(QStringLiteral("\"annotation\": \\{[^}]*\"object\": \"(\\d+) 0 R\""))
                            .match(QString::fromUtf8(json));
    QVERIFY2(widget.hasMatch(), json.constData());
    QByteArray widgetDict;
    QCOMPARE(TestEnv::Run(
                 QStringLiteral("qpdf"), { QStringLiteral("--show-object=") + widget.captured(1), out }, &widgetDict),
        0);
    QVERIFY2(QRegularExpression(QStringLiteral("/Rect \\[ 125(\\.0+)? 179(\\.0+)? 375(\\.0+)? 239(\\.0+)? \\]"))
                 .match(QString::fromLatin1(widgetDict))
                 .hasMatch(),
        widgetDict.constData());
    QVERIFY2(widgetDict.contains("/AP"), widgetDict.constData());
    QByteArray fonts;
    TestEnv::Run(QStringLiteral("pdffonts"), { out }, &fonts);
    QVERIFY2(fonts.contains("IPAexGothic"), fonts.constData());

    // The CMS, verified by openssl against the bytes of the ByteRange.
    QByteArray cmsDer, signedBytes;
    QString error;
    QVERIFY2(SignedPdf::Extract(out, &cmsDer, &signedBytes, &error), qPrintable(error));
    QCOMPARE(signedBytes.size() + (signedPdf.size() - signedBytes.size()), signedPdf.size());
    QByteArray print;
    const QString verified = SignedPdf::VerifyCms(out, &print);
    QVERIFY2(verified.isEmpty(), qPrintable(verified));
    QVERIFY2(print.contains("signingTime"), print.constData());
    QVERIFY2(print.contains("id-smime-aa-signingCertificateV2"), print.constData());
    QVERIFY2(print.contains("id-smime-aa-timeStampToken"), print.constData());

    // The token stamps the SHA-256 of the signature value and chains to the test CA.
    QByteArray tokenDer, signatureValue;
    QVERIFY(tokenOf(cmsDer, &tokenDer, &signatureValue));
    const QString tokenFile = m_work + QStringLiteral("/token.der");
    QVERIFY(WriteFile(tokenFile, tokenDer));
    const QString digest
        = QString::fromLatin1(QCryptographicHash::hash(signatureValue, QCryptographicHash::Sha256).toHex());
    QByteArray tsOut, tsErr;
    QCOMPARE(TestEnv::Run(QStringLiteral("openssl"),
                 { QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-digest"), digest,
                     QStringLiteral("-in"), tokenFile, QStringLiteral("-token_in"), QStringLiteral("-CAfile"),
                     pki.caPem, QStringLiteral("-untrusted"), pki.tsaPem },
                 &tsOut, &tsErr),
        0);
    QVERIFY2(tsOut.contains("Verification: OK"), QByteArray(tsOut + tsErr).constData());

    // A token over any other digest does not verify.
    QString otherDigest = digest;
    otherDigest[0] = otherDigest[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QVERIFY(TestEnv::Run(QStringLiteral("openssl"),
                { QStringLiteral("ts"), QStringLiteral("-verify"), QStringLiteral("-digest"), otherDigest,
                    QStringLiteral("-in"), tokenFile, QStringLiteral("-token_in"), QStringLiteral("-CAfile"), pki.caPem,
                    QStringLiteral("-untrusted"), pki.tsaPem })
        != 0);

    // A changed byte inside the signed range breaks the signature.
    QByteArray tampered = signedPdf;
    const qsizetype at = tampered.indexOf("Kestrovan signing test");
    if (at >= 0) {
        tampered[at] = 'k';
        const QString tamperedFile = m_work + QStringLiteral("/tampered.pdf");
        QVERIFY(WriteFile(tamperedFile, tampered));
        QByteArray badOut;
        TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, tamperedFile }, &badOut);
        QVERIFY2(!badOut.contains("Signature is Valid."), badOut.constData());
    }
}

void TestSigning::signWithOptionsKit()
{
    // The kit on its own, with the legacy file, and a second signing of an already signed PDF.
    const TestPki& pki = TestPki::Get();
    SigningCert cert;
    QVERIFY(cert.LoadPfxFile(pki.legacyP12, QString::fromUtf8(TestPki::kPassword)));

    SigningOptions o;
    o.UpdateInt(QStringLiteral("signingCertificateV2"), 1);
    o.UpdateInt(QStringLiteral("signingTime"), 1);
    o.UpdateBool(QStringLiteral("timestampToken.enabled"), true);
    o.UpdateString(QStringLiteral("timestampToken.tsaUrl"), m_tsa->Url());
    o.UpdateBool(QStringLiteral("timestampToken.requestTsaCert"), true);
    o.UpdateInt(QStringLiteral("page"), 1);
    o.UpdateString(QStringLiteral("appearance.text[15]"), QStringLiteral("current_dt"));

    const QString first = m_work + QStringLiteral("/kit1.pdf");
    const QString second = m_work + QStringLiteral("/kit2.pdf");
    {
        PdfSigner pdf;
        QVERIFY2(pdf.LoadFile(m_pdf), qPrintable(pdf.LastErrorText()));
        QVERIFY(pdf.SetSigningCert(cert));
        QVERIFY2(pdf.SignPdf(o, first), qPrintable(pdf.LastErrorText()));
    }
    {
        PdfSigner pdf;
        QVERIFY2(pdf.LoadFile(first), qPrintable(pdf.LastErrorText()));
        QVERIFY(pdf.SetSigningCert(cert));
        QVERIFY2(pdf.SignPdf(o, second), qPrintable(pdf.LastErrorText()));
    }
    QCOMPARE(m_tsa->RequestCount(), 2);
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"), { QStringLiteral("--check"), second }), 0);
    QByteArray sigOut;
    TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, second }, &sigOut);
    QCOMPARE(sigOut.count("Signature is Valid."), 2);
    QVERIFY2(sigOut.contains("Total document signed"), sigOut.constData());
}

void TestSigning::signSourceVariants_data()
{
    // qpdf rewrites the source PDF in forms that an incremental update must keep intact.
    QTest::addColumn<QStringList>("qpdfArgs");
    QTest::newRow("object and xref streams") << QStringList { QStringLiteral("--object-streams=generate") };
    QTest::newRow("linearized") << QStringList { QStringLiteral("--linearize") };
    QTest::newRow("uncompressed, QDF") << QStringList { QStringLiteral("--qdf") };
}

void TestSigning::signSourceVariants()
{
    QFETCH(QStringList, qpdfArgs);
    const QString src = m_work + QStringLiteral("/variant.pdf");
    const QString out = m_work + QStringLiteral("/variant-signed.pdf");
    QFile::remove(src);
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"), qpdfArgs + QStringList { m_pdf, src }), 0);

    auto cert = m_store->LoadPfxCertificate(TestPki::Get().emptyP12, QString());
    QVERIFY(cert);
    const bool signedOk = m_store->SignPdfWithTSA(*cert, src, m_tsa->Url(), QString(), QString(), out);
    // Either a fully valid signed file or a failure with nothing written.
    if (!signedOk) {
        QVERIFY(!QFile::exists(out));
        QFAIL(qPrintable(g_debugLines.join(QLatin1Char('\n'))));
    }
    QByteArray check;
    QCOMPARE(TestEnv::Run(QStringLiteral("qpdf"), { QStringLiteral("--check"), out }, &check, &check), 0);
    QByteArray sigOut;
    TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, out }, &sigOut);
    QVERIFY2(sigOut.contains("Signature is Valid."), sigOut.constData());
    QVERIFY2(sigOut.contains("Total document signed"), sigOut.constData());
    QVERIFY(ReadFile(out).startsWith(ReadFile(src)));
}

void TestSigning::repeatedChainCertificates()
{
    // A PKCS#12 file that lists the CA twice and the signer again among its certificates.
    const TestPki& pki = TestPki::Get();
    const QString extra = m_work + QStringLiteral("/extra.pem");
    const QString p12 = m_work + QStringLiteral("/repeated.p12");
    QVERIFY(WriteFile(extra, ReadFile(pki.caPem) + ReadFile(pki.caPem) + ReadFile(pki.signerPem)));
    QCOMPARE(TestEnv::Run(QStringLiteral("openssl"),
                 { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), pki.signerKey,
                     QStringLiteral("-in"), pki.signerPem, QStringLiteral("-certfile"), extra,
                     QStringLiteral("-passout"), QStringLiteral("pass:"), QStringLiteral("-out"), p12 }),
        0);
    auto cert = m_store->LoadPfxCertificate(p12, QString());
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/repeated.pdf");
    QVERIFY(m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), QString(), QString(), out));
    QByteArray sigOut;
    TestEnv::Run(QStringLiteral("pdfsig"), { QStringLiteral("-nssdir"), m_nssDb, out }, &sigOut);
    QVERIFY2(sigOut.contains("Signature is Valid."), sigOut.constData());
    QVERIFY2(sigOut.contains("Certificate is Trusted."), sigOut.constData());
}

void TestSigning::signatureTooLarge()
{
    // A certificate of about 40 KB cannot fit the space reserved in the PDF:
    // the signing fails instead of writing a cut signature.
    const QString key = m_work + QStringLiteral("/big.key");
    const QString pem = m_work + QStringLiteral("/big.pem");
    const QString p12 = m_work + QStringLiteral("/big.p12");
    QCOMPARE(TestEnv::Run(QStringLiteral("openssl"),
                 { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), pem, QStringLiteral("-days"),
                     QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=big"),
                     QStringLiteral("-addext"), QStringLiteral("nsComment=") + QString(40000, QLatin1Char('A')) }),
        0);
    QCOMPARE(
        TestEnv::Run(QStringLiteral("openssl"),
            { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), key, QStringLiteral("-in"),
                pem, QStringLiteral("-passout"), QStringLiteral("pass:"), QStringLiteral("-out"), p12 }),
        0);
    auto cert = m_store->LoadPfxCertificate(p12, QString());
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/big-signed.pdf");
    QVERIFY(!m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), QString(), QString(), out));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("SignPdf error") });
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY2(g_debugLines.first().contains(QStringLiteral("does not fit")), qPrintable(g_debugLines.first()));
}

void TestSigning::credentialsOnlyWithUserName_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("no user name") << QString() << QStringLiteral("ignored") << QByteArray();
    QTest::newRow("user and password") << QStringLiteral("alice") << QStringLiteral("s3cret")
                                       << QByteArray("Basic " + QByteArray("alice:s3cret").toBase64());
    QTest::newRow("user, empty password")
        << QStringLiteral("bob") << QString() << QByteArray("Basic " + QByteArray("bob:").toBase64());
}

void TestSigning::credentialsOnlyWithUserName()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, authorization);
    auto cert = m_store->LoadPfxCertificate(TestPki::Get().emptyP12, QString());
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/auth.pdf");
    QVERIFY(m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), user, password, out));
    QCOMPARE(m_tsa->RequestCount(), 1);
    QCOMPARE(m_tsa->LastAuthorization(), authorization);
    for (const QString& line : std::as_const(g_debugLines))
        QVERIFY(password.isEmpty() || !line.contains(password));
}

void TestSigning::authorityFailures_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("reason");
    QTest::newRow("authority down") << int(TestTsa::Mode::Closed) << 0 << QStringLiteral("could not be reached");
    QTest::newRow("HTTP 500") << int(TestTsa::Mode::HttpError) << 1 << QStringLiteral("HTTP 500");
    QTest::newRow("rejection") << int(TestTsa::Mode::Rejection) << 1 << QStringLiteral("rejection");
    QTest::newRow("wrong imprint") << int(TestTsa::Mode::WrongImprint) << 1 << QStringLiteral("does not match");
    QTest::newRow("wrong nonce") << int(TestTsa::Mode::WrongNonce) << 1 << QStringLiteral("does not match");
}

void TestSigning::authorityFailures()
{
    QFETCH(int, mode);
    QFETCH(int, requests);
    QFETCH(QString, reason);

    auto cert = m_store->LoadPfxCertificate(TestPki::Get().modernP12, QString::fromUtf8(TestPki::kPassword));
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/failed.pdf");
    QVERIFY(WriteFile(out, "stale result"));
    m_tsa->SetMode(static_cast<TestTsa::Mode>(mode));

    QVERIFY(!m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), QString(), QString(), out));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(m_tsa->RequestCount(), requests);
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("SignPdf error") });
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY2(g_debugLines.first().contains(reason), qPrintable(g_debugLines.first()));
    QVERIFY(!g_debugLines.first().contains(QString::fromUtf8(TestPki::kPassword)));
}

void TestSigning::redirects_data()
{
    QTest::addColumn<QString>("location"); // %1 is the authority's port
    QTest::addColumn<bool>("signs");
    QTest::addColumn<int>("requests");
    QTest::newRow("http to http") << QStringLiteral("http://127.0.0.1:%1/other") << true << 2;
    QTest::newRow("http to ftp") << QStringLiteral("ftp://127.0.0.1:%1/tsa") << false << 1;
    QTest::newRow("http to file") << QStringLiteral("file:///etc/hostname") << false << 1;
}

void TestSigning::redirects()
{
    QFETCH(QString, location);
    QFETCH(bool, signs);
    QFETCH(int, requests);
    auto cert = m_store->LoadPfxCertificate(TestPki::Get().emptyP12, QString());
    QVERIFY(cert);
    m_tsa->SetRedirect(QString(location).replace(QStringLiteral("%1"), QString::number(m_tsa->Port())).toUtf8());
    m_tsa->SetMode(TestTsa::Mode::Redirect);
    const QString out = m_work + QStringLiteral("/redirected.pdf");
    QCOMPARE(m_store->SignPdfWithTSA(*cert, m_pdf, m_tsa->Url(), QString(), QString(), out), signs);
    QCOMPARE(QFile::exists(out), signs);
    QCOMPARE(m_tsa->RequestCount(), requests);
    QCOMPARE(m_ui.messages.isEmpty(), signs);
}

void TestSigning::httpsKeepsCertificateCheck()
{
    // A TLS server on 127.0.0.1 whose certificate no system authority vouches for:
    // the request must not go through.
    const TestPki& pki = TestPki::Get();
    quint16 port = 0;
    {
        // A free loopback port: the test authority's own, with it closed for the moment.
        TestTsa probe(pki);
        QVERIFY(probe.Start());
        port = probe.Port();
        probe.Stop();
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral("openssl"),
        { QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
            QStringLiteral("-cert"), pki.tsaPem, QStringLiteral("-key"), pki.tsaKey, QStringLiteral("-www") });
    QVERIFY(server.waitForStarted());
    const auto stopServer = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(listening(port) || server.state() != QProcess::Running, 10000);
    QCOMPARE(server.state(), QProcess::Running);

    auto cert = m_store->LoadPfxCertificate(pki.emptyP12, QString());
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/https.pdf");
    QVERIFY(!m_store->SignPdfWithTSA(
        *cert, m_pdf, QStringLiteral("https://127.0.0.1:%1/tsa").arg(port), QString(), QString(), out));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY2(g_debugLines.first().contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
        qPrintable(g_debugLines.first()));
}

void TestSigning::refusedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << QString();
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/tsa");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/tsa");
}

void TestSigning::refusedUrls()
{
    QFETCH(QString, url);
    auto cert = m_store->LoadPfxCertificate(TestPki::Get().emptyP12, QString());
    QVERIFY(cert);
    const QString out = m_work + QStringLiteral("/refused.pdf");
    QVERIFY(!m_store->SignPdfWithTSA(*cert, m_pdf, url, QString(), QString(), out));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(m_tsa->RequestCount(), 0);
    QCOMPARE(m_ui.messages, QStringList { QStringLiteral("SignPdf error") });
}

void TestSigning::unreadableSource()
{
    auto cert = m_store->LoadPfxCertificate(TestPki::Get().emptyP12, QString());
    QVERIFY(cert);
    const QString notPdf = m_work + QStringLiteral("/not.pdf");
    QVERIFY(WriteFile(notPdf, "this is not a PDF"));
    const QString out = m_work + QStringLiteral("/never.pdf");
    for (const QString& src : QStringList { notPdf, m_work + QStringLiteral("/missing.pdf") }) {
        g_debugLines.clear();
        QVERIFY(!m_store->SignPdfWithTSA(*cert, src, m_tsa->Url(), QString(), QString(), out));
        QCOMPARE(g_debugLines.size(), 1);
    }
    QVERIFY(!QFile::exists(out));
    QVERIFY(m_ui.messages.isEmpty()); // only a failed signing shows a message
    QCOMPARE(m_tsa->RequestCount(), 0);
}

void TestSigning::certificateNotLoaded()
{
    const QString out = m_work + QStringLiteral("/never.pdf");
    SigningCert empty;
    QVERIFY(!m_store->SignPdfWithTSA(empty, m_pdf, m_tsa->Url(), QString(), QString(), out));
    QCOMPARE(g_debugLines.size(), 1);
    QVERIFY(m_ui.messages.isEmpty());
    QVERIFY(!QFile::exists(out));
    QCOMPARE(m_tsa->RequestCount(), 0);
}

QTEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
