// The demo installation as the build lays it out in the program directory:
// the workbooks open with the workbook password and describe the data
// tables, every unit has its rows, parents hold the sums of their children,
// and the stored figures keep the relations the report set's formulas state.

#include "ado/connection.h"
#include "ini/inifile.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Labels of the five data sheets in workbook order 1..5; Config.ini's [system] sort must list them
// in the same order.
const QStringList kDataLabels{QStringLiteral("表一"), QStringLiteral("表二"), QStringLiteral("表三"),
                              QStringLiteral("表四"), QStringLiteral("表五")};
// Number of data sheets. Each workbook holds one more sheet, the parameter sheet at index 0.
constexpr int kSheets = 5;
// Statistical year of the demo; every figure query filters stattime on it.
const QString kYear = QStringLiteral("2024");

// Resolves name against the program directory that the build laid out.
QString programFile(const QString &name)
{
    return QDir(testsupport::programDir()).absoluteFilePath(name);
}

// The demo set's directory, named DEMO_SET_NAME under 报表.
QString setDir()
{
    return programFile(QStringLiteral("报表/") + QStringLiteral(DEMO_SET_NAME));
}

// Reads [COMMON] 报表密码 from zorazud.ini and falls back to DEMO_DEFAULT_WORKBOOK_PASSWORD when the
// key yields nothing.
QString workbookPassword()
{
    ini::IniFile settings(programFile(QStringLiteral("zorazud.ini")));
    return settings.readString(QStringLiteral("COMMON"), QStringLiteral("报表密码"),
                               QStringLiteral(DEMO_DEFAULT_WORKBOOK_PASSWORD));
}

// [row][column] of one data table, both counted from 1 (index 0 unused).
using Table = QVector<QVector<double>>;
// objid -> tables T001..T005 (index 1..5).
using Figures = QMap<int, QVector<Table>>;

// Data area of one sheet as the parameter sheet states it. The offsets count the columns and rows
// before the data, and the counts give its size.
struct Area
{
    int colOffset = 0, rowOffset = 0, colCount = 0, rowCount = 0;
};

class DemoInstallation : public ::testing::Test
{
protected:
    // Runs once for the whole suite: the set's data.mdf is copied into a temporary directory and
    // one connection to the copy is shared by every test.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        // Work on a copy so the program's own database is never touched.
        s_dataFile = s_dir->filePath(QStringLiteral("data.mdf"));
        ASSERT_TRUE(QFile::copy(setDir() + QStringLiteral("/data.mdf"), s_dataFile));
        s_db = new ado::Connection(ado::Connection::jetConnectionString(s_dataFile));
    }
    // The connection is deleted before the directory that holds its file; both pointers are reset
    // to null.
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    // Every test gets a freshly opened Reports.cel. The control is attached as CellControl before
    // OpenFile, and opening with the configured password must succeed.
    void SetUp() override
    {
        m_sheet.CellControl = &m_control;
        ASSERT_TRUE(m_sheet.OpenFile(setDir() + QStringLiteral("/Reports.cel"), workbookPassword()));
    }

    // The parameter sheet is sheet 0 and describes data sheet n in row n+1: columns 2..5 hold
    // column offset, row offset, column count and row count. GetCellDouble takes (column, row,
    // sheet), so 表一 is read from row 2.
    Area area(int sheet)
    {
        Area a;
        a.colOffset = int(m_sheet.GetCellDouble(2, sheet + 1, 0));
        a.rowOffset = int(m_sheet.GetCellDouble(3, sheet + 1, 0));
        a.colCount = int(m_sheet.GetCellDouble(4, sheet + 1, 0));
        a.rowCount = int(m_sheet.GetCellDouble(5, sheet + 1, 0));
        return a;
    }

    // Returns every unit of A01 as (objid, parentid) in objid order; the root has parentid 0.
    static QList<QPair<int, int>> unitTree()   // (objid, parentid)
    {
        QList<QPair<int, int>> out;
        ado::Recordset rs = s_db->query(QStringLiteral("select objid, parentid from A01 order by objid"));
        for (; !rs.eof(); rs.next())
            out << qMakePair(rs.value(0).toInt(), rs.value(1).toInt());
        return out;
    }

    // Loads every row of T001..T005 for kYear into objid -> tables. A row lands at index rowno,
    // and X001, X002, … land at value indices 1, 2, …, with index 0 left as a zero filler.
    static Figures figures()
    {
        Figures out;
        for (int t = 1; t <= kSheets; ++t) {
            const QString table = QStringLiteral("T%1").arg(t, 3, 10, QLatin1Char('0'));
            ado::Recordset rs = s_db->query(QStringLiteral("select * from ") + table
                                                + QStringLiteral(" where stattime=? order by statunit, rowno"),
                                            {kYear});
            for (; !rs.eof(); rs.next()) {
                // operator[] creates the entry for a unit the first time any table names it.
                QVector<Table> &tables = out[rs.value(QStringLiteral("statunit")).toInt()];
                // Resizing to kSheets+1 makes index t valid and keeps the tables already filled
                // for this unit.
                tables.resize(kSheets + 1);
                Table &tab = tables[t];
                const int row = rs.value(QStringLiteral("rowno")).toInt();
                // The table only grows; a row number skipped in the data would stay an empty
                // vector.
                if (tab.size() <= row)
                    tab.resize(row + 1);
                QVector<double> values(1, 0.0);
                // Finds the number of value columns by probing X001, X002, … until fieldIndex
                // reports a name as absent (below 0).
                for (int c = 1; rs.fieldIndex(QStringLiteral("X%1").arg(c, 3, 10, QLatin1Char('0'))) >= 0; ++c)
                    values << rs.value(QStringLiteral("X%1").arg(c, 3, 10, QLatin1Char('0'))).toDouble();
                tab[row] = values;
            }
        }
        return out;
    }

    // Control attached to m_sheet in SetUp.
    TCell5 m_control;
    TCellSheet m_sheet;
    // Static members are shared by every test of the suite and set up in SetUpTestSuite.
    static QTemporaryDir *s_dir;
    static QString s_dataFile;
    static ado::Connection *s_db;
};

