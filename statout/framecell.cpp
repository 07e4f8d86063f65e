// Renders an open dataset into a sheet by the layout protocol of its qorsc_
// columns: rows, blocks and merges.

#include "statout/framecell.h"

#include "statout/mergecells.h"
#include "statout/namevaluelist.h"
#include "statout/sheetrollback.h"
#include "statout/querycolumns.h"

#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A sheet holds rows 0 to 9999 for the row writer.
constexpr int MaxSheetRows = 10000;
// Spare rows the block renderer reserves below its start.
constexpr int SpareRows = 10000;
// From this row on the template row is taken again from the scratch sheet
// before every paste.
constexpr int RecopyTemplateFrom = 3999;

constexpr int PasteAll = 0;
// Pastes reproduce the copied rectangle once at the target cell, whatever
// the selection.
constexpr quint8 PasteOnce = 0;

// Text fields are exempt from the zero-blanking of writePlain.
bool isTextField(const ado::FieldDef &def) { return ado::isStringType(def.type); }

// Where output may follow a written cell: beside it for a single record,
// below the written rows otherwise.
void setNextPosition(int RecordCount, int Col, int Row, int &NextCol, int &NextRow)
{
    // With one record the next output goes right of the cell just written (column 3, row 7 gives
    // 4, 7); with several it starts at column 0 of the row below (gives 0, 8).
    if (RecordCount == 1) {
        NextCol = Col + 1;
        NextRow = Row;
    } else {
        NextCol = 0;
        NextRow = Row + 1;
    }
}

} // namespace

// Running state of one block rendering. Special reads the QORSC_ layout of the dataset, and Cells
// lists the template cells that hold #FIELD# marks. The cursor is where the next block is pasted,
// and StaBand counts blocks already placed in the current band. PrevBreak and CurBreak hold the
// group value of the previous and current record, and Added counts the rows that secondary writers
// inserted.
struct TFrameCell::BlockState
{
    std::unique_ptr<TSpecialQuery> Special;
    QList<TStaTemplateCell> Cells;
    int ColOffset = 0;
    int CursorCol = 0;
    int CursorRow = 0;
    int StaBand = 0;
    QString PrevBreak;
    QString CurBreak;
    int Added = 0;
};

TFrameCell::TFrameCell(QWidget *Parent) : QWidget(Parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Cell5 = new TCell5Control(this);
    Cell5->setObjectName(QStringLiteral("Cell5"));
    layout->addWidget(Cell5, 1);
    StatusBar = new QStatusBar(this);
    Gauge = new QProgressBar(StatusBar);
    Gauge->setTextVisible(false);
    StatusBar->addWidget(Gauge, 1);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->hide();
    layout->addWidget(StatusBar);

    // The scratch sheet that keeps the template row while the target's copy
    // buffer is used for other ranges.
    m_scratchControl = std::make_unique<TCell5>();
    // The scratch sheet has its own control and no undo, so keeping the template there touches
    // neither the target's copy buffer nor its undo history.
    m_scratch = std::make_unique<TCellSheet>(m_scratchControl.get());
    m_scratchControl->workbook()->setUndoEnabled(false);
}

TFrameCell::~TFrameCell() = default;

TCellSheet *TFrameCell::Sheet() const { return Cell5->Sheet; }

