// The data-grid frame: the grid and its context-menu commands.

#include "preview/framedbgrideh.h"

#include "preview/exporters.h"
#include "preview/findform.h"
#include "preview/formulaedit.h"
#include "preview/gridutils.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "text/delphinum.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QVBoxLayout>

namespace preview {

namespace {

// Comma-separated field names handed to SetupFooters and ChooseVisibleColumns as their excluded
// list.
const QString kExcluded = QStringLiteral("insertlogin,modifylogin");

// Depth-first search by exact caption, where the first match wins. A submenu's own action is
// tested before its contents, so submenu() finds menus by title. Captions must stay unique across
// the whole menu, and titles such as "数据 " and "计算 " only match with their trailing space.
QAction *findAction(const QMenu *menu, const QString &caption)
{
    for (QAction *a : menu->actions()) {
        if (a->text() == caption)
            return a;
        if (a->menu())
            if (QAction *sub = findAction(a->menu(), caption))
                return sub;
    }
    return nullptr;
}

// An ado::Error shows its own message; any other exception shows what() read as UTF-8.
void reportError(const std::exception &e)
{
    if (auto *ae = dynamic_cast<const ado::Error *>(&e))
        ui::prompter().information(ae->message());
    else
        ui::prompter().information(QString::fromUtf8(e.what()));
}

} // namespace

// The right-click handler first syncs and updates the menu state, then pops the menu up. Event
// filters on the grid and its viewport drive the auto-shrink of PositionTarget.
TFrameDBGridEh::TFrameDBGridEh(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrameDBGridEh"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xEC, 0xEA, 0xE6));   // 15133420 as the form stored it (BGR)
    setPalette(p);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DBGridData = new DBGridEh(this);
    DBGridData->setObjectName(QStringLiteral("DBGridData"));
    DBGridData->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(DBGridData);
    buildMenu();
    // PopupDBGridEhChange syncs check marks from the grid once; PopupDBGridEhPopup refreshes the
    // selection-dependent state on every opening.
    connect(DBGridData, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (!PopupDBGridEh)
            return;
        PopupDBGridEhChange();
        PopupDBGridEhPopup();
        PopupDBGridEh->popup(DBGridData->viewport()->mapToGlobal(pos));
    });
    connect(DBGridData, &DBGridEh::sortMarkingChanged, this, &TFrameDBGridEh::DBGridDataSortMarkingChanged);
    connect(DBGridData, &DBGridEh::columnMoved, this, &TFrameDBGridEh::DBGridDataColumnMoved);
    // Both the grid and its viewport are filtered: focus-out arrives on the grid, while mouse
    // moves over the cells arrive on the viewport.
    DBGridData->installEventFilter(this);
    DBGridData->viewport()->installEventFilter(this);
}

TFrameDBGridEh::~TFrameDBGridEh() = default;