QTemporaryDir *DemoInstallation::s_dir = nullptr;
QString DemoInstallation::s_dataFile;
ado::Connection *DemoInstallation::s_db = nullptr;

// The settings must name the demo set as Recent, and that set must have both its workbook and its
// database.
TEST_F(DemoInstallation, SettingsNameTheCurrentUsableSet)
{
    ini::IniFile settings(programFile(QStringLiteral("zorazud.ini")));
    const QString recent = settings.readString(QStringLiteral("COMMON"), QStringLiteral("Recent"));
    EXPECT_EQ(recent, QStringLiteral(DEMO_SET_NAME));
    const QString dir = programFile(QStringLiteral("报表/") + recent);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/Reports.cel")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/data.mdf")));
    // The connection string must carry data.mdf in the literal form Data Source=[?]data.mdf.
    EXPECT_TRUE(settings.readString(QStringLiteral("COMMON"), QStringLiteral("ConnectionString"))
                    .contains(QStringLiteral("Data Source=[?]data.mdf")));
    EXPECT_EQ(settings.readString(QStringLiteral("COMMON"), QStringLiteral("统计时间")), kYear);
    // 统计时间范围 is a comma list that must include the current year.
    EXPECT_TRUE(settings.readString(QStringLiteral("COMMON"), QStringLiteral("统计时间范围")).split(',').contains(kYear));
    // Each of the six colour keys must be exactly RGB(r,g,b), decimal numbers with no spaces.
    for (const char *key : {"数据背景", "数据前景", "错误背景", "错误前景", "只读背景", "只读前景"})
        EXPECT_TRUE(settings.readString(QStringLiteral("格子颜色"), QString::fromUtf8(key))
                        .contains(QRegularExpression(QStringLiteral("^RGB\\(\\d+,\\d+,\\d+\\)$"))))
            << key;

    // The current set's database is not marked; both databases are SQLite files.
    for (const QString &file : {dir + QStringLiteral("/data.mdf"), programFile(QStringLiteral("unitdata.mdf"))}) {
        // Both the set's database and the master unit list must open for reading.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        // The first 15 bytes must be the SQLite header text.
        EXPECT_EQ(f.read(15), QByteArray("SQLite format 3")) << file.toStdString();
    }
}

