// The plan of a unit-maintenance save, kept beside the master list until
// every file carries it.

#include "quillon/unitsave.h"

#include "ado/connection.h"
#include "ado/error.h"
#include "ado/recordset.h"
#include "quillon/unitmaintenance.h"
#include "text/oserror.h"
#include "text/paths.h"
#include "text/savefile.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "workbook/reportset.h"
#include "workbook/unittree.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <stdexcept>

namespace workbook {

namespace {

// Always throws std::runtime_error whose text names the file with native separators, then what
// went wrong, then the system text for err with withoutSystemWords applied.
[[noreturn]] void failOn(const QString &what, const QString &file, int err)
{
    throw std::runtime_error(QStringLiteral("文件“%1”%2：%3")
                                 .arg(QDir::toNativeSeparators(file), what,
                                      text::withoutSystemWords(text::systemErrorText(err)))
                                 .toStdString());
}

// Syncs a folder, so that a rename or removal in it is on the disk.
void syncFolder(const QString &folder)
{
    // errno is read straight after the failed call, before anything else can change it.
    if (!text::syncFolder(folder))
        failOn(QStringLiteral("所在的文件夹无法写入"), folder, errno);
}

// Writes a file whole through the one home of whole-file writes; on any
// failure before the rename the file is as it was.
void writeWholeFile(const QString &path, const QByteArray &data)
{
    text::SaveFile file(path);
    // The open, the full-length write and the commit short-circuit in order; only when all three
    // succeed does the function return without throwing.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return;
    // installed() set despite the failure means the new file is already in place although the
    // write did not complete, which is reported as UnitSavePlanUnsynced rather than as an ordinary
    // failure where the old file stays.
    if (file.installed())
        throw UnitSavePlanUnsynced(file.errorString().toStdString());
    // EIO is used when SaveFile reports no error number, so the message still carries a system
    // reason.
    failOn(QStringLiteral("无法写入"), path, file.systemError() ? file.systemError() : EIO);
}

// Invalid and null values become JSON null; byte arrays become {"blob": base64} so
// PlanReader::value can tell them from strings; every type not listed goes through toLongLong.
QJsonValue toJson(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QJsonValue();
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::QByteArray: return QJsonObject{{QStringLiteral("blob"), QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::Double: case QMetaType::Float: return v.toDouble();
    default: return v.toLongLong();
    }
}

// PlanReader::plan refuses any file whose format or version differs from these, before reading
// anything else.
const QString kFormat = QStringLiteral("quillon-unit-save");
constexpr int kVersion = 2;

// Unit columns whose values make a unit table's identity: the unit, its
// place in the tree and every field a save writes.
const char *const kDigestColumns[] = {"objid", "parentid", "forder", "objjc", "fuzeren", "tianbaoren",
                                      "phone", "address", "zipcode", "email", "dwxz", "hyfl"};

QJsonArray idArray(const QList<int> &ids)
{
    QJsonArray out;
    for (int id : ids)
        out.append(id);
    return out;
}

// Digests are written as lowercase hex; a SHA-256 result gives the 64 characters
// PlanReader::digest requires.
QJsonObject partJson(const UnitSavePart &part)
{
    return QJsonObject{{QStringLiteral("add"), idArray(part.add)},
                       {QStringLiteral("update"), idArray(part.update)},
                       {QStringLiteral("remove"), idArray(part.remove)},
                       {QStringLiteral("before"), QString::fromLatin1(part.before.toHex())},
                       {QStringLiteral("after"), QString::fromLatin1(part.after.toHex())}};
}

// Each row is a JSON array aligned with plan.columns; each set object carries the part fields plus
// name and lastSheet, and the whole document is written compact.
QByteArray toBytes(const UnitSavePlan &plan)
{
    QJsonArray rows;
    for (const QVariantList &row : plan.rows) {
        QJsonArray values;
        for (const QVariant &v : row)
            values.append(toJson(v));
        rows.append(values);
    }
    QJsonArray sets;
    for (const UnitSaveSet &s : plan.sets) {
        QJsonObject set = partJson(s);
        set.insert(QStringLiteral("name"), s.name);
        set.insert(QStringLiteral("lastSheet"), s.lastSheet);
        sets.append(set);
    }
    const QJsonObject root{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("year"), plan.year},
                           {QStringLiteral("columns"), QJsonArray::fromStringList(plan.columns)},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("master"), partJson(plan.master)},
                           {QStringLiteral("sets"), sets}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Reading a plan: every value of the type it must have, or the plan is
// refused as damaged.
struct PlanReader
{
    // Every malformed or missing value ends the read with the same UnitSavePlanDamaged message.
    [[noreturn]] static void damaged() { throw UnitSavePlanDamaged("内容不完整或已经损坏"); }

    static QJsonValue need(const QJsonObject &o, const char *key)
    {
        // Only an absent key is refused here; a key holding JSON null passes and is judged by the
        // typed readers.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            damaged();
        return v;
    }
    static QString text(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = need(o, key);
        if (!v.isString())
            damaged();
        return v.toString();
    }
    static int integer(const QJsonValue &v)
    {
        if (!v.isDouble())
            damaged();
        const double d = v.toDouble();
        // JSON numbers are doubles: 3.5 fails the round trip through int and 2147483648 is out of
        // range; the lower bound is -2147483647, so INT_MIN is refused too.
        if (d != double(int(d)) || d < -2147483647.0 || d > 2147483647.0)
            damaged();
        return int(d);
    }
    static QJsonArray array(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = need(o, key);
        if (!v.isArray())
            damaged();
        return v.toArray();
    }
    static QJsonObject object(const QJsonValue &v)
    {
        if (!v.isObject())
            damaged();
        return v.toObject();
    }
    static QList<int> ids(const QJsonObject &o, const char *key)
    {
        QList<int> out;
        for (const QJsonValue &id : array(o, key))
            out << integer(id);
        return out;
    }
    static QByteArray digest(const QJsonObject &o, const char *key)
    {
        const QString hex = text(o, key);
        // Exactly 64 lowercase hex characters, the size partJson writes for a SHA-256 digest;
        // uppercase hex is refused.
        static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
        if (!form.match(hex).hasMatch())
            damaged();
        return QByteArray::fromHex(hex.toLatin1());
    }
    static void part(const QJsonObject &o, UnitSavePart &p)
    {
        p.add = ids(o, "add");
        p.update = ids(o, "update");
        p.remove = ids(o, "remove");
        p.before = digest(o, "before");
        p.after = digest(o, "after");
    }
    static QVariant value(const QJsonValue &v)
    {
        // Mirrors toJson: null, string and blob objects come back as they went; a number equal to
        // its qint64 conversion becomes qint64, so 42 gives an integer and 2.5 a double.
        if (v.isNull())
            return QVariant();
        if (v.isString())
            return v.toString();
        if (v.isObject()) {
            const QJsonValue blob = v.toObject().value(QStringLiteral("blob"));
            if (!blob.isString())
                damaged();
            return QByteArray::fromBase64(blob.toString().toLatin1());
        }
        if (!v.isDouble())
            damaged();
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return qint64(d);
        return d;
    }
    static UnitSavePlan plan(const QJsonObject &root);
};

UnitSavePlan PlanReader::plan(const QJsonObject &root)
{
    // A plan of another format or version gets its own message instead of the generic damaged one.
    if (root.value(QStringLiteral("format")).toString() != kFormat
        || root.value(QStringLiteral("version")).toInt(-1) != kVersion)
        throw UnitSavePlanDamaged("不是本程序这一版本写下的保存信息（可能来自其他安装或旧版本），没有单位库和报表的标识");
    UnitSavePlan plan;
    plan.year = text(root, "year");
    for (const QJsonValue &c : array(root, "columns")) {
        // Column names are later spliced into SQL by ApplyUnitSaveToMaster, so each must pass
        // isPlainIdentifier here.
        if (!c.isString() || !ado::isPlainIdentifier(c.toString()))
            damaged();
        plan.columns << c.toString();
    }
    // row() finds units through an objid column, matched case-insensitively, so a plan without one
    // is refused.
    if (!plan.columns.contains(QStringLiteral("objid"), Qt::CaseInsensitive))
        damaged();
    for (const QJsonValue &r : array(root, "rows")) {
        // Every row must have exactly one value per column, so field() positions stay aligned.
        if (!r.isArray() || r.toArray().size() != plan.columns.size())
            damaged();
        QVariantList row;
        for (const QJsonValue &v : r.toArray())
            row << value(v);
        plan.rows << row;
    }
    part(object(need(root, "master")), plan.master);
    for (const QJsonValue &v : array(root, "sets")) {
        const QJsonObject s = object(v);
        UnitSaveSet set;
        set.name = text(s, "name");
        set.lastSheet = integer(need(s, "lastSheet"));
        // An empty set name or a negative lastSheet is refused; lastSheet 0 is accepted.
        if (set.name.isEmpty() || set.lastSheet < 0)
            damaged();
        part(s, set);
        plan.sets << set;
    }
    // Every unit added or taken over has its row.
    auto covered = [&](const QList<int> &ids) {
        return std::all_of(ids.begin(), ids.end(), [&](int id) { return !plan.row(id).isEmpty(); });
    };
    bool complete = covered(plan.master.add) && covered(plan.master.update);
    for (const UnitSaveSet &s : std::as_const(plan.sets))
        complete = complete && covered(s.add) && covered(s.update);
    if (!complete)
        damaged();
    return plan;
}

// A set's database opened for finishing a plan: the main window's own
// connection for its set, else one of its own with the marker taken off
// while it is open and put back after (also when a save that was stopped
// left it off: every set not in use carries it).
struct OpenedSet
{
    // Reuses the main window's connection when it is open and belongs to this set; then file stays
    // empty and own is not opened. Otherwise it opens its own connection with a 600-second command
    // timeout and records the data file so the destructor can put the marker back.
    OpenedSet(const QString &name, ado::Connection *mainConnection, const QString &mainSet) : name(name)
    {
        if (mainConnection && mainConnection->isOpen() && name == mainSet) {
            db = mainConnection;
            return;
        }
        file = workbook::SetFile(name, QStringLiteral("data.mdf"));
        own.open(UnmaskConnectionString(SetDirectory(name)));
        own.setCommandTimeout(600);
        db = &own;
    }
    ~OpenedSet()
    {
        // The transaction ends before the connection closes; close errors are swallowed because a
        // destructor must not throw.
        transaction.reset();
        try {
            own.close();
        } catch (...) {
        }
        // Only a set opened here has its file marked again; the main window's set is left to the
        // main window.
        if (!file.isEmpty())
            MaskDataFile(file);
    }
    QString name;
    QString file;
    ado::Connection own;
    ado::Connection *db = nullptr;
    // Begun by decide after the set is opened, so the digest read and the later write happen under
    // the same transaction.
    std::optional<ado::Transaction> transaction;
    bool before = false;   // the set still waits for its part
};

enum class Where { Before, After, Neither };

// After is tested first, so a part whose before and after digests are equal counts as After and is
// not written again.
Where whereIs(const QByteArray &digest, const UnitSavePart &part)
{
    if (digest == part.after)
        return Where::After;
    return digest == part.before ? Where::Before : Where::Neither;
}

// A file that came out of its part otherwise than the plan says.
struct NotAfter : std::runtime_error
{
    explicit NotAfter(const QString &file) : std::runtime_error(file.toStdString()) {}
};

// Appended to the mismatch and damaged messages: those outcomes write nothing.
const QString kUnused = QStringLiteral("\r\n这些保存信息没有使用，单位库和报表都没有改动。");
// Appended to failures: the plan file stays, so the save is tried again later.
const QString kFinishLater =
    QStringLiteral("\r\n上次保存的单位信息还没有全部写入，排除问题后重新打开维护单位信息或重新启动程序时将继续完成。");
const QString kMasterName = QStringLiteral("单位库“unitdata.mdf”");

QString setName(const QString &name)
{
    return QStringLiteral("报表“%1”").arg(name);
}

// Failed leaves the plan in place; e is turned into the displayed reason by ChineseReason.
UnitSaveFinish failed(const QString &file, const QString &what, const std::exception &e)
{
    UnitSaveFinish r;
    r.state = UnitSaveFinish::State::Failed;
    r.message = QStringLiteral("保存信息错误：%1%2。\r\n错误代码：%3").arg(file, what, ChineseReason(e)) + kFinishLater;
    return r;
}

// Mismatch lists the files that are neither before nor after the save, joined with 、.
UnitSaveFinish mismatch(const QStringList &files)
{
    UnitSaveFinish r;
    r.state = UnitSaveFinish::State::Mismatch;
    r.message = QStringLiteral("上次没有保存完的单位信息与现在的文件不符：%1在那次保存之后已经改动，"
                               "或者这些保存信息不属于这里的文件。")
                    .arg(files.join(QStringLiteral("、")))
        + kUnused;
    return r;
}

// Writes the part of every file that waits for it, each checked to come out
// as the plan says, inside the transactions the caller holds.
void applyWaitingParts(ado::Connection &master, bool masterBefore, const UnitSavePlan &plan,
                       std::vector<std::pair<const UnitSaveSet *, std::unique_ptr<OpenedSet>>> &sets)
{
    // The master list goes first, then each waiting set in plan order; after each part the table
    // is digested again, and any result other than the part's after digest throws NotAfter with
    // the file's display name.
    if (masterBefore) {
        ApplyUnitSaveToMaster(master, plan);
        if (UnitTableDigest(master) != plan.master.after)
            throw NotAfter(kMasterName);
    }
    for (auto &[part, set] : sets) {
        // Sets already found after the save were opened only to hold their lock and are left
        // unwritten.
        if (!set->before)
            continue;
        ApplyUnitSaveToSet(*set->db, plan, *part);
        if (UnitTableDigest(*set->db) != part->after)
            throw NotAfter(setName(part->name));
    }
}

} // namespace

// Locates the objid column case-insensitively, then scans rows for the first whose objid equals
// the id; an empty list means no objid column or no such unit, which every caller treats as
// missing.
QVariantList UnitSavePlan::row(int objid) const
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < columns.size() && at < 0; ++i)
        if (columns[i].compare(QLatin1String("objid"), Qt::CaseInsensitive) == 0)
            at = i;
    if (at < 0)
        return {};
    for (const QVariantList &r : rows)
        if (at < r.size() && r[at].toInt() == objid)
            return r;
    return {};
}