// Every handler is bound with this frame as context, so the connections end with the frame.
// Commands are later found by caption through action(), so changing a caption here means changing
// every lookup of it.
void TFrameDBGridEh::buildMenu()
{
    PopupDBGridEh = new QMenu(this);
    PopupDBGridEh->setObjectName(QStringLiteral("PopupDBGridEh"));
    auto add = [](QMenu *menu, const QString &caption, auto handler, QObject *ctx) {
        QAction *a = menu->addAction(caption);
        QObject::connect(a, &QAction::triggered, ctx, handler);
        return a;
    };

    QMenu *rec = PopupDBGridEh->addMenu(QStringLiteral("记录"));
    // All record commands go through recordCommand, which dispatches on these same caption
    // strings.
    for (const char *c : {"新增", "保存", "删除", "撤消", "刷新"}) {
        const QString caption = QString::fromUtf8(c);
        add(rec, caption, [this, caption] { recordCommand(caption); }, this);
    }
    rec->addSeparator()->setObjectName(QStringLiteral("recSeparator"));
    for (const char *c : {"第一条", "前一条", "后一条", "最后一条"}) {
        const QString caption = QString::fromUtf8(c);
        add(rec, caption, [this, caption] { recordCommand(caption); }, this);
    }
    // MenuGridRecClick only sets enabled states and refreshes them each time the submenu opens.
    connect(rec, &QMenu::aboutToShow, this, &TFrameDBGridEh::MenuGridRecClick);
    rec->menuAction()->setIcon(ui::themeIcon(QStringLiteral("view-list-details")));

    QMenu *data = PopupDBGridEh->addMenu(QStringLiteral("数据 "));
    add(data, QStringLiteral("全选"), [this] { DBGridData->selectAll(); }, this)
        ->setIcon(ui::themeIcon(QStringLiteral("edit-select-all")));
    add(data, QStringLiteral("取消选择"), [this] { DBGridData->clearSelection(); }, this);
    data->addSeparator();
    add(data, QStringLiteral("筛选"), [this] { FilterByValueClick(); }, this)->setCheckable(true);
    add(data, QStringLiteral("取消筛选"), [this] { CancelFilterClick(); }, this);
    add(data, QStringLiteral("显示筛选行"), [this] { ShowFilterRowClick(); }, this)->setCheckable(true);
    data->addSeparator()->setObjectName(QStringLiteral("findSeparator"));
    add(data, QStringLiteral("查找..."), [this] { FindClick(); }, this)
        ->setIcon(ui::themeIcon(QStringLiteral("edit-find")));
    data->addAction(QStringLiteral("高级查询"));
    data->addAction(QStringLiteral("过滤条件"));
    data->addSeparator();
    add(data, QStringLiteral("复制到剪贴板"), [this] { CopyToClipboardClick(); }, this)
        ->setIcon(ui::themeIcon(QStringLiteral("edit-copy")));
    add(data, QStringLiteral("复制到TXT"), [this] { CopyToTxtClick(); }, this);
    add(data, QStringLiteral("复制到EXCEL"), [this] { CopyToExcelClick(); }, this);
    data->addSeparator();
    add(data, QStringLiteral("保存为文件..."), [this] { SaveToFileClick(); }, this)
        ->setIcon(ui::themeIcon(QStringLiteral("document-save-as")));
    connect(data, &QMenu::aboutToShow, this, &TFrameDBGridEh::MenuGridDataClick);

    QMenu *calc = PopupDBGridEh->addMenu(QStringLiteral("计算 "));
    // A disabled display item. It must stay first in this menu because sumAction takes index 0,
    // and MenuGridCalcPopup rewrites its text on every opening.
    calc->addAction(QStringLiteral("和："))->setEnabled(false);
    calc->addSeparator();
    add(calc, QStringLiteral("其他..."), [this] { FormulaClick(); }, this);
    connect(calc, &QMenu::aboutToShow, this, &TFrameDBGridEh::MenuGridCalcPopup);

    QMenu *format = PopupDBGridEh->addMenu(QStringLiteral("格式"));
    add(format, QStringLiteral("自动调整列宽"), [this] { MenuGridBestFitWidthClick(); }, this);
    // Turning auto-fit on first moves the current cell to the first visible column of the current
    // row (row 0 when there is none), then switches the grid.
    QAction *autoFit = add(format, QStringLiteral("自动适应列宽"), [this] {
        QAction *a = action(QStringLiteral("自动适应列宽"));
        if (a->isChecked() && DBGridData->hasActiveData()) {
            const QList<int> visible = DBGridData->visibleColumns();
            if (!visible.isEmpty())
                DBGridData->setCurrentIndex(DBGridData->model()->index(
                    std::max(0, DBGridData->currentIndex().row()), visible.first()));
        }
        DBGridData->setAutoFitColWidths(a->isChecked());
    }, this);
    autoFit->setCheckable(true);
    format->addSeparator();
    add(format, QStringLiteral("显示/隐藏列"), [this] { ShowHideColumnsClick(); }, this);
    add(format, QStringLiteral("设置为固定列"), [this] { FreezeColumnsClick(); }, this)->setCheckable(true);
    add(format, QStringLiteral("显示合计行"), [this] { MenuGridDisplayFooterClick(); }, this)->setCheckable(true);
    add(format, QStringLiteral("设置合计行"), [this] { MenuGridSetFooterClick(); }, this)->setEnabled(false);
    format->addSeparator();
    // The wait cursor covers building the printer and preview and is released before the modal
    // preview runs. PrintGrid paints on every paint request.
    add(format, QStringLiteral("打印..."), [this] {
        ui::WaitCursor wait;
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog preview(&printer, window());
        connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter *pr) { PrintGrid(DBGridData, pr, QFont(QStringLiteral("宋体"), 9)); });
        wait.release();
        preview.exec();
    }, this)->setIcon(ui::themeIcon(QStringLiteral("document-print")));

    PopupDBGridEh->addSeparator();
    QMenu *settings = PopupDBGridEh->addMenu(QStringLiteral("设置"));
    settings->addAction(QStringLiteral("重排所有信息项"));
    settings->addAction(QStringLiteral("重排代码信息项"));
    // Starts checked, with codes shown; ShowCodesClick derives the previous state from the check
    // after the click.
    QAction *codes = add(settings, QStringLiteral("显示代码"), [this] { ShowCodesClick(); }, this);
    codes->setCheckable(true);
    codes->setChecked(true);
    codes->setData(1);
    settings->addSeparator();
    // These actions react to toggled, so setChecked in PopupDBGridEhChange also reapplies the same
    // value to the grid.
    auto toggle = [&](const QString &caption, auto apply) {
        QAction *a = settings->addAction(caption);
        a->setCheckable(true);
        connect(a, &QAction::toggled, this, apply);
        return a;
    };
    toggle(QStringLiteral("行表头"), [this](bool on) { DBGridData->verticalHeader()->setVisible(on); });
    toggle(QStringLiteral("列表头"), [this](bool on) { DBGridData->horizontalHeader()->setVisible(on); });
    toggle(QStringLiteral("显示备注内容"), [this](bool on) { DBGridData->setMemoTextShown(on); });
    // The grid's flat flag is the inverse of the 3D check.
    toggle(QStringLiteral("使用3D风格"), [this](bool on) { DBGridData->setFlat(!on); });
    settings->addSeparator();
    toggle(QStringLiteral("自动选中当前行"), [this](bool on) { DBGridData->setRowHighlight(on); });
    toggle(QStringLiteral("允许调整行高"), [this](bool on) { DBGridData->setRowSizingAllowed(on); });
    settings->addSeparator();
    // The font is applied between beginColumnsUpdate and endColumnsUpdate, and the header font is
    // set to match.
    add(settings, QStringLiteral("字体..."), [this] {
        QFontDialog dlg(DBGridData->font(), window());
        connect(&dlg, &QFontDialog::currentFontChanged, this, [](const QFont &) {});
        if (dlg.exec() == QDialog::Accepted) {
            DBGridData->beginColumnsUpdate();
            DBGridData->setFont(dlg.selectedFont());
            DBGridData->horizontalHeader()->setFont(dlg.selectedFont());
            DBGridData->endColumnsUpdate();
        }
    }, this);
    add(settings, QStringLiteral("背景颜色..."), [this] {
        const QColor c = QColorDialog::getColor(DBGridData->palette().color(QPalette::Base), window());
        if (c.isValid()) {
            QPalette p = DBGridData->palette();
            p.setColor(QPalette::Base, c);
            DBGridData->setPalette(p);
        }
    }, this);
    settings->addSeparator();
    add(settings, QStringLiteral("恢复默认设置"), [this] { RestoreDefaultsClick(); }, this);

    QMenu *pos = PopupDBGridEh->addMenu(QStringLiteral("位置"));
    // The tag in data() is the alignment MenuGridPositionClick receives. PopupDBGridEhPopup
    // compares it with m_alignment to check a single item: 5 全部, 1 上, 2 下, 3 左, 4 右.
    auto posItem = [&](const QString &caption, int tag) {
        QAction *a = add(pos, caption, [this, tag] { MenuGridPositionClick(tag); }, this);
        a->setCheckable(true);
        a->setData(tag);
    };
    posItem(QStringLiteral("全部"), 5);
    pos->addSeparator();
    posItem(QStringLiteral("上"), 1);
    posItem(QStringLiteral("下"), 2);
    posItem(QStringLiteral("左"), 3);
    posItem(QStringLiteral("右"), 4);
    pos->addSeparator()->setObjectName(QStringLiteral("autoShrinkSeparator"));
    // Auto-shrink keeps the target's current size as the size growTarget restores; data -1 keeps
    // this item out of the alignment checks.
    QAction *shrink = add(pos, QStringLiteral("自动缩放"), [this] {
        m_autoShrink = action(QStringLiteral("自动缩放"))->isChecked();
        m_rememberedSize = PositionTarget()->size();
    }, this);
    shrink->setCheckable(true);
    shrink->setData(-1);
}

