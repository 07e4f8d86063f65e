// Tests of the statistics output's data preview entry: the data-preview
// library is loaded by name, and a library that cannot be loaded is named.

#include "statout/reportout.h"

#include "ado/connection.h"
#include "preview/dorvix.h"
#include "strictprompter.h"
#include "testsupport.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>


namespace {

const char *const kChildVariable = "QUILLON_PREVIEW_CHILD";

struct Previewing
{
    Previewing() : scope(prompter) { testsupport::failOnUnexpectedCalls(prompter); }
    ~Previewing() { paths::setProgramDir(QString()); }

    // The entry as 数据反查 calls it; the empty table list makes the library
    // refuse at once, which shows that it was loaded and ran.
    void call()
    {
        const std::u16string tables = u" ";
        const TDataStyleRec style{1, 5, tables.c_str(), true, u"数据反查", u"统计报表数据反查结果...", true};
        ado::Connection none;
        CallDataPreview(nullptr, &none, QStringLiteral("select 1"), style);
    }

    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope;
};

} // namespace

// A library that is missing or cannot be loaded is named in a message.
TEST(DataPreviewEntry, ALibraryThatCannotBeLoadedIsNamed)
{
    for (const bool present : {false, true}) {
        QTemporaryDir dir;
        if (present) {
            QFile junk(dir.filePath(QStringLiteral("libDorvix.so")));
            ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
            junk.write("not a library");
        }
        paths::setProgramDir(dir.path());
        Previewing p;
        p.prompter.expectMessage(ui::Button::Ok, QStringLiteral("无法显示数据：数据预览库“libDorvix.so”不能加载"));
        p.call();
        EXPECT_TRUE(p.prompter.verifyAllUsed()) << present;
        ASSERT_FALSE(p.prompter.calls().isEmpty());
        EXPECT_EQ(p.prompter.calls().first().caption, QStringLiteral("信息"));
    }
}

// Run in a process of its own by the next test: the built library, with
// libxlsxwriter unloadable (an empty file found first on the library path).
TEST(DataPreviewEntry, ChildLoadsTheLibraryWithoutLibxlsxwriter)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "run by LoadsWithoutLibxlsxwriter in a process of its own";
    paths::setProgramDir(testsupport::programDir());
    Previewing p;
    p.prompter.expectMessage(ui::Button::Ok, QStringLiteral("查询未涉及信息表，执行失败。"));
    p.call();
    EXPECT_TRUE(p.prompter.verifyAllUsed());
}

// libDorvix.so opens libxlsxwriter on first use (its Excel export), so the
// data preview opens on a machine without it.
TEST(DataPreviewEntry, LoadsWithoutLibxlsxwriter)
{
    QTemporaryDir fake;
    QFile empty(fake.filePath(QStringLiteral("libxlsxwriter.so.4")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), fake.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DataPreviewEntry.ChildLoadsTheLibraryWithoutLibxlsxwriter")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}
