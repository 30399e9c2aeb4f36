/*
 * Tests the stamp-page pipeline. CreateStampPagePdf fills the template PDF with a document's name,
 * size, hash, issuer and URL. AttachFilesToPdf embeds files into that page, and PdfSigner signs
 * the result. The outputs are checked with the external tools pdftotext, pdffonts, pdfdetach and
 * qpdf. Further tests cover the upward folder search, PdfKit's answers to error events and the
 * information XML written by TSAXmlClass. initTestCase isolates the environment once, and
 * FakeUiServices records messages and dialogs and hands out queued button answers.
 */
#include "store/tsa/PdfKit.h"
#include "store/tsa/PdfSigner.h"
#include "store/tsa/SigningCert.h"
#include "store/tsa/SigningOptions.h"
#include "store/tsa/StampPage.h"
#include "store/tsa/TSAXmlClass.h"
#include "store/tsa/TimeStampedPdf.h"
#include "testsupport/FakeUiServices.h"
#include "testsupport/TestEnv.h"
#include "testsupport/tsa/TsaTestSupport.h"

#include "../StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <set>

using namespace StoreTest;
using TestEnv::RunText;
using TestEnv::WithoutSpaces;

namespace {

// "SHA256=" followed by 64 'a' characters, the length of a hex SHA-256 digest; it has no spaces,
// so it can be found whole both in space-stripped text and as a single pdftotext word.
const QString kHash = QStringLiteral("SHA256=") + QString(64, QLatin1Char('a'));
// A Japanese issuer forces the stamp text to use a Japanese font; its word must start in the box
// whose top is at 600.
const QString kIssuer = QStringLiteral("テスト認証局株式会社");
// The URL contains no spaces, so pdftotext -bbox reports it as one word and wordTops can compare
// it to kUrl exactly.
const QString kUrl = QStringLiteral("http://127.0.0.1:8080/tsa");
// Minimal certificate XML whose Subject is copied under KTSA/Cert; informationXml expects the O
// text back, and expects no Der element in the output.
const QString kCertXml
    = QStringLiteral("<Certificate><Subject><O>テスト商事</O></Subject><Der>AAEC</Der></Certificate>");

// Words of page 1 with their left edge and top edge (points from the upper-left corner).
struct WordBox {
    QString text;
    double x;
    double y;
};

// Runs pdftotext -bbox on page 1 only, writing HTML to stdout ("-"), and takes each word's xMin,
// yMin and text with a regex; the regex needs xMin to come before yMin in the tag.
QList<WordBox> wordBoxes(const QString& pdf)
{
    QList<WordBox> words;
    const QString html = RunText(QStringLiteral("pdftotext"),
        { QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
            pdf, QStringLiteral("-") });
    // Static, so the pattern is compiled once for every call in the run.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    auto it = word.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        QString text = m.captured(3);
        // Undoes the HTML escaping of the word text, with &amp; replaced last so that "&amp;lt;"
        // ends as "&lt;" and not "<"; for example, "A&amp;B_見積.xlsx" becomes "A&B_見積.xlsx".
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        // Coordinates are in points from the upper-left corner, so a larger y means lower on the
        // page.
        words << WordBox { text, m.captured(1).toDouble(), m.captured(2).toDouble() };
    }
    return words;
}

// Words of page 1 with their top edge (points from the top).
QList<QPair<QString, double>> wordTops(const QString& pdf)
{
    QList<QPair<QString, double>> words;
    for (const WordBox& box : wordBoxes(pdf))
        words << qMakePair(box.text, box.y);
    return words;
}