QAction *TFrameDBGridEh::action(const QString &caption) const { return findAction(PopupDBGridEh, caption); }

QMenu *TFrameDBGridEh::submenu(const QString &caption) const
{
    QAction *a = action(caption);
    return a ? a->menu() : nullptr;
}

// Null unless the grid has an open data set; commands that need data return early on null.
DataSet *TFrameDBGridEh::QueryDataSet() const
{
    DataSet *ds = DBGridData->dataSet();
    return ds && ds->isOpen() ? ds : nullptr;
}

bool TFrameDBGridEh::HasActiveData() const { return DBGridData->hasActiveData(); }

bool TFrameDBGridEh::HasSelection() const { return selectionOf(DBGridData).kind != GridSelection::Empty; }

int TFrameDBGridEh::SelectedFieldIndex() const { return DBGridData->selectedColumn(); }

// ---- menu state ------------------------------------------------------------

void TFrameDBGridEh::PopupDBGridEhChange()
{
    // Syncs check marks from the grid only on the first popup; after that the toggles keep them in
    // step. RestoreDefaultsClick clears the flag so the sync runs again.
    if (m_menuChangedOnce)
        return;
    m_menuChangedOnce = true;
    action(QStringLiteral("自动选中当前行"))->setChecked(DBGridData->rowHighlight());
    action(QStringLiteral("行表头"))->setChecked(DBGridData->verticalHeader()->isVisible());
    action(QStringLiteral("列表头"))->setChecked(DBGridData->horizontalHeader()->isVisible());
    action(QStringLiteral("显示合计行"))->setChecked(DBGridData->footerRowCount() > 0);
    action(QStringLiteral("显示备注内容"))->setChecked(DBGridData->memoTextShown());
    action(QStringLiteral("设置为固定列"))->setChecked(DBGridData->frozenColumns() > 0);
    action(QStringLiteral("设置合计行"))->setEnabled(action(QStringLiteral("显示合计行"))->isChecked());
    action(QStringLiteral("使用3D风格"))->setChecked(!DBGridData->flat());
    action(QStringLiteral("允许调整行高"))->setChecked(DBGridData->rowSizingAllowed());
}

// Refreshed on every popup: 全选 is disabled when everything is already selected, and the position
// items mark the current alignment.
void TFrameDBGridEh::PopupDBGridEhPopup()
{
    const GridSelection s = selectionOf(DBGridData);
    action(QStringLiteral("全选"))->setEnabled(s.kind != GridSelection::All);
    // Items with data -1 (自动缩放) keep their own check state.
    for (QAction *a : submenu(QStringLiteral("位置"))->actions())
        if (!a->isSeparator() && a->data().toInt() != -1)
            a->setChecked(a->data().toInt() == m_alignment);
    // The sum is made when the compute menu opens, the one place it shows:
    // a whole grid selected can be millions of cells.
    if (sumAction()->isVisible())
        action(QStringLiteral("取消选择"))->setEnabled(s.kind != GridSelection::Empty);
}

