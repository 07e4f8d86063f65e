// Loads and saves one unit's figures of the statistics year between the set
// database and the workbook.

#include "workbook/unitsheets.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "cell/formula/formula.h"
#include "ini/inifile.h"
#include "sheet/sheetbase.h"
#include "text/commatext.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include <QFileInfo>
#include <QSet>

#include <climits>
#include <cmath>
#include <optional>

namespace workbook {

namespace {

// Matches the varchar(200) valueStr column of NOTETB; collectTextCells refuses the whole save when
// any text cell is longer than this.
constexpr int kMaxNoteLength = 200;

// The receive preview works on the temp copies of the data tables; for example, table "X" becomes
// "tempX".
QString prefixed(const QString &table, bool receivePreview)
{
    return receivePreview ? QStringLiteral("temp") + table : table;
}

} // namespace

// ---------------------------------------------------------------------------
// Notes

QString NotesStore::tableName(bool receivePreview)
{
    return receivePreview ? QStringLiteral("TempNOTETB") : QStringLiteral("NOTETB");
}

// Only NOTETB is created, never the preview's TempNOTETB. Its primary key allows one text per
// sheet, cell, unit and year.
void NotesStore::EnsureNoteTable(ado::Connection &connection)
{
    if (connection.tableExists(QStringLiteral("NOTETB")))
        return;
    connection.execute(QStringLiteral(
        "Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
        "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"));
}

// Packs sheet and col into 16 bits each and row into the low 32 bits. For example, sheet 2, col 3,
// row 5 gives 0x0002000300000005.
quint64 NotesStore::key(int sheet, int col, int row)
{
    return (quint64(quint16(sheet)) << 48) | (quint64(quint16(col)) << 32) | quint64(quint32(row));
}

// close() runs first, so a missing table leaves the store empty and closed, and FindNote then
// answers empty. Texts are trimmed. When two records share a unit and cell, the later one replaces
// the earlier one in the hash.
void NotesStore::open(ado::Connection &connection, const QString &table, const QString &year)
{
    close();
    m_table = table;
    m_year = year;
    if (!connection.tableExists(table))
        return;
    ado::Recordset rs = connection.query(
        QStringLiteral("select Sheet, Col, Row, statUnit, valueStr from %1 where StatTime=?")
            .arg(table),
        {year});
    for (rs.first(); !rs.eof(); rs.next()) {
        m_notes[rs.value(3).toInt()].insert(key(rs.value(0).toInt(), rs.value(1).toInt(), rs.value(2).toInt()),
                                            rs.value(4).toString().trimmed());
    }
    m_open = true;
}

void NotesStore::close()
{
    m_open = false;
    m_notes.clear();
}

// Does nothing unless open() succeeded earlier, and then reopens with the same table and year.
// open() clears the notes before querying, so after an error the store holds only what was read
// before it. The store stays marked open, so later rereads and rereadUnit still act.
void NotesStore::reread(ado::Connection &connection)
{
    if (!m_open)
        return;
    try {
        open(connection, m_table, m_year);
    } catch (const std::exception &) {
        // Errors while re-reading are ignored; the store keeps what it had.
        m_open = true;
    }
}

// Refreshes one unit's notes and leaves the other units as they are. If the table has gone, the
// whole store closes. A unit with no notes loses its entry.
void NotesStore::rereadUnit(ado::Connection &connection, int objid)
{
    if (!m_open)
        return;
    try {
        if (!connection.tableExists(m_table)) {
            close();
            return;
        }
        QHash<quint64, QString> notes;
        ado::Recordset rs = connection.query(
            QStringLiteral("select Sheet, Col, Row, valueStr from %1 where StatTime=? and statUnit=?").arg(m_table),
            {m_year, objid});
        for (rs.first(); !rs.eof(); rs.next())
            notes.insert(key(rs.value(0).toInt(), rs.value(1).toInt(), rs.value(2).toInt()),
                         rs.value(3).toString().trimmed());
        if (notes.isEmpty())
            m_notes.remove(objid);
        else
            m_notes.insert(objid, notes);
    } catch (const std::exception &) {
        // On an error every unit's notes are dropped, but the store stays open, so FindNote
        // answers empty until the next reread.
        m_notes.clear();
    }
}

// Answers empty for a closed store, an unknown unit or a cell that has no note.
QString NotesStore::FindNote(int sheet, int col, int row, int objid) const
{
    if (!m_open)
        return QString();
    const auto unit = m_notes.constFind(objid);
    return unit == m_notes.constEnd() ? QString() : unit->value(key(sheet, col, row));
}

// ---------------------------------------------------------------------------
// Sheet order, placeholders, colours

namespace {

// The set's Config.ini, read once, or none when it does not exist.
std::optional<ini::IniFile> openConfig(const QString &configFile)
{
    // An empty path or a missing file gives no config. loadSheets builds the result once and
    // passes it to both sheetOrder and readYearCells.
    if (configFile.isEmpty() || !QFileInfo::exists(configFile))
        return std::nullopt;
    return std::optional<ini::IniFile>(std::in_place, configFile);
}

// With a config, only the sheets named in [system] sort are loaded, in that order, each once; a
// label whose FindSheet result is not above 0 is skipped. For example, "B,A,B" gives [B's index,
// A's index]. Without a config, every sheet from 1 to count-1 is loaded, and sheet 0 never is.
QList<int> sheetOrder(TSheetBase &sheet, const std::optional<ini::IniFile> &config)
{
    QList<int> order;
    if (config) {
        const QStringList labels = text::parseCommaText(
            config->readString(QStringLiteral("system"), QStringLiteral("sort")));
        for (const QString &label : labels) {
            int s = sheet.FindSheet(label);
            if (s > 0 && !order.contains(s))
                order.append(s);
        }
        return order;
    }
    for (int s = 1; s < sheet.GetSheetCount(); ++s)
        order.append(s);
    return order;
}

} // namespace

QList<int> SheetOrder(TSheetBase &sheet, const QString &configFile)
{
    return sheetOrder(sheet, openConfig(configFile));
}

// A cell whose note, trimmed, starts with "--FIELD=" in any case is a text cell. Its text is kept
// in the notes table, not in a value column.
bool IsTextCellNote(const QString &note)
{
    return note.trimmed().startsWith(QStringLiteral("--FIELD="), Qt::CaseInsensitive);
}

// An empty answer accepts the text. Only cells inside a data sheet's data area are checked. That
// area spans columns colOffset+1 to colOffset+colCount; for example, offset 2 and count 3 give
// columns 3 to 5, and rows work the same way. A text that readEnteredNumber does not take as a
// number gets the message.
QString DataAreaTextRefusal(TSheetBase &sheet, int col, int row, int sheetIndex, const QString &text)
{
    if (sheetIndex < 1 || sheetIndex >= sheet.GetSheetCount())
        return QString();
    const DataArea area = GetSheetDataArea(sheet, sheetIndex);
    const bool inArea = col > area.colOffset && col <= area.colOffset + area.colCount
                        && row > area.rowOffset && row <= area.rowOffset + area.rowCount;
    double number = 0;
    if (!inArea || cell::formula::readEnteredNumber(text, &number))
        return QString();
    return QStringLiteral("表“%1”的单元格%2只能填写数字，“%3”不是数字。")
        .arg(sheet.GetSheetLabel(sheetIndex), cell::formula::cellName(col, row), text);
}

// A text that starts with the two-backslash unit marker, or with the visible prefix, is replaced
// whole by the prefix and the unit name. The two date markers must match exactly. For year "2023",
// sheet 12 gets the whole-year span "2023年1月1日至12月31日", and other sheets get "2023年12月31日".
bool ReplaceHeadingPlaceholder(const QString &text, int sheetIndex, const QString &unitName,
                               const QString &year, QString *replacement)
{
    static const QString unitMarker = QStringLiteral("\\\\填报单位");
    static const QString unitPrefix = QStringLiteral("填报单位：");
    if (text.startsWith(unitMarker) || text.startsWith(unitPrefix)) {
        *replacement = unitPrefix + unitName;
        return true;
    }
    if (text == QStringLiteral("\\\\截止时间")) {
        *replacement = sheetIndex == 12 ? year + QStringLiteral("年1月1日至12月31日")
                                        : year + QStringLiteral("年12月31日");
        return true;
    }
    if (text == QStringLiteral("\\\\起止时间")) {
        *replacement = year + QStringLiteral("年1月1日至12月31日");
        return true;
    }
    return false;
}

// A negative sheetIndex means the current sheet. Error colours win over everything else; otherwise
// protection 5 chooses the read-only colours, and any other cell gets the data colours.
void PaintCell(TSheetBase &sheet, const CellColours &colours, int col, int row, bool isError,
               int sheetIndex)
{
    int s = sheetIndex < 0 ? sheet.GetCurSheet() : sheetIndex;
    int font;
    int back;
    if (isError) {
        font = colours.ErrorFontColor;
        back = colours.ErrorBackColor;
    } else if (sheet.GetCellProtection(s, col, row) == 5) {
        font = colours.ReadOnlyFontColor;
        back = colours.ReadOnlyBackColor;
    } else {
        font = colours.DataFontColor;
        back = colours.DataBackColor;
    }
    sheet.SetCellTextColor(col, row, s, sheet.GetColorIndex(font));
    sheet.SetCellBackColor(col, row, s, sheet.GetColorIndex(back));
}

// Acts only on the current sheet, and only when its index is above 0. It repaints the whole data
// area as non-error cells.
void ClearErrorMarks(TSheetBase &sheet, const CellColours &colours)
{
    int s = sheet.GetCurSheet();
    if (s <= 0)
        return;
    DataArea a = GetSheetDataArea(sheet, s);
    for (int r = a.rowOffset + 1; r <= a.rowOffset + a.rowCount; ++r)
        for (int c = a.colOffset + 1; c <= a.colOffset + a.colCount; ++c)
            PaintCell(sheet, colours, c, r, false, s);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// The names are upper-cased once per load, so each sheet's table lookup ignores case and needs no
// query of its own.
QSet<QString> upperTableNames(ado::Connection &connection)
{
    QSet<QString> names;
    for (const QString &t : connection.tables())
        names.insert(t.toUpper());
    return names;
}

// The [year] cells of Config.ini, read once per load: label (lower case,
// the first of duplicate keys) -> value.
QHash<QString, QString> readYearCells(const std::optional<ini::IniFile> &config)
{
    QHash<QString, QString> cells;
    if (!config)
        return cells;
    for (const auto &pair : config->readSectionPairs(QStringLiteral("year"))) {
        const QString key = pair.first.toLower();
        if (!cells.contains(key))
            cells.insert(key, pair.second);
    }
    return cells;
}

// The value is "row,col", row first. For example, "3,5" writes yearText into column 5 of row 3.
// Both numbers must parse, be non-negative and be below the sheet's row and column counts;
// anything else writes nothing. The label is lower-cased to match the keys of readYearCells.
void writeYearCell(TSheetBase &sheet, const QHash<QString, QString> &yearCells, int s,
                   const QString &label, const QString &yearText)
{
    if (label.isEmpty())
        return;
    QString value = yearCells.value(label.toLower()).trimmed();
    if (value.isEmpty())
        return;
    qsizetype comma = value.indexOf(QLatin1Char(','));
    if (comma < 0)
        return;
    bool okRow = false;
    bool okCol = false;
    int row = value.left(comma).trimmed().toInt(&okRow);
    int col = value.mid(comma + 1).trimmed().toInt(&okCol);
    if (okRow && okCol && row >= 0 && col >= 0 && row < sheet.GetRowCount(s)
        && col < sheet.GetColCount(s))
        sheet.SetCellText(col, row, s, yearText, true, false);
}

// The figures of an area before any row is read: no value column, zeros.
SheetFigures noFigures(const DataArea &area)
{
    SheetFigures figures;
    figures.present.fill(false, area.colCount + 1);
    figures.values.fill(0.0, qsizetype(qMax(area.rowCount, 0)) * qMax(area.colCount, 0));
    return figures;
}

} // namespace

// A column counts as present when the recordset has its value column. Without a rowno field, or
// with no data rows, the result is all zeros. Records are visited by number from 1 to recordCount,
// and a rowno outside 1..rowCount is ignored.
SheetFigures ReadSheetFigures(ado::Recordset &rs, const DataArea &area)
{
    SheetFigures figures = noFigures(area);
    QList<int> columnIndex(area.colCount + 1, -1);
    for (int a = 1; a <= area.colCount; ++a) {
        columnIndex[a] = rs.fieldIndex(ValueColumnName(a));
        figures.present[a] = columnIndex[a] >= 0;
    }
    const int rownoIndex = rs.fieldIndex(QStringLiteral("rowno"));
    if (rownoIndex < 0 || area.rowCount <= 0)
        return figures;
    // The first record of each rowno counts; a rowno without a record
    // shows zeros rather than the figures of whatever was loaded before.
    QList<bool> seen(area.rowCount + 1, false);
    const int records = rs.recordCount();
    for (int rec = 1; rec <= records; ++rec) {
        const int u = rs.valueAt(rec, rownoIndex).toInt();
        if (u < 1 || u > area.rowCount || seen[u])
            continue;
        seen[u] = true;
        // The start of row u's slice in the row-major values.
        double *line = figures.values.data() + qsizetype(u - 1) * area.colCount;
        for (int a = 1; a <= area.colCount; ++a)
            if (columnIndex[a] >= 0)
                line[a - 1] = rs.valueAt(rec, columnIndex[a]).toDouble();
    }
    return figures;
}

namespace {

// The heading area of sheet s: placeholders, then text cells.
void fillHeading(TSheetBase &sheet, const UnitContext &unit, const NotesStore &notes, int s,
                 const DataArea &area)
{
    // Covers only the rows above the data area, across columns 1 to colOffset+colCount. A
    // placeholder is replaced first; a text-cell note then overwrites that cell with the stored
    // text, or with empty when the unit has none.
    for (int r = 1; r <= area.rowOffset; ++r) {
        for (int c = 1; c <= area.colOffset + area.colCount; ++c) {
            QString replacement;
            if (ReplaceHeadingPlaceholder(sheet.GetCellText(c, r, s), s, unit.unitName, unit.year,
                                          &replacement))
                sheet.SetCellText(c, r, s, replacement, true, true);
            if (IsTextCellNote(sheet.GetCellNote(s, c, r)))
                sheet.SetCellText(c, r, s, notes.FindNote(s, c, r, unit.objid), true, true);
        }
    }
}

// The data area of sheet s: the figures as numbers, zero shown blank where
// a value column exists, and every cell painted as a non-error cell.  The
// numbers go in per run of present columns, the attributes per rectangle of
// cells that get the same ones, so a sheet costs a few bulk writes instead
// of several writes per cell.
void fillDataArea(TSheetBase &sheet, const CellColours &colours, int s, const DataArea &area,
                  const SheetFigures &figures)
{
    if (area.rowCount <= 0 || area.colCount <= 0)
        return;
    const int cols = area.colCount;
    // Groups neighbouring present columns into one write each. For example, with columns 1, 2 and
    // 4 of 4 present, columns 1-2 are written, then column 4. Columns that are not present are
    // never written and keep whatever the sheet held.
    for (int a = 1; a <= cols;) {
        if (!figures.present.value(a)) {
            ++a;
            continue;
        }
        int last = a;
        while (last < cols && figures.present.value(last + 1))
            ++last;
        QList<double> block;
        // With every column present, the stored values already have the block's width and order,
        // so they go in as they are.
        if (a == 1 && last == cols) {
            block = figures.values;
        } else {
            // Copies the run's columns row by row into a block last-a+1 wide.
            block.reserve(qsizetype(area.rowCount) * (last - a + 1));
            for (int u = 1; u <= area.rowCount; ++u)
                for (int b = a; b <= last; ++b)
                    block.append(figures.values[qsizetype(u - 1) * cols + (b - 1)]);
        }
        sheet.SetRangeDoubles(s, area.colOffset + a, area.rowOffset + 1, area.colOffset + last,
                              area.rowOffset + area.rowCount, block, true);
        a = last + 1;
    }

    // Each cell's attribute class: bit 0 zero shown blank (a present
    // column), bit 1 read-only (protection 5).  Runs of one class per row;
    // rows with the same runs as the row above extend its rectangles.
    struct Run { int first, last, kind; bool operator==(const Run &) const = default; };
    struct Block { Run run; int top; };
    QList<Block> open;
    QList<Run> previous;
    // Caches GetColorIndex for the four colours: 0 read-only font, 1 read-only back, 2 data font,
    // 3 data back. Each is looked up at most once per sheet.
    int colourIndex[4] = {-1, -1, -1, -1};
    auto colour = [&](int i, int rgb) {
        if (colourIndex[i] < 0)
            colourIndex[i] = sheet.GetColorIndex(rgb);
        return colourIndex[i];
    };
    // Text and back colour are always set. HideZero enters the mask only for present columns, so
    // cells in other columns keep their own hide-zero setting.
    auto apply = [&](const Block &b, int bottom) {
        const bool readOnly = (b.run.kind & 2) != 0;
        TCellInfo info;
        info.HideZero = 1;
        info.TextColor = readOnly ? colour(0, colours.ReadOnlyFontColor) : colour(2, colours.DataFontColor);
        info.BackColor = readOnly ? colour(1, colours.ReadOnlyBackColor) : colour(3, colours.DataBackColor);
        int mask = CellInfoAttr::TextColor | CellInfoAttr::BackColor;
        if (b.run.kind & 1)
            mask |= CellInfoAttr::HideZero;
        sheet.SetRangeCellInfo(s, area.colOffset + b.run.first, b.top, area.colOffset + b.run.last, bottom,
                               info, mask);
    };
    // Runs one pass past the last row with empty runs. Those always differ from the last row's
    // runs, since cols is above 0, so every rectangle still open is written out. For example, rows
    // 1-3 with equal runs and a different row 4 give one rectangle over rows 1-3, written when row
    // 4 is reached.
    for (int u = 1; u <= area.rowCount + 1; ++u) {
        const int row = area.rowOffset + u;
        QList<Run> runs;
        if (u <= area.rowCount) {
            for (int a = 1; a <= cols; ++a) {
                const int kind = (figures.present.value(a) ? 1 : 0)
                    | (sheet.GetCellProtection(s, area.colOffset + a, row) == 5 ? 2 : 0);
                if (!runs.isEmpty() && runs.last().kind == kind)
                    runs.last().last = a;
                else
                    runs.append({a, a, kind});
            }
        }
        // A row with the same runs as the row above extends the open rectangles downward, and
        // nothing is written yet.
        if (runs == previous)
            continue;
        // Each open rectangle ends on the row above the first row that differs.
        for (const Block &b : std::as_const(open))
            apply(b, row - 1);
        open.clear();
        for (const Run &r : std::as_const(runs))
            open.append({r, row});
        previous = runs;
    }
}

// Loads the sheets of the load order; figures(s, area, &out) gives the
// stored figures of sheet s and answers false when its table is missing
// (the sheet is then skipped).
void loadSheets(const UnitContext &unit, const NotesStore &notes, const Progress &progress,
                const std::function<bool(int, const DataArea &, SheetFigures *)> &figures)
{
    // The year cell is written even for sheets that the figures callback then skips. Progress
    // counts only the sheets in the load order.
    TSheetBase &sheet = *unit.sheet;
    const std::optional<ini::IniFile> config = openConfig(unit.configFile);
    const QList<int> order = sheetOrder(sheet, config);
    const QHash<QString, QString> yearCells = readYearCells(config);

    int step = 0;
    for (int s : order) {
        const QString label = sheet.GetSheetLabel(s);
        if (progress.setLabel)
            progress.setLabel(QStringLiteral("正在读取") + label);
        if (progress.setProgress)
            progress.setProgress(++step, int(order.size()));

        writeYearCell(sheet, yearCells, s, label, unit.yearCellText);

        const DataArea area = GetSheetDataArea(sheet, s);
        SheetFigures stored;
        // When there are no stored figures, the heading and data area of that sheet are left
        // untouched.
        if (!figures(s, area, &stored))
            continue;
        fillHeading(sheet, unit, notes, s, area);
        fillDataArea(sheet, unit.colours, s, area, stored);
    }
    // Grid lines are hidden on the last sheet of the order only. Clearing the modified flag keeps
    // a load from counting as an edit.
    if (!order.isEmpty())
        sheet.SetGridLineVisible(order.last(), false);
    sheet.ReDraw();
    sheet.SetModified(false);
}

// What ReadSheetFigures reads from the rows of `select *` on table, read
// in place as SQLite steps through them (no recordset built).  Only where
// every value it reads is a plain number, NULL or an integer row number,
// whose reading through a recordset it then matches; nothing otherwise.
std::optional<SheetFigures> readFiguresInPlace(ado::Connection &db, const QString &table, const QString &sql,
                                               const ado::Params &params, const DataArea &area)
{
    // Only the SQLite backend reads rows in place. Any other backend gives no result, and
    // queryFigures falls back to a recordset.
    if (db.backend() != ado::Backend::SQLite)
        return std::nullopt;
    const QList<ado::FieldDef> columns = db.columns(table);
    auto find = [&columns](const QString &name) {
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    };
    auto integral = [](ado::DataType t) {
        return t == ado::DataType::SmallInt || t == ado::DataType::Integer || t == ado::DataType::LargeInt;
    };
    const int rownoIndex = find(QStringLiteral("rowno"));
    // rowno must exist and be declared with an integer type; otherwise the figures are read
    // through a recordset.
    if (rownoIndex < 0 || !integral(columns[rownoIndex].type))
        return std::nullopt;
    SheetFigures figures = noFigures(area);
    // The value columns by number, each the first column of its name.
    std::vector<int> columnIndex(size_t(qMax(area.colCount, 0)) + 1, -1);
    // A value column is one whose name equals ValueColumnName(a), ignoring case, for some a from 1
    // to colCount, and the first such column wins. A value column of any type other than an
    // integer type or Float makes the whole read decline.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString &name = columns[i].name;
        if (name.size() < 2 || name.at(0).toUpper() != QLatin1Char('X'))
            continue;
        bool ok = false;
        const int a = QStringView(name).mid(1).toInt(&ok);
        if (!ok || a < 1 || a > area.colCount || columnIndex[size_t(a)] >= 0
            || name.compare(ValueColumnName(a), Qt::CaseInsensitive) != 0)
            continue;
        if (!integral(columns[i].type) && columns[i].type != ado::DataType::Float)
            return std::nullopt;
        columnIndex[size_t(a)] = int(i);
        figures.present[a] = true;
    }
    // Without data rows the presence flags are still returned, and no query runs.
    if (area.rowCount <= 0)
        return figures;
    using Kind = ado::RowView::Kind;
    std::vector<char> seen(size_t(area.rowCount) + 1, 0);
    bool plain = true;
    // The callback returns true to go on to the next row and false to stop reading at once.
    db.readRows(sql, params, [&](const ado::RowView &row) {
        // A row whose width differs from the schema read by columns() means the select * does not
        // match it, so the read declines.
        if (row.columnCount() != columns.size()) {
            plain = false;
            return false;
        }
        const ado::RowView::Number rowno = row.number(rownoIndex);
        // A NULL rowno counts as 0 and is skipped like any row outside the range. A real or text
        // rowno, or one outside int, declines, because a recordset's toInt could read it
        // differently.
        if (rowno.kind != Kind::Null && (rowno.kind != Kind::Integer || rowno.integer < INT_MIN || rowno.integer > INT_MAX)) {
            plain = false;
            return false;
        }
        const qint64 u = rowno.kind == Kind::Integer ? rowno.integer : 0;
        // Only the first record of each rowno counts, the same as in ReadSheetFigures.
        if (u < 1 || u > area.rowCount || seen[size_t(u)])
            return true;
        seen[size_t(u)] = 1;
        double *line = figures.values.data() + qsizetype(u - 1) * area.colCount;
        for (int a = 1; a <= area.colCount; ++a) {
            const int column = columnIndex[size_t(a)];
            if (column < 0)
                continue;
            const ado::RowView::Number v = row.number(column);
            if (v.kind == Kind::Integer) {
                line[a - 1] = double(v.integer);
            } else if (v.kind == Kind::Real) {
                line[a - 1] = v.real;
            } else if (v.kind != Kind::Null) {
                plain = false;
                return false;
            }
        }
        return true;
    });
    // On a decline the partial figures are dropped, and the caller runs the query again through a
    // recordset.
    if (!plain)
        return std::nullopt;
    return figures;
}

// The stored figures of sheet s of the unit, read from its data table.
SheetFigures queryFigures(const UnitContext &unit, const QString &table, const DataArea &area)
{
    // The table name goes into the text, while unit and year are bound as parameters. The same
    // statement and parameters serve both ways of reading.
    const QString sql = QStringLiteral("select * from %1 where StatUnit=? and stattime=?").arg(table);
    const ado::Params params{unit.objid, unit.year};
    if (std::optional<SheetFigures> figures = readFiguresInPlace(*unit.connection, table, sql, params, area))
        return *std::move(figures);
    ado::Recordset rs = unit.connection->query(sql, params);
    return ReadSheetFigures(rs, area);
}

} // namespace

