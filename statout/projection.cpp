// Row projection: chosen rows of a data sheet for chosen units side by side,
// in a window of its own.

#include "statout/projection.h"

#include "statout/adoquery.h"
#include "statout/namevaluelist.h"
#include "statout/framecell.h"

#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "workbook/exceloutput.h"
#include "workbook/receivedata.h"
#include "workbook/reportset.h"
#include "workbook/unitsheets.h"
#include "workbook/unittree.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The working table of the projection. It is dropped and built afresh on every ShowRowProjection,
// then read by ExportToExcel.
const QString TableName = QStringLiteral("TempProjectionRow");

// The value columns X001 .. X<count> joined with ",".
QString valueColumns(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << workbook::ValueColumnName(i);
    return names.join(u',');
}

// A comma list of whole numbers; anything else is refused.
QList<int> wholeNumbers(const QString &list)
{
    QList<int> result;
    for (const QString &item : list.split(u',', Qt::SkipEmptyParts))
        result << StrToIntChecked(item.trimmed());
    return result;
}

// Count 3 gives "?,?,?", one bound parameter per unit id.
QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

} // namespace

// The sheets after Index go first, so Index still names the kept sheet when those before it are
// deleted. Example: with five sheets and Index 2, sheets 3 and 4 go, then 0 and 1, and the old
// sheet 2 becomes sheet 0 and the current one.
void KeepOnlySheet(TSheetBase &Sheet, int Index)
{
    const int count = Sheet.GetSheetCount();
    if (Index + 1 < count)
        Sheet.DeleteSheet(Index + 1, count - Index - 1);
    if (Index > 0)
        Sheet.DeleteSheet(0, Index);
    Sheet.SetCurSheet(0);
}

// ---------------------------------------------------------------------------

TFormProjctionRow::TFormProjctionRow(QWidget *Parent) : QDialog(Parent)
{
    // The unit tree is on the left and the report sheet on the right. A unit is ticked by double
    // click and a data row by a click in column 0; Button1 closes the dialog only when both are
    // chosen.
    setWindowTitle(QStringLiteral("按行提取数据"));
    resize(900, 600);
    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(this);
    DBTreeViewUnit = new QTreeWidget(splitter);
    DBTreeViewUnit->setHeaderHidden(true);
    DBTreeViewUnit->setToolTip(QStringLiteral("单位体系"));
    DBTreeViewUnit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Cell = new TCell5Control(splitter);
    Cell->SetToolBarVisible(false);
    Cell->SetStatusBarVisible(false);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(Button1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TFormProjctionRow::ConfirmSelection);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(DBTreeViewUnit, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *, int) { DBTreeViewUnitDblClick(); });
    Cell->OnMouseLClick = [this](QObject *, int col, int row, int isDown) {
        CellMouseLClick(col, row, isDown);
    };
}

TFormProjctionRow::~TFormProjctionRow() = default;

// Rebuilds the tree from QueryTree's records and reselects the item whose objid was current. Items
// are made in one pass and linked in a second, so a child that comes before its parent still finds
// it. A unit whose parent is itself or absent becomes a top-level item.
void TFormProjctionRow::fillTree()
{
    const QVariant current = DBTreeViewUnit->currentItem()
                                 ? DBTreeViewUnit->currentItem()->data(0, Qt::UserRole)
                                 : QVariant();
    DBTreeViewUnit->clear();
    QHash<int, QTreeWidgetItem *> items;
    QList<QPair<int, int>> links;
    for (QueryTree.first(); !QueryTree.eof(); QueryTree.next()) {
        const int id = QueryTree.value(QStringLiteral("objid")).toInt();
        auto *item = new QTreeWidgetItem();
        item->setText(0, QueryTree.value(QStringLiteral("forder")).toString().trimmed() + u' '
                             + QueryTree.value(QStringLiteral("objjc")).toString().trimmed());
        item->setData(0, Qt::UserRole, id);
        // The tick shows searchflag; it is changed by double click only.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        const bool ticked = QueryTree.value(QStringLiteral("searchflag")).toString().trimmed()
                            == QLatin1String("1");
        item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        items.insert(id, item);
        links.append({id, QueryTree.value(QStringLiteral("parentid")).toInt()});
    }
    for (const auto &[id, parent] : std::as_const(links)) {
        QTreeWidgetItem *item = items.value(id);
        QTreeWidgetItem *up = parent != id ? items.value(parent) : nullptr;
        if (up)
            up->addChild(item);
        else
            DBTreeViewUnit->addTopLevelItem(item);
        if (current.isValid() && current.toInt() == id)
            DBTreeViewUnit->setCurrentItem(item);
    }
    DBTreeViewUnit->expandAll();
}

