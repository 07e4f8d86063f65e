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
#include "workbook/reportset.h"
#include "workbook/unittree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace workbook {

namespace {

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
    if (!text::syncFolder(folder))
        failOn(QStringLiteral("所在的文件夹无法写入"), folder, errno);
}

// Writes a file whole through the one home of whole-file writes; on any
// failure before the rename the file is as it was.
void writeWholeFile(const QString &path, const QByteArray &data)
{
    text::SaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return;
    if (file.installed())
        throw UnitSavePlanUnsynced(file.errorString().toStdString());
    failOn(QStringLiteral("无法写入"), path, file.systemError() ? file.systemError() : EIO);
}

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

QVariant fromJson(const QJsonValue &v)
{
    if (v.isNull())
        return QVariant();
    if (v.isString())
        return v.toString();
    if (v.isObject())
        return QByteArray::fromBase64(v.toObject().value(QStringLiteral("blob")).toString().toLatin1());
    const double d = v.toDouble();
    if (d == double(qint64(d)))
        return qint64(d);
    return d;
}

QJsonArray idArray(const QList<int> &ids)
{
    QJsonArray out;
    for (int id : ids)
        out.append(id);
    return out;
}

QList<int> idList(const QJsonValue &v)
{
    QList<int> out;
    for (const QJsonValue &id : v.toArray())
        out << id.toInt();
    return out;
}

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
    for (const UnitSaveSet &s : plan.sets)
        sets.append(QJsonObject{{QStringLiteral("name"), s.name},
                                {QStringLiteral("lastSheet"), s.lastSheet},
                                {QStringLiteral("add"), idArray(s.add)},
                                {QStringLiteral("update"), idArray(s.update)},
                                {QStringLiteral("remove"), idArray(s.remove)}});
    const QJsonObject root{{QStringLiteral("year"), plan.year},
                           {QStringLiteral("columns"), QJsonArray::fromStringList(plan.columns)},
                           {QStringLiteral("rows"), rows},
                           {QStringLiteral("sets"), sets}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A set's database opened for finishing a plan: the main window's own
// connection for its set, else one of its own with the marker taken off
// while it is open.
struct OpenedSet
{
    OpenedSet(const QString &name, ado::Connection *mainConnection, const QString &mainSet) : name(name)
    {
        if (mainConnection && mainConnection->isOpen() && name == mainSet) {
            db = mainConnection;
            return;
        }
        file = workbook::SetFile(name, QStringLiteral("data.mdf"));
        masked = ReadFileHeader(file) == kHeaderMarker;
        own.open(masked ? UnmaskConnectionString(SetDirectory(name)) : GetConnectionString(SetDirectory(name)));
        own.setCommandTimeout(600);
        db = &own;
    }
    ~OpenedSet()
    {
        try {
            own.close();
        } catch (...) {
        }
        if (masked)
            MaskDataFile(file);
    }
    QString name;
    QString file;
    bool masked = false;
    ado::Connection own;
    ado::Connection *db = nullptr;
};

} // namespace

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

