// Copy and paste between the sheet control and the system clipboard, and
// through it with other programs.

#include "sheet/control/cell5control.h"
#include "sheet/control/framecell5.h"

#include "cell/clipboard.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QString kPrivate = QString::fromLatin1(cell::ClipboardMimeType);

struct ClipboardFixture : ::testing::Test {
    TCell5Control control;
    TCellSheet *S = control.Sheet;
    cell::Workbook &book() { return *control.FrameCell->Cell5->workbook(); }
    void SetUp() override
    {
        control.resize(900, 600);
        control.show();
        QApplication::processEvents();
        QApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        cell::Clipboard::instance().clear();
        QApplication::clipboard()->clear();
    }
    void select(int c1, int r1, int c2, int r2)
    {
        S->MoveToCell(c1, r1);
        S->SelectRange(c1, r1, c2, r2);
    }
    // The frame's commands 复制, 剪切 and 粘贴 (Ctrl+C, Ctrl+X, Ctrl+V).
    void copy() { control.FrameCell->Action(1001)->trigger(); }
    void cut() { control.FrameCell->Action(1000)->trigger(); }
    void paste() { control.FrameCell->Action(1002)->trigger(); }
    void setReadOnly(int col, int row) { book().modifyFormat(0, QRect(col, row, 1, 1), [](cell::CellFormat &f) { f.protection = cell::ProtectionReadOnly; }); }
};

} // namespace

// 复制 puts the selection on the system clipboard as text and an HTML table
// for other programs, and as the block itself for this system: pasted back,
// formulas move with it and formats come along, also when the block comes
// from another program of this system.
TEST_F(ClipboardFixture, CopyPutsTextHtmlAndTheBlockOnTheSystemClipboard)
{
    book().setCellText(1, 1, 0, QStringLiteral("姓名"));
    book().modifyFormat(0, QRect(1, 1, 1, 1), [](cell::CellFormat &f) { f.fontStyle = cell::StyleBold; });
    book().setCellDouble(2, 1, 0, 1234.5);
    book().setCellText(1, 2, 0, QStringLiteral("a\tb"));
    ASSERT_TRUE(book().setFormula(2, 2, 0, QStringLiteral("B1*2")));
    select(1, 1, 2, 2);
    copy();

    const QMimeData *mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), QStringLiteral("姓名\t%1\n\"a\tb\"\t%2\n").arg(book().cellText(2, 1, 0), book().cellText(2, 2, 0)));
    EXPECT_TRUE(mime->html().contains(QStringLiteral("<td>姓名</td>"))) << mime->html().toStdString();
    EXPECT_TRUE(mime->hasFormat(kPrivate));

    select(4, 5, 4, 5);
    paste();
    EXPECT_EQ(book().cellText(4, 5, 0), QStringLiteral("姓名"));
    EXPECT_EQ(book().format(4, 5, 0).fontStyle, cell::StyleBold);
    EXPECT_EQ(book().formula(5, 6, 0), QStringLiteral("E5*2"));
    EXPECT_EQ(book().cellDouble(5, 6, 0), 2469);

    // The same block from another program of this system: this process
    // holds no copy of its own any more.
    const QByteArray block = mime->data(kPrivate);
    cell::Clipboard::instance().clear();
    auto *other = new QMimeData;
    other->setData(kPrivate, block);
    other->setText(QStringLiteral("不用"));
    QApplication::clipboard()->setMimeData(other);
    select(1, 8, 1, 8);
    paste();
    EXPECT_EQ(book().cellText(1, 8, 0), QStringLiteral("姓名"));
    EXPECT_EQ(book().format(1, 8, 0).fontStyle, cell::StyleBold);
    EXPECT_EQ(book().formula(2, 9, 0), QStringLiteral("B8*2"));
}