// The fonts `pdffonts` lists, as (subset tag, font name); an entry that is not
// an embedded Identity-H subset of a CID TrueType font has an empty tag.
QList<QPair<QString, QString>> fontSubsets(const QString& pdf, QString* listing)
{
    *listing = RunText(QStringLiteral("pdffonts"), { pdf });
    // Matches a pdffonts row whose name may carry a six-capital tag and '+', with type "CID
    // TrueType", encoding "Identity-H" and the emb, sub and uni columns all "yes". For example,
    // "ABCDEF+IPAGothic CID TrueType Identity-H yes yes yes 12 0" yields ("ABCDEF", "IPAGothic").
    static const QRegularExpression subset(
        QStringLiteral("^(?:([A-Z]{6})\\+)?(\\S+)\\s+CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes\\s"));
    QList<QPair<QString, QString>> fonts;
    // mid(2) skips pdffonts' title and dash lines. Every other line adds exactly one entry, so the
    // list size equals the font count. A row that does not match keeps its whole line as the name
    // with an empty tag, which makes a caller's tag check fail and show the listing.
    for (const QString& line : listing->split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2)) {
        const auto m = subset.match(line);
        fonts << (m.hasMatch() ? qMakePair(m.captured(1), m.captured(2)) : qMakePair(QString(), line));
    }
    return fonts;
}

} // namespace

// QtTest fixture: the private slots run as tests in declaration order, and each slot ending in
// _data feeds the slot of the same name one row at a time.
class TestStampPdf : public QObject {
    Q_OBJECT

private:
    // Work folder under the isolated root; it ends with '/' so file names can be appended
    // directly.
    QString m_dir;
    QString m_template;
    // Shared by fresh() and stampPage's per-row folders; it is pre-incremented, so the first
    // number used is 1.
    int m_counter = 0;

    // With m_dir ".../work/" and the counter at 2, fresh("out.pdf") returns ".../work/3_out.pdf";
    // every call yields a new path, so no test reads another test's file.
    QString fresh(const QString& name) { return m_dir + QString::number(++m_counter) + QLatin1Char('_') + name; }

private Q_SLOTS:
    // Runs once before all tests; every later path lives under the isolated root.
    void initTestCase()
    {
        const QString root = TestEnv::Isolate();
        m_dir = root + QStringLiteral("/work/");
        QVERIFY(QDir().mkpath(m_dir));
        m_template = StampTemplatePath();
        // Every stamping test needs the template, so a missing file stops the run here with a
        // clear message.
        QVERIFY2(QFileInfo(m_template).isFile(), "resources/TSForm.pdf not found");
    }

