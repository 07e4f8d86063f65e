#include "workbook/unitsheets.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "ini/inifile.h"
#include "sheet/sheetbase.h"
#include "text/commatext.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include <QFileInfo>
#include <QSet>

namespace workbook {

namespace {

constexpr int kMaxNoteLength = 200;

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

void NotesStore::EnsureNoteTable(ado::Connection &connection)
{
    if (connection.tableExists(QStringLiteral("NOTETB")))
        return;
    connection.execute(QStringLiteral(
        "Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
        "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"));
}

quint64 NotesStore::key(int sheet, int col, int row, int objid)
{
    return (quint64(quint16(sheet)) << 48) ^ (quint64(quint16(col)) << 32)
        ^ (quint64(quint32(row)) << 16) ^ quint64(quint32(objid)) * 0x9E3779B1u;
}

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
        m_notes.insert(key(rs.value(0).toInt(), rs.value(1).toInt(), rs.value(2).toInt(),
                           rs.value(3).toInt()),
                       rs.value(4).toString().trimmed());
    }
    m_open = true;
}

void NotesStore::close()
{
    m_open = false;
    m_notes.clear();
}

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

QString NotesStore::FindNote(int sheet, int col, int row, int objid) const
{
    if (!m_open)
        return QString();
    return m_notes.value(key(sheet, col, row, objid));
}

// ---------------------------------------------------------------------------
// Sheet order, placeholders, colours

