/*
 * Small text and file helpers: the storage form of free text, checks on name, amount and
 * XML-holdable text, a streamed SHA-256 tag of a file, day steps on "yyyy-MM-dd" texts and wiping
 * a secret. Each function works alone on its arguments, and none depends on a call to another
 * having come first.
 */
#include "core/TextHelpers.h"

#include "core/Codec.h"
#include "core/FileAccess.h"

#include <QDate>
#include <QFile>
#include <QRegularExpression>

#include <libxml/chvalid.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

QString EscapeText(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Escaping and unescaping both pass the text through Codec::ThroughCp932 first, so both work
    // on the same form of it.
    QString s = Codec::ThroughCp932(text);
    // Most texts hold nothing to replace.
    const bool plain = std::none_of(s.cbegin(), s.cend(), [](QChar c) {
        return c == QLatin1Char('^') || c == QLatin1Char('\\') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
            || c == QLatin1Char('\'');
    });
    if (plain)
        return s;
    // "^" is replaced first so that the "^" opening every later code is not escaped again; for
    // example "a^b\r\nc" becomes "a^136b^rc". "\r\n" is replaced before a lone "\r" so that a pair
    // gives a single "^r".
    s.replace(QLatin1Char('^'), QLatin1String("^136"));
    s.replace(QLatin1Char('\\'), QLatin1String("^134"));
    s.replace(QLatin1String("\r\n"), QLatin1String("^r"));
    s.replace(QLatin1Char('\r'), QLatin1String("^r"));
    s.replace(QLatin1Char('\n'), QLatin1String("^r"));
    s.replace(QLatin1Char('\''), QLatin1String("^047"));
    return s;
}

QString UnescapeText(const QString& text)
{
    if (text.isEmpty())
        return {};
    QString s = Codec::ThroughCp932(text);
    // Every code begins with "^".
    if (!s.contains(QLatin1Char('^')))
        return s;
    // "^136" is undone last. Escaped text "^r" is stored as "^136r", which holds no "^r" and
    // becomes "^r" only at the end; undone first, it would then turn into a carriage return. Every
    // line break comes back as "\r".
    s.replace(QLatin1String("^047"), QLatin1String("'"));
    s.replace(QLatin1String("^r"), QLatin1String("\r"));
    s.replace(QLatin1String("^134"), QLatin1String("\\"));
    s.replace(QLatin1String("^136"), QLatin1String("^"));
    return s;
}

bool IsValidNameText(const QString& text)
{
    // "_" is refused too, since StoreItemStem joins name parts with it.
    static const QString refused = QStringLiteral("\\/:*?\"<>|_");
    for (const QChar c : text) {
        if (refused.contains(c))
            return false;
    }
    return true;
}

qsizetype FirstNonXmlCharacter(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The returned index counts UTF-16 units, so a valid pair moves the count by two. A
        // surrogate that is not part of a pair is returned as the failing position.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i; // a character beyond U+FFFF: XML holds every one
            continue;
        }
        if (c.isSurrogate() || !xmlIsCharQ(c.unicode()))
            return i;
    }
    return -1;
}

bool IsValidPriceText(const QString& text)
{
    // Anchored to the whole text (a bare "$" would also match before a final line feed).
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("((([1-9][0-9]*)(,[0-9]{3})*)|0)")));
    Q_ASSERT(pattern.isValid());
    return pattern.isValid() && pattern.match(text).hasMatch();
}

DigestResult GetFileSHA256(const QString& path, bool followLinks)
{
    DigestResult result;
    // A FIFO or device is refused, never read.
    QFile file;
    if (!FileAccess::OpenRegularFile(&file, path, followLinks, &result.error))
        return result;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        result.error = QStringLiteral("SHA-256 is not available");
        return result;
    }
    // A 1 MiB buffer is reused for every read, so the whole file is never held in memory at once.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            result.error = file.errorString();
            if (result.error.isEmpty())
                result.error = QStringLiteral("cannot read ") + path;
            return result;
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer.constData(), size_t(n)) != 1) {
            result.error = QStringLiteral("SHA-256 failed");
            return result;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Thirty-two bytes is the SHA-256 length; toHex gives the 64 lowercase digits of the tag.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 32) {
        result.error = QStringLiteral("SHA-256 failed");
        return result;
    }
    result.tag = QStringLiteral("SHA256=")
        + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    return result;
}

bool SameDigest(const QString& recorded, const QString& computed)
{
    // The tag's head "SHA256=" is seven characters long.
    const QString recordedDigits = recorded.size() > 7 ? recorded.mid(7) : QString();
    const QString computedDigits = computed.size() > 7 ? computed.mid(7) : QString();
    return !recordedDigits.isEmpty() && recordedDigits.compare(computedDigits, Qt::CaseInsensitive) == 0;
}

namespace {

QDate parseDate(const QString& date)
{
    // The year is read from the first four characters and the month and day from the second and
    // third "-" fields; any further fields are ignored. For example "2024-02-28" gives a next day
    // of "2024-02-29", and "2024-13-01" gives "".
    const QStringList fields = date.split(QLatin1Char('-'));
    if (fields.size() < 3)
        return {};
    bool okY = false;
    bool okM = false;
    bool okD = false;
    const int y = date.left(4).toInt(&okY);
    const int m = fields.at(1).toInt(&okM);
    const int d = fields.at(2).toInt(&okD);
    if (!okY || !okM || !okD)
        return {};
    return QDate(y, m, d);
}

// addDays on an invalid date stays invalid, so a bad input gives the empty text.
QString dateText(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString(); }

} // namespace

QString NextDayString(const QString& date) { return dateText(parseDate(date).addDays(1)); }

QString PrevDayString(const QString& date) { return dateText(parseDate(date).addDays(-1)); }

QString RemoveExtension(const QString& name)
{
    // For example "scan.v2.pdf" gives "scan v2", "README" is returned unchanged, and ".bashrc"
    // gives "" because only an empty part is left.
    QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() == 1)
        return name;
    parts.removeLast();
    return parts.join(QLatin1Char(' '));
}

void WipeText(QString& secret)
{
    // The current characters are overwritten with zeros before the text is emptied.
    secret.fill(QChar(0));
    secret.clear();
}