void TFormProjctionRow::Prepare(ado::Connection &Connection, const QString &Path, int Sheet)
{
    m_connection = &Connection;
    // Unit 1 is ticked in a01 before the tree is read, so it starts selected.
    Connection.execute(QStringLiteral("UPDATE a01 SET searchflag = 1 WHERE objid = 1"));
    QueryTree = Connection.query(QStringLiteral("select * from a01"));
    fillTree();

    TCellSheet &s = *Cell->Sheet;
    if (!s.OpenFile(Path, workbook::WorkbookPassword()))
        throw ado::Error(QStringLiteral("打开报表文件失败：") + Path);
    // The data area is read while the sheet still has its workbook index; after KeepOnlySheet it
    // is sheet 0.
    m_area = workbook::GetSheetDataArea(s, Sheet);
    KeepOnlySheet(s, Sheet);
    // Column 0 of each data row gets a cell control of kind 2 set to 0, which CellMouseLClick
    // flips between 0 and 1.
    for (int r = m_area.rowOffset + 1; r <= m_area.rowOffset + m_area.rowCount; ++r) {
        s.SetCellControl(0, r, 0, QString(), 2);
        s.SetCellDouble(0, r, 0, 0, false);
    }
}

void TFormProjctionRow::CellMouseLClick(int Col, int Row, int IsDown)
{
    // Only column 0 with IsDown 0, and only rows of the data area, toggle. Then 1 - value turns 0
    // into 1 and 1 into 0.
    if (Col != 0 || IsDown != 0)
        return;
    TCellSheet &s = *Cell->Sheet;
    if (Row <= m_area.rowOffset || Row > m_area.rowOffset + m_area.rowCount)
        return;
    s.SetCellDouble(0, Row, 0, 1 - s.GetCellDouble(0, Row, 0), false);
    s.ReDraw();
}

void TFormProjctionRow::DBTreeViewUnitDblClick()
{
    QTreeWidgetItem *item = DBTreeViewUnit->currentItem();
    if (!item || QueryTree.recordCount() == 0)
        return;
    const QString id = item->data(0, Qt::UserRole).toString();
    // The flag is read from QueryTree as it was last loaded and written back inverted through
    // SetUnitTreeFlag. Then the records are read again and the tree is rebuilt.
    QueryTree.locate(QStringLiteral("objid"), id.toInt());
    const bool ticked = QueryTree.value(QStringLiteral("searchflag")).toString().trimmed()
                        == QLatin1String("1");
    workbook::SetUnitTreeFlag(*m_connection, id, ticked ? QStringLiteral("0") : QStringLiteral("1"));
    QueryTree.requery();
    fillTree();
}

void TFormProjctionRow::ConfirmSelection()
{
    setResult(0);
    TCellSheet &s = *Cell->Sheet;
    QStringList rows;
    // Row numbers count from the data area's first row: with row offset 4, ticks on sheet rows 5
    // and 7 give "1,3".
    for (int f = m_area.rowOffset; f <= m_area.rowOffset + m_area.rowCount - 1; ++f)
        if (s.GetCellDouble(0, f + 1, 0) == 1)
            rows << QString::number(f - m_area.rowOffset + 1);
    RowNumbers = rows.join(u',');
    // Read again so the units come from the flags as stored, including changes made by double
    // click.
    QueryTree.requery();
    QStringList units;
    for (QueryTree.first(); !QueryTree.eof(); QueryTree.next())
        if (QueryTree.value(QStringLiteral("searchflag")).toString().trimmed() == QLatin1String("1"))
            units << QueryTree.value(QStringLiteral("objid")).toString().trimmed();
    UnitIds = units.join(u',');
    if (!RowNumbers.isEmpty() && !UnitIds.isEmpty()) {
        accept();
        return;
    }
    // With a choice missing, the dialog stays open and tells which one is missing, checking rows
    // first.
    ui::prompter().message(RowNumbers.isEmpty() ? QStringLiteral("没有选择投影行，无法进行数据投影！")
                                                : QStringLiteral("没有选择单位，无法进行数据投影！"),
                           QStringLiteral("信息"), ui::Icon::Information);
}

