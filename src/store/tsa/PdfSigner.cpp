/*
 * Signs a loaded PDF with a detached CMS signature kept in an incremental update. LoadFile keeps
 * the raw bytes once they parse as an unencrypted PDF with at least one page, and SetSigningCert
 * keeps a certificate whose private key matches it. SignPdf needs both. It calls preparePdf to
 * append a visible signature field with fixed-length ByteRange and Contents placeholders, then
 * buildCms to sign every byte outside the Contents string. When enabled, buildCms gets a
 * time-stamp token through fetchTimeStampToken over HTTP(S) with libcurl. The hex CMS is then
 * written into the reserved space and the file saved with QSaveFile; every public call clears
 * m_lastError first and sets it on failure.
 */
#include "store/tsa/PdfSigner.h"

#include "store/tsa/FontSubsetTag.h"
#include "store/tsa/OpenSslHelpers.h"
#include "store/tsa/PdfErrorText.h"
#include "store/tsa/SigningOptions.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QList>
#include <QSaveFile>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <curl/curl.h>

#include <podofo/podofo.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

using namespace OpenSslHelpers;

namespace {

using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using TsReqPtr = Owned<TS_REQ, TS_REQ_free>;
using TsRespPtr = Owned<TS_RESP, TS_RESP_free>;
using TsMsgImprintPtr = Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtxPtr = Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using X509AlgorPtr = Owned<X509_ALGOR, X509_ALGOR_free>;
using Asn1IntegerPtr = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using EssV2Ptr = Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;

// curl_global_init must run once before any easy handle is made, so std::call_once guards it even
// when several threads sign at the same time.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The visible signature box is 250 by 60 PDF units; its appearance stream and the field rectangle
// share these sizes.
constexpr double kBoxWidth = 250.0;
constexpr double kBoxHeight = 60.0;
// Upper limit on the size of the authority's answer (1 MiB), which collectBody enforces.
constexpr qsizetype kMaxTsaAnswer = 1024 * 1024;

// Fonts that hold Japanese glyphs as TrueType outlines (subset-embeddable),
// each with the name of the font it holds; the first one present is used.
const struct {
    const char* file;
    const char* name;
} kJapaneseFonts[] = {
    { "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf", "IPAexGothic" },
    { "/usr/share/fonts/truetype/ipaexfont-gothic/ipaexg.ttf", "IPAexGothic" },
    { "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", "IPAGothic" },
    { "/usr/share/fonts/truetype/ipafont-gothic/ipag.ttf", "IPAGothic" },
    { "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf", "JapaneseGothic" },
};

// Only printable ASCII (0x20 to 0x7e) passes, so "é" or a tab fails. An empty string passes.
bool isAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() > 0x7e || c.unicode() < 0x20)
            return false;
    return true;
}

// libcurl write callback that appends each chunk to the QByteArray in userp. Returning anything
// other than n makes curl end the transfer with a write error. For example, with 1,048,000 bytes
// collected a 1,000-byte chunk would reach 1,049,000 > 1,048,576, so 0 is returned and the request
// fails.
size_t collectBody(char* data, size_t size, size_t nmemb, void* userp)
{
    auto* out = static_cast<QByteArray*>(userp);
    const size_t n = size * nmemb;
    if (out->size() + static_cast<qsizetype>(n) > kMaxTsaAnswer)
        return 0; // aborts the transfer
    out->append(data, static_cast<qsizetype>(n));
    return n;
}

// The signed PDF before its signature is known: original bytes plus the
// incremental update, with the offsets of the ByteRange and Contents placeholders.
struct PreparedPdf {
    // The original file's bytes followed by the appended update; the offsets below index into this
    // array.
    QByteArray bytes;
    qsizetype contentsStart = -1; // offset of '<'
    qsizetype contentsEnd = -1; // offset just after '>'
};

} // namespace

PdfSigner::PdfSigner()
{
    // PoDoFo's debug output would print document trailers to stdout.
    PoDoFo::PdfError::EnableDebug(false);
}
PdfSigner::~PdfSigner() = default;

QString PdfSigner::LastErrorText() const { return m_lastError; }

