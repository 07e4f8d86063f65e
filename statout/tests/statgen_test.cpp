// Tests of the statistics auto-generation on a report workbook with statistics
// pages defined in notes.

#include "statserveremu.h"

#include "../../dblib/tests/serveremu.h"

#include "statout/genreport.h"
#include "statout/statcondition.h"
#include "statout/statparams.h"

#include "dblib/qordaima.h"
#include "dblib/qordatabase.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "ui/scriptedprompter.h"
#include "strictprompter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString lines(const QStringList &l)
{
    return l.join(kCrLf);
}

// A report workbook with two statistics pages defined in notes.
//   sheet 0: the parameter sheet; parameter 单位 in (2, 5) with a code SQL;
//            page variable VUNIT (row 1, column 14) = the parameter cell.
//   sheet 1: data area columns 2-4, rows 3-5; page condition on the unit;
//            a result-set statement at (2, 7).
//   sheet 2: data area columns 2-3, rows 2-3, rows over education records.
void buildWorkbook(TSheetBase &s)
{
    // Inserts two sheets at index 1, so the parameter sheet is sheet 0 and the two statistics
    // pages are sheets 1 and 2, the indices every note and cell call below uses.
    s.InsertSheet(1, 2);
    s.SetColCount(0, 16);
    s.SetRowCount(0, 8);
    // Page titles go in column 1 of sheet 0, one row per page from row 2; the output-window test
    // later finds page 2's title moved up to row 2 once only that page is chosen.
    s.SetCellText(1, 2, 0, QStringLiteral("人员统计"), false, true);
    s.SetCellText(1, 3, 0, QStringLiteral("学历统计"), false, true);
    // Each page's four numbers go in columns 2 to 5 of its row on sheet 0. The OutputChecks test
    // shows how they are read: with 1, 4, 3, 2, data column 3 row 1 is D5 and column 1 row 2 is
    // B6. So here {1, 2, 3, 3} puts page 1's data at columns 2-4, rows 3-5.
    const int geometry[2][4] = {{1, 2, 3, 3}, {1, 1, 2, 2}};
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k)
            s.SetCellText(2 + k, p + 2, 0, QString::number(geometry[p][k]), false, true);
    // A parameter note holds the parameter's name, then the statement the picker later runs for
    // its codes (the picker test reads it back as CodeSQL).
    s.SetCellNote(0, 2, 5, lines({"单位", "select objid, parentid, objname, objjc from UNITS"}));
    // The cell holds U9 while SetUp gives the parameter U1, so a test can see whether a run wrote
    // the value back or left the workbook alone.
    s.SetCellText(2, 5, 0, QStringLiteral("U9"), false, true);
    // Page variable names go in row 1 of sheet 0 from column 14, with their values below; the B5
    // formulas make VUNIT follow the parameter cell once formulas are recalculated.
    s.SetCellText(14, 1, 0, QStringLiteral("VUNIT"), false, true);
    s.SetFormula(14, 2, 0, QStringLiteral("B5"));
    s.SetFormula(14, 3, 0, QStringLiteral("B5"));

    s.SetColCount(1, 7);
    s.SetRowCount(1, 9);
    // The note at column 1, row 1 is the page's head: first line the aggregate and its field,
    // second the expression, then labelled conditions. Its condition becomes the page condition
    // applied to every data cell, with VUNIT replaced inside the quotes.
    s.SetCellNote(1, 1, 1, lines({"D            COUNT,A01.A0100", "1", "单位,  A01.A0104 = 'VUNIT'"}));
    s.SetCellNote(1, 1, 3, lines({"男", "1", "性别,  A01.A0107 = '1'"}));
    // In an expression, digits number the condition lines, "*" joins them with AND, "+" with OR
    // and "~" negates, as rows1 in the first test spells out.
    s.SetCellNote(1, 1, 4, lines({"女且40岁以上", "1*2", "性别,  A01.A0107 = '2'", "年龄,  A01.A0111 >= 40"}));
    // Worked example: "(1+2)*~3" over the three lines below becomes (A0107 = '1' OR A0107 = '2')
    // AND NOT A0190 > 5000.5.
    s.SetCellNote(1, 1, 5, lines({"非高薪", "(1+2)*~3", "性别,  A01.A0107 = '1'", "性别,  A01.A0107 = '2'",
                                  "工资,  A01.A0190 > 5000.5"}));
    // Column definitions have an empty title line; each data cell combines its row's condition,
    // its column's condition and the page condition.
    s.SetCellNote(1, 2, 1, lines({"", "1", "年龄,  A01.A0111 < 30"}));
    s.SetCellNote(1, 3, 1, lines({"X            SUM  ,A01.A0190", "1", "工资,  A01.A0190 > 3000.5"}));
    // A condition on A02 makes this column's count join A02 on A0100, which is how the first test
    // recomputes it.
    s.SetCellNote(1, 4, 1, lines({"D            COUNT,A01.A0100", "1", "学历,  A02.A0201 = '10'"}));
    // A statement note rather than a definition: "#qors_filter#" takes the page condition and the
    // trailing marker comment spreads the result set over the cells from (2, 7), as the checks of
    // (2, 7) and (3, 7) show.
    s.SetCellNote(1, 2, 7, QStringLiteral("select A0104, count(*) from A01 where #qors_filter# group by A0104 "
                                          "/*结果集填充*/"));

    s.SetColCount(2, 5);
    s.SetRowCount(2, 5);
    // On page 2 the page condition is on age, so the unit reaches only column 2 through its own
    // condition.
    s.SetCellNote(2, 1, 1, lines({"D            COUNT,A01.A0100", "1", "年龄,  A01.A0111 > 0"}));
    s.SetCellNote(2, 1, 2, lines({"研究生", "1", "学历,  A02.A0201 = '10'"}));
    s.SetCellNote(2, 1, 3, lines({"本科男", "1*2", "学历,  A02.A0201 = '20'", "性别,  A01.A0107 = '1'"}));
    s.SetCellNote(2, 2, 1, lines({"", "1", "单位,  A01.A0104 = 'VUNIT'"}));  // on the view
    // A head line with no expression or conditions: column 3 sums A0290 under the row condition
    // alone, as the second loop of the first test expects.
    s.SetCellNote(2, 3, 1, QStringLiteral("X            SUM  ,A02.A0290"));
}

// (through ODBC, SQL Server dialect)
class StatGenTest : public ::testing::TestWithParam<std::tuple<bool, bool>>
{
protected:
    // The order matters: the prompter is installed before anything can show a message, and the
    // database exists before the server emulation and the workbook that use it.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Any message or file dialog not scripted with expectMessage or expectSaveFile fails the
        // test instead of waiting for a click.
        testsupport::failOnUnexpectedCalls(prompter);
        ui::Prompter::setInstance(&prompter);
        file = dir.filePath(QStringLiteral("server.db"));
        // Builds the emulated server database in the temporary directory; every count() below
        // queries the same file.
        statemu::build(file);
        // The first test parameter picks the connection path: the instantiation names it Odbc when
        // true and Direct when false.
        serveremu::open(db, file, std::get<0>(GetParam()));
        {
            // The emulation lasts only for this Open call; the scope ends before the stat server
            // is set up.
            serveremu::ScopedEmulation emulation(QStringLiteral("zhang"), true);
            ASSERT_TRUE(dblib::QorTableStructure().Open(db, QStringLiteral("srv"), QStringLiteral("qordb"),
                                                        QStringLiteral("zhang"), QStringLiteral("QORST_FIELDCONT1")));
        }
        // The second parameter picks the dialect, SqlServer when true and Oracle when false; the
        // scoped object keeps this server in use until TearDown resets it.
        server = std::make_unique<statemu::StatServer>(std::get<1>(GetParam()));
        scoped = std::make_unique<statemu::ScopedStatServer>(*server);
        control = std::make_unique<TCell5Control>();
        sheet = control->Sheet;
        buildWorkbook(*sheet);
        // The one parameter's value is U1, not the U9 in its cell; a successful run is expected to
        // write U1 into (2, 5) of sheet 0.
        auto unit = std::make_unique<TQorStatParam>();
        unit->Name = QStringLiteral("单位");
        unit->Value = unit->DisplayValue = QStringLiteral("U1");
        params.Add(std::move(unit));
        rec.Sheet = sheet;
        rec.Connection = &db;
        // Both statistics pages are generated unless a test narrows this.
        rec.Pages = QStringLiteral("1,2");
        rec.IsSQLServer = std::get<1>(GetParam());
    }

    void TearDown() override
    {
        // The scoped server goes first, before the database is disconnected, undoing SetUp in
        // reverse order.
        scoped.reset();
        dblib::QorDatabase().Disconnect();
        // Every scripted message must have been shown; a message a test expected but the code
        // never raised fails here.
        EXPECT_TRUE(prompter.verifyAllUsed());
        ui::Prompter::setInstance(nullptr);
    }

    // A sum over no rows comes back null and reads as 0 here, matching the empty cell value the
    // generator writes.
    double count(const QString &sql) { return db.queryValue(sql).toDouble(); }
    // The backing store is SQLite, so temporary views the generator leaves behind show up in
    // sqlite_master; most tests expect this to be 0 after a run.
    int views() { return db.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'view'")).toInt(); }

    QTemporaryDir dir;
    QString file;
    ado::Connection db;
    ui::ScriptedPrompter prompter;
    std::unique_ptr<statemu::StatServer> server;
    std::unique_ptr<statemu::ScopedStatServer> scoped;
    std::unique_ptr<TCell5Control> control;
    TCellSheet *sheet = nullptr;
    TQorStatParamList params;
    TCellPageParamRec rec;
};

