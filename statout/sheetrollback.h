#pragma once

// Puts a workbook back as it was when an output into it fails half-way:
// the content is kept as bytes on construction and restored on destruction
// unless the output committed.  Restoring never throws.

#include <QVariant>

class TSheetBase;
namespace cell {
class Workbook;
}

class SheetRollback
{
public:
    explicit SheetRollback(TSheetBase &Sheet);
    ~SheetRollback();
    SheetRollback(const SheetRollback &) = delete;
    SheetRollback &operator=(const SheetRollback &) = delete;

    void commit() { m_committed = true; }

private:
    TSheetBase &m_sheet;
    QVariant m_content;
    int m_current = 0;
    bool m_modified = false;
    bool m_committed = false;
};

// Bulk output into a workbook keeps no undo record; the undo history from
// before would no longer match, so it is dropped at the end.
class BulkWrite
{
public:
    explicit BulkWrite(TSheetBase &Sheet);
    ~BulkWrite();
    BulkWrite(const BulkWrite &) = delete;
    BulkWrite &operator=(const BulkWrite &) = delete;

private:
    cell::Workbook *m_workbook = nullptr;
    bool m_undo = false;
};

// Makes the sheet that was current on construction current again on
// destruction (after a walk over the workbook's sheets).  Never throws.
class CurrentSheetRestore
{
public:
    explicit CurrentSheetRestore(TSheetBase &Sheet);
    ~CurrentSheetRestore();
    CurrentSheetRestore(const CurrentSheetRestore &) = delete;
    CurrentSheetRestore &operator=(const CurrentSheetRestore &) = delete;

private:
    TSheetBase &m_sheet;
    int m_current = 0;
};
