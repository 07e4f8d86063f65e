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
#include <QCryptographicHash>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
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

void collect(QMenu *menu, QList<QAction *> &out)
{
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            continue;
        if (a->menu())
            collect(a->menu(), out);
        else
            out << a;
    }
}

// What a command can change that a user sees.
QByteArray fingerprint(TFormMain &w)
{
    TCellSheet &s = w.sheet();
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    s.GetSelectRange(c1, r1, c2, r2);
    QVariant image;
    s.SaveToVariant(image);
    QByteArray state = image.toByteArray();
    state += QStringLiteral("|%1,%2,%3,%4|%5|%6|%7|%8")
                 .arg(c1).arg(r1).arg(c2).arg(r2)
                 .arg(s.GetCurSheet())
                 .arg(w.statusText())
                 .arg(w.Cell->ToolBarVisible())
                 .arg(QApplication::clipboard()->text())
                 .toUtf8();
    const QRect copied = cell::Clipboard::instance().sourceRange();
    state += QStringLiteral("|%1,%2,%3,%4").arg(copied.left()).arg(copied.top()).arg(copied.right()).arg(copied.bottom()).toUtf8();
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            state += top->metaObject()->className();
    if (w.WCheckError->isVisible())
        state += "TWCheckError";
    return QCryptographicHash::hash(state, QCryptographicHash::Sha1);
}

} // namespace

// Every menu item and toolbar button of the main window does something
// (a dialog, a message, a change of the workbook, the window or the
// clipboard, a reload) and raises nothing.
TEST_F(DemoWindowTest, EveryMenuItemAndToolbarButtonDoesSomething)
{
    prompter.setFailureHandler([](const QString &) {});   // every dialog answered Cancel/No
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    window->grab().save(testsupport::artefactDir() + QStringLiteral("/main-window-toolbar.png"));
    // Something to undo, a cell with a note, a selection to copy.
    TCellSheet &sheet = window->sheet();
    const DataArea a = GetSheetDataArea(sheet, 1);
    sheet.SetCurSheet(1);
    sheet.SetCellDouble(a.colOffset + 1, a.rowOffset + 1, 1, 7, false);
    sheet.SetCellNote(1, a.colOffset + 1, a.rowOffset + 1, QStringLiteral("备注"));
    sheet.MoveToCell(a.colOffset + 1, a.rowOffset + 1);

    // Commands the window keeps disabled or hidden, and the ones tested apart.
    const QStringList exempt{
        QStringLiteral("N54"), QStringLiteral("ToolbarButton972"),   // 自动生成: disabled by the description
        QStringLiteral("NTranToStat"), QStringLiteral("NTranToRC"), // export library: disabled without it
        QStringLiteral("N23"), QStringLiteral("TbnQuit"),           // 退出: closes the window, last below
    };
    // States in which a command has something to do.
    const int col = a.colOffset + 1;
    const int row = a.rowOffset + 1;
    const QHash<QString, std::function<void()>> prepare{
        {QStringLiteral("copyAction"), [&]() { sheet.SelectRange(col, row, col, row); }},
        {QStringLiteral("pasteAction"), [&]() {
             sheet.MoveToCell(col + 1, row + 1);
             sheet.SelectRange(col + 1, row + 1, col + 1, row + 1);
         }},
        {QStringLiteral("清除当前表错误标识"), [&]() {
             sheet.SetCurSheet(1);
             sheet.SetCellBackColor(col, row, 1, sheet.GetColorIndex(window->Colours.ErrorBackColor));
         }},
        {QStringLiteral("N01"), [&]() { HideZeroCells(sheet, 0); }},
        // An error listed by the in-table check, to be marked.
        {QStringLiteral("标识所有错误"), [&]() {
             sheet.SetCurSheet(1);
             sheet.SetCellDouble(a.colOffset + 2, a.rowOffset + 2, 1, 100000, true);
             action("Button1")->trigger();
         }},
    };
    QList<QAction *> actions;
    for (QAction *top : window->menuBar()->actions())
        if (top->menu() && top->isVisible() && top->menu() != window->NStatDir)
            collect(top->menu(), actions);
    actions << window->mainToolBar()->actions();
    actions << action("AViewNote");
    int walked = 0;
    for (QAction *command : std::as_const(actions)) {
        QAction *a = command;
        if (a->isSeparator() || !a->isVisible() || exempt.contains(a->objectName()))
            continue;
        ASSERT_TRUE(a->isEnabled()) << a->objectName().toStdString() << " " << a->text().toStdString();
        const QString name = a->objectName() + QLatin1Char(' ') + a->text();
        const QString key = a->objectName().isEmpty() ? a->text() : a->objectName();
        if (prepare.contains(key))
            prepare.value(key)();
        const QByteArray before = fingerprint(*window);
        const qsizetype calls = prompter.calls().size();
        int loads = 0;
        const auto loaded = QObject::connect(window.get(), &TFormMain::unitLoaded, [&loads]() { ++loads; });
        bool modal = false;
        QPointer<QTimer> waiting = onNextModal(nullptr, &modal, 60000);
        try {
            a->trigger();
        } catch (const std::exception &e) {
            ADD_FAILURE() << name.toStdString() << " raised " << e.what();
        }
        QTest::qWait(30);
        delete waiting.data();
        QObject::disconnect(loaded);
        const bool didSomething = modal || loads > 0 || prompter.calls().size() > calls || fingerprint(*window) != before;
        EXPECT_TRUE(didSomething) << name.toStdString() << " did nothing";
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != window.get() && top->isVisible() && top->isWindow())
                top->hide();
        window->WCheckError->hide();
        ++walked;
    }
    EXPECT_GT(walked, 40);

    window->sheet().SetModified(false);
    action("TbnQuit")->trigger();
    EXPECT_FALSE(window->isVisible());
}