// ---------------------------------------------------------------------------

TFormTouYing::TFormTouYing(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("数据分析"));
    resize(1000, 650);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MainMenu = new QMenuBar(this);
    layout->setMenuBar(MainMenu);
    FrameCell1 = new TFrameCell(this);
    layout->addWidget(FrameCell1, 1);

    TCellSheet *s = FrameCell1->Sheet();
    QMenu *file = MainMenu->addMenu(QStringLiteral("文件"));
    file->addAction(QStringLiteral("页面设置"), this, [s] { s->PageSetup(); });
    file->addAction(QStringLiteral("打印预览"), this, [s] { s->PrintPreview(); });
    file->addAction(QStringLiteral("打印"), this, [s] { s->PrintSheet(true, s->GetCurSheet()); });
    file->addSeparator();
    file->addAction(QStringLiteral("输出到EXCEL"), this, &TFormTouYing::ExportToExcel)
        ->setObjectName(QStringLiteral("EXCEL1"));
    QMenu *edit = MainMenu->addMenu(QStringLiteral("编辑"));
    edit->addAction(QStringLiteral("撤消"), QKeySequence(QStringLiteral("Ctrl+Z")), this, [s] { s->Undo(); });
    edit->addAction(QStringLiteral("重做"), QKeySequence(QStringLiteral("Ctrl+Alt+Z")), this, [s] { s->Redo(); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("复制"), QKeySequence(QStringLiteral("Ctrl+C")), this, [s] { s->Copy(); });
    edit->addAction(QStringLiteral("剪切"), QKeySequence(QStringLiteral("Ctrl+X")), this, [s] { s->Cut(); });
    edit->addAction(QStringLiteral("粘贴"), QKeySequence(QStringLiteral("Ctrl+V")), this,
                    [s] { s->PasteFromClipboard(s->GetCurCol(), s->GetCurRow(), 2, 0, 1); });
}

TFormTouYing::~TFormTouYing() = default;

