#pragma once

// The dialog "选择要汇总的单位": the children of a summary unit with a tick
// each; confirming writes the ticks to A01.visible.  The list is held in
// the dialog itself, so no scratch table is left in the set database.

#include <QDialog>
#include <QList>

class QPushButton;
class QTableWidget;
namespace ado {
class Connection;
}

namespace workbook {

class TFormGather : public QDialog
{
    Q_OBJECT
public:
    explicit TFormGather(QWidget *parent = nullptr);

    struct Row
    {
        int objid = 0;
        bool selected = true;
        QString code;   // forder
        QString name;   // objjc
    };

    // Fills the grid with the children of ParentId, all ticked, and returns
    // their number.  The confirmation writes to the children of
    // currentUnit (the main window's current unit; by default ParentId).
    int Prepare(ado::Connection &Connection, const QString &ParentId, int currentUnit = -1);

    QList<Row> rows() const;
    void setSelected(int row, bool selected);

    // 全选 / 全不选 (buttons Button3 / Button4): ticks or unticks every row
    // after the caption of the pressed button.
    void TickAllRows(QPushButton *sender);
    // 确定: refuses an empty selection; otherwise writes A01.visible of the
    // listed children in one transaction and accepts.
    void BOkClick();

    QTableWidget *DBGrid = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *BOk = nullptr;
    QPushButton *BCancel = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ADOQuery1AfterScroll(int row);

    ado::Connection *m_connection = nullptr;
    int m_parent = 0;
    bool m_tracking = false;
    Qt::KeyboardModifiers m_modifiers;
};

} // namespace workbook
