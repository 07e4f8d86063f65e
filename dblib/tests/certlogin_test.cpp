// Tests of the certificate login: password scrambling, the signing device,
// timeouts, server space and the audit library.

#include "serveremu.h"

#include "dblib/fennick.h"
#include "dblib/loginsettings.h"
#include "dblib/qorlogindlg.h"
#include "dblib/serversetup.h"
#include "dblib/signingdevice.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "text/paths.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace dblib;

namespace {

// A signing device with one certificate whose items the test sets.
struct FakeDevice : TSigningDevice
{
    // CertificateCount returns this unchanged, so tests set -1 to mimic a failed device layer and
    // 0 for no certificate.
    int count = 1;
    QStringList subject;
    QHash<QString, QString> items;
    int kind = 0;
    // Points at the fixture's counter; when it is null, Close does nothing.
    int *closes = nullptr;

    void Close() override { if (closes) ++*closes; }
    int CertificateCount() override { return count; }
    QString failure;
    QString FailureText() const override { return failure; }
    // Throws SigningDeviceError like the real device, so the login's error paths run.
    QString SubjectItem(int index) override
    {
        if (index < 0 || index >= subject.size())
            throw SigningDeviceError(QStringLiteral("没有第%1项").arg(index));
        return subject.at(index);
    }
    QString CertificateItem(const QString &name, int) override
    {
        if (!items.contains(name))
            throw SigningDeviceError(QStringLiteral("没有") + name);
        return items.value(name);
    }
    int TokenKind() const override { return kind; }
    void SetTokenKind(int k) override { kind = k; }
};

// The login component over the posing server: the login window's
// connections open the posing database whatever the connection string,
// which is recorded.
class CertificateLoginTest : public serveremu::PosingServerTest
{
protected:
    void SetUp() override
    {
        PosingServerTest::SetUp();
        paths::setProgramDir(dir.path());
        CurrentLoginDlg = nullptr;
        LoginADOConnection = nullptr;
        // Every connection the login window opens goes through here. The connection string is
        // recorded in strings, and then the connection is either refused with ado::Error or opened
        // on the posing database in the mode given by the test parameter.
        TFormQORLogin::setDefaultConnectionOpener([this](ado::Connection &c, const QString &cs) {
            strings << cs;
            if (refuseConnections)
                throw ado::Error(QStringLiteral("服务器不存在"));
            serveremu::open(c, file, GetParam());
        });
        // Termination and program end are counted rather than carried out, so the test process
        // keeps running.
        TQORLoginDlg::setTerminateHandler([this] { ++terminations; });
        SetEndProgramHandler([this](int code) { exitCodes << code; });
        // Each device created is a copy of device_ at that moment, so changes to device_ before a
        // Login apply to that login; closes is shared by all copies.
        SetSigningDeviceFactory([this] {
            auto device = std::make_unique<FakeDevice>(device_);
            device->closes = &closes;
            return device;
        });
        // subject[2] holds the certificate ID CA-0001 and item CN the user name, matching the
        // CAIDconfig row's index 2 and name CN; the first test checks both.
        device_.subject = {QStringLiteral("CN"), QStringLiteral("测试单位"), QStringLiteral("CA-0001")};
        device_.items.insert(QStringLiteral("CN"), QStringLiteral("张三"));
        db.execute(QStringLiteral("INSERT INTO qorst_CAIDconfig VALUES ('主题信息', '2', '证书', 'CN')"));
        // The password is stored scrambled, keyed by the user name; the login turns it back to
        // pw1, as the second connection string shows.
        db.execute(QStringLiteral("INSERT INTO qorst_users VALUES ('zhang', ?)"),
                   {ScramblePassword(QStringLiteral("zhang"), QStringLiteral("pw1"))});
        // CA-0001 is bound to account zhang with role 8, checked 1 and no IP address yet.
        db.execute(QStringLiteral("INSERT INTO QORST_CAuser VALUES ('CA-0001', 'zhang', 8, 1, '')"));
        // The module of this program, dblib_tests, allows role 8 by default.
        db.execute(QStringLiteral("INSERT INTO QORST_MODULES VALUES ('统计', 'dblib_tests', 8)"));
    }
    void TearDown() override
    {
        // The globals and handlers go back to their defaults so that no test sees another test's
        // hooks.
        SetSigningDeviceFactory({});
        SetEndProgramHandler({});
        TQORLoginDlg::setTerminateHandler({});
        TFormQORLogin::setDefaultConnectionOpener({});
        CurrentLoginDlg = nullptr;
        LoginADOConnection = nullptr;
        paths::setProgramDir(QString());
        PosingServerTest::TearDown();
    }
    std::unique_ptr<TQORLoginDlg> component(TLoginCAMode mode = NoCA)
    {
        auto dlg = std::make_unique<TQORLoginDlg>();
        // With HaltWhenCancel false, a refused login returns false instead of calling the
        // terminate handler.
        dlg->HaltWhenCancel = false;
        dlg->CheckMode = lcCA;
        dlg->CAMode = mode;
        return dlg;
    }
    QVariant value(const QString &sql) { return db.queryValue(sql); }

