#pragma once

#include "core/XmlPrefClass.h"
#include "dealdb/SqlDatabase.h"
#include "store/DocumentStore.h"
#include "testsupport/DealTransaction.h"
#include "testsupport/ForcedFailures.h"
#include "testsupport/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtEndian>

#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

// Small helpers for the store tests: a real SQLCipher period database made
// directly from the Deals schema, files on disk, a reader of ZIP headers, and
// the state the store writer tests share.
namespace StoreTest {

inline QByteArray TestKey() { return QByteArray(32, '\x5a'); }

inline const char* DealsSchema()
{
    return "CREATE TABLE \"Deals\" (\"NO\"    TEXT NOT NULL UNIQUE,\"nextNO\"    TEXT,\"prevNO\"    TEXT,"
           "\"DealType\"    TEXT,\"DealDate\"    TEXT,\"DealName\"    TEXT,\"DealPartner\"    TEXT,"
           "\"DealPrice\"    INTEGER,\"DealRemark\"    TEXT,\"RecUpdate\"    TEXT,\"RegDate\"    TEXT,"
           "\"RecStatus\"    TEXT,\"FilePath\"    TEXT,\"Hash\"    TEXT,PRIMARY KEY(\"NO\"))";
}

// Makes the period folder and its encrypted database with the Deals table.
inline std::shared_ptr<SqlDatabase> CreatePeriodDb(const QString& periodFolder, QString* error)
{
    QDir().mkpath(periodFolder);
    auto db = SqlDatabase::Open(periodFolder + QStringLiteral("/Kestrovan.db"), TestKey(), true, error);
    if (!db)
        return nullptr;
    if (!db->Exec(QString::fromLatin1(DealsSchema()))
        || !db->Exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_Hash ON Deals (Hash)"))) {
        *error = db->ErrorMessage();
        return nullptr;
    }
    return db;
}

// Every row of Deals, each as column name -> value (NULL stays an invalid QVariant).
using TestEnv::AllDeals;
inline QList<QVariantMap> Rows(SqlDatabase& db) { return AllDeals(db); }

using TestEnv::ReadFile;
using TestEnv::WriteFile;

// Sets a file's modification time (seconds since the epoch), not following links.
inline bool SetMtime(const QString& path, qint64 secs)
{
    const struct timespec times[2] = { { secs, 0 }, { secs, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

using TestEnv::Listing;

// The state of the tests of a DocumentStore over a base folder of their own:
// startStore() from initTestCase(), startPeriod() from init() for a fresh
// period with its database, closePeriod() from cleanup().
struct StoreFixture {
    std::unique_ptr<DocumentStore> m_store;
    QString m_base; // ends with "/"
    QString m_docs; // documents dropped from outside the base folder
    QString m_period; // fresh for every test
    std::shared_ptr<SqlDatabase> m_db;
    int m_counter = 0;

    QString periodFolder() const { return m_base + m_period + QLatin1Char('/'); }
    // The items of the period folder, its database files left out.
    QStringList storedItems() const
    {
        QStringList items = Listing(periodFolder());
        items.removeIf([](const QString& n) { return n.startsWith(QStringLiteral("Kestrovan.db")); });
        return items;
    }

    // Isolates the test, makes "<root>/base/" and "<root>/docs/" and the store;
    // false when a folder could not be made.
    bool startStore()
    {
        const QString root = TestEnv::Isolate();
        m_base = root + QStringLiteral("/base/");
        m_docs = root + QStringLiteral("/docs/");
        const bool made = QDir().mkpath(m_base) && QDir().mkpath(m_docs);
        m_store = std::make_unique<DocumentStore>();
        m_store->SetStoreWriter(m_store.get());
        return made;
    }
    // Gives the store its preferences, read from the test's own preference file;
    // the result of LoadPreference.
    qint64 loadPreferences()
    {
        m_store->XmlPref = std::make_unique<XmlPrefClass>(m_store.get());
        return m_store->XmlPref->LoadPreference();
    }
    // The next period ("P1", "P2", ...) with its database; false (*error set) when it could not be made.
    bool startPeriod(QString* error)
    {
        m_period = QStringLiteral("P%1").arg(++m_counter);
        m_db = CreatePeriodDb(periodFolder(), error);
        return m_db != nullptr;
    }
    // Makes the period's folder and database with a real document "real.pdf"
    // and links beside it: "in.pdf" to that document, "out.pdf" to outside's
    // "doc.pdf", "dir" to the folder outside, "dangling.pdf" to nothing. False
    // when something could not be made.
    bool plantLinkedItems(const QString& period, const QString& outside)
    {
        const QString folder = m_base + period + QLatin1Char('/');
        return QDir().mkpath(folder) && QDir().mkpath(outside)
            && m_store->CreateDatabaseFile(period) == QLatin1String("OK")
            && WriteFile(folder + QStringLiteral("real.pdf"), "real")
            && WriteFile(outside + QStringLiteral("doc.pdf"), "outside")
            && QFile::link(folder + QStringLiteral("real.pdf"), folder + QStringLiteral("in.pdf"))
            && QFile::link(outside + QStringLiteral("doc.pdf"), folder + QStringLiteral("out.pdf"))
            && QFile::link(outside, folder + QStringLiteral("dir"))
            && QFile::link(m_docs + QStringLiteral("missing.pdf"), folder + QStringLiteral("dangling.pdf"));
    }
    void closePeriod()
    {
        if (m_db)
            m_db->Close();
        m_db.reset();
    }
};

struct ZipEntry {
    QByteArray name;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint16 extraLength = 0;
    quint16 commentLength = 0;
    quint16 internalAttributes = 0;
    quint32 externalAttributes = 0;
};

struct ZipDirectory {
    bool ok = false;
    QList<ZipEntry> entries;
    QByteArray comment;
};

// Reads the central directory of a (non-Zip64) archive.
inline ZipDirectory ReadZipDirectory(const QByteArray& zip)
{
    ZipDirectory dir;
    const qsizetype eocd = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0 || eocd + 22 > zip.size())
        return dir;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    const int count = u16(eocd + 10);
    qsizetype at = u32(eocd + 16);
    dir.comment = zip.mid(eocd + 22, u16(eocd + 20));
    for (int i = 0; i < count; ++i) {
        if (at + 46 > zip.size() || u32(at) != 0x02014b50)
            return dir;
        ZipEntry e;
        e.flags = u16(at + 8);
        e.method = u16(at + 10);
        e.dosTime = u16(at + 12);
        e.dosDate = u16(at + 14);
        e.compressedSize = u32(at + 20);
        e.size = u32(at + 24);
        const int nameLength = u16(at + 28);
        e.extraLength = u16(at + 30);
        e.commentLength = u16(at + 32);
        e.internalAttributes = u16(at + 36);
        e.externalAttributes = u32(at + 38);
        e.name = zip.mid(at + 46, nameLength);
        dir.entries << e;
        at += 46 + nameLength + e.extraLength + e.commentLength;
    }
    dir.ok = true;
    return dir;
}

} // namespace StoreTest
