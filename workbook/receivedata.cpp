// Receiving a submission: unpacking it into temporary tables, previewing it
// and merging it under the selected unit.

#include "workbook/receivedata.h"

#include "workbook/changeunitform.h"
#include "workbook/paramsheet.h"
#include "workbook/reportset.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "dblib/copydataset.h"
#include "ui/formwait.h"
#include "dblib/qorconnect.h"
#include "sheet/sheetbase.h"
#include "text/paths.h"
#include "ui/application.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace workbook {

const QString kUnitListSchema = QStringLiteral("unitlist");

namespace {

const QString kHint = QStringLiteral("提示");
const QString kInfo = QStringLiteral("信息");

QString fieldText(ado::Recordset &rs, const QString &name)
{
    const int index = rs.fieldIndex(name);
    return index < 0 ? QString() : rs.value(index).toString();
}

QString idList(const QSet<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}

bool ask(const QString &text)
{
    return ui::prompter().message(text, kHint, ui::Icon::Information, ui::Button::Yes | ui::Button::No)
           == ui::Button::Yes;
}

// Upper-case names of the set database's user tables, read once per merge.
const QSet<QString> &setTables(ReceiveSession &s)
{
    if (s.tables.isEmpty())
        for (const QString &t : s.connection->tables())
            s.tables.insert(t.toUpper());
    return s.tables;
}

bool hasTable(ReceiveSession &s, const QString &name)
{
    return setTables(s).contains(name.toUpper());
}

// Upper-case column names of a table of the set database.
const QStringList &tableColumns(ReceiveSession &s, const QString &table)
{
    const QString key = table.toUpper();
    auto it = s.columnCache.find(key);
    if (it == s.columnCache.end()) {
        QStringList names;
        for (const ado::FieldDef &f : s.connection->columns(table))
            names << f.name.toUpper();
        it = s.columnCache.insert(key, names);
    }
    return *it;
}

// The value columns carried over from temp + table into table.
QStringList valueColumns(ReceiveSession &s, const QString &table, int count)
{
    const QStringList &target = tableColumns(s, table);
    const QStringList &source = tableColumns(s, QStringLiteral("temp") + table);
    QStringList columns;
    if (count < 0) {
        for (const QString &c : target)
            if (IsNumberedValueColumn(c) && source.contains(c))
                columns << c;
        return columns;
    }
    for (int c = 1; c <= count; ++c) {
        const QString name = ValueColumnName(c).toUpper();
        if (target.contains(name) && source.contains(name))
            columns << name;
    }
    return columns;
}

int newUnitId(ReceiveSession &s)
{
    const int inList = s.connection
                           ->queryValue(QStringLiteral("SELECT MAX(OBJID) AS MaxID FROM %1.A01").arg(s.unitList))
                           .toInt();
    const int inSet = s.connection->queryValue(QStringLiteral("SELECT MAX(OBJID) AS MaxID FROM main.A01")).toInt();
    return std::max(inList, inSet) + 1;
}

// A unit and all its descendants in one database's A01 (a cycle is followed once).
QSet<int> unitSubtree(ado::Connection &db, const QString &schema, int objid)
{
    QSet<int> ids{objid};
    QList<int> queue{objid};
    while (!queue.isEmpty()) {
        const int id = queue.takeFirst();
        ado::Recordset rs = db.query(QStringLiteral("select objid from %1.A01 where parentid = ? and objid <> ?").arg(schema),
                                     {id, id});
        for (rs.first(); !rs.eof(); rs.next()) {
            const int child = rs.value(0).toInt();
            if (!ids.contains(child)) {
                ids.insert(child);
                queue.append(child);
            }
        }
    }
    return ids;
}

// Indexes that keep the per-unit statements of a merge from scanning whole
// tables; made inside the merge's transaction, the first time one unit's
// rows are deleted or moved on their own, and dropped before it commits.
// Rows moved together need none.
void ensureMergeIndexes(ReceiveSession &s)
{
    if (!s.makeIndexes || s.indexesMade)
        return;
    s.indexesMade = true;
    QStringList targets{QStringLiteral("A02"), QStringLiteral("A04"), QStringLiteral("NOTETB")};
    for (auto it = s.sheetColumns.cbegin(); it != s.sheetColumns.cend(); ++it)
        targets << DataTableName(it.key());
    for (const QString &table : targets) {
        if (!s.connection->tableExists(table))
            continue;
        const QString index = QStringLiteral("exchange_merge_") + table;
        s.connection->execute(QStringLiteral("CREATE INDEX %1 ON %2(statunit)").arg(index, table));
        s.mergeIndexes << index;
    }
}

// Removes a unit with its descendants from A01 of both databases, and every
// row of the descendants from the set's data tables, notes, allowances and
// plans: they no longer exist, and their ids may be given out again.
void removeUnitTree(ReceiveSession &s, int objid)
{
    ensureMergeIndexes(s);
    ado::Connection &db = *s.connection;
    const QSet<int> inList = unitSubtree(db, s.unitList, objid);
    const QSet<int> inSet = unitSubtree(db, QStringLiteral("main"), objid);
    db.execute(QStringLiteral("delete from %1.A01 where objid in (%2)").arg(s.unitList, idList(inList)));
    db.execute(QStringLiteral("delete from main.A01 where objid in (%1)").arg(idList(inSet)));
    QSet<int> gone = inList | inSet;
    gone.remove(objid);
    if (gone.isEmpty())
        return;
    static const QRegularExpression dataTable(QStringLiteral("^T\\d{3,}$"));
    for (const QString &table : setTables(s)) {
        if (dataTable.match(table).hasMatch() || table == QStringLiteral("NOTETB") || table == QStringLiteral("A02")
            || table == QStringLiteral("A04"))
            db.execute(QStringLiteral("DELETE FROM main.%1 WHERE statunit in (%2)").arg(ado::quoteIdentifier(table), idList(gone)));
    }
}

bool changeReceivedUnit(ReceiveSession &s, int receivedId, const QString &code, const QString &name,
                        bool codeEditable)
{
    TChangeUnitForm form(*s.connection, receivedId, code, name, codeEditable, s.window);
    if (form.exec() != QDialog::Accepted)
        return false;
    if (!form.changedName().isEmpty())
        s.receivedUnitName = form.changedName();
    return true;
}


// The records of rs, in order, as runs of one unit each (row ids counted
// from 1, as a new table gives them); none when a unit is not a whole
// number or the units come too scattered for runs to pay.
std::optional<QList<ReceivedUnitRun>> unitRuns(ado::Recordset &rs, int unitField)
{
    QList<ReceivedUnitRun> runs;
    qint64 row = 0;
    for (rs.first(); !rs.eof(); rs.next()) {
        const QVariant v = rs.value(unitField);
        if (v.isNull() || (v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong))
            return std::nullopt;
        const qint64 unit = v.toLongLong();
        ++row;
        if (!runs.isEmpty() && runs.last().unit == unit)
            runs.last().last = row;
        else
            runs.append({unit, row, row});
    }
    if (runs.size() * 8 > row)
        return std::nullopt;
    return runs;
}

// A received data table's file: "T" and its sheet number.
const QRegularExpression &dataFileName()
{
    static const QRegularExpression name(QStringLiteral("^[Tt](\\d+)$"));
    return name;
}

// Reads the received recordsets a few files ahead of the one being copied,
// on threads of their own; a file is read at most once and handed over by
// take() in the caller's thread.  The first files are read while the
// archive is still being extracted, as each is complete.  Reads still
// running when the loader goes are waited for.
class ReceivedFileLoader
{
public:
    explicit ReceivedFileLoader(const QString &directory) : m_directory(directory) {}

