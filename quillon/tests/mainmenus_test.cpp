// Tests that every menu item and toolbar button of the demo main window does
// what it should.

#include "quillon/tests/demo_fixture.h"

#include "ado/connection.h"
#include "cell/clipboard.h"
#include "ui/formwait.h"
#include "ini/inifile.h"
#include "office/docxtemplate.h"
#include "office/zipfile.h"
#include "sheet/cell5.h"
#include "workbook/checks.h"
#include "workbook/gatherform.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "quillon/formabout.h"
#include "quillon/formfengmian.h"
#include "quillon/formmaincommands.h"
#include "quillon/formunitsystem.h"
#include "workbook/reportset.h"
#include "workbook/paramsheet.h"
#include "quillon/reportoutput.h"
#include "workbook/ulmarkimport.h"
#include "quillon/unitinfo.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRect>
#include <QSet>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest/QTest>

using namespace demotest;
using namespace workbook;

namespace {

// Flattens a menu tree depth-first, in menu order, into out. Separators are dropped, and a
// submenu's own action is replaced by the leaves inside it, so only commands that can be triggered
// are appended. runEachCommand runs them in exactly this order, so later entries may rely on files
// or state left by earlier ones.
void collect(QMenu *menu, QList<QAction *> &out)
{
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        // The recursion goes to any depth: a submenu inside a submenu also contributes only its
        // leaf actions, never its own entry.
        if (a->menu())
            collect(a->menu(), out);
        else
            out << a;
    }
}

// Adds up, over every matched row, each field whose name is four characters long and starts with
// X. For example X001 and X120 count, while statunit, rowno or X01 do not; rows (X001=3, X002=4)
// and (X001=5) give 12, and no matching rows give 0. table and where are pasted into the statement
// as text, not bound, so where must be a complete condition.
double valueSum(ado::Connection &db, const QString &table, const QString &where)
{
    double sum = 0;
    ado::Recordset rs = db.query(QStringLiteral("select * from %1 where %2").arg(table, where));
    // Each row is visited from first until eof, and every field definition is tested again for
    // each row, so a table whose fields differ by name is still summed correctly.
    for (rs.first(); !rs.eof(); rs.next())
        for (int i = 0; i < rs.fieldCount(); ++i)
            if (rs.fieldDef(i).name.size() == 4 && rs.fieldDef(i).name.startsWith(QLatin1Char('X')))
                sum += rs.value(i).toDouble();
    return sum;
}

// Presses the wait window's 取消 once it shows, as a user stopping a long
// statement would; `pressed` tells whether it was.
struct WaitWindowCancel
{
    // Set before the click, so the button is clicked at most once even though the timer keeps
    // firing every 50 ms until it is stopped or the object is destroyed.
    bool pressed = false;
    // A member, so it stops when the object goes out of scope; tests that go on afterwards stop it
    // by hand so that it cannot click a later wait window.
    QTimer timer;

    // Polling starts at construction, so the object must exist before the command that shows the
    // wait window is triggered; the timer can only fire while that command runs the event loop.
    WaitWindowCancel()
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            // ui::FormWait is tested for null and for visibility on every tick, so ticks before
            // the wait window appears, or after it has gone, do nothing.
            if (!pressed && ui::FormWait && ui::FormWait->isVisible()) {
                pressed = true;
                ui::FormWait->btnOK->click();
            }
        });
        timer.start(50);
    }
};

// Returns count(*) over the matched rows; like valueSum it pastes table and where into the
// statement text, so the same rules for where apply.
int rowCount(ado::Connection &db, const QString &table, const QString &where)
{
    return db.queryValue(QStringLiteral("select count(*) from %1 where %2").arg(table, where)).toInt();
}

// A message box a command must show: its answer, exact text, caption, icon
// and buttons.
struct Box {
    // What the scripted prompter hands back for this message; runOne compares only text, caption,
    // icon and buttons of the shown messages with the queued boxes.
    ui::Button answer;
    QString text;
    QString caption;
    ui::Icon icon;
    ui::Buttons buttons;
};

// The prompter calls a command must make, queued in their order.
class Script
{
public:
    // Holds a reference, so the prompter must outlive the script; runOne creates one per command.
    explicit Script(ui::ScriptedPrompter &prompter) : m_prompter(prompter) {}
    // The answer and text go to the prompter at once, and the whole box is kept in boxes, so
    // runOne can later check the caption, icon and buttons of each shown message in the order
    // queued.
    void message(const Box &box)
    {
        m_prompter.expectMessage(box.answer, box.text);
        boxes << box;
    }
    // File and shell prompts go straight to the prompter and are not added to boxes; runOne's
    // count and order checks therefore cover messages only, while verifyAllUsed covers these.
    void saveFile(const QString &answer, const QString &caption) { m_prompter.expectSaveFile(answer, caption); }
    void openFile(const QString &answer, const QString &caption) { m_prompter.expectOpenFile(answer, caption); }
    void shellOpen(bool answer, const QString &target) { m_prompter.expectShellOpen(answer, target); }
    QList<Box> boxes;

private:
    ui::ScriptedPrompter &m_prompter;
};

// What one command must produce.  A window it opens is named by class and
// caption; inModal may look into it and answer it (else it is cancelled).
struct Expected {
    // Entries are written as positional brace lists in this field order, so {fresh, {}, {}, {},
    // {}, check} means prepare and check only; reordering these fields would silently reassign the
    // parts of every entry in the table.
    std::function<void()> prepare;
    std::function<void(Script &)> prompts;
    QString window;
    QString caption;
    // Given the first modal window the command opens; when it leaves the window unanswered, the
    // existing comment says it is cancelled.
    std::function<void(QWidget *)> inModal;
    std::function<void()> check;
};

// Counts page objects by scanning the raw file: -1 when the file cannot be opened or does not
// start with %PDF, so callers can tell a missing or foreign file from an empty one.
int pdfPages(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = f.readAll();
    if (!pdf.startsWith("%PDF"))
        return -1;
    // The negative lookahead keeps only whole /Page types: "/Type /Page" and "/Type/Page" count,
    // "/Type /Pages" (the page tree) and "/Type /PageLabel" do not. Decoding as Latin-1 maps each
    // byte to one character, so binary streams cannot break the match.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![s\\w])"));
    return int(QString::fromLatin1(pdf).count(page));
}

// Runs a command and hands the dialog it opens to inspect (which may
// answer it; else it is cancelled); the number of modal windows it opened.
int runDialog(const std::function<void()> &trigger, const std::function<void(QDialog *)> &inspect)
{
    // The window handed over must be a QDialog. ASSERT_NE inside the lambda returns only from the
    // lambda, so a failure ends the inspection while the caller still receives the count.
    return runCommand(trigger, [&inspect](QWidget *w) {
        auto *dialog = qobject_cast<QDialog *>(w);
        ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
        // Callers may pass nullptr when they only want to know whether a dialog opened; the dialog
        // is then handed back unanswered.
        if (inspect)
            inspect(dialog);
    }).count;
}

// The caption that most scripted messages carry, compared exactly with what the prompter recorded.
const QString kInfo = QStringLiteral("信息");
const ui::Buttons kOk = ui::Button::Ok;
// Button sets are compared as whole flag values, so a message that offers Cancel as well as Yes
// and No fails an entry scripted with kYesNo.
const ui::Buttons kYesNo = ui::Button::Yes | ui::Button::No;

// The walk over every command of the main window's menus and toolbar: the
// unit it runs on, the places it reads and writes, and the table of what
// each command must produce, filled menu by menu and then checked command
// by command.  The table's entries capture this object, so it stays put.
class MenuWalk
{
public:
    // db and sheet are bound once from the window, so the window must outlive the walk and keep
    // the same connection and sheet objects throughout.
    MenuWalk(TFormMain &window, ui::ScriptedPrompter &prompter, const QString &dir)
        : window(window), prompter(prompter), dir(dir), db(window.ADOConnection), sheet(window.sheet())
    {
    }
    MenuWalk(const MenuWalk &) = delete;
    MenuWalk &operator=(const MenuWalk &) = delete;

    // Must run before runEachCommand: the entries read col, row, out, refresh and noErrors when
    // they run, and all of these are filled here.
    void setUp();
    void addFileCommands();
    void addEditCommands();
    void addUnitCommands();
    void addCheckCommands();
    void addErrorListCommands();
    void addDataCommands();
    void addGatherCommands();
    void addTransferCommands();
    void addOtherCommands();
    void runEachCommand();
    // Closes the main window, so it must come after runEachCommand.
    void checkQuit();

private:
    // Looks the action up by object name. Callers trigger the result directly, so every name used
    // here must exist in the window.
    QAction *action(const char *name) const { return window.findChild<QAction *>(QString::fromLatin1(name)); }
    void freshUnit(int objid);
    void freshEdited(double delta);
    // Sums the first data column over rows 2 to rowCount of area d on sheet s, that is, every
    // category row after the 合计 row. With rowOffset 3 and rowCount 4 it adds sheet rows 5, 6 and
    // 7, while 合计 sits on row 4.
    double categorySum(int s, const DataArea &d) const;
    // The lines currently in the check-error tool window; the entries compare them as a whole or
    // search them line by line.
    QStringList errorList() const { return window.WCheckError->lines(); }
    // The texts of all checked items in the unit tree.
    QStringList marked() const;
    void raiseChildren(const char *name, int by);
    bool parentHoldsTheSums(const char *name);
    void runOne(QAction *command, const Expected &e);

    static constexpr int unit = 3;   // 临江市教育局, an employer without sub-units
    TFormMain &window;
    ui::ScriptedPrompter &prompter;
    // The test's temporary directory; ErrorList.txt is expected directly inside it, not under out.
    const QString dir;
    ado::Connection &db;
    TCellSheet &sheet;
    // Filled by setUp; freshUnit triggers it when the unit is already selected, so freshUnit must
    // not be used before setUp.
    QAction *refresh = nullptr;
    // 表一's and 表二's data areas; 表一's 合计 row and its first column,
    // the category rows follow.
    DataArea a;
    DataArea a2;
    // For example, with colOffset 2 and rowOffset 3, col is 3 and row is 4, and most entries edit
    // cell (3, 5), the first category cell.
    int col = 0;
    int row = 0;
    // The folder that written files go into. It ends in a slash, so file names are appended
    // straight to it.
    QString out;
    QString submission;
    // Labels of the data sheets in order; they build noErrors, give the least page count for
    // printing all sheets and the sheet names expected in the xlsx workbook.
    const QStringList labels{QStringLiteral("表一"), QStringLiteral("表二"), QStringLiteral("表三"),
                             QStringLiteral("表四"), QStringLiteral("表五")};
    // Built in setUp as pairs of label and "\t没有错误", ten lines for five labels, which is exactly
    // what a passing 校核所有表 must list.
    QStringList noErrors;
    // child matches the 2024 rows of every unit whose parent is 2; parent matches unit 2's own
    // 2024 rows; the gather entries compare the two.
    const QString child = QStringLiteral("statunit in (select objid from a01 where parentid = 2) and stattime = '2024'");
    const QString parent = QStringLiteral("statunit = 2 and stattime = '2024'");
    // Also holds the toolbar's visibility for NShowTools, as 0 or 1, since one member serves every
    // entry.
    double stored = 0;   // a value read back before a command
    QStringList markedBefore;
    // Keyed by action object name, or by the action's text when it has none, the same key
    // runEachCommand builds, which is why the error-list entries are keyed by their Chinese texts.
    QHash<QString, Expected> table;

