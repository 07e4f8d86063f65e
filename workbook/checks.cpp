// The in-table and inter-table check formulas of a report workbook and the
// error list that shows their failures.

#include "workbook/checks.h"

#include "workbook/calcformulas.h"
#include "workbook/gather.h"
#include "workbook/paramsheet.h"
#include "workbook/unitsheets.h"

#include "ui/formwait.h"
#include "sheet/sheetbase.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace workbook {

namespace {

// This is appended to a listed formula whose evaluation gave result type 0.
const QString kSyntaxError = QStringLiteral(" （语法错）");
const QString kNoError = QStringLiteral("没有错误");

QStringList splitLines(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
}

// The nesting depth of a list line. ActCheckCurPage writes a sheet label with no tab, a failing
// formula or template with one, and a template's failing expansions with two. markLine walks up to
// the nearest line with no tab.
int leadingTabs(const QString &line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == u'\t')
        ++n;
    return n;
}

// Restores the sheet's modified flag when the scope ends.
struct ModifiedGuard {
    TSheetBase &sheet;
    bool modified;
    // The flag is read at construction and written back at destruction, so whatever the checks
    // change in between does not alter whether the sheet counts as modified.
    explicit ModifiedGuard(TSheetBase &s) : sheet(s), modified(s.IsModified()) {}
    ~ModifiedGuard() { sheet.SetModified(modified); }
};

} // namespace

// ---------------------------------------------------------------------------
// The tool window

TWCheckError::TWCheckError(QWidget *parent)
    : TErrorList(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("TWCheckError"));
    // A custom menu policy is needed so that PopupMenu can be shown at the clicked position
    // through customContextMenuRequested.
    OutlineErrors->setContextMenuPolicy(Qt::CustomContextMenu);

    PopupMenu = new QMenu(this);
    N30 = PopupMenu->addAction(QStringLiteral("复制"));
    N30->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    // The action is added to the window itself with this context, so Ctrl+C works while focus is
    // anywhere inside it, the tree included.
    N30->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(N30);
    N34 = PopupMenu->addAction(QStringLiteral("输出到文本文件"));
    N38 = PopupMenu->addAction(QStringLiteral("标识所有错误"));
    N39 = PopupMenu->addAction(QStringLiteral("清除当前表错误标识"));
    connect(OutlineErrors, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu->popup(OutlineErrors->viewport()->mapToGlobal(pos)); });
    // The clicked item is turned into its list index by lineOf. CheckSession connects lineClicked
    // to OutlineErrorsClick.
    connect(OutlineErrors, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int) { emit lineClicked(lineOf(item)); });
}

void TWCheckError::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // CheckSession listens to visibilityChanged and clears the error colours on both show and
    // hide.
    emit visibilityChanged(true);
}

void TWCheckError::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
}

// ---------------------------------------------------------------------------
// Inter-sheet references