QVariant UnitSavePlan::field(const QVariantList &row, const char *column) const
{
    for (qsizetype i = 0; i < columns.size() && i < row.size(); ++i)
        if (columns[i].compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
            return row[i];
    return {};
}

QString UnitSavePlanFile()
{
    return paths::programPath(QStringLiteral("unitdata.plan"));
}

void ReadMasterUnits(ado::Connection &master, UnitSavePlan &plan)
{
    ado::Recordset rs = master.query(QStringLiteral("select * from a01 order by objid"));
    plan.columns.clear();
    plan.rows.clear();
    for (int i = 0; i < rs.fieldCount(); ++i)
        plan.columns << rs.field(i).name();
    for (rs.first(); !rs.eof(); rs.next()) {
        QVariantList row;
        for (int i = 0; i < rs.fieldCount(); ++i)
            row << rs.value(i);
        plan.rows << row;
    }
}

void WriteUnitSavePlan(const UnitSavePlan &plan)
{
    writeWholeFile(UnitSavePlanFile(), toBytes(plan));
}

UnitSavePlan ReadUnitSavePlan()
{
    const QString path = UnitSavePlanFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("文件“%1”无法读取：%2")
                                     .arg(QDir::toNativeSeparators(path),
                                          text::withoutSystemWords(text::describeSystemError(file.errorString())))
                                     .toStdString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error(
            QStringLiteral("文件“%1”已经损坏。").arg(QDir::toNativeSeparators(path)).toStdString());
    const QJsonObject root = doc.object();
    UnitSavePlan plan;
    plan.year = root.value(QStringLiteral("year")).toString();
    for (const QJsonValue &c : root.value(QStringLiteral("columns")).toArray())
        plan.columns << c.toString();
    for (const QJsonValue &r : root.value(QStringLiteral("rows")).toArray()) {
        QVariantList row;
        for (const QJsonValue &v : r.toArray())
            row << fromJson(v);
        plan.rows << row;
    }
    for (const QJsonValue &v : root.value(QStringLiteral("sets")).toArray()) {
        const QJsonObject s = v.toObject();
        plan.sets << UnitSaveSet{s.value(QStringLiteral("name")).toString(), s.value(QStringLiteral("lastSheet")).toInt(),
                                 idList(s.value(QStringLiteral("add"))), idList(s.value(QStringLiteral("update"))),
                                 idList(s.value(QStringLiteral("remove")))};
    }
    return plan;
}

void RemoveUnitSavePlan()
{
    const QString path = UnitSavePlanFile();
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        failOn(QStringLiteral("无法删除"), path, errno);
    syncFolder(QFileInfo(path).absolutePath());
}

void ApplyUnitSaveToSet(ado::Connection &set, const UnitSavePlan &plan, const UnitSaveSet &part)
{
    ado::Transaction transaction(set);
    auto present = [&](int id) {
        return set.queryValue(QStringLiteral("select count(*) from a01 where objid = ?"), {id}).toInt() > 0;
    };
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

void ApplyUnitSaveToMaster(ado::Connection &master, const UnitSavePlan &plan)
{
    QStringList quoted;
    QStringList marks;
    const QList<ado::FieldDef> existing = master.columns(QStringLiteral("a01"));
    for (const QString &c : plan.columns) {
        const bool known = std::any_of(existing.begin(), existing.end(), [&](const ado::FieldDef &f) {
            return f.name.compare(c, Qt::CaseInsensitive) == 0;
        });
        if (!known || !ado::isPlainIdentifier(c))
            throw ado::Error(QStringLiteral("单位库中没有列“%1”。").arg(c));
        quoted << ado::quoteIdentifier(c);
        marks << QStringLiteral("?");
    }
    ado::Transaction transaction(master);
    master.execute(QStringLiteral("DELETE FROM a01"));
    qsizetype next = 0;
    master.executeRows(QStringLiteral("INSERT INTO a01 (%1) VALUES (%2)").arg(quoted.join(u','), marks.join(u',')),
                       [&](QVariantList &values) {
                           if (next >= plan.rows.size())
                               return false;
                           values = plan.rows[next++];
                           return true;
                       });
    transaction.commit();
}

QString FinishUnitSave(ado::Connection *mainConnection, const QString &mainSet)
{
    if (!QFileInfo::exists(UnitSavePlanFile()))
        return QString();
    const QString tail = QStringLiteral("\r\n上次保存的单位信息还没有全部写入，排除问题后重新打开维护单位信息或重新启动程序时将继续完成。");
    UnitSavePlan plan;
    try {
        plan = ReadUnitSavePlan();
    } catch (const std::exception &e) {
        return QStringLiteral("保存信息错误：%1").arg(ChineseReason(e)) + tail;
    }
    for (const UnitSaveSet &part : std::as_const(plan.sets)) {
        // A set removed from the disk since has nothing to keep in step.
        if (!QFileInfo::exists(SetFile(part.name, QStringLiteral("data.mdf"))))
            continue;
        try {
            OpenedSet set(part.name, mainConnection, mainSet);
            ApplyUnitSaveToSet(*set.db, plan, part);
        } catch (const std::exception &e) {
            return QStringLiteral("保存信息错误：报表“%1”无法写入。\r\n错误代码：%2").arg(part.name, ChineseReason(e))
                + tail;
        }
    }
    try {
        ado::Connection master(UnmaskUnitDataConnectionString(true));
        ApplyUnitSaveToMaster(master, plan);
    } catch (const std::exception &e) {
        return QStringLiteral("保存信息错误：单位库“unitdata.mdf”无法写入。\r\n错误代码：%1").arg(ChineseReason(e))
            + tail;
    }
    try {
        RemoveUnitSavePlan();
    } catch (const std::exception &e) {
        return QStringLiteral("保存信息错误：%1").arg(ChineseReason(e)) + tail;
    }
    return QString();
}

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