TEST_F(DemoInstallation, WorkbooksOpenWithThePasswordOnly)
{
    // The parameter sheet plus five data sheets, labelled in kDataLabels order.
    EXPECT_EQ(m_sheet.GetSheetCount(), kSheets + 1);
    for (int i = 1; i <= kSheets; ++i)
        EXPECT_EQ(m_sheet.GetSheetLabel(i), kDataLabels.at(i - 1));

    TCell5 control;
    TCellSheet sum(&control);
    ASSERT_TRUE(sum.OpenFile(setDir() + QStringLiteral("/SumReports.cel"), workbookPassword()));
    ASSERT_EQ(sum.GetSheetCount(), kSheets + 1);
    for (int i = 1; i <= kSheets; ++i) {
        EXPECT_EQ(sum.GetSheetLabel(i), kDataLabels.at(i - 1));
        // Columns 1..5 of each parameter row, the caption and the four area numbers, match
        // Reports.cel, so data can move between the two workbooks cell for cell.
        for (int c = 1; c <= 5; ++c)   // same data areas as Reports.cel
            EXPECT_EQ(sum.GetCellDouble(c, i + 1, 0), m_sheet.GetCellDouble(c, i + 1, 0));
        // Cell (1,1) of each data sheet in SumReports.cel must mention 汇总.
        EXPECT_TRUE(sum.GetCellText(1, 1, i).contains(QStringLiteral("汇总")));
    }

    TCell5 other;
    TCellSheet wrong(&other);
    // The same workbook must refuse to open with any other password.
    EXPECT_FALSE(wrong.OpenFile(setDir() + QStringLiteral("/Reports.cel"), QStringLiteral("wrong")));

    // The cover is opened without a password; [year] cover names its year cell.
    TCell5 coverControl;
    TCellSheet cover(&coverControl);
    // An empty QString is passed as the cover's password.
    ASSERT_TRUE(cover.OpenFile(setDir() + QStringLiteral("/Cover.cel"), QString()));
    ini::IniFile config(setDir() + QStringLiteral("/Config.ini"));
    // [year] cover holds "row,column", which is why the call below passes year[1] as the column.
    const QStringList year = config.readString(QStringLiteral("year"), QStringLiteral("cover")).split(',');
    ASSERT_EQ(year.size(), 2);
    EXPECT_EQ(cover.GetCellText(year[1].toInt(), year[0].toInt(), 0), kYear);   // row first
}

TEST_F(DemoInstallation, ParameterSheetDescribesTheDataTables)
{
    for (int i = 1; i <= kSheets; ++i) {
        SCOPED_TRACE(kDataLabels.at(i - 1).toStdString());
        const Area a = area(i);
        // Column 1 of the parameter row is the page caption.
        EXPECT_FALSE(m_sheet.GetCellText(1, i + 1, 0).isEmpty());   // page caption
        const QString table = QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(s_db->tableExists(table));
        int valueColumns = 0;
        for (const auto &f : s_db->columns(table))
            valueColumns += f.name.contains(QRegularExpression(QStringLiteral("^X\\d{3}$"))) ? 1 : 0;
        EXPECT_EQ(valueColumns, a.colCount);
        // The highest rowno must equal the row count; EveryUnitHasEveryDataRow checks that there
        // are no gaps.
        EXPECT_EQ(s_db->queryValue(QStringLiteral("select max(rowno) from ") + table).toInt(), a.rowCount);
        // The data area fits the sheet; the heading area has room above it.
        EXPECT_LT(a.colOffset + a.colCount, m_sheet.GetColCount(i));
        EXPECT_LT(a.rowOffset + a.rowCount, m_sheet.GetRowCount(i));
        EXPECT_GE(a.rowOffset, 1);
    }
}

