// The composite sheet control: the editing frame and the sheet object bound to
// its control.

#include "sheet/control/cell5control.h"

#include "sheet/control/framecell5.h"

#include "cell/formula/formula.h"
#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"

#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

// Definition text handed to the function registry: the function's signature with a text parameter
// and a sheet number, followed by help text between the BEGIN_HELP and END_HELP markers.
const QString SetSheetLabelDefinition = QStringLiteral(
    "\"设置页签显示内容\" String SetSheetLabel( String str, Double SheetIndex] )\r\n"
    "BEGIN_HELP\r\n"
    "SetSheetLabel(String str, Double SheetIndex)\r\n"
    "本函数用来设置页签显示内容\r\n"
    "END_HELP");

// Definition text for NO(StartNO, StepLen); the handler registered for it in registerFunctions
// does the numbering.
const QString NoDefinition = QStringLiteral(
    "\"序号填充函数\" Double NO(Double StartNO,Double StepLen])\r\n"
    "BEGIN_HELP\r\n"
    "Double NO(Double StartNO,Double StepLen)\r\n"
    "本函数用来序号填充,针对第一个设置此公式的单元格(左第一或上第一),显示StartNO,连续的单元格内有此函数,根据StepLen参照上一个单元格的值\r\n"
    "END_HELP");

} // namespace

// The frame is built first because the sheet object, the signal relays and registerFunctions all
// work on FrameCell->Cell5.
TCell5Control::TCell5Control(QWidget *Owner)
    : QWidget(Owner)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FrameCell = new TFrameCell5(this);
    // The frame's name follows the control's name plus a suffix, and the connection keeps it in
    // step when the control is renamed later.
    FrameCell->setObjectName(objectName() + QStringLiteral("_FrameCell"));
    connect(this, &QObject::objectNameChanged, FrameCell, [this](const QString &name) {
        FrameCell->setObjectName(name + QStringLiteral("_FrameCell"));
    });
    layout->addWidget(FrameCell);
    FrameCell->SetHideZeroMenuVisible(true);
    FrameCell->SetTemplateMenuVisible(false);

    // The sheet object sits on the frame's control and is owned here; the destructor unbinds it
    // from the frame before deleting it.
    Sheet = new TCellSheet(FrameCell->Cell5);
    Sheet->InitControlFlag(true);
    FrameCell->SetSheet(Sheet);
    resize(100, 100);

    TCell5 *control = FrameCell->Cell5;
    // A selection change refreshes the tool state at the selection's second corner, marks the
    // sheet modified, and only then reaches the user callback.
    connect(control, &TCell5::selChanged, this, [this, control](int c1, int r1, int c2, int r2) {
        FrameCell->UpdateToolState(c2, r2, -1, 1);
        Sheet->SetModified(true);
        if (OnSelChanged)
            OnSelChanged(control, c1, r1, c2, r2);
    });
    // The tool state is updated twice: first for the new sheet (mode 2), then for that sheet's
    // current cell (mode 1).
    connect(control, &TCell5::sheetChanged, this, [this, control](int oldSheet, int newSheet) {
        FrameCell->UpdateToolState(-1, -1, newSheet, 2);
        FrameCell->UpdateToolState(Sheet->GetCurCol(), Sheet->GetCurRow(), -1, 1);
        Sheet->SetModified(true);
        if (OnSheetChanged)
            OnSheetChanged(control, oldSheet, newSheet);
    });
    // The remaining relays only forward, and only when a callback is set.
    connect(control, &TCell5::cellChanged, this, [this, control](int c, int r, const QString &text) {
        if (OnCellChanged)
            OnCellChanged(control, c, r, text);
    });
    connect(control, &TCell5::mouseLClick, this, [this, control](int c, int r, int down) {
        if (OnMouseLClick)
            OnMouseLClick(control, c, r, down);
    });
    connect(control, &TCell5::mouseRClick, this, [this, control](int c, int r, int down) {
        if (OnMouseRClick)
            OnMouseRClick(control, c, r, down);
    });
    connect(control, &TCell5::mouseDClick, this, [this, control](int c, int r) {
        if (OnMouseDClick)
            OnMouseDClick(control, c, r);
    });
    registerFunctions();
    // m_toolBarVisible starts false, so passing true here gets past the early return in
    // SetToolBarVisible and really shows the top dock.
    SetToolBarVisible(true);
}