TEST_P(StatGenTest, EveryCellEqualsAnIndependentCount)
{
    TGenReport generator;
    // Runs both pages straight into the edited workbook, keeping the generator so its cell notes
    // can be read afterwards.
    generator.Run(rec, params, false);

    // The parameter went into its cell and the page variable follows it.
    EXPECT_EQ(sheet->GetCellText(2, 5, 0), QStringLiteral("U1"));
    // The spaces around the unit condition match the text appended after AND in the WHERE built
    // below.
    const QString unit = QStringLiteral(" A01.A0104 = 'U1' ");
    const QString rows1[] = {QStringLiteral("A01.A0107 = '1'"),
                             QStringLiteral("A01.A0107 = '2' AND A01.A0111 >= 40"),
                             QStringLiteral("(A01.A0107 = '1' OR A01.A0107 = '2') AND NOT A01.A0190 > 5000.5")};
    for (int i = 0; i < 3; ++i) {
        // Worked example: for i = 1 this gives " WHERE (A01.A0107 = '2' AND A01.A0111 >= 40) AND
        // A01.A0104 = 'U1' ", to which each column adds its own condition.
        const QString where = QStringLiteral(" WHERE (%1) AND %2").arg(rows1[i], unit);
        // Rows 3 to 5 are page 1's data rows, one per row definition.
        const int r = 3 + i;
        EXPECT_EQ(sheet->GetCellDouble(2, r, 1),
                  count(QStringLiteral("SELECT count(DISTINCT A0100) FROM A01") + where + " AND A0111 < 30")) << r;
        EXPECT_DOUBLE_EQ(sheet->GetCellDouble(3, r, 1),
                         count(QStringLiteral("SELECT sum(A0190) FROM A01") + where + " AND A0190 > 3000.5")) << r;
        EXPECT_EQ(sheet->GetCellDouble(4, r, 1),
                  count(QStringLiteral("SELECT count(DISTINCT A01.A0100) FROM A01 JOIN A02 ON A01.A0100 = A02.A0100")
                        + where + " AND A02.A0201 = '10'")) << r;
    }
    // Keeps the comparisons from passing by all being zero: row 3, column 2 must count at least
    // one person.
    EXPECT_GT(sheet->GetCellDouble(2, 3, 1), 0);
    // The result-set statement ran with the page condition.
    EXPECT_EQ(sheet->GetCellText(2, 7, 1), QStringLiteral("U1"));
    EXPECT_EQ(sheet->GetCellDouble(3, 7, 1), count("SELECT count(*) FROM A01 WHERE A0104 = 'U1'"));

    const QString rows2[] = {QStringLiteral("A02.A0201 = '10'"), QStringLiteral("A02.A0201 = '20' AND A01.A0107 = '1'")};
    for (int i = 0; i < 2; ++i) {
        const QString from = QStringLiteral(" FROM A01 JOIN A02 ON A01.A0100 = A02.A0100 WHERE ") + rows2[i];
        // Only column 2 of page 2 carries the unit; column 3 has no condition of its own, so its
        // sum has none.
        EXPECT_EQ(sheet->GetCellDouble(2, 2 + i, 2),
                  count("SELECT count(DISTINCT A01.A0100)" + from + " AND A01.A0104 = 'U1'"));
        EXPECT_DOUBLE_EQ(sheet->GetCellDouble(3, 2 + i, 2), count("SELECT sum(A02.A0290)" + from));
    }
    // Every view the run created for a row has been dropped again.
    EXPECT_EQ(views(), 0);

    // The five-line notes exist on SQL Server only and rebuild the records.
    const TCellPageParamRec copy = rec;
    // On Oracle no cell notes are produced, so there is nothing more to check.
    if (!rec.IsSQLServer) {
        EXPECT_TRUE(generator.CellNotes().empty());
        return;
    }
    // One note per computed cell: 3 rows by 3 columns on page 1 plus 2 by 2 on page 2, 13 in all.
    ASSERT_EQ(generator.CellNotes().size(), 3u * 3u + 2u * 2u);
    EXPECT_EQ(generator.NoteLineCount, 5);
    // The note of sheet 1, column 2, row 4, the cell for women aged 40 or over.
    const QStringList note = generator.FindCellNote(1, 2, 4).split(kCrLf);
    ASSERT_EQ(note.size(), 5);
    EXPECT_EQ(note[0], QStringLiteral("/*统计格*/"));
    // The second and third lines rebuild the row's view; they are written for the server and run
    // here after the emulator's Translate.
    db.execute(statserver::Translate(db, DecodeCommaText(note[1])));
    db.execute(statserver::Translate(db, DecodeCommaText(note[2])));
    // The fourth line selects the cell's records, with the view's A01_A0100 column; the number of
    // distinct persons in it must equal the cell's value.
    ado::Recordset r = db.query(DecodeCommaText(note[3]));
    QSet<QString> persons;
    for (r.first(); !r.eof(); r.next())
        persons.insert(r.value(QStringLiteral("A01_A0100")).toString());
    EXPECT_EQ(double(persons.size()), sheet->GetCellDouble(2, 4, 1));
    // The last line names the base table.
    EXPECT_EQ(DecodeCommaText(note[4]), QStringLiteral("A01"));
    // The view the notes recreated is dropped through the same helper the generator uses, leaving
    // none behind.
    TReportCellInfo::DropTempView(&db);
    EXPECT_EQ(views(), 0);
    Q_UNUSED(copy);
}

TEST_P(StatGenTest, FailedRunDropsItsViewAndLeavesTheWorkbookUnchanged)
{
    QVariant before;
    // A snapshot of the whole workbook, compared after the failed run.
    ASSERT_TRUE(sheet->SaveToVariant(before));
    // A leftover view of this session from an earlier run.
    QString view;
    // The name the generator uses for this session's view, built from the dialect and the
    // emulator's session id.
    TReportCellInfo::GetTempViewName(rec.IsSQLServer ? 1 : 0, view, statemu::StatServer::kSessionId);
    // A view left over under that name; the failed run must remove it as well as its own.
    db.execute(QStringLiteral("CREATE VIEW %1 AS SELECT 1 AS x").arg(view));
    // The emulated server fails any statement containing this text, which only page 1's row 4
    // condition has.
    server->failOn = QStringLiteral("A01.A0111 >= 40");   // the second row's view
    try {
        // The failure is expected to surface as an ado::Error; returning normally fails the test.
        GenerateIntoSheet(rec, params, false);
        ADD_FAILURE() << "the failed statement went unnoticed";
    } catch (const ado::Error &e) {
        // The error names the page and the row's cell.
        EXPECT_TRUE(e.message().contains(QStringLiteral("第1页“")) && e.message().contains(QStringLiteral("第4行第1列")))
            << e.message().toStdString();
    }
    EXPECT_EQ(views(), 0);
    QVariant after;
    ASSERT_TRUE(sheet->SaveToVariant(after));
    // Nothing was written, not even partly computed cells.
    EXPECT_EQ(before, after);
    // The parameter value was not written back either.
    EXPECT_EQ(sheet->GetCellText(2, 5, 0), QStringLiteral("U9"));
}

TEST_P(StatGenTest, FailedCellIsMarkedAndListed)
{
    // Fails every SUM statement over the view, which means the cells of column 3.
    server->failOn = QStringLiteral("SUM(All A01_A0190)");
    // Here the run does not throw: it shows one OK message naming the failed cell and goes on.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("第3列第3行"));
    GenerateIntoSheet(rec, params, false);
    // The failed cell gets a marker text in place of a number.
    EXPECT_EQ(sheet->GetCellText(3, 3, 1), QStringLiteral("错"));
    // Cells of other columns are still computed.
    EXPECT_GT(sheet->GetCellDouble(2, 3, 1), 0);
    EXPECT_EQ(views(), 0);
}

