// Tests of gathering: sums of the ticked children, failures that change
// nothing, branches from the bottom up.

#include "workbook/checks.h"
#include "workbook/gather.h"
#include "workbook/gatherform.h"

#include "ado/connection.h"
#include "ado/recordset.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "ui/scriptedprompter.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "flow_fixture.h"

using namespace workbook;

namespace {

// Unit 1 has children 2 (visible 1) and 3 (visible -1, as older files hold
// it); unit 2 has children 4 (visible 1) and 5 (unticked).  Sheets 1 and 2
// have tables T001 (X001, X002) and T002 (X001); sheet 3 has no table.
struct GatherFixture : ::testing::Test
{
    void SetUp() override
    {
        flowtest::failOnUnexpectedCalls(prompter);
        sheet.CellControl = &control;
        sheet.InsertSheet(1, 3);
        for (int s = 1; s <= 3; ++s) {
            sheet.RenameSheet(s, QStringLiteral("表%1").arg(s));
            sheet.SetCellDouble(4, s + 1, 0, s == 1 ? 3 : 1, true);   // column counts
            sheet.SetCellDouble(5, s + 1, 0, 3, true);
        }
        flowtest::openNewDatabase(db, dir);
        db.execute(QStringLiteral("create table A01 (objid int, parentid int, objjc varchar(50), "
                                  "forder varchar(15), visible int)"));
        db.execute(QStringLiteral("insert into A01 values (1,0,'总',  '001',1),(2,1,'甲','002',1),"
                                  "(3,1,'乙','003',-1),(4,2,'丙','004',1),(5,2,'丁','005',0)"));
        db.execute(QStringLiteral("create table T001 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT,X002 FLOAT)"));
        db.execute(QStringLiteral("create table T002 (statunit int , StatTime CHAR(4), rowno int,X001 FLOAT)"));
        // Parent 2 holds rows 1 and 9; child 4 holds 1 and 3; child 5 (unticked) holds 1.
        row("T001", 2, "2024", 1, {100, 100});
        row("T001", 2, "2024", 9, {7, 7});
        row("T001", 4, "2024", 1, {1, 2});
        row("T001", 4, "2024", 3, {3, 4});
        row("T001", 5, "2024", 1, {50, 50});
        row("T001", 4, "2023", 1, {11, 11});
        row("T001", 2, "2023", 1, {9, 9});
        row("T001", 3, "2024", 1, {10, 20});
        row("T002", 4, "2024", 1, {5});
        row("T002", 2, "2024", 1, {42});
        ctx.connection = &db;
        ctx.sheet = &sheet;
        ctx.year = QStringLiteral("2024");
    }
    void row(const char *table, int unit, const char *year, int rowno, const QList<double> &values)
    {
        QString sql = QStringLiteral("insert into %1 values (?,?,?").arg(QLatin1String(table));
        QVariantList params{unit, QString::fromLatin1(year), rowno};
        for (double v : values) {
            sql += QStringLiteral(",?");
            params.append(v);
        }
        db.execute(sql + QLatin1Char(')'), ado::Params(params));
    }
    // "rowno:X001/X002 ..." of a unit's rows in one table.
    QString rows(const char *table, int unit, const char *year = "2024")
    {
        ado::Recordset rs = db.query(QStringLiteral("select * from %1 where statunit=? and stattime=? order by rowno")
                                         .arg(QLatin1String(table)),
                                     {unit, QString::fromLatin1(year)});
        QStringList out;
        for (; !rs.eof(); rs.next()) {
            QStringList values;
            for (int i = 3; i < rs.fieldCount(); ++i)
                values.append(rs.value(i).isNull() ? QStringLiteral("-") : QString::number(rs.value(i).toDouble()));
            out.append(QString::number(rs.value(QStringLiteral("rowno")).toInt()) + QLatin1Char(':')
                       + values.join(QLatin1Char('/')));
        }
        return out.join(QLatin1Char(' '));
    }
    int indexCount(const char *index)
    {
        return db.queryValue(QStringLiteral("select count(*) from sqlite_master where type='index' and name=?"),
                             {QString::fromLatin1(index)})
            .toInt();
    }
    // The first call of ensure makes the index; a repeated one changes
    // nothing in the schema.
    void expectMadeOnce(const char *index, void (*ensure)(ado::Connection &))
    {
        ensure(db);
        EXPECT_EQ(indexCount(index), 1) << index;
        const int version = db.queryValue(QStringLiteral("PRAGMA schema_version")).toInt();
        ensure(db);
        EXPECT_EQ(db.queryValue(QStringLiteral("PRAGMA schema_version")).toInt(), version) << index;
    }