namespace {

double valueSum(ado::Connection &db, const QString &table, const QString &where)
{
    double sum = 0;
    ado::Recordset rs = db.query(QStringLiteral("select * from %1 where %2").arg(table, where));
    for (rs.first(); !rs.eof(); rs.next())
        for (int i = 0; i < rs.fieldCount(); ++i)
            if (rs.fieldDef(i).name.size() == 4 && rs.fieldDef(i).name.startsWith(QLatin1Char('X')))
                sum += rs.value(i).toDouble();
    return sum;
}

int rowCount(ado::Connection &db, const QString &table, const QString &where)
{
    return db.queryValue(QStringLiteral("select count(*) from %1 where %2").arg(table, where)).toInt();
}

} // namespace

// 当前表, 所有表, 所有单位: the rows stay with zeros, other years and other
// units as the command says, and the data areas on screen are emptied.
TEST_F(DemoWindowTest, DeletingDataZeroesTheYearAndKeepsTheRows)
{
    start();
    ado::Connection &db = window->ADOConnection;
    for (const char *table : {"T001", "T002"})
        db.execute(QStringLiteral("insert into %1 select * from %1 where stattime = '2024'").arg(QString::fromLatin1(table))
                       .replace(QStringLiteral("select *"), QStringLiteral("select *")));
    db.execute(QStringLiteral("update T001 set stattime = '2023' where rowid in (select rowid from T001 where stattime = '2024' "
                              "order by rowid desc limit (select count(*) / 2 from T001))"));
    db.execute(QStringLiteral("update T002 set stattime = '2023' where rowid in (select rowid from T002 where stattime = '2024' "
                              "order by rowid desc limit (select count(*) / 2 from T002))"));
    const int rows3 = rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'"));
    const double other2023 = valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2023'"));
    ASSERT_GT(rows3, 0);
    ASSERT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    ASSERT_TRUE(window->SelectUnit(3));
    TCellSheet &sheet = window->sheet();
    sheet.SetCurSheet(1);
    const DataArea a = GetSheetDataArea(sheet, 1);

    prompter.expectMessage(ui::Button::No, QStringLiteral("将要删除当前单位当前表中的所有数据，确定吗？"));
    action("N57")->trigger();
    EXPECT_GT(valueSum(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除当前单位当前表中的所有数据"));
    action("N57")->trigger();
    EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_EQ(rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), rows3);
    EXPECT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_TRUE(sheet.GetCellText(a.colOffset + 1, a.rowOffset + 1, 1).isEmpty());

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除当前单位所有表中的所有数据"));
    action("N58")->trigger();
    EXPECT_EQ(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 3 and stattime = '2024'")), 0);
    EXPECT_GT(valueSum(db, QStringLiteral("T002"), QStringLiteral("statunit = 4 and stattime = '2024'")), 0);

    prompter.expectMessage(ui::Button::Yes, QStringLiteral("将要删除所有单位所有表中的所有数据"));
    action("N59")->trigger();
    EXPECT_EQ(valueSum(db, QStringLiteral("T002"), QStringLiteral("stattime = '2024'")), 0);
    EXPECT_EQ(valueSum(db, QStringLiteral("T001"), QStringLiteral("stattime = '2023'")), other2023);
    EXPECT_EQ(rowCount(db, QStringLiteral("T001"), QStringLiteral("statunit = 3 and stattime = '2024'")), rows3);
    EXPECT_TRUE(prompter.verifyAllUsed());
    sheet.SetModified(false);
}

// The cover gets the year in its [year] cover cell; the feedback form opened
// before any cover is left as stored, after one it gets the cell too.
TEST_F(DemoWindowTest, CoverAndFeedbackFormCarryTheYear)
{
    ASSERT_TRUE(QFile::copy(setFile(QStringLiteral("Cover.cel")), dir.path() + QStringLiteral("/反馈表.cel")));
    GlobalSettings().writeString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"), QStringLiteral("反馈表.cel"));
    // The year cell: row 2, column 1 of the cover.
    ini::IniFile(setFile(QStringLiteral("Config.ini"))).writeString(QStringLiteral("year"), QStringLiteral("cover"),
                                                                    QStringLiteral(" 2,1 "));
    QString stored;
    {
        TCell5 control;
        TCellSheet cover(&control);
        ASSERT_TRUE(cover.OpenFile(setFile(QStringLiteral("Cover.cel")), WorkbookPassword())
                    || cover.OpenFile(setFile(QStringLiteral("Cover.cel")), QString()));
        stored = cover.GetCellText(1, 2, 0);
        ASSERT_NE(stored, QStringLiteral("2024"));
    }
    start();
    QString yearCell;
    bool grid = true;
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
    onNextModal([&](QDialog *d) {
        auto *feedback = qobject_cast<TFormFengMian *>(d);
        ASSERT_NE(feedback, nullptr);
        EXPECT_EQ(feedback->sheet().GetSheetLabel(0), QStringLiteral("反馈意见"));
        feedback->grab().save(testsupport::artefactDir() + QStringLiteral("/feedback-empty.png"));
    }, &seen);
    action("N52")->trigger();
    ASSERT_TRUE(seen);
    GlobalSettings().writeString(QStringLiteral("其他"), QStringLiteral("反馈CELL文件名"), QStringLiteral("反馈表.cel"));

    onNextModal(inspect, &seen);
    action("N52")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(yearCell, stored);
    onNextModal(inspect, &seen);
    action("N45")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(yearCell, QStringLiteral("2024"));
    EXPECT_FALSE(grid);
    onNextModal(inspect, &seen);
    action("N52")->trigger();
    EXPECT_EQ(yearCell, QStringLiteral("2024"));

    int row = 0, col = 0;
    EXPECT_TRUE(ParseCoverCell(QStringLiteral("3,5"), &row, &col));
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 5);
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
    write(QStringLiteral("下级单位.sql"),
          QStringLiteral("select objid, rtrim(objjc), '#nf#' from a01 where objid = #dw# or parentid = #Dw# order by objid").toUtf8());
    write(QStringLiteral("无模板.sql"), "select 1");
    write(QStringLiteral("改数据.SQL"), "delete from a01 where objid = #DW#");
    write(QStringLiteral("改设置.sql"),
          "pragma query_only=off; PRAGMA journal_mode=off; PRAGMA synchronous=0; delete from a01 where objid = #DW#");
    write(QStringLiteral("无尽.sql"), "with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
    {
        TCell5 control;
        TCellSheet templ(&control);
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
    EXPECT_EQ(captions.size(), 5);
    EXPECT_TRUE(captions.contains(QStringLiteral("下级单位")));
    auto item = [&](const QString &caption) {
        for (QAction *a : window->NReport->actions())
            if (a->text() == caption)
                return a;
        return static_cast<QAction *>(nullptr);
    };

    ASSERT_TRUE(window->SelectUnit(2));
    QStringList shown;
    bool seen = false;
    onNextModal([&](QDialog *d) {
        auto *report = qobject_cast<TFrmReport *>(d);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->sheet().GetCellText(1, 1, 0), QStringLiteral("编号"));
        for (int r = 2; r < report->sheet().GetRowCount(0); ++r)
            shown << report->sheet().GetCellText(1, r, 0) + QLatin1Char(' ') + report->sheet().GetCellText(3, r, 0);
        report->grab().save(testsupport::artefactDir() + QStringLiteral("/report-menu.png"));
    }, &seen);
    item(QStringLiteral("下级单位"))->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("2 2024"), QStringLiteral("3 2024"), QStringLiteral("4 2024"),
                                  QStringLiteral("5 2024")}));

    onNextModal(nullptr, &seen, 300);
    item(QStringLiteral("无模板"))->trigger();
    QTest::qWait(400);
    EXPECT_FALSE(seen);

    prompter.expectMessage(ui::Button::Ok, QStringLiteral("输出报表时发生错误，错误信息如下："));
    item(QStringLiteral("改数据"))->trigger();
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("select count(*) from a01 where objid = 2")).toInt(), 1);
    EXPECT_TRUE(prompter.verifyAllUsed());

    // Settings changed first do not let a statement write, nor stay on the
    // program's connection.
    const QVariant journal = window->ADOConnection.queryValue(QStringLiteral("PRAGMA journal_mode"));
    const QVariant synchronous = window->ADOConnection.queryValue(QStringLiteral("PRAGMA synchronous"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("该语句会修改数据"));
    item(QStringLiteral("改设置"))->trigger();
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("select count(*) from a01 where objid = 2")).toInt(), 1);
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("PRAGMA journal_mode")), journal);
    EXPECT_EQ(window->ADOConnection.queryValue(QStringLiteral("PRAGMA synchronous")), synchronous);

    // An endless statement: the wait window's button stops it.
    QTimer press;
    bool pressed = false;
    QObject::connect(&press, &QTimer::timeout, [&]() {
        if (!pressed && ui::FormWait && ui::FormWait->isVisible()) {
            pressed = true;
            ui::FormWait->btnOK->click();
        }
    });
    press.start(50);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("查询语句已取消。"));
    item(QStringLiteral("无尽"))->trigger();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

