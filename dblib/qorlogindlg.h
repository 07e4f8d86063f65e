#pragma once

// The login window, the login connection and the password scrambling and
// permission checks of a login.

#include <QComboBox>
#include <QDialog>
#include <QObject>
#include <QPointer>

#include "ui/formstartimage.h"
#include <QStringList>

#include <functional>
#include <memory>

class QFrame;
class QLineEdit;
class QPushButton;

namespace ado { class Connection; }

namespace dblib {

class TQORLoginDlg;
class TQorConnection;
class TSigningDevice;

// The login's password scrambling: each character XOR the key character
// after it (mod 10); applying it twice restores the text.  An empty key
// raises std::invalid_argument; an empty text gives an empty result.
QString ScramblePassword(const QString &Key, const QString &Text);

// Whether ID may run Program: by user name (ByUser) or by certificate ID;
// Role receives the certificate's role.  Runs on the login connection;
// false without one.
bool CheckModuleRight(const QString &ID, const QString &Program, bool ByUser, int &Role);

// The certificate fields that give the certificate ID and its user.
struct TCAConfigInfo {
    QString section, name, user_section, user_name;
};

enum TloginCheckMode { lcDB, lcCA };
enum TLoginCAMode { NoCA, CAWM, CAVB };

// The login connection once a login succeeded (owned by the login window,
// alive for the rest of the run); none before.
extern ado::Connection *LoginADOConnection;
// The login component that last logged in successfully; none before.
extern QPointer<TQORLoginDlg> CurrentLoginDlg;

// Opens a connection from a connection string; raises ado::Error on failure.
// Injectable so tests can log in without a server.
using ConnectionOpener =
    std::function<void(ado::Connection &connection, const QString &connectionString)>;

// The two connection-string patterns of every server connection.  A value
// that would change the string's meaning (a ";" or a leading quote) is
// enclosed in double quotes; other values appear exactly as typed.
QString BuildSqlServerConnectionString(const QString &Provider, const QString &Password,
                                       const QString &User, const QString &Database,
                                       const QString &Server);
QString BuildConnectionString(const QString &Provider, const QString &Password,
                              const QString &User, const QString &Server);
QString ConnectionStringValue(const QString &value);

// The application title set by the login component (the program's file
// name before its first "."), empty until then.
QString ApplicationTitle();

// An editable combo box that announces its list is about to drop down.
class TDropDownComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
signals:
    void dropDown();
};

// The login window: server, database, user name and password.
class TFormQORLogin : public QDialog
{
    Q_OBJECT
public:
    explicit TFormQORLogin(QWidget *parent = nullptr);
    ~TFormQORLogin() override;

    ado::Connection &connection() { return *m_connection; }
    bool loginMasterDb() const { return m_loginMasterDb; }
    void SetLoginMasterDb(bool Flag);

    // Connects under the hourglass cursor.  False after an error (shown when
    // ShowErrors, focus on the password) or when the connection stayed closed.
    bool TryConnect(bool ShowErrors);
    // Builds the connection string, opens the login connection and, once it
    // is open, remembers the names; errors raise.
    void Connect();
    QString BuildSqlServerConnectionString() const;
    QString BuildConnectionString() const;

    void setConnectionOpener(ConnectionOpener opener) { m_opener = std::move(opener); }
    // Opens the login connection with a whole connection string (through the
    // opener); errors raise.
    void OpenConnectionString(const QString &connectionString);
    // The opener every login window starts with (default: open the connection).
    static void setDefaultConnectionOpener(ConnectionOpener opener);
    static ConnectionOpener defaultConnectionOpener();

    // Gradient colours of the "Rz" look.
    void applyRzStyle();

    QFrame *RzPanelMain = nullptr;
    QFrame *RzPanelBottom = nullptr;
    TDropDownComboBox *ComboServerName = nullptr;
    TDropDownComboBox *ComboDataBaseName = nullptr;
    TDropDownComboBox *ComboUserName = nullptr;
    QLineEdit *EditPassword = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
    QPushButton *ButtonHelp = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void ComboServerNameDropDown();
    void ComboDataBaseNameDropDown();
    void ComboUserNameDropDown();
    void BtnOKClick();
    void BtnCancelClick();
    void ButtonHelpClick();

    std::unique_ptr<ado::Connection> m_connection;
    ConnectionOpener m_opener;
    bool m_loginMasterDb = false;
};

