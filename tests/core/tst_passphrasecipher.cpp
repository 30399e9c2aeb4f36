/*
 * Tests EncryptWithPassphrase and DecryptWithPassphrase against a model of their format built here
 * on OpenSSL. A value decodes from Base64 to an 8-byte salt, the AES-256-CFB ciphertext of the
 * UTF-8 text and a 64-byte SHA-512 of the plain bytes, so its size is 72 plus the text length. Key
 * and IV come from 1000 rounds of SHA-512 over passphrase and salt. referenceKey and aesCfb
 * rebuild that format, so slots can decrypt real output independently and hand-craft values that
 * DecryptWithPassphrase must accept or answer with an empty string.
 */
#include "core/PassphraseCipher.h"
#include "testsupport/TestEnv.h"

#include <QCryptographicHash>
#include <QTest>

#include <openssl/evp.h>

namespace {

using TestEnv::u;

// EVP_BytesToKey by its definition, for a digest longer than key + IV:
// D = H(data || salt), then D = H(D) for the remaining rounds.
void referenceKey(const QByteArray& passphrase, const QByteArray& salt, QByteArray* key, QByteArray* iv)
{
    // A SHA-512 digest is 64 bytes, enough for the 32-byte key and 16-byte IV at once, so a single
    // chain suffices and bytes 48 to 63 go unused.
    QByteArray d = QCryptographicHash::hash(QByteArray(passphrase + salt), QCryptographicHash::Sha512);
    for (int i = 1; i < 1000; ++i)
        d = QCryptographicHash::hash(d, QCryptographicHash::Sha512);
    *key = d.left(32);
    *iv = d.mid(32, 16);
}

QByteArray aesCfb(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // CFB128 is a stream mode, so the output is as long as the input. The 32 spare bytes only
    // leave room for whatever EVP_CipherFinal_ex might add before the resize trims the buffer.
    QByteArray out(in.size() + 32, Qt::Uninitialized);
    int len = 0;
    int fin = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cfb128(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
        reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
        reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + fin);
    return out;
}

// Shared passphrase; "123abcdeg", which differs only in its last character, serves as the wrong
// one.
const QString kPass = QStringLiteral("123abcdef");

} // namespace