// The summary statement's rows go from [sum] 开始行/开始列 on; the sheet grows
// to hold every field and record.
TEST_F(DemoWindowTest, SummaryReportGrowsTheSheet)
{
    GlobalSettings().writeString(QStringLiteral("COMMON"), QStringLiteral("汇总报表"), QStringLiteral("1"));
    {
        ini::IniFile config(setFile(QStringLiteral("Config.ini")));
        config.writeString(QStringLiteral("sum"), QStringLiteral("开始行"), QStringLiteral("3"));
        config.writeString(QStringLiteral("sum"), QStringLiteral("开始列"), QStringLiteral("2"));
        QFile f(setFile(QStringLiteral("SumReportsOut.sql")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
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
    onNextModal([&](QDialog *d) {
        auto *sum = qobject_cast<TfrmSumReportOut *>(d);
        ASSERT_NE(sum, nullptr);
        TCellSheet &s = sum->sheet();
        const int sh = s.GetCurSheet();
        rows = s.GetRowCount(sh);
        cols = s.GetColCount(sh);
        last = s.GetCellText(2, 3 + 2 * units - 1, sh);
        lastField = s.GetCellText(2 + 22, 3 + 2 * units - 1, sh);
    }, &seen);
    action("SumMenu")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_GE(rows, 3 + 2 * units);
    EXPECT_GE(cols, 2 + 23);
    EXPECT_EQ(last, QString::number(100 + units));
    EXPECT_EQ(lastField, QStringLiteral("20"));

    // A start past the sheet's last row is reported and the workbook shown
    // unfilled.
    ini::IniFile(setFile(QStringLiteral("Config.ini")))
        .writeString(QStringLiteral("sum"), QStringLiteral("开始行"), QStringLiteral("2147483647"));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("开始行=2147483647"));
    QString corner;
    onNextModal([&](QDialog *d) {
        TCellSheet &s = qobject_cast<TfrmSumReportOut *>(d)->sheet();
        corner = s.GetCellText(2, 3, s.GetCurSheet());
    }, &seen);
    action("SumMenu")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_NE(corner, QStringLiteral("1"));

    // Without its statement the window says so and closes.
    QFile::remove(setFile(QStringLiteral("SumReportsOut.sql")));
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
    sheet.SetCellNote(1, a.colOffset + 1, a.rowOffset + 1, QStringLiteral("来源：人事处"));
    QApplication::setActiveWindow(window.get());
    window->activateWindow();
    QString memo = QStringLiteral("-");
    bool seen = false;
    auto read = [&](QDialog *d) { memo = d->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText(); };
    sheet.MoveToCell(a.colOffset + 1, a.rowOffset + 1);
    onNextModal(read, &seen, 3000);
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    if (!seen) {   // no keyboard focus on this platform: the action itself
        onNextModal(read, &seen, 3000);
        action("AViewNote")->trigger();
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(memo, QStringLiteral("来源：人事处"));
    sheet.MoveToCell(a.colOffset + 2, a.rowOffset + 1);
    onNextModal(read, &seen, 3000);
    action("AViewNote")->trigger();
    EXPECT_TRUE(memo.isEmpty());
    EXPECT_EQ(action("AViewNote")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    sheet.SetModified(false);
}

// 查看当前单位信息 shows the unit read-only; 查找单位 marks the units found.
TEST_F(DemoWindowTest, UnitInformationAndSearch)
{
    start();
    ASSERT_TRUE(window->SelectUnit(3));
    bool seen = false;
    onNextModal([&](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), QStringLiteral("当前单位信息"));
        EXPECT_EQ(info->edtobjjc->text(), QStringLiteral("临江市教育局"));
        EXPECT_EQ(info->edtForder->text(), QStringLiteral("001001001"));
        EXPECT_TRUE(info->edtobjjc->isReadOnly());
        EXPECT_EQ(info->ComboBox1->currentText(), QStringLiteral("行政机关"));
        // Readable: the fields are not greyed out, and the name is shown whole.
        for (QLineEdit *e : info->findChildren<QLineEdit *>())
            EXPECT_TRUE(e->isEnabled()) << e->objectName().toStdString();
        EXPECT_TRUE(info->ComboBox1->isEnabled());
        EXPECT_GE(info->edtobjjc->contentsRect().width(),
                  info->edtobjjc->fontMetrics().horizontalAdvance(info->edtobjjc->text()) + 8);
        EXPECT_GE(info->edtAddress->contentsRect().width(),
                  info->edtAddress->fontMetrics().horizontalAdvance(info->edtAddress->text()));
        info->grab().save(testsupport::artefactDir() + QStringLiteral("/unit-info.png"));
    }, &seen);
    action("N7")->trigger();
    ASSERT_TRUE(seen);

    // A unit name longer than the dialog's usual width is shown whole too.
    window->ADOConnection.execute(QStringLiteral("update a01 set objjc = ? where objid = 3"),
                                  {QStringLiteral("临江市教育局直属第一实验中学附属小学及幼儿园联合工会委员会")});
    window->OpenQueryTree();
    onNextModal([&](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_GE(info->edtobjjc->contentsRect().width(),
                  info->edtobjjc->fontMetrics().horizontalAdvance(info->edtobjjc->text()));
        EXPECT_TRUE(info->frameGeometry().intersects(info->screen()->availableGeometry()));
        info->grab().save(testsupport::artefactDir() + QStringLiteral("/unit-info-long-name.png"));
    }, &seen);
    action("N7")->trigger();
    ASSERT_TRUE(seen);

    // Re-reading the unit tree keeps the unit panel's width.
    const int panel = window->PanelLeft->width();
    for (int i = 0; i < 3; ++i) {
        window->OpenQueryTree();
        QTest::qWait(10);
        EXPECT_EQ(window->PanelLeft->width(), panel);
    }

    onNextModal([&](QDialog *d) {
        d->findChild<QLineEdit *>(QStringLiteral("edtobjjc"))->setText(QStringLiteral("局"));
        d->accept();
    }, &seen);
    action("N32")->trigger();
    QStringList marked;
    for (QTreeWidgetItemIterator it(window->DBTreeViewUnit); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            marked << (*it)->text(0);
    EXPECT_EQ(marked.size(), 6) << marked.join(QLatin1Char(',')).toStdString();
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
    const int leaf = db.queryValue(QStringLiteral("select max(objid) from a01 where objid not in "
                                                  "(select parentid from a01)"))
                         .toInt();
    ASSERT_GT(leaf, 1);
    ASSERT_TRUE(window->SelectUnit(leaf));
    TCellSheet &sheet = window->sheet();
    const DataArea a = GetSheetDataArea(sheet, 1);
    sheet.SetCurSheet(1);
    sheet.SetCellDouble(a.colOffset + 1, a.rowOffset + 1, 1, 4321, false);
    sheet.SetModified(true);

    bool seen = false;
    onNextModal([&](QDialog *d) {
        auto *units = qobject_cast<TFormUnitSystem *>(d);
        ASSERT_NE(units, nullptr);
        ASSERT_TRUE(units->SelectUnit(leaf));
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("删除选中单位时"));
        units->DeleteSelectedUnit();
        units->Button2->click();   // 保存退出
        EXPECT_FALSE(units->isVisible());
    }, &seen);
    action("N36")->trigger();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(prompter.verifyAllUsed());
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from a01 where objid = ?"), {leaf}).toInt(), 0);
    EXPECT_NE(window->CurrentObjid(), leaf);
    for (int i = 1; i < sheet.GetSheetCount(); ++i)
        EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from %1 where statunit = ?").arg(DataTableName(i)),
                                {leaf})
                      .toInt(),
                  0)
            << i;
    // Switching units afterwards asks nothing either.
    ASSERT_TRUE(window->SelectUnit(1));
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
    for (const char *topic : {"录入", "保存", "计算", "校核", "汇总", "上报", "接收", "维护单位信息", "PDF",
                              "导出Excel", "报表输出"})
        EXPECT_TRUE(all.join(QString()).contains(QString::fromUtf8(topic))) << topic;

    TFormAbout about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于Tessaro"));
    EXPECT_TRUE(about.LabelVersion->text().contains(QRegularExpression(QStringLiteral("版本 \\d+\\.\\d+"))))
        << about.LabelVersion->text().toStdString();
    about.show();
    about.grab().save(testsupport::artefactDir() + QStringLiteral("/about.png"));
    about.hide();

    start();
    const QString native = QDir::toNativeSeparators(HelpIndexFile());
    const struct { const char *action; QString named; } commands[] = {
        {"MenuItemZORAzudverHelp1", native},
        {"N66", native},
        {"N46", QDir::toNativeSeparators(QFileInfo(help + QStringLiteral("/support.html")).absoluteFilePath())},
    };
    for (const auto &c : commands) {
        prompter.expectShellOpen(false);
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("没有找到可以打开它的浏览器或桌面程序"));
        action(c.action)->trigger();
        ASSERT_TRUE(prompter.verifyAllUsed()) << c.action;
        EXPECT_TRUE(prompter.calls().last().text.endsWith(c.named))
            << c.action << ": " << prompter.calls().last().text.toStdString();
    }
    EXPECT_EQ(action("MenuItemZORAzudverHelp1")->shortcut(), QKeySequence(QStringLiteral("F1")));

    // 输出到文本文件 of the error list.
    window->WCheckError->addLine(QStringLiteral("表1：错误"));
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
        f.write("[SystemConfig]\r\nShow=1\r\n关于标题=" + caption + "\r\n");
    };
    writeCaption("   ");
    EXPECT_EQ(TFormAbout().windowTitle(), QStringLiteral("关于Tessaro"));
    writeCaption(" 关于本系统");
    EXPECT_EQ(TFormAbout().windowTitle(), QStringLiteral("关于本系统"));

    auto loaded = []() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libUlmark.so");
    };
    ASSERT_TRUE(QFile::exists(dir.path() + QStringLiteral("/libUlmark.so")));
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
    office::writeZip(setFile(QStringLiteral("doc/说明.docx")),
                     {{QStringLiteral("word/document.xml"),
                       QByteArray(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
                                  R"(<w:p><w:bookmarkStart w:id="0" w:name="NF"/><w:bookmarkEnd w:id="0"/></w:p></w:body></w:document>)")}});
    start();
    window->ADOConnection.execute(QStringLiteral("insert into A05 (X001, X002, X003, X004) values ('说明.docx', 'nf', '', "
                                                 "'select max(stattime) from T001')"));
    EXPECT_FALSE(window->menuDoc->menuAction()->isVisible());
    ASSERT_EQ(window->menuDoc->actions().size(), 1);
    prompter.expectShellOpen(true, QStringLiteral(".docx"));
    window->menuDoc->actions().first()->trigger();
    ASSERT_TRUE(prompter.verifyAllUsed());
    const QString out = prompter.calls().last().text;
    EXPECT_TRUE(office::DocxDocument(out).text().contains(QStringLiteral("2024")));
    QFile::remove(out);

    ASSERT_TRUE(window->SelectUnit(3));
    bool seen = false;
    onNextModal([](QDialog *d) {
        auto *info = qobject_cast<TFormInfo *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->windowTitle(), QStringLiteral("新增下级单位"));
        info->edtobjjc->setText(QStringLiteral("教育局信息中心"));
        info->edtForder->setText(QStringLiteral("0010"));
        info->btnOK->click();
    }, &seen);
    action("ActNewSubStat")->trigger();
    ASSERT_TRUE(seen);
    ado::Connection &db = window->ADOConnection;
    const int id = db.queryValue(QStringLiteral("select objid from a01 where rtrim(objjc) = '教育局信息中心'")).toInt();
    ASSERT_GT(id, 0);
    EXPECT_EQ(db.queryValue(QStringLiteral("select parentid from a01 where objid = ?"), {id}).toInt(), 3);
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T001 where statunit = ? and stattime = '2024'"), {id}).toInt(),
              db.queryValue(QStringLiteral("select count(*) from T001 where statunit = 1 and stattime = '2024'")).toInt());
    EXPECT_NE(window->DBTreeViewUnit->findItems(QStringLiteral("教育局信息中心"), Qt::MatchContains | Qt::MatchRecursive).size(), 0);
}
