// Tests of the login settings and the login window.

#include "dblib/loginsettings.h"
#include "dblib/qorlogindlg.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "text/paths.h"
#include "ui/scriptedprompter.h"
#include "smallfilesystem.h"
#include "strictprompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace dblib;

namespace {

// A program directory of its own (for PLURM.INI) and a scripted prompter.
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every path below lives in this directory, so PLURM.INI starts absent in each test.
        ASSERT_TRUE(dir.isValid());
        paths::setProgramDir(dir.path());
        // Any prompt that was not scripted fails the test.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
        // Clears the login globals and the connection opener, so no test inherits another's login.
        CurrentLoginDlg = nullptr;
        LoginADOConnection = nullptr;
        TFormQORLogin::setDefaultConnectionOpener({});
        // The terminate handler only counts, so a cancel with HaltWhenCancel does not end the test
        // process.
        TQORLoginDlg::setTerminateHandler([this] { ++terminations; });
    }

    void TearDown() override
    {
        // Unregisters the prompter before the member prompter is destroyed.
        ui::Prompter::setInstance(nullptr);
        TFormQORLogin::setDefaultConnectionOpener({});
        TQORLoginDlg::setTerminateHandler({});
        CurrentLoginDlg = nullptr;
        LoginADOConnection = nullptr;
        paths::setProgramDir(QString());
    }

    QString plurm() const { return dir.filePath(QStringLiteral("PLURM.INI")); }

    // A real (SQLite) database for a login that succeeds.
    QString database()
    {
        // Created on the first call and reused by later calls in the same test.
        const QString file = dir.filePath(QStringLiteral("server.db"));
        if (!QFile::exists(file))
            ado::Connection::createDatabase(file);
        return file;
    }

    QTemporaryDir dir;
    ui::ScriptedPrompter prompter;
    int terminations = 0;
};

} // namespace

TEST(LoginSettings, RecentListsAreSortedCommaTextWithoutDuplicates)
{
    const struct {
        const char *list, *name, *result;
    } cases[] = {
        {"", "srv", "srv"},
        {"b,c", "A", "A,b,c"},
        {"a,B", "b", "a,B"},          // a name differing only in case is a duplicate
        {"zeta,alpha", "mid", "alpha,mid,zeta"},
        {"", "my server", "\"my server\""},
        {"\"my server\"", "other", "\"my server\",other"},
        {"x", "", "x"},
        {"", "数据库", "数据库"},
    };
    // Lists come back sorted ignoring case ("A,b,c"), with any existing list re-sorted too. A
    // case-only duplicate keeps the stored spelling, names with spaces are quoted, and an empty
    // name changes nothing.
    for (const auto &c : cases)
        EXPECT_EQ(AddToRecentList(QString::fromUtf8(c.list), QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.result))
            << c.list << " + " << c.name;
}

TEST(LoginSettings, ConnectionStringPatterns)
{
    EXPECT_EQ(BuildSqlServerConnectionString(QStringLiteral("SQLOLEDB.1"), QStringLiteral("pw"),
                                             QStringLiteral("sa"), QStringLiteral("QOR"),
                                             QStringLiteral("HOST1")),
              QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;"
                             "User ID=sa;Initial Catalog=QOR;Data Source=HOST1"));
    EXPECT_EQ(BuildConnectionString(QStringLiteral("MSDAORA.1"), QStringLiteral("pw"),
                                    QStringLiteral("scott"), QStringLiteral("ORCL")),
              QStringLiteral("Provider=MSDAORA.1;Password=pw;Persist Security Info=True;"
                             "User ID=scott;Data Source=ORCL"));
    // A password holding ";" cannot add keys to the string.
    EXPECT_EQ(BuildConnectionString(QStringLiteral("MSDAORA.1"),
                                    QStringLiteral("a;Data Source=evil"), QStringLiteral("u"),
                                    QStringLiteral("s")),
              QStringLiteral("Provider=MSDAORA.1;Password=\"a;Data Source=evil\";"
                             "Persist Security Info=True;User ID=u;Data Source=s"));
    // A value holding quotes is wrapped in quotes, with each inner quote doubled: "q" → """q""".
    EXPECT_EQ(ConnectionStringValue(QStringLiteral("\"q\"")), QStringLiteral("\"\"\"q\"\"\""));

    const QString computer = GetComputerNameText();
    ASSERT_FALSE(computer.isEmpty());
    const struct {
        const char *in;
        QString out;
    } servers[] = {{"", computer}, {".", computer}, {"localhost", computer},
                   {"LocalHost", computer}, {"srv1", QStringLiteral("srv1")},
                   {"10.0.0.5", QStringLiteral("10.0.0.5")}};
    // An empty name, ".", or localhost in any case resolves to this computer's name; any other
    // name or address passes through unchanged.
    for (const auto &s : servers)
        EXPECT_EQ(ResolveServerName(QString::fromUtf8(s.in)), s.out) << s.in;
}

