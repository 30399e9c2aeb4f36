/*
 * Loads a certificate, its private key and any chain from a PKCS#12 file into a shared Data block,
 * and reads names, validity times, serial and fingerprint back out of the loaded certificate.
 * LoadPfxFile drops any earlier data and error, makes sure the OpenSSL providers are loaded, reads
 * the whole file into memory, parses the container with the password and keeps the result only
 * when the key matches the certificate. Copies share one Data through shared_ptr, so the OpenSSL
 * objects are freed when the last copy goes. Until a load succeeds, the accessors return null and
 * the text getters return empty strings.
 */
#include "store/tsa/SigningCert.h"

#include "store/tsa/OpenSslHelpers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

using namespace OpenSslHelpers;

namespace {

using Pkcs12Ptr = Owned<PKCS12, PKCS12_free>;

// The legacy provider reads PKCS#12 files made with RC2/3DES; the default
// provider must then be loaded explicitly as well. Both stay loaded for the
// rest of the run and are unloaded when the process ends. OpenSSL sets up its
// own clean-up at exit before the holder is complete, so the holder goes first.
class Providers {
public:
    Providers()
    {
        OPENSSL_init_crypto(0, nullptr);
        // A provider that fails to load leaves its pointer null, which the destructor skips;
        // clearing the error queue afterwards leaves no stale entry for later OpenSSL calls to
        // report.
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    }
    ~Providers()
    {
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
    }
    Providers(const Providers&) = delete;
    Providers& operator=(const Providers&) = delete;

private:
    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
};

// The function-local static is built on the first call only and destroyed at process exit, so
// repeated LoadPfxFile calls load the providers once.
void loadProviders() { static const Providers providers; }

// Reads only the first entry with the given NID and converts it to UTF-8; empty when the name is
// null, has no such entry or cannot be converted. The UTF-8 buffer comes from OpenSSL and is freed
// after it is copied.
QString nameEntry(const X509_NAME* name, int nid)
{
    if (!name)
        return {};
    const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0)
        return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    QString out = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return out;
}

// Prints the whole name in RFC 2253 form (last component first, comma separated); clearing
// ASN1_STRFLGS_ESC_MSB keeps non-ASCII characters as UTF-8 instead of escaping them. The memory
// BIO data is not NUL-terminated, so its length is passed explicitly.
QString nameText(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, static_cast<qsizetype>(len));
}

QString timeText(const ASN1_TIME* t)
{
    // struct tm counts years from 1900 and months from zero, hence the +1900 and +1; the result is
    // ISO 8601 text in UTC, ending in Z.
    struct tm tmv = {};
    if (!t || ASN1_TIME_to_tm(t, &tmv) != 1)
        return {};
    const QDateTime dt(
        QDate(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday), QTime(tmv.tm_hour, tmv.tm_min, tmv.tm_sec), Qt::UTC);
    return dt.toString(Qt::ISODate);
}

} // namespace

// Owns what PKCS12_parse fills in. The OpenSSL free functions accept null, so a partly filled Data
// left by a failed parse is released correctly.
struct SigningCert::Data {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509) * chain = nullptr;
    ~Data()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

SigningCert::SigningCert() = default;
SigningCert::~SigningCert() = default;
// The defaulted copy shares m_data, so a later LoadPfxFile on one copy replaces only that copy's
// pointer; other copies keep the old objects.
SigningCert::SigningCert(const SigningCert& other) = default;
SigningCert& SigningCert::operator=(const SigningCert& other) = default;

