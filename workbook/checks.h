#pragma once

// Check formulas and the error list.
//
// Every data sheet carries in-table check templates (column 13 of its
// parameter-sheet row); row 1, column 13 of the parameter sheet carries the
// inter-sheet checks written with "表<label>列<c>行<r>" references.  The
// session below evaluates them for the unit on screen, lists the failures
// in the error tool window, marks the cells a failing formula refers to,
// writes the list to "ErrorList.txt", keeps the two overall results and
// walks a branch of the unit tree to check every unit.

#include "workbook/errorlist.h"
#include "workbook/globalsettings.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class TSheetBase;

namespace ado {
class Connection;
}
namespace ui {
class TFormWait;
}

namespace workbook {

// The main window's error list "校核错误列表".  Unlike the statistics
// output's list it is docked as a pane below the sheet, and its context
// menu and clicks act on the sheet through CheckSession (marking the cells
// of a line, copying, writing "ErrorList.txt").
class TWCheckError : public TErrorList
{
    Q_OBJECT
public:
    explicit TWCheckError(QWidget *parent = nullptr);

    QMenu *PopupMenu = nullptr;
    QAction *N30 = nullptr;   // 复制
    QAction *N34 = nullptr;   // 输出到文本文件
    QAction *N38 = nullptr;   // 标识所有错误
    QAction *N39 = nullptr;   // 清除当前表错误标识

signals:
    void visibilityChanged(bool visible);
    void lineClicked(int line);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};

// The main window's check state and commands, over the workbook on screen.
class CheckSession : public QObject
{
    Q_OBJECT
public:
    CheckSession(TSheetBase &sheet, TWCheckError &window, QObject *parent = nullptr);

    // Results of the last checks, and the suspension of error-colour resets.
    bool InTableCheckPassed = true;
    bool InterTableCheckPassed = true;
    bool ErrorMarksSuspended = false;

    CellColours colours;
    // Optional wait window for the inter-sheet check.
    ui::TFormWait *wait = nullptr;
    // The status bar text: set through this hook and kept for the checks'
    // own decisions (a text holding "表间数字关系" means the list holds
    // inter-sheet results).
    std::function<void(const QString &)> onStatusText;
    // Called after CheckAllSheets / CheckBetweenSheets changed a result (the
    // receive preview updates its labels and its 接收 button).
    std::function<void()> onResultsChanged;

    QString statusText() const { return m_status; }
    void setStatusText(const QString &text);
    bool listShowsInterSheetResults() const;

    // In-table check of the current sheet; fromMenu clears the list first.
    void ActCheckCurPage(bool fromMenu);
    // 校核所有表's sheet walk (menu item N4): in-table check of every data
    // sheet.
    void CheckEverySheet();
    // 校核所有表 (menu item Button1, toolbar 校核所有): the allowance check
    // first (a failure stops the check and returns false), then every
    // sheet's in-table check and the status text.
    bool CheckAllSheets(const std::function<bool()> &allowanceCheck = {});
    // Inter-sheet check.
    void actCheckEx();
    // 表间校核 (menu item Button2, toolbar 校核表间): the inter-sheet check
    // and its status text.
    void CheckBetweenSheets();

    // Clicking a line of the list and marking every line's cells.
    void OutlineErrorsClick(int line);
    // 标识所有错误 (list menu item N38)
    void MarkAllErrors();
    // 清除当前表错误标识 (list menu item N39): clears the error colours of
    // the current sheet's data area (unless suspended).
    void ClearSheetErrorMarks();
    // 输出到文本文件 (list menu item N34): writes the list to
    // "ErrorList.txt" in the program directory and opens it; false when the
    // old file could not be removed or the new one written.
    bool WriteErrorListFile();
    // 复制 (list menu item N30): copies the lines to the clipboard.
    void CopyErrorList();

    // The sheet-change step for the list: when the window is visible and
    // holds inter-sheet results, clears the marks of the old sheet and marks
    // the list's errors on the new one.
    void RemarkOnSheetChange(int oldSheet, int newSheet);

    // "ErrorList.txt" in the program directory.
    static QString ErrorListFile();

    TSheetBase &sheet() const { return m_sheet; }
    TWCheckError &window() const { return m_window; }

private:
    void markLine(int line, bool suspended);
    double evaluate(const QString &formula, int &resultType);

    TSheetBase &m_sheet;
    TWCheckError &m_window;
    QString m_status;
};

// Rewrites the inter-sheet references "表<label>列<c>行<r>" into
// "CELL(colOffset+c,rowOffset+r,sheet+1)" for every data sheet whose
// data area holds (c, r).  Numbers are read whole, so 列1行12 is never taken
// for 列1行1; references outside a data area stay as written.
QString ResolveInterSheetRefs(TSheetBase &sheet, const QString &formula);

// The same references as the error list shows them: the sheet's label, a
// blank and the cell ("表表一列1行1" reads "表一 B5"), as the in-table lines
// name a sheet and its cells; clicking such a line marks the cells.
QString ShowInterSheetRefs(TSheetBase &sheet, const QString &formula);

// Walking a branch of the unit tree: the main window supplies the tree.
struct UnitWalk
{
    std::function<QList<int>(int objid)> children;   // child units in tree order
    std::function<void(int objid)> select;           // make current and load
    std::function<void()> save;                      // save the unit shown, no message
    std::function<QString(int objid)> caption;       // code and name
    std::function<void(int done, int total)> progress;
};

// A walk over the unit tree of the set database (A01, children in tree
// order, captions "code name"), with the main window's select and save.
UnitWalk MakeUnitWalk(ado::Connection &connection, std::function<void(int objid)> select,
                      std::function<void()> save);

// 校核所有单位 (toolbar ToolbarButton976): checks the children of
// unitObjid (deepest first, each unit after its own children) and then the
// unit itself; stops at the first unit whose checks fail, with "[caption]
// 表校验不正确，不能上报。".  A unit that fails the allowance check counts
// as failed.  Returns true when every unit passed.
bool CheckAllUnits(CheckSession &session, const UnitWalk &walk, int unitObjid,
                   const std::function<bool()> &allowanceCheck = {});

} // namespace workbook
