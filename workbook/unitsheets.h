#pragma once

// Moving one unit's figures for the statistics year between the set
// database (data tables "T%0.3u", notes table NOTETB) and the workbook shown
// in the sheet control: loading, saving, the heading placeholders, the text
// cells and the colouring of data cells.

#include "workbook/globalsettings.h"
#include "workbook/paramsheet.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <stdexcept>

class TSheetBase;
namespace ado {
class Connection;
class Recordset;
}

namespace workbook {

// Everything loading and saving need to know about the current unit.
struct UnitContext
{
    TSheetBase *sheet = nullptr;
    ado::Connection *connection = nullptr;
    int objid = 0;
    QString unitName;          // trimmed objjc
    QString year;              // the statistics year, 4 characters
    QString yearCellText;      // written into the [year] cells (CurrentYearText)
    bool receivePreview = false;   // work on the received copies ("temp" + table)
    QString configFile;        // the set's Config.ini (may not exist)
    CellColours colours;
};

// Progress of a long operation: a label, then steps.
struct Progress
{
    std::function<void(const QString &label)> setLabel;
    std::function<void(int position, int maximum)> setProgress;
};

// Raised when a save is refused before anything was written.
class SaveRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The notes (text cells) of one year for all units, held in memory like the
// main window's notes query.
class NotesStore
{
public:
    // The notes table: "NOTETB", or "Temp" + "NOTETB" in the receive preview.
    static QString tableName(bool receivePreview);
    // Creates NOTETB when the database has none.
    static void EnsureNoteTable(ado::Connection &connection);

    // Reads every note of the year; a missing table leaves the store closed.
    void open(ado::Connection &connection, const QString &table, const QString &year);
    void close();
    bool isOpen() const { return m_open; }
    // Re-reads the notes when open (errors ignored).
    void reread(ado::Connection &connection);
    // Re-reads one unit's notes when open, after a save of that unit: the
    // other units' notes stay as read, so a save does not cost a read of
    // every unit's notes.  A missing table closes the store; on an error
    // the store is left empty, as reread leaves it.
    void rereadUnit(ado::Connection &connection, int objid);

    // The trimmed text of a cell for a unit; empty when none or not open.
    QString FindNote(int sheet, int col, int row, int objid) const;

private:
    static quint64 key(int sheet, int col, int row);
    bool m_open = false;
    QString m_table;
    QString m_year;
    QHash<int, QHash<quint64, QString>> m_notes;   // unit -> cell -> text
};

// The sheet order: the labels of [system] sort of the set's Config.ini that
// name a sheet, in that order; without the file 1 .. sheet count - 1.
QList<int> SheetOrder(TSheetBase &sheet, const QString &configFile);

// True when the note marks a text cell ("--FIELD=" after trimming, any case).
bool IsTextCellNote(const QString &note);

// The text entry check of a report workbook: a data area's cells are saved
// as numbers, so a text that is not a number (as a person writes one) is
// refused there with a message naming the sheet, the cell and the text.
// Cells outside the data areas (headings, text cells) take any text; an
// empty result means the text is taken.
QString DataAreaTextRefusal(TSheetBase &sheet, int col, int row, int sheetIndex, const QString &text);

// The placeholder rules of the heading area; returns true and sets
// replacement when text is a placeholder.
bool ReplaceHeadingPlaceholder(const QString &text, int sheetIndex, const QString &unitName,
                               const QString &year, QString *replacement);

// Colours one cell: error colours, read-only colours for protection 5,
// otherwise the data colours.  sheetIndex -1 means the current sheet.
void PaintCell(TSheetBase &sheet, const CellColours &colours, int col, int row, bool isError,
               int sheetIndex = -1);
// Paints every cell of the current sheet's data area as a non-error cell.
void ClearErrorMarks(TSheetBase &sheet, const CellColours &colours);

// The stored figures of one sheet's data area as loading writes them: which
// value columns ("X%0.3u" of a) the table has, and the numbers, row by row
// (data row u, column a at (u - 1) * column count + a - 1); a data row the
// table lacks and a NULL value read as 0.
struct SheetFigures
{
    QList<bool> present;     // index a = 1 .. column count; [0] unused
    QList<double> values;
};

// What a save wrote: per data sheet the figures as the table now holds
// them; sheets in reread have a value column whose type may store a number
// in another form, so their figures are read back from the table.
struct SavedUnit
{
    QHash<int, SheetFigures> sheets;
    QSet<int> reread;
};

// Reads the figures of a data area from a query over the unit's rows of a
// data table (the first record of each rowno counts).
SheetFigures ReadSheetFigures(ado::Recordset &rs, const DataArea &area);

// Loads the unit's figures and texts into every data sheet.
void LoadUnitSheets(const UnitContext &unit, const NotesStore &notes,
                    const Progress &progress = {});

// Saves the unit's figures and texts of every data sheet in one
// transaction: on any failure nothing of this save remains.  A text cell
// longer than 200 characters refuses the save (SaveRefused) before
// anything is written.  With saved, tells what it wrote.
void SaveUnitSheets(const UnitContext &unit, const Progress &progress = {},
                    SavedUnit *saved = nullptr);

// Brings the sheets to the state LoadUnitSheets would give right after the
// save that filled saved, without reading back what that save wrote: year
// cells, headings and text cells (from notes), the stored figures, zero
// display and colours of every data area, not modified.
void ApplySavedUnit(const UnitContext &unit, const NotesStore &notes, const SavedUnit &saved);

} // namespace workbook