void TFormTouYing::ShowRowProjection(ado::Connection &Connection, const QString &Path, int Sheet,
                                     const QString &UnitIds, const QString &RowNumbers,
                                     const QString &StatTime, const workbook::CellColours &Colours)
{
    m_connection = &Connection;
    TCellSheet &s = *FrameCell1->Sheet();
    if (!s.OpenFile(Path, workbook::WorkbookPassword()))
        throw ado::Error(QStringLiteral("打开报表文件失败：") + Path);
    // The geometry is taken from the full workbook before only that sheet is kept.
    const workbook::DataArea area = workbook::GetSheetDataArea(s, Sheet);
    const int c0 = area.colOffset, r0 = area.rowOffset, nc = area.colCount, nr = area.rowCount;
    KeepOnlySheet(s, Sheet);

    // Ids and row numbers reach the statements only as checked whole numbers.
    const QList<int> units = wholeNumbers(UnitIds);
    // This raises before the table is touched when an id or row number is not a whole number.
    const QList<int> rows = wholeNumbers(RowNumbers);

    // Row titles: the texts of data row k's title columns (those before the
    // row-number column), empty ones skipped.
    QStringList titles;
    // titles[i] belongs to rows[i]. Example: column offset 3 makes columns 1 and 2 title columns,
    // data row k is sheet row r0 + k, and texts 工业 and 合计 give "工业|合计".
    for (int k : rows) {
        QStringList parts;
        for (int c = 1; c <= c0 - 1; ++c) {
            const QString t = s.GetCellText(c, r0 + k, 0).trimmed();
            if (!t.isEmpty())
                parts << t;
        }
        titles << parts.join(u'|');
    }

    // Sheet layout: five unit columns (the label column and four new ones)
    // before the value columns, so that value column i stands at 4 + i,
    // under its heading, where the lines are written.
    s.DeleteCol(1, c0, 0);
    s.DeleteRow(r0 + 1, nr + 1, 0);
    s.FreezeRows(-1, -1);
    s.InsertCol(1, 4, 0);
    // The headings stand two rows above the row offset, and each of the five gets a fixed width.
    const int h = r0 - 2;
    const struct { const char *text; int width; } heads[5] = {
        {"单位\r\n编码", 40}, {"单位名称", 100}, {"填报\r\n时间", 30}, {"标题", 140}, {"编号", 30}};
    for (int c = 0; c < 5; ++c) {
        s.SetCellText(c, h, 0, QString::fromUtf8(heads[c].text), false, false);
        s.SetColWidth(c, 0, heads[c].width, 1);
    }
    // Lines up to the last value column (the five unit columns stand where
    // the title columns were).
    const int lastRow = s.GetRowCount(0) - 1;
    // Columns 0 to nc + 4 cover the five unit columns (0 to 4) and the nc value columns (5 to nc +
    // 4).
    s.DrawLines(0, 0, h, nc + 4, lastRow, 3, 1, 0);
    s.DrawLines(0, 0, r0 - 3, nc + 4, lastRow, 5, 1, 0);
    TCellInfo editable;
    editable.Protection = 0;
    // Row r0, where ShowDataSet starts writing, is left unprotected over the same columns.
    s.SetRangeCellInfo(0, 0, r0, nc + 4, r0, editable, CellInfoAttr::Protection);

    // The lines of the projection, all in one transaction.  Long names are
    // kept whole (text columns).
    const QString x = valueColumns(nc);
    // Any table of the same name is dropped so the create below cannot fail on an existing one.
    workbook::DropReceiptTables(Connection);
    if (Connection.tableExists(TableName))
        Connection.execute(QStringLiteral("drop table ") + TableName);
    {
        // The create, the inserts and the unit-name updates are committed together, only after the
        // last update.
        ado::Transaction transaction(Connection);
        QString create = QStringLiteral("create table TempProjectionRow (objid int , UnitCode TEXT,"
                                        "UnitJC TEXT,StatTime TEXT,RowTitle TEXT,rowno int,");
        for (int i = 1; i <= nc; ++i)
            create += workbook::ValueColumnName(i) + QStringLiteral(" FLOAT,");
        create.chop(1);
        create += u')';
        Connection.execute(create);
        const QString insert =
            QStringLiteral("insert into TempProjectionRow (objid , StatTime,RowTitle,rowno,%1) "
                           "select statunit, ?, ?, ?, %1 from %2 AS T where T.STATTIME = ? and "
                           "t.statunit in (%3) and T.rowno = ?")
                .arg(x, workbook::DataTableName(Sheet), placeholders(int(units.size())));
        // One insert per chosen row copies that row of every chosen unit for StatTime from the
        // sheet's data table. The parameters follow the ? marks: StatTime, title, row number,
        // StatTime again, the unit ids, then the row number again. Units 2 and 5 with row 3 give
        // StatTime, title, 3, StatTime, 2, 5, 3.
        for (int i = 0; i < rows.size(); ++i) {
            QVariantList params{StatTime, titles.at(i).trimmed(), rows.at(i), StatTime};
            for (int id : units)
                params << id;
            params << rows.at(i);
            Connection.execute(insert, params);
        }
        QVariantList ids;
        for (int id : units)
            ids << id;
        ado::Recordset a01 = Connection.query(
            QStringLiteral("select * from a01 where objid in (%1)").arg(placeholders(int(units.size()))), ids);
        // UnitCode and UnitJC are filled afterwards from a01's forder and objjc for each chosen
        // unit.
        for (a01.first(); !a01.eof(); a01.next())
            Connection.execute(QStringLiteral("update TempProjectionRow set UnitCode = ? , unitjc = ? "
                                              "where objid = ?"),
                               {a01.value(QStringLiteral("forder")).toString().trimmed(),
                                a01.value(QStringLiteral("objjc")).toString().trimmed(),
                                a01.value(QStringLiteral("objid")).toInt()});
        transaction.commit();
    }

    // SelectSQL and ValueColCount stay in the object, and ExportToExcel rebuilds the same column
    // list from ValueColCount.
    SelectSQL = QStringLiteral("SELECT UnitCode ,UnitJC,StatTime,RowTitle,rowno,") + x
                + QStringLiteral(" from TempProjectionRow order by UnitCode ,StatTime,rowno ");
    ValueColCount = nc;
    TAdoQuery query(&Connection);
    query.SQL = SelectSQL;
    query.Open();
    int nextCol = 0, nextRow = 0;
    // The records are written from column 0, row r0, ordered by unit code, time and row number.
    // nextCol and nextRow are not read afterwards.
    FrameCell1->ShowDataSet(0, r0, nextCol, nextRow, query);

    const int lastCol = s.GetColCount(-1) - 1;
    const int last = s.GetRowCount(-1) - 1;
    s.DrawLines(0, 0, r0, lastCol, last, 3, 1, 0);
    s.DrawLines(0, 0, r0, lastCol, last, 5, 1, 0);
    // Only the value columns, from column 5 on, are painted with Colours and given format type 0;
    // the unit columns keep their look.
    for (int r = r0; r <= last; ++r)
        for (int c = 5; c <= lastCol; ++c) {
            workbook::PaintCell(s, Colours, c, r, false, -1);
            s.SetCellFormatType(0, c, r, 0);
        }
}

