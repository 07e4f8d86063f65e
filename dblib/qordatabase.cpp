// Loads the data dictionary of a server (code tables, indicators, physical and
// logical structure) level by level.

#include "dblib/qordatabase.h"

#include "dblib/qordaima.h"

#include "ado/field.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QCoreApplication>
#include <QEvent>

namespace dblib {

namespace {

// Default structure table for the table and field statements below, and the one Open falls back to
// when it is given an empty name.
const QString kStructureTable = QStringLiteral("QORST_FIELDCONT1");

// Replaces every "%s" in a copy of the format. For example, "...\r\n%s" with "timeout" gives
// "...\r\ntimeout".
void showInfoFmt(const QString &format, const QString &arg)
{
    ShowInfoBox(QString(format).replace(QLatin1String("%s"), arg));
}

// Table names are trimmed before they serve as list keys or SQL arguments, so padded server text
// still matches.
QString trimmedText(const ado::Recordset &rs, const QString &column)
{
    return rs.value(column).toString().trimmed();
}

// A null or invalid column value reads as 0 instead of going through the variant conversion.
int intValue(const ado::Recordset &rs, const QString &column)
{
    const QVariant v = rs.value(column);
    return v.isValid() && !v.isNull() ? v.toInt() : 0;
}

} // namespace

// All information messages in this file go through here.
void ShowInfoBox(const QString &Text)
{
    ui::prompter().message(Text, QStringLiteral("信息"), ui::Icon::Information);
}

// ---------------------------------------------------------------- items

quint8 TQorZhiBiao::TypeCodeOf(const QString &ftype)
{
    // Only the first letter counts, and case is ignored, so "date" and "D" both give 2. An empty
    // text switches on the null character and, like any unlisted letter, gives 1.
    switch (ftype.isEmpty() ? QChar().unicode() : ftype.at(0).toUpper().unicode()) {
    case 'B': return 7;
    case 'D': return 2;
    case 'F': return 6;
    case 'M': return 4;
    case 'N': return 5;
    case 'T': return 3;
    default: return 1;
    }
}

// Worked example "02.02.03": "02" adds 2 and mid(3) skips the digits plus one separator, leaving
// "02.03". That adds 2 and leaves "03", which adds 3 and ends, for 7. An empty text gives 0, and
// the separator character is never checked.
int SumCodeStructure(const QString &Text)
{
    int sum = 0;
    QString rest = Text;
    while (!rest.isEmpty()) {
        bool ok = false;
        // A one-character rest such as "5" parses as 5. A group such as "0a" fails and raises.
        const int group = rest.left(2).toInt(&ok);
        if (!ok)
            throw ado::Error(QStringLiteral("代码结构“%1”无效。").arg(Text));
        sum += group;
        // A rest of two characters or fewer was the last group, so the loop stops before mid(3)
        // would be applied.
        if (rest.size() <= 2)
            break;
        rest = rest.mid(3);
    }
    return sum;
}

quint8 TQORField::KeyKindOf(const QString &fkey)
{
    // Case-sensitive, unlike TypeCodeOf: a lower-case "p" or an empty text gives 0.
    switch (fkey.isEmpty() ? QChar().unicode() : fkey.at(0).unicode()) {
    case 'P': return 1;
    case 'F': return 2;
    case 'Y': return 3;
    default: return 0;
    }
}

// Values 0 to 2 pass through and 3 maps to 2. Any other value, negatives included, gives 0.
quint8 TQORField::RightsOf(int userRight)
{
    switch (userRight) {
    case 0:
    case 1:
    case 2: return quint8(userRight);
    case 3: return 2;
    default: return 0;
    }
}

void TQORTable::setRights(int userRight)
{
    // Works as two bits: 2 or 3 sets the first flag and 1 or 3 the second. 0 and out-of-range
    // values clear both.
    RightFirst = userRight == 2 || userRight == 3;
    RightSecond = userRight == 1 || userRight == 3;
}

// ---------------------------------------------------------------- lists

void TQorCodeTableList::Load()
{
    // The connection's shared write query is reused by other loaders, so it is closed before
    // another loader can set its SQL.
    QorQuery &query = m_connection->GetWriteQuery(true);
    query.setSql(m_connection->GetCodeTablesSQL());
    ado::Recordset &rs = query.open();
    for (rs.first(); !rs.eof(); rs.next()) {
        auto table = std::make_unique<TQorCodeTableObject>();
        // A row whose definition yields no name is reported and skipped, so every stored code
        // table has a name.
        table->LoadDefinition(m_connection->GetADOConnection(), rs);
        if (table->Name.isEmpty()) {
            ShowInfoBox(QStringLiteral("初始化代码表[") + table->Name + QStringLiteral("]失败。"));
            continue;
        }
        // The name is copied first because the order in which the AddObject arguments are
        // evaluated is unspecified, and the move could otherwise come before the read.
        const QString name = table->Name;
        AddObject(name, std::move(table));
    }
    query.close();
    // Sorted once after all rows. The sort is stable, so repeated names keep row order and Find
    // returns the earliest.
    sort();
}

void TQorCodeTableList::Release()
{
    clear();
    // Deferred deletions that are already posted are delivered now rather than at the next event
    // loop pass. This is skipped when no application object exists.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TQORZhiBiaoList::Load()
{
    QorQuery &query = m_connection->GetWriteQuery(true);
    query.setSql(m_connection->GetIndicatorsSQL());
    ado::Recordset &rs = query.open();
    // Each column is looked up before the first row, so a missing column stops the load before any
    // indicator is built.
    for (const char *column : {"objname", "objjc", "ftype", "flen", "fdec", "fdefault", "fcheck",
                               "Objexplain", "fcode", "clen"})
        rs.fieldByName(QString::fromLatin1(column));   // raises when missing
    for (rs.first(); !rs.eof(); rs.next()) {
        auto indicator = std::make_unique<TQorZhiBiao>();
        indicator->Name = rs.value(QStringLiteral("objname")).toString();
        indicator->ShortName = rs.value(QStringLiteral("objjc")).toString();
        indicator->TypeCode = TQorZhiBiao::TypeCodeOf(rs.value(QStringLiteral("ftype")).toString());
        indicator->Length = intValue(rs, QStringLiteral("flen"));
        // A type-2 indicator with no stored length takes the sum of its code structure, so clen
        // "02.02.03" gives 7. A malformed clen raises out of Load.
        if (indicator->Length == 0 && indicator->TypeCode == 2)
            indicator->Length = SumCodeStructure(rs.value(QStringLiteral("clen")).toString());
        indicator->Decimals = intValue(rs, QStringLiteral("fdec"));
        indicator->Default = rs.value(QStringLiteral("fdefault")).toString();
        indicator->Check = rs.value(QStringLiteral("fcheck")).toString();
        indicator->Explanation = rs.value(QStringLiteral("Objexplain")).toString();
        // Linked by the fcode name. An unknown name, or a missing code-table list, leaves
        // CodeTable null.
        if (indicator->TypeCode == 2 && m_codeTables)
            indicator->CodeTable = m_codeTables->Find(rs.value(QStringLiteral("fcode")).toString());
        const QString name = indicator->Name;
        AddObject(name, std::move(indicator));
    }
    query.close();
    sort();
}

TQORTable *TQORTableList::Find(const QString &Name)
{
    // indexOf is a linear, case-insensitive scan, so "orders" finds "ORDERS".
    const int i = indexOf(Name);
    if (i >= 0)
        return object(i);
    // While OnDemand is set (until Open in qorBegin mode clears it), an unknown name queries the
    // server. A name the server lacks yields no rows, so the result is null.
    return OnDemand ? LoadTableByName(Name) : nullptr;
}

TQORTable *TQORTableList::LoadTableByName(const QString &Name)
{
    // The statement selects only this table's rows. LoadTables adds the table, sorts the list and
    // returns it.
    return LoadTables(m_connection->GetTablesSQLByName(Name, kStructureTable));
}

TQORTable *TQORTableList::LoadTables(const QString &SQL, std::vector<TQORTable *> *Into)
{
    if (Into)
        Into->clear();
    // A separate query is needed because LoadFields, called inside the row loop, reuses the
    // connection's write query. Sharing one query would replace the rows being iterated.
    std::unique_ptr<QorQuery> query = m_connection->NewQuery(true);
    query->setSql(SQL);
    ado::Recordset &rs = query->open();
    for (const char *column : {"COBJID", "VOBJID", "USERRIGHT", "CTABLENAME", "CTABLEJC", "PTABLENAME",
                               "PTABLEJC", "PTABLEID", "forder"})
        rs.fieldByName(QString::fromLatin1(column));
    TQORTable *last = nullptr;
    for (rs.first(); !rs.eof(); rs.next()) {
        const QString name = trimmedText(rs, QStringLiteral("CTABLENAME"));
        TQORTable *table = nullptr;
        // A name already listed reuses its object, and that row's other values are ignored.
        // Repeated rows therefore never duplicate a table or reload its fields.
        if (const int i = indexOf(name); i >= 0) {
            table = object(i);
        } else {
            auto created = std::make_unique<TQORTable>();
            // Both point at the owning physical structure and are not owned.
            created->Owner = m_physical;
            created->PhysicalStructure = m_physical;
            created->ID = intValue(rs, QStringLiteral("COBJID"));
            created->LogicalID = intValue(rs, QStringLiteral("VOBJID"));
            created->ParentID = intValue(rs, QStringLiteral("PTABLEID"));
            created->ParentTableName = rs.value(QStringLiteral("PTABLENAME")).toString();
            created->ParentTableCaption = rs.value(QStringLiteral("PTABLEJC")).toString();
            created->TableName = rs.value(QStringLiteral("CTABLENAME")).toString();
            created->TableCaption = rs.value(QStringLiteral("CTABLEJC")).toString();
            created->setRights(intValue(rs, QStringLiteral("USERRIGHT")));
            created->Order = intValue(rs, QStringLiteral("forder"));
            // Fields load before the table is added. If LoadFields raises, this table is freed and
            // is not added.
            LoadFields(*created);
            table = AddObject(name, std::move(created));
        }
        // Into receives the table of every row, reused ones included, in row order.
        if (Into)
            Into->push_back(table);
        last = table;
    }
    // Sorting moves the unique_ptrs, not the objects, so the raw pointers returned and pushed stay
    // valid.
    sort();   // the table list is kept in name order
    return last;
}

void TQORTableList::LoadFields(TQORTable &Table)
{
    const QString tableName = Table.TableName.trimmed();
    const QString sql = m_connection->GetTableFieldsSQL(tableName, kStructureTable);
    QorQuery &query = m_connection->GetWriteQuery(true);
    query.setSql(sql);
    ado::Recordset &rs = query.open();
    for (rs.first(); !rs.eof(); rs.next()) {
        auto field = std::make_unique<TQORField>();
        // This is the list's LogicalStructure at load time. It is null for tables loaded before
        // SetLogicalStructure, such as all tables loaded by Open in qorBegin mode.
        field->Owner = LogicalStructure;
        field->PhysicalStructure = m_physical;
        field->ID = intValue(rs, QStringLiteral("objid"));
        field->TableName = trimmedText(rs, QStringLiteral("tablename"));
        field->FieldName = trimmedText(rs, QStringLiteral("fieldname"));
        field->Order = intValue(rs, QStringLiteral("forder"));
        field->FieldOrder = intValue(rs, QStringLiteral("CForder"));
        field->Rights = TQORField::RightsOf(intValue(rs, QStringLiteral("USERRIGHT")));
        field->KeyKind = TQORField::KeyKindOf(rs.value(QStringLiteral("fkey")).toString());
        // Each field must match a registered indicator by name, ignoring case. A field with none,
        // or a missing indicator list, raises and abandons the table.
        field->Indicator = m_indicators ? m_indicators->Find(field->FieldName) : nullptr;
        if (!field->Indicator)
            throw ado::Error(QStringLiteral("表[%1]的字段[%2]不是已登记的指标。")
                                 .arg(tableName, field->FieldName));
        const QString name = field->FieldName;
        // Fields keep the query's row order; this list is never sorted.
        Table.Fields.AddObject(name, std::move(field));
    }
    query.close();
}

// ---------------------------------------------------------------- structures

TQORPhysicalStructure::TQORPhysicalStructure(TQorConnection *Connection, TQORZhiBiaoList *Indicators)
    : m_tables(Connection, this, Indicators)
    , m_connection(Connection)
{
}

bool TQORPhysicalStructure::Open(TQorCreateMode Mode, const QString &StructureTable)
{
    // An empty dictionary version gives false with LastError left empty. LoadPhysicalStructure
    // treats that as a silent failure.
    if (m_connection->GetDictionaryVersion().isEmpty())
        return false;
    m_structureTable = StructureTable.isEmpty() ? kStructureTable : StructureTable;
    m_userName = m_connection->GetUserName();
    bool result = true;
    // qorBegin loads every table now and turns off on-demand loading. qorNeed starts with an empty
    // list, so Find fills it table by table, and the result stays true.
    if (Mode == qorBegin) {
        result = LoadAllTables();
        m_tables.OnDemand = false;
        Rebuild = false;
    }
    // Filled in both modes by a second run of the same table-list statement, appending to the
    // existing lines.
    FillSimpleTableList();
    return result;
}

bool TQORPhysicalStructure::LoadAllTables()
{
    // Emptied first so a reload starts clean. Errors are caught into LastError rather than raised,
    // so Open can return false.
    m_tables.clear();
    m_lastError.clear();
    try {
        m_tables.LoadTables(m_connection->GetTablesSQL(m_structureTable));
        return true;
    } catch (const std::exception &e) {
        m_lastError = QorErrorText(e);
        return false;
    }
}

void TQORPhysicalStructure::FillSimpleTableList()
{
    std::unique_ptr<QorQuery> query = m_connection->NewQuery(true);
    query->setSql(m_connection->GetTablesSQL(m_structureTable));
    ado::Recordset &rs = query->open();
    for (rs.first(); !rs.eof(); rs.next())
        m_simpleTables << trimmedText(rs, QStringLiteral("CTABLENAME")) + QLatin1Char('=')
                              + trimmedText(rs, QStringLiteral("CTABLEJC"));
}

void TQORLogicalStructure::Load(TQorConnection *Connection, TQORPhysicalStructure *PhysicalStructure)
{
    m_connection = Connection;
    m_physical = PhysicalStructure;
    m_fields.clear();
    m_labels.clear();
    // Both statements run in turn on one shared query. The fields are fully read before the second
    // setSql replaces the rows.
    QorQuery &query = Connection->GetWriteQuery(true);
    query.setSql(Connection->GetLogicalFieldsSQL());
    ado::Recordset &fields = query.open();
    for (fields.first(); !fields.eof(); fields.next()) {
        auto field = std::make_unique<TQORFieldLogical>();
        field->Owner = this;
        field->PhysicalStructure = PhysicalStructure;
        field->ParentID = intValue(fields, QStringLiteral("ParentID"));
        field->Order = intValue(fields, QStringLiteral("Forder"));
        field->EditorKind = intValue(fields, QStringLiteral("FieldEditor"));
        field->ID = intValue(fields, QStringLiteral("Objid"));
        field->DisplayLabel = fields.value(QStringLiteral("DisplayLabel")).toString();
        field->FieldName = fields.value(QStringLiteral("FieldName")).toString();
        const QString name = field->FieldName;
        m_fields.AddObject(name, std::move(field));
    }
    m_fields.sort();

    query.setSql(Connection->GetLogicalTablesSQL());
    ado::Recordset &labels = query.open();
    for (labels.first(); !labels.eof(); labels.next()) {
        auto label = std::make_unique<TQorLogicalLabel>();
        label->Owner = this;
        label->PhysicalStructure = PhysicalStructure;
        const QVariant name = labels.value(QStringLiteral("TableName"));
        const QVariant caption = labels.value(QStringLiteral("TableJc"));
        label->TableName = name.toString();
        label->TableCaption = caption.toString();
        label->ID = intValue(labels, QStringLiteral("Objid"));
        label->ParentID = intValue(labels, QStringLiteral("Parentid"));
        label->Order = intValue(labels, QStringLiteral("Forder"));
        // A null column counts as absent, while an empty string counts as present.
        const bool hasName = name.isValid() && !name.isNull();
        const bool hasCaption = caption.isValid() && !caption.isNull();
        // Name and caption give 1, a caption alone gives 3, and neither gives 0. A kind-0 label
        // raises an information box but is still stored.
        label->LabelKind = hasName && hasCaption ? 1 : hasName ? 2 : hasCaption ? 3 : 0;
        if (label->LabelKind == 0)
            ShowInfoBox(QStringLiteral("发现了未知对象，可能功能表qorst_fieldvcong1数据有异常。（OBJID=%1）")
                            .arg(label->ID));
        // Kind 1 is keyed by table name. Other kinds are keyed by their ID as text, for example
        // "17".
        const QString key = label->LabelKind == 1 ? label->TableName : QString::number(label->ID);
        m_labels.AddObject(key, std::move(label));
    }
    m_labels.sort();
    query.close();
}

// ---------------------------------------------------------------- database

TQorDatabase::TQorDatabase() = default;

TQorDatabase::~TQorDatabase()
{
    // Exceptions are swallowed so the singleton's destructor at program exit never throws.
    try {
        Disconnect();
    } catch (...) {
    }
}

TQorConnection *TQorDatabase::GetConnection()
{
    // Every loader and GetPhysicalStructure call this, so a missing connection shows one box and
    // makes each of them return false or null.
    if (!m_connection)
        ShowInfoBox(QStringLiteral("尚未进行连接对象的初始化工作，无法使用连接对象。\r\n"));
    return m_connection.get();
}

bool TQorDatabase::Connect(ado::Connection &ADOConnection, const QString &Server,
                           const QString &Database, const QString &User)
{
    ui::WaitCursor wait;
    const QString message = QStringLiteral("初始化数据库连接对象时出现异常。信息如下：\r\n%s");
    // The old connection is freed first, so a failed Connect leaves IsConnected false.
    m_connection.reset();
    try {
        m_connection = CreateQorConnection(ADOConnection);
    } catch (const std::exception &e) {
        // The wait cursor is released before the box is shown.
        wait.release();
        showInfoFmt(message, QorErrorText(e));
        return false;
    }
    if (!m_connection) {
        wait.release();
        showInfoFmt(message, QStringLiteral("创建返回值为空。"));
        return false;
    }
    // Stored only on success; Reconnect reuses them.
    ServerName = Server;
    DatabaseName = Database;
    UserName = User;
    return true;
}

// The pattern of the four loaders: the level below first when it is
// missing, then the level itself; an error shows the level's message and
// leaves the level missing.  The result is true only when this level and
// the levels below it loaded.
template<class Build>
bool TQorDatabase::loadLevel(bool (TQorDatabase::*below)(), bool belowLoaded, const char *message,
                             Build build)
{
    TQorConnection *connection = GetConnection();
    if (!connection)
        return false;
    ui::WaitCursor wait;
    bool belowOk = true;
    // The level below is loaded only when missing, and its failure does not stop this level from
    // building. For example, if LoadCodeTables fails, indicators are still built without code
    // tables but LoadIndicators returns false.
    if (below && !belowLoaded)
        belowOk = (this->*below)();
    try {
        // build runs before belowOk is read. An exception shows the level's message with "%s"
        // replaced by the error text.
        return build(*connection) && belowOk;
    } catch (const std::exception &e) {
        wait.release();
        showInfoFmt(QString::fromUtf8(message), QorErrorText(e));
        return false;
    }
}

bool TQorDatabase::LoadCodeTables()
{
    return loadLevel(nullptr, true, "初始化代码体系时出现异常。信息如下：\r\n%s", [this](TQorConnection &c) {
        // Released before reset so that pending deferred deletions run while the list still
        // exists.
        if (m_codeTables) {
            m_codeTables->Release();
            m_codeTables.reset();
        }
        auto list = std::make_unique<TQorCodeTableList>(&c);
        list->Load();
        // Stored only after Load returns, so an exception leaves this level missing.
        m_codeTables = std::move(list);
        return true;
    });
}

bool TQorDatabase::LoadIndicators()
{
    return loadLevel(&TQorDatabase::LoadCodeTables, m_codeTables != nullptr,
                     "初始化指标体系时出现异常。信息如下：\r\n%s", [this](TQorConnection &c) {
                         m_indicators.reset();
                         auto list = std::make_unique<TQORZhiBiaoList>(&c, m_codeTables.get());
                         list->Load();
                         m_indicators = std::move(list);
                         return true;
                     });
}

bool TQorDatabase::LoadPhysicalStructure()
{
    // Reloading this level always rebuilds it, even when it was already loaded.
    return loadLevel(&TQorDatabase::LoadIndicators, m_indicators != nullptr,
                     "初始化数据库物理结构时出现异常。信息如下：\r\n%s", [this](TQorConnection &c) {
                         // The logical level is freed before the physical one.
                         m_logical.reset();   // its fields point into the old structure
                         m_physical.reset();
                         auto physical = std::make_unique<TQORPhysicalStructure>(&c, m_indicators.get());
                         const bool opened = physical->Open(TableCreateMode, kStructureTable);
                         // A failure with an error text becomes an exception so loadLevel can show
                         // it. A failure without one (empty dictionary version) only returns
                         // false.
                         if (!opened && !physical->LastError().isEmpty())
                             throw ado::Error(physical->LastError());
                         // Stored even when Open returned false without an error.
                         m_physical = std::move(physical);
                         return opened;
                     });
}

bool TQorDatabase::LoadLogicalStructure()
{
    return loadLevel(&TQorDatabase::LoadPhysicalStructure, m_physical != nullptr,
                     "初始化数据库逻辑结构时出现异常。信息如下：\r\n%s", [this](TQorConnection &c) {
                         m_logical.reset();
                         auto logical = std::make_unique<TQORLogicalStructure>();
                         logical->Load(&c, m_physical.get());
                         // Linked back so fields of tables loaded on demand from now on get this
                         // structure as their Owner.
                         if (m_physical)
                             m_physical->SetLogicalStructure(logical.get());
                         m_logical = std::move(logical);
                         return true;
                     });
}

TQORPhysicalStructure *TQorDatabase::GetPhysicalStructure()
{
    if (!GetConnection())
        return nullptr;
    // The first call loads this level, plus any missing ones below it, and returns null if that
    // fails.
    if (!m_physical && !LoadPhysicalStructure())
        return nullptr;
    return m_physical.get();
}

int TQorDatabase::LoadedLevel() const
{
    // Reports the highest level present. For example, with the physical structure loaded but not
    // the logical one, it gives 3.
    return m_logical ? 4 : m_physical ? 3 : m_indicators ? 2 : m_codeTables ? 1 : 0;
}

bool TQorDatabase::Reconnect(ado::Connection &ADOConnection)
{
    // Read before Disconnect drops every level.
    const int level = LoadedLevel();
    Disconnect();
    const bool connected = Connect(ADOConnection, ServerName, DatabaseName, UserName);
    // Reloading the top level reloads the missing lower levels through loadLevel. If Connect
    // failed, each loader fails at GetConnection with a box.
    switch (level) {
    case 4: return LoadLogicalStructure();
    case 3: return LoadPhysicalStructure();
    case 2: return LoadIndicators();
    case 1: return LoadCodeTables();
    default: return connected;
    }
}

void TQorDatabase::Disconnect()
{
    ui::WaitCursor wait;
    // The physical structure's link to the logical one is cleared first, then levels are freed
    // from top to bottom, and the connection is freed last.
    if (m_physical)
        m_physical->SetLogicalStructure(nullptr);
    m_logical.reset();
    m_physical.reset();
    m_indicators.reset();
    if (m_codeTables) {
        m_codeTables->Release();
        m_codeTables.reset();
    }
    m_connection.reset();
}

TQorDatabase &QorDatabase()
{
    // A function-local static, created on the first call and destroyed at exit.
    static TQorDatabase database;
    return database;
}

bool IsDatabaseConnected()
{
    return QorDatabase().IsConnected();
}

bool ConnectDatabase(ado::Connection &ADOConnection, const QString &ServerName,
                     const QString &DatabaseName, const QString &UserName)
{
    return QorDatabase().Connect(ADOConnection, ServerName, DatabaseName, UserName);
}

TQorConnection *GetDatabaseConnection()
{
    return QorDatabase().GetConnection();
}

// ---------------------------------------------------------------- facade

bool TQORTableStructure::Open(ado::Connection &ADOConnection, const QString &ServerName,
                              const QString &DatabaseName, const QString &UserName,
                              const QString &)
{
    // m_listBuilt is reset so the next TableList call rebuilds the list.
    m_connection = &ADOConnection;
    m_listBuilt = false;
    TQorDatabase &database = QorDatabase();
    // Connects only when not yet connected. An existing connection is kept even if a different
    // ADOConnection is passed.
    if (!database.IsConnected() && !ConnectDatabase(ADOConnection, ServerName, DatabaseName, UserName))
        return false;
    TQorConnection *connection = database.GetConnection();
    QString version;
    try {
        version = connection->GetDictionaryVersion();
    } catch (const std::exception &e) {
        showInfoFmt(QStringLiteral("初始化数据库物理结构时出现异常。信息如下：\r\n%s"), QorErrorText(e));
        return false;
    }
    // An empty version gives false without a message.
    if (version.isEmpty())
        return false;
    m_userName = connection->GetUserName();
    // Loads all four levels, reloading the logical structure even when it is already present.
    return database.LoadLogicalStructure();
}

const std::vector<std::pair<QString, TQORTable *>> &TQORTableStructure::TableList()
{
    // Cached only in qorBegin mode. Otherwise it is rebuilt on every call, because on-demand
    // loading may have added tables.
    if (m_listBuilt && QorDatabase().TableCreateMode == qorBegin)
        return m_tableList;
    m_listBuilt = true;
    m_tableList.clear();
    // PhysicalStructure() never loads, so with no physical level the list is empty.
    if (TQORPhysicalStructure *physical = QorDatabase().PhysicalStructure()) {
        TQORTableList &tables = physical->TableList();
        for (int i = 0; i < tables.count(); ++i)
            m_tableList.emplace_back(tables.name(i), tables.object(i));
    }
    return m_tableList;
}

QStringList TQORTableStructure::SimpleTableList() const
{
    if (TQORPhysicalStructure *physical = QorDatabase().PhysicalStructure())
        return physical->SimpleTableList();
    return {};
}

bool TQORTableStructure::HasTable(const QString &TableName) const
{
    const QStringList lines = SimpleTableList();
    for (const QString &line : lines)
        if (line.section(QLatin1Char('='), 0, 0).compare(TableName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TQORTableStructure &QorTableStructure()
{
    // A separate static from QorDatabase's, created on first use.
    static TQORTableStructure structure;
    return structure;
}

} // namespace dblib