    ui::ScriptedPrompter prompter;
    ui::ScopedPrompter scoped{prompter};
    QTemporaryDir dir;
    TCell5 control;
    TCellSheet sheet;
    ado::Connection db;
    GatherContext ctx;
};

} // namespace

TEST_F(GatherFixture, SumsTickedChildrenAndReplacesTheParentsRowsOfTheYear)
{
    EXPECT_TRUE(SumChildUnitsIntoParent(db, 1, 3, QStringLiteral("2024"), 2));
    // Row 9 (in no child) is gone, row 3 (only in the child) is created,
    // the unticked child 5 is left out, column X003 (absent) is ignored.
    EXPECT_EQ(rows("T001", 2), QStringLiteral("1:1/2 3:3/4"));
    EXPECT_EQ(rows("T001", 2, "2023"), QStringLiteral("1:9/9"));
    EXPECT_EQ(rows("T001", 4), QStringLiteral("1:1/2 3:3/4"));

    // visible -1 takes part like 1.
    EXPECT_TRUE(SumChildUnitsIntoParent(db, 1, 2, QStringLiteral("2024"), 1));
    EXPECT_EQ(rows("T001", 1), QStringLiteral("1:11/22 3:3/4"));

    // No selected child has rows for the year: the parent's rows go.
    db.execute(QStringLiteral("update A01 set visible = 0 where parentid = 2"));
    EXPECT_TRUE(SumChildUnitsIntoParent(db, 1, 2, QStringLiteral("2024"), 2));
    EXPECT_EQ(rows("T001", 2), QString());

    // A table with no value column taken still gets the children's rows.
    db.execute(QStringLiteral("update A01 set visible = 1"));
    EXPECT_TRUE(SumChildUnitsIntoParent(db, 2, 0, QStringLiteral("2024"), 2));
    EXPECT_EQ(db.queryValue(QStringLiteral("select count(*) from T002 where statunit=2")).toInt(), 1);
    // A missing table is skipped.
    EXPECT_FALSE(SumChildUnitsIntoParent(db, 3, 1, QStringLiteral("2024"), 2));
    EXPECT_FALSE(db.inTransaction());
}