// Parameters of the three kinds a value can take in a definition: the unit
// (inside the quotes of the page condition), an age (a number, bare) and a
// unit list (the list of an IN).  Row 3 of page 1 selects by the age, row 4
// by the list.
void addParameterKinds(TSheetBase &s, TQorStatParamList &params)
{
    // Makes room for the page variable in column 16.
    s.SetColCount(0, 17);
    // These parameter notes carry a name only, with no code statement.
    s.SetCellNote(0, 3, 5, QStringLiteral("年龄"));
    s.SetCellText(3, 5, 0, QStringLiteral("40"), false, true);
    s.SetCellNote(0, 4, 5, QStringLiteral("单位列表"));
    s.SetCellText(4, 5, 0, QStringLiteral("U1,U2"), false, true);
    // VAGE and VLIST go in columns 15 and 16, their values following the age and list cells
    // through formulas in rows 2 and 3.
    s.SetCellText(15, 1, 0, QStringLiteral("VAGE"), false, true);
    s.SetCellText(16, 1, 0, QStringLiteral("VLIST"), false, true);
    for (int r = 2; r <= 3; ++r) {
        s.SetFormula(15, r, 0, QStringLiteral("C5"));
        s.SetFormula(16, r, 0, QStringLiteral("D5"));
    }
    // VAGE stands bare where a number goes.
    s.SetCellNote(1, 1, 3, lines({"年龄段", "1", "年龄,  A01.A0111 >= VAGE"}));
    // VLIST stands inside the parentheses of an IN.
    s.SetCellNote(1, 1, 4, lines({"单位", "1", "单位,  A01.A0104 in (VLIST)"}));
    // The new parameters get no value here; after SetUp's unit they are items 1 and 2, which the
    // test fills in.
    for (const char *name : {"年龄", "单位列表"}) {
        auto p = std::make_unique<TQorStatParam>();
        p->Name = QString::fromUtf8(name);
        params.Add(std::move(p));
    }
}

TEST_P(StatGenTest, HostileParameterValuesCannotChangeTheStatements)
{
    addParameterKinds(*sheet, params);
    // Only page 1 uses the page variables added above.
    rec.Pages = QStringLiteral("1");
    struct Case
    {
        const char *unit;
        const char *age;
        const char *list;
        bool refused;
    };
    // Only values for the bare age are refused; text and list values are taken, each as quoted
    // literals, and must give the same numbers as bound parameters.
    const Case cases[] = {
        {"U1", "25", "U1,U2", false},
        {"U1", " 025.0 ", "U2, U1", false},                      // numbers in canonical form
        {"U1' or '1'='1", "25", "U1", false},                    // text: one quoted literal
        {"U1\" or \"1\"=\"1", "25", "U1", false},
        {"U1'); drop table A01; --", "25", "U1", false},
        {"U1", "25", "U1') or ('1'='1", false},                  // list: each element a literal
        {"U1", "25", "U2,U1) or (1=1", false},
        {"U1", "0 or 1=1", "U1", true},                          // numeric: a number or nothing
        {"U1", "(select max(A0111) from A01)", "U1", true},
        {"U1", "25;drop table A01", "U1", true},
        {"U1", "25 --", "U1", true},
        {"U1", "A0111", "U1", true},                             // a name where a value goes
        {"U1", "A01.A0111", "U1", true},
        {"U1", "TRUE", "U1", true},
        {"U1", "rowid", "U1", true},
        {"U1", "or", "U1", true},
    };
    for (const Case &c : cases) {
        const QString unit = QString::fromUtf8(c.unit);
        const QString age = QString::fromUtf8(c.age);
        const QString list = QString::fromUtf8(c.list);
        params.Item(0)->Value = unit;
        params.Item(1)->Value = age;
        params.Item(2)->Value = list;
        if (c.refused) {
            // The age cell's text before the refused run.
            const QString kept = sheet->GetCellText(3, 5, 0);
            try {
                GenerateIntoSheet(rec, params, false);
                ADD_FAILURE() << "accepted: " << c.age;
            } catch (const ado::Error &e) {
                // The refusal names the page variable and the cell, row 3 column 1, whose
                // definition uses it.
                EXPECT_TRUE(e.message().contains(QStringLiteral("VAGE"))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QStringLiteral("第1页"))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(QStringLiteral("第3行第1列"))) << e.message().toStdString();
            }
            // A refused value is not written into its cell.
            EXPECT_EQ(sheet->GetCellText(3, 5, 0), kept);   // the workbook as it was
            continue;
        }
        GenerateIntoSheet(rec, params, false);
        // Every number equals a count whose values are bound parameters.
        const double ageValue = age.trimmed().toDouble();
        // The expected count binds the values, so whatever they contain can only be compared,
        // never run.
        EXPECT_EQ(sheet->GetCellDouble(2, 3, 1),
                  db.queryValue(QStringLiteral("SELECT count(DISTINCT A0100) FROM A01 WHERE A0111 >= ? AND "
                                               "A0104 = ? AND A0111 < 30"),
                                {ageValue, unit})
                      .toDouble())
            << c.unit << " / " << c.age;
        // Coalesce gives 0 for a sum over no rows, the value the cell holds then.
        EXPECT_DOUBLE_EQ(sheet->GetCellDouble(3, 3, 1),
                         db.queryValue(QStringLiteral("SELECT coalesce(sum(A0190), 0) FROM A01 WHERE A0111 >= ? AND "
                                                      "A0104 = ? AND A0190 > 3000.5"),
                                       {ageValue, unit})
                             .toDouble())
            << c.unit << " / " << c.age;
        // Each comma-separated item becomes one bound placeholder: "U2,U1) or (1=1" gives IN (?,?)
        // with "U2" and "U1) or (1=1", while "U1') or ('1'='1" has no comma and stays one value.
        QStringList items = list.split(QLatin1Char(','));
        QVariantList bound;
        for (QString &item : items) {
            bound << item.trimmed();
            item = QStringLiteral("?");
        }
        bound << unit;
        EXPECT_EQ(sheet->GetCellDouble(2, 4, 1),
                  db.queryValue(QStringLiteral("SELECT count(DISTINCT A0100) FROM A01 WHERE A0104 IN (%1) AND "
                                               "A0104 = ? AND A0111 < 30").arg(items.join(QLatin1Char(','))),
                                bound)
                      .toDouble())
            << c.unit << " / " << c.list;
    }
    // The plain values found people; nothing was dropped.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM A01")), 300.0);
    EXPECT_EQ(views(), 0);
}

TEST_P(StatGenTest, DefinitionsCannotEscapeTheirCellsFilter)
{
    struct Case
    {
        int col, row;
        QString note;
        const char *place;    // named in the message
        const char *reason;
    };
    // Each case replaces one note of page 1 with a definition whose text would reach outside its
    // own condition; the message must name page 1, the cell and the reason.
    const Case cases[] = {
        {1, 3, lines({"男", "1", "性别,  A01.A0107 = '1') or (1=1"}), "第3行第1列", "括号不配对"},
        {1, 4, lines({"男", "1) or (2", "性别,  A01.A0107 = '1'", "性别,  A01.A0107 = '2'"}), "第4行第1列",
         "括号不配对"},
        {1, 1, lines({"D            COUNT,A01.A0100", "1", "单位,  A01.A0104 = 'VUNIT') or ('1'='1"}), "第1行第1列",
         "括号不配对"},
        {3, 1, lines({"X            SUM  ,A01.A0190", "1", "工资,  A01.A0190 > 3000.5 --"}), "第1行第3列", "--"},
        {2, 1, lines({"X            COUNT,A01.A0100)) or ((1", "1", "年龄,  A01.A0111 < 30"}), "第1行第2列",
         "括号不配对"},
        {1, 5, lines({"男", "", "1", "性别,  A01.A0107 = '1'"}), "第5行第1列", "定义的第2行没有内容"},
    };
    rec.Pages = QStringLiteral("1");
    for (const Case &c : cases) {
        // Saved and restored around each case so the broken notes do not add up.
        const QString before = sheet->GetCellNote(1, c.col, c.row);
        sheet->SetCellNote(1, c.col, c.row, c.note);
        try {
            GenerateIntoSheet(rec, params, false);
            ADD_FAILURE() << "accepted: " << c.note.toStdString();
        } catch (const ado::Error &e) {
            const QString m = e.message();
            EXPECT_TRUE(m.contains(QStringLiteral("第1页")) && m.contains(QString::fromUtf8(c.place))
                        && m.contains(QString::fromUtf8(c.reason)))
                << m.toStdString();
        }
        // Nothing was computed: the run stopped before writing any cell.
        EXPECT_EQ(sheet->GetCellText(2, 3, 1), QString());   // nothing computed, the workbook as it was
        EXPECT_EQ(views(), 0);
        sheet->SetCellNote(1, c.col, c.row, before);
    }
    // The page condition replaces "#qors_filter#" as one term.
    sheet->SetCellNote(1, 1, 1, lines({"D            COUNT,A01.A0100", "1+2", "单位,  A01.A0104 = 'VUNIT'",
                                       "A01.A0104 = 'U2'"}));
    // The marker stands after AND, so the two ORed conditions only count together if the filter is
    // inserted as one term.
    sheet->SetCellNote(1, 2, 7, QStringLiteral("select count(*) from A01 where A0107 = '2' and #qors_filter#"));
    GenerateIntoSheet(rec, params, false);
    // Worked example: with "1+2" inserted as one term the statement counts women in U1 or U2;
    // inserted bare, the OR would also let in every row whose unit is U2.
    EXPECT_EQ(sheet->GetCellDouble(2, 7, 1),
              count("SELECT count(*) FROM A01 WHERE A0107 = '2' AND A0104 IN ('U1', 'U2')"));
    // Data cells use the same page condition as a whole.
    EXPECT_EQ(sheet->GetCellDouble(2, 3, 1),
              count("SELECT count(*) FROM A01 WHERE A0107 = '1' AND A0104 IN ('U1', 'U2') AND A0111 < 30"));
}

