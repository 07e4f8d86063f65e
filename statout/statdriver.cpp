// Drives a statistics run: the page and parameter dialogs, then the generation
// into the workbook.

#include "statout/statdriver.h"
#include "statout/sheetrollback.h"

#include "statout/reportout.h"
#include "statout/statserver.h"

#include "dblib/loginsettings.h"
#include "dblib/qordaima.h"
#include "dblib/qordatabase.h"
#include "dblib/qorlogindlg.h"
#include "sheet/sheetbase.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "workbook/checktreeview.h"
#include "workbook/pagetree.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Shared by both dialogs below; setting it on the dialog makes every child widget inherit it.
QFont dialogFont()
{
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    return f;
}

// Centres the widget on its parent; with no parent it stays where it is. For a top-level owner
// geometry() is in screen coordinates, the same ones move() takes for a dialog, and the dialog
// must already have its final size, which both callers set in the constructor.
void centreOn(QWidget *w)
{
    if (QWidget *owner = w->parentWidget())
        w->move(owner->geometry().center() - w->rect().center());
}

} // namespace

// ---- page dialog ----

TFormSelPage::TFormSelPage(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("选择要统计的页"));
    setFont(dialogFont());
    resize(416, 259);
    // The page tree gets stretch factor 1 so it takes all extra height; the button row stays at
    // its natural height below it.
    auto *layout = new QVBoxLayout(this);
    ctvPages = new TCheckTreeView(this);
    ctvPages->setObjectName(QStringLiteral("ctvPages"));
    ctvPages->setHotTrack(true);
    layout->addWidget(ctvPages, 1);
    auto *panel = new QHBoxLayout;
    btnAllSelect = new QPushButton(QStringLiteral("全选"), this);
    btnAllNotSelect = new QPushButton(QStringLiteral("全不选"), this);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnAllSelect->setObjectName(QStringLiteral("btnAllSelect"));
    btnAllNotSelect->setObjectName(QStringLiteral("btnAllNotSelect"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter anywhere in the dialog accepts it.
    btnOK->setDefault(true);
    panel->addWidget(btnAllSelect);
    panel->addWidget(btnAllNotSelect);
    panel->addStretch(1);
    panel->addWidget(btnOK);
    panel->addWidget(btnCancel);
    layout->addLayout(panel);
    // Both buttons share one handler: tag 1 checks every node the tree lists, tag 0 clears every
    // one.
    connect(btnAllSelect, &QPushButton::clicked, this, [this] { btnAllSelectClick(1); });
    connect(btnAllNotSelect, &QPushButton::clicked, this, [this] { btnAllSelectClick(0); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormSelPage::btnAllSelectClick(int Tag)
{
    for (TCheckTreeNode *node : ctvPages->allNodes())
        ctvPages->SetChecked(node, Tag == 1);
}

// Cancelling returns false and leaves Pages untouched. On OK, Pages becomes the checked nodes'
// ImageIndex values as comma text, e.g. "0,2,5". With nothing checked it is empty and the result
// is still true.
bool SelectStatPages(TSheetBase &Sheet, QString &Pages)
{
    TFormSelPage dialog(QApplication::activeWindow());
    centreOn(&dialog);
    workbook::FillPageTree(Sheet, *dialog.ctvPages, true);
    // The node of the sheet being edited is selected and scrolled to the top, so the dialog opens
    // on that page.
    workbook::SelectPageNode(Sheet, *dialog.ctvPages, Sheet.GetCurSheet(), true);
    if (QTreeWidgetItem *current = dialog.ctvPages->currentItem())
        dialog.ctvPages->scrollToItem(current, QAbstractItemView::PositionAtTop);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QStringList pages;
    for (TCheckTreeNode *node : dialog.ctvPages->allNodes())
        if (dialog.ctvPages->GetChecked(node))
            pages << QString::number(node->ImageIndex);
    Pages = pages.join(QLatin1Char(','));
    return true;
}

// ---- parameter dialog ----

TFormParam::TFormParam(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("输入参数"));
    setFont(dialogFont());
    resize(316, 191);
    auto *layout = new QVBoxLayout(this);
    // Starts with one row of two columns, a read-only name and an editable value; AddParam fills
    // this first row before adding more.
    sgParam = new QTableWidget(1, 2, this);
    sgParam->setObjectName(QStringLiteral("sgParam"));
    sgParam->horizontalHeader()->hide();
    sgParam->verticalHeader()->hide();
    sgParam->setColumnWidth(0, 80);
    sgParam->setColumnWidth(1, 149);
    sgParam->setRowHeight(0, 18);
    // Typing in a value cell starts editing at once, so cellEdited and the code picker react to
    // the first keystroke.
    sgParam->setEditTriggers(QAbstractItemView::AllEditTriggers);
    sgParam->viewport()->installEventFilter(this);
    sgParam->installEventFilter(this);
    layout->addWidget(sgParam, 1);
    auto *panel = new QHBoxLayout;
    cbFollowCodeWin = new QCheckBox(QStringLiteral("代码窗体跟随显示"), this);
    cbFollowCodeWin->setChecked(true);
    // Stays checked while hidden, so OpenCodePicker always places the picker under the edited
    // cell.
    cbFollowCodeWin->hide();
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    panel->addWidget(cbFollowCodeWin);
    panel->addStretch(1);
    panel->addWidget(btnOK);
    panel->addWidget(btnCancel);
    layout->addLayout(panel);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // A floating tool window with two views, of which FilterCodes and LocateCode show only one at
    // a time: the tree holds the whole code hierarchy and the list holds the entries that match
    // the typed text.
    ToolWinSelection = new QWidget(this, Qt::Tool);
    ToolWinSelection->setWindowTitle(QStringLiteral("选择"));
    ToolWinSelection->setObjectName(QStringLiteral("ToolWinSelection"));
    auto *pickerLayout = new QVBoxLayout(ToolWinSelection);
    TreeSelectionOLD = new QTreeWidget(ToolWinSelection);
    TreeSelectionOLD->setHeaderHidden(true);
    LBoxSelectionOLD = new QListWidget(ToolWinSelection);
    LBoxSelectionOLD->hide();
    pickerLayout->addWidget(TreeSelectionOLD);
    pickerLayout->addWidget(LBoxSelectionOLD);
    ToolWinSelection->resize(260, 300);
    ToolWinSelection->hide();
    TreeSelectionOLD->installEventFilter(this);
    LBoxSelectionOLD->installEventFilter(this);
    connect(TreeSelectionOLD, &QTreeWidget::itemDoubleClicked, this, [this] { TakePickedCode(); });
    connect(LBoxSelectionOLD, &QListWidget::itemDoubleClicked, this, [this] { TakePickedCode(); });
    // cellChanged also fires for items set in code; AddParam and TakePickedCode set m_filling
    // around those writes so cellEdited ignores them.
    connect(sgParam, &QTableWidget::cellChanged, this, &TFormParam::cellEdited);
    // Double-clicking the value of a coded parameter opens the picker and selects the entry whose
    // name, or failing that whose caption, equals the cell's text.
    connect(sgParam, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
        if (!Params || row < 0 || row >= Params->Count())
            return;
        CurrentRow = row;
        const TQorStatParam *p = Params->Item(row);
        if (!p->CodeSQL.isEmpty() && col == 1) {
            OpenCodePicker(1, row, p->CodeSQL);
            LocateCode(sgParam->item(row, 1) ? sgParam->item(row, 1)->text() : QString());
        }
    });
    // A single click hides the picker, switches it back to the tree view and stops the next edit
    // from reopening it.
    connect(sgParam, &QTableWidget::cellClicked, this, [this](int row, int) {
        PickerSuppressed = true;
        CurrentRow = row;
        ToolWinSelection->hide();
        FilterCodes(QString());
    });
}

void TFormParam::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    sgParam->setFocus();
}

// Enter in either picker view takes the code and is consumed. In the table, any other key re-arms
// the picker so that typing opens it through cellEdited, while Enter closes a visible picker and
// suppresses it again. Focus entering the table also suppresses it, so merely moving focus there
// opens nothing. All other events pass on.
bool TFormParam::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (watched == TreeSelectionOLD || watched == LBoxSelectionOLD) {
            if (enter) {
                TakePickedCode();
                return true;
            }
        } else if (watched == sgParam) {
            if (!enter)
                PickerSuppressed = false;
            CurrentRow = sgParam->currentRow();
            if (enter && ToolWinSelection->isVisible()) {
                ToolWinSelection->hide();
                PickerSuppressed = true;
            }
        }
    } else if (event->type() == QEvent::FocusIn && watched == sgParam) {
        PickerSuppressed = true;
    }
    return QDialog::eventFilter(watched, event);
}