QList<int> SheetOrder(TSheetBase &sheet, const QString &configFile)
{
    QList<int> order;
    if (!configFile.isEmpty() && QFileInfo::exists(configFile)) {
        ini::IniFile config(configFile);
        const QStringList labels = text::parseCommaText(
            config.readString(QStringLiteral("system"), QStringLiteral("sort")));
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

bool IsTextCellNote(const QString &note)
{
    return note.trimmed().startsWith(QStringLiteral("--FIELD="), Qt::CaseInsensitive);
}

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

QSet<QString> upperTableNames(ado::Connection &connection)
{
    QSet<QString> names;
    for (const QString &t : connection.tables())
        names.insert(t.toUpper());
    return names;
}

void writeYearCell(TSheetBase &sheet, const ini::IniFile *config, int s, const QString &label,
                   const QString &yearText)
{
    if (!config || label.isEmpty())
        return;
    QString value = config->readString(QStringLiteral("year"), label).trimmed();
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

} // namespace

void LoadUnitSheets(const UnitContext &unit, const NotesStore &notes, const Progress &progress)
{
    TSheetBase &sheet = *unit.sheet;
    ado::Connection &db = *unit.connection;
    const QSet<QString> tables = upperTableNames(db);
    const QList<int> order = SheetOrder(sheet, unit.configFile);
    std::unique_ptr<ini::IniFile> config;
    if (!unit.configFile.isEmpty() && QFileInfo::exists(unit.configFile))
        config = std::make_unique<ini::IniFile>(unit.configFile);

    int step = 0;
    for (int s : order) {
        const QString label = sheet.GetSheetLabel(s);
        if (progress.setLabel)
            progress.setLabel(QStringLiteral("正在读取") + label);
        if (progress.setProgress)
            progress.setProgress(++step, int(order.size()));

        writeYearCell(sheet, config.get(), s, label, unit.yearCellText);

        const QString table = prefixed(DataTableName(s), unit.receivePreview);
        if (!tables.contains(table.toUpper()))
            continue;
        ado::Recordset rs = db.query(
            QStringLiteral("select * from %1 where StatUnit=? and stattime=?").arg(table),
            {unit.objid, unit.year});
        const DataArea area = GetSheetDataArea(sheet, s);

        // Heading area: placeholders, then text cells.
        for (int r = 1; r <= area.rowOffset; ++r) {
            for (int c = 1; c <= area.colOffset + area.colCount; ++c) {
                QString replacement;
                if (ReplaceHeadingPlaceholder(sheet.GetCellText(c, r, s), s, unit.unitName,
                                              unit.year, &replacement))
                    sheet.SetCellText(c, r, s, replacement, true, true);
                if (IsTextCellNote(sheet.GetCellNote(s, c, r)))
                    sheet.SetCellText(c, r, s, notes.FindNote(s, c, r, unit.objid), true, true);
            }
        }

        // Data area: rows by rowno, columns by X%0.3u.
        QList<int> columnIndex(area.colCount + 1, -1);
        for (int a = 1; a <= area.colCount; ++a)
            columnIndex[a] = rs.fieldIndex(ValueColumnName(a));
        const int rownoIndex = rs.fieldIndex(QStringLiteral("rowno"));
        QHash<int, int> rowOfRowno;   // rowno -> record number
        if (rownoIndex >= 0) {
            for (rs.first(); !rs.eof(); rs.next()) {
                int rowno = rs.value(rownoIndex).toInt();
                if (!rowOfRowno.contains(rowno))
                    rowOfRowno.insert(rowno, rs.recNo());
            }
        }
        // When every value column is present, the zero display and the data
        // colours are set for the whole area at once and only read-only
        // cells are painted one by one; otherwise cell by cell.
        const bool allColumns = !columnIndex.mid(1).contains(-1);
        for (int u = 1; u <= area.rowCount; ++u) {
            auto found = rowOfRowno.constFind(u);
            if (found != rowOfRowno.constEnd())
                rs.setRecNo(found.value());
            for (int a = 1; a <= area.colCount; ++a) {
                const int col = area.colOffset + a;
                const int row = area.rowOffset + u;
                if (columnIndex[a] >= 0) {
                    // A row missing from the table shows zeros rather than
                    // the figures of whatever was loaded before.
                    double value = found != rowOfRowno.constEnd()
                        ? rs.value(columnIndex[a]).toDouble()
                        : 0.0;
                    sheet.SetCellDouble(col, row, s, value, true);
                    if (!allColumns)
                        sheet.SetCellHideZero(col, row, s, 1);
                }
                if (!allColumns)
                    PaintCell(sheet, unit.colours, col, row, false, s);
            }
        }
        if (allColumns && area.rowCount > 0 && area.colCount > 0) {
            TCellInfo info;
            info.HideZero = 1;
            info.TextColor = sheet.GetColorIndex(unit.colours.DataFontColor);
            info.BackColor = sheet.GetColorIndex(unit.colours.DataBackColor);
            sheet.SetRangeCellInfo(s, area.colOffset + 1, area.rowOffset + 1,
                                   area.colOffset + area.colCount, area.rowOffset + area.rowCount, info,
                                   CellInfoAttr::HideZero | CellInfoAttr::TextColor | CellInfoAttr::BackColor);
            for (int u = 1; u <= area.rowCount; ++u)
                for (int a = 1; a <= area.colCount; ++a)
                    if (sheet.GetCellProtection(s, area.colOffset + a, area.rowOffset + u) == 5)
                        PaintCell(sheet, unit.colours, area.colOffset + a, area.rowOffset + u, false, s);
        }
    }
    if (!order.isEmpty())
        sheet.SetGridLineVisible(order.last(), false);
    sheet.ReDraw();
    sheet.SetModified(false);
}

// ---------------------------------------------------------------------------
// Saving

void SaveUnitSheets(const UnitContext &unit, const Progress &progress)
{
    TSheetBase &sheet = *unit.sheet;
    ado::Connection &db = *unit.connection;
    const int sheetCount = sheet.GetSheetCount();
    const QString notesTable = NotesStore::tableName(unit.receivePreview);

    // Collect the text cells first, so a text that does not fit refuses the
    // save before anything is deleted or written.
    struct TextCell { int sheet, col, row; QString text; };
    QList<TextCell> texts;
    for (int s = 1; s < sheetCount; ++s) {
        const DataArea area = GetSheetDataArea(sheet, s);
        const int cols = sheet.GetColCount(s);
        for (int c = 1; c <= cols - 1; ++c) {
            for (int r = 1; r <= area.rowOffset; ++r) {
                if (!IsTextCellNote(sheet.GetCellNote(s, c, r)))
                    continue;
                QString t = sheet.GetCellText(c, r, s);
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

    ado::Transaction transaction(db);
    const bool notesTableExists = db.tableExists(notesTable);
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
        QSet<QString> columns;
        for (const ado::FieldDef &f : db.columns(table))
            columns.insert(f.name.toUpper());
        if (columns.isEmpty())
            db.execute(QStringLiteral("select * from %1 where 1=0").arg(table));   // raises

        const DataArea area = GetSheetDataArea(sheet, s);
        QStringList present;
        QList<int> presentIndex;
        for (int a = 1; a <= area.colCount; ++a) {
            if (columns.contains(ValueColumnName(a))) {
                present.append(ValueColumnName(a));
                presentIndex.append(a);
            }
        }
        QString setList;
        for (const QString &name : present)
            setList += (setList.isEmpty() ? QString() : QStringLiteral(",")) + name + QStringLiteral("=?");
        const QString update = setList.isEmpty()
            ? QString()
            : QStringLiteral("update %1 set %2 where statunit=? and stattime=? and rowno=?")
                  .arg(table, setList);
        QString insertColumns = QStringLiteral("statunit,stattime,rowno");
        QString insertMarks = QStringLiteral("?,?,?");
        for (const QString &name : present) {
            insertColumns += QLatin1Char(',') + name;
            insertMarks += QStringLiteral(",?");
        }
        const QString insert = QStringLiteral("insert into %1 (%2) values (%3)")
                                   .arg(table, insertColumns, insertMarks);
        QSet<int> existingRows;
        {
            ado::Recordset rs = db.query(
                QStringLiteral("select rowno from %1 where statunit=? and stattime=?").arg(table),
                {unit.objid, unit.year});
            for (rs.first(); !rs.eof(); rs.next())
                existingRows.insert(rs.value(0).toInt());
        }
        for (int u = 1; u <= area.rowCount; ++u) {
            QVariantList values;
            for (int a : presentIndex)
                values.append(sheet.GetCellDouble(area.colOffset + a, area.rowOffset + u, s));
            if (existingRows.contains(u)) {
                if (update.isEmpty())
                    continue;
                QVariantList params = values;
                params << unit.objid << unit.year << u;
                db.execute(update, ado::Params(params));
            } else {
                QVariantList params;
                params << unit.objid << unit.year << u;
                params += values;
                db.execute(insert, ado::Params(params));
            }
        }

        // The sheet's text cells replace the stored ones.
        if (notesTableExists) {
            db.execute(QStringLiteral("Delete from %1 where Sheet=? and StatTime=? and statUnit=?")
                           .arg(notesTable),
                       {s, unit.year, unit.objid});
            for (const TextCell &t : texts) {
                if (t.sheet != s)
                    continue;
                db.execute(QStringLiteral("Insert into %1 (Col,Row,Sheet,StatTime,StatUnit,ValueStr) "
                                          "values (?,?,?,?,?,?)")
                               .arg(notesTable),
                           {t.col, t.row, t.sheet, unit.year, unit.objid, t.text});
            }
        }
    }
    transaction.commit();
}

} // namespace workbook
