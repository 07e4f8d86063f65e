// The builder's packing of a distribution file, received by the real
// 接收报表 code into a fresh installation.

#include "distribution.h"

#include "ado/connection.h"
#include "archive/archiver.h"
#include "testsupport.h"
#include "text/gbk.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "workbook/distributedset.h"
#include "workbook/reportset.h"
#include "strictprompter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The set is packed under this name, not DEMO_SET_NAME, so the installation receives a set it does
// not have yet.
const QString kSet = QStringLiteral("2025年度工资统计");

// Creates missing parent directories first; the ASSERT leaves only this helper when opening fails.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns "<missing>" when the file cannot be opened, so a failed comparison shows that marker
// rather than empty content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs demo_builder; returns its exit code, its output in *out.
int runBuilder(const QStringList &args, QString *out)
{
    // Waits up to 120 seconds. A timeout or a crash gives -1, and *out is set only when the
    // process finished, holding stdout followed by stderr.
    QProcess p;
    p.start(QStringLiteral(DEMO_BUILDER_PATH), args);
    if (!p.waitForFinished(120000))
        return -1;
    *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Distribution, PackedSetIsReceivedByTheProgram)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QString out;
    // --help must exit with 0 and name each option with its argument.
    ASSERT_EQ(runBuilder({QStringLiteral("--help")}, &out), 0);
    for (const char *option : {"--pack SETDIR", "--exr FILE", "--description FILE", "--units FILE", "--output DIR"})
        EXPECT_TRUE(out.contains(QLatin1String(option))) << option;

    // The demo set under another name, with what a distribution leaves out:
    // its database, a sub-directory and a hidden file.
    const QString demoSet = QDir(testsupport::programDir()).filePath(QStringLiteral("报表/") + QStringLiteral(DEMO_SET_NAME));
    const QString src = tmp.filePath(QStringLiteral("src/") + kSet);
    QDir().mkpath(src);
    // Copies only the demo set's files, then adds a sub-directory and a hidden swap file that
    // packing must leave out.
    for (const QString &name : QDir(demoSet).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(demoSet + u'/' + name, src + u'/' + name)) << name.toStdString();
    writeFile(src + QStringLiteral("/doc/说明.doc"), "not packed");
    writeFile(src + QStringLiteral("/.Config.ini.swp"), "not packed");
    const QString description = tmp.filePath(QStringLiteral("说明.txt"));
    writeFile(description, QStringLiteral("2025年度工资统计报表。\n请于三月底前上报。\n").toUtf8());

    const QString exr = tmp.filePath(QStringLiteral("下发/新报表.EXR"));
    QDir().mkpath(QFileInfo(exr).path());
    // Packs src into the .EXR with the description file; a non-zero exit prints the builder's
    // output.
    ASSERT_EQ(runBuilder({QStringLiteral("--pack"), src, QStringLiteral("--exr"), exr, QStringLiteral("--description"),
                          description},
                         &out),
              0)
        << out.toStdString();

    // Bare names; the memo in code page 936 with CR LF.
    {
        archive::TArchiver lister;
        lister.setFileName(exr);
        QStringList names;
        // Collects each entry's name and sorts the list, so the order inside the archive does not
        // matter.
        lister.OnEnumeration = [&](archive::TCustomExtractor &, const archive::TFileEntry &e) { names << e.Name; };
        lister.EnumerateFiles();
        names.sort();
        // Exactly the four set files plus the memo; data.mdf, doc/ and the swap file must be
        // absent, and no directory prefix is kept.
        EXPECT_EQ(names, (QStringList{"Config.ini", "Cover.cel", "Reports.cel", "SumReports.cel", "memo_vnqpls.txt"}));
        lister.ExtractPath = tmp.filePath(QStringLiteral("unpacked"));
        lister.ExtractFiles();
        lister.Close();
    }
    // The memo is the set name, a backslash, CR LF, then the description's lines joined by CR LF
    // without the final newline, encoded by text::toGbk.
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("unpacked/memo_vnqpls.txt"))),
              *text::toGbk(kSet + QStringLiteral("\\\r\n2025年度工资统计报表。\r\n请于三月底前上报。")));

    // A fresh installation receives it.
    const QString prog = tmp.filePath(QStringLiteral("prog"));
    // A fresh program directory gets an empty 报表 folder, the master unit list and a zorazud.ini
    // that names the demo set as Recent.
    QDir().mkpath(prog + QStringLiteral("/报表"));
    ASSERT_TRUE(QFile::copy(QDir(testsupport::programDir()).filePath(QStringLiteral("unitdata.mdf")),
                            prog + QStringLiteral("/unitdata.mdf")));
    writeFile(prog + QStringLiteral("/zorazud.ini"),
              QStringLiteral("[COMMON]\r\nRecent=%1\r\n报表密码=%2\r\n统计时间=2025\r\n")
                  .arg(QStringLiteral(DEMO_SET_NAME), QStringLiteral(DEMO_DEFAULT_WORKBOOK_PASSWORD))
                  .toUtf8());
    // Points the program's path lookups at the fresh installation; it is reset to an empty path
    // once receiving is checked.
    paths::setProgramDir(prog);
    {
        // Scripts the dialogs: open the .EXR, answer Yes to the confirmation that shows the set
        // name and the CR LF description, then Ok to the success message. Any other prompt fails
        // the test.
        ui::ScriptedPrompter prompter;
        testsupport::failOnUnexpectedCalls(prompter);
        ui::ScopedPrompter scope(prompter);
        prompter.expectOpenFile(exr)
            .expectMessage(ui::Button::Yes, QStringLiteral("将要接收报表[") + kSet
                                                + QStringLiteral("]\r\n\r\n[报表说明]：\r\n2025年度工资统计报表。\r\n"
                                                                 "请于三月底前上报。\r\n确定接收吗？"))
            .expectMessage(ui::Button::Ok, QStringLiteral("操作成功！"));
        workbook::ExchangeContext ctx;
        ctx.year = QStringLiteral("2025");
        workbook::ReceiveReportSet(ctx);
        EXPECT_TRUE(prompter.verifyAllUsed());
    }
    const QString received = prog + QStringLiteral("/报表/") + kSet;
    // Config.ini and Cover.cel arrive byte for byte, and the sub-directory does not.
    EXPECT_EQ(readFile(received + QStringLiteral("/Config.ini")), readFile(src + QStringLiteral("/Config.ini")));
    EXPECT_EQ(readFile(received + QStringLiteral("/Cover.cel")), readFile(src + QStringLiteral("/Cover.cel")));
    EXPECT_FALSE(QFileInfo::exists(received + QStringLiteral("/doc")));
    // The received set must be listed by name and marked usable.
    const QList<workbook::ReportSetEntry> sets = workbook::ListReportSets();
    EXPECT_TRUE(std::any_of(sets.begin(), sets.end(),
                            [](const workbook::ReportSetEntry &e) { return e.name == kSet && e.usable; }));
    // Its own database: the root unit only, rows seeded for the year.
    const QString data = tmp.filePath(QStringLiteral("data.mdf"));
    ASSERT_TRUE(QFile::copy(received + QStringLiteral("/data.mdf"), data));
    // Unmasks a copy, so the installed file is left as it was received.
    workbook::UnmaskDataFile(data);
    {
        ado::Connection db(ado::Connection::jetConnectionString(data));
        // Only the root unit is in A01, T001 has rows for unit 1 in 2025, and it has none for any
        // other year.
        EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from A01")).toInt(), 1);
        EXPECT_GT(db.queryValue(QStringLiteral("select count(*) from T001 where stattime='2025' and statunit=1")).toInt(), 0);
        EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T001 where stattime<>'2025'")).toInt(), 0);
    }
    paths::setProgramDir(QString());

    // A directory without its workbook is not packed.
    QFile::remove(src + QStringLiteral("/Reports.cel"));
    // Without Reports.cel, packing throws and leaves no .EXR behind, and the command line exits
    // non-zero.
    EXPECT_THROW(demo::packDistribution(src, QString(), tmp.filePath(QStringLiteral("bad.EXR"))), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("bad.EXR"))));
    EXPECT_NE(runBuilder({QStringLiteral("--pack"), src}, &out), 0);
}

} // namespace
