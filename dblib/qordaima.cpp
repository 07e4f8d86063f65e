// Code tables of the data dictionary and their floating code picker.

#include "dblib/qordaima.h"

#include "dblib/qorconnect.h"

#include "ado/connection.h"
#include "ado/field.h"
#include "text/paths.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <QHash>

namespace dblib {

namespace {

// Item data role that holds a row's 1-based record number in the code recordset. syncFromView uses
// it to move the recordset to the row of the item the user is on.
constexpr int kRecNoRole = Qt::UserRole + 1;

// A process-wide starter that starts out empty. SetProgramStarter replaces it and startProgram
// consults it.
ProgramStarter &programStarter()
{
    static ProgramStarter starter;
    return starter;
}

// When a starter has been set, its result decides. Otherwise the program is started detached from
// this process, so it keeps running on its own. Gives false when it could not be started.
bool startProgram(const QString &program, const QStringList &arguments)
{
    if (programStarter())
        return programStarter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

// Reads a column as text only when the recordset has it; a missing column gives an empty string.
QString columnText(const ado::Recordset &rs, const QString &name)
{
    return rs.fieldIndex(name) >= 0 ? rs.value(name).toString() : QString();
}

// The picker's window: a floating tool window whose keys reach the views.
class PickerWindow : public QWidget
{
public:
    // Qt::Tool makes a floating tool window that stays with its parent rather than a child
    // embedded in it.
    explicit PickerWindow(QWidget *parent)
        : QWidget(parent, Qt::Tool)
    {
    }
};

} // namespace

QString VeddixProgramPath()
{
    return paths::programPath(QStringLiteral("Veddix"));
}

// Four positional arguments: the connection string, "1", the table, and "0".
QStringList VeddixArguments(const QString &ConnectionString, const QString &Table)
{
    return {ConnectionString, QStringLiteral("1"), Table, QStringLiteral("0")};
}

void SetProgramStarter(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}

TQorCodeTableObject::TQorCodeTableObject() = default;

TQorCodeTableObject::~TQorCodeTableObject()
{
    // The dictionary may outlive the application object at exit; a window
    // is only freed while the application still exists.
    if (QCoreApplication::instance())
        delete m_window.data();
}

// Copies each definition column that the dataset has into its member and leaves the members of
// absent columns unchanged. The connection is kept for later queries. Reverse is set only when its
// value is exactly 1. Gives true when Name is set, which may come from an earlier load when cname
// is absent.
bool TQorCodeTableObject::LoadDefinition(ado::Connection *ADOConnection, const ado::Recordset &DataSet)
{
    m_connection = ADOConnection;
    auto has = [&](const char *name) { return DataSet.fieldIndex(QString::fromLatin1(name)) >= 0; };
    auto text = [&](const char *name) { return DataSet.value(QString::fromLatin1(name)).toString(); };
    if (has("cname")) Name = text("cname");
    if (has("cjc")) ShortName = text("cjc");
    if (has("clen")) CodeLength = text("clen");
    if (has("cexplain")) Explanation = text("cexplain");
    if (has("cjclen")) ShortNameLength = DataSet.value(QStringLiteral("cjclen")).toInt();
    if (has("cgb")) StandardCode = text("cgb");
    if (has("Reverse")) Reverse = DataSet.value(QStringLiteral("Reverse")).toInt() == 1;
    return !Name.isEmpty();
}

// Sets the definition by hand and leaves Reverse and the connection as they are. Gives false on an
// empty name.
bool TQorCodeTableObject::SetDefinition(const QString &name, const QString &shortName,
                                        const QString &codeLength, const QString &explanation,
                                        const QString &standardCode, int shortNameLength)
{
    Name = name;
    ShortName = shortName;
    CodeLength = codeLength;
    Explanation = explanation;
    StandardCode = standardCode;
    ShortNameLength = shortNameLength;
    return !Name.isEmpty();
}

// Builds the select over the code table from its column list. The name is checked first, so an
// invalid name raises before any statement runs.
QString TQorCodeTableObject::BuildQuerySQL()
{
    if (!m_connection)
        throw ado::Error(QStringLiteral("代码表[%1]没有数据库连接。").arg(Name));
    const QString table = QorCheckName(Name);
    // The table name goes in as a bound parameter of object_id. Columns come back in their defined
    // order.
    ado::Recordset columns = m_connection->query(
        QStringLiteral("SELECT name FROM syscolumns WHERE id=object_id(?)order by colorder"), {table});
    QString list;
    for (columns.first(); !columns.eof(); columns.next()) {
        const QString column = columns.value(0).toString();
        const QString upper = column.trimmed().toUpper();
        // The comparison ignores case and surrounding blanks. OBJNAME and OBJJC are right-trimmed
        // and keep their names as aliases, so the lookups by objname and objjc still find them.
        if (upper == QLatin1String("OBJNAME"))
            list += QStringLiteral(", RTRIM(OBJNAME) AS OBJNAME");
        else if (upper == QLatin1String("OBJJC"))
            list += QStringLiteral(", RTRIM(OBJJC) AS OBJJC");
        else
            list += QStringLiteral(",[") + QorCheckName(column.trimmed()) + QLatin1Char(']');
    }
    // No columns means object_id found no such table.
    if (list.isEmpty())
        throw ado::Error(QStringLiteral("代码表[%1]不存在。").arg(Name));
    // Every entry starts with a comma; this drops the first one.
    list.remove(0, 1);
    // Rows with objid 0 are left out, and siblings are grouped by parentid, then objname. Example:
    // columns OBJNAME and objid give "select RTRIM(OBJNAME) AS OBJNAME,[objid]" followed by the
    // from, where and order lines.
    return QStringLiteral("select ") + list + QStringLiteral("\r\nfrom [") + table
        + QStringLiteral("]\r\nwhere objid <> 0\r\norder by parentid , objname");
}

bool TQorCodeTableObject::IsCodeQueryOpen() const
{
    return m_codeQuery.isOpen();
}

// Opens at most once, and caches the built statement in m_codeSql so the column query runs only
// the first time. While the query is open, calls return at once.
void TQorCodeTableObject::OpenCodeQuery()
{
    if (m_codeQuery.isOpen())
        return;
    ui::WaitCursor wait;
    if (m_codeSql.isEmpty())
        m_codeSql = BuildQuerySQL();
    // The connection's command timeout is set to 6000 seconds, as QorQuery does before each
    // execution.
    m_connection->setCommandTimeout(6000);
    m_codeQuery = m_connection->query(m_codeSql);
    m_codeQuery.setReadOnly(true);
}

// Builds the window that GetPickerWindow caches. It gets a context menu and the tree and list
// views in one margin-free layout, both hidden until ShowTree or ShowList. Always gives true.
bool TQorCodeTableObject::BuildPicker()
{
    ui::WaitCursor wait;
    QWidget *mainWindow = nullptr;
    // The first top-level widget that inherits QMainWindow becomes the parent; without one the
    // window has no parent.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QMainWindow")) {
            mainWindow = w;
            break;
        }
    auto *window = new PickerWindow(mainWindow);
    m_window = window;
    // A parentless window has no owner to delete it, so it is deleted when the application is
    // about to quit.
    if (!mainWindow && qApp)
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, &QObject::deleteLater);
    window->setObjectName(QStringLiteral("CodePicker"));
    window->hide();
    window->resize(150, 200);
    window->setMaximumWidth(400);
    window->setWindowTitle(QLatin1Char('[') + Name + QLatin1Char(']') + ShortName);
    window->setFont(QFont(QStringLiteral("宋体"), 9));