// The disabled first item of the 计算 submenu.
QAction *TFrameDBGridEh::sumAction() const { return submenu(QStringLiteral("计算 "))->actions().value(0); }

// Sums the current selection each time the menu opens, showing 未知 when SumSelection reports
// failure.
void TFrameDBGridEh::MenuGridCalcPopup()
{
    QAction *sum = sumAction();
    double value = 0;
    if (SumSelection(DBGridData, value))
        sum->setText(QStringLiteral("和：") + text::floatToStr(value));
    else
        sum->setText(QStringLiteral("和：未知"));
}

// Enables the record commands from the recordset state. Adding and deleting need a set that is not
// editing and not read-only, and deleting also needs records. Saving and undoing need editing;
// refreshing and moving need browsing.
void TFrameDBGridEh::MenuGridRecClick()
{
    DataSet *ds = QueryDataSet();
    const bool open = ds != nullptr;
    const auto state = open ? ds->rs().state() : ado::EditState::Inactive;
    const bool browsing = state == ado::EditState::Browse;
    const bool editing = state == ado::EditState::Edit || state == ado::EditState::Insert;
    const bool readOnly = open && ds->rs().isReadOnly();
    action(QStringLiteral("新增"))->setEnabled(open && !editing && !readOnly);
    action(QStringLiteral("保存"))->setEnabled(open && editing);
    // ds is dereferenced only when open is true, because && stops at the first false operand.
    action(QStringLiteral("删除"))->setEnabled(open && !ds->rs().isEmpty() && !editing && !readOnly);
    action(QStringLiteral("撤消"))->setEnabled(open && editing);
    action(QStringLiteral("刷新"))->setEnabled(open && browsing);
    // recNo is 1-based: recNo 1 disables first and prior, and a recNo equal to recordCount
    // disables next and last.
    const bool first = open && ds->rs().recNo() <= 1;
    const bool last = open && ds->rs().recNo() >= ds->recordCount();
    action(QStringLiteral("第一条"))->setEnabled(open && browsing && !first);
    action(QStringLiteral("前一条"))->setEnabled(open && browsing && !first);
    action(QStringLiteral("后一条"))->setEnabled(open && browsing && !last);
    action(QStringLiteral("最后一条"))->setEnabled(open && browsing && !last);
}

// Runs the record command matching caption. Each branch that changes rows rebuilds the model with
// notifyReset, and notifyCurrentChanged follows every branch that does not throw. An exception is
// reported and skips the notification.
void TFrameDBGridEh::recordCommand(const QString &caption)
{
    DataSet *ds = QueryDataSet();
    if (!ds)
        return;
    ado::Recordset &rs = ds->rs();
    try {
        if (caption == QStringLiteral("新增")) {
            rs.append();
            ds->notifyReset();
        } else if (caption == QStringLiteral("保存")) {
            rs.post();
            ds->notifyReset();
        } else if (caption == QStringLiteral("删除")) {
            // Deleting asks first; Cancel keeps the row.
            if (ui::prompter().message(QStringLiteral("删除记录吗？"), QStringLiteral("信息"), ui::Icon::Question,
                                       ui::Button::Ok | ui::Button::Cancel)
                == ui::Button::Ok) {
                rs.deleteRecord();
                ds->notifyReset();
            }
        } else if (caption == QStringLiteral("撤消")) {
            rs.cancel();
            ds->notifyReset();
        } else if (caption == QStringLiteral("刷新")) {
            ds->requery();
        } else if (caption == QStringLiteral("第一条")) {
            rs.first();
        } else if (caption == QStringLiteral("前一条")) {
            rs.prior();
        } else if (caption == QStringLiteral("后一条")) {
            rs.next();
        } else if (caption == QStringLiteral("最后一条")) {
            rs.last();
        }
        ds->notifyCurrentChanged();
    } catch (const std::exception &e) {
        reportError(e);
    }
}

// 筛选 shows checked only while a filter is on and not blank.
void TFrameDBGridEh::MenuGridDataClick()
{
    DataSet *ds = QueryDataSet();
    action(QStringLiteral("筛选"))
        ->setChecked(ds && ds->rs().isFiltered() && !ds->rs().filter().trimmed().isEmpty());
}

// ---- data commands ---------------------------------------------------------

void TFrameDBGridEh::FilterByValueClick()
{
    // Adds a condition on the current value of the selected column to the existing filter with
    // "and". Filter "A = '1'" with column B holding O'Neil gives "(A = '1') and B = 'O''Neil'"; a
    // null value gives "B = null".
    DataSet *ds = QueryDataSet();
    if (!ds || ds->rs().isEmpty())
        return;
    const int column = SelectedFieldIndex();
    if (column < 0)
        return;
    ControlsDisabled guard(ds);
    QString filter = ds->rs().filter();
    if (!filter.trimmed().isEmpty())
        filter = u'(' + filter + QStringLiteral(") and ");
    const QString name = ds->fieldName(column);
    const QVariant v = ds->rs().value(column);
    if (!v.isValid() || v.isNull())
        filter += name + QStringLiteral(" = null");
    else
        filter += name + QStringLiteral(" = '") + ds->currentText(column).replace(u'\'', QStringLiteral("''")) + u'\'';
    try {
        ds->rs().setFilter(filter);
        ds->rs().setFiltered(true);
    } catch (const std::exception &e) {
        reportError(e);
    }
    // The model is reset even when the filter was refused.
    ds->notifyReset();
}