    // A file the extraction has just finished: read at once while the
    // files read and not yet taken are few and small.
    void extracted(const QString &name)
    {
        if (m_waiting <= kAhead || m_waitingBytes < kAheadBytes)
            start(name);
    }

    // Frees a copied recordset's many values on a thread of its own.
    void release(ado::Recordset &&recordset)
    {
        m_releases.push_back(std::async(std::launch::async, [done = std::move(recordset)]() mutable {
            done = ado::Recordset();
        }));
    }

    // The listing of the extracted files, in the order they are taken.
    void setFiles(const QStringList &files) { m_files = files; }

    // A file read: its recordset, and for a data table the runs of its
    // units (see unitRuns).
    struct Taken
    {
        ado::Recordset recordset;
        std::optional<QList<ReceivedUnitRun>> runs;
    };

    // File index as ado::Recordset::loadFromFile gives it (or raises).
    // Starts reading the files after it.
    Taken take(qsizetype index)
    {
        const QString &name = m_files.at(index);
        start(name);
        for (qsizetype next = index + 1; next < m_files.size() && next <= index + kAhead; ++next)
            start(m_files.at(next));
        Load &load = m_loads[name];
        --m_waiting;
        m_waitingBytes -= load.bytes;
        load.future.wait();
        std::unique_ptr<Result> result = load.future.get();
        if (result->error)
            std::rethrow_exception(result->error);
        return std::move(result->taken);
    }

private:
    static constexpr qsizetype kAhead = 3;
    static constexpr qint64 kAheadBytes = qint64(32) << 20;

    struct Result
    {
        Taken taken;
        std::exception_ptr error;
    };
    struct Load
    {
        bool started = false;
        qint64 bytes = 0;
        std::future<std::unique_ptr<Result>> future;
    };

    void start(const QString &name)
    {
        Load &load = m_loads[name];
        if (load.started || name.contains(QLatin1Char('.')) || !ado::isPlainIdentifier(name))
            return;
        const QString path = QDir(m_directory).filePath(name);
        load.started = true;
        load.bytes = QFileInfo(path).size();
        ++m_waiting;
        m_waitingBytes += load.bytes;
        load.future = std::async(std::launch::async, [path, data = dataFileName().match(name).hasMatch()] {
            auto result = std::make_unique<Result>();
            try {
                ado::Recordset &rs = result->taken.recordset;
                rs = ado::Recordset::loadFromFile(path);
                if (const int unitField = rs.fieldIndex(QStringLiteral("statunit")); data && unitField >= 0)
                    result->taken.runs = unitRuns(rs, unitField);
            } catch (...) {
                result->error = std::current_exception();
            }
            return result;
        });
    }

    QString m_directory;
    QStringList m_files;
    std::map<QString, Load> m_loads;
    qsizetype m_waiting = 0;   // started and not yet taken
    qint64 m_waitingBytes = 0; // their size
    std::vector<std::future<void>> m_releases;
};

void refuseFile(const QString &fileName)
{
    ui::prompter().message(QStringLiteral("文件格式不正确，无法接收。\r\n请确认您选择的文件为正确的上报文件。\r\n")
                               + QStringLiteral("文件：\"") + QDir::toNativeSeparators(fileName) + QLatin1Char('"'),
                           kInfo, ui::Icon::Information);
}

} // namespace

QString GetParentUnitName(int objid, ado::Connection &connection, const QString &schema)
{
    const QString table = schema.isEmpty() ? QStringLiteral("A01") : schema + QStringLiteral(".A01");
    QVariant name;
    if (objid == 0)
        name = connection.queryValue(QStringLiteral("select Objjc from %1 where Parentid=0").arg(table));
    else
        name = connection.queryValue(
            QStringLiteral("select Objjc from %1 where Objid=(select Parentid from %1 where Objid=? limit 1)").arg(table),
            {objid});
    return name.isNull() ? QString() : name.toString();
}

