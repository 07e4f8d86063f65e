// Tests of the operator check and operation log of printing, export and
// saving.

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/celluibackend.h"
#include "sheet/sheetguard.h"

#include "ado/connection.h"
#include "cell/workbook.h"
#include "dblib/fennick.h"
#include "ui/frmkeyboard.h"
#include "dblib/qorlogindlg.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dblib;

namespace {

// Stands in for the printing back end: printSheet only counts calls and reports success, so
// `printed` tells whether the guard let a print through.
struct PrintRecorder : CellUiBackend
{
    int printed = 0;
    bool printSheet(TCell5 &, int, bool) override { ++printed; return true; }
};

// A logged-in user over a SQLite database that holds the login tables.
class GuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // paths::setProgramDir points the program directory at the temporary directory, which is
        // where copyLeft looks for the workbook copy that a logged output writes.
        ASSERT_TRUE(dir.isValid());
        paths::setProgramDir(dir.path());
        // From here on any message box that was not scripted with expectMessage fails the test,
        // and TearDown checks that every scripted one was shown.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
        // Ties the sheet to the control and the control to the recorder, so PrintSheet ends in
        // PrintRecorder::printSheet instead of a real printer.
        sheet.CellControl = &control;
        control.setUiBackend(&printer);
        // Gives the workbook some content; the last test checks that this text survives the copy
        // made for the log.
        sheet.SetCellText(1, 1, 0, QStringLiteral("工资"), false, false);

        // Builds the login server in SQLite: the user table (names match case-insensitively) and
        // the log table that logRows reads back.
        const QString file = dir.filePath(QStringLiteral("server.db"));
        ado::Connection::createDatabase(file);
        TFormQORLogin *form = login.GetLoginForm();
        form->OpenConnectionString(ado::Connection::jetConnectionString(file));
        ado::Connection &c = form->connection();
        c.execute(QStringLiteral("CREATE TABLE qorst_users (username TEXT COLLATE NOCASE, password TEXT)"));
        c.execute(QStringLiteral("CREATE TABLE QORST_USERSYSTEMLOGRec (username TEXT, operatype INTEGER, "
                                 "operatime TEXT, ipaddress TEXT, logcontent TEXT, cardno TEXT, operappname TEXT, "
                                 "opresult INTEGER, TEXTCONTEXT BLOB)"));
        // The password is stored scrambled with ScramblePassword, so the keyboard check in the
        // tests passes for "pw1" and fails for anything else.
        c.execute(QStringLiteral("INSERT INTO qorst_users VALUES ('zhang', ?)"),
                  {ScramblePassword(QStringLiteral("zhang"), QStringLiteral("pw1"))});
        form->ComboUserName->setEditText(QStringLiteral("zhang"));
        // The global connection points at the same connection that logRows queries, so rows the
        // guard writes through the global can be read back here.
        LoginADOConnection = &c;
    }
    // Clears every global that SetUp and logIn set, so the next test starts without a login, a
    // connection or a prompter.
    void TearDown() override
    {
        CurrentLoginDlg = nullptr;
        LoginADOConnection = nullptr;
        // The backend is detached first because `printer` is declared after `control` and is
        // therefore destroyed before it.
        control.setUiBackend(nullptr);
        EXPECT_TRUE(prompter.verifyAllUsed());
        ui::Prompter::setInstance(nullptr);
        paths::setProgramDir(QString());
    }
    // Sets the certificate mode and role, then publishes the dialog as CurrentLoginDlg; until this
    // is called the guard neither asks nor logs, as the first test shows.
    void logIn(TLoginCAMode mode, int role)
    {
        login.CAMode = mode;
        login.setLoginRole(role);
        CurrentLoginDlg = &login;
    }
    // Types `password` on the keyboard once it is shown and presses OK (or
    // closes it); counts the keyboards shown.
    void answerKeyboard(const QString &password, bool ok = true)
    {
        // A zero-delay timer fires only once the event loop runs, which here is inside the modal
        // keyboard opened by the guarded call; so answerKeyboard must be called before the print
        // or save it answers, once per keyboard expected.
        QTimer::singleShot(0, [=, this] {
            auto *keyboard = qobject_cast<ui::TFrmKeyboard *>(QApplication::activeModalWidget());
            if (!keyboard) {
                ADD_FAILURE() << "no keyboard";
                return;
            }
            ++keyboards;
            // A character that has no key on the keyboard is skipped without any failure.
            for (const QChar ch : password)
                if (QPushButton *key = keyboard->keyFor(QString(ch)))
                    QTest::mouseClick(key, Qt::LeftButton);
            QTest::mouseClick(ok ? keyboard->RzButton48 : keyboard->RzButton49, Qt::LeftButton);
        });
    }
    // One line per log row: operation type, log text, result and the byte length of the stored
    // workbook copy, separated by spaces; tests check the prefix and the fourth field.
    QStringList logRows()
    {
        QStringList rows;
        ado::Recordset rs = login.GetConnection()->query(
            QStringLiteral("select operatype, logcontent, opresult, length(TEXTCONTEXT) from QORST_USERSYSTEMLOGRec"));
        for (rs.first(); !rs.eof(); rs.next())
            rows << QStringLiteral("%1 %2 %3 %4").arg(rs.value(0).toString(), rs.value(1).toString(),
                                                      rs.value(2).toString(), rs.value(3).toString());
        return rows;
    }
    // True while the temporary copy of the workbook is still on disk; each logged output must
    // remove it.
    bool copyLeft() const { return QFile::exists(dir.filePath(QStringLiteral("Cellfile.tmp"))); }

    QTemporaryDir dir;
    ui::ScriptedPrompter prompter;
    TCell5 control;
    TCellSheet sheet;
    PrintRecorder printer;
    TQORLoginDlg login;
    // Counts the keyboards that answerKeyboard's callbacks found open.
    int keyboards = 0;
};

} // namespace