// What another program copied is pasted, not the program's own earlier
// copy; its figures are read as typed ones, text cells keep text, and
// read-only and formula cells keep what they hold.  One undo step.
TEST_F(ClipboardFixture, TextFromAnotherProgramIsPastedAsTypedFigures)
{
    book().setCellDouble(1, 1, 0, 5);
    select(1, 1, 1, 1);
    copy(); // an earlier copy inside the program
    book().setCellDouble(3, 2, 0, 9);
    setReadOnly(3, 2);
    ASSERT_TRUE(book().setFormula(4, 2, 0, QStringLiteral("1+1")));
    book().modifyFormat(0, QRect(2, 3, 1, 1), [](cell::CellFormat &f) { f.formatType = cell::FormatText; });
    QApplication::clipboard()->setText(
        QStringLiteral("１２３\t1,234.5\t8\t7\n 42 \t007\t=A1\t－0.5\r\n1 234\t\"两\t行\"\n"));
    select(1, 2, 1, 2);
    S->SetModified(false);
    paste();

    EXPECT_EQ(book().cellDouble(1, 2, 0), 123);
    EXPECT_EQ(book().cellDouble(2, 2, 0), 1234.5);
    EXPECT_EQ(book().cellDouble(3, 2, 0), 9) << "a read-only cell is not overwritten";
    EXPECT_EQ(book().formula(4, 2, 0), QStringLiteral("1+1")) << "a formula cell is not overwritten";
    EXPECT_EQ(book().cellDouble(1, 3, 0), 42);
    EXPECT_EQ(book().cell(2, 3, 0).type, cell::CellType::Text);
    EXPECT_EQ(book().cellText(2, 3, 0), QStringLiteral("007")) << "a text cell keeps the text";
    EXPECT_EQ(book().cell(3, 3, 0).type, cell::CellType::Text);
    EXPECT_FALSE(book().hasFormula(3, 3, 0)) << "pasted text never becomes a formula";
    EXPECT_EQ(book().cellDouble(4, 3, 0), -0.5);
    EXPECT_EQ(book().cell(1, 4, 0).type, cell::CellType::Text) << "1 234 is no number";
    EXPECT_EQ(book().cellText(2, 4, 0), QStringLiteral("两\t行"));
    EXPECT_EQ(book().cellDouble(1, 1, 0), 5);
    EXPECT_TRUE(S->IsModified());

    S->Undo();
    EXPECT_EQ(book().cellText(1, 2, 0), QString());
    EXPECT_EQ(book().cellText(2, 3, 0), QString());
    EXPECT_EQ(book().cellDouble(3, 2, 0), 9);
}

// An empty clipboard, or one without anything to paste, changes nothing
// and leaves the workbook unmodified, whatever the program copied before.
TEST_F(ClipboardFixture, EmptyOrUnusableClipboardChangesNothing)
{
    book().setCellDouble(1, 1, 0, 5);
    select(1, 1, 1, 1);
    copy();
    const std::function<void()> contents[] = {
        [] { QApplication::clipboard()->clear(); },
        [] { QApplication::clipboard()->setImage(QImage(4, 4, QImage::Format_RGB32)); },
        [] { QApplication::clipboard()->setText(QStringLiteral(" \t \n\n")); },
        [] {
            auto *bad = new QMimeData;
            bad->setData(kPrivate, QByteArray("damaged"));
            QApplication::clipboard()->setMimeData(bad);
        },
    };
    for (const auto &put : contents) {
        put();
        select(2, 2, 2, 2);
        S->SetModified(false);
        paste();
        EXPECT_EQ(book().cellText(2, 2, 0), QString());
        EXPECT_FALSE(S->IsModified());
    }
}

