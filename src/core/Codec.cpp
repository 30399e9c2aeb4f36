#include "core/Codec.h"

#include <QList>

#include <algorithm>
#include <array>
#include <atomic>

#include <cerrno>
#include <iconv.h>

namespace {

// One iconv conversion descriptor for the length of one call.
class Iconv {
public:
    Iconv(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible. Returns false on an invalid or incomplete
    // input sequence; *consumed then tells how many input bytes were taken.
    bool convert(const QByteArray& in, qsizetype from, QByteArray* out, qsizetype* consumed)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char* inPtr = const_cast<char*>(in.constData()) + from;
        size_t inLeft = size_t(in.size() - from);
        char buffer[4096];
        bool ok = true;
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t r = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            out->append(buffer, qsizetype(sizeof buffer - outLeft));
            if (r == size_t(-1) && errno != E2BIG) {
                ok = false;
                break;
            }
        }
        if (ok) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
            out->append(buffer, qsizetype(sizeof buffer - outLeft));
        }
        *consumed = in.size() - from - qsizetype(inLeft);
        return ok;
    }

private:
    iconv_t m_cd;
};

constexpr char kCp932[] = "CP932";
constexpr char kUtf8[] = "UTF-8";

// One descriptor of each direction per thread, kept for the thread's life:
// opening one takes a lock of the whole process in the C library, which
// threads converting at the same time would queue on. Every conversion resets
// the descriptor's state first.
Iconv& encoder()
{
    thread_local Iconv enc(kCp932, kUtf8);
    return enc;
}

Iconv& decoder()
{
    thread_local Iconv dec(kUtf8, kCp932);
    return dec;
}

// Bytes of one code point in code page 932, or empty when it has none that
// decodes back to the same code point.
QByteArray encodeOne(Iconv& enc, Iconv& dec, const QString& ch)
{
    QByteArray bytes;
    qsizetype consumed = 0;
    const QByteArray utf8 = ch.toUtf8();
    if (!enc.convert(utf8, 0, &bytes, &consumed) || bytes.isEmpty())
        return {};
    QByteArray back;
    if (!dec.convert(bytes, 0, &back, &consumed) || back != utf8)
        return {};
    return bytes;
}

// Splits a text into code points (an unpaired surrogate stands alone).
QStringList codePoints(const QString& text)
{
    QStringList out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out << text.mid(i, 2);
            ++i;
        } else {
            out << QString(text.at(i));
        }
    }
    return out;
}

bool isControl(const QString& ch) { return ch.size() == 1 && ch.at(0).category() == QChar::Other_Control; }

constexpr struct {
    char16_t from;
    char16_t to;
} kTwins[] = { { 0x301C, 0xFF5E }, { 0x2016, 0x2225 }, { 0x2212, 0xFF0D }, { 0x00A2, 0xFFE0 }, { 0x00A3, 0xFFE1 },
    { 0x00AC, 0xFFE2 }, { 0x2014, 0x2015 } };

char16_t twinOf(char16_t c)
{
    for (const auto& t : kTwins) {
        if (c == t.from)
            return t.to;
    }
    return c;
}

// Whether each code point below U+10000 comes back unchanged from code page
// 932, learnt the first time it is met: 0 not known yet, 1 it does, 2 it does
// not. Code page 932 keeps no state between characters, so a text comes back
// as its characters do, each one that does not as "?". The answer is the same
// whichever thread learns it first.
std::array<std::atomic<quint8>, 0x10000> g_roundTrip {};

bool comesBack(char16_t c)
{
    std::atomic<quint8>& known = g_roundTrip[c];
    quint8 v = known.load(std::memory_order_relaxed);
    if (v == 0) {
        v = encodeOne(encoder(), decoder(), QString(QChar(c))).isEmpty() ? 2 : 1;
        known.store(v, std::memory_order_relaxed);
    }
    return v == 1;
}

} // namespace

