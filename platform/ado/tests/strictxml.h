#pragma once

// The verdict of a strict XML 1.0 reader (xmllint) on a document the tests
// wrote; a pass where xmllint is not installed.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline ::testing::AssertionResult strictXml(const QByteArray &xml)
{
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return ::testing::AssertionSuccess();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rowset.xml"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    f.close();
    QProcess p;
    p.start(xmllint, {QStringLiteral("--noout"), path});
    p.waitForFinished(-1);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << p.readAllStandardError().toStdString();
}
