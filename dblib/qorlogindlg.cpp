// The login window: password and certificate logins, their checks and the
// login connection.

#include "dblib/qorlogindlg.h"

#include "ui/formstartimage.h"
#include "ui/htmlhelp.h"
#include "dblib/loginsettings.h"
#include "dblib/signingdevice.h"

#include "ado/connection.h"
#include "text/commatext.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace dblib {

// Set by Connect and by the command-line path of AfterLoad to the login window's own connection.
// The window's destructor clears it only when it still points at that window's connection, so it
// never outlives the connection it names.
ado::Connection *LoginADOConnection = nullptr;
QPointer<TQORLoginDlg> CurrentLoginDlg;

namespace {

// Written only by AfterLoad and read through ApplicationTitle, so it stays empty until AfterLoad
// has run.
QString g_applicationTitle;

void openConnection(ado::Connection &connection, const QString &connectionString)
{
    connection.open(connectionString);
}

// A function-local static, so the opener exists before first use without static-initialisation
// order issues. Each login window copies it at construction, so setDefaultConnectionOpener affects
// only windows built afterwards. The server setup window instead reads it on every test.
ConnectionOpener &defaultOpener()
{
    static ConnectionOpener opener = openConnection;
    return opener;
}

// Shared by every component, and replaced through setTerminateHandler; by default it ends the
// process with exit code 0.
std::function<void()> &terminateHandler()
{
    static std::function<void()> handler = [] { std::exit(0); };
    return handler;
}

// Prefix of the error message TryConnect shows; the raised error's text is appended after the line
// break.
const QString kConnectError = QStringLiteral("不能连接到数据库，提示信息如下：\r\n");

} // namespace

QString ConnectionStringValue(const QString &value)
{
    // A value is quoted when it holds a ";", starts with a double quote, single quote or "{", or
    // has leading or trailing whitespace. Examples: a;b gives "a;b", " x" gives a quoted " x", and
    // say "hi" stays as typed because it neither starts with a quote nor holds a ";".
    const bool needsQuotes = value.contains(QLatin1Char(';'))
        || value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))
        || value.startsWith(QLatin1Char('{')) || value != value.trimmed();
    if (!needsQuotes)
        return value;
    QString quoted = value;
    // Inner double quotes are doubled before wrapping, so "q becomes """q" and the closing quote
    // still ends the value.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString BuildSqlServerConnectionString(const QString &Provider, const QString &Password,
                                       const QString &User, const QString &Database,
                                       const QString &Server)
{
    return QStringLiteral("Provider=%1;Password=%2;Persist Security Info=True;User ID=%3;"
                          "Initial Catalog=%4;Data Source=%5")
        .arg(ConnectionStringValue(Provider), ConnectionStringValue(Password),
             ConnectionStringValue(User), ConnectionStringValue(Database),
             ConnectionStringValue(Server));
}

QString BuildConnectionString(const QString &Provider, const QString &Password,
                              const QString &User, const QString &Server)
{
    return QStringLiteral("Provider=%1;Password=%2;Persist Security Info=True;User ID=%3;"
                          "Data Source=%4")
        .arg(ConnectionStringValue(Provider), ConnectionStringValue(Password),
             ConnectionStringValue(User), ConnectionStringValue(Server));
}

QString ApplicationTitle()
{
    return g_applicationTitle;
}

// ---------------------------------------------------------------- combo

void TDropDownComboBox::showPopup()
{
    // Emitted before the base popup opens, so connected slots can refill the list that is about to
    // be shown.
    emit dropDown();
    QComboBox::showPopup();
}

// ---------------------------------------------------------------- window

