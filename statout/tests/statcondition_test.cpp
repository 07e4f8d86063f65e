#include "statout/genreport.h"
#include "statout/statcondition.h"
#include "statout/statparams.h"

#include "ado/error.h"

#include <gtest/gtest.h>

namespace {

QString lines(const QStringList &l)
{
    return l.join(QStringLiteral("\r\n"));
}

struct ConditionCase
{
    const char *name;
    QString text;
    QString expected;
};

TEST(ConditionToSQL, Cases)
{
    QStringList ten{QStringLiteral("a A 10")};
    for (int k = 1; k <= 10; ++k)
        ten << QStringLiteral("c%1").arg(k);
    const ConditionCase cases[] = {
        {"empty", QString(), QString()},
        {"no operators", QStringLiteral("x = 1"), QStringLiteral("x = 1")},
        {"one line rewrites operators", QStringLiteral("(a*b)+~c"), QStringLiteral("(a AND b) OR  NOT c")},
        {"parentheses and not",
         lines({"(1+2)*~3", "A01.A0107 = '1'", "A01.A0107 = '2'", "A01.A0190 > 1.5"}),
         QStringLiteral("(A01.A0107 = '1' OR A01.A0107 = '2') AND  NOT A01.A0190 > 1.5")},
        {"sub-conditions keep their operators", lines({"1*2", "a*b", "c+d~e"}), QStringLiteral("a*b AND c+d~e")},
        {"symbol without a line stays", lines({"1*4", "x=1", "y=2", "z=3"}), QStringLiteral("x=1 AND 4")},
        {"lower-case letter for line 10", lines(ten), QStringLiteral("c10 c10 c10")},
    };
    for (const ConditionCase &c : cases)
        EXPECT_EQ(ConditionToSQL(c.text), c.expected) << c.name;
}

TEST(ConditionToSQL, ThirtyFiveSubConditionsAreTheLimit)
{
    QStringList text{QStringLiteral("1*Z")};
    for (int k = 1; k <= 35; ++k)
        text << QStringLiteral("f%1=1").arg(k);
    EXPECT_EQ(ConditionToSQL(lines(text)), QStringLiteral("f1=1 AND f35=1"));
    // A 36th line has no symbol: the text is refused with the expression named.
    text << QStringLiteral("f36=1");
    try {
        ConditionToSQL(lines(text));
        FAIL() << "36 sub-conditions accepted";
    } catch (const ado::Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("1*Z"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("36"))) << e.message().toStdString();
    }
}

TEST(SQLClauses, ClausesAndTables)
{
    const QStringList dict{QStringLiteral("A01"), QStringLiteral("A02"), QStringLiteral("B09")};
    const QString sql = lines({"SELECT", "a01.A0100, 'A02' as x", "FROM", "B09", "WHERE", "A01.A0107 = 'B09''s'",
                               " and A02.A0201 = 1.5", "ORDER BY", "A02"});
    QString where;
    GetSQLClause(QStringLiteral("WHERE"), sql, where);
    EXPECT_EQ(where, QStringLiteral("A01.A0107 = 'B09''s'\r\n and A02.A0201 = 1.5\r\n"));
    // FROM tables and quoted names are not collected; first spelling kept.
    EXPECT_EQ(GetSQLTableNames(sql, dict), QStringLiteral("a01,A02"));
    QString none;
    GetSQLClause(QStringLiteral("WHERE"), lines({"SELECT", "x", " WHERE", "A01.x"}), none);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(GetSQLTableNames(QStringLiteral("A01.A0100"), dict).isEmpty());
    EXPECT_THROW(GetSQLTableNames(lines({"WHERE", "A01.x = 'open"}), dict), ado::Error);
}

TEST(StatDefinitions, AggregatesAndConditions)
{
    QString agg = QStringLiteral("D            COUNT,A01.A0100");
    FormatAggregate(agg);
    EXPECT_EQ(agg, QStringLiteral("COUNT(Distinct A01.A0100)"));
    agg = QStringLiteral("X            SUM  ,A01.A0190");
    FormatAggregate(agg);
    EXPECT_EQ(agg, QStringLiteral("SUM(All A01.A0190)"));

    // A label before the comma is dropped; page variables are replaced.
    const TPageVars vars{{QStringLiteral("VUNIT"), QStringLiteral("U3")}};
    EXPECT_EQ(TGenReport::GetCondition(lines({"行", "1*2", "单位,  A01.A0104 = 'VUNIT'", "A01.A0111 > 30"}), vars),
              QStringLiteral("A01.A0104 = 'U3' AND A01.A0111 > 30"));

    QString result = QStringLiteral("unchanged");
    CombineConditions(QString(), QStringLiteral(" "), false, result);
    EXPECT_EQ(result, QStringLiteral("unchanged"));
    CombineConditions(QStringLiteral("a"), QStringLiteral("b"), true, result);
    EXPECT_EQ(result, QStringLiteral(" Where  (a) and (b) "));

    // Names become view columns; decimals and quoted texts stay.
    EXPECT_EQ(QualifiedNamesToViewColumns(QStringLiteral("SUM(All A01.A0190) > 1.5 and A01.x = 'a.b'")),
              QStringLiteral("SUM(All A01_A0190) > 1.5 and A01_x = 'a.b'"));

    // Comma text round trip of a multi-line statement.
    const QString text = lines({"select *", "from V where a = \"x\", b", ""});
    EXPECT_EQ(DecodeCommaText(EncodeCommaText(text)), lines({"select *", "from V where a = \"x\", b"}));
    EXPECT_EQ(EncodeCommaText(QString()), QStringLiteral("\"\""));
}