    m_menu = new QMenu(window);
    QAction *edit = m_menu->addAction(QStringLiteral("修改代码..."));
    // The menu's only action runs EditCodes for the current code table.
    QObject::connect(edit, &QAction::triggered, window, [this] { EditCodes(); });
    window->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(window, &QWidget::customContextMenuRequested, window,
                     [this](const QPoint &pos) { m_menu->popup(m_window->mapToGlobal(pos)); });

    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_treeModel = new QStandardItemModel(window);
    m_listModel = new QStandardItemModel(window);
    m_tree = new QTreeView(window);
    m_tree->setObjectName(QStringLiteral("CodeTree"));
    m_tree->setModel(m_treeModel);
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->hide();
    m_list = new QListView(window);
    m_list->setObjectName(QStringLiteral("CodeList"));
    m_list->setModel(m_listModel);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->hide();
    // Both views share the same context menu. A double-click or an activation (Enter) picks the
    // current row.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(m_tree),
                                    static_cast<QAbstractItemView *>(m_list)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(view, &QWidget::customContextMenuRequested, window,
                         [this, view](const QPoint &pos) { m_menu->popup(view->viewport()->mapToGlobal(pos)); });
        QObject::connect(view, &QAbstractItemView::doubleClicked, window, [this] { Pick(); });
        QObject::connect(view, &QAbstractItemView::activated, window, [this] { Pick(); });
        layout->addWidget(view);
    }
    // Moving the current item in either view moves the code recordset to that item's row. This is
    // the row that GetCurrentItem and the pick callback read.
    QObject::connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, window,
                     [this](const QModelIndex &index) { syncFromView(index); });
    QObject::connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, window,
                     [this](const QModelIndex &index) { syncFromView(index); });
    return true;
}