TCell5Control::~TCell5Control()
{
    // No relay may reach this object while its children go.
    FrameCell->Cell5->disconnect(this);
    // These are the workbook connections made in registerFunctions, whose lambdas capture this and
    // clear m_numbers.
    FrameCell->Cell5->workbook()->disconnect(this);
    // The frame drops its pointer to the sheet before the sheet is deleted, so it never holds a
    // freed object.
    FrameCell->SetSheet(nullptr);
    delete Sheet;
    Sheet = nullptr;
}

// Registers two handlers and a fallback on the workbook's registry; each one runs its own work
// first and then reports the call through OnCalcFunc.
void TCell5Control::registerFunctions()
{
    TCell5 *control = FrameCell->Cell5;
    cell::Workbook *wb = control->workbook();
    auto &registry = wb->functionRegistry();
    // A new calculation numbers NO() afresh.
    connect(wb, &cell::Workbook::cellsChanged, this, [this] { m_numbers.clear(); });
    connect(wb, &cell::Workbook::recalculated, this, [this] { m_numbers.clear(); });
    connect(wb, &cell::Workbook::workbookReset, this, [this] { m_numbers.clear(); });

    // Hands the calling cell's column, row and sheet, the function name, the return type and the
    // parameter count to OnCalcFunc when it is set.
    auto fireCalc = [this, control](cell::formula::FunctionCall &call) {
        if (OnCalcFunc)
            OnCalcFunc(control, call.cell().col, call.cell().row, call.cell().sheet, call.name(),
                       call.returnType(), call.paramCount());
    };

    registry.registerDefinition(SetSheetLabelDefinition, [wb, fireCalc](cell::formula::FunctionCall &call) {
        const QString text = call.paramText(0);
        // The sheet parameter is 1-based and floored: 2.7 gives floor 2, minus 1, so index 1.
        const int sheet = int(std::floor(call.paramNumber(1))) - 1;
        // Nothing is queued for an out-of-range sheet or a label that already matches, so repeated
        // evaluations do not requeue the same change.
        if (sheet >= 0 && sheet < wb->sheetCount() && wb->sheetLabel(sheet) != text) {
            // Straight through the engine: no label events.  Applied once the
            // evaluation in progress is over (it never sees the workbook
            // change under it) but before the recalculation that evaluated
            // it returns, so its caller finds the sheet by the new label.
            wb->afterCalculation([wb, sheet, text] {
                // Checked again because the sheet count may change between queuing and running.
                if (sheet < wb->sheetCount())
                    wb->setSheetLabel(sheet, text);
            });
        }
        // Reached whether or not a label change was queued; this handler sets no result.
        fireCalc(call);
    });

    registry.registerDefinition(NoDefinition, [this, fireCalc](cell::formula::FunctionCall &call) {
        const double start = call.paramNumber(0);
        const double step = call.paramNumber(1);
        const auto &ctx = call.context();
        const int sheet = call.cell().sheet, col = call.cell().col, row = call.cell().row;
        // An empty formula skips the walk below, so the value is just StartNO.
        const QString own = ctx.cellFormula(sheet, col, row);
        // Walk up the run of cells holding the same formula; the value of the
        // cell above is its own numbering (remembered within a calculation).
        auto key = [sheet, col](int r) { return cell::Sheet::key(col, r) ^ (quint64(sheet) << 56); };
        int r = row - 1;
        int n = 0;
        std::optional<double> anchor;
        // The walk stops at row 1 or at the first cell above whose formula differs, compared
        // case-insensitively.
        while (!own.isEmpty() && r >= 1 && ctx.cellFormula(sheet, col, r).compare(own, Qt::CaseInsensitive) == 0) {
            const auto it = m_numbers.constFind(key(r));
            // A remembered value counts only if it was stored for the same formula text.
            if (it != m_numbers.constEnd() && it->first.compare(own, Qt::CaseInsensitive) == 0) {
                anchor = it->second;
                break;
            }
            ++n;
            --r;
        }
        // For NO(1,2) in A1:A4, evaluating A3 with nothing remembered walks rows 2 and 1, so n=2
        // and the value is 1+2·2=5; if A2 was remembered as 3, the walk stops there with n=0 and
        // gives 3+2·1=5.
        const double value = anchor ? *anchor + step * (n + 1) : start + step * n;
        // Remembered so that cells further down the run can anchor on this value instead of
        // walking to the top.
        m_numbers.insert(key(row), {own, value});
        call.setResultNumber(value);
        fireCalc(call);
    });

    // Functions nobody registered still reach OnCalcFunc.
    registry.setFallback([fireCalc](cell::formula::FunctionCall &call) { fireCalc(call); });
}