    // The unit as stored, 表一 current, the cursor on its first data cell.
    const std::function<void()> fresh = [this]() { freshUnit(unit); };
    // The stored value of the first category cell is back.
    const std::function<void()> editDropped = [this]() { EXPECT_EQ(sheet.GetCellDouble(col, row + 1, 1), stored); };
    // The error list of a failed 校核所有表.
    const std::function<void()> failedCheck = [this]() {
        // The edited unit is checked with 校核所有表, triggered directly rather than through runOne, so
        // its own prompts and windows are not scripted or counted.
        fresh();
        // The first category cell is raised by 11 while 合计 stays, so the sheet's sum relation no
        // longer holds and the check must report errors.
        sheet.SetCellDouble(col, row + 1, 1, sheet.GetCellDouble(col, row + 1, 1) + 11, false);
        action("Button1")->trigger();
        // A fatal failure here marks the test, and runOne checks HasFatalFailure after prepare and
        // skips the command.
        ASSERT_NE(errorList(), noErrors);
    };
};

void MenuWalk::setUp()
{
    // An ASSERT returns only from setUp; the test wraps the call in ASSERT_NO_FATAL_FAILURE to
    // stop there.
    ASSERT_TRUE(window.SelectUnit(unit));
    window.grab().save(testsupport::artefactDir() + QStringLiteral("/main-window-toolbar.png"));
    // The data areas are read once, with the unit loaded; every entry reuses these offsets rather
    // than reading them again.
    a = GetSheetDataArea(sheet, 1);
    a2 = GetSheetDataArea(sheet, 2);
    col = a.colOffset + 1;
    row = a.rowOffset + 1;
    // At least two category rows are needed: ActCalFun edits the second one (row + 2) while others
    // edit the first (row + 1).
    ASSERT_GE(a.rowCount - 1, 2);   // category rows
    refresh = action("ActDoRefresh");
    // The folder is created now, because the print, export and receive entries write into it
    // without creating it.
    out = dir + QStringLiteral("/out/");
    QDir().mkpath(out);
    submission = out + QStringLiteral("上报.exd");
    // Pairs each label with its "\t没有错误" line, in the label order 校核所有表 must list.
    for (const QString &label : labels)
        noErrors << label << QStringLiteral("\t没有错误");
}

void MenuWalk::freshUnit(int objid)
{
    // The modified flag is cleared first, so switching or refreshing raises no save question that
    // the scripted prompter was not told to expect.
    sheet.SetModified(false);
    // Selecting the unit that is already current is replaced by a refresh, so in both cases the
    // sheet holds the stored figures again.
    if (window.CurrentObjid() != objid)
        ASSERT_TRUE(window.SelectUnit(objid));
    else
        refresh->trigger();
    // Sheet 1 current with cursor and selection on the first category cell, so commands that act
    // on the current cell or selection all start from the same place.
    sheet.SetCurSheet(1);
    sheet.MoveToCell(col, row + 1);
    sheet.SelectRange(col, row + 1, col, row + 1);
    // Hidden so that an entry expecting the error window visible proves the command under test
    // showed it.
    window.WCheckError->hide();
}

// The stored unit with its first category cell raised by delta; stored
// keeps the value it had.
void MenuWalk::freshEdited(double delta)
{
    fresh();
    stored = sheet.GetCellDouble(col, row + 1, 1);
    // For example, with a stored value of 120 and a delta of 7, the cell holds 127 until it is
    // saved or dropped.
    sheet.SetCellDouble(col, row + 1, 1, stored + delta, false);
}

double MenuWalk::categorySum(int s, const DataArea &d) const
{
    double sum = 0;
    // Row 1 of the area is skipped, since it is the 合计 row that the sum is compared against.
    for (int r = 2; r <= d.rowCount; ++r)
        sum += sheet.GetCellDouble(d.colOffset + 1, d.rowOffset + r, s);
    return sum;
}