TEST_F(LoginTest, FreshSettingsReadDefaultsAndCreateNoFile)
{
    // With no PLURM.INI the provider defaults to SQLOLEDB.1 and other keys to ".", and reading
    // creates no file.
    EXPECT_EQ(ReadLoginProvider(), QStringLiteral("SQLOLEDB.1"));
    EXPECT_EQ(ReadLoginKey(QStringLiteral("Server Name")), QStringLiteral("."));
    EXPECT_EQ(GetLoginSetting(QStringLiteral("Database Name")), QStringLiteral("."));
    EXPECT_TRUE(GetRecentServers().isEmpty());
    EXPECT_FALSE(QFile::exists(plurm()));

    TFormQORLogin form;
    EXPECT_EQ(form.ComboServerName->currentText(), QStringLiteral("."));
    EXPECT_EQ(form.ComboDataBaseName->currentText(), QStringLiteral("."));
    EXPECT_EQ(form.ComboUserName->currentText(), QStringLiteral("."));
    EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("数据库登录"));
}

TEST_F(LoginTest, LoginWindowFailsThenSucceeds)
{
    const QString db = database();
    QStringList strings;
    bool fail = true;
    // Records every connection string tried. It throws the server's login error while `fail` is
    // set, and otherwise opens the SQLite file whatever the string says.
    TFormQORLogin::setDefaultConnectionOpener([&](ado::Connection &c, const QString &cs) {
        strings << cs;
        if (fail)
            throw ado::Error(QStringLiteral("用户 'sa' 登录失败。"));
        c.open(ado::Connection::jetConnectionString(db));
    });
    // Seeds the recent servers with "zz", so the saved list is "zz" merged with the resolved
    // server name.
    ASSERT_TRUE(WriteLoginKey(QStringLiteral("Recent Servers"), QStringLiteral("zz")));

    TQORLoginDlg dlg;
    dlg.HaltWhenCancel = false;
    TFormQORLogin *form = dlg.GetLoginForm();
    // The message is the fixed prefix, then \r\n, then the error text.
    prompter.expectMessage(ui::Button::Ok,
                           QStringLiteral("不能连接到数据库，提示信息如下：\r\n用户 'sa' 登录失败。"));
    bool focusedPassword = false;
    // Runs once Login() has entered its modal loop: the first OK fails, the second succeeds.
    QTimer::singleShot(0, [&] {
        form->ComboServerName->setEditText(QStringLiteral("."));
        form->ComboDataBaseName->setEditText(QStringLiteral("QOR"));
        form->ComboUserName->setEditText(QStringLiteral("sa"));
        QTest::keyClicks(form->EditPassword, QStringLiteral("se;cret"));
        QTest::mouseClick(form->BtnOK, Qt::LeftButton);
        // A failed login moves the focus back to the password box.
        focusedPassword = form->focusWidget() == form->EditPassword;
        EXPECT_TRUE(form->isVisible()) << "a failed login leaves the window open";
        fail = false;
        QTest::mouseClick(form->BtnOK, Qt::LeftButton);
    });
    EXPECT_TRUE(dlg.Login());
    EXPECT_TRUE(focusedPassword);
    EXPECT_EQ(prompter.calls().at(0).caption, QStringLiteral("信息"));
    EXPECT_EQ(prompter.calls().at(0).icon, ui::Icon::Information);

    const QString computer = GetComputerNameText();
    // Two attempts were made. The second shows "." resolved to the computer name and the password
    // with ";" quoted so it adds no key.
    ASSERT_EQ(strings.size(), 2);
    EXPECT_EQ(strings.at(1),
              QStringLiteral("Provider=SQLOLEDB.1;Password=\"se;cret\";Persist Security Info=True;"
                             "User ID=sa;Initial Catalog=QOR;Data Source=%1")
                  .arg(computer));
    // A successful login publishes the dialog and its open connection through the globals.
    EXPECT_EQ(CurrentLoginDlg.data(), &dlg);
    EXPECT_EQ(LoginADOConnection, dlg.GetConnection());
    EXPECT_TRUE(LoginADOConnection->isOpen());
    EXPECT_EQ(terminations, 0);

    // Settings written; the recent lists sorted.
    ini::IniFile file(plurm());
    // The server is stored as the resolved computer name, not as the "." that was typed.
    EXPECT_EQ(file.readString(QStringLiteral("LOGIN"), QStringLiteral("Server Name")), computer);
    EXPECT_EQ(file.readString(QStringLiteral("LOGIN"), QStringLiteral("Database Name")),
              QStringLiteral("QOR"));
    EXPECT_EQ(file.readString(QStringLiteral("LOGIN"), QStringLiteral("User Name")),
              QStringLiteral("sa"));
    EXPECT_EQ(GetRecentServers(), AddToRecentList(QStringLiteral("zz"), computer));
    EXPECT_EQ(GetRecentUsers(), QStringLiteral("sa"));
    // The names now come from the live login.
    form->ComboUserName->setEditText(QStringLiteral("other"));
    // After a login the setting is read from the live form, and the key matches in lower case.
    EXPECT_EQ(GetLoginSetting(QStringLiteral("user name")), QStringLiteral("other"));

    // Logging in again with the same server keeps one entry; the password
    // box is emptied each time the window is shown.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(form->EditPassword->text().isEmpty());
        form->ComboUserName->setEditText(QStringLiteral("sa"));
        QTest::mouseClick(form->BtnOK, Qt::LeftButton);
    });
    EXPECT_TRUE(dlg.Login());
    EXPECT_EQ(GetRecentServers(), AddToRecentList(QStringLiteral("zz"), computer));

    // The drop-down offers the recent servers and keeps the typed text.
    form->ComboServerName->setEditText(QStringLiteral("typed"));
    form->ComboServerName->showPopup();
    form->ComboServerName->hidePopup();
    // The drop-down lists the 2 recent servers, "zz" and the computer name, without replacing the
    // typed text.
    EXPECT_EQ(form->ComboServerName->count(), 2);
    EXPECT_EQ(form->ComboServerName->currentText(), QStringLiteral("typed"));
    // The one scripted message was used.
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(LoginTest, CancelOnlyEndsTheProgramWhenAsked)
{
    TQORLoginDlg dlg;
    dlg.HaltWhenCancel = false;
    TFormQORLogin *form = dlg.GetLoginForm();
    QTimer::singleShot(0, [&] { QTest::mouseClick(form->BtnCancel, Qt::LeftButton); });
    EXPECT_FALSE(dlg.Login());
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(CurrentLoginDlg.isNull());

    // HaltWhenCancel is left at its default here, so cancelling calls the terminate handler once.
    TQORLoginDlg halting;
    TFormQORLogin *form2 = halting.GetLoginForm();
    QTimer::singleShot(0, [&] { QTest::mouseClick(form2->BtnCancel, Qt::LeftButton); });
    EXPECT_FALSE(halting.Login());
    EXPECT_EQ(terminations, 1);
}