TFormQORLogin::TFormQORLogin(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
    , m_opener(defaultOpener())
{
    setObjectName(QStringLiteral("FormQORLogin"));
    setWindowTitle(QStringLiteral("数据库登录"));
    setFont(QFont(QStringLiteral("宋体"), 9));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 7, 7, 7);
    RzPanelMain = new QFrame(this);
    RzPanelMain->setObjectName(QStringLiteral("RzPanelMain"));
    RzPanelMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *grid = new QGridLayout(RzPanelMain);
    auto addRow = [&](int row, const QString &caption, QWidget *editor) {
        auto *label = new QLabel(caption, RzPanelMain);
        label->setBuddy(editor);
        grid->addWidget(label, row, 0);
        grid->addWidget(editor, row, 1);
    };
    auto makeCombo = [&](const char *name) {
        auto *combo = new TDropDownComboBox(RzPanelMain);
        combo->setObjectName(QLatin1String(name));
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    };
    ComboServerName = makeCombo("ComboServerName");
    ComboDataBaseName = makeCombo("ComboDataBaseName");
    ComboUserName = makeCombo("ComboUserName");
    EditPassword = new QLineEdit(RzPanelMain);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    addRow(0, QStringLiteral("服务器："), ComboServerName);
    addRow(1, QStringLiteral("数据库名："), ComboDataBaseName);
    addRow(2, QStringLiteral("用户名："), ComboUserName);
    addRow(3, QStringLiteral("口令："), EditPassword);
    layout->addWidget(RzPanelMain);

    RzPanelBottom = new QFrame(this);
    RzPanelBottom->setObjectName(QStringLiteral("RzPanelBottom"));
    auto *buttons = new QHBoxLayout(RzPanelBottom);
    buttons->setContentsMargins(0, 4, 0, 0);
    BtnOK = new QPushButton(QStringLiteral("确定"), RzPanelBottom);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("取消"), RzPanelBottom);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);
    ButtonHelp = new QPushButton(QStringLiteral("帮助"), RzPanelBottom);
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    ButtonHelp->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(ButtonHelp);
    layout->addWidget(RzPanelBottom);

    setTabOrder(ComboServerName, ComboDataBaseName);
    setTabOrder(ComboDataBaseName, ComboUserName);
    setTabOrder(ComboUserName, EditPassword);
    setTabOrder(EditPassword, BtnOK);
    // The panels' sizes plus the 7-pixel layout margin on each side: 318 + 14 by 165 + 14.
    resize(318 + 14, 165 + 14);

    connect(ComboServerName, &TDropDownComboBox::dropDown, this,
            &TFormQORLogin::ComboServerNameDropDown);
    connect(ComboDataBaseName, &TDropDownComboBox::dropDown, this,
            &TFormQORLogin::ComboDataBaseNameDropDown);
    connect(ComboUserName, &TDropDownComboBox::dropDown, this,
            &TFormQORLogin::ComboUserNameDropDown);
    connect(BtnOK, &QPushButton::clicked, this, &TFormQORLogin::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TFormQORLogin::BtnCancelClick);
    connect(ButtonHelp, &QPushButton::clicked, this, &TFormQORLogin::ButtonHelpClick);
    // Called last, because it fills the combo boxes created above and creates the connection the
    // other methods use.
    FormCreate();
}

TFormQORLogin::~TFormQORLogin()
{
    // The unique_ptr destroys the connection with the window, so the global is reset only if it
    // refers to this one.
    if (LoginADOConnection == m_connection.get())
        LoginADOConnection = nullptr;
}

void TFormQORLogin::setDefaultConnectionOpener(ConnectionOpener opener)
{
    // An empty function restores the built-in opener, so defaultOpener never holds a null
    // callable.
    defaultOpener() = opener ? std::move(opener) : ConnectionOpener(openConnection);
}

ConnectionOpener TFormQORLogin::defaultConnectionOpener()
{
    return defaultOpener();
}