QStringList MenuWalk::marked() const
{
    QStringList names;
    // Visits every tree item depth-first, collapsed ones included, and keeps the checked ones in
    // tree order; the N32 entry compares two such lists, so the order must stay stable.
    for (QTreeWidgetItemIterator it(window.DBTreeViewUnit); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            names << (*it)->text(0);
    return names;
}

// The prefecture 2 with its employers' 合计 and first category raised
// alike in one table (the sheet's checks still hold), so that gathering
// has something to change.
void MenuWalk::raiseChildren(const char *name, int by)
{
    // Unit 2 is selected first, so the gather commands that follow run on the prefecture.
    freshUnit(2);
    // Adds by to X001 of rows 1 (合计) and 2 (first category) of every child of unit 2, straight in
    // the database. Raising both alike keeps each child's own sum relation; with three children
    // and by 5 the children's total grows by 30. The same call with -by undoes it.
    db.execute(QStringLiteral("update %1 set X001 = X001 + %2 where rowno in (1, 2) and ")
                   .arg(QString::fromLatin1(name)).arg(by)
               + child);
}

bool MenuWalk::parentHoldsTheSums(const char *name)
{
    const QString t = QString::fromLatin1(name);
    // Only the X-field totals are compared, with a tolerance of 1e-6 against floating rounding, so
    // it cannot tell which row differs, only that the totals do.
    return qAbs(valueSum(db, t, parent) - valueSum(db, t, child)) < 1e-6;
}

// 文件: printing, page setup, the cover and receiving reports.
void MenuWalk::addFileCommands()
{
    // The save prompt supplies the path; the check then reads the default file name the command
    // offered from the last recorded call, so the save dialog must be the command's last prompt.
    table[QStringLiteral("N9")] = {
        fresh, [this](Script &s) { s.saveFile(out + QStringLiteral("当前表.pdf"), QStringLiteral("打印到PDF文件")); }, {}, {}, {},
        [this]() {
            EXPECT_EQ(prompter.calls().last().fileOptions.fileName, QStringLiteral("表一.pdf"));
            // The file must exist, start with %PDF and hold at least one page; -1 for a missing
            // file fails this too.
            EXPECT_GE(pdfPages(out + QStringLiteral("当前表.pdf")), 1);
        }};
    // The print preview is expected as the one modal window and is cancelled unanswered.
    table[QStringLiteral("N10")] = {fresh, {}, QStringLiteral("QPrintPreviewDialog"), QStringLiteral("打印预览"), {}, {}};
    table[QStringLiteral("N13")] = {
        fresh,
        [this](Script &s) {
            // The confirmation is answered Yes, so the command goes on to ask for the PDF path.
            s.message({ui::Button::Yes, QStringLiteral("将要打印所有报表，是否继续？"), kInfo, ui::Icon::Question, kYesNo});
            s.saveFile(out + QStringLiteral("所有表.pdf"), QStringLiteral("打印到PDF文件"));
        },
        {}, {}, {},
        [this]() {
            // Every data sheet, the parameter sheet not: more pages than one sheet.
            EXPECT_GE(pdfPages(out + QStringLiteral("所有表.pdf")), labels.size());
            // Compares with 当前表.pdf written by the N9 entry, so N9 must run before N13 in menu
            // order.
            EXPECT_GT(pdfPages(out + QStringLiteral("所有表.pdf")), pdfPages(out + QStringLiteral("当前表.pdf")));
        }};
    table[QStringLiteral("N14")] = {fresh, {}, QStringLiteral("cell::PageSetupDialog"), QStringLiteral("页面设置"), {}, {}};
    table[QStringLiteral("N45")] = {fresh, {}, QStringLiteral("workbook::TFormFengMian"), QStringLiteral("打印封面"), {}, {}};
    table[QStringLiteral("N64")] = {
        [this]() {
            // A file with the receive extension but plain text content, which the command must
            // refuse with the scripted message.
            QFile bad(out + QStringLiteral("坏.EXR"));
            ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
            bad.write("not an archive");
        },
        [this](Script &s) {
            s.openFile(out + QStringLiteral("坏.EXR"), QStringLiteral("接收报表"));
            s.message({ui::Button::Ok, QStringLiteral("此文件不是合法的下发报表文件，无法继续！"), kInfo,
                       ui::Icon::Information, kOk});
        },
        {}, {}, {}, {}};
}

// 编辑
void MenuWalk::addEditCommands()
{
    // After an edit of 7, the command must bring the stored value back, as editDropped checks.
    table[QStringLiteral("N11")] = {[this]() { freshEdited(7); }, {}, {}, {}, {}, editDropped};
    table[QStringLiteral("N12")] = {
        [this]() {
            freshEdited(7);
            // The edit is undone first, so the command must bring back the edited value: stored
            // 120 becomes 127, undo gives 120, the command must give 127 again.
            sheet.Undo();
        },
        {}, {}, {}, {}, [this]() { EXPECT_EQ(sheet.GetCellDouble(col, row + 1, 1), stored + 7); }};
    table[QStringLiteral("N17")] = {fresh, {}, {}, {}, {}, [this]() {
        // GetSelectRange fills the four outputs; QRect from two corners includes both, so this
        // compares the inclusive ranges.
        int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
        sheet.GetSelectRange(c1, r1, c2, r2);
        // The selection must run from the data area's top-left cell to the last column and row of
        // sheet 1 (counts minus one).
        EXPECT_EQ(QRect(QPoint(c1, r1), QPoint(c2, r2)),
                  QRect(QPoint(a.colOffset, a.rowOffset), QPoint(sheet.GetColCount(1) - 1, sheet.GetRowCount(1) - 1)));
    }};
    table[QStringLiteral("copyAction")] = {
        [this]() {
            fresh();
            sheet.SetCellDouble(col, row + 1, 1, 4321, false);
            // The system clipboard is emptied first, so the check cannot pass on text left by an
            // earlier command.
            QApplication::clipboard()->clear();
        },
        {}, {}, {}, {},
        [this]() {
            // The sheet's own clipboard must remember the 1-by-1 source range; the system text is
            // trimmed because it may carry a line end.
            EXPECT_EQ(cell::Clipboard::instance().sourceRange(), QRect(col, row + 1, 1, 1));
            EXPECT_EQ(QApplication::clipboard()->text().trimmed(), QStringLiteral("4321"));
        }};
    table[QStringLiteral("pasteAction")] = {
        [this]() {
            fresh();
            sheet.SetCellDouble(col, row + 1, 1, 4321, false);
            sheet.SelectRange(col, row + 1, col, row + 1);
            // The cell is copied here with the sheet's own call, then the cursor and selection
            // move one column right and one row down, where the paste must land.
            sheet.Copy();
            sheet.MoveToCell(col + 1, row + 2);
            sheet.SelectRange(col + 1, row + 2, col + 1, row + 2);
        },
        {}, {}, {}, {}, [this]() { EXPECT_EQ(sheet.GetCellDouble(col + 1, row + 2, 1), 4321); }};
    // The toolbar's visibility is kept as 0 or 1 in stored; the check expects it flipped and the
    // menu check mark to match the new state.
    table[QStringLiteral("NShowTools")] = {[this]() { stored = window.Cell->ToolBarVisible(); }, {}, {}, {}, {}, [this]() {
        EXPECT_NE(window.Cell->ToolBarVisible(), bool(stored));
        EXPECT_EQ(action("NShowTools")->isChecked(), window.Cell->ToolBarVisible());
    }};
}

// 单位
void MenuWalk::addUnitCommands()
{
    // Opens the unit information window, which inModal reads and then leaves unanswered, so it is
    // cancelled.
    table[QStringLiteral("N7")] = {fresh, {}, QStringLiteral("workbook::TFormInfo"), QStringLiteral("当前单位信息"),
                                   [](QWidget *w) {
                                       EXPECT_EQ(w->findChild<QLineEdit *>(QStringLiteral("edtobjjc"))->text(),
                                                 QStringLiteral("临江市教育局"));
                                   },
                                   {}};
    table[QStringLiteral("N32")] = {[this]() {
                                        fresh();
                                        // The marks are taken after fresh, so the search window,
                                        // cancelled, must leave exactly these.
                                        markedBefore = marked();
                                    },
                                    {}, QStringLiteral("workbook::TFormSearch"), QStringLiteral("查找"), {},
                                    [this]() { EXPECT_EQ(marked(), markedBefore); }};   // cancelled: no new marks
    table[QStringLiteral("N36")] = {fresh, {}, QStringLiteral("workbook::TFormUnitSystem"), QStringLiteral("维护单位信息"), {}, {}};
}

// 数据: saving, refreshing and calculating; hiding zeros.
void MenuWalk::addDataCommands()
{
    table[QStringLiteral("NSave")] = {
        [this]() {
            freshEdited(11);
            // The sheet is marked modified explicitly so the save has something to write.
            sheet.SetModified(true);
        },
        [this](Script &s) { s.message({ui::Button::Ok, QStringLiteral("数据保存成功。"), kInfo, ui::Icon::Information, kOk}); },
        {}, {}, {},
        [this]() {
            // The flag is cleared by the save; the refresh that follows reads from the database,
            // so the value stored + 11 proves the figure was written.
            EXPECT_FALSE(sheet.IsModified());
            refresh->trigger();
            // Afterwards row 2 of T001, the first category, is lowered by 11 straight in the
            // database, so later entries see the unit as it was.
            EXPECT_EQ(sheet.GetCellDouble(col, row + 1, 1), stored + 11);
            // Back as it was, for the checks of the commands below.
            db.execute(QStringLiteral("update T001 set X001 = X001 - 11 where statunit = ? and stattime = '2024' and rowno = 2"),
                       {unit});
        }};
    // An edit of 99 must vanish when the stored figures are read again.
    table[QStringLiteral("ActDoRefresh")] = {[this]() { freshEdited(99); }, {}, {}, {}, {}, editDropped};
    table[QStringLiteral("ActCalFun")] = {
        [this]() {
            fresh();
            // The second category is raised by 100 without touching 合计. For categories 10, 20 and
            // 30 with 合计 60, the second becomes 120, stored becomes 160, and 合计 stays 60 until
            // calculated.
            sheet.SetCellDouble(col, row + 2, 1, sheet.GetCellDouble(col, row + 2, 1) + 100, false);
            stored = categorySum(1, a);
            // Makes sure there is something to calculate, so a command that does nothing cannot
            // pass.
            ASSERT_NE(sheet.GetCellDouble(col, row, 1), stored);
        },
        [this](Script &s) { s.message({ui::Button::Ok, QStringLiteral("计算完毕!"), QStringLiteral("提示"), ui::Icon::Information, kOk}); },
        {}, {}, {},
        [this]() { EXPECT_EQ(sheet.GetCellDouble(col, row, 1), stored); }};
    table[QStringLiteral("ToolbarButton9717")] = {
        [this]() {
            fresh();
            // The same on 表二, sheet 2, while sheet 1 stays the one shown.
            sheet.SetCellDouble(a2.colOffset + 1, a2.rowOffset + 2, 2,
                                sheet.GetCellDouble(a2.colOffset + 1, a2.rowOffset + 2, 2) + 100, false);
            stored = categorySum(2, a2);
            ASSERT_NE(sheet.GetCellDouble(a2.colOffset + 1, a2.rowOffset + 1, 2), stored);
        },
        [this](Script &s) { s.message({ui::Button::Ok, QStringLiteral("计算完毕!"), QStringLiteral("提示"), ui::Icon::Information, kOk}); },
        {}, {}, {},
        [this]() {
            // 表二, not the sheet shown, is calculated too.
            EXPECT_EQ(sheet.GetCellDouble(a2.colOffset + 1, a2.rowOffset + 1, 2), stored);
            // The calculation of every sheet must not leave 表二 current.
            EXPECT_EQ(sheet.GetCurSheet(), 1);
        }};
    table[QStringLiteral("N01")] = {
        [this]() {
            fresh();
            // A zero is put in the first category cell so there is a zero the command must hide.
            sheet.SetCellDouble(col, row + 1, 1, 0, false);
        },
        {}, {}, {}, {},
        [this]() {
            // Every cell from the 合计 row and first data column to the sheet's end must carry the
            // hide-zero flag; ASSERT_EQ ends the loops at the first failure.
            for (int r = row; r < sheet.GetRowCount(1); ++r)
                for (int c = col; c < sheet.GetColCount(1); ++c)
                    ASSERT_EQ(sheet.GetCellHideZero(c, r, 1), 1) << c << "," << r;
        }};
}

// 数据: the checks.
void MenuWalk::addCheckCommands()
{
    table[QStringLiteral("ActCheckCurPage")] = {
        [this]() {
            fresh();
            // Raising the first category by 11 breaks the sheet's column relation, so the check of
            // the current sheet must list it.
            sheet.SetCellDouble(col, row + 1, 1, sheet.GetCellDouble(col, row + 1, 1) + 11, false);
        },
        {}, {}, {}, {},
        [this]() {
            const QStringList lines = errorList();
            // At least the sheet label, the failing template and one formula line; the joined list
            // is printed on failure.
            ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(lines.first(), QStringLiteral("表一"));
            // The failing template, then the formula it gave for the changed row.
            const qsizetype at = lines.indexOf(QStringLiteral("\t列1=列5+…+列8"));
            // The template must come after the label line, hence an index above 0.
            ASSERT_GT(at, 0) << lines.join(QLatin1Char('|')).toStdString();
            ASSERT_GT(lines.size(), at + 1);
            // The formula line for the changed row is indented by two tabs, one more than the
            // template.
            EXPECT_TRUE(lines.at(at + 1).startsWith(QStringLiteral("\t\t"))) << lines.at(at + 1).toStdString();
            EXPECT_FALSE(lines.contains(QStringLiteral("\t没有错误")));
            EXPECT_TRUE(window.WCheckError->isVisible());
            EXPECT_EQ(window.statusText(), QStringLiteral("校核当前表内数字关系"));
        }};
    table[QStringLiteral("Button1")] = {fresh, {}, {}, {}, {}, [this]() {
        // A passing check of all sheets lists exactly the label and "\t没有错误" pairs; the status
        // text keeps its trailing spaces.
        EXPECT_EQ(errorList(), noErrors);
        EXPECT_EQ(window.statusText(), QStringLiteral("校核所有表内数字关系：正确       "));
        EXPECT_TRUE(window.WCheckError->isVisible());
    }};
    table[QStringLiteral("Button2")] = {fresh, {}, {}, {}, {}, [this]() {
        // The check between sheets gives one untabbed line, and its status text starts with a
        // space, both compared exactly.
        EXPECT_EQ(errorList(), QStringList{QStringLiteral("没有错误")});
        EXPECT_EQ(window.statusText(), QStringLiteral(" 校核所有表间数字关系：正确"));
    }};
    // Every unit passes: no message, the walk ends on the selected unit with
    // the tool window hidden.
    table[QStringLiteral("ToolbarButton976")] = {fresh, {}, {}, {}, {}, [this]() {
        // The walk over all units must end on the unit that was selected before.
        EXPECT_EQ(window.CurrentObjid(), unit);
        EXPECT_FALSE(window.WCheckError->isVisible());
    }};
}

// The error list's commands, on the list of a failed 校核所有表.
void MenuWalk::addErrorListCommands()
{
    // The colour index is read once, when the entries are added, and captured by value in each
    // lambda.
    const int errorColour = sheet.GetColorIndex(window.Colours.ErrorBackColor);
    table[QStringLiteral("标识所有错误")] = {failedCheck, {}, {}, {}, {}, [this, errorColour]() {
        // After a failed check, marking all errors must colour the cell that was raised.
        EXPECT_EQ(sheet.GetCellBackColor(col, row + 1, 1), errorColour);
    }};
    table[QStringLiteral("清除当前表错误标识")] = {
        [this, errorColour]() {
            failedCheck();
            // The cell is coloured by hand, so clearing has a mark to remove even if marking
            // failed.
            sheet.SetCellBackColor(col, row + 1, 1, errorColour);
        },
        {}, {}, {}, {}, [this, errorColour]() { EXPECT_NE(sheet.GetCellBackColor(col, row + 1, 1), errorColour); }};
    table[QStringLiteral("输出到文本文件")] = {
        failedCheck, [this](Script &s) { s.shellOpen(true, QStringLiteral("ErrorList.txt")); }, {}, {}, {}, [this]() {
            // The file is written to the test directory and must equal the list joined with CRLF,
            // read as UTF-8, with no line end after the last line.
            QFile f(dir + QStringLiteral("/ErrorList.txt"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(f.readAll()), errorList().join(QStringLiteral("\r\n")));
        }};
    table[QStringLiteral("复制")] = {[this]() {
                                         failedCheck();
                                         QApplication::clipboard()->clear();
                                     },
                                     {}, {}, {}, {}, [this]() {
                                         // The clipboard must hold the same CRLF-joined text,
                                         // compared exactly.
                                         EXPECT_EQ(QApplication::clipboard()->text(), errorList().join(QStringLiteral("\r\n")));
                                     }};
}

// 数据: gathering the employers' figures into their prefecture.
void MenuWalk::addGatherCommands()
{
    // 汇总所有表 on a prefecture, all its employers ticked: the parent's rows
    // become the children's sums; then two saves and a calculation.
    table[QStringLiteral("ActDoSum")] = {
        [this]() {
            raiseChildren("T001", 5);
            // Ensures gathering has something to change before the command runs.
            ASSERT_FALSE(parentHoldsTheSums("T001"));
        },
        [this](Script &s) {
            // Gathering all sheets shows these three messages in this order: a save, a
            // calculation, another save; runOne checks the order.
            s.message({ui::Button::Ok, QStringLiteral("数据保存成功。"), kInfo, ui::Icon::Information, kOk});
            s.message({ui::Button::Ok, QStringLiteral("计算完毕!"), QStringLiteral("提示"), ui::Icon::Information, kOk});
            s.message({ui::Button::Ok, QStringLiteral("数据保存成功。"), kInfo, ui::Icon::Information, kOk});
        },
        QStringLiteral("workbook::TFormGather"), QStringLiteral("选择要汇总的单位"),
        [](QWidget *w) {
            auto *gather = qobject_cast<TFormGather *>(w);
            ASSERT_NE(gather, nullptr);
            // OK is clicked with the dialog's ticks as they are, so all employers of the
            // prefecture are gathered.
            gather->BOk->click();
        },
        [this]() {
            // The prefecture must stay current, and the children are lowered again by 5
            // afterwards.
            EXPECT_TRUE(parentHoldsTheSums("T001"));
            EXPECT_EQ(window.CurrentObjid(), 2);
            raiseChildren("T001", -5);
        }};
    table[QStringLiteral("ToolbarButton9710")] = {
        [this]() {
            // The same for T002 with 3, by the toolbar command, which opens no dialog and shows
            // one message.
            raiseChildren("T002", 3);
            ASSERT_FALSE(parentHoldsTheSums("T002"));
        },
        [this](Script &s) {
            s.message({ui::Button::Ok, QStringLiteral("汇总数据完毕!"), QStringLiteral("提示"), ui::Icon::Information, kOk});
        },
        {}, {}, {},
        [this]() {
            EXPECT_TRUE(parentHoldsTheSums("T002"));
            // The gathered figures must already be stored, so the sheet is not left modified.
            EXPECT_FALSE(sheet.IsModified());
            raiseChildren("T002", -3);
        }};
}

// 数据: handing data on, receiving it and deleting it.
void MenuWalk::addTransferCommands()
{
    table[QStringLiteral("ActExport")] = {
        [this]() {
            fresh();
            // Removed first, so the size check proves this run wrote the file.
            QFile::remove(submission);
        },
        [this](Script &s) {
            s.saveFile(submission, QStringLiteral("上报数据"));
            s.message({ui::Button::Ok, QStringLiteral("操作成功！"), kInfo, ui::Icon::Information, kOk});
        },
        {}, {}, {},
        [this]() {
            // The save prompt is the second-to-last call, the success message the last; the
            // default name offered joins the year, the unit's ordering code (as N7 shows it) and
            // its name with underscores.
            EXPECT_EQ(prompter.calls().at(prompter.calls().size() - 2).fileOptions.fileName,
                      QStringLiteral("2024_001001001_临江市教育局"));
            EXPECT_GT(QFileInfo(submission).size(), 0);
        }};
    // 接收数据 of the submission just written: the preview shows the unit;
    // leaving it by 退出 receives nothing.
    table[QStringLiteral("ActImport")] = {
        [this]() {
            fresh();
            // Reads the submission written by ActExport, which must have run earlier in menu
            // order.
            ASSERT_TRUE(QFile::exists(submission));
            // Totals of all 2024 T001 figures, to prove leaving the preview receives nothing.
            stored = valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2024'"));
        },
        [this](Script &s) { s.openFile(submission, QStringLiteral("接收数据")); },
        QStringLiteral("workbook::TFormMain"), QStringLiteral("接收数据"),
        [](QWidget *w) {
            auto *preview = qobject_cast<TFormMain *>(w);
            ASSERT_NE(preview, nullptr);
            // The preview is a second main window showing the unit in the file; BtnEndImport
            // leaves it.
            EXPECT_EQ(preview->EditName->text(), QStringLiteral("临江市教育局"));
            preview->findChild<QPushButton *>(QStringLiteral("BtnEndImport"))->click();
        },
        [this]() {
            EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2024'")), stored);
            // The main window must stay on the unit it had before.
            EXPECT_EQ(window.CurrentObjid(), unit);
        }};
    // 删除数据, answered No: nothing changes (what Yes erases is tested below).
    const struct { const char *name; const char *what; } deletions[] = {
        {"N57", "当前单位当前表"}, {"N58", "当前单位所有表"}, {"N59", "所有单位所有表"}};
    // Each of the three deletion commands gets the same entry with its own wording; what is
    // captured as a QString by value, because d refers into a local array that ends with this
    // method.
    for (const auto &d : deletions)
        table[QString::fromLatin1(d.name)] = {
            [this]() {
                fresh();
                stored = valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2024'"));
            },
            [this, what = QString::fromUtf8(d.what)](Script &s) {
                // Answered No, so the totals must stay; the Yes branch is tested in its own test.
                s.message({ui::Button::No, QStringLiteral("将要删除%1中的所有数据，确定吗？").arg(what), kInfo,
                           ui::Icon::Question, kYesNo});
            },
            {}, {}, {},
            [this]() { EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2024'")), stored); }};
}

// 扩充功能, 帮助, 导出Excel and the note viewer.
void MenuWalk::addOtherCommands()
{
    // Both extension windows are expected by class and caption only and are cancelled.
    table[QStringLiteral("N73")] = {fresh, {}, QStringLiteral("workbook::TfrmFinanceInput"),
                                    QStringLiteral("单位津补贴及其它补贴维护"), {}, {}};
    table[QStringLiteral("N74")] = {fresh, {}, QStringLiteral("workbook::TfrmAddPerson"),
                                    QStringLiteral("事业单位公开招聘计划"), {}, {}};

    // 帮助
    table[QStringLiteral("MenuItemZORAzudverHelp1")] = {
        {}, [this](Script &s) { s.shellOpen(true, HelpIndexFile()); }, {}, {}, {},
        [this]() { EXPECT_EQ(prompter.calls().last().text, HelpIndexFile()); }};
    // The shell open is accepted; the check compares the target with the address returned by the
    // same function the command is expected to use.
    table[QStringLiteral("N66")] = {{}, [this](Script &s) { s.shellOpen(true, HomePageAddress()); }, {}, {}, {},
                                    [this]() { EXPECT_EQ(prompter.calls().last().text, HomePageAddress()); }};
    table[QStringLiteral("N46")] = {{}, [this](Script &s) { s.shellOpen(true, SupportAddress()); }, {}, {}, {},
                                    [this]() { EXPECT_EQ(prompter.calls().last().text, SupportAddress()); }};
    // Feedback uses the cover's window class with its own caption.
    table[QStringLiteral("N52")] = {{}, {}, QStringLiteral("workbook::TFormFengMian"), QStringLiteral("发送反馈意见"), {}, {}};
    // The about window is expected by class and caption only.
    table[QStringLiteral("MenuItemZORAzudAbout1")] = {{}, {}, QStringLiteral("workbook::TFormAbout"),
                                                      QStringLiteral("关于Tessaro"), {}, {}};

    // 导出Excel: the data sheets in an xlsx file, the parameter sheet not.
    table[QStringLiteral("ToolbarButton9711")] = {
        fresh,
        [this](Script &s) {
            // The export asks for the path, then names the file in native separators in its
            // message.
            s.saveFile(out + QStringLiteral("报表.xlsx"), QStringLiteral("输出到Excel文件"));
            s.message({ui::Button::Ok, QStringLiteral("文件已输出到：") + QDir::toNativeSeparators(out + QStringLiteral("报表.xlsx")),
                       kInfo, ui::Icon::Information, kOk});
        },
        {}, {}, {},
        [this]() {
            // The xlsx is opened as a zip, and its workbook part lists the sheets.
            office::ZipReader xlsx(out + QStringLiteral("报表.xlsx"));
            ASSERT_TRUE(xlsx.isOpen());
            const QString book = QString::fromUtf8(xlsx.read(QStringLiteral("xl/workbook.xml")));
            // The parameter sheet goes along hidden, as its tab is in the window.
            static const QRegularExpression entry(QStringLiteral("<sheet [^>]*/>"));
            static const QRegularExpression name(QStringLiteral("name=\"([^\"]+)\""));
            QStringList names;
            // Each <sheet .../> element gives its name and, when it carries state="hidden", a "
            // hidden" suffix; the joined list must read "参数 hidden,表一,表二,表三,表四,表五", in this order.
            for (auto it = entry.globalMatch(book); it.hasNext();) {
                const QString sheetEntry = it.next().captured(0);
                names << name.match(sheetEntry).captured(1)
                             + (sheetEntry.contains(QStringLiteral("state=\"hidden\"")) ? QStringLiteral(" hidden") : QString());
            }
            EXPECT_EQ(names.join(QLatin1Char(',')), (QStringList{QStringLiteral("参数 hidden")} + labels).join(QLatin1Char(',')));
        }};
    // Ctrl+Alt+E: the note of the current cell.
    table[QStringLiteral("AViewNote")] = {
        [this]() {
            fresh();
            // The sheet index comes first in this call, unlike the cell getters, where it comes
            // last.
            sheet.SetCellNote(1, col, row + 1, QStringLiteral("备注"));
        },
        {}, QStringLiteral("workbook::TFormNote"), QStringLiteral("查看备注内容"),
        [](QWidget *w) {
            // The note window's text field must show exactly the note written to the current cell.
            EXPECT_EQ(w->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText(), QStringLiteral("备注"));
        },
        {}};
}

// Walks every shown command of the menus and the toolbar: a disabled one
// must stay so, any other is run against its entry in the table.
void MenuWalk::runEachCommand()
{
    // Toolbar buttons run their menu command.
    const QHash<QString, QString> sameAs{
        {QStringLiteral("ToolbarButton971"), QStringLiteral("NSave")},
        {QStringLiteral("ToolbarButton975"), QStringLiteral("ActDoRefresh")},
        {QStringLiteral("ToolbarButton977"), QStringLiteral("ActCheckCurPage")},
        {QStringLiteral("ToolbarButton978"), QStringLiteral("Button1")},
        {QStringLiteral("ToolbarButton979"), QStringLiteral("Button2")},
        {QStringLiteral("ToolbarButton9715"), QStringLiteral("ActCalFun")},
        {QStringLiteral("ToolbarButton9716"), QStringLiteral("ActDoSum")},
        {QStringLiteral("ToolbarButton9712"), QStringLiteral("ActExport")},
        {QStringLiteral("ToolbarButton9713"), QStringLiteral("ActImport")},
        {QStringLiteral("ToolbarButton973"), QStringLiteral("N9")},
        {QStringLiteral("ToolbarButton974"), QStringLiteral("N10")},
    };
    // Kept disabled: 自动生成 by the window description, the exports without
    // their library; 退出 is run last.
    const QStringList disabled{QStringLiteral("N54"), QStringLiteral("ToolbarButton972"), QStringLiteral("NTranToStat"),
                               QStringLiteral("NTranToRC")};
    // Both quit commands are skipped here and run by checkQuit, because either closes the window.
    const QStringList quit{QStringLiteral("N23"), QStringLiteral("TbnQuit")};

    QList<QAction *> actions;
    // Hidden top menus are skipped, and the NStatDir menu is left out entirely.
    for (QAction *top : window.menuBar()->actions())
        if (top->menu() && top->isVisible() && top->menu() != window.NStatDir)
            collect(top->menu(), actions);
    // Toolbar buttons come after the menus; those in sameAs run the menu command's entry a second
    // time.
    actions << window.mainToolBar()->actions();
    // The note viewer sits in no menu or toolbar, so it is added by name.
    actions << action("AViewNote");
    QSet<QString> covered;
    for (QAction *command : std::as_const(actions)) {
        // The same key the table uses: object name, or text when the object name is empty.
        const QString key = command->objectName().isEmpty() ? command->text() : command->objectName();
        const std::string name = (key + QLatin1Char(' ') + command->text()).toStdString();
        // Separators, hidden commands and the quit commands are passed over without any check.
        if (command->isSeparator() || !command->isVisible() || quit.contains(key))
            continue;
        // Listed commands must be disabled and are not run.
        if (disabled.contains(key)) {
            EXPECT_FALSE(command->isEnabled()) << name;
            continue;
        }
        EXPECT_TRUE(command->isEnabled()) << name;
        // sameAs maps a toolbar button to its menu entry; any other key maps to itself.
        const auto found = table.constFind(sameAs.value(key, key));
        if (found == table.constEnd()) {
            // A non-fatal failure, so the walk goes on to the remaining commands.
            ADD_FAILURE() << name << " has no expected result";
            continue;
        }
        // Adds the command's key and text to every failure reported inside runOne.
        SCOPED_TRACE(name);
        runOne(command, *found);
        // The table key is recorded, not the toolbar name, so one entry counts as met by either.
        covered << sameAs.value(key, key);
        // Stops the walk, since later entries rely on state left by earlier ones.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Every entry of the table was met on a menu or the toolbar.
    QStringList unused;
    // Every table entry must have been run at least once; the keys never reached are listed on
    // failure.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (!covered.contains(it.key()))
            unused << it.key();
    EXPECT_TRUE(unused.isEmpty()) << unused.join(QLatin1Char(' ')).toStdString();
}

// Runs one command as its entry says and checks what it produced: the
// window it opened, the messages it showed and what its check finds.
void MenuWalk::runOne(QAction *command, const Expected &e)
{
    // prepare runs before any prompt is queued, so prompts raised by preparation (as
    // failedCheck's) are not scripted.
    if (e.prepare)
        e.prepare();
    // A fatal failure in prepare, even from inside a lambda, is visible here and the command is
    // not run.
    if (::testing::Test::HasFatalFailure())
        return;
    // Taken after prepare, so only calls made by the command itself are compared below.
    const qsizetype callsBefore = prompter.calls().size();
    Script script(prompter);
    // Expectations are queued before the trigger, because the command consumes them while it runs.
    if (e.prompts)
        e.prompts(script);
    // The count, first class and first title returned are compared below with the entry's window
    // and caption.
    const ModalsSeen seen = runCommand([command]() { command->trigger(); }, e.inModal);
    EXPECT_FALSE(seen.timedOut);
    // An empty window means the command must open no modal at all; the first class opened is
    // printed on failure.
    if (e.window.isEmpty()) {
        EXPECT_EQ(seen.count, 0) << "opened " << seen.firstClass.toStdString();
    } else {
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.firstClass.toStdString(), e.window.toStdString());
        EXPECT_EQ(seen.firstTitle.toStdString(), e.caption.toStdString());
    }
    // Every queued expectation must have been consumed by the command.
    EXPECT_TRUE(prompter.verifyAllUsed());
    QList<Box> shown;
    // Only message calls are kept; file and shell calls are checked through verifyAllUsed and the
    // entry's check.
    for (qsizetype i = callsBefore; i < prompter.calls().size(); ++i) {
        const ui::ScriptedPrompter::Call &c = prompter.calls().at(i);
        if (c.kind == ui::ScriptedPrompter::Kind::Message)
            shown << Box{ui::Button::NoButton, c.text, c.caption, c.icon, c.buttons};
    }
    EXPECT_EQ(shown.size(), script.boxes.size());
    // Compares up to the shorter list, so a count mismatch still shows which messages differ.
    for (qsizetype i = 0; i < qMin(shown.size(), script.boxes.size()); ++i) {
        EXPECT_EQ(shown[i].text.toStdString(), script.boxes[i].text.toStdString());
        EXPECT_EQ(shown[i].caption.toStdString(), script.boxes[i].caption.toStdString()) << shown[i].text.toStdString();
        EXPECT_EQ(shown[i].icon, script.boxes[i].icon) << shown[i].text.toStdString();
        EXPECT_EQ(shown[i].buttons, script.boxes[i].buttons) << shown[i].text.toStdString();
    }
    // The check may still read prompter.calls(), which the clear below empties.
    if (e.check)
        e.check();
    prompter.clear();
    // Leftover visible top-level windows are hidden, so the next command starts with only the main
    // window shown.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top != &window && top->isVisible() && top->isWindow())
            top->hide();
}

// 退出 with unsaved figures asks first: Cancel keeps the window, No
// closes it without saving.
void MenuWalk::checkQuit()
{
    fresh();
    // Marked modified, so both quit commands must ask before closing.
    sheet.SetModified(true);
    const Box ask{ui::Button::Cancel, QStringLiteral("数据被修改后还没有进行保存。\r\n是否在退出之前进行保存？"), kInfo,
                  ui::Icon::Question, ui::Button::Yes | ui::Button::No | ui::Button::Cancel};
    // Cancel to the menu quit keeps the window open.
    prompter.expectMessage(ui::Button::Cancel, ask.text);
    action("N23")->trigger();
    EXPECT_TRUE(window.isVisible());
    // No to the toolbar quit closes it without saving.
    prompter.expectMessage(ui::Button::No, ask.text);
    action("TbnQuit")->trigger();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(prompter.verifyAllUsed());
    // Exactly two calls, one per quit command, each with the same caption, icon and three buttons.
    ASSERT_EQ(prompter.calls().size(), 2);
    for (const auto &c : prompter.calls()) {
        EXPECT_EQ(c.caption, ask.caption);
        EXPECT_EQ(c.icon, ask.icon);
        EXPECT_EQ(c.buttons, ask.buttons);
    }
}

} // namespace

// Every command of the main window's menus and toolbar, run on the demo
// installation and checked by what it must produce: the window it opens
// (class and caption), the messages it shows (text, caption, icon,
// buttons), the file it writes and what that holds, or what changes in the
// sheet, the window or the database.  A shown and enabled command missing
// from the table fails the test, as does any dialog nobody expected.
TEST_F(DemoWindowTest, EveryMenuCommandGivesItsResult)
{
    // The window must be running before the walk binds to it.
    start();
    MenuWalk walk(*window, prompter, dir.path());
    // Fatal failures in setUp stop the test, since every entry depends on what it fills.
    ASSERT_NO_FATAL_FAILURE(walk.setUp());
    // Entries are only added here; nothing runs until runEachCommand.
    walk.addFileCommands();
    walk.addEditCommands();
    walk.addUnitCommands();
    walk.addDataCommands();
    walk.addCheckCommands();
    walk.addErrorListCommands();
    walk.addGatherCommands();
    walk.addTransferCommands();
    walk.addOtherCommands();
    // A fatal failure in any command stops the test before checkQuit.
    ASSERT_NO_FATAL_FAILURE(walk.runEachCommand());
    // Last, because it closes the main window.
    walk.checkQuit();
}

// 当前表, 所有表, 所有单位: the rows stay with zeros, other years and other
// units as the command says, and the data areas on screen are emptied.
TEST_F(DemoWindowTest, DeletingDataZeroesTheYearAndKeepsTheRows)
{
    start();
    ado::Connection &db = window->ADOConnection;
    // Every 2024 row in both tables is copied once more.
    for (const char *table : {"T001", "T002"})
        db.execute(QStringLiteral("insert into %1 select * from %1 where stattime = '2024'").arg(QString::fromLatin1(table))
                       .replace(QStringLiteral("select *"), QStringLiteral("select *")));
    // Up to half the table's row count, newest SQLite rowids first, is moved to 2023, so
    // other-year rows exist that no deletion may touch.
    db.execute(QStringLiteral("update T001 set stattime = '2023' where rowid in (select rowid from T001 where stattime = '2024' "
                              "order by rowid desc limit (select count(*) / 2 from T001))"));
    db.execute(QStringLiteral("update T002 set stattime = '2023' where rowid in (select rowid from T002 where stattime = '2024' "
                              "order by rowid desc limit (select count(*) / 2 from T002))"));
    // The row count of unit 3 in 2024, which every deletion must keep.
    const int rows3 = rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'"));
    const double other2023 = valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2023'"));
    // Both tables must hold something for unit 3 to delete.
    ASSERT_GT(rows3, 0);
    ASSERT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    sheet.SetCurSheet(1);
    const DataArea a = GetSheetDataArea(sheet, 1);

    // Answered No: the figures must stay.
    prompter.expectMessage(ui::Button::No, QStringLiteral("将要删除当前单位当前表中的所有数据，确定吗？"));
    action("N57")->trigger();
    EXPECT_GT(valueSum(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除当前单位当前表中的所有数据"));
    action("N57")->trigger();
    // Yes to the current sheet zeroes unit 3's T001 values but keeps every row, leaves T002 alone
    // and empties the first data cell on screen.
    EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_EQ(rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), rows3);
    EXPECT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_TRUE(sheet.GetCellText(a.colOffset + 1, a.rowOffset + 1, 1).isEmpty());

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除当前单位所有表中的所有数据"));
    // All sheets of the current unit: unit 3's T002 is zeroed too, while unit 4's T002 keeps its
    // figures.
    action("N58")->trigger();
    EXPECT_EQ(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 4 and stattime = '2024'")), 0);

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除所有单位所有表中的所有数据"));
    // All units: T002 is zeroed for all of 2024, the 2023 figures stay as they were, and unit 3's
    // rows are still there.
    action("N59")->trigger();
    EXPECT_EQ(valueSum(db, QStringLiteral("T002"), QStringLiteral("stattime = '2024'")), 0);
    EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2023'")), other2023);
    EXPECT_EQ(rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), rows3);
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The modified flag is cleared, so no save question follows at the end of the test.
    sheet.SetModified(false);
}

// The cover gets the year in its [year] cover cell; the feedback form opened
// before any cover is left as stored, after one it gets the cell too.
TEST_F(DemoWindowTest, CoverAndFeedbackFormCarryTheYear)
{
    // The cover file is copied into the test directory as the feedback form, and the setting names
    // it.
    ASSERT_TRUE(QFile::copy(setFile(QStringLiteral("Cover.cel")), dir.path() + QStringLiteral("/反馈表.cel")));
    GlobalSettings().writeString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"), QStringLiteral("反馈表.cel"));
    // The year cell: row 2, column 1 of the cover.
    ini::IniFile(setFile(QStringLiteral("Config.ini"))).writeString(QStringLiteral("year"), QStringLiteral("cover"),
                                                                    QStringLiteral(" 2,1 "));
    // The cover's own year cell before any program run, taken from sheet 0 at column 1, row 2; the
    // getter takes column first, while the ini value "2,1" gives row first.
    QString stored;
    {
        TCell5 control;
        TCellSheet cover(&control);
        // The cover is opened with the workbook password, or without one if that fails.
        ASSERT_TRUE(cover.OpenFile(setFile(QStringLiteral("Cover.cel")), WorkbookPassword())
                    || cover.OpenFile(setFile(QStringLiteral("Cover.cel")), QString()));
        stored = cover.GetCellText(1, 2, 0);
        // The stored text must differ from 2024, so the checks below can tell whether the year was
        // written.
        ASSERT_NE(stored, QStringLiteral("2024"));
    }
    start();
    QString yearCell;
    bool grid = true;
    // Saves the year cell and whether grid lines show, then saves a picture of the window.
    auto inspect = [&](QDialog *d) {
        auto *cover = qobject_cast<TFormFengMian *>(d);
        ASSERT_NE(cover, nullptr);
        yearCell = cover->sheet().GetCellText(1, 2, 0);
        grid = cover->sheet().IsGridLineVisible(cover->sheet().GetCurSheet()) != 0;
        cover->grab().save(testsupport::artefactDir() + QStringLiteral("/cover-") + cover->windowTitle() + QStringLiteral(".png"));
    };
    bool seen = false;
    // Without a feedback form the empty sheet's tab says what it is for.
    GlobalSettings().writeString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"), QString());
    seen = runDialog([&]() { action("N52")->trigger(); }, [&](QDialog *d) {
        auto *feedback = qobject_cast<TFormFengMian *>(d);
        ASSERT_NE(feedback, nullptr);
        EXPECT_EQ(feedback->sheet().GetSheetLabel(0), QStringLiteral("反馈意见"));
        feedback->grab().save(testsupport::artefactDir() + QStringLiteral("/feedback-empty.png"));
    }) == 1;
    ASSERT_TRUE(seen);
    // The feedback form is named again for the rest of the test.
    GlobalSettings().writeString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"), QStringLiteral("反馈表.cel"));

    // Opened before any cover, the feedback form keeps its stored text.
    seen = runDialog([&]() { action("N52")->trigger(); }, inspect) == 1;
    ASSERT_TRUE(seen);
    EXPECT_EQ(yearCell, stored);
    // The cover gets 2024 in its year cell and shows no grid lines.
    seen = runDialog([&]() { action("N45")->trigger(); }, inspect) == 1;
    ASSERT_TRUE(seen);
    EXPECT_EQ(yearCell, QStringLiteral("2024"));
    EXPECT_FALSE(grid);
    // Opened after the cover, the feedback form gets 2024 as well.
    EXPECT_EQ(runDialog([&]() { action("N52")->trigger(); }, inspect), 1);
    EXPECT_EQ(yearCell, QStringLiteral("2024"));

    int row = 0, col = 0;
    // The parser gives row, then column; "3,5" yields row 3 and column 5.
    EXPECT_TRUE(ParseCoverCell(QStringLiteral("3,5"), &row, &col));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 5);
    // An empty text, a lone number, a non-number or a missing half are all refused.
    for (const char *bad : {"", "3", "a,5", "3,", ",5"})
        EXPECT_FALSE(ParseCoverCell(QString::fromLatin1(bad), &row, &col)) << bad;
}

// A report statement with placeholders in lower case, shown in its template;
// one without a template does nothing; one that writes is refused.
TEST_F(DemoWindowTest, ReportMenuRunsTheStatementsOfReportOutput)
{
    const QString out = dir.path() + QStringLiteral("/报表输出/");
    QDir().mkpath(out);
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(out + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // Placeholders appear as #dw#, #Dw# and #nf#; for unit 2 the statement lists unit 2 and its
    // children, each with the year.
    write(QStringLiteral("下级单位.sql"),
          QStringLiteral("select objid, rtrim(objjc), '#nf#' from a01 where objid = #dw# or parentid = #Dw# order by objid").toUtf8());
    write(QStringLiteral("无模板.sql"), "select 1");
    // An upper-case extension is still listed; the statement deletes and must be refused.
    write(QStringLiteral("改数据.SQL"), "delete from a01 where objid = #DW#");
    // The statement first tries to change connection settings, then deletes.
    write(QStringLiteral("改设置.sql"),
          "pragma query_only=off; PRAGMA journal_mode=off; PRAGMA synchronous=0; delete from a01 where objid = #DW#");
    // A recursive statement that never ends, to be stopped by the wait window's button.
    write(QStringLiteral("无尽.sql"), "with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
    {
        TCell5 control;
        TCellSheet templ(&control);
        // One small template with 编号 in column 1, row 1, saved under four of the five statement
        // names; 无模板 has none.
        templ.SetColCount(0, 4);
        templ.SetRowCount(0, 3);
        templ.SetCellText(1, 1, 0, QStringLiteral("编号"), true, true);
        templ.SaveFile(out + QStringLiteral("下级单位.cel"), 0);
        templ.SaveFile(out + QStringLiteral("改数据.cel"), 0);
        templ.SaveFile(out + QStringLiteral("改设置.cel"), 0);
        templ.SaveFile(out + QStringLiteral("无尽.cel"), 0);
    }
    start();
    ASSERT_TRUE(window->NReport->menuAction()->isVisible());
    QStringList captions;
    for (QAction *a : window->NReport->actions())
        captions << a->text();
    // All five statements appear as items, one per file.
    EXPECT_EQ(captions.size(), 5);
    EXPECT_TRUE(captions.contains(QStringLiteral("下级单位")));
    auto item = [&](const QString &caption) {
        for (QAction *a : window->NReport->actions())
            if (a->text() == caption)
                return a;
        // A missing caption gives null, which the trigger calls below would dereference.
        return static_cast<QAction *>(nullptr);
    };

    ASSERT_TRUE(window->SelectUnit(2));
    QStringList shown;
    bool seen = false;
    seen = runDialog([&]() { item(QStringLiteral("下级单位"))->trigger(); }, [&](QDialog *d) {
        auto *report = qobject_cast<TFrmReport *>(d);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->sheet().GetCellText(1, 1, 0), QStringLiteral("编号"));
        // Row 1 holds the template header; rows 2 up to the count minus one give column 1 (objid)
        // and column 3 (year).
        for (int r = 2; r < report->sheet().GetRowCount(0); ++r)
            shown << report->sheet().GetCellText(1, r, 0) + QLatin1Char(' ') + report->sheet().GetCellText(3, r, 0);
        report->grab().save(testsupport::artefactDir() + QStringLiteral("/report-menu.png"));
    }) == 1;
    ASSERT_TRUE(seen);
    // Units 2, 3, 4 and 5, each with 2024 in place of #nf#.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("2 2024"), QStringLiteral("3 2024"), QStringLiteral("4 2024"),
                                  QStringLiteral("5 2024")}));

    // Without a template the item opens no window.
    seen = runDialog([&]() { item(QStringLiteral("无模板"))->trigger(); }, nullptr) == 1;
    EXPECT_FALSE(seen);

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("输出报表时发生错误，错误信息如下："));
    item(QStringLiteral("改数据"))->trigger();
    // The row of unit 2 must still be there after the refused delete.
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("select count(*) from a01 where objid = 2")).toInt(), 1);
    EXPECT_TRUE(prompter.verifyAllUsed());

    // Settings changed first do not let a statement write, nor stay on the
    // program's connection.
    const QVariant journal = window->ADOConnection.queryValue(QStringLiteral("PRAGMA journal_mode"));
    // Read before the statement, to prove its settings do not stay on the program's connection.
    const QVariant synchronous = window->ADOConnection.queryValue(QStringLiteral("PRAGMA synchronous"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("该语句会修改数据"));
    item(QStringLiteral("改设置"))->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The delete after the settings is refused as well.
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("select count(*) from a01 where objid = 2")).toInt(), 1);
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("PRAGMA journal_mode")), journal);
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("PRAGMA synchronous")), synchronous);

    // An endless statement: the wait window's button stops it.
    WaitWindowCancel cancel;
    // Cancelled is told as such, not as an error.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("输出报表已取消。"));
    // The cancel helper, created above, presses the wait window's button while the statement runs.
    item(QStringLiteral("无尽"))->trigger();
    EXPECT_TRUE(cancel.pressed);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().last().text, QStringLiteral("输出报表已取消。"));
    // The last call must be the cancellation message with the information icon, not an error.
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);
}

