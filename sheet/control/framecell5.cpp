// The editing frame of every workbook shown: grid, toolbars, status bar,
// context menu and their commands.

#include "sheet/control/framecell5.h"

#include "sheet/control/cellcontrolwidget.h"
#include "sheet/control/dialogs.h"

#include "cell/view/gridview.h"
#include "cell/workbook.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

// Limits on data rows and columns only: setSheetSize subtracts the label row and column before
// comparing, so a row count of 65537 passed to it is the largest it accepts.
constexpr int MaxDataRows = 65536;
constexpr int MaxDataCols = 256;

// The icon of each toolbar command, by the freedesktop (breeze) name of the
// bundled theme.  Commands missing here have no button.
QString iconName(int tag)
{
    // Built once, on the first call. value() gives an empty name for a tag not listed. The sum
    // tags 5004 to 5013 and the formula tags share one icon each, and buildToolBars tells several
    // of them apart with a drawn badge.
    static const QHash<int, QString> names = {
        {3001, QStringLiteral("document-print-preview")}, {3000, QStringLiteral("document-print")},
        {1000, QStringLiteral("edit-cut")}, {1001, QStringLiteral("edit-copy")},
        {1002, QStringLiteral("edit-paste")}, {1003, QStringLiteral("edit-undo")},
        {1004, QStringLiteral("edit-redo")}, {6000, QStringLiteral("edit-find")},
        {1050, QStringLiteral("gnumeric-brush")}, {9902, QStringLiteral("document-save")},
        {1012, QStringLiteral("format-text-bold")}, {1013, QStringLiteral("format-text-italic")},
        {1014, QStringLiteral("format-text-underline")},
        {1030, QStringLiteral("format-justify-left")}, {1031, QStringLiteral("format-justify-center")},
        {1032, QStringLiteral("format-justify-right")}, {1033, QStringLiteral("format-align-vertical-top")},
        {1034, QStringLiteral("format-align-vertical-center")}, {1035, QStringLiteral("format-align-vertical-bottom")},
        {2027, QStringLiteral("gnumeric-column-size")}, {2028, QStringLiteral("gnumeric-row-size")},
        {1051, QStringLiteral("text-field")}, {1052, QStringLiteral("text-wrap")},
        {1053, QStringLiteral("view-more-horizontal-symbolic")},
        {1020, QStringLiteral("format-text-color")}, {1021, QStringLiteral("format-fill-color")},
        {5008, QStringLiteral("object-locked")},
        {1040, QStringLiteral("format-border-set-all")}, {1041, QStringLiteral("draw-eraser")},
        {5004, QStringLiteral("gnumeric-autosum")}, {5005, QStringLiteral("gnumeric-autosum")},
        {5006, QStringLiteral("gnumeric-autosum")}, {5007, QStringLiteral("gnumeric-autosum")},
        {5013, QStringLiteral("gnumeric-autosum")},
        {2021, QStringLiteral("formula")}, {2022, QStringLiteral("formula")},
        {5014, QStringLiteral("formula")}, {5000, QStringLiteral("view-refresh")},
        {2000, QStringLiteral("edit-table-insert-column-left")}, {2001, QStringLiteral("edit-table-insert-row-above")},
        {2002, QStringLiteral("edit-table-insert-column-right")}, {2003, QStringLiteral("edit-table-insert-row-below")},
        {2004, QStringLiteral("edit-table-delete-column")}, {2005, QStringLiteral("edit-table-delete-row")},
        {2023, QStringLiteral("go-up")}, {2024, QStringLiteral("go-down")},
        {2025, QStringLiteral("go-previous")}, {2026, QStringLiteral("go-next")},
        {2006, QStringLiteral("transform-crop")},
        {4000, QStringLiteral("edit-table-cell-merge")}, {4001, QStringLiteral("edit-table-cell-split")},
        {4002, QStringLiteral("object-rows")}, {4003, QStringLiteral("object-columns")},
        {4010, QStringLiteral("gnumeric-group")}, {4011, QStringLiteral("gnumeric-ungroup")},
        {4012, QStringLiteral("gnumeric-group")}, {4013, QStringLiteral("gnumeric-ungroup")},
        {4014, QStringLiteral("edit-clear-all")},
        {2014, QStringLiteral("view-grid")}, {2011, QStringLiteral("distribute-horizontal-page")},
        {2010, QStringLiteral("insert-page-break")}, {2012, QStringLiteral("view-pages-overview")},
        {2020, QStringLiteral("view-split-left-right")},
        {6002, QStringLiteral("insert-image")}, {6003, QStringLiteral("insert-link")},
        {6004, QStringLiteral("view-barcode")}, {6001, QStringLiteral("office-chart-bar")},
        {6005, QStringLiteral("document-export-table")},
        {5011, QStringLiteral("fill-color")}, {5012, QStringLiteral("format-list-ordered")},
        {5009, QStringLiteral("view-sort-ascending")}, {5010, QStringLiteral("view-sort-descending")},
    };
    return names.value(tag);
}

// The sum commands share the sum icon; a small arrow in its corner tells
// their direction.  badgedIcon draws it when it is first shown.
QIcon drawBadgedIcon(const QString &base, const QString &badge)
{
    const QIcon b = ui::themeIcon(base);
    const QIcon mark = ui::themeIcon(badge);
    QIcon out;
    // One pixmap per common toolbar size, so the QIcon can pick the one nearest to the size it is
    // asked for, not scale a single image.
    for (int size : {16, 18, 22, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        // The badge square is five eighths of the side. For size 16: m = 10, so the base is
        // painted into 0,0 at 13 by 13 (16 - 10/3), and the badge into 6,6 at 10 by 10,
        // overlapping the base's lower right part.
        const int m = size * 5 / 8;
        b.paint(&p, QRect(0, 0, size - m / 3, size - m / 3));
        mark.paint(&p, QRect(size - m, size - m, m, m));
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

QIcon badgedIcon(const QString &base, const QString &badge)
{
    // The lambda captures both names by value because it runs later, after this call has returned.
    return ui::lazyIcon([base, badge] { return drawBadgedIcon(base, badge); });
}

// Line kinds 0 .. 7: grid, frame, left, right, top, bottom, "/", "\".
const QStringList &lineKindIcons()
{
    // The order is the line kind number used by CurLineKind and CurClearKind. drawLines sends
    // kinds 0 to 5 to SetRangeBorders and 6 and 7 to DrawLines.
    static const QStringList names = {
        QStringLiteral("format-border-set-all"), QStringLiteral("format-border-set-external"),
        QStringLiteral("format-border-set-left"), QStringLiteral("format-border-set-right"),
        QStringLiteral("format-border-set-top"), QStringLiteral("format-border-set-bottom"),
        QStringLiteral("format-border-set-diagonal-bl-tr"), QStringLiteral("format-border-set-diagonal-tl-br")};
    return names;
}

// Their names, in the same order.
const QStringList &lineKindNames()
{
    static const QStringList names = {QStringLiteral("网格线"), QStringLiteral("外框线"), QStringLiteral("左边线"),
                                      QStringLiteral("右边线"), QStringLiteral("上边线"), QStringLiteral("下边线"),
                                      QStringLiteral("斜线/"), QStringLiteral("斜线\\")};
    return names;
}

QIcon lineKindIcon(int kind)
{
    // QStringList::value returns an empty name for a kind outside 0 to 7, rather than failing.
    return ui::themeIcon(lineKindIcons().value(kind));
}

} // namespace

TFrameCell5::TFrameCell5(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created with the Qt::Widget flag and then parented, so the main window is an ordinary child
    // inside this frame, not a top-level window, while still hosting toolbars, a status bar and a
    // central widget.
    m_window = new QMainWindow(nullptr, Qt::Widget);
    m_window->setParent(this);
    layout->addWidget(m_window);

    // Cell5 and Grid are cached from the control widget; every later command reaches the sheet
    // engine and the view through them or through book().
    CellWidget = new CellControlWidget(m_window);
    Cell5 = CellWidget->control();
    Grid = CellWidget->grid();
    m_window->setCentralWidget(CellWidget);
    // Focus given to the frame goes to the cell widget. Shortcuts registered by addCommand are
    // WidgetWithChildrenShortcut, so they fire while focus is anywhere inside the frame.
    setFocusProxy(CellWidget);

    StatusBar = new QStatusBar(m_window);
    // Panels 0 to 3 get a minimum width and no stretch. The last, with width 0, gets stretch 1 and
    // takes the rest of the bar. updateStatus fills panels 0 to 3.
    const int widths[5] = {300, 80, 80, 80, 0};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(StatusBar);
        if (widths[i])
            m_panels[i]->setMinimumWidth(widths[i]);
        StatusBar->addWidget(m_panels[i], widths[i] ? 0 : 1);
    }
    m_window->setStatusBar(StatusBar);

    // Colour picking and modal dialogs go through these two replaceable function members. By
    // default they are a modal colour dialog starting at the given colour, and exec().
    ChooseColor = [this](const QColor &initial) { return QColorDialog::getColor(initial, this); };
    ExecDialog = [](QDialog &dialog) { return dialog.exec(); };

    // Only the commands with a key are made now, with no toolbar, so Ctrl+C and the others work
    // before the toolbars exist. The full bars are built later by ensureToolBars.
    buildToolBars(true);

    connect(Grid, &cell::GridView::menuStart, this, &TFrameCell5::Cell5MenuStart);
    connect(Grid, &cell::GridView::menuCommand, this, &TFrameCell5::Cell5MenuCommand);
    // The grid asks through these callbacks. Cell5AllowMove always approves and
    // Cell5AllowEditSheetLabel always refuses.
    Grid->allowMove = [this](int c, int r, int &approve) { Cell5AllowMove(c, r, approve); };
    Grid->allowEditSheetLabel = [this](int s, int &approve) { Cell5AllowEditSheetLabel(s, approve); };
    // The four coordinates of the signal are ignored; the workbook's current cell is read instead.
    connect(Cell5, &TCell5::selChanged, this, [this](int, int, int, int) {
        const QPoint cur = book().currentCell(-1);
        updateStatus(cur.x(), cur.y());
    });
    // Before the backend produces output, the row/column selection mode is left, so its temporary
    // row and column are removed first. The destructor clears this hook because it captures this.
    CellWidget->backend()->beforeOutput = [this] { LeaveSelectionMode(); };
    // The panels name the current cell from the first paint on: after a
    // load, a sheet switch or a cursor move made by code.
    auto showCurrent = [this] {
        const QPoint cur = book().currentCell(-1);
        updateStatus(cur.x(), cur.y());
    };
    // eventFilter watches the viewport's paint events to catch current-cell changes that send no
    // signal.
    Grid->viewport()->installEventFilter(this);
    connect(&book(), &cell::Workbook::workbookReset, this, showCurrent);
    connect(&book(), &cell::Workbook::currentSheetChanged, this, showCurrent);
    connect(&book(), &cell::Workbook::currentCellChanged, this, showCurrent);
    // The first panel follows changes of the current cell's content.
    connect(&book(), &cell::Workbook::cellsChanged, this, [this](int sheet, const QRect &range) {
        const QPoint cur = book().currentCell(-1);
        if (sheet == book().currentSheet() && range.contains(cur))
            updateStatus(cur.x(), cur.y());
    });
    // Sheet-level state (mode 2: zoom, grid lines, frozen panes) and then cell-level state (mode
    // 1) are refreshed together. Before the toolbars are built, both calls return at once.
    auto syncTools = [this] {
        cell::Workbook &wb = book();
        const QPoint cur = wb.currentCell(-1);
        UpdateToolState(-1, -1, wb.currentSheet(), 2);
        UpdateToolState(cur.x(), cur.y(), -1, 1);
    };
    connect(&book(), &cell::Workbook::workbookReset, this, syncTools);
    // This runs once now. After that it runs on each workbook reset; ensureToolBars does the same
    // sync when it builds the bars.
    syncTools();
}

TFrameCell5::~TFrameCell5()
{
    // The hook captures this, so it is cleared before the frame goes away and can no longer call
    // into it.
    CellWidget->backend()->beforeOutput = nullptr;
}

cell::Workbook &TFrameCell5::book() const
{
    // Assumes the control widget always has a workbook; the pointer is dereferenced without a
    // check.
    return *CellWidget->workbook();
}

void TFrameCell5::SetSheet(TCellSheet *Sheet)
{
    // The bound sheet is not owned. While it is set, GetSheet returns it in preference to the
    // frame's own sheet.
    m_bound = Sheet;
}

// The frame's own sheet is created on the first call when none is bound, and it lives as long as
// the frame. Binding a sheet later leaves it in place but unused.
TCellSheet *TFrameCell5::GetSheet()
{
    if (m_bound)
        return m_bound;
    if (!m_own) {
        m_own = std::make_unique<TCellSheet>(Cell5);
        m_own->InitControlFlag(true);
    }
    return m_own.get();
}

int TFrameCell5::curSheet()
{
    return GetSheet()->GetCurSheet();
}

// ---------------------------------------------------------------- toolbars

TFrameCell5 &TFrameCell5::ensureToolBars() const
{
    // ensureToolBars is const so that the const getters Action and ToolBar can build the bars on
    // demand; the cast lets it change the frame.
    auto &self = const_cast<TFrameCell5 &>(*this);
    if (m_toolbarsBuilt)
        return self;
    // The flag is set before building because the build itself calls Action (addLineTools,
    // addFillMenu). Those calls then return at once instead of starting a second build.
    self.m_toolbarsBuilt = true;
    // In this pass, commands already made with their shortcut by the constructor are placed on
    // their bars instead of being created again.
    self.buildToolBars(false);
    // The dock's pop-up: one tickable item per toolbar.
    m_window->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_window, &QWidget::customContextMenuRequested, &self, [&self](const QPoint &pos) {
        self.ToolBarListMenu()->popup(self.m_window->mapToGlobal(pos));
    });
    // Bars take the visibility last asked for through SetTopDockVisible, which may have been set
    // before they existed.
    for (QToolBar *bar : m_toolbars)
        bar->setVisible(m_dockVisible);
    const QPoint cur = book().currentCell(-1);
    self.UpdateToolState(-1, -1, book().currentSheet(), 2);
    self.UpdateToolState(cur.x(), cur.y(), -1, 1);
    return self;
}

