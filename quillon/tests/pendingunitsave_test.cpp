// While the save of unit maintenance is not finished (its plan still stands
// beside the master list), the main window's commands that write the master
// list, a set's units or their figures in bulk refuse before they ask or
// write anything; the figures of the shown unit are still saved.

#include "quillon/tests/demo_fixture.h"

#include "quillon/unitsave.h"
#include "workbook/reportset.h"

#include <QAction>
#include <QFile>

#include <unistd.h>

using namespace demotest;
using namespace workbook;

namespace {

const QString kRefusal = QStringLiteral("上次维护单位信息时的保存还没有完成，单位库和报表中的单位还不一致，不能%1。\r\n"
                                        "请打开菜单“单位”中的“维护单位信息”完成这次保存，或重新启动程序后再试。");

// What can stand in the plan's place: the plan itself (any content), a
// folder, a link to nothing.  Each makes the save pending.
struct PlanForm {
    const char *what;
    std::function<bool(const QString &)> make;
};

const PlanForm kPlanForms[] = {
    {"a file",
     [](const QString &path) {
         QFile f(path);
         return f.open(QIODevice::WriteOnly) && f.write("{\"columns\":[\"objid\"],\"rows\":[[1]],\"sets\":[]}") > 0;
     }},
    {"a folder", [](const QString &path) { return QDir().mkdir(path); }},
    {"a dangling link",
     [](const QString &path) { return ::symlink("gone/unitdata.plan", QFile::encodeName(path).constData()) == 0; }},
};

// The commands that refuse, by the objectName of their menu item, toolbar
// button or action, and the words naming them in the refusal.
const struct {
    const char *action;
    const char *command;
} kGated[] = {
    {"ActImport", "接收数据"},           {"ToolbarButton9713", "接收数据"}, {"N64", "接收报表"},
    {"ActDoSum", "汇总数据"},            {"ToolbarButton9716", "汇总数据"}, {"ToolbarButton9710", "汇总所有单位"},
    {"N32", "查找单位"},                 {"ActNewSubStat", "新增下级单位"}, {"N59", "删除所有单位的数据"},
};

void removePlan(const QString &path)
{
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        QDir().rmdir(path);
    else
        QFile::remove(path);
}

} // namespace

TEST_F(DemoWindowTest, APendingUnitSaveRefusesEveryBulkWriterOfUnitsAndChangesNothing)
{
    start();
    ASSERT_TRUE(window->SelectUnit(1));
    const QString plan = UnitSavePlanFile();
    for (const PlanForm &form : kPlanForms) {
        SCOPED_TRACE(form.what);
        ASSERT_TRUE(form.make(plan));
        EXPECT_TRUE(UnitSavePending());
        const QMap<QString, QByteArray> before = testsupport::folderSnapshot(dir.path());
        for (const auto &gated : kGated) {
            SCOPED_TRACE(gated.action);
            QAction *item = action(gated.action);
            ASSERT_NE(item, nullptr);
            prompter.clear();
            const QString refusal = kRefusal.arg(QString::fromUtf8(gated.command));
            prompter.expectMessage(ui::Button::Ok, refusal);
            // Nothing is asked and no window opens: the refusal comes first.
            EXPECT_EQ(runCommand([&]() { item->trigger(); }).count, 0);
            EXPECT_TRUE(prompter.verifyAllUsed());
            EXPECT_EQ(prompter.calls().size(), 1);
            if (prompter.calls().isEmpty())
                continue;
            const auto &told = prompter.calls().first();
            EXPECT_EQ(told.text, refusal);
            EXPECT_EQ(told.caption, QStringLiteral("信息"));
            EXPECT_EQ(told.icon, ui::Icon::Warning);
        }
        // Not a byte of the master list, the sets or anything else changed.
        const QMap<QString, QByteArray> after = testsupport::folderSnapshot(dir.path());
        EXPECT_EQ(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_TRUE(after.value(it.key()) == it.value()) << it.key().toStdString();
        removePlan(plan);
    }
    EXPECT_FALSE(UnitSavePending());

    // The figures of the shown unit are no bulk write of units: they are
    // saved while a plan waits, as without it.
    ASSERT_TRUE(kPlanForms[0].make(plan));
    ASSERT_TRUE(window->SelectUnit(3));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("数据保存成功。"));
    action("NSave")->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
}
