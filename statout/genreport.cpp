// The statistics auto-generation: fills the pages of a report workbook from
// the cell definitions in their notes.

#include "statout/genreport.h"

#include "statout/sheetrollback.h"
#include "statout/statcondition.h"
#include "statout/statserver.h"

#include "ado/error.h"
#include "dblib/qorconnect.h"
#include "sheet/sheetbase.h"
#include "text/commatext.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"
#include "workbook/paramsheet.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace {

// The line separator used for every statement and note built in this file.
const QString kCrLf = QStringLiteral("\r\n");
// Marks the notes BuildStatCellSQL writes on computed cells; phase 2 of GeneratePage skips any
// note starting with it.
const QString kNoteMarker = QStringLiteral("/*统计格*/");

// Events are pumped only when an application object exists.
void processEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Makes an SQL string literal by doubling embedded quotes: O'Brien becomes 'O''Brien'.
QString quoted(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// An ado::Error gives its own message; any other exception gives what() read as UTF-8.
QString errorText(const std::exception &e)
{
    if (const auto *ae = dynamic_cast<const ado::Error *>(&e))
        return ae->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// The geometry cells of the parameter sheet as the generator reads them:
// a number rounded down; anything else ends the run.
int ReadGeometryValue(TSheetBase &sheet, int col, int page)
{
    const QString text = sheet.GetCellText(col, page + 1, 0).trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        throw ado::Error(QStringLiteral("“%1”不是有效的数值（参数表第%2列第%3行）。")
                             .arg(text, QString::number(col), QString::number(page + 1)));
    return int(std::floor(value));
}

// ---- comma text ----

QString EncodeCommaText(const QString &Text)
{
    QStringList lines = SplitTextLines(Text);
    // An empty text still yields one empty line, so the comma text is never empty.
    if (lines.isEmpty())
        lines << QString();
    return text::commaText(lines);
}

QString DecodeCommaText(const QString &CommaText)
{
    return text::parseCommaText(CommaText).join(kCrLf);
}

// ---- definitions ----

void FormatAggregate(QString &Line)
{
    // Fixed layout: the function name is taken from characters 13 to 17, a leading 'D' means
    // Distinct, and the expression is everything after the first comma, or the whole line when
    // there is none. The result has the shape FUNC(Distinct expr) or FUNC(All expr).
    const QString function = Line.mid(13, 5).trimmed();
    const bool distinct = !Line.isEmpty() && Line.at(0) == QLatin1Char('D');
    const int comma = Line.indexOf(QLatin1Char(','));
    const QString expression = comma >= 0 ? Line.mid(comma + 1) : Line;
    Line = function + QLatin1Char('(') + (distinct ? QStringLiteral("Distinct") : QStringLiteral("All"))
        + QLatin1Char(' ') + expression + QLatin1Char(')');
}

void CombineConditions(const QString &A, const QString &B, bool WithWhere, QString &Result)
{
    const bool hasA = !A.trimmed().isEmpty();
    const bool hasB = !B.trimmed().isEmpty();
    // When both are blank, Result keeps whatever the caller had in it. A="x=1" with B blank gives
    // " x=1 "; both given gives " (x=1) and (y=2) "; WithWhere puts " Where " in front.
    if (!hasA && !hasB)
        return;
    if (!hasA)
        Result = QStringLiteral(" %1 ").arg(B);
    else if (!hasB)
        Result = QStringLiteral(" %1 ").arg(A);
    else
        Result = QStringLiteral(" (%1) and (%2) ").arg(A, B);
    if (WithWhere)
        Result = QStringLiteral(" Where ") + Result;
}

// Turns table.field into table_field outside quoted text: "A01.X > 'a.b'" becomes "A01_X > 'a.b'",
// and "A.B.C" becomes "A_B_C" because each part is scanned as a new identifier.
QString QualifiedNamesToViewColumns(const QString &Text)
{
    QString out = Text;
    const int n = int(out.size());
    int i = 0;
    int identStart = -1;   // start of the identifier that ends right before i
    while (i < n) {
        const QChar c = out.at(i);
        if (c == QLatin1Char('\'')) {
            ++i;
            while (i < n && out.at(i) != QLatin1Char('\''))
                ++i;
            // An unterminated quote runs to the end, leaving the rest of the text unchanged.
            ++i;
            identStart = -1;
            continue;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            const int start = i;
            while (i < n && (out.at(i).isLetterOrNumber() || out.at(i) == QLatin1Char('_')))
                ++i;
            identStart = start;
            if (i < n && out.at(i) == QLatin1Char('.') && i + 1 < n
                && (out.at(i + 1).isLetter() || out.at(i + 1) == QLatin1Char('_'))) {
                out[i] = QLatin1Char('_');
                ++i;
            }
            continue;
        }
        // A token that starts with a digit is consumed with its dots, so 1.5 and 1a.b are never
        // rewritten.
        if (c.isDigit()) {
            while (i < n && (out.at(i).isLetterOrNumber() || out.at(i) == QLatin1Char('.')))
                ++i;
            identStart = -1;
            continue;
        }
        identStart = -1;
        ++i;
    }
    Q_UNUSED(identStart);
    return out;
}

// Errors from the substitution are rethrown as StatDefinitionError, so GeneratePage reports them
// as definition errors together with the cell's note.
QString TGenReport::ReplacePairs(const QString &Text, const TPageVars &PageVars, const statserver::NameCheck &Names)
{
    // One pass over the text: at each place the longest name found there
    // goes out, the first of equal names wins, and a value once written is
    // never searched for names again.
    auto find = [&](QStringView rest) -> std::optional<statserver::NameFound> {
        const std::pair<QString, QString> *best = nullptr;
        for (const auto &entry : PageVars)
            if (!entry.first.isEmpty() && rest.startsWith(entry.first)
                && (!best || entry.first.size() > best->first.size()))
                best = &entry;
        if (!best)
            return std::nullopt;
        return statserver::NameFound{best->first.size(), best->first, best->second};
    };
    try {
        return statserver::SubstituteValues(Text, find, statserver::ValuePlace::Statement, Names);
    } catch (const ado::Error &e) {
        // A value that cannot stand where its name stands.
        throw StatDefinitionError(e.message());
    }
}

namespace {

// A condition line with its quotes as they are run: the label up to two
// characters after the first comma cut off, double quotes made single ones.
// The quotes are final before any value goes in, so that the places the
// values are written for are the places the server reads.
QString conditionLine(QString line)
{
    const int comma = int(line.indexOf(QLatin1Char(',')));
    // Cuts off the comma and the two characters after it. A line without a comma is kept whole,
    // and a line that ends within two characters of its comma becomes empty.
    if (comma >= 0)
        line = line.mid(comma + 3);
    line.replace(QLatin1Char('"'), QLatin1Char('\''));
    return line;
}

} // namespace

void TGenReport::ReplaceParams(QStringList &Lines, const TPageVars &PageVars, const statserver::NameCheck &Names)
{
    for (QString &line : Lines)
        line = ReplacePairs(conditionLine(line), PageVars, Names);
}

// Rejects definition text with unbalanced quotes or parentheses, or with comment or statement
// separators outside quotes. 'a"b' is one literal, '' inside stays inside, and parentheses within
// quotes are not counted. "f(x))" throws at the second ')', and "a -- b" throws.
void CheckDefinitionText(const QString &Text)
{
    int depth = 0;
    const qsizetype n = Text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = Text.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Conditions turn double quotes into single ones: either closes
            // a quoted text only by the same kind, a doubled one stays in it.
            for (++i;; ++i) {
                if (i >= n)
                    throw StatDefinitionError(QStringLiteral("引号不配对。"));
                if (Text.at(i) == c) {
                    if (i + 1 < n && Text.at(i + 1) == c) {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            if (--depth < 0)
                throw StatDefinitionError(QStringLiteral("括号不配对。"));
        } else {
            // Only reached outside quotes, because quoted parts are consumed by the loop above.
            for (const char *mark : {"--", "/*", "*/", ";"})
                if (QStringView(Text).mid(i).startsWith(QLatin1String(mark)))
                    throw StatDefinitionError(
                        QStringLiteral("含有注释符或语句分隔符“%1”。").arg(QLatin1String(mark)));
        }
    }
    if (depth != 0)
        throw StatDefinitionError(QStringLiteral("括号不配对。"));
}

namespace {

// The condition of the lines of a definition after its first: rewritten,
// turned into one SQL condition with its line breaks as blanks, checked.
// Empty lines at the end hold nothing; one before another line is an error.
QString definitionCondition(QStringList lines, const TPageVars &PageVars, const statserver::NameCheck &Names)
{
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    const QString written = lines.value(0);
    // Taken before ReplaceParams runs, so comparing it with the rewritten first line reveals any
    // substitution there.
    const QString expression = conditionLine(written);
    TGenReport::ReplaceParams(lines, PageVars, Names);
    // Over sub-conditions the expression line names them by digits and
    // letters: a value put into it would pick sub-conditions.  Its label is
    // no value.
    if (lines.size() > 1 && lines.first() != expression)
        throw StatDefinitionError(QStringLiteral("条件表达式“%1”中不能使用页变量。").arg(written));
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).trimmed().isEmpty())
            throw StatDefinitionError(QStringLiteral("定义的第%1行没有内容。").arg(i + 2));
    QString condition;
    // No lines give an empty condition, which still passes the check below.
    if (!lines.isEmpty())
        condition = ConditionToSQL(lines.join(kCrLf));
    // The CR LFs from the join become blanks, so the condition is a single line.
    condition.replace(kCrLf, QStringLiteral(" "));
    CheckDefinitionText(condition);
    return condition;
}

} // namespace

void TGenReport::ParseCellDefinition(const QString &Def, const TPageVars &PageVars, QString &Head,
                                     QString &Condition, const statserver::NameCheck &Names)
{
    Head.clear();
    Condition.clear();
    QStringList lines = SplitTextLines(Def);
    if (!lines.isEmpty()) {
        // The head line is kept exactly as written, with no label cut and no substitution; only
        // the following lines become the condition. An empty Def leaves both outputs empty.
        Head = lines.takeFirst();
        Condition = definitionCondition(lines, PageVars, Names);
    }
}

QString TGenReport::GetCondition(const QString &Def, const TPageVars &PageVars, const statserver::NameCheck &Names)
{
    QStringList lines = SplitTextLines(Def);
    if (lines.isEmpty())
        return QString();
    // Same as ParseCellDefinition with the head thrown away.
    lines.removeFirst();
    return definitionCondition(lines, PageVars, Names);
}

void TGenReport::ParseStatDefinition(const QString &Def, const TPageVars &PageVars, const QString &Default,
                                     QString &Aggregate, QString &Condition, const statserver::NameCheck &Names)
{
    Aggregate.clear();
    Condition.clear();
    QStringList lines = SplitTextLines(Def);
    if (lines.isEmpty())
        lines << Default;
    // Default fills in for a missing or empty first line; BuildCellSQL passes the page head here.
    // An aggregate that is still empty returns with an empty Condition.
    if (lines.first().isEmpty())
        lines.first() = Default;
    Aggregate = lines.first();
    if (Aggregate.isEmpty())
        return;
    FormatAggregate(Aggregate);
    // Names from page variables go in before the aggregate's tables are
    // looked for and its fields named as view columns.
    Aggregate = ReplacePairs(Aggregate, PageVars, Names);
    CheckDefinitionText(Aggregate);
    lines.removeFirst();
    Condition = definitionCondition(lines, PageVars, Names);
}

void TGenReport::RemoveListed(QStringList &List, const QStringList &Other)
{
    // Runs backwards so removeAt never skips an element; the names are compared without case.
    for (int i = int(List.size()) - 1; i >= 0; --i)
        if (Other.contains(List.at(i), Qt::CaseInsensitive))
            List.removeAt(i);
}

QString RelationSQL(bool IsSQLServer)
{
    const QString concat = IsSQLServer ? QStringLiteral("+") : QStringLiteral("||");
    // One row per child table, with a relation text "Parent_key = Child.key" built from the field
    // dictionary. Only the concatenation operator differs between the servers.
    return QStringList{
        QStringLiteral("select  C.tablename as fTableName, P.TABLENAME%1'_'%1RTRIM(PK.fieldname) %1 '=' %1 "
                       "C.TABLENAME%1'.'%1RTRIM(PK.fieldname) as fRelation").arg(concat),
        QStringLiteral("from \tqorst_fieldcont1 C ,\t"),
        QStringLiteral("\tqorst_fieldcont1 P ,\t"),
        QStringLiteral("\tqorst_fieldcont1 PK\t"),
        QStringLiteral("where \tC.parentid = P.objid and \t"),
        QStringLiteral("\tPK.parentid = P.objid AND PK.fieldname IS NOT NULL and PK.FKEY = 'P' and\t"),
        QStringLiteral("\tC.tablename is Not Null  order by C.tablename"),
    }.join(kCrLf);
}

QString TGenReport::GetTableRelations(const QString &Tables, ado::Connection &Connection, bool IsSQLServer)
{
    if (Tables.isEmpty())
        return QString();
    // The relation query is opened once and then only re-filtered. GeneratePage and Run close it,
    // so each page opens it afresh on its own connection.
    if (!m_relationQuery->Active()) {
        m_relationQuery->Connection = &Connection;
        m_relationQuery->SQL = statserver::Translate(Connection, RelationSQL(IsSQLServer));
        m_relationQuery->Open();
    }
    // The names come from the dictionary's table list only.
    QStringList filter;
    for (const QString &t : Tables.split(QLatin1Char(','), Qt::SkipEmptyParts))
        filter << QStringLiteral("fTableName = '%1'").arg(dblib::QorCheckName(t.trimmed()));
    ado::Recordset &data = m_relationQuery->Data();
    data.setFilter(filter.join(QStringLiteral(" or ")));
    QStringList relations;
    for (data.first(); !data.eof(); data.next())
        relations << data.value(QStringLiteral("fRelation")).toString();
    // All relations of the listed tables joined by AND, or empty when none match.
    return relations.join(QStringLiteral(" AND "));
}

// Builds the row view for one data row. It returns false when the row definition has no condition,
// so the row is skipped. The SQL Server branch drops and re-creates the view and fills
// QuotedWhere; the other branch leaves QuotedWhere empty and keeps the create call in DropText.
bool TGenReport::PrepareRowView(const QString &RowDef, const QString &PageCondition, bool Faster,
                                QString &QuotedWhere, QString &DropText, QString &RowTablesText,
                                const QString &ViewName, bool IsSQLServer, const TPageVars &PageVars,
                                ado::Connection &Connection)
{
    QuotedWhere.clear();
    DropText.clear();
    QString cond = GetCondition(RowDef, PageVars, m_names);
    if (cond.trimmed().isEmpty())
        return false;
    QString combined;
    // The row condition comes first, then the page condition; a blank page condition leaves the
    // row condition alone.
    CombineConditions(cond, PageCondition, false, combined);
    cond = combined;
    if (!IsSQLServer)
        cond.replace(QStringLiteral("SUBSTRING"), QStringLiteral("substr"), Qt::CaseInsensitive);
    // The page variables are in and the quotes final since the definitions
    // were read; the text sent is checked as a whole.
    CheckDefinitionText(cond);
    RowTablesText = GetSQLTableNames(QStringLiteral("WHERE") + kCrLf + cond);
    // Only a message: the run goes on and the procedure is still called.
    if (RowTablesText.trimmed().isEmpty())
        ui::prompter().message(QStringLiteral("创建视图时，用户表为空，无法继续。"), QStringLiteral("信息"),
                               ui::Icon::Information);
    if (IsSQLServer) {
        DropText = statserver::DropViewSQL(true, ViewName);
        statserver::Execute(Connection, DropText);
        statserver::Execute(Connection, QStringLiteral("Pr_sysSTATCreateRowView ") + quoted(ViewName)
                                            + QStringLiteral(" , ") + quoted(RowTablesText)
                                            + QStringLiteral(" , ") + quoted(cond));
        QuotedWhere = cond;
        // Quotes are doubled so the condition can sit inside the '%3' literal of UserViewScript.
        QuotedWhere.replace(QLatin1Char('\''), QLatin1String("''"));
        // With Faster set, a view without rows returns false, so none of that row's cells are
        // computed.
        if (Faster)
            return statserver::Query(Connection, QStringLiteral("Select Top 1 * from ") + ViewName).recordCount() > 0;
        return true;
    }
    // The Oracle procedure replaces a view of the same name itself.
    DropText = QStringLiteral(" begin Pr_sysSTATCreateRowView(") + quoted(ViewName) + QLatin1Char(',')
        + quoted(RowTablesText) + QLatin1Char(',') + quoted(cond) + QStringLiteral(");end;");
    statserver::Execute(Connection, DropText);
    return true;
}

// Builds a cell's statement in one of two shapes. When every table of the aggregate and condition
// is a row table, the view alone is queried, with qualified names turned into view columns.
// Otherwise the extra tables are joined to the view through their relations. ColTables lists the
// extra tables, and false means the cell has nothing to compute.
bool TGenReport::BuildCellSQL(const QString &ColDef, const QString &PageHead, QString &ColTables,
                              QString &PreviewSQL, QString &CellSQL, ado::Connection &Connection,
                              const QString &ViewName, bool IsSQLServer, const QStringList &RowTables,
                              const TPageVars &PageVars)
{
    ColTables.clear();
    PreviewSQL.clear();
    if (ColDef.isEmpty())
        return false;
    QString agg, cond;
    ParseStatDefinition(ColDef, PageVars, PageHead, agg, cond, m_names);
    if (agg.isEmpty())
        return false;
    if (!IsSQLServer)
        cond.replace(QStringLiteral("SUBSTRING"), QStringLiteral("substr"), Qt::CaseInsensitive);
    QStringList extra = GetSQLTableNames(QStringLiteral("SELECT") + kCrLf + agg + kCrLf + QStringLiteral("WHERE")
                                         + kCrLf + cond)
                            .split(QLatin1Char(','), Qt::SkipEmptyParts);
    RemoveListed(extra, RowTables);
    const QString aggTables = GetSQLTableNames(QStringLiteral("SELECT") + kCrLf + agg);
    ColTables = extra.join(QLatin1Char(','));
    if (extra.isEmpty()) {
        agg = QualifiedNamesToViewColumns(agg);
        cond = QualifiedNamesToViewColumns(cond);
        CellSQL = QStringLiteral("select ") + agg + QStringLiteral(" from ") + ViewName;
        PreviewSQL = QStringLiteral("select * from ") + ViewName;
        if (!cond.isEmpty()) {
            CellSQL += QStringLiteral(" where ") + cond;
            PreviewSQL += QStringLiteral(" where ") + cond;
        }
        return true;
    }
    const QString rel = GetTableRelations(ColTables, Connection, IsSQLServer);
    for (const QString &t : RowTables)
        cond.replace(t + QLatin1Char('.'), t + QLatin1Char('_'));
    if (!cond.isEmpty() && !rel.isEmpty())
        cond = QLatin1Char('(') + cond + QLatin1Char(')') + QStringLiteral(" AND ");
    cond += rel;
    // contains compares the aggregate's whole table text with each row table, so it matches only
    // when that text equals exactly one entry.
    if (RowTables.contains(aggTables))
        agg = QualifiedNamesToViewColumns(agg);
    CellSQL = QStringLiteral("SELECT ") + kCrLf + agg + kCrLf + QStringLiteral("FROM ")
        + ViewName + QLatin1Char(',') + ColTables + kCrLf + QStringLiteral("WHERE ") + cond;
    PreviewSQL = QStringLiteral("SELECT * FROM ") + ViewName + QLatin1Char(',') + ColTables + kCrLf
        + QStringLiteral("WHERE ") + cond;
    return true;
}

// Fills the five quoted placeholders of the T-SQL view script, view name, table list, condition,
// aggregate tables and union tables, in that order.
QString UserViewScript(const QString &ViewName, const QString &TableList, const QString &QuotedWhere,
                       const QString &AggTables, const QString &UnionTables)
{
    static const char *const lines[] = {
        "declare @UserAuthory varchar(256),@vtkClausing Varchar(5000)",
        "select @UserAuthory=system_user",
        "if IS_SRVROLEMEMBER('sysadmin',@UserAuthory)=1",
        "  select @vtkClausing=' 1=1 '",
        "else",
        "  select @vtkClausing=' PK.P_'+@UserAuthory+' >0 '",
        "declare @AViewName varchar(50),",
        "@ATableList varchar(511),",
        "@AWhereClause varchar(4095),",
        "@ColTable varchar(50) ,",
        "@UnionTable varchar(50),",
        "@IsCanJoin int,",
        "@MaxTable varchar(50)",
        "set @AViewName = '%1'",
        "set @ATableList = '%2'",
        "set @AWhereClause = '%3'",
        "set @ColTable = '%4'",
        "set @UnionTable = '%5'",
        "set @IsCanJoin = 1",
        "declare @fromclause varchar(4095)",
        "declare @Sql varchar(8000)",
        "exec Pr_sysSortTables @ATableList , @ATableList output",
        "if charindex(',' , @ATableList)        > 0",
        "exec @IsCanJoin = Pr_sysGetJoinClause @ATableList , 0 , @fromclause output",
        "else",
        "set @fromclause = @ATableList;",
        " if @IsCanJoin = 0 begin set @fromclause = @ATableList",
        " set @MaxTable = Substring(@ATableList, 1, charindex(',' , @ATableList) -1)",
        " set @sql = '",
        " SELECT P.TABLENAME+''.''+RTRIM(PK.fieldname) + ''='' + C.TABLENAME+''.''+RTRIM(PK.fieldname) as fRelation",
        " from qorst_fieldcont1 C ,qorst_fieldcont1 P , qorst_fieldcont1 PK",
        "  where C.parentid = P.objid and",
        "  PK.parentid = P.objid AND PK.fieldname IS NOT NULL and PK.FKEY = ''P'' and C.tablename is Not Null",
        " and c.TableName <> ''' + @MaxTable + '''",
        " and c.TableName in ('''+",
        "  replace(@ATableList,',',''',''')",
        " +''') and '+@vtkClausing+' '",
        " exec Pr_SepString @Sql,' and ',@Sql output",
        " set @AWhereClause = @sql + ' and  ' + @AWhereClause end;",
        "declare @UserAuthory1 varchar(256),@vtkClausing1 Varchar(5000)",
        "select @UserAuthory1=system_user",
        "if IS_SRVROLEMEMBER('sysadmin',@UserAuthory1)=1",
        "  select @vtkClausing1=' 1=1 '",
        "else",
        "  select @vtkClausing1=' f.P_'+@UserAuthory+' >0 '",
        "set @Sql='",
        " SELECT  B FROM (select  ''M'' AS ORDERF,F.OBJID ,",
        " t.tablename+''.''+f.fieldname+'' ''+t.tablename+''_''+f.fieldname +",
        " case when fs.ftype = ''D'' then '',''+t.tablename+''.H''+f.fieldname",
        "  +'' ''+t.tablename+''_H''+f.fieldname",
        "  else ''''",
        " end B from  qorst_fieldcont1 t,qorst_fieldcont1 f ,qorst_fields fs",
        "where",
        " t.tablename in ('''+",
        "  replace(@ColTable,',',''',''')",
        " +''') and",
        " f.parentid=t.objid and",
        " f.fieldname is not null and",
        " f.fieldname = fs.objname and '+@vtkClausing1+'",
        " union select  ''N'' AS ORDERF,F.OBJID ,",
        " t.tablename+''.''+f.fieldname+'' ''+t.tablename+''_''+f.fieldname +",
        " case when fs.ftype = ''D'' then '',''+t.tablename+''.H''+f.fieldname",
        "  +'' ''+t.tablename+''_H''+f.fieldname",
        "  else ''''",
        " end B",
        "from",
        " qorst_fieldcont1 t,qorst_fieldcont1 f ,qorst_fields fs",
        "where",
        " t.tablename in ('''+",
        "  replace(@UnionTable,',',''',''')",
        " +''') and",
        " f.parentid=t.objid and",
        " f.fieldname is not null and",
        " f.fieldname = fs.objname and '+@vtkClausing1+'",
        " ) aa  ORDER BY ORDERF,OBJID'",
        "exec Pr_SepString @Sql,',',@Sql output",
        "exec('create view '+@AViewName+' as",
        "SELECT '+@Sql+'",
        "from",
        "'+@fromclause+'",
        "where",
        "'+@AWhereClause)",
    };
    QStringList script;
    for (const char *line : lines)
        script << QString::fromUtf8(line);
    // Placeholders are filled one by one so that a value holding "%" is
    // never read as a placeholder.
    QString text = script.join(kCrLf);
    const QString values[] = {ViewName, TableList, QuotedWhere, AggTables, UnionTables};
    // Each search starts after the value just inserted, so a value containing "'%2'" is never
    // taken for a later placeholder, and the marks are found in script order.
    int from = 0;
    for (int i = 0; i < 5; ++i) {
        const QString mark = QStringLiteral("'%") + QString::number(i + 1) + QLatin1Char('\'');
        const int at = int(text.indexOf(mark, from));
        const QString value = QLatin1Char('\'') + values[i] + QLatin1Char('\'');
        text.replace(at, mark.size(), value);
        from = at + int(value.size());
    }
    return text;
}

QString TGenReport::BuildStatCellSQL(const QString &ColDef, const QString &PageHead, const TPageVars &PageVars,
                                     const QString &ViewName, const QString &DropText, const QString &QuotedWhere,
                                     const QString &PreviewSQL, const QString &TableList)
{
    // QuotedWhere is filled only on SQL Server, so elsewhere no note is built, and AddCellNote
    // ignores the empty text.
    if (DropText.isEmpty() || QuotedWhere.isEmpty() || PreviewSQL.isEmpty())
        return QString();
    QString agg, cond;
    ParseStatDefinition(ColDef, PageVars, PageHead, agg, cond, m_names);
    const QString aggTables = GetSQLTableNames(QStringLiteral("SELECT") + kCrLf + agg);
    QStringList union_ = TableList.split(QLatin1Char(','));
    // Only the first entry equal to the aggregate's table text is removed; the rest become the
    // union tables.
    const int at = int(union_.indexOf(aggTables));
    if (at >= 0)
        union_.removeAt(at);
    const QString script = UserViewScript(ViewName, TableList, QuotedWhere, aggTables, union_.join(QLatin1Char(',')));
    // Five lines: the marker, then the drop text, the view script, the preview statement and the
    // table list, each as comma text. NoteLineCount records that count.
    const QStringList note{kNoteMarker, EncodeCommaText(DropText), EncodeCommaText(script),
                           EncodeCommaText(PreviewSQL), EncodeCommaText(TableList)};
    NoteLineCount = int(note.size());
    return note.join(kCrLf);
}

// ---- the generator ----

TGenReport::TGenReport()
    : m_relationQuery(std::make_unique<TAdoQuery>())
{
}

TGenReport::~TGenReport()
{
    try {
        // Errors while closing the progress window are swallowed, so the destructor never throws.
        HideProgress();
    } catch (...) {
    }
}

void TGenReport::AddCellNote(int Page, int Col, int Row, const QString &Note)
{
    // Empty notes are not stored. FindCellNote searches from the newest entry, so the last note
    // added for a cell wins.
    if (!Note.isEmpty())
        m_cellNotes.push_back({Page, Col, Row, Note});
}

QString TGenReport::FindCellNote(int Page, int Col, int Row) const
{
    for (auto it = m_cellNotes.rbegin(); it != m_cellNotes.rend(); ++it)
        if (it->Page == Page && it->Col == Col && it->Row == Row)
            return it->Note;
    return QString();
}

void TGenReport::ClearCellNotes()
{
    m_cellNotes.clear();
}

void TGenReport::ShowProgress(const QString &Text, int Max)
{
    // Without a widget application, ShowProgress does nothing, and SetProgress then finds no bar.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // The form is created once and reused by later calls until HideProgress deletes it.
    if (!m_progressForm) {
        auto *form = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint
                                              | Qt::CustomizeWindowHint);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->setProperty(ui::kHideDuringPromptProperty, true);
        form->setWindowTitle(QStringLiteral("正在统计"));
        form->resize(450, 120);
        auto *layout = new QVBoxLayout(form);
        m_progressLabel = new QLabel(form);
        m_progressLabel->setWordWrap(true);
        m_progressLabel->setAlignment(Qt::AlignCenter);
        m_progressBar = new QProgressBar(form);
        m_progressBar->setMinimum(0);
        layout->addWidget(m_progressLabel, 1);
        layout->addWidget(m_progressBar);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->geometry();
            form->move((g.width() - form->width()) / 2, (g.height() - form->height()) / 2);
        }
        m_progressForm = form;
    }
    m_progressLabel->setText(Text);
    m_progressBar->setRange(0, std::max(Max, 0));
    m_progressBar->setValue(0);
    m_progressBar->setVisible(Max > 0);
    // The reset makes the next progress call in GeneratePage update the bar.
    m_lastStep = -1;
    m_progressForm->show();
    m_progressForm->repaint();
}