void TFrameDBGridEh::CancelFilterClick()
{
    DataSet *ds = QueryDataSet();
    if (!ds)
        return;
    ControlsDisabled guard(ds);
    // Every filter ends: the filter text, the filter row's condition and the
    // find dialog's "过滤".
    DBGridData->clearFilterRow();
    if (m_findForm)
        m_findForm->CheckBoxFilter->setChecked(false);
    try {
        ds->clearRecordConditions();
        ds->rs().setFiltered(false);
        ds->rs().setFilter(QString());
    } catch (const std::exception &e) {
        reportError(e);
    }
    ds->notifyReset();
}

void TFrameDBGridEh::ShowFilterRowClick()
{
    QAction *a = action(QStringLiteral("显示筛选行"));
    DataSet *ds = QueryDataSet();
    if (!ds) {
        DBGridData->setFilterRowVisible(false);
        return;
    }
    const bool on = a->isChecked();
    DBGridData->setFilterRowVisible(on);
}

void TFrameDBGridEh::CopyToClipboardClick()
{
    QString text;
    SelectionToText(DBGridData, false, text);
    QApplication::clipboard()->setText(text);
}

// Writes the selection as UTF-8 text to the first free tempCopyN.txt (N counting from 0). The file
// goes in the program folder's temp subfolder, or in the program folder when that subfolder is
// missing, and is then opened. Returns the path, or empty after reporting a write failure.
QString TFrameDBGridEh::CopyToTxtClick()
{
    QString dir = paths::programDir();
    if (QDir(dir + QStringLiteral("/temp")).exists())
        dir += QStringLiteral("/temp");
    QString file;
    for (int n = 0;; ++n) {
        file = dir + QStringLiteral("/tempCopy") + QString::number(n) + QStringLiteral(".txt");
        if (!QFileInfo::exists(file))
            break;
    }
    QString text;
    SelectionToText(DBGridData, false, text);
    QString error;
    if (!text::writeFileWhole(file, text.toUtf8(), &error)) {
        ui::prompter().information(QStringLiteral("文件保存失败：") + error);
        return QString();
    }
    ui::prompter().shellOpenOrTell(file);
    return file;
}

void TFrameDBGridEh::CopyToExcelClick()
{
    // A folder of this user alone: a name in a shared folder could be a link
    // another user planted.
    QString error;
    const QString folder = text::privateTempFolder(&error);
    if (folder.isEmpty()) {
        ui::prompter().information(QStringLiteral("文件保存失败：") + error);
        return;
    }
    // The millisecond time keeps the names of successive exports apart in the private folder.
    const QString file = folder + QStringLiteral("/quillon-%1.xlsx").arg(QDateTime::currentMSecsSinceEpoch());
    // A success can still carry a warning in error; a failure with an empty error shows nothing.
    if (ExportSelectionToExcel(DBGridData, 2, 2, file, &error)) {
        if (!error.isEmpty())
            ui::prompter().message(error, QStringLiteral("信息"), ui::Icon::Warning);
        ui::prompter().shellOpenOrTell(file);
    } else if (!error.isEmpty()) {
        ui::prompter().information(QStringLiteral("文件保存失败：") + error);
    }
}

// filterIndex follows the order of the formats in SaveToFileClick, counted from 1: 1 tab-separated
// text, 2 Excel, 3 HTML, 4 RTF, 5 comma-separated. For every format but Excel, the cells are the
// data set's text for the selected rows and columns, with the model's titles as header.
bool TFrameDBGridEh::saveSelection(DBGridEh *grid, int filterIndex, const QString &fileName, QString *error)
{
    if (filterIndex == 2) {
        return ExportSelectionToExcel(grid, 1, 1, fileName, error);
    }
    const GridSelection s = selectionOf(grid);
    DataSet *ds = grid->dataSet();
    QStringList titles;
    for (int c : s.columns)
        titles << grid->recordModel()->title(c);
    QList<QStringList> rows;
    for (int r : s.rows) {
        QStringList cells;
        for (int c : s.columns)
            cells << ds->textAt(r, c);
        rows << cells;
    }
    switch (filterIndex) {
    case 1:
        return writeDelimited(fileName, titles, rows, u'\t', false, error);
    case 3:
        return writeHtmlTable(fileName, titles, rows, error);
    case 4:
        return writeRtfTable(fileName, titles, rows, error);
    case 5:
        return writeDelimited(fileName, titles, rows, u',', true, error);
    default:
        if (error)
            *error = QStringLiteral("不支持的文件类型。");
        return false;
    }
}

