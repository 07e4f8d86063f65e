// The query-out engine: the records of a statistics query written into a
// sheet, one row per record.

#include "statout/queryout.h"

#include "statout/mediafile.h"
#include "statout/mergecells.h"
#include "statout/namevaluelist.h"
#include "statout/sheetrollback.h"
#include "statout/querycolumns.h"

#include "sheet/sheetbase.h"
#include "text/commatext.h"
#include "text/paths.h"
#include "ui/prompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Used whenever RecordsPerPage is -1 or 0. AfterFill also checks for it before merging cells.
constexpr int DefaultRecordsPerPage = 65535;

bool isFloatType(ado::DataType t)
{
    return t == ado::DataType::Float || t == ado::DataType::Numeric || t == ado::DataType::Currency;
}

bool isIntegerType(ado::DataType t)
{
    return t == ado::DataType::SmallInt || t == ado::DataType::Integer || t == ado::DataType::LargeInt;
}

// Style numbers of the layout text to font style bits (2 bold, 4 italic,
// 8 underline).
int fontStyleBits(int Style)
{
    static const int bits[] = {0, 2, 4, 8, 6, 10, 12, 14};
    // Style 5 gives bits[5] = 10, which is bold plus underline. Values outside 1 to 7 pass through
    // unchanged as bit sets.
    return Style >= 1 && Style <= 7 ? bits[Style] : Style;
}

} // namespace

TQueryOutObj::TQueryOutObj(ado::Connection *Connection) : TAdoQuery(Connection) {}

int TQueryOutObj::GetRecordsPerPage() const
{
    return RecordsPerPage == -1 || RecordsPerPage == 0 ? DefaultRecordsPerPage : RecordsPerPage;
}

void ShowQueryMessage(const QString &Text)
{
    ui::prompter().message(Text, QStringLiteral("信息"), ui::Icon::Information);
}

// ---------------------------------------------------------------------------

TQueryOutBusiness::TQueryOutBusiness() = default;
TQueryOutBusiness::~TQueryOutBusiness() = default;

TFillPubInfo &TQueryOutBusiness::GetPubInfo()
{
    // One instance is shared by every engine. PrepareFill takes StartRow from it when the query
    // uses the shared start row.
    static TFillPubInfo info;
    return info;
}

void TQueryOutBusiness::SetQuery(TQueryOutObj *Query)
{
    m_query = Query;
    // The region size is taken only when the format sheet is already set, which is why
    // OutputQueryToSheet calls SetFormatSheet before SetQuery. For example, a region over columns
    // 3 to 7 gives m_regionCols = 5.
    if (Query && !Query->FormatRegion.isEmpty() && m_formatSheet) {
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (m_formatSheet->GetNameRange(Query->FormatRegion, c1, r1, c2, r2)) {
            m_regionCols = c2 - c1 + 1;
            m_regionRows = r2 - r1 + 1;
        }
    }
}

bool TQueryOutBusiness::IsUnRepeatField(const QString &Name) const
{
    // UnRepeatField is stored upper-cased by applyLayout, so upper-casing the name here makes the
    // match case-insensitive.
    return UnRepeatField.contains(Name.toUpper());
}

TCell5 *TQueryOutBusiness::GetCellControl() { return m_sheet ? m_sheet->CellControl : nullptr; }

// These are the base steps: one column to the right per field, and no per-field or per-record
// positioning. TQueryOutMuchData overrides NextRow, PrepareFill, ProcessField and AfterFill.
void TQueryOutBusiness::NextColumn(const QString &, int &Col, int &) { ++Col; }

void TQueryOutBusiness::LocateField(const QString &, int &, int &, int &) {}

void TQueryOutBusiness::NextRow(int &Col, int &Row, int &)
{
    ++Row;
    Col = StartCol;
}

void TQueryOutBusiness::BeforeRecord(int &, int &, int &) {}

void TQueryOutBusiness::AfterFill(int &, int &, int &) {}

