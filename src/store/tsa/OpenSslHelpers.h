#pragma once

// OpenSSL helpers shared by SigningCert.cpp and PdfSigner.cpp; private to store/tsa.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <memory>

namespace OpenSslHelpers {

// Owning wrappers for the OpenSSL objects used by the signing classes.
template <typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const
    {
        if (p)
            F(p);
    }
};
template <typename T, void (*F)(T*)> using Owned = std::unique_ptr<T, Deleter<T, F>>;

using BioPtr = Owned<BIO, BIO_free_all>;
using BignumPtr = Owned<BIGNUM, BN_free>;

// The OpenSSL error queue as one text (reason strings only; they never carry input data).
inline QString opensslErrors()
{
    QStringList parts;
    unsigned long e = 0;
    while ((e = ERR_get_error()) != 0) {
        const char* reason = ERR_reason_error_string(e);
        parts << (reason ? QString::fromLatin1(reason) : QStringLiteral("error %1").arg(e, 0, 16));
    }
    parts.removeDuplicates();
    return parts.isEmpty() ? QString() : QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + QStringLiteral(")");
}

inline void wipe(QByteArray& secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

inline QByteArray toDer(int (*encode)(const void*, unsigned char**), const void* obj)
{
    unsigned char* buf = nullptr;
    const int len = encode(obj, &buf);
    if (len <= 0 || !buf)
        return {};
    QByteArray out(reinterpret_cast<const char*>(buf), len);
    OPENSSL_free(buf);
    return out;
}

} // namespace OpenSslHelpers