// Looks the column up case-insensitively, so "DWXZ" matches "dwxz"; a missing column gives a null
// QVariant, whose toString is empty.
QVariant UnitSavePlan::field(const QVariantList &row, const char *column) const
{
    for (qsizetype i = 0; i < columns.size() && i < row.size(); ++i)
        if (columns[i].compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
            return row[i];
    return {};
}

// Reads every column of a01 under the names the recordset reports and keys each row by its objid
// value; a table without an objid column throws ado::Error.
UnitTable ReadUnitTable(ado::Connection &db)
{
    UnitTable table;
    ado::Recordset rs = db.query(QStringLiteral("select * from a01 order by objid"));
    int objid = -1;
    for (int i = 0; i < rs.fieldCount(); ++i) {
        table.columns << rs.field(i).name();
        if (table.columns.last().compare(QLatin1String("objid"), Qt::CaseInsensitive) == 0)
            objid = i;
    }
    if (objid < 0)
        throw ado::Error(QStringLiteral("单位表中没有列“objid”。"));
    for (rs.first(); !rs.eof(); rs.next()) {
        QVariantList row;
        for (int i = 0; i < rs.fieldCount(); ++i)
            row << rs.value(i);
        table.rows.insert(row[objid].toInt(), row);
    }
    return table;
}

QByteArray UnitTableDigest(const UnitTable &table)
{
    // Positions follow kDigestColumns order, not table order, and columns the table lacks are left
    // out of the digest.
    QList<int> at;
    for (const char *name : kDigestColumns)
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                at << int(i);
    // Each value as its length and text (a null as -1), so no two tables
    // encode alike.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QVariantList &row : table.rows) {
        for (int i : at) {
            const QVariant &v = row[i];
            // With the length first, "ab","" and "a","b" hash differently (2,0 against 1,1), and a
            // null (-1) differs from an empty text (0).
            const QByteArray text = v.isNull() ? QByteArray() : v.toString().toUtf8();
            const qint64 length = v.isNull() ? -1 : text.size();
            // length is added as its raw bytes in host byte order.
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(&length), sizeof length));
            hash.addData(text);
        }
    }
    return hash.result();
}

