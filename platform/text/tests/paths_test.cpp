// Tests of path resolution and the program directory.

#include "text/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes an empty file, creating its folders first; ASSERT_TRUE in a void helper only returns from
// the helper, not from the test.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(Paths, ResolvesWindowsPathsWithoutRegardToCase)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    touch(base + "/System/KVQBTran/TranConfig.ini");
    touch(base + QString::fromUtf8("/报表/甲/reports.cel"));
    // Both spellings exist so the cases can tell an exact match from a case-insensitive one.
    QDir().mkpath(base + "/Data");
    QDir().mkpath(base + "/data");

    // Each part is matched on disk without regard to case and takes the disk's spelling; once a
    // part is not found, it and every later part keep the spelling given.
    const struct { const char *in; const char *out; } cases[] = {
        {"System\\KVQBTran\\TranConfig.ini", "/System/KVQBTran/TranConfig.ini"},
        {"system\\kvqbtran\\TRANCONFIG.INI", "/System/KVQBTran/TranConfig.ini"},
        {"system/KVQBtran\\tranconfig.ini", "/System/KVQBTran/TranConfig.ini"},
        {"报表\\甲\\Reports.cel", "/报表/甲/reports.cel"},
        {"\\System\\\\.\\KVQBTran\\", "/System/KVQBTran"},           // empty and "." parts skipped
        {"SYSTEM\\New Dir\\Sub\\File.INI", "/System/New Dir/Sub/File.INI"}, // missing parts keep spelling
        {"data", "/data"},                                                 // exact match wins
        {"DATA", "/Data"},                                                 // else first in name order
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(paths::resolve(base, QString::fromUtf8(c.in)), base + QString::fromUtf8(c.out)) << c.in;

    // A trailing slash on the base is not doubled.
    EXPECT_EQ(paths::resolve(base + "/", "system"), base + "/System");
}

TEST(Paths, RefusesEscapesAndNonRelativePaths)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString base = tmp.path();
    // Any .. part is refused with an empty result, even one that stays inside the base, as are
    // drive letters, a relative or empty base and a path holding a NUL character.
    for (const char *bad : {"..\\x.ini", "a\\..\\b", "a/../../etc/passwd", "..", "C:\\Windows\\win.ini",
                            "c:x.ini"})
        EXPECT_TRUE(paths::resolve(base, QString::fromLatin1(bad)).isEmpty()) << bad;
    EXPECT_TRUE(paths::resolve(QString("relative/base"), "x").isEmpty());
    EXPECT_TRUE(paths::resolve(QString(), "x").isEmpty());
    EXPECT_TRUE(paths::resolve(base, QString("a") + QChar(0) + "b").isEmpty());
    // ".." inside a name is an ordinary name.
    EXPECT_EQ(paths::resolve(base, "a..b\\..c"), base + "/a..b/..c");
}

TEST(Paths, ProgramDirIsTheExecutablesAndOverridable)
{
    EXPECT_EQ(paths::programDir(), QCoreApplication::applicationDirPath());
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    touch(tmp.path() + "/zorazud.ini");
    // A trailing slash on the override is dropped, and setting an empty string goes back to the
    // executable's folder.
    paths::setProgramDir(tmp.path() + "/");
    EXPECT_EQ(paths::programDir(), tmp.path());
    // programPath finds names in the program folder the same case-insensitive way.
    EXPECT_EQ(paths::programPath("ZORAZUD.INI"), tmp.path() + "/zorazud.ini");
    paths::setProgramDir(QString());
    EXPECT_EQ(paths::programDir(), QCoreApplication::applicationDirPath());
}
