#pragma once

// 修改单位信息: lets the user change the code and name of a received unit in
// tempa01 before the merge tries again.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ado {
class Connection;
}

namespace workbook {

class TChangeUnitForm : public QDialog
{
    Q_OBJECT
public:
    // code/name: the received unit's current values; codeEditable false
    // disables the code field (only the name may change).
    TChangeUnitForm(ado::Connection &connection, int receivedId, const QString &code, const QString &name,
                    bool codeEditable, QWidget *parent = nullptr);

    // The name entered when the dialog was confirmed with one (the new
    // ReceivedUnitName); empty otherwise.
    QString changedName() const { return m_changedName; }

    QLabel *LabelCurrentCode = nullptr;
    QLabel *LabelCurrentName = nullptr;
    QLineEdit *EditCode = nullptr;
    QLineEdit *EditName = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnExit = nullptr;

private:
    void BtnOKClick();

    ado::Connection &m_connection;
    int m_receivedId = 0;
    QString m_changedName;
};

} // namespace workbook