namespace {

// Rewrites each inter-sheet reference "表<label>列<c>行<r>" whose data area
// holds (c, r) into rewrite(label, sheet, column, row) (the cell's own
// column and row); a reference rewritten as empty, or outside, stays.
QString RewriteInterSheetRefs(TSheetBase &sheet, const QString &formula,
                              const std::function<QString(const QString &, int, int, int)> &rewrite)
{
    struct Target {
        QString label;
        int sheet;
        DataArea area;
    };
    QList<Target> targets;
    // Sheet 0 is never a target; labels are gathered from index 1 on.
    for (int p = 1; p < sheet.GetSheetCount(); ++p) {
        const QString label = sheet.GetSheetLabel(p);
        targets.append({label, p, GetSheetDataArea(sheet, p)});
    }
    // The longest label first, so a label that begins another cannot take its place.
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Target &a, const Target &b) { return a.label.size() > b.label.size(); });

    auto readNumber = [&formula](qsizetype &i, int &value) {
        const qsizetype start = i;
        while (i < formula.size() && formula.at(i) >= u'0' && formula.at(i) <= u'9')
            ++i;
        // Runs of more than nine digits are refused, so toInt cannot overflow an int. On failure i
        // has still moved, but only the local candidate index is affected.
        if (i == start || i - start > 9)
            return false;
        value = formula.mid(start, i - start).toInt();
        return true;
    };

    QString out;
    out.reserve(formula.size());
    qsizetype i = 0;
    while (i < formula.size()) {
        if (formula.at(i) == u'表') {
            bool replaced = false;
            for (const Target &t : std::as_const(targets)) {
                if (!QStringView(formula).mid(i + 1).startsWith(t.label))
                    continue;
                qsizetype j = i + 1 + t.label.size();
                int c = 0;
                int r = 0;
                // Each readNumber(++j, …) first steps past the mark. Example: label "甲" with
                // colOffset 2, rowOffset 3, colCount 5 and rowCount 10; "表甲列2行5" reads c=2 and
                // r=5, both in range, so rewrite receives column 4 and row 8.
                if (j < formula.size() && formula.at(j) == u'列' && readNumber(++j, c)
                    && j < formula.size() && formula.at(j) == u'行' && readNumber(++j, r)
                    && c >= 1 && c <= t.area.colCount && r >= 1 && r <= t.area.rowCount) {
                    const QString written = rewrite(t.label, t.sheet, t.area.colOffset + c, t.area.rowOffset + r);
                    // An empty rewrite stops the search over other labels, and "表" is then copied
                    // literally.
                    if (written.isEmpty())
                        break;
                    out += written;
                    i = j;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        // This runs when no reference starts here. The character, "表" included, is copied and
        // scanning resumes one position later.
        out += formula.at(i);
        ++i;
    }
    return out;
}

} // namespace

QString ResolveInterSheetRefs(TSheetBase &sheet, const QString &formula)
{
    return RewriteInterSheetRefs(sheet, formula, [](const QString &, int s, int col, int row) {
        // The third argument is the sheet index plus one. With "甲" at sheet 1, "表甲列2行5" from the
        // example above becomes "CELL(4,8,2)".
        return QStringLiteral("CELL(%1,%2,%3)").arg(col).arg(row).arg(s + 1);
    });
}

QString ShowInterSheetRefs(TSheetBase &sheet, const QString &formula)
{
    return RewriteInterSheetRefs(sheet, formula, [](const QString &label, int, int col, int row) {
        // A column beyond ZZ has no letters, so the rewrite is empty and the reference stays as
        // written.
        const QString letters = ColumnLetters(col);
        return letters.isEmpty() ? QString() : label + QLatin1Char(' ') + letters + QString::number(row);
    });
}

// ---------------------------------------------------------------------------
// The session

CheckSession::CheckSession(TSheetBase &sheet, TWCheckError &window, QObject *parent)
    : QObject(parent), m_sheet(sheet), m_window(window)
{
    connect(&m_window, &TWCheckError::lineClicked, this, &CheckSession::OutlineErrorsClick);
    connect(m_window.N30, &QAction::triggered, this, &CheckSession::CopyErrorList);
    connect(m_window.N34, &QAction::triggered, this, [this] { WriteErrorListFile(); });
    connect(m_window.N38, &QAction::triggered, this, &CheckSession::MarkAllErrors);
    connect(m_window.N39, &QAction::triggered, this, &CheckSession::ClearSheetErrorMarks);
    // Showing or hiding the list resets the error colours of the sheet on screen.
    connect(&m_window, &TWCheckError::visibilityChanged, this, [this](bool) { ClearSheetErrorMarks(); });
}

void CheckSession::setStatusText(const QString &text)
{
    m_status = text;
    if (onStatusText)
        onStatusText(text);
}

bool CheckSession::listShowsInterSheetResults() const
{
    // Only CheckBetweenSheets writes a status that contains this phrase, so the list counts as
    // inter-sheet results until another check sets the status.
    return m_status.contains(QStringLiteral("表间数字关系"));
}

double CheckSession::evaluate(const QString &formula, int &resultType)
{
    resultType = 0;
    // resultType is reset first. Callers read type 0 as a syntax error and a value of 0 as a
    // failed check. The formula is evaluated at the current cell of the current sheet.
    return m_sheet.EvalNumber(formula, m_sheet.GetCurCol(), m_sheet.GetCurRow(),
                              m_sheet.GetCurSheet(), resultType);
}

void CheckSession::ActCheckCurPage(bool fromMenu)
{
    setStatusText(QStringLiteral("校核当前表内数字关系"));
    const int s = m_sheet.GetCurSheet();
    // The status is already set when sheet 0, or no sheet, returns here without listing anything.
    if (s <= 0)
        return;
    const DataArea area = GetSheetDataArea(m_sheet, s);
    ModifiedGuard modified(m_sheet);
    const QStringList lines = splitLines(CheckFormulaText(m_sheet, s));

    m_window.show();
    // Only a menu call clears the list. CheckEverySheet passes false, so each sheet's results pile
    // up under its own label.
    if (fromMenu)
        m_window.clearLines();
    m_window.addLine(m_sheet.GetSheetLabel(s));
    bool passed = true;
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        if (IsPlainFormula(line)) {
            int type = 0;
            const double v = evaluate(line, type);
            // A plain formula is evaluated once. Type 0 lists it as a syntax error, a value of 0
            // lists it as failed, and any other value passes.
            if (type == 0) {
                m_window.addLine(QLatin1Char('\t') + line + kSyntaxError);
                passed = false;
            } else if (v == 0) {
                m_window.addLine(QLatin1Char('\t') + line);
                passed = false;
            }
            continue;
        }
        // A template is expanded per data column or row. The template is listed once, with one
        // tab, just before its first failing expansion. For example, a row template over 3 data
        // columns with 2 failures adds 3 lines.
        bool listed = false;
        for (const QString &f : ExpandFormulaTemplate(area.colOffset, area.rowOffset, area.colCount,
                                                      area.rowCount, line)) {
            int type = 0;
            const double v = evaluate(f, type);
            if (type != 0 && v != 0)
                continue;
            if (!listed) {
                m_window.addLine(QLatin1Char('\t') + line);
                listed = true;
            }
            m_window.addLine(QStringLiteral("\t\t") + f + (type == 0 ? kSyntaxError : QString()));
            passed = false;
        }
    }
    if (passed)
        m_window.addLine(QLatin1Char('\t') + kNoError);
    m_window.fullExpand();
    // The result is AND-ed so that it builds up over a CheckEverySheet run, which first resets it
    // to true. A lone menu call can only lower it.
    InTableCheckPassed = InTableCheckPassed && passed;
}