// State is cleared first, so a failed load leaves no PDF loaded and SignPdf refuses to run. The
// parsed document is only a check; the raw bytes are kept because the signature is appended to
// exactly these bytes.
bool PdfSigner::LoadFile(const QString& path)
{
    m_lastError.clear();
    m_pdf.clear();
    m_sourcePath.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = QStringLiteral("LoadFile: cannot open \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    QByteArray content = file.readAll();
    // An empty file is rejected here, before PoDoFo sees it.
    if (file.error() != QFileDevice::NoError || content.isEmpty()) {
        m_lastError = QStringLiteral("LoadFile: cannot read \"%1\".").arg(path);
        return false;
    }
    try {
        PoDoFo::PdfMemDocument doc;
        doc.LoadFromBuffer(content.constData(), static_cast<long>(content.size()), true);
        if (doc.GetPageCount() < 1) {
            m_lastError = QStringLiteral("LoadFile: \"%1\" has no page.").arg(path);
            return false;
        }
        // Encrypted files are refused, since the appended update would have to be written into an
        // encrypted document.
        if (doc.GetEncrypt()) {
            m_lastError = QStringLiteral("LoadFile: \"%1\" is encrypted.").arg(path);
            return false;
        }
    } catch (const PoDoFo::PdfError& e) {
        m_lastError = QStringLiteral("LoadFile: \"%1\" is not a readable PDF: %2").arg(path, pdfErrorText(e));
        return false;
    } catch (const std::exception& e) {
        m_lastError
            = QStringLiteral("LoadFile: \"%1\" is not a readable PDF: %2").arg(path, QString::fromLocal8Bit(e.what()));
        return false;
    }
    m_pdf = content;
    m_sourcePath = path;
    return true;
}

// m_cert is reset before the checks, so a rejected certificate also removes one set earlier.
bool PdfSigner::SetSigningCert(const SigningCert& cert)
{
    m_lastError.clear();
    m_cert = SigningCert();
    if (!cert.IsLoaded()) {
        m_lastError = QStringLiteral("SetSigningCert: the certificate has no private key loaded.");
        return false;
    }
    // X509_check_private_key returns 1 only when the key matches. The error queue is cleared so
    // that later opensslErrors() text does not include this failure.
    if (X509_check_private_key(cert.Certificate(), cert.PrivateKey()) != 1) {
        ERR_clear_error();
        m_lastError = QStringLiteral("SetSigningCert: the private key does not belong to the certificate.");
        return false;
    }
    // Only RSA, RSA-PSS and EC keys are accepted for the CMS signature in buildCms.
    const int type = EVP_PKEY_get_base_id(cert.PrivateKey());
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC && type != EVP_PKEY_RSA_PSS) {
        m_lastError = QStringLiteral("SetSigningCert: keys of this type cannot sign a PDF.");
        return false;
    }
    m_cert = cert;
    return true;
}