// The sums are SQLite's SUM over the children's rows, whatever the values,
// and the parent's rows are replaced whatever they were: each case is
// gathered into unit 1 from T007 and, by the GROUP BY statement itself, from
// an identical T008; the parents' rows must match to the bit (quote gives
// every digit of a double).  Unit 6 is a third child.  X003 is summed or,
// with two columns, left out (the parent's rows then hold NULL there).
TEST_F(GatherFixture, SumsAreThoseOfSqlitesSum)
{
    db.execute(QStringLiteral("insert into A01 values (6,1,'戊','006',1),(7,1,'己','007',0)"));
    struct Row
    {
        int unit;
        const char *rowno, *x1, *x2;
    };
    struct Case
    {
        const char *name;
        QList<Row> rows;
    };
    // X001 has no type, so every value keeps its storage class; X002 is FLOAT.
    const QList<Case> cases = {
        {"integers and NULLs", {{2, "1", "3", "1.5"}, {3, "1", "4", "NULL"}, {6, "1", "NULL", "NULL"}, {6, "2", "NULL", "NULL"}}},
        {"integers then doubles", {{2, "1", "1", "2"}, {3, "1", "0.5", "0.25"}, {6, "1", "2", "-1"}}},
        // Added in another order, these give 1 instead of 0.
        {"doubles in the children's order", {{6, "1", "-1e16", "-1e16"}, {3, "1", "1.0", "1"}, {2, "1", "1e16", "1e16"}}},
        {"many fractions", {{2, "1", "0.1", "0.7"}, {2, "2", "0.2", "0.1"}, {3, "1", "0.2", "0.3"}, {3, "2", "0.3", "0.6"},
                            {6, "1", "0.3", "1e-17"}, {6, "2", "1e300", "-0.1"}}},
        {"largest integers", {{2, "1", "9223372036854775806", "1"}, {3, "1", "1", "1"}, {6, "1", "-9223372036854775807", "1"}}},
        {"integer overflow", {{2, "1", "9223372036854775807", "1"}, {3, "1", "1", "1"}}},
        {"no overflow after a double", {{2, "1", "0.5", "1"}, {3, "1", "9223372036854775807", "1"}, {6, "1", "1", "1"}}},
        {"text and blobs", {{2, "1", "'12'", "'3'"}, {3, "1", "' 2.5'", "'x'"}, {6, "1", "x'3132'", "2"}}},
        {"rownos in any order", {{6, "3", "1", "1"}, {2, "2", "2", "2"}, {3, "1", "3", "3"}, {2, "3", "4", "4"}}},
        {"rownos that are not integers", {{2, "1.5", "1", "1"}, {3, "NULL", "2", "2"}, {6, "'a'", "3", "3"}}},
        {"unticked child and other years only", {{7, "1", "5", "5"}}},
        {"no child rows", {}},
    };
    auto dump = [&](const char *table) {
        ado::Recordset rs = db.query(QStringLiteral("select quote(rowno) || ':' || quote(X001) || '/' || quote(X002) "
                                                    "|| '/' || quote(X003) from %1 where statunit = 1 and stattime = "
                                                    "'2024' order by 1")
                                         .arg(QLatin1String(table)));
        QStringList out;
        for (; !rs.eof(); rs.next())
            out << rs.value(0).toString();
        return out.join(QLatin1Char(' ')).toStdString();
    };
    // The parent's old rows: two, a rowno twice, none.
    const QList<const char *> parentRows = {"(1,'2024',1,99,99,99),(1,'2024',9,99,99,99)",
                                            "(1,'2024',1,99,99,99),(1,'2024',1,98,98,98)", nullptr};
    struct Variant
    {
        bool indexed;
        int colCount;
        const char *parent;
    };
    const QList<Variant> variants = {{false, 3, parentRows[0]}, {true, 3, parentRows[0]}, {true, 2, parentRows[0]},
                                     {true, 3, parentRows[1]}, {true, 3, parentRows[2]}};
    for (const auto &[indexed, colCount, parent] : variants) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed" : "") + ", columns " + std::to_string(colCount)
                         + ", parent rows " + (parent ? parent : "none"));
            // Each case is rolled back (and written nowhere) at its end.
            ado::Transaction scratch(db);
            for (const char *table : {"T007", "T008"}) {
                const QString t = QLatin1String(table);
                db.execute(QStringLiteral("drop table if exists %1").arg(t));
                db.execute(QStringLiteral("create table %1 (statunit int, StatTime CHAR(4), rowno int, X001, X002 FLOAT, "
                                          "X003)").arg(t));
                if (indexed)
                    db.execute(QStringLiteral("create index IX_%1_UNIT on %1 (statunit, stattime, rowno)").arg(t));
                // A child's row of another year, and the parent's old rows.
                db.execute(QStringLiteral("insert into %1 values (2,'2023',1,5,5,5)").arg(t));
                if (parent)
                    db.execute(QStringLiteral("insert into %1 values %2").arg(t, QLatin1String(parent)));
                for (const Row &r : c.rows)
                    db.execute(QStringLiteral("insert into %1 values (%2,'2024',%3,%4,%5,%4)")
                                   .arg(t).arg(r.unit).arg(QLatin1String(r.rowno), QLatin1String(r.x1), QLatin1String(r.x2)));
            }
            QString expectedError;
            try {
                ado::Transaction t(db);
                db.execute(QStringLiteral("DELETE FROM T008 WHERE statunit = 1 AND stattime = '2024'"));
                db.execute(QStringLiteral("INSERT INTO T008 (statunit,stattime,rowno,X001,X002%1) SELECT 1,'2024',rowno,"
                                          "SUM(X001),SUM(X002)%2 FROM T008 WHERE stattime = '2024' AND statunit IN "
                                          "(SELECT objid FROM A01 WHERE visible <> 0 AND parentid = 1 AND objid <> 1) "
                                          "GROUP BY rowno")
                               .arg(colCount == 3 ? QStringLiteral(",X003") : QString(),
                                    colCount == 3 ? QStringLiteral(",SUM(X003)") : QString()));
                t.commit();
            } catch (const ado::Error &e) {
                expectedError = e.message();
            }
            QString error;
            try {
                EXPECT_TRUE(SumChildUnitsIntoParent(db, 7, colCount, QStringLiteral("2024"), 1));
            } catch (const ado::Error &e) {
                error = e.message();
            }
            EXPECT_EQ(error.section(QLatin1Char('\n'), 0, 0), expectedError.section(QLatin1Char('\n'), 0, 0));
            EXPECT_EQ(dump("T007"), dump("T008"));
            EXPECT_EQ(db.transactionLevel(), 1);
        }
    }
}