void DropTablesWithPrefix(ado::Connection &connection, const QString &prefix)
{
    const QString upper = prefix.toUpper();
    for (const QString &table : connection.tables())
        if (table.toUpper().startsWith(upper))
            connection.execute(QStringLiteral("drop table ") + ado::quoteIdentifier(table));
}

bool IsReceiptTableName(const QString &table)
{
    static const QRegularExpression own(QStringLiteral("^temp(a01|a02|a04|notetb|t\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    return own.match(table).hasMatch();
}

bool DropReceiptTables(ado::Connection &connection, const QStringList &created) noexcept
{
    bool ok = true;
    try {
        if (!connection.isOpen())
            return false;
        QStringList upperCreated;
        for (const QString &t : created)
            upperCreated << t.toUpper();
        for (const QString &table : connection.tables()) {
            if (!IsReceiptTableName(table) && !upperCreated.contains(table.toUpper()))
                continue;
            try {
                connection.execute(QStringLiteral("drop table ") + ado::quoteIdentifier(table));
            } catch (const std::exception &) {
                ok = false;
            }
        }
    } catch (const std::exception &) {
        ok = false;
    }
    return ok;
}

void InsertReceivedUnit(ReceiveSession &session, ado::Recordset &tempRow, int newId, int parentId)
{
    static const char *const names[] = {"objjc", "FuZeRen", "TianBaoRen", "Phone", "Address",
                                        "ZipCode", "EMail", "forder", "DWXZ", "HYFL"};
    QVariantList values{newId, parentId};
    for (const char *name : names)
        values << fieldText(tempRow, QString::fromLatin1(name));
    for (const QString &schema : {session.unitList, QStringLiteral("main")})
        session.connection->execute(
            QStringLiteral("INSERT INTO %1.A01(objid,parentid,objjc,searchflag,visible,FuZeRen,TianBaoRen,Phone,"
                           "Address,ZipCode,EMail,forder,DWXZ,HYFL) VALUES (?,?,?,1,1,?,?,?,?,?,?,?,?,?)")
                .arg(schema),
            ado::Params(values));
}

namespace {

void indexByUnit(ReceiveSession &session, const QString &tempTable);

// The statements that move one unit's rows from the temp tables into newId.
void moveUnitRows(ReceiveSession &session, int receivedId, int newId)
{
    ado::Connection &db = *session.connection;
    const QString &year = session.year;
    if (!session.receivedIndexed) {
        for (auto it = session.unitRuns.cbegin(); it != session.unitRuns.cend(); ++it)
            if (hasTable(session, it.key()))
                indexByUnit(session, it.key());
        session.receivedIndexed = true;
    }

    if (hasTable(session, QStringLiteral("A02")) && hasTable(session, QStringLiteral("tempA02"))) {
        db.execute(QStringLiteral("Delete From A02 Where statunit=?"), {newId});
        db.execute(QStringLiteral("insert into A02(statunit,X002,X003,X004,statsum,statavg,statpernum,statmonnum) "
                                  "select ?,X002,X003,X004,statsum,statavg,statpernum,statmonnum from TempA02 "
                                  "Where statunit=?"),
                   {newId, receivedId});
    }
    if (hasTable(session, QStringLiteral("A04")) && hasTable(session, QStringLiteral("tempA04"))) {
        db.execute(QStringLiteral("Delete From A04 Where statunit=?"), {newId});
        db.execute(QStringLiteral("insert into A04(statunit,X003,X004,X005,X006,X007,X008,X009,X010,X011,X012,X013) "
                                  "select ?,X003,X004,X005,X006,X007,X008,X009,X010,X011,X012,X013 from TempA04 "
                                  "Where statunit=?"),
                   {newId, receivedId});
    }
    for (auto it = session.sheetColumns.cbegin(); it != session.sheetColumns.cend(); ++it) {
        const QString table = DataTableName(it.key());
        if (!hasTable(session, table) || !hasTable(session, QStringLiteral("temp") + table))
            continue;
        const QString columns = valueColumns(session, table, it.value()).join(QLatin1Char(','));
        const QString tail = columns.isEmpty() ? QString() : QLatin1Char(',') + columns;
        db.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE statunit = ? and stattime=?"),
                   {newId, year});
        db.execute(QStringLiteral("INSERT INTO ") + table + QStringLiteral("(statunit,stattime,rowno") + tail
                       + QStringLiteral(")  SELECT ?,stattime,rowno") + tail + QStringLiteral(" FROM Temp") + table
                       + QStringLiteral(" WHERE statunit = ? and stattime=?"),
                   {newId, receivedId, year});
    }
    if (session.notesReceived && hasTable(session, QStringLiteral("NOTETB"))
        && hasTable(session, QStringLiteral("tempNoteTb"))) {
        db.execute(QStringLiteral("DELETE FROM NoteTb WHERE statunit = ? and stattime=?"), {newId, year});
        db.execute(QStringLiteral("INSERT INTO NoteTb(statunit,stattime,sheet,Col,Row,valuestr)  SELECT "
                                  "?,stattime,sheet,Col,Row,valuestr FROM TempNoteTb WHERE statunit = ? and stattime=?"),
                   {newId, receivedId, year});
    }
}

// A name that reaches the row identity of the temp table (one of its
// columns may be called rowid); empty when every alias is a column.
QString rowIdentity(ReceiveSession &session, const QString &tempTable)
{
    const QStringList &columns = tableColumns(session, tempTable);
    for (const char *name : {"rowid", "_rowid_", "oid"})
        if (!columns.contains(QString::fromLatin1(name).toUpper()))
            return QString::fromLatin1(name);
    return QString();
}

// Gives a temp table copied in as runs of units its index on statunit, for
// the statements that look a unit's rows up.
QString unitIndexSql(const QString &tempTable)
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1_ix ON %1(statunit)").arg(tempTable);
}

void indexByUnit(ReceiveSession &session, const QString &tempTable)
{
    if (session.unitRuns.contains(tempTable.toUpper())
        && tableColumns(session, tempTable).contains(QStringLiteral("STATUNIT")))
        session.connection->execute(unitIndexSql(tempTable));
}

// The runs a temp table was copied in as, when they still describe it: it
// holds exactly the rows copied (row ids 1 .. count), and SQLite reads a
// range of row ids in ascending order.  Null otherwise.
const QList<ReceivedUnitRun> *usableRuns(ReceiveSession &session, const QString &tempTable, const QString &rowId)
{
    const auto it = session.unitRuns.constFind(tempTable.toUpper());
    if (it == session.unitRuns.constEnd())
        return nullptr;
    ado::Connection &db = *session.connection;
    const qint64 rows = it->isEmpty() ? 0 : it->last().last;
    // Asked apart, each is answered without reading the rows: the count
    // from the pages' cell counts, the highest row id from the last page.
    const qint64 held = db.queryValue(QStringLiteral("SELECT count(*) FROM %1").arg(tempTable)).toLongLong();
    if (held != rows
        || db.queryValue(QStringLiteral("SELECT max(%1) FROM %2").arg(rowId, tempTable)).toLongLong() != rows
        || db.queryValue(QStringLiteral("PRAGMA reverse_unordered_selects")).toInt() != 0)
        return nullptr;
    return &*it;
}

// The same moves as moveUnitRows for every pair, with one DELETE and one
// INSERT ... SELECT per table.  The new ids are distinct, so no unit's
// delete meets rows another one inserted, and the rows go in unit by unit
// in the order of the temp table, as one unit at a time would put them.
// False (nothing run) when a temp table's row identity cannot be named.
bool moveRowsTogether(ReceiveSession &session, const QList<QPair<int, int>> &moves)
{
    struct Step
    {
        QString target;      // the set's table
        QString source;      // its temp table
        QStringList columns; // carried-over columns, without statunit
        bool ofYear = false; // rows of the statistics year only
    };
    QList<Step> steps;
    auto add = [&](const QString &target, const QString &source, const QStringList &columns, bool ofYear) {
        steps.append({target, source, columns, ofYear});
    };
    if (hasTable(session, QStringLiteral("A02")) && hasTable(session, QStringLiteral("tempA02")))
        add(QStringLiteral("A02"), QStringLiteral("TempA02"),
            {QStringLiteral("X002"), QStringLiteral("X003"), QStringLiteral("X004"), QStringLiteral("statsum"),
             QStringLiteral("statavg"), QStringLiteral("statpernum"), QStringLiteral("statmonnum")},
            false);
    if (hasTable(session, QStringLiteral("A04")) && hasTable(session, QStringLiteral("tempA04"))) {
        QStringList columns;
        for (int c = 3; c <= 13; ++c)
            columns << ValueColumnName(c);
        add(QStringLiteral("A04"), QStringLiteral("TempA04"), columns, false);
    }
    for (auto it = session.sheetColumns.cbegin(); it != session.sheetColumns.cend(); ++it) {
        const QString table = DataTableName(it.key());
        if (!hasTable(session, table) || !hasTable(session, QStringLiteral("temp") + table))
            continue;
        add(table, QStringLiteral("Temp") + table,
            QStringList{QStringLiteral("stattime"), QStringLiteral("rowno")} + valueColumns(session, table, it.value()),
            true);
    }
    if (session.notesReceived && hasTable(session, QStringLiteral("NOTETB"))
        && hasTable(session, QStringLiteral("tempNoteTb")))
        add(QStringLiteral("NoteTb"), QStringLiteral("TempNoteTb"),
            {QStringLiteral("stattime"), QStringLiteral("sheet"), QStringLiteral("Col"), QStringLiteral("Row"),
             QStringLiteral("valuestr")},
            true);

    QStringList order;
    for (const Step &step : std::as_const(steps)) {
        order << rowIdentity(session, step.source);
        if (order.last().isEmpty())
            return false;
    }

    ado::Connection &db = *session.connection;
    db.execute(QStringLiteral("CREATE TEMP TABLE receipt_moves (seq INTEGER PRIMARY KEY, received INTEGER, "
                              "target INTEGER)"));
    qsizetype next = 0;
    db.executeRows(QStringLiteral("INSERT INTO temp.receipt_moves (seq, received, target) VALUES (?,?,?)"),
                   [&](QVariantList &values) {
                       if (next == moves.size())
                           return false;
                       values << qlonglong(next) << moves.at(next).first << moves.at(next).second;
                       ++next;
                       return true;
                   });
    bool runsTable = false;
    const QList<ReceivedUnitRun> *runsHeld = nullptr;   // what temp.receipt_runs holds
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        QString carried;
        for (const QString &c : step.columns)
            carried += QStringLiteral(",t.") + c;
        const QString year = step.ofYear ? QStringLiteral(" and stattime=?") : QString();
        const ado::Params yearParam = step.ofYear ? ado::Params{session.year} : ado::Params{};
        db.execute(QStringLiteral("DELETE FROM %1 WHERE statunit IN (SELECT target FROM temp.receipt_moves)%2")
                       .arg(step.target, year),
                   yearParam);
        const QString columns =
            step.columns.isEmpty() ? QString() : QLatin1Char(',') + step.columns.join(QLatin1Char(','));
        if (const QList<ReceivedUnitRun> *runs = usableRuns(session, step.source, order.at(i))) {
            // Each unit's rows are read as the ranges of row ids it was
            // copied in, in their order: the same rows in the same order as
            // through the index.  Only the ranges may select rows of the
            // temp table (no other condition can make SQLite build an index
            // on the fly).
            // Tables received with the same rows per unit share their
            // runs: these are written once for all of them.
            if (!runsHeld || *runsHeld != *runs) {
                if (!runsTable) {
                    db.execute(QStringLiteral("CREATE TEMP TABLE receipt_runs (unit INTEGER, first INTEGER, "
                                              "last INTEGER, PRIMARY KEY (unit, first)) WITHOUT ROWID"));
                    runsTable = true;
                } else {
                    db.execute(QStringLiteral("DELETE FROM temp.receipt_runs"));
                }
                qsizetype run = 0;
                db.executeRows(QStringLiteral("INSERT INTO temp.receipt_runs (unit, first, last) VALUES (?,?,?)"),
                               [&](QVariantList &values) {
                                   if (run == runs->size())
                                       return false;
                                   const ReceivedUnitRun &r = runs->at(run++);
                                   values << r.unit << r.first << r.last;
                                   return true;
                               });
                runsHeld = runs;
            }
            db.execute(QStringLiteral("INSERT INTO %1(statunit%2) SELECT m.target%3 FROM temp.receipt_moves m "
                                      "CROSS JOIN temp.receipt_runs r ON r.unit = m.received CROSS JOIN %4 t "
                                      "ON t.%6 BETWEEN r.first AND r.last WHERE +t.statunit = m.received%5 "
                                      "ORDER BY m.seq, r.first")
                           .arg(step.target, columns, carried, step.source,
                                step.ofYear ? QStringLiteral(" AND (t.stattime=?) IS TRUE") : QString(), order.at(i)),
                       yearParam);
            continue;
        }
        indexByUnit(session, step.source);
        db.execute(QStringLiteral("INSERT INTO %1(statunit%2) SELECT m.target%3 FROM temp.receipt_moves m "
                                  "CROSS JOIN %4 t ON t.statunit = m.received%5 ORDER BY m.seq, t.%6")
                       .arg(step.target, columns, carried, step.source,
                            step.ofYear ? QStringLiteral(" WHERE t.stattime=?") : QString(), order.at(i)),
                   yearParam);
    }
    if (runsTable)
        db.execute(QStringLiteral("DROP TABLE temp.receipt_runs"));
    db.execute(QStringLiteral("DROP TABLE temp.receipt_moves"));
    return true;
}

