#pragma once

// Sweeps of a command killed or refused at every step: the running test
// program runs one of its tests again as a child, under strace, which kills
// the child or fails a system call at the N-th time it is made.

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace testsupport {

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

} // namespace testsupport