// Needs a selection; the dialog starts in the last save folder, or in the program folder when none
// is set.
void TFrameDBGridEh::SaveToFileClick()
{
    if (!HasSelection()) {
        ui::prompter().information(QStringLiteral("请选择要保存的数据区域。"));
        return;
    }
    static const QList<SaveFormat> formats{
        {QStringLiteral("文本文件(*.TXT) (*.TXT *.txt)"), {QStringLiteral("TXT")}},
        {QStringLiteral("EXCEL文件(*.XLSX) (*.XLSX *.xlsx)"), {QStringLiteral("XLSX"), QStringLiteral("XLS")}},
        {QStringLiteral("HTML文件(*.HTML) (*.HTML *.html)"), {QStringLiteral("HTML"), QStringLiteral("HTM")}},
        {QStringLiteral("RTF文件(*.RTF) (*.RTF *.rtf)"), {QStringLiteral("RTF")}},
        {QStringLiteral("CSV文件(*.CSV) (*.CSV *.csv)"), {QStringLiteral("CSV")}}};
    ui::FileDialogOptions o;
    o.caption = QStringLiteral("请选择保存的文件类型及文件名称");
    o.directory = m_saveDir.isEmpty() ? paths::programDir() : m_saveDir;
    int index = 0;
    // chooseSaveFile sets index to the chosen format; an empty name ends the command.
    const QString file = chooseSaveFile(o, formats, index);
    if (file.isEmpty())
        return;
    ui::WaitCursor wait;
    QString error;
    const bool ok = saveSelection(DBGridData, index, file, &error);
    // Released before the message box so the result shows with the normal cursor.
    wait.release();
    if (ok)
        ui::prompter().information(QStringLiteral("文件保存成功。"));
    else
        ui::prompter().information(QStringLiteral("文件保存失败：") + error);
}

// One find form per frame, parented to the window. Each opening rebinds it to the current data set
// and grid, and it asks this frame for the selected column.
void TFrameDBGridEh::FindClick()
{
    DataSet *ds = QueryDataSet();
    if (!ds)
        return;
    if (!m_findForm)
        m_findForm = new TfindForm(window());
    m_findForm->SetDataSet(ds);
    m_findForm->SetGrid(DBGridData);
    m_findForm->SetFieldIndexCallback([this] { return SelectedFieldIndex(); }, this);
    m_findForm->show();
    m_findForm->raise();
}

// Opens the formula editor on the current record. Captions are set before LoadFields, which
// captures them per operand. On acceptance the result is written as a number (0 when it does not
// parse) into the target field, entering edit state first when browsing. notifyRowChanged then
// refreshes the row.
void TFrameDBGridEh::FormulaClick()
{
    DataSet *ds = QueryDataSet();
    if (!ds)
        return;
    if (!m_formulaEdit)
        m_formulaEdit = new TfrmformulaEdit(window());
    m_formulaEdit->SetSectionSuffix(FormulaSection);
    m_formulaEdit->SetIniFileName(FormulaIniFile);
    QStringList captions;
    for (int i = 0; i < ds->fieldCount(); ++i)
        captions << ds->displayLabel(i);
    m_formulaEdit->SetCaptions(captions);
    m_formulaEdit->LoadFields(ds);
    if (m_formulaEdit->exec() != QDialog::Accepted)
        return;
    // A target name that is not in the data set ends the command without a message.
    const int field = ds->fieldIndex(m_formulaEdit->GetTargetFieldName());
    if (field < 0)
        return;
    QString value;
    m_formulaEdit->GetResult(value);
    try {
        if (ds->rs().state() == ado::EditState::Browse)
            ds->rs().edit();
        ds->rs().setValue(field, text::strToFloatDef(value, 0));
        ds->notifyRowChanged(ds->rs().recNo());
    } catch (const std::exception &e) {
        reportError(e);
    }
}

// ---- format commands -------------------------------------------------------

void TFrameDBGridEh::MenuGridBestFitWidthClick()
{
    // An empty recordset is fitted the same way as a grid without open data. A browsed recordset
    // is fitted with the data-scanning arguments, and a set in edit state is refused with a
    // message.
    ui::WaitCursor wait;
    DataSet *ds = DBGridData->dataSet();
    if (ds && ds->isOpen()) {
        if (ds->rs().isEmpty()) {
            BestFitGridColumns(DBGridData, false, false, 0);
        } else if (ds->rs().state() == ado::EditState::Browse) {
            BestFitGridColumns(DBGridData, true, false, 10);
        } else {
            wait.release();
            ui::prompter().information(QStringLiteral("数据在编辑状态，无法进行自动排列。"));
        }
    } else {
        BestFitGridColumns(DBGridData, false, false, 0);
    }
}

// Flips the footer from the grid's real state, not from the action's check, so it also works when
// RestoreDefaultsClick calls it. The footer setup item is enabled only while the footer shows.
void TFrameDBGridEh::MenuGridDisplayFooterClick()
{
    QAction *a = action(QStringLiteral("显示合计行"));
    a->setChecked(DBGridData->footerRowCount() == 0);
    action(QStringLiteral("设置合计行"))->setEnabled(a->isChecked());
    DBGridData->setFooterRowCount(a->isChecked() ? 1 : 0);
}

void TFrameDBGridEh::MenuGridSetFooterClick() { SetupFooters(DBGridData, kExcluded); }

void TFrameDBGridEh::ShowHideColumnsClick() { ChooseVisibleColumns(DBGridData, kExcluded, QString()); }

