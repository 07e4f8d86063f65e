// The database-server setup window of the certificate login.

#include "dblib/serversetup.h"

#include "dblib/loginsettings.h"
#include "dblib/qorlogindlg.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "text/commatext.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dblib {

// Delegates with the command-line parameters minus the program itself; an empty list makes
// FormCreate refuse the window.
TFrmServerSetup::TFrmServerSetup(QWidget *parent)
    : TFrmServerSetup(QCoreApplication::arguments().mid(1), parent)
{
}

TFrmServerSetup::TFrmServerSetup(const QStringList &arguments, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , m_connection(std::make_unique<ado::Connection>())
{
    setObjectName(QStringLiteral("FrmServerSetup"));
    setWindowTitle(QStringLiteral("数据库服务器配置"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    RzPanelMain = new QFrame(this);
    RzPanelMain->setObjectName(QStringLiteral("RzPanelMain"));
    RzPanelMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *grid = new QGridLayout(RzPanelMain);
    // The server field is a plain line edit, so text() and setText() are used for it, not the
    // combo calls.
    ComboServerName = new QLineEdit(RzPanelMain);
    ComboServerName->setObjectName(QStringLiteral("ComboServerName"));
    ComboDataBaseName = new TDropDownComboBox(RzPanelMain);
    ComboDataBaseName->setObjectName(QStringLiteral("ComboDataBaseName"));
    ComboDataBaseName->setEditable(true);
    ComboDataBaseName->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(new QLabel(QStringLiteral("服务器："), RzPanelMain), 0, 0);
    grid->addWidget(ComboServerName, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("数据库名："), RzPanelMain), 1, 0);
    grid->addWidget(ComboDataBaseName, 1, 1);
    layout->addWidget(RzPanelMain);

    RzPanelBottom = new QFrame(this);
    RzPanelBottom->setObjectName(QStringLiteral("RzPanelBottom"));
    auto *bottom = new QHBoxLayout(RzPanelBottom);
    bottom->setContentsMargins(0, 4, 0, 0);
    // The service account's fields stay hidden.
    auto *userLabel = new QLabel(QStringLiteral("用户名："), RzPanelBottom);
    auto *passwordLabel = new QLabel(QStringLiteral("口令："), RzPanelBottom);
    ComboUserName = new TDropDownComboBox(RzPanelBottom);
    ComboUserName->setObjectName(QStringLiteral("ComboUserName"));
    ComboUserName->setEditable(true);
    EditPassword = new QLineEdit(RzPanelBottom);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    // The hidden account fields are still filled by FormCreate, and TestConnection builds its
    // connection string from them.
    for (QWidget *hidden : {static_cast<QWidget *>(userLabel), static_cast<QWidget *>(passwordLabel),
                            static_cast<QWidget *>(ComboUserName), static_cast<QWidget *>(EditPassword)})
        hidden->hide();
    BtnOK = new QPushButton(QStringLiteral("确定"), RzPanelBottom);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("取消"), RzPanelBottom);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);
    bottom->addStretch();
    bottom->addWidget(BtnOK);
    bottom->addWidget(BtnCancel);
    layout->addWidget(RzPanelBottom);
    // Panel size plus the 6-pixel margin on each side.
    resize(274 + 12, 146 + 12);

    connect(ComboDataBaseName, &TDropDownComboBox::dropDown, this,
            &TFrmServerSetup::ComboDataBaseNameDropDown);
    connect(BtnOK, &QPushButton::clicked, this, &TFrmServerSetup::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate(arguments);
}

TFrmServerSetup::~TFrmServerSetup() = default;

void TFrmServerSetup::FormCreate(const QStringList &arguments)
{
    // Without parameters the window is marked refused, the user is told, and EndProgram(1) is
    // called. The return skips filling the fields, and exec then returns Rejected without showing
    // anything.
    if (arguments.isEmpty()) {
        m_refused = true;
        ui::prompter().message(QStringLiteral("您没有权限使用该功能。"), QStringLiteral("信息"),
                               ui::Icon::Information);
        EndProgram(1);
        return;
    }
    ComboServerName->setText(ReadLoginKey(QStringLiteral("ConstServer")));
    QString database = ReadLoginKey(QStringLiteral("ConstDatabase"));
    // A database of "." (spaces ignored, so " . " counts) falls back to the saved Database Name.
    // If that is also ".", the box is left empty.
    if (database.trimmed() == QLatin1String(".")) {
        database = ReadLoginKey(QStringLiteral("Database Name"));
        if (database.trimmed() == QLatin1String("."))
            database.clear();
    }
    ComboDataBaseName->setEditText(database);
    ComboUserName->setEditText(ServiceAccountName());
    EditPassword->setText(ReadServicePassword());
}

int TFrmServerSetup::exec()
{
    // A refused window is never shown.
    if (m_refused)
        return QDialog::Rejected;
    return QDialog::exec();
}

void TFrmServerSetup::ComboDataBaseNameDropDown()
{
    const QString current = ComboDataBaseName->currentText();
    ComboDataBaseName->clear();
    // Same refill as the login window: the typed text is saved before clear() and restored after
    // the recent names are loaded.
    ComboDataBaseName->addItems(text::parseCommaText(GetRecentDatabases()));
    ComboDataBaseName->setEditText(current);
    ComboDataBaseName->setFocus();
}

bool TFrmServerSetup::TestConnection()
{
    QString error;
    {
        ui::WaitCursor wait;
        const QString provider = ReadLoginProvider();
        if (m_connection->isOpen())
            m_connection->close();
        // Built the same way as the login window's strings, but from this window's fields, with
        // the server taken from the line edit.
        const QString connectionString = ado::dialectOfProvider(provider) == ado::Dialect::SqlServer
            ? BuildSqlServerConnectionString(provider, EditPassword->text(), ComboUserName->currentText(),
                                             ComboDataBaseName->currentText(), ComboServerName->text())
            : BuildConnectionString(provider, EditPassword->text(), ComboUserName->currentText(),
                                    ComboServerName->text());
        try {
            // The current default opener is fetched on every test, so a replacement set by
            // setDefaultConnectionOpener applies at once.
            TFormQORLogin::defaultConnectionOpener()(*m_connection, connectionString);
            // Returning inside the cursor scope restores the cursor. A connection left closed
            // without an error gives false and shows no message.
            return m_connection->isOpen();
        } catch (const ado::Error &e) {
            error = e.message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
    }
    // Shown after the cursor scope has ended, so the normal cursor is back while the message is
    // up.
    ui::prompter().message(QStringLiteral("不能连接到数据库，提示信息如下：\r\n") + error, QStringLiteral("信息"),
                           ui::Icon::Information);
    return false;
}

void TFrmServerSetup::BtnOKClick()
{
    const QString server = ComboServerName->text();
    // The resolved name goes back into the field before the test, which reads the field's text.
    const QString resolved = ResolveServerName(server);
    if (resolved != server)
        ComboServerName->setText(resolved);
    if (!TestConnection())
        return;
    // Both values are saved only after a successful test. If either save fails the user is told
    // and the window stays open; a failed first save skips the second.
    if (!SetLoginSetting(QStringLiteral("ConstServer"), ComboServerName->text().trimmed())
        || !SetLoginSetting(QStringLiteral("ConstDatabase"), ComboDataBaseName->currentText().trimmed())) {
        TellLoginSettingsNotSaved();
        return;
    }
    // A modal window is accepted, so exec returns Accepted; a modeless one is simply closed.
    if (isModal())
        accept();
    else
        close();
}

void TFrmServerSetup::FormClose()
{
    // The test connection is closed only if open, so the repeated calls from done and closeEvent
    // are harmless.
    if (m_connection->isOpen())
        m_connection->close();
}

void TFrmServerSetup::closeEvent(QCloseEvent *event)
{
    // Covers closing through the window frame, which does not pass through done.
    FormClose();
    QDialog::closeEvent(event);
}

void TFrmServerSetup::done(int result)
{
    // Covers accept, reject and the Cancel button, so the connection is closed on every way out of
    // the window.
    FormClose();
    QDialog::done(result);
}

} // namespace dblib