// The first lookup does not build anything, so the shortcut commands made in the constructor never
// force the toolbars to be built. Any other tag builds them and looks again, giving nullptr for a
// tag that has no action.
QAction *TFrameCell5::Action(int Tag) const
{
    if (QAction *a = m_actions.value(Tag))
        return a;
    return ensureToolBars().m_actions.value(Tag);
}

QToolBar *TFrameCell5::ToolBar(int Tag) const
{
    // Only bars with a list tag above 0 are found here; 线型 and 行列选择 are not.
    return ensureToolBars().m_toolbars.value(Tag);
}

void TFrameCell5::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The costly build is put off until the frame is first shown with its dock wanted. A frame
    // whose bars stay hidden never builds them.
    if (m_dockVisible)
        ensureToolBars();
}

QToolBar *TFrameCell5::addBar(int listTag, const QString &title, Qt::ToolBarArea area)
{
    auto *bar = new QToolBar(title, m_window);
    bar->setObjectName(title);
    bar->setIconSize(QSize(18, 18));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_window->addToolBar(area, bar);
    // Only listed bars are counted by TopDockVisible, toggled by SetTopDockVisible and offered in
    // ToolBarListMenu. Bars with tag 0 keep their own visibility.
    if (listTag > 0)
        m_toolbars.insert(listTag, bar);
    return bar;
}

QAction *TFrameCell5::addCommand(QToolBar *bar, int tag, const QString &text, bool checkable,
                                 const QKeySequence &shortcut)
{
    // The "tag" property is what DoOperator reads to pick the command. A tag not in iconName gets
    // an empty icon name.
    auto *action = new QAction(ui::themeIcon(iconName(tag)), text, this);
    action->setProperty("tag", tag);
    action->setToolTip(text);
    action->setCheckable(checkable);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // Added to the frame only when it has a key, so each frame's keys act only while focus is
        // inside that frame. ShortcutActions later collects exactly these.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(action, &QAction::triggered, this, [this, action] { DoOperator(action); });
    if (bar)
        bar->addAction(action);
    // A later insert with the same tag replaces the earlier entry. The outline commands, made with
    // no bar, are still registered here, so RunCommand and Action find them.
    m_actions.insert(tag, action);
    return action;
}

void TFrameCell5::buildToolBars(bool shortcutsOnly)
{
    // A row of the toolbar table: a new toolbar (its list tag, 0: not in
    // the dock's list, and title), a command of the last toolbar, a
    // separator, a break to the next line of toolbars, or a step that adds
    // what is more than a command (boxes, pop-up menus, whole toolbars).
    enum Kind { Bar, Command, Separator, Break, Step };
    // Bit flags. Checkable makes the action toggle, so DoOperator reads its down state; Hidden
    // keeps the action but removes its button.
    enum Flag : unsigned { Checkable = 1, Hidden = 2 };
    struct Row
    {
        Kind kind;
        int tag = 0;
        const char *text = nullptr;
        unsigned flags = 0;
        const char *shortcut = nullptr;
        const char *badge = nullptr;   // drawn into the corner of the command's icon
        // Called with the current bar, so a step either fills that bar or makes bars of its own.
        void (TFrameCell5::*step)(QToolBar *) = nullptr;
    };
    // The order is the layout: rows up to each Break fill one line of the top toolbar area. A Step
    // that uses Action(tag) must come after that tag's Command row.
    static const Row rows[] = {
        // Line 1: standard, font, alignment.
        {Bar, 1, "常用"},
        {Command, 3001, "打印预览"},
        {Command, 3000, "打印"},
        {Separator},
        {Command, 1000, "剪切", 0, "Ctrl+X"},
        {Command, 1001, "复制", 0, "Ctrl+C"},
        {Command, 1002, "粘贴", 0, "Ctrl+V"},
        {Command, 1003, "撤消", 0, "Ctrl+Z"},
        {Command, 1004, "重做", 0, "Ctrl+Y"},
        {Command, 6000, "查找", 0, "Ctrl+F"},
        {Command, 1050, "格式刷"},
        {Command, 9902, "保存行高/列宽", Hidden},
        {Bar, 2, "字体"},
        {.kind = Step, .step = &TFrameCell5::addFontBoxes},
        {Command, 1012, "粗体", Checkable},
        {Command, 1013, "斜体", Checkable},
        {Command, 1014, "下划线", Checkable},
        {Bar, 3, "对齐"},
        {Command, 1030, "居左", Checkable},
        {Command, 1031, "水平居中", Checkable},
        {Command, 1032, "居右", Checkable},
        {Command, 1033, "居上", Checkable},
        {Command, 1034, "垂直居中", Checkable},
        {Command, 1035, "居下", Checkable},
        {Separator},
        {Command, 2027, "调整为最佳宽度"},
        {Command, 2028, "调整为最佳高度"},
        {Break},
        // Line 2: format, lines, formulas.
        {Bar, 11, "格式"},
        {Command, 1051, "单行", Checkable},
        {Command, 1052, "多行", Checkable},
        {Command, 1053, "省略", Checkable},
        {Command, 1020, "前景色"},
        {Command, 1021, "背景色"},
        {Command, 5008, "只读", Checkable},
        {.kind = Step, .step = &TFrameCell5::addDecimalsBox},
        {Bar, 4, "表线"},
        {Command, 1040, "画表线"},
        {Command, 1041, "擦表线"},
        {.kind = Step, .step = &TFrameCell5::addLineTools},
        {.kind = Step, .step = &TFrameCell5::addLineKindBars},
        {Bar, 5, "公式"},
        {Command, 5004, "向上求和", 0, nullptr, "arrow-up"},
        {Command, 5005, "向下求和", 0, nullptr, "arrow-down"},
        {Command, 5006, "向左求和", 0, nullptr, "arrow-left"},
        {Command, 5007, "向右求和", 0, nullptr, "arrow-right"},
        {Command, 5013, "双向求和"},
        {Command, 2021, "公式输入"},
        {Command, 2022, "填充单元格公式序列", 0, nullptr, "arrow-down"},
        {Command, 5014, "计算当前表公式", 0, nullptr, "view-refresh"},
        {Command, 5000, "重算所有公式"},
        {Break},
        // Line 3: rows and columns, merging, display, miscellaneous.
        {Bar, 6, "行列操作"},
        {Command, 2000, "插入列"},
        {Command, 2001, "插入行"},
        {Command, 2002, "追加列"},
        {Command, 2003, "追加行"},
        {Command, 2004, "删除列"},
        {Command, 2005, "删除行"},
        {Command, 2023, "向上移动行"},
        {Command, 2024, "向下移动行"},
        {Command, 2025, "向左移动列"},
        {Command, 2026, "向右移动列"},
        {Command, 2006, "设置表格大小"},
        {Bar, 7, "单元组合"},
        {Command, 4000, "组合单元格"},
        {Command, 4001, "取消组合单元格"},
        {Command, 4002, "行组合"},
        {Command, 4003, "列组合"},
        {.kind = Step, .step = &TFrameCell5::addOutlineMenu},
        {Bar, 8, "显示"},
        {.kind = Step, .step = &TFrameCell5::addZoomBox},
        {Command, 2014, "显示/隐藏网络线", Checkable},
        {Command, 2011, "垂直分页线", Checkable},
        {Command, 2010, "水平分页线", Checkable},
        {Command, 2012, "显示/隐藏分页线", Checkable},
        {Command, 2020, "设置/取消不滚动行列", Checkable},
        {Bar, 9, "杂项"},
        {Command, 6002, "插入图片"},
        {Command, 6003, "超级链接", Hidden},
        {Command, 6004, "条形码", Hidden},
        {Command, 6001, "图表向导"},
        {Command, 6005, "导出到EXCEL"},
        {Command, 5011, "重复填充"},
        {.kind = Step, .step = &TFrameCell5::addFillMenu},
        {Command, 5012, "序列填充"},
        {Command, 5009, "升序"},
        {Command, 5010, "降序"},
        {Break},
        // Line 4: the row/column selection toolbar, shown only in that mode.
        {.kind = Step, .step = &TFrameCell5::addSelectionBar},
    };
    QToolBar *bar = nullptr;
    for (const Row &row : rows) {
        // In the constructor's pass only Command rows with a key pass. Those are the six tags 1000
        // to 1004 and 6000, and bar stays nullptr, so they get no button yet.
        if (shortcutsOnly && !(row.kind == Command && row.shortcut))
            continue;
        switch (row.kind) {
        case Bar:
            bar = addBar(row.tag, QString::fromUtf8(row.text));
            break;
        case Separator:
            bar->addSeparator();
            break;
        case Break:
            m_window->addToolBarBreak();
            break;
        case Step:
            (this->*row.step)(bar);
            break;
        case Command: {
            // A command made in the first pass is reused; only its button is added now, so its
            // shortcut and connection are not duplicated.
            if (QAction *made = m_actions.value(row.tag); made && bar) {
                bar->addAction(made);
                break;
            }
            // Key texts such as "Ctrl+X" are parsed by QKeySequence in portable form.
            const QKeySequence key = row.shortcut ? QKeySequence(QString::fromLatin1(row.shortcut)) : QKeySequence();
            QAction *a = addCommand(bar, row.tag, QString::fromUtf8(row.text), row.flags & Checkable, key);
            // The badged icon replaces the plain one. For example, 5004 shows the sum icon with an
            // up arrow, and 2022 the formula icon with a down arrow.
            if (row.badge)
                a->setIcon(badgedIcon(iconName(row.tag), QString::fromLatin1(row.badge)));
            // A hidden command still runs through RunCommand; 9902, for one, is reached from the
            // context menu's 9904 item.
            if (row.flags & Hidden)
                a->setVisible(false);
            break;
        }
        }
    }
}