void TGenReport::SetProgress(int Position)
{
    // Does nothing after HideProgress or without a form.
    if (!m_progressBar || !m_progressForm)
        return;
    if (m_progressBar->value() != Position)
        m_progressBar->setValue(Position);
}

void TGenReport::HideProgress()
{
    // The label and bar are children of the form and go with it, which is why their pointers are
    // cleared too. Processing events afterwards lets the window disappear at once.
    delete m_progressForm.data();
    m_progressForm = nullptr;
    m_progressLabel = nullptr;
    m_progressBar = nullptr;
    processEvents();
}

void TGenReport::ShowProgressForm()
{
    if (m_progressForm)
        m_progressForm->show();
}

void TGenReport::Run(TCellPageParamRec &Rec, const TQorStatParamList &Params, bool Faster)
{
    if (!Rec.Sheet || !Rec.Connection)
        throw ado::Error(QStringLiteral("没有指定统计的报表或数据库连接。"));
    TSheetBase &sheet = *Rec.Sheet;
    ado::Connection &connection = *Rec.Connection;
    ui::WaitCursor wait;
    QList<int> pages;
    for (const QString &item : Rec.Pages.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int p = item.trimmed().toInt(&ok);
        // Only pages 1 to count-1 are accepted, because sheet 0 holds the parameters. Text that is
        // not a number is dropped, and a page listed twice is generated twice.
        if (ok && p > 0 && p < sheet.GetSheetCount())
            pages << p;
    }
    ClearCellNotes();
    m_failures.clear();
    m_relationQuery->Close();
    // A view of this session left by an earlier run that ended abruptly.
    TReportCellInfo::DropTempView(&connection);
    // Runs on normal return and on exceptions alike. It drops the session's temp view, clears
    // m_names, closes the relation query and hides the progress window.
    struct Finally
    {
        TGenReport *self;
        ado::Connection *connection;
        ~Finally()
        {
            TReportCellInfo::DropTempView(connection);
            self->m_names = nullptr;   // it holds the connection
            try {
                self->m_relationQuery->Close();
                self->HideProgress();
            } catch (...) {
            }
        }
    } finally{this, &connection};

    int paramColCount = 0;
    // paramColCount comes back from here and tells ReadPageVariables where each page's variables
    // are.
    TReportCellInfo::ReplaceParamCells(sheet, Params, paramColCount);
    for (const int p : pages) {
        sheet.SetCurSheet(p);
        const int leftCol = sheet.GetLeftCol();
        const int curCol = sheet.GetCurCol();
        const int topRow = sheet.GetTopRow();
        const int curRow = sheet.GetCurRow();
        // Recalculates the sheet and puts back the cursor and scroll position. On failure its own
        // errors are swallowed so that the original exception is rethrown.
        auto restore = [&] {
            TReportCellInfo::CalculateSheet(sheet, sheet.GetCurSheet(), 0);
            sheet.MoveToCell(curCol, curRow);
            sheet.SetLeftCol(leftCol);
            sheet.SetTopRow(topRow);
        };
        try {
            GeneratePage(sheet, p, Faster, paramColCount, Rec.IsSQLServer, connection);
        } catch (...) {
            try {
                restore();
            } catch (...) {
            }
            throw;
        }
        restore();
    }
    if (!m_failures.empty()) {
        QStringList lines;
        for (const TStatCellFailure &f : m_failures)
            lines << QStringLiteral("第%1页“%2”第%3列第%4行：%5")
                         .arg(QString::number(f.Page), sheet.GetSheetLabel(f.Page), QString::number(f.Col),
                              QString::number(f.Row), f.Message);
        // Hidden first so the stay-on-top progress window cannot cover the message.
        HideProgress();
        ui::prompter().message(QStringLiteral("以下统计格没有算出数字（格中显示“错”）：\r\n") + lines.join(kCrLf),
                               QStringLiteral("错误"), ui::Icon::Warning);
    }
}

