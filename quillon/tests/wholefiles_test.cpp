// Kept files written on a disk that is full or nearly so: the settings by the
// report-set switch, the workbook, a persisted recordset, an export and the
// error list.  Each lies on a small file system of its own with 0 to 16 kB
// left free: the write either puts the whole new file in place or leaves
// the old one byte for byte and tells the user of the full disk, naming the
// file; with space again the same write succeeds without a restart.

#include "quillon/tests/demo_fixture.h"

#include "quillon/frmselyear.h"
#include "workbook/checks.h"
#include "workbook/reportset.h"

#include "ado/recordset.h"
#include "cell/exports.h"
#include "cell/workbook.h"
#include "ini/inifile.h"
#include "smallfilesystem.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace workbook;

namespace {

using demotest::kSet;

constexpr int kFreeKb[] = {0, 4, 8, 16};

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class WholeFilesTest : public demotest::DemoWindowTest
{
protected:
    void SetUp() override
    {
        DemoWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        fs = std::make_unique<testsupport::SmallFileSystem>(mount.filePath(QStringLiteral("small")), "4m");
        if (!fs->mounted()) {
            std::printf("[  SKIPPED ] full disk: %s\n", fs->why().c_str());
            GTEST_SKIP() << fs->why();
        }
        // Messages are read back, not scripted.
        prompter.setFailureHandler([](const QString &) {});
    }
    void TearDown() override
    {
        window.reset();
        fs.reset();
        DemoWindowTest::TearDown();
    }

    // Puts a file of the program folder on the small file system, a link
    // left in its place: the program writes it where it always does.
    QString moveToSmallDisk(const QString &name)
    {
        const QString inProgram = dir.path() + u'/' + name;
        const QString onDisk = fs->path() + u'/' + name;
        if (QFile::exists(inProgram))
            EXPECT_TRUE(QFile::rename(inProgram, onDisk));
        EXPECT_TRUE(QFile::link(onDisk, inProgram));
        return onDisk;
    }

    // zorazud.ini on the small file system, with notes that make it larger
    // than some of the free space.
    QString settingsOnSmallDisk()
    {
        const QString ini = moveToSmallDisk(QStringLiteral("zorazud.ini"));
        QByteArray settings = bytesOf(ini);
        settings += "\r\n[备注]\r\n";
        for (int i = 0; i < 100; ++i)
            settings += "说明" + QByteArray::number(i) + "=" + QByteArray(80, 'x') + "\r\n";
        put(ini, settings);
        return ini;
    }

    // What the user was told of a full disk since the last clear.
    QStringList fullDiskMessages() const { return prompter.messages().filter(QStringLiteral("磁盘空间不足")); }

    QTemporaryDir mount;
    std::unique_ptr<testsupport::SmallFileSystem> fs;
};

} // namespace

// Switching the report set records it in zorazud.ini.  On a full disk the
// set is switched all the same, the settings keep every byte and the user
// is told why the choice was not recorded; the next switch with space
// records its set.
TEST_F(WholeFilesTest, SwitchingSetsOnAFullDiskKeepsTheSettings)
{
    const QString other = QStringLiteral("第二套");
    ASSERT_TRUE(demotest::copyTree(dir.path() + QStringLiteral("/报表/") + kSet,
                                   dir.path() + QStringLiteral("/报表/") + other));
    const QString ini = settingsOnSmallDisk();
    start();
    ASSERT_EQ(window->windowTitle(), kSet);

    int failed = 0;
    QString current = kSet;
    for (const int kb : kFreeKb) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        const QString next = current == kSet ? other : kSet;
        const QByteArray before = bytesOf(ini);
        ASSERT_TRUE(fs->leaveFree(qint64(kb) * 1024));
        prompter.clear();
        window->NStatDirClick(next);
        EXPECT_EQ(window->windowTitle(), next);
        const QStringList full = fullDiskMessages();
        if (full.isEmpty()) {
            EXPECT_TRUE(prompter.messages().isEmpty()) << prompter.messages().join(u'|').toStdString();
            QByteArray expected = before;
            expected.replace("Recent=" + current.toUtf8(), "Recent=" + next.toUtf8());
            EXPECT_EQ(bytesOf(ini), expected);
        } else {
            ++failed;
            EXPECT_EQ(prompter.messages().size(), 1) << prompter.messages().join(u'|').toStdString();
            EXPECT_TRUE(full.first().contains(dir.path() + QStringLiteral("/zorazud.ini"))) << full.first().toStdString();
            EXPECT_EQ(bytesOf(ini), before);
        }
        current = next;

        // Space again: the next switch is recorded and says nothing.
        fs->releaseSpace();
        prompter.clear();
        current = current == kSet ? other : kSet;
        window->NStatDirClick(current);
        EXPECT_TRUE(prompter.messages().isEmpty()) << prompter.messages().join(u'|').toStdString();
        EXPECT_EQ(window->windowTitle(), current);
        EXPECT_EQ(GetRecentReportSet(), current);
    }
    EXPECT_GT(failed, 0);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(fs->path()).entryList(QDir::Files | QDir::Hidden), QStringList(QStringLiteral("zorazud.ini")));
}

