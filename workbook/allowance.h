#pragma once

// The allowance check run before a unit's figures are saved, checked as a
// whole or submitted: each sheet cell named in the set's Config.ini as an
// allowance total ([system] "津补贴" + label) or other-subsidy total
// ([system] "其它" + label) must equal the sum of the unit's items of that
// sheet and kind in table A02.

#include <QString>

#include <functional>

class TSheetBase;
namespace ado {
class Connection;
}

namespace workbook {

struct AllowanceContext
{
    TSheetBase *sheet = nullptr;
    ado::Connection *connection = nullptr;
    bool unitSelected = true;      // a unit is current in the unit tree
    int objid = 0;
    bool hasChildren = false;      // units that gather are not checked
    QString configFile;            // the set's Config.ini (may not exist)
    bool receivePreview = false;   // the items are in TempA02
    // Opens the allowance window (TfrmFinanceInput) on a mismatch.
    std::function<void()> openAllowanceWindow;
};

// True when the unit has child units in A01 (tempa01 in the receive preview).
bool UnitHasChildren(ado::Connection &connection, int objid, bool receivePreview = false);

// An amount as a fixed-point number of ten-thousandths, rounded half to even.
qint64 ToFixedPoint4(double value);

// TFormMain.CheckAllowanceFigures: true when the current unit passes.  On a
// mismatch it says which sheet is wrong, opens the allowance window and
// fails; a bad configuration fails with "津补贴以及其它的配置不正确。".
bool CheckAllowanceFigures(const AllowanceContext &context);

} // namespace workbook