bool SigningCert::LoadPfxFile(const QString& pfxPath, const QString& password)
{
    // Cleared first, so every failure below leaves the object not loaded, even if it held a
    // certificate before.
    m_data.reset();
    m_lastError.clear();
    loadProviders();
    ERR_clear_error();

    if (pfxPath.isEmpty()) {
        m_lastError = QStringLiteral("LoadPfxFile: no PKCS#12 file was given.");
        return false;
    }
    QFile file(pfxPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("LoadPfxFile: cannot read the PKCS#12 file \"%1\": %2")
                          .arg(QFileInfo(pfxPath).fileName(), file.errorString());
        return false;
    }
    QByteArray content = file.readAll();
    file.close();

    // The memory BIO reads content in place, so content must stay alive until d2i_PKCS12_bio has
    // finished.
    BioPtr bio(BIO_new_mem_buf(content.constData(), static_cast<int>(content.size())));
    Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    wipe(content);
    if (!p12) {
        m_lastError = QStringLiteral("LoadPfxFile: \"%1\" is not a PKCS#12 file%2")
                          .arg(QFileInfo(pfxPath).fileName(), opensslErrors());
        return false;
    }

    // QByteArray::constData is never null, so an empty password reaches PKCS12_parse as an empty C
    // string, not as null.
    QByteArray pass = password.toUtf8();
    auto data = std::make_shared<Data>();
    // Whatever PKCS12_parse stores in data is freed by Data's destructor if data is dropped on any
    // of the failure paths below.
    const int parsed = PKCS12_parse(p12.get(), pass.constData(), &data->key, &data->cert, &data->chain);
    wipe(pass);
    if (parsed != 1) {
        // The MAC check fails first when the password is wrong.
        m_lastError = QStringLiteral("LoadPfxFile: the password is wrong or the PKCS#12 file \"%1\" is damaged%2")
                          .arg(QFileInfo(pfxPath).fileName(), opensslErrors());
        return false;
    }
    // A file can parse and still hold only certificates or only a key; signing needs both.
    if (!data->cert || !data->key) {
        m_lastError = QStringLiteral("LoadPfxFile: \"%1\" holds no certificate with its private key.")
                          .arg(QFileInfo(pfxPath).fileName());
        return false;
    }
    // Compares the certificate's public key with the private key; the OpenSSL error is cleared
    // because the message already says what went wrong.
    if (X509_check_private_key(data->cert, data->key) != 1) {
        ERR_clear_error();
        m_lastError = QStringLiteral("LoadPfxFile: the private key in \"%1\" does not belong to its certificate.")
                          .arg(QFileInfo(pfxPath).fileName());
        return false;
    }
    // Stored only after every check has passed, so m_data is either null or complete.
    m_data = std::move(data);
    return true;
}

QString SigningCert::LastErrorText() const { return m_lastError; }

bool SigningCert::IsLoaded() const { return m_data && m_data->cert && m_data->key; }

X509* SigningCert::Certificate() const { return m_data ? m_data->cert : nullptr; }

EVP_PKEY* SigningCert::PrivateKey() const { return m_data ? m_data->key : nullptr; }

STACK_OF(X509) * SigningCert::Chain() const { return m_data ? m_data->chain : nullptr; }

QString SigningCert::IssuerO() const
{
    return IsLoaded() ? nameEntry(X509_get_issuer_name(m_data->cert), NID_organizationName) : QString();
}

// Falls back to the first O entry when there is no CN or it converts to empty text.
QString SigningCert::SubjectName() const
{
    if (!IsLoaded())
        return {};
    const X509_NAME* subject = X509_get_subject_name(m_data->cert);
    const QString cn = nameEntry(subject, NID_commonName);
    return cn.isEmpty() ? nameEntry(subject, NID_organizationName) : cn;
}

QString SigningCert::ExportCertXml() const
{
    if (!IsLoaded())
        return {};
    X509* cert = m_data->cert;
    // DER bytes of the whole certificate, written Base64-encoded as the Der element.
    const QByteArray der = toDer(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509), cert);

    QString serial;
    // BN_bn2hex gives uppercase hex; if either conversion fails, SerialNumber is written empty
    // rather than left out.
    if (BignumPtr bn { ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr) }) {
        if (char* hex = BN_bn2hex(bn.get())) {
            serial = QString::fromLatin1(hex);
            OPENSSL_free(hex);
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    QString fingerprint;
    // SHA-256 over the DER certificate, written as 64 lowercase hex characters.
    if (X509_digest(cert, EVP_sha256(), md, &mdLen) == 1)
        fingerprint = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), mdLen).toHex());

    QString xml;
    // Auto-formatting is off and no document start is written, so the text has no XML declaration
    // and no whitespace between elements.
    QXmlStreamWriter w(&xml);
    w.writeStartElement(QStringLiteral("X509"));
    w.writeStartElement(QStringLiteral("Certificate"));
    // X509_get_version is zero-based, so a v3 certificate (value 2) is written as 3.
    w.writeTextElement(QStringLiteral("Version"), QString::number(X509_get_version(cert) + 1));
    w.writeTextElement(QStringLiteral("SerialNumber"), serial);
    w.writeTextElement(QStringLiteral("Issuer"), nameText(X509_get_issuer_name(cert)));
    w.writeTextElement(QStringLiteral("IssuerO"), IssuerO());
    w.writeTextElement(QStringLiteral("Subject"), nameText(X509_get_subject_name(cert)));
    w.writeTextElement(QStringLiteral("SubjectCN"), nameEntry(X509_get_subject_name(cert), NID_commonName));
    w.writeTextElement(QStringLiteral("NotBefore"), timeText(X509_get0_notBefore(cert)));
    w.writeTextElement(QStringLiteral("NotAfter"), timeText(X509_get0_notAfter(cert)));
    w.writeTextElement(QStringLiteral("Sha256Fingerprint"), fingerprint);
    w.writeTextElement(QStringLiteral("Der"), QString::fromLatin1(der.toBase64()));
    w.writeEndElement();
    w.writeEndElement();
    return xml;
}