QWidget *TQorCodeTableObject::GetPickerWindow()
{
    if (!m_window)
        BuildPicker();
    return m_window;
}

// Ignores invalid indexes and record numbers outside 1..recordCount, such as items made before the
// recordset was filtered down to fewer rows.
void TQorCodeTableObject::syncFromView(const QModelIndex &index)
{
    if (!index.isValid() || !m_codeQuery.isOpen())
        return;
    const int recNo = index.data(kRecNoRole).toInt();
    if (recNo > 0 && recNo <= m_codeQuery.recordCount())
        m_codeQuery.setRecNo(recNo);
}

namespace {

// Example: code "0101" with short name "AB" gives "0101 AB", or "AB 0101" when reverse.
QString displayText(const ado::Recordset &rs, bool reverse)
{
    const QString code = rs.value(QStringLiteral("objname")).toString();
    const QString shortName = rs.value(QStringLiteral("objjc")).toString();
    return reverse ? shortName + QLatin1Char(' ') + code : code + QLatin1Char(' ') + shortName;
}

} // namespace

// Works in two passes because a parent's row may come after its children. The first pass makes one
// item per row, keyed by objid; the second attaches each item under its parent. A parentid that
// matches no objid, or the row's own objid, puts the item at the top level. With duplicate objids
// the later row wins, and children attach to it. Leaves the recordset on its first row.
void TQorCodeTableObject::fillTree()
{
    m_treeModel->clear();
    QHash<QString, QStandardItem *> byId;
    QList<std::pair<QString, QStandardItem *>> pending;
    for (m_codeQuery.first(); !m_codeQuery.eof(); m_codeQuery.next()) {
        auto *item = new QStandardItem(displayText(m_codeQuery, Reverse));
        item->setData(m_codeQuery.recNo(), kRecNoRole);
        byId.insert(m_codeQuery.value(QStringLiteral("objid")).toString(), item);
        pending.append({m_codeQuery.value(QStringLiteral("parentid")).toString(), item});
    }
    for (const auto &[parent, item] : pending) {
        QStandardItem *owner = byId.value(parent);
        (owner && owner != item ? owner : m_treeModel->invisibleRootItem())->appendRow(item);
    }
    m_codeQuery.first();
}

// One flat item per row, in the recordset's current order (filtered or not). Making the first item
// current also moves the recordset to record 1 through syncFromView.
void TQorCodeTableObject::fillList()
{
    m_listModel->clear();
    for (m_codeQuery.first(); !m_codeQuery.eof(); m_codeQuery.next()) {
        auto *item = new QStandardItem(displayText(m_codeQuery, Reverse));
        item->setData(m_codeQuery.recNo(), kRecNoRole);
        m_listModel->appendRow(item);
    }
    m_codeQuery.first();
    if (m_listModel->rowCount() > 0)
        m_list->setCurrentIndex(m_listModel->index(0, 0));
}

void TQorCodeTableObject::ShowList()
{
    GetPickerWindow();
    m_tree->hide();
    fillList();
    m_list->show();
}

// The list model is cleared so its rows do not linger. The tree is refilled only when the query is
// open; otherwise it keeps what it showed before.
void TQorCodeTableObject::ShowTree()
{
    GetPickerWindow();
    m_list->hide();
    m_listModel->clear();
    if (m_codeQuery.isOpen())
        fillTree();
    m_tree->show();
}