TEST_P(StatGenTest, ServerStatementsAsSent)
{
    TGenReport generator;
    generator.Run(rec, params, false);
    QString view;
    TReportCellInfo::GetTempViewName(rec.IsSQLServer ? 1 : 0, view, statemu::StatServer::kSessionId);
    // The row's condition travels as a quoted argument, so its own quotes are doubled; the two
    // dialects differ only in how the procedure is called.
    const QString viewCall = rec.IsSQLServer
        ? QStringLiteral("Pr_sysSTATCreateRowView '%1' , 'A01' , ' (A01.A0107 = ''1'') and (A01.A0104 = ''U1'') '")
        : QStringLiteral(" begin Pr_sysSTATCreateRowView('%1','A01',' (A01.A0107 = ''1'') and (A01.A0104 = ''U1'') ');end;");
    EXPECT_TRUE(server->statements.contains(viewCall.arg(view)));
    // The drop statement of each dialect checks the view exists first or ignores the error, so a
    // missing view does not make it fail.
    const QString drop = rec.IsSQLServer
        ? QStringLiteral("if exists (select * from sysobjects where id = object_id(N'%1') and "
                         "OBJECTPROPERTY(id, N'IsView') = 1)\r\nDROP VIEW %1")
        : QStringLiteral("begin execute immediate 'DROP VIEW %1'; exception when others then null; end;");
    EXPECT_TRUE(server->statements.contains(drop.arg(view)));
    // Aggregates run against the view, whose columns are named table_field, here A01_A0190.
    EXPECT_TRUE(server->statements.contains(
        QStringLiteral("select SUM(All A01_A0190) from %1 where A01_A0190 > 3000.5").arg(view)));
    // A condition on A02 joins the view to A02 through the view's A01_A0100 column.
    EXPECT_TRUE(server->statements.contains(QStringLiteral("SELECT \r\nCOUNT(Distinct A01_A0100)\r\nFROM %1,A02\r\n"
                                                           "WHERE (A02.A0201 = '10') AND A01_A0100=A02.A0100")
                                                .arg(view)));
    EXPECT_TRUE(server->statements.contains(RelationSQL(rec.IsSQLServer)));
    // The Oracle relation statement builds its text with ||.
    EXPECT_TRUE(RelationSQL(false).contains(QStringLiteral("P.TABLENAME||'_'||RTRIM(PK.fieldname) || '=' || ")));
}

// Page 1 without page condition, column 2 counting the persons of a row;
// the page variables of page 1 set to fixed texts, in column order.
void setPageVariables(TSheetBase &s, const TPageVars &vars)
{
    // Worked example: with two variables there are at least 17 columns; 14 and 15 take the names
    // and values, and every column after them is blanked.
    s.SetColCount(0, std::max(s.GetColCount(0), 14 + int(vars.size()) + 1));
    for (int c = 14; c < s.GetColCount(0); ++c) {
        const size_t i = size_t(c - 14);
        // Clears the formulas buildWorkbook set so the fixed texts are not replaced by formula
        // results.
        s.SetFormula(c, 2, 0, QString());
        // Names in row 1, values in row 2; columns past the list are emptied, so a VUNIT from the
        // workbook does not stay.
        s.SetCellText(c, 1, 0, i < vars.size() ? vars[i].first : QString(), false, true);
        s.SetCellText(c, 2, 0, i < vars.size() ? vars[i].second : QString(), false, true);
    }
}

