#pragma once

#include <QString>

#include <memory>

#include <openssl/types.h>
#include <openssl/x509.h>

// Every call runs synchronously; errors are kept as text for the caller and
// never hold the password or key material.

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