namespace {

// Writes the signature field, its appearance and the signature dictionary with
// placeholders as an incremental update of pdf.
bool preparePdf(const QByteArray& pdf, const SigningOptions& options, const SigningCert& cert,
    const QDateTime& signingTime, PreparedPdf* out, QString* error)
{
    // Placeholders: unique texts in the update, replaced in place later (same length).
    QByteArray rangeMarker;
    {
        // Twelve random bytes become a 24-character hex marker. It makes both placeholders unique
        // in the file and also names the field.
        unsigned char rnd[12];
        if (RAND_bytes(rnd, sizeof rnd) != 1) {
            *error = QStringLiteral("SignPdf: no random numbers available.");
            return false;
        }
        rangeMarker = QByteArray(reinterpret_cast<const char*>(rnd), sizeof rnd).toHex();
    }
    // The length is 61 characters: "[0 ", the 24-character marker and three 10-digit fields. The
    // real ByteRange written later must fit in this length.
    const QByteArray byteRangePlaceholder = "[0 " + rangeMarker + " 0000000000 0000000000 0000000000]";
    // Two hex characters per reserved byte plus '<' and '>'. For example, a reserve of 8192 bytes
    // would give 16386 characters.
    QByteArray contentsPlaceholder(static_cast<qsizetype>(PdfSigner::kSignatureReserve) * 2 + 2, '0');
    contentsPlaceholder[0] = '<';
    contentsPlaceholder[contentsPlaceholder.size() - 1] = '>';
    // A random prefix marks the Contents placeholder; it is zeroed again below.
    contentsPlaceholder.replace(1, rangeMarker.size(), rangeMarker.toUpper());

    try {
        PoDoFo::PdfMemDocument doc;
        // Loaded for update, so that WriteUpdate below appends the changes after the original
        // bytes and does not rewrite them.
        doc.LoadFromBuffer(pdf.constData(), static_cast<long>(pdf.size()), true);

        // The page number is 1-based and defaults to 1; a page number outside the document stops
        // the signing.
        const int pageNo = options.IntOf(QStringLiteral("page"), 1);
        if (pageNo < 1 || pageNo > doc.GetPageCount()) {
            *error = QStringLiteral("SignPdf: the document has no page %1.").arg(pageNo);
            return false;
        }
        PoDoFo::PdfPage* page = doc.GetPage(pageNo - 1);
        const PoDoFo::PdfRect media = page->GetMediaBox();
        const double x = options.DoubleOf(QStringLiteral("appearance.x"), 0.0);
        const double y = options.DoubleOf(QStringLiteral("appearance.y"), 0.0);
        double fontSize = options.DoubleOf(QStringLiteral("appearance.fontScale"), 10.0);
        // A font size outside 4 to 24 falls back to 10.
        if (fontSize < 4.0 || fontSize > 24.0)
            fontSize = 10.0;
        // x and y are offsets from the media box's lower-left corner. For example, x 125 and y 179
        // on a media box at (0,0) give a box from (125,179) to (375,239).
        const PoDoFo::PdfRect rect(media.GetLeft() + x, media.GetBottom() + y, kBoxWidth, kBoxHeight);

        // The visible text: the signer, then the option's text lines in order.
        const int offsetMinutes = signingTime.offsetFromUtc() / 60;
        const QString when = signingTime.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss "))
            + (offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2")
                  .arg(qAbs(offsetMinutes) / 60, 2, 10, QLatin1Char('0'))
                  .arg(qAbs(offsetMinutes) % 60, 2, 10, QLatin1Char('0'));
        QStringList lines;
        lines << cert.SubjectName();
        // Entries that are not strings, or are empty, are skipped. Each "current_dt" inside a line
        // becomes the formatted signing time.
        const QJsonArray texts = options.Value(QStringLiteral("appearance.text")).toArray();
        for (const QJsonValue& v : texts) {
            if (!v.isString() || v.toString().isEmpty())
                continue;
            QString line = v.toString();
            line.replace(QStringLiteral("current_dt"), when);
            lines << line;
        }
        // Removes an empty subject name, which would otherwise take up the first line.
        lines.removeAll(QString());

        PoDoFo::PdfFont* font = nullptr;
        // The first listed font file that exists is used. Identity encoding lets any glyph of the
        // font be written, and only the glyphs used are embedded.
        for (const auto& candidate : kJapaneseFonts) {
            if (!QFileInfo::exists(QString::fromLatin1(candidate.file)))
                continue;
            font = doc.CreateFontSubset(candidate.name, false, false, false,
                PoDoFo::PdfEncodingFactory::GlobalIdentityEncodingInstance(), candidate.file);
            if (font) {
                // The page may already hold subsets (the stamp page's fonts) under PoDoFo's first tags.
                MakeSubsetTagUnique(font);
                break;
            }
        }
        if (!font) {
            // Without a Japanese font only plain ASCII lines can be shown.
            font = doc.CreateFont("Helvetica", false, false, false,
                PoDoFo::PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                PoDoFo::PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
            QStringList ascii;
            for (const QString& l : lines)
                if (isAscii(l))
                    ascii << l;
            lines = ascii;
        }
        // Reached only when even the Helvetica fallback could not be made.
        if (!font) {
            *error = QStringLiteral("SignPdf: no font for the visible signature.");
            return false;
        }
        // The font size is set on the font object, so it applies to all text drawn with it below.
        font->SetFontSize(static_cast<float>(fontSize));

        // The appearance has its own coordinate system, with the origin at the box's lower-left
        // corner and the same 250 by 60 size.
        PoDoFo::PdfXObject appearance(PoDoFo::PdfRect(0, 0, kBoxWidth, kBoxHeight), &doc);
        {
            PoDoFo::PdfPainter painter;
            painter.SetPage(&appearance);
            painter.SetStrokingColor(0.2, 0.2, 0.2);
            painter.SetStrokeWidth(0.8);
            // The frame is inset by half a unit so that the 0.8-unit stroke stays inside the
            // bounding box.
            painter.Rectangle(0.5, 0.5, kBoxWidth - 1.0, kBoxHeight - 1.0);
            painter.Stroke();
            painter.SetColor(0.0, 0.0, 0.0);
            painter.SetFont(font);
            // Baselines start 6 units below the top and go down by 1.3 times the font size. At
            // size 11 they fall at 43, 28.7 and 14.4; the next, 0.1, is below 2, so only three
            // lines are drawn.
            const double lineHeight = fontSize * 1.3;
            double ty = kBoxHeight - 6.0 - fontSize;
            for (const QString& l : lines) {
                if (ty < 2.0)
                    break;
                const QByteArray utf8 = l.toUtf8();
                painter.DrawText(
                    6.0, ty, PoDoFo::PdfString(reinterpret_cast<const PoDoFo::pdf_utf8*>(utf8.constData())));
                ty -= lineHeight;
            }
            painter.FinishPage();
        }

        // The AcroForm is created if it is missing. SigFlags 3 sets SignaturesExist and
        // AppendOnly, as the PDF standard defines these bits.
        PoDoFo::PdfAcroForm* form = doc.GetAcroForm(true);
        form->GetObject()->GetDictionary().AddKey(
            PoDoFo::PdfName("SigFlags"), PoDoFo::PdfObject(static_cast<PoDoFo::pdf_int64>(3)));
        // Signature fields need no NeedAppearances; a stale true would make viewers redraw.
        form->GetObject()->GetDictionary().RemoveKey(PoDoFo::PdfName("NeedAppearances"));

        PoDoFo::PdfSignatureField field(page, rect, &doc);
        // The first 8 marker characters give each signing its own field name, so a second
        // signature does not reuse the first one's name.
        field.SetFieldName(PoDoFo::PdfString(QByteArray("Signature_" + rangeMarker.left(8)).constData()));
        field.SetAppearanceStream(&appearance);
        // The widget is printed and locked; a field without a widget keeps PoDoFo's default flags.
        if (PoDoFo::PdfAnnotation* widget = field.GetWidgetAnnotation())
            widget->SetFlags(PoDoFo::ePdfAnnotationFlags_Print | PoDoFo::ePdfAnnotationFlags_Locked);
        field.EnsureSignatureObject();
        PoDoFo::PdfObject* sig = field.GetSignatureObject();
        if (!sig) {
            *error = QStringLiteral("SignPdf: the signature dictionary could not be made.");
            return false;
        }
        PoDoFo::PdfDictionary& dict = sig->GetDictionary();
        // Adobe.PPKLite with adbe.pkcs7.detached means Contents holds a detached CMS over the
        // bytes listed in ByteRange.
        dict.AddKey(PoDoFo::PdfName::KeyType, PoDoFo::PdfName("Sig"));
        dict.AddKey(PoDoFo::PdfName::KeyFilter, PoDoFo::PdfName("Adobe.PPKLite"));
        dict.AddKey(PoDoFo::PdfName("SubFilter"), PoDoFo::PdfName("adbe.pkcs7.detached"));
        const QByteArray signerName = cert.SubjectName().toUtf8();
        dict.AddKey(PoDoFo::PdfName("Name"),
            PoDoFo::PdfString(reinterpret_cast<const PoDoFo::pdf_utf8*>(signerName.constData())));
        // /M, the CMS signingTime attribute and the visible text all come from the same
        // signingTime.
        const time_t t = static_cast<time_t>(signingTime.toSecsSinceEpoch());
        dict.AddKey(PoDoFo::PdfName("M"), [&] {
            PoDoFo::PdfString s;
            PoDoFo::PdfDate(t).ToString(s);
            return s;
        }());
        // Both placeholders are added as raw PdfData, so they are written unchanged and can be
        // found and replaced byte for byte.
        dict.AddKey(PoDoFo::PdfName("ByteRange"),
            PoDoFo::PdfVariant(
                PoDoFo::PdfData(byteRangePlaceholder.constData(), static_cast<size_t>(byteRangePlaceholder.size()))));
        dict.AddKey(PoDoFo::PdfName::KeyContents,
            PoDoFo::PdfVariant(
                PoDoFo::PdfData(contentsPlaceholder.constData(), static_cast<size_t>(contentsPlaceholder.size()))));

        PoDoFo::PdfRefCountedBuffer buffer;
        PoDoFo::PdfOutputDevice device(&buffer);
        doc.WriteUpdate(&device, true);
        device.Flush();
        // Only device.GetLength() bytes are taken, because the buffer behind the device may be
        // larger than what was written.
        out->bytes = QByteArray(buffer.GetBuffer(), static_cast<qsizetype>(device.GetLength()));
    } catch (const PoDoFo::PdfError& e) {
        *error = QStringLiteral("SignPdf: the PDF could not be prepared: %1").arg(pdfErrorText(e));
        return false;
    } catch (const std::exception& e) {
        *error = QStringLiteral("SignPdf: the PDF could not be prepared: %1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }

    QByteArray& bytes = out->bytes;
    // The output must be longer than the input and begin with it. Otherwise byte offsets in the
    // original would change and the update would not be incremental.
    if (bytes.size() <= pdf.size() || !bytes.startsWith(pdf)) {
        *error = QStringLiteral("SignPdf: the incremental update does not keep the original document.");
        return false;
    }
    // Each placeholder exactly once, inside the update.
    const qsizetype rangeAt = bytes.indexOf(byteRangePlaceholder, pdf.size());
    const qsizetype contentsAt = bytes.indexOf(contentsPlaceholder, pdf.size());
    if (rangeAt < 0 || contentsAt < 0 || bytes.indexOf(byteRangePlaceholder, rangeAt + 1) >= 0
        || bytes.indexOf(contentsPlaceholder, contentsAt + 1) >= 0) {
        *error = QStringLiteral("SignPdf: the signature placeholders were not found in the written PDF.");
        return false;
    }
    out->contentsStart = contentsAt;
    out->contentsEnd = contentsAt + contentsPlaceholder.size();
    // The ByteRange covers everything except the Contents string. For example, contents at 5000
    // with a 16386-character placeholder end at 21386; in a 30000-byte file this gives "[0 5000
    // 21386 8614]".
    const qsizetype total = bytes.size();
    QByteArray range = "[0 " + QByteArray::number(out->contentsStart) + ' ' + QByteArray::number(out->contentsEnd) + ' '
        + QByteArray::number(total - out->contentsEnd) + ']';
    // Fails only if the three offsets need more digits than the 61-character placeholder holds.
    if (range.size() > byteRangePlaceholder.size()) {
        *error = QStringLiteral("SignPdf: the document is too large for the byte range.");
        return false;
    }
    // Spaces are inserted before ']' to keep the exact placeholder length, so all later offsets
    // stay valid. For example, "[0 5000 21386 8614]" has 19 characters, so 42 spaces are added.
    range.insert(range.size() - 1, QByteArray(byteRangePlaceholder.size() - range.size(), ' '));
    bytes.replace(rangeAt, range.size(), range);
    // Back to an all-zero placeholder until the signature is known.
    bytes.replace(contentsAt + 1, rangeMarker.size(), QByteArray(rangeMarker.size(), '0'));
    return true;
}

// Builds the RFC 3161 request over digest and posts it; the verified token's DER on success.
bool fetchTimeStampToken(const QByteArray& digest, const SigningOptions& options, QByteArray* tokenDer, QString* error)
{
    // Only absolute http or https URLs with a host are accepted; anything else fails before any
    // request is built.
    const QString url = options.StringOf(QStringLiteral("timestampToken.tsaUrl"));
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (url.isEmpty() || !parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || parsed.host().isEmpty()) {
        *error = QStringLiteral("SignPdf: the time-stamp authority URL is not an http or https URL.");
        return false;
    }

    // Request: SHA-256 imprint, random 64-bit nonce, the authority's certificate asked for.
    TsReqPtr req(TS_REQ_new());
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    X509AlgorPtr algo(X509_ALGOR_new());
    unsigned char nonceBytes[8];
    if (!req || !imprint || !algo || RAND_bytes(nonceBytes, sizeof nonceBytes) != 1) {
        *error = QStringLiteral("SignPdf: the time-stamp request could not be made.") + opensslErrors();
        return false;
    }
    // Clearing the top bit keeps the ASN.1 INTEGER positive. Setting the low bit makes the first
    // byte non-zero, so the nonce always keeps all 8 bytes.
    nonceBytes[0] &= 0x7f;
    nonceBytes[0] |= 0x01;
    BignumPtr nonceBn(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr));
    Asn1IntegerPtr nonce(nonceBn ? BN_to_ASN1_INTEGER(nonceBn.get(), nullptr) : nullptr);
    const bool requestTsaCert = options.BoolOf(QStringLiteral("timestampToken.requestTsaCert"), true);
    // The imprint uses SHA-256 with NULL parameters over digest, which buildCms computes with
    // SHA-256; the request is version 1 and carries the nonce and the certificate request flag.
    if (!nonce || X509_ALGOR_set0(algo.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1
        || TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1
        || TS_MSG_IMPRINT_set_msg(imprint.get(),
               reinterpret_cast<unsigned char*>(const_cast<char*>(digest.constData())), static_cast<int>(digest.size()))
            != 1
        || TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1
        || TS_REQ_set_nonce(req.get(), nonce.get()) != 1
        || TS_REQ_set_cert_req(req.get(), requestTsaCert ? 1 : 0) != 1) {
        *error = QStringLiteral("SignPdf: the time-stamp request could not be made.") + opensslErrors();
        return false;
    }
    // toDer returns an empty array when encoding fails, and that is checked right after.
    const QByteArray reqDer = toDer(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_TS_REQ), req.get());
    if (reqDer.isEmpty()) {
        *error = QStringLiteral("SignPdf: the time-stamp request could not be encoded.") + opensslErrors();
        return false;
    }

    initCurl();
    CURL* curl = curl_easy_init();
    if (!curl) {
        *error = QStringLiteral("SignPdf: the network layer could not be started.");
        return false;
    }
    QByteArray body;
    char curlError[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // These are the media types for time-stamp queries and replies over HTTP.
    headers = curl_slist_append(headers, "Content-Type: application/timestamp-query");
    headers = curl_slist_append(headers, "Accept: application/timestamp-reply");
    const QByteArray urlBytes = parsed.toEncoded();
    QByteArray user = options.StringOf(QStringLiteral("timestampToken.tsaUsername")).toUtf8();
    QByteArray pass = options.StringOf(QStringLiteral("timestampToken.tsaPassword")).toUtf8();

    // setOk starts false if the header list could not be built, and becomes false at the first
    // option that fails; in either case the request is never sent.
    bool setOk = headers != nullptr;
    auto set = [&](CURLcode rc) { setOk = setOk && rc == CURLE_OK; };
    set(curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L));
    set(curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL)));
    set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reqDer.constData()));
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(reqDer.size())));
    set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body));
    set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError));
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT, PdfSigner::kTsaTimeoutSeconds));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, PdfSigner::kTsaTimeoutSeconds));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!user.isEmpty()) {
        set(curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
        set(curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData()));
        set(curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData()));
        // Credentials go to the configured host only, never to a redirect target.
        set(curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L));
    }
    CURLcode rc = CURLE_FAILED_INIT;
    long httpCode = 0;
    if (setOk) {
        rc = curl_easy_perform(curl);
        // The response code is read only after a transfer was attempted; otherwise it stays 0.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
    }
    curl_easy_cleanup(curl); // also drops curl's copies of the credentials
    curl_slist_free_all(headers);
    wipe(user);
    wipe(pass);

    if (!setOk) {
        *error = QStringLiteral("SignPdf: the time-stamp request could not be set up.");
        return false;
    }
    // curl's own error buffer is more specific, and curl_easy_strerror is used only when the
    // buffer stays empty.
    if (rc != CURLE_OK) {
        const QString detail
            = curlError[0] ? QString::fromLocal8Bit(curlError) : QString::fromLatin1(curl_easy_strerror(rc));
        *error = QStringLiteral("SignPdf: the time-stamp authority could not be reached: %1").arg(detail);
        return false;
    }
    // Any status other than 200, including a redirect left unfollowed after 5 hops, is treated as
    // failure.
    if (httpCode != 200) {
        *error = QStringLiteral("SignPdf: the time-stamp authority answered HTTP %1.").arg(httpCode);
        return false;
    }

    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    TsRespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(body.size())));
    if (!resp) {
        *error = QStringLiteral("SignPdf: the time-stamp authority's answer is not a time-stamp response.")
            + opensslErrors();
        return false;
    }
    // The statuses granted (0) and grantedWithMods (1) are accepted; the names table follows the
    // PKIStatus values 0 to 5 in RFC 3161.
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get())));
    if (status != 0 && status != 1) {
        static const char* const names[]
            = { "granted", "grantedWithMods", "rejection", "waiting", "revocationWarning", "revocationNotification" };
        const QString name
            = (status >= 0 && status <= 5) ? QString::fromLatin1(names[status]) : QString::number(status);
        *error = QStringLiteral("SignPdf: the time-stamp authority refused the request (status %1).").arg(name);
        return false;
    }
    PKCS7* token = TS_RESP_get_token(resp.get());
    // The token must be a signed PKCS#7 whose signed data is present, since its certificates are
    // read next.
    if (!token || !PKCS7_type_is_signed(token) || !token->d.sign) {
        *error = QStringLiteral("SignPdf: the time-stamp response carries no token.");
        return false;
    }

    // The token must stamp our digest with our nonce and be signed by the
    // certificate it carries (a timeStamping certificate).
    TsVerifyCtxPtr vctx(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    // The store holds only the certificates inside the token. PARTIAL_CHAIN lets one of them end
    // the chain without a self-signed root.
    StorePtr store(X509_STORE_new());
    if (!vctx || !store) {
        *error = QStringLiteral("SignPdf: the time-stamp token could not be checked.") + opensslErrors();
        return false;
    }
    STACK_OF(X509)* tokenCerts = token->d.sign->cert;
    for (int i = 0; i < sk_X509_num(tokenCerts); ++i)
        X509_STORE_add_cert(store.get(), sk_X509_value(tokenCerts, i));
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // Version, signature, imprint and nonce are checked; time and authority name are not among the
    // flags.
    TS_VERIFY_CTX_set_flags(vctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT | TS_VFY_NONCE);
    // store.release() hands the store to vctx, which frees it with the context.
    TS_VERIFY_CTX_set_store(vctx.get(), store.release());
    // The error queue is cleared so that a failure reports only the verification's errors.
    ERR_clear_error();
    if (TS_RESP_verify_response(vctx.get(), resp.get()) != 1) {
        *error = QStringLiteral("SignPdf: the time-stamp token does not match the request or is not validly signed%1")
                     .arg(opensslErrors());
        return false;
    }

    *tokenDer = toDer(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_PKCS7), token);
    if (tokenDer->isEmpty()) {
        *error = QStringLiteral("SignPdf: the time-stamp token could not be encoded.");
        return false;
    }
    return true;
}