void TFormQORLogin::FormCreate()
{
    // The window owns its connection from here on; connection() dereferences this pointer, so it
    // relies on FormCreate having run in the constructor.
    m_connection = std::make_unique<ado::Connection>();
    m_connection->setCommandTimeout(6000);
    m_connection->setConnectionTimeout(5);
    // The last names saved by Connect come back here. The password is not restored.
    ComboServerName->setEditText(GetLoginSetting(QStringLiteral("Server Name")));
    ComboUserName->setEditText(GetLoginSetting(QStringLiteral("User Name")));
    ComboDataBaseName->setEditText(GetLoginSetting(QStringLiteral("Database Name")));
}

void TFormQORLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormQORLogin::FormShow()
{
    // The password is cleared on every show, so a reused window never offers the previous
    // password.
    EditPassword->clear();
}

void TFormQORLogin::applyRzStyle()
{
    setStyleSheet(QStringLiteral(
        "TFormQORLogin { background-color: rgb(106, 163, 225); }"
        "QPushButton { background-color: rgb(226, 234, 245); }"
        "QFrame#RzPanelMain, QFrame#RzPanelBottom { background: qlineargradient(x1:0, y1:0, "
        "x2:0, y2:1, stop:0 rgb(132, 183, 234), stop:1 rgb(218, 232, 248)); }"));
}

namespace {

void fillFromRecent(QComboBox *combo, const QString &commaText)
{
    // clear() would also drop the typed text, so it is saved first and put back after the recent
    // names are loaded.
    const QString current = combo->currentText();
    combo->clear();
    combo->addItems(text::parseCommaText(commaText));
    combo->setEditText(current);
    combo->setFocus();
}

} // namespace

void TFormQORLogin::ComboServerNameDropDown()
{
    fillFromRecent(ComboServerName, GetRecentServers());
}

void TFormQORLogin::ComboDataBaseNameDropDown()
{
    fillFromRecent(ComboDataBaseName, GetRecentDatabases());
}

void TFormQORLogin::ComboUserNameDropDown()
{
    fillFromRecent(ComboUserName, GetRecentUsers());
}

void TFormQORLogin::SetLoginMasterDb(bool Flag)
{
    // Setting the same value again does nothing. A real change re-enables the database box and
    // reloads the saved database name, whichever way the flag went.
    if (m_loginMasterDb == Flag)
        return;
    m_loginMasterDb = Flag;
    ComboDataBaseName->setEnabled(true);
    ComboDataBaseName->setEditText(GetLoginSetting(QStringLiteral("Database Name")));
}

QString TFormQORLogin::BuildSqlServerConnectionString() const
{
    // With the master flag set, Initial Catalog is MASTER whatever the database box shows.
    return dblib::BuildSqlServerConnectionString(
        ReadLoginProvider(), EditPassword->text(), ComboUserName->currentText(),
        m_loginMasterDb ? QStringLiteral("MASTER") : ComboDataBaseName->currentText(),
        ComboServerName->currentText());
}

QString TFormQORLogin::BuildConnectionString() const
{
    return dblib::BuildConnectionString(ReadLoginProvider(), EditPassword->text(),
                                        ComboUserName->currentText(),
                                        ComboServerName->currentText());
}

void TFormQORLogin::OpenConnectionString(const QString &connectionString)
{
    // Closing first means the opener always receives a closed connection, even when the window is
    // reused.
    if (m_connection->isOpen())
        m_connection->close();
    m_opener(*m_connection, connectionString);
}

void TFormQORLogin::Connect()
{
    const QString provider = ReadLoginProvider();
    if (m_connection->isOpen())
        m_connection->close();
    // Only the SQL Server dialect names a database (Initial Catalog); other providers connect by
    // server alone.
    const QString connectionString = ado::dialectOfProvider(provider) == ado::Dialect::SqlServer
        ? BuildSqlServerConnectionString()
        : BuildConnectionString();
    m_opener(*m_connection, connectionString);
    // An opener may return without raising and leave the connection closed; then nothing is
    // published or saved.
    if (!m_connection->isOpen())
        return;
    LoginADOConnection = m_connection.get();
    const QString server = ComboServerName->currentText();
    const QString user = ComboUserName->currentText();
    const QString database = ComboDataBaseName->currentText();
    // The || chain stops at the first save that fails, so the later settings are skipped and the
    // user is told only once.
    if (!SetLoginSetting(QStringLiteral("Server Name"), server) || !SetLoginSetting(QStringLiteral("User Name"), user)
        || !SetLoginSetting(QStringLiteral("Database Name"), database) || !AddRecentDatabase(database)
        || !AddRecentServer(server) || !AddRecentUser(user))
        TellLoginSettingsNotSaved();
}