// Params must be set first, because AddParam does nothing without it. Clearing m_codesOpen keeps
// FilterCodes and LocateCode from reading rows of an earlier code query.
void TFormParam::Prepare(ado::Connection *Connection, TSheetBase *SheetObject)
{
    Sheet = SheetObject;
    m_connection = Connection;
    m_codesOpen = false;
    centreOn(this);
    CollectParams();
}

// Reads sheet 0, which EditStatParams makes current. Cells are scanned row by row from left to
// right, skipping row 0, column 0 and the first n rows after row 0. With 3 sheets and 10 rows,
// rows 4 to 9 are scanned. Each non-empty note defines one parameter and the cell's text is its
// default. GetCellNote takes the sheet first and GetCellText takes it last.
void TFormParam::CollectParams()
{
    if (!Sheet)
        return;
    const int n = Sheet->GetSheetCount();
    const int rows = Sheet->GetRowCount(0);
    const int cols = Sheet->GetColCount(0);
    for (int r = n + 1; r <= rows - 1; ++r)
        for (int c = 1; c <= cols - 1; ++c) {
            const QString note = Sheet->GetCellNote(0, c, r).trimmed();
            if (!note.isEmpty())
                AddParam(note, Sheet->GetCellText(c, r, 0));
        }
}

void TFormParam::AddParam(const QString &Def, const QString &Default)
{
    if (!Params)
        return;
    m_filling = true;
    // For the first parameter the table's initial row is used; each later one adds a row, so the
    // third parameter lands in row 2.
    if (Params->Count() > 0)
        sgParam->setRowCount(sgParam->rowCount() + 1);
    auto p = std::make_unique<TQorStatParam>();
    SplitParamDef(Def, p->Name, p->CodeSQL);
    p->Value = Default;
    p->DisplayValue = Default;
    const int row = sgParam->rowCount() - 1;
    auto *nameItem = new QTableWidgetItem(p->Name);
    // Only the value column can be edited.
    nameItem->setFlags(nameItem->flags() & ~Qt::ItemIsEditable);
    sgParam->setItem(row, 0, nameItem);
    sgParam->setItem(row, 1, new QTableWidgetItem(p->DisplayValue));
    sgParam->setRowHeight(row, 18);
    Params->Add(std::move(p));
    m_filling = false;
}

