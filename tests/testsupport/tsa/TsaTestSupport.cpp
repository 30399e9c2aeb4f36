/*
 * Builds a throwaway PKI with the openssl command, runs an RFC 3161 time-stamp server on a
 * loopback socket, and checks signed PDFs with external tools. TestPki::Get makes the PKI once per
 * process. TestTsa::Start loads the TSA certificate, key and CA from it and opens a listener; a
 * background thread then polls, reads one HTTP request per connection, records its body and
 * headers under m_mutex, and answers according to the atomic mode. Only the test thread opens and
 * closes the listening socket, and m_fdMutex keeps it from being closed while the server thread
 * polls or accepts on it. The SignedPdf helpers cut the CMS blob and the signed bytes out of the
 * /ByteRange, then run openssl, certutil, qpdf, pdfdetach and pdffonts over them.
 */
#include "testsupport/tsa/TsaTestSupport.h"

#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

// ------------------------------------------------------------------- TestPki

namespace {

// Runs openssl in dir with a 60 s limit. On any non-zero exit code, including -1 when it could not
// start, it writes the subcommand name, the code and stderr into *error, which must not be null.
bool runOpenssl(const QStringList& args, const QString& dir, QString* error)
{
    QByteArray out, err;
    const int rc = TestEnv::Run(QStringLiteral("openssl"), args, &out, &err, dir, 60000);
    if (rc != 0) {
        *error
            = QStringLiteral("openssl %1 failed (%2): %3").arg(args.value(0)).arg(rc).arg(QString::fromLocal8Bit(err));
        return false;
    }
    return true;
}

// Each step reads files that earlier steps wrote: first the CA, then the two key/CSR/certificate
// triples it signs, then the PKCS#12 bundles of the signer. The first failure stops the chain and
// leaves ok false with error set. The paths are filled in either way.
TestPki makePki()
{
    TestPki pki;
    pki.dir = TestEnv::Isolate() + QStringLiteral("/pki");
    QDir().mkpath(pki.dir);
    const QString d = pki.dir;
    auto p = [&](const char* name) -> QString { return d + QLatin1Char('/') + QLatin1String(name); };
    pki.caPem = p("ca.pem");
    pki.caKey = p("ca.key");
    pki.signerPem = p("signer.pem");
    pki.signerKey = p("signer.key");
    pki.tsaPem = p("tsa.pem");
    pki.tsaKey = p("tsa.key");
    pki.modernP12 = p("signer.p12");
    pki.legacyP12 = p("signer-legacy.p12");
    pki.emptyP12 = p("signer-empty.p12");

    // The files are handed to x509 -extfile. Only the TSA file carries the critical timeStamping
    // extended key usage that RFC 3161 requires of a time-stamp signer.
    if (!TestEnv::WriteFile(p("signer.ext"),
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,nonRepudiation\n"
            "subjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid\n")
        || !TestEnv::WriteFile(p("tsa.ext"),
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,nonRepudiation\n"
            "extendedKeyUsage=critical,timeStamping\n"
            "subjectKeyIdentifier=hash\n"
            "authorityKeyIdentifier=keyid\n")) {
        pki.error = QStringLiteral("cannot write extension files in ") + d;
        return pki;
    }

    // The passphrase in openssl's "pass:<text>" argument form. The empty-password bundle below
    // uses the bare "pass:".
    const QString pass = QStringLiteral("pass:") + QString::fromUtf8(TestPki::kPassword);
    // A new key with its certificate request, then the certificate the CA issues for it.
    const auto issued = [&](const QString& key, const QString& csr, const QString& subject, const QString& serial,
                            const QString& extensions, const QString& pem) {
        // req makes an unencrypted (-nodes) 2048-bit RSA key and a CSR with the UTF-8 subject.
        // x509 -req then has the CA sign it for 825 days with SHA-256, the given fixed serial and
        // the extension file.
        return QList<QStringList> {
            { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                QStringLiteral("-utf8"), QStringLiteral("-subj"), subject },
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"),
                pki.caPem, QStringLiteral("-CAkey"), pki.caKey, QStringLiteral("-set_serial"), serial,
                QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-sha256"), QStringLiteral("-extfile"),
                extensions, QStringLiteral("-out"), pem },
        };
    };
    // The signer's key and certificate with the CA in a PKCS#12 file.
    const auto pkcs12 = [&](const QStringList& cipher, const QString& passout, const QString& out) {
        // The cipher options go right after -export. An empty list leaves openssl's default, and
        // {"-legacy"} switches to the old algorithms.
        return QStringList { QStringLiteral("pkcs12"), QStringLiteral("-export") } + cipher
            + QStringList { QStringLiteral("-inkey"), pki.signerKey, QStringLiteral("-in"), pki.signerPem,
                  QStringLiteral("-certfile"), pki.caPem, QStringLiteral("-name"), QStringLiteral("signer"),
                  QStringLiteral("-passout"), passout, QStringLiteral("-out"), out };
    };
    // Self-signed CA valid for 3650 days, with critical basicConstraints CA:TRUE and a keyUsage
    // limited to signing certificates and CRLs.
    QList<QStringList> steps { { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
        QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
        pki.caKey, QStringLiteral("-out"), pki.caPem, QStringLiteral("-days"), QStringLiteral("3650"),
        QStringLiteral("-utf8"), QStringLiteral("-subj"),
        QStringLiteral("/C=JP/O=テスト認証局株式会社/CN=テスト認証局 ルートCA"), QStringLiteral("-addext"),
        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") } };
    // The fixed serials 4097 and 4098 keep the two issued certificates distinct under the same CA.
    steps += issued(pki.signerKey, p("signer.csr"), QStringLiteral("/C=JP/O=テスト商事株式会社/CN=山田 太郎"),
        QStringLiteral("4097"), p("signer.ext"), pki.signerPem);
    steps += issued(pki.tsaKey, p("tsa.csr"), QStringLiteral("/C=JP/O=テスト認証局株式会社/CN=テスト時刻認証局"),
        QStringLiteral("4098"), p("tsa.ext"), pki.tsaPem);
    // Three bundles of the same key and certificates: the default cipher with the password,
    // -legacy with the password, and an empty password.
    steps << pkcs12({}, pass, pki.modernP12) << pkcs12({ QStringLiteral("-legacy") }, pass, pki.legacyP12)
          << pkcs12({}, QStringLiteral("pass:"), pki.emptyP12);
    for (const QStringList& step : steps)
        if (!runOpenssl(step, d, &pki.error))
            return pki;

    // The legacy file must really use the old ciphers.
    QByteArray info;
    // Run's stderr goes into info and the exit code is ignored; only the listing text is judged.
    TestEnv::Run(QStringLiteral("openssl"),
        { QStringLiteral("pkcs12"), QStringLiteral("-info"), QStringLiteral("-legacy"), QStringLiteral("-noout"),
            QStringLiteral("-in"), pki.legacyP12, QStringLiteral("-passin"), pass },
        nullptr, &info, d);
    // Either name is enough. An empty listing, as when the run failed, fails this check as well.
    if (!info.contains("3DES") && !info.contains("RC2")) {
        pki.error
            = QStringLiteral("the legacy PKCS#12 file does not use legacy ciphers: ") + QString::fromLocal8Bit(info);
        return pki;
    }
    pki.ok = true;
    return pki;
}

} // namespace

// A function-local static, so it is made on the first call and the same object is returned for the
// rest of the process. A failed PKI keeps its error and is never made again.
const TestPki& TestPki::Get()
{
    static const TestPki pki = makePki();
    return pki;
}

// ------------------------------------------------------------------- TestTsa

struct TestTsa::Signer {
    // Raw OpenSSL objects owned by this struct and freed in the destructor. These free functions
    // accept null, so a partly loaded Signer is also released.
    X509* cert = nullptr;
    X509* ca = nullptr;
    EVP_PKEY* key = nullptr;
    // The next time-stamp serial. The serial callback in answer hands it out and then increments
    // it, so the tokens get 1, 2, 3 and so on.
    long serial = 1;
    ~Signer()
    {
        X509_free(cert);
        X509_free(ca);
        EVP_PKEY_free(key);
    }
};

namespace {

// The first object of a PEM file, read with one of OpenSSL's PEM_read_bio_* functions.
template <typename T> T* readPem(const QString& path, T* (*read)(BIO*, T**, pem_password_cb*, void*))
{
    // The path goes to OpenSSL as bytes in the local encoding. The result is null when the file
    // cannot be opened.
    BIO* bio = BIO_new_file(path.toLocal8Bit().constData(), "r");
    if (!bio)
        return nullptr;
    // Only the first object is read; the caller owns it, and it is null when nothing parses.
    T* object = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return object;
}

// Calls an i2d_* encoder with a pointer to a null buffer, so OpenSSL allocates the buffer and
// returns its length. The bytes are copied into the QByteArray and the buffer is freed. A length
// of zero or less yields an empty array.
QByteArray der(int (*encode)(const void*, unsigned char**), const void* obj)
{
    unsigned char* buf = nullptr;
    const int len = encode(obj, &buf);
    if (len <= 0)
        return {};
    QByteArray out(reinterpret_cast<const char*>(buf), len);
    OPENSSL_free(buf);
    return out;
}

} // namespace

TestTsa::TestTsa(const TestPki& pki)
    : m_pki(pki)
    , m_signer(std::make_unique<Signer>())
{
    // The signing code must reach 127.0.0.1 directly.
    for (const char* v : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        qunsetenv(v);
}

TestTsa::~TestTsa() { Stop(); }

bool TestTsa::Start()
{
    // A joinable thread means an earlier Start succeeded, so a second call changes nothing.
    if (m_thread.joinable())
        return true;
    if (!m_pki.ok)
        return false;
    // On failure this returns false with whatever did load left in m_signer, to be freed by its
    // destructor.
    m_signer->cert = readPem(m_pki.tsaPem, PEM_read_bio_X509);
    m_signer->ca = readPem(m_pki.caPem, PEM_read_bio_X509);
    m_signer->key = readPem(m_pki.tsaKey, PEM_read_bio_PrivateKey);
    if (!m_signer->cert || !m_signer->ca || !m_signer->key)
        return false;
    // Each Start resets the mode and the counter, so settings from an earlier test do not carry
    // over.
    m_mode = Mode::Normal;
    m_requests = 0;
    if (!listen())
        return false;
    // Cleared before the thread starts; otherwise the true left by an earlier Stop would end the
    // new loop at once.
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

void TestTsa::Stop()
{
    // The flag ends the server loop at its next check. The join can wait out a request in
    // progress, up to the 5 s receive timeout in handle.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    closeListener();
}

// m_port keeps its value when the listener closes, so the URL also works after it reopens.
QString TestTsa::Url() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(m_port); }

void TestTsa::SetMode(Mode mode)
{
    // Only this (the test's) thread opens and closes the listening socket; the
    // server thread picks up the new descriptor on its next poll.
    if (mode == Mode::Closed)
        closeListener();
    else if (m_listenFd.load() < 0)
        listen();
    // Stored after the socket change, so a request handled in between is answered under the old
    // mode.
    m_mode = mode;
}

void TestTsa::SetRedirect(const QByteArray& location)
{
    // m_mutex guards the recorded request data and m_redirect, which the server thread reads while
    // it builds a 307.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_redirect = location;
}

QByteArray TestTsa::LastRequestBody() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastBody;
}

QByteArray TestTsa::LastContentType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastContentType;
}

