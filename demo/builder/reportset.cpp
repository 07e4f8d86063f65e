// Reads the demo's report sets and unit tree from the JSON files in demo/src.

#include "reportset.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace demo {

namespace {

// Every loader error ends here: the message becomes a std::runtime_error, so a bad file stops the
// whole load and no partly filled structure is returned.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Opens and parses one JSON file and requires an object at the top level. A failed open, a parse
// error (reported with Qt's message and the byte offset) and a top-level array each raise through
// fail.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull())
        fail(QStringLiteral("%1: %2 at offset %3").arg(path, error.errorString()).arg(error.offset));
    if (!doc.isObject())
        fail(QStringLiteral("%1: the top level is not an object").arg(path));
    return doc.object();
}

// A missing key or a non-array value gives an empty list, and non-string elements become empty
// strings, because toString falls back to an empty string.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        out << v.toString();
    return out;
}

// A missing key gives an empty vector, and elements that are not numbers become 0.
QVector<int> integers(const QJsonValue &value)
{
    QVector<int> out;
    for (const QJsonValue &v : value.toArray())
        out << v.toInt();
    return out;
}

// An absent key, a non-string value and an empty string are all reported as missing. where
// prefixes the message, e.g. "units.json: unit 7".
QString requiredString(const QJsonObject &o, const char *key, const QString &where)
{
    const QString value = o.value(QLatin1String(key)).toString();
    if (value.isEmpty())
        fail(QStringLiteral("%1: \"%2\" is missing").arg(where, QLatin1String(key)));
    return value;
}

} // namespace

// Searches linearly in file order and returns a pointer into units, or nullptr when no unit has
// that objid. The pointer is valid only until units is changed.
const Unit *UnitTree::find(int objid) const
{
    for (const Unit &u : units)
        if (u.objid == objid)
            return &u;
    return nullptr;
}

// Returns direct children only, in file order. A unit whose parentid equals its own objid is
// skipped, so it never counts as its own child. Each call scans every unit, so calling hasChildren
// for all units takes time quadratic in the unit count.
QList<int> UnitTree::children(int objid) const
{
    QList<int> out;
    for (const Unit &u : units)
        if (u.parentid == objid && u.objid != objid)
            out << u.objid;
    return out;
}

// Returns the 1-based position of the definition, which matches its workbook sheet because sheet 0
// holds the parameters. This leaves 0 free to mean "not found"; e.g. the second definition gives
// 2. Labels must match exactly.
int ReportSet::sheetIndex(const QString &label) const
{
    for (int i = 0; i < sheets.size(); ++i)
        if (sheets.at(i).label == label)
            return i + 1;
    return 0;
}

// Checks the tree while building it: objids must be positive and unique, parents must come before
// their children, objid 1 with parentid 0 must be the root, and every unit without children needs
// a positive staff figure.
UnitTree loadUnitTree(const QString &path)
{
    const QJsonObject root = readJson(path);
    UnitTree tree;
    for (const QJsonValue &v : root.value(QLatin1String("units")).toArray()) {
        const QJsonObject o = v.toObject();
        Unit u;
        // toInt gives 0 for a missing or non-numeric objid, and the objid <= 0 test below then
        // rejects it.
        u.objid = o.value(QLatin1String("objid")).toInt();
        u.parentid = o.value(QLatin1String("parentid")).toInt();
        const QString where = QStringLiteral("%1: unit %2").arg(path).arg(u.objid);
        u.forder = requiredString(o, "forder", where);
        u.objjc = requiredString(o, "objjc", where);
        u.fuzeren = o.value(QLatin1String("fuzeren")).toString();
        u.tianbaoren = o.value(QLatin1String("tianbaoren")).toString();
        u.phone = o.value(QLatin1String("phone")).toString();
        u.address = o.value(QLatin1String("address")).toString();
        u.zipcode = o.value(QLatin1String("zipcode")).toString();
        u.email = o.value(QLatin1String("email")).toString();
        u.dwxz = o.value(QLatin1String("dwxz")).toString();
        u.hyfl = o.value(QLatin1String("hyfl")).toString();
        u.staff = o.value(QLatin1String("staff")).toInt();
        // Both lookups search only the units added so far. This is what enforces file order: a
        // parent listed after its child is reported as missing.
        if (u.objid <= 0 || tree.find(u.objid))
            fail(QStringLiteral("%1: objid missing or repeated").arg(where));
        if (u.parentid != 0 && !tree.find(u.parentid))
            fail(QStringLiteral("%1: the parent must be listed before the unit").arg(where));
        tree.units << u;
    }
    if (!tree.find(1) || tree.find(1)->parentid != 0)
        fail(QStringLiteral("%1: the root unit (objid 1, parentid 0) is missing").arg(path));
    // Runs only after every unit is read, because whether a unit has children is known only once
    // the whole list is in.
    for (const Unit &u : tree.units)
        if (!tree.hasChildren(u.objid) && u.staff <= 0)
            fail(QStringLiteral("%1: employer %2 needs a staff figure").arg(path).arg(u.objid));
    return tree;
}

