// Tests of the wait window, the password keyboard and the start picture.

#include "ui/formstartimage.h"
#include "ui/formwait.h"
#include "ui/frmkeyboard.h"
#include "ui/htmlhelp.h"

#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace ui;

namespace {

// One call of SetProgress: the position, maximum and step it is given.
struct ProgressCall {
    int position, max, step;
};

// A named sequence of SetProgress calls, followed by the position, maximum and step the form must
// report after the last call.
struct ProgressCase {
    const char *name;
    std::vector<ProgressCall> calls;
    int position, max, step;
};

} // namespace

// A trace of the second and third cases: 150 against a new maximum of 200 is held at the old
// maximum of 100 (the default, as the next test checks). A second identical call already finds 200
// as the maximum, so 150 is kept. In the last case, 1 of 3 is held at 0 first and reached on the
// repeated call.
TEST(TFormWait, SetProgressSequences)
{
    const ProgressCase cases[] = {
        {"plain", {{50, 100, 1}}, 50, 100, 1},
        {"above the old maximum is held there", {{150, 200, 1}}, 100, 200, 1},
        {"and reaches it on the next call", {{150, 200, 1}, {150, 200, 1}}, 150, 200, 1},
        {"negative values count as 0", {{-5, -1, -3}}, 0, 0, 0},
        {"a lower maximum pulls the position down", {{80, 100, 1}, {90, 50, 2}}, 50, 50, 2},
        {"maximum 0 holds the position at 0", {{10, 0, 1}}, 0, 0, 1},
        {"counting up from an empty source", {{0, 0, 1}, {1, 3, 1}, {1, 3, 1}, {2, 3, 1}}, 2, 3, 1},
    };
    for (const auto &c : cases) {
        // A fresh form for each case, so no case starts from the maximum that the previous case
        // left behind.
        TFormWait wait;
        for (const auto &call : c.calls)
            wait.SetProgress(call.position, call.max, call.step);
        EXPECT_EQ(wait.position(), c.position) << c.name;
        EXPECT_EQ(wait.maximum(), c.max) << c.name;
        EXPECT_EQ(wait.step(), c.step) << c.name;
        EXPECT_FALSE(wait.ProgressBar1->isHidden()) << c.name;
        // What the bar shows: never the busy animation (range 0..0).
        EXPECT_LT(wait.ProgressBar1->minimum(), wait.ProgressBar1->maximum()) << c.name;
        EXPECT_EQ(wait.ProgressBar1->value(), c.position) << c.name;
        // The bar's own maximum is compared only for a positive maximum, because the bar must keep
        // minimum below maximum. With maximum 0 only the form's maximum() reports 0.
        if (c.max > 0) {
            EXPECT_EQ(wait.ProgressBar1->maximum(), c.max) << c.name;
        }
    }
}

// EnsureFormWait hands back the same window for the same owner and sets FormWait to it. Deleting
// the window by hand must leave FormWait null.
TEST(TFormWait, GlobalInstanceCreatedOnceAndLooksAsSpecified)
{
    QWidget owner;
    TFormWait *w = EnsureFormWait(&owner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(EnsureFormWait(&owner), w);
    EXPECT_EQ(FormWait.data(), w);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("信息"));
    EXPECT_EQ(w->Label1->text(), QStringLiteral("正在处理数据，请稍候..."));
    EXPECT_EQ(w->ProgressBar1->maximum(), 100);
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete w;
    EXPECT_TRUE(FormWait.isNull());
}