QByteArray TestTsa::LastAuthorization() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastAuthorization;
}

bool TestTsa::listen()
{
    // SOCK_CLOEXEC keeps the socket out of the programs the tests start with Run.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // m_port is 0 on the first call, so the system picks a free port. Later calls ask for that
    // same port again, which is how SetMode reopens on an unchanged URL.
    addr.sin_port = htons(m_port);
    socklen_t len = sizeof addr;
    // Allows a backlog of 8 pending connections. getsockname reads back the port that was actually
    // bound.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    // Set last, after the port, so the server thread only ever sees a descriptor that is already
    // listening.
    m_listenFd = fd;
    return true;
}

void TestTsa::closeListener()
{
    std::lock_guard<std::mutex> lock(m_fdMutex);
    // exchange(-1) takes the descriptor out atomically, so repeated calls close it only once. The
    // lock waits until the server thread has left poll and accept.
    const int fd = m_listenFd.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void TestTsa::serve()
{
    // Handles one connection at a time: the next accept happens only after handle returns and the
    // client socket is closed.
    while (!m_stop) {
        int client = -1;
        {
            // Holding the lock across poll and accept stops closeListener from closing the
            // descriptor in between. The 20 ms poll limit bounds how long SetMode or Stop wait for
            // the lock.
            std::lock_guard<std::mutex> lock(m_fdMutex);
            const int fd = m_listenFd.load();
            if (fd >= 0) {
                pollfd pfd = { fd, POLLIN, 0 };
                if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN))
                    client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            }
        }
        if (client >= 0) {
            handle(client);
            ::close(client);
        } else {
            // With no listener or no connection, the short pause keeps the loop from spinning and
            // lets the test thread take m_fdMutex.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void TestTsa::handle(int fd)
{
    // A client that stalls for 5 s makes recv fail, and its request is dropped without an answer
    // or a count.
    timeval tv = { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QByteArray data;
    char buf[8192];
    qsizetype headerEnd = -1;
    qsizetype contentLength = 0;
    // Reads until the blank line after the headers has arrived and then the whole Content-Length
    // body. For example, a header end at 100 with Content-Length 59 needs 100+4+59 = 163 bytes.
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        data.append(buf, n);
        if (headerEnd < 0) {
            headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                // The leading \r\n anchors the match to the start of a header line. A missing
                // header means a body of 0 bytes.
                const QRegularExpression re(
                    QStringLiteral("\r\ncontent-length:\\s*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
                const auto m = re.match(QString::fromLatin1(data.left(headerEnd)));
                contentLength = m.hasMatch() ? m.captured(1).toLongLong() : 0;
            }
        }
        if (headerEnd >= 0 && data.size() >= headerEnd + 4 + contentLength)
            break;
    }
    const QByteArray head = data.left(headerEnd);
    const QByteArray body = data.mid(headerEnd + 4, contentLength);
    // Splits on \n, so each line keeps its \r until trimmed() removes it. Names are compared in
    // lower case, the first match wins, and the result is empty when the header is absent.
    auto header = [&](const QByteArray& name) {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastBody = body;
        m_lastContentType = header("content-type");
        m_lastAuthorization = header("authorization");
    }
    // Counted after a complete request is read and before any reply, so error and redirect answers
    // are counted too.
    ++m_requests;

    QByteArray status = "200 OK";
    QByteArray response;
    QByteArray reply;
    // The redirect is one-shot: the mode falls back to Normal here, so the follow-up request gets
    // a token. reply stays empty, so the Content-Length below is 0.
    if (m_mode.load() == Mode::Redirect) {
        m_mode = Mode::Normal;
        std::lock_guard<std::mutex> lock(m_mutex);
        response = "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\nLocation: " + m_redirect + "\r\n";
    } else {
        reply = answer(body, &status);
        response = "HTTP/1.1 " + status + "\r\nConnection: close\r\n";
    }
    // A Content-Type is sent only with a body. HTTP 500 answers go out with Content-Length: 0.
    if (!reply.isEmpty())
        response += "Content-Type: application/timestamp-reply\r\n";
    response += "Content-Length: " + QByteArray::number(reply.size()) + "\r\n\r\n" + reply;
    qsizetype sent = 0;
    // send may write fewer bytes than asked, hence the loop. MSG_NOSIGNAL makes a vanished client
    // return an error instead of raising SIGPIPE.
    while (sent < response.size()) {
        const ssize_t n
            = ::send(fd, response.constData() + sent, static_cast<size_t>(response.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

QByteArray TestTsa::answer(const QByteArray& request, QByteArray* status)
{
    // The mode is read once, so a SetMode during the request cannot mix two behaviours in one
    // reply.
    const Mode mode = m_mode.load();
    if (mode == Mode::HttpError) {
        *status = "500 Internal Server Error";
        return {};
    }
    if (mode == Mode::Rejection) {
        // A response with only the rejection status and no token. set_status_info stores a copy,
        // so si is freed here.
        TS_RESP* resp = TS_RESP_new();
        TS_STATUS_INFO* si = TS_STATUS_INFO_new();
        TS_STATUS_INFO_set_status(si, TS_STATUS_REJECTION);
        TS_RESP_set_status_info(resp, si);
        TS_STATUS_INFO_free(si);
        const QByteArray out = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_TS_RESP), resp);
        TS_RESP_free(resp);
        return out;
    }

    QByteArray req = request;
    // Alters the request itself before signing. The token is then validly signed but does not
    // match what the client sent. A request that does not parse is passed on unchanged.
    if (mode == Mode::WrongImprint || mode == Mode::WrongNonce) {
        const auto* p = reinterpret_cast<const unsigned char*>(req.constData());
        TS_REQ* r = d2i_TS_REQ(nullptr, &p, static_cast<long>(req.size()));
        if (r) {
            if (mode == Mode::WrongImprint) {
                ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(r));
                QByteArray changed(reinterpret_cast<const char*>(ASN1_STRING_get0_data(msg)), ASN1_STRING_length(msg));
                if (!changed.isEmpty())
                    changed[0] = static_cast<char>(changed[0] ^ 0x5a);
                ASN1_STRING_set(msg, changed.constData(), static_cast<int>(changed.size()));
            } else {
                const ASN1_INTEGER* old = TS_REQ_get_nonce(r);
                // A request without a nonce starts from a zero BIGNUM, so the token carries nonce
                // 1 where none was asked for.
                BIGNUM* bn = old ? ASN1_INTEGER_to_BN(old, nullptr) : BN_new();
                BN_add_word(bn, 1);
                ASN1_INTEGER* other = BN_to_ASN1_INTEGER(bn, nullptr);
                // The setter stores a copy, so the local integer is freed.
                TS_REQ_set_nonce(r, other);
                ASN1_INTEGER_free(other);
                BN_free(bn);
            }
            req = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_TS_REQ), r);
            TS_REQ_free(r);
        }
    }

    // A fresh response context per request, with SHA-256 as the only accepted imprint algorithm. A
    // request with another digest gets a failure status inside a normal 200 response rather than a
    // token.
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1.1", 1);
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack only points at m_signer->ca; sk_X509_free below frees the stack, not the
    // certificate.
    sk_X509_push(chain, m_signer->ca);
    TS_RESP_CTX_set_signer_cert(ctx, m_signer->cert);
    TS_RESP_CTX_set_signer_key(ctx, m_signer->key);
    TS_RESP_CTX_set_certs(ctx, chain);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    TS_RESP_CTX_add_md(ctx, EVP_sha256());
    TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256());
    // The callback gets m_signer.get() as its data. answer runs only on the server thread, so the
    // increment has a single writer.
    TS_RESP_CTX_set_serial_cb(
        ctx,
        [](TS_RESP_CTX*, void* data) -> ASN1_INTEGER* {
            auto* s = static_cast<Signer*>(data);
            ASN1_INTEGER* serial = ASN1_INTEGER_new();
            ASN1_INTEGER_set(serial, s->serial++);
            return serial;
        },
        m_signer.get());
    BIO* in = BIO_new_mem_buf(req.constData(), static_cast<int>(req.size()));
    // A null result, meaning OpenSSL could not build any response, becomes HTTP 500 with an empty
    // body.
    TS_RESP* resp = TS_RESP_create_response(ctx, in);
    BIO_free(in);
    QByteArray out;
    if (resp)
        out = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_TS_RESP), resp);
    else
        *status = "500 Internal Server Error";
    TS_RESP_free(resp);
    TS_RESP_CTX_free(ctx);
    sk_X509_free(chain);
    ASN1_OBJECT_free(policy);
    // Empties OpenSSL's error queue on this thread, so failures here do not show up in later
    // OpenSSL calls.
    ERR_clear_error();
    return out;
}