// name, year and years are required, and the other top-level keys fall back to defaults. Every
// sheet needs a unique label and non-empty rows and columns.
ReportSet loadReportSet(const QString &path)
{
    const QJsonObject root = readJson(path);
    ReportSet set;
    set.name = requiredString(root, "name", path);
    set.year = requiredString(root, "year", path);
    set.years = requiredString(root, "years", path);
    set.parameterSheetLabel = root.value(QLatin1String("parameterSheetLabel")).toString(QStringLiteral("参数"));
    set.figures = root.value(QLatin1String("figures")).toString();
    // toBool(true) keeps the summary workbook on unless the file explicitly says false.
    set.sumWorkbook = root.value(QLatin1String("sumWorkbook")).toBool(true);

    const QJsonObject config = root.value(QLatin1String("config")).toObject();
    // Config values that are not strings are stored as empty strings.
    for (auto it = config.begin(); it != config.end(); ++it)
        set.config << qMakePair(it.key(), it.value().toString());

    const QJsonObject layout = root.value(QLatin1String("layout")).toObject();
    // Each layout key falls back to the value Layout starts with, so a file may override any
    // subset; e.g. only "rowHeight": 30 leaves itemWidth at 200.
    auto layoutValue = [&](const char *key, int fallback) {
        return layout.value(QLatin1String(key)).toInt(fallback);
    };
    set.layout.itemWidth = layoutValue("itemWidth", set.layout.itemWidth);
    set.layout.rowNumberWidth = layoutValue("rowNumberWidth", set.layout.rowNumberWidth);
    set.layout.dataWidth = layoutValue("dataWidth", set.layout.dataWidth);
    set.layout.titleHeight = layoutValue("titleHeight", set.layout.titleHeight);
    set.layout.headingHeight = layoutValue("headingHeight", set.layout.headingHeight);
    set.layout.rowHeight = layoutValue("rowHeight", set.layout.rowHeight);

    const QJsonObject allowance = root.value(QLatin1String("allowance")).toObject();
    set.allowance.sheet = allowance.value(QLatin1String("sheet")).toString();
    set.allowance.row = allowance.value(QLatin1String("row")).toInt(1);
    set.allowance.column = allowance.value(QLatin1String("column")).toInt(1);
    // Without itemSheetName the label of the allowance sheet is used.
    set.allowance.itemSheetName = allowance.value(QLatin1String("itemSheetName")).toString(set.allowance.sheet);
    set.allowance.items = strings(allowance.value(QLatin1String("items")));

    const QJsonObject cover = root.value(QLatin1String("cover")).toObject();
    set.cover.title = cover.value(QLatin1String("title")).toString();
    set.cover.fields = strings(cover.value(QLatin1String("fields")));

    set.interChecks = strings(root.value(QLatin1String("interChecks")));

    for (const QJsonValue &v : root.value(QLatin1String("sheets")).toArray()) {
        const QJsonObject o = v.toObject();
        SheetDef s;
        s.label = requiredString(o, "label", path);
        // Built from the label just read, so every later message names the sheet it concerns.
        const QString where = path + QStringLiteral(": sheet ") + s.label;
        s.caption = requiredString(o, "caption", where);
        s.title = requiredString(o, "title", where);
        // The summary workbook uses sumTitle, and without it the sheet's own title.
        s.sumTitle = o.value(QLatin1String("sumTitle")).toString(s.title);
        s.period = o.value(QLatin1String("period")).toString();
        s.unitOfMeasure = o.value(QLatin1String("unitOfMeasure")).toString();
        s.remarkLabel = o.value(QLatin1String("remarkLabel")).toString();
        s.remarkText = o.value(QLatin1String("remarkText")).toString();
        s.rows = strings(o.value(QLatin1String("rows")));
        s.columns = strings(o.value(QLatin1String("columns")));
        s.decimals = integers(o.value(QLatin1String("decimals")));
        s.columnWidths = integers(o.value(QLatin1String("columnWidths")));
        s.readOnlyRows = integers(o.value(QLatin1String("readOnlyRows")));
        s.readOnlyColumns = integers(o.value(QLatin1String("readOnlyColumns")));
        s.calculations = strings(o.value(QLatin1String("calculations")));
        s.checks = strings(o.value(QLatin1String("checks")));
        if (s.rows.isEmpty() || s.columns.isEmpty())
            fail(where + QStringLiteral(": rows and columns are required"));
        // Pads decimals with zeros, or cuts it, to exactly one entry per column, so lookups by
        // column always find a value.
        s.decimals.resize(s.columns.size());
        // Checked before the append, so the new sheet cannot match itself: a non-zero index means
        // an earlier sheet already uses this label.
        if (set.sheetIndex(s.label))
            fail(where + QStringLiteral(": the label is repeated"));
        set.sheets << s;
    }
    if (set.sheets.isEmpty())
        fail(path + QStringLiteral(": no sheets"));
    // The cell is checked only when an allowance sheet is named. index is 1-based, hence index -
    // 1, and the row and column must lie in 1..rows and 1..columns of that sheet.
    if (!set.allowance.sheet.isEmpty()) {
        const int index = set.sheetIndex(set.allowance.sheet);
        if (!index)
            fail(path + QStringLiteral(": the allowance sheet does not exist"));
        const SheetDef &s = set.sheets.at(index - 1);
        if (set.allowance.row < 1 || set.allowance.row > s.rows.size()
            || set.allowance.column < 1 || set.allowance.column > s.columns.size())
            fail(path + QStringLiteral(": the allowance cell lies outside the data area"));
    }
    return set;
}

} // namespace demo