TEST_F(DemoInstallation, HeadingAreasCarryThePlaceholdersTheLoaderFills)
{
    ini::IniFile config(setDir() + QStringLiteral("/Config.ini"));
    for (int i = 1; i <= kSheets; ++i) {
        SCOPED_TRACE(kDataLabels.at(i - 1).toStdString());
        const Area a = area(i);
        bool unitName = false, period = false, textCell = false;
        // Scans every row above the data, from column 1 to the data's right edge, for the
        // placeholders that the loader fills.
        for (int r = 1; r <= a.rowOffset; ++r)
            for (int c = 1; c <= a.colOffset + a.colCount; ++c) {
                const QString text = m_sheet.GetCellText(c, r, i);
                // The literal is two backslash characters followed by the text, as the placeholder
                // is stored in the cell.
                unitName |= text.startsWith(QStringLiteral("\\\\填报单位"));
                period |= text == QStringLiteral("\\\\截止时间") || text == QStringLiteral("\\\\起止时间");
                // GetCellNote takes (sheet, column, row), unlike GetCellText's (column, row,
                // sheet); a note beginning --FIELD= in any case marks a text cell.
                textCell |= m_sheet.GetCellNote(i, c, r).trimmed().startsWith(QStringLiteral("--FIELD="),
                                                                                 Qt::CaseInsensitive);
            }
        EXPECT_TRUE(unitName);
        EXPECT_TRUE(period);
        EXPECT_TRUE(textCell);

        // [year]: row first, inside the heading area.
        const QStringList year = config.readString(QStringLiteral("year"), kDataLabels.at(i - 1)).split(',');
        ASSERT_EQ(year.size(), 2);
        EXPECT_GE(year[0].toInt(), 1);
        EXPECT_LE(year[0].toInt(), a.rowOffset);
        EXPECT_GE(year[1].toInt(), 1);
        EXPECT_LE(year[1].toInt(), a.colOffset + a.colCount);
    }
    // The sort order in [system] must equal kDataLabels exactly.
    const QStringList sort = config.readString(QStringLiteral("system"), QStringLiteral("sort")).split(',');
    EXPECT_EQ(sort, kDataLabels);
}

// Placeholders of the calculation and check templates stay inside the data
// areas; references between sheets name existing sheets and cells.
TEST_F(DemoInstallation, FormulaTemplatesReferToTheDataAreas)
{
    // The optional minus sign lets a negative reference be caught by the check for values of at
    // least 1, instead of going unmatched.
    static const QRegularExpression rowRef(QStringLiteral("行(-?\\d+)"));
    static const QRegularExpression colRef(QStringLiteral("列(-?\\d+)"));
    for (int i = 1; i <= kSheets; ++i) {
        const Area a = area(i);
        // Columns 12 and 13 of each parameter row hold templates, one per line; each sheet must
        // have at least one of each kind.
        for (int column : {12, 13}) {
            const QStringList lines = m_sheet.GetCellText(column, i + 1, 0).split('\n', Qt::SkipEmptyParts);
            EXPECT_FALSE(lines.isEmpty()) << i << " column " << column;
            for (const QString &line : lines) {
                SCOPED_TRACE(line.toStdString());
                // A line that contains 行 is a row template and must not also name a 列. Any other
                // line is read as a column template.
                const bool rowTemplate = line.contains(QStringLiteral("行"));
                EXPECT_FALSE(rowTemplate && line.contains(QStringLiteral("列")));
                const auto &re = rowTemplate ? rowRef : colRef;
                // Row numbers are limited by rowCount and column numbers by colCount, e.g. 行9 on a
                // sheet of 8 rows fails.
                const int limit = rowTemplate ? a.rowCount : a.colCount;
                for (auto it = re.globalMatch(line); it.hasNext();) {
                    const int n = it.next().captured(1).toInt();
                    EXPECT_GE(n, 1);
                    EXPECT_LE(n, limit);
                }
                // A range is written 行a+…+行b with at least one placeholder between.
                static const QRegularExpression range(QStringLiteral("(\\d+)(.)…(.)[行列](\\d+)"));
                // Matches a number, one operator, the ellipsis, the same operator, then 行 or 列 and
                // a number. For 行2+…+行5 it captures 2, '+', '+' and 5; the gap of 3 passes, while
                // 行2+…+行3 would fail because nothing lies between.
                for (auto it = range.globalMatch(line); it.hasNext();) {
                    const auto m = it.next();
                    EXPECT_EQ(m.captured(2), m.captured(3));
                    EXPECT_GE(m.captured(4).toInt() - m.captured(1).toInt(), 2);
                }
            }
        }
    }
    // Row 1 of the parameter sheet, column 13, holds the checks between sheets.
    const QStringList inter = m_sheet.GetCellText(13, 1, 0).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(inter.isEmpty());
    // A reference is 表, a sheet label, 列 n and 行 m; for example 表表一列1行1 names column 1, row 1 of
    // 表一.
    static const QRegularExpression ref(QStringLiteral("表(表[一二三四五])列(\\d+)行(\\d+)"));
    for (const QString &line : inter) {
        SCOPED_TRACE(line.toStdString());
        int refs = 0;
        // refs counts matches, and each line must refer to cells at least twice.
        for (auto it = ref.globalMatch(line); it.hasNext(); ++refs) {
            const auto m = it.next();
            // A label that FindSheet cannot resolve gives an index below 1 and stops the test.
            const int sheet = m_sheet.FindSheet(m.captured(1));
            ASSERT_GE(sheet, 1);
            const Area a = area(sheet);
            EXPECT_LE(m.captured(2).toInt(), a.colCount);
            EXPECT_LE(m.captured(3).toInt(), a.rowCount);
        }
        EXPECT_GE(refs, 2);
    }
}