// Reads the whole table, then digests it.
QByteArray UnitTableDigest(ado::Connection &db)
{
    return UnitTableDigest(ReadUnitTable(db));
}

// Fills plan.columns and the master part only; the before and after digests let a later finish
// tell which state the master list is in, and add, update and remove come from comparing rows by
// objid.
void PlanMasterChanges(const UnitTable &base, const UnitTable &now, UnitSavePlan &plan)
{
    plan.columns = now.columns;
    plan.master = UnitSavePart{};
    plan.master.before = UnitTableDigest(base);
    plan.master.after = UnitTableDigest(now);
    auto differs = [&](const QVariantList &a, const QVariantList &b) {
        // Any change in the column list makes every unit the two tables share count as updated;
        // otherwise values compare by null-ness and text form, so 5 and "5" are equal.
        if (a.size() != b.size() || base.columns != now.columns)
            return true;
        for (qsizetype i = 0; i < a.size(); ++i)
            if ((a[i].isNull() != b[i].isNull() || a[i].toString() != b[i].toString()))
                return true;
        return false;
    };
    for (auto it = now.rows.begin(); it != now.rows.end(); ++it) {
        const auto old = base.rows.find(it.key());
        if (old == base.rows.end())
            plan.master.add << it.key();
        else if (differs(*old, *it))
            plan.master.update << it.key();
    }
    for (auto it = base.rows.begin(); it != base.rows.end(); ++it)
        if (!now.rows.contains(it.key()))
            plan.master.remove << it.key();
}