TEST(TFrmKeyboard, KeysTypeIntoThePassword)
{
    TFrmKeyboard kb;
    ASSERT_EQ(kb.keys().size(), 47);
    // Letter keys are named N1 to N26 in keyboard order, so N1 shows "q" and N26 shows "m".
    auto letter = [&](int n) { return kb.RzPanel1->findChild<QPushButton *>(QStringLiteral("N%1").arg(n)); };
    ASSERT_NE(letter(1), nullptr);
    EXPECT_EQ(TFrmKeyboard::keyCharacter(letter(1)), QStringLiteral("q"));
    EXPECT_EQ(TFrmKeyboard::keyCharacter(letter(26)), QStringLiteral("m"));

    // keyFor looks a key up by the character it shows at the moment, so "A" is found only after
    // Btncase has switched to upper case.
    auto press = [&](const QString &ch) {
        QPushButton *key = kb.keyFor(ch);
        ASSERT_NE(key, nullptr) << ch.toStdString();
        QTest::mouseClick(key, Qt::LeftButton);
    };
    press(QStringLiteral("a"));
    press(QStringLiteral("&"));
    press(QStringLiteral("1"));
    QTest::mouseClick(kb.Btncase, Qt::LeftButton); // upper case
    EXPECT_EQ(TFrmKeyboard::keyCharacter(letter(1)), QStringLiteral("Q"));
    press(QStringLiteral("A"));
    press(QStringLiteral(")"));
    QTest::mouseClick(kb.Btncase, Qt::LeftButton); // back to lower case
    EXPECT_EQ(TFrmKeyboard::keyCharacter(letter(1)), QStringLiteral("q"));
    press(QStringLiteral("z"));
    // Six keys typed give a six-character password, while the read-only box shows one asterisk per
    // character.
    EXPECT_EQ(kb.FPassword, QStringLiteral("a&1A)z"));
    EXPECT_EQ(kb.EdtPwd->text(), QStringLiteral("******"));
    EXPECT_TRUE(kb.EdtPwd->isReadOnly());
    EXPECT_EQ(kb.EdtPwd->echoMode(), QLineEdit::Password);

    QTest::mouseClick(kb.RzButton50, Qt::LeftButton); // 清 空
    EXPECT_TRUE(kb.FPassword.isEmpty());
    EXPECT_TRUE(kb.EdtPwd->text().isEmpty());

    press(QStringLiteral("7"));
    QTest::mouseClick(kb.RzButton48, Qt::LeftButton); // 确  定
    EXPECT_EQ(kb.result(), QDialog::Accepted);
    EXPECT_EQ(kb.password(), QStringLiteral("7"));
}

TEST(TFormStartImage, CentresWithHalvesToEven)
{
    const struct {
        int screen, window, offset;
    } cases[] = {{1024, 300, 362}, {1024, 301, 362}, {1024, 303, 360}, {768, 769, 0}, {768, 771, -2}};
    for (const auto &c : cases)
        EXPECT_EQ(TFormStartImage::centredOffset(c.screen, c.window), c.offset)
            << c.screen << " " << c.window;
}

TEST(TFormStartImage, HourglassWhileShownAndSizedToThePicture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prenvald.jpg"));
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(file));

    // Loading a missing file must fail, while the real picture sizes Image1 to 120x80.
    TFormStartImage form;
    EXPECT_FALSE(form.loadPicture(dir.filePath(QStringLiteral("missing.jpg"))));
    ASSERT_TRUE(form.loadPicture(file));
    EXPECT_EQ(form.Image1->size(), QSize(120, 80));
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Showing pushes the wait cursor and starts the 500 ms timer. Hiding must pop the cursor again
    // and stop the timer.
    form.show();
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 500);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(form.size(), QSize(120, 80));
    form.hide();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST(HtmlHelp, OpensTopicThroughTheShellOrReportsAMissingPage)
{
    QTemporaryDir dir;
    // Help pages are looked up under ZORAZUD in the program directory, here the temporary one.
    paths::setProgramDir(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("ZORAZUD"));
    QFile page(dir.filePath(QStringLiteral("ZORAZUD/book030.htm")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();

    ui::ScriptedPrompter p;
    testsupport::failOnUnexpectedCalls(p);
    ui::ScopedPrompter scope(p);
    p.expectShellOpen(true).expectMessage(ui::Button::Ok, QStringLiteral("找不到帮助文件："));
    EXPECT_TRUE(OpenHelpTopic(QStringLiteral("book030.htm#030020")));
    // The shell is given the full page path with the "#030020" anchor kept.
    EXPECT_EQ(p.calls().at(0).text, dir.filePath(QStringLiteral("ZORAZUD/book030.htm#030020")));
    EXPECT_FALSE(OpenHelpTopic(QStringLiteral("book999.htm")));
    EXPECT_EQ(p.calls().at(1).caption, QStringLiteral("信息"));
    // A topic that climbs out of the help directory gives no file at all.
    EXPECT_TRUE(HelpTopicFile(QStringLiteral("../../etc/passwd")).isEmpty());
    // The program directory is reset, so later tests do not use the temporary directory after it
    // is removed.
    paths::setProgramDir(QString());
}