// The font name and size boxes.
void TFrameCell5::addFontBoxes(QToolBar *font)
{
    // The box carries tag 1010, so DoOperator treats it like an action. Not being a QAction, it is
    // never "down", and the Operation gets no action.
    m_fontBox = new QFontComboBox(font);
    m_fontBox->setProperty("tag", 1010);
    m_fontBox->setToolTip(QStringLiteral("字体"));
    m_fontBox->setMaximumWidth(150);
    font->addWidget(m_fontBox);
    connect(m_fontBox, &QFontComboBox::activated, this, [this] { DoOperator(m_fontBox); });
    m_sizeBox = new QComboBox(font);
    m_sizeBox->setEditable(true);
    m_sizeBox->setProperty("tag", 1011);
    m_sizeBox->setToolTip(QStringLiteral("字号"));
    for (int s : {5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        m_sizeBox->addItem(QString::number(s));
    // The pattern only limits the characters typed. A text like "1.2.3" still passes, so
    // fontCommand also checks that the text converts and lies between 5 and 2000.
    m_sizeBox->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), m_sizeBox));
    m_sizeBox->setMinimumWidth(56);
    font->addWidget(m_sizeBox);
    // Typed sizes are applied but not added to the list.
    m_sizeBox->setInsertPolicy(QComboBox::NoInsert);
    // Both choosing from the list and pressing Enter in the edit apply the size; focus then
    // returns to the grid so typing goes on into cells.
    auto applySize = [this] {
        DoOperator(m_sizeBox);
        Grid->setFocus();
    };
    connect(m_sizeBox, &QComboBox::activated, this, applySize);
    connect(m_sizeBox->lineEdit(), &QLineEdit::returnPressed, this, applySize);
}

// The number of decimals.
void TFrameCell5::addDecimalsBox(QToolBar *format)
{
    m_decimalsBox = new QComboBox(format);
    m_decimalsBox->setEditable(true);
    m_decimalsBox->setProperty("tag", 1022);
    m_decimalsBox->setToolTip(QStringLiteral("小数位数"));
    // Index 0 is the default entry and indexes 1 to 11 are the numbers 0 to 10. decimalsCommand
    // turns the default text into cell::DefaultDecimals.
    m_decimalsBox->addItem(QStringLiteral("缺省"));
    for (int i = 0; i <= 10; ++i)
        m_decimalsBox->addItem(QString::number(i));
    m_decimalsBox->setMinimumWidth(60);
    format->addWidget(m_decimalsBox);
    m_decimalsBox->setInsertPolicy(QComboBox::NoInsert);
    connect(m_decimalsBox, &QComboBox::activated, this, [this] { DoOperator(m_decimalsBox); });
    connect(m_decimalsBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        DoOperator(m_decimalsBox);
        Grid->setFocus();
    });
}

