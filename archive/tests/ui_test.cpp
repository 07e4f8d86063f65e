// The Qt dialogs of the archive component, driven headless.

#include "archive/archiver.h"
#include "archive/qtarchivedialogs.h"

#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace archive;

namespace {

// Tests that the Qt archive dialogs send their message boxes, inputs and open-file requests
// through the scripted prompter, and that their windows show the expected texts and return the
// expected codes. PrompterScope installs a ScriptedPrompter as the global prompter for one test.
// Calls that were not scripted make the test fail, and the destructor clears the instance so later
// tests never reach a destroyed prompter. Each test sets the user language id before building
// TArchMessages, which fills the shared dialog texts, and resets it to -1 at the end.
struct PrompterScope
{
    ui::ScriptedPrompter prompter;
    PrompterScope()
    {
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
    }
    ~PrompterScope() { ui::Prompter::setInstance(nullptr); }
};

} // namespace

TEST(QtDialogs, MessageBoxesAndInputsGoThroughThePrompter)
{
    PrompterScope scope;
    // TArchMessages is built after the language id is set, so the captions checked below come out
    // in Chinese.
    setUserDefaultLangIdForTesting(0x0804);
    TArchMessages chinese;  // sets the shared dialog texts
    QtArchiveDialogs d;
    scope.prompter.expectMessage(ui::Button::No, QStringLiteral("删除"));
    // mkConfirmation becomes the caption "确认" and the Question icon, and the three mb flags become
    // three prompter buttons; the scripted No answer maps back to idNo.
    EXPECT_EQ(d.messageBox(QStringLiteral("是否删除"), mkConfirmation, mbYes | mbNo | mbCancel), idNo);
    ASSERT_EQ(scope.prompter.calls().size(), 1);
    const auto &call = scope.prompter.calls().first();
    EXPECT_EQ(call.caption, QStringLiteral("确认"));
    EXPECT_EQ(call.icon, ui::Icon::Question);
    EXPECT_EQ(call.buttons, ui::Buttons(ui::Button::Yes | ui::Button::No | ui::Button::Cancel));

    scope.prompter.expectMessage(ui::Button::Ok);
    EXPECT_EQ(d.messageBox("x", mkWarning, mbOK), idOk);
    EXPECT_EQ(scope.prompter.calls().last().caption, QStringLiteral("警告"));
    EXPECT_EQ(scope.prompter.calls().last().buttons, ui::Buttons(ui::Button::Ok));

    // The prompter answers with 600 characters, but the query keeps 511 of them. The cancelled
    // password prompt that follows returns false and leaves those 511 untouched.
    scope.prompter.expectInput(QString(600, u'a'));
    QString value = "old";
    EXPECT_TRUE(d.inputQuery(QStringLiteral("系统信息"), QStringLiteral("选择文件夹："), value));
    EXPECT_EQ(value.size(), 511);
    scope.prompter.expectPassword(std::nullopt);
    EXPECT_FALSE(d.inputPassword("c", "p", value));
    EXPECT_EQ(value.size(), 511);
    setUserDefaultLangIdForTesting(-1);
}

TEST(QtDialogs, ReplaceAndContinueDialogs)
{
    setUserDefaultLangIdForTesting(0x0409);
    TArchMessages english;
    TQueryOverwriteParams p;
    p.ExistingName = "C:\\out\\a.txt";
    p.ExistingSize = 1234;
    p.NewName = "a.txt";
    p.NewSize = 99;
    // Each pair is a button's object name and the code exec() must return. "none" matches no
    // button, so the timer rejects the dialog, which must give idNone.
    for (const auto &[button, result] : {std::pair{"button102", int(idYesToAll)}, std::pair{"button101", int(idNoDialog)},
                                         std::pair{"button2", int(idCancel)}, std::pair{"none", int(idNone)}}) {
        TQueryOverwriteDialog dialog(p);
        EXPECT_EQ(dialog.windowTitle(), "Confirm File Overwrite");
        EXPECT_EQ(dialog.findChild<QLabel *>("label104")->text(), "C:\\out\\a.txt");
        // An ExistingSize of 1234 is shown with a thousands separator, followed by further text
        // that is not checked.
        EXPECT_TRUE(dialog.findChild<QLabel *>("label105")->text().startsWith("1,234 bytes  "));
        EXPECT_EQ(dialog.findChild<QLabel *>("label103")->text(), "Replace File :");
        EXPECT_EQ(dialog.findChild<QPushButton *>("button6")->text(), "&Yes");
        const QString name = QString::fromLatin1(button);
        // A zero-delay timer runs only once exec() has started its event loop, so the click ends
        // the modal loop. Giving &dialog as the context drops the timer if the dialog is gone
        // first.
        QTimer::singleShot(0, &dialog, [&dialog, name]() {
            if (auto *b = dialog.findChild<QPushButton *>(name))
                b->click();
            else
                dialog.reject();
        });
        EXPECT_EQ(dialog.exec(), result) << button;
    }
    TQueryContinueParams c;
    c.ErrorText = "Bad CRC: data stored in the archive is corrupted";
    c.FileName = "a.txt";
    c.Size = 5;
    TQueryContinueDialog dialog(c);
    EXPECT_EQ(dialog.windowTitle(), "Confirmation");
    EXPECT_EQ(dialog.findChild<QLabel *>("label103")->text(), "Error :");
    EXPECT_EQ(dialog.findChild<QLabel *>("label108")->text(), "Do you want to continue ?");
    EXPECT_EQ(dialog.findChild<QPushButton *>("button2")->text(), "&No");
    QTimer::singleShot(0, &dialog, [&dialog]() { dialog.findChild<QPushButton *>("button6")->click(); });
    EXPECT_EQ(dialog.exec(), idYes);
    setUserDefaultLangIdForTesting(-1);
}

