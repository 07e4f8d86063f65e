// Builds the page tree of a workbook from its parameter sheet.

#include "workbook/pagetree.h"

#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "workbook/checktreeview.h"
#include "workbook/paramsheet.h"

#include <cmath>

namespace workbook {

// Walks up the parents of the sheet's cell control and stops at the first composite control. That
// control counts only if it holds this very sheet; one holding another sheet gives null, and no
// search goes further up.
TCell5Control *OwningControl(TSheetBase &sheet)
{
    for (QObject *o = sheet.CellControl; o; o = o->parent()) {
        if (auto *control = qobject_cast<TCell5Control *>(o))
            return static_cast<TSheetBase *>(control->Sheet) == &sheet ? control : nullptr;
    }
    return nullptr;
}

bool FillPageTree(TSheetBase &sheet, TCheckTreeView &tree, bool checkBoxes)
{
    TCell5Control *control = OwningControl(sheet);
    if (!control)
        return false;
    // Moving between sheets while building raises no sheet-change events.
    TSheetChanged handler = control->OnSheetChanged;
    control->OnSheetChanged = nullptr;
    tree.clear();
    const int remembered = sheet.GetCurSheet();
    // The destructor puts back the remembered sheet and the saved handler, even when an exception
    // leaves early, so the caller finds both as they were.
    struct Restore {
        TSheetBase &sheet; TCell5Control *control; TSheetChanged handler; int current;
        ~Restore() { sheet.SetCurSheet(current); control->OnSheetChanged = handler; }
    } restore{sheet, control, handler, remembered};
    sheet.SetCurSheet(0);

    QList<TCheckTreeNode *> nodes;
    const int n = sheet.GetSheetCount();
    // Sheet 0 is the parameter sheet and gets no node, so the node of data sheet i is nodes[i -
    // 1].
    for (int i = 1; i < n; ++i) {
        TCheckTreeNode *parent = nullptr;
        const int kind = sheet.GetCellType(0, 6, i + 1);
        // Cell kinds: 1 text, 2 number (anything else counts as empty).
        if (kind == 1 || kind == 2) {
            // Column 6 holds the parent's row in the parameter sheet, and that row is its sheet
            // number plus 1. A value of 3 gives index 1, the node of sheet 2. Only sheets built
            // earlier can be parents; any other value leaves the node at the top level.
            const int index = TextToInt(sheet.GetCellText(6, i + 1, 0)) - 2;
            if (index >= 0 && index < nodes.size())
                parent = nodes.at(index);
        }
        TCheckTreeNode *node = tree.CreateNode(parent, sheet.GetCellText(1, i + 1, 0));
        // The sheet number is kept in ImageIndex; SelectPageNode finds nodes by it.
        node->ImageIndex = i;
        if (checkBoxes) {
            tree.SetCheckType(node, ctCheckBox);
            node->SetCheckParent(false);
        }
        nodes.append(node);
    }
    tree.expandAll();
    return true;
}

void SelectPageNode(TSheetBase &, TCheckTreeView &tree, int sheetIndex, bool check)
{
    // Takes the first matching node only and does nothing when none matches; check can tick the
    // box but never clears it.
    for (TCheckTreeNode *node : tree.allNodes()) {
        if (node->ImageIndex != sheetIndex)
            continue;
        if (check)
            tree.SetChecked(node, true);
        tree.setCurrentItem(node);
        return;
    }
}

} // namespace workbook