// Only value-column edits of existing parameter rows are handled. The typed text becomes both
// Value and DisplayValue. A coded parameter opens the picker unless it is suppressed or already
// shown, and the list is then filtered by the same text.
void TFormParam::cellEdited(int row, int col)
{
    if (m_filling || !Params || row < 0 || row >= Params->Count() || col != 1)
        return;
    TQorStatParam *p = Params->Item(row);
    const QString text = sgParam->item(row, col) ? sgParam->item(row, col)->text() : QString();
    p->Value = text;
    p->DisplayValue = text;
    if (!PickerSuppressed && !p->CodeSQL.isEmpty() && !ToolWinSelection->isVisible())
        OpenCodePicker(col, row, p->CodeSQL);
    FilterCodes(text);
}

// The wait cursor and the frozen tree end on every exit, including the return when there is no
// connection and any exception from the query. The query result stays in m_codes so that
// FilterCodes and LocateCode can scan it again later.
void TFormParam::OpenCodePicker(int Col, int Row, const QString &CodeSQL)
{
    Q_UNUSED(Col);
    ui::WaitCursor wait;
    TreeSelectionOLD->setUpdatesEnabled(false);
    struct Unfreeze
    {
        QWidget *w;
        ~Unfreeze() { w->setUpdatesEnabled(true); }
    } unfreeze{TreeSelectionOLD};
    // Cleared before the query, so a query that throws leaves the filter and TakePickedCode with
    // no rows to read.
    m_codesOpen = false;
    TreeSelectionOLD->clear();
    if (!m_connection)
        return;
    // The code statement is part of the workbook's own definition.
    m_codes = m_connection->query(CodeSQL);
    m_codesOpen = true;
    QHash<QString, QTreeWidgetItem *> byId;
    QList<QPair<QString, QTreeWidgetItem *>> pending;
    for (m_codes.first(); !m_codes.eof(); m_codes.next()) {
        const QString id = m_codes.value(QStringLiteral("objid")).toString();
        const QString name = m_codes.value(QStringLiteral("objname")).toString();
        const QString jc = m_codes.value(QStringLiteral("objjc")).toString();
        // Shown as "name - caption". UserRole holds the name, which is the value taken; UserRole+1
        // holds the caption, which LocateCode also matches.
        auto *item = new QTreeWidgetItem(QStringList{jc.isEmpty() ? name : name + QStringLiteral(" - ") + jc});
        item->setData(0, Qt::UserRole, name);
        item->setData(0, Qt::UserRole + 1, jc);
        byId.insert(id, item);
        pending.append({m_codes.value(QStringLiteral("parentid")).toString(), item});
    }
    // Linking runs after all rows are read, so a child may come before its parent. A row whose
    // parentid is "10" goes under the item with objid "10". An unknown parent, or an item that is
    // its own parent, makes the item top-level.
    for (const auto &[parent, item] : pending) {
        if (QTreeWidgetItem *p = byId.value(parent); p && p != item)
            p->addChild(item);
        else
            TreeSelectionOLD->addTopLevelItem(item);
    }
    if (cbFollowCodeWin->isChecked()) {
        const QRect cell = sgParam->visualRect(sgParam->model()->index(Row, 1));
        ToolWinSelection->move(sgParam->viewport()->mapToGlobal(cell.bottomLeft()));
    }
    ToolWinSelection->show();
}