// Runs the pending row moves.  Several go together inside a savepoint;
// should that fail, they run again unit by unit, so the error raised is
// the one the first failing unit gives.
void runPendingMoves(ReceiveSession &session)
{
    if (session.pendingMoves.isEmpty())
        return;
    const QList<QPair<int, int>> moves = std::exchange(session.pendingMoves, {});
    if (moves.size() > 1) {
        try {
            ado::Transaction together(*session.connection);
            if (moveRowsTogether(session, moves)) {
                together.commit();
                return;
            }
        } catch (const ado::Error &) {
            // run again one unit at a time below
        }
    }
    ensureMergeIndexes(session);
    for (const auto &move : moves)
        moveUnitRows(session, move.first, move.second);
}

// Counts the nesting of the merge calls of a session.
struct MergeDepth
{
    explicit MergeDepth(ReceiveSession &session) : session(session) { ++session.depth; }
    ~MergeDepth() { --session.depth; }
    bool outermost() const { return session.depth == 1; }
    ReceiveSession &session;
};

} // namespace

int MoveReceivedRows(ReceiveSession &session, int receivedId, int newId)
{
    MergeDepth depth(session);
    ado::Connection &db = *session.connection;
    session.merged.insert(receivedId);
    for (const auto &move : std::as_const(session.pendingMoves))
        if (move.second == newId) {
            runPendingMoves(session);
            break;
        }
    session.pendingMoves.append({receivedId, newId});

    int result = ReceiveMerged;
    QList<int> children;
    ado::Recordset rs = db.query(QStringLiteral("select objid from tempa01 where parentid = ? order by objid"),
                                 {receivedId});
    for (rs.first(); !rs.eof(); rs.next())
        children << rs.value(0).toInt();
    for (int child : children) {
        if (child == receivedId || session.merged.contains(child))
            continue;
        result = ReceiveUnitData(session, newId, child);
        if (result != ReceiveMerged)
            break;
    }
    if (depth.outermost())
        runPendingMoves(session);
    return result;
}