void CollectPlanRows(const UnitTable &now, UnitSavePlan &plan)
{
    // Every unit any part adds or updates needs its row, so plan.sets must be filled before this
    // call or PlanReader later refuses the plan as incomplete.
    QSet<int> ids(plan.master.add.begin(), plan.master.add.end());
    ids.unite(QSet<int>(plan.master.update.begin(), plan.master.update.end()));
    for (const UnitSaveSet &s : std::as_const(plan.sets)) {
        ids.unite(QSet<int>(s.add.begin(), s.add.end()));
        ids.unite(QSet<int>(s.update.begin(), s.update.end()));
    }
    plan.rows.clear();
    // Rows come from now only; an id absent from now gets no row.
    for (auto it = now.rows.begin(); it != now.rows.end(); ++it)
        if (ids.contains(it.key()))
            plan.rows << *it;
}

void WriteUnitSavePlan(const UnitSavePlan &plan)
{
    // The whole plan replaces the file in one write through writeWholeFile.
    writeWholeFile(UnitSavePlanFile(), toBytes(plan));
}

UnitSavePlan ReadUnitSavePlan()
{
    const QString path = UnitSavePlanFile();
    // lstat looks at the path itself, so a link is reported as a link rather than followed.
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw UnitSavePlanDamaged(QStringLiteral("无法读取：%1")
                                      .arg(text::withoutSystemWords(text::systemErrorText(errno)))
                                      .toStdString());
    if (S_ISLNK(st.st_mode))
        throw UnitSavePlanDamaged("它是一个链接，不是本程序写下的文件");
    if (S_ISDIR(st.st_mode))
        throw UnitSavePlanDamaged("它是一个文件夹，不是本程序写下的文件");
    if (!S_ISREG(st.st_mode))
        throw UnitSavePlanDamaged("它不是普通文件");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UnitSavePlanDamaged(QStringLiteral("无法读取：%1")
                                      .arg(text::withoutSystemWords(text::describeSystemError(file.errorString())))
                                      .toStdString());
    const QByteArray data = file.readAll();
    // A file with only blanks gets its own message; any other parse failure or a non-object
    // document is the generic damaged case.
    if (data.trimmed().isEmpty())
        throw UnitSavePlanDamaged("文件是空的");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        PlanReader::damaged();
    return PlanReader::plan(doc.object());
}