TEST_F(LoginTest, OtherProviderAndMasterDatabase)
{
    const QString db = database();
    QStringList strings;
    TFormQORLogin::setDefaultConnectionOpener([&](ado::Connection &c, const QString &cs) {
        strings << cs;
        c.open(ado::Connection::jetConnectionString(db));
    });
    TFormQORLogin form;
    form.ComboServerName->setEditText(QStringLiteral("ORCL"));
    form.ComboUserName->setEditText(QStringLiteral("scott"));
    form.EditPassword->setText(QStringLiteral("tiger"));
    form.ComboDataBaseName->setEditText(QStringLiteral("QOR"));

    // Logging into the master database puts Initial Catalog=MASTER in the string, even though QOR
    // is typed.
    form.SetLoginMasterDb(true);
    EXPECT_TRUE(form.TryConnect(true));
    // Switching the stored provider to MSDAORA.1 changes the pattern: no catalog, and the server
    // becomes the Data Source.
    ASSERT_TRUE(WriteLoginKey(QStringLiteral("Provider"), QStringLiteral("MSDAORA.1")));
    EXPECT_TRUE(form.TryConnect(true));
    ASSERT_EQ(strings.size(), 2);
    EXPECT_TRUE(strings.at(0).contains(QStringLiteral(";Initial Catalog=MASTER;")));
    EXPECT_EQ(strings.at(1), QStringLiteral("Provider=MSDAORA.1;Password=tiger;"
                                            "Persist Security Info=True;User ID=scott;"
                                            "Data Source=ORCL"));
}