TEST_F(GatherFixture, AFailureInTheMiddleLeavesEveryTableOfTheParentAsItWas)
{
    const QString before1 = rows("T001", 2);
    const QString before2 = rows("T002", 2);
    // T001 is gathered first, then T002's insert fails.
    db.execute(QStringLiteral("create trigger boom before insert on T002 begin "
                              "select raise(abort, 'disk full'); end"));
    try {
        GatherUnitTables(db, sheet, 2, QStringLiteral("2024"));
        FAIL() << "no error";
    } catch (const GatherError &e) {
        EXPECT_EQ(e.sheet(), 2);
        EXPECT_EQ(e.sheetLabel(), QStringLiteral("表2"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("表2")));
        EXPECT_TRUE(e.detail().contains(QStringLiteral("disk full")));
    }
    EXPECT_EQ(rows("T001", 2), before1);
    EXPECT_EQ(rows("T002", 2), before2);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.tables().size(), 3);   // no scratch table left

    // The command reports it and stops the walk.
    ctx.objid = 2;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("汇总[表2]时发生错误"));
    EXPECT_FALSE(GatherAllUnits(ctx));
    EXPECT_EQ(rows("T001", 2), before1);
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(GatherFixture, GatheringABranchGoesFromTheBottomUp)
{
    QList<int> selected;
    QList<int> saved;
    int refreshed = 0;
    ctx.selectUnit = [&](int u) { selected.append(u); };
    ctx.save = [&](bool withMessage) {
        EXPECT_FALSE(withMessage);
        saved.append(ctx.objid);
        return true;
    };
    ctx.refresh = [&] { ++refreshed; };
    ctx.objid = 1;
    EXPECT_EQ(CollectParentNodes(db, 1), (QList<int>{1, 2}));
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("汇总数据完毕!"));
    EXPECT_TRUE(GatherAllUnits(ctx));
    EXPECT_EQ(selected, (QList<int>{2, 1}));
    EXPECT_EQ(saved, (QList<int>{2, 1}));
    EXPECT_EQ(refreshed, 2);
    // Every unit became selected: 2 = 4 + 5; 1 = 2 + 3 including the lowest level.
    EXPECT_EQ(rows("T001", 2), QStringLiteral("1:51/52 3:3/4"));
    EXPECT_EQ(rows("T001", 1), QStringLiteral("1:61/72 3:3/4"));
    EXPECT_EQ(rows("T001", 2, "2023"), QStringLiteral("1:9/9"));
    EXPECT_EQ(prompter.calls().last().caption, QStringLiteral("提示"));

    // Not available in the receive preview.
    EXPECT_FALSE(GatherAllUnitsAvailable(true));
    EXPECT_FALSE(GatherAllUnits(ctx, true));
    EXPECT_EQ(selected.size(), 2);

    EXPECT_EQ(ChildUnits(db, 2), (QList<int>{4, 5}));
    EXPECT_EQ(UnitCaption(db, 2), QStringLiteral("002 甲"));
    EXPECT_EQ(UnitCaption(db, 99), QString());
    const UnitWalk walk = MakeUnitWalk(db, {}, {});
    EXPECT_EQ(walk.children(1), (QList<int>{2, 3}));
    EXPECT_EQ(walk.caption(4), QStringLiteral("004 丙"));

    // A unit without children gathers nothing.
    ctx.objid = 4;
    EXPECT_FALSE(GatherCurrentUnit(ctx));
    EXPECT_EQ(GatherStatusText(db, 2, QStringLiteral(" 甲 "), QStringLiteral("2024")),
              QStringLiteral("[统计时间：2024] [汇总单位：甲] 共2个下级单位，共汇总了2个下级单位的数据。"));
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(GatherFixture, TheDialogTicksEveryChildAndWritesTheSelection)
{
    TFormGather dialog;
    EXPECT_EQ(dialog.Prepare(db, QStringLiteral("2")), 2);
    const QList<TFormGather::Row> list = dialog.rows();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).objid, 5);
    EXPECT_TRUE(list.at(1).selected);   // ticked although its visible is 0
    EXPECT_EQ(list.at(1).name, QStringLiteral("丁"));

    dialog.TickAllRows(dialog.Button4);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("没有选择下级单位，无法进行汇总。"));
    dialog.BOkClick();
    EXPECT_EQ(dialog.result(), 0);
    dialog.TickAllRows(dialog.Button3);
    dialog.setSelected(0, false);
    dialog.BOkClick();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(db.queryValue(QStringLiteral("select visible from A01 where objid=4")).toInt(), 0);
    EXPECT_EQ(db.queryValue(QStringLiteral("select visible from A01 where objid=5")).toInt(), 1);

    // 汇总所有表 on a leaf, then on unit 2 with the dialog confirmed.
    ctx.objid = 4;
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("没有下属单位，无法汇总！"));
    EXPECT_FALSE(ActDoSum(ctx, dialog));

    QList<QString> steps;
    ctx.objid = 2;
    ctx.save = [&](bool withMessage) {
        steps.append(withMessage ? QStringLiteral("save!") : QStringLiteral("save"));
        return true;
    };
    ctx.calculateAll = [&] { steps.append(QStringLiteral("calc")); };
    ctx.refresh = [&] { steps.append(QStringLiteral("refresh")); };
    QTimer::singleShot(0, &dialog, [&] {
        dialog.setSelected(0, false);   // only child 5
        dialog.BOkClick();
    });
    EXPECT_TRUE(ActDoSum(ctx, dialog));
    EXPECT_EQ(steps, (QList<QString>{QStringLiteral("refresh"), QStringLiteral("save!"),
                                     QStringLiteral("calc"), QStringLiteral("save!")}));
    EXPECT_EQ(rows("T001", 2), QStringLiteral("1:50/50"));
    EXPECT_TRUE(prompter.verifyAllUsed());
}