void RemoveUnitSavePlan()
{
    const QString path = UnitSavePlanFile();
    // A plan that is already gone counts as removed; the folder is then synced so the removal
    // reaches the disk.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        failOn(QStringLiteral("无法删除"), path, errno);
    syncFolder(QFileInfo(path).absolutePath());
}

QString SetUnitSavePlanAside()
{
    const QString path = UnitSavePlanFile();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    // The aside name adds a time stamp and .bad; when that name exists, -2, -3 and so on are tried
    // before .bad until an unused name is found.
    QString aside = path + u'.' + stamp + QStringLiteral(".bad");
    struct stat st{};
    for (int n = 2; ::lstat(QFile::encodeName(aside).constData(), &st) == 0; ++n)
        aside = path + u'.' + stamp + QStringLiteral("-%1.bad").arg(n);
    // rename moves the plan off its path; the folder sync makes the move durable.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        failOn(QStringLiteral("无法改名"), path, errno);
    syncFolder(QFileInfo(path).absolutePath());
    return aside;
}

void ApplyUnitSaveToSet(ado::Connection &set, const UnitSavePlan &plan, const UnitSaveSet &part)
{
    // All three steps run in one transaction, in the order add, update, remove.
    ado::Transaction transaction(set);
    auto present = [&](int id) {
        return set.queryValue(QStringLiteral("select count(*) from a01 where objid = ?"), {id}).toInt() > 0;
    };
    // An added unit already in the set, as after an earlier stopped attempt, is left as it is, and
    // an id without a row is skipped.
    for (int id : part.add) {
        const QVariantList row = plan.row(id);
        if (row.isEmpty() || present(id))
            continue;
        auto v = [&](const char *f) { return plan.field(row, f).toString(); };
        // A failure is told once, by the save, with its reason.
        InsertUnit(set, false, id, plan.field(row, "parentid").toInt(), plan.year, v("objjc"), v("fuzeren"),
                   v("tianbaoren"), v("phone"), v("address"), v("zipcode"), v("email"), v("forder"), v("DWXZ"),
                   v("HYFL"), part.lastSheet);
    }
    // Updates write the ten fields by objid; a unit the set lacks matches no row and changes
    // nothing.
    for (int id : part.update) {
        const QVariantList row = plan.row(id);
        if (row.isEmpty())
            continue;
        // Each text followed by one blank, as the set tables have always stored them.
        auto v = [&](const char *f) { return plan.field(row, f).toString() + QLatin1Char(' '); };
        set.execute(QStringLiteral("update a01 set objjc = ?, fuzeren = ?, tianbaoren = ?, phone = ?, address = ?, "
                                   "zipcode = ?, email = ?, forder = ?, DWXZ = ?, HYFL = ? where objid = ?"),
                    {v("objjc"), v("fuzeren"), v("tianbaoren"), v("phone"), v("address"), v("zipcode"), v("email"),
                     v("forder"), v("DWXZ"), v("HYFL"), id});
    }
    for (int id : part.remove) {
        // The root stays; a unit may have gone already with a removed parent.
        if (id != 1 && present(id))
            DeleteUnitData(set, id, part.lastSheet, false);
    }
    transaction.commit();
}

