#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>

#include <openssl/types.h>
#include <openssl/x509.h>

// Small signing kit: a certificate with its private key from a PKCS#12 file,
// signing options addressed by dotted paths, and a PDF signer that writes a
// detached CMS signature with an RFC 3161 time-stamp token as an incremental
// update. Every call runs synchronously; errors are kept as text for the caller
// and never hold the password or key material.

// The signing certificate with its private key and the chain from the same
// PKCS#12 file. Copies share the same OpenSSL objects (reference counted).
class SigningCert {
public:
    SigningCert();
    ~SigningCert();
    SigningCert(const SigningCert& other);
    SigningCert& operator=(const SigningCert& other);

    // True when the certificate and its private key were loaded. Files protected
    // with legacy ciphers (RC2, 3DES) are read as well.
    bool LoadPfxFile(const QString& pfxPath, const QString& password);
    QString LastErrorText() const;

    // Organisation (O) of the issuer, empty when the issuer has none.
    QString IssuerO() const;
    // Subject's common name (CN), or else its organisation; empty when not loaded.
    QString SubjectName() const;
    // The certificate as XML, <X509><Certificate>(Version, SerialNumber, Issuer, IssuerO,
    // Subject, SubjectCN, NotBefore, NotAfter, Sha256Fingerprint, Der)</Certificate></X509>,
    // without whitespace nodes; empty text when nothing is loaded.
    QString ExportCertXml() const;

    bool IsLoaded() const;
    // Borrowed pointers, valid while this object (or a copy) lives; null when not loaded.
    X509* Certificate() const;
    EVP_PKEY* PrivateKey() const;
    STACK_OF(X509) * Chain() const;

private:
    struct Data;
    std::shared_ptr<Data> m_data;
    QString m_lastError;
};

// Signing options as a JSON object with dotted paths ("timestampToken.tsaUrl",
// "appearance.text[15]"); enclosing objects and arrays are made as needed.
class SigningOptions {
public:
    void UpdateInt(const QString& path, int value);
    void UpdateBool(const QString& path, bool value);
    void UpdateString(const QString& path, const QString& value);

    bool Has(const QString& path) const;
    QJsonValue Value(const QString& path) const;
    // Numbers and numeric texts both read as numbers; absent or unusable gives the default.
    int IntOf(const QString& path, int defaultValue = 0) const;
    double DoubleOf(const QString& path, double defaultValue = 0.0) const;
    bool BoolOf(const QString& path, bool defaultValue = false) const;
    QString StringOf(const QString& path, const QString& defaultValue = QString()) const;

    const QJsonObject& Json() const { return m_root; }

private:
    void update(const QString& path, const QJsonValue& value);
    QJsonObject m_root;
};

// Signs one PDF: LoadFile, SetSigningCert, then SignPdf writes the signed copy.
// Options read by SignPdf: "page" (1-based), "appearance.x", "appearance.y" (PDF
// points from the lower-left corner), "appearance.fontScale", "appearance.text[n]"
// ("current_dt" is replaced by the signing time), "signingTime",
// "signingCertificateV2", "timestampToken.enabled", "timestampToken.tsaUrl",
// "timestampToken.tsaUsername", "timestampToken.tsaPassword" (HTTP basic
// authentication), "timestampToken.requestTsaCert".
class PdfSigner {
public:
    PdfSigner();
    ~PdfSigner();
    PdfSigner(const PdfSigner&) = delete;
    PdfSigner& operator=(const PdfSigner&) = delete;

    bool LoadFile(const QString& path);
    bool SetSigningCert(const SigningCert& cert);
    // True only when the signed PDF, with the signature and (when enabled) the
    // time-stamp token, was completely written to outFilePath. On failure no
    // file is left at outFilePath.
    bool SignPdf(const SigningOptions& options, const QString& outFilePath);
    QString LastErrorText() const;

    // Seconds after which a time-stamp request that hangs is given up.
    static constexpr long kTsaTimeoutSeconds = 60;
    // Bytes reserved in the PDF for the DER-encoded CMS signature.
    static constexpr size_t kSignatureReserve = 32768;

private:
    QByteArray m_pdf;
    QString m_sourcePath;
    SigningCert m_cert;
    QString m_lastError;
};