// Cells that a calculation template fills are read-only.
TEST_F(DemoInstallation, CalculatedCellsAreReadOnly)
{
    // Every calculation line must start with 行n= or 列n=, which names the row or column it fills.
    static const QRegularExpression target(QStringLiteral("^([行列])(\\d+)="));
    for (int i = 1; i <= kSheets; ++i) {
        const Area a = area(i);
        for (const QString &line : m_sheet.GetCellText(12, i + 1, 0).split('\n', Qt::SkipEmptyParts)) {
            const auto m = target.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const int n = m.captured(2).toInt();
            const bool row = m.captured(1) == QStringLiteral("行");
            // A row target covers every data column of that row, and a column target covers every
            // data row of that column.
            for (int k = 1; k <= (row ? a.colCount : a.rowCount); ++k) {
                const int col = a.colOffset + (row ? k : n);
                const int r = a.rowOffset + (row ? n : k);
                // Each filled cell must have protection level 5; the check that follows expects 0
                // on an input cell.
                EXPECT_EQ(m_sheet.GetCellProtection(i, col, r), 5) << line.toStdString() << " cell " << col << "," << r;
            }
        }
        // An ordinary input cell stays writable.
        EXPECT_EQ(m_sheet.GetCellProtection(i, a.colOffset + 1, a.rowOffset + a.rowCount - 1), 0);
    }
}

TEST_F(DemoInstallation, EveryUnitHasEveryDataRow)
{
    const auto units = unitTree();
    // Expects at least 10 units in the demo tree.
    ASSERT_GE(units.size(), 10);
    for (int t = 1; t <= kSheets; ++t) {
        const Area a = area(t);
        const QString table = QStringLiteral("T%1").arg(t, 3, 10, QLatin1Char('0'));
        for (const auto &[objid, parent] : units) {
            Q_UNUSED(parent);
            // Grouping by rowno proves that each row number appears exactly once per unit, and the
            // list must be exactly 1..rowCount.
            ado::Recordset rs = s_db->query(QStringLiteral("select rowno, count(*) from ") + table
                                                + QStringLiteral(" where statunit=? and stattime=? group by rowno order by rowno"),
                                            {objid, kYear});
            QList<int> rows;
            for (; !rs.eof(); rs.next()) {
                rows << rs.value(0).toInt();
                EXPECT_EQ(rs.value(1).toInt(), 1) << table.toStdString() << " unit " << objid;
            }
            QList<int> expected;
            for (int r = 1; r <= a.rowCount; ++r)
                expected << r;
            EXPECT_EQ(rows, expected) << table.toStdString() << " unit " << objid;
        }
    }
}