    serveremu::ScopedEmulation emulation{QStringLiteral("admin"), true};
    FakeDevice device_;
    QStringList strings;
    bool refuseConnections = false;
    int terminations = 0;
    int closes = 0;
    QList<int> exitCodes;
};

} // namespace

TEST(CertificateLogin, ScramblePasswordIsItsOwnInverse)
{
    // 'x'^('b'%10), 'y'^('a'%10), 'z'^('b'%10)
    EXPECT_EQ(ScramblePassword(QStringLiteral("ab"), QStringLiteral("xyz")), QStringLiteral("p~r"));
    EXPECT_EQ(ScramblePassword(QStringLiteral("ab"), QStringLiteral("p~r")), QStringLiteral("xyz"));
    const QString stored = ScramblePassword(QStringLiteral("张三"), QStringLiteral("口令 pass"));
    EXPECT_EQ(ScramblePassword(QStringLiteral("张三"), stored), QStringLiteral("口令 pass"));
    // An empty password stays empty; an empty user name is rejected with std::invalid_argument.
    EXPECT_EQ(ScramblePassword(QStringLiteral("ab"), QString()), QString());
    EXPECT_THROW(ScramblePassword(QString(), QStringLiteral("x")), std::invalid_argument);
}

TEST(CertificateLogin, ComputerNameAndLoginWindowTimeouts)
{
    // The host name is cut to 15 characters, so this name becomes its first 15 characters; a short
    // name stays whole.
    EXPECT_EQ(ComputerNameFromHostName(QStringLiteral("statistics-office-pc7.example.org")),
              QStringLiteral("statistics-offi"));
    EXPECT_EQ(ComputerNameFromHostName(QStringLiteral("pc7")), QStringLiteral("pc7"));
    EXPECT_LE(GetComputerNameText().size(), 15);

    TFormQORLogin form;
    EXPECT_EQ(form.connection().connectionTimeout(), 5);
    EXPECT_EQ(form.connection().commandTimeout(), 6000);
}

TEST_P(CertificateLoginTest, CertificateWithAnAccountLogsInAsThatAccount)
{
    auto dlg = component();
    ASSERT_TRUE(dlg->Login());
    EXPECT_EQ(CurrentLoginDlg.data(), dlg.get());
    EXPECT_EQ(dlg->certificateID(), QStringLiteral("CA-0001"));
    EXPECT_EQ(dlg->certificateUser(), QStringLiteral("张三"));
    EXPECT_EQ(dlg->GetUserName(), QStringLiteral("zhang"));
    EXPECT_EQ(dlg->GetLoginUserName(), QStringLiteral("CA-0001"));
    // First the service account, then the certificate's own account with
    // its password turned back from the stored form.
    ASSERT_EQ(strings.size(), 2);
    EXPECT_TRUE(strings[0].contains(QStringLiteral("Password=") + ReadServicePassword() + QStringLiteral(";")));
    EXPECT_TRUE(strings[0].contains(QStringLiteral("User ID=admin;")));
    EXPECT_TRUE(strings[1].contains(QStringLiteral("Password=pw1;")));
    EXPECT_TRUE(strings[1].contains(QStringLiteral("User ID=zhang;")));
    // The token kind used (the fake device's 0) is stored as CAUseFileToken.
    EXPECT_EQ(GetPlurmIniFile().readInteger(QStringLiteral("LOGIN"), QStringLiteral("CAUseFileToken"), -1), 0);
    // The temporary work table is T-SQL; on the posing server it fails and
    // the name is forgotten, as after any error.
    EXPECT_EQ(dlg->caTempTableName(), QString());
}

