// The certificate login, module rights, the operator's password check and
// the system log of the login component.  Every statement runs on the login
// connection with its values bound.

#include "dblib/qorlogindlg.h"

#include "dblib/fennick.h"
#include "dblib/loginsettings.h"
#include "dblib/qorconnect.h"
#include "dblib/serversetup.h"
#include "dblib/signingdevice.h"

#include "ado/connection.h"
#include "ado/field.h"
#include "ini/inifile.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <stdexcept>

namespace dblib {

namespace {

const QString kInfo = QStringLiteral("信息");
const QString kHint = QStringLiteral("提示");
// Base name of the per-login temporary table; CreateUserTempTable puts "#" before it.
const QString kCaTempTable = QStringLiteral("CaTempTable");

void info(const QString &text, const QString &caption = kInfo)
{
    ui::prompter().message(text, caption, ui::Icon::Information);
}

QString programFileName()
{
    // Only the file name, without directory, serves as the module name in rights checks and as the
    // program in audit records.
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

bool loginConnected()
{
    // A null or closed login connection both count as not connected; the helpers below that query
    // assume a connection is present.
    return LoginADOConnection && LoginADOConnection->isOpen();
}

ado::Recordset loginQuery(const QString &sql, const ado::Params &params = {})
{
    // Sets the login connection's command timeout to 6000 before every query made through this
    // helper.
    LoginADOConnection->setCommandTimeout(6000);
    return LoginADOConnection->query(sql, params);
}

// A role with bit 0, 1 or 2 is privileged.
bool privilegedRole(int role)
{
    // Example: role 5 has bit 0 set and is privileged; role 8 has (8 & 7) = 0 and is not; a
    // negative role never is.
    return role >= 0 && (role & 0x7) != 0;
}

// The res column of a rights statement is 1.
bool rightsStatementGrants(const QString &sql, const ado::Params &params)
{
    ado::Recordset rs = loginQuery(sql, params);
    // An empty result or a res other than 1 both mean no right.
    return !rs.isEmpty() && rs.value(QStringLiteral("res")).toInt() == 1;
}

bool CheckUserModuleRight(const QString &User, const QString &Program, int &Role)
{
    // Role is reset to 0 because the user check reads no role; callers always get a defined value.
    Role = 0;
    try {
        // Granted when the user has Operight 'Y' on at least one module belonging to the
        // application Program.
        return rightsStatementGrants(
            QStringLiteral("select case when exists(     select username,ModuleName from QORST_MODULES_USERS     "
                           "where  username =? and Operight ='Y' and ModuleName in (select objname from "
                           "qorst_MODULES where Appname= ?)) then 1 else 0 end as res"),
            {User, Program});
    } catch (const std::exception &e) {
        // A failed query is shown to the user and treated as no right, never rethrown.
        info(QStringLiteral("获取用户信息失败：\r\n") + QorErrorText(e));
        return false;
    }
}

bool CheckCertificateRoleRight(const QString &ID, const QString &Program, int &Role)
{
    try {
        // An unknown certificate ends the check with a message and leaves Role unchanged.
        ado::Recordset rs = loginQuery(QStringLiteral("select CARole from QORST_CAuser where CAid=? "), {ID});
        if (rs.isEmpty()) {
            info(QStringLiteral("无法找到该CA证书信息。"));
            return false;
        }
        Role = rs.value(0).toInt();
        // The test is bitwise: with Role 6 a module whose CARole is 4 shares bit 2, so (4 & 6) = 4
        // > 0 and the right is granted.
        return rightsStatementGrants(
            QStringLiteral("select case when exists(     select AppName,CARole from QORST_MODULES     "
                           "where AppName=? and (CARole & ?)>0) then 1 else 0 end as res"),
            {Program, Role});
    } catch (const std::exception &e) {
        info(QStringLiteral("获取CA证书角色信息失败：\r\n") + QorErrorText(e));
        return false;
    }
}

bool CheckCertificateUserRight(const QString &ID, const QString &Program, int &Role)
{
    try {
        ado::Recordset role = loginQuery(QStringLiteral("select CARole from QORST_CAuser where CAid=? "), {ID});
        // A certificate without a row leaves Role unchanged and the check goes on, since the grant
        // depends only on users linked through CAid.
        if (!role.isEmpty())
            Role = role.value(0).toInt();
        return rightsStatementGrants(
            QStringLiteral("select case when exists(     select username,ModuleName from QORST_MODULES_USERS    "
                           "where Operight ='Y'       and ModuleName in(        select objname from QORST_MODULES "
                           "where Appname =?)      and username in (        select username from QORST_CAuser "
                           "where CAid=? )) then 1 else 0 end as res"),
            {Program, ID});
    } catch (const std::exception &e) {
        info(QStringLiteral("获取CA证书信息失败：\r\n") + QorErrorText(e));
        return false;
    }
}

bool ReadCertificateConfig(TQorConnection *Connection, TCAConfigInfo &Info)
{
    try {
        // With no connection or no configuration table the result is true with Info left as the
        // caller passed it.
        if (!Connection || !Connection->TableExists(QStringLiteral("qorst_CAIDconfig")))
            return true;
        ado::Recordset rs = Connection->GetADOConnection()->query(QStringLiteral("select * from qorst_CAIDconfig"));
        // Only the first row of the configuration is read.
        if (!rs.isEmpty()) {
            Info.section = rs.value(QStringLiteral("section")).toString();
            Info.name = rs.value(QStringLiteral("name")).toString();
            Info.user_section = rs.value(QStringLiteral("user_section")).toString();
            Info.user_name = rs.value(QStringLiteral("user_name")).toString();
        }
        return true;
    } catch (const std::exception &e) {
        info(QStringLiteral("获取CA证书配置信息失败：\r\n") + QorErrorText(e));
        return false;
    }
}

QString certificateField(TSigningDevice &device, const QString &section, const QString &name)
{
    // For the subject-information section the trimmed name is an item number for SubjectItem
    // (non-numeric text converts to 0); any other section passes the name to CertificateItem with
    // index 0.
    if (section.trimmed() == QStringLiteral("主题信息"))
        return device.SubjectItem(name.trimmed().toInt());
    return device.CertificateItem(name, 0);
}

// Reads the certificate ID and its user as the configuration names them.
bool ReadCertificate(TSigningDevice *Control, QString &ID, QString &User, bool Reopen,
                     TQorConnection *Connection)
{
    // Owns a connection built only when the caller gave none; it is freed on every return.
    std::unique_ptr<TQorConnection> temporary;
    if (!Connection && loginConnected()) {
        try {
            // A failure to build it leaves Connection null, so the configuration read succeeds
            // with default fields.
            temporary = CreateQorConnection(*LoginADOConnection);
        } catch (const std::exception &) {
        }
        Connection = temporary.get();
    }
    TCAConfigInfo config;
    // A configuration failure returns before the device is touched.
    if (!ReadCertificateConfig(Connection, config))
        return false;
    if (!Control)
        return false;
    try {
        if (Reopen)
            Control->Close();
        // A count of zero or less ends the read with the device's failure text, or a generic
        // message when that is empty.
        if (Control->CertificateCount() <= 0) {
            const QString failure = Control->FailureText();
            info(failure.isEmpty() ? QStringLiteral("登录CA证书失败。") : failure);
            return false;
        }
        ID = certificateField(*Control, config.section, config.name);
        User = certificateField(*Control, config.user_section, config.user_name);
        return true;
    } catch (const SigningDeviceError &e) {
        info(QStringLiteral("获取CA证书信息失败：\r\n") + e.message());
    } catch (const std::exception &e) {
        info(QStringLiteral("获取CA证书信息失败：\r\n") + QorErrorText(e));
    }
    return false;
}

} // namespace

QString ScramblePassword(const QString &Key, const QString &Text)
{
    // Empty text gives empty output even with an empty key; only non-empty text needs a key.
    if (Text.isEmpty())
        return QString();
    if (Key.isEmpty())
        throw std::invalid_argument("ScramblePassword: empty key");
    QString result(Text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < Text.size(); ++i) {
        // Key characters start at index 1 and wrap: with key "ab", character 0 uses 'b' (98 % 10 =
        // 8), so 'x' (120) becomes 120 ^ 8 = 112, 'p'. XOR makes a second pass with the same key
        // restore the text.
        const QChar key = Key.at((i + 1) % Key.size());
        result[i] = QChar(char16_t(Text.at(i).unicode() ^ (key.unicode() % 10)));
    }
    return result;
}

bool CheckModuleRight(const QString &ID, const QString &Program, bool ByUser, int &Role)
{
    // Without a login connection the answer is no, with Role untouched.
    if (!loginConnected())
        return false;
    if (ByUser)
        return CheckUserModuleRight(ID, Program, Role);
    // Certificates are tried by role first, then by the users linked to them; both checks may
    // write Role.
    if (CheckCertificateRoleRight(ID, Program, Role))
        return true;
    return CheckCertificateUserRight(ID, Program, Role);
}

// ---------------------------------------------------------------- component

TSigningDevice *TQORLoginDlg::GetSigningControl()
{
    // The previous device is closed before it is replaced and freed.
    if (m_signing)
        m_signing->Close();
    m_signing = CreateSigningDevice();
    return m_signing.get();
}

void TQORLoginDlg::PrepareCertificate()
{
    // Runs only in certificate mode and only once: a count of -1 marks a device not yet prepared.
    if (CheckMode != lcCA || FCertificateCount != -1)
        return;
    TSigningDevice *device = m_signing ? m_signing.get() : GetSigningControl();
    ini::IniFile &plurm = GetPlurmIniFile();
    // The kind read from PLURM.INI is given to the device and the device's own value is written
    // back, so the key exists after the first preparation.
    device->SetTokenKind(plurm.readInteger(QStringLiteral("LOGIN"), QStringLiteral("CAUseFileToken"), 0));
    if (!plurm.writeInteger(QStringLiteral("LOGIN"), QStringLiteral("CAUseFileToken"), device->TokenKind()))
        TellLoginSettingsNotSaved();
    // A negative count ends the login here, and because it stays negative CertificateLogin fails
    // as well.
    FCertificateCount = device->CertificateCount();
    if (FCertificateCount < 0)
        LoginFailed(device->FailureText());
}

QString TQORLoginDlg::GetCertificateID(TQorConnection *Connection)
{
    // Cleared first so a failed read returns empty; FCertificateUser keeps the value of the last
    // successful read.
    FCertificateID.clear();
    QString id;
    QString user;
    if (ReadCertificate(m_signing.get(), id, user, false, Connection)) {
        FCertificateID = id;
        FCertificateUser = user;
    }
    return FCertificateID;
}

QString TQORLoginDlg::GetLoginUserName() const
{
    // In certificate mode the certificate ID stands for the user in logs and the temporary table.
    return CheckMode == lcCA ? FCertificateID : GetUserName();
}

void TQORLoginDlg::LoginFailed(const QString &Message)
{
    if (!Message.trimmed().isEmpty())
        info(Message);
    if (m_signing)
        m_signing->Close();
    // With HaltWhenCancel a failed login also terminates.
    if (HaltWhenCancel)
        Terminate();
}

bool TQORLoginDlg::ConnectSilently(const QString &Server, const QString &Database,
                                   const QString &Password, const QString &User)
{
    ui::WaitCursor wait;
    TFormQORLogin *form = GetLoginForm();
    form->ComboServerName->setEditText(Server);
    form->ComboDataBaseName->setEditText(Database);
    form->ComboUserName->setEditText(User);
    form->EditPassword->setText(Password);
    // The form's fields are filled first because TryConnect reads them; its flag is true in
    // database-login mode.
    return form->TryConnect(CheckMode == lcDB);
}

bool TQORLoginDlg::ShowServerSetup()
{
    TFrmServerSetup setup;
    return setup.exec() == QDialog::Accepted;
}

bool TQORLoginDlg::GetCertificateAccount(QString &Server, QString &Database, QString &IP,
                                         QString &Password, QString &User)
{
    // Begins with the service account, which is needed to read the certificate tables.
    User = ServiceAccountName();
    Password = ReadServicePassword();
    Server = GetLoginSetting(QStringLiteral("ConstServer"));
    Database = GetLoginSetting(QStringLiteral("ConstDatabase"));
    // When the first connect fails, the server setup is offered once; after it is accepted the
    // settings are re-read and the connect is tried once more.
    if (!ConnectSilently(Server, Database, Password, User)) {
        if (!ShowServerSetup())
            return false;
        Server = GetLoginSetting(QStringLiteral("ConstServer"));
        Database = GetLoginSetting(QStringLiteral("ConstDatabase"));
        if (!ConnectSilently(Server, Database, Password, User))
            return false;
    }
    try {
        std::unique_ptr<TQorConnection> connection = CreateQorConnection(*LoginADOConnection);
        if (!connection)
            return false;
        // The ID is read with the configuration of this connection; it is empty when the read
        // fails, and the lookups below then find nothing.
        const QString id = GetCertificateID(connection.get());
        if (!connection->TableExists(QStringLiteral("qorst_CAUser"))
            || !connection->TableExists(QStringLiteral("qorst_users")))
            return false;
        ado::Recordset account = loginQuery(
            QStringLiteral("select a.*,b.* from qorst_users a,QORST_CAuser b where a.username=b.username and b.CAID=?"),
            {id});
        if (!account.isEmpty()) {
            User = account.value(QStringLiteral("username")).toString().trimmed();
            // The stored password is run through ScramblePassword keyed by the trimmed user name,
            // which reverses the same scrambling.
            Password = ScramblePassword(User, account.value(QStringLiteral("password")).toString());
            if (CAMode == CAWM)
                IP = account.value(QStringLiteral("ipaddress")).toString();
            return true;
        }
        ado::Recordset certificate =
            loginQuery(QStringLiteral("select b.* from QORST_CAuser b where  b.CAID=?"), {id});
        // A certificate with no user account still logs in as the service account when its role is
        // privileged.
        if (!certificate.isEmpty() && privilegedRole(certificate.value(QStringLiteral("CaRole")).toInt())) {
            User = ServiceAccountName();
            Password = ReadServicePassword();
            return true;
        }
    } catch (const std::exception &) {
    }
    // Any exception or an unmatched certificate ends with false.
    return false;
}

bool TQORLoginDlg::IsUserChecked(const QString &User)
{
    // The service account passes without a lookup.
    if (User.compare(ServiceAccountName(), Qt::CaseInsensitive) == 0)
        return true;
    try {
        ado::Recordset rs =
            loginQuery(QStringLiteral("select checked from dbo.QORST_CAuser where username=?"), {User});
        // Exactly one row with a non-zero checked value is required; none or several refuse.
        return rs.recordCount() == 1 && rs.value(0).toInt() != 0;
    } catch (const std::exception &) {
        return false;
    }
}

void TQORLoginDlg::CreateUserTempTable(const QString &Name)
{
    // The table's name comes from FCaTempTable; Name is only the value inserted into it.
    const QString table = QLatin1Char('#') + FCaTempTable;
    try {
        QorCheckName(table, true);
        LoginADOConnection->setCommandTimeout(6000);
        // Any existing table of that name is dropped before it is created, so a repeated login
        // starts with one row.
        LoginADOConnection->execute(QStringLiteral("IF (object_id('tempdb..") + table
                                    + QStringLiteral("') IS not Null) drop table ") + table);
        LoginADOConnection->execute(QStringLiteral("create table ") + table
                                    + QStringLiteral(" (UserName varchar(50) ) "));
        LoginADOConnection->execute(QStringLiteral(" insert into ") + table + QStringLiteral(" values(?)"),
                                    {Name});
    } catch (const std::exception &) {
        // Any failure clears FCaTempTable, leaving it empty after a failed attempt.
        FCaTempTable.clear();
    }
}

bool TQORLoginDlg::CheckFreeSpace(int Megabytes)
{
    // Below 500 MB the login is refused; from 500 to 1023 MB a warning is shown and it goes on:
    // 800 warns and returns true, 1024 passes silently.
    if (Megabytes < 500) {
        info(QStringLiteral("目前数据库服务器空间是[%1]MB,系统不能正常运行，请及时清理空间").arg(Megabytes), kHint);
        return false;
    }
    if (Megabytes < 1024)
        info(QStringLiteral("目前数据库服务器空间是[%1]MB,请及时清理空间").arg(Megabytes), kHint);
    return true;
}

bool TQORLoginDlg::CheckDiskSpace()
{
    try {
        ado::Recordset files = loginQuery(QStringLiteral("select filename from  sysfiles"));
        if (files.isEmpty())
            return true;
        // The drive is the first character of the first database file's path.
        const QString drive = files.value(0).toString().trimmed().left(1);
        // Each row gives a drive letter and, in its second column, the free space taken as
        // megabytes.
        ado::Recordset drives = loginQuery(QStringLiteral("EXECUTE master.dbo.xp_fixeddrives"));
        for (drives.first(); !drives.eof(); drives.next())
            if (drives.value(0).toString().trimmed().compare(drive, Qt::CaseInsensitive) == 0)
                return CheckFreeSpace(drives.value(1).toInt());
    } catch (const std::exception &) {
    }
    // A failed query or no matching drive passes, so the disk check never blocks because it could
    // not run.
    return true;
}

bool TQORLoginDlg::CheckIPAndDisk(const QString &User, const QString &StoredIP)
{
    // The IP and disk checks apply only in CAWM mode.
    if (CAMode != CAWM)
        return true;
    const QString local = GetLocalIPAddress().trimmed();
    // A computer without a non-loopback address passes without either check.
    if (local.isEmpty())
        return true;
    const QString stored = StoredIP.trimmed();
    // A stored address other than this computer's ends the program.
    if (!stored.isEmpty() && stored != local) {
        info(QStringLiteral("帐号和IP地址不一致，不能登录。"));
        Terminate();
        return false;
    }
    // On the first login the current address is stored for the account; a failed update is
    // ignored.
    if (stored.isEmpty()) {
        try {
            LoginADOConnection->execute(
                QStringLiteral("update QORST_CAuser set ipaddress=? where username=?  "), {local, User});
        } catch (const std::exception &) {
        }
    }
    if (!CheckDiskSpace()) {
        Terminate();
        return false;
    }
    return true;
}

bool TQORLoginDlg::CertificateLogin()
{
    // The device is prepared on demand when the dialog has not done it.
    if (FCertificateCount == -1)
        PrepareCertificate();
    QString server, database, ip, password, user;
    if (FCertificateCount < 0 || !GetCertificateAccount(server, database, ip, password, user)) {
        LoginFailed(QString());
        return false;
    }
    if (CAMode == CAWM && !IsUserChecked(user)) {
        LoginFailed(QStringLiteral("您没有权限访问该功能模块！"));
        return false;
    }
    if (!ConnectSilently(server, database, password, user)) {
        LoginFailed(QStringLiteral("无法连接数据库服务器，请使用服务器设置工具进行配置。"));
        return false;
    }
    if (!CheckRole()) {
        LoginFailed(QString());
        return false;
    }
    // CurrentLoginDlg is set before the log is written so GetLoginSetting can use this dialog's
    // names, and FCaTempTable is set before CreateUserTempTable, which reads it.
    CurrentLoginDlg = this;
    ShowStartImage();
    WriteLoginLog(1);
    FCaTempTable = kCaTempTable;
    CreateUserTempTable(GetLoginUserName());
    // The result of the login is now that of the IP and disk check.
    return CheckIPAndDisk(user, ip);
}

bool TQORLoginDlg::CheckRole()
{
    // In CAWM mode the role is read once from the certificate's carole, when exactly one row
    // matches.
    if (CAMode == CAWM && FLoginRole == -1 && loginConnected()) {
        try {
            ado::Recordset rs =
                loginQuery(QStringLiteral("select carole from QORST_CAuser where caid=?"), {FCertificateID});
            if (rs.recordCount() == 1)
                FLoginRole = rs.value(0).toInt();
        } catch (const std::exception &) {
        }
    }
    // With role checking off every login passes here.
    if (!FCheckRole)
        return true;
    const QString program = programFileName();
    QString id;
    if (CheckMode == lcCA) {
        id = FCertificateID;
        // A privileged role in CAWM mode skips the module-rights lookup.
        if (CAMode == CAWM && privilegedRole(FLoginRole))
            return true;
    } else {
        id = GetUserName();
    }
    int role = -1;
    // The rights are looked up by user name in database-login mode, otherwise by certificate ID.
    if (CheckModuleRight(id, program, CheckMode == lcDB, role)) {
        FLoginRole = role;
        return true;
    }
    // A refusal resets the cached role, tells the user and records the refusal in the system log
    // with type and result 0.
    FLoginRole = -1;
    info(QStringLiteral("您没有权限使用模块[") + program + QStringLiteral("],如确需使用，请联系管理员。"), kHint);
    WriteSystemLog(0, QStringLiteral("登录"), 0);
    return false;
}

int TQORLoginDlg::GetUserRole()
{
    // The role is computed on first request; after a refusal it stays -1 and is recomputed on each
    // call.
    if (FLoginRole == -1)
        CheckRole();
    return FLoginRole;
}

bool TQORLoginDlg::HasRoleBit(int Bit, int Role)
{
    const int role = Role == -1 ? GetUserRole() : Role;
    // Bits 0 to 30 only; with role 5, bit 2 gives (5 & 4) != 0 and is true, bit 1 gives false.
    return role >= 0 && Bit >= 0 && Bit < 31 && (role & (1 << Bit)) != 0;
}

bool TQORLoginDlg::CheckPassword(const QString &Password)
{
    const QString user = GetUserName();
    if (user.isEmpty() || !loginConnected())
        return false;
    // COALESCE in place of SQL Server's ISNULL: the same result there, and
    // the statement stays portable.
    try {
        ado::Recordset rs;
        // The user is compared in upper case, so "admin" in any case is checked against a separate
        // table by the hex MD5 of the password, matching any row; other users by their scrambled
        // password.
        if (user.toUpper() != QLatin1String("ADMIN")) {
            rs = loginQuery(QStringLiteral("select * from qorst_users where username=? and coalesce(password,'')=? "),
                            {user, ScramblePassword(user, Password)});
        } else {
            const QString digest = QString::fromLatin1(
                QCryptographicHash::hash(Password.toUtf8(), QCryptographicHash::Md5).toHex());
            rs = loginQuery(QStringLiteral("select * from qorst_CASepGrantUser where coalesce(password,'')=? "),
                            {digest});
        }
        return !rs.isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

void TQORLoginDlg::WriteLoginLog(int Kind)
{
    // Nothing is written unless NeedLog is set.
    if (!NeedLog)
        return;
    // The login name goes in both as the user and as the card number; the library's return code is
    // not checked.
    CallInsertLogRec(LoginADOConnection, GetLoginUserName(), Kind, GetLoginUserName(), QString(),
                     programFileName(), GetComputerNameText(), 0, 0, QString(), QString());
}

void TQORLoginDlg::WriteSystemLog(int OperaType, const QString &LogContent, int OpResult,
                                  const QString &FileName)
{
    if (!loginConnected())
        return;
    try {
        // The always-false condition yields an empty result with the table's columns, which gives
        // the row to append.
        ado::Recordset rs = loginQuery(QStringLiteral("select * from QORST_USERSYSTEMLOGRec where 0<>0"));
        rs.append();
        rs.setValue(QStringLiteral("username"), GetUserName());
        rs.setValue(QStringLiteral("operatype"), OperaType);
        // The time is stored as text in the form yyyy-MM-dd hh:mm:ss.
        rs.setValue(QStringLiteral("operatime"),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        rs.setValue(QStringLiteral("ipaddress"), GetLocalIPAddress());
        rs.setValue(QStringLiteral("logcontent"), LogContent);
        rs.setValue(QStringLiteral("cardno"), GetLoginUserName());
        const QString title = ApplicationTitle().isEmpty() ? QCoreApplication::applicationName()
                                                           : ApplicationTitle();
        rs.setValue(QStringLiteral("operappname"), title);
        rs.setValue(QStringLiteral("opresult"), OpResult);
        if (!FileName.isEmpty()) {
            QFile file(FileName);
            // A file that cannot be opened leaves TEXTCONTEXT unset and the row is still posted.
            if (file.open(QIODevice::ReadOnly))
                rs.setValue(QStringLiteral("TEXTCONTEXT"), file.readAll());
        }
        // Errors while posting are swallowed, so writing the log never interrupts the caller.
        rs.post();
    } catch (const std::exception &) {
    }
}

} // namespace dblib
