#pragma once

// Undo and redo of workbook changes: records grouped into steps by scopes.

#include "cell/sheet.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>
#include <deque>
#include <vector>

namespace cell {

class Workbook;
struct Image;
struct DefinedName;

// Undo records swap a saved part of the workbook with the current one:
// undoing runs the records of a step backwards, redoing forwards, and each
// swap leaves the other state behind for the opposite direction.
class UndoAction
{
public:
    virtual ~UndoAction() = default;
    virtual void swap(Workbook &workbook) = 0;
};

class UndoStack
{
public:
    explicit UndoStack(Workbook &workbook) : m_workbook(workbook) {}

    void begin(const QString &text);
    void end();

    // Record the state about to change.  They do nothing while recording
    // is off or while a step is being undone or redone.
    void recordCell(int sheet, int col, int row);
    void recordSheet(int sheet);
    void recordWorkbook();
    // Defined names and defined texts only.
    void recordNames();

    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < int(m_steps.size()); }
    // Returns false when nothing was there to undo / redo.
    bool undo();
    bool redo();
    void clear();
    void setLimit(int steps);
    bool isReplaying() const { return m_replaying; }

private:
    struct CellAction;
    struct SheetAction;
    struct WorkbookAction;
    struct NamesAction;
    struct Step {
        QString text;
        std::vector<std::unique_ptr<UndoAction>> actions;
    };
    bool recording() const;
    Step &openStep();
    void push(std::unique_ptr<UndoAction> action);

    Workbook &m_workbook;
    // A deque: trimming the oldest step at the limit costs nothing per edit.
    std::deque<Step> m_steps;
    int m_index = 0;
    int m_limit = 100;
    int m_depth = 0;
    std::unique_ptr<Step> m_open;
    QSet<quint64> m_openCells;   // sheet:cell keys recorded in the open step
    QSet<int> m_openSheets;      // sheets snapshotted in the open step
    bool m_openWorkbook = false; // whole workbook snapshotted in the open step
    bool m_openNames = false;    // names snapshotted in the open step
    bool m_replaying = false;
};

// Begins an undo step on construction and ends it on destruction.
class UndoScope
{
public:
    UndoScope(UndoStack &stack, const QString &text) : m_stack(stack) { m_stack.begin(text); }
    ~UndoScope() { m_stack.end(); }
    UndoScope(const UndoScope &) = delete;
    UndoScope &operator=(const UndoScope &) = delete;

private:
    UndoStack &m_stack;
};

} // namespace cell