// The detached CMS over signedBytes, with signing time, ESS signing-certificate-v2
// and, when enabled, the authority's time-stamp token.
bool buildCms(const QByteArray& signedBytes, const SigningCert& cert, const SigningOptions& options,
    const QDateTime& signingTime, QByteArray* cmsDer, QString* error)
{
    ERR_clear_error();
    // CMS_PARTIAL leaves the structure open so that the signer and attributes can be added before
    // CMS_final. DETACHED leaves out the PDF bytes, and BINARY signs them without MIME line-ending
    // changes.
    const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) {
        *error = QStringLiteral("SignPdf: the signature could not be started.") + opensslErrors();
        return false;
    }
    CMS_SignerInfo* si
        = CMS_add1_signer(cms.get(), cert.Certificate(), cert.PrivateKey(), EVP_sha256(), flags | CMS_NOSMIMECAP);
    if (!si) {
        *error = QStringLiteral("SignPdf: the signer could not be added.") + opensslErrors();
        return false;
    }
    // The chain once each, without the signer (some PKCS#12 files repeat certificates).
    STACK_OF(X509)* chain = cert.Chain();
    // The signer starts in the list because CMS_add1_signer already added it. Each chain
    // certificate equal by X509_cmp to one already added is skipped.
    QList<X509*> added { cert.Certificate() };
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* c = sk_X509_value(chain, i);
        if (std::any_of(added.cbegin(), added.cend(), [c](X509* a) { return X509_cmp(a, c) == 0; }))
            continue;
        if (CMS_add1_cert(cms.get(), c) != 1) {
            *error = QStringLiteral("SignPdf: the certificate chain could not be added.") + opensslErrors();
            return false;
        }
        added << c;
    }

    // The signing time is on by default; setting the option to 0 leaves the attribute out.
    if (options.IntOf(QStringLiteral("signingTime"), 1) != 0) {
        Asn1TimePtr t(ASN1_TIME_set(nullptr, static_cast<time_t>(signingTime.toSecsSinceEpoch())));
        if (!t || CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, ASN1_STRING_type(t.get()), t.get(), -1) != 1) {
            *error = QStringLiteral("SignPdf: the signing time could not be added.") + opensslErrors();
            return false;
        }
    }
    if (options.IntOf(QStringLiteral("signingCertificateV2"), 1) != 0) {
        // ESS signing-certificate-v2 binds the SHA-256 hash of the signer's certificate into the
        // signed attributes.
        EssV2Ptr ess(OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert.Certificate(), nullptr, 0));
        const QByteArray essDer = ess
            ? toDer(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_ESS_SIGNING_CERT_V2), ess.get())
            : QByteArray();
        if (essDer.isEmpty()
            || CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                   essDer.constData(), static_cast<int>(essDer.size()))
                != 1) {
            *error = QStringLiteral("SignPdf: the signing-certificate attribute could not be added.") + opensslErrors();
            return false;
        }
    }

    // CMS_final reads signedBytes through this memory BIO, computes the message digest and makes
    // the signature value.
    BioPtr data(BIO_new_mem_buf(signedBytes.constData(), static_cast<int>(signedBytes.size())));
    if (!data || CMS_final(cms.get(), data.get(), nullptr, CMS_DETACHED | CMS_BINARY) != 1) {
        *error = QStringLiteral("SignPdf: the document could not be signed.") + opensslErrors();
        return false;
    }

    // The time-stamp covers the SHA-256 of the finished signature value. It goes in as an unsigned
    // attribute, so the signature made above stays valid.
    if (options.BoolOf(QStringLiteral("timestampToken.enabled"), false)) {
        ASN1_OCTET_STRING* sigValue = CMS_SignerInfo_get0_signature(si);
        if (!sigValue || ASN1_STRING_length(sigValue) <= 0) {
            *error = QStringLiteral("SignPdf: the signature value is missing.");
            return false;
        }
        unsigned char md[SHA256_DIGEST_LENGTH];
        if (!EVP_Digest(ASN1_STRING_get0_data(sigValue), static_cast<size_t>(ASN1_STRING_length(sigValue)), md, nullptr,
                EVP_sha256(), nullptr)) {
            *error = QStringLiteral("SignPdf: the signature value could not be digested.");
            return false;
        }
        QByteArray tokenDer;
        if (!fetchTimeStampToken(QByteArray(reinterpret_cast<const char*>(md), sizeof md), options, &tokenDer, error))
            return false;
        if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, tokenDer.constData(),
                static_cast<int>(tokenDer.size()))
            != 1) {
            *error = QStringLiteral("SignPdf: the time-stamp token could not be added.") + opensslErrors();
            return false;
        }
    }

    *cmsDer = toDer(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_CMS_ContentInfo), cms.get());
    if (cmsDer->isEmpty()) {
        *error = QStringLiteral("SignPdf: the signature could not be encoded.") + opensslErrors();
        return false;
    }
    return true;
}

} // namespace

