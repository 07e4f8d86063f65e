// A save of unit maintenance over four report sets, killed (kill -9) or
// refused by the disk at every step: the program's next start, or the next
// opening of unit maintenance, finds every file wholly before or wholly
// after the save, and what the window said agrees with the disk.
//
// The save runs in a child: this test program under strace, which kills it
// or fails a call at the N-th sync, unlink or write (N = 1, 2, ... until the
// save goes through).

#include "quillon/tests/commands_fixture.h"

#include "quillon/formmain.h"
#include "quillon/formunitsystem.h"
#include "quillon/unitsave.h"
#include "testsupport.h"
#include "tracedchild.h"
#include "ui/scriptedprompter.h"
#include "workbook/globalsettings.h"
#include "workbook/reportset.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QListWidget>
#include <QRegularExpression>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <functional>

using namespace commandstest;
using namespace workbook;

namespace {

const QStringList kSets{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
const QList<UnitRow> kMaster{{1, 0, "001", "总部"},
                             {2, 1, "001001", "人事部"},
                             {3, 1, "001002", "财务处"},
                             {4, 1, "001003", "后勤处"},
                             {5, 1, "001004", "新设处"}};

// The program directory the children save in: the master list 1..5 and four
// sets holding 1..4 with figures, all closed.
void buildProgram(const QString &into)
{
    Program program(kMaster);
    ado::Connection m = program.master();
    m.execute(QStringLiteral("update a01 set DWXZ = '企业', HYFL = '制造业', TianBaoRen = '张三', Phone = '1'"));
    m.close();
    for (const QString &set : kSets)
        program.addSet(set, {kMaster[0], kMaster[1], kMaster[2], kMaster[3]});
    // The code dictionary and the kinds of A, the main window's set.
    program.sets[QStringLiteral("A")].execute(
        QStringLiteral("insert into B01 (OBJID, PARENTID, Forder, OBJJC) values (1, 0, '001', '总部')"));
    QFile config(program.setFile(QStringLiteral("A"), QStringLiteral("Config.ini")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[system]\r\n单位性质=企业,机关\r\n行业分类=制造业,教育\r\n").toUtf8());
    config.close();
    for (auto &[name, db] : program.sets)
        db.close();
    ASSERT_TRUE(testsupport::copyTree(program.dir, into));
}

// What a database holds that the save changes: its units by name, and the
// figures of each unit.  Read from a copy (with its journal, so a hot
// journal is played back there), the marker taken off the copy.
QString fingerprint(const QString &file)
{
    QTemporaryDir tmp;
    const QString copy = tmp.path() + QStringLiteral("/x.mdf");
    if (!QFile::copy(file, copy))
        return QStringLiteral("<missing>");
    if (QFileInfo::exists(file + QStringLiteral("-journal")))
        QFile::copy(file + QStringLiteral("-journal"), copy + QStringLiteral("-journal"));
    UnmaskDataFile(copy);
    try {
        ado::Connection db(ado::Connection::jetConnectionString(copy));
        QString out;
        ado::Recordset units = db.query(QStringLiteral("select objid, rtrim(objjc) from a01 order by objid"));
        for (units.first(); !units.eof(); units.next())
            out += units.value(0).toString() + u'=' + units.value(1).toString() + u' ';
        if (db.tableExists(QStringLiteral("T001"))) {
            ado::Recordset rows = db.query(
                QStringLiteral("select statunit, count(*) from T001 group by statunit order by statunit"));
            for (rows.first(); !rows.eof(); rows.next())
                out += QStringLiteral("T%1:%2 ").arg(rows.value(0).toString(), rows.value(1).toString());
        }
        return out;
    } catch (const std::exception &e) {
        return QStringLiteral("<error %1>").arg(QString::fromUtf8(e.what()));
    }
}

// master, then every set.
QStringList fingerprints(const QString &dir)
{
    QStringList out{fingerprint(dir + QStringLiteral("/unitdata.mdf"))};
    for (const QString &set : kSets)
        out << fingerprint(dir + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf"));
    return out;
}

QTreeWidgetItem *itemOf(QTreeWidget *tree, int objid)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == objid)
            return *it;
    return nullptr;
}

// The child's part: unit maintenance on set A (the main window's), unit 3
// deleted, unit 2 renamed, unit 4 unticked and unit 5 ticked for A, 保存.
// mode "retry": after a failed save the disk as it is, then 保存 again;
// "discard": after a failed save the disk, then leaving with 放弃修改;
// "finish": no save, only the finish of the plan the directory holds.
// Results go to the output file as lines "key<TAB>value".
int runChild(const QString &dir, const QString &mode, const QString &outFile)
{
    paths::setProgramDir(dir);
    ResetGlobalSettings();
    ui::ScriptedPrompter prompter;
    prompter.setFailureHandler([](const QString &) {});
    ui::ScopedPrompter guard(prompter);
    if (mode == QLatin1String("finish")) {
        // Quillon's start finishing a plan left behind.
        const UnitSaveFinish finish = FinishUnitSave();
        QFile file(outFile);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(QStringLiteral("finish\t%1").arg(int(finish.state)).toUtf8());
        return 0;
    }
    const QString setA = dir + QStringLiteral("/报表/A/data.mdf");
    ado::Connection main(ado::Connection::jetConnectionString(setA));
    QStringList out;
    {
        TFormUnitSystem window;
        window.setMainConnection(&main, QStringLiteral("A"));
        window.show();
        window.SelectUnit(3);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
        window.DeleteSelectedUnit();
        window.SelectUnit(2);
        window.editobjjc->setText(QStringLiteral("人力资源部"));
        window.StoreUnitFields();
        prompter.expectMessage(ui::Button::Yes, QStringLiteral("不选择单位"));
        window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 4));
        window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 5));
        window.SelectUnit(1);
        const bool saved = window.BtnSaveClick();
        out << QStringLiteral("saved\t%1").arg(saved ? 1 : 0);
        const QStringList messages = prompter.messages();
        QString message = messages.size() > 2 ? messages.last() : QString();
        out << QStringLiteral("message\t") + message.replace(QStringLiteral("\r\n"), QStringLiteral("|"));
        out << QStringLiteral("failed\t") + fingerprints(dir).join(u'\t');
        out << QStringLiteral("planAfterSave\t%1").arg(QFileInfo::exists(dir + QStringLiteral("/unitdata.plan")) ? 1 : 0);
        if (!saved && mode == QLatin1String("retry")) {
            out << QStringLiteral("again\t%1").arg(window.BtnSaveClick() ? 1 : 0);
        } else if (!saved && mode == QLatin1String("discard")) {
            prompter.expectMessage(ui::Button::Yes, QStringLiteral("是否放弃修改并退出"));
        }
        window.close();
    }
    main.close();
    out << QStringLiteral("final\t") + fingerprints(dir).join(u'\t');
    out << QStringLiteral("plan\t%1").arg(QFileInfo::exists(dir + QStringLiteral("/unitdata.plan")) ? 1 : 0);
    out << QStringLiteral("said\t") + prompter.messages().join(u'|').replace(QStringLiteral("\r\n"), QStringLiteral("|"));
    QFile file(outFile);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(out.join(u'\n').toUtf8());
    file.close();
    paths::setProgramDir(QString());
    return 0;
}

