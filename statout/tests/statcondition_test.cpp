// Tests of the condition language and the table lists of SQL texts.

#include "statout/genreport.h"
#include "statout/statcondition.h"
#include "statout/statparams.h"
#include "statout/statserver.h"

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
        // Only symbols outside quotes are operators or sub-conditions.
        {"quoted values keep their symbols", QStringLiteral("A0104 = 'A+B' + A0105 = \"x*~y\""),
         QStringLiteral("A0104 = 'A+B'  OR  A0105 = \"x*~y\"")},
        {"doubled quote inside a value", QStringLiteral("A0104 = 'it''s+1'*b"),
         QStringLiteral("A0104 = 'it''s+1' AND b")},
        {"unclosed quote to the end", QStringLiteral("a+'b+c"), QStringLiteral("a OR 'b+c")},
        {"quoted symbol names no line", lines({"1*'2'", "x=1", "y=2"}), QStringLiteral("x=1 AND '2'")},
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

// A placeholder written inside a sub-condition line is not expanded again,
// so a short hostile text stays a short condition; a text whose honest
// expansion grows past the limit is refused naming its expression line.
TEST(ConditionToSQL, PlaceholdersExpandOnce)
{
    // 25 lines, each naming the next line's placeholder twice: expanded
    // again and again this grew beyond 50 MB.
    QStringList text{QStringLiteral("1*1")};
    const QString symbols = QString::fromLatin1(kSubConditionSymbols);
    for (int k = 1; k <= 25; ++k) {
        const QString next = QStringLiteral("##!!!##") + symbols.at(k % 25) + QStringLiteral("##");
        text << QStringLiteral("(%1 OR %1)").arg(next);
    }
    const QString sql = ConditionToSQL(lines(text));
    EXPECT_EQ(sql, QStringLiteral("(##!!!##2## OR ##!!!##2##) AND (##!!!##2## OR ##!!!##2##)"));

    // One sub-condition used many times: the result is as long as it
    // honestly is, up to the limit.
    const QString line = QStringLiteral("A01.A0107 = '1'");
    const int fits = kMaxConditionLength / int(line.size() + 5);
    const QString many = QStringList(fits, QStringLiteral("1")).join(u'*');
    EXPECT_EQ(ConditionToSQL(lines({many, line})).size(), qsizetype(fits) * line.size() + (fits - 1) * 5);
    const QString tooMany = QStringList(fits * 2, QStringLiteral("1")).join(u'*');
    try {
        ConditionToSQL(lines({tooMany, line}));
        FAIL() << "an expansion past the limit was accepted";
    } catch (const ado::Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("1*1*1*1"))) << e.message().left(200).toStdString();
        EXPECT_TRUE(e.message().contains(QString::number(kMaxConditionLength))) << e.message().left(200).toStdString();
        EXPECT_LT(e.message().size(), 300);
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

