#pragma once

// The statistics auto-generation: fills the pages of a report workbook from
// a server database.  Each page carries in the notes of its first row and
// column the definitions of what its cells count (page, row and column
// definitions); every data row becomes a server view of the records it
// selects (the row view), every data cell one aggregate query over that
// view.  Other notes of the page holding SQL are run afterwards and their
// results written into the sheet from their cell.  Every computed cell
// keeps a five-line note from which the output window rebuilds the records
// behind the number.

#include "statout/queryout.h"
#include "statout/statparams.h"
#include "statout/statserver.h"

#include "ado/error.h"

#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TSheetBase;
class QLabel;
class QProgressBar;
class QWidget;
namespace ado { class Connection; }

// One run's parameters, copied by value between the driver and the output
// window.
struct TCellPageParamRec
{
    TSheetBase *Sheet = nullptr;
    ado::Connection *Connection = nullptr;
    QString Pages;             // comma list of sheet numbers
    bool IsSQLServer = false;
    bool ExtraFlag = false;
    bool HideZeros = false;
};

struct TCountCellNoteRec
{
    int Page = 0;
    int Col = 0;
    int Row = 0;
    QString Note;
};

// A cell whose statistics query failed: the run goes on and lists them at
// the end.
struct TStatCellFailure
{
    int Page = 0;
    int Col = 0;
    int Row = 0;
    QString Message;
};

// A geometry cell of the parameter sheet (column col of row page+1) read
// as a number and rounded down; a text that is not a number raises.
int ReadGeometryValue(TSheetBase &sheet, int col, int page);

// A statistics definition that cannot be used; the generator adds the page
// and cell it stands in.
class StatDefinitionError : public ado::Error
{
public:
    using ado::Error::Error;
};

// Raises StatDefinitionError unless the condition or aggregate text keeps
// to its own term: parentheses balanced and quoted texts closed, no comment
// mark and no statement separator outside quoted texts.
void CheckDefinitionText(const QString &Text);

// The texts of the statistics definitions.
QString EncodeCommaText(const QString &Text);
QString DecodeCommaText(const QString &CommaText);
void FormatAggregate(QString &Line);
void CombineConditions(const QString &A, const QString &B, bool WithWhere, QString &Result);
// Every "." that joins a name to a field name becomes "_"; dots of numbers
// and inside quoted strings stay.
QString QualifiedNamesToViewColumns(const QString &Text);
// The table-relation statement of the dialect.
QString RelationSQL(bool IsSQLServer);
// The view script of a back-lookup note (SQL Server).
QString UserViewScript(const QString &ViewName, const QString &TableList, const QString &QuotedWhere,
                       const QString &AggTables, const QString &UnionTables);

class TGenReport
{
public:
    TGenReport();
    ~TGenReport();
    TGenReport(const TGenReport &) = delete;
    TGenReport &operator=(const TGenReport &) = delete;

    void Run(TCellPageParamRec &Rec, const TQorStatParamList &Params, bool Faster);
    void GeneratePage(TSheetBase &Sheet, int Page, bool Faster, int ParamColCount, bool IsSQLServer,
                      ado::Connection &Connection);
    void ExecuteCellSQL(TSheetBase &Sheet, TQueryOutObj &Query, bool IsSQLServer, const TPageVars &PageVars,
                        const QString &PageCondition, int &Col, int &Row, ado::Connection &Connection);

    void AddCellNote(int Page, int Col, int Row, const QString &Note);
    QString FindCellNote(int Page, int Col, int Row) const;
    void ClearCellNotes();
    const std::vector<TCountCellNoteRec> &CellNotes() const { return m_cellNotes; }

    // The cells whose query failed during the last run.
    const std::vector<TStatCellFailure> &Failures() const { return m_failures; }

    void ShowProgress(const QString &Text, int Max);
    void SetProgress(int Position);
    void HideProgress();
    void ShowProgressForm();
    QWidget *ProgressForm() const { return m_progressForm; }

    // ---- the statistics SQL ----
    // Each condition line: its label (up to two characters after its first
    // comma) cut off, its double quotes made single ones, then the page
    // variables put in (ReplacePairs).
    static void ReplaceParams(QStringList &Lines, const TPageVars &PageVars, const statserver::NameCheck &Names = {});
    // The page-variable names in a text whose quotes are final replaced by
    // their values in one pass, the longest name first at each place; each
    // value written as its place allows (statserver::SubstituteValues; a
    // value where a name goes must be a table or field Names finds),
    // StatDefinitionError naming the variable when it cannot stand there.
    static QString ReplacePairs(const QString &Text, const TPageVars &PageVars,
                                const statserver::NameCheck &Names = {});
    static void ParseCellDefinition(const QString &Def, const TPageVars &PageVars, QString &Head,
                                    QString &Condition, const statserver::NameCheck &Names = {});
    static QString GetCondition(const QString &Def, const TPageVars &PageVars,
                                const statserver::NameCheck &Names = {});
    static void ParseStatDefinition(const QString &Def, const TPageVars &PageVars, const QString &Default,
                                    QString &Aggregate, QString &Condition, const statserver::NameCheck &Names = {});
    static void RemoveListed(QStringList &List, const QStringList &Other);
    QString GetTableRelations(const QString &Tables, ado::Connection &Connection, bool IsSQLServer);
    bool PrepareRowView(const QString &RowDef, const QString &PageCondition, bool Faster, QString &QuotedWhere,
                        QString &DropText, QString &RowTablesText, const QString &ViewName, bool IsSQLServer,
                        const TPageVars &PageVars, ado::Connection &Connection);
    bool BuildCellSQL(const QString &ColDef, const QString &PageHead, QString &ColTables, QString &PreviewSQL,
                      QString &CellSQL, ado::Connection &Connection, const QString &ViewName, bool IsSQLServer,
                      const QStringList &RowTables, const TPageVars &PageVars);
    // The back-lookup note of a computed cell; empty unless DropText,
    // QuotedWhere and PreviewSQL are all given (SQL Server only).
    QString BuildStatCellSQL(const QString &ColDef, const QString &PageHead, const TPageVars &PageVars,
                             const QString &ViewName, const QString &DropText, const QString &QuotedWhere,
                             const QString &PreviewSQL, const QString &TableList);

    int NoteLineCount = 0;

private:
    std::vector<TCountCellNoteRec> m_cellNotes;
    std::vector<TStatCellFailure> m_failures;
    // The tables and fields of the database of the page being generated.
    statserver::NameCheck m_names;
    std::unique_ptr<TAdoQuery> m_relationQuery;
    QPointer<QWidget> m_progressForm;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    int m_lastStep = -1;
};

// Creates a generator, runs it and frees it (also on failure).
void GenerateIntoSheet(TCellPageParamRec &Rec, const TQorStatParamList &Params, bool Faster);
