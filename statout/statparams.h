#pragma once

// Statistics parameters and report-cell definitions: the parameters the user
// enters before a statistics run (defined by the notes of the parameter
// sheet below the per-sheet rows), the page variables (row 1, columns 14 ..
// of the parameter sheet), the page calculations of an output page, the name
// of the temporary row view on the server and the test for the data-preview
// library.

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TSheetBase;
namespace ado { class Connection; }

struct TQorStatParam
{
    QString Name;
    QString Value;
    QString DisplayValue;
    QString CodeSQL;
};

// The parameters of one run, in definition order; names looked up without
// regard to case, the first of equal names wins.  Owns its objects.
class TQorStatParamList
{
public:
    int Count() const { return int(m_items.size()); }
    TQorStatParam *Item(int i) const { return m_items[size_t(i)].get(); }
    TQorStatParam *Add(std::unique_ptr<TQorStatParam> Param);
    int IndexOf(const QString &Name) const;
    TQorStatParam *Find(const QString &Name) const;
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TQorStatParam>> m_items;
};

// Def trimmed; Name the trimmed text before its first line break, CodeSQL
// the trimmed rest (empty for a one-line definition).
void SplitParamDef(const QString &Def, QString &Name, QString &CodeSQL);

// The page variables of data sheet Page: names from row 1, values from row
// Page+1 of the parameter sheet, columns 14 .. ParamColCount-1, as
// name=value pairs in column order.  Names that are empty are skipped.
using TPageVars = std::vector<std::pair<QString, QString>>;
TPageVars ReadPageVariables(TSheetBase &Sheet, int Page, int ParamColCount);

// Sets the formulas of the page-variable columns again (rows 2 .. n of the
// parameter sheet); leaves sheet 0 current.
void ReapplyParamSheetFormulas(TSheetBase &Sheet);

class TReportCellInfo
{
public:
    static bool IsParam(const TQorStatParamList &Params, const QString &CellText);
    static void GetParamValue(const TQorStatParamList &Params, const QString &CellText, QString &Value);
    // Writes the parameter values into their defining cells and re-sets the
    // page-variable formulas; ParamColCount gets the parameter sheet's
    // column count.  The current sheet is put back, also on failure.
    static void ReplaceParamCells(TSheetBase &Sheet, const TQorStatParamList &Params, int &ParamColCount);
    // Mode 0 applies the page's calculation formulas, 1 recalculates the
    // page and writes "错" into data cells whose formula fails (the formula
    // stays), -1 both.  Page -1 is the current sheet.
    static void CalculateSheet(TSheetBase &Sheet, int Page, int Mode);
    // The row view's name: "T_QORUV", the file-system id of the current
    // directory and the database session, each as eight upper-case hex
    // digits, joined by "__".  Kind 0 (Oracle) or 1 (SQL Server); any other
    // kind leaves Name unchanged.
    static void GetTempViewName(int Kind, QString &Name, quint32 SessionId);
    // The same, reading the session id from the connection.
    static void GetTempViewName(int Kind, QString &Name, ado::Connection &Connection);
    // Drops the row view of this session when the connection is open;
    // every error is swallowed.
    static void DropTempView(ado::Connection *Connection);
};

// The file-system id of the current directory (statvfs), the stand-in of
// the drive's volume serial number.
quint32 GetVolumeSerial();

// True when the data-preview library "libDorvix.so" is in the program
// directory.
bool PreviewLibraryExists();