TEST_P(CertificateLoginTest, ModuleRightsDecideTheCertificateLogin)
{
    // CAVB behaves as a plain certificate login; role 8 has no module of
    // this program (the module allows role bit 0 only) and no user right.
    db.execute(QStringLiteral("UPDATE QORST_MODULES SET CARole = 1"));
    // In both modes the module check refuses with its message and leaves no current login dialog.
    for (TLoginCAMode mode : {NoCA, CAVB}) {
        auto dlg = component(mode);
        dlg->SetCheckRole(true);
        prompter.expectMessage(ui::Button::Ok,
                               QStringLiteral("您没有权限使用模块[dblib_tests],如确需使用，请联系管理员。"));
        EXPECT_FALSE(dlg->Login());
        EXPECT_TRUE(CurrentLoginDlg.isNull());
    }
    // The account's own module right lets it in.
    db.execute(QStringLiteral("INSERT INTO QORST_MODULES_USERS VALUES ('zhang', '统计', 'Y')"));
    auto allowed = component(CAVB);
    allowed->SetCheckRole(true);
    EXPECT_TRUE(allowed->Login());
    EXPECT_EQ(allowed->GetUserRole(), 8);
    // Under CAWM a privileged certificate passes every module check.
    db.execute(QStringLiteral("DELETE FROM QORST_MODULES_USERS"));
    db.execute(QStringLiteral("UPDATE QORST_CAuser SET CaRole = 4, ipaddress = NULL"));
    auto privileged = component(CAWM);
    privileged->SetCheckRole(true);
    const bool ok = privileged->Login();
    EXPECT_EQ(privileged->GetUserRole(), 4);
    // Success is asserted only where the machine has a local IPv4 address, because the CAWM login
    // also checks the IP binding.
    if (!GetLocalIPAddress().isEmpty()) {
        EXPECT_TRUE(ok);
    }
}

TEST_P(CertificateLoginTest, PrivilegedCertificateWithoutAccountUsesTheServiceAccount)
{
    // A role-2 certificate whose account does not exist connects with the service account, using
    // the ServicePassword from PLURM.INI.
    GetPlurmIniFile().writeString(QStringLiteral("LOGIN"), QStringLiteral("ServicePassword"), QStringLiteral("s3rv"));
    device_.subject[2] = QStringLiteral("CA-0002");
    db.execute(QStringLiteral("INSERT INTO QORST_CAuser VALUES ('CA-0002', 'nobody', 2, 1, '')"));
    auto dlg = component();
    ASSERT_TRUE(dlg->Login());
    EXPECT_EQ(dlg->GetUserName(), QStringLiteral("admin"));
    EXPECT_TRUE(strings.last().contains(QStringLiteral("Password=s3rv;")));

    // Role 8 without an account: refused without a message.
    device_.subject[2] = QStringLiteral("CA-0003");
    db.execute(QStringLiteral("INSERT INTO QORST_CAuser VALUES ('CA-0003', 'nobody', 8, 1, '')"));
    auto refused = component();
    // HaltWhenCancel true makes the refusal call the terminate handler once, and the device is
    // closed.
    refused->HaltWhenCancel = true;
    EXPECT_FALSE(refused->Login());
    EXPECT_EQ(terminations, 1);
    EXPECT_GE(closes, 1);
}

TEST_P(CertificateLoginTest, DeviceFailuresEndInTheirMessages)
{
    device_.count = -1;   // the device layer failed: no message
    EXPECT_FALSE(component()->Login());

    // A missing device library names itself.
    device_.failure = QStringLiteral("无法读取证书设备：缺少 libp11-kit.so.0");
    prompter.expectMessage(ui::Button::Ok, device_.failure);
    EXPECT_FALSE(component()->Login());
    device_.failure.clear();

    device_.count = 0;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("登录CA证书失败。"));
    EXPECT_FALSE(component()->Login());

    device_.count = 1;
    db.execute(QStringLiteral("UPDATE qorst_CAIDconfig SET section = '证书', name = 'SerialNumber'"));
    // The message joins a fixed prefix and the device's error text with CRLF.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("获取CA证书信息失败：\r\n没有SerialNumber"));
    EXPECT_FALSE(component()->Login());
    EXPECT_TRUE(CurrentLoginDlg.isNull());
}

