#pragma once

// The page tree of a workbook: one node per data sheet, hung under its
// parent page as the parameter sheet says (column 6 of row i+1).

class TCheckTreeView;
class TCell5Control;
class TSheetBase;

namespace workbook {

// The composite control that holds the sheet, or null.
TCell5Control *OwningControl(TSheetBase &sheet);

// Builds the page tree; false (and nothing done) when the sheet does not
// belong to a composite sheet control.  With checkBoxes every node gets an
// unticked check box whose state does not follow its children.
bool FillPageTree(TSheetBase &sheet, TCheckTreeView &tree, bool checkBoxes);

// Selects the first node showing the sheet (image index); check marks it.
void SelectPageNode(TSheetBase &sheet, TCheckTreeView &tree, int sheetIndex, bool check);

} // namespace workbook
