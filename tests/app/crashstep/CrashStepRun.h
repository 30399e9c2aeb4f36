#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

// What a run of the crash-step program gave: whether a kill ended it, its
// exit code, its stderr, the fault points it reported reaching, and the
// record number it reported ("NO=") on success.
struct CrashStepRun {
    bool killed = false;
    int exitCode = -1;
    QString err;
    QStringList reached;
    QString recordNo;
};

// Runs the crash-step program, killed at the fault point point ("-" for no
// kill), with the operation and its arguments, in the test's environment plus
// extraEnv. A run that does not end in time is ended and reads as not killed.
// With wrapper (a program and its arguments, strace say), the wrapper runs
// the crash-step program.
inline CrashStepRun RunCrashStep(const QString& point, const QStringList& operation,
    const QList<std::pair<QString, QString>>& extraEnv = {}, const QStringList& wrapper = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : extraEnv)
        env.insert(name, value);
    p.setProcessEnvironment(env);
    const QStringList args = QStringList { point } + operation;
    if (wrapper.isEmpty())
        p.start(QStringLiteral(KESTROVAN_CRASHSTEP), args);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList { QStringLiteral(KESTROVAN_CRASHSTEP) } + args);
    CrashStepRun run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("crashstep did not finish");
        return run;
    }
    run.killed = p.exitStatus() == QProcess::CrashExit;
    run.exitCode = p.exitCode();
    run.err = QString::fromUtf8(p.readAllStandardError());
    for (const QString& line : run.err.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("reached ")))
            run.reached << line.mid(8);
        else if (line.startsWith(QLatin1String("NO=")))
            run.recordNo = line.mid(3);
    }
    return run;
}