TEST_P(CertificateLoginTest, CheckedAccountsAndTheIpAddressBinding)
{
    // An unchecked certificate is refused with the module message.
    db.execute(QStringLiteral("UPDATE QORST_CAuser SET checked = 0"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("您没有权限访问该功能模块！"));
    EXPECT_FALSE(component(CAWM)->Login());

    db.execute(QStringLiteral("UPDATE QORST_CAuser SET checked = 1"));
    const QString local = GetLocalIPAddress();
    if (local.isEmpty())
        GTEST_SKIP() << "no local IPv4 address";
    auto first = component(CAWM);
    ASSERT_TRUE(first->Login());
    // A first CAWM login with no IP address bound stores the local address on the certificate's
    // row.
    EXPECT_EQ(value(QStringLiteral("select ipaddress from QORST_CAuser where CAID = 'CA-0001'")).toString(), local);
    EXPECT_EQ(first->GetUserRole(), 8);

    db.execute(QStringLiteral("UPDATE QORST_CAuser SET ipaddress = '10.99.99.99'"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("帐号和IP地址不一致，不能登录。"));
    EXPECT_FALSE(component(CAWM)->Login());
    // An IP mismatch calls the terminate handler even though HaltWhenCancel is false.
    EXPECT_EQ(terminations, 1);
}

TEST_P(CertificateLoginTest, FailingFirstConnectionOpensTheServerSetup)
{
    refuseConnections = true;
    // The test program has no command-line parameters: the setup window
    // refuses and ends the program (exit code 1).
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("您没有权限使用该功能。"));
    EXPECT_FALSE(component()->Login());
    EXPECT_EQ(exitCodes, QList<int>{1});
    // None of the messages shown may contain the service password.
    for (const QString &text : prompter.messages())
        EXPECT_FALSE(text.contains(ReadServicePassword()));
}

TEST_P(CertificateLoginTest, ModuleRightsByUserAndByCertificate)
{
    auto dlg = std::make_unique<TQORLoginDlg>();
    dlg->HaltWhenCancel = false;
    dlg->SetCheckRole(true);
    TFormQORLogin *form = dlg->GetLoginForm();
    ASSERT_TRUE(dlg->ConnectSilently(QStringLiteral("srv"), QStringLiteral("qordb"), QStringLiteral("pw1"),
                                     QStringLiteral("zhang")));
    // By user: a module right "Y" on a module of this program.
    prompter.expectMessage(ui::Button::Ok,
                           QStringLiteral("您没有权限使用模块[dblib_tests],如确需使用，请联系管理员。"));
    // The failed check is recorded in the system log as content/operation type/result/user.
    EXPECT_FALSE(dlg->CheckRole());
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("提示"));
    EXPECT_EQ(value(QStringLiteral("select logcontent || '/' || operatype || '/' || opresult || '/' || username "
                                   "from QORST_USERSYSTEMLOGRec")).toString(),
              QStringLiteral("登录/0/0/zhang"));
    // The upper-case user and lower-case 'y' are still accepted, so both comparisons ignore case.
    db.execute(QStringLiteral("INSERT INTO QORST_MODULES_USERS VALUES ('ZHANG', '统计', 'y')"));
    EXPECT_TRUE(dlg->CheckRole());
    // A login by user name, not certificate, leaves the role at 0.
    EXPECT_EQ(dlg->GetUserRole(), 0);

    // By certificate: the role's bits against the module's, else the
    // certificate's account's module rights.
    int role = -1;
    EXPECT_TRUE(CheckModuleRight(QStringLiteral("CA-0001"), QStringLiteral("dblib_tests"), false, role));
    EXPECT_EQ(role, 8);
    // The module now allows only role bit 0, so role 8 passes only through the account's own
    // module right, which is deleted next.
    db.execute(QStringLiteral("UPDATE QORST_MODULES SET CARole = 1"));
    EXPECT_TRUE(CheckModuleRight(QStringLiteral("CA-0001"), QStringLiteral("dblib_tests"), false, role));
    db.execute(QStringLiteral("DELETE FROM QORST_MODULES_USERS"));
    EXPECT_FALSE(CheckModuleRight(QStringLiteral("CA-0001"), QStringLiteral("dblib_tests"), false, role));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("无法找到该CA证书信息。"));
    // An unknown certificate ID gives the not-found message; a module not in the table is refused
    // without one.
    EXPECT_FALSE(CheckModuleRight(QStringLiteral("CA-9"), QStringLiteral("dblib_tests"), false, role));
    EXPECT_FALSE(CheckModuleRight(QStringLiteral("CA-0001"), QStringLiteral("other"), true, role));
    // With the form's connection closed, the check fails silently.
    form->connection().close();
    EXPECT_FALSE(CheckModuleRight(QStringLiteral("zhang"), QStringLiteral("dblib_tests"), true, role));

    // HasRoleBit tests a bit of the role value: 8 has bit 3 set and bit 1 clear; a negative role
    // gives false.
    EXPECT_TRUE(dlg->HasRoleBit(3, 8));
    EXPECT_FALSE(dlg->HasRoleBit(1, 8));
    EXPECT_FALSE(dlg->HasRoleBit(0, -2));
}