namespace {

// ReceiveUnitData without its error message: raises.  The pending row moves
// run before any message or question, so these come in the same order, and
// after the same changes, as when each unit's rows moved right away.
int mergeUnit(ReceiveSession &session, int parentId, int receivedId)
{
    ui::Prompter &prompter = ui::prompter();
    ado::Connection &db = *session.connection;
    const QString &list = session.unitList;
    ado::Recordset row = db.query(QStringLiteral("select * from tempa01 where objid = ?"), {receivedId});
    if (row.isEmpty()) {
        runPendingMoves(session);
        prompter.message(QStringLiteral("上报文件中没有单位信息，请检查上报文件"), kHint, ui::Icon::Information);
        return ReceiveFailed;
    }
    const QString name = fieldText(row, QStringLiteral("Objjc"));
    const QString code = fieldText(row, QStringLiteral("Forder"));

    // Codes and names are compared without surrounding blanks and, as
    // the Jet databases did, without regard to case.
    ado::Recordset match = db.query(
        QStringLiteral("SELECT Objjc, Parentid, Objid FROM %1.A01 WHERE trim(Forder)=trim(?) COLLATE NOCASE "
                       "order by Objid")
            .arg(list),
        {code});

    if (match.isEmpty()) {
        ado::Recordset sameName = db.query(
            QStringLiteral("select objid from %1.A01 where trim(Objjc)=trim(?) COLLATE NOCASE and Parentid=?")
                .arg(list),
            {name, parentId});
        if (sameName.isEmpty()) {
            const int id = newUnitId(session);
            InsertReceivedUnit(session, row, id, parentId);
            return MoveReceivedRows(session, receivedId, id);
        }
        runPendingMoves(session);
        if (!ask(QStringLiteral("当前接收单位中存在不同编码的单位[ ") + name
                 + QStringLiteral(" ],是否修改当前上报单位名称？") + QStringLiteral("\r\n")
                 + QStringLiteral("如果选择“否”，将退出本次接收！")))
            return ReceiveDeclined;
        if (!changeReceivedUnit(session, receivedId, code, name, false))
            return ReceiveDeclined;
        return ReceiveUnitData(session, parentId, receivedId);
    }

    const QString existingName = match.value(0).toString();
    const int existingParent = match.value(1).toInt();
    const int existingId = match.value(2).toInt();
    const QString parentName = GetParentUnitName(existingId, db);
    runPendingMoves(session);

    if (existingName.trimmed() != name.trimmed()) {
        if (!ask(QStringLiteral("单位[ ") + name + QStringLiteral(" ]的信息和节点[") + parentName
                 + QStringLiteral("]下的单位[") + existingName
                 + QStringLiteral("]编码存在重复，是否修改当前上报单位数据？") + QStringLiteral("\r\n")
                 + QStringLiteral("如果选择“否”，将退出本次接收！")))
            return ReceiveDeclined;
        if (!changeReceivedUnit(session, receivedId, code, name, true))
            return ReceiveDeclined;
        return ReceiveUnitData(session, parentId, receivedId);
    }

    if (existingParent != parentId) {
        const QVariant otherParent =
            db.queryValue(QStringLiteral("select Objjc from %1.A01 where Objid=?").arg(list), {existingParent});
        const QString otherName = otherParent.isNull() ? QString() : otherParent.toString();
        if (!otherName.isEmpty())
            prompter.message(QStringLiteral("在单位[ ") + otherName
                                 + QStringLiteral(" ] 下面存在和当前接收单位完全相同的单位，接收不能继续进行，请检查！"),
                             kHint, ui::Icon::Information);
        else
            prompter.message(QStringLiteral("单位[ ") + existingName
                                 + QStringLiteral(" ] 和当前接收单位完全相同，接收不能继续进行，请检查！"),
                             kHint, ui::Icon::Information);
        return ReceiveFailed;
    }

    const QString question =
        receivedId == 1
            ? QStringLiteral("单位[ ") + name
                  + QStringLiteral(" ]与当接收单位重复，是否进行覆盖？选择[ 是 ]进行覆盖，选择[ 否 ]退出接收")
            : QStringLiteral("单位[") + parentName + QStringLiteral("]下已经存在编码为[ ") + code
                  + QStringLiteral(" ]的单位[ ") + name
                  + QStringLiteral(" ],是否进行覆盖？选择[ 是 ]进行覆盖，选择[ 否 ]退出接收");
    if (!ask(question))
        return ReceiveDeclined;
    const QVariant replaced = db.queryValue(
        QStringLiteral("SELECT Objid FROM %1.A01 WHERE trim(Forder)=trim(?) COLLATE NOCASE and "
                       "trim(Objjc)=trim(?) COLLATE NOCASE order by Objid")
            .arg(list),
        {code, name});
    const int target = replaced.isNull() ? existingId : replaced.toInt();
    removeUnitTree(session, target);
    InsertReceivedUnit(session, row, target, existingParent);
    return MoveReceivedRows(session, receivedId, target);
}

} // namespace

