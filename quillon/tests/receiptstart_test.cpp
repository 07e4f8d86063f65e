// The program's start finishes a receipt of a report set that was cut short
// in the middle of putting the new files in place, before any set opens,
// and says so.

#include "quillon/tests/commands_fixture.h"

#include "quillon/formmain.h"
#include "testsupport.h"
#include "ui/scriptedprompter.h"
#include "workbook/globalsettings.h"
#include "workbook/reportset.h"

#include <gtest/gtest.h>

using namespace commandstest;

TEST(ReceiptAtStart, AReceiptCutShortInItsSwapIsFinishedBeforeTheWindowOpens)
{
    Program program({{1, 0, "001", "总部"}});
    program.addSet(QStringLiteral("A"), {{1, 0, "001", "总部"}});
    program.addSet(QStringLiteral("B"), {{1, 0, "001", "总部"}});
    for (auto &[name, db] : program.sets)
        db.close();
    // B's receipt was killed after Reports.cel moved in and before
    // Config.ini did: the old Reports.cel waits in "old", the new
    // Config.ini in "new".
    const QString set = program.dir + QStringLiteral("/报表/B");
    const QString staging = set + QStringLiteral("/.Quillon-receipt-Ab12Cd");
    const auto put = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(put(set + QStringLiteral("/Config.ini"), "old config"));
    ASSERT_TRUE(QDir().mkpath(staging + QStringLiteral("/old")));
    ASSERT_TRUE(QFile::rename(set + QStringLiteral("/Reports.cel"), staging + QStringLiteral("/old/Reports.cel")));
    ASSERT_TRUE(put(set + QStringLiteral("/Reports.cel"), "new workbook"));
    ASSERT_TRUE(put(staging + QStringLiteral("/new/Config.ini"), "new config"));
    ASSERT_TRUE(put(staging + QStringLiteral("/journal"), "Quillon receipt journal 1\nF Config.ini\nF Reports.cel\n"));

    ui::ScriptedPrompter prompter;
    prompter.setFailureHandler([](const QString &) {});
    ui::ScopedPrompter guard(prompter);
    {
        workbook::TFormMain window(nullptr, false);
        window.NoYearDialog = true;
    }
    EXPECT_TRUE(prompter.messages().value(0).contains(QStringLiteral("上次被中断的接收报表[B]已经完成")))
        << prompter.messages().join(u'|').toStdString();
    // The whole new set, nothing left of the swap.
    const QMap<QString, QByteArray> files = testsupport::folderSnapshot(set);
    EXPECT_EQ(files.value(QStringLiteral("Config.ini")), QByteArray("new config"));
    EXPECT_EQ(files.value(QStringLiteral("Reports.cel")), QByteArray("new workbook"));
    EXPECT_EQ(files.keys(), (QStringList{QStringLiteral("Config.ini"), QStringLiteral("Reports.cel"),
                                         QStringLiteral("data.mdf")}));
    workbook::ResetGlobalSettings();
}