void TQueryOutBusiness::PrepareFill(int &Col, int &Row, int &)
{
    // m_layout enables the per-cell colours in TQueryOutMuchData::ProcessField. It is set only for
    // a query with a qorsc_Layout column that uses neither the shared start row nor a format
    // region.
    m_layout = !m_query->UsePubStartRow && !m_query->UseFormatRegion
               && m_query->HasField(QStringLiteral("qorsc_Layout"));
    if (m_query->UseFormatRegion) {
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (!m_query->FormatRegion.isEmpty()
            && m_formatSheet->GetNameRange(m_query->FormatRegion, c1, r1, c2, r2))
            Col = c1;
        else
            ShowQueryMessage(QStringLiteral("必须设置格式区域！"));
    }
    if (m_query->UsePubStartRow) {
        Row = GetPubInfo().StartRow;
        // StartRow moves as well, so the merge bound in writeText and the formula rows in
        // AfterFill follow the shared start row.
        StartRow = Row;
    }
}

void TQueryOutBusiness::ProcessField(const QString &Name, int Col, int Row, int Sheet)
{
    // Only the image field is handled here. Its text is cleared, and the whole record is passed as
    // name=value pairs joined by commas to look up a media file.
    if (m_query->ImageFieldName.isEmpty()
        || Name.compare(m_query->ImageFieldName, Qt::CaseInsensitive) != 0)
        return;
    m_sheet->SetCellText(Col, Row, Sheet, QString(), false, false);
    ado::Recordset &rs = m_query->Data();
    QStringList values;
    for (int f = 0; f < rs.fieldCount(); ++f)
        values << rs.fieldDef(f).name + u'=' + rs.field(f).asString();
    QString file;
    GetMediaFilePath(paths::programPath(QStringLiteral("system\\WRPT\\媒体输出.ini")),
                     values.join(u','), QStringLiteral("图像"), file);
    if (file.isEmpty())
        return;
    // Only the part before the first comma of the returned path is used.
    file = file.section(u',', 0, 0);
    if (!file.isEmpty() && QFile::exists(file))
        m_sheet->SetCellImageFile(Col, Row, Sheet, file, 1, 1, 1);
}

QString TQueryOutBusiness::layoutText()
{
    ado::Recordset &rs = m_query->Data();
    const int i = rs.fieldIndex(QStringLiteral("qorsc_Layout"));
    return i < 0 ? QString() : rs.field(i).asString();
}

void TQueryOutBusiness::writeText(int Field, const QString &Name, int Col, int Row, int Sheet)
{
    ado::Recordset &rs = m_query->Data();
    const QString text = rs.field(Field).asString();
    // The first record is always written. For later records, a field listed in UnRepeatField whose
    // text equals the previous record's text is left blank.
    if (rs.recNo() > 1 && IsUnRepeatField(Name) && text == m_previous[size_t(Field)]) {
        m_sheet->SetCellText(Col, Row, Sheet, QString(), false, true);
        // Repeated values become one blank merged cell, never reaching above
        // the first written row.
        if (Row > StartRow && m_sheet->GetCellText(Col, Row - 1, Sheet).isEmpty()) {
            int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
            m_sheet->GetMergeRange(Col, Row - 1, c1, r1, c2, r2);
            m_sheet->MergeRange(Col, std::max(r1, StartRow), Col, Row);
        }
    } else {
        m_sheet->SetCellText(Col, Row, Sheet, text, false, true);
    }
    m_previous[size_t(Field)] = text;
    // With Tag 1, a text value of "0" is blanked after it has been written and stored as the
    // previous value.
    if (m_query->Tag == 1 && text == QLatin1String("0"))
        m_sheet->SetCellText(Col, Row, Sheet, QString(), false, true);
}

