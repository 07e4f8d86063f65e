#include "workbook/tests/demo_fixture.h"

#include "cell/clipboard.h"
#include "workbook/checks.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "workbook/formfengmian.h"
#include "workbook/formmaincommands.h"
#include "workbook/paramsheet.h"
#include "workbook/reportoutput.h"
#include "workbook/unitinfo.h"

#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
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

    // No two enabled window-wide commands of the menus and the toolbar share
    // a shortcut (keys scoped to a widget act only there).
    QHash<QString, QString> shortcuts;
    for (QAction *a : std::as_const(actions)) {
        if (!a->isEnabled() || a->shortcut().isEmpty() || a->shortcutContext() == Qt::WidgetShortcut
            || a->shortcutContext() == Qt::WidgetWithChildrenShortcut)
            continue;
        const QString key = a->shortcut().toString();
        EXPECT_FALSE(shortcuts.contains(key)) << key.toStdString() << ": " << shortcuts.value(key).toStdString() << " and "
                                              << a->objectName().toStdString();
        shortcuts.insert(key, a->objectName());
    }

    window->sheet().SetModified(false);
    action("TbnQuit")->trigger();
    EXPECT_FALSE(window->isVisible());
}