// Every plan column must exist in the master a01 and be a plain identifier; this is checked before
// the transaction, so a bad column throws before anything is written.
void ApplyUnitSaveToMaster(ado::Connection &master, const UnitSavePlan &plan)
{
    QStringList quoted;
    QStringList assigned;
    const QList<ado::FieldDef> existing = master.columns(QStringLiteral("a01"));
    for (const QString &c : plan.columns) {
        const bool known = std::any_of(existing.begin(), existing.end(), [&](const ado::FieldDef &f) {
            return f.name.compare(c, Qt::CaseInsensitive) == 0;
        });
        if (!known || !ado::isPlainIdentifier(c))
            throw ado::Error(QStringLiteral("单位库中没有列“%1”。").arg(c));
        quoted << ado::quoteIdentifier(c);
        assigned << ado::quoteIdentifier(c) + QStringLiteral(" = ?");
    }
    // One ? per plan column; values from plan.row() are in column order, so they line up with the
    // INSERT list, and UPDATE gets the id appended for its WHERE.
    const QString marks = QStringList(plan.columns.size(), QStringLiteral("?")).join(u',');
    ado::Transaction transaction(master);
    // Removals run first, inside the same transaction as the rows written after them.
    for (int id : plan.master.remove)
        master.execute(QStringLiteral("DELETE FROM a01 WHERE objid = ?"), {id});
    // Written again from a stopped save's plan, a unit already added is
    // taken as updated.
    for (int id : plan.master.add + plan.master.update) {
        QVariantList values = plan.row(id);
        const bool present =
            master.queryValue(QStringLiteral("SELECT count(*) FROM a01 WHERE objid = ?"), {id}).toInt() > 0;
        if (present) {
            values << id;
            master.execute(QStringLiteral("UPDATE a01 SET %1 WHERE objid = ?").arg(assigned.join(u',')), values);
        } else {
            master.execute(QStringLiteral("INSERT INTO a01 (%1) VALUES (%2)").arg(quoted.join(u','), marks), values);
        }
    }
    transaction.commit();
}