// The summary statement's rows go from [sum] 开始行/开始列 on; the sheet grows
// to hold every field and record.
TEST_F(DemoWindowTest, SummaryReportGrowsTheSheet)
{
    // Turns on the summary menu before the window starts.
    GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("汇总报表"), QStringLiteral("1"));
    {
        ini::IniFile config(setFile(QStringLiteral("Config.ini")));
        // Rows are written from sheet row 3 and column 2 on.
        config.writeString(QStringLiteral("sum"), QStringLiteral("开始行"), QStringLiteral("3"));
        config.writeString(QStringLiteral("sum"), QStringLiteral("开始列"), QStringLiteral("2"));
        QFile f(setFile(QStringLiteral("SumReportsOut.sql")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Two rows per unit (objid and objid + 100) of 23 fields each, ordered by the first.
        f.write("select objid, rtrim(forder), rtrim(objjc), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "
                "19, 20 from a01 union all select objid + 100, forder, objjc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, "
                "15, 16, 17, 18, 19, 20 from a01 order by 1");
    }
    start();
    ASSERT_TRUE(action("SumMenu")->isVisible());
    const int units = window->ADOConnection.queryValue(QStringLiteral("select count(*) from a01")).toInt();
    bool seen = false;
    int rows = 0, cols = 0;
    QString last, lastField;
    seen = runDialog([&]() { action("SumMenu")->trigger(); }, [&](QDialog *d) {
        auto *sum = qobject_cast<TfrmSumReportOut *>(d);
        ASSERT_NE(sum, nullptr);
        TCellSheet &s = sum->sheet();
        const int sh = s.GetCurSheet();
        rows = s.GetRowCount(sh);
        cols = s.GetColCount(sh);
        // With 5 units, rows 3 to 12 are filled; row 12, column 2 holds 105, and column 24 holds
        // the 23rd field, 20.
        last = s.GetCellText(2, 3 + 2 * units - 1, sh);
        lastField = s.GetCellText(2 + 22, 3 + 2 * units - 1, sh);
    }) == 1;
    ASSERT_TRUE(seen);
    // The sheet must have grown to at least the last row and column written.
    EXPECT_GE(rows, 3 + 2 * units);
    EXPECT_GE(cols, 2 + 23);
    EXPECT_EQ(last, QString::number(100 + units));
    EXPECT_EQ(lastField, QStringLiteral("20"));

    // A start past the sheet's last row is reported and the workbook shown
    // unfilled.
    ini::IniFile(setFile(QStringLiteral("Config.ini")))
        .writeString(QStringLiteral("sum"), QStringLiteral("开始行"), QStringLiteral("2147483647"));
    // A start row past the sheet's end is reported in the message.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("开始行=2147483647"));
    QString corner;
    seen = runDialog([&]() { action("SumMenu")->trigger(); }, [&](QDialog *d) {
        TCellSheet &s = qobject_cast<TfrmSumReportOut *>(d)->sheet();
        corner = s.GetCellText(2, 3, s.GetCurSheet());
    }) == 1;
    ASSERT_TRUE(seen);
    EXPECT_TRUE(prompter.verifyAllUsed());
    // The corner stays unfilled; it would hold 1 had the rows been written.
    EXPECT_NE(corner, QStringLiteral("1"));

    // An endless statement stopped by the wait window's button is told as
    // cancelled, and the window closes.
    {
        QFile f(setFile(QStringLiteral("SumReportsOut.sql")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
    }
    // The start row is put back, so the endless statement really runs.
    ini::IniFile(setFile(QStringLiteral("Config.ini")))
        .writeString(QStringLiteral("sum"), QStringLiteral("开始行"), QStringLiteral("3"));
    WaitWindowCancel cancel;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("输出报表已取消。"));
    // Called directly, as the window closes itself after the cancel.
    SumMenuClick(*window);
    // Stopped, so the timer cannot click a later wait window.
    cancel.timer.stop();
    EXPECT_TRUE(cancel.pressed);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);

    // Without its statement the window says so and closes.
    QFile::remove(setFile(QStringLiteral("SumReportsOut.sql")));
    // With the statement file removed, the window reports it and closes.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("配置文件没有找到。"));
    SumMenuClick(*window);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// Ctrl+Alt+E shows the note of the current cell, or an empty one.
TEST_F(DemoWindowTest, NoteViewerShowsTheCurrentCellsNote)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    sheet.SetCurSheet(1);
    const DataArea a = GetSheetDataArea(sheet, 1);
    // The sheet index comes first in this call.
    sheet.SetCellNote(1, a.colOffset + 1, a.rowOffset + 1, QStringLiteral("来源：人事处"));
    // The window is activated, so the key press can reach its shortcut.
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    // A dash, so an empty note read later differs from nothing read at all.
    QString memo = QStringLiteral("-");
    bool seen = false;
    auto read = [&](QDialog *d) { memo = d->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText(); };
    sheet.MoveToCell(a.colOffset + 1, a.rowOffset + 1);
    // The shortcut is tried by key press first.
    seen = runDialog([&]() { QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::AltModifier); }, read) == 1;
    if (!seen) {   // no keyboard focus on this platform: the action itself
        // Without keyboard focus the action is triggered instead.
        seen = runDialog([&]() { action("AViewNote")->trigger(); }, read) == 1;
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(memo, QStringLiteral("来源：人事处"));
    // The next cell has no note, so the window must show empty text.
    sheet.MoveToCell(a.colOffset + 2, a.rowOffset + 1);
    EXPECT_EQ(runDialog([&]() { action("AViewNote")->trigger(); }, read), 1);
    EXPECT_TRUE(memo.isEmpty());
    // The shortcut itself must stay Ctrl+Alt+E.
    EXPECT_EQ(action("AViewNote")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    sheet.SetModified(false);
}

// 查看当前单位信息 shows the unit read-only; 查找单位 marks the units found.
TEST_F(DemoWindowTest, UnitInformationAndSearch)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    bool seen = false;
    seen = runDialog([&]() { action("N7")->trigger(); }, [&](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), QStringLiteral("当前单位信息"));
        EXPECT_EQ(info->edtobjjc->text(), QStringLiteral("临江市教育局"));
        // The unit's ordering code as stored.
        EXPECT_EQ(info->edtForder->text(), QStringLiteral("001001001"));
        // Read-only but not disabled, so the text stays readable.
        EXPECT_TRUE(info->edtobjjc->isReadOnly());
        EXPECT_EQ(info->ComboBox1->currentText(), QStringLiteral("行政机关"));
        // Readable: the fields are not greyed out, and the name is shown whole.
        for (QLineEdit *e : info->findChildren<QLineEdit *>())
            EXPECT_TRUE(e->isEnabled()) << e->objectName().toStdString();
        EXPECT_TRUE(info->ComboBox1->isEnabled());
        // The field must be wider than its text plus 8 pixels, so the name shows whole.
        EXPECT_GE(info->edtobjjc->contentsRect().width(),
                  info->edtobjjc->fontMetrics().horizontalAdvance(info->edtobjjc->text()) + 8);
        EXPECT_GE(info->edtAddress->contentsRect().width(),
                  info->edtAddress->fontMetrics().horizontalAdvance(info->edtAddress->text()));
        info->grab().save(testsupport::artefactDir() + QStringLiteral("/unit-info.png"));
    }) == 1;
    ASSERT_TRUE(seen);

    // A unit name longer than the dialog's usual width is shown whole too.
    window->ADOConnection.execute(QStringLiteral("update a01 set objjc = ? where objid = 3"),
                                  {QStringLiteral("临江市教育局直属第一实验中学附属小学及幼儿园联合工会委员会")});
    // The tree is read again after the name changes in the database.
    window->OpenQueryTree();
    seen = runDialog([&]() { action("N7")->trigger(); }, [&](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_GE(info->edtobjjc->contentsRect().width(),
                  info->edtobjjc->fontMetrics().horizontalAdvance(info->edtobjjc->text()));
        // The window must lie at least partly within the screen's free area.
        EXPECT_TRUE(info->frameGeometry().intersects(info->screen()->availableGeometry()));
        info->grab().save(testsupport::artefactDir() + QStringLiteral("/unit-info-long-name.png"));
    }) == 1;
    ASSERT_TRUE(seen);

    // Re-reading the unit tree keeps the unit panel's width.
    const int panel = window->PanelLeft->width();
    // Three reloads with a short wait each, so a width change after layout would be seen.
    for (int i = 0; i < 3; ++i) {
        window->OpenQueryTree();
        QTest::qWait(10);
        EXPECT_EQ(window->PanelLeft->width(), panel);
    }

    EXPECT_EQ(runDialog([&]() { action("N32")->trigger(); }, [&](QDialog *d) {
        // Searching for 局 and accepting must mark six units.
        d->findChild<QLineEdit *>(QStringLiteral("edtobjjc"))->setText(QStringLiteral("局"));
        d->accept();
    }), 1);
    QStringList marked;
    for (QTreeWidgetItemIterator it(window->DBTreeViewUnit); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            marked << (*it)->text(0);
    EXPECT_EQ(marked.size(), 6) << marked.join(QLatin1Char(',')).toStdString();
    // Marking must not change the current unit.
    EXPECT_EQ(window->CurrentObjid(), 3);
    EXPECT_EQ(window->PanelLeft->width(), panel);   // 查找单位 keeps it too
}