void LoadUnitSheets(const UnitContext &unit, const NotesStore &notes, const Progress &progress)
{
    // The queries of a load share one read lock.
    const ado::ReadScope reading(*unit.connection);
    // The table names are read once per load. A sheet whose table is absent, after the preview
    // prefix, is skipped.
    const QSet<QString> tables = upperTableNames(*unit.connection);
    loadSheets(unit, notes, progress, [&](int s, const DataArea &area, SheetFigures *out) {
        const QString table = prefixed(DataTableName(s), unit.receivePreview);
        if (!tables.contains(table.toUpper()))
            return false;
        *out = queryFigures(unit, table, area);
        return true;
    });
}

// Fills the sheets from the figures captured by the last save instead of querying them, with no
// progress shown. Sheets marked for reread are queried, because their column types may have
// changed the values. Sheets missing from saved are skipped.
void ApplySavedUnit(const UnitContext &unit, const NotesStore &notes, const SavedUnit &saved)
{
    loadSheets(unit, notes, {}, [&](int s, const DataArea &area, SheetFigures *out) {
        const auto it = saved.sheets.constFind(s);
        if (it == saved.sheets.constEnd())
            return false;
        if (saved.reread.contains(s))
            *out = queryFigures(unit, prefixed(DataTableName(s), unit.receivePreview), area);
        else
            *out = it.value();
        return true;
    });
}

