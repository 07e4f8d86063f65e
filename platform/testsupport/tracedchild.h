#pragma once

// The running test run again in a child process under strace, which kills
// it or fails a system call at a chosen step, for sweeps over every step of
// a writer.  The test body asks inTracedChild(): there it does its one
// command, notes what the user was told with noteInChild() and returns;
// the parent reads the notes and the files.

#include <QCoreApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace testsupport {

inline bool inTracedChild()
{
    return qEnvironmentVariableIsSet("TESTSUPPORT_TRACED_NOTES");
}

// A value the parent passed to the child (runTraced's env).
inline QString tracedValue(const char *name)
{
    return qEnvironmentVariable(name);
}

// Adds a line to the notes the parent reads.
inline void noteInChild(const QString &line)
{
    QFile notes(qEnvironmentVariable("TESTSUPPORT_TRACED_NOTES"));
    if (notes.open(QIODevice::Append))
        notes.write(line.toUtf8() + '\n');
}

inline QString straceProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("strace"));
}

struct TracedRun
{
    bool completed = false;   // the child ran to its end (not killed)
    QStringList notes;
    QMap<QString, int> calls;   // counted calls, when counting
};

// Runs the running test in a child under strace: with `inject` (strace's
// form, "rename:signal=KILL:when=2") that call is failed or the child
// killed; without it the calls named in `count` are counted.  env: values
// for tracedValue().
inline TracedRun runTraced(const QString &inject, const QStringList &count, const QMap<QString, QString> &env)
{
    TracedRun run;
    QTemporaryDir scratch;
    const QString notes = scratch.filePath(QStringLiteral("notes"));
    const QString trace = scratch.filePath(QStringLiteral("trace"));
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TESTSUPPORT_TRACED_NOTES"), notes);
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) + u'.'
        + QString::fromUtf8(test->name());
    QStringList args {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
        inject.isEmpty() ? trace : QStringLiteral("/dev/null")};
    if (inject.isEmpty())
        args << QStringLiteral("-e") << QStringLiteral("trace=") + count.join(u',');
    else
        args << QStringLiteral("-e") << QStringLiteral("trace=") + inject.section(u':', 0, 0) << QStringLiteral("-e")
             << QStringLiteral("inject=") + inject;
    args << QCoreApplication::applicationFilePath() << filter;
    QProcess child;
    child.setProcessEnvironment(e);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(straceProgram(), args);
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
    }
    run.completed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    QFile n(notes);
    if (n.open(QIODevice::ReadOnly))
        run.notes = QString::fromUtf8(n.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QFile t(trace);
    if (inject.isEmpty() && t.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : t.readAll().split('\n')) {
            if (line.contains("resumed>"))
                continue;
            for (const QString &call : count)
                if (line.contains(' ' + call.toLatin1() + '(') || line.startsWith(call.toLatin1() + '('))
                    ++run.calls[call];
        }
    }
    return run;
}

// The steps to try for a call made `count` times: each of the last `dense`
// (where the command under test runs, after the test's set-up), and a
// widening spread before them.
inline QList<int> sweepSteps(int count, int dense = 40)
{
    QList<int> out;
    const int from = std::max(1, count - dense + 1);
    for (int n = 1, gap = 1; n < from; n += gap, gap *= 2)
        out << n;
    for (int n = from; n <= count; ++n)
        out << n;
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer probes memory with a write() of its own and stops when
// that write fails otherwise than it expects, so under it an injected write
// error would stop the sanitizer, not test the writer: sweep() leaves them
// out.
inline constexpr bool kWriteErrorsInjectable = false;
#else
inline constexpr bool kWriteErrorsInjectable = true;
#endif

// Runs the child once per step of each call in `calls` with each of `hows`
// ("signal=KILL", "error=ENOSPC"): prepare() before each run, check() after
// it with where it was stopped; ends at the first failing run.
inline void sweep(const QStringList &hows, const QStringList &calls, const TracedRun &counted, int dense,
    const QMap<QString, QString> &env, const std::function<void()> &prepare,
    const std::function<void(const std::string &where, const TracedRun &run)> &check)
{
    for (const QString &how : hows) {
        for (const QString &call : calls) {
            if (!kWriteErrorsInjectable && call == QLatin1String("write") && how.startsWith(QLatin1String("error=")))
                continue;
            for (int n : sweepSteps(counted.calls.value(call), dense)) {
                prepare();
                const TracedRun run = runTraced(call + QStringLiteral(":%1:when=%2").arg(how).arg(n), {}, env);
                check(QStringLiteral("%1 %2 at %3").arg(call, how).arg(n).toStdString(), run);
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// The other files in the folder of `file` (a small disk's filler left out).
inline QStringList filesBeside(const QString &file)
{
    QStringList names = QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QFileInfo(file).fileName());
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

// The same child run by the name of any test, for sweeps whose body is a
// test of its own.
// Runs the test `testName` ("Suite.Test") of this program as a child with
// env and the offscreen platform; true when it exited normally with 0.
// inject, when not empty, runs the child under strace: "calls>file" only
// traces the calls (a comma list) into file; anything else is strace's
// injection "call:signal=KILL:when=N" or "call:error=EIO:when=N".
inline bool runTracedChild(const QString &testName, QProcessEnvironment env, const QString &inject,
                           int timeoutMs = 180000)
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    QString program = QCoreApplication::applicationFilePath();
    QStringList args{QStringLiteral("--gtest_filter=") + testName};
    if (!inject.isEmpty()) {
        const bool count = inject.contains(u'>');
        const QString name = inject.section(u':', 0, 0).section(u'>', 0, 0);
        args = QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                           count ? inject.section(u'>', 1) : QStringLiteral("/dev/null"), QStringLiteral("-e"),
                           QStringLiteral("trace=") + name}
               + (count ? QStringList() : QStringList{QStringLiteral("-e"), QStringLiteral("inject=") + inject})
               + QStringList{program} + args;
        program = QStandardPaths::findExecutable(QStringLiteral("strace"));
    }
    child.start(program, args);
    child.waitForFinished(timeoutMs);
    return child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

// How often each of calls stands in a trace written by runTracedChild.
inline QMap<QString, int> countTracedCalls(const QString &traceFile, const QStringList &calls)
{
    QMap<QString, int> counts;
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains("resumed>"))
            continue;
        for (const QString &call : calls)
            if (line.contains(' ' + call.toLatin1() + '(') || line.startsWith(call.toLatin1() + '('))
                ++counts[call];
    }
    return counts;
}

// The N to try for a call made `count` times: every one, or a spread
// (1, 2, 4, 7, ...) for calls made very often.
inline QList<int> injectionSteps(int count, bool every)
{
    QList<int> out;
    for (int n = 1, gap = 1; n <= count; n += every ? 1 : gap++)
        out << n;
    return out;
}

}   // namespace testsupport