TEST_F(LoginTest, AfterLoadConnectsFromTheCommandLineWithoutTheWindow)
{
    const QString db = database();
    QStringList strings;
    TFormQORLogin::setDefaultConnectionOpener([&](ado::Connection &c, const QString &cs) {
        strings << cs;
        c.open(cs);
    });
    const QString cs = ado::Connection::jetConnectionString(db);
    const QString title = QCoreApplication::applicationName();
    const QString displayName = QGuiApplication::applicationDisplayName();

    TQORLoginDlg later;
    // With LoginLater the command-line string is not used at load, but the application name is
    // still set, to "dblib_tests".
    later.LoginLater = true;
    later.AfterLoad(QStringList{QLatin1Char('"') + cs + QLatin1Char('"')});
    EXPECT_TRUE(strings.isEmpty()) << "LoginLater: no login at load";
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("dblib_tests"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("dblib_tests"));

    TQORLoginDlg now;
    // The surrounding quotes are stripped: the opener receives the bare string.
    now.AfterLoad(QStringList{QLatin1Char('"') + cs + QLatin1Char('"')});
    ASSERT_EQ(strings.size(), 1);
    EXPECT_EQ(strings.at(0), cs);
    EXPECT_EQ(CurrentLoginDlg.data(), &now);
    ASSERT_NE(LoginADOConnection, nullptr);
    EXPECT_TRUE(LoginADOConnection->isOpen());
    EXPECT_EQ(terminations, 0);

    // A string that does not connect falls back to the login window; its
    // cancel ends the program (HaltWhenCancel).
    TQORLoginDlg bad;
    TFormQORLogin *form = bad.GetLoginForm();
    form->setConnectionOpener([](ado::Connection &, const QString &) {
        throw ado::Error(QStringLiteral("no server"));
    });
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = form->isVisible();
        QTest::mouseClick(form->BtnCancel, Qt::LeftButton);
    });
    bad.AfterLoad(QStringList{QStringLiteral("Provider=SQLOLEDB.1;Data Source=nowhere")});
    EXPECT_TRUE(shown);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(CurrentLoginDlg.data(), &now);

    // Restores the application name; setting the name left the display name unchanged.
    QCoreApplication::setApplicationName(title);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), displayName);
}