namespace {

// Opens and locks every file of the plan and places each before or after
// the save; nothing is written.  Fills `refused` with the files that are
// neither; a file that cannot be read ends it with the failure.
std::optional<UnitSaveFinish> decide(const UnitSavePlan &plan, ado::Connection &master,
                                     std::optional<ado::Transaction> &masterTransaction, bool &masterBefore,
                                     std::vector<std::pair<const UnitSaveSet *, std::unique_ptr<OpenedSet>>> &sets,
                                     ado::Connection *mainConnection, const QString &mainSet, QStringList &refused)
{
    try {
        master.open(UnmaskUnitDataConnectionString(true));
        master.setCommandTimeout(600);
        // The master list is locked only when it is to be written: the
        // maintenance window holds it while it finishes its own save.
        Where where = whereIs(UnitTableDigest(master), plan.master);
        if (where == Where::Before) {
            masterTransaction.emplace(master);
            where = whereIs(UnitTableDigest(master), plan.master);
        }
        // A master at After or Neither gets no transaction and is never written.
        masterBefore = where == Where::Before;
        if (where == Where::Neither)
            refused << kMasterName;
    } catch (const std::exception &e) {
        return failed(kMasterName, QStringLiteral("无法读取"), e);
    }
    for (const UnitSaveSet &part : plan.sets) {
        // A set removed from the disk since has nothing to keep in step; one
        // that cannot be looked at is not taken for removed.
        const QString file = SetFile(part.name, QStringLiteral("data.mdf"));
        // An empty path from SetFile skips the set as a missing file does.
        if (file.isEmpty())
            continue;
        struct stat st{};
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                continue;
            return failed(setName(part.name), QStringLiteral("无法读取"),
                          std::runtime_error(text::withoutSystemWords(text::systemErrorText(err)).toStdString()));
        }
        try {
            auto set = std::make_unique<OpenedSet>(part.name, mainConnection, mainSet);
            // Each set is locked whether it is before or after, and its digest is read under that
            // lock.
            set->transaction.emplace(*set->db);
            const Where where = whereIs(UnitTableDigest(*set->db), part);
            set->before = where == Where::Before;
            if (where == Where::Neither)
                refused << setName(part.name);
            // Kept even when After or Neither, so its connection and transaction live until the
            // commits or the return.
            sets.emplace_back(&part, std::move(set));
        } catch (const std::exception &e) {
            return failed(setName(part.name), QStringLiteral("无法读取"), e);
        }
    }
    return std::nullopt;
}

} // namespace

// Returns an empty result when no plan waits. Otherwise reads the plan, places every file, stops
// with Mismatch if any is neither before nor after, writes the waiting parts, commits the master
// then each set, and removes the plan.
UnitSaveFinish FinishUnitSave(ado::Connection *mainConnection, const QString &mainSet)
{
    if (!UnitSavePending())
        return {};
    UnitSavePlan plan;
    try {
        plan = ReadUnitSavePlan();
    } catch (const std::exception &e) {
        // A plan that cannot be read or parsed becomes Damaged; nothing has been opened yet.
        UnitSaveFinish r;
        r.state = UnitSaveFinish::State::Damaged;
        r.message = QStringLiteral("上次没有保存完的单位信息（文件“%1”）无法使用：%2。")
                        .arg(QDir::toNativeSeparators(UnitSavePlanFile()), ChineseReason(e))
            + kUnused;
        return r;
    }
    // Declared before the sets: their transactions end before it closes.
    ado::Connection master;
    std::optional<ado::Transaction> masterTransaction;
    bool masterBefore = false;
    std::vector<std::pair<const UnitSaveSet *, std::unique_ptr<OpenedSet>>> sets;
    QStringList refused;
    if (auto r = decide(plan, master, masterTransaction, masterBefore, sets, mainConnection, mainSet, refused))
        return *r;
    // One refused file stops everything before any write, even where other files are still Before.
    if (!refused.isEmpty())
        return mismatch(refused);
    try {
        applyWaitingParts(master, masterBefore, plan, sets);
    } catch (const NotAfter &e) {
        return mismatch({QString::fromStdString(e.what())});
    } catch (const std::exception &e) {
        return failed(QStringLiteral("单位库或报表"), QStringLiteral("无法写入"), e);
    }
    UnitSaveFinish done;
    try {
        if (masterTransaction)
            masterTransaction->commit();
        // masterWritten is set only after the commit, and only when the master was before the
        // save.
        done.masterWritten = masterBefore;
    } catch (const std::exception &e) {
        return failed(kMasterName, QStringLiteral("无法写入"), e);
    }
    // Sets commit one at a time; if a later commit fails, the earlier ones already hold the after
    // state, which the next finish finds and skips.
    for (auto &[part, set] : sets) {
        try {
            set->transaction->commit();
        } catch (const std::exception &e) {
            return failed(setName(part->name), QStringLiteral("无法写入"), e);
        }
        if (set->before)
            done.written << part->name;
    }
    // The plan is removed only after every file has committed.
    try {
        RemoveUnitSavePlan();
    } catch (const std::exception &e) {
        // Every file carries the save: the plan, found again, is only removed.
        if (UnitSavePending())
            return failed(QStringLiteral("保存信息"), QStringLiteral("无法删除"), e);
    }
    done.state = UnitSaveFinish::State::Finished;
    QStringList quoted;
    for (const QString &name : std::as_const(done.written))
        quoted << QStringLiteral("“%1”").arg(name);
    // Lists each written set in quotes; with none written the sentence ends after its first
    // clause.
    done.message = QStringLiteral("上次没有保存完的单位信息已经保存完毕")
        + (quoted.isEmpty() ? QString() : QStringLiteral("，写入了报表") + quoted.join(QStringLiteral("、")))
        + QStringLiteral("。");
    return done;
}