void CheckSession::CheckEverySheet()
{
    InTableCheckPassed = true;
    m_window.clearLines();
    const int current = m_sheet.GetCurSheet();
    for (int s = 1; s < m_sheet.GetSheetCount(); ++s) {
        // ActCheckCurPage works on the current sheet, so each sheet is made current in turn. The
        // original sheet is restored afterwards.
        m_sheet.SetCurSheet(s);
        ActCheckCurPage(false);
    }
    m_sheet.SetCurSheet(current);
}

bool CheckSession::CheckAllSheets(const std::function<bool()> &allowanceCheck)
{
    // A failed allowance check returns before any sheet is checked and leaves InTableCheckPassed
    // as it was.
    if (allowanceCheck && !allowanceCheck())
        return false;
    {
        ModifiedGuard modified(m_sheet);
        CheckEverySheet();
    }
    const QString word = InTableCheckPassed ? QStringLiteral("正确") : QStringLiteral("错误");
    setStatusText(QStringLiteral("校核所有表内数字关系：") + word + QStringLiteral("       "));
    if (onResultsChanged)
        onResultsChanged();
    // True is returned even when the in-table checks failed; callers read InTableCheckPassed for
    // that.
    return true;
}

void CheckSession::actCheckEx()
{
    ui::WaitCursor cursor;
    const int current = m_sheet.GetCurSheet();
    // Finish hides the wait window and restores the original current sheet on every way out of
    // this function.
    struct Finish {
        CheckSession &self;
        int sheet;
        ~Finish()
        {
            if (self.wait)
                self.wait->hide();
            self.m_sheet.SetCurSheet(sheet);
        }
    } finish{*this, current};
    if (wait) {
        wait->Label1->setText(QStringLiteral("正在进行表间校核..."));
        wait->ProgressBar1->hide();
        wait->btnOK->hide();
        wait->show();
        wait->raise();
        wait->repaint();
    }
    QStringList shown;
    for (const QString &line : splitLines(InterSheetCheckText(m_sheet)))
        if (!line.isEmpty())
            shown.append(line);

    m_window.clearLines();
    bool passed = true;
    const int count = m_sheet.GetSheetCount();
    if (wait)
        wait->SetProgress(0, count - 1, 1);
    // The references are resolved in one pass per formula over every
    // sheet's label and data area; no sheet needs to be shown for it.
    QStringList resolved;
    resolved.reserve(shown.size());
    // Each line is turned into the evaluator's form in resolved and, in place, into the "label A1"
    // form for display. Empty lines were dropped earlier, so index j names the same formula in
    // both lists.
    for (QString &line : shown) {
        resolved.append(ResolveInterSheetRefs(m_sheet, line));
        line = ShowInterSheetRefs(m_sheet, line);
    }
    if (wait)
        wait->SetProgress(count - 1, count - 1, 1);

    if (wait)
        wait->SetProgress(0, int(resolved.size()) - 1, 1);
    for (int j = 0; j < resolved.size(); ++j) {
        if (wait)
            wait->SetProgress(j, int(resolved.size()) - 1, 1);
        // A line that is whitespace only is neither evaluated nor listed.
        if (resolved.at(j).trimmed().isEmpty())
            continue;
        int type = 0;
        const double v = evaluate(resolved.at(j), type);
        if (type == 0) {
            m_window.addLine(shown.at(j) + kSyntaxError);
            passed = false;
        } else if (v == 0) {
            m_window.addLine(shown.at(j));
            passed = false;
        }
    }
    m_window.fullExpand();
    // "没有错误" goes at top level because the inter-sheet list has no sheet labels.
    if (passed)
        m_window.addLine(kNoError);
    if (wait)
        wait->hide();
    if (!m_window.isVisible())
        m_window.show();
    m_window.raise();
    // Unlike InTableCheckPassed, this is replaced, not AND-ed, on each run.
    InterTableCheckPassed = passed;
}