// Turning on freezes as many columns as the selected column's visible position (0 when none is
// selected); turning off unfreezes all. The check mark follows the grid.
void TFrameDBGridEh::FreezeColumnsClick()
{
    if (DBGridData->frozenColumns() > 0) {
        DBGridData->setFrozenColumns(0);
    } else {
        const int pos = DBGridData->visiblePosition(DBGridData->selectedColumn());
        DBGridData->setFrozenColumns(std::max(0, pos));
    }
    action(QStringLiteral("设置为固定列"))->setChecked(DBGridData->frozenColumns() > 0);
}

// Pairs each column NAME with a visible twin HNAME. Hiding codes hides NAME and strips "|代码" from
// its title, and strips "|中文" from the titles of columns starting with H. Showing codes makes NAME
// visible again and restores the display labels.
void TFrameDBGridEh::ShowCodesClick()
{
    DataSet *ds = QueryDataSet();
    if (!ds)
        return;
    QAction *a = action(QStringLiteral("显示代码"));
    auto hasH = [](const QString &n) { return n.startsWith(u'H') || n.startsWith(u'h'); };
    RecordsetModel *m = DBGridData->recordModel();
    // The action toggles before this runs; the state before the click is the opposite.
    const bool wasChecked = !a->isChecked();
    DBGridData->beginColumnsUpdate();
    for (int c = DBGridData->columnCountAll() - 1; c >= 0; --c) {
        const QString name = ds->fieldName(c);
        const int twin = hasH(name) ? -1 : ds->fieldIndex(u'H' + name);
        const bool hasTwin = twin >= 0 && ds->isVisible(twin);
        if (wasChecked) {
            if (hasTwin) {
                DBGridData->setColumnVisible(c, false);
                m->setTitle(c, m->title(c).remove(QStringLiteral("|代码")));
            }
            if (hasH(name))
                m->setTitle(c, m->title(c).remove(QStringLiteral("|中文")));
        } else {
            if (hasTwin) {
                DBGridData->setColumnVisible(c, true);
                m->setTitle(c, ds->displayLabel(c));
            }
            if (hasH(name))
                m->setTitle(c, ds->displayLabel(c));
        }
    }
    DBGridData->endColumnsUpdate();
    // Set explicitly so the check matches the applied state.
    a->setChecked(!wasChecked);
}

// Resets headers, footer, memo text, flat style, font, white background, row highlight and row
// sizing, then resyncs the menu checks from the grid.
void TFrameDBGridEh::RestoreDefaultsClick()
{
    DBGridData->verticalHeader()->setVisible(true);
    DBGridData->horizontalHeader()->setVisible(true);
    if (DBGridData->footerRowCount() > 0)
        MenuGridDisplayFooterClick();
    DBGridData->setMemoTextShown(true);
    DBGridData->setFlat(true);
    DBGridData->beginColumnsUpdate();
    const QFont f(QStringLiteral("宋体"), 9);
    DBGridData->setFont(f);
    DBGridData->horizontalHeader()->setFont(f);
    DBGridData->endColumnsUpdate();
    QPalette p = DBGridData->palette();
    p.setColor(QPalette::Base, Qt::white);
    DBGridData->setPalette(p);
    DBGridData->setRowHighlight(true);
    DBGridData->setRowSizingAllowed(true);
    // Cleared so PopupDBGridEhChange runs again instead of returning early.
    m_menuChangedOnce = false;
    PopupDBGridEhChange();
    DBGridData->viewport()->update();
}

// ---- position commands -----------------------------------------------------

void TFrameDBGridEh::MenuGridPositionClick(int alignment)
{
    // Alignment 5 means all and 1-4 are sides; the companion widget hides for 0 and 5. A target
    // nearly as wide as its parent's contents (within 40 px) is capped at half the width for 0, 3
    // and 4. For 0, 1 and 2, one at half or more of the height is capped at half. Client 800 wide
    // with target 780: 780 >= 760, so the maximum width becomes 400.
    QWidget *target = PositionTarget();
    m_alignment = alignment;
    QWidget *parent = target->parentWidget();
    target->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (m_positionCompanion)
        m_positionCompanion->setVisible(alignment != 0 && alignment != 5);
    if (parent) {
        const QRect client = parent->contentsRect();
        if ((alignment == 0 || alignment == 3 || alignment == 4) && target->width() >= client.width() - 40)
            target->setMaximumWidth(qRound(client.width() / 2.0));
        if ((alignment == 0 || alignment == 1 || alignment == 2) && target->height() >= qRound(client.height() / 2.0))
            target->setMaximumHeight(qRound(client.height() / 2.0));
    }
    m_rememberedSize = target->size();
}

// Collapses the target for a docked side (1-4) when auto-shrink is on and it is not already
// shrunk, remembering its size first. The size drops in steps of 100 while above 80, then is
// clamped to 0..40: 350 goes to 250, 150, 50, then 40, and 30 stays 30.
void TFrameDBGridEh::shrinkTarget()
{
    QWidget *target = PositionTarget();
    if (!m_autoShrink || m_alignment < 1 || m_alignment > 4 || m_shrunk)
        return;
    m_rememberedSize = target->size();
    const bool horizontal = m_alignment == 3 || m_alignment == 4;
    int size = horizontal ? target->width() : target->height();
    while (size > 80)
        size -= 100;
    size = std::min(size, 40);
    size = std::max(size, 0);
    if (horizontal)
        target->setMaximumWidth(size);
    else
        target->setMaximumHeight(size);
    m_shrunk = true;
}

