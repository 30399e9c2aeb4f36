// A program that does one write the way the program does it, and dies at a
// named step of it, as a crash or a kill -9 would: tst_crashrecovery runs it
// once per step and then checks what the next start makes of the period folders.
//
//   crashstep <point>[#n] <operation> <arguments...>
//
// <point> is a fault point name ("-": none); with #n the n-th time it is
// reached (default the first). Every point reached is written to stderr as
// "reached <point>" before anything else happens there. Operations:
//
//   register <period> <document> <partner> <price>   prints "NO=<record number>"
//   correct <old period> <new period> <NO> <changed items> <document> <partner> <price>
//   delete <period> <NO> <reason>
//   window-correct <base> <old period> <new period> <NO> <changed items> <document> <partner> <price>
//   window-delete <base> <period> <NO> <reason>
//                                                    the correction and the deletion as the
//                                                    correction window and the period ledger make
//                                                    them, in the base folder the window was
//                                                    opened with (the preferences may name another)
//   save-periods <row>...                            the period manager's save, each row
//                                                    "<folder>|<from>|<to>|open" (or "|closed"):
//                                                    a listed folder's bounds and check box, or
//                                                    a period added under that name
//   rename-period <folder> <new name>                the period manager's rename
//   recover                                          the start-up recovery
//   save-preferences                                 the preferences written back
//   create-secrets                                   a first start's key file (before anything else)
//
// The period operations (and a recovery killed at a point "sqlite.*") also
// stop at every file operation SQLite makes: "sqlite.open-journal",
// "sqlite.write", "sqlite.truncate", "sqlite.sync" and "sqlite.delete".
//
// Everything else comes from the environment the test sets: the isolated
// config folder (preferences, the installation's key), TMPDIR, and
// KESTROVAN_TEST_SYSTEM_CONFIG in place of /etc/kestrovan/kestrovan.conf.

#include "app/App.h"
#include "app/DealCorrection.h"
#include "app/DealEntry.h"
#include "app/PeriodLedger.h"
#include "app/PeriodManager.h"
#include "core/FaultPoints.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "testsupport/FakeUiServices.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

namespace {

QByteArray g_point;
int g_occurrence = 1;
int g_reached = 0;

void writeLine(const QByteArray& line)
{
    const QByteArray text = line + '\n';
    (void)!::write(STDERR_FILENO, text.constData(), size_t(text.size()));
}

void atPoint(const char* point)
{
    writeLine(QByteArray("reached ") + point);
    if (g_point == point && ++g_reached == g_occurrence)
        ::raise(SIGKILL);
}

// A VFS over SQLite's own that passes a fault point before each file
// operation SQLite makes, so that a kill can fall between any two of them.
namespace SqliteFaults {

    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    sqlite3_vfs* g_real = nullptr;
    sqlite3_vfs g_vfs {};
    sqlite3_io_methods g_io {};

    sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    const sqlite3_io_methods* io(sqlite3_file* f) { return real(f)->pMethods; }