void TQueryOutBusiness::handleField(int Field, int &Col, int Row, int Sheet)
{
    ado::Recordset &rs = m_query->Data();
    const ado::Field f = rs.field(Field);
    const QString name = f.name();
    ProcessField(name, Col, Row, Sheet);
    // The following NextColumn adds 1 again, so the next field reuses this column.
    if (IsSpecialColumn(name)) {
        Col -= 1; // the column takes no cell
        return;
    }
    const ado::DataType type = f.type();
    const bool isNull = f.isNull();
    // The image field is skipped here because ProcessField has already cleared it or placed a
    // picture.
    if (name != m_query->ImageFieldName.trimmed() && Col != -1 && Row != -1) {
        const bool tag = m_query->Tag == 1;
        if (isFloatType(type)) {
            const double v = f.asFloat();
            // With Tag 1, a zero float is written as 0 and shown hidden. An integer zero only gets
            // the hide-zero flag, with no value written.
            if (tag && v == 0.0) {
                m_sheet->SetCellDouble(Col, Row, Sheet, 0.0, false);
                m_sheet->SetCellHideZero(Col, Row, Sheet, 1);
            } else if (tag || !isNull) {
                m_sheet->SetCellDouble(Col, Row, Sheet, v, false);
            } else {
                m_sheet->SetCellText(Col, Row, Sheet, QString(), false, false);
            }
        } else if (isIntegerType(type)) {
            if (tag && f.asLargeInt() == 0)
                m_sheet->SetCellHideZero(Col, Row, Sheet, 1);
            else if (!tag && (isNull || f.asString().isEmpty()))
                m_sheet->SetCellText(Col, Row, Sheet, QString(), false, false);
            else
                m_sheet->SetCellDouble(Col, Row, Sheet, double(f.asLargeInt()), false);
        } else {
            writeText(Field, name, Col, Row, Sheet);
        }
    }
    // Any non-null field marks the record as not empty, including the image field. Special columns
    // return before this point.
    if (!isNull)
        m_recordEmpty = false;

    // A numeric zero sets its column to SpecialColWide. A non-zero value in a column of width 0
    // widens the column to its best width. The current sheet is switched for that call because
    // GetBestColWidth takes only a column.
    if (SpecialColWide != -1 && !isNull && (isFloatType(type) || isIntegerType(type))) {
        if (f.asFloat() == 0.0) {
            m_sheet->SetColWidth(Col, Sheet, SpecialColWide, 1);
        } else if (m_sheet->GetColWidth(Col, Sheet) == 0) {
            const int current = m_sheet->GetCurSheet();
            m_sheet->SetCurSheet(Sheet);
            m_sheet->SetColWidth(Col, Sheet, m_sheet->GetBestColWidth(Col), 1);
            m_sheet->SetCurSheet(current);
        }
    }
}

void TQueryOutBusiness::Execute()
{
    if (!m_query || !m_sheet || m_query->RecordCount() == 0)
        return;
    ado::Recordset &rs = m_query->Data();
    TFillPubInfo &pub = GetPubInfo();
    pub.Busy = 1;
    int Col = StartCol, Row = StartRow, Sheet = StartPage;
    PrepareFill(Col, Row, Sheet);
    // Read after PrepareFill, which may have moved StartRow to the shared start row.
    const int templateRowHeight = m_sheet->GetRowHeight(StartRow, Sheet);
    const int fields = rs.fieldCount();
    const int count = rs.recordCount();
    m_previous.assign(size_t(fields), QString());

    // Sheets whose rows get their best-fit height, by label.
    QString autoRows;
    m_sheet->GetDefinedValue(QStringLiteral("DefinedAutoRowsHeight"), autoRows);
    const QStringList autoLabels = autoRows.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")),
                                                  Qt::SkipEmptyParts);
    QHash<int, bool> autoSheet;
    // The answer for each sheet is computed once, by its label, and cached in autoSheet.
    auto fitsRows = [&](int sheet) {
        auto it = autoSheet.find(sheet);
        if (it == autoSheet.end())
            it = autoSheet.insert(sheet, !autoLabels.isEmpty()
                                             && autoLabels.contains(m_sheet->GetSheetLabel(sheet)));
        return it.value();
    };

    rs.first();
    while (!rs.eof()) {
        QCoreApplication::processEvents();
        BeforeRecord(Col, Row, Sheet);
        m_recordEmpty = true;
        for (int f = 0; f < fields; ++f) {
            const QString name = rs.fieldDef(f).name;
            LocateField(name, Col, Row, Sheet);
            // Fields beyond the sheet's last column are not written, but NextColumn still advances
            // past them.
            if (Col < m_sheet->GetColCount(Sheet)) {
                handleField(f, Col, Row, Sheet);
                if (fitsRows(Sheet))
                    m_sheet->SetRowHeight(Row, Sheet, m_sheet->GetBestRowHeight(Row), 1);
            }
            NextColumn(name, Col, Row);
        }
        // The template height overrides any best-fit height set above. SpecialRowHeight in turn
        // overrides it for a record with no non-null field.
        if (templateRowHeight > 0)
            m_sheet->SetRowHeight(Row, Sheet, templateRowHeight, 1);
        if (m_recordEmpty && SpecialRowHeight != -1)
            m_sheet->SetRowHeight(Row, Sheet, SpecialRowHeight, 1);
        try {
            NextRow(Col, Row, Sheet);
        } catch (const std::exception &) {
            // A failed page step leaves the next record where it is.
        }
        if (OnProgress && !m_query->UsePubStartRow)
            OnProgress(rs.recNo(), count);
        QCoreApplication::processEvents();
        // Continue may be cleared during processEvents. It is set back to true so that the next
        // Execute runs, and the loop stops without moving to the next record.
        if (!Continue) {
            Continue = true;
            break;
        }
        rs.next();
    }
    AfterFill(Col, Row, Sheet);
    FinalCol = Col;
    FinalRow = Row;
    FinalSheet = Sheet;
    pub.Busy = 1;
    m_sheet->Refresh();
}

