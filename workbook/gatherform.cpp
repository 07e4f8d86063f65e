// The dialog that chooses the child units a gathering sums.

#include "workbook/gatherform.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "text/delphinum.h"
#include "ui/prompter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace workbook {

namespace {
// Column indexes of the grid. The tick cell also carries the child's objid under Qt::UserRole, and
// rows() reads it back from there.
enum Column { ColSelect = 0, ColCode = 1, ColName = 2 };
}

TFormGather::TFormGather(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormGather"));
    setWindowTitle(QStringLiteral("选择要汇总的单位"));
    auto *layout = new QHBoxLayout(this);
    // There are three columns, matching Column. Rows are added only by Prepare.
    DBGrid = new QTableWidget(0, 3, this);
    DBGrid->setObjectName(QStringLiteral("DBGrid"));
    DBGrid->setHorizontalHeaderLabels(
        {QStringLiteral("选择"), QStringLiteral("编码"), QStringLiteral("单位名称")});
    DBGrid->horizontalHeader()->setSectionResizeMode(ColName, QHeaderView::Stretch);
    DBGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    DBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid->verticalHeader()->hide();
    // Key presses are watched so that moving the current cell while Ctrl or Shift is held ticks or
    // unticks rows (see ADOQuery1AfterScroll).
    DBGrid->installEventFilter(this);
    layout->addWidget(DBGrid, 1);

    auto *buttons = new QVBoxLayout;
    Button3 = new QPushButton(QStringLiteral("全选"), this);
    Button4 = new QPushButton(QStringLiteral("全不选"), this);
    BOk = new QPushButton(QStringLiteral("确定"), this);
    BCancel = new QPushButton(QStringLiteral("取消"), this);
    for (QPushButton *b : {Button3, Button4, BOk, BCancel})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    // TickAllRows decides by the button's caption, so renaming Button3 would make it untick.
    connect(Button3, &QPushButton::clicked, this, [this] { TickAllRows(Button3); });
    connect(Button4, &QPushButton::clicked, this, [this] { TickAllRows(Button4); });
    connect(BOk, &QPushButton::clicked, this, &TFormGather::BOkClick);
    connect(BCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(DBGrid, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int) {
                // Only a move to another row counts. A column change within the same row does
                // nothing, and so does row -1.
                if (row != previousRow && row >= 0)
                    ADOQuery1AfterScroll(row);
            });
    resize(520, 360);
}

int TFormGather::Prepare(ado::Connection &Connection, const QString &ParentId, int currentUnit)
{
    m_connection = &Connection;
    // A ParentId that is not a number gives no parent, so the grid stays empty and 0 is returned.
    const std::optional<int> parent = text::strToInt(ParentId.trimmed());
    // A negative currentUnit means it was not given. Prepare(c, "12") lists and later writes the
    // children of 12. Prepare(c, "12", 7) lists 12's children, but BOkClick then updates only rows
    // whose parentid is 7.
    m_parent = currentUnit >= 0 ? currentUnit : parent.value_or(0);
    // The grid is cleared before the early return, so a second Prepare never shows the previous
    // unit's children.
    DBGrid->setRowCount(0);
    if (!parent)
        return 0;
    ado::Recordset rs = Connection.query(
        QStringLiteral("SELECT objid, forder, OBJJC FROM A01 WHERE PARENTID = ? ORDER BY forder, OBJJC"), {*parent});
    for (; !rs.eof(); rs.next()) {
        const int row = DBGrid->rowCount();
        DBGrid->insertRow(row);
        auto *tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        tick->setCheckState(Qt::Checked);   // every child starts ticked
        tick->setData(Qt::UserRole, rs.value(0).toInt());
        DBGrid->setItem(row, ColSelect, tick);
        // Result columns 1 and 2 (forder, OBJJC) land in ColCode and ColName because the Column
        // values equal the select positions.
        for (int c : {ColCode, ColName}) {
            auto *item = new QTableWidgetItem(rs.value(c).toString().trimmed());
            // These cells are not editable; only the tick column can be checked.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            DBGrid->setItem(row, c, item);
        }
    }
    return DBGrid->rowCount();
}

QList<TFormGather::Row> TFormGather::rows() const
{
    QList<Row> out;
    // Rows come back in grid order, that is forder then OBJJC. Every cell is assumed to have been
    // set by Prepare.
    for (int r = 0; r < DBGrid->rowCount(); ++r) {
        Row row;
        row.objid = DBGrid->item(r, ColSelect)->data(Qt::UserRole).toInt();
        row.selected = DBGrid->item(r, ColSelect)->checkState() == Qt::Checked;
        row.code = DBGrid->item(r, ColCode)->text();
        row.name = DBGrid->item(r, ColName)->text();
        out.append(row);
    }
    return out;
}

void TFormGather::setSelected(int row, bool selected)
{
    // A row out of range has no item, and nothing happens.
    if (QTableWidgetItem *item = DBGrid->item(row, ColSelect))
        item->setCheckState(selected ? Qt::Checked : Qt::Unchecked);
}

void TFormGather::TickAllRows(QPushButton *sender)
{
    // A null sender unticks every row.
    const bool all = sender && sender->text() == QStringLiteral("全选");
    for (int r = 0; r < DBGrid->rowCount(); ++r)
        setSelected(r, all);
}

void TFormGather::BOkClick()
{
    const QList<Row> list = rows();
    bool any = false;
    for (const Row &r : list)
        any = any || r.selected;
    // This also refuses a grid with no children at all.
    if (!any) {
        ui::prompter().message(QStringLiteral("没有选择下级单位，无法进行汇总。"), QStringLiteral("信息"),
                               ui::Icon::Information);
        return;
    }
    // Without a connection (Prepare never called), the dialog accepts without writing.
    if (m_connection) {
        ado::Transaction transaction(*m_connection);
        for (const Row &r : list)
            m_connection->execute(
                QStringLiteral("UPDATE A01 SET visible = ? WHERE objid = ? AND parentid = ?"),
                {r.selected ? 1 : 0, r.objid, m_parent});
        // Commit is reached only after every update has run.
        transaction.commit();
    }
    accept();
}

void TFormGather::ADOQuery1AfterScroll(int row)
{
    // This acts only while a key is held (tracking) and the current column is the tick column.
    if (!m_tracking || DBGrid->currentColumn() != ColSelect)
        return;
    // Ctrl ticks the row and Shift alone unticks it. For example, Shift+Down from row 2 unticks
    // row 3.
    setSelected(row, m_modifiers.testFlag(Qt::ControlModifier));
}

bool TFormGather::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == DBGrid) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Any key press starts tracking, with or without modifiers.
            m_tracking = true;
            const Qt::KeyboardModifiers mods = key->modifiers();
            if (mods & (Qt::ControlModifier | Qt::ShiftModifier)) {
                m_modifiers = mods;
                // The cursor shows the mode: forbidden for unticking, copy for ticking.
                DBGrid->setCursor(mods.testFlag(Qt::ShiftModifier) ? Qt::ForbiddenCursor
                                                                   : Qt::DragCopyCursor);
            }
        } else if (event->type() == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Auto-repeat releases arrive while the key is still held. Skipping them keeps
            // tracking on through a held arrow key.
            if (!key->isAutoRepeat()) {
                // Let the move of this key happen before tracking stops.
                m_tracking = false;
                DBGrid->unsetCursor();
            }
        }
    }
    // The event is never consumed, so the grid still handles the key and moves the current cell.
    return QDialog::eventFilter(watched, event);
}

} // namespace workbook
