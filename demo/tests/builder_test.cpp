// The demo builder's own rules: what a set file must hold, the data-table
// statement, and the figure generators.

#include "databasewriter.h"
#include "figures.h"
#include "reportset.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

using namespace demo;

// Writes content to name inside dir and returns the full path; the loop below reuses "set.json",
// so each case overwrites the one before it.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

// One valid sheet with two rows, 合计 first, and a single column; each broken case below breaks one
// rule of a set that is otherwise valid.
const QByteArray kMinimalSheet = R"({ "label": "表一", "caption": "c", "title": "t",
                                      "rows": ["合计", "甲"], "columns": ["人数"] })";

// Every case must make loadReportSet throw std::runtime_error, and the what text is printed on
// failure so the case that slipped through can be named.
TEST(DemoBuilder, RefusesBrokenSetFiles)
{
    QTemporaryDir dir;
    // The cases cover unparsable JSON, a missing name, an empty sheet list, an empty column list,
    // two sheets with one label, and an allowance whose row (3) lies past the sheet's two rows or
    // whose sheet label does not exist.
    const struct {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"not JSON", "{"},
        {"no name", R"({ "year": "2024", "years": "2024", "sheets": [)" + kMinimalSheet + "] }"},
        {"no sheets", R"({ "name": "s", "year": "2024", "years": "2024", "sheets": [] })"},
        {"sheet without columns", R"({ "name": "s", "year": "2024", "years": "2024",
            "sheets": [{ "label": "表一", "caption": "c", "title": "t", "rows": ["合计"], "columns": [] }] })"},
        {"repeated label", R"({ "name": "s", "year": "2024", "years": "2024", "sheets": [)" + kMinimalSheet + ","
                               + kMinimalSheet + "] }"},
        {"allowance outside the data area", R"({ "name": "s", "year": "2024", "years": "2024",
            "allowance": { "sheet": "表一", "row": 3, "column": 1 }, "sheets": [)" + kMinimalSheet + "] }"},
        {"allowance on a missing sheet", R"({ "name": "s", "year": "2024", "years": "2024",
            "allowance": { "sheet": "表九", "row": 1, "column": 1 }, "sheets": [)" + kMinimalSheet + "] }"},
    };
    for (const auto &c : cases)
        EXPECT_THROW(loadReportSet(writeFile(dir, QStringLiteral("set.json"), c.json)), std::runtime_error) << c.what;

    // Control case: the same minimal sheet with name, year and years loads. This shows that each
    // failure above comes from its single change.
    const ReportSet set = loadReportSet(writeFile(
        dir, QStringLiteral("ok.json"), R"({ "name": "s", "year": "2024", "years": "2024", "sheets": [)" + kMinimalSheet + "] }"));
    EXPECT_EQ(set.sheets.size(), 1);
    EXPECT_EQ(set.sheets[0].decimals.size(), 1);   // one per column, zero when not given
    // A set with no figures key names no generator.
    EXPECT_TRUE(set.figures.isEmpty());
}

// Each unit list breaks one tree rule: no unit with parentid 0, a child listed before its parent,
// a leaf unit without staff, or an objid used twice.
TEST(DemoBuilder, RefusesUnitTreesWithoutRootOrOutOfOrder)
{
    QTemporaryDir dir;
    const struct {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"no root", R"({ "units": [ { "objid": 2, "parentid": 0, "forder": "002", "objjc": "a", "staff": 5 } ] })"},
        {"child before parent", R"({ "units": [
            { "objid": 2, "parentid": 1, "forder": "001001", "objjc": "b", "staff": 5 },
            { "objid": 1, "parentid": 0, "forder": "001", "objjc": "a" } ] })"},
        {"employer without staff", R"({ "units": [
            { "objid": 1, "parentid": 0, "forder": "001", "objjc": "a" },
            { "objid": 2, "parentid": 1, "forder": "001001", "objjc": "b" } ] })"},
        {"repeated objid", R"({ "units": [
            { "objid": 1, "parentid": 0, "forder": "001", "objjc": "a" },
            { "objid": 1, "parentid": 1, "forder": "001001", "objjc": "b", "staff": 5 } ] })"},
    };
    for (const auto &c : cases)
        EXPECT_THROW(loadUnitTree(writeFile(dir, QStringLiteral("units.json"), c.json)), std::runtime_error) << c.what;
}

// The table name is T plus the sheet number padded to three digits. After the fixed statunit,
// StatTime and rowno columns comes one FLOAT column per value column, e.g. (12, 1) gives T012 with
// X001 only.
TEST(DemoBuilder, DataTableStatementHasTheSchemaForm)
{
    EXPECT_EQ(dataTableStatement(1, 2),
              QStringLiteral("create table T001 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT)"));
    EXPECT_EQ(dataTableStatement(12, 1),
              QStringLiteral("create table T012 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT)"));
}

TEST(DemoBuilder, FigureGenerators)
{
    // Reads the shipped sources of the demo, not test fixtures, so the real wage set and unit tree
    // are used.
    const QString src = testsupport::sourceDir() + QStringLiteral("/demo/src");
    const UnitTree units = loadUnitTree(src + QStringLiteral("/units.json"));
    ReportSet set = loadReportSet(src + QStringLiteral("/wage2024.json"));

    // Deterministic: the same sources give the same figures.
    const auto a = generateFigures(set, units);
    const auto b = generateFigures(set, units);
    // Keys are unit objids; both runs must cover the same units and give equal figures for each.
    ASSERT_EQ(a.keys(), b.keys());
    for (int id : a.keys())
        EXPECT_EQ(a[id].sheets, b[id].sheets) << id;

    // Without a generator every unit gets zero rows of the right shape.
    ReportSet plain = set;
    // With figures cleared, no generator is named and only zero tables are produced.
    plain.figures.clear();
    const auto zeros = generateFigures(plain, units);
    // Expects one entry per unit, one table per sheet and one row per sheet row, all zero and with
    // no allowances.
    ASSERT_EQ(zeros.size(), units.units.size());
    for (const UnitFigures &f : zeros) {
        ASSERT_EQ(f.sheets.size(), set.sheets.size());
        for (int s = 0; s < f.sheets.size(); ++s) {
            ASSERT_EQ(f.sheets[s].size(), set.sheets[s].rows.size());
            for (const auto &row : f.sheets[s])
                for (double v : row)
                    EXPECT_EQ(v, 0.0);
        }
        EXPECT_TRUE(f.allowances.isEmpty());
    }

    // The wage generator refuses a set shaped otherwise, and unknown generators.
    ReportSet reshaped = set;
    // Removing the first sheet's last column gives a shape the wage generator must reject.
    reshaped.sheets[0].columns.removeLast();
    EXPECT_THROW(generateFigures(reshaped, units), std::runtime_error);
    ReportSet unknown = set;
    // A generator name other than the known one must also throw.
    unknown.figures = QStringLiteral("other");
    EXPECT_THROW(generateFigures(unknown, units), std::runtime_error);
}

} // namespace
