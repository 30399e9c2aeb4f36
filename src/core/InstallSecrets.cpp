/*
 * Finds, reads or creates the installation's secrets file: a key=value text holding a base64
 * passphrase and an enciphered database key. ConfigFilePath prefers the system file whenever it
 * exists and otherwise uses the per-user one. Load reads whichever is chosen, and creates only the
 * user file, only when allowed, with fresh random secrets written atomically, never replacing a
 * file that another start made. DeriveRawDatabaseKey hashes the deciphered key text into the raw
 * key. Raw secret bytes are wiped with OPENSSL_cleanse once used.
 */
#include "core/InstallSecrets.h"

#include "core/FileAccess.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

// SetSystemConfigPath can change this; every reader goes through SystemConfigPath.
QString g_systemConfigPath = QStringLiteral("/etc/kestrovan/kestrovan.conf");

constexpr char kPassphraseKey[] = "passphrase";
constexpr char kDbKeyKey[] = "dbkey";

// A uniformly chosen character of the alphabet, from the system's random source.
bool randomChars(const QByteArray& alphabet, int count, QByteArray* out)
{
    // Only byte values below the largest multiple of the alphabet's size are used. For 10 digits
    // 256 % 10 = 6, so the limit is 250 and each digit gets 25 of the values. For 26 letters the
    // limit is 234, with 9 values each. For 62 characters it is 248, with 4 values each.
    const int limit = 256 - 256 % int(alphabet.size());
    while (count > 0) {
        unsigned char b = 0;
        // A failed draw returns false; *out may already hold some characters.
        if (RAND_bytes(&b, 1) != 1)
            return false;
        if (b >= limit)
            continue; // rejection keeps every character equally likely
        out->append(alphabet.at(b % alphabet.size()));
        --count;
    }
    return true;
}

InstallSecrets readFile(const QString& path)
{
    InstallSecrets s;
    QFile f;
    // Never blocks on a FIFO, never reads a device or a folder.
    QString openError;
    // Links are followed here, unlike with OpenRegularFile's followLinks false.
    if (!FileAccess::OpenRegularFile(&f, path, true, &openError)) {
        s.error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + openError;
        return s;
    }
    QByteArray passphraseB64;
    QByteArray dbKey;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        // Blank lines and lines starting with '#' are skipped. When a key appears twice, its last
        // line wins.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == kPassphraseKey)
            passphraseB64 = value;
        else if (key == kDbKeyKey)
            dbKey = value;
    }
    // Checked after the loop because atEnd is also true after a read error.
    if (f.error() != QFileDevice::NoError) {
        s.error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + f.errorString();
        return s;
    }
    // Strict decoding: any character outside base64 fails, as does a value that decodes to
    // nothing.
    const auto decoded = QByteArray::fromBase64Encoding(passphraseB64, QByteArray::AbortOnBase64DecodingErrors);
    if (passphraseB64.isEmpty() || !decoded || decoded.decoded.isEmpty()) {
        s.error = path + QStringLiteral(": missing or invalid passphrase");
        return s;
    }
    if (dbKey.isEmpty()) {
        s.error = path + QStringLiteral(": missing dbkey");
        return s;
    }
    s.passphrase = QString::fromUtf8(decoded.decoded);
    // The enciphered key is kept as the Latin-1 text it was stored as.
    s.encipheredKey = QString::fromLatin1(dbKey);
    return s;
}