TEST(StatParams, SplitDefinitionsAndViewNames)
{
    QString name, code;
    SplitParamDef(QStringLiteral(" a \r\n b \r\n c "), name, code);
    EXPECT_EQ(name, QStringLiteral("a"));
    EXPECT_EQ(code, QStringLiteral("b \r\n c"));
    SplitParamDef(QStringLiteral("地区"), name, code);
    EXPECT_EQ(name, QStringLiteral("地区"));
    EXPECT_TRUE(code.isEmpty());

    QString view = QStringLiteral("kept");
    TReportCellInfo::GetTempViewName(2, view, 7);
    EXPECT_EQ(view, QStringLiteral("kept"));
    TReportCellInfo::GetTempViewName(0, view, 0x1a);
    EXPECT_TRUE(view.startsWith(QStringLiteral("T_QORUV")));
    EXPECT_TRUE(view.endsWith(QStringLiteral("__0000001A")));
    EXPECT_EQ(view.size(), 7 + 8 + 2 + 8);
    QString other;
    TReportCellInfo::GetTempViewName(1, other, 0x1b);
    EXPECT_NE(view, other);   // two sessions never share a view
}

} // namespace

#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"

namespace {

TEST(ReportCellInfo, ParameterCellsAndFailedFormulas)
{
    TCell5Control control;
    TSheetBase &s = *control.Sheet;
    s.InsertSheet(1, 1);
    s.SetColCount(0, 16);
    s.SetRowCount(0, 7);
    // Geometry of sheet 1: data columns 2-3, rows 2-3; one calculation line.
    const char *geometry[] = {"1", "1", "2", "2"};
    for (int k = 0; k < 4; ++k)
        s.SetCellText(2 + k, 2, 0, QString::fromLatin1(geometry[k]), false, true);
    s.SetCellText(12, 2, 0, QStringLiteral("C3=B2+B3"), false, true);
    s.SetCellNote(0, 2, 4, QStringLiteral("单位"));
    s.SetCellNote(0, 3, 5, QStringLiteral(" 单位 \r\nselect objid from X"));
    s.SetCellNote(0, 4, 5, QStringLiteral("别的"));
    s.SetCellText(4, 5, 0, QStringLiteral("不变"), false, true);
    s.SetCellText(14, 1, 0, QStringLiteral("V"), false, true);
    s.SetFormula(14, 2, 0, QStringLiteral("B4"));

    TQorStatParamList params;
    auto p = std::make_unique<TQorStatParam>();
    p->Name = QStringLiteral("单位");
    p->Value = QStringLiteral("U7");
    params.Add(std::move(p));
    s.SetCurSheet(1);
    int paramCols = 0;
    TReportCellInfo::ReplaceParamCells(s, params, paramCols);
    EXPECT_EQ(paramCols, 16);
    EXPECT_EQ(s.GetCurSheet(), 1);
    EXPECT_EQ(s.GetCellText(2, 4, 0), QStringLiteral("U7"));
    EXPECT_EQ(s.GetCellText(3, 5, 0), QStringLiteral("U7"));
    EXPECT_EQ(s.GetCellText(4, 5, 0), QStringLiteral("不变"));
    const TPageVars vars = ReadPageVariables(s, 1, paramCols);
    ASSERT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0].second, QStringLiteral("U7"));

    s.SetCellDouble(2, 2, 1, 4, false);
    s.SetCellDouble(2, 3, 1, 5, false);
    TReportCellInfo::CalculateSheet(s, 1, -1);
    EXPECT_EQ(s.GetFormula(3, 3, 1), QStringLiteral("B2+B3"));
    EXPECT_EQ(s.GetCellDouble(3, 3, 1), 9.0);
    // A formula that fails shows "错" and keeps its formula.
    s.SetFormula(2, 2, 1, QStringLiteral("1/0+NOSUCH(1)"));
    s.SetManualCalc(true);
    TReportCellInfo::CalculateSheet(s, 1, 1);
    EXPECT_TRUE(s.GetManualCalc());
    EXPECT_EQ(s.GetCellText(2, 2, 1), QStringLiteral("错"));
    EXPECT_EQ(s.GetFormula(2, 2, 1), QStringLiteral("1/0+NOSUCH(1)"));
}

} // namespace