// The line kinds to draw and to erase as pop-ups of 画表线 and 擦表线,
// and the line style box.
void TFrameCell5::addLineTools(QToolBar *lines)
{
    // Both actions exist because their Command rows come just before this step in the table.
    QAction *draw = Action(1040);
    QAction *erase = Action(1041);
    auto *drawMenu = new QMenu(this);
    auto *eraseMenu = new QMenu(this);
    // Choosing a kind remembers it, shows it on the button and draws at once. A later plain click
    // on the button draws the remembered kind again.
    for (int k = 0; k < 8; ++k) {
        drawMenu->addAction(lineKindIcon(k), lineKindNames().at(k), this, [this, k, draw] {
            CurLineKind = k;
            draw->setIcon(lineKindIcon(k));
            RunCommand(1040);
        });
        eraseMenu->addAction(lineKindIcon(k), lineKindNames().at(k), this, [this, k, erase] {
            CurClearKind = k;
            // The kind erased, with the eraser in its corner.
            erase->setIcon(badgedIcon(lineKindIcons().at(k), QStringLiteral("draw-eraser")));
            RunCommand(1041);
        });
    }
    draw->setMenu(drawMenu);
    erase->setMenu(eraseMenu);
    // MenuButtonPopup splits the button: its face runs the action and its arrow opens the kinds.
    // widgetForAction finds the button made when the action was put on this bar.
    if (auto *b = qobject_cast<QToolButton *>(lines->widgetForAction(draw)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    if (auto *b = qobject_cast<QToolButton *>(lines->widgetForAction(erase)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    CmbBorderLineType = new TImageComboBox(lines);
    CmbBorderLineType->setToolTip(QStringLiteral("线型"));
    // Some texts carry a trailing blank after the number. drawLines does not read these values; it
    // uses the index, so "细线=0" at index 0 gives line style 2.
    const QStringList styles = {QStringLiteral("细线=0"), QStringLiteral("中线=1 "), QStringLiteral("粗线=2"),
                                QStringLiteral("划线=3"), QStringLiteral("点线=4 "), QStringLiteral("点划线=5"),
                                QStringLiteral("点点划线=6 "), QStringLiteral("粗划线=7"), QStringLiteral("粗点线=8"),
                                QStringLiteral("粗点划线=9"), QStringLiteral("粗点点划线=10")};
    CmbBorderLineType->addItems(styles);
    CmbBorderLineType->setCurrentIndex(0);
    lines->addWidget(CmbBorderLineType);
}

// 表线边框 and the hidden 线型 toolbar on the left: one button per line
// kind, each drawing that kind.
void TFrameCell5::addLineKindBars(QToolBar *)
{
    QAction *draw = Action(1040);
    // 表线边框 is listed with tag 10, so it follows the dock and the toolbar list. 线型, with tag 0, is
    // placed on the left and kept hidden here.
    QToolBar *frameLines = addBar(10, QStringLiteral("表线边框"));
    m_lineKindBar = addBar(0, QStringLiteral("线型"), Qt::LeftToolBarArea);
    for (QToolBar *bar : {frameLines, m_lineKindBar})
        for (int k = 0; k < 8; ++k) {
            QAction *a = bar->addAction(lineKindIcon(k), lineKindNames().at(k));
            // Each button carries its kind as a property. Its click does the same as choosing the
            // kind from the draw pop-up.
            a->setProperty("lineKind", k);
            a->setToolTip(lineKindNames().at(k));
            connect(a, &QAction::triggered, this, [this, k, draw] {
                CurLineKind = k;
                draw->setIcon(lineKindIcon(k));
                RunCommand(1040);
            });
        }
    m_lineKindBar->hide();
}

// 分级显示: the outline commands in a pop-up.
void TFrameCell5::addOutlineMenu(QToolBar *merge)
{
    // The outline commands are made through addCommand with no bar, so they go through DoOperator
    // like any button. The toolbar entry itself has no command of its own and only opens this
    // pop-up.
    auto *outline = new QMenu(QStringLiteral("分级显示"), this);
    const struct { int tag; const char *text; } outlines[] = {
        {4010, "增加行分级显示"}, {4011, "删除行分级显示"}, {4012, "增加列分级显示"},
        {4013, "删除列分级显示"}, {4014, "清除所有分级显示"}};
    for (const auto &o : outlines)
        outline->addAction(addCommand(nullptr, o.tag, QString::fromUtf8(o.text)));
    QAction *outlineAction = merge->addAction(ui::themeIcon(QStringLiteral("view-list-tree")), QStringLiteral("分级显示"));
    outlineAction->setToolTip(QStringLiteral("分级显示"));
    outlineAction->setMenu(outline);
}

// The zoom box.
void TFrameCell5::addZoomBox(QToolBar *display)
{
    // The texts must match the form UpdateToolState builds, such as "125%". A sheet zoom not in
    // the list, for example 1.1, finds index -1 and leaves the box empty.
    m_zoomBox = new QComboBox(display);
    m_zoomBox->setProperty("tag", 2013);
    m_zoomBox->setToolTip(QStringLiteral("显示比例"));
    for (int z : {200, 150, 125, 100, 90, 80, 75, 50, 25, 10, 5, 3})
        m_zoomBox->addItem(QString::number(z) + QLatin1Char('%'));
    display->addWidget(m_zoomBox);
    connect(m_zoomBox, &QComboBox::activated, this, [this] { DoOperator(m_zoomBox); });
}

// The fill directions and kinds as the pop-up of 重复填充.
void TFrameCell5::addFillMenu(QToolBar *misc)
{
    QAction *fill = Action(5011);
    auto *fillMenu = new QMenu(this);
    // The kinds are separate bits, passed unchanged to FillSelection through CurFillKind when a
    // menu item is chosen.
    const struct { int kind; const char *text; } fills[] = {
        {1, "向下填充"}, {2, "向右填充"}, {4, "向上填充"}, {8, "向左填充"},
        {16, "重复填充"}, {32, "等差填充"}, {64, "等比填充"}};
    for (const auto &f : fills) {
        const int kind = f.kind;
        fillMenu->addAction(QString::fromUtf8(f.text), this, [this, kind] {
            CurFillKind = kind;
            RunCommand(5011);
        });
    }
    fill->setMenu(fillMenu);
    if (auto *b = qobject_cast<QToolButton *>(misc->widgetForAction(fill)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
}

// 行列选择: the commands of the row/column selection mode.
void TFrameCell5::addSelectionBar(QToolBar *)
{
    // Tag 0 keeps this bar out of the dock list. It is shown only while SelectionModeSheet is 0 or
    // more.
    m_selectionBar = addBar(0, QStringLiteral("行列选择"));
    // The slot type is deduced per call, so each lambda is passed to QToolBar::addAction directly.
    auto selectionCommand = [this](const char *icon, const char *text, auto slot) {
        return m_selectionBar->addAction(ui::themeIcon(QString::fromLatin1(icon)), QString::fromUtf8(text), this, slot);
    };
    selectionCommand("edit-table-delete-row", "删除未选中的行", [this] { SelectionModeCommand(1, true); });
    // The two hide actions are kept because SelectionModeCommand and EnterSelectionMode change
    // their captions between hiding and showing.
    m_hideRowsAction = selectionCommand("hide_table_row", "隐藏未选中的行", [this] { SelectionModeCommand(2, true); });
    selectionCommand("edit-table-delete-column", "删除未选中的列", [this] { SelectionModeCommand(1, false); });
    m_hideColsAction = selectionCommand("hide_table_column", "隐藏未选中的列", [this] { SelectionModeCommand(2, false); });
    selectionCommand("window-close", "关闭", [this] { LeaveSelectionMode(); });
    // Icons with the captions beside them: the mode's few commands read as words.
    m_selectionBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_selectionBar->hide();
}

// actions() of the frame holds only what addAction put there: the commands registered with a key
// in addCommand.
QList<QAction *> TFrameCell5::ShortcutActions() const
{
    QList<QAction *> out;
    for (QAction *a : actions())
        if (!a->shortcut().isEmpty())
            out << a;
    return out;
}

QMenu *TFrameCell5::ToolBarListMenu()
{
    ensureToolBars();
    if (!m_toolbarList) {
        m_toolbarList = new QMenu(this);
        // These eleven tags are every list tag given to addBar, so value() finds a bar for each.
        // The order here sets the menu's order.
        for (int tag : {1, 2, 3, 11, 4, 10, 5, 6, 7, 8, 9}) {
            QToolBar *bar = m_toolbars.value(tag);
            QAction *a = m_toolbarList->addAction(bar->windowTitle());
            a->setCheckable(true);
            a->setProperty("tag", tag);
            // Ticking shows or hides that one bar. The ticks are refreshed from the bars each time
            // the menu opens, because bars can also change through SetTopDockVisible.
            connect(a, &QAction::triggered, this, [bar](bool on) { bar->setVisible(on); });
        }
        connect(m_toolbarList, &QMenu::aboutToShow, this, [this] {
            for (QAction *a : m_toolbarList->actions())
                a->setChecked(m_toolbars.value(a->property("tag").toInt())->isVisible());
        });
    }
    return m_toolbarList;
}

bool TFrameCell5::TopDockVisible() const
{
    // Before the build, the wish last passed to SetTopDockVisible is reported.
    if (!m_toolbarsBuilt)
        return m_dockVisible;
    // isHidden reflects an explicit hide, so the answer is right even while the frame itself is
    // not shown, when isVisible would be false for every bar.
    for (QToolBar *bar : m_toolbars)
        if (!bar->isHidden())
            return true;
    return false;
}

void TFrameCell5::SetTopDockVisible(bool Visible)
{
    // Only bars that change: showing a bar lays it out (every button's size,
    // so its icon, is measured), which a bar that is not hidden gets anyway
    // once its window is shown, and a window that hides the bars at once
    // never needs.
    m_dockVisible = Visible;
    // Without built bars, only the wish is stored. The bars are built now only if they are wanted
    // and the frame is on screen; otherwise showEvent builds them later.
    if (!m_toolbarsBuilt) {
        if (Visible && isVisible())
            ensureToolBars();
        return;
    }
    // isHidden() == Visible picks just the bars whose state differs from the one asked for.
    for (QToolBar *bar : m_toolbars)
        if (bar->isHidden() == Visible)
            bar->setVisible(Visible);
    // The selection bar follows the dock: it hides with it and reappears with it only while the
    // mode is on.
    if (!Visible)
        m_selectionBar->hide();
    else if (SelectionModeSheet >= 0)
        m_selectionBar->show();
}

void TFrameCell5::SetStatusBarShown(bool Visible)
{
    StatusBar->setVisible(Visible);
}

QString TFrameCell5::StatusText(int Panel) const
{
    // Panels outside 0 to 4 give an empty text.
    return Panel >= 0 && Panel < 5 ? m_panels[Panel]->text() : QString();
}

// ---------------------------------------------------------------- tool state

void TFrameCell5::UpdateToolState(int Col, int Row, int Sheet, int Mode)
{
    // Bars not built yet take the state when they are.
    if (!m_toolbarsBuilt)
        return;
    // While set, DoOperator ignores any command, so filling the controls with the cell's state
    // cannot change the cells.
    m_updating = true;
    // The blockers stop the boxes from emitting while their text and index are set, and they
    // release at the end of this function.
    const QSignalBlocker b1(m_fontBox), b2(m_sizeBox), b3(m_decimalsBox), b4(m_zoomBox);
    cell::Workbook &wb = book();
    // -1 means the current sheet. Mode 1 needs a cell inside the sheet; outside it nothing is
    // changed.
    if (Mode == 1 && Col >= 0 && Row >= 0 && Col < wb.colCount(-1) && Row < wb.rowCount(-1)) {
        const cell::CellFormat &f = wb.format(Col, Row, -1);
        m_fontBox->setCurrentFont(QFont(wb.fontName(f.fontIndex)));
        m_fontBox->setEditText(wb.fontName(f.fontIndex));
        // A stored size of 0 is shown as 10.
        const double size = f.fontSize == 0 ? 10 : f.fontSize;
        m_sizeBox->setEditText(QString::number(size));
        Action(1012)->setChecked(f.fontStyle & cell::StyleBold);
        Action(1013)->setChecked(f.fontStyle & cell::StyleItalic);
        Action(1014)->setChecked(f.fontStyle & cell::StyleUnderline);
        Action(1030)->setChecked(f.align & cell::AlignLeft);
        Action(1031)->setChecked(f.align & cell::AlignHCenter);
        Action(1032)->setChecked(f.align & cell::AlignRight);
        Action(1033)->setChecked(f.align & cell::AlignTop);
        Action(1034)->setChecked(f.align & cell::AlignVCenter);
        Action(1035)->setChecked(f.align & cell::AlignBottom);
        // Layouts 0 and 1 both show as single line, so exactly one of the three buttons is down
        // for layouts 0 to 3.
        Action(1051)->setChecked(f.textLayout == 0 || f.textLayout == 1);
        Action(1052)->setChecked(f.textLayout == 2);
        Action(1053)->setChecked(f.textLayout == 3);
        Action(5008)->setChecked(f.protection == cell::ProtectionReadOnly);
        const cell::Sheet &s = wb.sheet(-1);
        Action(2011)->setChecked(s.hasVertPageBreak(Col));
        Action(2010)->setChecked(s.hasHorzPageBreak(Row));
        Action(2012)->setChecked(wb.pageBreaksVisible());
        // Types 0 and 7 show the default text, and type 1 shows its decimals, with 31 also shown
        // as the default text. Any other type leaves the box as it was.
        if (f.formatType == 0 || f.formatType == 7)
            m_decimalsBox->setEditText(QStringLiteral("缺省"));
        else if (f.formatType == 1)
            m_decimalsBox->setEditText(f.decimals == 31 ? QStringLiteral("缺省") : QString::number(f.decimals));
    } else if (Mode == 2 && Sheet >= 0 && Sheet < wb.sheetCount()) {
        const cell::Sheet &s = wb.sheet(Sheet);
        // A zoom of 1.25 gives lround(125.0) and the text "125%", which is index 2 in the box.
        const QString zoom = QString::number(std::lround(s.zoom() * 100)) + QLatin1Char('%');
        m_zoomBox->setCurrentIndex(m_zoomBox->findText(zoom));
        Action(2014)->setChecked(s.gridLinesVisible());
        // Checked only when both a frozen column span and a frozen row span are set, each with its
        // first index below its last.
        Action(2020)->setChecked(s.frozenColFirst() < s.frozenColLast() && s.frozenRowFirst() < s.frozenRowLast());
    } else if (Mode == 3) {
        // Mode 3 refreshes only the page-break visibility button.
        Action(2012)->setChecked(wb.pageBreaksVisible());
    }
    m_updating = false;
}

// ---------------------------------------------------------------- status bar

void TFrameCell5::Cell5AllowMove(int Col, int Row, int &Approve)
{
    // Every move is approved; the status panels show the cell being moved to.
    Approve = 1;
    updateStatus(Col, Row);
}

void TFrameCell5::Cell5AllowEditSheetLabel(int, int &Approve)
{
    // Sheet labels are never edited in place from the grid; renaming goes through the context
    // menu's 1044 item instead.
    Approve = 0;
}

bool TFrameCell5::eventFilter(QObject *watched, QEvent *event)
{
    // The current cell can change without a notice (a sheet restored from
    // an image); the grid paints it, so the status follows at the paint.
    if (event->type() == QEvent::Paint && watched == Grid->viewport()) {
        const QPoint cur = book().currentCell(-1);
        // Repainting only when the cell or sheet differs from the last one shown keeps each paint
        // cheap.
        if (cur != m_statusCell || book().currentSheet() != m_statusSheet)
            updateStatus(cur.x(), cur.y());
    }
    return QWidget::eventFilter(watched, event);
}

void TFrameCell5::updateStatus(int c, int r)
{
    // With the bar hidden, no text is built and the remembered cell is not updated.
    if (StatusBar->isHidden())
        return;
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    m_statusCell = QPoint(c, r);
    m_statusSheet = sheet;
    QString content;
    // A formula takes precedence over the cell's value. Otherwise type 1 shows the text, type 2
    // the number with 15 significant digits, and any other type the empty marker.
    if (S->HasFormula(c, r, sheet)) {
        content = S->GetFormula(c, r, sheet) + QStringLiteral("(公式)");
    } else {
        switch (S->GetCellType(sheet, c, r)) {
        case 1:
            content = S->GetCellText(c, r, sheet) + QStringLiteral("(字符)");
            break;
        case 2:
            content = QString::number(S->GetCellDouble(c, r, sheet), 'g', 15) + QStringLiteral("(数值)");
            break;
        default:
            content = QStringLiteral("(空值)");
            break;
        }
    }
    // Panel 0 joins the cell reference, the column and row numbers and the content, so the same
    // cell is named both ways.
    m_panels[0]->setText(cell::Workbook::cellReference(c, r) + QStringLiteral("(第") + QString::number(c)
                         + QStringLiteral("列,第") + QString::number(r) + QStringLiteral("行)=") + content);
    int c1, r1, c2, r2;
    S->GetSelectRange(c1, r1, c2, r2);
    m_panels[1]->setText(S->GetRangeText(c1, r1, c2, r2));
    // Selecting rows 2 to 4 in one column gives "3行 X 1列".
    m_panels[2]->setText(QString::number(r2 - r1 + 1) + QStringLiteral("行 X ") + QString::number(c2 - c1 + 1)
                         + QStringLiteral("列"));
    qint64 width = 0, height = 0;
    const cell::Sheet &s = book().sheet(sheet);
    // Measured from the left of the first column to the right of the last. With colLeft(c1) = 100,
    // colLeft(c2) = 200 and colWidth(c2) = 72, the width is 172. qint64 keeps large sheets from
    // overflowing.
    width = s.colLeft(c2) + s.colWidth(c2) - s.colLeft(c1);
    height = s.rowTop(r2) + s.rowHeight(r2) - s.rowTop(r1);
    m_panels[3]->setText(QStringLiteral("宽:") + QString::number(width) + QStringLiteral("高:")
                         + QString::number(height));
}

// ---------------------------------------------------------------- dispatch

void TFrameCell5::RunCommand(int Tag)
{
    // A command reached by tag alone (from a menu or a line-kind button) goes through the same
    // path as a click. Building the bars first means its action exists.
    ensureToolBars();
    if (QAction *a = Action(Tag)) {
        DoOperator(a);
        return;
    }
    // With no action for the tag (9903, for one), a bare object carrying only the tag stands in as
    // the sender. It is never "down" and gives the Operation no action.
    QObject probe;
    probe.setProperty("tag", Tag);
    DoOperator(&probe);
}

// What a command of DoOperator works on: the sheet, its selection and the
// state of the item that sent it.
struct TFrameCell5::Operation
{
    // The command tag taken from the sender.
    int tag;
    TCellSheet &S;
    cell::Workbook &wb;
    int sheet;
    int col1, row1, col2, row2;   // the selection
    int col, row;                 // the current cell
    // The same selection as col1 to row2, as a rectangle for modifyFormat.
    QRect sel;
    bool down;                    // the sender is a checkable item that is down
    QAction *action;              // the sender, when it is an action
    // nullptr outside the tags 2000 to 2028.
    ui::WaitCursor *wait;         // the hourglass of the row, column and view commands
};

const QHash<int, TFrameCell5::Operator> &TFrameCell5::operators()
{
    using F = TFrameCell5;
    using O = Operation;
    // Built once. Each entry gets the frame and a snapshot of the sheet and selection. Examples:
    // 2004 deletes col2 - col1 + 1 columns, so a selection of columns 3 to 5 removes 3; 2002 and
    // 2003 insert at the current count, after the last column or row. The sum tags pass codes 3,
    // 4, 1, 2 and 5 for up, down, left, right and both. 5009 sorts with 1 and 5010 with 0. The
    // format entries route to member functions that read the frame's boxes.
    static const QHash<int, Operator> table = {
        // Rows and columns, display and formulas.
        {2000, [](F &, const O &o) { o.S.InsertCol(o.col, 1, o.sheet); }},
        {2001, [](F &, const O &o) { o.S.InsertRow(o.row, 1, o.sheet, true); }},
        {2002, [](F &, const O &o) { o.S.InsertCol(o.S.GetColCount(o.sheet), 1, o.sheet); }},
        {2003, [](F &, const O &o) { o.S.InsertRow(o.S.GetRowCount(o.sheet), 1, o.sheet, true); }},
        {2004, [](F &, const O &o) { o.S.DeleteCol(o.col1, o.col2 - o.col1 + 1, o.sheet); }},
        {2005, [](F &, const O &o) { o.S.DeleteRow(o.row1, o.row2 - o.row1 + 1, o.sheet); }},
        {2023, [](F &f, const O &) { f.moveRow(true); }},
        {2024, [](F &f, const O &) { f.moveRow(false); }},
        {2025, [](F &f, const O &) { f.moveCol(true); }},
        {2026, [](F &f, const O &) { f.moveCol(false); }},
        // The size dialog shows the normal cursor.
        {2006, [](F &f, const O &o) { o.wait->release(); f.setSheetSize(o.col, o.row); }},
        {2013, &F::zoomCommand},
        {2014, [](F &, const O &o) { o.S.SetGridLineVisible(o.sheet, o.down); }},
        {2011, [](F &, const O &o) { o.S.SetVertPageBreak(o.col, o.down); }},
        {2010, [](F &, const O &o) { o.S.SetHorzPageBreak(o.row, o.down); }},
        {2012, [](F &, const O &o) { o.S.SetPageBreaksVisible(o.down); }},
        {2020, &F::freezeCommand},
        {2021, [](F &, const O &o) { o.S.EditFormula(o.col, o.row); }},
        {2022, [](F &, const O &o) { o.S.FillFormulaSeries(); }},
        {2027, [](F &, const O &o) { o.S.AutoFitColWidths(o.col1, o.row1, o.col2, o.row2, o.sheet); }},
        {2028, [](F &, const O &o) { o.S.AutoFitRowHeights(o.col1, o.row1, o.col2, o.row2, o.sheet); }},
        // Output, clipboard and editing.
        {3001, [](F &f, const O &o) { f.LeaveSelectionMode(); o.S.PrintPreview(); }},
        {3000, [](F &f, const O &o) { f.LeaveSelectionMode(); o.S.PrintSheet(true, o.sheet); }},
        {1000, [](F &, const O &o) { o.S.Cut(); }},
        {1001, [](F &, const O &o) { o.S.Copy(); }},
        {1002, [](F &, const O &o) { o.S.Paste(); }},
        {1003, [](F &, const O &o) { o.S.Undo(); }},
        {1004, [](F &, const O &o) { o.S.Redo(); }},
        {6000, [](F &, const O &o) { o.S.FindDialog(); }},
        {1050, [](F &, const O &o) { o.S.FormatBrush(); }},
        {9902, [](F &f, const O &) { f.documentTemplate(); }},
        {9903, &F::zeroDisplayCommand},
        // Cell formats.
        {1010, &F::fontCommand},
        {1011, &F::fontCommand},
        {1012, &F::fontCommand},
        {1013, &F::fontCommand},
        {1014, &F::fontCommand},
        {1030, &F::alignCommand},
        {1031, &F::alignCommand},
        {1032, &F::alignCommand},
        {1033, &F::alignCommand},
        {1034, &F::alignCommand},
        {1035, &F::alignCommand},
        {1051, &F::textLayoutCommand},
        {1052, &F::textLayoutCommand},
        {1053, &F::textLayoutCommand},
        {1020, &F::colourCommand},
        {1021, &F::colourCommand},
        {5008, [](F &, const O &o) {
             // The down state of the 只读 button sets read-only protection on every selected cell,
             // and its release sets protection to 0.
             const bool down = o.down;
             o.wb.modifyFormat(o.sheet, o.sel, [down](cell::CellFormat &f) {
                 f.protection = down ? cell::ProtectionReadOnly : 0;
             });
         }},
        {1022, &F::decimalsCommand},
        // Lines, formulas, merging and outlines.
        {1040, [](F &f, const O &) { f.drawLines(); }},
        {1041, [](F &f, const O &o) { o.S.ClearBorderLines(o.sheet, o.col1, o.row1, o.col2, o.row2, f.CurClearKind); }},
        {5004, [](F &, const O &o) { o.S.InsertSumFormulas(o.col1, o.row1, o.col2, o.row2, 3); }},
        {5005, [](F &, const O &o) { o.S.InsertSumFormulas(o.col1, o.row1, o.col2, o.row2, 4); }},
        {5006, [](F &, const O &o) { o.S.InsertSumFormulas(o.col1, o.row1, o.col2, o.row2, 1); }},
        {5007, [](F &, const O &o) { o.S.InsertSumFormulas(o.col1, o.row1, o.col2, o.row2, 2); }},
        {5013, [](F &, const O &o) { o.S.InsertSumFormulas(o.col1, o.row1, o.col2, o.row2, 5); }},
        {5014, [](F &, const O &o) { o.S.RecalcSheet(o.sheet); }},
        {5000, [](F &, const O &o) { o.S.RecalcAll(); }},
        {4000, [](F &, const O &o) { o.S.MergeRange(o.col1, o.row1, o.col2, o.row2); }},
        {4001, [](F &, const O &o) { o.S.UnmergeRange(o.col1, o.row1, o.col2, o.row2); }},
        {4002, [](F &, const O &o) { o.S.MergeRows(o.col1, o.row1, o.col2, o.row2); }},
        {4003, [](F &, const O &o) { o.S.MergeColumns(o.col1, o.row1, o.col2, o.row2); }},
        {4010, [](F &, const O &o) { o.S.AddRowOutline(o.row1, o.row2); }},
        {4011, [](F &, const O &o) { o.S.RemoveRowOutline(o.row1, o.row2); }},
        {4012, [](F &, const O &o) { o.S.AddColOutline(o.col1, o.col2); }},
        {4013, [](F &, const O &o) { o.S.RemoveColOutline(o.col1, o.col2); }},
        {4014, [](F &, const O &o) { o.S.ClearOutlines(); }},
        // Objects, export, filling and sorting.
        {6002, [](F &, const O &o) { o.S.InsertPicture(); }},
        {6003, [](F &, const O &o) { o.S.InsertHyperlink(); }},
        {6004, [](F &, const O &o) { o.S.InsertBarcode(); }},
        {6001, [](F &, const O &o) { o.S.ChartWizard(); }},
        {6005, [](F &f, const O &o) { f.LeaveSelectionMode(); o.S.ExportWithDialog(0); }},
        {5011, [](F &f, const O &o) { o.S.FillSelection(f.CurFillKind); }},
        {5012, [](F &, const O &o) { o.S.SerialFill(); }},
        {5009, [](F &, const O &o) { o.S.SortSelection(1); }},
        {5010, [](F &, const O &o) { o.S.SortSelection(0); }},
    };
    return table;
}

void TFrameCell5::DoOperator(QObject *Sender)
{
    // Updates from UpdateToolState and a null sender are ignored.
    if (m_updating || !Sender)
        return;
    // The commands read the state of the bars' items (boxes, ticks).
    ensureToolBars();
    const int T = Sender->property("tag").toInt();
    auto *action = qobject_cast<QAction *>(Sender);
    // Only a checkable action can be down. For a box this is always false.
    const bool down = action && action->isChecked();
    TCellSheet *S = GetSheet();
    // An edit still open in a cell is stored first, so the command reads and changes the stored
    // values.
    Grid->commitEdit();
    int Col1, Row1, Col2, Row2;
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    // The row, column and view commands (2000 .. 2028) run under the
    // hourglass and refresh the sheet even when the tag names none.
    const bool rowsAndView = T >= 2000 && T <= 2028;
    // Tag 2013 (zoom), for example, lies in the range and so also runs under the hourglass.
    const auto found = operators().constFind(T);
    // Unknown tags outside the range end here, before any refresh.
    if (found == operators().constEnd() && !rowsAndView)
        return;
    // The cursor lasts until this function returns, so it also covers the refresh. A handler can
    // release it sooner, as 2006 does.
    std::optional<ui::WaitCursor> wait;
    if (rowsAndView)
        wait.emplace();
    // A snapshot taken after the edit is committed. A handler that moves the selection does not
    // change it.
    const Operation o{T, *S, book(), S->GetCurSheet(), Col1, Row1, Col2, Row2, S->GetCurCol(), S->GetCurRow(),
                      cell::cellRect(Col1, Row1, Col2, Row2), down, action,
                      wait ? &*wait : nullptr};
    if (found != operators().constEnd())
        (*found)(*this, o);
    // Every handled command, and every tag in 2000 to 2028, ends with a refresh of the sheet.
    S->Refresh();
}

void TFrameCell5::zoomCommand(const Operation &o)
{
    bool ok = false;
    // "150%" becomes 150 and then a zoom of 1.5. A text that is not a number, or 0 or less, leaves
    // the zoom as it is.
    const double pct = QString(m_zoomBox->currentText()).remove(QLatin1Char('%')).toDouble(&ok);
    if (ok && pct > 0)
        o.S.SetZoom(o.sheet, pct / 100.0);
}

void TFrameCell5::freezeCommand(const Operation &o)
{
    // Freezes everything above and to the left of the current cell. With the current cell at
    // column 3, row 5, rows 1 to 4 and columns 1 to 2 stay put.
    if (o.down) {
        o.S.FreezeRows(1, o.row - 1);
        o.S.FreezeCols(1, o.col - 1);
    } else {
        // A last index of -1 removes the frozen rows and columns.
        o.S.FreezeRows(1, -1);
        o.S.FreezeCols(1, -1);
    }
}

void TFrameCell5::zeroDisplayCommand(const Operation &o)
{
    // The state belongs to the frame, not to a sheet, and each use flips it and writes it to the
    // current sheet.
    ZeroHidden = !ZeroHidden;
    int cols = o.S.GetColCount(o.sheet), rows = o.S.GetRowCount(o.sheet);
    // On a very large sheet only the used part is formatted: a format on
    // millions of empty cells would store every one of them.
    if (qint64(cols) * rows > (1 << 20)) {
        cols = std::min(cols, o.wb.sheet(o.sheet).usedColCount() + 1);
        rows = std::min(rows, o.wb.sheet(o.sheet).usedRowCount() + 1);
    }
    // The range starts at 1, past the label row and column, and needs at least one data row and
    // column.
    if (cols > 1 && rows > 1)
        o.wb.modifyFormat(o.sheet, cell::cellRect(1, 1, cols - 1, rows - 1),
                          [this](cell::CellFormat &f) { f.hideZero = ZeroHidden ? 1 : 0; });
    // The grid is repainted here in addition to DoOperator's refresh.
    Grid->refresh();
}

// 1010 font name, 1011 size, 1012 .. 1014 bold, italic, underline.
void TFrameCell5::fontCommand(const Operation &o)
{
    if (o.tag == 1010) {
        if (!m_fontBox->currentText().isEmpty()) {
            // An empty name is skipped. The name is turned into the workbook's font index, which
            // is what the format stores.
            const int index = o.S.GetFontIndex(m_fontBox->currentText());
            o.wb.modifyFormat(o.sheet, o.sel, [index](cell::CellFormat &f) { f.fontIndex = index; });
        }
    } else if (o.tag == 1011) {
        bool ok = false;
        const double size = m_sizeBox->currentText().toDouble(&ok);
        // A size that does not convert, or lies outside 5 to 2000, is ignored without a message.
        if (ok && size >= 5 && size <= 2000)
            o.wb.modifyFormat(o.sheet, o.sel, [size](cell::CellFormat &f) { f.fontSize = float(size); });
    } else {
        // Tag 1012 gives bold, 1013 italic, and any other tag here underline. The down state sets
        // the bit and the released state clears it, leaving the other style bits as they were.
        const int bit = o.tag == 1012 ? cell::StyleBold : o.tag == 1013 ? cell::StyleItalic : cell::StyleUnderline;
        const bool down = o.down;
        o.wb.modifyFormat(o.sheet, o.sel, [bit, down](cell::CellFormat &f) {
            f.fontStyle = down ? (f.fontStyle | bit) : (f.fontStyle & ~bit);
        });
    }
}

// 1030 .. 1032 left, centre, right; 1033 .. 1035 top, middle, bottom.
void TFrameCell5::alignCommand(const Operation &o)
{
    static const int bits[] = {cell::AlignLeft, cell::AlignHCenter, cell::AlignRight,
                               cell::AlignTop, cell::AlignVCenter, cell::AlignBottom};
    // The tag's distance from 1030 indexes the bit table, so this handles only tags 1030 to 1035.
    const int bit = bits[o.tag - 1030];
    // Setting a bit first clears the rest of its axis. Pressing 1031 keeps the vertical bits and
    // replaces any left or right alignment with centring; releasing it clears only that bit.
    const int mask = o.tag <= 1032 ? int(cell::AlignHorizontalMask) : int(cell::AlignVerticalMask);
    const bool down = o.down;
    o.wb.modifyFormat(o.sheet, o.sel, [bit, mask, down](cell::CellFormat &f) {
        f.align = down ? ((f.align & ~mask) | bit) : (f.align & ~bit);
    });
}

// 1051 single line, 1052 several lines, 1053 cut short with an ellipsis.
void TFrameCell5::textLayoutCommand(const Operation &o)
{
    // The button stays down: a second click cannot release it.
    if (o.action)
        o.action->setChecked(true);
    // The other two buttons are released, so the three act like radio buttons.
    for (int t : {1051, 1052, 1053})
        if (t != o.tag)
            Action(t)->setChecked(false);
    // 1051 gives layout 1, 1052 gives 2 and 1053 gives 3.
    const int layout = o.tag - 1050;
    o.wb.modifyFormat(o.sheet, o.sel, [layout](cell::CellFormat &f) { f.textLayout = layout; });
}

// 1020 text colour, 1021 background colour.
void TFrameCell5::colourCommand(const Operation &o)
{
    // The picker starts at black. Cancelling, or having no picker, gives an invalid colour and
    // nothing changes.
    const QColor chosen = ChooseColor ? ChooseColor(Qt::black) : QColor();
    if (!chosen.isValid())
        return;
    // The chosen colour is stored as the workbook's colour index, not as an RGB value.
    const int index = o.wb.colorIndex(chosen.rgb());
    const bool text = o.tag == 1020;
    o.wb.modifyFormat(o.sheet, o.sel, [index, text](cell::CellFormat &f) {
        (text ? f.textColor : f.backColor) = index;
    });
}

void TFrameCell5::decimalsCommand(const Operation &o)
{
    // The selection becomes fixed format before the text is examined, so an empty text or "-"
    // still leaves that type set.
    o.wb.modifyFormat(o.sheet, o.sel, [](cell::CellFormat &f) { f.formatType = cell::FormatFixed; });
    const QString text = m_decimalsBox->currentText().trimmed();
    if (text.isEmpty() || text == QLatin1String("-"))
        return;
    bool ok = false;
    // The default text becomes -1 and then cell::DefaultDecimals. A typed "-3" also goes below
    // zero and gets the default, and "40" is cut to 31.
    int value = text == QStringLiteral("缺省") ? -1 : text.toInt(&ok);
    if (text != QStringLiteral("缺省") && !ok)
        return;
    if (value < 0)
        value = cell::DefaultDecimals;
    value = std::min(value, 31);
    o.wb.modifyFormat(o.sheet, o.sel, [value](cell::CellFormat &f) { f.decimals = value; });
    // When the result is the default, the box shows the default text even if the number was typed.
    // It is blocked so this does not send the command again.
    if (value == cell::DefaultDecimals) {
        const QSignalBlocker block(m_decimalsBox);
        m_decimalsBox->setEditText(QStringLiteral("缺省"));
    }
}

void TFrameCell5::drawLines()
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    int Col1, Row1, Col2, Row2;
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    // Box index 0 gives style 2 and each later entry adds one. An empty box (index -1) counts as
    // 0.
    const int style = std::max(0, CmbBorderLineType->currentIndex()) + 2;
    // Every side gets the style and colour -1; the mask passed to SetRangeBorders picks which
    // sides are drawn.
    TCellBorders borders{};
    for (auto &side : borders)
        side = {style, -1};
    // The masks follow the order of lineKindNames: left 1, top 2, right 4, bottom 8, and 0x10 for
    // the grid.
    switch (CurLineKind) {
    case 0:
        S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 0x10);
        break;
    case 1:
        // The frame is four strips: the top row with the top mask, the bottom row with the bottom
        // mask, and the first and last columns with the left and right masks. The macro makes them
        // one undo step.
        book().beginMacro(QStringLiteral("画表线"));
        S->SetRangeBorders(sheet, Col1, Row1, Col2, Row1, borders, 2);
        S->SetRangeBorders(sheet, Col1, Row2, Col2, Row2, borders, 8);
        S->SetRangeBorders(sheet, Col1, Row1, Col1, Row2, borders, 1);
        S->SetRangeBorders(sheet, Col2, Row1, Col2, Row2, borders, 4);
        book().endMacro();
        break;
    case 2: S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 1); break;
    case 3: S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 4); break;
    case 4: S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 2); break;
    case 5: S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 8); break;
    case 6:
    case 7:
        // Kinds 6 and 7 are the two diagonals; the kind number itself is passed to DrawLines.
        S->DrawLines(sheet, Col1, Row1, Col2, Row2, CurLineKind, style, -1);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- moves

void TFrameCell5::moveRow(bool up)
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    const int r = S->GetCurRow();
    const int t = up ? r - 1 : r + 1;
    // Row 0 is the label row, so row 1 cannot go up, and the last row cannot go down. With 10
    // rows, row 9 stays where it is.
    if ((up && r <= 1) || (!up && r >= S->GetRowCount(-1) - 1))
        return;
    // The hook can veto the move before anything changes. The after-hook runs only when a swap was
    // made.
    if (OnMoveCellBefore) {
        bool allow = true;
        OnMoveCellBefore(Cell5, r, t, sheet, true, allow);
        if (!allow)
            return;
    }
    // Whole cells change places (values, formulas, formats, notes, controls).
    book().swapRows(r, t, sheet);
    if (OnMoveCellAfter)
        OnMoveCellAfter(Cell5, r, t, sheet, true);
    const int c = S->GetCurCol();
    // Cursor and selection follow the moved row, so pressing again keeps moving the same row.
    S->MoveToCell(c, t);
    S->SelectRange(c, t, c, t);
}

void TFrameCell5::moveCol(bool left)
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    const int c = S->GetCurCol();
    const int t = left ? c - 1 : c + 1;
    // The same bounds as for rows: column 1 and the last column are the ends.
    if ((left && c <= 1) || (!left && c >= S->GetColCount(-1) - 1))
        return;
    if (OnMoveCellBefore) {
        bool allow = true;
        OnMoveCellBefore(Cell5, c, t, sheet, false, allow);
        if (!allow)
            return;
    }
    book().swapCols(c, t, sheet);
    if (OnMoveCellAfter)
        OnMoveCellAfter(Cell5, c, t, sheet, false);
    const int r = S->GetCurRow();
    S->MoveToCell(t, r);
    S->SelectRange(t, r, t, r);
}

