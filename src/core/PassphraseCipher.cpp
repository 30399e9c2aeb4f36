/*
 * Text is enciphered with AES-256-CFB128 under a key and IV that EVP_BytesToKey derives from the
 * passphrase and a fresh 8-byte salt. The result is Base64 of salt, ciphertext and the SHA-512 of
 * the plain text. Deciphering splits these parts, derives the same key, deciphers, checks the
 * digest in constant time and decodes the bytes as strict UTF-8. Passphrase bytes, plain bytes and
 * key material sit in holders that wipe them when they leave scope. DecryptWithPassphrase is
 * TryDecryptWithPassphrase with the success flag dropped.
 */
#include "core/PassphraseCipher.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace {

// EVP_BytesToKey reads exactly 8 bytes of salt, so this size must stay 8.
constexpr int kSaltSize = 8;
constexpr int kTagSize = SHA512_DIGEST_LENGTH; // 64
constexpr int kKeySize = 32;
constexpr int kIvSize = 16;
constexpr int kRounds = 1000;

// Key material that is wiped when it goes out of scope.
struct KeyMaterial {
    // Sized to OpenSSL's maximums so EVP_BytesToKey can write whatever the cipher asks for;
    // AES-256 fills 32 key bytes and 16 IV bytes.
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    unsigned char iv[EVP_MAX_IV_LENGTH] = {};
    ~KeyMaterial()
    {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
    }
};

class WipedBytes {
public:
    explicit WipedBytes(QByteArray bytes)
        : data(std::move(bytes))
    {
    }
    ~WipedBytes()
    {
        if (!data.isEmpty())
            OPENSSL_cleanse(data.data(), size_t(data.size()));
    }
    QByteArray data;
};

bool deriveKey(const QByteArray& passphrase, const unsigned char* salt, KeyMaterial* km)
{
    const EVP_CIPHER* cipher = EVP_aes_256_cfb128();
    static_assert(kKeySize <= EVP_MAX_KEY_LENGTH && kIvSize <= EVP_MAX_IV_LENGTH);
    // EVP_BytesToKey gives the key length on success and 0 on failure, so anything but 32 is
    // treated as failure.
    const int n
        = EVP_BytesToKey(cipher, EVP_sha512(), salt, reinterpret_cast<const unsigned char*>(passphrase.constData()),
            int(passphrase.size()), kRounds, km->key, km->iv);
    return n == kKeySize;
}

bool runCipher(bool encrypt, const KeyMaterial& km, const QByteArray& in, QByteArray* out)
{
    // The context is freed on every return path.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cfb128(), nullptr, km.key, km.iv, encrypt ? 1 : 0) != 1)
        return false;
    // CFB128 is a stream mode, so the output is as long as the input; the spare block only gives
    // EVP_CipherFinal_ex room.
    out->resize(in.size() + EVP_MAX_BLOCK_LENGTH);
    int len = 0;
    // An empty input skips the update and still runs the final step, giving empty ciphertext;
    // encrypting "" yields 8 + 0 + 64 = 72 raw bytes.
    if (!in.isEmpty()
        && EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out->data()), &len,
               reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()))
            != 1)
        return false;
    int finalLen = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out->data()) + len, &finalLen) != 1)
        return false;
    out->resize(len + finalLen);
    return out->size() == in.size();
}

QByteArray sha512(const QByteArray& bytes)
{
    unsigned char digest[kTagSize];
    SHA512(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), digest);
    return QByteArray(reinterpret_cast<const char*>(digest), kTagSize);
}

} // namespace

QString EncryptWithPassphrase(const QString& passphrase, const QString& text)
{
    // The UTF-8 copies of text and passphrase are wiped on every return.
    const WipedBytes plain(text.toUtf8());
    const WipedBytes pass(passphrase.toUtf8());
    unsigned char salt[kSaltSize];
    // A fresh salt per call makes equal text and passphrase encipher differently each time.
    if (RAND_bytes(salt, kSaltSize) != 1)
        return {};
    KeyMaterial km;
    if (!deriveKey(pass.data, salt, &km))
        return {};
    QByteArray cipherText;
    if (!runCipher(true, km, plain.data, &cipherText))
        return {};
    QByteArray raw(reinterpret_cast<const char*>(salt), kSaltSize);
    raw += cipherText;
    // The tag covers the plain text, because CFB deciphers any bytes under any key; only the
    // digest check shows a wrong passphrase.
    raw += sha512(plain.data);
    return QString::fromLatin1(raw.toBase64());
}

QString DecryptWithPassphrase(const QString& passphrase, const QString& enciphered)
{
    QString text;
    TryDecryptWithPassphrase(passphrase, enciphered, &text);
    return text;
}

bool TryDecryptWithPassphrase(const QString& passphrase, const QString& enciphered, QString* text)
{
    // Cleared first, so every false return leaves *text empty.
    text->clear();
    const auto decoded
        = QByteArray::fromBase64Encoding(enciphered.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // 72 bytes is the least that can be valid, and exactly 72 holds the empty text.
    if (!decoded || decoded.decoded.size() < kSaltSize + kTagSize)
        return false;
    const QByteArray& raw = decoded.decoded;
    const QByteArray salt = raw.left(kSaltSize);
    const QByteArray tag = raw.right(kTagSize);
    // For 100 raw bytes, the ciphertext is the 28 bytes starting at offset 8.
    const QByteArray cipherText = raw.mid(kSaltSize, raw.size() - kSaltSize - kTagSize);

    const WipedBytes pass(passphrase.toUtf8());
    KeyMaterial km;
    if (!deriveKey(pass.data, reinterpret_cast<const unsigned char*>(salt.constData()), &km))
        return false;
    WipedBytes plain { QByteArray() };
    if (!runCipher(false, km, cipherText, &plain.data))
        return false;
    const QByteArray digest = sha512(plain.data);
    // CRYPTO_memcmp takes the same time wherever the digests differ.
    if (CRYPTO_memcmp(digest.constData(), tag.constData(), kTagSize) != 0)
        return false;
    // ConvertInitialBom keeps a leading BOM as U+FEFF instead of dropping it, so the text comes
    // back exactly as it was enciphered.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decodedText = utf8.decode(plain.data);
    // Bytes that are not valid UTF-8 fail even when the digest matched.
    if (utf8.hasError())
        return false;
    *text = std::move(decodedText);
    return true;
}
