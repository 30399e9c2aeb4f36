#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// Test PKI, made with the `openssl` command in a temporary folder the first time
// it is asked for (once per test process):
//   ca.pem / ca.key          CA "O=テスト認証局株式会社, CN=テスト認証局 ルートCA"
//   signer.pem / signer.key  signer "O=テスト商事株式会社, CN=山田 太郎", issued by the CA
//   tsa.pem / tsa.key        time-stamp authority, extendedKeyUsage critical timeStamping
//   signer.p12               signer + key + CA, AES-256 (password kPassword)
//   signer-legacy.p12        the same with PBE-SHA1-3DES / RC2 (openssl -legacy)
//   signer-empty.p12         the same with an empty password
struct TestPki {
    static constexpr const char* kPassword = "p@ss-ワード-123";

    bool ok = false;
    QString error; // why making it failed
    QString dir;
    QString caPem, caKey;
    QString signerPem, signerKey;
    QString tsaPem, tsaKey;
    QString modernP12, legacyP12, emptyP12;

    // The process-wide PKI (made on first call). Check `ok` / QVERIFY2(pki.ok, qPrintable(pki.error)).
    static const TestPki& Get();
};

// RFC 3161 time-stamp authority on 127.0.0.1 (port chosen by the system), on a
// thread of its own so the signing code under test can block on it. Answers
// every POST with a time-stamp response signed by the test PKI's TSA certificate.
//
//   TestTsa tsa(TestPki::Get());
//   QVERIFY(tsa.Start());
//   ... sign with tsa.Url() ...
//   QCOMPARE(tsa.RequestCount(), 1);
class TestTsa {
public:
    enum class Mode {
        Normal, // status granted, correct token
        HttpError, // HTTP 500, no body
        Rejection, // HTTP 200, PKIStatus rejection
        WrongImprint, // granted, but the token stamps another digest
        WrongNonce, // granted, but the token carries another nonce
        Closed, // the port does not listen (connection refused)
        Redirect // HTTP 307 to the location set with SetRedirect, once; then Normal again
    };

    explicit TestTsa(const TestPki& pki);
    ~TestTsa();
    TestTsa(const TestTsa&) = delete;
    TestTsa& operator=(const TestTsa&) = delete;

    bool Start();
    void Stop();
    // "http://127.0.0.1:<port>/tsa"; still the same after SetMode(Mode::Closed).
    QString Url() const;
    quint16 Port() const { return m_port; }

    // Mode::Closed closes the listening socket; any other mode (re)opens it on the same port.
    void SetMode(Mode mode);
    Mode CurrentMode() const { return m_mode.load(); }
    // Location for Mode::Redirect (any URL, e.g. another scheme to check that it is refused).
    void SetRedirect(const QByteArray& location);

    // HTTP requests received (any method, any answer) since Start or ResetCount.
    int RequestCount() const { return m_requests.load(); }
    void ResetCount() { m_requests = 0; }
    // Body of the last request (the DER TimeStampReq) and its Content-Type header.
    QByteArray LastRequestBody() const;
    QByteArray LastContentType() const;
    // The Authorization header of the last request (empty when none was sent).
    QByteArray LastAuthorization() const;

private:
    bool listen();
    void closeListener();
    void serve();
    void handle(int fd);
    QByteArray answer(const QByteArray& request, QByteArray* status);

    const TestPki& m_pki;
    std::atomic<Mode> m_mode { Mode::Normal };
    std::atomic<int> m_requests { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_listenFd { -1 };
    quint16 m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::mutex m_fdMutex; // held by the server thread while it polls the listening socket
    QByteArray m_lastBody, m_lastContentType, m_lastAuthorization, m_redirect;
    struct Signer;
    std::unique_ptr<Signer> m_signer;
};

// Helpers for checking a signed PDF.
namespace SignedPdf {
// The DER CMS from the last /Contents of a signature dictionary (hex decoded,
// trailing zero padding removed) and the concatenated bytes of its /ByteRange.
bool Extract(const QString& pdfPath, QByteArray* cmsDer, QByteArray* signedBytes, QString* error);
// An NSS database trusting the test PKI's CA, for `pdfsig -nssdir`; made once
// per process beside the PKI. Answers "sql:<folder>", or the empty text with *error set.
QString TrustingNssDb(QString* error);
// The number that `pdfdetach -list` gives the attachment of this name ("0" when none has it).
QString AttachmentNumber(const QString& list, const QString& name);
// Checks a PDF that carries a stored document: `qpdf --check` passes, `pdfdetach`
// lists two embedded files, documentName and "tsaInfo.xml", and the attachment
// documentName holds exactly documentBytes. Empty when all of it holds, else what
// does not, with the tools' output; *list (when given) gets the listing.
QString CheckAttachedDocument(
    const QString& pdf, const QString& documentName, const QByteArray& documentBytes, QString* list = nullptr);
// Verifies the signature of the PDF with `openssl cms -verify` over the bytes of
// its /ByteRange, trusting the test PKI's CA. Empty when it verifies, else why
// not; *printed (when given) gets `openssl cms -cmsout -print` of the signature.
QString VerifyCms(const QString& pdfPath, QByteArray* printed = nullptr);
// True when `pdffonts` lists at least two fonts (the template's and the stamp
// text's) and every one is an embedded subset of the Japanese gothic font;
// otherwise *report holds the listing.
bool HasEmbeddedJapaneseFonts(const QString& pdfPath, QString* report);
} // namespace SignedPdf