// The non-visual login component.  The program's component logs in only
// when asked (LoginLater).  It also logs in by certificate (CheckMode
// lcCA), checks module rights and writes the system and audit logs.
class TQORLoginDlg : public QObject
{
    Q_OBJECT
public:
    explicit TQORLoginDlg(QObject *parent = nullptr);
    ~TQORLoginDlg() override;

    // Published properties.
    bool HaltWhenCancel = true;
    bool LoginLater = false;
    bool LoginMasterDb = false;
    bool StartImageShow = false;
    QString StartImageName;
    bool UseRzStyle = false;
    TloginCheckMode CheckMode = lcDB;
    bool NeedLog = false;
    TLoginCAMode CAMode = NoCA;
    // Always "2007.0.0.1"; cannot be changed.
    static QString Version() { return QStringLiteral("2007.0.0.1"); }
    // Read as 0 and writes ignored unless CheckMode is lcCA.
    int CAUseFileToken() const { return CheckMode == lcCA ? FCAUseFileToken : 0; }
    void SetCAUseFileToken(int value);
    // Whether the module rights are checked after the login.
    bool GetCheckRole() const { return FCheckRole; }
    void SetCheckRole(bool value) { FCheckRole = value; }

    bool Login();
    TFormQORLogin *GetLoginForm();
    // The login window's connection; none before the window exists.
    ado::Connection *GetConnection() const;
    QString GetServerName() const;
    QString GetDatabaseName() const;
    QString GetUserName() const;
    int ShowLoginForm();
    void ShowStartImage();
    ui::TFormStartImage *startImage() const { return m_startImage; }
    // Ends the process with exit code 0.
    void Terminate();
    // Run once the component's settings are in place (the main window's
    // creation).  `arguments` are the command-line parameters without the
    // program itself.
    void AfterLoad(const QStringList &arguments);
    void AfterLoad();

    // ---- certificate login, module rights and the system log ----
    // The certificate branch of Login.
    bool CertificateLogin();
    // Reads the certificate count once (lcCA only), with the token kind of
    // PLURM.INI [LOGIN] CAUseFileToken.
    void PrepareCertificate();
    // Frees the signing device and creates a new one.
    TSigningDevice *GetSigningControl();
    TSigningDevice *signingControl() const { return m_signing.get(); }
    QString GetCertificateID(TQorConnection *Connection);
    // lcCA: the certificate ID; lcDB: the user name typed in the window.
    QString GetLoginUserName() const;
    // Module rights after the login; true when passed or not checked.
    bool CheckRole();
    // The login role, from the rights check while it is not known (-1).
    int GetUserRole();
    bool HasRoleBit(int Bit, int Role = -1);
    // The operator's password against the login's account.
    bool CheckPassword(const QString &Password);
    void WriteLoginLog(int Kind);
    void WriteSystemLog(int OperaType, const QString &LogContent, int OpResult,
                        const QString &FileName = QString());
    void LoginFailed(const QString &Message);
    bool ConnectSilently(const QString &Server, const QString &Database, const QString &Password,
                         const QString &User);
    // The account a certificate logs in with; false when there is none.
    bool GetCertificateAccount(QString &Server, QString &Database, QString &IP, QString &Password,
                               QString &User);
    bool IsUserChecked(const QString &User);
    void CreateUserTempTable(const QString &Name);
    bool CheckIPAndDisk(const QString &User, const QString &StoredIP);
    bool CheckDiskSpace();
    // Free space of the database drive: below 500 MB stops, below 1024 MB
    // warns (the messages shown here).
    bool CheckFreeSpace(int Megabytes);
    // The server setup window, modal; true after OK.
    bool ShowServerSetup();

    // The role the login determined (-1 = not known yet).
    void setLoginRole(int role) { FLoginRole = role; }
    QString certificateID() const { return FCertificateID; }
    QString certificateUser() const { return FCertificateUser; }
    int certificateCount() const { return FCertificateCount; }

    // What Terminate does after freeing the component (default: exit(0)).
    static void setTerminateHandler(std::function<void()> handler);

    QString caTempTableName() const { return FCaTempTable; }
    void setCaTempTableName(const QString &name) { FCaTempTable = name; }

private:
    std::unique_ptr<TSigningDevice> m_signing;
    QPointer<TFormQORLogin> m_form;
    QPointer<ui::TFormStartImage> m_startImage;
    QString FCaTempTable;
    QString FCertificateID;
    QString FCertificateUser;
    int FLoginRole = -1;
    int FCertificateCount = -1;
    int FCAUseFileToken = 0;
    bool FCheckRole = false;
};

} // namespace dblib