// A cut moves once; into cells that keep their content it is refused as a
// whole, so no cell is lost.
TEST_F(ClipboardFixture, CutMovesOnceAndNeverIntoCellsThatKeepTheirContent)
{
    book().setCellText(1, 1, 0, QStringLiteral("甲"));
    book().setCellText(1, 2, 0, QStringLiteral("乙"));
    setReadOnly(3, 2);
    select(1, 1, 1, 2);
    cut();
    select(3, 1, 3, 1);
    paste();
    EXPECT_EQ(book().cellText(1, 1, 0), QStringLiteral("甲"));
    EXPECT_EQ(book().cellText(3, 1, 0), QString());

    select(4, 1, 4, 1);
    paste();
    EXPECT_EQ(book().cellText(4, 1, 0), QStringLiteral("甲"));
    EXPECT_EQ(book().cellText(4, 2, 0), QStringLiteral("乙"));
    EXPECT_EQ(book().cellText(1, 1, 0), QString());
    const QMimeData *left = QApplication::clipboard()->mimeData();
    EXPECT_TRUE(!left || !left->hasFormat(kPrivate)) << "the moved block is off the clipboard";
    select(6, 1, 6, 1);
    paste();
    EXPECT_EQ(book().cellText(6, 1, 0), QString());
}

// With a real X display: text another program (xclip) put on the clipboard
// is pasted, and what the sheet copies is read by that program.  The test
// starts a virtual display and runs the other side in a child process.
TEST(ClipboardWithOtherPrograms, XclipAndTheSheetExchangeFigures)
{
    if (qEnvironmentVariableIsSet("QUILLON_CLIP_CHILD"))
        GTEST_SKIP() << "the child side runs ClipboardChild only";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xvfb.isEmpty() || xclip.isEmpty())
        GTEST_SKIP() << "Xvfb or xclip is not installed: no other program to exchange with";
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24")});
    ASSERT_TRUE(server.waitForStarted(10000));
    QByteArray number;
    while (!number.contains('\n') && server.waitForReadyRead(10000))
        number += server.readAllStandardOutput();
    ASSERT_TRUE(number.contains('\n')) << "the virtual display did not start";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));

    QProcess put;
    put.setProcessEnvironment(env);
    put.start(xclip, {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    put.write(QStringLiteral("１,２３４\t文本\n5\t6\n").toUtf8());
    put.closeWriteChannel();
    ASSERT_TRUE(put.waitForFinished(10000));

    QProcess child;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUILLON_CLIP_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ClipboardChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    server.terminate();
    server.waitForFinished(10000);
}

TEST(ClipboardChild, PastesWhatXclipGaveAndServesItsCopy)
{
    if (!qEnvironmentVariableIsSet("QUILLON_CLIP_CHILD"))
        GTEST_SKIP() << "runs on the display ClipboardWithOtherPrograms starts";
    TCell5Control control;
    control.resize(600, 400);
    control.show();
    QApplication::processEvents();
    TCellSheet *S = control.Sheet;
    cell::Workbook &book = *control.FrameCell->Cell5->workbook();
    S->MoveToCell(1, 1);
    S->SelectRange(1, 1, 1, 1);
    control.FrameCell->Action(1002)->trigger();
    EXPECT_EQ(book.cellDouble(1, 1, 0), 1234);
    EXPECT_EQ(book.cellText(2, 1, 0), QStringLiteral("文本"));
    EXPECT_EQ(book.cellDouble(1, 2, 0), 5);
    EXPECT_EQ(book.cellDouble(2, 2, 0), 6);

    book.setCellText(2, 2, 0, QStringLiteral("六"));
    S->SelectRange(1, 1, 2, 2);
    control.FrameCell->Action(1001)->trigger();
    // xclip asks this process for the data: the event loop must run.
    auto read = [](const QStringList &args) {
        QProcess other;
        QEventLoop loop;
        QObject::connect(&other, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        other.start(QStringLiteral("xclip"), args);
        loop.exec();
        return QString::fromUtf8(other.readAllStandardOutput());
    };
    EXPECT_EQ(read({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
              QStringLiteral("%1\t文本\n5\t六\n").arg(book.cellText(1, 1, 0)));
    EXPECT_TRUE(read({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                      QStringLiteral("-t"), QStringLiteral("text/html")})
                    .contains(QStringLiteral("<td>文本</td>")));
    cell::Clipboard::instance().clear();
}
