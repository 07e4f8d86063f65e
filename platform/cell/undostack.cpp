// Undo and redo of workbook changes as steps of records that swap saved and
// current state.

#include "cell/undostack.h"

#include "cell/workbook.h"

namespace cell {

// Saves one cell's value and its control. Each swap writes the saved pair into the sheet and keeps
// the pair it replaced, so one record serves both undo and redo.
struct UndoStack::CellAction : UndoAction {
    int sheet, col, row;
    Cell cell;
    CellControl control;
    void swap(Workbook &wb) override
    {
        // A sheet that no longer exists, or a cell beyond the sheet's current size, leaves the
        // record unchanged. Its saved state then stays in place for a later swap.
        if (!wb.validSheet(sheet))
            return;
        Sheet &s = wb.sheetRef(sheet);
        if (row >= s.rowCount() || col >= s.colCount())
            return;
        // A cell that does not exist is read as a default Cell. Undoing the first write to a cell
        // therefore puts an empty cell back.
        Cell current = s.cellAt(col, row) ? *s.cellAt(col, row) : Cell();
        CellControl currentControl = s.control(col, row);
        s.putCell(col, row, cell);
        // A control kind of 0 means no control. The key is removed from the control map rather
        // than stored with an empty entry.
        if (control.kind == 0)
            s.m_controls.remove(Sheet::key(col, row));
        else
            s.m_controls.insert(Sheet::key(col, row), control);
        // The state just replaced becomes the record's saved state for the opposite direction.
        cell = std::move(current);
        control = std::move(currentControl);
        emit wb.cellsChanged(sheet, QRect(col, row, 1, 1));
    }
};

// Saves a full copy of one sheet and exchanges ownership with the workbook's sheet at that index.
struct UndoStack::SheetAction : UndoAction {
    int sheet;
    std::unique_ptr<Sheet> saved;
    void swap(Workbook &wb) override
    {
        if (!wb.validSheet(sheet))
            return;
        // Swapping the owning pointers exchanges the two sheets without copying. The record then
        // owns the sheet that was shown.
        std::swap(wb.m_sheets[size_t(sheet)], saved);
        // The offsets of the sheet now shown are invalidated before the signals below let views
        // read positions from it.
        wb.m_sheets[size_t(sheet)]->invalidateOffsets();
        emit wb.layoutChanged(sheet);
        // The changed rectangle spans the whole sheet now shown, from 0,0 through its column and
        // row counts, label line included.
        emit wb.cellsChanged(sheet, QRect(0, 0, wb.m_sheets[size_t(sheet)]->colCount(),
                                          wb.m_sheets[size_t(sheet)]->rowCount()));
    }
};

// Saves the sheet list, the defined names, the defined values and the current sheet index, and
// swaps them as one unit.
struct UndoStack::WorkbookAction : UndoAction {
    std::vector<std::unique_ptr<Sheet>> sheets;
    QVector<DefinedName> names;
    QVector<QPair<QString, QString>> definedValues;
    int currentSheet = 0;
    void swap(Workbook &wb) override
    {
        std::swap(wb.m_sheets, sheets);
        std::swap(wb.m_names, names);
        std::swap(wb.m_definedValues, definedValues);
        std::swap(wb.m_currentSheet, currentSheet);
        // After the swap the current index can be past the end of a shorter sheet list. It is
        // pulled back to the last sheet, so index 4 with 3 sheets becomes 2.
        if (wb.m_currentSheet >= wb.sheetCount())
            wb.m_currentSheet = wb.sheetCount() - 1;
        // One reset signal replaces per-sheet signals, because any part of the workbook may differ
        // after the swap.
        emit wb.workbookReset();
    }
};

// Defined names and values only. Unlike the other records, its swap emits no signal.
struct UndoStack::NamesAction : UndoAction {
    QVector<DefinedName> names;
    QVector<QPair<QString, QString>> definedValues;
    void swap(Workbook &wb) override
    {
        std::swap(wb.m_names, names);
        std::swap(wb.m_definedValues, definedValues);
    }
};

bool UndoStack::recording() const
{
    // Off while the workbook disables undo, while a step is being replayed (so swaps are not
    // recorded again) and while the limit is zero.
    return m_workbook.m_undoEnabled && !m_replaying && m_limit > 0;
}

void UndoStack::begin(const QString &text)
{
    // Only the outermost begin opens a step and sets its text. Nested begins only raise the depth,
    // so changes made in inner scopes join the outer step.
    if (m_depth++ == 0) {
        m_open = std::make_unique<Step>();
        m_open->text = text;
        m_openCells.clear();
        m_openSheets.clear();
        m_openWorkbook = false;
        m_openNames = false;
    }
}

void UndoStack::end()
{
    // An end with no matching begin does nothing, and inner ends only lower the depth.
    if (m_depth == 0 || --m_depth > 0)
        return;
    // The open step and its sets of already-saved parts are reset before the checks below. A step
    // with no records is then dropped with nothing left open.
    std::unique_ptr<Step> step = std::move(m_open);
    m_openCells.clear();
    m_openSheets.clear();
    m_openWorkbook = false;
    m_openNames = false;
    if (!step || step->actions.empty())
        return;
    // Committing a new step discards every redo step at or above m_index.
    m_steps.erase(m_steps.begin() + m_index, m_steps.end());
    m_steps.push_back(std::move(*step));
    // Beyond the limit the oldest steps are dropped from the front. m_index is then set past the
    // newest step.
    while (int(m_steps.size()) > m_limit)
        m_steps.pop_front();
    m_index = int(m_steps.size());
}

// Precondition: a step is open; otherwise m_open is null.
UndoStack::Step &UndoStack::openStep()
{
    return *m_open;
}

void UndoStack::push(std::unique_ptr<UndoAction> action)
{
    // Inside a scope the record joins the open step, and end commits it.
    if (m_open) {
        m_open->actions.push_back(std::move(action));
        return;
    }
    // A change outside any scope is a step of its own.
    begin(QString());
    m_open->actions.push_back(std::move(action));
    end();
}

void UndoStack::recordCell(int sheet, int col, int row)
{
    if (!recording() || !m_workbook.validSheet(sheet))
        return;
    if (m_open) {
        // A sheet or workbook snapshot already in this step also restores this cell, so no cell
        // record is added.
        if (m_openWorkbook || m_openSheets.contains(sheet))
            return;
        // The sheet index is shifted into the top 16 bits and XORed with the cell key. The result
        // is the entry in this step's set of cells already saved.
        const quint64 key = (quint64(quint32(sheet)) << 48) ^ Sheet::key(col, row);
        // Only the first record of a cell in a step is kept. It holds the cell's state from before
        // the step, which is what undo must put back. Outside a scope there is no such check, and
        // each call is a step of its own.
        if (m_openCells.contains(key))
            return;
        m_openCells.insert(key);
    }
    auto action = std::make_unique<CellAction>();
    action->sheet = sheet;
    action->col = col;
    action->row = row;
    const Sheet &s = m_workbook.sheet(sheet);
    if (const Cell *c = s.cellAt(col, row))
        action->cell = *c;
    action->control = s.control(col, row);
    push(std::move(action));
}

void UndoStack::recordSheet(int sheet)
{
    if (!recording() || !m_workbook.validSheet(sheet))
        return;
    if (m_open) {
        if (m_openWorkbook || m_openSheets.contains(sheet))
            return;
        m_openSheets.insert(sheet);
    }
    auto action = std::make_unique<SheetAction>();
    action->sheet = sheet;
    // The snapshot is a full copy of the sheet, taken before it changes.
    action->saved = std::make_unique<Sheet>(m_workbook.sheet(sheet));
    push(std::move(action));
}

void UndoStack::recordWorkbook()
{
    if (!recording())
        return;
    if (m_open) {
        // A workbook snapshot is taken at most once per step. After it, the checks in recordCell,
        // recordSheet and recordNames skip further records.
        if (m_openWorkbook)
            return;
        m_openWorkbook = true;
    }
    auto action = std::make_unique<WorkbookAction>();
    for (const auto &s : m_workbook.m_sheets)
        action->sheets.push_back(std::make_unique<Sheet>(*s));
    action->names = m_workbook.m_names;
    action->definedValues = m_workbook.m_definedValues;
    action->currentSheet = m_workbook.m_currentSheet;
    push(std::move(action));
}

void UndoStack::recordNames()
{
    if (!recording())
        return;
    if (m_open) {
        // A workbook snapshot already holds the names, so a names record after it would add
        // nothing.
        if (m_openWorkbook || m_openNames)
            return;
        m_openNames = true;
    }
    auto action = std::make_unique<NamesAction>();
    action->names = m_workbook.m_names;
    action->definedValues = m_workbook.m_definedValues;
    push(std::move(action));
}

bool UndoStack::undo()
{
    // Undo is refused while a scope is open, so an open step never mixes with a replay.
    if (!canUndo() || m_depth > 0)
        return false;
    m_replaying = true;
    // m_index points past the last applied step, so it is lowered first and the step below it is
    // undone.
    Step &step = m_steps[size_t(--m_index)];
    // Records are undone newest first, so each one restores the state it saw. For example, a cell
    // is saved, then changed, then the workbook is snapshotted. Undo swaps the snapshot back first
    // and then the cell's earlier value.
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it)
        (*it)->swap(m_workbook);
    m_replaying = false;
    return true;
}

bool UndoStack::redo()
{
    if (!canRedo() || m_depth > 0)
        return false;
    m_replaying = true;
    // Redo applies the step at m_index and then moves past it, running the records in their
    // recorded order.
    Step &step = m_steps[size_t(m_index++)];
    for (auto &action : step.actions)
        action->swap(m_workbook);
    m_replaying = false;
    return true;
}

void UndoStack::clear()
{
    // Only committed steps are dropped; an open scope stays open.
    m_steps.clear();
    m_index = 0;
}

void UndoStack::setLimit(int steps)
{
    // Negative limits count as 0, which also stops recording. Each step trimmed from the front
    // lowers m_index by one, but not below 0. For example, 5 steps with index 3 and limit 2 lose
    // three steps, and the index goes 2, 1, 0.
    m_limit = std::max(0, steps);
    while (int(m_steps.size()) > m_limit) {
        m_steps.erase(m_steps.begin());
        m_index = std::max(0, m_index - 1);
    }
}

} // namespace cell