// ---------------------------------------------------------------------------

TQueryOutMuchData::TQueryOutMuchData() = default;

int TQueryOutMuchData::pageCount() const
{
    const int rpp = m_query->GetRecordsPerPage();
    const int n = m_query->RecordCount();
    // Worked example: 130000 records at 65535 per page give 2 pages. No records still gives 1
    // page.
    return std::max(1, (n + rpp - 1) / rpp);
}

void TQueryOutMuchData::PrepareFill(int &Col, int &Row, int &Sheet)
{
    TQueryOutBusiness::PrepareFill(Col, Row, Sheet);
    SetTemplateCopy(false);
    // OutputQueryToSheet moves the cursor to StartRow before Execute, so the template row is the
    // start row. Template copying is switched on when any cell from column 1 onward in that row is
    // merged.
    m_templateRow = m_formatSheet->GetCurRow();
    m_templateCols = m_formatSheet->GetColCount(-1);
    for (int c = 1; c < m_templateCols; ++c) {
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        if (m_formatSheet->GetMergeRange(c, m_templateRow, c1, r1, c2, r2)) {
            SetTemplateCopy(true);
            break;
        }
    }
    const int fields = m_query->Data().fieldCount();
    m_sheet->ClearNotes(Sheet, Col, Row, std::min(Col + fields - 1, m_sheet->GetColCount(Sheet) - 1), Row);

    // The template row as it stands before any record is written into it:
    // its formulas, and the whole row when it is pasted again for every row.
    m_formulas.clear();
    // Formulas are captured before any record overwrites the template row; AfterFill fills them
    // down afterwards.
    for (int c = StartCol; c < StartCol + fields; ++c) {
        const QString formula = m_formatSheet->GetFormula(c, m_templateRow, StartPage);
        if (!formula.isEmpty())
            m_formulas.append({c, formula});
    }
    if (TemplateCopy)
        m_formatSheet->CopyRange(StartCol, m_templateRow, m_templateCols - 1, m_templateRow);

    const int n = m_query->RecordCount();
    const int rpp = m_query->GetRecordsPerPage();
    // Worked example: 10 records from Row 3 with 65535 per page fit on one sheet, so 9 rows are
    // inserted starting at row 4.
    if (n + Row - 1 < rpp) {
        m_sheet->InsertRow(Row + 1, n - 1, Sheet, true);
        return;
    }
    int extra = 0, last = 0;
    // Worked example: 25 records at 10 per page gives 25 % 10 = 5. So extra = 2 and last = 5; 9
    // rows go into the current sheet, and the final extra sheet loses 10 - 5 = 5 rows.
    if (n % rpp == 0) {
        extra = n / rpp - 1;
        last = rpp;
    } else {
        extra = n / rpp;
        last = n % rpp;
    }
    const int c = m_sheet->GetCurSheet();
    if (extra > 0)
        m_sheet->InsertSheet(c + 1, extra);
    m_sheet->InsertRow(Row + 1, rpp - 1, c, true);
    for (int i = c + 1; i <= c + extra; ++i) {
        m_sheet->CellCommandA(i, c);
        if (i == c + extra && rpp - last > 0)
            m_sheet->DeleteRow(Row + 1, rpp - last, i);
    }
    m_sheet->SetCurSheet(c);
}

