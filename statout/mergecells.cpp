// Merges cells along runs of equal values after a dataset was written one row
// per record.

#include "statout/mergecells.h"

#include "sheet/sheetbase.h"

#include <algorithm>

TMergeCellQuery::TMergeCellQuery(TSheetBase &Sheet, TAdoQuery &Query, int ColOffset,
                                 int RowOffset, bool Tolerant)
    : m_sheet(Sheet), m_query(Query), m_colOffset(ColOffset), m_rowOffset(RowOffset),
      m_tolerant(Tolerant)
{
}

// Splits the records into runs of equal primary values, compared upper-cased so "abc" and "ABC"
// share a run. For primary values A, A, B the runs are 1..2 and 3..3. Any early return leaves
// RunsFound false and no runs.
void TMergeCellQuery::Prepare()
{
    m_found = false;
    m_runs.clear();
    ado::Recordset &data = m_query.Data();
    if (!data.isOpen())
        return;
    // The walks below stop at this record number, which is the data set's position at the time of
    // the call, and they go through the clone m_shared.
    m_n = data.recNo();
    m_shared = data.clone();

    ado::Recordset props;
    // Only a tolerant merge swallows a failing NextRecordset; otherwise the exception reaches the
    // caller.
    if (m_tolerant) {
        try {
            props = m_query.NextRecordset();
        } catch (...) {
            return;
        }
    } else {
        props = m_query.NextRecordset();
    }
    if (!props.isOpen() || props.recordCount() < 1)
        return;
    props.first();
    const int p = props.fieldIndex(QStringLiteral("qorsc_MergeProperty"));
    if (p < 0)
        return;
    m_list.SetText(props.field(p).asString());
    PriMergeField = m_list.Value(QStringLiteral("PriMergeField"));
    const QString count = m_list.Value(QStringLiteral("MergeFieldcount"));
    // A missing count means one further field. A count that is not a whole number raises
    // EConvertError even when tolerant, since it is outside the try.
    MergeFieldcount = count.isEmpty() ? 1 : StrToIntChecked(count);

    const int f = PriMergeField.isEmpty() ? -1 : m_shared.fieldIndex(PriMergeField);
    if (f < 0 || m_shared.recordCount() == 0)
        return;
    m_shared.first();
    QString current = m_shared.field(f).asString().toUpper();
    TPriMergeCell run{1, 1, 0, PriMergeField};
    m_found = true;
    for (int k = 1; k <= m_n && !m_shared.eof(); ++k) {
        const QString text = m_shared.field(f).asString().toUpper();
        if (text != current) {
            run.Last = k - 1;
            m_runs.push_back(run);
            run = TPriMergeCell{run.RunNo + 1, k, 0, PriMergeField};
            current = text;
        }
        m_shared.next();
    }
    run.Last = m_shared.recNo();
    m_runs.push_back(run);
}

int TMergeCellQuery::GetRunLength(int RecordNumber) const
{
    // Runs are in record order: find the last one starting at or before it.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), RecordNumber,
                               [](int rec, const TPriMergeCell &r) { return rec < r.First; });
    // Example with runs 1..2 and 3..5: record 4 finds no run starting after it, steps back to 3..5
    // and gives 3. Record 0 stops at the first run and gives 0.
    if (it == m_runs.begin())
        return 0;
    --it;
    return RecordNumber <= it->Last ? it->Last - it->First + 1 : 0;
}

QString TMergeCellQuery::GetMergeField(int N) const
{
    return m_list.Value(QStringLiteral("Mergefield") + QString::number(N));
}

void TMergeCellQuery::mergeRows(int Col, int FirstRec, int LastRec)
{
    // Record k lands on sheet row RowOffset + k - 1.
    m_sheet.MergeRange(Col, m_rowOffset + FirstRec - 1, Col, m_rowOffset + LastRec - 1);
}

void TMergeCellQuery::MergeCells()
{
    const int priCol = m_colOffset + m_shared.fieldIndex(PriMergeField);
    for (const TPriMergeCell &run : m_runs)
        mergeRows(priCol, run.First, run.Last);

    for (int n = 1; n <= MergeFieldcount; ++n) {
        const QString name = GetMergeField(n);
        const int f = name.isEmpty() ? -1 : m_shared.fieldIndex(name);
        if (f < 0)
            continue;
        const int col = m_colOffset + f;
        m_shared.first();
        int s = 1;
        QString current = m_shared.field(f).asString().toUpper();
        QString last = current;
        for (int k = 1; k <= m_n && !m_shared.eof(); ++k) {
            const QString text = m_shared.field(f).asString().toUpper();
            // A segment of a further field closes when its value changes, or when record k would
            // make it longer than the primary run holding its start. With primary runs 1..2 and
            // 3..5 and one value throughout, k = 3 closes 1..2 (run length 2 < 3), and 3..5 is
            // merged after the loop.
            if (GetRunLength(s) < k - s + 1 || text != current) {
                mergeRows(col, s, k - 1);
                current = text;
                s = k;
            }
            last = text;
            m_shared.next();
        }
        // The trailing segment is merged unless it begins at record m_n.
        if (last == current && s != m_n)
            mergeRows(col, s, m_n);
    }
}

void MergeQueryCells(TSheetBase &Sheet, TAdoQuery &Query, int ColOffset, int RowOffset,
                     bool Tolerant)
{
    if (!Query.Active())
        return;
    TMergeCellQuery merge(Sheet, Query, ColOffset, RowOffset, Tolerant);
    merge.Prepare();
    if (merge.RunsFound())
        merge.MergeCells();
}