// Lifts the maximum and grows the target back to at least the remembered size along the docked
// axis, then gives the grid focus.
void TFrameDBGridEh::growTarget()
{
    if (!m_shrunk)
        return;
    m_shrunk = false;
    QWidget *target = PositionTarget();
    target->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (m_alignment == 3 || m_alignment == 4)
        target->resize(std::max(target->width(), m_rememberedSize.width()), target->height());
    else
        target->resize(target->width(), std::max(target->height(), m_rememberedSize.height()));
    DBGridData->setFocus();
}

void TFrameDBGridEh::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    shrinkTarget();
}

// Focus leaving the grid for a widget outside this frame shrinks the target; any mouse move over
// the grid or viewport while shrunk grows it back. Events are never consumed.
bool TFrameDBGridEh::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && watched == DBGridData && !isAncestorOf(QApplication::focusWidget()))
        shrinkTarget();
    else if (event->type() == QEvent::MouseMove && m_shrunk)
        growTarget();
    return QWidget::eventFilter(watched, event);
}

// The first resize sets the default save folder when none was given.
void TFrameDBGridEh::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_resizedOnce) {
        m_resizedOnce = true;
        if (m_saveDir.isEmpty())
            m_saveDir = paths::programDir();
    }
}

// ---- sorting and moving ----------------------------------------------------

void TFrameDBGridEh::DBGridDataSortMarkingChanged()
{
    // Drops sort markers on blob fields with a message, then applies the rest as the recordset
    // sort. Removal runs from the back so the indices of markers not yet visited stay valid.
    DataSet *ds = DBGridData->dataSet();
    if (!ds || !ds->isOpen())
        return;
    QList<DBGridEh::SortMarker> markers = DBGridData->sortMarkers();
    for (int i = int(markers.size()) - 1; i >= 0; --i) {
        const QString name = ds->fieldName(markers[i].column);
        if (DataSet::isBlob(ds->fieldType(markers[i].column))) {
            ui::prompter().information(QStringLiteral("备注类型的信息项[") + name + QStringLiteral("]不允许作为排序指标出现！"));
            markers.removeAt(i);
        }
    }
    DBGridData->setSortMarkers(markers);
    // A descending, then B gives "A DESC , B, "; cutting the last two characters leaves "A DESC ,
    // B".
    QString sort;
    for (const auto &m : markers)
        sort += ds->fieldName(m.column) + (m.descending ? QStringLiteral(" DESC , ") : QStringLiteral(", "));
    try {
        ado::Bookmark bm;
        if (KeepRowOnSort)
            bm = ds->rs().bookmark();
        // A string of only commas and spaces means no markers, which clears the sort.
        if (!QString(sort).remove(u',').trimmed().isEmpty())
            ds->rs().setSort(sort.left(sort.size() - 2));
        else
            ds->rs().setSort(QString());
        // With KeepRowOnSort the current row is kept through its bookmark. Otherwise, or when the
        // bookmark is no longer valid, the first row becomes current.
        if (KeepRowOnSort && ds->rs().bookmarkValid(bm))
            ds->rs().gotoBookmark(bm);
        else
            ds->rs().first();
    } catch (...) {
        // A sort that cannot be applied leaves the order as it was.
    }
    // The model is reset whether or not the sort applied.
    ds->notifyReset();
}

// When a column of a multi-column selection is dragged, the other selected columns are moved next
// to it in selection order. Those before it go just left of it and those after it just right.
// Selected columns 2, 5, 7 with 5 dragged to position 0 end at positions 0, 1, 2 in the order 2,
// 5, 7.
void TFrameDBGridEh::DBGridDataColumnMoved(int column, int oldVisual, int newVisual)
{
    Q_UNUSED(oldVisual);
    QHeaderView *h = DBGridData->horizontalHeader();
    const GridSelection s = selectionOf(DBGridData);
    if (s.kind != GridSelection::Columns || s.columns.size() < 2 || !s.columns.contains(column))
        return;
    ui::WaitCursor wait;
    // Signals are blocked so the moves below do not re-enter this handler.
    const QSignalBlocker block(DBGridData);
    const QSignalBlocker blockHeader(h);
    // Bring the other selected columns beside the moved one, in their order.
    const int at = int(s.columns.indexOf(column));
    int visual = newVisual;
    for (int i = at - 1; i >= 0; --i) {
        const int from = h->visualIndex(s.columns[i]);
        // Taking a section from the left shifts the later positions down by one, so the target
        // position is one less.
        const int to = from < visual ? visual - 1 : visual;
        h->moveSection(from, to);
        visual = h->visualIndex(column);
    }
    visual = h->visualIndex(column);
    for (int i = at + 1; i < s.columns.size(); ++i) {
        const int from = h->visualIndex(s.columns[i]);
        const int to = from > visual ? visual + 1 : visual;
        h->moveSection(from, to);
        visual = h->visualIndex(s.columns[i]);
    }
}

} // namespace preview