void TQueryOutMuchData::NextRow(int &Col, int &Row, int &Sheet)
{
    TQueryOutBusiness::NextRow(Col, Row, Sheet);
    ado::Recordset &rs = m_query->Data();
    // rs.next() runs only after NextRow, so recNo is the record just written.
    const int recNo = rs.recNo();
    const bool lastRecord = recNo >= rs.recordCount();
    const int rpp = m_query->GetRecordsPerPage();
    // A full page moves on to the next output sheet; after the last record
    // the position stays on the last sheet written, so nothing that follows
    // (an unrelated page) is touched.
    if (recNo % rpp == 0 && !lastRecord) {
        Col = StartCol;
        Row = StartRow;
        ++Sheet;
        m_sheet->SetCurSheet(Sheet);
    }
    if (!lastRecord && TemplateCopy) {
        if (m_sheet->GetCurSheet() != Sheet)
            m_sheet->SetCurSheet(Sheet);
        // This pastes the template row copied in PrepareFill onto the row the next record will
        // use.
        m_sheet->PasteCells(Col, Row, 0, 1, 0);
    }
}

void TQueryOutMuchData::applyLayout(int Row, int Sheet)
{
    TNameValueList layout;
    layout.SetText(layoutText());
    // Only keys present in the layout add their attribute flag, so absent keys leave those cell
    // attributes unchanged.
    auto has = [&](const char *key) { return !layout.Value(QLatin1String(key)).isEmpty(); };
    auto number = [&](const char *key) { return layout.IntValue(QLatin1String(key)); };
    TCellInfo info;
    int flags = 0;
    if (has("RowFontName")) {
        info.FontIndex = m_sheet->GetFontIndex(layout.Value(QStringLiteral("RowFontName")));
        flags |= CellInfoAttr::FontIndex;
    }
    if (has("RowFontSize")) {
        info.FontSize = double(number("RowFontSize"));
        flags |= CellInfoAttr::FontSize;
    }
    if (has("RowFontColor")) {
        info.TextColor = m_sheet->GetColorIndex(number("RowFontColor"));
        flags |= CellInfoAttr::TextColor;
    }
    if (has("RowBKColor")) {
        info.BackColor = m_sheet->GetColorIndex(number("RowBKColor"));
        flags |= CellInfoAttr::BackColor;
    }
    if (has("RowHeight"))
        m_sheet->SetRowHeight(Row, Sheet, number("RowHeight"), 1);
    // These values stay set for every later record in Execute, not only the current row.
    if (has("SpecialRowHeight"))
        SpecialRowHeight = number("SpecialRowHeight");
    if (has("SpecialColWide"))
        SpecialColWide = number("SpecialColWide");
    if (has("UnRepeatField"))
        UnRepeatField = text::parseCommaText(layout.Value(QStringLiteral("UnRepeatField")).toUpper());
    if (has("RowFontStyle")) {
        info.FontStyle = fontStyleBits(number("RowFontStyle"));
        flags |= CellInfoAttr::FontStyle;
    }
    if (flags) {
        const int fields = m_query->Data().fieldCount();
        // The range spans one column fewer than the field count, since the layout column itself
        // takes no cell.
        m_sheet->SetRangeCellInfo(Sheet, StartCol, Row, StartCol + fields - 2, Row, info, flags);
    }
}