// No CurrentLoginDlg: the print goes straight through, no keyboard opens and the log table stays
// empty.
TEST_F(GuardTest, WithoutALoginNothingIsAskedOrLogged)
{
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(printer.printed, 1);
    EXPECT_EQ(keyboards, 0);
    EXPECT_TRUE(logRows().isEmpty());
}

TEST_F(GuardTest, CertificateUserTypesHisPasswordOncePerPrint)
{
    // Certificate mode with role 3 asks for the password on every print.
    logIn(CAWM, 3);
    answerKeyboard(QStringLiteral("pw1"));
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(keyboards, 1);
    EXPECT_EQ(printer.printed, 1);
    ASSERT_EQ(logRows().size(), 1);
    // The row is operation type 4, the text "打印文件", result 1, then the copy's length.
    EXPECT_TRUE(logRows().first().startsWith(QStringLiteral("4 打印文件 1 ")));
    EXPECT_GT(logRows().first().section(QLatin1Char(' '), 3).toInt(), 0) << "the workbook copy is stored";
    EXPECT_FALSE(copyLeft());

    // A wrong password: the box, no print, no record.
    answerKeyboard(QStringLiteral("pw2"));
    // The wrong password must produce exactly this message box, with the caption checked below;
    // the print is not made and no row is written.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("密码错误！"));
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("提示"));
    EXPECT_EQ(printer.printed, 1);
    // Closed without OK: nothing, without a message.
    answerKeyboard(QString(), false);
    // Closing the keyboard cancels silently: the strict prompter would fail on any message box.
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(printer.printed, 1);
    EXPECT_EQ(logRows().size(), 1);
    // One keyboard for each of the three prints above, whatever its outcome.
    EXPECT_EQ(keyboards, 3);

    // Saving is guarded too and recorded as an output.
    answerKeyboard(QStringLiteral("pw1"));
    // Saving opens a keyboard too, and its row is recorded with operation type 5 and "输出文件".
    EXPECT_TRUE(sheet.SaveFile(dir.filePath(QStringLiteral("out.cel")), 0));
    EXPECT_EQ(logRows().size(), 2);
    EXPECT_TRUE(logRows().last().startsWith(QStringLiteral("5 输出文件 1 ")));
    EXPECT_FALSE(copyLeft());
}

