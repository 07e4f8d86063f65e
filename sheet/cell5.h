#pragma once

// The spreadsheet control the sheet layer drives: the workbook model plus
// the control's own properties, its events and the hook through which its
// visible parts (grid, dialogs, printing) are reached.  The grid widget
// shows workbook() and reports user actions through the signals below.

#include "sheet/sheetbase.h"

#include <QObject>
#include <QString>

#include <array>

namespace cell {
class Workbook;
namespace formula {
class FunctionCall;
}
}
class CellUiBackend;

class TCell5 : public QObject
{
    Q_OBJECT

public:
    // A control with a workbook of its own.
    explicit TCell5(QObject *parent = nullptr);
    // A control over a workbook kept elsewhere (for example by the grid
    // widget); the workbook must outlive the control.
    explicit TCell5(cell::Workbook *workbook, QObject *parent = nullptr);
    ~TCell5() override;

    // The workbook the control holds.
    cell::Workbook *workbook() const { return m_workbook; }

    // The visible parts; not owned.  Null: no view (dialogs and printing
    // do nothing).
    CellUiBackend *uiBackend() const { return m_ui; }
    void setUiBackend(CellUiBackend *backend) { m_ui = backend; }

    // The password the workbook file was opened with; saving keeps it.
    QString documentPassword() const { return m_password; }
    void setDocumentPassword(const QString &password) { m_password = password; }

    // The control's properties.
    bool AllowDragdrop = true;
    bool AllowPaste = true;
    bool AllowExtend = true;
    bool AllowCopy = true;
    bool AllowCut = true;
    bool AllowSizeColInGrid = true;
    bool AllowSizeRowInGrid = true;
    bool AllowDbClickTopLabel = true;
    bool AllowDbClickSideLabel = true;
    int RdonlyCellColor = 0;
    int ExtendPaste = 0;
    // The manual-calculation switch lives in the workbook.
    bool calcManaually() const;
    void setCalcManaually(bool manual);

    // Engine values the system passes through without interpreting them.
    bool ControlFlag = false;
    QString TextOption;
    std::array<int, 2> PairValue{};
    std::array<int, 8> IndexedValues{};

    // Custom functions.  A function is registered by the engine's definition
    // text (display name and declaration, then the help block); each call of
    // it, and of any function the formulas name but nobody registered,
    // raises calcFunc.  While calcFunc is handled, the call's parameters are
    // read and its result set through the func* accessors.
    bool registerFunction(const QString &definition);
    QString funcParamText(int index) const;
    double funcParamNumber(int index) const;
    void setFuncResultText(const QString &text);
    void setFuncResultNumber(double value);

    // The control's own resize events (approve 0 refuses).
    TAllowSizeCol OnAllowSizeCol;
    TAllowSizeRow OnAllowSizeRow;

signals:
    // Selection of the current sheet changed (from the workbook or the grid).
    void selChanged(int col1, int row1, int col2, int row2);
    // The current sheet changed.
    void sheetChanged(int oldSheet, int newSheet);
    // Emitted by the grid when the user changed a cell's content.
    void cellChanged(int col, int row, const QString &text);
    void mouseLClick(int col, int row, int isDown);
    void mouseRClick(int col, int row, int isDown);
    void mouseDClick(int col, int row);
    // A custom function is evaluated for (col, row, sheet); rettype 1 text,
    // 2 number.
    void calcFunc(int col, int row, int sheet, const QString &name, int rettype, int paramnum);

private:
    void connectWorkbook();
    void evaluateCustom(cell::formula::FunctionCall &call);

    cell::Workbook *m_workbook = nullptr;
    CellUiBackend *m_ui = nullptr;
    QString m_password;
    cell::formula::FunctionCall *m_call = nullptr;
};