// ---------------------------------------------------------------- sheet size

bool TFrameCell5::confirmCut(int sheet, int cols, int rows)
{
    bool cut = false;
    // Every stored cell is visited. Any cell with content in a column or row the new size drops
    // makes the change need confirming.
    book().sheet(sheet).forEachCell([&](int c, int r, const cell::Cell &cell) {
        if ((c >= cols || r >= rows) && cell.hasContent())
            cut = true;
    });
    if (!cut)
        return true;
    // The default button is No.
    return ui::prompter().question(QStringLiteral("缩小表格将删除表格以外单元格的内容，是否继续？"),
                                   QStringLiteral("信息"), ui::Button::No);
}

void TFrameCell5::setSheetSize(int cols, int rows)
{
    // cols / rows are counts including the label column / row.
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    // Rows 1 gives 0 data rows and is refused; rows 65537 gives 65536 and is accepted. The same
    // holds for columns against 256.
    if (rows - 1 < 1 || rows - 1 > MaxDataRows || cols - 1 < 1 || cols - 1 > MaxDataCols) {
        ui::prompter().warning(QStringLiteral("表格大小超出范围：有效行数1-65536，有效列数1-256"),
                               QStringLiteral("信息"));
        return;
    }
    if (!confirmCut(sheet, cols, rows))
        return;
    // The confirmation comes before any change. Columns are set first, then rows.
    S->SetColCount(sheet, cols);
    S->SetRowCount(sheet, rows);
}