// A long error (a deep path and the system's own words) is shown whole:
// the dialog grows, and nothing below the text overlaps it.
TEST(QtDialogs, ContinueDialogShowsALongErrorWhole)
{
    setUserDefaultLangIdForTesting(0x0804);
    TArchMessages chinese;
    TQueryContinueParams c;
    c.ErrorText = QStringLiteral("无法写入文件 \"/home/统计员/工资统计/程序/.Rekka-AbC123/new/报表/二〇二四年全市机关事业单位工资统计/"
                                 "data.mdf\"：磁盘空间不足（No space left on device）");
    c.FileName = QStringLiteral("报表\\二〇二四年\\data.mdf");
    TQueryContinueDialog dialog(c);
    auto *error = dialog.findChild<QLabel *>("label104");
    ASSERT_NE(error, nullptr);
    // The label may insert zero-width spaces (U+200B) as break points in the long path, so they
    // are removed before the text is compared with the original.
    EXPECT_EQ(error->text().remove(QChar(0x200B)), c.ErrorText);
    // The label must be at least as tall as its wrapped text needs at its width, so no line is cut
    // off.
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    EXPECT_LE(error->geometry().bottom(), dialog.findChild<QLabel *>("label106")->y());
    for (QWidget *w : dialog.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        EXPECT_LE(w->geometry().bottom(), dialog.height()) << w->objectName().toStdString();
    EXPECT_EQ(dialog.findChild<QLabel *>("label108")->text(), QStringLiteral("您是否要继续？"));
    setUserDefaultLangIdForTesting(-1);
}

TEST(QtDialogs, ArchiverAsksForAMissingSegmentWithTheOpenFileDialog)
{
    QTemporaryDir dir;
    // 400000 bytes of varied data, stored without compression in segments of at most 200000 bytes,
    // make the archive span several segment files.
    QByteArray data(400000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    QFile f(dir.path() + "/data.bin");
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    {
        TArchiver w;
        w.setFileName(dir.path() + "/span.exd");
        w.setMaxSegmentSize(200000);
        w.CompressionLevel = TCompressionLevel::clNone;
        ASSERT_TRUE(w.AddFile(dir.path() + "/data.bin"));
        w.Close();
    }
    QDir(dir.path()).mkdir("elsewhere");
    // Moving every .mmm segment away means the reader cannot find segment 2 beside span.exd and
    // has to ask for it.
    for (const QString &s : QDir(dir.path()).entryList({"*.mmm"}))
        QFile::rename(dir.path() + "/" + s, dir.path() + "/elsewhere/" + s);

    PrompterScope scope;
    setUserDefaultLangIdForTesting(0x0409);
    // Routes the archiver's requests for a missing segment to the prompter's open-file dialog,
    // which is scripted to return the moved segment-2 path under the expected title.
    installQtArchiveDialogs();
    scope.prompter.expectOpenFile(dir.path() + "/elsewhere/span-002.mmm", "Locate segment #2 of Archive span");
    {
        TArchiver r;
        r.RestoreAction = TRestoreAction::raOverwrite;
        r.setFileName(dir.path() + "/span.exd");
        r.ExtractPath = dir.path() + "/out";
        r.ExtractFiles();
    }
    QFile out(dir.path() + "/out/data.bin");
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), data);
    // Confirms that the scripted open-file answer was actually used, rather than the data being
    // read some other way.
    EXPECT_TRUE(scope.prompter.verifyAllUsed());
    ArchiveDialogs::setInstance(nullptr);
    setUserDefaultLangIdForTesting(-1);
}