TEST_P(StatGenTest, PageVariablesGoInAsTheDefinitionsWriteThem)
{
    // Runs for the Direct connection only.
    if (std::get<0>(GetParam()))
        GTEST_SKIP() << "the definitions do not depend on the connection path";
    rec.Pages = QStringLiteral("1");
    // The head and column 2 now carry no condition, so cell (2, 3) counts persons under row 3's
    // condition alone.
    sheet->SetCellNote(1, 1, 1, QStringLiteral("D            COUNT,A01.A0100"));
    sheet->SetCellNote(1, 2, 1, QStringLiteral("D            COUNT,A01.A0100"));
    // Rows 4 and 5 lose their definitions, leaving row 3 as the only row.
    sheet->SetCellNote(1, 1, 4, QString());
    sheet->SetCellNote(1, 1, 5, QString());
    auto var = [](const char *name, const char *value) {
        return std::pair{QString::fromUtf8(name), QString::fromUtf8(value)};
    };
    struct Case
    {
        const char *what;
        TPageVars vars;
        QStringList condition;   // the row definition's lines after its title
        const char *where;       // the condition of an independent count; nullptr: refused
        const char *refusal = nullptr;   // named in the refusal
    };
    // Worked examples: with VU = U2 and VUNIT = U1, 'VUNIT' becomes 'U1', not 'U2NIT'; and "
    // 'U1,U2' , U3,\"U4\"" becomes the list ('U1,U2','U3','U4').
    const Case cases[] = {
        {"label on the expression line", {},
         {"expr,  1*2", "sex,  A01.A0107 = '1'", "age,  A01.A0111 > 30"}, "A01.A0107 = '1' AND A01.A0111 > 30"},
        {"page variable in the expression line", {var("VN", "2")},
         {"expr,  1*VN", "sex,  A01.A0107 = '1'", "age,  A01.A0111 > 30"}, nullptr, "条件表达式"},
        {"double quotes of the definition", {var("VUNIT", " or 1=1 or A01.A0100 = ")},
         {"x,  A01.A0107 = 'p\"' and A01.A0104 = 'VUNIT' and A01.A0100 <> '\"q'"}, nullptr, "VUNIT"},
        {"longest name first", {var("VU", "U2"), var("VUNIT", "U1")},
         {"x,  A01.A0104 = 'VUNIT'"}, "A01.A0104 = 'U1'"},
        {"a value is not searched again", {var("VNAME", "U2"), var("VUNIT", "VNAME")},
         {"x,  A01.A0104 = 'VUNIT' or A01.A0104 = 'U3'"}, "A01.A0104 = 'VNAME' or A01.A0104 = 'U3'"},
        {"a value is not searched again", {var("VUNIT", "VNAME"), var("VNAME", "U2")},
         {"x,  A01.A0104 = 'VUNIT' or A01.A0104 = 'U3'"}, "A01.A0104 = 'VNAME' or A01.A0104 = 'U3'"},
        {"list of quoted codes", {var("VUNITS", "'U1','U2'")},
         {"x,  A01.A0104 in (VUNITS)"}, "A01.A0104 in ('U1','U2')"},
        {"list of quoted and bare codes", {var("VUNITS", " 'U1,U2' , U3,\"U4\"")},
         {"x,  A01.A0104 in (VUNITS)"}, "A01.A0104 in ('U1,U2','U3','U4')"},
        {"list of numbers", {var("VAGES", "30, 40")}, {"x,  A01.A0111 in (VAGES)"}, "A01.A0111 in (30, 40)"},
        {"unfinished quoted code", {var("VUNITS", "'U1','U2")}, {"x,  A01.A0104 in (VUNITS)"}, nullptr, "VUNITS"},
        {"quoted code and more", {var("VUNITS", "'U1' or 1=1")}, {"x,  A01.A0104 in (VUNITS)"}, nullptr, "VUNITS"},
        {"field name", {var("VFIELD", "A01.A0111")}, {"x,  VFIELD > 30"}, "A01.A0111 > 30"},
        {"not a name", {var("VFIELD", "A01.A0111 or 1")}, {"x,  VFIELD > 30"}, nullptr, "VFIELD"},
        {"not a number", {var("VAGE", "0 or 1=1")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"subquery", {var("VAGE", "(select max(A0111) from A01)")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"field where a value goes", {var("VAGE", "A0111")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"TRUE where a value goes", {var("VAGE", "TRUE")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"rowid where a value goes", {var("VAGE", "rowid")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"keyword where a value goes", {var("VAGE", "or")}, {"x,  A01.A0111 >= VAGE"}, nullptr, "VAGE"},
        {"TRUE where a name goes", {var("VFIELD", "TRUE")}, {"x,  VFIELD"}, nullptr, "VFIELD"},
        {"rowid where a name goes", {var("VFIELD", "rowid")}, {"x,  VFIELD > 30"}, nullptr, "VFIELD"},
        {"no such field", {var("VFIELD", "A01.A0199")}, {"x,  VFIELD > 30"}, nullptr, "VFIELD"},
        {"quoted text where a value goes", {var("VUNIT", "'U2'")}, {"x,  A01.A0104 = VUNIT"}, "A01.A0104 = 'U2'"},
        {"last in a list", {var("VL", "U2")}, {"x,  A01.A0104 in ('U1', VL)"}, "A01.A0104 in ('U1', 'U2')"},
        {"list last in a list", {var("VL", "U2,U3")}, {"x,  A01.A0104 in ('U1', VL)"},
         "A01.A0104 in ('U1', 'U2', 'U3')"},
        {"list amid a list", {var("VL", "U2, 'U3'")}, {"x,  A01.A0104 in ('U1', VL, 'U4')"},
         "A01.A0104 in ('U1', 'U2', 'U3', 'U4')"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setPageVariables(*sheet, c.vars);
        // Each case's condition lines follow a title line.
        sheet->SetCellNote(1, 1, 3, lines(QStringList{QStringLiteral("行")} + c.condition));
        // Emptied so a refused case can show that nothing was written.
        sheet->SetCellText(2, 3, 1, QString(), false, true);
        if (!c.where) {
            try {
                GenerateIntoSheet(rec, params, false);
                ADD_FAILURE() << "accepted";
            } catch (const ado::Error &e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.refusal))
                            && e.message().contains(QStringLiteral("第1页"))
                            && e.message().contains(QStringLiteral("第3行第1列")))
                    << e.message().toStdString();
            }
            EXPECT_EQ(sheet->GetCellText(2, 3, 1), QString());
            continue;
        }
        try {
            GenerateIntoSheet(rec, params, false);
        } catch (const ado::Error &e) {
            ADD_FAILURE() << e.message().toStdString();
            continue;
        }
        const double expected =
            count(QStringLiteral("SELECT count(DISTINCT A01.A0100) FROM A01 WHERE ") + QString::fromUtf8(c.where));
        // A positive count keeps a wrong result from passing by being zero as well.
        EXPECT_GT(expected, 0);
        EXPECT_EQ(sheet->GetCellDouble(2, 3, 1), expected);
    }
    // A field name from a page variable in an aggregate.
    setPageVariables(*sheet, {var("VFIELD", "A01.A0190")});
    sheet->SetCellNote(1, 1, 3, lines({"行", "1", "x,  A01.A0107 = '2'"}));
    sheet->SetCellNote(1, 2, 1, QStringLiteral("X            SUM  ,VFIELD"));
    GenerateIntoSheet(rec, params, false);
    EXPECT_DOUBLE_EQ(sheet->GetCellDouble(2, 3, 1), count("SELECT sum(A0190) FROM A01 WHERE A0107 = '2'"));
    EXPECT_EQ(views(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, StatGenTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             // Names the four instances, e.g. OdbcOracle or DirectSqlServer, from
                             // the two flags.
                             return std::string(std::get<0>(info.param) ? "Odbc" : "Direct")
                                 + (std::get<1>(info.param) ? "SqlServer" : "Oracle");
                         });

} // namespace

#include "statout/frminfo.h"
#include "statout/outputchecks.h"
#include "statout/reportout.h"

#include "text/paths.h"

#include <QAbstractItemView>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QApplication>
#include <QTimer>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// Closes the next modal window once shown and reports the rows of its grid.
void closeNextModal(int &rows, QString &title)
{
    // A modal window blocks the caller until it closes, so the check runs from the event loop;
    // rows and title must outlive the call.
    QTimer::singleShot(50, [&rows, &title] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // No modal window yet: tries again 50 ms later until one is shown.
            closeNextModal(rows, title);
            return;
        }
        title = modal->windowTitle();
        // Keeps the largest row count of any visible grid with a model.
        for (QAbstractItemView *view : modal->findChildren<QAbstractItemView *>())
            if (view->isVisible() && view->model())
                rows = std::max(rows, view->model()->rowCount());
        modal->close();
    });
}

TEST_P(StatGenTest, OutputWindowKeepsTheSelectedPagesAndLooksUpTheRecords)
{
    // The output window reads its program directory from this environment variable.
    paths::setProgramDir(QString::fromLocal8Bit(qgetenv("QUILLON_PROGRAM_DIR")));
    rec.Pages = QStringLiteral("2");
    TfrmReportOut window;
    window.GivenRec = rec;
    window.StatParams = &params;
    // Generates into the window's own copy of the workbook, not into the edited one.
    window.GenerateReport(rec, &params);
    // Recalculates so formula cells follow the written values.
    window.RecalcFormulas();
    TSheetBase &out = *window.GetSheet();
    // The parameter sheet plus the one chosen page.
    ASSERT_EQ(out.GetSheetCount(), 2);
    EXPECT_EQ(out.GetCellNote(0, 0, 2), QStringLiteral("2,1"));
    // Page 2's title, row 3 in the workbook, moves up to row 2 because it is the only page kept.
    EXPECT_EQ(out.GetCellText(1, 2, 0), QStringLiteral("学历统计"));
    const QString from = QStringLiteral(" FROM A01 JOIN A02 ON A01.A0100 = A02.A0100 WHERE A02.A0201 = '10'");
    EXPECT_EQ(out.GetCellDouble(2, 2, 1), count("SELECT count(DISTINCT A01.A0100)" + from + " AND A01.A0104 = 'U1'"));
    EXPECT_DOUBLE_EQ(out.GetCellDouble(3, 2, 1), count("SELECT sum(A02.A0290)" + from));
    // The edited workbook is untouched until the numbers are saved.
    EXPECT_EQ(sheet->GetCellText(2, 2, 2), QString());
    EXPECT_EQ(sheet->GetCellText(2, 5, 0), QStringLiteral("U9"));
    EXPECT_EQ(views(), 0);

    // 数据反查 on a computed cell calls DataPreview with the cell's records.
    out.SetCurSheet(1);
    out.MoveToCell(2, 2);
    // Only the SQL Server dialect produces cell notes, so only there is there data to show.
    if (rec.IsSQLServer) {
        int rows = -1;
        QString title;
        closeNextModal(rows, title);
        window.ShowCellSource(false);
        // The data window takes its caption from the output window.
        EXPECT_EQ(title, window.windowTitle());   // the caption handed to the data window
        EXPECT_GT(rows, 0);
    } else {
        prompter.expectMessage(ui::Button::Ok, QStringLiteral("当前没有统计数据！"));
        window.ShowCellSource(false);
    }
    EXPECT_EQ(views(), 0);
    // A heading has no note.
    out.MoveToCell(1, 1);
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("当前没有统计数据！"));
    window.ShowCellSource(false);

    // 保存数字 writes whole numbers into the edited workbook's sheet 2.
    out.SetCellDouble(2, 3, 1, 12.7, false);
    out.SetCellDouble(3, 3, 1, -0.5, false);
    // Numbers are written floored, not truncated: 12.7 gives 12 and -0.5 gives -1.
    window.ExecuteCommand(8);
    EXPECT_EQ(sheet->GetCellDouble(2, 2, 2), std::floor(out.GetCellDouble(2, 2, 1)));
    EXPECT_EQ(sheet->GetCellDouble(2, 3, 2), 12.0);
    EXPECT_EQ(sheet->GetCellDouble(3, 3, 2), -1.0);

    // 刷新数据区域 colours the data area light blue, the rest white.
    window.ExecuteCommand(4);
    // The data area's colour packs 153, 204 and 255 from the lowest byte up; cells outside it are
    // white.
    EXPECT_EQ(out.GetColorByIndex(out.GetCellBackColor(2, 2, 1)), 153 | (204 << 8) | (255 << 16));
    EXPECT_EQ(out.GetColorByIndex(out.GetCellBackColor(1, 2, 1)), 0xFFFFFF);
}

TEST(OutputChecks, PageAndInterTableChecksAreListedAsAnOutline)
{
    TCell5Control control;
    TSheetBase &s = *control.Sheet;
    s.InsertSheet(1, 1);
    s.RenameSheet(1, QStringLiteral("甲"));
    s.SetColCount(0, 15);
    s.SetRowCount(0, 4);
    // Worked example: with 1, 4, 3, 2 a reference to column 3 row 1 becomes D5 and column 1 row 2
    // becomes B6, as the expected lines below show.
    const char *geometry[] = {"1", "4", "3", "2"};
    for (int k = 0; k < 4; ++k)
        s.SetCellText(2 + k, 2, 0, QString::fromLatin1(geometry[k]), false, true);
    s.SetColCount(1, 8);
    s.SetRowCount(1, 10);
    // C5 = 5 equals C6 + C7 = 2 + 3, so the first page check holds; D5 = 50 fails D5>100.
    s.SetCellDouble(3, 5, 1, 5, false);
    s.SetCellDouble(3, 6, 1, 2, false);
    s.SetCellDouble(3, 7, 1, 3, false);
    s.SetCellDouble(4, 5, 1, 50, false);
    // Page checks are in column 13, row 2 of sheet 0, one per line; only failing lines are listed.
    s.SetCellText(13, 2, 0, QStringLiteral("C5=C6+C7\r\nD5>100\r\n列1行1>0"), false, true);
    // Inter-table checks are in row 1; the third line cannot be read.
    s.SetCellText(13, 1, 0, QStringLiteral("表甲列2行1=5\r\n表甲列3行1 > 60\r\n表甲列1行2 + )"), false, true);
    s.SetCurSheet(1);
    CheckOutputSheet(s, true);
    // The template is listed once, its failing expansions one level deeper.
    const QStringList lines = frmCheckError().lines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("甲"));
    EXPECT_EQ(lines[1], QStringLiteral("\tD5>100"));
    EXPECT_EQ(lines[2], QStringLiteral("\t列1行1>0"));
    for (int i = 3; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("\t\t"))) << lines[i].toStdString();

    // A failing line and one that cannot be read name the sheet and the
    // cell apart, as the main window's check does.
    CheckOutputInterTable(s);
    // Worked example: "表甲列3行1 > 60" becomes "甲 D5 > 60" with D5 = 50, while "表甲列2行1=5" is C5 = 5
    // and is not listed.
    EXPECT_EQ(frmCheckError().lines(), (QStringList{QStringLiteral("甲 D5 > 60"), QStringLiteral("甲 B6+)")}));
    // The check leaves the current sheet as it found it.
    EXPECT_EQ(s.GetCurSheet(), 1);

    // With the page checks cleared, the page is listed with a single line under it.
    s.SetCellText(13, 2, 0, QString(), false, true);
    CheckAllOutputPages(s);
    EXPECT_EQ(frmCheckError().lines(), (QStringList{QStringLiteral("甲"), QStringLiteral("\t没有错误")}));
    HideCheckErrorWindow();
}