// What a value becomes where its name stands: inside quotes text with its
// quotes doubled, in the list of "in (...)" quoted elements, where a value
// goes a number in canonical form or a quoted text, anywhere else a number
// or a table or field name of the database, or nothing at all.
TEST(StatValues, HostileValuesStayWhatTheirPlaceAllows)
{
    using statserver::ValuePlace;
    struct Case
    {
        const char *kind;
        const char *text;
        const char *value;
        const char *expected;   // nullptr: refused
    };
    const Case cases[] = {
        // text and code: the definition's quotes enclose the value
        {"text", "A0104 = 'V'", "U1", "A0104 = 'U1'"},
        {"text", "A0104 = 'V'", "U1' or '1'='1", "A0104 = 'U1'' or ''1''=''1'"},
        {"text", "A0104 = 'V'", "U1\" or \"1\"=\"1", "A0104 = 'U1\"\" or \"\"1\"\"=\"\"1'"},
        {"text", "A0104 = \"V\"", "x' or 1=1 --", "A0104 = \"x'' or 1=1 --\""},
        {"text", "A0104 = 'V'", "'); drop table A01; --", "A0104 = '''); drop table A01; --'"},
        {"text", "A0104 like 'V%'", "", "A0104 like '%'"},
        // numeric: only a number, written canonically
        {"numeric", "A0111 >= V", "40", "A0111 >= 40"},
        {"numeric", "A0111 >= V", " 040.50 ", "A0111 >= 40.5"},
        {"numeric", "A0111 >= V", "4E1", "A0111 >= 40"},
        {"numeric", "A0111 -V > 0", "-5", "A0111 -(-5) > 0"},
        {"numeric", "A0111 >= V", "0 or 1=1", nullptr},
        {"numeric", "A0111 >= V", "(select max(A0111) from A01)", nullptr},
        {"numeric", "A0111 >= V", "40;drop table A01", nullptr},
        {"numeric", "A0111 >= V", "40--", nullptr},
        {"numeric", "A0111 >= V", "0x10", nullptr},
        // where a value goes: a number or a quoted text, never a name
        {"value", "A0111 >= V", "inf", nullptr},
        {"value", "A0111 >= V", "A0111", nullptr},
        {"value", "A0111 >= V", "A01.A0111", nullptr},
        {"value", "A0111 >= V", "TRUE", nullptr},
        {"value", "A0111 >= V", "rowid", nullptr},
        {"value", "A0111 >= V", "or", nullptr},
        {"value", "A0104 = V", " 'U1' ", "A0104 = 'U1'"},
        {"value", "A0104 <> V", "\"it's\"", "A0104 <> 'it''s'"},
        {"value", "A0104 = V", "'U1' or 'a'='a'", nullptr},
        {"value", "A0104 like V", "'U%'", "A0104 like 'U%'"},
        {"value", "A0111 between V and 50", "A0111", nullptr},
        {"value", "A0111 between 1 and V", "40", "A0111 between 1 and 40"},
        {"value", "A0111 >= 1 and V > 0", "A01.A0111", "A0111 >= 1 and A01.A0111 > 0"},
        {"value", "A0190 * V > 0", "A0190", nullptr},
        // where a name goes: a table or field of the database, plain or dotted
        {"name", "V > 30", " A01.A0111 ", "A01.A0111 > 30"},
        {"name", "sum(V)", "A0111", "sum(A0111)"},
        {"name", "V > 30", "A01.A0199", nullptr},
        {"name", "V > 30", "TRUE", nullptr},
        {"name", "V > 30", "rowid", nullptr},
        {"name", "V > 30", "A01.rowid", nullptr},
        {"name", "V > 30", "'A0111'", nullptr},
        {"name", "V > 30", "人员.年龄", "人员.年龄 > 30"},
        {"name", "V > 30", "A01..A0111", nullptr},
        {"name", "V > 30", "A01.1e5", nullptr},
        {"name", "V > 30", "A01.A0111 or 1", nullptr},
        {"numeric", "A0111 >= V", "1e9999", nullptr},
        {"numeric", "A0111 >= V", "", nullptr},
        {"numeric", "A0111 >= V", "40'", nullptr},
        // list: split, each element a quoted text
        {"list", "A0104 in (V)", "U1,U2", "A0104 in ('U1','U2')"},
        {"list", "A0104 NOT IN ( V )", " U1 , 40 ", "A0104 NOT IN ( 'U1','40' )"},
        {"list", "A0104 in (V)", "U1') or ('1'='1", "A0104 in ('U1'') or (''1''=''1')"},
        {"list", "A0104 in (V)", "U1,U2) or (1=1", "A0104 in ('U1','U2) or (1=1')"},
        {"list", "A0104 in (V)", "a\"b", "A0104 in ('a\"\"b')"},
        {"list", "A0104 join(V)", "1,2", nullptr},   // not an IN list: a number is required
        // a variable anywhere in a list, its items read as for a whole list
        {"list", "A0104 in ('U1', V)", "U2", "A0104 in ('U1', 'U2')"},
        {"list", "A0104 in ('U1', V)", "U2,U3", "A0104 in ('U1', 'U2','U3')"},
        {"list", "A0104 in ('U1', V, 'U4')", "'U2', U3", "A0104 in ('U1', 'U2','U3', 'U4')"},
        {"list", "A0104 in (upper(V))", "A0104", "A0104 in (upper(A0104))"},
        // list items already quoted stay one quoted text each
        {"list", "A0104 in (V)", "'U1', 'a,b' ,\"it's\"", "A0104 in ('U1','a,b','it''s')"},
        {"list", "A0104 in (V)", "'U1','U2", nullptr},
        {"list", "A0104 in (V)", "'U1' or 1=1", nullptr},
        // comments and a doubled quote do not confuse the place
        {"place", "x = 'it''s V' and y = V", "7", "x = 'it''s 7' and y = 7"},
        {"place", "x = 1 -- it's\r\nand y >= V", "0 or 1=1", nullptr},
        {"place", "x = 1 /* V */", "a*/ or 1=1", "x = 1 /* a   or 1 1 */"},
    };
    // The database's tables and fields, as its catalogue gives them.
    const statserver::NameCheck names = [](const QString &name) {
        return QStringList{"A01", "A0104", "A0111", "A0190", "A01.A0104", "A01.A0111", "人员", "人员.年龄"}.contains(
            name, Qt::CaseInsensitive);
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString value = QString::fromUtf8(c.value);
        if (!c.expected) {
            EXPECT_THROW(statserver::SubstituteValue(text, QStringLiteral("V"), value, ValuePlace::ConditionText,
                                                     Qt::CaseSensitive, names),
                         ado::Error)
                << c.text << ": " << c.value;
            continue;
        }
        EXPECT_EQ(statserver::SubstituteValue(text, QStringLiteral("V"), value, ValuePlace::ConditionText,
                                              Qt::CaseSensitive, names),
                  QString::fromUtf8(c.expected))
            << c.text << ": " << c.value;
    }
    // Without the database no value is taken as a name.
    EXPECT_THROW(statserver::SubstituteValue(QStringLiteral("V > 30"), QStringLiteral("V"), QStringLiteral("A0111"),
                                             ValuePlace::Statement),
                 ado::Error);
    // In a statement (no later turning of double quotes into single ones)
    // only the enclosing kind of quote is doubled, and a text in double
    // quotes that takes a value becomes a text in single quotes (SQLite and
    // Oracle would read a name); other double-quoted texts stay.
    EXPECT_EQ(statserver::SubstituteValue(QStringLiteral("x = 'V' and y = \"V\" and z = \"w\"\"\""),
                                          QStringLiteral("V"), QStringLiteral("a'\"b"), ValuePlace::Statement),
              QStringLiteral("x = 'a''\"b' and y = 'a''\"b' and z = \"w\"\"\""));
    // The refusal names the variable and the value.
    try {
        statserver::SubstituteValue(QStringLiteral("A0111 >= VAGE"), QStringLiteral("VAGE"),
                                    QStringLiteral("0 or 1=1"), ValuePlace::ConditionText);
        FAIL() << "accepted";
    } catch (const ado::Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("VAGE"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("0 or 1=1"))) << e.message().toStdString();
    }
}

