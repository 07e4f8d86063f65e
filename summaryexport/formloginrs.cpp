// The login window of the wage-summary export: the outside database, its login
// and the unit to export to.

#include "summaryexport/formloginrs.h"

#include "summaryexport/summaryexport.h"

#include "ado/connection.h"
#include "dblib/qorlogindlg.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace ulmark {

namespace {

const QString kCaption = QStringLiteral("信息");

// Shows the text as an information message with the shared caption "信息".
void say(const QString &text)
{
    ui::prompter().message(text, kCaption, ui::Icon::Information);
}

// Puts the label at x 22 and 3 pixels below y, so it lines up with the 22-pixel-high field placed
// at the same y. The dialog parents and owns it, so nothing keeps the pointer.
QLabel *fieldLabel(QWidget *parent, const QString &text, int y)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(22, y + 3, 84, 16);
    return label;
}

} // namespace

// The default opener only calls Connection::open with the string, and setConnectionOpener can
// replace it. No connection is made here; the first attempt comes when the unit list drops down.
TFormLoginRs::TFormLoginRs(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , ADOConnection1(std::make_unique<ado::Connection>())
    , m_opener([](ado::Connection &c, const QString &cs) { c.open(cs); })
{
    setObjectName(QStringLiteral("FormLoginRs"));
    setWindowTitle(QStringLiteral("Ostrel登录"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    setFixedSize(354, 267);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(7, 7, 332, 196);

    Label5 = new QLabel(QStringLiteral("将要把目前统计的单位报表数据转换到《Kolan》中，点击确定后将覆盖对应的工资统计系统中当前单位的数据。"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setWordWrap(true);
    Label5->setGeometry(18, 15, 307, 39);

    auto makeCombo = [this](const char *name, const QString &text, int y) {
        auto *combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(name));
        combo->setEditable(true);
        combo->setEditText(text);
        combo->setGeometry(110, y, 210, 22);
        return combo;
    };
    fieldLabel(this, QStringLiteral("服务器："), 60);
    ComboServerName = makeCombo("ComboServerName", QStringLiteral("(local)"), 60);
    fieldLabel(this, QStringLiteral("数据库名："), 87);
    ComboDataBaseName = makeCombo("ComboDataBaseName", QStringLiteral("KlmsReport"), 87);
    // The database name stays at its default text because the box is disabled. It is still in the
    // tab order and still watched for edits.
    ComboDataBaseName->setEnabled(false);
    fieldLabel(this, QStringLiteral("用户名："), 114);
    ComboUserName = makeCombo("ComboUserName", QStringLiteral("sa"), 114);

    fieldLabel(this, QStringLiteral("口令："), 141);
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    // Code 42 is '*', so the password shows as asterisks.
    EditPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    EditPassword->setGeometry(110, 141, 210, 22);

    fieldLabel(this, QStringLiteral("转换到单位："), 168);
    CmbUnit = new dblib::TDropDownComboBox(this);
    CmbUnit->setObjectName(QStringLiteral("CmbUnit"));
    CmbUnit->setEditable(false);
    CmbUnit->setStyleSheet(QStringLiteral("QComboBox QAbstractItemView::item { height: 16px; }"));
    CmbUnit->setGeometry(110, 168, 210, 22);

    BtnOK = new QPushButton(QStringLiteral("确定"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnOK->setGeometry(92, 218, 75, 25);
    BtnCancel = new QPushButton(QStringLiteral("取消"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setAutoDefault(false);
    BtnCancel->setGeometry(178, 218, 75, 25);
    Button3 = new QPushButton(QStringLiteral("帮助"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setAutoDefault(false);
    Button3->setFocusPolicy(Qt::ClickFocus);   // not in the tab order; no action
    Button3->setGeometry(264, 218, 75, 25);

    setTabOrder(ComboServerName, ComboDataBaseName);
    setTabOrder(ComboDataBaseName, ComboUserName);
    setTabOrder(ComboUserName, EditPassword);
    setTabOrder(EditPassword, CmbUnit);
    setTabOrder(CmbUnit, BtnOK);
    setTabOrder(BtnOK, BtnCancel);

    connect(BtnOK, &QPushButton::clicked, this, &TFormLoginRs::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &TFormLoginRs::BtnCancelClick);
    // Editing the server, database or login text empties the unit list, so the next drop-down
    // rereads units over the new login. The password box is not connected, so changing only the
    // password keeps the list.
    for (QComboBox *combo : {ComboServerName, ComboDataBaseName, ComboUserName})
        connect(combo, &QComboBox::editTextChanged, this, &TFormLoginRs::ComboServerNameChange);
    // The bool from CmbUnitDropDown is dropped here; its messages are the only feedback.
    connect(CmbUnit, &dblib::TDropDownComboBox::dropDown, this, [this] { CmbUnitDropDown(); });
}

TFormLoginRs::~TFormLoginRs()
{
    // Closes the connection when the form goes. ExportWithLogin runs the export while the form is
    // still in scope, so the connection is still open for it.
    ADOConnection1->close();
}

QString TFormLoginRs::BuildConnectionString() const
{
    return dblib::BuildSqlServerConnectionString(
        QStringLiteral("SQLOLEDB.1"), EditPassword->text(), ComboUserName->currentText(),
        ComboDataBaseName->currentText(), ComboServerName->currentText());
}

// Each item holds UnitName as its text and UnitCode as its data, so the code comes from
// currentData.
QString TFormLoginRs::SelectedUnitCode() const
{
    if (CmbUnit->currentIndex() < 0)
        return QString();
    return CmbUnit->currentData().toString();
}

void TFormLoginRs::BtnOKClick()
{
    // OK stays open until a unit is chosen. With no choice, SelectedUnitCode would be empty.
    if (CmbUnit->currentIndex() < 0) {
        say(QStringLiteral("您必须选择一个数据转换单位"));
        return;
    }
    accept();
}

void TFormLoginRs::BtnCancelClick()
{
    reject();
}

void TFormLoginRs::ComboServerNameChange()
{
    CmbUnit->clear();
    // Clearing and then setting index -1 leaves no choice, so OK refuses until the list is read
    // again.
    CmbUnit->setCurrentIndex(-1);
}

bool TFormLoginRs::CmbUnitDropDown()
{
    // The wait cursor covers the connect and the query. It is released before each message box so
    // the box does not show the busy cursor.
    ui::WaitCursor wait;
    // Closing first makes every drop-down reconnect with the fields as they are now, even when the
    // list is already filled.
    ADOConnection1->close();
    try {
        m_opener(*ADOConnection1, BuildConnectionString());
    } catch (const std::exception &e) {
        wait.release();
        const auto *dbError = dynamic_cast<const ado::Error *>(&e);
        const QString error = dbError ? dbError->message() : QString::fromUtf8(e.what());
        // The texts of SQL Server through OLE DB, and the same errors as
        // FreeTDS and newer servers word them.
        const bool noServer = error.contains(QLatin1String("[DBNETLIB][ConnectionOpen"))
            || error.contains(QLatin1String("Unable to connect to data source"))
            || error.contains(QLatin1String("Adaptive Server is unavailable"));
        const bool noDatabase = error.contains(QLatin1String("Cannot open database requested in login"))
            || (error.contains(QLatin1String("Cannot open database"))
                && error.contains(QLatin1String("requested by the login")));
        const bool badLogin = error.contains(QStringLiteral("登录失败"))
            || error.contains(QLatin1String("Login failed for user"));
        // The three checks are independent, so a text that matches more than one shows each
        // message, and focus ends on the field of the last. The general message appears only when
        // none matched.
        if (noServer) {
            say(QStringLiteral("找不到对应的服务器，请确认您的数据库服务器！"));
            ComboServerName->setFocus();
        }
        if (noDatabase) {
            say(QStringLiteral("不能连接到该数据库，请确认您的数据库服务器！"));
            ComboServerName->setFocus();
        }
        if (badLogin) {
            say(QStringLiteral("用户名/密码错，请确认您的数据库服务器！"));
            EditPassword->setFocus();
        }
        if (!noServer && !noDatabase && !badLogin)
            say(QStringLiteral("不能连接到数据库，提示信息如下：\r\n") + error);
        // On a failed connect the list is left as it was, filled or not.
        return false;
    }
    // Units are read only into an empty list. A list read earlier is kept until a server, database
    // or login edit clears it.
    if (CmbUnit->count() == 0) {
        try {
            ado::Recordset rs = ADOConnection1->query(sql::unitList());
            for (rs.first(); !rs.eof(); rs.next())
                CmbUnit->addItem(rs.fieldByName(QStringLiteral("UnitName")).asString(),
                                 rs.fieldByName(QStringLiteral("UnitCode")).asString());
            // Nothing is chosen after filling, so the user must pick a unit before OK is accepted.
            CmbUnit->setCurrentIndex(-1);
        } catch (const std::exception &e) {
            wait.release();
            const auto *dbError = dynamic_cast<const ado::Error *>(&e);
            say(QStringLiteral("不能读取单位列表，提示信息如下：\r\n")
                + (dbError ? dbError->message() : QString::fromUtf8(e.what())));
        }
    }
    return true;
}

ExportResult ExportWithLogin(QWidget *host, TSheetBase &sheet, const QString &programDir,
                             TFormLoginRs::ConnectionOpener opener)
{
    try {
        TFormLoginRs form(host);
        // An empty opener keeps the form's default one.
        if (opener)
            form.setConnectionOpener(std::move(opener));
        // Cancel or closing the window returns Cancelled without any export statement being run.
        if (form.exec() != QDialog::Accepted)
            return ExportResult::Cancelled;
        // The export runs on the form's own connection while the form is alive. The settings path
        // is resolved under programDir.
        return ExportWorkbook(form.connection(), sheet, form.SelectedUnitCode(),
                              settingsFilePath(programDir));
    } catch (const std::exception &e) {
        say(QStringLiteral("转换错误！\r\n") + QString::fromUtf8(e.what()));
    } catch (...) {
        say(QStringLiteral("转换错误！"));
    }
    return ExportResult::Failed;
}

void TFormLoginRs::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centres the frame on the window's own screen, or on the primary screen when it has none.
    // This runs after the base showEvent so frameGeometry includes the frame.
    if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace ulmark
