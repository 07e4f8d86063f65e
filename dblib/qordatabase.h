#pragma once

// The in-memory model of a server's data dictionary (code tables,
// indicators, physical and logical table structure) behind one singleton,
// QorDatabase, and the facade QorTableStructure.  Each level is loaded on
// first need; loading a level first loads the levels below it.  Names are
// compared without regard to case.

#include "dblib/qorconnect.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace ado { class Connection; }

namespace dblib {

class TQorCodeTableObject;
class TQORLogicalStructure;
class TQORPhysicalStructure;

// A list of names, each with one owned object; names compared without
// regard to case, repeated names allowed.
template<class T>
class TQorList
{
public:
    virtual ~TQorList() { clear(); }

    int count() const { return int(m_items.size()); }
    const QString &name(int i) const { return m_items[size_t(i)].first; }
    T *object(int i) const { return m_items[size_t(i)].second.get(); }
    int indexOf(const QString &name) const
    {
        for (int i = 0; i < count(); ++i)
            if (m_items[size_t(i)].first.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // The object of the name, or none.
    virtual T *Find(const QString &Name) { const int i = indexOf(Name); return i < 0 ? nullptr : object(i); }
    virtual T *AddObject(const QString &Name, std::unique_ptr<T> Object)
    {
        T *raw = Object.get();
        m_items.emplace_back(Name, std::move(Object));
        return raw;
    }
    // Sorts by name without regard to case (stable).
    void sort()
    {
        std::stable_sort(m_items.begin(), m_items.end(), [](const auto &a, const auto &b) {
            return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
        });
    }
    // Frees the objects from the last to the first.
    void clear()
    {
        while (!m_items.empty())
            m_items.pop_back();
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<T>>> m_items;
};

// One indicator (a row of QORST_FIELDS).
struct TQorZhiBiao
{
    QString Name;          // objname
    QString ShortName;     // objjc
    quint8 TypeCode = 1;   // 2: coded (values from CodeTable)
    TQorCodeTableObject *CodeTable = nullptr;   // not owned
    int Length = 0;
    int Decimals = 0;
    QString Default;
    QString Check;
    QString Explanation;

    // The type code of an ftype text (its first letter).
    static quint8 TypeCodeOf(const QString &ftype);
};

// The sum of a code structure's two-digit group lengths ("02.02.03" is 7);
// raises ado::Error for a group that is not a number.
int SumCodeStructure(const QString &Text);

// Common fields of the dictionary items.
struct TqorLogObject
{
    virtual ~TqorLogObject() = default;
    int ID = 0;
    int ParentID = 0;
    int Order = 0;
    const void *Owner = nullptr;
    TQORPhysicalStructure *PhysicalStructure = nullptr;
};

struct TQORField : TqorLogObject
{
    int FieldOrder = 0;        // CForder
    QString TableName;
    QString FieldName;
    quint8 KeyKind = 0;        // 1 primary key, 2 key inherited from the parent, 3 "Y"
    TQorZhiBiao *Indicator = nullptr;   // not owned
    quint8 Rights = 0;

    static quint8 KeyKindOf(const QString &fkey);
    static quint8 RightsOf(int userRight);
};

using TQORFieldList = TQorList<TQORField>;

struct TQORTable : TqorLogObject
{
    // The two right flags: USERRIGHT 1 gives the second, 2 the first, 3 both.
    bool RightFirst = false;
    bool RightSecond = false;
    TQORFieldList Fields;
    int LogicalID = 0;         // VOBJID
    QString ParentTableName;
    QString ParentTableCaption;
    QString TableName;
    QString TableCaption;

    void setRights(int userRight);
};

struct TqorLogField : TqorLogObject
{
    int EditorKind = 0;
    QString FieldName;
    QString DisplayLabel;
};
struct TQORFieldLogical : TqorLogField {};

struct TQorLogicalLabel : TqorLogObject
{
    quint8 LabelKind = 0;   // 1 name and caption, 2 name only, 3 caption only, 0 neither
    QString TableName;
    QString TableCaption;
};

// The code tables of the dictionary.
class TQorCodeTableList : public TQorList<TQorCodeTableObject>
{
public:
    explicit TQorCodeTableList(TQorConnection *Connection) : m_connection(Connection) {}
    void Load();
    // Frees every code table and lets pending window messages run.
    void Release();

private:
    TQorConnection *m_connection;
};

class TQORZhiBiaoList : public TQorList<TQorZhiBiao>
{
public:
    TQORZhiBiaoList(TQorConnection *Connection, TQorCodeTableList *CodeTables)
        : m_connection(Connection), m_codeTables(CodeTables) {}
    void Load();

private:
    TQorConnection *m_connection;
    TQorCodeTableList *m_codeTables;
};

class TQORTableList : public TQorList<TQORTable>
{
public:
    TQORTableList(TQorConnection *Connection, TQORPhysicalStructure *PhysicalStructure,
                  TQORZhiBiaoList *Indicators)
        : m_connection(Connection), m_physical(PhysicalStructure), m_indicators(Indicators) {}

    // A table not yet in the list is loaded from the server while OnDemand.
    TQORTable *Find(const QString &Name) override;
    TQORTable *LoadTableByName(const QString &Name);
    // Loads the tables of a table-list statement; Into (when given) is
    // emptied and receives them.  The table of the last row, or none.
    TQORTable *LoadTables(const QString &SQL, std::vector<TQORTable *> *Into = nullptr);
    void LoadFields(TQORTable &Table);

    bool OnDemand = true;
    TQORLogicalStructure *LogicalStructure = nullptr;

private:
    TQorConnection *m_connection;
    TQORPhysicalStructure *m_physical;
    TQORZhiBiaoList *m_indicators;
};

enum TQorCreateMode { qorNeed, qorBegin };

class TQORPhysicalStructure
{
public:
    TQORPhysicalStructure(TQorConnection *Connection, TQORZhiBiaoList *Indicators);

    bool Open(TQorCreateMode Mode, const QString &StructureTable);
    bool LoadAllTables();
    void FillSimpleTableList();
    void SetLogicalStructure(TQORLogicalStructure *Logical) { m_tables.LogicalStructure = Logical; }

    TQORTableList &TableList() { return m_tables; }
    const QStringList &SimpleTableList() const { return m_simpleTables; }
    QString StructureTable() const { return m_structureTable; }
    QString UserName() const { return m_userName; }
    // The error of the last LoadAllTables that failed.
    QString LastError() const { return m_lastError; }
    bool Rebuild = true;

private:
    QString m_lastError;
    QString m_structureTable = QStringLiteral("QORST_FIELDCONT1");
    QStringList m_simpleTables;
    TQORTableList m_tables;
    QString m_userName;
    TQorConnection *m_connection;
};

class TQORLogicalStructure
{
public:
    void Load(TQorConnection *Connection, TQORPhysicalStructure *PhysicalStructure);

    TQorList<TQORFieldLogical> &Fields() { return m_fields; }
    TQorList<TQorLogicalLabel> &Labels() { return m_labels; }

private:
    TQorList<TQORFieldLogical> m_fields;
    TQorList<TQorLogicalLabel> m_labels;
    TQorConnection *m_connection = nullptr;
    TQORPhysicalStructure *m_physical = nullptr;
};

class TQorDatabase
{
public:
    TQorDatabase();
    ~TQorDatabase();
    TQorDatabase(const TQorDatabase &) = delete;
    TQorDatabase &operator=(const TQorDatabase &) = delete;

    static QString Version() { return QStringLiteral("2005.0.0.1"); }
    TQorCreateMode TableCreateMode = qorNeed;

    bool IsConnected() const { return m_connection != nullptr; }
    // The connection object; without one an information box and none.
    TQorConnection *GetConnection();
    bool Connect(ado::Connection &ADOConnection, const QString &ServerName,
                 const QString &DatabaseName, const QString &UserName);
    bool LoadCodeTables();
    bool LoadIndicators();
    bool LoadPhysicalStructure();
    bool LoadLogicalStructure();
    TQORPhysicalStructure *GetPhysicalStructure();
    // Connects again over another connection and loads the same levels.
    bool Reconnect(ado::Connection &ADOConnection);
    void Disconnect();

    TQorCodeTableList *CodeTables() const { return m_codeTables.get(); }
    TQORZhiBiaoList *Indicators() const { return m_indicators.get(); }
    TQORLogicalStructure *LogicalStructure() const { return m_logical.get(); }
    TQORPhysicalStructure *PhysicalStructure() const { return m_physical.get(); }
    // The highest level loaded: 4 logical ... 1 code tables, 0 none.
    int LoadedLevel() const;

    QString ServerName;
    QString DatabaseName;
    QString UserName;

private:
    template<class Build>
    bool loadLevel(bool (TQorDatabase::*below)(), bool belowLoaded, const char *message, Build build);

    std::unique_ptr<TQorConnection> m_connection;
    std::unique_ptr<TQorCodeTableList> m_codeTables;
    std::unique_ptr<TQORZhiBiaoList> m_indicators;
    std::unique_ptr<TQORPhysicalStructure> m_physical;
    std::unique_ptr<TQORLogicalStructure> m_logical;
};

// The process's dictionary singleton.
TQorDatabase &QorDatabase();
bool IsDatabaseConnected();
bool ConnectDatabase(ado::Connection &ADOConnection, const QString &ServerName,
                     const QString &DatabaseName, const QString &UserName);
TQorConnection *GetDatabaseConnection();

// The table lists of the dictionary for the rest of the program.
class TQORTableStructure
{
public:
    bool Open(ado::Connection &ADOConnection, const QString &ServerName, const QString &DatabaseName,
              const QString &UserName, const QString &StructureTable);
    // The physical structure's tables with their objects; rebuilt on every
    // read unless the create mode is qorBegin.
    const std::vector<std::pair<QString, TQORTable *>> &TableList();
    // One line per table: name "=" caption.
    QStringList SimpleTableList() const;
    bool HasTable(const QString &TableName) const;

    ado::Connection *ADOConnection() const { return m_connection; }
    QString UserName() const { return m_userName; }

private:
    bool m_listBuilt = false;
    std::vector<std::pair<QString, TQORTable *>> m_tableList;
    ado::Connection *m_connection = nullptr;
    QString m_userName;
};

TQORTableStructure &QorTableStructure();

// Information box with the caption "信息".
void ShowInfoBox(const QString &Text);

} // namespace dblib
