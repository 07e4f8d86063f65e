#pragma once

// The allowance items of a unit (table A02, window TfrmFinanceInput) and,
// shared with the recruitment window, a small record editor: a read-only
// grid of the unit's rows, the fields of the current row and the five
// dataset actions 增加, 编辑, 删除, 保存, 取消.

#include "ado/recordset.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
namespace ado {
class Connection;
}

namespace workbook {

// A grid over a recordset with bound fields and the dataset actions.
class UnitRecordDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UnitRecordDialog(QWidget *parent = nullptr);

    enum class FieldKind { Text, Number, Integer };
    struct Binding
    {
        QString column;
        QWidget *editor = nullptr;   // QLineEdit or QComboBox
        FieldKind kind = FieldKind::Text;
        QString caption;             // for the message on a bad number
    };

    QTableWidget *DBGridEh1 = nullptr;
    QLineEdit *Edit1 = nullptr;   // the unit name, read-only
    QPushButton *BtnInsert = nullptr;
    QPushButton *BtnEdit = nullptr;
    QPushButton *BtnDelete = nullptr;
    QPushButton *BtnPost = nullptr;
    QPushButton *BtnCancel = nullptr;

    ado::Recordset &dataset() { return m_rs; }
    bool isEditing() const;

    // The dataset actions.  Post and delete return true when done.
    void insertRecord();
    void editRecord();
    bool postRecord();
    void cancelRecord();
    bool deleteRecord();
    // Moves to grid row `row` (0-based).
    void selectRow(int row);

protected:
    // Opens the statement and fills the grid.
    void openDataset(ado::Connection &connection, const QString &sql, const ado::Params &params);
    // The grid's columns (captions and the recordset columns they show).
    void setGridColumns(const QStringList &captions, const QStringList &columns);
    // Validates the row about to be posted (field values already in the
    // dataset); false aborts the post.  Sets computed columns.
    virtual bool beforePost() = 0;
    // Shows a message for a field and focuses it.
    void refuse(QWidget *field, const QString &message);
    QString fieldText(const QString &column) const;

    QList<Binding> m_bindings;
    ado::Recordset m_rs;

private:
    void fillGrid();
    void showCurrent();
    void updateState();
    bool writeFields();

    QStringList m_gridColumns;
    bool m_filling = false;
};

// The sheet names offered for an item: for each kind of [system] 项目分类
// and each [system] key that begins with it, the rest of the key (at most
// 255 characters), each once.  Empty without the file.
QStringList FinanceSheetNames(const QString &configFile);

struct FinanceProblem
{
    int field = 0;   // 0 X002, 1 X003, 2 X004
    QString message;
};
// The checks before an item is posted, in their order.
std::optional<FinanceProblem> ValidateFinanceItem(const QString &X002, const QString &X003,
                                                  const QString &X004);

// 单位津补贴及其它补贴维护: the allowance and other-subsidy items of one unit.
class TfrmFinanceInput : public UnitRecordDialog
{
    Q_OBJECT
public:
    explicit TfrmFinanceInput(QWidget *parent = nullptr);

    // What ShowAllowanceWindow hands over before showing the window.
    ado::Connection *connection = nullptr;
    bool receivePreview = false;   // edit TempA02 instead of A02
    int objId = 0;
    QString objJc;
    QString configFile;            // the set's Config.ini

    // Fills the lists, shows the unit name and opens the unit's items.
    void FormShow();

    QComboBox *DBEdit4 = nullptr;      // 报表名称
    QLineEdit *DBEdit1 = nullptr;      // 津补贴或其它项目
    QComboBox *DBComboBox1 = nullptr;  // 项目分类
    QLineEdit *DBEdit2 = nullptr;      // 合计(万元)
    QLineEdit *DBEdit6 = nullptr;      // 标准(元)
    QLineEdit *DBEdit3 = nullptr;      // 人数(个)
    QLineEdit *DBEdit7 = nullptr;      // 月数(个)

protected:
    void showEvent(QShowEvent *event) override;
    bool beforePost() override;

private:
    bool m_shown = false;
};

// 津补贴及其它项目 (main window menu item N73): opens the allowance window
// modally for a unit.
void ShowAllowanceWindow(QWidget *parent, ado::Connection &connection, bool receivePreview, int objId,
                         const QString &objJc, const QString &configFile);

} // namespace workbook
