// Tests of the scripted prompter and of nested prompters.

#include "ui/prompter.h"
#include "ui/qtprompter.h"
#include "ui/scriptedprompter.h"
#include "ui/waitcursor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace ui;

namespace {

// Reports a failure as a nonfatal gtest failure, so the prompter call carries on and returns its
// safe answer, and EXPECT_NONFATAL_FAILURE can catch the report.
void failTest(const QString &message)
{
    ADD_FAILURE() << message.toStdString();
}

} // namespace

TEST(ScriptedPrompter, AnswersInOrderAndRecordsEveryCall)
{
    ScriptedPrompter p;
    p.setFailureHandler(failTest);
    ScopedPrompter scope(p);
    // Each of the four calls below matches on a different text: the message text, the input
    // prompt, the save dialog caption "保存" and the shell target.
    p.expectMessage(Button::Yes, QStringLiteral("保存"))
        .expectInput(QStringLiteral("2024"), QStringLiteral("年度"))
        .expectSaveFile(QStringLiteral("/tmp/x.exd"))
        .expectShellOpen(true, QStringLiteral("help.htm"));

    // question() reaches message() with caption 信息, a Question icon, Yes|No and default Yes, as
    // the checks on the first recorded call confirm.
    EXPECT_TRUE(prompter().question(QStringLiteral("数据已经改变，要保存吗？")));
    EXPECT_EQ(prompter().input(QStringLiteral("信息"), QStringLiteral("请输入统计年度")),
              std::optional<QString>(QStringLiteral("2024")));
    FileDialogOptions o;
    o.caption = QStringLiteral("保存");
    EXPECT_EQ(prompter().saveFile(o), QStringLiteral("/tmp/x.exd"));
    // The match "help.htm" is a substring of the target, so the "#a" fragment does not stop the
    // match.
    EXPECT_TRUE(prompter().shellOpen(QStringLiteral("/p/help.htm#a")));

    ASSERT_EQ(p.calls().size(), 4);
    const auto &first = p.calls().at(0);
    EXPECT_EQ(first.kind, ScriptedPrompter::Kind::Message);
    EXPECT_EQ(first.caption, QStringLiteral("信息"));
    EXPECT_EQ(first.icon, Icon::Question);
    EXPECT_EQ(first.buttons, Button::Yes | Button::No);
    EXPECT_EQ(first.defaultButton, Button::Yes);
    EXPECT_EQ(p.calls().at(1).caption, QStringLiteral("信息"));
    EXPECT_EQ(p.pendingCount(), 0);
    EXPECT_TRUE(p.verifyAllUsed());
}