bool TFormQORLogin::TryConnect(bool ShowErrors)
{
    QString error;
    {
        // Scoped so the wait cursor is restored both on the early return and before the error
        // message below appears.
        ui::WaitCursor wait;
        try {
            Connect();
            if (m_connection->isOpen())
                return true;
            error = QStringLiteral("连接没有打开。");
        } catch (const ado::Error &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
    }
    // The error is shown only while the connection is closed and ShowErrors is set; the password
    // box gets focus so it can be retyped.
    if (!m_connection->isOpen() && ShowErrors) {
        ui::prompter().message(kConnectError + error, QStringLiteral("信息"),
                               ui::Icon::Information);
        EditPassword->setFocus();
    }
    return false;
}

void TFormQORLogin::BtnOKClick()
{
    const QString server = ComboServerName->currentText();
    // Writing the resolved name back into the combo matters, because the connection string is
    // built from the combo's text inside TryConnect.
    const QString resolved = ResolveServerName(server);
    if (resolved != server)
        ComboServerName->setEditText(resolved);
    if (TryConnect(true))
        accept();
}

void TFormQORLogin::BtnCancelClick()
{
    reject();
}

void TFormQORLogin::ButtonHelpClick()
{
    ui::OpenHelpTopic(QStringLiteral("book030.htm#030020"));
}

// ---------------------------------------------------------------- component

TQORLoginDlg::TQORLoginDlg(QObject *parent)
    : QObject(parent)
{
}

TQORLoginDlg::~TQORLoginDlg()
{
    // The signing device is closed when the component is destroyed; the unique_ptr then frees it.
    if (m_signing)
        m_signing->Close();
}

void TQORLoginDlg::setTerminateHandler(std::function<void()> handler)
{
    // An empty handler falls back to exiting with code 0, so Terminate always has something to
    // call.
    terminateHandler() = handler ? std::move(handler) : [] { std::exit(0); };
}

void TQORLoginDlg::SetCAUseFileToken(int value)
{
    // Outside certificate mode the write is dropped, matching the getter that reads 0.
    if (CheckMode == lcCA)
        FCAUseFileToken = value;
}

TFormQORLogin *TQORLoginDlg::GetLoginForm()
{
    // The window is built lazily, once. If it is deleted (for example by the deleteLater at quit),
    // the QPointer becomes null and the next call builds a fresh one.
    if (!m_form) {
        // No owner: the window and its connection live for the rest of the run.
        m_form = new TFormQORLogin(nullptr);
        if (qApp)
            connect(qApp, &QCoreApplication::aboutToQuit, m_form.data(), &QObject::deleteLater);
    }
    // Pushed on every call, so a change to LoginMasterDb takes effect at the next login.
    m_form->SetLoginMasterDb(LoginMasterDb);
    return m_form;
}

ado::Connection *TQORLoginDlg::GetConnection() const
{
    // Null until GetLoginForm has created the window.
    return m_form ? &m_form->connection() : nullptr;
}

QString TQORLoginDlg::GetServerName() const
{
    return m_form ? m_form->ComboServerName->currentText() : QString();
}

QString TQORLoginDlg::GetDatabaseName() const
{
    return m_form ? m_form->ComboDataBaseName->currentText() : QString();
}

QString TQORLoginDlg::GetUserName() const
{
    return m_form ? m_form->ComboUserName->currentText() : QString();
}

int TQORLoginDlg::ShowLoginForm()
{
    return GetLoginForm()->exec();
}

bool TQORLoginDlg::Login()
{
    // Certificate mode never shows the password window.
    if (CheckMode == lcCA)
        return CertificateLogin();
    FCaTempTable.clear();
    // The window is accepted only after BtnOKClick's TryConnect succeeded, so an open connection
    // is guaranteed here.
    if (ShowLoginForm() == QDialog::Accepted) {
        if (CheckRole()) {
            CurrentLoginDlg = this;
            WriteLoginLog(1);
            ShowStartImage();
            return true;
        }
        // A failed rights check and a cancelled window both end the process when HaltWhenCancel is
        // set; otherwise Login just returns false.
        if (HaltWhenCancel)
            Terminate();
        return false;
    }
    if (HaltWhenCancel)
        Terminate();
    return false;
}

void TQORLoginDlg::ShowStartImage()
{
    if (!StartImageShow)
        return;
    // StartImageName is taken relative to the program path. Otherwise the name is
    // Image\<base>.jpg, where <base> is the program's complete base name: my.app.exe gives
    // Image\my.app.jpg.
    const QString file = !StartImageName.isEmpty()
        ? paths::programPath(StartImageName)
        : paths::programPath(QStringLiteral("Image\\")
                             + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                             + QStringLiteral(".jpg"));
    // The start window is created and kept in m_startImage even when no picture loads; it is shown
    // only when the file exists and loads.
    auto *form = new ui::TFormStartImage(nullptr);
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, form, &QObject::deleteLater);
    m_startImage = form;
    if (!file.isEmpty() && QFileInfo(file).isFile() && form->loadPicture(file)) {
        form->show();
        form->CenterOnScreen();
        form->repaint();
    }
}