TEST(StatDefinitions, ConditionsKeepToTheirOwnTerm)
{
    const char *good[] = {"A0107 = '1'", "(a = 1 OR b = 2) AND  NOT c = 'x)('", "x = \"(\"", "x = 'a''b'", "",
                          "COUNT(Distinct A01.A0100)", "x = 'a--b;/*'"};
    for (const char *text : good)
        EXPECT_NO_THROW(CheckDefinitionText(QString::fromUtf8(text))) << text;
    const char *bad[] = {"1) or (2", "A0107 = '1') or (1=1", "(x = 1", "x = 1)", "x = 'open", "x = \"open'",
                         "x = 1 -- rest", "x = 1 /* rest", "x = 1; drop table A01", "COUNT(All 1) from A01 --"};
    for (const char *text : bad)
        EXPECT_THROW(CheckDefinitionText(QString::fromUtf8(text)), StatDefinitionError) << text;

    // Through the definitions: the escape is refused, an empty line before
    // another is reported, empty lines at the end are nothing.
    const TPageVars none;
    EXPECT_THROW(TGenReport::GetCondition(lines({"行", "1", "性别,  A01.A0107 = '1') or (1=1"}), none),
                 StatDefinitionError);
    try {
        TGenReport::GetCondition(lines({"男", "", "性别,  A01.A0107 = '1'"}), none);
        FAIL() << "empty expression line accepted";
    } catch (const StatDefinitionError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("第2行"))) << e.message().toStdString();
    }
    EXPECT_THROW(TGenReport::GetCondition(lines({"男", "1*2", "性别,", "A01.A0111 > 1"}), none),
                 StatDefinitionError);
    EXPECT_EQ(TGenReport::GetCondition(lines({"标题", "", " "}), none), QString());
    // A value cannot pick sub-conditions through the expression line; a
    // condition of one line may use page variables.
    const TPageVars vars{{QStringLiteral("VN"), QStringLiteral("2")}};
    EXPECT_THROW(TGenReport::GetCondition(lines({"行", "1*VN", "x = 1", "1=1"}), vars), StatDefinitionError);
    EXPECT_EQ(TGenReport::GetCondition(lines({"行", "A01.A0111 > VN"}), vars), QStringLiteral("A01.A0111 > 2"));
    EXPECT_EQ(TGenReport::GetCondition(lines({"男", "1", "性别,  A01.A0107 = '1'", ""}), none),
              QStringLiteral("A01.A0107 = '1'"));
    QString agg, cond;
    EXPECT_THROW(TGenReport::ParseStatDefinition(QStringLiteral("X            COUNT,1) from A01 --"), none,
                                                 QString(), agg, cond),
                 StatDefinitionError);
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