// ------------------------------------------------------------------ SignedPdf

bool SignedPdf::Extract(const QString& pdfPath, QByteArray* cmsDer, QByteArray* signedBytes, QString* error)
{
    QFile f(pdfPath);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + pdfPath;
        return false;
    }
    const QByteArray pdf = f.readAll();
    // Takes the last /ByteRange in the file, that is, the one appended last.
    const qsizetype at = pdf.lastIndexOf("/ByteRange");
    if (at < 0) {
        *error = QStringLiteral("no /ByteRange");
        return false;
    }
    const qsizetype open = pdf.indexOf('[', at);
    const qsizetype close = pdf.indexOf(']', open);
    // Whitespace inside the brackets collapses to single spaces before the split, so "[0 840 17224
    // 9071]" gives four numbers.
    const QList<QByteArray> nums = pdf.mid(open + 1, close - open - 1).simplified().split(' ');
    if (nums.size() != 4) {
        *error = QStringLiteral("bad /ByteRange");
        return false;
    }
    const qsizetype a = nums[0].toLongLong(), b = nums[1].toLongLong(), c = nums[2].toLongLong(),
                    d = nums[3].toLongLong();
    // The first range must start at 0 and the second must end at the file's end, with the hex
    // string's < and > exactly filling the gap. For [0 840 17224 9071], that means a 26295-byte
    // file with '<' at 840 and '>' at 17223.
    if (a != 0 || c + d != pdf.size() || b >= c || pdf.at(b) != '<' || pdf.at(c - 1) != '>') {
        *error = QStringLiteral("/ByteRange does not frame the Contents string or the whole file");
        return false;
    }
    *signedBytes = pdf.mid(a, b) + pdf.mid(c, d);
    // The hex digits between the brackets, c-b-2 of them. In the example that is 17224-840-2 =
    // 16382 digits, or 8191 bytes.
    const QByteArray raw = QByteArray::fromHex(pdf.mid(b + 1, c - b - 2));
    // Cut the zero padding by the DER length of the outer SEQUENCE.
    if (raw.size() < 4 || static_cast<unsigned char>(raw[0]) != 0x30) {
        *error = QStringLiteral("Contents is not a DER SEQUENCE");
        return false;
    }
    // A length byte below 0x80 is the length itself. Otherwise its low seven bits count the
    // big-endian length bytes that follow. For example, 30 82 1A 2B gives n=2 and len=0x1A2B=6699
    // with a 4-byte header, so 6703 bytes are kept.
    qsizetype len = static_cast<unsigned char>(raw[1]);
    qsizetype headerLen = 2;
    if (len & 0x80) {
        const int n = len & 0x7f;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | static_cast<unsigned char>(raw[2 + i]);
        headerLen += n;
    }
    if (headerLen + len > raw.size()) {
        *error = QStringLiteral("Contents is truncated");
        return false;
    }
    *cmsDer = raw.left(headerLen + len);
    return true;
}