// Empty text with a closed query shows the tree without querying the database. Otherwise the query
// is opened first. Text filters the rows and shows the matches as a flat list; empty text removes
// the filter and brings back the full tree.
void TQorCodeTableObject::FilterByText(const QString &Text)
{
    GetPickerWindow();
    if (!m_codeQuery.isOpen() && Text.isEmpty()) {
        ShowTree();
        return;
    }
    OpenCodeQuery();
    if (!Text.isEmpty()) {
        // A code matches by the start of its code, anywhere in its short
        // name, or by the start of its pinyin initials.
        const bool hasPinyin = m_codeQuery.fieldIndex(QStringLiteral("objpy")) >= 0;
        // Text is captured by value, so the filter stays valid after this call returns. Example:
        // "ab" matches code "AB12", short name "xaby" or pinyin "abq".
        m_codeQuery.setRecordFilter([Text, hasPinyin](const ado::Recordset &rs) {
            if (rs.value(QStringLiteral("objname")).toString().startsWith(Text, Qt::CaseInsensitive))
                return true;
            if (rs.value(QStringLiteral("objjc")).toString().contains(Text, Qt::CaseInsensitive))
                return true;
            return hasPinyin
                && rs.value(QStringLiteral("objpy")).toString().startsWith(Text, Qt::CaseInsensitive);
        });
        m_codeQuery.setFiltered(true);
        ShowList();
    } else {
        // The filter is turned off before ShowTree, so the tree is built from every row.
        m_tree->hide();
        m_codeQuery.setFiltered(false);
        m_codeQuery.setRecordFilter({});
        ShowTree();
    }
}

// Opens the query when needed and moves its current row; the picker views are not refreshed.
bool TQorCodeTableObject::Locate(const QString &KeyFields, const QVariantList &KeyValues,
                                 ado::LocateOptions Options)
{
    OpenCodeQuery();
    return m_codeQuery.locate(KeyFields, KeyValues, Options);
}

// Searches a clone with the filter removed. Lookups therefore see every code and leave the
// picker's row and filter untouched. No match gives a null QVariant.
QVariant TQorCodeTableObject::Lookup(const QString &KeyFields, const QVariant &KeyValue,
                                     const QString &ResultField)
{
    OpenCodeQuery();
    ado::Recordset copy = m_codeQuery.clone();
    copy.setFiltered(false);
    if (!copy.locate(KeyFields, KeyValue))
        return QVariant();
    return copy.value(ResultField);
}

QVariant TQorCodeTableObject::LookupByName(const QString &Code, const QString &ResultField)
{
    return Lookup(QStringLiteral("objname"), Code, ResultField);
}

// Unlike Locate, this does not open the query; FindItem opens it first. The code or short name is
// matched against the trimmed text.
bool TQorCodeTableObject::LocateText(const QString &Text, ado::LocateOptions Options, bool ByCode)
{
    return m_codeQuery.locate(ByCode ? QStringLiteral("objname") : QStringLiteral("objjc"),
                              Text.trimmed(), Options);
}

// Gives null when the query is closed, empty, or on record 0. Every column whose name contains
// AUTOFILL_ adds "rest=value", where rest is the name after its first nine characters. Example:
// AUTOFILL_AREA holding 12 gives "AREA=12".
std::unique_ptr<TQorCodeItem> TQorCodeTableObject::GetCurrentItem()
{
    if (!m_codeQuery.isOpen() || m_codeQuery.isEmpty() || m_codeQuery.recNo() == 0)
        return nullptr;
    auto item = std::make_unique<TQorCodeItem>();
    item->Code = m_codeQuery.value(QStringLiteral("objname")).toString();
    item->ShortName = m_codeQuery.value(QStringLiteral("objjc")).toString();
    item->Explanation = columnText(m_codeQuery, QStringLiteral("objexplain"));
    for (const ado::FieldDef &def : m_codeQuery.fieldDefs())
        if (def.name.toUpper().contains(QLatin1String("AUTOFILL_")))
            item->AutoFill << def.name.mid(9) + QLatin1Char('=') + m_codeQuery.value(def.name).toString();
    return item;
}

// A match by code becomes the query's current row and is returned as an item; no match gives null.
std::unique_ptr<TQorCodeItem> TQorCodeTableObject::FindItem(const QString &Text, ado::LocateOptions Options)
{
    OpenCodeQuery();
    if (LocateText(Text, Options, true))
        return GetCurrentItem();
    return nullptr;
}