void TFormTouYing::ExportToExcel()
{
    // Runs only after ShowRowProjection has set the connection and filled TempProjectionRow.
    if (!m_connection)
        return;
    const QString x = valueColumns(ValueColCount);
    QString header = x.toUpper();
    // With two value columns, "X001,X002" becomes X001','X002, which inside the quotes of %2 gives
    // the literals 'X001','X002', one heading per value column.
    header.replace(u',', QStringLiteral("','"));
    // The header line first: a sort key keeps it there whatever the
    // database's text collation makes of its leading full-width space.
    const QString sql =
        QStringLiteral("SELECT UnitCode ,UnitJC,StatTime,RowTitle,rowno,%1 from ("
                       "SELECT 1 AS qorsc_order, UnitCode ,UnitJC,StatTime,RowTitle,rowno,%1 from TempProjectionRow "
                       "union SELECT 0, '　单位编码' ,'单位名称','填报时间','标题','编号','%2' from TempProjectionRow"
                       ") order by qorsc_order, UnitCode ,StatTime,rowno ")
            .arg(x, header);
    // The header select reads from the table too, so union's removal of duplicates leaves one
    // header line, and the result has none when the table is empty.
    ado::Recordset rs = m_connection->query(sql);
    workbook::ExportDataSetToExcel(QString(), rs, 0, 0);
}

// ---------------------------------------------------------------------------

void RunRowProjection(QWidget *Owner, ado::Connection &Connection, const QString &ReportSetName,
                      int Sheet, const QString &StatYear, const workbook::CellColours &Colours)
{
    // Both dialogs are made up front with Owner as parent and are destroyed on return.
    TFormProjctionRow picker(Owner);
    TFormTouYing analysis(Owner);
    analysis.setWindowTitle(QStringLiteral("数据分析：按行提取数据"));
    // The workbook is reports.cel in the report set's folder under the program directory.
    const QString path =
        paths::programPath(QStringLiteral("报表\\") + ReportSetName + QStringLiteral("\\reports.cel"));
    picker.Prepare(Connection, path, Sheet);
    // Cancelling the picker ends the run, with only Prepare's a01 update made.
    if (picker.exec() != QDialog::Accepted)
        return;
    // StatYear becomes StatTime, the value the data table's STATTIME must match.
    analysis.ShowRowProjection(Connection, path, Sheet, picker.UnitIds, picker.RowNumbers, StatYear,
                               Colours);
    analysis.exec();
}
