#include "store/tsa/TimeStampedPdf.h"

#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/Resources.h"
#include "core/TextHelpers.h"
#include "core/UiServices.h"
#include "core/XmlPrefClass.h"
#include "store/DocumentStore.h"
#include "store/tsa/SigningCert.h"
#include "store/tsa/StampPage.h"
#include "store/tsa/TSAXmlClass.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

QString StampTemplatePath() { return Resources::FilePath(QStringLiteral("TSForm.pdf")); }

QString CreateTimeStampedPdf(DocumentStore& store, const QString& document, const QString& templateFile)
{
    const QString node = QStringLiteral("TimeStamp");
    QString pfxPath, encipheredPassword, tsaUrl;
    if (store.XmlPref) {
        pfxPath = store.XmlPref->GetNodeAttribute(node, QStringLiteral("pfxpath"));
        encipheredPassword = store.XmlPref->GetNodeAttribute(node, QStringLiteral("pfxpassword"));
        tsaUrl = store.XmlPref->GetNodeAttribute(node, QStringLiteral("tsaurl"));
    }
    if (pfxPath.isEmpty())
        return {};

    std::unique_ptr<SigningCert> cert;
    {
        // Only an existing configuration is read: a new one made here would hold
        // a fresh database key that no period database is encrypted with.
        // Without it the certificate is tried with an empty password.
        QString reason;
        QString passphrase = InstallSecrets::ExistingPassphrase(&reason);
        QString password;
        if (!passphrase.isEmpty() && !encipheredPassword.isEmpty())
            password = DecryptWithPassphrase(passphrase, encipheredPassword);
        WipeText(passphrase);
        cert = store.LoadPfxCertificate(pfxPath, password);
        WipeText(password);
    }
    if (!cert)
        return {};

    const QString temp = store.TempFolder();
    if (temp.isEmpty())
        return {};
    const QString infoFile = temp + QStringLiteral("tsaInfo.xml");
    const QString stampFile = temp + QStringLiteral("out.pdf");
    const QString attachedFile = temp + QStringLiteral("attached.pdf");
    const QString signedFile = temp + QStringLiteral("TSA.pdf");

    // Stage 1: the information document.
    const QFileInfo info(document);
    const DigestResult digest = GetFileSHA256(document);
    if (!info.isFile() || !digest.ok()) {
        qDebug().noquote() << QStringLiteral("CreateTimeStampedPdf: cannot read the document: ") + digest.error;
        return {};
    }
    {
        TSAXmlClass xml;
        xml.name = info.fileName();
        xml.size = info.size();
        xml.hash = digest.tag;
        xml.tsaUrl = tsaUrl;
        xml.signing_dt = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        if (xml.CreateXml(*cert) != 0) {
            qDebug().noquote() << QStringLiteral("CreateTimeStampedPdf: the certificate's XML cannot be used");
            return {};
        }
        if (!xml.SaveXml(infoFile)) {
            qDebug().noquote() << QStringLiteral("CreateTimeStampedPdf: tsaInfo.xml cannot be written");
            return {};
        }
    }

    // Stage 2: the stamp page.
    if (!CreateStampPagePdf(store.Ui(), templateFile, cert->IssuerO(), document, digest.tag, tsaUrl, stampFile))
        return {};

    // Stage 3: the document and the information document attached.
    if (!AttachFilesToPdf(store.Ui(), stampFile, { document, infoFile }, attachedFile))
        return {};

    // Stage 4: the signature with its time stamp.
    // A stale result goes first, so that none passes for this signing's.
    QFile::remove(signedFile);
    if (!store.SignPdfWithTSA(*cert, attachedFile, tsaUrl, QString(), QString(), signedFile))
        return {};
    return signedFile;
}