int ReceiveUnitData(ReceiveSession &session, int parentId, int receivedId)
{
    MergeDepth depth(session);
    try {
        const int result = mergeUnit(session, parentId, receivedId);
        if (depth.outermost())
            runPendingMoves(session);
        return result;
    } catch (const std::exception &e) {
        // Moves made before the failing statement run first; should one of
        // them fail, its error is the one to report.
        QString text = dblib::QorErrorText(e);
        try {
            runPendingMoves(session);
        } catch (const std::exception &earlier) {
            text = dblib::QorErrorText(earlier);
        }
        if (session.failure.isEmpty())
            session.failure = text;
        return ReceiveFailed;
    }
}

bool UnpackSubmission(ExchangeContext &ctx, const QString &fileName, ReceivePreviewInfo &info)
{
    ado::Connection &db = *ctx.connection;
    const QString temp = TempDirectory();
    info = ReceivePreviewInfo();
    std::optional<ReceivedFileLoader> loader;
    std::optional<ado::Transaction> writing;
    auto refuse = [&] {
        loader.reset();   // no read may outlast the files
        writing.reset();  // rolls back what was written
        if (ui::FormWait)
            ui::FormWait->hide();
        DropReceiptTables(db, info.tempTables);
        info.tempTables.clear();
        ClearTempDir();
        refuseFile(fileName);
        return false;
    };

    DropReceiptTables(db);
    PrepareTempDir();
    ExchangeWait wait(ctx.window);
    wait.setLabel(QStringLiteral("正在解压"));
    loader.emplace(temp);
    if (!ExtractReceivedArchive(fileName, temp, true, [&](const QString &name) { loader->extracted(name); }))
        return refuse();
    if (FindFileNoCase(temp, QStringLiteral("A01")).isEmpty())
        return refuse();

    const QStringList files = QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    wait.setProgress(0, int(files.size()), 1);
    const int sheetCount = ctx.sheet ? ctx.sheet->GetSheetCount() : 0;
    const dblib::CopyDialect dialect = dblib::CopyDialectFor(db);
    // The next files are read in the background while one is copied into
    // its table; each is still taken up in the order of the listing.  The
    // tables are written in one transaction: one commit reaches the disk.
    loader->setFiles(files);
    writing.emplace(db);
    for (qsizetype index = 0; index < files.size(); ++index) {
        const QString &name = files.at(index);
        wait.setLabel(QStringLiteral("正在解压缩表") + name + QStringLiteral("的数据"));
        wait.step();
        if (name.contains(QLatin1Char('.')))
            continue;
        if (!ado::isPlainIdentifier(name))
            return refuse();
        const QString table = QStringLiteral("temp") + name;
        // A set table that happens to carry this name is not ours to replace;
        // such a file is of no use to the merge anyway.
        if (!IsReceiptTableName(table) && db.tableExists(table))
            continue;
        ado::Recordset rs;
        std::optional<QList<ReceivedUnitRun>> runs;
        try {
            ReceivedFileLoader::Taken taken = loader->take(index);
            rs = std::move(taken.recordset);
            runs = std::move(taken.runs);
            // Checks every column name and type before anything is created.
            dblib::CopyCreateTableSql(rs.fieldDefs(), table, dialect);
        } catch (const ado::Error &) {
            return refuse();
        }
        info.tempTables << table;
        // The merge reads the rows unit by unit: a data table whose rows
        // come unit by unit is read by the ranges of rows of each unit;
        // any other table gets an index, filled along with the rows rather
        // than by reading the table again.
        const QRegularExpressionMatch m = dataFileName().match(name);
        const int unitField = rs.fieldIndex(QStringLiteral("statunit"));
        dblib::CopyDataSetToTable(rs, table, &db, false, false, true, -1, [&] {
            if (unitField >= 0 && !runs)
                db.execute(QStringLiteral("CREATE INDEX %1_ix ON %1(statunit)").arg(table));
        });
        loader->release(std::move(rs));
        if (runs)
            info.unitRuns.insert(table.toUpper(), *runs);
        const QString upper = name.toUpper();
        if (upper == QStringLiteral("NOTETB")) {
            info.notesReceived = true;
        } else if (m.hasMatch()) {
            const int sheet = m.captured(1).toInt();
            if (!ctx.sheet)
                info.sheetColumns.insert(sheet, -1);
            else
                info.sheetColumns.insert(sheet, sheet >= 1 && sheet < sheetCount
                                                    ? GetSheetDataColCount(*ctx.sheet, sheet)
                                                    : 0);
        }
    }

    loader.reset();

    // The unit tree of the file.
    QStringList a01Columns;
    for (const ado::FieldDef &f : db.columns(QStringLiteral("tempa01")))
        a01Columns << f.name.toUpper();
    for (const char *required : {"OBJID", "PARENTID", "OBJJC", "FORDER"})
        if (!a01Columns.contains(QString::fromLatin1(required)))
            return refuse();
    const QVariant root = db.queryValue(QStringLiteral("select min(objid) from tempa01"));
    if (root.isNull())
        return refuse();
    db.execute(QStringLiteral("CREATE INDEX tempa01_parent_ix ON tempa01(parentid)"));
    db.execute(QStringLiteral("CREATE INDEX tempa01_objid_ix ON tempa01(objid)"));

    // A file without rows of the statistics year would only wipe this year's data.
    bool hasYear = false;
    for (auto it = info.sheetColumns.cbegin(); it != info.sheetColumns.cend() && !hasYear; ++it) {
        const QString table = QStringLiteral("temp") + DataTableName(it.key());
        if (!db.tableExists(table) || db.columns(table).isEmpty())
            continue;
        try {
            hasYear = !db.queryValue(QStringLiteral("select 1 from %1 where stattime=? limit 1").arg(table), {ctx.year})
                           .isNull();
        } catch (const ado::Error &) {
            return refuse();
        }
    }
    if (!hasYear)
        return refuse();
    writing->commit();

    info.rootObjid = root.toInt();
    ado::Recordset unit = db.query(QStringLiteral("select * from tempa01 where objid = ?"), {info.rootObjid});
    info.forder = fieldText(unit, QStringLiteral("forder")).trimmed();
    info.objjc = fieldText(unit, QStringLiteral("objjc")).trimmed();
    info.FuZeRen = fieldText(unit, QStringLiteral("FuZeRen")).trimmed();
    info.TianBaoRen = fieldText(unit, QStringLiteral("TianBaoRen")).trimmed();
    info.Phone = fieldText(unit, QStringLiteral("Phone")).trimmed();
    return true;
}