void CheckSession::CheckBetweenSheets()
{
    {
        ModifiedGuard modified(m_sheet);
        actCheckEx();
        setStatusText(QStringLiteral(" 校核所有表间数字关系：")
                      + (InterTableCheckPassed ? QStringLiteral("正确") : QStringLiteral("错误")));
    }
    // onResultsChanged is called after the guard has restored the modified flag, here and in
    // CheckAllSheets.
    if (onResultsChanged)
        onResultsChanged();
}

void CheckSession::markLine(int line, bool suspended)
{
    const QStringList lines = m_window.lines();
    if (line < 0 || line >= lines.size())
        return;
    // The sheet of a line is named by the top-level line above it.
    int top = line;
    while (top > 0 && leadingTabs(lines.at(top)) > 0)
        --top;
    // An inter-sheet line has no tab and is looked up as a label itself. When no sheet matches (s
    // <= 0), the current sheet stays.
    const int s = m_sheet.FindSheet(lines.at(top));
    if (s > 0 && s != m_sheet.GetCurSheet()) {
        m_sheet.SetCurSheet(s);
        if (!suspended)
            m_sheet.ReDraw();
    }
    if (!suspended) {
        ClearErrorMarks(m_sheet, colours);
        QCoreApplication::processEvents();
    }
    const QString text = lines.at(line).mid(leadingTabs(lines.at(line)));
    // Template lines contain 行 or 列 and mark no cells; their expansions on the lines below do.
    if (!IsPlainFormula(text))
        return;
    const int current = m_sheet.GetCurSheet();
    auto mark = [&](const QString &ref) {
        const std::optional<CellRef> cell = ParseCellRef(ref);
        if (!cell)
            return;
        PaintCell(m_sheet, colours, cell->col, cell->row, true, current);
        if (!suspended)
            m_sheet.MoveToCell(cell->col, cell->row);
    };
    // For an in-table list, every token shaped like a single cell reference is painted on the
    // current sheet.
    if (!listShowsInterSheetResults()) {
        const QString refs = ListCellRefs(text);
        if (!refs.isEmpty())
            for (const QString &ref : refs.split(QLatin1Char(',')))
                mark(ref);
        return;
    }
    // Inter-sheet list: a sheet label names the sheet of the references after it.
    QStringList labels;
    for (int p = 1; p < m_sheet.GetSheetCount(); ++p)
        labels.append(m_sheet.GetSheetLabel(p));
    const QString currentLabel = m_sheet.GetSheetLabel(current);
    bool active = false;
    // Display lines read like "甲 B7=乙 C3". Each label token switches marking on when it is the
    // current sheet's label and off for any other label, so on sheet 乙 only C3 is painted. A label
    // must come out of IdentifierTokens as one token to match.
    for (const QString &token : IdentifierTokens(text, true)) {
        if (labels.contains(token))
            active = token == currentLabel;
        else if (active && IsSingleCellRef(token))
            mark(token);
    }
}

