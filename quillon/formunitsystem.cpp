// The unit maintenance window: editing the master unit list and choosing the
// units of each report set.

#include "quillon/formunitsystem.h"

#include "ado/recordset.h"
#include "ui/formwait.h"
#include "ini/inifile.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "text/commatext.h"
#include "text/gbk.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "statout/adoquery.h"
#include "quillon/formfengmian.h"
#include "workbook/globalsettings.h"
#include "workbook/reportset.h"
#include "quillon/unitinfo.h"
#include "quillon/unitmaintenance.h"
#include "workbook/unittree.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

namespace workbook {

namespace {

// Title used by most of this window's prompter messages.
const QString kInfo = QStringLiteral("信息");

// Reads UnitNote.txt from the program folder for the explanation label. The bytes are decoded as
// UTF-8 when they are valid UTF-8 and as GBK otherwise. A file that cannot be opened gives an
// empty string.
QString readUnitNote()
{
    QFile file(paths::programPath(QStringLiteral("UnitNote.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = file.readAll();
    return text::isValidUtf8(data) ? QString::fromUtf8(data) : text::fromGbk(data);
}

} // namespace

// Counts the sheets of a report file opened with the workbook password. A file that cannot be
// opened throws a runtime_error that names the path. Callers subtract one to get the index of the
// last sheet, so a file with 3 sheets gives lastSheet 2.
int ReportSheetCount(const QString &celPath)
{
    TCell5 control;
    TCellSheet sheet(&control);
    if (!sheet.OpenFile(celPath, WorkbookPassword()))
        throw std::runtime_error(QStringLiteral("无法打开报表文件“%1”。").arg(celPath).toStdString());
    return sheet.GetSheetCount();
}

// The window flags ask for a customised frame with only a title bar. Construction only builds the
// widgets. The connection and the current set come later from setMainConnection, and data is
// loaded each time the window is shown.
TFormUnitSystem::TFormUnitSystem(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("TFormUnitSystem"));
    setWindowTitle(QStringLiteral("维护单位信息"));
    buildLayout();
    resize(860, 600);
}

// Lets go of the report set on view, so a set opened by this window gets its marker back.
TFormUnitSystem::~TFormUnitSystem()
{
    CloseReportSet();
}

// Must be called before the window is shown. FormShow reads Config.ini of m_currentSet, and the
// code picker and the save path use this connection for the current set.
void TFormUnitSystem::setMainConnection(ado::Connection *connection, const QString &currentSet)
{
    m_main = connection;
    m_currentSet = currentSet;
    Picker->setConnection(connection);
}

// The build order matters. The picker is given pointers to the field widgets, so buildUnitFields
// must run before it is created. connectHandlers connects to the picker and to every widget, so it
// runs last. The right column takes stretch factor 1, so it grows with the window and the set list
// does not.
void TFormUnitSystem::buildLayout()
{
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(buildSetList());
    auto *right = new QVBoxLayout;
    buildUnitTree(right);
    buildUnitFields(right);
    buildCommandButtons(right);
    layout->addLayout(right, 1);

    Picker = new UnitCodePicker({editobjjc, EditForder, EditFuZeRen, EditTianBaoRen, EditPhone, EditAddress,
                                 EditZipCode, EditEMail, ComboBox1, ComboBox2, ReditCode},
                                this);
    // A unit name or code chosen through the picker counts as an unsaved change.
    Picker->onPicked = [this]() { MarkChanged(); };
    connectHandlers();
}

// The report sets on the left, with the explanation below them.
QVBoxLayout *TFormUnitSystem::buildSetList()
{
    auto *left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("选择报表："), this));
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setToolTip(QStringLiteral("报表信息"));
    left->addWidget(ListBox1, 1);
    LabelExplain = new QLabel(this);
    LabelExplain->setObjectName(QStringLiteral("LabelExplain"));
    LabelExplain->setWordWrap(true);
    // The note read from UnitNote.txt wraps inside this width instead of widening the left column.
    LabelExplain->setMaximumWidth(240);
    left->addWidget(LabelExplain);
    return left;
}

// The unit tree with 全选, 全不选 and 不选时提示 below it.
void TFormUnitSystem::buildUnitTree(QVBoxLayout *right)
{
    right->addWidget(new QLabel(QStringLiteral("选择单位："), this));
    DBTreeViewUnit = new QTreeWidget(this);
    DBTreeViewUnit->setObjectName(QStringLiteral("DBTreeViewUnit"));
    DBTreeViewUnit->setHeaderHidden(true);
    DBTreeViewUnit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A double-click toggles the unit's tick (DBTreeViewUnitDblClick), so it must not also fold
    // the branch. Editing is off because names are changed only through the fields below.
    DBTreeViewUnit->setExpandsOnDoubleClick(false);
    right->addWidget(DBTreeViewUnit, 1);
    auto *ticks = new QHBoxLayout;
    Button7 = new QPushButton(QStringLiteral("全选"), this);
    Button7->setObjectName(QStringLiteral("Button7"));
    Button8 = new QPushButton(QStringLiteral("全不选"), this);
    Button8->setObjectName(QStringLiteral("Button8"));
    ChbShowInfo = new QCheckBox(QStringLiteral("不选时提示"), this);
    ChbShowInfo->setObjectName(QStringLiteral("ChbShowInfo"));
    // Checked by default, so unticking a unit asks for confirmation first, because unticking drops
    // that unit's data.
    ChbShowInfo->setChecked(true);
    ticks->addWidget(Button7);
    ticks->addWidget(Button8);
    ticks->addWidget(ChbShowInfo);
    ticks->addStretch(1);
    right->addLayout(ticks);
}

// 填写单位信息: the fields of the selected unit and the code picker's list.
void TFormUnitSystem::buildUnitFields(QVBoxLayout *right)
{
    GroupBox1 = new QGroupBox(QStringLiteral("填写单位信息"), this);
    auto *form = new QGridLayout(GroupBox1);
    // A maxLength of 0 leaves the QLineEdit default length.
    auto edit = [this](const char *name, int maxLength) {
        auto *e = new QLineEdit(GroupBox1);
        e->setObjectName(QString::fromLatin1(name));
        if (maxLength > 0)
            e->setMaxLength(maxLength);
        return e;
    };
    editobjjc = edit("editobjjc", 0);
    editobjjcButton = new QPushButton(QStringLiteral("…"), GroupBox1);
    editobjjcButton->setObjectName(QStringLiteral("editobjjcButton"));
    editobjjcButton->setFixedWidth(28);
    EditForder = edit("EditForder", 0);
    EditFuZeRen = edit("EditFuZeRen", 50);
    EditTianBaoRen = edit("EditTianBaoRen", 50);
    EditPhone = edit("EditPhone", 13);
    EditAddress = edit("EditAddress", 60);
    EditZipCode = edit("EditZipCode", 6);
    EditEMail = edit("EditEMail", 32);
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    LabelHYFL = new QLabel(QStringLiteral("行业分类"), GroupBox1);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(editobjjc, 1);
    nameRow->addWidget(editobjjcButton);
    form->addWidget(new QLabel(QStringLiteral("单位名称"), GroupBox1), 0, 0);
    form->addLayout(nameRow, 0, 1, 1, 3);
    ReditCode = new QListWidget(GroupBox1);
    ReditCode->setObjectName(QStringLiteral("ReditCode"));
    ReditCode->setMaximumHeight(110);
    // Starts hidden. It takes row 1, under the name row, across the three field columns.
    ReditCode->hide();
    form->addWidget(ReditCode, 1, 1, 1, 3);
    // The cells are laid out two per row from row 2. Cell i goes to row 2+i/2, with its label in
    // column (i%2)*2 and its widget in the next column. For example, EditPhone (i=3) goes to row
    // 3, with its label in column 2 and the field in column 3. After the loop i is 8, so 行业分类
    // lands in row 6, columns 0 and 1.
    const std::pair<const char *, QWidget *> cells[] = {
        {"单位编码", EditForder}, {"负 责 人", EditFuZeRen}, {"填报人", EditTianBaoRen}, {"联系电话", EditPhone},
        {"联系地址", EditAddress}, {"邮编", EditZipCode}, {"电子邮箱", EditEMail}, {"单位性质", ComboBox1}};
    int i = 0;
    for (const auto &[caption, widget] : cells) {
        form->addWidget(new QLabel(QString::fromUtf8(caption), GroupBox1), 2 + i / 2, (i % 2) * 2);
        form->addWidget(widget, 2 + i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    form->addWidget(LabelHYFL, 2 + i / 2, (i % 2) * 2);
    form->addWidget(ComboBox2, 2 + i / 2, (i % 2) * 2 + 1);
    // The industry classification stays hidden until FormShow finds a Config.ini for the current
    // set.
    LabelHYFL->hide();
    ComboBox2->hide();
    right->addWidget(GroupBox1);
}

// 新增填报单位, 删除选中单位, 保存 and 保存退出, and 打印单位名册.
void TFormUnitSystem::buildCommandButtons(QVBoxLayout *right)
{
    auto *buttons = new QHBoxLayout;
    Button3 = new QPushButton(QStringLiteral("新增填报单位"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("删除选中单位"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button1 = new QPushButton(QStringLiteral("保存"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setToolTip(QStringLiteral("保存报表单位信息"));
    // Enabled only by MarkChanged, and disabled again after a save or a discard. Its enabled state
    // is also what reject and SaveAndClose use as "there are unsaved changes".
    Button1->setEnabled(false);
    Button2 = new QPushButton(QStringLiteral("保存退出"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    for (QPushButton *b : {Button3, Button4, Button1, Button2})
        buttons->addWidget(b);
    right->addLayout(buttons);

    GroupBox2 = new QGroupBox(QStringLiteral("打印单位名册"), this);
    auto *print = new QHBoxLayout(GroupBox2);
    RadioButton1 = new QRadioButton(QStringLiteral("所有单位"), GroupBox2);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("选中单位"), GroupBox2);
    Button6 = new QPushButton(QStringLiteral("打印"), GroupBox2);
    Button6->setObjectName(QStringLiteral("Button6"));
    print->addWidget(RadioButton1);
    print->addWidget(RadioButton2);
    print->addWidget(Button6);
    GroupBox2->setEnabled(false);
    right->addWidget(GroupBox2);
}

// The handlers of the list, the tree, the buttons and the fields.
void TFormUnitSystem::connectHandlers()
{
    // A click and a row change can both fire for one selection. OpenSelectedSet ignores the row
    // already loaded (m_lastIndex), so the second call does nothing. m_filling suppresses the
    // row-change call while the code itself fills or sets the list.
    connect(ListBox1, &QListWidget::itemClicked, this, [this]() { OpenSelectedSet(); });
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this]() {
        if (!m_filling)
            OpenSelectedSet();
    });
    connect(DBTreeViewUnit, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { DBTreeViewUnitDblClick(item); });
    // While OpenTree rebuilds the tree, m_filling keeps the fields from being reloaded for every
    // intermediate current item. OpenTree calls QueryTreeAfterScroll itself once it is done.
    connect(DBTreeViewUnit, &QTreeWidget::currentItemChanged, this, [this]() {
        if (!m_filling)
            QueryTreeAfterScroll();
    });
    // The tag is the searchflag value written: 1 ticks every unit and 0 unticks them.
    connect(Button7, &QPushButton::clicked, this, [this]() { TickAllUnits(1); });
    connect(Button8, &QPushButton::clicked, this, [this]() { TickAllUnits(0); });
    connect(Button3, &QPushButton::clicked, this, &TFormUnitSystem::AddReportingUnit);
    connect(Button4, &QPushButton::clicked, this, &TFormUnitSystem::DeleteSelectedUnit);
    connect(Button1, &QPushButton::clicked, this, &TFormUnitSystem::BtnSaveClick);
    connect(Button2, &QPushButton::clicked, this, &TFormUnitSystem::SaveAndClose);
    connect(Button6, &QPushButton::clicked, this, &TFormUnitSystem::PrintUnitRoster);
    // textEdited fires only for typing, not for setText, so filling the fields from the table does
    // not start the picker.
    connect(editobjjc, &QLineEdit::textEdited, Picker, &UnitCodePicker::NameKeyUp);
    connect(editobjjcButton, &QPushButton::clicked, Picker, &UnitCodePicker::ButtonClick);
    connect(ReditCode, &QListWidget::itemDoubleClicked, Picker, &UnitCodePicker::NameListDblClick);
    // Leaving a field that was changed writes the unit's fields.
    for (QLineEdit *e : {editobjjc, EditForder, EditFuZeRen, EditTianBaoRen, EditPhone, EditAddress, EditZipCode,
                         EditEMail})
        connect(e, &QLineEdit::editingFinished, this, [this, e]() {
            // The modified flag is cleared before storing, so a second editingFinished for the
            // same edit does not write again. For example, Return followed by loss of focus fires
            // it twice.
            if (e->isModified() && !m_filling) {
                e->setModified(false);
                StoreUnitFields();
            }
        });
    // activated fires only on a user's choice, not on the setCurrentIndex calls in showFields.
    for (QComboBox *c : {ComboBox1, ComboBox2})
        connect(c, &QComboBox::activated, this, [this]() {
            if (!m_filling)
                StoreUnitFields();
        });
}

// FormShow runs on every show, so each opening starts with fresh combo lists and session state.
void TFormUnitSystem::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormUnitSystem::FormShow()
{
    // The wait cursor stays for the whole of FormShow, which connects to the databases and fills
    // the list and the tree.
    ui::WaitCursor cursor;
    ComboBox1->clear();
    ComboBox2->clear();
    const QString config = SetFile(m_currentSet, QStringLiteral("Config.ini"));
    if (!m_currentSet.isEmpty() && QFileInfo::exists(config)) {
        ini::IniFile ini(config);
        // Both choice lists come from comma text under the [system] section of the current set's
        // Config.ini. Without a current set or that file, both lists stay empty.
        ComboBox1->addItems(text::parseCommaText(ini.readString(QStringLiteral("system"), QStringLiteral("单位性质"))));
        ComboBox2->addItems(text::parseCommaText(ini.readString(QStringLiteral("system"), QStringLiteral("行业分类"))));
        ComboBox2->show();
        LabelHYFL->show();
    }
    // A missing explanation file leaves the explanation empty.
    LabelExplain->setText(readUnitNote());
    // Each opening starts a new session with no changes and no save made. m_setsHighestObjid at -1
    // means that NextObjid has not yet scanned the sets.
    Changed = false;
    m_saved = false;
    m_pending = false;
    m_setsHighestObjid = -1;
    RemovedUnits.clear();
    Button1->setEnabled(false);
    // A save that did not end is finished before anything is shown; while
    // it cannot be, the window does not open (the sets would disagree with
    // the master list it shows).
    ADOConnection.close();
    if (!finishPendingSave()) {
        DBTreeViewUnit->clear();
        // done() is queued rather than called here, so the rejection takes effect from the event
        // loop once the show has finished, not in the middle of showEvent.
        QMetaObject::invokeMethod(this, [this]() { done(QDialog::Rejected); }, Qt::QueuedConnection);
        return;
    }
    // The refresh opens the master connection and loads the sets. The master session needs that
    // open connection, so it starts only afterwards.
    BtnRefreshClick();
    beginMasterSession();
}

// Every edit to the master list in this window happens inside one transaction, so a discard is a
// rollback. m_base is the unit table as it stood when the transaction began; makeSavePlan compares
// it with the current table. A call while a transaction is already open changes nothing, so the
// first snapshot is kept.
void TFormUnitSystem::beginMasterSession()
{
    if (ADOConnection.isOpen() && !ADOConnection.inTransaction()) {
        ADOConnection.beginTrans();
        m_base = ReadUnitTable(ADOConnection);
    }
}

void TFormUnitSystem::DiscardChanges()
{
    // Rolls back every open nesting level, not only the innermost.
    if (ADOConnection.isOpen())
        while (ADOConnection.inTransaction())
            ADOConnection.rollbackTrans();
    // A save that committed the master list but not every set cannot be
    // undone: the remaining sets are brought in step with the master list.
    if (m_pending || UnitSavePending()) {
        // The set on view is let go first: the finish opens it itself and
        // puts its marker back.
        CloseReportSet();
        finishPendingSave();
    }
    RemovedUnits.clear();
    // Only a save made earlier in this session changed the sets.
    Changed = m_saved;
    Button1->setEnabled(false);
    beginMasterSession();
}

QString TFormUnitSystem::SelectedSetName() const
{
    QListWidgetItem *item = ListBox1->currentItem();
    return item ? item->text() : QString();
}

void TFormUnitSystem::BtnRefreshClick()
{
    // The set selected now is kept across the refresh. When no set is selected, the most recent
    // report set is chosen instead.
    const QString select = SelectedSetName().isEmpty() ? GetRecentReportSet() : SelectedSetName();
    ADOConnection.close();
    ADOConnection.open(GetUnitDataConnectionString());
    ADOConnection.setCommandTimeout(600);
    m_filling = true;
    ListBox1->clear();
    // Only sets that have a data.mdf file on disk are listed.
    for (const ReportSetEntry &entry : ListReportSets())
        if (QFileInfo::exists(SetFile(entry.name, QStringLiteral("data.mdf"))))
            ListBox1->addItem(entry.name);
    m_filling = false;
    // The tree is filled from the master list before any set is chosen, keeping unit 1 as the
    // current item.
    OpenTree(1);
    if (ListBox1->count() == 0) {
        ui::prompter().message(QStringLiteral("没有发现报表,无法维护单位体系"), kInfo, ui::Icon::Information);
        // With no sets the master connection is closed, so the following beginMasterSession opens
        // no transaction.
        ADOConnection.close();
        DBTreeViewUnit->clear();
        return;
    }
    const QList<QListWidgetItem *> found = ListBox1->findItems(select, Qt::MatchExactly);
    // Resetting m_lastIndex makes OpenSelectedSet load the chosen set even if it has the same row
    // as before the refresh.
    m_lastIndex = -1;
    m_filling = true;
    ListBox1->setCurrentItem(found.isEmpty() ? ListBox1->item(0) : found.first());
    m_filling = false;
    OpenSelectedSet();
}

void TFormUnitSystem::ConnectReportSet(const QString &setName)
{
    // The previous set is closed first, while m_unmaskedSet still names it, so it gets its marker
    // back before the path is overwritten.
    CloseReportSet();
    const QString dir = SetDirectory(setName);
    if (setName == m_currentSet) {
        ConnectionReport.open(GetConnectionString(dir));
    } else {
        // Only a set other than the current one is opened through the unmask string, and its path
        // is remembered so CloseReportSet can put the marker back.
        m_unmaskedSet = SetFile(setName, QStringLiteral("data.mdf"));
        ConnectionReport.open(UnmaskConnectionString(dir));
    }
    ConnectionReport.setCommandTimeout(600);
}

// Can run from the destructor, so a failing close is swallowed and the marker is still restored.
void TFormUnitSystem::CloseReportSet() noexcept
{
    try {
        ConnectionReport.close();
    } catch (...) {
    }
    // A set other than the main window's own gets its marker back once
    // closed, as every set not in use carries it.
    if (!m_unmaskedSet.isEmpty()) {
        MaskDataFile(m_unmaskedSet);
        m_unmaskedSet.clear();
    }
}

void TFormUnitSystem::OpenSelectedSet()
{
    const int index = ListBox1->currentRow();
    // No selection, or the set already loaded, needs no work.
    if (index < 0 || index == m_lastIndex)
        return;
    const QString setName = SelectedSetName();
    if (!QFileInfo::exists(SetFile(setName, QStringLiteral("data.mdf")))) {
        // The warning text comes from the global settings, with ##报表名## replaced by the set's
        // name.
        QString text = GlobalSettings().readString(QStringLiteral("注释文字"), QStringLiteral("维护_报表不存在"));
        text.replace(QStringLiteral("##报表名##"), setName);
        ui::prompter().message(text, kInfo, ui::Icon::Warning);
        m_filling = true;
        // The selection goes back to the set still loaded. With m_lastIndex at -1, the list is
        // left with no current row.
        ListBox1->setCurrentRow(m_lastIndex);
        m_filling = false;
        return;
    }
    ConnectReportSet(setName);
    // The ticks in the tree show the chosen set's units. Every objid found in the set's a01 gets
    // searchflag 1 in the master list, and every other unit gets 0.
    QList<int> ids;
    {
        ado::Recordset rs = ConnectionReport.query(QStringLiteral("select distinct objid from a01"));
        for (rs.first(); !rs.eof(); rs.next())
            ids << rs.value(0).toInt();
    }
    {
        ado::Transaction transaction(ADOConnection);
        ADOConnection.execute(QStringLiteral("update a01 set searchflag = 0"));
        for (int id : ids)
            ADOConnection.execute(QStringLiteral("update a01 set searchflag = 1 where objid = ?"), {id});
        transaction.commit();
    }
    OpenTree(SelectedObjid());
    // Recorded only once loading succeeded, so a set whose query throws is tried again on the next
    // click.
    m_lastIndex = index;
}

// Rebuilds the tree from the master a01 in two passes. The first pass makes one item per objid,
// ticked when searchflag is 1. The second pass hangs each item under its parentid. An item whose
// parent is missing, is itself, or already sits below it becomes a top-level item. For example, if
// A's parent is B and B's parent is A, A goes under B first; for B, the walk up from A meets B, so
// B stays top-level.
void TFormUnitSystem::OpenTree(int keepObjid)
{
    m_filling = true;
    DBTreeViewUnit->clear();
    if (ADOConnection.isOpen()) {
        ado::Recordset rs = ADOConnection.query(QStringLiteral(
            "select objid, parentid, rtrim(objjc) as objjc, rtrim(forder) as forder, searchflag "
            "from a01 order by parentid, forder, objjc"));
        QHash<int, QTreeWidgetItem *> items;
        QList<std::pair<int, int>> links;
        for (rs.first(); !rs.eof(); rs.next()) {
            const int id = rs.value(0).toInt();
            auto *item = new QTreeWidgetItem(QStringList{rs.value(2).toString()});
            item->setData(0, Qt::UserRole, id);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setCheckState(0, rs.value(4).toInt() == 1 ? Qt::Checked : Qt::Unchecked);
            items.insert(id, item);
            links << std::pair(id, rs.value(1).toInt());
        }
        for (const auto &[id, parent] : links) {
            QTreeWidgetItem *item = items.value(id);
            QTreeWidgetItem *up = items.value(parent);
            bool cycle = false;
            for (QTreeWidgetItem *p = up; p; p = p->parent())
                cycle = cycle || p == item;
            if (up && up != item && !cycle)
                up->addChild(item);
            else
                DBTreeViewUnit->addTopLevelItem(item);
        }
        DBTreeViewUnit->expandAll();
        // A keepObjid not in the table, such as 0 from DeleteSelectedUnit, falls back to the first
        // top-level unit.
        QTreeWidgetItem *keep = items.value(keepObjid);
        if (!keep && DBTreeViewUnit->topLevelItemCount() > 0)
            keep = DBTreeViewUnit->topLevelItem(0);
        DBTreeViewUnit->setCurrentItem(keep);
    }
    m_filling = false;
    // Called after m_filling is cleared, because the currentItemChanged signals during the rebuild
    // were suppressed.
    QueryTreeAfterScroll();
}

int TFormUnitSystem::SelectedObjid() const
{
    QTreeWidgetItem *item = DBTreeViewUnit->currentItem();
    // 0 means no unit is selected, and every caller treats it that way.
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

bool TFormUnitSystem::SelectUnit(int objid)
{
    // Searches depth-first through every item and returns false when no item carries the objid.
    for (QTreeWidgetItemIterator it(DBTreeViewUnit); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == objid) {
            DBTreeViewUnit->setCurrentItem(*it);
            return true;
        }
    return false;
}

void TFormUnitSystem::QueryTreeAfterScroll()
{
    const int objid = SelectedObjid();
    if (objid != 0)
        showFields(objid);
}

void TFormUnitSystem::showFields(int objid)
{
    if (!ADOConnection.isOpen())
        return;
    ado::Recordset rs = ADOConnection.query(QStringLiteral("select * from a01 where objid = ?"), {objid});
    // An objid that is no longer in the table leaves the fields as they were.
    if (rs.isEmpty())
        return;
    m_filling = true;
    // Values are trimmed, so a field stored as a single space (see StoreUnitFields) reads back
    // empty.
    auto v = [&](const char *f) { return rs.value(QString::fromLatin1(f)).toString().trimmed(); };
    setWhole(editobjjc, v("objjc"));
    setWhole(EditFuZeRen, v("FuZeRen"));
    setWhole(EditTianBaoRen, v("TianBaoRen"));
    setWhole(EditAddress, v("Address"));
    setWhole(EditPhone, v("Phone"));
    setWhole(EditZipCode, v("ZipCode"));
    setWhole(EditEMail, v("EMail"));
    setWhole(EditForder, v("forder"));
    // The two classification columns are read only when the table has them. A value not in a
    // combo's list gives findText -1, which clears that combo.
    if (rs.fieldIndex(QStringLiteral("DWXZ")) >= 0) {
        ComboBox1->setCurrentIndex(ComboBox1->findText(rs.value(QStringLiteral("DWXZ")).toString()));
        ComboBox2->setCurrentIndex(ComboBox2->findText(rs.value(QStringLiteral("HYFL")).toString()));
    }
    m_filling = false;
}

void TFormUnitSystem::MarkChanged()
{
    Changed = true;
    Button1->setEnabled(true);
}

void TFormUnitSystem::DBTreeViewUnitDblClick(QTreeWidgetItem *item)
{
    if (!item)
        return;
    const int objid = item->data(0, Qt::UserRole).toInt();
    // Unit 1 cannot be unticked or ticked here.
    if (objid == 1)
        return;
    // Double-clicking a ticked unit unticks it and double-clicking an unticked one ticks it. Only
    // unticking asks for confirmation, and only while ChbShowInfo is checked.
    const bool untick = item->checkState(0) == Qt::Checked;
    if (untick && ChbShowInfo->isChecked()
        && ui::prompter().message(QStringLiteral("不选择单位\"") + item->text(0).trimmed()
                                      + QStringLiteral("\"系统将删除该单位的所有数据，是否要继续？"),
                                  kInfo, ui::Icon::Question, ui::Button::Yes | ui::Button::No)
               != ui::Button::Yes)
        return;
    SetUnitTreeFlag(ADOConnection, QString::number(objid), untick ? QStringLiteral("0") : QStringLiteral("1"));
    // The tree is rebuilt to show the new ticks, keeping the clicked unit current.
    OpenTree(objid);
    MarkChanged();
}

void TFormUnitSystem::TickAllUnits(int tag)
{
    // Only unticking everything asks for confirmation, and only while ChbShowInfo is checked.
    if (tag == 0 && ChbShowInfo->isChecked()
        && !ui::prompter().question(QStringLiteral("全不选后系统将删除所有下属单位的所有数据，是否要继续？"), kInfo))
        return;
    {
        ui::WaitCursor cursor;
        // Every unit except unit 1 gets the tag, so unit 1 keeps its tick either way.
        ADOConnection.execute(QStringLiteral("update a01 set searchflag = ? where objid <> 1"), {tag});
    }
    OpenTree(SelectedObjid());
    MarkChanged();
}

void TFormUnitSystem::StoreUnitFields()
{
    const int objid = SelectedObjid();
    if (objid == 0)
        return;
    // Each empty field is written as a single space. showFields trims it back to empty when it
    // reads the unit.
    for (QLineEdit *e : {editobjjc, EditFuZeRen, EditTianBaoRen, EditAddress, EditPhone, EditZipCode, EditEMail,
                         EditForder})
        if (e->text().isEmpty())
            e->setText(QStringLiteral(" "));
    UpdateUnitFields(objid);
    // The tree is rebuilt because the name or code may have changed the text and the sort order.
    OpenTree(objid);
    MarkChanged();
}

// Two checks guard the update, and either one stops it with a message. The first compares codes
// across the whole table, ignoring case and trailing spaces, so "A01 " clashes with an existing
// "a01". The second compares names only among units with the same parentid. The unit itself is
// excluded from both checks.
bool TFormUnitSystem::UpdateUnitFields(int ObjId)
{
    const QString code = EditForder->text();
    const QString name = editobjjc->text();
    if (ADOConnection.queryValue(QStringLiteral("select count(*) from A01 where rtrim(Forder) = rtrim(?) "
                                                "COLLATE NOCASE and objid <> ?"),
                                 {code, ObjId})
            .toInt()
        > 0) {
        ui::prompter().message(QStringLiteral("单位代码存在重复，请修改单位代码"), QStringLiteral("提示"),
                               ui::Icon::Information);
        return false;
    }
    if (ADOConnection.queryValue(QStringLiteral("select count(*) from A01 where rtrim(Objjc) = rtrim(?) COLLATE NOCASE "
                                                "and Parentid = (select Parentid from A01 where objid = ? limit 1) "
                                                "and objid <> ?"),
                                 {name, ObjId, ObjId})
            .toInt()
        > 0) {
        ui::prompter().message(QStringLiteral("相同的父节点下面存在重名的单位名称，请修改单位名称！"),
                               QStringLiteral("提示"), ui::Icon::Information);
        return false;
    }
    // Writes every field, including the current texts of both combos, to the master list inside
    // the open master session.
    ADOConnection.execute(QStringLiteral("Update A01 Set objjc = ?, FuZeRen = ?, TianBaoRen = ?, Address = ?, "
                                         "Phone = ?, ZipCode = ?, EMail = ?, Forder = ?, DWXZ = ?, HYFL = ? "
                                         "Where ObjId = ?"),
                          {name, EditFuZeRen->text(), EditTianBaoRen->text(), EditAddress->text(), EditPhone->text(),
                           EditZipCode->text(), EditEMail->text(), code, ComboBox1->currentText(),
                           ComboBox2->currentText(), ObjId});
    return true;
}

bool TFormUnitSystem::CheckUnitCode()
{
    return Picker->CheckUnitCode();
}

void TFormUnitSystem::AddReportingUnit()
{
    // A new unit becomes a child of the selected unit, and a set must be selected for its sheet
    // count.
    const int parent = SelectedObjid();
    if (parent == 0 || ListBox1->currentRow() < 0)
        return;
    int objid = 0;
    try {
        // The id is taken before the dialog opens. Reading the sets can fail, and then the message
        // names the set that could not be read.
        objid = NextObjid();
    } catch (const std::exception &e) {
        ui::prompter().message(QString::fromUtf8(e.what()), kInfo, ui::Icon::Warning);
        return;
    }
    TFormInfo info(this);
    const ini::IniFile &settings = GlobalSettings();
    const QString section = QStringLiteral("单位信息长度");
    // Maximum lengths come from the [单位信息长度] section of the global settings, with the given
    // defaults when a key is absent.
    auto length = [&](const char *key, int def) { return settings.readInteger(section, QString::fromUtf8(key), def); };
    info.edtForder->setMaxLength(length("单位编码", 15));
    info.edtobjjc->setMaxLength(length("单位名称", 50));
    info.edtFuZeRen->setMaxLength(length("负责人", 8));
    info.edtTianBaoRen->setMaxLength(length("填报人", 8));
    info.edtPhone->setMaxLength(length("联系电话", 20));
    info.edtAddress->setMaxLength(length("通讯地址", 60));
    info.edtZipCode->setMaxLength(length("邮编", 6));
    info.edtEMail->setMaxLength(length("电子邮件", 30));
    info.setWindowTitle(QStringLiteral("新增填报单位"));
    for (int i = 0; i < ComboBox1->count(); ++i)
        info.ComboBox1->addItem(ComboBox1->itemText(i));
    for (int i = 0; i < ComboBox2->count(); ++i)
        info.ComboBox2->addItem(ComboBox2->itemText(i));
    info.ShowKindList(true);
    info.setConnection(m_main);
    if (info.exec() != QDialog::Accepted)
        return;

    const QString setName = SelectedSetName();
    // The last sheet index of the selected set's Reports.cel goes to AddUnit.
    const int lastSheet = ReportSheetCount(SetFile(setName, QStringLiteral("Reports.cel"))) - 1;
    const QString code = info.edtForder->text().trimmed();
    const QString name = info.edtobjjc->text();
    // The code entered is compared against every unit, while the name is compared only against the
    // new unit's future siblings under the same parent.
    if (ADOConnection.queryValue(QStringLiteral("select count(*) from A01 where rtrim(Forder) = ? COLLATE NOCASE "
                                                "or (rtrim(Objjc) = rtrim(?) COLLATE NOCASE and ParentId = ?)"),
                                 {code, name, parent})
            .toInt()
        > 0) {
        ui::prompter().message(QStringLiteral("同一级单位中发现编码相同或名称相同的单位，无法继续添加！"), kInfo,
                               ui::Icon::Warning);
        return;
    }
    // The statistics year falls back to "2001" when the setting is absent.
    const QString year = GlobalSettings().readString(QStringLiteral("COMMON"), QStringLiteral("统计时间"),
                                                     QStringLiteral("2001"));
    AddUnit(ADOConnection, true, objid, parent, year, name, info.edtFuZeRen->text(), info.edtTianBaoRen->text(),
            info.edtPhone->text(), info.edtAddress->text(), info.edtZipCode->text(), info.edtEMail->text(), code,
            info.ComboBox1->currentText(), info.ComboBox2->currentText(), lastSheet);
    // Keeps the parent current, so several units can be added under it in a row.
    OpenTree(parent);
    MarkChanged();
}

// Returns the highest objid found in the a01 of any listed set. The current set is read through
// the main window's connection when it is open. The set on view is read through ConnectionReport.
// Any other set is read through a temporary connection, and a masked set gets its marker back
// after that connection's scope closes. An empty table gives max() null, which counts as 0. Any
// failure aborts with a message naming the set.
int TFormUnitSystem::highestSetObjid()
{
    static const QString sql = QStringLiteral("select max(objid) from a01");
    int highest = 0;
    for (int i = 0; i < ListBox1->count(); ++i) {
        const QString name = ListBox1->item(i)->text();
        try {
            if (name == m_currentSet && m_main && m_main->isOpen()) {
                highest = qMax(highest, m_main->queryValue(sql).toInt());
            } else if (i == m_lastIndex && ConnectionReport.isOpen()) {
                highest = qMax(highest, ConnectionReport.queryValue(sql).toInt());
            } else if (name == m_currentSet) {
                ado::Connection set(GetConnectionString(SetDirectory(name)));
                highest = qMax(highest, set.queryValue(sql).toInt());
            } else {
                {
                    ado::Connection set(UnmaskConnectionString(SetDirectory(name)));
                    highest = qMax(highest, set.queryValue(sql).toInt());
                }
                MaskDataFile(SetFile(name, QStringLiteral("data.mdf")));
            }
        } catch (const std::exception &e) {
            // An id chosen without this set could be one it still holds,
            // with its figures.
            throw std::runtime_error(QStringLiteral("报表“%1”的单位无法读取，不能新增单位。\r\n错误代码：%2")
                                         .arg(name, QString::fromUtf8(e.what()))
                                         .toStdString());
        }
    }
    return highest;
}

int TFormUnitSystem::NextObjid()
{
    // A new id must exceed three sources: the master list, the units removed in this session, and
    // every set. For example, with a master max of 40, removed ids {45} and a set max of 52, the
    // next id is 53. The removed ids count because a deleted unit's id can still carry figures in
    // a set until the save. The set maximum is read once per opening and then cached.
    int highest = ADOConnection.queryValue(QStringLiteral("select max(objid) from a01")).toInt();
    for (int id : std::as_const(RemovedUnits))
        highest = qMax(highest, id);
    if (m_setsHighestObjid < 0)
        m_setsHighestObjid = highestSetObjid();
    return qMax(highest, m_setsHighestObjid) + 1;
}

void TFormUnitSystem::DeleteSelectedUnit()
{
    const int objid = SelectedObjid();
    if (objid == 0)
        return;
    // Unit 1 can never be removed.
    if (objid == 1) {
        ui::prompter().message(QStringLiteral("汇总单位不能删除！"), QStringLiteral("提示信息"), ui::Icon::Critical);
        return;
    }
    if (ui::prompter().message(QStringLiteral("删除选中单位时，该单位的所有相关报表数据也将被删除，是否继续？"),
                               QStringLiteral("提示信息"), ui::Icon::Question, ui::Button::Ok | ui::Button::Cancel)
        != ui::Button::Ok)
        return;
    // The subtree's ids are recorded before the delete, while the rows still exist. NextObjid uses
    // them so it never reuses them, and each set's plan receives them.
    RemovedUnits.unite(UnitSubtree(ADOConnection, objid));
    DeleteUnitTree(ADOConnection, objid, true);
    // The deleted unit is gone, so the first top-level unit becomes current.
    OpenTree(0);
    MarkChanged();
}

bool TFormUnitSystem::BtnSaveClick()
{
    // The picker's code check runs first and sends focus back to the name field when it fails.
    if (!CheckUnitCode()) {
        editobjjc->setFocus();
        return false;
    }
    QString missing;
    const std::pair<QString, QString> mandatory[] = {
        {QStringLiteral("行业分类"), ComboBox2->currentText().trimmed()},
        {QStringLiteral("单位性质"), ComboBox1->currentText().trimmed()},
        {QStringLiteral("联系电话"), EditPhone->text().trimmed()},
        {QStringLiteral("填报人"), EditTianBaoRen->text().trimmed()},
        {QStringLiteral("单位名称"), editobjjc->text().trimmed()},
        {QStringLiteral("单位编码"), EditForder->text().trimmed()},
    };
    // Only the last empty entry in array order is reported, so the array is ordered with the
    // earliest field last. With both 联系电话 and 单位编码 empty, the message names 单位编码.
    for (const auto &[caption, value] : mandatory)
        if (value.isEmpty())
            missing = caption;
    if (!missing.isEmpty()) {
        ui::prompter().message(QStringLiteral("单位信息不完整，不能保存单位。\r\n[") + missing
                                   + QStringLiteral("]信息必须填写。"),
                               kInfo, ui::Icon::Information);
        return false;
    }
    // The root unit must stay in the chosen set: without it nothing is saved.
    if (ADOConnection.queryValue(QStringLiteral("select searchflag from a01 where objid = 1")).toInt() != 1) {
        ui::prompter().message(QStringLiteral("汇总单位（编号为1）必须选中，不能保存单位。"), kInfo,
                               ui::Icon::Warning);
        return false;
    }

    // The selected unit is restored after every outcome, because the save path rebuilds the tree.
    const int keep = SelectedObjid();
    // The set on view is opened again with the others.
    CloseReportSet();
    // One save at a time: the rest of one that did not end is written
    // first; while it cannot be, this one waits with the window's changes.
    if ((m_pending || UnitSavePending()) && !finishPendingSave()) {
        OpenTree(keep);
        ui::prompter().message(QStringLiteral("上次的保存还没有完成，这次的修改没有保存，窗口中的修改仍然保留；"
                                              "排除问题后可以再次保存。"),
                               QStringLiteral("提示"), ui::Icon::Information);
        return false;
    }
    // The save runs in stages, and a failure at any stage skips the rest. First every set is
    // opened and write-locked with its plan. Then the user is asked about foreign units. Then the
    // master plan is built and every set is written inside its transaction. Finally the plan is
    // put on disk and everything is committed.
    std::vector<std::unique_ptr<SetSave>> sets;
    QString failure;
    {
        // A set held by another program is waited for a while.
        ui::WaitCursor cursor;
        failure = prepareSetSaves(sets);
    }
    if (failure.isEmpty())
        askForeignUnits(sets);
    if (failure.isEmpty()) {
        ui::WaitCursor cursor;
        ui::TFormWait *wait = ui::EnsureFormWait(this);
        wait->Label1->setText(QStringLiteral("正在保存报表、单位信息..."));
        wait->btnOK->hide();
        // There is one step per set plus a final one, so with 3 sets the range is 0 to 4.
        wait->SetProgress(0, int(sets.size()) + 1, 1);
        wait->show();
        try {
            UnitSavePlan plan = makeSavePlan(sets);
            failure = writeSetSaves(sets, plan, wait);
            if (failure.isEmpty())
                failure = commitSave(sets, plan);
        } catch (const std::exception &e) {
            failure = QStringLiteral("保存信息错误：单位库“unitdata.mdf”无法读取。\r\n错误代码：%1\r\n单位信息没有保存，"
                                     "窗口中的修改仍然保留，排除问题后可以再次保存。")
                          .arg(ChineseReason(e));
        }
        wait->hide();
    }
    // Runs whether the save succeeded or not. It releases every set's lock, ends uncommitted
    // transactions and puts the markers back.
    closeSetSaves(sets);
    if (!failure.isEmpty()) {
        // The window keeps its changes (as far as the message says), so the
        // save can be made again.
        OpenTree(keep);
        ui::prompter().message(failure, QStringLiteral("提示"), ui::Icon::Information);
        return false;
    }
    // After a full save the master session is already restarted, and the button goes off until the
    // next change.
    m_saved = true;
    m_pending = false;
    RemovedUnits.clear();
    OpenTree(keep);
    Changed = true;
    Button1->setEnabled(false);
    return true;
}

// One report set during a save: the connection it is written through (the
// main window's for its current set), the transaction that holds its write
// lock from planning to the end, and what the save does to it.
struct TFormUnitSystem::SetSave
{
    // The set's name as listed.
    QString name;
    // Used only when the set is not the current one or the main connection is closed.
    ado::Connection own;
    // Points at own or at the main window's connection, and is what every write goes through.
    ado::Connection *db = nullptr;
    // True for sets opened through the unmask string; closeSetSaves masks them again.
    bool unmasked = false;
    // Optional because it is created only after the connection has opened.
    std::optional<ado::Transaction> transaction;
    QByteArray before;   // the digest of its unit table under the write lock
    UnitSyncPlan plan;
    // The user's answer to ForeignUnitsQuestion for this set.
    bool removeForeign = false;
    // The last sheet index of the set's Reports.cel, that is, its sheet count minus one.
    int lastSheet = 0;
};

namespace {

// Closing sentence used when nothing was saved and the window keeps its edits.
const QString kKeptChanges = QStringLiteral("单位信息没有保存，窗口中的修改仍然保留，排除问题后可以再次保存。");
// Told only while the plan is on disk.
const QString kFinishedLater =
    QStringLiteral("单位信息没有保存完，再次保存、下次打开维护单位信息或启动程序时将继续完成。");

// Builds the message for one set's failure. The stage text says whether the set could not be
// opened, written or read.
QString setSaveFailure(const QString &setName, const QString &what, const std::exception &e)
{
    return QStringLiteral("保存信息错误：报表“%1”%2。\r\n错误代码：%3\r\n").arg(setName, what, ChineseReason(e))
        + kKeptChanges;
}

// Quotes and joins set names, so {"A","B"} becomes “A”、“B”.
QString quotedNames(const QStringList &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << QStringLiteral("“%1”").arg(n);
    return quoted.join(QStringLiteral("、"));
}

} // namespace

QString TFormUnitSystem::prepareSetSaves(std::vector<std::unique_ptr<SetSave>> &sets)
{
    // The selected row is recorded so the plan of the set on view can be told apart (i ==
    // selected).
    const int selected = ListBox1->currentRow();
    for (int i = 0; i < ListBox1->count(); ++i) {
        // The entry is added before it is opened, so a failure still leaves it in the vector for
        // closeSetSaves.
        SetSave &s = *sets.emplace_back(std::make_unique<SetSave>());
        s.name = ListBox1->item(i)->text();
        // The stage is advanced as each step passes, so the failure message names the step that
        // failed.
        QString stage = QStringLiteral("无法打开");
        try {
            if (s.name == m_currentSet && m_main && m_main->isOpen()) {
                s.db = m_main;
            } else {
                const QString dir = SetDirectory(s.name);
                s.unmasked = s.name != m_currentSet;
                s.own.open(s.unmasked ? UnmaskConnectionString(dir) : GetConnectionString(dir));
                s.own.setCommandTimeout(600);
                s.db = &s.own;
            }
            // The write lock now: a set that another program holds or that
            // cannot be written stops the save before anything is written.
            s.transaction.emplace(*s.db);
            stage = QStringLiteral("无法写入");
            // SQLite refuses a read-only file only at the first change: one
            // that changes nothing, undone with the transaction if need be.
            if (s.db->backend() == ado::Backend::SQLite)
                s.db->execute(QStringLiteral("update a01 set parentid = parentid where objid = 1"));
            stage = QStringLiteral("无法读取");
            s.before = UnitTableDigest(*s.db);
            // Each set's plan is worked out against the master list as edited, together with the
            // units removed in this session.
            s.plan = PlanReportSetUnits(ADOConnection, *s.db, i == selected, RemovedUnits);
            s.lastSheet = ReportSheetCount(SetFile(s.name, QStringLiteral("Reports.cel"))) - 1;
        } catch (const std::exception &e) {
            // The first failing set ends preparation, and the sets already locked are released by
            // closeSetSaves.
            return setSaveFailure(s.name, stage, e);
        }
    }
    return QString();
}

void TFormUnitSystem::askForeignUnits(std::vector<std::unique_ptr<SetSave>> &sets)
{
    // One question is asked per set that holds foreign units, with No as the default button.
    for (const std::unique_ptr<SetSave> &s : sets)
        if (!s->plan.foreign.isEmpty())
            s->removeForeign = ui::prompter().message(ForeignUnitsQuestion(s->name, s->plan.foreign), kInfo,
                                                      ui::Icon::Question, ui::Button::Yes | ui::Button::No,
                                                      ui::Button::No)
                == ui::Button::Yes;
}

// The master changes are worked out from the snapshot taken when the session began (m_base)
// against the table now. Each set's part copies its own plan. Its foreign units are added to the
// removals only when the user answered Yes.
UnitSavePlan TFormUnitSystem::makeSavePlan(const std::vector<std::unique_ptr<SetSave>> &sets)
{
    UnitSavePlan plan;
    plan.year = GlobalSettings().readString(QStringLiteral("COMMON"), QStringLiteral("统计时间"));
    const UnitTable now = ReadUnitTable(ADOConnection);
    PlanMasterChanges(m_base, now, plan);
    for (const std::unique_ptr<SetSave> &s : sets) {
        UnitSaveSet part;
        part.name = s->name;
        part.lastSheet = s->lastSheet;
        part.add = s->plan.add;
        part.update = s->plan.update;
        part.remove = s->plan.remove;
        part.before = s->before;
        if (s->removeForeign)
            for (const ForeignUnit &u : s->plan.foreign)
                part.remove << u.objid;
        plan.sets << part;
    }
    CollectPlanRows(now, plan);
    return plan;
}

QString TFormUnitSystem::writeSetSaves(std::vector<std::unique_ptr<SetSave>> &sets, UnitSavePlan &plan,
                                       ui::TFormWait *wait)
{
    const int steps = int(sets.size()) + 1;
    for (int i = 0; i < int(sets.size()); ++i) {
        wait->SetProgress(i + 1, steps, 1);
        SetSave &s = *sets[size_t(i)];
        try {
            // Writes happen inside each set's open transaction, so nothing is committed yet. The
            // digest taken afterwards records the state the set must reach.
            ApplyUnitSaveToSet(*s.db, plan, plan.sets[i]);
            plan.sets[i].after = UnitTableDigest(*s.db);
        } catch (const std::exception &e) {
            return setSaveFailure(s.name, QStringLiteral("无法写入"), e);
        }
    }
    return QString();
}

// Commits in a fixed order: plan on disk, master list, sets in list order, then removal of the
// plan. The plan comes first so that a stop after the master commit can still be completed from
// it. Every return other than an empty string is a message for the user.
QString TFormUnitSystem::commitSave(std::vector<std::unique_ptr<SetSave>> &sets, const UnitSavePlan &plan)
{
    // Every set is written: from the plan on disk on, the save is finished
    // whatever stops it.
    try {
        WriteUnitSavePlan(plan);
    } catch (const UnitSavePlanUnsynced &) {
        // The plan stands in the folder, unconfirmed by the disk: it goes
        // again and nothing is saved.
        const QString text =
            QStringLiteral("保存信息错误：程序所在的文件夹无法同步到磁盘，保存信息不能可靠地写入。\r\n");
        try {
            RemoveUnitSavePlan();
        } catch (const std::exception &) {
        }
        // With the plan gone, nothing has been committed and the window keeps its edits.
        if (!UnitSavePending())
            return text + kKeptChanges;
        // It cannot be removed: it writes the whole save later, so the
        // window goes back to the master list as committed.
        discardMasterSession();
        m_pending = true;
        return text + kFinishedLater;
    } catch (const std::exception &e) {
        // Any other failure to write the plan leaves everything uncommitted.
        return QStringLiteral("保存信息错误：%1\r\n").arg(ChineseReason(e)) + kKeptChanges;
    }
    if (QString failure = commitMasterList(plan); !failure.isEmpty())
        return failure;
    m_saved = true;
    Changed = true;
    QStringList saved;
    for (size_t i = 0; i < sets.size(); ++i) {
        SetSave &s = *sets[i];
        try {
            // Sets commit one by one. For example, with sets A, B and C where B fails, the message
            // names A as saved and B and C as unsaved. The return leaves C's transaction for
            // closeSetSaves.
            s.transaction->commit();
            saved << s.name;
        } catch (const std::exception &e) {
            // The set is as it was (SQLite rolled the commit back, or the
            // transaction goes with closeSetSaves); so are the ones after it.
            m_pending = true;
            QStringList unsaved;
            for (size_t j = i; j < sets.size(); ++j)
                unsaved << sets[j]->name;
            return QStringLiteral("保存信息错误：报表“%1”无法写入。\r\n错误代码：%2\r\n").arg(s.name, ChineseReason(e))
                + (saved.isEmpty() ? QStringLiteral("单位库已经保存，")
                                   : QStringLiteral("单位库和报表%1已经保存，").arg(quotedNames(saved)))
                + QStringLiteral("报表%1还没有保存。\r\n排除问题后再次保存，或退出本窗口时，将把单位信息写入这些报表；"
                                 "仍不能写入时，下次启动程序时完成。")
                      .arg(quotedNames(unsaved));
        }
    }
    try {
        RemoveUnitSavePlan();
    } catch (const std::exception &e) {
        // Everything is saved.  A plan gone from the folder whose removal
        // the disk did not confirm is done with; one still there finds
        // every file "after" when it is finished, and only goes.
        if (UnitSavePending()) {
            m_pending = true;
            return QStringLiteral("单位信息已经保存，但%1").arg(ChineseReason(e));
        }
    }
    return QString();
}

// Ends the master session by rolling back every level and starts a new one. Errors are swallowed,
// because this also runs inside failure handling.
void TFormUnitSystem::discardMasterSession() noexcept
{
    try {
        while (ADOConnection.inTransaction())
            ADOConnection.rollbackTrans();
        beginMasterSession();
    } catch (const std::exception &) {
        // The next change or save opens it.
    }
    RemovedUnits.clear();
    Button1->setEnabled(false);
}

// Returns the digest of the master unit table as it stands on disk. It returns an empty array when
// neither connection can read it.
QByteArray TFormUnitSystem::masterDigestOnDisk()
{
    // The window's own connection first: after a failed commit it may
    // still hold the file's lock, which another connection would wait for.
    try {
        if (ADOConnection.isOpen() && !ADOConnection.inTransaction())
            return UnitTableDigest(ADOConnection);
    } catch (const std::exception &) {
    }
    try {
        ado::Connection master(GetUnitDataConnectionString());
        return UnitTableDigest(master);
    } catch (const std::exception &) {
        return QByteArray();
    }
}

// Commits every nesting level of the master session. Returns an empty string when the master list
// holds the save, and otherwise a message.
QString TFormUnitSystem::commitMasterList(const UnitSavePlan &plan)
{
    try {
        while (ADOConnection.inTransaction())
            ADOConnection.commitTrans();
    } catch (const std::exception &e) {
        // The database, not the error, says whether the master list holds
        // the save: an error after the commit point leaves it saved.
        const QString text = QStringLiteral("保存信息错误：单位库“unitdata.mdf”无法写入。\r\n错误代码：%1\r\n")
                                 .arg(ChineseReason(e));
        // A transaction still open means the commit did not take place, so no digest is read.
        const bool open = ADOConnection.inTransaction();
        const QByteArray digest = open ? QByteArray() : masterDigestOnDisk();
        // The digest decides the outcome. If it matches the planned result, the save went through.
        // If it matches neither the result nor the starting state, the outcome is unknown and the
        // plan is kept. Otherwise, or with the transaction still open, nothing was saved.
        if (!open && digest == plan.master.after) {
            // Saved: the sets follow as after any commit.
            try {
                beginMasterSession();
            } catch (const std::exception &) {
            }
            return QString();
        }
        if (!open && digest != plan.master.before) {
            // Unreadable: the plan stays and decides once the file can be read.
            m_pending = true;
            try {
                beginMasterSession();
            } catch (const std::exception &) {
            }
            return text + QStringLiteral("无法确认单位库是否已经保存。") + kFinishedLater;
        }
        // Not saved: without its plan the save never happened.
        try {
            RemoveUnitSavePlan();
        } catch (const std::exception &) {
        }
        // The plan could not be removed, so it stays pending, and the window falls back to the
        // master list as it is on disk.
        if (UnitSavePending()) {
            discardMasterSession();
            m_pending = true;
            return text + kFinishedLater;
        }
        // A commit that SQLite rolled back took the window's changes with
        // it: they are put back from the plan.
        bool kept = open;
        if (!kept) {
            try {
                beginMasterSession();
                ApplyUnitSaveToMaster(ADOConnection, plan);
                kept = true;
            } catch (const std::exception &) {
            }
        }
        if (!kept) {
            RemovedUnits.clear();
            Button1->setEnabled(false);
            return text + QStringLiteral("单位信息没有保存，窗口中的修改已经丢失，请重新修改。");
        }
        return text + kKeptChanges;
    }
    try {
        beginMasterSession();
    } catch (const std::exception &) {
        // The next change or save opens it.
    }
    return QString();
}

void TFormUnitSystem::closeSetSaves(std::vector<std::unique_ptr<SetSave>> &sets) noexcept
{
    // Each step has its own try, so a failure in one step does not stop the marker from being
    // restored.
    for (const std::unique_ptr<SetSave> &s : sets) {
        // An uncommitted set goes back to where it was.
        s->transaction.reset();
        // A rollback that failed left a journal beside the set: the next
        // read plays it back, now rather than at some later click.
        try {
            if (s->db && s->db->isOpen())
                s->db->queryValue(QStringLiteral("select count(*) from a01 where objid = 1"));
        } catch (...) {
        }
        try {
            s->own.close();
        } catch (...) {
        }
        // Every set not in use carries the marker again.
        try {
            if (s->unmasked)
                MaskDataFile(SetFile(s->name, QStringLiteral("data.mdf")));
        } catch (...) {
        }
    }
    // Clearing the vector destroys every SetSave, including the own connections.
    sets.clear();
}

bool TFormUnitSystem::finishPendingSave()
{
    // Without a plan on disk there is nothing to finish, and the pending flag is cleared.
    if (!UnitSavePending()) {
        m_pending = false;
        return true;
    }
    const bool done = FinishUnitSaveTellingUser(m_main, m_currentSet);
    // Sets may have changed either way: the main window reads its units again.
    m_saved = true;
    Changed = true;
    // A finish that fails leaves the plan on disk, and m_pending remains true.
    m_pending = !done;
    return done;
}

void TFormUnitSystem::PrintUnitRoster()
{
    TAdoQuery query(&ADOConnection);
    // 所有单位 prints the whole master list, and 选中单位 prints only ticked units. Both use the order of
    // the tree.
    query.SQL = QStringLiteral("select forder,objjc,fuzeren,tianbaoren,address,zipcode,phone,email,DWXZ,HYFL from a01 ")
        + (RadioButton1->isChecked() ? QString() : QStringLiteral("where searchflag=1 "))
        + QStringLiteral("order by parentid , forder , objjc");
    query.Open();
    TFormUnitList roster(this);
    // The roster template file name comes from the global settings, with 单位名册.cel as the default,
    // and is resolved against the program folder.
    roster.ShowRoster(query, paths::programPath(GlobalSettings().readString(
                                 QStringLiteral("其他"), QStringLiteral("单位名册CELL文件名"), QStringLiteral("单位名册.cel"))));
    roster.exec();
}

void TFormUnitSystem::SaveAndClose()
{
    // Saves only when there are changes.
    if (Button1->isEnabled())
        BtnSaveClick();
    // Closes when the save button is off afterwards. That is the case when there was nothing to
    // save, after a successful save, and after the commit failures that give up the window's
    // changes.
    if (!Button1->isEnabled())
        accept();
}

void TFormUnitSystem::reject()
{
    // Escape and the close button leave without saving; only 保存退出 saves.
    // Said from the disk: a plan there is finished on leaving.
    const QString question = UnitSavePending()
        ? QStringLiteral("上次保存的单位信息还没有全部写入单位库和报表，退出时将继续完成；"
                         "之后的修改将被放弃。是否放弃修改并退出？")
        : QStringLiteral("单位信息的修改还没有保存，是否放弃修改并退出？");
    // Asks only when there are unsaved changes. The wording depends on whether a save plan is
    // still on disk.
    if (Button1->isEnabled()
        && ui::prompter().message(question, kInfo, ui::Icon::Question, ui::Button::Yes | ui::Button::No,
                                  ui::Button::No)
            != ui::Button::Yes)
        return;
    // Rolls back the window's edits and finishes any pending save before the dialog closes.
    DiscardChanges();
    QDialog::reject();
}

void TFormUnitSystem::closeEvent(QCloseEvent *event)
{
    QDialog::closeEvent(event);
    // FormClose runs only when the window actually went away, not when the close was refused.
    if (!isVisible())
        FormClose();
}

// Releases the set on view, with its marker, and closes the master connection.
void TFormUnitSystem::FormClose()
{
    CloseReportSet();
    ADOConnection.close();
}

} // namespace workbook
