// Statistics parameters and report-cell definitions as the parameter sheet and
// the page notes give them.

#include "statout/statparams.h"

#include "statout/statserver.h"

#include "sheet/sheetbase.h"
#include "text/paths.h"
#include "workbook/calcformulas.h"
#include "workbook/pagetree.h"
#include "workbook/paramsheet.h"
#include "sheet/control/cell5control.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/statvfs.h>

// Takes ownership of Param and returns its raw pointer. The pointer stays valid until Clear or the
// list's destruction: the vector moves only the unique_ptrs when it grows, never the objects they
// own.
TQorStatParam *TQorStatParamList::Add(std::unique_ptr<TQorStatParam> Param)
{
    m_items.push_back(std::move(Param));
    return m_items.back().get();
}

// Compares trimmed names without regard to case and returns the first match, so a later parameter
// with an equal name is never found. Returns -1 when no name matches.
int TQorStatParamList::IndexOf(const QString &Name) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)]->Name.trimmed().compare(Name.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TQorStatParam *TQorStatParamList::Find(const QString &Name) const
{
    const int i = IndexOf(Name);
    return i < 0 ? nullptr : Item(i);
}

// Splits only at a CR LF pair, so a definition whose lines are broken by a lone LF gives the whole
// text as Name. For example, "Year\r\nselect ..." gives Name "Year" and CodeSQL "select ...":
// mid(brk) keeps the break, and trimmed() then removes it.
void SplitParamDef(const QString &Def, QString &Name, QString &CodeSQL)
{
    const QString d = Def.trimmed();
    const int brk = d.indexOf(QLatin1String("\r\n"));
    if (brk >= 0) {
        Name = d.left(brk).trimmed();
        CodeSQL = d.mid(brk).trimmed();
    } else {
        Name = d;
        CodeSQL.clear();
    }
}

// Sheet 0 is the parameter sheet, so data sheet 1 reads its values from row 2. Columns start at
// 14, so a ParamColCount of 15 or less gives an empty list.
TPageVars ReadPageVariables(TSheetBase &Sheet, int Page, int ParamColCount)
{
    TPageVars vars;
    for (int c = 14; c <= ParamColCount - 1; ++c) {
        const QString name = Sheet.GetCellText(c, 1, 0);
        if (name.isEmpty())
            continue;
        vars.emplace_back(name, Sheet.GetCellText(c, Page + 1, 0));
    }
    return vars;
}

void ReapplyParamSheetFormulas(TSheetBase &Sheet)
{
    // Each formula of columns 14 onwards, rows 2 through the sheet count (one row per data sheet),
    // is read and written back unchanged. Manual calculation is held during the loop. It ends
    // switched off, also when a call throws and the error is rethrown.
    Sheet.SetManualCalc(true);
    try {
        Sheet.SetCurSheet(0);
        const int n = Sheet.GetSheetCount();
        const int cols = Sheet.GetColCount(0);
        for (int c = 14; c <= cols - 1; ++c)
            for (int r = 2; r <= n; ++r) {
                const QString f = Sheet.GetFormula(c, r, 0);
                Sheet.SetFormula(c, r, 0, f);
            }
    } catch (...) {
        Sheet.SetManualCalc(false);
        throw;
    }
    Sheet.SetManualCalc(false);
}

// Only the first line of the cell text (the name part of a definition) is matched against the
// parameter names.
bool TReportCellInfo::IsParam(const TQorStatParamList &Params, const QString &CellText)
{
    QString name, code;
    SplitParamDef(CellText, name, code);
    return Params.IndexOf(name) >= 0;
}

void TReportCellInfo::GetParamValue(const TQorStatParamList &Params, const QString &CellText, QString &Value)
{
    // Cleared first, so a text naming no parameter yields an empty Value.
    Value.clear();
    QString name, code;
    SplitParamDef(CellText, name, code);
    if (const TQorStatParam *p = Params.Find(name))
        Value = p->Value;
}

namespace {
// Puts the remembered sheet back when the scope ends.
struct CurrentSheetGuard
{
    explicit CurrentSheetGuard(TSheetBase &s) : sheet(s), saved(s.GetCurSheet()) {}
    // A destructor must not throw while the stack unwinds from another exception, so any error
    // from restoring the sheet is swallowed.
    ~CurrentSheetGuard()
    {
        try {
            sheet.SetCurSheet(saved);
        } catch (...) {
        }
    }
    TSheetBase &sheet;
    int saved;
};
} // namespace

void TReportCellInfo::ReplaceParamCells(TSheetBase &Sheet, const TQorStatParamList &Params, int &ParamColCount)
{
    CurrentSheetGuard guard(Sheet);
    // Rows 1..n belong to the data sheets, so the parameter definitions are looked for in rows n+1
    // to rows-1 and columns 1 to ParamColCount-1. Only cells whose trimmed note names a known
    // parameter get their text replaced by that parameter's value.
    Sheet.SetCurSheet(0);
    ParamColCount = Sheet.GetColCount(0);
    const int rows = Sheet.GetRowCount(0);
    const int n = Sheet.GetSheetCount();
    for (int c = 1; c <= ParamColCount - 1; ++c)
        for (int r = n + 1; r <= rows - 1; ++r) {
            const QString note = Sheet.GetCellNote(0, c, r).trimmed();
            if (note.isEmpty() || !IsParam(Params, note))
                continue;
            QString value;
            GetParamValue(Params, note, value);
            Sheet.SetCellText(c, r, 0, value, false, true);
        }
    // ReapplyParamSheetFormulas leaves sheet 0 current, and the guard then puts back the caller's
    // sheet.
    ReapplyParamSheetFormulas(Sheet);
}

void TReportCellInfo::CalculateSheet(TSheetBase &Sheet, int Page, int Mode)
{
    if (Page < 0)
        Page = Sheet.GetCurSheet();
    // The engine recalculates on reading once automatic calculation is on,
    // so the earlier state is put back rather than switched on: a sheet
    // kept in manual mode (the output window's) goes on showing the marks.
    const bool manual = Sheet.GetManualCalc();
    Sheet.SetManualCalc(true);
    try {
        // Row Page+1, columns 2..5 of the parameter sheet give the page's offsets and counts. The
        // data cells are columns co+1..co+cc and rows ro+1..ro+rc; with co 2 and cc 3, for
        // example, columns 3..5 are checked.
        const int co = workbook::TextToInt(Sheet.GetCellText(2, Page + 1, 0));
        const int ro = workbook::TextToInt(Sheet.GetCellText(3, Page + 1, 0));
        const int cc = workbook::TextToInt(Sheet.GetCellText(4, Page + 1, 0));
        const int rc = workbook::TextToInt(Sheet.GetCellText(5, Page + 1, 0));
        const int cur = Sheet.GetCurSheet();
        if (Mode == 0 || Mode == -1) {
            // Column 12 holds template lines, split at any line break. Each line expands to items
            // of the form "ref=formula". Items without '=' or whose left side is not a cell
            // reference are skipped.
            const QStringList lines = Sheet.GetCellText(12, Page + 1, 0).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            for (const QString &line : lines) {
                if (line.trimmed().isEmpty())
                    continue;
                for (const QString &item : workbook::ExpandFormulaTemplate(co, ro, cc, rc, line, false)) {
                    const int eq = item.indexOf(QLatin1Char('='));
                    if (eq < 0)
                        continue;
                    const auto ref = workbook::ParseCellRef(item.left(eq).trimmed());
                    if (!ref)
                        continue;
                    Sheet.SetFormula(ref->col, ref->row, cur, QString());
                    Sheet.SetFormula(ref->col, ref->row, cur, item.mid(eq + 1));
                }
            }
        }
        if (Mode == 1 || Mode == -1) {
            // Recalculating raises no sheet-change event of the owning control.
            TCell5Control *control = workbook::OwningControl(Sheet);
            // The control's handler is swapped out for the recalculation and put back on both the
            // normal and the throwing path.
            TSheetChanged handler;
            if (control)
                std::swap(handler, control->OnSheetChanged);
            try {
                Sheet.RecalcSheet(Page);
            } catch (...) {
                if (control)
                    control->OnSheetChanged = handler;
                throw;
            }
            if (control)
                control->OnSheetChanged = handler;
            for (int c = co + 1; c <= co + cc; ++c)
                for (int r = ro + 1; r <= ro + rc; ++r) {
                    const QString f = Sheet.GetFormula(c, r, Page);
                    if (f.isEmpty() || !Sheet.GetCellText(c, r, Page).contains(QLatin1String("#Error")))
                        continue;
                    // The cell shows the mark until the next recalculation
                    // and keeps its formula.
                    Sheet.SetCellText(c, r, Page, QStringLiteral("错"), false, false);
                    Sheet.SetFormula(c, r, Page, f);
                }
            Sheet.Refresh();
        }
    } catch (...) {
        Sheet.SetManualCalc(manual);
        throw;
    }
    Sheet.SetManualCalc(manual);
}

void TReportCellInfo::GetTempViewName(int Kind, QString &Name, quint32 SessionId)
{
    if (Kind != 0 && Kind != 1)
        return;
    Name = QStringLiteral("T_QORUV%1__%2")
               .arg(GetVolumeSerial(), 8, 16, QLatin1Char('0'))
               .arg(SessionId, 8, 16, QLatin1Char('0'))
               .toUpper();
}

void TReportCellInfo::GetTempViewName(int Kind, QString &Name, ado::Connection &Connection)
{
    if (Kind != 0 && Kind != 1)
        return;
    GetTempViewName(Kind, Name, statserver::SessionId(Connection));
}

void TReportCellInfo::DropTempView(ado::Connection *Connection)
{
    try {
        if (!Connection || !Connection->isOpen())
            return;
        const bool sqlServer = statserver::IsSqlServer(*Connection);
        QString name;
        GetTempViewName(sqlServer ? 1 : 0, name, *Connection);
        statserver::Execute(*Connection, statserver::DropViewSQL(sqlServer, name));
    } catch (...) {
        // A view that is already gone or a lost connection: nothing to drop.
    }
}

quint32 GetVolumeSerial()
{
    struct statvfs info {};
    if (statvfs(QDir::currentPath().toLocal8Bit().constData(), &info) != 0)
        return 0;
    const unsigned long id = info.f_fsid;
    return quint32(id ^ (quint64(id) >> 32));
}

// Tests only that the file exists in the program directory.
bool PreviewLibraryExists()
{
    return QFileInfo::exists(paths::programDir() + QStringLiteral("/libDorvix.so"));
}