TFormSheetSize *TFrameCell5::SheetSizeForm()
{
    // Each form is made on first use, parented to the frame and reused, so its fields keep their
    // last values between showings.
    if (!m_sizeForm)
        m_sizeForm = new TFormSheetSize(this);
    return m_sizeForm;
}

TPasteSpecialfrm *TFrameCell5::PasteSpecialForm()
{
    if (!m_pasteForm)
        m_pasteForm = new TPasteSpecialfrm(this);
    return m_pasteForm;
}

TFormCRWH *TFrameCell5::RowColSizeForm()
{
    if (!m_crForm)
        m_crForm = new TFormCRWH(this);
    return m_crForm;
}

void TFrameCell5::sheetSizeDialog()
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    TFormSheetSize *form = SheetSizeForm();
    // The form shows data rows and columns; the label row and column are taken off here and added
    // back in the call to setSheetSize.
    form->SetSheetCols(S->GetColCount(sheet) - 1);
    form->SetSheetRows(S->GetRowCount(sheet) - 1);
    if (ExecDialog(*form) != QDialog::Accepted)
        return;
    bool okCols = false, okRows = false;
    const int cols = form->GetSheetCols(&okCols);
    const int rows = form->GetSheetRows(&okRows);
    if (!okCols || !okRows) {
        ui::prompter().warning(QStringLiteral("请输入整数"), QStringLiteral("信息"));
        return;
    }
    setSheetSize(cols + 1, rows + 1);
}