QString SignedPdf::TrustingNssDb(QString* error)
{
    // An immediately invoked lambda stored in a static. The database is made once per process, and
    // every call gives the same path or error.
    static const std::pair<QString, QString> made = []() -> std::pair<QString, QString> {
        const TestPki& pki = TestPki::Get();
        if (!pki.ok)
            return { QString(), pki.error };
        const QString dir = pki.dir + QStringLiteral("/nss");
        if (!QDir().mkpath(dir))
            return { QString(), QStringLiteral("cannot create ") + dir };
        // The sql: prefix selects NSS's SQLite database format.
        const QString db = QStringLiteral("sql:") + dir;
        // -N creates the database without a password. -A adds the CA with trust C in each of NSS's
        // three trust fields, plus T in the first.
        const QList<QStringList> steps = {
            { QStringLiteral("-N"), QStringLiteral("-d"), db, QStringLiteral("--empty-password") },
            { QStringLiteral("-A"), QStringLiteral("-n"), QStringLiteral("ca"), QStringLiteral("-t"),
                QStringLiteral("CT,C,C"), QStringLiteral("-i"), pki.caPem, QStringLiteral("-d"), db },
        };
        for (const QStringList& step : steps) {
            QByteArray err;
            const int rc = TestEnv::Run(QStringLiteral("certutil"), step, nullptr, &err, dir, 60000);
            if (rc != 0)
                return { QString(),
                    QStringLiteral("certutil %1 failed (%2): %3")
                        .arg(step.first())
                        .arg(rc)
                        .arg(QString::fromLocal8Bit(err)) };
        }
        return { db, QString() };
    }();
    // error may be null. It is written only when making the database failed.
    if (made.first.isEmpty() && error)
        *error = made.second;
    return made.first;
}