void TFrameCell::setProgress(int Value, int Maximum)
{
    if (Gauge->maximum() != Maximum)
        Gauge->setMaximum(Maximum);
    Gauge->setValue(Value);
    // Repaints the gauge during a long fill but leaves user input queued, so no click can reach
    // the sheet halfway through.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------------------
// Row writer

void TFrameCell::liftFormulas(int ColOffset, int RowOffset, int FieldCount)
{
    // Removes every formula in the template row across the field columns and remembers it. The
    // copied template then pastes no formula into each row, and restoreFormulas writes the
    // formulas back in one pass.
    TCellSheet *s = Sheet();
    const int sheet = s->GetCurSheet();
    m_formulas.clear();
    for (int k = 0; k < FieldCount; ++k) {
        const int col = ColOffset + k;
        if (s->HasFormula(col, RowOffset, sheet)) {
            m_formulas.append({col, RowOffset, sheet, s->GetFormula(col, RowOffset, sheet)});
            s->SetFormula(col, RowOffset, sheet, QString());
        }
    }
}

// Walks RecordCount rows from the template row, going on at row 0 of the next sheet at
// MaxSheetRows, as prepareRows and WriteRecords do.
void TFrameCell::restoreFormulas(int RecordCount)
{
    if (m_formulas.isEmpty())
        return;
    TCellSheet *s = Sheet();
    int sheet = m_formulas.first().Sheet;
    int row = m_formulas.first().Row;
    static const QString serial = QStringLiteral("\"序号\"");
    for (int n = 1; n <= RecordCount; ++n) {
        if (row >= MaxSheetRows) {
            ++sheet;
            row = 0;
        }
        for (const TCellFormula &f : std::as_const(m_formulas)) {
            QString text = f.Formula;
            if (text.startsWith(u'='))
                text.remove(0, 1);
            // A formula that is just "序号", with or without '=', becomes the record number: the
            // third record gets "3". Other formulas are written back verbatim on every row.
            if (text.trimmed() == serial)
                s->SetCellText(f.Col, row, sheet, QString::number(n), false, false);
            else
                s->SetFormula(f.Col, row, sheet, f.Formula);
        }
        ++row;
    }
    m_formulas.clear();
}

void TFrameCell::prepareRows(int SheetIndex, int Row, int RecordCount)
{
    // Makes room for RecordCount rows starting at the template row. If they fit, RecordCount - 1
    // rows are inserted below it: Row 5 with 100 records inserts rows 6 to 104. Otherwise the
    // current sheet is filled to row 9999 and new sheets follow. For example, Row 5 with 25,000
    // records leaves 9,995 rows on the first sheet, then 10,000 on the next, then 5,005 plus the
    // tail on the last.
    if (RecordCount <= 1)
        return;
    TCellSheet *s = Sheet();
    const int cols = s->GetColCount(SheetIndex);
    const int rows = s->GetRowCount(SheetIndex);
    const bool hasTail = Row + 1 <= rows - 1;
    if (Row + RecordCount <= MaxSheetRows) {
        s->InsertRow(Row + 1, RecordCount - 1, SheetIndex, false);
        return;
    }
    // The template's tail is carried to the last sheet of the result.
    if (hasTail) {
        s->SetCurSheet(SheetIndex);
        // The tail is copied before rows are inserted, and this uses the target's copy buffer,
        // which is why WriteRecords parks the template on the scratch sheet first.
        s->CopyRange(0, Row + 1, cols - 1, rows - 1);
    }
    const int tailRows = hasTail ? rows - 1 - Row : 0;
    if (Row < MaxSheetRows - 1)
        s->InsertRow(Row + 1, MaxSheetRows - 1 - Row, SheetIndex, false);
    // Rows beyond MaxSheetRows, which include the moved tail, are cut off; the tail only reappears
    // on the last new sheet.
    if (s->GetRowCount(SheetIndex) > MaxSheetRows)
        s->DeleteRow(MaxSheetRows, s->GetRowCount(SheetIndex) - MaxSheetRows, SheetIndex);
    s->SetCurSheet(SheetIndex);
    s->MoveToCell(0, MaxSheetRows - 1);
    int left = RecordCount - (MaxSheetRows - Row);
    int sheet = SheetIndex;
    while (left > 0) {
        s->InsertSheet(sheet + 1, 1);
        ++sheet;
        s->SetCurSheet(sheet);
        const int here = std::min(left, MaxSheetRows);
        left -= here;
        s->SetColCount(sheet, cols);
        s->SetRowCount(sheet, here + (left == 0 ? tailRows : 0));
        // The tail is pasted directly under the last data row of the final sheet.
        if (left == 0 && hasTail)
            s->PasteCells(0, here, PasteAll, 1, PasteOnce);
    }
    s->SetCurSheet(SheetIndex);
}

void TFrameCell::writePlain(TAdoQuery &Query, int ColOffset, int Row, int SheetIndex,
                            int RecordCount, int &NextCol, int &NextRow)
{
    // Field k goes to column ColOffset + k. With Tag 1 a non-text field whose value reads "0" is
    // blanked after writing, while a text "0" is kept. The next-position pair is updated for each
    // field, so the last field decides it.
    TCellSheet *s = Sheet();
    ado::Recordset &rs = Query.Data();
    const int fields = rs.fieldCount();
    for (int k = 0; k < fields; ++k) {
        const int col = ColOffset + k;
        const ado::Field f = rs.field(k);
        const QString value = f.asString();
        s->SetCellText(col, Row, SheetIndex, value, false, true);
        setNextPosition(RecordCount, col, Row, NextCol, NextRow);
        if (Query.Tag == 1 && value == QLatin1String("0") && !isTextField(f.def()))
            s->SetCellText(col, Row, SheetIndex, QString(), false, false);
    }
}

void TFrameCell::writeLayout(TAdoQuery &Query, int ColOffset, int Row, int SheetIndex,
                             int RecordCount, int &NextCol, int &NextRow)
{
    // Field 0 holds a name=value layout text and is not written; the other fields move one column
    // left.
    TCellSheet *s = Sheet();
    ado::Recordset &rs = Query.Data();
    TNameValueList layout;
    layout.SetText(rs.field(0).asString());
    // A key the record does not give keeps the previous record's value.
    if (layout.HasName(QStringLiteral("RowFontSize")))
        m_rowFontSize = layout.IntValue(QStringLiteral("RowFontSize"));
    if (layout.HasName(QStringLiteral("RowFontStyle")))
        m_rowFontStyle = layout.IntValue(QStringLiteral("RowFontStyle"));
    if (layout.HasName(QStringLiteral("RowHeight")))
        m_rowHeight = layout.IntValue(QStringLiteral("RowHeight"));

    const int fields = rs.fieldCount();
    for (int k = 1; k < fields; ++k) {
        const int col = ColOffset + k - 1;
        const ado::Field f = rs.field(k);
        TCellInfo info;
        s->ReadCellInfo(SheetIndex, col, Row, CellInfoAttr::FontStyle | CellInfoAttr::FontSize, info);
        info.FontStyle = m_rowFontStyle;
        info.FontSize = double(m_rowFontSize);
        s->SetCellInfo(SheetIndex, col, Row, info, CellInfoAttr::FontStyle | CellInfoAttr::FontSize);
        const QString unionKey = QStringLiteral("Union_") + f.name();
        // Union_<field>=m merges the cell with the m rows above it: m = 2 at row 10 merges rows 8
        // to 10 of that column.
        if (layout.HasName(unionKey)) {
            const int m = layout.IntValue(unionKey);
            s->MergeRange(col, Row - m, col, Row);
        }
        // A row height of 0 or more is set as given; a negative one asks for the best height of
        // the row.
        if (m_rowHeight >= 0)
            s->SetRowHeight(Row, SheetIndex, m_rowHeight, 1);
        else
            s->SetRowHeight(Row, SheetIndex, s->GetBestRowHeight(Row), 1);
        s->SetCellText(col, Row, SheetIndex, f.asString(), false, true);
        setNextPosition(RecordCount, col, Row, NextCol, NextRow);
        // Removes any note that the pasted template left on the cell.
        s->SetCellNote(SheetIndex, col, Row, QString());
    }
}

void TFrameCell::WriteRecords(int ColOffset, int RowOffset, int &NextCol, int &NextRow,
                              TAdoQuery &Query)
{
    // These defaults are what the caller gets back for an inactive or empty query.
    NextCol = ColOffset + 1;
    NextRow = RowOffset;
    if (!Query.Active() || Query.RecordCount() == 0)
        return;
    ado::Recordset &rs = Query.Data();
    TCellSheet *s = Sheet();
    const int fields = rs.fieldCount();
    const int count = rs.recordCount();
    // A qorsc_layout field switches every record to the layout writer.
    const bool layoutMode = Query.HasField(QStringLiteral("qorsc_layout"));
    const int startSheet = s->GetCurSheet();

    BulkWrite bulk(*s);
    StatusBar->show();
    setProgress(0, count);

    // The order matters. Formulas are lifted before the template row is copied. The template is
    // stored on the scratch sheet before prepareRows, which may use the copy buffer for the tail.
    // Only then is it copied back into the buffer for the pastes.
    liftFormulas(ColOffset, RowOffset, fields);
    s->SetManualCalc(true);
    rs.first();

    // The template row, kept on the scratch sheet.
    s->CopyRange(ColOffset, RowOffset, ColOffset + fields - 1, RowOffset);
    // The scratch sheet is widened to at least the field count, so the template row fits when
    // pasted there.
    m_scratch->SetColCount(0, std::max(s->GetColCount(startSheet), fields));
    m_scratch->SetCurSheet(0);
    m_scratch->PasteCells(0, 0, PasteAll, 1, PasteOnce);
    prepareRows(startSheet, RowOffset, count);
    m_scratch->CopyRange(0, 0, fields - 1, 0);

    m_rowFontSize = m_rowFontStyle = m_rowHeight = 0;
    int base = RowOffset;
    int sheet = startSheet;
    for (int n = 1; n <= count && !rs.eof(); ++n) {
        // Moving to a new sheet sets base so that the row starts at 0. With RowOffset 5, record
        // 9,995 lands on row 9999, and record 9,996 makes 9,996 + 5 exceed 10,000, so base becomes
        // -9,995 and the row is 0.
        if (n + base > MaxSheetRows) {
            ++sheet;
            s->SetCurSheet(sheet);
            base = 1 - n;
        }
        const int row = n + base - 1;
        // Past row 3999 the template is copied again from the scratch sheet before every paste.
        if (row > RecopyTemplateFrom)
            m_scratch->CopyRange(0, 0, fields - 1, 0);
        s->PasteCells(ColOffset, row, PasteAll, 1, PasteOnce);
        if (layoutMode)
            writeLayout(Query, ColOffset, row, sheet, count, NextCol, NextRow);
        else
            writePlain(Query, ColOffset, row, sheet, count, NextCol, NextRow);
        rs.next();
        // The view follows the fill (every so often: moving the current cell
        // scrolls the grid, which costs time on a long sheet).
        if ((n & 0x3FF) == 0 || n == count) {
            s->CancelSelection();
            s->MoveToCell(0, row + 1);
            setProgress(n, count);
        }
    }

    restoreFormulas(count);
    // Returns to the first sheet of the result before the formulas are recalculated and the merges
    // are made.
    s->SetCurSheet(startSheet);
    s->RecalcAll();
    s->SetManualCalc(false);
    MergeQueryCells(*s, Query, ColOffset, RowOffset);
    StatusBar->hide();
}

// ---------------------------------------------------------------------------
// Block renderer

void TFrameCell::collectTemplateCells(BlockState &St, TAdoQuery &Query, int TargetSheet)
{
    // Scans each field that is not a layout field (compared without case). It searches every cell
    // of the statistics template block on Sta_Page for "#NAME#" in upper case, and stores the
    // offset of each hit within the block. One field can mark several cells, and a cell with two
    // marks gets two entries.
    static const char *const skipped[] = {"QORSC_Sta", "QORSC_Sta_Force", "QORSC_Sta_ForceBefore",
                                          "qorsc_image", "QORSC_Layout"};
    TSpecialQuery &sq = *St.Special;
    TCellSheet *s = Sheet();
    ado::Recordset &rs = Query.Data();
    St.Cells.clear();
    for (int f = 0; f < rs.fieldCount(); ++f) {
        const QString name = rs.fieldDef(f).name;
        bool skip = false;
        for (const char *n : skipped)
            skip = skip || name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
        if (skip)
            continue;
        const QString mark = u'#' + name.toUpper() + u'#';
        for (int c = 0; c < sq.Sta_TotalColCount; ++c)
            for (int r = 0; r < sq.Sta_TotalRowCount; ++r) {
                const QString text =
                    s->GetCellText(sq.Sta_StartCol + c, sq.Sta_StartRow + r, sq.Sta_Page);
                if (text.toUpper().contains(mark))
                    St.Cells.append({TargetSheet, r, c, f, sq.IsImageField(name)});
            }
    }
}

// Replaces marks in the block just pasted at X, Y. The whole cell text is upper-cased before the
// mark is replaced, so template wording comes out in capitals. Image fields follow
// ImageDisplayInCell: with 1 the picture file is placed if it exists, and the none text is written
// if it does not; with any other value the field value becomes the cell note.
void TFrameCell::fillTemplateCells(BlockState &St, TAdoQuery &Query, int X, int Y)
{
    TSpecialQuery &sq = *St.Special;
    TCellSheet *s = Sheet();
    ado::Recordset &rs = Query.Data();
    const int cur = s->GetCurSheet();
    for (const TStaTemplateCell &e : std::as_const(St.Cells)) {
        const int col = X + e.ColOffset;
        const int row = Y + e.RowOffset;
        const ado::Field f = rs.field(e.FieldIndex);
        const QString name = f.name();
        if (!e.IsImage) {
            QString text = s->GetCellText(col, row, e.Sheet).toUpper();
            text.replace(u'#' + name.toUpper() + u'#', f.asString(), Qt::CaseInsensitive);
            s->SetCellText(col, row, cur, text, false, true);
        } else if (sq.ImageDisplayInCell == 1) {
            const QString file = sq.GetImageFileName(name);
            if (!file.isEmpty() && QFile::exists(file)) {
                s->SetCellText(col, row, cur, QString(), false, true);
                s->SetCellImageFile(col, row, cur, file, 1, 1, 1);
            } else {
                s->SetCellText(col, row, cur, sq.GetImageNoneText(name), false, true);
            }
        } else {
            s->SetCellNote(cur, col, row, f.asString());
        }
    }
}

// Picks the source rectangle for the block kind. It switches to the source page to copy and back
// to the target to paste at the cursor. Only statistics blocks get field values filled in.
void TFrameCell::placeBlock(BlockState &St, TAdoQuery &Query, int TargetSheet, BlockKind Kind)
{
    TSpecialQuery &sq = *St.Special;
    int page = 0, c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    switch (Kind) {
    case BlockKind::Force:
        page = sq.Sta_ForceRefPage;
        c1 = sq.Sta_ForceRefstartCol;
        r1 = sq.Sta_ForceRefstartRow;
        c2 = c1 + sq.Sta_ForceRefTotalColCount;
        r2 = r1 + sq.Sta_ForceRefTotalRowCount;
        break;
    case BlockKind::Statistics:
        page = sq.Sta_Page;
        c1 = sq.Sta_StartCol;
        r1 = sq.Sta_StartRow;
        c2 = c1 + sq.Sta_TotalColCount - 1;
        r2 = r1 + sq.Sta_TotalRowCount - 1;
        break;
    case BlockKind::ForceBefore:
        page = sq.Sta_ForceBefRefPage;
        c1 = sq.Sta_ForceBefRefstartCol;
        r1 = sq.Sta_ForceBefRefstartRow;
        c2 = c1 + sq.Sta_ForceBefRefTotalColCount;
        r2 = r1;
        break;
    }
    TCellSheet *s = Sheet();
    if (TargetSheet != page)
        s->SetCurSheet(page);
    s->CopyRange(c1, r1, c2, r2);
    if (s->GetCurSheet() != TargetSheet)
        s->SetCurSheet(TargetSheet);
    s->PasteCells(St.CursorCol, St.CursorRow, PasteAll, 1, PasteOnce);
    if (Kind == BlockKind::Statistics)
        fillTemplateCells(St, Query, St.CursorCol, St.CursorRow);
}

// An inactive secondary query places nothing and returns false. Otherwise the block is pasted and
// the query's records are written at the cursor, which then moves down one row per record and back
// to the starting column.
bool TFrameCell::writeSecondary(BlockState &St, TAdoQuery &Query, int TargetSheet, BlockKind Kind,
                                TAdoQuery &q)
{
    if (!q.Active())
        return false;
    placeBlock(St, Query, TargetSheet, Kind);
    int nextCol = 0, nextRow = 0;
    WriteRecords(St.CursorCol, St.CursorRow, nextCol, nextRow, q);
    const int n = q.RecordCount();
    St.CursorRow += n;
    // The rows the writer inserted for the result.
    St.Added += std::max(n - 1, 0);
    St.CursorCol = St.ColOffset;
    return true;
}

int TFrameCell::ShowDataSet(int ColOffset, int RowOffset, int &NextCol, int &NextRow,
                            TAdoQuery &Query)
{
    // Without a QORSC_Sta field the dataset is written row by row. Otherwise one statistics block
    // is placed per record, up to Sta_RowAreaCount side by side in a band. A change of the group
    // value starts a new band: first the closing block of the old group, if any, then the Force
    // block. The rollback is committed only at the end, so an exception restores the sheet.
    TCellSheet *s = Sheet();
    NextRow = RowOffset;
    NextCol = ColOffset + 1;
    if (!Query.Active() || Query.RecordCount() == 0)
        return s->GetCurSheet();
    // A failing layout text or secondary statement leaves the sheet as it was.
    SheetRollback rollback(*s);
    if (!Query.HasField(QStringLiteral("QORSC_Sta"))) {
        WriteRecords(ColOffset, RowOffset, NextCol, NextRow, Query);
        rollback.commit();
        return s->GetCurSheet();
    }

    ado::Recordset &rs = Query.Data();
    BulkWrite bulk(*s);
    BlockState st;
    st.ColOffset = ColOffset;
    st.CursorCol = ColOffset;
    st.CursorRow = RowOffset;
    const int target = s->GetCurSheet();
    // Reserves SpareRows rows below the start so that pasted blocks never push existing content;
    // the unused ones are deleted at the end.
    s->InsertRow(RowOffset + 1, SpareRows, target, true);
    st.StaBand = 1;
    rs.first();
    st.Special = std::make_unique<TSpecialQuery>(Query, *s);
    TSpecialQuery &sq = *st.Special;
    st.PrevBreak = st.CurBreak = sq.GetForceReturnValue();
    collectTemplateCells(st, Query, target);
    const bool hasBefore = Query.HasField(QStringLiteral("QORSC_Sta_ForceBefore"));

    writeSecondary(st, Query, target, BlockKind::Force, sq.OpenForceQuery());
    placeBlock(st, Query, target, BlockKind::Statistics);

    for (rs.next(); !rs.eof(); rs.next()) {
        st.CurBreak = sq.GetForceReturnValue();
        const bool changed = st.CurBreak != st.PrevBreak;
        if (changed && hasBefore) {
            st.CursorRow += sq.Sta_TotalRowCount;
            st.CursorCol = ColOffset;
            // The block after a group is filled from the group's last record.
            rs.prior();
            TAdoQuery &q = sq.OpenForceBeforeQuery();
            rs.next();
            writeSecondary(st, Query, target, BlockKind::ForceBefore, q);
        }
        // StaBand is 1 after the first block. With Sta_RowAreaCount 3, records 2 and 3 go to the
        // right, record 4 starts a new band and resets StaBand to 0, and the increment below
        // brings it back to 1.
        if (!changed && st.StaBand < sq.Sta_RowAreaCount) {
            st.CursorCol += sq.Sta_TotalColCount;
            placeBlock(st, Query, target, BlockKind::Statistics);
        } else {
            st.CursorRow += sq.Sta_TotalRowCount;
            st.CursorCol = ColOffset;
            st.StaBand = 0;
            if (changed)
                writeSecondary(st, Query, target, BlockKind::Force, sq.OpenForceQuery());
            placeBlock(st, Query, target, BlockKind::Statistics);
        }
        st.PrevBreak = st.CurBreak;
        ++st.StaBand;
    }

    // The last group also gets its closing block.
    if (hasBefore) {
        st.CursorRow += sq.Sta_TotalRowCount;
        st.CursorCol = ColOffset;
        writeSecondary(st, Query, target, BlockKind::ForceBefore, sq.OpenForceBeforeQuery());
    }
    // A trailing closing block has already moved the cursor below the last band; without one the
    // next row is below the last band.
    NextRow = hasBefore ? st.CursorRow : st.CursorRow + sq.Sta_TotalRowCount;
    NextCol = 0;
    // The spare rows plus the rows inserted by secondary writers, less the rows used. For example,
    // RowOffset 5, NextRow 20 and Added 0 give 10,000 - 14 = 9,986 rows deleted from row 20.
    const int unused = SpareRows + st.Added - (NextRow - RowOffset - 1);
    if (unused > 0)
        s->DeleteRow(NextRow, unused, target);
    rollback.commit();
    return s->GetCurSheet();
}