// Empty text brings back the tree. Otherwise the list is rebuilt from m_codes with entries whose
// name starts with the text or whose caption contains it, in any case, and the first match is
// selected so Enter takes it.
void TFormParam::FilterCodes(const QString &Text)
{
    if (Text.isEmpty()) {
        LBoxSelectionOLD->hide();
        TreeSelectionOLD->show();
        return;
    }
    TreeSelectionOLD->hide();
    LBoxSelectionOLD->show();
    LBoxSelectionOLD->clear();
    if (!m_codesOpen)
        return;
    // Names beginning with the text or captions containing it; the typed
    // text is compared here, never put into a filter expression.
    for (m_codes.first(); !m_codes.eof(); m_codes.next()) {
        const QString name = m_codes.value(QStringLiteral("objname")).toString();
        const QString jc = m_codes.value(QStringLiteral("objjc")).toString();
        if (name.startsWith(Text, Qt::CaseInsensitive) || jc.contains(Text, Qt::CaseInsensitive)) {
            auto *item = new QListWidgetItem(jc.isEmpty() ? name : name + QStringLiteral(" - ") + jc);
            item->setData(Qt::UserRole, name);
            LBoxSelectionOLD->addItem(item);
        }
    }
    if (LBoxSelectionOLD->count() > 0)
        LBoxSelectionOLD->setCurrentRow(0);
}

void TFormParam::LocateCode(const QString &Text)
{
    TreeSelectionOLD->show();
    LBoxSelectionOLD->hide();
    if (!m_codesOpen)
        return;
    QTreeWidgetItem *found = nullptr;
    // Exact name matches are searched across the whole tree before captions are, so a name match
    // wins over an earlier caption match.
    for (int role : {int(Qt::UserRole), int(Qt::UserRole) + 1}) {
        for (QTreeWidgetItemIterator it(TreeSelectionOLD); *it && !found; ++it)
            if ((*it)->data(0, role).toString() == Text)
                found = *it;
        if (found)
            break;
    }
    if (found)
        TreeSelectionOLD->setCurrentItem(found);
}