TEST_P(CertificateLoginTest, PasswordRecheckAndTheSystemLog)
{
    auto dlg = std::make_unique<TQORLoginDlg>();
    ASSERT_TRUE(dlg->ConnectSilently(QStringLiteral("srv"), QStringLiteral("qordb"), QStringLiteral("pw1"),
                                     QStringLiteral("zhang")));
    EXPECT_TRUE(dlg->CheckPassword(QStringLiteral("pw1")));
    EXPECT_FALSE(dlg->CheckPassword(QStringLiteral("pw2")));
    // A quoted injection attempt is refused like any wrong password.
    EXPECT_FALSE(dlg->CheckPassword(QStringLiteral("pw1' or '1'='1")));

    // The account admin (any case) is checked against the MD5 digest.
    db.execute(QStringLiteral("INSERT INTO qorst_CASepGrantUser VALUES (?)"),
               {QString::fromLatin1(QCryptographicHash::hash("geheim", QCryptographicHash::Md5).toHex())});
    // A user name of admin in any case is checked against the MD5 hex digest in
    // qorst_CASepGrantUser instead.
    dlg->GetLoginForm()->ComboUserName->setEditText(QStringLiteral("Admin"));
    EXPECT_TRUE(dlg->CheckPassword(QStringLiteral("geheim")));
    EXPECT_FALSE(dlg->CheckPassword(QStringLiteral("pw1")));

    QFile copy(dir.filePath(QStringLiteral("copy.bin")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("workbook bytes");
    copy.close();
    // The log row takes the user from the form's combo box and stores the file's bytes in
    // TEXTCONTEXT.
    dlg->WriteSystemLog(4, QStringLiteral("打印文件"), 1, copy.fileName());
    ado::Recordset log = db.query(QStringLiteral("select * from QORST_USERSYSTEMLOGRec"));
    ASSERT_EQ(log.recordCount(), 1);
    EXPECT_EQ(log.value(QStringLiteral("username")).toString(), QStringLiteral("Admin"));
    EXPECT_EQ(log.value(QStringLiteral("operatype")).toInt(), 4);
    EXPECT_EQ(log.value(QStringLiteral("logcontent")).toString(), QStringLiteral("打印文件"));
    EXPECT_EQ(log.value(QStringLiteral("TEXTCONTEXT")).toByteArray(), QByteArray("workbook bytes"));
    EXPECT_FALSE(log.value(QStringLiteral("operatime")).toString().isEmpty());
}

TEST(CertificateLogin, FreeSpaceOfTheDatabaseServer)
{
    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scope(prompter);
    TQORLoginDlg dlg;
    prompter.expectMessage(ui::Button::Ok,
                           QStringLiteral("目前数据库服务器空间是[499]MB,系统不能正常运行，请及时清理空间"));
    // Below 500 MB is an error and returns false; exactly 500 warns and passes; 1024 passes with
    // no message, so only two prompts appear.
    EXPECT_FALSE(dlg.CheckFreeSpace(499));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("目前数据库服务器空间是[500]MB,请及时清理空间"));
    EXPECT_TRUE(dlg.CheckFreeSpace(500));
    EXPECT_TRUE(dlg.CheckFreeSpace(1024));
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().size(), 2);
    EXPECT_EQ(prompter.calls()[0].caption, QStringLiteral("提示"));
}