// A unit removed in 维护单位信息 while the main window holds unsaved figures
// of it: the figures are dropped with the unit; no row is stored for a unit
// that is no longer in A01, and nobody is asked to save them.
TEST_F(DemoWindowTest, UnsavedFiguresOfARemovedUnitAreDropped)
{
    start();
    ado::Connection &db = window->ADOConnection;
    // The largest objid that is no unit's parent, so removing it leaves no children behind.
    const int leaf = db.queryValue(QStringLiteral("select max(objid) from a01 where objid not in "
                                                  "(select parentid from a01)"))
                         .toInt();
    ASSERT_GT(leaf, 1);
    ASSERT_TRUE(window->SelectUnit(leaf));
    TCellSheet &sheet = window->sheet();
    const DataArea a = GetSheetDataArea(sheet, 1);
    sheet.SetCurSheet(1);
    // An unsaved figure of the unit about to be removed.
    sheet.SetCellDouble(a.colOffset + 1, a.rowOffset + 1, 1, 4321, false);
    sheet.SetModified(true);

    bool seen = false;
    seen = runDialog([&]() { action("N36")->trigger(); }, [&](QDialog *d) {
        auto *units = qobject_cast<TFormUnitSystem *>(d);
        ASSERT_NE(units, nullptr);
        ASSERT_TRUE(units->SelectUnit(leaf));
        // Queued inside the dialog, because the delete raises its message while the dialog is
        // open.
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
        units->DeleteSelectedUnit();
        // Saves and leaves, after which the dialog must be hidden.
        units->Button2->click();   // 保存退出
        EXPECT_FALSE(units->isVisible());
    }) == 1;
    ASSERT_TRUE(seen);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from a01 where objid = ?"), {leaf}).toInt(), 0);
    // The main window must move off the removed unit.
    EXPECT_NE(window->CurrentObjid(), leaf);
    // Sheet 0 is skipped; DataTableName(i) names the table of sheet i, and none may hold rows of
    // the removed unit.
    for (int i = 1; i < sheet.GetSheetCount(); ++i)
        EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from %1 where statunit = ?").arg(DataTableName(i)),
                                {leaf})
                      .toInt(),
                  0)
            << i;
    // Switching units afterwards asks nothing either.
    ASSERT_TRUE(window->SelectUnit(1));
    // Switching units raised no question the prompter was not told to expect.
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// 帮助: help pages in Chinese that all exist and name the product as the
// rest of the program does; 关于 shows the version; without a browser or
// desktop program F1, 主页, 联机支持 and 输出到文本文件 say so and name the file.
TEST_F(DemoWindowTest, HelpPagesAboutAndOpeningWithoutABrowser)
{
    const QString help = QFileInfo(HelpIndexFile()).absolutePath();
    const QStringList pages = QDir(help).entryList({QStringLiteral("*.html")}, QDir::Files);
    EXPECT_GE(pages.size(), 6);
    static const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+)\""));
    for (const QString &page : pages) {
        QFile f(QDir(help).filePath(page));
        // Each page must name the product in its title and declare zh-CN.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("<title>Tessaro 帮助"))) << page.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("lang=\"zh-CN\""))) << page.toStdString();
        for (auto it = link.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            EXPECT_TRUE(QFileInfo::exists(QDir(help).filePath(target))) << page.toStdString() << " -> " << target.toStdString();
        }
    }
    // The main road, unit maintenance, printing, exports and the report menu.
    QStringList all;
    for (const QString &page : pages) {
        QFile f(QDir(help).filePath(page));
        f.open(QIODevice::ReadOnly);
        all << QString::fromUtf8(f.readAll());
    }
    // Every topic must appear somewhere across all pages.
    for (const char *topic : {"录入", "保存", "计算", "校核", "汇总", "上报", "接收", "维护单位信息", "PDF",
                              "导出Excel", "报表输出"})
        EXPECT_TRUE(all.join(QString()).contains(QString::fromUtf8(topic))) << topic;

    // Built directly, without the main window running.
    TFormAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于Tessaro"));
    // The version label must contain "版本" and a dotted number, such as 版本 3.2.
    EXPECT_TRUE(about.LabelVersion->text().contains(QRegularExpression(QStringLiteral("版本 \\d+\\.\\d+"))))
        << about.LabelVersion->text().toStdString();
    about.show();
    about.grab().save(testsupport::artefactDir() + QStringLiteral("/about.png"));
    about.hide();

    start();
    const QString native = QDir::toNativeSeparators(HelpIndexFile());
    // The target each command must name when no program can open it.
    const struct { const char *action; QString named; } commands[] = {
        {"MenuItemZORAzudverHelp1", native},
        {"N66", native},
        {"N46", QDir::toNativeSeparators(QFileInfo(help + QStringLiteral("/support.html")).absoluteFilePath())},
    };
    for (const auto &c : commands) {
        // The shell open fails, so the command must show a message ending with that target.
        prompter.expectShellOpen(false);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("没有找到可以打开它的浏览器或桌面程序"));
        action(c.action)->trigger();
        ASSERT_TRUE(prompter.verifyAllUsed()) << c.action;
        EXPECT_TRUE(prompter.calls().last().text.endsWith(c.named))
            << c.action << ": " << prompter.calls().last().text.toStdString();
    }
    // F1 opens the help index.
    EXPECT_EQ(action("MenuItemZORAzudverHelp1")->shortcut(), QKeySequence(QStringLiteral("F1")));

    // 输出到文本文件 of the error list.
    window->WCheckError->addLine(QStringLiteral("表1：错误"));
    // The error list's text export also names the file when it cannot be opened, and the file is
    // still written.
    prompter.expectShellOpen(false);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("ErrorList.txt"));
    window->WCheckError->N34->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/ErrorList.txt")));
}

