#pragma once

// What the spreadsheet control reaches through its visible parts: dialogs,
// printing, preview, PDF and the cell editor.

#include <QSet>
#include <QString>

class TCell5;

// What the spreadsheet control does through its visible parts: dialogs,
// printing, preview, the PDF export, and the in-cell editor of the grid.
// The grid widget and the printing module install one on the control; the
// defaults do nothing and answer false / 0, so a control without a view
// (tests, background work) simply skips these steps.
class CellUiBackend
{
public:
    virtual ~CellUiBackend();

    // Printing and output.
    // One print job request with an integer and a text, issued before a
    // series of sheets is printed; the sheets printed until endPrintJob
    // belong to that one job.  endPrintJob(false) drops the job unprinted
    // (the series was broken off).
    virtual void beginPrintJob(TCell5 &control, int value, const QString &text);
    virtual void endPrintJob(TCell5 &control, bool print);
    virtual bool printSheet(TCell5 &control, int sheet, bool showDialog);
    virtual bool printPreview(TCell5 &control, int sheet);
    virtual bool pageSetup(TCell5 &control, int sheet);
    virtual bool printWithOptions(TCell5 &control, int a, int b, int c, int d);
    virtual bool exportPdf(TCell5 &control, const QString &fileName, int sheet);
    // The control's export dialogs: 0 Excel, 2 text.  False when not handled.
    virtual bool exportDialog(TCell5 &control, int kind);
    // Sheets the view does not show (their tabs are left out); exports
    // write them hidden.
    virtual QSet<int> hiddenSheets(TCell5 &control);

    // Dialogs and interactive commands of the control.
    virtual void cellFormatDialog(TCell5 &control);
    virtual void serialFillDialog(TCell5 &control);
    virtual void findDialog(TCell5 &control);
    virtual void formatBrush(TCell5 &control);
    virtual void editFormula(TCell5 &control, int col, int row);
    virtual int insertHyperlink(TCell5 &control);
    virtual void sortDialog(TCell5 &control);
    virtual int sortSheetsDialog(TCell5 &control);
    virtual int chartWizard(TCell5 &control);
    virtual void insertPicture(TCell5 &control);
    virtual void insertBarcode(TCell5 &control);

    // Commands of the control the system passes on without interpreting.
    virtual int namedCommand(TCell5 &control, const QString &name, int a, int b);
    virtual void cellCommandB(TCell5 &control, int a, int b);
    virtual void controlCommandA(TCell5 &control);

    // The view.
    virtual void flushEdit(TCell5 &control);          // commit a cell edit in progress
    virtual void cancelSelection(TCell5 &control);    // drop the selection marking
    virtual void clearDocumentState(TCell5 &control); // forget transient editing state
    virtual void refresh(TCell5 &control);
    virtual void redraw(TCell5 &control);
};