TEST(CertificateLogin, AuditLibraryResultCodes)
{
    QTemporaryDir dir;
    paths::setProgramDir(dir.path());
    const QString log = dir.filePath(QStringLiteral("fennick.log"));
    qputenv("FENNICK_STUB_LOG", log.toLocal8Bit());
    auto call = [](const QString &user) {
        return CallInsertLogRec(nullptr, user, 1, user, QString(), QStringLiteral("Quillon"),
                                QStringLiteral("PC7"), 0, 0, QString(), QString());
    };
    EXPECT_EQ(call(QStringLiteral("zhang")), -2);   // no library

    ASSERT_TRUE(QFile::copy(QStringLiteral(FENNICK_STUB), FennickLibraryPath()));
    EXPECT_EQ(call(QStringLiteral("zhang")), 0);
    // The stub fails for user "fail" with -3. Each call appends one '|'-separated line to the
    // stub's log, whether it succeeds or fails.
    EXPECT_EQ(call(QStringLiteral("fail")), -3);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("zhang|1|zhang||Quillon|PC7|0|0|||none\nfail|1|fail||Quillon|PC7|0|0|||none\n"));

    // A library without the function, and a file that is no library.
    QFile::remove(FennickLibraryPath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(QORSERVEREMU_EXTENSION), FennickLibraryPath()));
    EXPECT_EQ(call(QStringLiteral("zhang")), -2);
    QFile::remove(FennickLibraryPath());
    QFile junk(FennickLibraryPath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a library");
    junk.close();
    // A file that cannot be loaded as a library gives -3, unlike the missing library or function
    // (-2).
    EXPECT_EQ(call(QStringLiteral("zhang")), -3);
    paths::setProgramDir(QString());
}

TEST_P(CertificateLoginTest, ServerSetupWindow)
{
    TFrmServerSetup setup(QStringList{QStringLiteral("x")});
    EXPECT_FALSE(setup.refused());
    // The defaults are server ".", no database, service user admin and a hidden password field.
    EXPECT_EQ(setup.ComboServerName->text(), QStringLiteral("."));
    EXPECT_EQ(setup.ComboDataBaseName->currentText(), QString());   // no ConstDatabase, no Database Name
    EXPECT_EQ(setup.ComboUserName->currentText(), QStringLiteral("admin"));
    EXPECT_FALSE(setup.EditPassword->isVisible());

    refuseConnections = true;
    setup.ComboServerName->setText(QStringLiteral("localhost"));
    setup.ComboDataBaseName->setEditText(QStringLiteral(" qordb "));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("不能连接到数据库，提示信息如下：\r\n服务器不存在"));
    QTest::mouseClick(setup.BtnOK, Qt::LeftButton);
    // A failed connection test leaves ConstServer unchanged.
    EXPECT_EQ(ReadLoginKey(QStringLiteral("ConstServer")), QStringLiteral("."));

    refuseConnections = false;
    QTest::mouseClick(setup.BtnOK, Qt::LeftButton);
    // On success, "localhost" is stored as the computer name. The database is stored trimmed,
    // although the connection string used the text as typed, in quotes.
    EXPECT_EQ(ReadLoginKey(QStringLiteral("ConstServer")), GetComputerNameText());
    EXPECT_EQ(ReadLoginKey(QStringLiteral("ConstDatabase")), QStringLiteral("qordb"));
    EXPECT_TRUE(strings.last().contains(QStringLiteral("User ID=admin;Initial Catalog=\" qordb \";")));

    TFrmServerSetup again(QStringList{QStringLiteral("x")});
    // A new window reads the stored database back.
    EXPECT_EQ(again.ComboDataBaseName->currentText(), QStringLiteral("qordb"));
    again.show();
    again.grab().save(testsupport::artefactDir() + QStringLiteral("/server_setup.png"));
}

// The parameter picks the connection mode of the posing server: false Direct, true Odbc.
INSTANTIATE_TEST_SUITE_P(DirectAndOdbc, CertificateLoginTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Odbc" : "Direct"; });