// 关于: the caption of TranConfig.ini when it is not blank.  The export
// library is loaded for each call only.
TEST_F(DemoWindowTest, AboutCaptionAndTheExportLibraryBetweenCalls)
{
    const QString config = dir.path() + QStringLiteral("/System/KVQBTran/TranConfig.ini");
    QDir().mkpath(QFileInfo(config).absolutePath());
    auto writeCaption = [&](const QByteArray &caption) {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The ini is written with CRLF line ends and the caption as given.
        f.write("[SystemConfig]\r\nShow=1\r\n关于标题=" + caption + "\r\n");
    };
    // A blank caption falls back to the default title.
    writeCaption("   ");
    EXPECT_EQ(TFormAbout().windowTitle(), QStringLiteral("关于Tessaro"));
    // A leading space is trimmed from the caption.
    writeCaption(" 关于本系统");
    EXPECT_EQ(TFormAbout().windowTitle(), QStringLiteral("关于本系统"));

    // Reads the process's mapped files, so this check works only on Linux.
    auto loaded = []() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libUlmark.so");
    };
    ASSERT_TRUE(QFile::exists(dir.path() + QStringLiteral("/libUlmark.so")));
    // The library must not be loaded before the queries, nor remain loaded after them.
    EXPECT_FALSE(loaded());
    EXPECT_TRUE(UlmarkHasExport("ExportToKOLANSport"));
    EXPECT_FALSE(UlmarkHasExport("ExportToRVN2005"));
    EXPECT_FALSE(loaded());
}