QString SignedPdf::AttachmentNumber(const QString& list, const QString& name)
{
    // Lines look like "<number>: <name>". The name after the first ": " must match exactly, and
    // the trimmed number before it is returned.
    for (const QString& line : list.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0 && line.mid(colon + 2) == name)
            return line.left(colon).trimmed();
    }
    return QStringLiteral("0");
}

QString SignedPdf::CheckAttachedDocument(
    const QString& pdf, const QString& documentName, const QByteArray& documentBytes, QString* list)
{
    QByteArray out, err;
    // qpdf's stdout and stderr both go into the message.
    if (TestEnv::Run(QStringLiteral("qpdf"), { QStringLiteral("--check"), pdf }, &out, &err) != 0)
        return QStringLiteral("qpdf --check fails: ") + QString::fromLocal8Bit(out + err);
    out.clear();
    if (TestEnv::Run(QStringLiteral("pdfdetach"), { QStringLiteral("-list"), pdf }, &out) != 0)
        return QStringLiteral("pdfdetach -list fails on ") + pdf;
    const QString listing = QString::fromUtf8(out);
    if (list)
        *list = listing;
    // The listing must state two files and hold a line ending in each name. The '\n' after the
    // name stops a name that is only a prefix of another from matching.
    if (!listing.contains(QStringLiteral("2 embedded files"))
        || !listing.contains(QStringLiteral(": ") + documentName + QLatin1Char('\n'))
        || !listing.contains(QStringLiteral(": tsaInfo.xml\n")))
        return QStringLiteral("not the two attachments ") + documentName + QStringLiteral(" and tsaInfo.xml: ")
            + listing;
    // The folder and the saved attachment are deleted when dir goes out of scope.
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("attachment"));
    if (!dir.isValid()
        || TestEnv::Run(QStringLiteral("pdfdetach"),
               { QStringLiteral("-save"), AttachmentNumber(listing, documentName), QStringLiteral("-o"), saved, pdf })
            != 0)
        return QStringLiteral("pdfdetach -save fails for ") + documentName;
    // A byte-for-byte comparison; an unreadable file reads as empty and so fails unless
    // documentBytes is empty.
    if (TestEnv::ReadFile(saved) != documentBytes)
        return QStringLiteral("the attachment ") + documentName + QStringLiteral(" is not the stored document");
    return {};
}