InstallSecrets createUserFile(const QString& path)
{
    InstallSecrets s;
    const QFileInfo info(path);
    QDir dir = info.absoluteDir();
    if (!dir.exists()) {
        if (!QDir().mkpath(dir.absolutePath())) {
            s.error = QStringLiteral("cannot create folder ") + dir.absolutePath();
            return s;
        }
        // Owner-only permissions are set only on a folder made here; an existing folder keeps its
        // mode.
        QFile::setPermissions(
            dir.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QByteArray passphrase;
    QByteArray dbKey;
    // The passphrase is 3 digits followed by 6 lowercase letters, always in that order. The
    // database key is 18 characters of a 62-character alphabet.
    if (!randomChars(QByteArrayLiteral("0123456789"), 3, &passphrase)
        || !randomChars(QByteArrayLiteral("abcdefghijklmnopqrstuvwxyz"), 6, &passphrase)
        || !randomChars(
            QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 18, &dbKey)) {
        s.error = QStringLiteral("no random bytes for the installation secrets");
        return s;
    }
    const QString passText = QString::fromLatin1(passphrase);
    const QString enciphered = EncryptWithPassphrase(passText, QString::fromLatin1(dbKey));
    // The raw key is wiped before the result is checked, so neither branch leaves it in this
    // array.
    OPENSSL_cleanse(dbKey.data(), size_t(dbKey.size()));
    if (enciphered.isEmpty()) {
        s.error = QStringLiteral("cannot encipher the database key");
        return s;
    }
    // The passphrase goes into the file base64-encoded, not enciphered; only the database key is
    // enciphered.
    const QByteArray content
        = QByteArrayLiteral("# Kestrovan installation secrets. Back this file up together with the base folder:\n"
                            "# without it the period databases cannot be opened.\n")
        + kPassphraseKey + '=' + passphrase.toBase64() + '\n' + kDbKeyKey + '=' + enciphered.toLatin1() + '\n';
    OPENSSL_cleanse(passphrase.data(), size_t(passphrase.size()));

    // Never replaces a file that another start may have created meanwhile: that one is read instead.
    switch (FileAccess::WriteFileAtomically(path, content, false, &s.error, "secrets.temporary-written")) {
    case FileAccess::WriteResult::Written:
        break;
    case FileAccess::WriteResult::TargetExists:
        // Another start wrote its file first, so its secrets are read and both runs use the same
        // database key.
        return readFile(path);
    case FileAccess::WriteResult::Failed:
        return s;
    }
    s.passphrase = passText;
    s.encipheredKey = enciphered;
    return s;
}

} // namespace

QString InstallSecrets::SystemConfigPath() { return g_systemConfigPath; }

void InstallSecrets::SetSystemConfigPath(const QString& path) { g_systemConfigPath = path; }

QString InstallSecrets::UserConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Kestrovan/kestrovan.conf");
}

QString InstallSecrets::ConfigFilePath()
{
    // A system file that exists but cannot be read still wins: falling back
    // to a user file would mean another database key.
    if (QFileInfo::exists(SystemConfigPath()))
        return SystemConfigPath();
    return UserConfigPath();
}

InstallSecrets InstallSecrets::Load(bool mayCreate)
{
    const QString path = ConfigFilePath();
    // ItemExists uses lstat, so a dangling link counts as present. It then goes to readFile, which
    // reports the failed open instead of creating a file.
    if (FileAccess::ItemExists(path))
        return readFile(path);
    // The system file vanished after ConfigFilePath chose it, or creating is not allowed: either
    // way it is reported as missing.
    if (path != UserConfigPath() || !mayCreate) {
        InstallSecrets s;
        s.error = QStringLiteral("cannot find ") + path;
        s.missing = true;
        return s;
    }
    return createUserFile(path);
}

QString InstallSecrets::ExistingPassphrase(QString* error, bool* missing)
{
    InstallSecrets secrets = Load(false);
    // Only the passphrase is returned, so the enciphered key is wiped at once.
    WipeText(secrets.encipheredKey);
    if (missing)
        *missing = secrets.missing;
    // On failure the passphrase is wiped as well, and the empty text is returned.
    if (!secrets.ok() || secrets.missing) {
        WipeText(secrets.passphrase);
        *error = secrets.error;
        return {};
    }
    error->clear();
    return secrets.passphrase;
}

QByteArray DeriveRawDatabaseKey(const QString& dbPassword)
{
    // An empty password gives an empty key rather than a hash of the label alone.
    if (dbPassword.isEmpty())
        return {};
    // The database key is 18 random characters, so one hash suffices: no
    // stretching is needed and opening a database costs no key derivation.
    // The label keeps this key apart from any other use of the same text.
    QCryptographicHash h(QCryptographicHash::Sha256);
    static constexpr char label[] = "Kestrovan SQLCipher raw key v1"; // its NUL ends the label
    // sizeof counts the terminating NUL, so the input is the label, a zero byte, then the UTF-8
    // text, and no label and text can run together. The SHA-256 result is 32 bytes.
    h.addData(QByteArrayView(label, sizeof label));
    QByteArray key = dbPassword.toUtf8();
    h.addData(key);
    // The UTF-8 copy of the key is wiped as soon as it has been hashed.
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    return h.result();
}
