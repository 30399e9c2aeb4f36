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
//   recover                                          the start-up recovery
//   save-preferences                                 the preferences written back
//   create-secrets                                   a first start's key file (before anything else)
//
// Everything else comes from the environment the test sets: the isolated
// config folder (preferences, the installation's key), TMPDIR, and
// KESTROVAN_TEST_SYSTEM_CONFIG in place of /etc/kestrovan/kestrovan.conf.

#include "app/App.h"
#include "app/DealEntry.h"
#include "core/FaultPoints.h"
#include "core/InstallSecrets.h"
#include "core/PassphraseCipher.h"
#include "core/TextHelpers.h"
#include "core/XmlPrefClass.h"
#include "testsupport/FakeUiServices.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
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
    if (operation == QLatin1String("delete") && a.size() == 3) {
        const QString result = app.DeleteDeal(base, a[0], a[1], a[2]);
        return result == QLatin1String("OK") ? 0 : fail(result);
    }
    if (operation == QLatin1String("save-preferences") && a.isEmpty()) {
        QString error;
        return app.XmlPref->SavePreference(&error) ? 0 : fail(error);
    }
    if (operation == QLatin1String("recover") && a.isEmpty()) {
        const QStringList problems = app.RecoverInterruptedWrites();
        return problems.isEmpty() ? 0 : fail(problems.join(QLatin1Char('\n')));
    }
    return fail(QStringLiteral("unknown operation: ") + args.mid(1).join(QLatin1Char(' ')));
}