// 生成文档 stays hidden but its items fill the set's templates; a sub-unit
// added to the current unit gets the root's row numbers.
TEST_F(DemoWindowTest, DocumentMenuAndNewSubUnit)
{
    QDir().mkpath(setFile(QStringLiteral("doc")));
    // A minimal docx with one empty bookmark NF for the value to fill.
    office::writeZip(setFile(QStringLiteral("doc/说明.docx")),
                     {{QStringLiteral("word/document.xml"),
                       QByteArray(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
                                  R"(<w:p><w:bookmarkStart w:id="0" w:name="NF"/><w:bookmarkEnd w:id="0"/></w:p></w:body></w:document>)")}});
    start();
    // A document row: template file, bookmark, an empty field and the statement whose value fills
    // the bookmark.
    window->ADOConnection.execute(QStringLiteral("insert into A05 (X001, X002, X003, X004) values ('说明.docx', 'nf', '', "
                                                 "'select max(stattime) from T001')"));
    // The menu stays hidden but still holds this one item.
    EXPECT_FALSE(window->menuDoc->menuAction()->isVisible());
    ASSERT_EQ(window->menuDoc->actions().size(), 1);
    // Matched against a target containing .docx; the path actually opened is taken from the last
    // call.
    prompter.expectShellOpen(true, QStringLiteral(".docx"));
    window->menuDoc->actions().first()->trigger();
    ASSERT_TRUE(prompter.verifyAllUsed());
    const QString out = prompter.calls().last().text;
    // The document opened must contain the year the statement returned.
    EXPECT_TRUE(office::DocxDocument(out).text().contains(QStringLiteral("2024")));
    QFile::remove(out);

    // A statement stopped with the wait window's button is told as
    // cancelled, not as an error, and no document is opened for it.
    window->ADOConnection.execute(QStringLiteral("update A05 set X004 = 'with recursive n(x) as (select 1 union all "
                                                 "select x + 1 from n) select count(*) from n' where X001 = '说明.docx'"));
    // Stops the endless statement while the document is being built.
    WaitWindowCancel cancel;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("生成文档已取消。"));
    window->menuDoc->actions().first()->trigger();
    cancel.timer.stop();
    EXPECT_TRUE(cancel.pressed);
    ASSERT_TRUE(prompter.verifyAllUsed());
    // The last call must be the cancellation message with the information icon.
    EXPECT_EQ(prompter.calls().last().text, QStringLiteral("生成文档已取消。"));
    EXPECT_EQ(prompter.calls().last().icon, ui::Icon::Information);

    ASSERT_TRUE(window->SelectUnit(3));
    bool seen = false;
    // A sub-unit of unit 3 is added with its name and ordering code.
    seen = runDialog([&]() { action("ActNewSubStat")->trigger(); }, [](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), QStringLiteral("新增下级单位"));
        info->edtobjjc->setText(QStringLiteral("教育局信息中心"));
        info->edtForder->setText(QStringLiteral("0010"));
        info->btnOK->click();
    }) == 1;
    ASSERT_TRUE(seen);
    ado::Connection &db = window->ADOConnection;
    const int id = db.queryValue(QStringLiteral("select objid from a01 where rtrim(objjc) = '教育局信息中心'")).toInt();
    ASSERT_GT(id, 0);
    // The new unit's parent must be unit 3.
    EXPECT_EQ(db.queryValue(QStringLiteral("select parentid from a01 where objid = ?"), {id}).toInt(), 3);
    // The new unit gets as many 2024 rows in T001 as unit 1 has.
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T001 where statunit = ? and stattime = '2024'"), {id}).toInt(),
              db.queryValue(QStringLiteral("select count(*) from T001 where statunit = 1 and stattime = '2024'")).toInt());
    // The new unit must appear in the unit tree.
    EXPECT_NE(window->DBTreeViewUnit->findItems(QStringLiteral("教育局信息中心"), Qt::MatchContains | Qt::MatchRecursive).size(), 0);
}