void TCell5Control::SetToolBarVisible(bool Value)
{
    // An unchanged value returns without touching the frame, unlike SetStatusBarVisible, which
    // forwards every time.
    if (Value == m_toolBarVisible)
        return;
    m_toolBarVisible = Value;
    FrameCell->SetTopDockVisible(Value);
}

void TCell5Control::SetStatusBarVisible(bool Value)
{
    m_statusBarVisible = Value;
    FrameCell->SetStatusBarShown(Value);
}

// The getters read the frame's fields directly, while the setters go through the frame's methods.
bool TCell5Control::EditLabelMenuVisible() const { return FrameCell->EditLabelMenuVisible; }
void TCell5Control::SetEditLabelMenuVisible(bool Value) { FrameCell->SetEditLabelMenuVisible(Value); }
bool TCell5Control::SheetOrderMenuVisible() const { return FrameCell->SheetOrderMenuVisible; }
void TCell5Control::SetSheetOrderMenuVisible(bool Value) { FrameCell->SetSheetOrderMenuVisible(Value); }
bool TCell5Control::SheetSizeMenuVisible() const { return FrameCell->SheetSizeMenuVisible; }
void TCell5Control::SetSheetSizeMenuVisible(bool Value) { FrameCell->SetSheetSizeMenuVisible(Value); }
bool TCell5Control::ClearAllContentMenuVisible() const { return FrameCell->ClearAllContentMenuVisible; }
void TCell5Control::SetClearAllContentMenuVisible(bool Value) { FrameCell->SetClearAllContentMenuVisible(Value); }
bool TCell5Control::AllowDBClickSideLabel() const { return FrameCell->Cell5->AllowDbClickSideLabel; }
bool TCell5Control::AllowDBClickTopLabel() const { return FrameCell->Cell5->AllowDbClickTopLabel; }

// The flag is kept both on the control and on the grid, and both are set here so the grid applies
// it without waiting for a refresh.
void TCell5Control::SetAllowDBClickSideLabel(bool Value)
{
    FrameCell->Cell5->AllowDbClickSideLabel = Value;
    FrameCell->Grid->allowDblClickSideLabel = Value;
}

void TCell5Control::SetAllowDBClickTopLabel(bool Value)
{
    FrameCell->Cell5->AllowDbClickTopLabel = Value;
    FrameCell->Grid->allowDblClickTopLabel = Value;
}

// The move-cell events are stored on the frame, whereas the size events further down are stored on
// the frame's control.
TMoveCellBefore TCell5Control::OnMoveCellBefore() const { return FrameCell->OnMoveCellBefore; }
void TCell5Control::SetOnMoveCellBefore(const TMoveCellBefore &Value) { FrameCell->OnMoveCellBefore = Value; }
TMoveCellAfter TCell5Control::OnMoveCellAfter() const { return FrameCell->OnMoveCellAfter; }
void TCell5Control::SetOnMoveCellAfter(const TMoveCellAfter &Value) { FrameCell->OnMoveCellAfter = Value; }
TAllowSizeCol TCell5Control::OnAllowSizeCol() const { return FrameCell->Cell5->OnAllowSizeCol; }
void TCell5Control::SetOnAllowSizeCol(const TAllowSizeCol &Value) { FrameCell->Cell5->OnAllowSizeCol = Value; }
TAllowSizeRow TCell5Control::OnAllowSizeRow() const { return FrameCell->Cell5->OnAllowSizeRow; }
void TCell5Control::SetOnAllowSizeRow(const TAllowSizeRow &Value) { FrameCell->Cell5->OnAllowSizeRow = Value; }
QString TCell5Control::OriginFile() const { return FrameCell->Cell5->workbook()->fileName(); }