void TQueryOutMuchData::ProcessField(const QString &Name, int Col, int Row, int Sheet)
{
    TQueryOutBusiness::ProcessField(Name, Col, Row, Sheet);
    // The field name becomes the cell's note, including for special columns, as this runs before
    // the special-column check.
    if (FieldNameNotes && Col < m_sheet->GetColCount(Sheet))
        m_sheet->SetCellNote(Sheet, Col, Row, Name);
    if (IsSpecialColumn(Name)) {
        if (Name.compare(QLatin1String("qorsc_Layout"), Qt::CaseInsensitive) == 0)
            applyLayout(Row, Sheet);
        return;
    }
    if (!m_layout)
        return;
    // The layout text is parsed again for each field and looked up under keys of the form
    // CellFontColor_ or CellBKColor_ followed by the field name.
    const QString text = layoutText();
    if (text.isEmpty())
        return;
    TNameValueList layout;
    layout.SetText(text);
    const QString font = layout.Value(QStringLiteral("CellFontColor_") + Name);
    if (!font.isEmpty())
        m_sheet->SetCellTextColor(Col, Row, Sheet, m_sheet->GetColorIndex(StrToIntChecked(font)));
    const QString back = layout.Value(QStringLiteral("CellBKColor_") + Name);
    if (!back.isEmpty())
        m_sheet->SetCellBackColor(Col, Row, Sheet, m_sheet->GetColorIndex(StrToIntChecked(back)));
}

void TQueryOutMuchData::AfterFill(int &Col, int &Row, int &Sheet)
{
    const int n = m_query->RecordCount();
    const int rpp = m_query->GetRecordsPerPage();
    const int pages = pageCount();
    // Formulas of the template row down the written rows of every output
    // sheet, and nowhere else.
    for (const auto &[c, formula] : std::as_const(m_formulas)) {
        // Worked example: 25 records at 10 per page gives three pages of 10, 10 and 5 rows. On
        // each page the formula is set at StartRow and filled down to the page's last written row.
        for (int k = 0; k < pages; ++k) {
            const int p = StartPage + k;
            const int rows = std::min(rpp, n - k * rpp);
            const int last = StartRow + rows - 1;
            m_sheet->SetCurSheet(p);
            m_sheet->SetFormula(c, StartRow, p, formula);
            TCellInfo info;
            info.FormatType = 0;
            m_sheet->SetRangeCellInfo(p, c, StartRow, c, last, info, CellInfoAttr::FormatType);
            m_sheet->SelectRange(c, StartRow, c, last);
            m_sheet->FillFormulaSeries();
        }
    }
    m_sheet->MoveToCell(1, 1);

    ado::Recordset &rs = m_query->Data();
    const bool onLast = rs.recNo() == rs.recordCount();
    // Merging happens only for a single default-size page, when the dataset stands on its last
    // record and the provider's dialect is SqlServer.
    if (rpp == DefaultRecordsPerPage && n <= DefaultRecordsPerPage && onLast
        && ado::dialectOfProvider(m_query->Provider()) == ado::Dialect::SqlServer) {
        m_sheet->SetCurSheet(Sheet);
        MergeQueryCells(*m_sheet, *m_query, StartCol, StartRow, true);
    }
    (void)Col;
    (void)Row;
}

void OutputQueryToSheet(TSheetBase *Sheet, int StartCol, int StartRow, TQueryOutObj *Query,
                        quint8 Mode, bool MuchDataFlag)
{
    // The same sheet serves as format sheet and output sheet. SetFormatSheet comes before SetQuery
    // so that the region size can be read.
    TQueryOutMuchData engine;
    engine.SetMuchDataFlag(false);
    engine.SetMode(Mode);
    engine.SetStartCol(StartCol);
    engine.SetStartRow(StartRow);
    engine.SetFormatSheet(Sheet);
    engine.SetStartPage(Sheet->GetCurSheet());
    engine.SetQuery(Query);
    engine.SetMuchDataFlag(MuchDataFlag);
    engine.SetSheet(Sheet);

    // commit is reached only when Execute returns. The cursor is moved to the start cell first,
    // because PrepareFill reads the template row from it, and is put back afterwards.
    SheetRollback rollback(*Sheet);
    BulkWrite bulk(*Sheet);
    const int col = Sheet->GetCurCol();
    const int row = Sheet->GetCurRow();
    Sheet->MoveToCell(StartCol, StartRow);
    engine.Execute();
    Sheet->MoveToCell(col, row);
    rollback.commit();
}