// The picker is always hidden. The list's current entry is used when the list is the visible view,
// otherwise the tree's current item; with neither, nothing changes. The name is written under
// m_filling so cellEdited does not reopen the picker, and the picker stays suppressed until the
// next key.
void TFormParam::TakePickedCode()
{
    ToolWinSelection->hide();
    if (!m_codesOpen || !Params || CurrentRow < 0 || CurrentRow >= Params->Count())
        return;
    QString name;
    if (LBoxSelectionOLD->isVisibleTo(ToolWinSelection) && LBoxSelectionOLD->currentItem())
        name = LBoxSelectionOLD->currentItem()->data(Qt::UserRole).toString();
    else if (TreeSelectionOLD->currentItem())
        name = TreeSelectionOLD->currentItem()->data(0, Qt::UserRole).toString();
    else
        return;
    TQorStatParam *p = Params->Item(CurrentRow);
    p->Value = name;
    p->DisplayValue = name;
    m_filling = true;
    sgParam->setItem(CurrentRow, 1, new QTableWidgetItem(name));
    m_filling = false;
    show();
    sgParam->setFocus();
    PickerSuppressed = true;
}

// Sheet 0 is made current for CollectParams, and the guard restores the previous sheet on every
// return. With no parameters defined the dialog is never shown and the result is true; otherwise
// only OK gives true.
bool EditStatParams(ado::Connection *Connection, TSheetBase &Sheet, TQorStatParamList &Params)
{
    TFormParam dialog(QApplication::activeWindow());
    dialog.PickerSuppressed = false;
    dialog.Params = &Params;
    const CurrentSheetRestore restore(Sheet);
    Sheet.SetCurSheet(0);
    dialog.Prepare(Connection, &Sheet);
    if (Params.Count() == 0)
        return true;
    return dialog.exec() == QDialog::Accepted;
}

// Pages are chosen first and parameters second; cancelling either returns false with nothing
// generated. Mode 0 writes into the sheet and mode 1 opens the output window. Any other mode
// generates nothing but still returns true.
bool RunStatGeneration(TSheetBase &Sheet, ado::Connection *Connection, bool HideZeros, int Mode, bool ExtraFlag)
{
    TQorStatParamList params;
    QString pages;
    if (!SelectStatPages(Sheet, pages))
        return false;
    if (!EditStatParams(Connection, Sheet, params))
        return false;
    TCellPageParamRec rec;
    rec.Sheet = &Sheet;
    rec.Connection = Connection;
    rec.Pages = pages;
    rec.IsSQLServer = Connection && statserver::IsSqlServer(*Connection);
    rec.ExtraFlag = ExtraFlag;
    rec.HideZeros = HideZeros;
    // Lets the closed dialogs repaint before the wait cursor and the long generation start.
    QCoreApplication::processEvents();
    ui::WaitCursor wait;
    if (Mode == 0)
        GenerateIntoSheet(rec, params, false);
    else if (Mode == 1)
        ShowReportOutWindow(rec, params);
    return true;
}

// Closes the login connection if a database is open and logs in again; cancelling just returns. An
// open database is then reconnected with the new server, database and user names, otherwise it is
// connected and its table structure opened. The run writes into the sheet with zeros hidden and
// ExtraFlag set, and the current sheet is put back afterwards.
void AutoGenerateCommand(dblib::TQORLoginDlg &Login, TSheetBase &Sheet)
{
    dblib::TQorDatabase &database = dblib::QorDatabase();
    if (database.IsConnected() && dblib::LoginADOConnection)
        dblib::LoginADOConnection->close();
    Login.HaltWhenCancel = false;
    if (!Login.Login() || !dblib::LoginADOConnection)
        return;
    ado::Connection &connection = *dblib::LoginADOConnection;
    const QString server = dblib::GetLoginSetting(QStringLiteral("Server Name"));
    const QString name = dblib::GetLoginSetting(QStringLiteral("Database Name"));
    const QString user = dblib::GetLoginSetting(QStringLiteral("User Name"));
    if (database.IsConnected()) {
        database.ServerName = server;
        database.DatabaseName = name;
        database.UserName = user;
        database.Reconnect(connection);
    } else {
        dblib::ConnectDatabase(connection, server, name, user);
        dblib::QorTableStructure().Open(connection, server, name, user, QStringLiteral("QORST_FIELDCONT1"));
    }
    const CurrentSheetRestore restore(Sheet);
    RunStatGeneration(Sheet, &connection, true, 0, true);
}