// ---------------------------------------------------------------------------
// Saving

namespace {

struct TextCell { int sheet, col, row; QString text; };

// The text cells of every sheet, collected before anything is written, so
// a text that does not fit refuses the save before anything is deleted.
QList<TextCell> collectTextCells(TSheetBase &sheet)
{
    QList<TextCell> texts;
    const int sheetCount = sheet.GetSheetCount();
    for (int s = 1; s < sheetCount; ++s) {
        const DataArea area = GetSheetDataArea(sheet, s);
        const int cols = sheet.GetColCount(s);
        for (int c = 1; c <= cols - 1; ++c) {
            for (int r = 1; r <= area.rowOffset; ++r) {
                if (!IsTextCellNote(sheet.GetCellNote(s, c, r)))
                    continue;
                QString t = sheet.GetCellText(c, r, s);
                // size() counts UTF-16 code units, so a text of 201 such units refuses the save.
                if (t.size() > kMaxNoteLength)
                    throw SaveRefused(QStringLiteral("表“%1”第%2行第%3列的文字超过%4个字，无法保存。")
                                          .arg(sheet.GetSheetLabel(s))
                                          .arg(r)
                                          .arg(c)
                                          .arg(kMaxNoteLength)
                                          .toStdString());
                texts.append({s, c, r, t});
            }
        }
    }
    return texts;
}

// Runs sql once per row of rows; nothing to run prepares nothing.
void runRows(ado::Connection &db, const QString &sql, const QList<int> &rows,
             const std::function<void(int, QVariantList &)> &fill)
{
    // executeRows calls the callback again and again: each call fills the parameters for one row,
    // and false ends the calls.
    if (rows.isEmpty())
        return;
    qsizetype next = 0;
    db.executeRows(sql, [&](QVariantList &params) {
        if (next >= rows.size())
            return false;
        fill(rows[next++], params);
        return true;
    });
}

// The update and insert statements of one data table for its value
// columns present (update empty when none is).
struct RowStatements
{
    QString update;
    QString insert;
};

// For table T with present ["X001","X002"], update is "update T set X001=?,X002=? where statunit=?
// and stattime=? and rowno=?" and insert is "insert into T (statunit,stattime,rowno,X001,X002)
// values (?,?,?,?,?)". The values come first in the update and last in the insert, and the fill
// callbacks follow that order.
RowStatements rowStatements(const QString &table, const QStringList &present)
{
    QString setList;
    for (const QString &name : present)
        setList += (setList.isEmpty() ? QString() : QStringLiteral(",")) + name + QStringLiteral("=?");
    RowStatements statements;
    if (!setList.isEmpty())
        statements.update = QStringLiteral("update %1 set %2 where statunit=? and stattime=? and rowno=?")
                                .arg(table, setList);
    QString insertColumns = QStringLiteral("statunit,stattime,rowno");
    QString insertMarks = QStringLiteral("?,?,?");
    for (const QString &name : present) {
        insertColumns += QLatin1Char(',') + name;
        insertMarks += QStringLiteral(",?");
    }
    statements.insert = QStringLiteral("insert into %1 (%2) values (%3)").arg(table, insertColumns, insertMarks);
    return statements;
}

// Writes the figures of sheet s into table: rows the unit has are updated,
// the others inserted.  With saved, records what the table then holds.
void saveSheetFigures(const UnitContext &unit, int s, const QString &table, SavedUnit *saved)
{
    TSheetBase &sheet = *unit.sheet;
    ado::Connection &db = *unit.connection;
    // Keys are upper-cased, and each lookup by ValueColumnName(a) is an exact match against those
    // keys.
    QHash<QString, ado::DataType> columns;
    for (const ado::FieldDef &f : db.columns(table))
        columns.insert(f.name.toUpper(), f.type);
    // An empty list here is taken as a missing table. The select is run so that the provider
    // reports its own error.
    if (columns.isEmpty())
        db.execute(QStringLiteral("select * from %1 where 1=0").arg(table));   // raises

    const DataArea area = GetSheetDataArea(sheet, s);
    QStringList present;
    QList<int> presentIndex;
    // What the table holds after this save, as a load would read it.
    // A double column stores the number as it is (NaN as NULL, read as
    // 0); a column of another type may change it, so the sheet is read
    // back after the save.
    SheetFigures written;
    // Stays true only when every present column is Float; any other type marks the sheet to be
    // read back after the save.
    bool exact = true;
    if (saved) {
        written.present.fill(false, area.colCount + 1);
        written.values.fill(0.0, qsizetype(qMax(area.rowCount, 0)) * qMax(area.colCount, 0));
    }
    for (int a = 1; a <= area.colCount; ++a) {
        const auto column = columns.constFind(ValueColumnName(a));
        if (column != columns.constEnd()) {
            present.append(ValueColumnName(a));
            presentIndex.append(a);
            if (saved) {
                written.present[a] = true;
                exact = exact && column.value() == ado::DataType::Float;
            }
        }
    }
    const RowStatements statements = rowStatements(table, present);
    // The unit's rows are read before writing. A rowno already stored is updated, and any other
    // row is inserted.
    QSet<int> existingRows;
    {
        ado::Recordset rs = db.query(
            QStringLiteral("select rowno from %1 where statunit=? and stattime=?").arg(table),
            {unit.objid, unit.year});
        for (rs.first(); !rs.eof(); rs.next())
            existingRows.insert(rs.value(0).toInt());
    }
    // The rows' figures, then one prepared statement each for the rows
    // that exist (update) and those that do not (insert).
    QList<QVariantList> rowValues(area.rowCount + 1);
    QList<int> updates;
    QList<int> inserts;
    for (int u = 1; u <= area.rowCount; ++u) {
        QVariantList &values = rowValues[u];
        values.reserve(presentIndex.size());
        for (int a : presentIndex) {
            // A NaN cell is bound as it is, while written records it as 0, the value a load reads
            // back.
            const double value = sheet.GetCellDouble(area.colOffset + a, area.rowOffset + u, s);
            values.append(value);
            if (saved)
                written.values[qsizetype(u - 1) * area.colCount + (a - 1)] = std::isnan(value) ? 0.0 : value;
        }
        // A missing row is inserted even without present columns, with its keys only. An existing
        // row with nothing to update is left alone.
        if (!existingRows.contains(u))
            inserts.append(u);
        else if (!statements.update.isEmpty())
            updates.append(u);
    }
    // The update binds the row's values first, then unit, year and row, matching the order of its
    // placeholders.
    runRows(db, statements.update, updates, [&](int u, QVariantList &params) {
        params = rowValues[u];
        params << unit.objid << unit.year << u;
    });
    runRows(db, statements.insert, inserts, [&](int u, QVariantList &params) {
        params << unit.objid << unit.year << u;
        params += rowValues[u];
    });

    if (saved) {
        if (!exact)
            saved->reread.insert(s);
        saved->sheets.insert(s, written);
    }
}

// The text cells of sheet s replace the unit's stored ones.
void saveSheetTexts(const UnitContext &unit, int s, const QString &notesTable, const QList<TextCell> &texts)
{
    // The sheet's stored texts for this unit and year are all deleted, then the current text cells
    // are inserted. A text cell left empty is stored as empty, not dropped.
    ado::Connection &db = *unit.connection;
    db.execute(QStringLiteral("Delete from %1 where Sheet=? and StatTime=? and statUnit=?").arg(notesTable),
               {s, unit.year, unit.objid});
    QList<int> sheetTexts;
    for (qsizetype i = 0; i < texts.size(); ++i)
        if (texts[i].sheet == s)
            sheetTexts.append(int(i));
    runRows(db,
            QStringLiteral("Insert into %1 (Col,Row,Sheet,StatTime,StatUnit,ValueStr) "
                           "values (?,?,?,?,?,?)")
                .arg(notesTable),
            sheetTexts, [&](int i, QVariantList &params) {
                const TextCell &t = texts[i];
                params << t.col << t.row << t.sheet << unit.year << unit.objid << t.text;
            });
}

} // namespace

