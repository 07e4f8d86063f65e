// The data window of the preview library: a query result or persisted
// recordsets in grids, with export and printing.

#include "preview/formdataview.h"

#include "preview/framedbgrideh.h"
#include "preview/gridutils.h"

#include "ado/connection.h"
#include "ado/persist.h"
#include "ui/formwait.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace preview {

namespace {

// The caption of the wait window and of most information boxes this file shows.
const QString kInfo = QStringLiteral("信息");

// A function-local static, so the list exists before the first window registers. The constructor
// appends and the destructor removes, so entries run from oldest to newest. QPointer entries read
// as null once their window is gone.
QList<QPointer<TFormDataView>> &windows()
{
    static QList<QPointer<TFormDataView>> list;
    return list;
}

// The parent of the library's windows during a call. AppHandleScope sets and restores it, and
// applicationHandle reads it.
QPointer<QWidget> g_appHandle;
// The one wait window shared by every call. showWait builds it when the pointer is null, and
// closeWait deletes it, which nulls the pointer again.
QPointer<ui::TFormWait> g_wait;

// Makes the caller's window the parent of the library's windows for a call
// and puts the previous one back, unless told to keep it (browse windows).
class AppHandleScope
{
public:
    // Saves the handle it replaces, so a nested call gives the outer caller's window back when it
    // ends.
    explicit AppHandleScope(QWidget *handle) : m_saved(g_appHandle) { g_appHandle = handle; }
    ~AppHandleScope()
    {
        // After keep() the handle stays set once the scope ends. DataPreview2 does this for a
        // browse window, which outlives the call.
        if (!m_keep)
            g_appHandle = m_saved;
    }
    void keep() { m_keep = true; }

private:
    QPointer<QWidget> m_saved;
    bool m_keep = false;
};

// ado errors give their own message text; any other exception falls back to what(), read as UTF-8.
QString errorText(const std::exception &e)
{
    if (auto *ae = dynamic_cast<const ado::Error *>(&e))
        return ae->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// Skips entries whose window is gone and returns plain pointers in creation order, so first() is
// the oldest live window.
QList<TFormDataView *> dataWindows()
{
    QList<TFormDataView *> out;
    for (const auto &w : windows())
        if (w)
            out << w.data();
    return out;
}

QWidget *applicationHandle() { return g_appHandle; }

// ---- wait window -----------------------------------------------------------

void TFormDataView::showWait(QWidget *parent, const QString &text)
{
    // Built only when missing. Its OK button is hidden, so the window shows just the text and the
    // progress bar.
    if (!g_wait) {
        g_wait = new ui::TFormWait(parent);
        g_wait->btnOK->hide();
    }
    g_wait->setWindowTitle(kInfo);
    g_wait->Label1->setText(text);
    // Every show starts the bar at 0 of 100. ShowResult then rescales it to the real table count
    // through setWaitProgress.
    g_wait->SetProgress(0, 100, 1);
    g_wait->show();
    // Repainting and processing events here lets the window draw before the caller starts a
    // blocking query, which would hold up the event loop.
    g_wait->repaint();
    QCoreApplication::processEvents();
}

void TFormDataView::setWaitProgress(int position, int maximum)
{
    // Does nothing while no wait window exists, for example after closeWait or when a reused
    // browse window skipped showWait.
    if (g_wait)
        g_wait->SetProgress(position, maximum, 1);
}

void TFormDataView::closeWait()
{
    if (g_wait) {
        // Deleting the widget nulls g_wait. A second closeWait, as DataPreview2's failure path
        // makes after runStatement, then does nothing.
        g_wait->repaint();
        g_wait->close();
        delete g_wait.data();
    }
}

// ---- window ----------------------------------------------------------------

TFormDataView::TFormDataView(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormDataView"));
    setWindowTitle(QStringLiteral(" "));
    setMinimumSize(250, 180);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    resize(760, 480);
    // Registers the window for dataWindows and DataPreviewShowing; the destructor takes it out
    // again.
    windows().append(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto *p3 = new QHBoxLayout(Panel3);
    p3->setContentsMargins(6, 4, 6, 4);
    lbTitle = new QLabel(QStringLiteral("显示数据如下："), Panel3);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    p3->addWidget(lbTitle);
    layout->addWidget(Panel3);

    // The dataset of the result layout. Its reset signal recounts the status line, so every
    // notifyReset, such as the one in PrepareResult, refreshes the count.
    QueryDataView = new DataSet(this);
    QueryDataView->setObjectName(QStringLiteral("QueryDataView"));
    FrameDBGridEh = new TFrameDBGridEh(this);
    FrameDBGridEh->DBGridData->setDataSet(QueryDataView);
    connect(QueryDataView, &DataSet::reset, this, [this] { ShowRecordCount(QueryDataView); });
    layout->addWidget(FrameDBGridEh, 1);
    // A double-click accepts only in a modal run. In DataPreview2 this is one way to pick the
    // record whose key-field text mode 1 returns.
    connect(FrameDBGridEh->DBGridData, &DBGridEh::doubleClickedRow, this, [this] {
        if (m_modalRun)
            accept();
    });

    // The tables layout puts one page per file here. A page change opens that page's file on
    // demand through DataControlChange.
    DataControl = new QTabWidget(this);
    DataControl->setObjectName(QStringLiteral("DataControl"));
    layout->addWidget(DataControl, 1);
    connect(DataControl, &QTabWidget::currentChanged, this, [this] { DataControlChange(); });

    Panel4 = new QWidget(this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    auto *p4 = new QHBoxLayout(Panel4);
    BtnYes = new QPushButton(QStringLiteral("确定"), Panel4);
    BtnYes->setObjectName(QStringLiteral("BtnYes"));
    BtnYes->setIcon(ui::themeIcon(QStringLiteral("dialog-ok")));
    BtnNo = new QPushButton(QStringLiteral("取消"), Panel4);
    BtnNo->setObjectName(QStringLiteral("BtnNo"));
    BtnNo->setIcon(ui::themeIcon(QStringLiteral("dialog-cancel")));
    p4->addStretch();
    p4->addWidget(BtnYes);
    p4->addSpacing(150);
    p4->addWidget(BtnNo);
    p4->addStretch();
    connect(BtnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnNo, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(Panel4);
    // Starts hidden; DataPreview2 shows the OK and cancel bar only for modes other than 0.
    Panel4->hide();

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *p1 = new QHBoxLayout(Panel1);
    p1->setContentsMargins(6, 4, 6, 4);
    p1->addWidget(new QLabel(QStringLiteral("切换至选择的信息表："), Panel1));
    cbTables = new QComboBox(Panel1);
    cbTables->setObjectName(QStringLiteral("cbTables"));
    cbTables->setMinimumWidth(200);
    p1->addWidget(cbTables);
    cbTablejc = new QCheckBox(QStringLiteral("显示信息表全称"), Panel1);
    cbTablejc->setObjectName(QStringLiteral("cbTablejc"));
    cbTablejc->setChecked(true);
    p1->addWidget(cbTablejc);
    cbMultiLine = new QCheckBox(QStringLiteral("多行显示表名称"), Panel1);
    cbMultiLine->setObjectName(QStringLiteral("cbMultiLine"));
    p1->addWidget(cbMultiLine);
    p1->addStretch();
    BitBtnClose = new QPushButton(QStringLiteral("退出"), Panel1);
    BitBtnClose->setObjectName(QStringLiteral("BitBtnClose"));
    BitBtnClose->setIcon(ui::themeIcon(QStringLiteral("application-exit")));
    p1->addWidget(BitBtnClose);
    layout->addWidget(Panel1);
    // Turns to the page at the same index as the chosen entry. The explicit DataControlChange
    // covers picking the page already shown, for which setCurrentIndex emits no currentChanged.
    connect(cbTables, &QComboBox::activated, this, [this](int index) {
        DataControl->setCurrentIndex(index);
        DataControlChange();
    });
    // Reacts to clicks, not toggles, so only the user's choice re-captions the pages; setChecked
    // in the constructor triggers nothing.
    connect(cbTablejc, &QCheckBox::clicked, this, [this](bool on) { CaptionTablePages(on); });
    connect(cbMultiLine, &QCheckBox::toggled, this, [this](bool on) {
        DataControl->tabBar()->setExpanding(on);
        DataControl->setUsesScrollButtons(!on);
    });
    connect(BitBtnClose, &QPushButton::clicked, this, &QWidget::close);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->showMessage(QStringLiteral("共%d条纪录"));
    layout->addWidget(StatusBar1);

    // The result grid has no grid menu; it offers the export of the result.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction *n1 = PopupMenu1->addAction(ui::themeIcon(QStringLiteral("document-export")), QStringLiteral("导出数据"));
    n1->setObjectName(QStringLiteral("N1"));
    connect(n1, &QAction::triggered, this, &TFormDataView::ExportData);
    // The text export separates columns with tab characters.
    KDatasetToText.Delimiter = u'\t';
    // Every window starts in the result layout; FillTableFileNames switches to the tables layout
    // afterwards.
    SetLayout(ResultLayout);
}

TFormDataView::~TFormDataView()
{
    // Also drops any entries that have already turned null, so the list does not grow with stale
    // pointers.
    windows().removeAll(QPointer<TFormDataView>(this));
    windows().removeAll(QPointer<TFormDataView>());
}

void TFormDataView::setBrowse(bool browse)
{
    m_browse = browse;
    // A browse window deletes itself when closed. That is why DataPreview2 releases its owning
    // pointer once the window is shown.
    setAttribute(Qt::WA_DeleteOnClose, browse);
}

void TFormDataView::SetLayout(int layout)
{
    // The two layouts are exclusive: title and result grid, or tabs and table chooser. The OK bar
    // and the status line are left as they are.
    const bool result = layout == ResultLayout;
    Panel3->setVisible(result);
    FrameDBGridEh->setVisible(result);
    DataControl->setVisible(!result);
    Panel1->setVisible(!result);
}

void TFormDataView::SetTitles(const DataStyle &style)
{
    // An empty caption becomes a single space, the same title the constructor sets.
    setWindowTitle(style.Caption.isEmpty() ? QStringLiteral(" ") : style.Caption);
    lbTitle->setText(style.Title);
}

void TFormDataView::ShowResult(ado::Connection *connection, ado::Recordset result, bool reused)
{
    m_connection = connection;
    m_reused = reused;
    // The progress maximum is the number of tables the caller put into tableList before this call.
    const int tables = m_tables.tableCount();
    setWaitProgress(0, tables);
    // A reused browse window has no wait window shown, so its dictionary load reports no progress.
    m_tables.load(*connection, [reused, tables](int done) {
        if (!reused)
            setWaitProgress(done, tables);
    });
    // Sets the bar to full once loading ends, whatever the callback reported.
    setWaitProgress(m_tables.tableCount(), m_tables.tableCount());
    QueryDataView->setRecordset(std::move(result), connection);
    QueryDataViewAfterOpen();
    // After a browse window is re-filled, this reselects the column that was selected before,
    // matched by field name, on the recordset's current record. recNo is one-based, so record 1
    // maps to row 0 and the max clamps row 0. Nothing happens if the column is gone or the result
    // has no rows.
    if (!m_rememberedColumn.isEmpty()) {
        const int column = FrameDBGridEh->DBGridData->findColumn(m_rememberedColumn);
        if (column >= 0 && QueryDataView->recordCount() > 0)
            FrameDBGridEh->DBGridData->setCurrentIndex(
                FrameDBGridEh->DBGridData->model()->index(std::max(0, QueryDataView->rs().recNo() - 1), column));
    }
}

void TFormDataView::QueryDataViewAfterOpen()
{
    // The guard lasts through the move to the first record and the whole of PrepareResult.
    ControlsDisabled guard(QueryDataView);
    DBGridEh *grid = FrameDBGridEh->DBGridData;
    // Drops the earlier handler first. Otherwise a window re-filled by several browse calls would
    // open the menu once per fill.
    disconnect(grid, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this, grid](const QPoint &pos) { PopupMenu1->popup(grid->viewport()->mapToGlobal(pos)); });
    // Moves to the first record only when the result has rows.
    if (QueryDataView->isOpen() && !QueryDataView->rs().isEmpty())
        QueryDataView->rs().first();
    PrepareResult();
    ShowRecordCount(QueryDataView);
}

void TFormDataView::ShowRecordCount(DataSet *ds)
{
    // The result dataset updates the line whenever it is open. A table dataset updates it only
    // while it belongs to the current page, so a background reset does not overwrite the shown
    // count.
    if (ds == QueryDataView) {
        if (QueryDataView->isOpen())
            StatusBar1->showMessage(QStringLiteral("共有%1条数据").arg(QueryDataView->recordCount()));
        return;
    }
    const int page = DataControl->currentIndex();
    if (page >= 0 && page < m_files.size() && m_files[page].ds == ds && ds->isOpen())
        StatusBar1->showMessage(QStringLiteral("共") + QString::number(ds->recordCount()) + QStringLiteral("条数据"));
}

void TFormDataView::PrepareResult()
{
    // Captions come from the dictionaries ShowResult loaded. The style's ReadOnly flag applies to
    // every column alike.
    ApplyFieldCaptions(*QueryDataView, m_style, m_tables);
    for (int i = 0; i < QueryDataView->fieldCount(); ++i)
        QueryDataView->setReadOnly(i, m_style.ReadOnly);
    // notifyReset makes the grid take the new captions before the widths are fitted to them.
    QueryDataView->notifyReset();
    BestFitGridColumns(FrameDBGridEh->DBGridData, true, false, 10);
    TrimGridMenu(FrameDBGridEh);
}

void TFormDataView::TrimGridMenu(TFrameDBGridEh *frame)
{
    // Hides each item by its caption. Captions the frame does not return are skipped. The captions
    // are passed exactly as written, trailing spaces included.
    auto hide = [frame](const QString &caption) {
        if (QAction *a = frame->action(caption))
            a->setVisible(false);
    };
    for (const char *c : {"新增", "保存", "删除", "撤消", "刷新", "查找...", "高级查询", "过滤条件", "设置",
                          "自动缩放", "计算 ", "设置合计行", "显示合计行"})
        hide(QString::fromUtf8(c));
    // The separators next to the hidden record, find and shrink items.
    for (QMenu *menu : {frame->submenu(QStringLiteral("记录")), frame->submenu(QStringLiteral("数据 ")),
                        frame->submenu(QStringLiteral("位置"))}) {
        if (!menu)
            continue;
        for (QAction *a : menu->actions())
            if (a->isSeparator()
                && (a->objectName() == QStringLiteral("recSeparator") || a->objectName() == QStringLiteral("findSeparator")
                    || a->objectName() == QStringLiteral("autoShrinkSeparator")))
                a->setVisible(false);
    }
    // The separator before "设置" in the main menu.
    const QList<QAction *> top = frame->PopupDBGridEh->actions();
    // Starts at 1 so top[i - 1] exists. It hides the separator directly above the settings item,
    // which would otherwise stand alone once that item is gone.
    for (int i = 1; i < top.size(); ++i)
        if (top[i]->text() == QStringLiteral("设置") && top[i - 1]->isSeparator())
            top[i - 1]->setVisible(false);
}

// ---- tables layout ---------------------------------------------------------

void TFormDataView::clearTableFiles()
{
    // The datasets are deleted at once rather than left to the window. removeTab does not delete a
    // page, so each page is deleted by hand. The combo is emptied so CaptionTablePages fills it
    // again from zero.
    for (const TableFile &f : m_files)
        delete f.ds;
    m_files.clear();
    while (DataControl->count() > 0) {
        QWidget *page = DataControl->widget(0);
        DataControl->removeTab(0);
        delete page;
    }
    cbTables->clear();
}

TFrameDBGridEh *TFormDataView::pageFrame(int index) const
{
    // Returns null for an index outside the file list.
    return index >= 0 && index < m_files.size() ? m_files[index].frame : nullptr;
}

void TFormDataView::ShowTableFiles(ado::Connection *connection, const QStringList &fileNames)
{
    m_connection = connection;
    // Decides whether page and field captions come from ufield or just from the file names.
    m_dictionary = connection && HasFieldDictionary(*connection);
    for (const QString &file : fileNames) {
        auto *ds = new DataSet(this);
        // Each table dataset recounts the status line on reset, but only while its page is
        // current.
        connect(ds, &DataSet::reset, this, [this, ds] { ShowRecordCount(ds); });
        // The frame starts null; AddTablePage fills it in by matching the dataset.
        m_files.append({file, ds, nullptr});
        AddTablePage(QFileInfo(file).fileName(), ds);
    }
    // Captions the pages and fills the combo before opening page 0.
    CaptionTablePages(cbTablejc->isChecked());
    DataControl->setCurrentIndex(0);
    DataControlChange();
}

void TFormDataView::AddTablePage(const QString &name, DataSet *ds)
{
    // The page has no parent until addTab reparents it into DataControl.
    auto *page = new QWidget;
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    auto *frame = new TFrameDBGridEh(page);
    if (QAction *pos = frame->action(QStringLiteral("位置")))
        pos->setVisible(false);
    frame->DBGridData->titleHeader()->setMultiTitle(true);
    frame->DBGridData->setDataSet(ds);
    l->addWidget(frame);
    TrimGridMenu(frame);
    // Links the new frame to its file entry. DataControlChange opens only pages whose entry has a
    // frame.
    for (TableFile &f : m_files)
        if (f.ds == ds)
            f.frame = frame;
    // Blocks currentChanged, so adding the first tab does not open a file before the captions
    // exist; ShowTableFiles opens page 0 itself afterwards.
    QSignalBlocker block(DataControl);
    DataControl->addTab(page, name);
}

void TFormDataView::CaptionTablePages(bool fullNames)
{
    // Without a connection neither tabs nor combo get captions.
    if (!m_connection)
        return;
    for (int i = 0; i < m_files.size(); ++i) {
        const QString T = QFileInfo(m_files[i].path).fileName();
        if (!m_dictionary) {
            // Without the dictionary the pages go by their files' names.
            if (cbTables->count() < m_files.size())
                cbTables->addItem(u'[' + T + u']');
            continue;
        }
        QVariant jc;
        bool found = false;
        // Looks up the table's objjc in ufield by file name, ignoring case, among rows of type
        // table.
        try {
            ado::Recordset rs = m_connection->query(
                QStringLiteral("Select objjc from ufield where (upper(objname)=upper(?)) and (objtype='table')"), {T});
            found = !rs.eof();
            if (found)
                jc = rs.value(0);
        } catch (const std::exception &e) {
            // A failed lookup shows the error and leaves that tab titled with the file name it was
            // added with.
            ui::prompter().information(errorText(e), kInfo);
            continue;
        }
        if (!found) {
            ui::prompter().information(QStringLiteral("数据浏览失败：\r\n系统数据库中不存在信息表[") + T + u']', QString());
            continue;
        }
        // The full title is the bracketed file name followed by objjc. The tab shows it only when
        // fullNames is set, while the combo always gets the full form.
        const QString full = u'[' + T + u']' + jc.toString();
        DataControl->setTabText(i, fullNames ? full : T);
        if (cbTables->count() < m_files.size())
            cbTables->addItem(full);
    }
}

void TFormDataView::DataControlChange()
{
    // Keeps the wait cursor up for the whole file load.
    ui::WaitCursor wait;
    const int page = DataControl->currentIndex();
    // Only pages whose entry has a frame are opened.
    if (page >= 0 && page < m_files.size() && m_files[page].frame)
        OpenTablePage(m_files[page].path);
}

void TFormDataView::OpenTablePage(const QString &fileName)
{
    if (m_files.isEmpty() || fileName.isEmpty())
        return;
    DataSet *ds = nullptr;
    // If paths repeat, the last matching entry's dataset is used.
    for (const TableFile &f : m_files)
        if (f.path == fileName)
            ds = f.ds;
    if (!ds)
        return;
    try {
        // Declared first so it runs last, once the grid shows the new rows.
        struct BestFitAll
        {
            TFormDataView *w;
            // Locals are destroyed in reverse order, so this runs after the guard below, and also
            // during unwinding. It refits every open page, not only the one just opened.
            ~BestFitAll()
            {
                try {
                    for (const TableFile &f : w->m_files)
                        if (f.frame && f.ds->isOpen())
                            f.frame->MenuGridBestFitWidthClick();
                } catch (...) {
                    // Column widths are a nicety; the page shows either way.
                }
            }
        } bestFit{this};
        ControlsDisabled guard(ds);
        // Loads the file only on the first visit to its page. Later visits reuse the open dataset,
        // so switching back costs no reload.
        if (!ds->isOpen())
            ds->setRecordset(ado::loadRecordset(fileName), m_connection);
        // Table pages are always read-only, unlike the result grid, which follows the style.
        for (int i = 0; i < ds->fieldCount(); ++i)
            ds->setReadOnly(i, true);
        CaptionTableFields(*ds, QFileInfo(fileName).fileName());
        // Keeps the combo on the same index as the current tab.
        cbTables->setCurrentIndex(DataControl->currentIndex());
        ShowRecordCount(ds);
    } catch (...) {
        // Any failure ends here with one general message, including a failed lookup in
        // CaptionTableFields. The widths are still refitted.
        ui::prompter().information(QStringLiteral("打开数据文件失败。"), kInfo);
    }
}

void TFormDataView::CaptionTableFields(DataSet &ds, const QString &table)
{
    if (!m_connection || !m_dictionary)
        return;
    // Finds the field rows whose parent is the named table, matching the table name without regard
    // to case.
    ado::Recordset rs = m_connection->query(
        QStringLiteral("select a.objname, a.objjc, a.fcode from ufield as a join ufield as b on a.parentid=b.objid "
                       "and a.objtype='field' and upper(b.objname)=upper(?) and b.objtype='table'"),
        {table});
    QList<FieldEntry> entries;
    // Each entry holds the field name, its caption and its trimmed code.
    for (rs.first(); !rs.eof(); rs.next())
        entries.append({rs.value(0).toString(), rs.value(1).toString(), rs.value(2).toString().trimmed()});
    for (int i = 0; i < ds.fieldCount(); ++i) {
        const QString name = ds.fieldName(i);
        // A name starting with H is looked up without that letter: "HDEPT" uses the key "DEPT".
        // When the entry has a code, the H form gets the "|中文" suffix and the plain form gets
        // "|代码".
        const bool h = name.startsWith(u'H') || name.startsWith(u'h');
        const QString key = h ? name.mid(1) : name;
        for (const FieldEntry &e : entries) {
            if (e.name.compare(key, Qt::CaseInsensitive) != 0)
                continue;
            if (e.code.isEmpty())
                ds.setDisplayLabel(i, e.caption);
            else
                ds.setDisplayLabel(i, e.caption + (h ? QStringLiteral("|中文") : QStringLiteral("|代码")));
            // The first matching entry wins; fields with no entry keep their labels.
            break;
        }
    }
}

// ---- export ----------------------------------------------------------------

bool TFormDataView::exportTo(const QString &fileName, int filterIndex, QString *error)
{
    try {
        // 1 is text, 2 HTML and 3 DBF. Any other index fails without setting error.
        switch (filterIndex) {
        case 1:
            KDatasetToText.Dataset = QueryDataView;
            KDatasetToText.SaveToFile(fileName);
            return true;
        case 2:
            KDataSetToHTML.DataSet_ = QueryDataView;
            return KDataSetToHTML.SaveToFile(fileName, error);
        case 3: {
            DbfLosses losses;
            const bool ok = ExportToDBF(*QueryDataView, fileName, error, &losses);
            // Loss messages are shown one by one, and only after a successful DBF export.
            if (ok)
                for (const QString &message : losses.messages())
                    ui::prompter().information(message, kInfo);
            return ok;
        }
        default:
            return false;
        }
    } catch (const TKDBToTextError &e) {
        if (error)
            *error = e.message();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    return false;
}

void TFormDataView::ExportData()
{
    // exportTo treats 1, 2 and 3 as text, HTML and DBF, the order of this list.
    static const QList<SaveFormat> formats{
        {QStringLiteral("文本文件 (*.txt)"), {QStringLiteral("txt")}},
        {QStringLiteral("HTML文件 (*.html)"), {QStringLiteral("html"), QStringLiteral("htm")}},
        {QStringLiteral("DBF文件(VFP Driver) (*.dbf)"), {QStringLiteral("dbf")}}};
    ui::FileDialogOptions o;
    o.caption = QStringLiteral("导出数据");
    int index = 0;
    const QString file = chooseSaveFile(o, formats, index);
    if (file.isEmpty())
        return;
    ui::WaitCursor wait;
    QString error;
    const bool ok = exportTo(file, index, &error);
    // Restores the cursor before any failure message appears.
    wait.release();
    if (!ok)
        ui::prompter().information(QStringLiteral("导出数据失败：") + error, kInfo);
}

// ---- the library's operations ----------------------------------------------

namespace {

bool refuseEmptyTables(const DataStyle &style)
{
    // Names that are only whitespace count as none. The statement is then not run.
    if (style.TableNames.trimmed().isEmpty()) {
        ui::prompter().information(QStringLiteral("查询未涉及信息表，执行失败。"), kInfo);
        return true;
    }
    return false;
}

// Runs the statement once; its result is what the window shows.  A failure
// is shown with the connection's text and leaves the connection as it was.
std::optional<ado::Recordset> runStatement(ado::Connection *connection, const QString &sql)
{
    try {
        // A null or closed connection is turned into an ado::Error, so it is reported on the same
        // path as a failed query.
        if (!connection || !connection->isOpen())
            throw ado::Error(QStringLiteral("连接未打开。"));
        return connection->query(sql);
    } catch (const std::exception &e) {
        // Closes the wait window first, so the message does not appear behind it.
        TFormDataView::closeWait();
        ui::prompter().information(errorText(e), kInfo);
        return std::nullopt;
    }
}

} // namespace

bool DataPreview(QWidget *appHandle, ado::Connection *connection, const QString &sql, const DataStyle &style)
{
    // Checked before the handle changes or the wait window opens, so a refusal leaves both
    // untouched.
    if (refuseEmptyTables(style))
        return false;
    // The handle is restored on return; the window is modal, so it is gone by then.
    AppHandleScope handle(appHandle);
    TFormDataView::showWait(appHandle, QStringLiteral("正在读取数据，请稍候......"));
    std::optional<ado::Recordset> result = runStatement(connection, sql);
    if (!result)
        return false;
    // The window is deleted after exec returns or when an exception unwinds.
    std::unique_ptr<TFormDataView> w;
    try {
        w = std::make_unique<TFormDataView>(appHandle);
        // The table list must be set before ShowResult, which loads the dictionaries of these
        // tables.
        w->tableList().setTables(style.tables());
        w->SetLayout(TFormDataView::ResultLayout);
        w->SetStyle(style);
        w->SetTitles(style);
        w->ShowResult(connection, std::move(*result), false);
        TFormDataView::closeWait();
        w->setModalRun(true);
        // The call returns true whether the user accepts or cancels.
        w->exec();
        return true;
    } catch (const std::exception &e) {
        TFormDataView::closeWait();
        ui::prompter().information(errorText(e), kInfo);
    }
    return false;
}

bool DataPreview2(QWidget *appHandle, ado::Connection *connection, const QString &sql, const DataStyle &style,
                  int mode, const QString &keyField, QString *value)
{
    if (refuseEmptyTables(style))
        return false;
    AppHandleScope handle(appHandle);
    // A browse window is re-filled by the next browse call; a pick needs a
    // modal window of its own, so it never takes over an open browse window.
    TFormDataView *reused = nullptr;
    // Mode 0 re-fills the oldest live window, whatever mode it was built for. Every other mode
    // builds a new one.
    if (mode == 0) {
        const QList<TFormDataView *> open = dataWindows();
        reused = open.isEmpty() ? nullptr : open.first();
    }
    // A re-fill shows no wait window.
    if (!reused)
        TFormDataView::showWait(appHandle, QStringLiteral("正在读取数据，请稍候......"));
    std::optional<ado::Recordset> result = runStatement(connection, sql);
    if (!result) {
        // runStatement has already closed it, so this second close does nothing.
        TFormDataView::closeWait();
        return false;
    }
    TFormDataView *w = reused;
    std::unique_ptr<TFormDataView> owned;
    bool ok = true;
    try {
        if (!w) {
            owned = std::make_unique<TFormDataView>(appHandle);
            w = owned.get();
            w->SetLayout(TFormDataView::ResultLayout);
            w->SetStyle(style);
            w->SetTitles(style);
            // The "0" marker tells DataPreviewShowing that a window is a browse window. Other
            // windows keep the default "1" and show the OK bar.
            if (mode == 0)
                w->setModeMarker(QStringLiteral("0"));
            else
                w->Panel4->setVisible(true);
        } else {
            // Drops any table pages before the new result is shown.
            w->clearTableFiles();
            w->SetStyle(style);
            w->SetTitles(style);
            w->setModeMarker(QStringLiteral("0"));
            // Keeps the selected column's field name so ShowResult can select it again in the new
            // result.
            const int column = w->FrameDBGridEh->DBGridData->selectedColumn();
            w->setRememberedColumn(column >= 0 ? w->QueryDataView->fieldName(column) : QString());
        }
        w->tableList().setTables(style.tables());
        w->ShowResult(connection, std::move(*result), reused != nullptr);
        // Stored trimmed and upper-cased.
        w->setRememberedTables(style.TableNames.trimmed().toUpper());
        TFormDataView::closeWait();
        // A browse window stays non-modal. Only a new one is shown, since a reused one is already
        // on screen.
        if (mode == 0) {
            w->setBrowse(true);
            if (!reused)
                w->show();
            handle.keep();
            owned.release();   // the window deletes itself when closed
        } else {
            w->setModalRun(true);
            // Only mode 1 fills value: the key field's text on the current record after the dialog
            // is accepted. It stays empty on cancel or when keyField names no field.
            const int rc = w->exec();
            if (mode == 1 && value) {
                value->clear();
                const int key = w->QueryDataView->fieldIndex(keyField);
                if (rc == QDialog::Accepted && key >= 0)
                    *value = w->QueryDataView->currentText(key);
            }
        }
    } catch (const std::exception &e) {
        TFormDataView::closeWait();
        ui::prompter().information(errorText(e), kInfo);
        if (mode == 1 && value)
            value->clear();
        // Other modes report the failure only through the return value.
        ok = false;
    }
    return ok;
}

int DataPreviewShowing()
{
    const QList<TFormDataView *> open = dataWindows();
    if (open.isEmpty())
        return -1;
    // Returns -1 with no window, 0 when the oldest live window has the browse marker, and 1
    // otherwise.
    return open.first()->modeMarker() == QStringLiteral("0") ? 0 : 1;
}

void FillTableFileNames(QWidget *appHandle, ado::Connection *connection, const QStringList &fileNames)
{
    AppHandleScope handle(appHandle);
    // The scope is made before the check, so an empty list still leaves the handle as it was.
    if (fileNames.isEmpty())
        return;
    // A stack window: it is modal and destroyed when the function returns. It is never made a
    // browse window, so it does not delete itself on close.
    TFormDataView w(appHandle);
    w.SetLayout(TFormDataView::TablesLayout);
    w.ShowTableFiles(connection, fileNames);
    w.setModalRun(true);
    w.exec();
}

} // namespace preview
