// Puts a workbook back as it was when an output into it fails half-way.

#include "statout/sheetrollback.h"

#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/sheetbase.h"

SheetRollback::SheetRollback(TSheetBase &Sheet) : m_sheet(Sheet)
{
    m_current = m_sheet.GetCurSheet();
    m_modified = m_sheet.IsModified();
    m_sheet.SaveToVariant(m_content);
}

SheetRollback::~SheetRollback()
{
    if (m_committed)
        return;
    try {
        if (m_sheet.LoadFromVariant(m_content)) {
            m_sheet.SetCurSheet(m_current);
            m_sheet.SetModified(m_modified);
        }
    } catch (...) {
        // The error that brought us here is what the user needs to see.
    }
}

BulkWrite::BulkWrite(TSheetBase &Sheet)
{
    cell::Workbook *wb = Sheet.CellControl ? Sheet.CellControl->workbook() : nullptr;
    m_workbook = wb;
    m_undo = wb && wb->undoEnabled();
    if (m_undo)
        wb->setUndoEnabled(false);
}

BulkWrite::~BulkWrite()
{
    if (!m_undo)
        return;
    m_workbook->clearUndo();
    m_workbook->setUndoEnabled(true);
}

CurrentSheetRestore::CurrentSheetRestore(TSheetBase &Sheet)
    : m_sheet(Sheet), m_current(Sheet.GetCurSheet())
{
}

CurrentSheetRestore::~CurrentSheetRestore()
{
    try {
        m_sheet.SetCurSheet(m_current);
    } catch (...) {
        // nothing to put back into
    }
}