void CheckSession::OutlineErrorsClick(int line)
{
    ui::WaitCursor cursor;
    // The tree is disabled while marking and re-enabled by Enable on every way out.
    m_window.OutlineErrors->setEnabled(false);
    struct Enable {
        QWidget *w;
        ~Enable() { w->setEnabled(true); }
    } enable{m_window.OutlineErrors};
    markLine(line, ErrorMarksSuspended);
    // While MarkAllErrors runs, the redraw is left to MarkAllErrors, which does it once after all
    // lines.
    if (ErrorMarksSuspended)
        return;
    const int s = m_sheet.GetCurSheet();
    m_sheet.ReDraw();
    m_sheet.SelectRange(0, 0, m_sheet.GetColCount(s) - 1, m_sheet.GetRowCount(s) - 1);
    m_sheet.CancelSelection();
}

void CheckSession::MarkAllErrors()
{
    // While the flag is set, markLine skips the per-line clearing and redraw, and
    // ClearSheetErrorMarks does nothing. Resume resets the flag when the function ends.
    ErrorMarksSuspended = true;
    struct Resume {
        bool &flag;
        ~Resume() { flag = false; }
    } resume{ErrorMarksSuspended};
    for (int i = 0; i < m_window.lineCount(); ++i) {
        m_window.OutlineErrors->setCurrentItem(m_window.itemAt(i));
        // In an in-table list each line makes its label's sheet current, so the sheet of the last
        // such line is the one left current.
        markLine(i, true);
    }
    const int s = m_sheet.GetCurSheet();
    m_sheet.ReDraw();
    m_sheet.SelectRange(0, 0, m_sheet.GetColCount(s) - 1, m_sheet.GetRowCount(s) - 1);
    m_sheet.CancelSelection();
}

void CheckSession::ClearSheetErrorMarks()
{
    if (!ErrorMarksSuspended)
        ClearErrorMarks(m_sheet, colours);
}

QString CheckSession::ErrorListFile()
{
    return paths::programDir() + QStringLiteral("/ErrorList.txt");
}

bool CheckSession::WriteErrorListFile()
{
    // The file is replaced whole: a list that cannot be written leaves the
    // last one.
    const QString file = ErrorListFile();
    QString error;
    if (!m_window.saveLines(file, &error)) {
        ui::prompter().message(QStringLiteral("处理错误列表文件时发生错误。\r\n") + error, QStringLiteral("信息"),
                               ui::Icon::Information);
        return false;
    }
    // The file is opened for the user only after it has been written.
    ui::prompter().shellOpenOrTell(file);
    return true;
}

void CheckSession::CopyErrorList()
{
    // The lines keep their leading tabs and are joined with CRLF.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_window.lines().join(QStringLiteral("\r\n")));
}

