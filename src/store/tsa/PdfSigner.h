#pragma once

#include "store/tsa/SigningCert.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

class SigningOptions;

// Small signing kit: a certificate with its private key from a PKCS#12 file
// (SigningCert), signing options addressed by dotted paths (SigningOptions), and
// this PDF signer that writes a detached CMS signature with an RFC 3161
// time-stamp token as an incremental update. Every call runs synchronously;
// errors are kept as text for the caller and never hold the password or key
// material.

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
