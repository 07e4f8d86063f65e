#pragma once

// The spreadsheet control as a widget: a workbook, the control object the
// sheet layer drives (TCell5) and the grid that shows it, with the view
// backend installed so dialogs, printing and the PDF export work.

#include "sheet/celluibackend.h"

#include <QWidget>

#include <QList>

#include <functional>
#include <optional>
#include <memory>

class QDialog;
class TCell5;
namespace cell {
class GridView;
class Workbook;
}

class CellViewBackend : public CellUiBackend
{
public:
    explicit CellViewBackend(cell::GridView *grid);

    // Runs before every printing, preview, export and flush of an edit
    // (the editing frame leaves its temporary selection mode there).
    std::function<void()> beforeOutput;
    // Modal runner of the control's dialogs; tests replace it.
    std::function<int(QDialog &)> execDialog;

    void beginPrintJob(TCell5 &control, int value, const QString &text) override;
    void endPrintJob(TCell5 &control, bool print) override;
    bool printSheet(TCell5 &control, int sheet, bool showDialog) override;
    bool printPreview(TCell5 &control, int sheet) override;
    bool pageSetup(TCell5 &control, int sheet) override;
    bool printWithOptions(TCell5 &control, int a, int b, int c, int d) override;
    bool exportPdf(TCell5 &control, const QString &fileName, int sheet) override;
    bool exportDialog(TCell5 &control, int kind) override;
    QSet<int> hiddenSheets(TCell5 &control) override;
    void cellFormatDialog(TCell5 &control) override;
    void serialFillDialog(TCell5 &control) override;
    void findDialog(TCell5 &control) override;
    void formatBrush(TCell5 &control) override;
    void editFormula(TCell5 &control, int col, int row) override;
    int insertHyperlink(TCell5 &control) override;
    void sortDialog(TCell5 &control) override;
    int sortSheetsDialog(TCell5 &control) override;
    void insertPicture(TCell5 &control) override;
    // The chart wizard over the selection: places a chart beside its data.
    int chartWizard(TCell5 &control) override;
    // The wizard over a placed chart (double click): changes or removes it.
    void editChart(TCell5 &control, int sheet, int index);
    void flushEdit(TCell5 &control) override;
    void cancelSelection(TCell5 &control) override;
    void clearDocumentState(TCell5 &control) override;
    void refresh(TCell5 &control) override;
    void redraw(TCell5 &control) override;

private:
    void prepare(TCell5 &control);
    cell::GridView *m_grid;
    // The sheets of the print job under way (none while no job is open).
    std::optional<QList<int>> m_job;
};

class CellControlWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CellControlWidget(QWidget *parent = nullptr);
    ~CellControlWidget() override;

    cell::Workbook *workbook() const { return m_book; }
    TCell5 *control() const { return m_control; }
    cell::GridView *grid() const { return m_grid; }
    CellViewBackend *backend() const { return m_backend.get(); }

private:
    cell::Workbook *m_book;
    TCell5 *m_control;
    cell::GridView *m_grid;
    std::unique_ptr<CellViewBackend> m_backend;
};