class TestPassphraseCipher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TestEnv::Isolate(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << u("pfx-password!");
        QTest::newRow("japanese") << u("証明書のパスワード＃１");
        QTest::newRow("empty") << QString();
        QTest::newRow("long") << QString(500, QLatin1Char('z'));
        // A leading byte-order mark and a four-byte UTF-8 character must survive the round trip
        // unchanged.
        QTest::newRow("emoji and bom") << u("\xef\xbb\xbf😀x");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        const QString e1 = EncryptWithPassphrase(kPass, text);
        const QString e2 = EncryptWithPassphrase(kPass, text);
        QVERIFY(!e1.isEmpty());
        QVERIFY(e1 != e2); // fresh salt each time
        QVERIFY(!e1.contains(QLatin1Char('\n')));
        // Decoded size is 8 salt + 64 tag + UTF-8 length; for "pfx-password!" that is 72 + 13 =
        // 85. A wrong passphrase yields an empty string.
        QCOMPARE(QByteArray::fromBase64(e1.toLatin1()).size(), 72 + text.toUtf8().size());
        QCOMPARE(DecryptWithPassphrase(kPass, e1), text);
        QCOMPARE(DecryptWithPassphrase(kPass, e2), text);
        QCOMPARE(DecryptWithPassphrase(u("123abcdeg"), e1), QString());
    }

    void emptyTextForm()
    {
        const QString e = EncryptWithPassphrase(kPass, QString());
        // Empty text gives 72 bytes, which Base64 writes as exactly 96 characters with no padding.
        QCOMPARE(e.size(), 96);
        QCOMPARE(DecryptWithPassphrase(kPass, e), QString());
        // the tag is the SHA-512 of no bytes
        QCOMPARE(QByteArray::fromBase64(e.toLatin1()).mid(8),
            QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha512));
    }

    void japanesePassphrase()
    {
        const QString pass = u("合言葉");
        const QString e = EncryptWithPassphrase(pass, u("秘密"));
        QCOMPARE(DecryptWithPassphrase(pass, e), u("秘密"));
        QCOMPARE(DecryptWithPassphrase(kPass, e), QString());
    }

    void damaged_data()
    {
        QTest::addColumn<int>("kind");
        // kind picks the damage done to a good value. 0 and 1 flip a ciphertext bit and a tag bit,
        // and 2 flips a salt bit. 3 cuts a 96-character value to 95 and 4 puts a non-Base64
        // character in. 5 is empty, and 6 decodes to 71 bytes, one short of salt plus tag.
        QTest::newRow("cipher byte") << 0;
        QTest::newRow("tag byte") << 1;
        QTest::newRow("salt byte") << 2;
        QTest::newRow("first 95 chars") << 3;
        QTest::newRow("not base64") << 4;
        QTest::newRow("empty") << 5;
        QTest::newRow("short valid base64") << 6;
    }
    void damaged()
    {
        QFETCH(int, kind);
        const QString good = EncryptWithPassphrase(kPass, u("secret text"));
        QByteArray raw = QByteArray::fromBase64(good.toLatin1());
        QString bad;
        switch (kind) {
        case 0:
            // Byte 8 is the first ciphertext byte, just past the 8-byte salt.
            raw[8] = char(raw[8] ^ 1);
            bad = QString::fromLatin1(raw.toBase64());
            break;
        case 1:
            raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 0x80);
            bad = QString::fromLatin1(raw.toBase64());
            break;
        case 2:
            // A different salt derives a different key and IV, so the decrypted bytes no longer
            // match the tag.
            raw[0] = char(raw[0] ^ 1);
            bad = QString::fromLatin1(raw.toBase64());
            break;
        case 3:
            bad = EncryptWithPassphrase(kPass, QString()).left(95);
            break;
        case 4:
            bad = good;
            bad[10] = QLatin1Char('*');
            break;
        case 5:
            bad = QString();
            break;
        case 6:
            bad = QString::fromLatin1(QByteArray(71, 'a').toBase64());
            break;
        }
        // Every damaged form decrypts to the empty string, the same result as a wrong passphrase.
        QCOMPARE(DecryptWithPassphrase(kPass, bad), QString());
    }

    void notUtf8GivesEmpty()
    {
        // A value built by hand whose plain bytes are not UTF-8 (with a valid tag).
        const QByteArray salt("saltsalt");
        // 0xff and 0xfe never occur in UTF-8, so the tag matches but the bytes cannot be decoded,
        // and the result is empty.
        const QByteArray plain("\xff\xfe\x80");
        QByteArray key;
        QByteArray iv;
        referenceKey(kPass.toUtf8(), salt, &key, &iv);
        const QByteArray raw
            = salt + aesCfb(true, key, iv, plain) + QCryptographicHash::hash(plain, QCryptographicHash::Sha512);
        QCOMPARE(DecryptWithPassphrase(kPass, QString::fromLatin1(raw.toBase64())), QString());
    }

    // Key and IV follow EVP_BytesToKey(SHA-512, 1000 rounds) as computed here
    // independently, in both directions.
    void keyDerivationMatchesDefinition()
    {
        const QString text = u("データベース鍵 0123456789");
        const QByteArray raw = QByteArray::fromBase64(EncryptWithPassphrase(kPass, text).toLatin1());
        const QByteArray salt = raw.left(8);
        // The ciphertext is everything between salt and tag: size - 72 bytes, starting at offset
        // 8.
        const QByteArray cipherText = raw.mid(8, raw.size() - 72);
        QByteArray key;
        QByteArray iv;
        referenceKey(kPass.toUtf8(), salt, &key, &iv);
        QCOMPARE(aesCfb(false, key, iv, cipherText), text.toUtf8());
        QCOMPARE(raw.right(64), QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha512));

        // A salt with zero and high bytes, built by hand, shows that decryption reads the salt
        // from the value itself.
        const QByteArray mySalt("\x00\x01\x02\x03\xfc\xfd\xfe\xff", 8);
        referenceKey(kPass.toUtf8(), mySalt, &key, &iv);
        const QByteArray plain = u("手作りの値").toUtf8();
        const QByteArray built
            = mySalt + aesCfb(true, key, iv, plain) + QCryptographicHash::hash(plain, QCryptographicHash::Sha512);
        QCOMPARE(DecryptWithPassphrase(kPass, QString::fromLatin1(built.toBase64())), u("手作りの値"));
    }
};

QTEST_GUILESS_MAIN(TestPassphraseCipher)
#include "tst_passphrasecipher.moc"