namespace Codec {

QString MapInputTwins(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        c = QChar(twinOf(c.unicode()));
    return out;
}

QByteArray ToCp932(const QString& text, bool* ok)
{
    if (ok)
        *ok = true;
    const QString mapped = MapInputTwins(text);
    Iconv& enc = encoder();
    Iconv& dec = decoder();
    if (!enc.valid() || !dec.valid()) {
        if (ok)
            *ok = false;
        return {};
    }
    // Fast path: the whole text converts and comes back unchanged.
    const QByteArray utf8 = mapped.toUtf8();
    QByteArray bytes;
    qsizetype consumed = 0;
    if (enc.convert(utf8, 0, &bytes, &consumed)) {
        QByteArray back;
        if (dec.convert(bytes, 0, &back, &consumed) && back == utf8)
            return bytes;
    }
    // Slow path: one code point at a time; what cannot be held becomes '?'.
    bytes.clear();
    for (const QString& ch : codePoints(mapped)) {
        const QByteArray one = encodeOne(enc, dec, ch);
        if (one.isEmpty()) {
            bytes.append('?');
            if (ok)
                *ok = false;
        } else {
            bytes.append(one);
        }
    }
    return bytes;
}

QString FromCp932(const QByteArray& bytes)
{
    Iconv& dec = decoder();
    if (!dec.valid())
        return {};
    QByteArray utf8;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype consumed = 0;
        if (dec.convert(bytes, from, &utf8, &consumed))
            break;
        // Undecodable byte: replace it and go on with the next one.
        utf8.append("\xEF\xBF\xBD");
        from += consumed + 1;
    }
    return QString::fromUtf8(utf8);
}

QString ThroughCp932(const QString& text)
{
    // ASCII comes back unchanged from code page 932 (its 0x5C and 0x7E are
    // the backslash and the tilde in the conversion we use), so the common
    // case of a plain file name or number needs no conversion at all.
    const QChar* const chars = text.constData();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && chars[i].unicode() < 0x80)
        ++i;
    if (i == size)
        return text;
    // Other characters: each one as it comes back, known after its first
    // conversion. A surrogate (a character beyond U+FFFF, or a broken one)
    // takes the whole conversion, as does a missing converter.
    if (!encoder().valid() || !decoder().valid())
        return FromCp932(ToCp932(text));
    QString out;
    for (; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c < 0x80)
            continue;
        if (QChar::isSurrogate(c))
            return FromCp932(ToCp932(text));
        const char16_t mapped = twinOf(c);
        const char16_t back = comesBack(mapped) ? mapped : u'?';
        if (back != c) {
            if (out.isNull())
                out = QString(chars, size);
            out[i] = QChar(back);
        }
    }
    return out.isNull() ? text : out;
}

QString CheckInputText(const QString& text, QString* mapped, bool allowLineBreaks)
{
    const QString m = MapInputTwins(text);
    Iconv& enc = encoder();
    Iconv& dec = decoder();
    // Most texts pass: one conversion of the whole text each way settles it,
    // since code page 932 keeps no state between characters. Only a text that
    // does not come back unchanged is walked character by character, to name
    // the first one refused.
    const bool hasControl
        = std::any_of(m.cbegin(), m.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (!hasControl && !m.isEmpty()) {
        const QByteArray utf8 = m.toUtf8();
        QByteArray bytes;
        QByteArray back;
        qsizetype consumed = 0;
        if (enc.convert(utf8, 0, &bytes, &consumed) && dec.convert(bytes, 0, &back, &consumed) && back == utf8) {
            if (mapped)
                *mapped = m;
            return {};
        }
    }
    for (const QString& ch : codePoints(m)) {
        const bool refused = isControl(ch)
            ? !(allowLineBreaks
                && (ch == QLatin1String("\r") || ch == QLatin1String("\n") || ch == QLatin1String("\t")))
            : encodeOne(enc, dec, ch).isEmpty();
        if (refused) {
            if (mapped)
                mapped->clear();
            return QStringLiteral("使用できない文字が含まれています：") + ch;
        }
    }
    if (mapped)
        *mapped = m;
    return {};
}

} // namespace Codec