void CheckSession::RemarkOnSheetChange(int oldSheet, int newSheet)
{
    // Only the inter-sheet list is re-marked. The old sheet is made current to clear its marks,
    // then the new sheet's marks are painted.
    if (!m_window.isVisible() || !listShowsInterSheetResults())
        return;
    m_sheet.SetCurSheet(oldSheet);
    ClearSheetErrorMarks();
    m_sheet.SetCurSheet(newSheet);
    MarkAllErrors();
}

// ---------------------------------------------------------------------------
// Checking all units of a branch

namespace {

struct WalkState {
    CheckSession &session;
    const UnitWalk &walk;
    const std::function<bool()> &allowanceCheck;
    int done = 0;
    int total = 0;
};

// Counts all descendants recursively. A unit with two children, one of which has three children,
// gives 5, so the walk's total is 6.
int countBelow(const UnitWalk &walk, int objid)
{
    int n = 0;
    for (int child : walk.children(objid))
        n += 1 + countBelow(walk, child);
    return n;
}

// Checks the unit shown; false when it fails.  A failed allowance check
// fails the unit (its previous results must not stand for it).
bool checkShownUnit(WalkState &st)
{
    // CheckAllSheets is false only when the allowance check fails. The inter-sheet check still
    // runs, and progress still counts this unit.
    const bool allowanceOk = st.session.CheckAllSheets(st.allowanceCheck);
    st.session.CheckBetweenSheets();
    st.session.window().hide();
    ++st.done;
    if (st.walk.progress)
        st.walk.progress(st.done, st.total);
    return allowanceOk && st.session.InTableCheckPassed && st.session.InterTableCheckPassed;
}

void selectUnit(WalkState &st, int objid)
{
    // The shown unit is saved before another unit is selected, and the modified flag is cleared in
    // between.
    if (st.walk.save)
        st.walk.save();
    st.session.sheet().SetModified(false);
    if (st.walk.select)
        st.walk.select(objid);
}

QString captionOf(const WalkState &st, int objid)
{
    return st.walk.caption ? st.walk.caption(objid) : QString::number(objid);
}

bool walkChildren(WalkState &st, int objid)
{
    for (int child : st.walk.children(objid)) {
        selectUnit(st, child);
        // The walk is post-order: a unit with children is checked after all its descendants and is
        // reselected first, because walking them left another unit shown.
        if (!st.walk.children(child).isEmpty()) {
            if (!walkChildren(st, child))
                return false;
            if (st.walk.select)
                st.walk.select(child);
        }
        // The first failing unit ends the walk with a message; units after it are not checked.
        if (!checkShownUnit(st)) {
            ui::prompter().message(QStringLiteral("[") + captionOf(st, child)
                                       + QStringLiteral("] 表校验不正确，不能上报。"),
                                   QStringLiteral("信息"), ui::Icon::Critical);
            return false;
        }
    }
    return true;
}

} // namespace

UnitWalk MakeUnitWalk(ado::Connection &connection, std::function<void(int objid)> select,
                      std::function<void()> save)
{
    UnitWalk walk;
    // The lambdas hold the connection by reference, so the walk must not outlive it.
    walk.children = [&connection](int objid) { return ChildUnits(connection, objid); };
    walk.caption = [&connection](int objid) { return UnitCaption(connection, objid); };
    walk.select = std::move(select);
    walk.save = std::move(save);
    return walk;
}

bool CheckAllUnits(CheckSession &session, const UnitWalk &walk, int unitObjid,
                   const std::function<bool()> &allowanceCheck)
{
    // WalkState keeps references to walk and allowanceCheck, which both live for this call.
    WalkState st{session, walk, allowanceCheck};
    st.total = countBelow(walk, unitObjid) + 1;
    if (!walkChildren(st, unitObjid))
        return false;
    // The root unit is checked last, after every unit below it has passed.
    selectUnit(st, unitObjid);
    if (!checkShownUnit(st)) {
        ui::prompter().message(QStringLiteral("[") + captionOf(st, unitObjid)
                                   + QStringLiteral("]表校验不正确，不能上报。"),
                               QStringLiteral("信息"), ui::Icon::Critical);
        return false;
    }
    return true;
}

} // namespace workbook
