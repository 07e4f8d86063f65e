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

namespace {

constexpr int MaxDataRows = 65536;
constexpr int MaxDataCols = 256;

// The icon of each toolbar command, by the freedesktop (breeze) name of the
// bundled theme.  Commands missing here have no button.
QString iconName(int tag)
{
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
    for (int size : {16, 18, 22, 32}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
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
    return ui::lazyIcon([base, badge] { return drawBadgedIcon(base, badge); });
}

// Line kinds 0 .. 7: grid, frame, left, right, top, bottom, "/", "\".
const QStringList &lineKindIcons()
{
    static const QStringList names = {
        QStringLiteral("format-border-set-all"), QStringLiteral("format-border-set-external"),
        QStringLiteral("format-border-set-left"), QStringLiteral("format-border-set-right"),
        QStringLiteral("format-border-set-top"), QStringLiteral("format-border-set-bottom"),
        QStringLiteral("format-border-set-diagonal-bl-tr"), QStringLiteral("format-border-set-diagonal-tl-br")};
    return names;
}

QIcon lineKindIcon(int kind)
{
    return ui::themeIcon(lineKindIcons().value(kind));
}

} // namespace

TFrameCell5::TFrameCell5(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_window = new QMainWindow(nullptr, Qt::Widget);
    m_window->setParent(this);
    layout->addWidget(m_window);

    CellWidget = new CellControlWidget(m_window);
    Cell5 = CellWidget->control();
    Grid = CellWidget->grid();
    m_window->setCentralWidget(CellWidget);
    setFocusProxy(CellWidget);

    StatusBar = new QStatusBar(m_window);
    const int widths[5] = {300, 80, 80, 80, 0};
    for (int i = 0; i < 5; ++i) {
        m_panels[i] = new QLabel(StatusBar);
        if (widths[i])
            m_panels[i]->setMinimumWidth(widths[i]);
        StatusBar->addWidget(m_panels[i], widths[i] ? 0 : 1);
    }
    m_window->setStatusBar(StatusBar);

    ChooseColor = [this](const QColor &initial) { return QColorDialog::getColor(initial, this); };
    ExecDialog = [](QDialog &dialog) { return dialog.exec(); };

    buildToolBars();

    connect(Grid, &cell::GridView::menuStart, this, &TFrameCell5::Cell5MenuStart);
    connect(Grid, &cell::GridView::menuCommand, this, &TFrameCell5::Cell5MenuCommand);
    Grid->allowMove = [this](int c, int r, int &approve) { Cell5AllowMove(c, r, approve); };
    Grid->allowEditSheetLabel = [this](int s, int &approve) { Cell5AllowEditSheetLabel(s, approve); };
    connect(Cell5, &TCell5::selChanged, this, [this](int, int, int, int) {
        const QPoint cur = book().currentCell(-1);
        updateStatus(cur.x(), cur.y());
    });
    CellWidget->backend()->beforeOutput = [this] { LeaveSelectionMode(); };
    // The panels name the current cell from the first paint on: after a
    // load, a sheet switch or a cursor move made by code.
    auto showCurrent = [this] {
        const QPoint cur = book().currentCell(-1);
        updateStatus(cur.x(), cur.y());
    };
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
    auto syncTools = [this] {
        cell::Workbook &wb = book();
        const QPoint cur = wb.currentCell(-1);
        UpdateToolState(-1, -1, wb.currentSheet(), 2);
        UpdateToolState(cur.x(), cur.y(), -1, 1);
    };
    connect(&book(), &cell::Workbook::workbookReset, this, syncTools);
    syncTools();
}

TFrameCell5::~TFrameCell5()
{
    CellWidget->backend()->beforeOutput = nullptr;
}

cell::Workbook &TFrameCell5::book() const
{
    return *CellWidget->workbook();
}

void TFrameCell5::SetSheet(TCellSheet *Sheet)
{
    m_bound = Sheet;
}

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

QToolBar *TFrameCell5::addBar(int listTag, const QString &title, Qt::ToolBarArea area)
{
    auto *bar = new QToolBar(title, m_window);
    bar->setObjectName(title);
    bar->setIconSize(QSize(18, 18));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_window->addToolBar(area, bar);
    if (listTag > 0)
        m_toolbars.insert(listTag, bar);
    return bar;
}

QAction *TFrameCell5::addCommand(QToolBar *bar, int tag, const QString &text, bool checkable,
                                 const QKeySequence &shortcut)
{
    auto *action = new QAction(ui::themeIcon(iconName(tag)), text, this);
    action->setProperty("tag", tag);
    action->setToolTip(text);
    action->setCheckable(checkable);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(action, &QAction::triggered, this, [this, action] { DoOperator(action); });
    if (bar)
        bar->addAction(action);
    m_actions.insert(tag, action);
    return action;
}

void TFrameCell5::buildToolBars()
{
    // Row 1: standard, font, alignment.
    QToolBar *standard = addBar(1, QStringLiteral("常用"));
    addCommand(standard, 3001, QStringLiteral("打印预览"));
    addCommand(standard, 3000, QStringLiteral("打印"));
    standard->addSeparator();
    addCommand(standard, 1000, QStringLiteral("剪切"), false, QKeySequence(Qt::CTRL | Qt::Key_X));
    addCommand(standard, 1001, QStringLiteral("复制"), false, QKeySequence(Qt::CTRL | Qt::Key_C));
    addCommand(standard, 1002, QStringLiteral("粘贴"), false, QKeySequence(Qt::CTRL | Qt::Key_V));
    addCommand(standard, 1003, QStringLiteral("撤消"), false, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addCommand(standard, 1004, QStringLiteral("重做"), false, QKeySequence(Qt::CTRL | Qt::Key_Y));
    addCommand(standard, 6000, QStringLiteral("查找"), false, QKeySequence(Qt::CTRL | Qt::Key_F));
    addCommand(standard, 1050, QStringLiteral("格式刷"));
    addCommand(standard, 9902, QStringLiteral("保存行高/列宽"))->setVisible(false);

    QToolBar *font = addBar(2, QStringLiteral("字体"));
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
    m_sizeBox->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), m_sizeBox));
    m_sizeBox->setMinimumWidth(56);
    font->addWidget(m_sizeBox);
    m_sizeBox->setInsertPolicy(QComboBox::NoInsert);
    auto applySize = [this] {
        DoOperator(m_sizeBox);
        Grid->setFocus();
    };
    connect(m_sizeBox, &QComboBox::activated, this, applySize);
    connect(m_sizeBox->lineEdit(), &QLineEdit::returnPressed, this, applySize);
    auto *bold = addCommand(font, 1012, QStringLiteral("粗体"), true);
    bold;
    addCommand(font, 1013, QStringLiteral("斜体"), true);
    addCommand(font, 1014, QStringLiteral("下划线"), true);

    QToolBar *align = addBar(3, QStringLiteral("对齐"));
    const struct { int tag; const char *text; } aligns[] = {
        {1030, "居左"}, {1031, "水平居中"}, {1032, "居右"}, {1033, "居上"}, {1034, "垂直居中"}, {1035, "居下"}};
    for (const auto &a : aligns)
        addCommand(align, a.tag, QString::fromUtf8(a.text), true);
    align->addSeparator();
    addCommand(align, 2027, QStringLiteral("调整为最佳宽度"));
    addCommand(align, 2028, QStringLiteral("调整为最佳高度"));
    m_window->addToolBarBreak();

    // Row 2: format, lines, formulas.
    QToolBar *format = addBar(11, QStringLiteral("格式"));
    addCommand(format, 1051, QStringLiteral("单行"), true);
    addCommand(format, 1052, QStringLiteral("多行"), true);
    addCommand(format, 1053, QStringLiteral("省略"), true);
    addCommand(format, 1020, QStringLiteral("前景色"));
    addCommand(format, 1021, QStringLiteral("背景色"));
    addCommand(format, 5008, QStringLiteral("只读"), true);
    m_decimalsBox = new QComboBox(format);
    m_decimalsBox->setEditable(true);
    m_decimalsBox->setProperty("tag", 1022);
    m_decimalsBox->setToolTip(QStringLiteral("小数位数"));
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

    const QStringList kindNames = {QStringLiteral("网格线"), QStringLiteral("外框线"), QStringLiteral("左边线"),
                                   QStringLiteral("右边线"), QStringLiteral("上边线"), QStringLiteral("下边线"),
                                   QStringLiteral("斜线/"), QStringLiteral("斜线\\")};
    QToolBar *lines = addBar(4, QStringLiteral("表线"));
    QAction *draw = addCommand(lines, 1040, QStringLiteral("画表线"));
    auto *drawMenu = new QMenu(this);
    QAction *erase = addCommand(lines, 1041, QStringLiteral("擦表线"));
    erase;
    auto *eraseMenu = new QMenu(this);
    for (int k = 0; k < 8; ++k) {
        drawMenu->addAction(lineKindIcon(k), kindNames.at(k), this, [this, k, draw] {
            CurLineKind = k;
            draw->setIcon(lineKindIcon(k));
            RunCommand(1040);
        });
        eraseMenu->addAction(lineKindIcon(k), kindNames.at(k), this, [this, k, erase] {
            CurClearKind = k;
            // The kind erased, with the eraser in its corner.
            erase->setIcon(badgedIcon(lineKindIcons().at(k), QStringLiteral("draw-eraser")));
            RunCommand(1041);
        });
    }
    draw->setMenu(drawMenu);
    erase->setMenu(eraseMenu);
    if (auto *b = qobject_cast<QToolButton *>(lines->widgetForAction(draw)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    if (auto *b = qobject_cast<QToolButton *>(lines->widgetForAction(erase)))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    CmbBorderLineType = new TImageComboBox(lines);
    CmbBorderLineType->setToolTip(QStringLiteral("线型"));
    const QStringList styles = {QStringLiteral("细线=0"), QStringLiteral("中线=1 "), QStringLiteral("粗线=2"),
                                QStringLiteral("划线=3"), QStringLiteral("点线=4 "), QStringLiteral("点划线=5"),
                                QStringLiteral("点点划线=6 "), QStringLiteral("粗划线=7"), QStringLiteral("粗点线=8"),
                                QStringLiteral("粗点划线=9"), QStringLiteral("粗点点划线=10")};
    CmbBorderLineType->addItems(styles);
    CmbBorderLineType->setCurrentIndex(0);
    lines->addWidget(CmbBorderLineType);

    QToolBar *frameLines = addBar(10, QStringLiteral("表线边框"));
    m_lineKindBar = addBar(0, QStringLiteral("线型"), Qt::LeftToolBarArea);
    for (QToolBar *bar : {frameLines, m_lineKindBar})
        for (int k = 0; k < 8; ++k) {
            QAction *a = bar->addAction(lineKindIcon(k), kindNames.at(k));
            a->setProperty("lineKind", k);
            a->setToolTip(kindNames.at(k));
            connect(a, &QAction::triggered, this, [this, k, draw] {
                CurLineKind = k;
                draw->setIcon(lineKindIcon(k));
                RunCommand(1040);
            });
        }
    m_lineKindBar->hide();

    QToolBar *formula = addBar(5, QStringLiteral("公式"));
    const QString sum = iconName(5013);
    addCommand(formula, 5004, QStringLiteral("向上求和"))->setIcon(badgedIcon(sum, QStringLiteral("arrow-up")));
    addCommand(formula, 5005, QStringLiteral("向下求和"))->setIcon(badgedIcon(sum, QStringLiteral("arrow-down")));
    addCommand(formula, 5006, QStringLiteral("向左求和"))->setIcon(badgedIcon(sum, QStringLiteral("arrow-left")));
    addCommand(formula, 5007, QStringLiteral("向右求和"))->setIcon(badgedIcon(sum, QStringLiteral("arrow-right")));
    addCommand(formula, 5013, QStringLiteral("双向求和"));
    addCommand(formula, 2021, QStringLiteral("公式输入"));
    addCommand(formula, 2022, QStringLiteral("填充单元格公式序列"))
        ->setIcon(badgedIcon(iconName(2021), QStringLiteral("arrow-down")));
    addCommand(formula, 5014, QStringLiteral("计算当前表公式"))
        ->setIcon(badgedIcon(iconName(2021), iconName(5000)));
    addCommand(formula, 5000, QStringLiteral("重算所有公式"));
    m_window->addToolBarBreak();

    // Row 3: rows and columns, merging, display, miscellaneous.
    QToolBar *rows = addBar(6, QStringLiteral("行列操作"));
    const struct { int tag; const char *text; } rowCommands[] = {
        {2000, "插入列"}, {2001, "插入行"}, {2002, "追加列"}, {2003, "追加行"}, {2004, "删除列"}, {2005, "删除行"},
        {2023, "向上移动行"}, {2024, "向下移动行"}, {2025, "向左移动列"}, {2026, "向右移动列"}, {2006, "设置表格大小"}};
    for (const auto &c : rowCommands)
        addCommand(rows, c.tag, QString::fromUtf8(c.text));

    QToolBar *merge = addBar(7, QStringLiteral("单元组合"));
    addCommand(merge, 4000, QStringLiteral("组合单元格"));
    addCommand(merge, 4001, QStringLiteral("取消组合单元格"));
    addCommand(merge, 4002, QStringLiteral("行组合"));
    addCommand(merge, 4003, QStringLiteral("列组合"));
    auto *outline = new QMenu(QStringLiteral("分级显示"), this);
    const struct { int tag; const char *text; } outlines[] = {
        {4010, "增加行分级显示"}, {4011, "删除行分级显示"}, {4012, "增加列分级显示"},
        {4013, "删除列分级显示"}, {4014, "清除所有分级显示"}};
    for (const auto &o : outlines)
        outline->addAction(addCommand(nullptr, o.tag, QString::fromUtf8(o.text)));
    QAction *outlineAction = merge->addAction(ui::themeIcon(QStringLiteral("view-list-tree")), QStringLiteral("分级显示"));
    outlineAction->setToolTip(QStringLiteral("分级显示"));
    outlineAction->setMenu(outline);

    QToolBar *display = addBar(8, QStringLiteral("显示"));
    m_zoomBox = new QComboBox(display);
    m_zoomBox->setProperty("tag", 2013);
    m_zoomBox->setToolTip(QStringLiteral("显示比例"));
    for (int z : {200, 150, 125, 100, 90, 80, 75, 50, 25, 10, 5, 3})
        m_zoomBox->addItem(QString::number(z) + QLatin1Char('%'));
    display->addWidget(m_zoomBox);
    connect(m_zoomBox, &QComboBox::activated, this, [this] { DoOperator(m_zoomBox); });
    addCommand(display, 2014, QStringLiteral("显示/隐藏网络线"), true);
    addCommand(display, 2011, QStringLiteral("垂直分页线"), true);
    addCommand(display, 2010, QStringLiteral("水平分页线"), true);
    addCommand(display, 2012, QStringLiteral("显示/隐藏分页线"), true);
    addCommand(display, 2020, QStringLiteral("设置/取消不滚动行列"), true);

    QToolBar *misc = addBar(9, QStringLiteral("杂项"));
    addCommand(misc, 6002, QStringLiteral("插入图片"));
    addCommand(misc, 6003, QStringLiteral("超级链接"))->setVisible(false);
    addCommand(misc, 6004, QStringLiteral("条形码"))->setVisible(false);
    addCommand(misc, 6001, QStringLiteral("图表向导"));
    addCommand(misc, 6005, QStringLiteral("导出到EXCEL"));
    QAction *fill = addCommand(misc, 5011, QStringLiteral("重复填充"));
    fill;
    auto *fillMenu = new QMenu(this);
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
    addCommand(misc, 5012, QStringLiteral("序列填充"));
    addCommand(misc, 5009, QStringLiteral("升序"));
    addCommand(misc, 5010, QStringLiteral("降序"));
    m_window->addToolBarBreak();

    // Row 4: the row/column selection toolbar, shown only in that mode.
    m_selectionBar = addBar(0, QStringLiteral("行列选择"));
    auto selectionCommand = [this](const char *icon, const char *text, auto slot) {
        return m_selectionBar->addAction(ui::themeIcon(QString::fromLatin1(icon)), QString::fromUtf8(text), this, slot);
    };
    selectionCommand("edit-table-delete-row", "删除未选中的行", [this] { SelectionModeCommand(1, true); });
    m_hideRowsAction = selectionCommand("hide_table_row", "隐藏未选中的行", [this] { SelectionModeCommand(2, true); });
    selectionCommand("edit-table-delete-column", "删除未选中的列", [this] { SelectionModeCommand(1, false); });
    m_hideColsAction = selectionCommand("hide_table_column", "隐藏未选中的列", [this] { SelectionModeCommand(2, false); });
    selectionCommand("window-close", "关闭", [this] { LeaveSelectionMode(); });
    // Icons with the captions beside them: the mode's few commands read as words.
    m_selectionBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_selectionBar->hide();

    // The dock's pop-up: one tickable item per toolbar.
    m_window->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_window, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        ToolBarListMenu()->popup(m_window->mapToGlobal(pos));
    });
}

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
    if (!m_toolbarList) {
        m_toolbarList = new QMenu(this);
        for (int tag : {1, 2, 3, 11, 4, 10, 5, 6, 7, 8, 9}) {
            QToolBar *bar = m_toolbars.value(tag);
            QAction *a = m_toolbarList->addAction(bar->windowTitle());
            a->setCheckable(true);
            a->setProperty("tag", tag);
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
    for (QToolBar *bar : m_toolbars)
        if (bar->isHidden() == Visible)
            bar->setVisible(Visible);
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
    return Panel >= 0 && Panel < 5 ? m_panels[Panel]->text() : QString();
}

// ---------------------------------------------------------------- tool state

void TFrameCell5::UpdateToolState(int Col, int Row, int Sheet, int Mode)
{
    m_updating = true;
    const QSignalBlocker b1(m_fontBox), b2(m_sizeBox), b3(m_decimalsBox), b4(m_zoomBox);
    cell::Workbook &wb = book();
    if (Mode == 1 && Col >= 0 && Row >= 0 && Col < wb.colCount(-1) && Row < wb.rowCount(-1)) {
        const cell::CellFormat &f = wb.format(Col, Row, -1);
        m_fontBox->setCurrentFont(QFont(wb.fontName(f.fontIndex)));
        m_fontBox->setEditText(wb.fontName(f.fontIndex));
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
        Action(1051)->setChecked(f.textLayout == 0 || f.textLayout == 1);
        Action(1052)->setChecked(f.textLayout == 2);
        Action(1053)->setChecked(f.textLayout == 3);
        Action(5008)->setChecked(f.protection == cell::ProtectionReadOnly);
        const cell::Sheet &s = wb.sheet(-1);
        Action(2011)->setChecked(s.hasVertPageBreak(Col));
        Action(2010)->setChecked(s.hasHorzPageBreak(Row));
        Action(2012)->setChecked(wb.pageBreaksVisible());
        if (f.formatType == 0 || f.formatType == 7)
            m_decimalsBox->setEditText(QStringLiteral("缺省"));
        else if (f.formatType == 1)
            m_decimalsBox->setEditText(f.decimals == 31 ? QStringLiteral("缺省") : QString::number(f.decimals));
    } else if (Mode == 2 && Sheet >= 0 && Sheet < wb.sheetCount()) {
        const cell::Sheet &s = wb.sheet(Sheet);
        const QString zoom = QString::number(std::lround(s.zoom() * 100)) + QLatin1Char('%');
        m_zoomBox->setCurrentIndex(m_zoomBox->findText(zoom));
        Action(2014)->setChecked(s.gridLinesVisible());
        Action(2020)->setChecked(s.frozenColFirst() < s.frozenColLast() && s.frozenRowFirst() < s.frozenRowLast());
    } else if (Mode == 3) {
        Action(2012)->setChecked(wb.pageBreaksVisible());
    }
    m_updating = false;
}

// ---------------------------------------------------------------- status bar

void TFrameCell5::Cell5AllowMove(int Col, int Row, int &Approve)
{
    Approve = 1;
    updateStatus(Col, Row);
}

void TFrameCell5::Cell5AllowEditSheetLabel(int, int &Approve)
{
    Approve = 0;
}

bool TFrameCell5::eventFilter(QObject *watched, QEvent *event)
{
    // The current cell can change without a notice (a sheet restored from
    // an image); the grid paints it, so the status follows at the paint.
    if (event->type() == QEvent::Paint && watched == Grid->viewport()) {
        const QPoint cur = book().currentCell(-1);
        if (cur != m_statusCell || book().currentSheet() != m_statusSheet)
            updateStatus(cur.x(), cur.y());
    }
    return QWidget::eventFilter(watched, event);
}

void TFrameCell5::updateStatus(int c, int r)
{
    if (StatusBar->isHidden())
        return;
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    m_statusCell = QPoint(c, r);
    m_statusSheet = sheet;
    QString content;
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
    m_panels[0]->setText(cell::Workbook::cellReference(c, r) + QStringLiteral("(第") + QString::number(c)
                         + QStringLiteral("列,第") + QString::number(r) + QStringLiteral("行)=") + content);
    int c1, r1, c2, r2;
    S->GetSelectRange(c1, r1, c2, r2);
    m_panels[1]->setText(S->GetRangeText(c1, r1, c2, r2));
    m_panels[2]->setText(QString::number(r2 - r1 + 1) + QStringLiteral("行 X ") + QString::number(c2 - c1 + 1)
                         + QStringLiteral("列"));
    qint64 width = 0, height = 0;
    const cell::Sheet &s = book().sheet(sheet);
    width = s.colLeft(c2) + s.colWidth(c2) - s.colLeft(c1);
    height = s.rowTop(r2) + s.rowHeight(r2) - s.rowTop(r1);
    m_panels[3]->setText(QStringLiteral("宽:") + QString::number(width) + QStringLiteral("高:")
                         + QString::number(height));
}

// ---------------------------------------------------------------- dispatch

void TFrameCell5::RunCommand(int Tag)
{
    if (QAction *a = Action(Tag)) {
        DoOperator(a);
        return;
    }
    QObject probe;
    probe.setProperty("tag", Tag);
    DoOperator(&probe);
}

void TFrameCell5::DoOperator(QObject *Sender)
{
    if (m_updating || !Sender)
        return;
    const int T = Sender->property("tag").toInt();
    auto *action = qobject_cast<QAction *>(Sender);
    const bool down = action && action->isChecked();
    TCellSheet *S = GetSheet();
    cell::Workbook &wb = book();
    Grid->commitEdit();
    const int sheet = S->GetCurSheet();
    int Col1, Row1, Col2, Row2;
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    const int col = S->GetCurCol(), row = S->GetCurRow();
    const QRect sel = cell::cellRect(Col1, Row1, Col2, Row2);

    if (T >= 2000 && T <= 2028) {
        ui::WaitCursor wait;
        switch (T) {
        case 2000: S->InsertCol(col, 1, sheet); break;
        case 2001: S->InsertRow(row, 1, sheet, true); break;
        case 2002: S->InsertCol(S->GetColCount(sheet), 1, sheet); break;
        case 2003: S->InsertRow(S->GetRowCount(sheet), 1, sheet, true); break;
        case 2004: S->DeleteCol(Col1, Col2 - Col1 + 1, sheet); break;
        case 2005: S->DeleteRow(Row1, Row2 - Row1 + 1, sheet); break;
        case 2023: moveRow(true); break;
        case 2024: moveRow(false); break;
        case 2025: moveCol(true); break;
        case 2026: moveCol(false); break;
        case 2006: wait.release(); setSheetSize(col, row); break;
        case 2013: {
            const QString text = m_zoomBox->currentText();
            bool ok = false;
            const double pct = QString(text).remove(QLatin1Char('%')).toDouble(&ok);
            if (ok && pct > 0)
                S->SetZoom(sheet, pct / 100.0);
            break;
        }
        case 2014: S->SetGridLineVisible(sheet, down); break;
        case 2011: S->SetVertPageBreak(col, down); break;
        case 2010: S->SetHorzPageBreak(row, down); break;
        case 2012: S->SetPageBreaksVisible(down); break;
        case 2020:
            if (down) {
                S->FreezeRows(1, row - 1);
                S->FreezeCols(1, col - 1);
            } else {
                S->FreezeRows(1, -1);
                S->FreezeCols(1, -1);
            }
            break;
        case 2021: S->EditFormula(col, row); break;
        case 2022: S->FillFormulaSeries(); break;
        case 2027: S->AutoFitColWidths(Col1, Row1, Col2, Row2, sheet); break;
        case 2028: S->AutoFitRowHeights(Col1, Row1, Col2, Row2, sheet); break;
        default: break;
        }
        S->Refresh();
        return;
    }

    switch (T) {
    case 3001: LeaveSelectionMode(); S->PrintPreview(); break;
    case 3000: LeaveSelectionMode(); S->PrintSheet(true, sheet); break;
    case 1000: S->Cut(); break;
    case 1001: S->Copy(); break;
    case 1002: S->Paste(); break;
    case 1003: S->Undo(); break;
    case 1004: S->Redo(); break;
    case 6000: S->FindDialog(); break;
    case 1050: S->FormatBrush(); break;
    case 9902: documentTemplate(); break;
    case 9903: {
        ZeroHidden = !ZeroHidden;
        int cols = S->GetColCount(sheet), rows = S->GetRowCount(sheet);
        // On a very large sheet only the used part is formatted: a format on
        // millions of empty cells would store every one of them.
        if (qint64(cols) * rows > (1 << 20)) {
            cols = std::min(cols, wb.sheet(sheet).usedColCount() + 1);
            rows = std::min(rows, wb.sheet(sheet).usedRowCount() + 1);
        }
        if (cols > 1 && rows > 1)
            wb.modifyFormat(sheet, cell::cellRect(1, 1, cols - 1, rows - 1),
                            [this](cell::CellFormat &f) { f.hideZero = ZeroHidden ? 1 : 0; });
        Grid->refresh();
        break;
    }
    case 1010:
        if (!m_fontBox->currentText().isEmpty()) {
            const int index = S->GetFontIndex(m_fontBox->currentText());
            wb.modifyFormat(sheet, sel, [index](cell::CellFormat &f) { f.fontIndex = index; });
        }
        break;
    case 1011: {
        bool ok = false;
        const double size = m_sizeBox->currentText().toDouble(&ok);
        if (ok && size >= 5 && size <= 2000)
            wb.modifyFormat(sheet, sel, [size](cell::CellFormat &f) { f.fontSize = float(size); });
        break;
    }
    case 1012:
    case 1013:
    case 1014: {
        const int bit = T == 1012 ? cell::StyleBold : T == 1013 ? cell::StyleItalic : cell::StyleUnderline;
        wb.modifyFormat(sheet, sel, [bit, down](cell::CellFormat &f) {
            f.fontStyle = down ? (f.fontStyle | bit) : (f.fontStyle & ~bit);
        });
        break;
    }
    case 1030: case 1031: case 1032: case 1033: case 1034: case 1035: {
        static const int bits[] = {cell::AlignLeft, cell::AlignHCenter, cell::AlignRight,
                                   cell::AlignTop, cell::AlignVCenter, cell::AlignBottom};
        const int bit = bits[T - 1030];
        const int mask = T <= 1032 ? int(cell::AlignHorizontalMask) : int(cell::AlignVerticalMask);
        wb.modifyFormat(sheet, sel, [bit, mask, down](cell::CellFormat &f) {
            f.align = down ? ((f.align & ~mask) | bit) : (f.align & ~bit);
        });
        break;
    }
    case 1051: case 1052: case 1053: {
        // The button stays down: a second click cannot release it.
        if (action)
            action->setChecked(true);
        for (int t : {1051, 1052, 1053})
            if (t != T)
                Action(t)->setChecked(false);
        const int layout = T - 1050;
        wb.modifyFormat(sheet, sel, [layout](cell::CellFormat &f) { f.textLayout = layout; });
        break;
    }
    case 1020:
    case 1021: {
        const QColor chosen = ChooseColor ? ChooseColor(Qt::black) : QColor();
        if (!chosen.isValid())
            break;
        const int index = wb.colorIndex(chosen.rgb());
        wb.modifyFormat(sheet, sel, [index, T](cell::CellFormat &f) {
            (T == 1020 ? f.textColor : f.backColor) = index;
        });
        break;
    }
    case 5008:
        wb.modifyFormat(sheet, sel, [down](cell::CellFormat &f) {
            f.protection = down ? cell::ProtectionReadOnly : 0;
        });
        break;
    case 1022: {
        wb.modifyFormat(sheet, sel, [](cell::CellFormat &f) { f.formatType = cell::FormatFixed; });
        const QString text = m_decimalsBox->currentText().trimmed();
        if (text.isEmpty() || text == QLatin1String("-"))
            break;
        bool ok = false;
        int value = text == QStringLiteral("缺省") ? -1 : text.toInt(&ok);
        if (text != QStringLiteral("缺省") && !ok)
            break;
        if (value < 0)
            value = cell::DefaultDecimals;
        value = std::min(value, 31);
        wb.modifyFormat(sheet, sel, [value](cell::CellFormat &f) { f.decimals = value; });
        if (value == cell::DefaultDecimals) {
            const QSignalBlocker block(m_decimalsBox);
            m_decimalsBox->setEditText(QStringLiteral("缺省"));
        }
        break;
    }
    case 1040: drawLines(); break;
    case 1041: S->ClearBorderLines(sheet, Col1, Row1, Col2, Row2, CurClearKind); break;
    case 5004: S->InsertSumFormulas(Col1, Row1, Col2, Row2, 3); break;
    case 5005: S->InsertSumFormulas(Col1, Row1, Col2, Row2, 4); break;
    case 5006: S->InsertSumFormulas(Col1, Row1, Col2, Row2, 1); break;
    case 5007: S->InsertSumFormulas(Col1, Row1, Col2, Row2, 2); break;
    case 5013: S->InsertSumFormulas(Col1, Row1, Col2, Row2, 5); break;
    case 5014: S->RecalcSheet(sheet); break;
    case 5000: S->RecalcAll(); break;
    case 4000: S->MergeRange(Col1, Row1, Col2, Row2); break;
    case 4001: S->UnmergeRange(Col1, Row1, Col2, Row2); break;
    case 4002: S->MergeRows(Col1, Row1, Col2, Row2); break;
    case 4003: S->MergeColumns(Col1, Row1, Col2, Row2); break;
    case 4010: S->AddRowOutline(Row1, Row2); break;
    case 4011: S->RemoveRowOutline(Row1, Row2); break;
    case 4012: S->AddColOutline(Col1, Col2); break;
    case 4013: S->RemoveColOutline(Col1, Col2); break;
    case 4014: S->ClearOutlines(); break;
    case 6002: S->InsertPicture(); break;
    case 6003: S->InsertHyperlink(); break;
    case 6004: S->InsertBarcode(); break;
    case 6001: S->ChartWizard(); break;
    case 6005: LeaveSelectionMode(); S->ExportWithDialog(0); break;
    case 5011: S->FillSelection(CurFillKind); break;
    case 5012: S->SerialFill(); break;
    case 5009: S->SortSelection(1); break;
    case 5010: S->SortSelection(0); break;
    default:
        return;
    }
    S->Refresh();
}

void TFrameCell5::drawLines()
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    int Col1, Row1, Col2, Row2;
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    const int style = std::max(0, CmbBorderLineType->currentIndex()) + 2;
    TCellBorders borders{};
    for (auto &side : borders)
        side = {style, -1};
    switch (CurLineKind) {
    case 0:
        S->SetRangeBorders(sheet, Col1, Row1, Col2, Row2, borders, 0x10);
        break;
    case 1:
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
    if ((up && r <= 1) || (!up && r >= S->GetRowCount(-1) - 1))
        return;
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
    S->MoveToCell(c, t);
    S->SelectRange(c, t, c, t);
}

void TFrameCell5::moveCol(bool left)
{
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    const int c = S->GetCurCol();
    const int t = left ? c - 1 : c + 1;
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
    book().sheet(sheet).forEachCell([&](int c, int r, const cell::Cell &cell) {
        if ((c >= cols || r >= rows) && cell.hasContent())
            cut = true;
    });
    if (!cut)
        return true;
    return ui::prompter().question(QStringLiteral("缩小表格将删除表格以外单元格的内容，是否继续？"),
                                   QStringLiteral("信息"), ui::Button::No);
}

void TFrameCell5::setSheetSize(int cols, int rows)
{
    // cols / rows are counts including the label column / row.
    TCellSheet *S = GetSheet();
    const int sheet = S->GetCurSheet();
    if (rows - 1 < 1 || rows - 1 > MaxDataRows || cols - 1 < 1 || cols - 1 > MaxDataCols) {
        ui::prompter().warning(QStringLiteral("表格大小超出范围：有效行数1-65536，有效列数1-256"),
                               QStringLiteral("信息"));
        return;
    }
    if (!confirmCut(sheet, cols, rows))
        return;
    S->SetColCount(sheet, cols);
    S->SetRowCount(sheet, rows);
}

TFormSheetSize *TFrameCell5::SheetSizeForm()
{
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
    form->SelectPixelUnit();
    form->SetSize(isRow ? S->GetRowHeight(S->GetCurRow(), sheet) : S->GetColWidth(S->GetCurCol(), sheet));
    if (ExecDialog(*form) != QDialog::Accepted)
        return;
    bool ok = false;
    const int size = form->GetSize(&ok);
    if (!ok) {
        ui::prompter().warning(QStringLiteral("请输入整数"), QStringLiteral("信息"));
        return;
    }
    int c1, r1, c2, r2;
    S->GetSelectRange(c1, r1, c2, r2);
    book().beginMacro(isRow ? QStringLiteral("行高") : QStringLiteral("列宽"));
    if (isRow) {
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
    auto ask = [](const QString &filter, const QString &suffix) {
        ui::FileDialogOptions options;
        options.filter = filter;
        options.defaultSuffix = suffix;
        options.fileName.clear();
        return ui::prompter().saveFile(options);
    };
    // A file the sheet wrote now: the user is told where it went (a failure
    // or a refused check was reported by the sheet, or ends silently).
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    auto tellWritten = [&started](const QString &file) {
        const QFileInfo written(file);
        if (written.exists() && written.lastModified() >= started)
            ui::prompter().information(QStringLiteral("文件已输出到：") + QDir::toNativeSeparators(file),
                                       QStringLiteral("信息"));
    };
    QString name;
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
    const QString file = S->GetFileName().trimmed();
    if (file.isEmpty())
        return;
    LeaveSelectionMode();
    S->ClearDocumentState();
    TfrmHeigthSet window(this);
    window.setWindowTitle(QLatin1Char('[') + file + QStringLiteral("]文档模板调整"));
    QString error;
    window.Cell51->workbook()->open(file, QString(), &error);
    window.Cell51->workbook()->setFileName(file);
    ExecDialog(window);
    window.Cell51->grid()->clearTransientState();
    S->OpenFile(file, QString());
}

// ---------------------------------------------------------------- row/column selection mode

void TFrameCell5::EnterSelectionMode()
{
    if (SelectionModeSheet >= 0)
        return;
    TCellSheet *S = GetSheet();
    cell::Workbook &wb = book();
    SetTopDockVisible(true);
    m_selectionBar->show();
    const int sheet = S->GetCurSheet();
    SelectionModeSheet = sheet;
    m_hiddenRows = m_hiddenCols = false;
    m_hideRowsAction->setText(QStringLiteral("隐藏未选中的行"));
    m_hideColsAction->setText(QStringLiteral("隐藏未选中的列"));
    S->SetCurSheetFlagA(false);
    S->SetCurSheetFlagB(false);
    // Straight to the engine: no sheet events for the temporary row and column.
    wb.beginMacro(QStringLiteral("行列选择"));
    wb.insertRows(1, 1, sheet);
    wb.setRowHeight(1, sheet, 18);
    wb.insertCols(1, 1, sheet);
    wb.setColWidth(1, sheet, 72);
    const int cols = wb.colCount(sheet), rows = wb.rowCount(sheet);
    wb.clearRange(sheet, cell::cellRect(1, 1, cols - 1, 1), cell::ClearAll);
    wb.clearRange(sheet, cell::cellRect(1, 1, 1, rows - 1), cell::ClearAll);
    for (int c = 2; c < cols; ++c)
        wb.setCellControl(c, 1, sheet, QString(), 2);
    for (int r = 2; r < rows; ++r)
        wb.setCellControl(1, r, sheet, QString(), 2);
    wb.endMacro();
    S->Refresh();
}

void TFrameCell5::LeaveSelectionMode()
{
    if (SelectionModeSheet < 0)
        return;
    cell::Workbook &wb = book();
    const int sheet = SelectionModeSheet;
    SelectionModeSheet = -1;
    if (sheet < wb.sheetCount()) {
        wb.setSheetFlag(sheet, 0, true);
        wb.setSheetFlag(sheet, 1, true);
        // The temporary row and column are removed only while they are still
        // there (an undo may have taken them already): never a row of data.
        const int cols = wb.colCount(sheet), rows = wb.rowCount(sheet);
        const bool rowThere = cols > 2 && wb.cellControl(2, 1, sheet).kind == 2;
        const bool colThere = rows > 2 && wb.cellControl(1, 2, sheet).kind == 2;
        wb.beginMacro(QStringLiteral("关闭行列选择"));
        for (int c = 2; c < cols; ++c)
            if (wb.cellControl(c, 1, sheet).kind == 2)
                wb.setCellControl(c, 1, sheet, QString(), 0);
        for (int r = 2; r < rows; ++r)
            if (wb.cellControl(1, r, sheet).kind == 2)
                wb.setCellControl(1, r, sheet, QString(), 0);
        if (rowThere)
            wb.deleteRows(1, 1, sheet);
        if (colThere)
            wb.deleteCols(1, 1, sheet);
        wb.endMacro();
    }
    m_selectionBar->hide();
    GetSheet()->Refresh();
}

void TFrameCell5::SelectionModeCommand(int Tag, bool Rows)
{
    if (SelectionModeSheet < 0)
        return;
    cell::Workbook &wb = book();
    const int sheet = SelectionModeSheet;
    auto ticked = [&](int c, int r) { return wb.cellDouble(c, r, sheet) == 1; };
    ui::WaitCursor wait;
    if (Tag == 1) {
        wb.beginMacro(Rows ? QStringLiteral("删除未选中的行") : QStringLiteral("删除未选中的列"));
        if (Rows) {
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
        bool &hidden = Rows ? m_hiddenRows : m_hiddenCols;
        hidden = !hidden;
        wb.beginMacro(QStringLiteral("隐藏未选中的行列"));
        if (Rows) {
            for (int r = 2; r < wb.rowCount(sheet); ++r)
                if (!ticked(1, r))
                    wb.setRowHeight(r, sheet, hidden ? 0 : wb.bestRowHeight(r, sheet));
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
    cell::GridView *g = Grid;
    auto add = [g](int id, const QString &caption = QString(), int flags = 0) { g->addMenuItem(id, caption, flags); };
    TCellSheet *S = GetSheet();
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
        if (ClearAllContentMenuVisible)
            add(1010, QStringLiteral("清除全部(&A)"));
        add(1011);
        add(1012, QStringLiteral("单元格格式(&C)..."));
        add(1013, QStringLiteral("超级链接(&H)..."));
        add(5007);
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
        for (int i = 0; i < S->GetSheetCount(); ++i)
            add(1500 + i, S->GetSheetLabel(i), i == current ? 8 : 0);
        break;
    }
    default:
        return;
    }
    const bool templ = TemplateMenuVisible && !S->GetFileName().trimmed().isEmpty();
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
    S->GetSelectRange(Col1, Row1, Col2, Row2);
    switch (Id) {
    case 1000: case 1014: case 1027: RunCommand(1000); return;
    case 1001: case 1015: case 1028: RunCommand(1001); return;
    case 1002: case 1016: case 1029: RunCommand(1002); return;
    case 1003: case 1017: case 1030: pasteSpecial(); break;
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
        if (!name.isEmpty())
            S->SaveFile(name, 0);
        break;
    }
    case 1008: S->ClearSelectionContent(1); break;
    case 1009: S->ClearSelectionContent(2); break;
    case 1010: S->ClearSelectionContent(32); break;
    case 1012: S->CellFormatDialog(); break;
    case 1013: S->InsertHyperlink(); break;
    case 1060: SetTopDockVisible(!TopDockVisible()); return;
    case 1061: ToolBarListMenu()->popup(Grid->lastMenuPos()); return;
    case 1062: StatusBar->setVisible(StatusBar->isHidden()); return;
    case 1019: RunCommand(2001); return;
    case 1020: RunCommand(2005); return;
    case 1021: RunCommand(2003); return;
    case 1023: rowHeightDialog(); break;
    case 1024: case 1038: S->AutoFitRowHeights(Col1, Row1, Col2, Row2, sheet); break;
    case 1025: case 1037: S->AutoFitColWidths(Col1, Row1, Col2, Row2, sheet); break;
    case 1032: RunCommand(2000); return;
    case 1033: RunCommand(2004); return;
    case 1034: RunCommand(2002); return;
    case 1036: colWidthDialog(); break;
    case 1040: S->InsertSheet(sheet, 1); break;
    case 1041: S->DeleteSheet(sheet, 1); break;
    case 1042: S->InsertSheet(S->GetSheetCount(), 1); break;
    case 1044: {
        const auto label = ui::prompter().input(QStringLiteral("设置页签"), QStringLiteral("设置当前页签"),
                                                S->GetSheetLabel(sheet));
        if (label)
            S->RenameSheet(sheet, *label);
        break;
    }
    case 1045: S->SortSheetsDialog(); break;
    case 1047: sheetSizeDialog(); break;
    case 1048: saveSheetAs(); break;
    case 9903: RunCommand(9903); return;
    case 9904: RunCommand(9902); return;
    default:
        if (Id >= 1500 && Id < 1500 + S->GetSheetCount()) {
            S->SetCurSheet(Id - 1500);
            break;
        }
        return;
    }
    S->Refresh();
}