TEST_F(GatherFixture, CtrlAndShiftMovesTickAndUntickRows)
{
    db.execute(QStringLiteral("insert into A01 values (6,2,'戊','006',1)"));
    TFormGather dialog;
    ASSERT_EQ(dialog.Prepare(db, QStringLiteral("2")), 3);
    dialog.show();
    dialog.DBGrid->setFocus();
    dialog.DBGrid->setCurrentCell(0, 0);
    // Shift+Down unticks the rows it moves to; Ctrl+Down ticks them again.
    QTest::keyPress(dialog.DBGrid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyRelease(dialog.DBGrid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(dialog.DBGrid->currentRow(), 1);
    EXPECT_FALSE(dialog.rows().at(1).selected);
    EXPECT_TRUE(dialog.rows().at(0).selected);
    QTest::keyPress(dialog.DBGrid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyRelease(dialog.DBGrid, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_FALSE(dialog.rows().at(2).selected);
    QTest::keyPress(dialog.DBGrid, Qt::Key_Up, Qt::ControlModifier);
    QTest::keyRelease(dialog.DBGrid, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_TRUE(dialog.rows().at(1).selected);
    // Moving with the mouse (no key held) changes nothing.
    dialog.DBGrid->setCurrentCell(2, 0);
    EXPECT_FALSE(dialog.rows().at(2).selected);
}

// Indexes are made for the data tables that exist, once: a second call finds
// them and leaves the database (and its schema version) untouched.
TEST_F(GatherFixture, DataTableIndexesAreCreatedOnce)
{
    auto indexes = [&] {
        ado::Recordset rs = db.query(QStringLiteral("select name from sqlite_master where type='index' order by name"));
        QStringList names;
        for (; !rs.eof(); rs.next())
            names << rs.value(0).toString();
        return names.join(QLatin1Char(' '));
    };
    EnsureDataTableIndexes(db, 4);
    EXPECT_EQ(indexes(), QStringLiteral("IX_T001_UNIT IX_T002_UNIT"));
    const int version = db.queryValue(QStringLiteral("PRAGMA schema_version")).toInt();
    EnsureDataTableIndexes(db, 4);
    EXPECT_EQ(db.queryValue(QStringLiteral("PRAGMA schema_version")).toInt(), version);
    EXPECT_EQ(indexes(), QStringLiteral("IX_T001_UNIT IX_T002_UNIT"));
}

// The unit table's parentid index is made once, outside any transaction,
// and the children come in the order they came without it (ties in forder
// and objjc included); a database without A01 is left alone.
TEST_F(GatherFixture, UnitTreeIndexIsMadeOnceAndKeepsTheChildOrder)
{
    db.execute(QStringLiteral("insert into A01 values (9,3,'同','009',1),(7,3,'同','009',0),(8,3,'同','009',1)"));
    const QList<int> before = ChildUnits(db, 3);
    const QList<int> branchBefore = CollectParentNodes(db, 1);
    expectMadeOnce("IX_A01_PARENT", EnsureUnitTreeIndex);
    EXPECT_EQ(ChildUnits(db, 3), before);
    EXPECT_EQ(CollectParentNodes(db, 1), branchBefore);
    EXPECT_EQ(GatherStatusText(db, 3, QStringLiteral("乙"), QStringLiteral("2024")),
              QStringLiteral("[统计时间：2024] [汇总单位：乙] 共3个下级单位，共汇总了2个下级单位的数据。"));

    db.execute(QStringLiteral("drop table A01"));
    EnsureUnitTreeIndex(db);
    EXPECT_EQ(indexCount("IX_A01_PARENT"), 0);
}

// The notes index is made once; saving a unit and re-reading its notes find
// them through it, while a look-up by unit alone (the submission's) reads
// the rows in the order it read them before.
TEST_F(GatherFixture, NotesIndexServesTheUnitLookUpsAndKeepsTheSubmissionOrder)
{
    db.execute(QStringLiteral("Create Table NOTETB (Sheet int,Col int,Row int,statUnit int,stattime varchar(4),"
                              "valueStr varchar(200),PRIMARY KEY (Sheet,Col,Row,statunit,stattime))"));
    db.execute(QStringLiteral("insert into NOTETB values (2,1,1,4,'2024','丙'),(1,3,2,2,'2024','甲'),"
                              "(1,1,1,4,'2023','旧'),(1,2,2,2,'2024','乙'),(3,1,1,4,'2024','丁')"));
    auto submitted = [&] {
        QStringList out;
        for (ado::Recordset rs = db.query(QStringLiteral("select * from NoteTb where StatUnit in (4,2) ")); !rs.eof();
             rs.next())
            out << rs.value(0).toString() + rs.value(1).toString() + rs.value(2).toString() + rs.value(5).toString();
        return out.join(QLatin1Char(' '));
    };
    const QString before = submitted();
    expectMadeOnce("IX_NOTETB_UNIT", EnsureNotesIndex);
    EXPECT_EQ(submitted(), before);

    auto plan = [&](const QString &sql, const ado::Params &params) {
        QStringList steps;
        for (ado::Recordset rs = db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, params); !rs.eof(); rs.next())
            steps << rs.value(3).toString();
        return steps.join(QLatin1Char(' '));
    };
    const QString year = QStringLiteral("2024");
    const struct { const char *sql; ado::Params params; } lookUps[] = {
        {"Delete from NOTETB where Sheet=? and StatTime=? and statUnit=?", {1, year, 4}},
        {"select Sheet, Col, Row, valueStr from NOTETB where StatTime=? and statUnit=?", {year, 4}},
    };
    for (const auto &lookUp : lookUps)
        EXPECT_TRUE(plan(QString::fromLatin1(lookUp.sql), lookUp.params)
                        .contains(QStringLiteral("IX_NOTETB_UNIT (stattime=? AND statUnit=?")))
            << lookUp.sql;

    db.execute(QStringLiteral("drop table NOTETB"));
    EnsureNotesIndex(db);
    EXPECT_EQ(indexCount("IX_NOTETB_UNIT"), 0);
}
