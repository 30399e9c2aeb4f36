/*
 * Tests Codec. Text converts to and from code page 932 bytes, and input twins map to the forms the
 * code page round trip gives. CheckInputText reports the first character it refuses. ThroughCp932
 * gives a round trip that must match the full conversion for every character in the Basic
 * Multilingual Plane.
 */
#include "core/Codec.h"
#include "testsupport/TestEnv.h"

#include <QTest>

using TestEnv::u;

namespace {
// CheckInputText returns this text followed by the first refused character.
const QString kRefused = QString::fromUtf8("使用できない文字が含まれています：");
} // namespace

class TestCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    // Bytes that only code page 932 (not glibc's SHIFT_JIS) gives.
    void encode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        // Columns: the input text, the expected bytes, and whether every character could be
        // encoded.
        QTest::newRow("ascii backslash tilde") << u("a\\~") << QByteArray("a\\~") << true;
        QTest::newRow("hyo so") << u("表ソ") << QByteArray("\x95\x5c\x83\x5c") << true;
        QTest::newRow("full-width tilde") << u("～") << QByteArray("\x81\x60") << true;
        QTest::newRow("wave dash twin") << u("〜") << QByteArray("\x81\x60") << true;
        QTest::newRow("numbered circle") << u("①") << QByteArray("\x87\x40") << true;
        QTest::newRow("IBM ext kanji") << u("髙") << QByteArray("\xfb\xfc") << true;
        QTest::newRow("half-width kana") << u("ｱ") << QByteArray("\xb1") << true;
        // An unencodable character becomes "?" and clears ok, while the characters around it still
        // convert.
        QTest::newRow("emoji") << u("x😀") << QByteArray("x?") << false;
        QTest::newRow("yen sign one-way") << u("¥") << QByteArray("?") << false;
        QTest::newRow("overline one-way") << u("‾") << QByteArray("?") << false;
        QTest::newRow("hangul") << u("한") << QByteArray("?") << false;
        // An empty text gives empty bytes and counts as a success.
        QTest::newRow("empty") << QString() << QByteArray() << true;
    }
    void encode()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        // gotOk starts as the opposite of the expectation, so the test passes only if ToCp932
        // writes it.
        bool gotOk = !ok;
        QCOMPARE(Codec::ToCp932(text, &gotOk), bytes);
        QCOMPARE(gotOk, ok);
        // Decoding gives the twin-mapped form, so the wave dash rows compare against MapInputTwins
        // rather than the input.
        if (ok)
            QCOMPARE(Codec::FromCp932(bytes), Codec::MapInputTwins(text));
    }

    void decodeBadBytes()
    {
        // A lone lead byte at the end and an undefined byte become U+FFFD.
        QCOMPARE(Codec::FromCp932(QByteArray("a\xa0"
                                             "b\x81")),
            u("a\xef\xbf\xbd"
              "b\xef\xbf\xbd"));
        QCOMPARE(Codec::FromCp932(QByteArray("\x82\xa0")), u("あ"));
    }

    void twins()
    {
        QCOMPARE(Codec::MapInputTwins(u("〜‖−¢£¬—")), u("～∥－￠￡￢―"));
        // Text without twins comes back unchanged.
        QCOMPARE(Codec::MapInputTwins(u("abc表")), u("abc表"));
    }

    void checkInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lineBreaks");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("mapped");
        // Columns: the text, whether line breaks are allowed, the expected message (empty on
        // success), and the mapped text.
        QTest::newRow("plain") << u("株式会社テスト 123") << false << QString() << u("株式会社テスト 123");
        QTest::newRow("empty") << QString() << false << QString() << QString();
        QTest::newRow("twins mapped") << u("A〜B−C—") << false << QString() << u("A～B－C―");
        QTest::newRow("emoji") << u("ab😀c") << false << (kRefused + u("😀")) << QString();
        // Only the first refused character, in text order, appears in the message.
        QTest::newRow("first refused is shown") << u("x한y😀") << false << (kRefused + u("한")) << QString();
        QTest::newRow("yen refused") << u("¥100") << false << (kRefused + u("¥")) << QString();
        QTest::newRow("tab single-line") << u("a\tb") << false << (kRefused + u("\t")) << QString();
        QTest::newRow("LF single-line") << u("a\nb") << false << (kRefused + u("\n")) << QString();
        // Allowing line breaks admits CR, LF and tab, but NUL, ESC and C1 controls are still
        // refused in the rows that follow.
        QTest::newRow("CRLF multi-line") << u("a\r\nb\tc") << true << QString() << u("a\r\nb\tc");
        QTest::newRow("NUL multi-line") << (u("a") + QChar(0) + u("b")) << true << (kRefused + QChar(0)) << QString();
        QTest::newRow("ESC") << u("a\x1b") << true << (kRefused + u("\x1b")) << QString();
        QTest::newRow("DEL") << u("a\x7f") << false << (kRefused + u("\x7f")) << QString();
        QTest::newRow("C1 control") << u("a\xc2\x85") << true << (kRefused + u("\xc2\x85")) << QString();
    }
    void checkInput()
    {
        QFETCH(QString, text);
        QFETCH(bool, lineBreaks);
        QFETCH(QString, message);
        QFETCH(QString, mapped);
        // The mapped output is preset, and it is checked only when the input is accepted.
        QString gotMapped = u("unchanged");
        QCOMPARE(Codec::CheckInputText(text, &gotMapped, lineBreaks), message);
        if (message.isEmpty())
            QCOMPARE(gotMapped, mapped);
    }

    void throughCp932()
    {
        QCOMPARE(Codec::ThroughCp932(u("表示ソフト\\~〜😀")), u("表示ソフト\\~～?"));
        // Plain ASCII is handed back without a conversion: it must be what
        // the conversion would give, for every ASCII character.
        QString ascii;
        // Covers every ASCII code from 0 to 0x7F, including the control characters.
        for (char16_t c = 0; c < 0x80; ++c)
            ascii += QChar(c);
        QCOMPARE(Codec::FromCp932(Codec::ToCp932(ascii)), ascii);
        QCOMPARE(Codec::ThroughCp932(ascii), ascii);
    }

    // The round trip learns each character once and answers from then on
    // without a conversion: it must give what the whole conversion gives, for
    // every character alone and for all of them in one text, met a first and
    // a second time.
    void throughCp932EveryCharacter()
    {
        QString all;
        for (char32_t c = 0; c < 0x10000; ++c) {
            // Lone surrogates are skipped here; the mixed text below carries one on purpose.
            if (QChar::isSurrogate(c))
                continue;
            const QString one = QString(QChar(char16_t(c)));
            const QString expected = Codec::FromCp932(Codec::ToCp932(one));
            // Each character is sent twice, so both the first conversion and the learned answer
            // are compared.
            QCOMPARE(Codec::ThroughCp932(one), expected);
            QCOMPARE(Codec::ThroughCp932(one), expected);
            all += one;
        }
        QCOMPARE(Codec::ThroughCp932(all), Codec::FromCp932(Codec::ToCp932(all)));
        const QString mixed = u("取引 A〜B¥C😀D") + QChar(0xD800) + u("表'\\^r");
        // Mixes twins, refused characters, a lone surrogate and ASCII, so the learned and
        // unlearned paths interleave in one text.
        QCOMPARE(Codec::ThroughCp932(mixed), Codec::FromCp932(Codec::ToCp932(mixed)));
    }
};

QTEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