    // The rows cover a Japanese name containing a space (for the first-word lookup), empty content
    // (which must show as "0 bytes") and an ampersand (which exercises the entity unescaping in
    // wordBoxes).
    void stampPage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("ascii") << QStringLiteral("invoice.pdf") << QByteArray("%PDF-1.4 not really");
        QTest::newRow("japanese") << QStringLiteral("請求書 2024年1月分.pdf") << QByteArray(1234, 'x');
        QTest::newRow("empty") << QStringLiteral("空.txt") << QByteArray();
        QTest::newRow("ampersand") << QStringLiteral("A&B_見積.xlsx") << QByteArray("12345");
    }

    // The five lines land on page 1 at their boxes, with the Japanese font embedded.
    void stampPage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // A per-row folder lets the document keep its exact name, which is printed on the stamp;
        // fresh() would add a number prefix.
        const QString folder = m_dir + QStringLiteral("stamp%1/").arg(++m_counter);
        const QString document = folder + name;
        QVERIFY(WriteFile(document, content));
        const QString out = folder + QStringLiteral("out.pdf");
        // Junk already sits at the output path, so the later qpdf and text checks prove that
        // CreateStampPagePdf replaced the file.
        QVERIFY(WriteFile(out, "stale"));

        FakeUiServices ui;
        QVERIFY(CreateStampPagePdf(&ui, m_template, kIssuer, document, kHash, kUrl, out));
        // Success must raise no message and no dialog; on failure both lists are shown joined with
        // '|'.
        QVERIFY2(ui.messages.isEmpty() && ui.dialogs.isEmpty(), qPrintable((ui.messages + ui.dialogs).join(u'|')));

        int rc = -1;
        // rc starts at -1, so a tool that never runs cannot pass; qpdf --check exits with 0 only
        // for a structurally sound file.
        RunText(QStringLiteral("qpdf"), { QStringLiteral("--check"), out }, &rc);
        QCOMPARE(rc, 0);

        const QString text = RunText(QStringLiteral("pdftotext"),
            { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), out,
                QStringLiteral("-") });
        // Spaces are stripped because pdftotext may split or space the text; for example, "1234
        // bytes" is compared as "1234bytes".
        const QString flat = WithoutSpaces(text);
        QVERIFY2(flat.contains(WithoutSpaces(name)), qPrintable(text));
        QVERIFY2(flat.contains(QString::number(content.size()) + QStringLiteral("bytes")), qPrintable(text));
        QVERIFY2(flat.contains(kHash), qPrintable(text));
        QVERIFY2(flat.contains(kIssuer), qPrintable(text));
        QVERIFY2(flat.contains(kUrl), qPrintable(text));
        // The template's own labels are still there.
        QVERIFY2(flat.contains(QStringLiteral("ファイル名")), qPrintable(text));

        // The template's font and the stamp text's own Japanese font, each an embedded subset.
        QString fonts;
        // Fills fonts with the font listing, which is shown if the check fails.
        QVERIFY2(SignedPdf::HasEmbeddedJapaneseFonts(out, &fonts), qPrintable(fonts));

        // Each value sits in its box: the size line's words start within a few points of y 380.
        bool sizeFound = false, urlFound = false;
        // Compares word tops from wordTops against boxes 12 points tall: [380, 392) for the size
        // line and [630, 642) for the URL.
        for (const auto& [word, y] : wordTops(out)) {
            if (word == QStringLiteral("bytes")) {
                QVERIFY2(y >= 380.0 && y < 392.0, qPrintable(QString::number(y)));
                sizeFound = true;
            }
            if (word == kUrl) {
                QVERIFY2(y >= 630.0 && y < 642.0, qPrintable(QString::number(y)));
                urlFound = true;
            }
        }
        QVERIFY(sizeFound);
        QVERIFY(urlFound);

        // Every value starts at x 125, each in its own box from the top.
        const QList<QPair<QString, double>> values { { QString::number(content.size()), 380.0 }, { kHash, 410.0 },
            { kIssuer, 600.0 }, { kUrl, 630.0 } };
        // The boxes are read once and reused for every value and for the file-name check.
        const QList<WordBox> boxes = wordBoxes(out);
        // Each value must be a single word equal to the expected text, with its top in [top, top +
        // 12) and its left edge in [125, 127).
        for (const auto& [value, top] : values) {
            const auto found = std::find_if(boxes.cbegin(), boxes.cend(),
                [&](const WordBox& w) { return w.text == value && w.y >= top && w.y < top + 12.0; });
            QVERIFY2(found != boxes.cend(), qPrintable(value));
            QVERIFY2(found->x >= 125.0 && found->x < 127.0,
                qPrintable(value + QLatin1Char(' ') + QString::number(found->x)));
        }
        // The file name's first word sits in the first box at x 125.
        const QString firstWord = name.split(QLatin1Char(' ')).first();
        // The name may split at spaces, and pdftotext may split it further, so any non-empty word
        // that is a prefix of the first part and lies in the box [350, 362) is accepted; for "請求書
        // 2024年1月分.pdf" the first part is "請求書".
        const auto nameWord = std::find_if(boxes.cbegin(), boxes.cend(), [&](const WordBox& w) {
            return w.y >= 350.0 && w.y < 362.0 && firstWord.startsWith(w.text) && !w.text.isEmpty();
        });
        QVERIFY2(nameWord != boxes.cend(), qPrintable(name));
        QVERIFY2(nameWord->x >= 125.0 && nameWord->x < 127.0, qPrintable(QString::number(nameWord->x)));
    }

    // Every stage's fonts are embedded subsets of the IPA fonts, each under a
    // tag of its own: the template's font, the stamp text's and the visible
    // signature's are all made by the same library, which counts its tags per
    // document from the same start.
    void fontSubsetsHaveTheirOwnTags()
    {
        // Shared test PKI; when it cannot be built, ok is false and error explains why.
        const TestPki& pki = TestPki::Get();
        QVERIFY2(pki.ok, qPrintable(pki.error));
        const QString folder = m_dir + QStringLiteral("fonts/");
        const QString document = folder + QStringLiteral("請求書.pdf");
        QVERIFY(WriteFile(document, "%PDF-1.4 not really"));
        const QString stamp = folder + QStringLiteral("stamp.pdf");
        const QString attached = folder + QStringLiteral("attached.pdf");
        const QString signedPdf = folder + QStringLiteral("signed.pdf");
        FakeUiServices ui;
        QVERIFY(CreateStampPagePdf(&ui, m_template, kIssuer, document, kHash, kUrl, stamp));
        // The stages are chained: stamp, then attach, then sign, each reading the previous stage's
        // output.
        QVERIFY(AttachFilesToPdf(&ui, stamp, { document }, attached));

        SigningCert cert;
        QVERIFY2(
            cert.LoadPfxFile(pki.modernP12, QString::fromUtf8(TestPki::kPassword)), qPrintable(cert.LastErrorText()));
        PdfSigner signer;
        QVERIFY(signer.LoadFile(attached));
        QVERIFY(signer.SetSigningCert(cert));
        SigningOptions options;
        // The signature is placed on page 1 with a line of appearance text; that visible text is
        // what adds the third font counted below.
        options.UpdateInt(QStringLiteral("page"), 1);
        options.UpdateBool(QStringLiteral("timestampToken.enabled"), false);
        options.UpdateString(QStringLiteral("appearance.text[0]"), QStringLiteral("署名日時 current_dt"));
        QVERIFY2(signer.SignPdf(options, signedPdf), qPrintable(signer.LastErrorText()));

        // Expected font counts: two for the stamp and attached stages (the template's and the
        // stamp text's), three once the signature appearance is added.
        const QList<QPair<QString, int>> stages { { stamp, 2 }, { attached, 2 }, { signedPdf, 3 } };
        for (const auto& [pdf, count] : stages) {
            QString listing;
            const auto fonts = fontSubsets(pdf, &listing);
            QVERIFY2(fonts.size() == count, qPrintable(listing));
            std::set<QString> tags;
            for (const auto& [tag, name] : fonts) {
                QVERIFY2(!tag.isEmpty(), qPrintable(listing));
                QVERIFY2(
                    name == QLatin1String("IPAGothic") || name == QLatin1String("IPAexGothic"), qPrintable(listing));
                // std::set::insert returns false as .second for a tag already seen, so two subsets
                // sharing a tag fail here.
                QVERIFY2(tags.insert(tag).second, qPrintable(listing));
            }
        }
        // The stamp text is set in IPA Gothic, beside the template's IPAex Gothic.
        QString listing;
        QStringList names;
        for (const auto& font : fontSubsets(stamp, &listing))
            names << font.second;
        // Sorting makes the check independent of pdffonts' order; QStringList sorts
        // case-sensitively, so "IPAGothic" precedes "IPAexGothic" because 'G' (0x47) sorts before
        // 'e' (0x65).
        names.sort();
        QCOMPARE(names, (QStringList { QStringLiteral("IPAGothic"), QStringLiteral("IPAexGothic") }));
        // The text is still there and readable after the renaming.
        QVERIFY(
            WithoutSpaces(RunText(QStringLiteral("pdftotext"), { signedPdf, QStringLiteral("-") })).contains(kHash));
    }

    // The character-map folder is looked for in the start folder and then in
    // each folder above it; a file of that name counts as well.
    void findFolderUpward()
    {
        // No CMap entry exists under this root before the steps below create them one by one.
        const QString root = m_dir + QStringLiteral("upward/");
        const QString start = root + QStringLiteral("a/b/c");
        QVERIFY(QDir().mkpath(start));
        // A CMap may still be found above the root elsewhere on disk, so the test only checks that
        // no result lies under the root.
        QVERIFY(!FindFolderUpwardFrom(start, QStringLiteral("CMap")).startsWith(root));

        QVERIFY(QDir().mkpath(root + QStringLiteral("a/CMap")));
        // The only candidate so far is two levels above start.
        QCOMPARE(FindFolderUpwardFrom(start, QStringLiteral("CMap")), root + QStringLiteral("a/CMap"));
        QVERIFY(WriteFile(root + QStringLiteral("a/b/CMap"), "a file"));
        // A plain file at a/b/CMap is nearer than a/CMap and wins, because a file of that name
        // counts too.
        QCOMPARE(FindFolderUpwardFrom(start, QStringLiteral("CMap")), root + QStringLiteral("a/b/CMap"));
        QVERIFY(QDir().mkpath(start + QStringLiteral("/CMap")));
        // The start folder itself is checked first.
        QCOMPARE(FindFolderUpwardFrom(start, QStringLiteral("CMap")), start + QStringLiteral("/CMap"));
        // An empty start returns an empty string.
        QVERIFY(FindFolderUpwardFrom(QString(), QStringLiteral("CMap")).isEmpty());
    }

    void missingInputs()
    {
        FakeUiServices ui;
        const QString document = fresh(QStringLiteral("doc.txt"));
        QVERIFY(WriteFile(document, "x"));
        const QString out = fresh(QStringLiteral("out.pdf"));
        QVERIFY(!CreateStampPagePdf(
            &ui, m_dir + QStringLiteral("nowhere/TSForm.pdf"), kIssuer, document, kHash, kUrl, out));
        // The message names only the file name, not the path.
        QCOMPARE(ui.messages, QStringList { QStringLiteral("Input file \"TSForm.pdf\" not found!") });

        // A file that is not a PDF cannot be opened either.
        ui.messages.clear();
        // A text file given as the input PDF is reported with the same "not found" wording.
        QVERIFY(!AttachFilesToPdf(&ui, document, {}, fresh(QStringLiteral("attached.pdf"))));
        QCOMPARE(ui.messages,
            QStringList {
                QStringLiteral("Input file \"") + QFileInfo(document).fileName() + QStringLiteral("\" not found!") });
    }

    // Damage the library reports while reading the template reaches the error
    // dialog; a template without pages is then refused like a missing one.
    void damagedTemplate()
    {
        QByteArray pdf = ReadFile(m_template);
        // Takes the last classic cross-reference table; the test fails here if the template has no
        // "\nxref\n".
        const qsizetype xref = pdf.lastIndexOf("\nxref\n");
        QVERIFY(xref > 0);
        // Point the cross-reference entry of the page tree a few bytes off.
        const QRegularExpression pagesObject(QStringLiteral("(\\d+) 0 obj\\s*<<[^>]*/Type\\s*/Pages\\b"));
        // Latin-1 decoding maps each byte to one character, so arbitrary binary content never
        // fails to decode.
        const auto match = pagesObject.match(QString::fromLatin1(pdf));
        QVERIFY(match.hasMatch());
        const int number = match.captured(1).toInt();
        // Skips the "xref" line and then the subsection header, which assumes a single subsection
        // starting at object 0.
        const qsizetype entry = xref + 1 + pdf.mid(xref + 1).indexOf('\n') + 1; // after "xref"
        const qsizetype first = pdf.indexOf('\n', entry) + 1; // after "0 N"
        // Per the PDF standard, each xref entry is 20 bytes and begins with a 10-digit offset; for
        // example, object 3's entry starts at first + 60.
        const qsizetype at = first + qsizetype(number) * 20;
        const qint64 offset = pdf.mid(at, 10).toLongLong();
        QVERIFY(offset > 0);
        // Adds 3 to the offset and pads it back to 10 zeros so the entry stays 20 bytes and every
        // later entry stays aligned.
        pdf.replace(at, 10, QByteArray::number(offset + 3).rightJustified(10, '0'));
        const QString damaged = fresh(QStringLiteral("TSForm.pdf"));
        QVERIFY(WriteFile(damaged, pdf));
        const QString document = fresh(QStringLiteral("d.txt"));
        QVERIFY(WriteFile(document, "d"));

        FakeUiServices ui;
        // The answer for the error dialog that reading the damaged template raises.
        ui.nextButtons.enqueue(QStringLiteral("Continue"));
        QVERIFY(!CreateStampPagePdf(&ui, damaged, kIssuer, document, kHash, kUrl, fresh(QStringLiteral("out.pdf"))));
        // The error dialog comes first, then the usual refusal message for the template, as if it
        // were missing.
        QCOMPARE(ui.dialogs.value(0), QStringLiteral("An error occurred while processing your PDF code."));
        QCOMPARE(ui.messages,
            QStringList {
                QStringLiteral("Input file \"") + QFileInfo(damaged).fileName() + QStringLiteral("\" not found!") });
    }

    // Attachments keep their Unicode names and their exact bytes.
    void attachFiles()
    {
        FakeUiServices ui;
        const QString folder = m_dir + QStringLiteral("attach/");
        // A name with spaces, parentheses and Japanese characters, to check that it survives as
        // the attachment name.
        const QString document = folder + QStringLiteral("領収書 (コピー).pdf");
        QByteArray bytes;
        // 7 is coprime with 256, so i * 7 % 256 runs through all 256 byte values; for example, i =
        // 37 gives 259 % 256 = 3.
        for (int i = 0; i < 5000; ++i)
            bytes.append(static_cast<char>(i * 7 % 256));
        QVERIFY(WriteFile(document, bytes));
        const QString info = folder + QStringLiteral("tsaInfo.xml");
        QVERIFY(WriteFile(info, "<KTSA/>"));
        const QString stamp = folder + QStringLiteral("out.pdf");
        QVERIFY(CreateStampPagePdf(&ui, m_template, kIssuer, document, kHash, kUrl, stamp));
        const QString attached = folder + QStringLiteral("attached.pdf");
        QVERIFY(AttachFilesToPdf(&ui, stamp, { document, info }, attached));
        QVERIFY(ui.messages.isEmpty());

        // Returns an empty string when the attachment with this name holds exactly these bytes,
        // and otherwise a description of what differs.
        const QString attachments
            = SignedPdf::CheckAttachedDocument(attached, QStringLiteral("領収書 (コピー).pdf"), bytes);
        QVERIFY2(attachments.isEmpty(), qPrintable(attachments));
        // For looking at the page by hand: KESTROVAN_SAMPLE_DIR=/some/folder
        const QString sampleDir = qEnvironmentVariable("KESTROVAN_SAMPLE_DIR");
        // Copies the outputs to the given folder for manual inspection; when the variable is
        // unset, nothing is copied.
        if (!sampleDir.isEmpty()) {
            QFile::copy(attached, sampleDir + QStringLiteral("/attached.pdf"));
            QFile::copy(info, sampleDir + QStringLiteral("/tsaInfo-fixture.xml"));
        }
        // The stamp text of the first stage is still on page 1.
        QVERIFY(WithoutSpaces(RunText(QStringLiteral("pdftotext"), { attached, QStringLiteral("-") })).contains(kHash));
    }

    void attachNothingOrRefused()
    {
        FakeUiServices ui;
        const QString document = fresh(QStringLiteral("d.txt"));
        QVERIFY(WriteFile(document, "abc"));
        const QString stamp = fresh(QStringLiteral("out.pdf"));
        QVERIFY(CreateStampPagePdf(&ui, m_template, kIssuer, document, kHash, kUrl, stamp));

        const QString none = fresh(QStringLiteral("none.pdf"));
        // An empty list still succeeds: the output has no embedded files and keeps the stamp text.
        QVERIFY(AttachFilesToPdf(&ui, stamp, {}, none));
        QVERIFY(RunText(QStringLiteral("pdfdetach"), { QStringLiteral("-list"), none })
                    .contains(QStringLiteral("0 embedded")));
        QVERIFY(WithoutSpaces(RunText(QStringLiteral("pdftotext"), { none, QStringLiteral("-") })).contains(kHash));

        const QString refused = fresh(QStringLiteral("refused.pdf"));
        // The second file is missing, so the call fails and the message gives only that file's
        // name, not its path.
        QVERIFY(!AttachFilesToPdf(&ui, stamp, { document, m_dir + QStringLiteral("gone.bin") }, refused));
        QCOMPARE(ui.messages, QStringList { QStringLiteral("failed to attach a file(gone.bin)") });
        // The output is still closed with the attachments made so far.
        QVERIFY(RunText(QStringLiteral("pdfdetach"), { QStringLiteral("-list"), refused })
                    .contains(QStringLiteral("1 embedded")));
    }

    // Columns: the queued button answers, the event types fed in order, the expected return for
    // each event and the expected dialog count. w carries an extra bit besides kWarningType, so
    // warnings must be detected by bit test, not equality.
    void errorHandler_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QList<qint64>>("types");
        QTest::addColumn<QList<qint64>>("results");
        QTest::addColumn<int>("dialogs");
        const qint64 w = PdfKit::kWarningType | 0x10;
        const qint64 e = PdfKit::kErrorType;
        const QString cont = QStringLiteral("Continue"), ign = QStringLiteral("Ignore warnings");
        const QString cancel = QStringLiteral("Cancel");
        // "Ignore warnings" answers the first warning; the second returns 0 without a dialog,
        // giving one dialog for two warnings.
        QTest::newRow("ignore then silent")
            << QStringList { ign } << QList<qint64> { w, w } << QList<qint64> { 0, 0 } << 1;
        // "Continue" covers one warning only, so each warning asks again.
        QTest::newRow("continue asks again")
            << QStringList { cont, cont } << QList<qint64> { w, w } << QList<qint64> { 0, 0 } << 2;
        // Ignoring warnings does not silence errors; the error dialog still appears, and Cancel
        // makes it return -1.
        QTest::newRow("error after ignore still shown")
            << QStringList { ign, cancel } << QList<qint64> { w, e } << QList<qint64> { 0, -1 } << 2;
        QTest::newRow("cancel stops") << QStringList { cancel } << QList<qint64> { e } << QList<qint64> { -1 } << 1;
    }

    void errorHandler()
    {
        QFETCH(QStringList, answers);
        QFETCH(QList<qint64>, types);
        QFETCH(QList<qint64>, results);
        QFETCH(int, dialogs);
        FakeUiServices ui;
        for (const QString& a : answers)
            ui.nextButtons.enqueue(a);
        PdfKit kit(&ui);
        for (int i = 0; i < types.size(); ++i)
            QCOMPARE(kit.Event_Error(-7, QStringLiteral("broken xref"), types[i]), results[i]);
        QCOMPARE(ui.dialogs.size(), dialogs);
        // The wording of the first dialog depends on whether the first type has the warning bit.
        const bool warningFirst = (types[0] & PdfKit::kWarningType) != 0;
        QCOMPARE(ui.dialogs.first(),
            warningFirst ? QStringLiteral("A warning occurred while processing your PDF code.")
                         : QStringLiteral("An error occurred while processing your PDF code."));
        // A new kit (the next stage) asks about warnings again.
        PdfKit next(&ui);
        // The ignore choice belongs to one PdfKit instance, so a new kit shows the dialog again
        // even after "Ignore warnings".
        ui.nextButtons.enqueue(QStringLiteral("Continue"));
        QCOMPARE(next.Event_Error(-7, QStringLiteral("again"), PdfKit::kWarningType), qint64(0));
        QCOMPARE(ui.dialogs.size(), dialogs + 1);
    }

    void informationXml()
    {
        TSAXmlClass xml;
        // '&', '<' and '>' in the name and '&' in the URL must be escaped in the XML and read back
        // unchanged.
        xml.name = QStringLiteral("R&D <見積>.pdf");
        // A zero size must still be written as the attribute "0".
        xml.size = 0;
        xml.hash = kHash;
        xml.signing_dt = QStringLiteral("2026/12/14 14:00");
        xml.tsaUrl = QStringLiteral("http://127.0.0.1/tsa?a=1&b=2");
        // Returns 0 when the certificate XML is accepted.
        QCOMPARE(xml.CreateXmlFromCertXml(kCertXml), qint64(0));

        const QString file = fresh(QStringLiteral("tsaInfo.xml"));
        // The existing file is longer than the new output; the "zzz" check below proves it was
        // truncated, not overwritten in place.
        QVERIFY(WriteFile(file, QByteArray(5000, 'z'))); // an earlier, longer file is replaced
        QVERIFY(xml.SaveXml(file));
        const QByteArray bytes = ReadFile(file);
        QVERIFY2(bytes.startsWith("<?xml version=\"1.0\""), bytes.constData());
        QVERIFY2(!bytes.contains("zzz"), bytes.constData());
        QVERIFY(bytes.contains("&amp;"));

        // Walks the XML while keeping a stack of element names; elements records each start
        // element's full path in document order.
        QXmlStreamReader reader(bytes);
        QStringList path;
        QStringList elements;
        QString name, size, url, certO;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                path << reader.name().toString();
                elements << path.join(u'/');
                if (reader.name() == QStringLiteral("File")) {
                    name = reader.attributes().value(QStringLiteral("name")).toString();
                    size = reader.attributes().value(QStringLiteral("size")).toString();
                }
                if (reader.name() == QStringLiteral("Tsa"))
                    url = reader.attributes().value(QStringLiteral("url")).toString();
                if (reader.name() == QStringLiteral("O"))
                    certO = reader.readElementText(), path.removeLast();
            } else if (reader.isEndElement()) {
                // Every other end element closes the innermost open element.
                path.removeLast();
            }
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        // Exact order and nesting: File, SigningTime, Tsa, then Cert with the copied Subject/O;
        // kCertXml's Der element must not appear.
        QCOMPARE(elements,
            (QStringList { QStringLiteral("KTSA"), QStringLiteral("KTSA/File"), QStringLiteral("KTSA/SigningTime"),
                QStringLiteral("KTSA/Tsa"), QStringLiteral("KTSA/Cert"), QStringLiteral("KTSA/Cert/Subject"),
                QStringLiteral("KTSA/Cert/Subject/O") }));
        QCOMPARE(name, xml.name);
        QCOMPARE(size, QStringLiteral("0"));
        QCOMPARE(url, xml.tsaUrl);
        QCOMPARE(certO, QStringLiteral("テスト商事"));
        // Optional copy for manual inspection, as in attachFiles.
        if (!qEnvironmentVariableIsEmpty("KESTROVAN_SAMPLE_DIR"))
            QFile::copy(file, qEnvironmentVariable("KESTROVAN_SAMPLE_DIR") + QStringLiteral("/tsaInfo.xml"));
        // Indented output: one element per line.
        QVERIFY(bytes.contains("\n  <File "));
    }

    void informationXmlFailures_data()
    {
        QTest::addColumn<QString>("certXml");
        // Each row must be refused: unbalanced XML, a root without a child element, a root with
        // only whitespace, and empty input.
        QTest::newRow("not xml") << QStringLiteral("<Certificate><Der>");
        QTest::newRow("root without child") << QStringLiteral("<Certificate/>");
        QTest::newRow("only blanks") << QStringLiteral("<Certificate>\n  </Certificate>");
        QTest::newRow("empty") << QString();
    }

    void informationXmlFailures()
    {
        QFETCH(QString, certXml);
        TSAXmlClass xml;
        // Every row is refused with -1.
        QCOMPARE(xml.CreateXmlFromCertXml(certXml), qint64(-1));
        // Without a file nothing is written and nothing is reported.
        QVERIFY(xml.SaveXml(QString()));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStampPdf)
#include "tst_stamppdf.moc"