void SaveUnitSheets(const UnitContext &unit, const Progress &progress, SavedUnit *saved)
{
    TSheetBase &sheet = *unit.sheet;
    ado::Connection &db = *unit.connection;
    const int sheetCount = sheet.GetSheetCount();
    const QString notesTable = NotesStore::tableName(unit.receivePreview);
    // Texts are collected before the transaction starts, so a text that is too long refuses the
    // save before anything is deleted or written.
    const QList<TextCell> texts = collectTextCells(sheet);

    // commit runs only after every sheet is written; an exception on any sheet skips the commit.
    ado::Transaction transaction(db);
    // Checked once. Without a notes table no texts are saved, and the figures are still written.
    const bool notesTableExists = db.tableExists(notesTable);
    // Every sheet from 1 to count-1 is saved, whatever order Config.ini gives for loading, and
    // progress reports s of count-1.
    for (int s = 1; s < sheetCount; ++s) {
        if (progress.setLabel)
            progress.setLabel(QStringLiteral("正在保存") + sheet.GetSheetLabel(s));
        if (progress.setProgress)
            progress.setProgress(s, sheetCount - 1);

        const QString table = prefixed(DataTableName(s), unit.receivePreview);
        // The preview skips sheets whose copy was not received; the main
        // instance fails on a missing table (the provider's error).
        if (unit.receivePreview && !db.tableExists(table))
            continue;
        saveSheetFigures(unit, s, table, saved);
        if (notesTableExists)
            saveSheetTexts(unit, s, notesTable, texts);
    }
    transaction.commit();
}

} // namespace workbook