struct ChildResult
{
    bool completed = false;   // exited normally (not killed)
    QMap<QString, QStringList> values;
};

// Runs the child on dir, under strace with the given injection when not empty.
ChildResult runSave(const QString &dir, const QString &mode, const QString &inject)
{
    const QString outFile = dir + QStringLiteral("/../child-out.txt");
    QFile::remove(outFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("UNITSAVE_CHILD_DIR"), dir);
    env.insert(QStringLiteral("UNITSAVE_CHILD_MODE"), mode);
    env.insert(QStringLiteral("UNITSAVE_CHILD_OUT"), outFile);
    ChildResult result;
    result.completed = testsupport::runTracedChild(QStringLiteral("UnitSaveChild.Run"), env, inject, 120000);
    QFile file(outFile);
    if (file.open(QIODevice::ReadOnly))
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            QStringList parts = line.split(u'\t');
            const QString key = parts.takeFirst();
            result.values[key] = parts;
        }
    return result;
}

class UnitSaveSweep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(tmp.isValid());
        templ = tmp.path() + QStringLiteral("/template");
        buildProgram(templ);
        before = fingerprints(templ);
        // The save without interference gives the state after it.
        const QString dir = fresh();
        const ChildResult plain = runSave(dir, QStringLiteral("save"), QString());
        ASSERT_TRUE(plain.completed);
        ASSERT_EQ(plain.values.value(QStringLiteral("saved")), QStringList{QStringLiteral("1")})
            << plain.values.value(QStringLiteral("message")).join(QString()).toStdString();
        after = fingerprints(dir);
        ASSERT_NE(before, after);
        ASSERT_TRUE(after[1].contains(QStringLiteral("5=新设处")) && !after[1].contains(QStringLiteral("4=")))
            << after[1].toStdString();
        ASSERT_TRUE(after[2].contains(QStringLiteral("2=人力资源部")) && !after[2].contains(QStringLiteral("T3:")))
            << after[2].toStdString();
        // The calls of the save, counted (strace must be able to trace here;
        // a container may forbid it).
        const QString trace = tmp.path() + QStringLiteral("/calls.txt");
        const ChildResult traced =
            runSave(fresh(), QStringLiteral("save"), QStringLiteral("fdatasync,fsync,unlink,pwrite64,write>") + trace);
        if (!traced.completed)
            GTEST_SKIP() << "strace cannot trace a child here";
        calls = testsupport::countTracedCalls(
            trace, {QStringLiteral("fdatasync"), QStringLiteral("fsync"), QStringLiteral("unlink"),
                    QStringLiteral("pwrite64"), QStringLiteral("write")});
        ASSERT_GT(calls.value(QStringLiteral("fdatasync")), 10);
    }

    // A copy of the program directory for one run.
    QString fresh()
    {
        const QString dir = tmp.path() + QStringLiteral("/run%1").arg(++runs);
        EXPECT_TRUE(testsupport::copyTree(templ, dir));
        return dir;
    }

    QString state(const QStringList &files) const
    {
        return files == before ? QStringLiteral("before") : files == after ? QStringLiteral("after")
                                                                          : files.join(QStringLiteral(" | "));
    }

    // The program's start (the main window's creation) on dir, or the
    // opening of unit maintenance from it.
    void startOn(const QString &dir, bool maintenance)
    {
        paths::setProgramDir(dir);
        ResetGlobalSettings();
        ui::ScriptedPrompter prompter;
        prompter.setFailureHandler([](const QString &) {});
        ui::ScopedPrompter guard(prompter);
        if (maintenance) {
            ado::Connection main(UnmaskConnectionString(SetDirectory(QStringLiteral("A"))));
            TFormUnitSystem window;
            window.setMainConnection(&main, QStringLiteral("A"));
            window.show();
            EXPECT_TRUE(window.isVisible());
            window.close();
        } else {
            TFormMain window(nullptr, false);
            window.NoYearDialog = true;
        }
        for (const QString &m : prompter.messages())
            EXPECT_FALSE(m.contains(QStringLiteral("保存信息错误"))) << m.toStdString();
        paths::setProgramDir(QString());
        ResetGlobalSettings();
    }

    QTemporaryDir tmp;
    QString templ;
    QStringList before;
    QStringList after;
    QMap<QString, int> calls;   // how often the save makes each call
    int runs = 0;
};

} // namespace

