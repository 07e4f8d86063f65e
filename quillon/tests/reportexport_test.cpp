// 导出 of the report window over an existing file, on a disk that fills up
// and killed or failed at each step (strace in a child): the old file stays
// byte for byte or the whole new workbook is in place, and the message says
// which.

#include "quillon/reportoutput.h"

#include "office/zipfile.h"
#include "sheet/cellsheet.h"
#include "smallfilesystem.h"
#include "tracedchild.h"
#include "ui/scriptedprompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace workbook;

namespace {

// Each of these rows goes into the report. state() looks for the last row's text to tell a whole
// workbook from a cut one.
constexpr int kRows = 300;

class ReportExport : public ::testing::Test
{
protected:
    // Exports a filled report window into file through its button; the
    // message the user was given.
    static QString exportTo(const QString &file)
    {
        // The save-file prompt answers with the target file, then one OK message is recorded. The
        // no-op failure handler lets unexpected prompts pass, so a failed export still returns its
        // message.
        ui::ScriptedPrompter prompter;
        ui::ScopedPrompter guard(prompter);
        prompter.setFailureHandler([](const QString &) {});
        prompter.expectSaveFile(file).expectMessage(ui::Button::Ok);
        TFrmReport window;
        TCellSheet &sheet = window.sheet();
        sheet.SetColCount(0, 6);
        sheet.SetRowCount(0, kRows + 1);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= 5; ++c)
                sheet.SetCellText(c, r, 0, QStringLiteral("单元%1-%2").arg(r * 7919 % 10007).arg(c), false, false);
        window.BtnExport->click();
        // value(0) gives an empty string if no message was shown.
        return prompter.messages().value(0);
    }

    static void putOld(const QString &file)
    {
        QFile f(file);
        // Truncate leaves exactly "old xlsx", the bytes state() compares against.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("old xlsx");
    }

    // "old", "whole" (the last row is in the workbook) or what is there.
    static QString state(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("missing");
        if (f.readAll() == "old xlsx")
            return QStringLiteral("old");
        // Anything other than the old bytes must open as a zip. Its shared strings then decide
        // between "whole" and "cut".
        office::ZipReader zip(file);
        if (!zip.isOpen())
            return QStringLiteral("not a zip");
        const QByteArray strings = zip.read(QStringLiteral("xl/sharedStrings.xml"));
        const QString last = QStringLiteral("单元%1-5").arg(kRows * 7919 % 10007);
        return QString::fromUtf8(strings).contains(last) ? QStringLiteral("whole") : QStringLiteral("cut");
    }

    QTemporaryDir tmp;
};

}   // namespace

TEST_F(ReportExport, OnAFillingDiskTheOldFileStaysAndTheFailureIsTold)
{
    // The test works on a 1m file system; if it cannot be mounted, the test skips with the reason.
    testsupport::SmallFileSystem fs(tmp.filePath(QStringLiteral("small")), "1m");
    if (!fs.mounted())
        GTEST_SKIP() << fs.why();
    const QString file = fs.path() + QStringLiteral("/报表.xlsx");
    int failures = 0;
    // Seven runs, leaving 0, 4, … 24 KiB free. The old file is put back before each one.
    for (int kb = 0; kb <= 24; kb += 4) {
        SCOPED_TRACE(kb);
        putOld(file);
        ASSERT_TRUE(fs.leaveFree(kb * 1024));
        const QString told = exportTo(file);
        // Space is given back before checking, so state() and the next round are not starved.
        fs.releaseSpace();
        if (told == QStringLiteral("保存成功")) {
            EXPECT_EQ(state(file).toStdString(), "whole");
        } else {
            ++failures;
            EXPECT_EQ(state(file).toStdString(), "old") << told.toStdString();
            EXPECT_TRUE(told.startsWith(QStringLiteral("保存失败\r\n"))) << told.toStdString();
        }
        // No leftover temporary files may sit beside the target.
        EXPECT_EQ(testsupport::filesBeside(file), QStringList());
    }
    // At least one run must fail, or the space limits never bit.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(exportTo(file), QStringLiteral("保存成功"));
    EXPECT_EQ(state(file).toStdString(), "whole");
}

TEST_F(ReportExport, KilledOrFailedAnywhereTheFileIsOldOrWhole)
{
    // In the traced child, export to the path passed in the environment and hand the message back
    // as a note.
    if (testsupport::inTracedChild()) {
        testsupport::noteInChild(exportTo(testsupport::tracedValue("REPORT_EXPORT_TARGET")));
        return;
    }
    if (testsupport::straceProgram().isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString file = tmp.filePath(QStringLiteral("out/报表.xlsx"));
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QMap<QString, QString> env {{QStringLiteral("REPORT_EXPORT_TARGET"), file}};
    const QStringList calls {QStringLiteral("write"), QStringLiteral("fdatasync"), QStringLiteral("fsync"),
        QStringLiteral("rename"), QStringLiteral("unlink")};
    putOld(file);
    // An untraced-fault run first counts the calls the export makes. It must complete and leave a
    // whole workbook.
    const testsupport::TracedRun counted = testsupport::runTraced({}, calls, env);
    if (!counted.completed)
        GTEST_SKIP() << "strace cannot trace a child here";
    ASSERT_EQ(state(file), QStringLiteral("whole"));
    int killed = 0;
    int failed = 0;
    // A killed run, or one with no message, may leave old or whole. "保存成功" demands whole, and any
    // other message demands old plus a "保存失败" start.
    const auto check = [&](const std::string &where, const testsupport::TracedRun &run) {
        const QString now = state(file);
        const QString told = run.notes.value(0);
        killed += !run.completed;
        if (!run.completed || told.isEmpty()) {
            EXPECT_TRUE(now == QLatin1String("old") || now == QLatin1String("whole")) << where << now.toStdString();
        } else if (told == QStringLiteral("保存成功")) {
            EXPECT_EQ(now.toStdString(), "whole") << where;
        } else {
            ++failed;
            EXPECT_EQ(now.toStdString(), "old") << where << told.toStdString();
            EXPECT_TRUE(told.startsWith(QStringLiteral("保存失败"))) << where;
        }
    };
    // Each swept run is killed at a chosen call; the old file is restored before every run.
    testsupport::sweep(
        {QStringLiteral("signal=KILL")}, calls, counted, 16, env, [&] { putOld(file); }, check);
    // Errors before the rename (the folder's sync after it is the whole-file
    // home's own report).
    testsupport::sweep(
        {QStringLiteral("error=EIO")}, {QStringLiteral("write"), QStringLiteral("fdatasync"), QStringLiteral("rename")},
        counted, 16, env, [&] { putOld(file); }, check);
    // More than 10 runs must be killed, and at least one reported failure must be seen.
    EXPECT_GT(killed, 10);
    EXPECT_GT(failed, 0);
}
