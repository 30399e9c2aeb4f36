/*
 * Loads a signing certificate from a PFX file and signs a PDF through PdfSigner with a visible
 * signature box on page 1 and a time-stamp from the given authority. LoadPfxCertificate runs
 * first; its certificate is then passed to SignPdfWithTSA. Failures are written to the debug
 * output as the signer's or certificate's last error text. Only a failure of the final signing
 * step also shows a message box.
 */
#include "store/DocumentStore.h"

#include "core/UiServices.h"
#include "store/tsa/PdfSigner.h"
#include "store/tsa/SigningCert.h"
#include "store/tsa/SigningOptions.h"

#include <QDebug>

// Returns null without trying to load when pfxFile is empty, and also when loading fails; in that
// case the certificate's error text goes to the debug output.
std::unique_ptr<SigningCert> DocumentStore::LoadPfxCertificate(const QString& pfxFile, const QString& password)
{
    if (pfxFile.isEmpty())
        return nullptr;
    auto cert = std::make_unique<SigningCert>();
    if (!cert->LoadPfxFile(pfxFile, password)) {
        qDebug().noquote() << cert->LastErrorText();
        return nullptr;
    }
    return cert;
}

bool DocumentStore::SignPdfWithTSA(const SigningCert& cert, const QString& srcFile, const QString& tsaUrl,
    const QString& user, const QString& password, const QString& outFile)
{
    PdfSigner pdf;
    if (!pdf.LoadFile(srcFile)) {
        qDebug().noquote() << pdf.LastErrorText();
        return false;
    }

    // Signing-time and signing-certificate-v2 attributes are on, and the time-stamp is requested
    // together with the authority's certificate. Each "current_dt" in the appearance text becomes
    // the signing time when the box is drawn.
    SigningOptions json;
    json.UpdateInt(QStringLiteral("signingCertificateV2"), 1);
    json.UpdateInt(QStringLiteral("signingTime"), 1);
    json.UpdateBool(QStringLiteral("ltvOcsp"), false);
    json.UpdateBool(QStringLiteral("timestampToken.enabled"), true);
    json.UpdateString(QStringLiteral("timestampToken.tsaUrl"), tsaUrl);
    // The authority's credentials are set only with a non-empty user; a password given without a
    // user is not sent.
    if (!user.isEmpty()) {
        json.UpdateString(QStringLiteral("timestampToken.tsaUsername"), user);
        json.UpdateString(QStringLiteral("timestampToken.tsaPassword"), password);
    }
    json.UpdateBool(QStringLiteral("timestampToken.requestTsaCert"), true);
    json.UpdateInt(QStringLiteral("page"), 1);
    json.UpdateString(QStringLiteral("appearance.y"), QStringLiteral("179"));
    json.UpdateString(QStringLiteral("appearance.x"), QStringLiteral("125.0"));
    json.UpdateString(QStringLiteral("appearance.fontScale"), QStringLiteral("11.0"));
    json.UpdateString(QStringLiteral("appearance.text[15]"), QStringLiteral("current_dt"));

    // Checked after the options are built: a key that does not match the certificate, or is not
    // RSA, RSA-PSS or EC, stops signing here.
    if (!pdf.SetSigningCert(cert)) {
        qDebug().noquote() << pdf.LastErrorText();
        return false;
    }

    if (pdf.SignPdf(json, outFile)) {
        qDebug().noquote()
            << "The PDF has been successfully cryptographically signed with TSA timestamp and long-term validation.";
        return true;
    }
    qDebug().noquote() << pdf.LastErrorText();
    Ui()->MessageBox(QStringLiteral("SignPdf error"));
    return false;
}