    int close(sqlite3_file* f) { return io(f)->xClose(real(f)); }
    int read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return io(f)->xRead(real(f), p, n, o); }
    int write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o)
    {
        FaultPoints::Reach("sqlite.write");
        return io(f)->xWrite(real(f), p, n, o);
    }
    int truncate(sqlite3_file* f, sqlite3_int64 size)
    {
        FaultPoints::Reach("sqlite.truncate");
        return io(f)->xTruncate(real(f), size);
    }
    int sync(sqlite3_file* f, int flags)
    {
        FaultPoints::Reach("sqlite.sync");
        return io(f)->xSync(real(f), flags);
    }
    int fileSize(sqlite3_file* f, sqlite3_int64* size) { return io(f)->xFileSize(real(f), size); }
    int lock(sqlite3_file* f, int level) { return io(f)->xLock(real(f), level); }
    int unlock(sqlite3_file* f, int level) { return io(f)->xUnlock(real(f), level); }
    int checkReservedLock(sqlite3_file* f, int* out) { return io(f)->xCheckReservedLock(real(f), out); }
    int fileControl(sqlite3_file* f, int op, void* arg) { return io(f)->xFileControl(real(f), op, arg); }
    int sectorSize(sqlite3_file* f) { return io(f)->xSectorSize(real(f)); }
    int deviceCharacteristics(sqlite3_file* f) { return io(f)->xDeviceCharacteristics(real(f)); }
    int shmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p)
    {
        return io(f)->xShmMap(real(f), page, size, extend, p);
    }
    int shmLock(sqlite3_file* f, int offset, int n, int flags) { return io(f)->xShmLock(real(f), offset, n, flags); }
    void shmBarrier(sqlite3_file* f) { io(f)->xShmBarrier(real(f)); }
    int shmUnmap(sqlite3_file* f, int deleteFlag) { return io(f)->xShmUnmap(real(f), deleteFlag); }
    int fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return io(f)->xFetch(real(f), o, n, p); }
    int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return io(f)->xUnfetch(real(f), o, p); }

    int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
    {
        File* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        if (flags & SQLITE_OPEN_MAIN_JOURNAL)
            FaultPoints::Reach("sqlite.open-journal");
        const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
        if (file->real->pMethods) {
            g_io.iVersion = std::min(file->real->pMethods->iVersion, 3);
            f->pMethods = &g_io;
        } else {
            f->pMethods = nullptr;
        }
        return rc;
    }
    int remove(sqlite3_vfs*, const char* name, int syncDir)
    {
        FaultPoints::Reach("sqlite.delete");
        return g_real->xDelete(g_real, name, syncDir);
    }
    int access(sqlite3_vfs*, const char* name, int flags, int* out)
    {
        return g_real->xAccess(g_real, name, flags, out);
    }
    int fullPathname(sqlite3_vfs*, const char* name, int n, char* out)
    {
        return g_real->xFullPathname(g_real, name, n, out);
    }
    void* dlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
    void dlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
    void (*dlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
    {
        return g_real->xDlSym(g_real, handle, symbol);
    }
    void dlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
    int randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
    int sleep(sqlite3_vfs*, int microseconds) { return g_real->xSleep(g_real, microseconds); }
    int currentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
    int lastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
    int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

    // Makes the fault VFS the default one, for every connection opened afterwards.
    void Install()
    {
        g_real = sqlite3_vfs_find(nullptr);
        g_vfs.iVersion = 2;
        g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
        g_vfs.mxPathname = g_real->mxPathname;
        g_vfs.zName = "kestrovan-faults";
        g_vfs.xOpen = &open;
        g_vfs.xDelete = &remove;
        g_vfs.xAccess = &access;
        g_vfs.xFullPathname = &fullPathname;
        g_vfs.xDlOpen = &dlOpen;
        g_vfs.xDlError = &dlError;
        g_vfs.xDlSym = &dlSym;
        g_vfs.xDlClose = &dlClose;
        g_vfs.xRandomness = &randomness;
        g_vfs.xSleep = &sleep;
        g_vfs.xCurrentTime = &currentTime;
        g_vfs.xGetLastError = &lastError;
        g_vfs.xCurrentTimeInt64 = &currentTimeInt64;
        g_io
            = { 3, &close, &read, &write, &truncate, &sync, &fileSize, &lock, &unlock, &checkReservedLock, &fileControl,
                  &sectorSize, &deviceCharacteristics, &shmMap, &shmLock, &shmBarrier, &shmUnmap, &fetch, &unfetch };
        sqlite3_vfs_register(&g_vfs, 1);
    }

} // namespace SqliteFaults

// Message boxes go to stderr; questions are answered with cancel.
class PrintingUi : public FakeUiServices {
public:
    void MessageBox(const QString& text) override
    {
        FakeUiServices::MessageBox(text);
        writeLine("message " + text.toUtf8());
    }
};

int fail(const QString& text)
{
    writeLine("FAIL " + text.toUtf8());
    return 1;
}