void TQORLoginDlg::Terminate()
{
    // The process ends here; the component goes with it (the owner may hold
    // it by value, so it is not deleted separately).
    terminateHandler()();
}

void TQORLoginDlg::AfterLoad()
{
    // Drops the program itself, so the first entry is the first user argument.
    AfterLoad(QCoreApplication::arguments().mid(1));
}

void TQORLoginDlg::AfterLoad(const QStringList &arguments)
{
    // GetLoginForm creates the window if needed, so the style is in place before any login shows
    // it.
    if (UseRzStyle)
        GetLoginForm()->applyRzStyle();

    // The application title: the program's file name before its first ".".
    // Kept as the application name only; it is never made the display name,
    // which the platform would append to every window caption.
    g_applicationTitle = QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                             .section(QLatin1Char('.'), 0, 0);
    // An empty title leaves the application name unchanged.
    if (!g_applicationTitle.isEmpty())
        QCoreApplication::setApplicationName(g_applicationTitle);

    // With LoginLater the title is still set, but no certificate is prepared and no login is made.
    if (LoginLater)
        return;
    // The certificate count is read before either login path runs.
    if (CheckMode == lcCA)
        PrepareCertificate();
    if (arguments.isEmpty()) {
        Login();
        return;
    }
    // Only the first argument is used, as a whole connection string. One starting with a double
    // quote loses its first and last characters, so a 5-character "abc" becomes abc.
    QString connectionString = arguments.first();
    if (connectionString.startsWith(QLatin1Char('"')))
        connectionString = connectionString.mid(1, connectionString.size() - 2);
    TFormQORLogin *form = GetLoginForm();
    bool connected = false;
    // Any failure is swallowed, and the user falls back to the interactive login.
    try {
        form->OpenConnectionString(connectionString);
        connected = form->connection().isOpen();
    } catch (const std::exception &) {
        connected = false;
    }
    if (!connected) {
        Login();
        return;
    }
    // This path bypasses Connect, so the global is set here and the names are not saved as
    // settings. A failed rights check ends the process whatever HaltWhenCancel says.
    LoginADOConnection = &form->connection();
    CurrentLoginDlg = this;
    if (CheckRole())
        WriteLoginLog(1);
    else
        Terminate();
}

} // namespace dblib
