#pragma once

// The database-server setup window of the certificate login: tests the server
// and stores it in PLURM.INI.

#include <QDialog>
#include <QStringList>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ado { class Connection; }

namespace dblib {

class TDropDownComboBox;

// The database-server setup of the certificate login: tests a connection
// with the service account and stores the server and database as
// PLURM.INI [LOGIN] ConstServer and ConstDatabase.  Only a program started
// with command-line parameters may use it; without any it says so and ends
// the program with exit code 1.
class TFrmServerSetup : public QDialog
{
    Q_OBJECT
public:
    // `arguments`: the program's command-line parameters (default: the
    // running program's).
    explicit TFrmServerSetup(QWidget *parent = nullptr);
    TFrmServerSetup(const QStringList &arguments, QWidget *parent = nullptr);
    ~TFrmServerSetup() override;

    // Whether the window refused to work (no command-line parameters).
    bool refused() const { return m_refused; }
    int exec() override;
    bool TestConnection();
    ado::Connection &connection() { return *m_connection; }

    QFrame *RzPanelMain = nullptr;
    QFrame *RzPanelBottom = nullptr;
    QLineEdit *ComboServerName = nullptr;
    TDropDownComboBox *ComboDataBaseName = nullptr;
    TDropDownComboBox *ComboUserName = nullptr;
    QLineEdit *EditPassword = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int result) override;

private:
    void FormCreate(const QStringList &arguments);
    void ComboDataBaseNameDropDown();
    void BtnOKClick();
    void FormClose();

    std::unique_ptr<ado::Connection> m_connection;
    bool m_refused = false;
};

} // namespace dblib