// The geometry comes from parameter columns 2 to 5 in row Page+1: column offset, row offset,
// column count and row count. Row definitions sit in column 1, column definitions in row 1, and
// the page definition at (1,1).
void TGenReport::GeneratePage(TSheetBase &Sheet, int Page, bool Faster, int ParamColCount, bool IsSQLServer,
                              ado::Connection &Connection)
{
    try {
        m_relationQuery->Close();
    } catch (...) {
    }
    QString viewName;
    TReportCellInfo::GetTempViewName(IsSQLServer ? 1 : 0, viewName, Connection);
    TQueryOutObj query(&Connection);
    query.RecordsPerPage = 65535;
    const TPageVars pageVars = ReadPageVariables(Sheet, Page, ParamColCount);
    m_names = statserver::SchemaNames(Connection);
    const int co = ReadGeometryValue(Sheet, 2, Page);
    const int ro = ReadGeometryValue(Sheet, 3, Page);
    const int cc = ReadGeometryValue(Sheet, 4, Page);
    const int rc = ReadGeometryValue(Sheet, 5, Page);
    // A definition that cannot be used, or a statement of it that fails,
    // ends the run with the place it stands in.
    auto located = [&](int col, int row, auto &&step) {
        try {
            return step();
        } catch (const StatDefinitionError &e) {
            throw ado::Error(QStringLiteral("第%1页“%2”第%3行第%4列的统计定义有误：%5\r\n%6")
                                 .arg(QString::number(Page), Sheet.GetSheetLabel(Page), QString::number(row),
                                      QString::number(col), e.message(), Sheet.GetCellNote(Page, col, row)));
        } catch (const ado::Error &e) {
            throw ado::Error(QStringLiteral("第%1页“%2”第%3行第%4列的统计语句出错：%5")
                                 .arg(QString::number(Page), Sheet.GetSheetLabel(Page), QString::number(row),
                                      QString::number(col), e.message()),
                             e.sql(), e.stop());
        }
    };
    QString pageHead, pageCondition;
    located(1, 1, [&] {
        ParseCellDefinition(Sheet.GetCellNote(Page, 1, 1), pageVars, pageHead, pageCondition, m_names);
    });

    // The bar covers 2 × total: phase 1 fills the first half and phase 2 the second.
    const int total = Sheet.GetColCount(Page) * Sheet.GetRowCount(Page);
    ShowProgress(QStringLiteral("正在处理[%1 - %2]报表....")
                     .arg(Sheet.GetSheetLabel(Page), Sheet.GetCellText(1, Page + 1, 0)),
                 2 * total);
    // Updates only when position enters a new block of 20: 0 to 19 cause one update, and 20 causes
    // the next.
    auto progress = [&](int position) {
        if (position / 20 != m_lastStep) {
            m_lastStep = position / 20;
            SetProgress(position);
        }
    };

    // Phase 1: the statistics cells, one row view per data row.
    for (int r = ro + 1; r <= ro + rc; ++r) {
        QString quotedWhere, dropText, rowTablesText;
        // Errors of a row definition are reported at column 1 of that row; errors of a column
        // definition at row 1 of that column.
        const bool compute = located(1, r, [&] {
            return PrepareRowView(Sheet.GetCellNote(Page, 1, r), pageCondition, Faster, quotedWhere, dropText,
                                  rowTablesText, viewName, IsSQLServer, pageVars, Connection);
        });
        const QStringList rowTables = rowTablesText.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!compute)
            continue;
        for (int c = co + 1; c <= co + cc; ++c) {
            const QString colDef = Sheet.GetCellNote(Page, c, 1);
            QString colTables, previewSQL, cellSQL;
            if (located(c, 1, [&] {
                    return BuildCellSQL(colDef, pageHead, colTables, previewSQL, cellSQL, Connection, viewName,
                                        IsSQLServer, rowTables, pageVars);
                })) {
                QString tableList;
                // Row tables first, then column tables, joined by a comma; each half stands alone
                // when the other is blank.
                if (!rowTablesText.trimmed().isEmpty() && !colTables.trimmed().isEmpty())
                    tableList = rowTablesText.trimmed() + QLatin1Char(',') + colTables.trimmed();
                else if (!rowTablesText.trimmed().isEmpty())
                    tableList = rowTablesText.trimmed();
                else
                    tableList = colTables;
                query.Close();
                try {
                    query.SQL = statserver::Translate(Connection, cellSQL);
                    query.Open();
                    // Only the first field of the current record becomes the cell's value. The
                    // note is added only after that succeeds.
                    if (query.Data().fieldCount() > 0) {
                        Sheet.SetCellDouble(c, r, Page, query.Data().value(0).toDouble(), false);
                        AddCellNote(Page, c, r,
                                    BuildStatCellSQL(colDef, pageHead, pageVars, viewName, dropText, quotedWhere,
                                                     previewSQL, tableList));
                    }
                } catch (const std::exception &e) {
                    // The cell is marked like a failed formula; the run goes on.
                    Sheet.SetCellText(c, r, Page, QStringLiteral("错"), false, false);
                    m_failures.push_back({Page, c, r, errorText(e)});
                }
                query.Close();
                processEvents();
            }
            progress(r * Sheet.GetColCount(Page) + c);
        }
    }
    SetProgress(total);

    // Phase 2: the free statements in the other notes of the page.
    for (int r = 2; r <= Sheet.GetRowCount(Page) - 1; ++r) {
        for (int c = 2; c <= Sheet.GetColCount(Page) - 1; ++c) {
            const QString note = Sheet.GetCellNote(Page, c, r).trimmed();
            if (note.isEmpty() || note.left(6) == QLatin1String("SumWay") || note.left(10) == kNoteMarker)
                continue;
            progress((r - 1) * Sheet.GetColCount(Page) + total + c);
            query.Close();
            query.SQL = note;
            Sheet.MoveToCell(c, r);
            // c and r are passed by reference and moved to the last cell a result fills, so the
            // scan resumes after that block; a multi-row result also moves r for the remaining
            // columns.
            ExecuteCellSQL(Sheet, query, IsSQLServer, pageVars, pageCondition, c, r, Connection);
            processEvents();
        }
    }
    SetProgress(2 * total);
}