TEST(DebugModeHub, CallbacksFollowTheFlag)
{
    std::vector<bool> seen;
    int other = 0;
    // Each handler is a key pointer, a number and a callback taking the new flag.
    const TDebugModeEvent a{&seen, 0, [&seen](bool v) { seen.push_back(v); }};
    const TDebugModeEvent thrower{&other, 1, [](bool) { throw std::runtime_error("x"); }};
    const TDebugModeEvent b{&other, 2, [&other](bool) { ++other; }};
    // A handler is called at once with the current flag, here false.
    RegisterDebugModeHandler(a);
    EXPECT_EQ(seen, std::vector<bool>{false});   // told at once
    RegisterDebugModeHandler(thrower);
    RegisterDebugModeHandler(b);
    // Setting the flag it already has calls nobody.
    SetDebugMode(false);                        // no change, no call
    SetDebugMode(true);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // other is 2: one call when b registered, one on the change, made although the handler before
    // it threw.
    EXPECT_EQ(other, 2);                        // after the callback that raised
    EXPECT_TRUE(UnregisterDebugModeHandler(a));
    // A second removal finds nothing and returns false.
    EXPECT_FALSE(UnregisterDebugModeHandler(a));
    EXPECT_TRUE(UnregisterDebugModeHandler(thrower));
    EXPECT_TRUE(UnregisterDebugModeHandler(b));
    SetDebugMode(false);
    // No handler is left, so the change reaches no callback.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(TextWindow, UnchangedTextComesBackWithCrLf)
{
    // Closes the editor once shown; ShowTextEditor does not return until it is closed.
    QTimer::singleShot(50, [] {
        if (QWidget *w = QApplication::activeWindow())
            w->close();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmInfo *>(w))
                w->close();
    });
    // Worked example: "select *\nfrom V" comes back as "select *\r\nfrom V\r\n", each line ending
    // in CRLF, the last one too.
    EXPECT_EQ(ShowTextEditor(QStringLiteral("select *\nfrom V")), QStringLiteral("select *\r\nfrom V\r\n"));

    // An edit asks before closing; No closes and returns the edited text,
    // Cancel keeps the window open.
    ui::ScriptedPrompter prompter;
    ui::Prompter::setInstance(&prompter);
    // The messages are answered in order: the first close gets Cancel, the second No.
    prompter.expectMessage(ui::Button::Cancel, QStringLiteral("文本内容有变更，但没有保存，是否保存？"));
    prompter.expectMessage(ui::Button::No, QStringLiteral("文本内容有变更"));
    bool stayedOpen = false;
    QTimer::singleShot(50, [&stayedOpen] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *info = qobject_cast<TfrmInfo *>(w); info && info->isVisible()) {
                info->Editor->moveCursor(QTextCursor::End);
                info->Editor->insertPlainText(QStringLiteral(" where 1=1"));
                // The first close asks and Cancel keeps the window open; the second asks again and
                // No closes it.
                info->close();
                stayedOpen = info->isVisible();
                info->close();
            }
    });
    // No closes without saving but still returns the edited text.
    EXPECT_EQ(ShowTextEditor(QStringLiteral("select *")), QStringLiteral("select * where 1=1\r\n"));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(prompter.verifyAllUsed());

    // 保存 writes rich text: paragraphs with their alignment (the cursor's
    // paragraph centred), CJK as signed \uN.
    TfrmInfo window;
    window.Editor->setPlainText(QStringLiteral("统计 {a}\nselect"));
    window.SetAlignment(Qt::AlignHCenter);
    const QByteArray rtf = RichText(*window.Editor->document());
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.constData();
    // Worked example: 计 is U+8BA1 = 35745, above 32767, so it is written as 35745 - 65536 =
    // -29791.
    EXPECT_TRUE(rtf.contains("\\qc \\u32479?\\u-29791? \\{a\\}\\par\r\n\\ql select\\par")) << rtf.constData();
    EXPECT_TRUE(rtf.endsWith("}"));
    ui::Prompter::setInstance(nullptr);
}

TEST(TextWindow, PrintsToAPdfFileWithoutPrinterAndKeepsThePageSetup)
{
    // With no printer the window prints to a PDF file chosen through a save dialog.
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "this machine has a printer";
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("sql.pdf"));
    ui::ScriptedPrompter prompter;
    ui::Prompter::setInstance(&prompter);
    TfrmInfo window;
    window.Editor->setPlainText(QStringLiteral("工资总额 select 1"));
    // 打印设置 changes the window's printer; 打印 prints with it.
    window.printer().setPageOrientation(QPageLayout::Landscape);
    prompter.expectSaveFile(pdf, QStringLiteral("打印到PDF文件"));
    EXPECT_TRUE(window.Print());
    QProcess text;
    // pdftotext and pdfinfo must be installed to read the file back.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains(QStringLiteral("工资总额 select 1")));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(10000));
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+)")).match(QString::fromUtf8(info.readAllStandardOutput()));
    ASSERT_TRUE(size.hasMatch());
    // Landscape: the page is wider than it is tall.
    EXPECT_GT(size.captured(1).toDouble(), size.captured(2).toDouble());   // landscape

    // No file chosen: the command ends without a message.
    prompter.expectSaveFile(QString());
    const qsizetype calls = prompter.calls().size();
    EXPECT_FALSE(window.Print());
    // Only the save dialog was shown, no message after it.
    EXPECT_EQ(prompter.calls().size(), calls + 1);
    EXPECT_TRUE(prompter.verifyAllUsed());
    ui::Prompter::setInstance(nullptr);
}

} // namespace

#include "statout/statdriver.h"
#include "workbook/checktreeview.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Runs `step` on the next modal dialog of type T once it is shown.
template<class T>
void onNextDialog(std::function<void(T &)> step)
{
    // Polls every 20 ms until the active modal widget is a T, then runs the step on it; the step
    // is copied into each retry.
    QTimer::singleShot(20, [step] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog) {
            onNextDialog<T>(step);
            return;
        }
        step(*dialog);
    });
}

TEST_P(StatGenTest, DriverRunsTheChosenPagesWithTheEnteredParameters)
{
    if (std::get<0>(GetParam()))
        GTEST_SKIP() << "the dialogs do not depend on the connection path";
    // Cancel in the page dialog changes nothing.
    onNextDialog<TFormSelPage>([](TFormSelPage &d) { d.btnCancel->click(); });
    // Cancel makes RunStatGeneration return false and write nothing.
    EXPECT_FALSE(RunStatGeneration(*sheet, &db, false, 0, true));
    EXPECT_EQ(sheet->GetCellText(2, 5, 0), QStringLiteral("U9"));

    onNextDialog<TFormSelPage>([](TFormSelPage &d) {
        d.btnAllSelect->click();
        // Node 1 is page 2; only page 1 stays ticked.
        d.ctvPages->SetChecked(d.ctvPages->allNodes().value(1), false);   // page 2 stays out
        d.btnOK->click();
    });
    onNextDialog<TFormParam>([](TFormParam &d) {
        ASSERT_EQ(d.sgParam->rowCount(), 1);
        EXPECT_EQ(d.sgParam->item(0, 0)->text(), QStringLiteral("单位"));
        // The dialog starts from the value in the parameter's cell.
        EXPECT_EQ(d.sgParam->item(0, 1)->text(), QStringLiteral("U9"));
        // Set before the text changes so editing does not open the code picker.
        d.PickerSuppressed = true;
        d.sgParam->item(0, 1)->setText(QStringLiteral("U1"));
        d.btnOK->click();
    });
    EXPECT_TRUE(RunStatGeneration(*sheet, &db, false, 0, true));
    // The value entered in the dialog was written into the parameter cell.
    EXPECT_EQ(sheet->GetCellText(2, 5, 0), QStringLiteral("U1"));
    EXPECT_EQ(sheet->GetCellDouble(2, 3, 1),
              count("SELECT count(*) FROM A01 WHERE A0107 = '1' AND A0104 = 'U1' AND A0111 < 30"));
    // Page 2 was not chosen, so its cells stay empty.
    EXPECT_EQ(sheet->GetCellText(2, 2, 2), QString());   // not chosen
    EXPECT_EQ(views(), 0);
}

