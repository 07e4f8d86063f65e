// The spreadsheet control without a widget: its properties and events over the
// workbook model.

#include "sheet/cell5.h"

#include "sheet/celluibackend.h"

#include "cell/formula/formula.h"
#include "cell/workbook.h"

TCell5::TCell5(QObject *parent)
    : QObject(parent)
    , m_workbook(new cell::Workbook(this))
{
    // Both constructors run the same wiring, so a control over a workbook kept elsewhere raises
    // the same events as one with its own.
    connectWorkbook();
}

// A null workbook is not an error: the control then creates one parented to itself, exactly as the
// first constructor does.
TCell5::TCell5(cell::Workbook *workbook, QObject *parent)
    : QObject(parent)
    , m_workbook(workbook ? workbook : new cell::Workbook(this))
{
    connectWorkbook();
}

void TCell5::connectWorkbook()
{
    // The control reports selection changes of the current sheet only, with
    // the rectangle's corners.
    connect(m_workbook, &cell::Workbook::selectionChanged, this,
            [this](int sheet, const QRect &range) {
                // Selection changes on sheets other than the current one are dropped; QRect's
                // right() and bottom() are inclusive, so a one-cell selection at column 3, row 7
                // emits selChanged(3, 7, 3, 7).
                if (sheet == m_workbook->currentSheet())
                    emit selChanged(range.left(), range.top(), range.right(), range.bottom());
            });
    connect(m_workbook, &cell::Workbook::currentSheetChanged, this, &TCell5::sheetChanged);
    // A function that formulas name but nobody registered falls through to evaluateCustom as well,
    // so calcFunc is raised for unknown names too.
    m_workbook->functionRegistry().setFallback(
        [this](cell::formula::FunctionCall &call) { evaluateCustom(call); });
}

bool TCell5::registerFunction(const QString &definition)
{
    // Registered functions and the fallback share evaluateCustom, so a calcFunc handler tells them
    // apart only by the name it receives; the registry's answer is returned as it is.
    return m_workbook->functionRegistry().registerDefinition(
        definition, [this](cell::formula::FunctionCall &call) { evaluateCustom(call); });
}

void TCell5::evaluateCustom(cell::formula::FunctionCall &call)
{
    // Calls may nest (a handler evaluating another formula).
    cell::formula::FunctionCall *outer = m_call;
    // The outer call is kept and put back after the emit, so while a nested call is handled the
    // func* accessors serve the inner call, and afterwards the outer one again.
    m_call = &call;
    const cell::formula::CellRef &at = call.cell();
    // The handler runs inside this emit; the parameters and result it works with through the
    // accessors belong to the call held in m_call.
    emit calcFunc(at.col, at.row, at.sheet, call.name(), call.returnType(), call.paramCount());
    m_call = outer;
}

QString TCell5::funcParamText(int index) const
{
    // Outside a calcFunc handler no call is held: text reads give an empty string, number reads 0,
    // and the two setters below do nothing.
    return m_call ? m_call->paramText(index) : QString();
}

double TCell5::funcParamNumber(int index) const
{
    return m_call ? m_call->paramNumber(index) : 0.0;
}

void TCell5::setFuncResultText(const QString &text)
{
    if (m_call)
        m_call->setResultText(text);
}

void TCell5::setFuncResultNumber(double value)
{
    if (m_call)
        m_call->setResultNumber(value);
}

TCell5::~TCell5() = default;

bool TCell5::calcManaually() const
{
    return m_workbook->manualCalc();
}

void TCell5::setCalcManaually(bool manual)
{
    // Changes made in automatic mode are calculated lazily; settle them
    // before the switch, or switching to manual would freeze values that
    // were never calculated.
    if (manual)
        m_workbook->calculateIfNeeded();
    // Switching back to automatic needs no settling step; only the workbook's flag changes.
    m_workbook->setManualCalc(manual);
}

CellUiBackend::~CellUiBackend() = default;
// Every default here does nothing and answers 0, false or an empty set, which TCellSheet treats
// the same way as having no view at all.
void CellUiBackend::beginPrintJob(TCell5 &, int, const QString &) {}
void CellUiBackend::endPrintJob(TCell5 &, bool) {}
bool CellUiBackend::printSheet(TCell5 &, int, bool) { return false; }
bool CellUiBackend::printPreview(TCell5 &, int) { return false; }
bool CellUiBackend::pageSetup(TCell5 &, int) { return false; }
bool CellUiBackend::printWithOptions(TCell5 &, int, int, int, int) { return false; }
bool CellUiBackend::exportPdf(TCell5 &, const QString &, int) { return false; }
bool CellUiBackend::exportDialog(TCell5 &, int) { return false; }
QSet<int> CellUiBackend::hiddenSheets(TCell5 &) { return {}; }
void CellUiBackend::cellFormatDialog(TCell5 &) {}
void CellUiBackend::serialFillDialog(TCell5 &) {}
void CellUiBackend::findDialog(TCell5 &) {}
void CellUiBackend::formatBrush(TCell5 &) {}
void CellUiBackend::editFormula(TCell5 &, int, int) {}
int CellUiBackend::insertHyperlink(TCell5 &) { return 0; }
void CellUiBackend::sortDialog(TCell5 &) {}
int CellUiBackend::sortSheetsDialog(TCell5 &) { return 0; }
int CellUiBackend::chartWizard(TCell5 &) { return 0; }
void CellUiBackend::insertPicture(TCell5 &) {}
void CellUiBackend::insertBarcode(TCell5 &) {}
int CellUiBackend::namedCommand(TCell5 &, const QString &, int, int) { return 0; }
void CellUiBackend::cellCommandB(TCell5 &, int, int) {}
void CellUiBackend::controlCommandA(TCell5 &) {}
void CellUiBackend::flushEdit(TCell5 &) {}
void CellUiBackend::cancelSelection(TCell5 &) {}
void CellUiBackend::clearDocumentState(TCell5 &) {}
void CellUiBackend::refresh(TCell5 &) {}
void CellUiBackend::redraw(TCell5 &) {}