int MergeReceivedData(ExchangeContext &ctx, const ReceivePreviewInfo &info, QString &receivedUnitName)
{
    ado::Connection &db = *ctx.connection;
    // The command refuses at its start; this holds for every other way here.
    if (UnitSavePending())
        throw ado::Error(UnitSavePendingRefusal(QStringLiteral("接收数据")));
    const QString unitFile = paths::programPath(QStringLiteral("unitdata.mdf"));
    if (!QFileInfo(unitFile).isFile())
        throw ado::Error(QStringLiteral("找不到单位数据库“%1”。").arg(QDir::toNativeSeparators(unitFile)));
    db.attach(unitFile, kUnitListSchema);
    auto detach = qScopeGuard([&] {
        try {
            db.detach(kUnitListSchema);
        } catch (const ado::Error &) {
            // the connection keeps working with the unit list attached
        }
    });
    int result = ReceiveFailed;
    QString failure;
    {
        ado::Transaction transaction(db);
        ReceiveSession session;
        session.makeIndexes = true;
        session.connection = &db;
        session.sheetColumns = info.sheetColumns;
        session.unitRuns = info.unitRuns;
        session.notesReceived = info.notesReceived;
        session.year = ctx.year;
        session.receivedUnitName = receivedUnitName;
        session.window = ctx.window;
        // Every received unit is looked up in the unit list by its code and
        // by its name; indexes on the compared expressions keep each lookup
        // from reading the whole list.  Without them (a list lacking a
        // column) the lookups raise their own errors.
        QStringList listIndexes;
        for (const auto &[index, columns] :
             {std::pair{QStringLiteral("exchange_merge_code"), QStringLiteral("trim(Forder) COLLATE NOCASE")},
              std::pair{QStringLiteral("exchange_merge_name"), QStringLiteral("trim(Objjc) COLLATE NOCASE, Parentid")}}) {
            try {
                db.execute(QStringLiteral("CREATE INDEX %1.%2 ON A01(%3)").arg(kUnitListSchema, index, columns));
                listIndexes << kUnitListSchema + QLatin1Char('.') + index;
            } catch (const ado::Error &) {
            }
        }
        result = ReceiveUnitData(session, ctx.objid, info.rootObjid);
        receivedUnitName = session.receivedUnitName;
        failure = session.failure;
        if (result == ReceiveMerged) {
            for (const QString &index : std::as_const(session.mergeIndexes) + listIndexes)
                db.execute(QStringLiteral("DROP INDEX ") + index);
            transaction.commit();
        } else {
            transaction.rollback();
        }
    }
    // Said once nothing of the receipt is left.
    if (!failure.isEmpty())
        ui::prompter().message(QStringLiteral("接收数据的时候错误，错误代码：") + failure, kHint, ui::Icon::Information);
    return result;
}