// Runs the finish under a wait cursor, then reports. Returns true when there was nothing to do,
// when it finished, or when the user agreed to set a damaged or mismatched plan aside and the
// rename worked; false otherwise.
bool FinishUnitSaveTellingUser(ado::Connection *mainConnection, const QString &mainSet)
{
    UnitSaveFinish r;
    {
        ui::WaitCursor cursor;
        r = FinishUnitSave(mainConnection, mainSet);
    }
    const QString caption = QStringLiteral("信息");
    switch (r.state) {
    case UnitSaveFinish::State::None: return true;
    case UnitSaveFinish::State::Finished:
        ui::prompter().message(r.message, caption, ui::Icon::Information);
        return true;
    case UnitSaveFinish::State::Failed:
        ui::prompter().message(r.message, caption, ui::Icon::Warning);
        return false;
    case UnitSaveFinish::State::Damaged:
    case UnitSaveFinish::State::Mismatch: break;
    }
    const QString question =
        r.message
        + QStringLiteral("\r\n\r\n请先核对单位库和各报表中的单位是否一致（不一致时可以由备份恢复）。"
                         "已经核对，并把这些保存信息改名放到一旁（不再使用）吗？");
    // No is the default button; any answer but Yes keeps the plan in place and returns false.
    if (ui::prompter().message(question, caption, ui::Icon::Question, ui::Button::Yes | ui::Button::No,
                               ui::Button::No)
        != ui::Button::Yes)
        return false;
    try {
        const QString aside = SetUnitSavePlanAside();
        ui::prompter().message(QStringLiteral("保存信息已经改名为“%1”保留。").arg(QDir::toNativeSeparators(aside)),
                               caption, ui::Icon::Information);
        return true;
    } catch (const std::exception &e) {
        ui::prompter().message(QStringLiteral("保存信息无法改名：%1").arg(ChineseReason(e)), caption,
                               ui::Icon::Warning);
        return false;
    }
}

// Takes the ado::Error message when e is one, else what() read as UTF-8; only the text up to the
// last full-width closing parenthesis goes through withoutSystemWords, and the result is used only
// if that changed its length.
QString ChineseReason(const std::exception &e)
{
    QString text = dynamic_cast<const ado::Error *>(&e) ? static_cast<const ado::Error &>(e).message()
                                                       : QString::fromUtf8(e.what());
    // "磁盘读写错误（disk I/O error）：/path" loses its parenthesis too.
    const qsizetype close = text.lastIndexOf(u'）');
    if (close >= 0) {
        const QString head = text::withoutSystemWords(text.left(close + 1));
        if (head.size() != close + 1)
            text = head + text.mid(close + 1);
    }
    return text;
}

} // namespace workbook