TEST_F(LoginTest, StartImageAfterLoginWhenAsked)
{
    // Creates a 64×32 picture at Image/start.jpg in the program directory.
    QDir(dir.path()).mkpath(QStringLiteral("Image"));
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.filePath(QStringLiteral("Image/start.jpg"))));

    // StartImageShow is off by default, so no window is made.
    TQORLoginDlg off;
    off.ShowStartImage();
    EXPECT_EQ(off.startImage(), nullptr) << "StartImageShow off: nothing";

    TQORLoginDlg named;
    named.StartImageShow = true;
    // A backslash path is found relative to the program directory, and the window takes the
    // picture's size.
    named.StartImageName = QStringLiteral("Image\\start.jpg");
    named.ShowStartImage();
    ASSERT_NE(named.startImage(), nullptr);
    EXPECT_TRUE(named.startImage()->isVisible());
    EXPECT_EQ(named.startImage()->size(), QSize(64, 32));
    named.startImage()->hide();

    // Default file: Image/<program name>.jpg, missing here: a hidden window.
    TQORLoginDlg byProgram;
    byProgram.StartImageShow = true;
    byProgram.ShowStartImage();
    ASSERT_NE(byProgram.startImage(), nullptr);
    EXPECT_FALSE(byProgram.startImage()->isVisible());
    // The test deletes both windows itself; no busy cursor may be left set.
    delete named.startImage();
    delete byProgram.startImage();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A login on a disk too full for PLURM.INI: the login goes on, the user is
// told that the settings could not be kept (full disk, the file), and the
// file keeps every byte; the next login with space keeps them.
TEST_F(LoginTest, SettingsOnAFullDiskAreToldNotKept)
{
    QTemporaryDir mount;
    // Mounts a 1 MB file system; where it cannot be mounted, the reason is printed and the test
    // skipped.
    testsupport::SmallFileSystem fs(mount.filePath(QStringLiteral("small")), "1m");
    if (!fs.mounted()) {
        std::printf("[  SKIPPED ] full disk: %s\n", fs.why().c_str());
        GTEST_SKIP() << fs.why();
    }
    const QString onDisk = fs.path() + QStringLiteral("/PLURM.INI");
    // 9000 characters under another section make PLURM.INI large enough that rewriting it needs
    // disk space.
    ASSERT_TRUE(ini::IniFile(onDisk).writeString(QStringLiteral("备注"), QStringLiteral("说明"), QString(9000, u'x')));
    // The program directory's PLURM.INI is a link to the file on the small disk.
    ASSERT_TRUE(QFile::link(onDisk, plurm()));
    const QString db = database();
    TFormQORLogin::setDefaultConnectionOpener(
        [&](ado::Connection &c, const QString &) { c.open(ado::Connection::jetConnectionString(db)); });
    TQORLoginDlg dlg;
    dlg.HaltWhenCancel = false;
    TFormQORLogin *form = dlg.GetLoginForm();
    const auto login = [&](const QString &user) {
        QTimer::singleShot(0, [&, user] {
            form->ComboUserName->setEditText(user);
            QTest::mouseClick(form->BtnOK, Qt::LeftButton);
        });
        return dlg.Login();
    };

    QFile file(onDisk);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Leaves no free bytes, so saving the settings must fail.
    ASSERT_TRUE(fs.leaveFree(0));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("登录设置无法保存。"));
    // The login still succeeds. The message's full text is checked below for the full-disk reason
    // and the file path.
    EXPECT_TRUE(login(QStringLiteral("sa")));
    ASSERT_EQ(prompter.calls().size(), 1);
    const QString told = prompter.calls().first().text;
    EXPECT_TRUE(told.contains(QStringLiteral("磁盘空间不足")) && told.contains(plurm())) << told.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The failed save left the file byte for byte as it was.
    EXPECT_EQ(file.readAll(), before);
    file.close();

    // With space released, the next login saves the user name "other".
    fs.releaseSpace();
    EXPECT_TRUE(login(QStringLiteral("other")));
    EXPECT_EQ(ini::IniFile(plurm()).readString(QStringLiteral("LOGIN"), QStringLiteral("User Name")),
              QStringLiteral("other"));
    EXPECT_TRUE(prompter.verifyAllUsed());
}