void ActImport(ExchangeContext &ctx)
{
    if (!ctx.connection)
        return;
    ui::Prompter &prompter = ui::prompter();
    ado::Connection &db = *ctx.connection;
    const int remembered = ctx.objid;
    bool previewStarted = false;

    ReceivePreviewInfo info;
    // In every case once the file was chosen: the main window stops counting
    // as a preview first (its unit tree is re-read over A01, not tempa01),
    // then the temporary tables and files go.  Nothing here may throw: this
    // runs while the stack unwinds.
    auto cleanUp = qScopeGuard([&]() noexcept {
        if (previewStarted && ctx.setReceivePreview)
            ctx.setReceivePreview(false);
        DropReceiptTables(db, info.tempTables);
        if (ui::FormWait)
            ui::FormWait->hide();
        if (previewStarted && ctx.afterReceive) {
            try {
                ctx.afterReceive(remembered);
            } catch (const std::exception &e) {
                ui::Application::showException(QString::fromUtf8(e.what()));
            }
        }
        try {
            ClearTempDir();
        } catch (const std::exception &) {
            // the next exchange empties the folder before it starts
        }
    });

    try {
        {
            ui::WaitCursor cursor;
            PrepareTempDir();
            ui::FileDialogOptions options;
            options.caption = QStringLiteral("接收数据");
            options.filter = QStringLiteral("归档文件 (*.exd);;所有文件 (*)");
            options.mustExist = true;
            const QString fileName = prompter.openFile(options);
            if (fileName.isEmpty())
                return;
            if (!UnpackSubmission(ctx, fileName, info))
                return;
        }

        previewStarted = true;
        if (ctx.setReceivePreview)
            ctx.setReceivePreview(true);
        QString receivedName = info.objjc;
        if (!ctx.showReceivePreview || !ctx.showReceivePreview(info, receivedName))
            return;
        receivedName = receivedName.trimmed();

        int result = -1;
        {
            ui::WaitCursor cursor;
            ExchangeWait wait(ctx.window);
            wait.setLabel(QStringLiteral("正在接收数据..."));
            wait.hideProgress();
            try {
                result = MergeReceivedData(ctx, info, receivedName);
            } catch (const std::exception &e) {
                wait.hide();
                prompter.message(QStringLiteral("接收数据的时候错误，错误代码：") + dblib::QorErrorText(e), kHint,
                                 ui::Icon::Information);
            }
        }
        const QString what = QStringLiteral("[") + receivedName + QStringLiteral("]") + ctx.year + QStringLiteral("年[")
                             + ctx.setName;
        if (result == ReceiveMerged)
            prompter.message(what + QStringLiteral("]的数据已成功接收到相应的单位下！"), kInfo, ui::Icon::Information);
        else if (result == ReceiveDeclined)
            prompter.message(QStringLiteral("用户放弃接收数据！"), kInfo, ui::Icon::Information);
        else if (result == ReceiveFailed)
            prompter.message(what + QStringLiteral("]的数据接收到到相应的单位下失败！请重试。"), kInfo,
                             ui::Icon::Information);
    } catch (const std::exception &e) {
        prompter.message(dblib::QorErrorText(e), kInfo, ui::Icon::Critical);
    }
}

void IndexReceivedTablesByUnit(ado::Connection &connection, const QStringList &tables) noexcept
{
    for (const QString &table : tables) {
        try {
            connection.execute(unitIndexSql(table));
        } catch (const std::exception &) {
            // the rows are still found without it, only more slowly
        }
    }
}

} // namespace workbook