TEST_F(DemoInstallation, UnitTreeMatchesTheMasterList)
{
    // The program's master unit list, which the set's A01 must equal objid for objid.
    ado::Connection master(ado::Connection::jetConnectionString(programFile(QStringLiteral("unitdata.mdf"))));
    auto codes = [](ado::Connection &db) {
        QMap<int, QString> out;
        ado::Recordset rs = db.query(QStringLiteral("select objid, forder from A01"));
        for (; !rs.eof(); rs.next())
            out.insert(rs.value(0).toInt(), rs.value(1).toString());
        return out;
    };
    const QMap<int, QString> set = codes(*s_db);
    EXPECT_EQ(codes(master), set);
    // The root is objid 1 with code 001 and parentid 0.
    EXPECT_EQ(set.value(1), QStringLiteral("001"));
    EXPECT_EQ(s_db->queryValue(QStringLiteral("select parentid from A01 where objid=1")).toInt(), 0);
    // Codes extend the parent's code.
    for (const auto &[objid, parent] : unitTree()) {
        if (parent == 0)
            continue;
        // A child's code is its parent's code plus three characters, e.g. 001 -> 001001.
        EXPECT_TRUE(set.value(objid).startsWith(set.value(parent)));
        EXPECT_EQ(set.value(objid).size(), set.value(parent).size() + 3) << objid;
    }
    // Further tables the set's database must contain.
    for (const char *table : {"B01", "NOTETB", "A02", "A04", "A05"})
        EXPECT_TRUE(s_db->tableExists(QString::fromLatin1(table))) << table;

    // Unit kinds and trades are entries of the set's lists, so the unit
    // maintenance window can show them.
    ini::IniFile config(setDir() + QStringLiteral("/Config.ini"));
    // Both lists are comma-separated, and every unit's DWXZ and HYFL must be one of their entries.
    const QStringList kinds = config.readString(QStringLiteral("system"), QStringLiteral("单位性质")).split(',');
    const QStringList trades = config.readString(QStringLiteral("system"), QStringLiteral("行业分类")).split(',');
    ado::Recordset rs = s_db->query(QStringLiteral("select objid, DWXZ, HYFL from A01"));
    for (; !rs.eof(); rs.next()) {
        EXPECT_TRUE(kinds.contains(rs.value(1).toString())) << rs.value(0).toInt();
        EXPECT_TRUE(trades.contains(rs.value(2).toString())) << rs.value(0).toInt();
    }
}

TEST_F(DemoInstallation, ParentsHoldTheSumsOfTheirChildren)
{
    const Figures f = figures();
    const auto units = unitTree();
    int parents = 0;
    // Collects each unit's direct children and skips leaves; because every parent is checked, the
    // sums hold level by level up to the root.
    for (const auto &[objid, unused] : units) {
        Q_UNUSED(unused);
        QList<int> children;
        for (const auto &[child, parent] : units)
            if (parent == objid)
                children << child;
        if (children.isEmpty())
            continue;
        ++parents;
        for (int t = 1; t <= kSheets; ++t)
            for (int r = 1; r < f[objid][t].size(); ++r)
                for (int c = 1; c < f[objid][t][r].size(); ++c) {
                    // Adds the children's figure at the same table, row and column, and compares
                    // it to the parent's within 1e-6.
                    double total = 0;
                    for (int child : children)
                        total += f[child][t][r][c];
                    EXPECT_NEAR(f[objid][t][r][c], total, 1e-6) << "unit " << objid << " T" << t << " " << r << "," << c;
                }
    }
    // Exactly four units of the demo tree have children.
    EXPECT_EQ(parents, 4);
}