// Not a test of its own: the child of the sweeps below.
TEST(UnitSaveChild, Run)
{
    const QString dir = qEnvironmentVariable("UNITSAVE_CHILD_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child of a sweep";
    const int rc = runChild(dir, qEnvironmentVariable("UNITSAVE_CHILD_MODE"), qEnvironmentVariable("UNITSAVE_CHILD_OUT"));
    std::fflush(nullptr);
    ::_exit(rc);
}

// Killed at every sync, unlink and a spread of writes of the save: the next
// start (alternately the main window's creation and the opening of unit
// maintenance) leaves all before or all after, and no plan behind.
TEST_F(UnitSaveSweep, KilledAnywhereTheNextStartFindsAllBeforeOrAllAfter)
{
    int killed = 0;
    int afterCount = 0;
    for (const char *call : {"fdatasync", "fsync", "unlink", "pwrite64", "write"}) {
        const bool every = QByteArray(call) != "pwrite64" && QByteArray(call) != "write";
        for (int n : testsupport::injectionSteps(calls.value(QString::fromLatin1(call)), every)) {
            const QString dir = fresh();
            const ChildResult r =
                runSave(dir, QStringLiteral("save"), QStringLiteral("%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n));
            if (r.completed) {
                EXPECT_EQ(state(fingerprints(dir)), QStringLiteral("after")) << call << " " << n;
                continue;
            }
            ++killed;
            const bool maintenance = killed % 2 == 0;
            startOn(dir, maintenance);
            const QString s = state(fingerprints(dir));
            EXPECT_TRUE(s == QLatin1String("before") || s == QLatin1String("after"))
                << "killed at " << call << " " << n << ": " << s.toStdString();
            afterCount += s == QLatin1String("after");
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/unitdata.plan"))) << call << " " << n;
            // After Quillon's start the sets not in use carry the marker
            // again, also after a kill before the plan.
            for (const QString &set : {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
                if (!maintenance)
                    EXPECT_EQ(ReadFileHeader(dir + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf")),
                              kHeaderMarker)
                        << "killed at " << call << " " << n << " in " << set.toStdString();
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(killed, 20);
    EXPECT_GT(afterCount, 0) << "no kill fell after the plan";
}

// A plan left by a save killed after it, finished by a start that is itself
// killed at every sync and unlink and a spread of writes: the start after
// that always ends after, with no plan left and every set marked.
TEST_F(UnitSaveSweep, AFinishKilledAnywhereIsFinishedByTheNextStart)
{
    QString pending;
    for (int n = 1; n <= calls.value(QStringLiteral("unlink")) && pending.isEmpty(); ++n) {
        const QString dir = fresh();
        if (!runSave(dir, QStringLiteral("save"), QStringLiteral("unlink:signal=KILL:when=%1").arg(n)).completed
            && QFileInfo::exists(dir + QStringLiteral("/unitdata.plan")))
            pending = dir;
    }
    ASSERT_FALSE(pending.isEmpty()) << "no kill left a plan";
    auto copyOfPending = [&]() {
        const QString dir = tmp.path() + QStringLiteral("/finish%1").arg(++runs);
        EXPECT_TRUE(testsupport::copyTree(pending, dir));
        return dir;
    };
    const QStringList names{QStringLiteral("fdatasync"), QStringLiteral("fsync"), QStringLiteral("unlink"),
                            QStringLiteral("pwrite64"), QStringLiteral("write")};
    const QString trace = tmp.path() + QStringLiteral("/finish-calls.txt");
    const QString plain = copyOfPending();
    ASSERT_TRUE(runSave(plain, QStringLiteral("finish"), names.join(u',') + u'>' + trace).completed);
    ASSERT_EQ(state(fingerprints(plain)), QStringLiteral("after"));
    const QMap<QString, int> finishCalls = testsupport::countTracedCalls(trace, names);
    int killed = 0;
    for (const QString &call : names) {
        const bool every = call != QLatin1String("pwrite64") && call != QLatin1String("write");
        for (int n : testsupport::injectionSteps(finishCalls.value(call), every)) {
            const QString dir = copyOfPending();
            if (!runSave(dir, QStringLiteral("finish"), QStringLiteral("%1:signal=KILL:when=%2").arg(call).arg(n))
                     .completed) {
                ++killed;
                startOn(dir, false);
            }
            EXPECT_EQ(state(fingerprints(dir)), QStringLiteral("after")) << call.toStdString() << " " << n;
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/unitdata.plan"))) << call.toStdString() << " " << n;
            for (const QString &set : {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
                EXPECT_EQ(ReadFileHeader(dir + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf")),
                          kHeaderMarker)
                    << call.toStdString() << " " << n << " in " << set.toStdString();
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(killed, 5);
}

namespace {

// What the failure message says is on disk, checked against the disk: the
// sets it calls saved and not saved.
void expectMessageMatchesDisk(const QString &message, const QStringList &failed, const QStringList &before,
                              const QStringList &after, const std::string &where)
{
    // The reason is in Chinese: no engine or system words in parentheses.
    EXPECT_FALSE(message.contains(QStringLiteral("I/O error")) || message.contains(QStringLiteral("disk is full")))
        << where << message.toStdString();
    const auto state = [&](const QStringList &files) {
        return files == before ? QStringLiteral("before") : files == after ? QStringLiteral("after")
                                                                          : files.join(QStringLiteral(" | "));
    };
    if (message.startsWith(QStringLiteral("单位信息已经保存"))) {
        EXPECT_EQ(state(failed), QStringLiteral("after")) << where << message.toStdString();
    } else if (message.contains(QStringLiteral("单位库和报表")) || message.contains(QStringLiteral("单位库已经保存"))) {
        EXPECT_EQ(failed[0], after[0]) << where << " master";
        // "单位库和报表“A”、“B”已经保存，报表“C”、“D”还没有保存。"
        const QString told = message.mid(message.indexOf(QStringLiteral("单位库")));
        const QString savedPart = told.section(QStringLiteral("已经保存"), 0, 0);
        const QString unsavedPart = told.section(QStringLiteral("已经保存"), 1).section(QStringLiteral("还没有保存"), 0, 0);
        for (int i = 0; i < kSets.size(); ++i) {
            const bool saved = savedPart.contains(u'“' + kSets[i] + u'”');
            const bool unsaved = unsavedPart.contains(u'“' + kSets[i] + u'”');
            EXPECT_NE(saved, unsaved) << where << " set " << kSets[i].toStdString() << ": " << message.toStdString();
            EXPECT_EQ(failed[i + 1], saved ? after[i + 1] : before[i + 1])
                << where << " set " << kSets[i].toStdString() << ": " << message.toStdString();
        }
    } else {
        EXPECT_TRUE(message.contains(QStringLiteral("单位信息没有保存，窗口中的修改仍然保留"))) << where << message.toStdString();
        EXPECT_EQ(state(failed), QStringLiteral("before")) << where << message.toStdString();
    }
}

} // namespace

// A commit refused (a sync failing with "no space") at every step: the
// message says what is on disk, and 保存 again saves everything; 放弃修改
// after it leaves the master list and every set agreeing.
TEST_F(UnitSaveSweep, AFailedCommitIsToldAsItIsOnDiskAndARetryOrDiscardEndsInStep)
{
    int failures = 0;
    for (const char *mode : {"retry", "discard"}) {
        for (const char *call : {"fdatasync", "fsync"}) {
            for (int n = 1; n <= calls.value(QString::fromLatin1(call)); ++n) {
                const QString dir = fresh();
                const ChildResult r = runSave(dir, QString::fromLatin1(mode),
                                              QStringLiteral("%1:error=ENOSPC:when=%2").arg(QLatin1String(call)).arg(n));
                ASSERT_TRUE(r.completed) << mode << " " << call << " " << n;
                if (r.values.value(QStringLiteral("saved")) == QStringList{QStringLiteral("1")}) {
                    // The call failed outside the save (opening the window).
                    EXPECT_EQ(state(r.values.value(QStringLiteral("final"))), QStringLiteral("after"));
                    continue;
                }
                ++failures;
                const std::string where = std::string(mode) + " " + call + " " + std::to_string(n) + ": ";
                const QString message = r.values.value(QStringLiteral("message")).join(QString());
                expectMessageMatchesDisk(message, r.values.value(QStringLiteral("failed")), before, after, where);
                const QString final = state(r.values.value(QStringLiteral("final")));
                if (QByteArray(mode) == "retry") {
                    EXPECT_EQ(r.values.value(QStringLiteral("again")), QStringList{QStringLiteral("1")}) << where;
                    EXPECT_EQ(final, QStringLiteral("after")) << where;
                } else {
                    EXPECT_TRUE(final == QLatin1String("before") || final == QLatin1String("after"))
                        << where << final.toStdString();
                }
                EXPECT_EQ(r.values.value(QStringLiteral("plan")), QStringList{QStringLiteral("0")}) << where;
                for (const QString &set : kSets)
                    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf-journal")))
                        << where << set.toStdString();
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(failures, 10);
}

// Every sync of a folder failing (EIO), then leaving with 放弃修改: what
// the save and the exit question say agrees with the disk - no finish is
// promised that no plan backs, and the master list is called saved only
// when it is.
TEST_F(UnitSaveSweep, EveryFolderSyncFailingIsToldAsItIsOnDisk)
{
    const QString dir = fresh();
    const ChildResult r = runSave(dir, QStringLiteral("discard"), QStringLiteral("fsync:error=EIO"));
    ASSERT_TRUE(r.completed);
    ASSERT_EQ(r.values.value(QStringLiteral("saved")), QStringList{QStringLiteral("0")});
    const QString message = r.values.value(QStringLiteral("message")).join(QString());
    const QString said = r.values.value(QStringLiteral("said")).join(QString());
    const QStringList failed = r.values.value(QStringLiteral("failed"));
    expectMessageMatchesDisk(message, failed, before, after, "every fsync failing: ");
    if (said.contains(QStringLiteral("将继续完成")))
        EXPECT_EQ(r.values.value(QStringLiteral("planAfterSave")), QStringList{QStringLiteral("1")}) << said.toStdString();
    if (failed[0] != after[0])
        EXPECT_FALSE(said.contains(QStringLiteral("单位库已经保存"))) << said.toStdString();
    const QString final = state(r.values.value(QStringLiteral("final")));
    EXPECT_TRUE(final == QLatin1String("before") || final == QLatin1String("after")) << final.toStdString();
}

namespace {

// A program directory of its own (master 1..5, sets A..D holding 1..4 with
// figures) with the window's and the main program's routines run on it.
class UnitSavePlanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path() + QStringLiteral("/program");
        buildProgram(dir);
        paths::setProgramDir(dir);
        ResetGlobalSettings();
        prompter.setFailureHandler([this](const QString &why) { unexpected << why; });
        before = fingerprints(dir);
    }
    void TearDown() override
    {
        paths::setProgramDir(QString());
        ResetGlobalSettings();
    }

    QString setFile(const QString &set) const { return dir + QStringLiteral("/报表/") + set + QStringLiteral("/data.mdf"); }
    QString planFile() const { return dir + QStringLiteral("/unitdata.plan"); }

    // A save on set A (the main window's) that reaches the master list but
    // not set `locked`, read by another program: `edit` makes the changes.
    void savePending(const QString &locked, const std::function<void(TFormUnitSystem &)> &edit)
    {
        HeldDatabase lock(setFile(locked), HeldDatabase::Hold::Reading);
        ASSERT_TRUE(lock.locked());
        ado::Connection main(ado::Connection::jetConnectionString(setFile(QStringLiteral("A"))));
        TFormUnitSystem window;
        window.setMainConnection(&main, QStringLiteral("A"));
        window.show();
        edit(window);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("还没有保存"));
        EXPECT_FALSE(window.BtnSaveClick());
        ASSERT_TRUE(QFileInfo::exists(planFile()));
        // Gone as a killed program goes: the plan stays.
    }

    // Unit 3 deleted in the window.
    const std::function<void(TFormUnitSystem &)> deleteUnit3 = [this](TFormUnitSystem &window) {
        window.SelectUnit(3);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
        window.DeleteSelectedUnit();
        window.SelectUnit(1);
    };

    // Quillon's start on the directory (the prompter answers).
    void startQuillon()
    {
        TFormMain window(nullptr, false);
        window.NoYearDialog = true;
    }

    QTemporaryDir tmp;
    QString dir;
    QStringList before;
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter guard{prompter};
    QStringList unexpected;
};

} // namespace

// A plan left for a set that another program held; then a receipt adds a
// unit to the master list and that set (its id the next free one).  At the
// next start the plan no longer matches and is refused: nothing is written,
// the new unit and its figures stay; the user may set the plan aside.
TEST_F(UnitSavePlanTest, AStalePlanIsRefusedAfterAReceiptAndCanBeSetAside)
{
    savePending(QStringLiteral("B"), deleteUnit3);
    ASSERT_FALSE(HasFailure());
    // The receipt: units 6 and 7 (6's child) under the root, with figures
    // in B.
    {
        ado::Connection master(ado::Connection::jetConnectionString(dir + QStringLiteral("/unitdata.mdf")));
        exchangetest::insertUnits(master, {{6, 1, "001005", "接收单位"}, {7, 6, "001005001", "接收下级"}});
        UnmaskDataFile(setFile(QStringLiteral("B")));
        ado::Connection b(ado::Connection::jetConnectionString(setFile(QStringLiteral("B"))));
        exchangetest::insertUnits(b, {{6, 1, "001005", "接收单位"}, {7, 6, "001005001", "接收下级"}});
        b.execute(QStringLiteral("insert into T001 values (6, '2024', 1, 66, 1)"));
        b.execute(QStringLiteral("insert into T001 values (7, '2024', 1, 77, 1)"));
    }
    const QStringList received = fingerprints(dir);
    ASSERT_TRUE(received[0].contains(QStringLiteral("6=接收单位")));

    prompter.expectMessage(ui::Button::No, QStringLiteral("报表“B”在那次保存之后已经改动"));
    startQuillon();
    EXPECT_EQ(fingerprints(dir), received);
    EXPECT_TRUE(QFileInfo::exists(planFile()));
    const QString question = prompter.messages().last();
    EXPECT_TRUE(question.contains(QStringLiteral("核对单位库和各报表"))) << question.toStdString();

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("核对单位库和各报表"))
        .expectMessage(ui::Button::Ok, QStringLiteral("保存信息已经改名为"));
    startQuillon();
    EXPECT_EQ(fingerprints(dir), received);
    EXPECT_FALSE(QFileInfo::exists(planFile()));
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("unitdata.plan.*.bad")}, QDir::Files).size(), 1);
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Unit maintenance opens again, on the received units.
    {
        ado::Connection main(ado::Connection::jetConnectionString(setFile(QStringLiteral("A"))));
        TFormUnitSystem window;
        window.setMainConnection(&main, QStringLiteral("A"));
        window.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_NE(itemOf(window.DBTreeViewUnit, 7), nullptr);
        window.close();
    }
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// A save that could not reach set A (held by another program) is finished
// by the next save, made on another set: while A is held the second save
// waits (its changes kept, the first plan untouched); once A is free A gets
// the unit ticked for it the first time, the second save's changes reach
// every set, and the finish is told with the sets it wrote.
TEST_F(UnitSavePlanTest, ASecondSaveFinishesTheFirstBeforeItsOwnPlan)
{
    HeldDatabase lock(setFile(QStringLiteral("A")), HeldDatabase::Hold::Reading);
    ASSERT_TRUE(lock.locked());
    ado::Connection main(ado::Connection::jetConnectionString(setFile(QStringLiteral("A"))));
    TFormUnitSystem window;
    window.setMainConnection(&main, QStringLiteral("A"));
    window.show();
    window.DBTreeViewUnitDblClick(itemOf(window.DBTreeViewUnit, 5));   // A is to gain unit 5
    window.SelectUnit(1);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“A”、“B”、“C”、“D”还没有保存"));
    ASSERT_FALSE(window.BtnSaveClick());
    ASSERT_TRUE(QFileInfo::exists(planFile()));
    QFile plan(planFile());
    ASSERT_TRUE(plan.open(QIODevice::ReadOnly));
    const QByteArray firstPlan = plan.readAll();
    plan.close();
    const QStringList pending = fingerprints(dir);

    // On set B: unit 2 renamed, saved while A is still held: the first
    // save cannot be finished, so this one waits with the window's changes
    // and the first plan stays as it was.
    window.ListBox1->setCurrentRow(1);
    ASSERT_EQ(window.ListBox1->currentItem()->text(), QStringLiteral("B"));
    window.SelectUnit(2);
    window.editobjjc->setText(QStringLiteral("人力资源部"));
    window.StoreUnitFields();
    window.SelectUnit(1);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("报表“A”"))
        .expectMessage(ui::Button::Ok, QStringLiteral("这次的修改没有保存，窗口中的修改仍然保留"));
    EXPECT_FALSE(window.BtnSaveClick());
    EXPECT_TRUE(window.Button1->isEnabled());
    ASSERT_TRUE(plan.open(QIODevice::ReadOnly));
    EXPECT_EQ(plan.readAll(), firstPlan);
    plan.close();
    EXPECT_EQ(fingerprints(dir), pending);
    lock.release();

    // Saved again once A is free.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("已经保存完毕，写入了报表“A”、“B”、“C”、“D”"));
    EXPECT_TRUE(window.BtnSaveClick());
    window.close();
    main.close();
    EXPECT_FALSE(QFileInfo::exists(planFile()));
    const QStringList now = fingerprints(dir);
    EXPECT_TRUE(now[1].contains(QStringLiteral("5=新设处"))) << now[1].toStdString();
    for (int i = 0; i <= kSets.size(); ++i)
        EXPECT_TRUE(now[i].contains(QStringLiteral("2=人力资源部"))) << now[i].toStdString();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// A plan left for set B is finished at the next start once B is free: the
// start says so and names the sets it wrote, and every set not in use
// carries the marker again.
TEST_F(UnitSavePlanTest, TheStartFinishesAPendingPlanAndSaysWhatItWrote)
{
    savePending(QStringLiteral("C"), deleteUnit3);
    ASSERT_FALSE(HasFailure());
    // C and D as a kill leaves them: without their marker.
    UnmaskDataFile(setFile(QStringLiteral("C")));
    UnmaskDataFile(setFile(QStringLiteral("D")));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("上次没有保存完的单位信息已经保存完毕，写入了报表“C”、“D”。"));
    startQuillon();
    EXPECT_FALSE(QFileInfo::exists(planFile()));
    for (const QString &set : {QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
        EXPECT_EQ(ReadFileHeader(setFile(set)), kHeaderMarker) << set.toStdString();
    for (const QString &f : fingerprints(dir))
        EXPECT_FALSE(f.contains(QStringLiteral("3="))) << f.toStdString();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// A set that cannot be looked at (its folder a link that loops) is not a
// set removed from the disk: the finish stops, the plan stays, and once the
// set is back the next finish writes it.
TEST_F(UnitSavePlanTest, ASetThatCannotBeLookedAtIsNotPassedOver)
{
    savePending(QStringLiteral("C"), deleteUnit3);
    ASSERT_FALSE(HasFailure());
    const QString folder = dir + QStringLiteral("/报表/C");
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    ASSERT_TRUE(QFile::link(folder, folder));
    const UnitSaveFinish stopped = FinishUnitSave();
    EXPECT_EQ(stopped.state, UnitSaveFinish::State::Failed) << stopped.message.toStdString();
    EXPECT_TRUE(stopped.message.contains(QStringLiteral("报表“C”"))) << stopped.message.toStdString();
    EXPECT_TRUE(QFileInfo::exists(planFile()));
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    const UnitSaveFinish done = FinishUnitSave();
    EXPECT_EQ(done.state, UnitSaveFinish::State::Finished) << done.message.toStdString();
    EXPECT_TRUE(done.written.contains(QStringLiteral("C")));
    EXPECT_FALSE(QFileInfo::exists(planFile()));
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// Whatever stands at the plan's name that is not a plan of these files is
// refused at the start: the message says why in Chinese, nothing is
// written, and the plan can be set aside (a folder too).
TEST_F(UnitSavePlanTest, ADamagedOrForeignPlanIsRefusedAndCanBeSetAside)
{
    // A plan of this form whose files are others (another installation's).
    UnitSavePlan foreign;
    foreign.year = QStringLiteral("2024");
    foreign.columns = QStringList{QStringLiteral("objid"), QStringLiteral("parentid"), QStringLiteral("objjc")};
    foreign.master.remove = {2, 3};
    foreign.master.before = QCryptographicHash::hash("elsewhere", QCryptographicHash::Sha256);
    foreign.master.after = QCryptographicHash::hash("elsewhere, after", QCryptographicHash::Sha256);
    UnitSaveSet part;
    part.name = QStringLiteral("B");
    part.remove = {2, 3};
    part.before = foreign.master.before;
    part.after = foreign.master.after;
    foreign.sets << part;
    WriteUnitSavePlan(foreign);
    QFile written(planFile());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray foreignPlan = written.readAll();
    written.close();
    QFile::remove(planFile());

    struct Case
    {
        const char *what;
        QByteArray content;   // written as the plan
        const char *kind;     // or a "folder" or "link" in its place
        const char *told;
    };
    const Case cases[] = {
        {"truncated", foreignPlan.left(foreignPlan.size() / 2), "", "内容不完整或已经损坏"},
        {"garbled", QByteArray("\x01\xff{\"year\"\x00", 10), "", "内容不完整或已经损坏"},
        {"empty", QByteArray(), "", "文件是空的"},
        {"wrong types", QByteArray(foreignPlan).replace("\"year\":\"2024\"", "\"year\":2024"), "", "内容不完整或已经损坏"},
        {"old form", R"({"year":"2024","columns":["objid"],"rows":[[1]],"sets":[]})", "", "没有单位库和报表的标识"},
        {"no rows", R"({"columns":["objid"],"rows":[[1]],"sets":[]})", "", "没有单位库和报表的标识"},
        {"foreign", foreignPlan, "", "单位库“unitdata.mdf”、报表“B”在那次保存之后已经改动"},
        {"folder", QByteArray(), "folder", "它是一个文件夹"},
        {"link", foreignPlan, "link", "它是一个链接"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString elsewhere = tmp.path() + QStringLiteral("/elsewhere.plan");
        if (QByteArray(c.kind) == "folder") {
            ASSERT_TRUE(QDir().mkpath(planFile() + QStringLiteral("/inside")));
        } else {
            QFile file(QByteArray(c.kind) == "link" ? elsewhere : planFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
            file.close();
            if (QByteArray(c.kind) == "link")
                ASSERT_TRUE(QFile::link(elsewhere, planFile()));
        }
        prompter.expectMessage(ui::Button::No, QString::fromUtf8(c.told));
        startQuillon();
        EXPECT_EQ(fingerprints(dir), before);
        EXPECT_TRUE(QFileInfo(planFile()).isSymLink() || QFileInfo::exists(planFile()));
        const QString told = prompter.messages().isEmpty() ? QString() : prompter.messages().last();
        // In Chinese: no English words outside the quoted file name.
        EXPECT_FALSE(QString(told).remove(QRegularExpression(QStringLiteral("“[^”]*”")))
                         .contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}"))))
            << told.toStdString();
        EXPECT_TRUE(told.contains(QStringLiteral("没有使用"))) << told.toStdString();

        prompter.expectMessage(ui::Button::Yes, QStringLiteral("核对单位库和各报表"))
            .expectMessage(ui::Button::Ok, QStringLiteral("保存信息已经改名为"));
        startQuillon();
        EXPECT_EQ(fingerprints(dir), before);
        EXPECT_FALSE(QFileInfo(planFile()).isSymLink() || QFileInfo::exists(planFile()));
        EXPECT_TRUE(prompter.verifyAllUsed());
        for (const QFileInfo &aside : QDir(dir).entryInfoList({QStringLiteral("unitdata.plan.*.bad")},
                                                              QDir::AllEntries | QDir::System | QDir::Hidden))
            EXPECT_TRUE(aside.isSymLink() ? QFile::remove(aside.filePath())
                                          : aside.isDir() ? QDir(aside.filePath()).removeRecursively()
                                                          : QFile::remove(aside.filePath()));
        QFile::remove(elsewhere);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}

// An I/O error after the master list's commit point (its journal gone, the
// release of its lock refused): the master list holds the save, so the save
// goes forward to every set and is told as saved.
TEST(UnitSaveCommitPoint, AnErrorAfterTheMastersCommitPointFinishesTheSave)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    QTemporaryDir tmp;
    const QString templ = tmp.path() + QStringLiteral("/t");
    buildProgram(templ);
    const QStringList before = fingerprints(templ);
    const QString traced = tmp.path() + QStringLiteral("/r1");
    ASSERT_TRUE(testsupport::copyTree(templ, traced));
    const QString trace = tmp.path() + QStringLiteral("/calls.txt");
    if (!runSave(traced, QStringLiteral("save"), QStringLiteral("fcntl,unlink,rename>") + trace).completed)
        GTEST_SKIP() << "strace cannot trace a child here";
    const QStringList after = fingerprints(traced);
    ASSERT_NE(before, after);
    // The first fcntl after the first unlink that follows the plan's
    // rename (the master list's journal: its commit point).
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    int fcntls = 0;
    int step = 0;
    int stage = 0;   // 1: the plan is in place, 2: the journal is gone
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.contains("resumed>"))
            continue;
        if (line.contains(" fcntl(") || line.startsWith("fcntl(")) {
            ++fcntls;
            if (stage == 2 && step == 0)
                step = fcntls;
        } else if (stage == 0 && line.contains("rename(")) {
            stage = 1;
        } else if (stage == 1 && line.contains("unlink(")) {
            stage = 2;
        }
    }
    ASSERT_GT(step, 0);
    const QString dir = tmp.path() + QStringLiteral("/r2");
    ASSERT_TRUE(testsupport::copyTree(templ, dir));
    const ChildResult r = runSave(dir, QStringLiteral("save"), QStringLiteral("fcntl:error=EIO:when=%1").arg(step));
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.values.value(QStringLiteral("saved")), QStringList{QStringLiteral("1")})
        << r.values.value(QStringLiteral("message")).join(QString()).toStdString();
    EXPECT_EQ(r.values.value(QStringLiteral("final")), after);
    EXPECT_EQ(r.values.value(QStringLiteral("plan")), QStringList{QStringLiteral("0")});
}

// Opening unit maintenance over a folder in the plan's place: the window
// says why it cannot finish it and opens only once the user has set it
// aside.
TEST_F(UnitSavePlanTest, OpeningUnitMaintenanceOffersToSetAPlanAside)
{
    ASSERT_TRUE(QDir().mkpath(planFile()));
    ado::Connection main(ado::Connection::jetConnectionString(setFile(QStringLiteral("A"))));
    for (const ui::Button answer : {ui::Button::No, ui::Button::Yes}) {
        SCOPED_TRACE(answer == ui::Button::Yes ? "set aside" : "kept");
        prompter.expectMessage(answer, QStringLiteral("它是一个文件夹"));
        if (answer == ui::Button::Yes)
            prompter.expectMessage(ui::Button::Ok, QStringLiteral("保存信息已经改名为"));
        TFormUnitSystem window;
        window.setMainConnection(&main, QStringLiteral("A"));
        window.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(window.isVisible(), answer == ui::Button::Yes);
        EXPECT_EQ(QFileInfo::exists(planFile()), answer == ui::Button::No);
        EXPECT_TRUE(prompter.verifyAllUsed());
        window.close();
    }
    main.close();
    EXPECT_EQ(fingerprints(dir), before);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
}