// The year chosen at the start is kept in zorazud.ini.  On a full disk the
// choice holds for this run, the settings keep every byte and the user is
// told why the choice is not kept; with space again it is kept.
TEST_F(WholeFilesTest, ChoosingAYearOnAFullDiskSaysItIsNotKept)
{
    const QString ini = settingsOnSmallDisk();
    int failed = 0;
    for (const int kb : kFreeKb) {
        SCOPED_TRACE(testing::Message() << kb << " kB free");
        for (const bool space : {false, true}) {
            const QByteArray before = bytesOf(ini);
            ASSERT_TRUE(space ? (fs->releaseSpace(), true) : fs->leaveFree(qint64(kb) * 1024));
            prompter.clear();
            TFrmSelYear dialog;
            const QString old = ini::IniFile(ini).readString(QStringLiteral("COMMON"), QStringLiteral("统计时间"));
            dialog.ComboBoxYear->setCurrentText(old == QStringLiteral("2023") ? QStringLiteral("2022")
                                                                             : QStringLiteral("2023"));
            const QString chosen = dialog.ComboBoxYear->currentText();
            ASSERT_NE(chosen, old);
            dialog.BtnOKClick();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(CurrentYearText(), chosen);
            if (prompter.messages().isEmpty()) {
                EXPECT_EQ(ini::IniFile(ini).readString(QStringLiteral("COMMON"), QStringLiteral("统计时间")), chosen);
            } else {
                EXPECT_FALSE(space);
                ++failed;
                ASSERT_EQ(fullDiskMessages().size(), 1) << prompter.messages().join(u'|').toStdString();
                EXPECT_TRUE(fullDiskMessages().first().contains(dir.path() + QStringLiteral("/zorazud.ini")));
                EXPECT_EQ(bytesOf(ini), before);
            }
        }
    }
    EXPECT_GT(failed, 0);
}

// Every kind of kept file through its own writer: the old content or the
// whole new one, a failure told with the reason and the file, and the same
// write done once there is space.
TEST_F(WholeFilesTest, EveryKindOfFileIsWrittenWholeOrNotAtAll)
{
    const QString errorList = moveToSmallDisk(QStringLiteral("ErrorList.txt"));
    start();
    cell::Workbook book;
    QString error;
    ASSERT_TRUE(book.open(dir.path() + QStringLiteral("/报表/") + kSet + QStringLiteral("/Reports.cel"),
                          WorkbookPassword(), &error))
        << error.toStdString();
    for (int i = 0; i < 300; ++i)
        window->WCheckError->addLine(QStringLiteral("表一 第%1行 合计不等于各项之和").arg(i));

    // Each writes its file; false with the text the user or caller gets.
    struct Kind
    {
        const char *name;
        QString file;
        std::function<bool(const QString &file, QString *error)> write;
        // Whether a file written while space was short is the whole file
        // (by default: the same bytes as written again with space).
        std::function<bool(const QByteArray &written, const QByteArray &again)> whole = {};
    };
    const QString small = fs->path();
    const Kind kinds[] = {
        {"settings", small + QStringLiteral("/Config.ini"),
         [](const QString &file, QString *error) {
             ini::IniFile settings(file);
             const bool ok = settings.writeString(QStringLiteral("system"), QStringLiteral("sort"), QString(9000, u'x'));
             *error = settings.lastError();
             return ok;
         }},
        {"workbook", small + QStringLiteral("/Reports.cel"),
         [&](const QString &file, QString *error) { return book.saveCopy(file, WorkbookPassword(), error); },
         // Salted: the bytes differ from one save to the next.
         [&](const QByteArray &written, const QByteArray &) {
             const QString copy = mount.filePath(QStringLiteral("written.cel"));
             QFile::remove(copy);
             put(copy, written);
             cell::Workbook reread;
             return reread.open(copy, WorkbookPassword()) && reread.sheetCount() == book.sheetCount();
         }},
        {"persisted recordset", small + QStringLiteral("/T001.xml"),
         [&](const QString &file, QString *error) {
             try {
                 window->ADOConnection.query(QStringLiteral("select * from T001")).saveToFile(file);
                 return true;
             } catch (const std::exception &e) {
                 *error = QString::fromUtf8(e.what());
                 return false;
             }
         }},
        {"export", small + QStringLiteral("/导出.csv"),
         [&](const QString &file, QString *error) { return cell::exportCsv(book, file, cell::AllSheets, error); }},
        {"error list", errorList,
         [&](const QString &, QString *error) {
             prompter.clear();
             const bool ok = window->Checks->WriteErrorListFile();
             *error = prompter.messages().value(0);
             return ok;
         }},
    };
    const QByteArray old(3000, 'o');
    for (const Kind &kind : kinds) {
        int failed = 0;
        for (const int kb : kFreeKb) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << kb << " kB free");
            fs->releaseSpace();
            QFile::remove(kind.file);
            put(kind.file, old);
            ASSERT_TRUE(fs->leaveFree(qint64(kb) * 1024));
            QString error;
            const bool written = kind.write(kind.file, &error);
            const QByteArray after = bytesOf(kind.file);
            if (!written) {
                ++failed;
                EXPECT_EQ(after, old);
                EXPECT_TRUE(error.contains(QStringLiteral("磁盘空间不足"))) << error.toStdString();
                EXPECT_TRUE(error.contains(QFileInfo(kind.file).fileName())) << error.toStdString();
            }
            // Space again: written, and a write that had succeeded had
            // written the same whole file.
            fs->releaseSpace();
            ASSERT_TRUE(kind.write(kind.file, &error)) << error.toStdString();
            if (written)
                EXPECT_TRUE(kind.whole ? kind.whole(after, bytesOf(kind.file)) : after == bytesOf(kind.file));
            EXPECT_NE(bytesOf(kind.file), old);
        }
        EXPECT_GT(failed, 0) << kind.name;
    }
    // No temporary file is left behind.
    EXPECT_TRUE(QDir(small).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\."))).isEmpty());
}
