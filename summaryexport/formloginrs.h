#pragma once

// The login window of the wage-summary export and the connection the export
// runs on.

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class TSheetBase;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ado { class Connection; }
namespace dblib { class TDropDownComboBox; }

namespace ulmark {

// The login window of the export: the server, login and password of the
// outside wage-summary database and the unit of that system to export to.
// Its connection carries everything the export does.
class TFormLoginRs : public QDialog
{
    Q_OBJECT
public:
    // Opens a connection from a connection string; raises ado::Error on
    // failure.  Injectable so tests can stand an SQLite file in for the server.
    using ConnectionOpener =
        std::function<void(ado::Connection &connection, const QString &connectionString)>;

    explicit TFormLoginRs(QWidget *parent = nullptr);
    ~TFormLoginRs() override;   // FormDestroy: disconnects the connection

    ado::Connection &connection() { return *ADOConnection1; }
    void setConnectionOpener(ConnectionOpener opener) { m_opener = std::move(opener); }

    // "Provider=SQLOLEDB.1;Password=...;Persist Security Info=True;User ID=...;
    // Initial Catalog=...;Data Source=..." from the four fields.
    QString BuildConnectionString() const;
    // The UnitCode of the chosen unit, empty when none is chosen.
    QString SelectedUnitCode() const;

    void BtnOKClick();
    void BtnCancelClick();
    void ComboServerNameChange();
    // Connects and, when the list is still empty, reads the units.  False when
    // connecting failed (the messages are shown).
    bool CmbUnitDropDown();

    QFrame *Bevel1 = nullptr;
    QLabel *Label5 = nullptr;
    QComboBox *ComboServerName = nullptr;
    QComboBox *ComboDataBaseName = nullptr;
    QComboBox *ComboUserName = nullptr;
    QLineEdit *EditPassword = nullptr;
    dblib::TDropDownComboBox *CmbUnit = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCancel = nullptr;
    QPushButton *Button3 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<ado::Connection> ADOConnection1;
    ConnectionOpener m_opener;
};

enum class ExportResult;

// The whole command: the login window over `host`, then, after OK, the export
// on the window's connection for the chosen unit with the settings file under
// programDir.  An empty opener keeps the window's own.  Never throws.
ExportResult ExportWithLogin(QWidget *host, TSheetBase &sheet, const QString &programDir,
                             TFormLoginRs::ConnectionOpener opener = {});

} // namespace ulmark