TEST(ScriptedPrompter, UnexpectedDialogFailsTheTestAndGetsTheSafeAnswer)
{
    ScriptedPrompter p;
    p.setFailureHandler(failTest);
    ScopedPrompter scope(p);

    // Nothing queued.
    Button answer = Button::Ok;
    // With nothing queued, the Yes|No|Cancel box gets Cancel, because safeAnswer() tries Cancel
    // before No.
    EXPECT_NONFATAL_FAILURE(
        answer = prompter().message(QStringLiteral("删除吗？"), QStringLiteral("信息"),
                                    Icon::Question, Button::Yes | Button::No | Button::Cancel),
        "unexpected message");
    EXPECT_EQ(answer, Button::Cancel);
    // A question box offers Yes|No, so the safe answer is No, which question() returns as false.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(prompter().question(QStringLiteral("继续？"))),
                            "unexpected message");
    // Set beforehand so the check proves that input() returns nullopt on failure, rather than
    // leaving the old value in place.
    std::optional<QString> text = QStringLiteral("x");
    EXPECT_NONFATAL_FAILURE(text = prompter().input(QStringLiteral("c"), QStringLiteral("p")),
                            "unexpected input");
    EXPECT_FALSE(text.has_value());
    EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(prompter().openFile({}).isEmpty()), "unexpected openFile");
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(prompter().shellOpen(QStringLiteral("/x"))),
                            "unexpected shellOpen");

    // Another kind queued, or a text that does not match: reported, not consumed.
    p.expectMessage(Button::Ok, QStringLiteral("完成"));
    // A folder dialog against a queued message: the kind differs, the call is reported and the
    // expectation stays queued.
    EXPECT_NONFATAL_FAILURE(prompter().folder(QStringLiteral("c"), QStringLiteral("/")),
                            "expected a message dialog");
    // "失败" does not contain "完成", so the call is refused and the expectation is still pending, as
    // the count of 1 shows.
    EXPECT_NONFATAL_FAILURE(prompter().information(QStringLiteral("失败")), "containing");
    EXPECT_EQ(p.pendingCount(), 1);
    prompter().information(QStringLiteral("操作完成"));
    EXPECT_EQ(p.pendingCount(), 0);

    // A scripted answer the box does not offer.
    p.expectMessage(Button::Ok);
    // The expectation is used up by take(), then refused because Ok is not among Yes|No; the box
    // gets No, so question() is false.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(prompter().question(QStringLiteral("?"))),
                            "not a button");

    // An answer nobody asked for.
    p.expectMessage(Button::Ok, QStringLiteral("never"));
    // verifyAllUsed() reports the leftover and empties the queue, so the destructor finds nothing
    // left.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(p.verifyAllUsed()), "never shown");
}

TEST(ScriptedPrompter, DefaultHandlerThrows)
{
    ScriptedPrompter p;
    // No failure handler is set, so the unexpected message throws out of message() itself.
    EXPECT_THROW(p.message(QStringLiteral("x"), QStringLiteral("信息"), Icon::Warning),
                 std::logic_error);
}

TEST(ScopedPrompter, NestsAndRestores)
{
    // Taken while no prompter is installed, so this is the fallback instance, which the last check
    // shows to be a QtPrompter.
    Prompter &real = Prompter::instance();
    ScriptedPrompter outer, inner;
    {
        ScopedPrompter a(outer);
        EXPECT_EQ(&Prompter::instance(), &outer);
        {
            ScopedPrompter b(inner);
            EXPECT_EQ(&Prompter::instance(), &inner);
        }
        EXPECT_EQ(&Prompter::instance(), &outer);
    }
    EXPECT_EQ(&Prompter::instance(), &real);
    EXPECT_EQ(Prompter::installedInstance(), nullptr);
    EXPECT_NE(dynamic_cast<QtPrompter *>(&real), nullptr);
}

TEST(QtPrompter, MessageBoxHonoursDefaultButtonAndEscape)
{
    QtPrompter p;
    QMessageBox *seen = nullptr;
    QString seenText;
    // A zero-delay timer fires inside the modal box's own event loop and presses a key on it. If
    // no box is up, seen stays null and the ASSERT below fails.
    auto press = [&](int key) {
        QTimer::singleShot(0, [&, key] {
            seen = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!seen)
                return;
            seenText = seen->text();
            QTest::keyClick(seen, Qt::Key(key));
        });
    };
    // Return picks the default button No, though Yes is offered too.
    press(Qt::Key_Return);
    EXPECT_EQ(p.message(QStringLiteral("覆盖吗？"), QStringLiteral("信息"), Icon::Question,
                        Button::Yes | Button::No, Button::No),
              Button::No);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seenText, QStringLiteral("覆盖吗？"));

    press(Qt::Key_Return);
    EXPECT_EQ(p.message(QStringLiteral("a"), QStringLiteral("信息"), Icon::Question,
                        Button::Yes | Button::No, Button::Yes),
              Button::Yes);

    // Escape gives Cancel even though Ok is the default button.
    press(Qt::Key_Escape);
    EXPECT_EQ(p.message(QStringLiteral("b"), QStringLiteral("信息"), Icon::Warning,
                        Button::Ok | Button::Cancel, Button::Ok),
              Button::Cancel);
}