// Moves the window into the form while keeping its flags, so it stays a tool window. The new
// callback replaces the old one. The user count goes up by one, and DetachFromForm takes it back
// down.
QWidget *TQorCodeTableObject::AttachToForm(QWidget *Form, PickCallback OnPick)
{
    QWidget *window = GetPickerWindow();
    m_form = Form;
    window->hide();
    window->setParent(Form, window->windowFlags());
    m_onPick = std::move(OnPick);
    ++m_userCount;
    return window;
}

// The window is hidden and made parentless, not deleted, so it can be attached to another form.
void TQorCodeTableObject::DetachFromForm()
{
    m_onPick = nullptr;
    --m_userCount;
    if (m_window) {
        m_window->hide();
        m_window->setParent(nullptr, m_window->windowFlags());
    }
    m_form = nullptr;
}

bool TQorCodeTableObject::PickerVisible() const
{
    return m_window && m_window->isVisible();
}

// Places the picker just below Rect. The screen is the one containing Rect's centre, else the
// primary screen, else a 1024x768 area.
void TQorCodeTableObject::ShowPicker(const QRect &Rect)
{
    ui::WaitCursor wait;
    QWidget *window = GetPickerWindow();
    QScreen *screen = QGuiApplication::screenAt(Rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // Shown first, so the size includes the frame the window system adds.
    window->show();
    int left = Rect.left();
    int top = Rect.bottom() + 1;
    const int width = window->frameGeometry().width();
    const int height = window->frameGeometry().height();
    // The window is moved left only when it would cross the right edge and is no wider than the
    // screen. Example: screen right 1919, Rect left 1850, width 150 gives left 1770.
    if (left + width > area.right() + 1 && width <= area.width())
        left = area.right() + 1 - width;
    // The window moves above Rect only when there is room there. Example: Rect top 900, height 200
    // gives top 700.
    if (top + height > area.bottom() + 1 && Rect.top() - height > area.top())
        top = Rect.top() - height;
    window->move(left, top);
    // The query is opened after the window is placed, so the window appears before the query runs.
    OpenCodeQuery();
}

void TQorCodeTableObject::HidePicker()
{
    if (m_window)
        m_window->hide();
}

// Only a carriage return (13) picks; Key itself is left unchanged.
void TQorCodeTableObject::PickerKeyPress(QChar &Key)
{
    if (Key.unicode() == 13)
        Pick();
}

// Forwards the key as a press with no modifiers to the visible view, the tree first. Arrow keys
// handled elsewhere can thus move the picker's selection. Nothing happens when no view is visible.
void TQorCodeTableObject::PickerKeyDown(int &Key)
{
    QAbstractItemView *view = nullptr;
    if (m_tree && m_tree->isVisible())
        view = m_tree;
    else if (m_list && m_list->isVisible())
        view = m_list;
    if (!view)
        return;
    QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
}

// The callback runs only when one is bound and the query has at least one row.
void TQorCodeTableObject::Pick()
{
    if (m_onPick && m_codeQuery.isOpen() && !m_codeQuery.isEmpty())
        m_onPick();
}

// Edits the current row's UseTable when that column exists and is not blank, otherwise the code
// table itself. A missing program or a failed start shows a message instead.
void TQorCodeTableObject::EditCodes()
{
    if (!m_codeQuery.isOpen())
        return;
    QString table = Name;
    if (m_codeQuery.fieldIndex(QStringLiteral("UseTable")) >= 0 && m_codeQuery.recNo() > 0) {
        const QString useTable = m_codeQuery.value(QStringLiteral("UseTable")).toString().trimmed();
        if (!useTable.isEmpty())
            table = useTable;
    }
    const QString program = VeddixProgramPath();
    if (!QFileInfo(program).isFile()) {
        ui::prompter().message(QStringLiteral("没有找到代码维护程序：") + QDir::toNativeSeparators(program),
                               QStringLiteral("信息"), ui::Icon::Information);
        return;
    }
    // The password stays off the command line (every local user can read
    // it there); the program asks for it.
    if (!startProgram(program, VeddixArguments(m_connection->connectionString(), table)))
        ui::prompter().message(QStringLiteral("不能启动代码维护程序：") + QDir::toNativeSeparators(program),
                               QStringLiteral("信息"), ui::Icon::Information);
}

} // namespace dblib
