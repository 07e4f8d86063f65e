#pragma once

// Merging cells along runs of equal values after a dataset was written one
// row per record.  The instructions come from the statement's second result
// set: its first record carries "qorsc_MergeProperty" with the keys
// PriMergeField, MergeFieldcount and Mergefield1, Mergefield2, ...  Further
// fields are merged only inside the runs of the primary field.

#include "statout/adoquery.h"
#include "statout/namevaluelist.h"

#include <vector>

class TSheetBase;

// One run of equal primary values: record numbers from First to Last.
struct TPriMergeCell
{
    int RunNo = 0;
    int First = 0;
    int Last = 0;
    QString FieldName;
};

class TMergeCellQuery
{
public:
    // Tolerant: errors and an absent or unusable second result set merge
    // nothing instead of reaching the caller (the paged query output).
    TMergeCellQuery(TSheetBase &Sheet, TAdoQuery &Query, int ColOffset, int RowOffset,
                    bool Tolerant);

    void Prepare();
    bool RunsFound() const { return m_found; }
    void MergeCells();
    // Length of the run that holds the record, 0 when none does.
    int GetRunLength(int RecordNumber) const;
    QString GetMergeField(int N) const;

    QString PriMergeField;
    int MergeFieldcount = 1;

private:
    void mergeRows(int Col, int FirstRec, int LastRec);

    TSheetBase &m_sheet;
    TAdoQuery &m_query;
    int m_colOffset;
    int m_rowOffset;
    bool m_tolerant;
    ado::Recordset m_shared;
    TNameValueList m_list;
    int m_n = 0;
    std::vector<TPriMergeCell> m_runs;
    bool m_found = false;
};

// Merges after a fill.  Does nothing when the query is closed.
void MergeQueryCells(TSheetBase &Sheet, TAdoQuery &Query, int ColOffset, int RowOffset,
                     bool Tolerant = false);