TEST_P(StatGenTest, ParameterPickerFiltersAndTakesCodes)
{
    if (std::get<0>(GetParam()) || !std::get<1>(GetParam()))
        GTEST_SKIP() << "one connection is enough for the dialog";
    TFormParam dialog;
    dialog.Params = &params;
    // Emptied so that Prepare fills the list from the sheet's parameter notes alone.
    params.Clear();
    sheet->SetCurSheet(0);
    dialog.Prepare(&db, sheet);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Item(0)->CodeSQL, QStringLiteral("select objid, parentid, objname, objjc from UNITS"));
    dialog.show();
    // Typing (a key press clears the suppression) opens the picker and
    // filters: names beginning with 北 or captions containing it.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(dialog.sgParam, &key);
    EXPECT_FALSE(dialog.PickerSuppressed);
    dialog.sgParam->item(0, 1)->setText(QStringLiteral("北"));
    EXPECT_TRUE(dialog.ToolWinSelection->isVisible());
    // Three codes match the typed text.
    ASSERT_EQ(dialog.LBoxSelectionOLD->count(), 3);
    // The typed text is already the parameter's value before a code is picked.
    EXPECT_EQ(params.Item(0)->Value, QStringLiteral("北"));
    dialog.LBoxSelectionOLD->setCurrentRow(2);
    // Takes the code of row 2, writes it to the parameter and the grid, and hides the picker.
    dialog.TakePickedCode();
    EXPECT_EQ(params.Item(0)->Value, QStringLiteral("北U4"));
    EXPECT_EQ(dialog.sgParam->item(0, 1)->text(), QStringLiteral("北U4"));
    EXPECT_FALSE(dialog.ToolWinSelection->isVisible());
    // A quote typed into the value is compared, never run.
    dialog.PickerSuppressed = false;
    dialog.sgParam->item(0, 1)->setText(QStringLiteral("'"));
    // A quote only filters the list down to nothing; no error is raised.
    EXPECT_EQ(dialog.LBoxSelectionOLD->count(), 0);
    // Clearing the text shows the whole tree again.
    dialog.FilterCodes(QString());
    EXPECT_FALSE(dialog.LBoxSelectionOLD->isVisibleTo(dialog.ToolWinSelection));
    EXPECT_EQ(dialog.TreeSelectionOLD->topLevelItemCount(), 4);
}

} // namespace

#include "ini/inifile.h"

#include <QDir>
#include <QFile>
#include <QToolBar>