TEST_F(GuardTest, ExemptRoleIsNotAskedButStillLogged)
{
    // Role 2 in certificate mode prints without a keyboard but still gets a row in the table.
    logIn(CAWM, 2);
    // The modified flag is cleared first, so the check below shows that writing the copy for the
    // log does not set it.
    control.workbook()->setModified(false);
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(keyboards, 0);
    EXPECT_EQ(printer.printed, 1);
    EXPECT_EQ(logRows().size(), 1);
    EXPECT_FALSE(control.workbook()->isModified()) << "the copy leaves the document state alone";
}

TEST_F(GuardTest, OtherModesLogThroughTheAuditLibrary)
{
    // The audit library is replaced by a stub copied to FennickLibraryPath; the stub appends one
    // '|'-separated line per call to the file named by FENNICK_STUB_LOG.
    ASSERT_TRUE(QFile::copy(QStringLiteral(FENNICK_STUB), FennickLibraryPath()));
    const QString log = dir.filePath(QStringLiteral("fennick.log"));
    qputenv("FENNICK_STUB_LOG", log.toLocal8Bit());
    // No certificate mode, with NeedLog: the record goes to the audit library and not to the log
    // table.
    logIn(NoCA, -1);
    login.NeedLog = true;
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(keyboards, 0);
    EXPECT_EQ(printer.printed, 1);
    EXPECT_TRUE(logRows().isEmpty());
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 11);
    EXPECT_EQ(fields[0], QStringLiteral("zhang"));
    EXPECT_EQ(fields[1], QStringLiteral("4"));
    EXPECT_EQ(fields[4], QStringLiteral("sheet_tests"));
    EXPECT_EQ(fields[6], QStringLiteral("3"));
    // Field 8 is read as a size of the workbook copy, which must be above zero, so the copy
    // existed during the library call.
    EXPECT_GT(fields[8].toInt(), 0) << "the workbook copy existed during the call";
    EXPECT_EQ(fields[10], QStringLiteral("connection"));
    EXPECT_FALSE(copyLeft());

    // Without NeedLog nothing is written; a closed connection writes nothing.
    login.NeedLog = false;
    // Neither this print (NeedLog off) nor the one on the closed connection may add a line, yet
    // all three prints happen.
    sheet.PrintSheet(false, 0);
    login.NeedLog = true;
    login.GetConnection()->close();
    sheet.PrintSheet(false, 0);
    EXPECT_EQ(printer.printed, 3);
    file.seek(0);
    // Still one newline in the stub's file, so only the first print was recorded.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count(QLatin1Char('\n')), 1);
}

// The copy written for the log is a copy: the workbook keeps its file name
// and its modified flag, whichever way the record goes.
TEST_F(GuardTest, LoggedOutputLeavesTheWorkbooksFileAndFlagAlone)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(FENNICK_STUB), FennickLibraryPath()));
    qputenv("FENNICK_STUB_LOG", dir.filePath(QStringLiteral("fennick.log")).toLocal8Bit());
    const QString file = dir.filePath(QStringLiteral("book.cel"));
    // The workbook is saved first so that it has a file name to compare against after each round.
    ASSERT_TRUE(sheet.SaveFile(file, 0));
    struct Case { TLoginCAMode mode; bool needLog; bool modified; };
    // Certificate mode without NeedLog and no-certificate mode with NeedLog, each with the
    // modified flag cleared and set; role 2 is never asked, so no keyboard is scripted.
    for (const Case &c : {Case{CAWM, false, false}, Case{CAWM, false, true}, Case{NoCA, true, false},
                          Case{NoCA, true, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " modified " << c.modified);
        logIn(c.mode, 2);
        login.NeedLog = c.needLog;
        sheet.SetModified(c.modified);
        sheet.PrintSheet(false, 0);
        sheet.ExportFile(dir.filePath(QStringLiteral("out.csv")), 4);
        EXPECT_EQ(sheet.GetFileName(), file);
        EXPECT_EQ(sheet.IsModified(), c.modified);
        EXPECT_EQ(sheet.GetCellText(1, 1, 0), QStringLiteral("工资"));
        EXPECT_FALSE(copyLeft());
    }
    // Only the two certificate rounds write to the table, one row for the print and one for the
    // export each, giving 4.
    EXPECT_EQ(logRows().size(), 4) << "both certificate rounds were recorded";
}