// preparePdf, buildCms and the final write run in this order on local data. A failure at any step
// leaves m_pdf and m_cert as they were and no output file.
bool PdfSigner::SignPdf(const SigningOptions& options, const QString& outFilePath)
{
    m_lastError.clear();
    if (m_pdf.isEmpty()) {
        m_lastError = QStringLiteral("SignPdf: no PDF is loaded.");
        return false;
    }
    if (!m_cert.IsLoaded()) {
        m_lastError = QStringLiteral("SignPdf: no signing certificate is set.");
        return false;
    }
    if (outFilePath.isEmpty()) {
        m_lastError = QStringLiteral("SignPdf: no output file was given.");
        return false;
    }
    // A stale result must never pass for this signing's.
    if (QFileInfo::exists(outFilePath) && !QFile::remove(outFilePath)) {
        m_lastError = QStringLiteral("SignPdf: the old output file \"%1\" cannot be replaced.").arg(outFilePath);
        return false;
    }

    // A single time is used for /M, the visible text and the CMS signing time.
    const QDateTime signingTime = QDateTime::currentDateTime();
    PreparedPdf prepared;
    if (!preparePdf(m_pdf, options, m_cert, signingTime, &prepared, &m_lastError))
        return false;

    QByteArray& bytes = prepared.bytes;
    // The limit is one below the int maximum, because buildCms passes sizes to OpenSSL as int.
    if (bytes.size() >= std::numeric_limits<int>::max()) {
        m_lastError = QStringLiteral("SignPdf: the document is too large to be signed.");
        return false;
    }
    // These are exactly the two spans named in the ByteRange: everything before '<' and everything
    // after '>'.
    const QByteArray signedBytes = bytes.left(prepared.contentsStart) + bytes.mid(prepared.contentsEnd);
    QByteArray cmsDer;
    if (!buildCms(signedBytes, m_cert, options, signingTime, &cmsDer, &m_lastError))
        return false;

    const QByteArray hex = cmsDer.toHex().toUpper();
    // room is the placeholder length minus its brackets. For example, a reserve of 8192 bytes
    // gives 16384 characters; a 7000-byte CMS needs 14000, and the remaining 2384 '0' characters
    // stay as padding.
    const qsizetype room = prepared.contentsEnd - prepared.contentsStart - 2;
    if (hex.size() > room) {
        m_lastError
            = QStringLiteral("SignPdf: the signature (%1 bytes) does not fit the space reserved for it (%2 bytes).")
                  .arg(cmsDer.size())
                  .arg(room / 2);
        return false;
    }
    // Written after the '<' with the same length, so no offset in the ByteRange moves.
    bytes.replace(prepared.contentsStart + 1, hex.size(), hex);

    // QSaveFile writes to a temporary file and replaces the target only on commit. After a
    // failure, the writing is cancelled and any file left at the path is removed.
    QSaveFile out(outFilePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        m_lastError = QStringLiteral("SignPdf: the signed PDF cannot be written to \"%1\": %2")
                          .arg(outFilePath, out.errorString());
        out.cancelWriting();
        QFile::remove(outFilePath);
        return false;
    }
    return true;
}