void TFrameCell5::pasteSpecial()
{
    TPasteSpecialfrm *form = PasteSpecialForm();
    if (ExecDialog(*form) != QDialog::Accepted)
        return;
    TCellSheet *S = GetSheet();
    // The form's three choices go straight to the paste at the current cell.
    S->PasteFromClipboard(S->GetCurCol(), S->GetCurRow(), form->PasteKind, quint8(form->PasteEmpty),
                          quint8(form->SizeMode));
}

void TFrameCell5::rowHeightDialog()
{
    rowColSizeDialog(true);
}

void TFrameCell5::colWidthDialog()
{
    rowColSizeDialog(false);
}

void TFrameCell5::rowColSizeDialog(bool isRow)
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    TFormCRWH *form = RowColSizeForm();
    form->SetIsRow(isRow);
    // The unit is reset to pixels before the size is set, because the sizes read from and written
    // to the sheet are in pixels.
    form->SelectPixelUnit();
    form->SetSize(isRow ? S->GetRowHeight(S->GetCurRow(), sheet) : S->GetColWidth(S->GetCurCol(), sheet));
    if (ExecDialog(*form) != QDialog::Accepted)
        return;
    bool ok = false;
    // A text that is not an integer ends with a message and no change.
    const int size = form->GetSize(&ok);
    if (!ok) {
        ui::prompter().warning(QStringLiteral("请输入整数"), QStringLiteral("信息"));
        return;
    }
    int c1, r1, c2, r2;
    S->GetSelectRange(c1, r1, c2, r2);
    // One macro, so a single undo restores every row or column changed.
    book().beginMacro(isRow ? QStringLiteral("行高") : QStringLiteral("列宽"));
    if (isRow) {
        // Every row of the selection gets the same height, not just the current one.
        for (int r = r1; r <= r2; ++r)
            S->SetRowHeight(r, sheet, size, 1);
    } else {
        for (int c = c1; c <= c2; ++c)
            S->SetColWidth(c, sheet, size, 1);
    }
    book().endMacro();
}

// ---------------------------------------------------------------- files

void TFrameCell5::saveSheetAs()
{
    TFormExportGuide guide(this);
    if (ExecDialog(guide) != QDialog::Accepted)
        return;
    TCellSheet *S = GetSheet();
    LeaveSelectionMode();
    // Asks for a save name with the given filter and default suffix. An empty result means the
    // user cancelled.
    auto ask = [](const QString &filter, const QString &suffix) {
        ui::FileDialogOptions options;
        options.filter = filter;
        options.defaultSuffix = suffix;
        // No suggested name is offered.
        options.fileName.clear();
        return ui::prompter().saveFile(options);
    };
    // A file the sheet wrote now: the user is told where it went (a failure
    // or a refused check was reported by the sheet, or ends silently).
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    auto tellWritten = [&started](const QString &file) {
        const QFileInfo written(file);
        // An older file left at that name is not reported.
        if (written.exists() && written.lastModified() >= started)
            ui::prompter().information(QStringLiteral("文件已输出到：") + QDir::toNativeSeparators(file),
                                       QStringLiteral("信息"));
    };
    QString name;
    // Choices 1 and 2 go through the sheet's own export dialog; 3, 4 and 5 ask for a name here and
    // export with codes 3, 5 and 4. Only those three report where the file went.
    switch (guide.ItemIndex()) {
    case 0:
        name = ask(QStringLiteral("Cell文件(*.Cel)"), QStringLiteral("Cel"));
        if (!name.isEmpty())
            S->SaveSheetAs(name);
        break;
    case 1: S->ExportWithDialog(0); break;
    case 2: S->ExportWithDialog(2); break;
    case 3:
        name = ask(QStringLiteral("网页文件(*.HTML *.HTM)"), QStringLiteral("HTML"));
        if (!name.isEmpty()) {
            S->ExportFile(name, 3);
            tellWritten(name);
        }
        break;
    case 4:
        name = ask(QStringLiteral("PDF文件(*.PDF)"), QStringLiteral("PDF"));
        if (!name.isEmpty()) {
            S->ExportFile(name, 5);
            tellWritten(name);
        }
        break;
    case 5:
        name = ask(QStringLiteral("CVS文件(*.CVS)"), QStringLiteral("CVS"));
        if (!name.isEmpty()) {
            S->ExportFile(name, 4);
            tellWritten(name);
        }
        break;
    default:
        break;
    }
}

void TFrameCell5::documentTemplate()
{
    TCellSheet *S = GetSheet();
    // The template works on the file on disk, so a sheet without a file name does nothing.
    const QString file = S->GetFileName().trimmed();
    if (file.isEmpty())
        return;
    LeaveSelectionMode();
    // Cleared before the second workbook opens the same file.
    S->ClearDocumentState();
    TfrmHeigthSet window(this);
    window.setWindowTitle(QLatin1Char('[') + file + QStringLiteral("]文档模板调整"));
    QString error;
    // The window has its own workbook, loaded from the same file. A failed open fills error, which
    // is not used.
    window.Cell51->workbook()->open(file, QString(), &error);
    // Setting the name makes a save inside the window write back to the same file.
    window.Cell51->workbook()->setFileName(file);
    ExecDialog(window);
    // Cleared while the window still exists; it is destroyed at the end of this function.
    window.Cell51->grid()->clearTransientState();
    // Reopening the file shows the heights and widths the window saved.
    S->OpenFile(file, QString());
}

// ---------------------------------------------------------------- row/column selection mode

void TFrameCell5::EnterSelectionMode()
{
    // Only one sheet can be in the mode at a time; a second entry does nothing.
    if (SelectionModeSheet >= 0)
        return;
    ensureToolBars();
    TCellSheet *S = GetSheet();
    cell::Workbook &wb = book();
    // The dock is shown so the selection bar, which follows it, can appear.
    SetTopDockVisible(true);
    m_selectionBar->show();
    const int sheet = S->GetCurSheet();
    SelectionModeSheet = sheet;
    m_hiddenRows = m_hiddenCols = false;
    m_hideRowsAction->setText(QStringLiteral("隐藏未选中的行"));
    m_hideColsAction->setText(QStringLiteral("隐藏未选中的列"));
    // These two flags are set false here and set true again by LeaveSelectionMode on the same
    // sheet.
    S->SetCurSheetFlagA(false);
    S->SetCurSheetFlagB(false);
    // Straight to the engine: no sheet events for the temporary row and column.
    wb.beginMacro(QStringLiteral("行列选择"));
    // A new row and column are inserted at 1, just after the labels, and sized 18 and 72. Data
    // shifts one place down and right while the mode is on.
    wb.insertRows(1, 1, sheet);
    wb.setRowHeight(1, sheet, 18);
    wb.insertCols(1, 1, sheet);
    wb.setColWidth(1, sheet, 72);
    const int cols = wb.colCount(sheet), rows = wb.rowCount(sheet);
    // Anything the inserted row and column took over, such as formats, is cleared.
    wb.clearRange(sheet, cell::cellRect(1, 1, cols - 1, 1), cell::ClearAll);
    wb.clearRange(sheet, cell::cellRect(1, 1, 1, rows - 1), cell::ClearAll);
    // Each cell of the new row from column 2, and of the new column from row 2, gets control kind
    // 2. A value of exactly 1 in it counts as ticked in SelectionModeCommand. The corner at 1,1
    // gets none.
    for (int c = 2; c < cols; ++c)
        wb.setCellControl(c, 1, sheet, QString(), 2);
    for (int r = 2; r < rows; ++r)
        wb.setCellControl(1, r, sheet, QString(), 2);
    // Entering the mode is one undo step.
    wb.endMacro();
    S->Refresh();
}

void TFrameCell5::LeaveSelectionMode()
{
    if (SelectionModeSheet < 0)
        return;
    cell::Workbook &wb = book();
    const int sheet = SelectionModeSheet;
    // Reset before any change, so a nested call, such as the output hook during a refresh, returns
    // at once.
    SelectionModeSheet = -1;
    // The sheet may have been deleted meanwhile; then only the bar is hidden.
    if (sheet < wb.sheetCount()) {
        wb.setSheetFlag(sheet, 0, true);
        wb.setSheetFlag(sheet, 1, true);
        // The temporary row and column are removed only while they are still
        // there (an undo may have taken them already): never a row of data.
        const int cols = wb.colCount(sheet), rows = wb.rowCount(sheet);
        // Both checks are made before the controls are cleared below, since clearing them removes
        // the mark they look for.
        const bool rowThere = cols > 2 && wb.cellControl(2, 1, sheet).kind == 2;
        const bool colThere = rows > 2 && wb.cellControl(1, 2, sheet).kind == 2;
        wb.beginMacro(QStringLiteral("关闭行列选择"));
        // Only cells still carrying kind 2 are reset, so a control of another kind is left as it
        // is.
        for (int c = 2; c < cols; ++c)
            if (wb.cellControl(c, 1, sheet).kind == 2)
                wb.setCellControl(c, 1, sheet, QString(), 0);
        for (int r = 2; r < rows; ++r)
            if (wb.cellControl(1, r, sheet).kind == 2)
                wb.setCellControl(1, r, sheet, QString(), 0);
        // Deleting the row shifts no columns, so column 1 is still the temporary one when it is
        // deleted.
        if (rowThere)
            wb.deleteRows(1, 1, sheet);
        if (colThere)
            wb.deleteCols(1, 1, sheet);
        wb.endMacro();
    }
    // Hidden even if the sheet is gone, so the bar never outlives the mode.
    m_selectionBar->hide();
    GetSheet()->Refresh();
}