// The relations the set's calculation and check formulas state, on the
// stored figures of every unit.
TEST_F(DemoInstallation, FiguresKeepTheRelationsOfTheReportSet)
{
    const Figures f = figures();
    // An empty map would let every check below pass without testing anything.
    ASSERT_FALSE(f.isEmpty());
    constexpr double eps = 1e-6;
    for (auto it = f.begin(); it != f.end(); ++it) {
        SCOPED_TRACE(it.key());
        const QVector<Table> &t = it.value();
        // 合计 (row 1) is the sum of the categories on 表一 .. 表四.
        for (int s = 1; s <= 4; ++s)
            for (int c = 1; c < t[s][1].size(); ++c) {
                // Row 1 must equal the sum of rows 2..end in each column of sheets 1..4; 表五's rows
                // relate differently, as checked further down.
                double sum = 0;
                for (int r = 2; r < t[s].size(); ++r)
                    sum += t[s][r][c];
                EXPECT_NEAR(t[s][1][c], sum, eps) << "sheet " << s << " column " << c;
            }
        // Every unit's 表一 合计 in column 1 must be positive.
        EXPECT_GT(t[1][1][1], 0);
        for (int r = 1; r < t[1].size(); ++r) {
            const auto &row = t[1][r];
            // In each row of 表一, columns 2..4 never exceed column 1, and columns 5..8 add up to
            // column 1.
            for (int c : {2, 3, 4})
                EXPECT_LE(row[c], row[1]);
            EXPECT_NEAR(row[5] + row[6] + row[7] + row[8], row[1], eps);
        }
        for (int r = 1; r < t[2].size(); ++r) {
            const auto &row = t[2][r];
            // On 表二, columns 3..7 add up to column 2 in every row.
            EXPECT_NEAR(row[3] + row[4] + row[5] + row[6] + row[7], row[2], eps) << "表二 row " << r;
        }
        for (int s : {3, 4})
            for (int r = 1; r < t[s].size(); ++r) {
                // On 表三 and 表四, columns 2 and 3 never exceed column 1.
                EXPECT_LE(t[s][r][2], t[s][r][1]);
                EXPECT_LE(t[s][r][3], t[s][r][1]);
            }
        // 表五 is read in column 1 only: row 8 = row 1 + row 2 - row 5, e.g. 100 + 10 - 5 = 105.
        // Rows 3+4 stay within row 2, and rows 6+7 within row 5.
        const auto &m = t[5];
        EXPECT_NEAR(m[8][1], m[1][1] + m[2][1] - m[5][1], eps);
        EXPECT_LE(m[3][1] + m[4][1], m[2][1]);
        EXPECT_LE(m[6][1] + m[7][1], m[5][1]);
        // Between sheets.
        EXPECT_NEAR(t[1][1][1], t[3][1][1], eps);
        EXPECT_NEAR(t[1][1][1], m[8][1], eps);
        EXPECT_NEAR(t[1][1][2], t[3][1][2], eps);
        EXPECT_NEAR(t[1][5][1], t[3][1][3], eps);
        // No negative figures anywhere.
        for (int s = 1; s <= kSheets; ++s)
            for (const auto &row : t[s])
                for (double v : row)
                    EXPECT_GE(v, 0);
    }
}

// Every employer's allowance items add up to the 津补贴 cell of its sheet, as
// the allowance check compares them (fixed point, four decimals).
TEST_F(DemoInstallation, AllowanceItemsMatchTheAllowanceCell)
{
    ini::IniFile config(setDir() + QStringLiteral("/Config.ini"));
    const QString sheetLabel = QStringLiteral("表二");
    // The key 津补贴表二 holds "column,row" in sheet coordinates; subtracting the offsets gives the
    // data-area position. For example 3,7 with offsets 1 and 4 gives column 2, row 3.
    const QStringList cellRef = config.readString(QStringLiteral("system"), QStringLiteral("津补贴") + sheetLabel).split(',');
    ASSERT_EQ(cellRef.size(), 2);
    const int sheet = m_sheet.FindSheet(sheetLabel);
    const Area a = area(sheet);
    const int column = cellRef[0].toInt() - a.colOffset;   // column first
    const int row = cellRef[1].toInt() - a.rowOffset;
    ASSERT_GE(column, 1);
    ASSERT_LE(column, a.colCount);
    ASSERT_GE(row, 1);
    ASSERT_LE(row, a.rowCount);
    // 项目分类 must list 津补贴 as an item class.
    EXPECT_TRUE(config.readString(QStringLiteral("system"), QStringLiteral("项目分类")).split(',').contains(QStringLiteral("津补贴")));

    const Figures f = figures();
    const auto units = unitTree();
    int employers = 0;
    for (const auto &[objid, unused] : units) {
        Q_UNUSED(unused);
        // Employers are the units without children, and only they are expected to have allowance
        // items.
        bool hasChildren = false;
        for (const auto &[child, parent] : units)
            hasChildren |= parent == objid;
        if (hasChildren)
            continue;
        ++employers;
        // Sums statsum over this unit's A02 items of class 津补贴 that belong to the 表二 sheet.
        const QVariant sum = s_db->queryValue(
            QStringLiteral("select sum(statsum) from A02 where X004='津补贴' and statunit=? and X002=?"), {objid, sheetLabel});
        // Compares at four decimals by rounding both values times 10000, e.g. 12.34567 gives
        // 123457 on both sides.
        EXPECT_EQ(std::llround(sum.toDouble() * 10000), std::llround(f[objid][sheet][row][column] * 10000)) << "unit " << objid;
        EXPECT_GT(sum.toDouble(), 0) << "unit " << objid;
    }
    // The demo tree has exactly eight leaf units.
    EXPECT_EQ(employers, 8);
}

} // namespace