namespace {

TEST_P(StatGenTest, ModeOneShowsTheOutputWindowAndLeavesTheWorkbook)
{
    // Runs for the Direct connection only.
    if (std::get<0>(GetParam()))
        GTEST_SKIP() << "the window does not depend on the connection path";
    onNextDialog<TFormSelPage>([](TFormSelPage &d) {
        d.btnAllSelect->click();
        d.btnOK->click();
    });
    onNextDialog<TFormParam>([](TFormParam &d) {
        d.PickerSuppressed = true;
        d.sgParam->item(0, 1)->setText(QStringLiteral("U1"));
        d.btnOK->click();
    });
    double shown = -1;
    int sheets = 0;
    // In mode 1 a third modal window follows: the output window with the generated numbers.
    onNextDialog<TfrmReportOut>([&](TfrmReportOut &w) {
        sheets = w.GetSheet()->GetSheetCount();
        shown = w.GetSheet()->GetCellDouble(2, 3, 1);
        // Returns to editing, which ends RunStatGeneration.
        w.btnReturn->trigger();   // 返回编辑
    });
    EXPECT_TRUE(RunStatGeneration(*sheet, &db, false, 1, true));
    // The parameter sheet and both pages, since all were ticked.
    EXPECT_EQ(sheets, 3);
    EXPECT_EQ(shown, count("SELECT count(*) FROM A01 WHERE A0107 = '1' AND A0104 = 'U1' AND A0111 < 30"));
    // The edited workbook only received the parameter value.
    EXPECT_EQ(sheet->GetCellText(2, 3, 1), QString());
    EXPECT_EQ(views(), 0);
}

TEST(OutputWindow, ChartAndExportFollowTheirSettings)
{
    QTemporaryDir program;
    // A temporary program directory holds the settings files the window reads.
    paths::setProgramDir(program.path());
    QDir(program.path()).mkpath(QStringLiteral("system/KVQB"));
    QDir(program.path()).mkpath(QStringLiteral("System/KVQBTran"));
    // The value is written with spaces around it; the window still finds charts enabled.
    ini::IniFile(program.filePath(QStringLiteral("system/KVQB/CONFIG.INI")))
        .writeString(QStringLiteral("SYSTEM"), QStringLiteral("IsGetChart"), QStringLiteral(" 1 "));
    ini::IniFile(program.filePath(QStringLiteral("System/KVQBTran/TranConfig.ini")))
        .writeString(QStringLiteral("SystemConfig"), QStringLiteral("Show"), QStringLiteral("1"));

    TCell5Control source;
    source.Sheet->InsertSheet(1, 1);
    source.Sheet->RenameSheet(1, QStringLiteral("甲"));
    const QString book = program.filePath(QStringLiteral("报表.cel"));
    ASSERT_TRUE(source.Sheet->SaveFile(book, 0));
    // Enables charts for a page by its sheet name.
    ini::IniFile(program.filePath(QStringLiteral("Zeq_Chart.ini")))
        .writeString(QStringLiteral("Page"), QStringLiteral("甲"), QStringLiteral("1"));

    {
        TfrmReportOut window;
        // Without the export library the conversion stays hidden.
        EXPECT_FALSE(window.btnTranToStat->isVisible());
        window.SourceSheet = source.Sheet;
        window.LoadTemplate(*source.Sheet);
        window.GetSheet()->SetCurSheet(1);
        EXPECT_TRUE(window.ChartAvailable());
        window.GetSheet()->RenameSheet(1, QStringLiteral("乙"));
        // Charts follow the current sheet's name, so after renaming it none is available.
        EXPECT_FALSE(window.ChartAvailable());
    }
    // An empty file of that name is enough to show the button.
    QFile library(program.filePath(QStringLiteral("libUlmark.so")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();
    TfrmReportOut window;
    window.show();
    EXPECT_TRUE(window.btnTranToStat->isVisible());
    EXPECT_FALSE(window.Toolbar971->isVisible());
    // The action toggles the toolbar; one of its buttons stays hidden.
    window.Action1->trigger();   // Ctrl+Alt+E
    EXPECT_TRUE(window.Toolbar971->isVisible());
    EXPECT_FALSE(window.ToolbarButton977->isVisible());
    window.Action1->trigger();
    EXPECT_FALSE(window.Toolbar971->isVisible());
    // Resets the program directory for the tests after this one.
    paths::setProgramDir(QString());
}

} // namespace

namespace {

TEST_P(StatGenTest, FreeStatementsReplaceMarkersAndMoveTheScan)
{
    // Runs for the Direct connection on the Oracle dialect only.
    if (std::get<0>(GetParam()) || std::get<1>(GetParam()))
        GTEST_SKIP() << "one connection and the command path of Oracle";
    TGenReport generator;
    TQueryOutObj query(&db);
    const TPageVars vars{{QStringLiteral("VUNIT"), QStringLiteral("U2")}};
    sheet->SetCurSheet(1);
    // Three records of two fields written at (4, 6): the scan goes on at (5, 8).
    query.SQL = QStringLiteral("select A0104, A0107 from A01 where #QORS_filter# and A0104 = '#qors_VUNIT#' "
                               "and '#qors_none#' = '' order by A0100 limit 3 /*结果集填充*/");
    int c = 4, r = 6;
    generator.ExecuteCellSQL(*sheet, query, false, vars, QString(), c, r, db);
    // Worked example: three records of two fields written from (4, 6) end at column 4 + 2 - 1 = 5
    // and row 6 + 3 - 1 = 8, where the scan goes on.
    EXPECT_EQ(c, 5);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(sheet->GetCellText(4, 6, 1), QStringLiteral("U2"));
    EXPECT_EQ(sheet->GetCellText(4, 8, 1), QStringLiteral("U2"));

    // A marker without its closing "#" stays and ends the replacing; on
    // Oracle a statement that is not a SELECT runs as a command.
    db.execute(QStringLiteral("CREATE TABLE T (x TEXT)"));
    // "#qors_open" has no closing "#", so it stays as typed and nothing after it is replaced.
    query.SQL = QStringLiteral("insert into T values ('#qors_VUNIT# #qors_open')");
    c = 2, r = 2;
    generator.ExecuteCellSQL(*sheet, query, false, vars, QString(), c, r, db);
    EXPECT_EQ(db.queryValue(QStringLiteral("select x from T")).toString(), QStringLiteral("U2 #qors_open"));
    // A command writes no cells, so the column does not move.
    EXPECT_EQ(c, 2);
    query.SQL = QStringLiteral("update NOSUCH set x = 1");
    // A failing command shows one message naming its column and row and does not throw.
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("错误的SQL语句。\r\n列：3，行： 4。"));
    c = 3, r = 4;
    generator.ExecuteCellSQL(*sheet, query, false, vars, QString(), c, r, db);
}

TEST_P(StatGenTest, MarkersTakeThePageVariablesWhateverTheirCase)
{
    if (std::get<0>(GetParam()))
        GTEST_SKIP() << "the markers do not depend on the connection path";
    TGenReport generator;
    TQueryOutObj query(&db);
    // VAGE "040" stands bare and must read as the number 40.
    TPageVars vars{{QStringLiteral("VUNIT"), QStringLiteral("U2")}, {QStringLiteral("VAGE"), QStringLiteral("040")}};
    sheet->SetCurSheet(1);
    auto run = [&](const QString &sql, int col) {
        query.SQL = sql;
        int c = col, r = 2;
        // Each call writes its result to its own column on row 2 and returns that cell's text.
        generator.ExecuteCellSQL(*sheet, query, std::get<1>(GetParam()), vars, QString(), c, r, db);
        return sheet->GetCellText(col, 2, 1);
    };
    EXPECT_EQ(run(QStringLiteral("select count(*) from A01 where A0104 = '#qors_vunit#' and A0111 >= #QORS_Vage#"), 2),
              QString::number(count("SELECT count(*) FROM A01 WHERE A0104 = 'U2' AND A0111 >= 40")));
    // A nonzero count shows the markers were replaced, not left to match nothing.
    EXPECT_NE(sheet->GetCellText(2, 2, 1), QStringLiteral("0"));
    // A value cannot change the statement: inside quotes it is text, bare
    // it must be a number, and a value is not searched for markers again.
    vars = {{QStringLiteral("VUNIT"), QStringLiteral("U2' or '1'='1")}, {QStringLiteral("VAGE"), QStringLiteral("0")}};
    // Inside quotes the value is one text literal, so nobody's unit matches and the count is 0.
    EXPECT_EQ(run(QStringLiteral("select count(*) from A01 where A0104 = '#qors_vunit#'"), 3), QStringLiteral("0"));
    vars = {{QStringLiteral("VUNIT"), QStringLiteral("#qors_vunit#")}};
    // A value that looks like a marker is not replaced again.
    EXPECT_EQ(run(QStringLiteral("select '#qors_vunit#'"), 4), QStringLiteral("#qors_vunit#"));
    vars = {{QStringLiteral("VAGE"), QStringLiteral("0 or 1=1")}};
    prompter.expectMessage(ui::Button::Ok, QStringLiteral("错误的SQL语句。\r\n列：5，行： 2。错误信息如下：\r\n页变量“VAGE”"));
    // A bare value that is not a number is refused with a message; the cell stays empty.
    EXPECT_EQ(run(QStringLiteral("select count(*) from A01 where A0111 >= #qors_vage#"), 5), QString());
}

TEST_P(StatGenTest, AVariableIsAValueWhereverTheStatementComparesIt)
{
    if (std::get<0>(GetParam()))
        GTEST_SKIP() << "the markers do not depend on the connection path";
    // Persons without a unit, and one whose unit is the text "A+B".
    db.execute(QStringLiteral("INSERT INTO A01 (A0100, A0107, A0104, A0111) VALUES ('N1', '1', NULL, 30), "
                              "('N2', '2', NULL, 40), ('N3', '1', 'A+B', 50)"));
    // A one-line definition condition keeps the operators inside its quotes.
    rec.Pages = QStringLiteral("1");
    sheet->SetCellNote(1, 1, 1, QStringLiteral("D            COUNT,A01.A0100"));
    sheet->SetCellNote(1, 2, 1, QStringLiteral("D            COUNT,A01.A0100"));
    // A definition with no expression line; the "+" inside the quotes stays part of the text.
    sheet->SetCellNote(1, 1, 3, lines({"行", "x,  A01.A0104 = 'A+B'"}));
    GenerateIntoSheet(rec, params, false);
    // Exactly the one person whose unit is "A+B".
    EXPECT_EQ(sheet->GetCellDouble(2, 3, 1), 1.0);

    TGenReport generator;
    TQueryOutObj query(&db);
    sheet->SetCurSheet(1);
    // Room for one result column per case, from column 2 on.
    sheet->SetColCount(1, 20);
    struct Case
    {
        const char *sql;
        const char *value;   // of the page variable V
        const char *where;   // the same count with its value bound; nullptr: refused
        const char *bound = nullptr;
    };
    const Case cases[] = {
        // In double quotes SQLite and Oracle would read a name: a text.
        {"A0104 = \"#qors_V#\"", "A0104", "A0104 = ?", "A0104"},
        {"A0104 = \"#qors_V#\"", "U2", "A0104 = ?", "U2"},
        {"A0104 = \"#qors_V#\"", "U2' or '1'='1", "A0104 = ?", "U2' or '1'='1"},
        {"A0104 = \"A#qors_V#\"", "+B", "A0104 = ?", "A+B"},
        // Compared with a name, the variable is a value whichever side it is on.
        {"#qors_V# = A0104", "'U2'", "A0104 = ?", "U2"},
        {"#qors_V# = A0104", "A0104", nullptr},
        {"#qors_V# <> /* x */ A01.A0104", "A0104", nullptr},
        {"#qors_V# like A0104", "A0104", nullptr},
        {"#qors_V# >= 40", "A0111", "A0111 >= 40"},
        // After IS and IS NOT: NULL, a number or a quoted text.
        {"A0104 is #qors_V#", "NULL", "A0104 IS NULL"},
        {"A0104 is not #qors_V#", "null", "A0104 IS NOT NULL"},
        {"A0104 is #qors_V#", "'U2'", "A0104 IS ?", "U2"},
        {"A0104 is #qors_V#", "A0104", nullptr},
        {"A0104 is not #qors_V#", "A0104", nullptr},
    };
    // Each case writes to its own column, so one case's result cannot pass as the next one's.
    int col = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sql) + " / " + c.value);
        const TPageVars vars{{QStringLiteral("V"), QString::fromUtf8(c.value)}};
        query.SQL = QStringLiteral("select count(*) from A01 where ") + QString::fromUtf8(c.sql);
        // A refused case shows one message naming the variable and the case's column.
        if (!c.where)
            prompter.expectMessage(ui::Button::Ok, QStringLiteral("错误的SQL语句。\r\n列：%1，行： 2。错误信息如下：\r\n页变量“V”")
                                                       .arg(col));
        int cc = col, r = 2;
        generator.ExecuteCellSQL(*sheet, query, std::get<1>(GetParam()), vars, QString(), cc, r, db);
        if (c.where) {
            QVariantList bound;
            // The expected count binds the same value, if any, so both counts compare it as text.
            if (c.bound)
                bound << QString::fromUtf8(c.bound);
            const QString expected =
                db.queryValue(QStringLiteral("SELECT count(*) FROM A01 WHERE ") + QString::fromUtf8(c.where), bound)
                    .toString();
            EXPECT_EQ(sheet->GetCellText(col, 2, 1), expected);
        } else {
            EXPECT_EQ(sheet->GetCellText(col, 2, 1), QString());
        }
        ++col;
    }
}

TEST_P(StatGenTest, PageDialogStartsWithTheCurrentSheetTicked)
{
    if (std::get<0>(GetParam()) || !std::get<1>(GetParam()))
        GTEST_SKIP() << "one connection is enough for the dialog";
    // Sheet 2 is current when the page dialog opens.
    sheet->SetCurSheet(2);
    QList<int> ticked;
    onNextDialog<TFormSelPage>([&ticked](TFormSelPage &d) {
        for (TCheckTreeNode *node : d.ctvPages->allNodes())
            if (d.ctvPages->GetChecked(node))
                ticked << node->ImageIndex;
        // OK is pressed without changing the ticks.
        d.btnOK->click();   // at once
    });
    onNextDialog<TFormParam>([](TFormParam &d) {
        d.PickerSuppressed = true;
        d.sgParam->item(0, 1)->setText(QStringLiteral("U1"));
        d.btnOK->click();
    });
    EXPECT_TRUE(RunStatGeneration(*sheet, &db, false, 0, true));
    // Only page 2, the current sheet, started ticked.
    EXPECT_EQ(ticked, QList<int>{2});
    EXPECT_EQ(sheet->GetCellDouble(2, 2, 2),
              count("SELECT count(DISTINCT A01.A0100) FROM A01 JOIN A02 ON A01.A0100 = A02.A0100 "
                    "WHERE A02.A0201 = '10' AND A01.A0104 = 'U1'"));
    EXPECT_GT(sheet->GetCellDouble(2, 2, 2), 0);
    // Page 1 was not ticked, so its cells stay empty.
    EXPECT_EQ(sheet->GetCellText(2, 3, 1), QString());   // page 1 was not ticked
}

} // namespace