void TFrameCell5::SelectionModeCommand(int Tag, bool Rows)
{
    if (SelectionModeSheet < 0)
        return;
    cell::Workbook &wb = book();
    const int sheet = SelectionModeSheet;
    // Only a value of exactly 1 counts as ticked.
    auto ticked = [&](int c, int r) { return wb.cellDouble(c, r, sheet) == 1; };
    // The hourglass lasts until the refresh at the end.
    ui::WaitCursor wait;
    if (Tag == 1) {
        wb.beginMacro(Rows ? QStringLiteral("删除未选中的行") : QStringLiteral("删除未选中的列"));
        if (Rows) {
            // Going from the bottom up keeps the numbers of rows not yet visited valid while
            // others are deleted. Stopping at 2 keeps the label row and the tick row.
            for (int r = wb.rowCount(sheet) - 1; r >= 2; --r)
                if (!ticked(1, r))
                    wb.deleteRows(r, 1, sheet);
        } else {
            for (int c = wb.colCount(sheet) - 1; c >= 2; --c)
                if (!ticked(c, 1))
                    wb.deleteCols(c, 1, sheet);
        }
        wb.endMacro();
    } else if (Tag == 2) {
        // Each direction has its own state, flipped on each use. Showing again gives the best
        // height or width, not the size before hiding.
        bool &hidden = Rows ? m_hiddenRows : m_hiddenCols;
        hidden = !hidden;
        wb.beginMacro(QStringLiteral("隐藏未选中的行列"));
        if (Rows) {
            // Rows 0 and 1, the label row and the tick row, are never hidden.
            for (int r = 2; r < wb.rowCount(sheet); ++r)
                if (!ticked(1, r))
                    wb.setRowHeight(r, sheet, hidden ? 0 : wb.bestRowHeight(r, sheet));
            // The caption tells what the next click will do.
            m_hideRowsAction->setText(hidden ? QStringLiteral("显示未选中的行") : QStringLiteral("隐藏未选中的行"));
        } else {
            for (int c = 2; c < wb.colCount(sheet); ++c)
                if (!ticked(c, 1))
                    wb.setColWidth(c, sheet, hidden ? 0 : wb.bestColWidth(c, sheet));
            m_hideColsAction->setText(hidden ? QStringLiteral("显示未选中的列") : QStringLiteral("隐藏未选中的列"));
        }
        wb.endMacro();
    }
    GetSheet()->Refresh();
}

// ---------------------------------------------------------------- context menu

void TFrameCell5::Cell5MenuStart(int Section, int, int)
{
    // Item ids here are menu ids, not command tags; Cell5MenuCommand maps them. In the cell
    // section, 5008 is the selection-mode switch, not the read-only command.
    cell::GridView *g = Grid;
    auto add = [g](int id, const QString &caption = QString(), int flags = 0) { g->addMenuItem(id, caption, flags); };
    TCellSheet *S = GetSheet();
    // The items show what each section is: cells, row headers, column headers, sheet tabs, and a
    // list of sheets. Any other section gets no menu at all.
    switch (Section) {
    case 1:
        add(1000, QStringLiteral("剪切(&X)"));
        add(1001, QStringLiteral("复制(&C)"));
        add(1002, QStringLiteral("粘贴(&P)"));
        add(1003, QStringLiteral("选择性粘贴(&S)..."));
        add(1004);
        add(5008, SelectionModeSheet >= 0 ? QStringLiteral("关闭行列选择...") : QStringLiteral("行列选择..."));
        add(1005, QStringLiteral("输入公式(&I)"));
        add(1006, QStringLiteral("格式刷(&M)"));
        add(1007);
        add(1049, QStringLiteral("文件另存为..."));
        add(2004);
        add(1008, QStringLiteral("清除内容(&D)     Del"));
        add(1009, QStringLiteral("清除公式(&L)"));
        // The clear-all item appears only when this flag is set.
        if (ClearAllContentMenuVisible)
            add(1010, QStringLiteral("清除全部(&A)"));
        add(1011);
        add(1012, QStringLiteral("单元格格式(&C)..."));
        add(1013, QStringLiteral("超级链接(&H)..."));
        add(5007);
        // The caption names the opposite of the current state.
        add(1060, TopDockVisible() ? QStringLiteral("隐藏工具栏(&V)") : QStringLiteral("显示工具栏(&V)"));
        add(1061, QStringLiteral("工具栏定义(&T)..."));
        add(1062, StatusBar->isVisible() || !StatusBar->isHidden() ? QStringLiteral("隐藏状态条(&U)")
                                                                    : QStringLiteral("显示状态条(&U)"));
        break;
    case 2:
        add(1014, QStringLiteral("剪切(&X)"));
        add(1015, QStringLiteral("复制(&C)"));
        add(1016, QStringLiteral("粘贴(&P)"));
        add(1017, QStringLiteral("选择性粘贴(&S)..."));
        add(1018);
        add(1019, QStringLiteral("插入表行(&I)"));
        add(1020, QStringLiteral("删除表行(&D)"));
        add(1021, QStringLiteral("追加表行(&A)"));
        add(1022);
        add(1023, QStringLiteral("行高(&H)..."));
        add(1024, QStringLiteral("最适合行高(&B)"));
        add(1025, QStringLiteral("最适合列宽(&W)"));
        break;
    case 3:
        add(1027, QStringLiteral("剪切(&X)"));
        add(1028, QStringLiteral("复制(&C)"));
        add(1029, QStringLiteral("粘贴(&P)"));
        add(1030, QStringLiteral("选择性粘贴(&S)..."));
        add(1031);
        add(1032, QStringLiteral("插入表列(&I)"));
        add(1033, QStringLiteral("删除表列(&D)"));
        add(1034, QStringLiteral("追加表列(&A)"));
        add(1035);
        add(1036, QStringLiteral("列宽(&B)"));
        add(1037, QStringLiteral("最适合列宽(&W)"));
        add(1038, QStringLiteral("最适合行高(&H)"));
        break;
    case 5:
        add(1040, QStringLiteral("插入表页(&I)..."));
        add(1041, QStringLiteral("删除表页(&D)..."));
        add(1042, QStringLiteral("追加表页(&A)..."));
        if (EditLabelMenuVisible || SheetOrderMenuVisible)
            add(1043);
        if (EditLabelMenuVisible)
            add(1044, QStringLiteral("重命名(&R)..."));
        if (SheetOrderMenuVisible)
            add(1045, QStringLiteral("表页排序(&S)..."));
        add(1046);
        if (SheetSizeMenuVisible)
            add(1047, QStringLiteral("表尺寸(&F)..."));
        add(1048, QStringLiteral("表页另存为(&O)..."));
        add(1049, QStringLiteral("文件另存为..."));
        break;
    case 6: {
        const int current = S->GetCurSheet();
        // Each sheet gets id 1500 plus its index, and flag 8 for the current sheet.
        for (int i = 0; i < S->GetSheetCount(); ++i)
            add(1500 + i, S->GetSheetLabel(i), i == current ? 8 : 0);
        break;
    }
    default:
        return;
    }
    // The template item needs a file name as well as the flag, matching documentTemplate, which
    // does nothing without one.
    const bool templ = TemplateMenuVisible && !S->GetFileName().trimmed().isEmpty();
    // Flag 8 on 9903 follows ZeroHidden.
    if (HideZeroMenuVisible || templ)
        add(9901);
    if (HideZeroMenuVisible)
        add(9903, QStringLiteral("不显示\"0\""), ZeroHidden ? 8 : 0);
    if (templ)
        add(9904, QStringLiteral("调用文档模板设置行高/列宽"));
}

void TFrameCell5::Cell5MenuCommand(int Id, int)
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    int Col1, Row1, Col2, Row2;
    // Read once here, for the fitting items that pass the selection directly.
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    switch (Id) {
    // The same three items of the cell, row and column menus run one command each. They return
    // because DoOperator already refreshes.
    case 1000: case 1014: case 1027: RunCommand(1000); return;
    case 1001: case 1015: case 1028: RunCommand(1001); return;
    case 1002: case 1016: case 1029: RunCommand(1002); return;
    // Paste special and the cases that break end with the refresh below.
    case 1003: case 1017: case 1030: pasteSpecial(); break;
    // The same item enters the mode or leaves it, matching the caption Cell5MenuStart gave it.
    case 5008:
        if (SelectionModeSheet >= 0)
            LeaveSelectionMode();
        else
            EnterSelectionMode();
        return;
    case 1005: S->EditFormula(S->GetCurCol(), S->GetCurRow()); break;
    case 1006: S->FormatBrush(); break;
    case 1049: {
        LeaveSelectionMode();
        ui::FileDialogOptions options;
        options.filter = QStringLiteral("Cell文件(*.Cel);;所有文件(*.*)");
        options.defaultSuffix = QStringLiteral("OPQ");
        options.overwritePrompt = true;
        const QString name = ui::prompter().saveFile(options);
        // An empty name means the dialog was cancelled.
        if (!name.isEmpty())
            S->SaveFile(name, 0);
        break;
    }
    // The codes 1, 2 and 32 pick what is cleared: contents, formulas or everything.
    case 1008: S->ClearSelectionContent(1); break;
    case 1009: S->ClearSelectionContent(2); break;
    case 1010: S->ClearSelectionContent(32); break;
    case 1012: S->CellFormatDialog(); break;
    case 1013: S->InsertHyperlink(); break;
    // Toolbar and status bar changes touch no cells, so they return without a refresh.
    case 1060: SetTopDockVisible(!TopDockVisible()); return;
    // The toolbar list opens where the context menu was opened.
    case 1061: ToolBarListMenu()->popup(Grid->lastMenuPos()); return;
    case 1062: StatusBar->setVisible(StatusBar->isHidden()); return;
    // Row-header items map to the command tags 2001, 2005 and 2003, so they run under DoOperator's
    // hourglass and refresh.
    case 1019: RunCommand(2001); return;
    case 1020: RunCommand(2005); return;
    case 1021: RunCommand(2003); return;
    case 1023: rowHeightDialog(); break;
    // Both the row and the column menus offer both fittings, so two ids share each case.
    case 1024: case 1038: S->AutoFitRowHeights(Col1, Row1, Col2, Row2, sheet); break;
    case 1025: case 1037: S->AutoFitColWidths(Col1, Row1, Col2, Row2, sheet); break;
    case 1032: RunCommand(2000); return;
    case 1033: RunCommand(2004); return;
    case 1034: RunCommand(2002); return;
    case 1036: colWidthDialog(); break;
    // Inserts before the current sheet; 1042 appends after the last.
    case 1040: S->InsertSheet(sheet, 1); break;
    case 1041: S->DeleteSheet(sheet, 1); break;
    case 1042: S->InsertSheet(S->GetSheetCount(), 1); break;
    case 1044: {
        const auto label = ui::prompter().input(QStringLiteral("设置页签"), QStringLiteral("设置当前页签"),
                                                S->GetSheetLabel(sheet));
        // A cancelled input gives no value and leaves the label as it is.
        if (label)
            S->RenameSheet(sheet, *label);
        break;
    }
    case 1045: S->SortSheetsDialog(); break;
    case 1047: sheetSizeDialog(); break;
    case 1048: saveSheetAs(); break;
    // 9903 flips the zero display through DoOperator, and 9904 runs the hidden template command
    // 9902.
    case 9903: RunCommand(9903); return;
    case 9904: RunCommand(9902); return;
    default:
        // Ids from 1500 select a sheet by index; any other id does nothing and skips the refresh.
        if (Id >= 1500 && Id < 1500 + S->GetSheetCount()) {
            S->SetCurSheet(Id - 1500);
            break;
        }
        return;
    }
    // Reached by the cases that act on the sheet directly, outside DoOperator.
    S->Refresh();
}