// Rewrites the markers, then either executes the statement or opens it and writes its result from
// (Col, Row). Every error is shown as a message and nothing is thrown, so phase 2 carries on.
void TGenReport::ExecuteCellSQL(TSheetBase &Sheet, TQueryOutObj &Query, bool IsSQLServer, const TPageVars &PageVars,
                                const QString &PageCondition, int &Col, int &Row, ado::Connection &Connection)
{
    Query.Close();
    // The page condition stands in its own parentheses, so that it joins
    // the statement's other conditions as one term.
    const QString condition = PageCondition.trimmed().isEmpty() ? QStringLiteral("1=1")
                                                                : QLatin1Char('(') + PageCondition + QLatin1Char(')');
    // The message names the page too: the generator makes it the current
    // sheet.
    const int page = Sheet.GetCurSheet();
    auto report = [&](const std::exception &e) {
        ui::prompter().message(QStringLiteral("错误的SQL语句。\r\n列：%1，行： %2。错误信息如下：\r\n%3")
                                   .arg(Col)
                                   .arg(Row)
                                   .arg(errorText(e)
                                        + QStringLiteral("\r\n（第%1页“%2”）").arg(page).arg(Sheet.GetSheetLabel(page))),
                               QStringLiteral("错误"), ui::Icon::Warning);
    };
    QString text = Query.SQL;
    // Replaced before the variable markers because "#qors_filter#" also starts with "#qors_" and
    // would otherwise be taken for a variable named filter.
    text.replace(QStringLiteral("#qors_filter#"), condition, Qt::CaseInsensitive);
    // "#qors_" + a page variable's name + "#" becomes the variable's value
    // (names compared without regard to case, as the markers are); an
    // unknown name becomes the empty text.  A marker without its closing
    // "#" ends the replacing.
    static const QString kMarker = QStringLiteral("#qors_");
    bool open = false;
    // With a page variable "Dept" = "A1", "#qors_dept#" yields a length of 11 (end 10 plus 1), the
    // name Dept and the value A1. After an unclosed marker, open stays set and no further marker
    // is found.
    auto findMarker = [&](QStringView rest) -> std::optional<statserver::NameFound> {
        if (open || !rest.startsWith(kMarker, Qt::CaseInsensitive))
            return std::nullopt;
        const qsizetype end = rest.indexOf(QLatin1Char('#'), kMarker.size());
        if (end < 0) {
            open = true;
            return std::nullopt;
        }
        const QString name = rest.mid(kMarker.size(), end - kMarker.size()).toString();
        statserver::NameFound found{end + 1, name, std::nullopt};
        for (const auto &[n, v] : PageVars)
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                found.name = n;
                found.value = v;
                break;
            }
        return found;
    };
    try {
        text = statserver::SubstituteValues(text, findMarker, statserver::ValuePlace::Statement,
                                            statserver::SchemaNames(Connection));
    } catch (const std::exception &e) {
        report(e);
        return;
    }
    // Outside SQL Server, only statements whose first six characters after trimming are SELECT are
    // opened; all others are executed directly and write nothing into the sheet.
    if (!IsSQLServer && !text.trimmed().left(6).startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive)) {
        try {
            statserver::Execute(Connection, text);
        } catch (const std::exception &e) {
            report(e);
        }
        return;
    }
    try {
        Query.SQL = statserver::Translate(Connection, text);
        Query.Tag = text.contains(QStringLiteral("/*不显示零*/")) ? 1 : 0;
        Query.Open();
        const quint8 mode = text.contains(QStringLiteral("/*结果集填充*/")) ? 0 : 1;
        OutputQueryToSheet(&Sheet, Col, Row, &Query, mode, mode != 0);
        const int records = Query.RecordCount();
        const int fields = Query.Data().fieldCount();
        // From (5,4), 3 records × 2 fields leave Col 6 and Row 6, the last cell filled.
        if (records > 0)
            Row += records - 1;
        if (fields > 0)
            Col += fields - 1;
    } catch (const std::exception &e) {
        ShowProgressForm();
        report(e);
    }
}

void GenerateIntoSheet(TCellPageParamRec &Rec, const TQorStatParamList &Params, bool Faster)
{
    if (!Rec.Sheet)
        throw ado::Error(QStringLiteral("没有指定统计的报表。"));
    // A failed run leaves the workbook as it was.
    SheetRollback rollback(*Rec.Sheet);
    // The generator is local, so its destructor hides the progress window whether Run returns or
    // throws.
    TGenReport generator;
    generator.Run(Rec, Params, Faster);
    // Reached only when Run returned without an exception.
    rollback.commit();
}