DealInput input(const QString& period, const QString& document, const QString& partner, const QString& price)
{
    DealInput in;
    in.period = period;
    in.dealType = QStringLiteral("領収書");
    in.dealDate = QStringLiteral("2024-06-01");
    in.nameText = QStringLiteral("chairs");
    in.partnerText = partner;
    in.priceText = price;
    in.remarkText = QStringLiteral("memo");
    in.document = document;
    return in;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2)
        return fail(QStringLiteral("usage: crashstep <point>[#n] <operation> <arguments...>"));
    const QStringList point = args.at(0).split(QLatin1Char('#'));
    g_point = point.at(0).toUtf8();
    g_occurrence = point.size() > 1 ? point.at(1).toInt() : 1;
    FaultPoints::SetHook(&atPoint);

    InstallSecrets::SetSystemConfigPath(qEnvironmentVariable("KESTROVAN_TEST_SYSTEM_CONFIG"));
    const QString operation = args.at(1);
    const QStringList a = args.mid(2);
    if (operation == QLatin1String("create-secrets") && a.isEmpty()) {
        InstallSecrets made = InstallSecrets::Load(true);
        WipeText(made.passphrase);
        return made.ok() ? 0 : fail(made.error);
    }
    App app;
    PrintingUi ui;
    app.SetUi(&ui);
    // The key and the preferences, as the start-up loads them.
    InstallSecrets secrets = InstallSecrets::Load(false);
    if (!secrets.ok())
        return fail(QStringLiteral("cannot load the key: ") + secrets.error);
    app.DbPassword = DecryptWithPassphrase(secrets.passphrase, secrets.encipheredKey);
    app.XmlPref = std::make_unique<XmlPrefClass>(&app, App::ShortVersion());
    if (app.XmlPref->LoadPreference() != 0)
        return fail(QStringLiteral("cannot load the preferences"));
    const QString base = app.GetBaseFolderPath();

    if (operation == QLatin1String("register") && a.size() == 4) {
        const CheckedDeal checked = app.dealEntry().CheckInput(input(a[0], a[1], a[2], a[3]));
        if (!checked.ok())
            return fail(checked.refusal.text);
        RegistrationCheck check = app.dealEntry().CheckRegistered(a[0], checked.deal);
        if (!check.ok())
            return fail(check.refusal.text);
        const StoredDeal stored = app.dealEntry().StoreNewDeal(a[0], check.deal);
        if (!stored.ok())
            return fail(stored.outcome.text);
        writeLine("NO=" + stored.recordNo.toUtf8());
        return 0;
    }
    if (operation == QLatin1String("correct") && a.size() == 7) {
        const CheckedDeal checked = app.dealEntry().CheckInput(input(a[1], a[4], a[5], a[6]));
        if (!checked.ok())
            return fail(checked.refusal.text);
        const StoredDeal stored = app.dealEntry().StoreCorrection(a[3], a[0], a[1], a[2], checked.deal);
        if (!stored.ok())
            return fail(stored.outcome.text);
        writeLine("NO=" + stored.recordNo.toUtf8());
        return 0;
    }
    if (operation == QLatin1String("window-correct") && a.size() == 8) {
        // The window's steps: the duplicate check copies the document into the
        // target period, then the save.
        CorrectionForm form;
        form.baseFolderPath = a[0];
        form.oldPeriod = a[1];
        form.targetPeriod = a[2];
        form.recordNo = a[3];
        const DealInput in = input(a[2], a[5], a[6], a[7]);
        form.dealDate = in.dealDate;
        form.priceText = in.priceText;
        form.partnerText = in.partnerText;
        form.nameText = in.nameText;
        form.remarkText = in.remarkText;
        form.dealType = in.dealType;
        form.document = in.document;
        DealCorrection correction(app);
        QString refusal;
        if (!correction.CheckRecordAndBounds(form, &refusal))
            return fail(QStringLiteral("bounds: ") + refusal);
        CorrectionDuplicate duplicate = correction.CheckDuplicate(form);
        if (!duplicate.ok())
            return fail(duplicate.refusal.text);
        const StoredDeal stored = correction.Save(form, a[4], duplicate.deal, QStringLiteral("訂正"));
        if (!stored.ok())
            return fail(stored.outcome.text);
        writeLine("NO=" + stored.recordNo.toUtf8());
        return 0;
    }
    if (operation == QLatin1String("window-delete") && a.size() == 4) {
        PeriodLedger ledger(app, QStringLiteral("DealPeriodWindow"));
        const QString result = ledger.DeleteDeal(a[0], a[1], a[2], a[3]);
        return result == QLatin1String("OK") ? 0 : fail(result);
    }
    if (operation == QLatin1String("delete") && a.size() == 3) {
        const QString result = app.DeleteDeal(base, a[0], a[1], a[2]);
        return result == QLatin1String("OK") ? 0 : fail(result);
    }
    if (operation == QLatin1String("save-preferences") && a.isEmpty()) {
        QString error;
        return app.XmlPref->SavePreference(&error) ? 0 : fail(error);
    }
    if (operation == QLatin1String("save-periods") || operation == QLatin1String("rename-period")
        || (operation == QLatin1String("recover") && g_point.startsWith("sqlite.")))
        SqliteFaults::Install();
    if (operation == QLatin1String("save-periods")) {
        PeriodManager manager(app);
        if (!manager.Load())
            return fail(QStringLiteral("cannot list the periods"));
        for (const QString& entry : a) {
            const QStringList parts = entry.split(QLatin1Char('|'));
            if (parts.size() != 4)
                return fail(QStringLiteral("not a row: ") + entry);
            int row = -1;
            for (int i = 0; i < manager.Count(); ++i) {
                if (manager.Rows().at(i).DiskName() == parts[0])
                    row = i;
            }
            if (row < 0) {
                const QString refusal = manager.Add(parts[0]);
                if (!refusal.isEmpty())
                    return fail(refusal);
                row = manager.Count() - 1;
            }
            manager.SetFromDate(row, QDate::fromString(parts[1], Qt::ISODate));
            manager.SetToDate(row, QDate::fromString(parts[2], Qt::ISODate));
            manager.SetOpen(row, parts[3] == QLatin1String("open"));
        }
        const PeriodManager::SaveResult saved = manager.Save();
        return saved.ok ? 0 : fail(saved.message);
    }
    if (operation == QLatin1String("rename-period") && a.size() == 2) {
        PeriodManager manager(app);
        if (!manager.Load())
            return fail(QStringLiteral("cannot list the periods"));
        for (int i = 0; i < manager.Count(); ++i) {
            if (manager.Rows().at(i).folderName == a[0]) {
                const PeriodManager::RenameResult renamed = manager.Rename(i, a[1]);
                return renamed.renamed && renamed.message.isEmpty() ? 0 : fail(renamed.message);
            }
        }
        return fail(QStringLiteral("no period folder ") + a[0]);
    }
    if (operation == QLatin1String("recover") && a.isEmpty()) {
        // As the start-up does it, in its order.
        const QStringList problems = PeriodManager::RecoverInterruptedChange(app) + app.RecoverInterruptedWrites();
        return problems.isEmpty() ? 0 : fail(problems.join(QLatin1Char('\n')));
    }
    return fail(QStringLiteral("unknown operation: ") + args.mid(1).join(QLatin1Char(' ')));
}