// The boxes read 确定, 是 and 否 also where the application object has no
// Chinese translation loaded (a host that is not one of our programs).
TEST(QtPrompter, ButtonsAreChineseWithoutTranslations)
{
    // Removes every translator parented to qApp and reinstalls them at the end, so the Chinese
    // texts checked must come from the prompter itself.
    const QList<QTranslator *> translators = qApp->findChildren<QTranslator *>();
    for (QTranslator *t : translators)
        QCoreApplication::removeTranslator(t);
    QStringList texts;
    auto read = [&texts] {
        QTimer::singleShot(0, [&texts] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
            // Rejecting closes the box, so the blocking call returns and the test goes on.
            box->reject();
        });
    };
    QtPrompter p;
    read();
    p.information(QStringLiteral("未找到匹配内容"));
    read();
    p.question(QStringLiteral("继续吗？"));
    for (QTranslator *t : translators)
        QCoreApplication::installTranslator(t);
    // Sorted so that neither the order of the boxes nor the order of their buttons matters.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("否(&N)"), QStringLiteral("是(&Y)"), QStringLiteral("确定")}));
}

TEST(QtPrompter, InputBoxesReturnTextOrNothing)
{
    QtPrompter p;
    // Types text into the dialog's line edit, then accepts or rejects, all from inside the
    // dialog's event loop.
    auto answer = [](const QString &typed, bool accept) {
        QTimer::singleShot(0, [=] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto *edit = dialog->findChild<QLineEdit *>())
                edit->setText(typed);
            accept ? dialog->accept() : dialog->reject();
        });
    };
    answer(QStringLiteral("2024"), true);
    EXPECT_EQ(p.input(QStringLiteral("信息"), QStringLiteral("统计年度"), QStringLiteral("2023")),
              std::optional<QString>(QStringLiteral("2024")));
    answer(QStringLiteral("x"), false);
    // Rejected, so the result is nullopt even though "x" was typed.
    EXPECT_FALSE(p.input(QStringLiteral("信息"), QStringLiteral("统计年度")).has_value());
    QLineEdit::EchoMode mode = QLineEdit::Normal;
    // Reads the echo mode while the dialog is open to show that password() hides what is typed.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        mode = dialog->textEchoMode();
        dialog->findChild<QLineEdit *>()->setText(QStringLiteral("secret"));
        dialog->accept();
    });
    EXPECT_EQ(p.password(QStringLiteral("信息"), QStringLiteral("口令")),
              std::optional<QString>(QStringLiteral("secret")));
    EXPECT_EQ(mode, QLineEdit::Password);
}

TEST(QtPrompter, ShellTargetsBecomeUrls)
{
    // URL schemes pass through unchanged; local paths become file URLs that keep their "#"
    // fragment. Non-ASCII text and spaces are compared in the decoded form that QUrl::toString()
    // gives.
    const struct {
        const char *in;
        const char *url;
    } cases[] = {
        {"https://example.org/a?b=1", "https://example.org/a?b=1"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"/opt/q/help/book030.htm#030020", "file:///opt/q/help/book030.htm#030020"},
        {"/opt/q/报表/说明.doc", "file:///opt/q/报表/说明.doc"},
        {"/opt/q/a b.txt", "file:///opt/q/a b.txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QtPrompter::urlFor(QString::fromUtf8(c.in)).toString(), QString::fromUtf8(c.url))
            << c.in;
}

TEST(WaitCursor, NestsAndRestoresOnEveryPath)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        WaitCursor a;
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            WaitCursor b;
            // After release, the end of b's scope must not pop a's cursor: the override stays set
            // both right after release() and after b is gone.
            b.release();
            EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
        }
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The destructor also restores the cursor while an exception unwinds the stack.
    try {
        WaitCursor c;
        throw std::runtime_error("x");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