QString SignedPdf::VerifyCms(const QString& pdfPath, QByteArray* printed)
{
    QByteArray cms, signedBytes;
    QString error;
    if (!Extract(pdfPath, &cms, &signedBytes, &error))
        return error;
    QTemporaryDir dir;
    const QString cmsFile = dir.filePath(QStringLiteral("signature.der"));
    const QString contentFile = dir.filePath(QStringLiteral("content.bin"));
    // openssl cms takes the signature and its content from files, so both parts from Extract are
    // written to disk.
    if (!dir.isValid() || !TestEnv::WriteFile(cmsFile, cms) || !TestEnv::WriteFile(contentFile, signedBytes))
        return QStringLiteral("cannot write the signature and its content");
    QByteArray err;
    // -binary keeps the content's line endings unchanged, and -purpose any lets the signer
    // certificate pass whatever its key usage. The verified content is discarded to /dev/null.
    const int rc = TestEnv::Run(QStringLiteral("openssl"),
        { QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"), QStringLiteral("-inform"),
            QStringLiteral("DER"), QStringLiteral("-in"), cmsFile, QStringLiteral("-content"), contentFile,
            QStringLiteral("-CAfile"), TestPki::Get().caPem, QStringLiteral("-purpose"), QStringLiteral("any"),
            QStringLiteral("-out"), QStringLiteral("/dev/null") },
        nullptr, &err);
    // Needs both exit code 0 and the success text on stderr.
    if (rc != 0 || !err.contains("Verification successful"))
        return QStringLiteral("openssl cms -verify: ") + QString::fromLocal8Bit(err);
    QByteArray print;
    if (TestEnv::Run(QStringLiteral("openssl"),
            { QStringLiteral("cms"), QStringLiteral("-cmsout"), QStringLiteral("-print"), QStringLiteral("-inform"),
                QStringLiteral("DER"), QStringLiteral("-in"), cmsFile },
            &print)
        != 0)
        return QStringLiteral("openssl cms -cmsout -print fails");
    if (printed)
        *printed = print;
    return {};
}

bool SignedPdf::HasEmbeddedJapaneseFonts(const QString& pdfPath, QString* report)
{
    const QString fonts = TestEnv::RunText(QStringLiteral("pdffonts"), { pdfPath });
    *report = fonts;
    // mid(2) drops pdffonts' two heading lines, leaving one line per font.
    const QStringList fontLines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    if (fontLines.size() < 2)
        return false;
    // Each line must have a six-capital-letter subset prefix and '+', then the gothic font name,
    // type CID TrueType, encoding Identity-H, and yes in the emb, sub and uni columns.
    static const QRegularExpression embeddedSubset(
        QStringLiteral("^[A-Z]{6}\\+IPA(ex)?Gothic\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes"));
    for (const QString& line : fontLines) {
        // A single line that does not match fails the check; *report already holds the listing.
        if (!embeddedSubset.match(line).hasMatch())
            return false;
    }
    return true;
}
