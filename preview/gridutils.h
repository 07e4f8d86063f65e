#pragma once

// Commands on the data grid's selection, its single-record view and printing.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QDialog;
class QFont;
class QPagedPaintDevice;

namespace preview {

class DBGridEh;

// The grid's selection in the kinds the grid commands distinguish.
struct GridSelection
{
    enum Kind { Empty, Rows, Rect, Columns, All };
    Kind kind = Empty;
    QList<int> rows;      // record numbers (1-based), ascending
    QList<int> columns;   // columns in display order
};
GridSelection selectionOf(const DBGridEh *grid);

// Selected cells as tab-separated lines (CR LF), optionally under the titles.
void SelectionToText(const DBGridEh *grid, bool WithTitles, QString &Text);
// Sum of the selected cells of visible numeric columns, rounded to 4 decimals.
bool SumSelection(DBGridEh *grid, double &Sum);
// Widens columns to their titles' last level and, with ScanRecords, to the
// texts of the first MaxRows records (all when MaxRows < 1).
void BestFitGridColumns(DBGridEh *grid, bool ScanRecords, bool KeepWidths, int MaxRows);
// The column chooser; true when confirmed.  Excluded: comma-separated field names.
bool ChooseVisibleColumns(DBGridEh *grid, const QString &Excluded, const QString &Caption);
// The footer setup dialog ("设置合计行").
void SetupFooters(DBGridEh *grid, const QString &Excluded);
// Parses a footer choice from the pick list "无,合计,平均值,计数,信息项值"
// (anything else is static text, one pair of surrounding quotes removed).
void applyFooterChoice(DBGridEh *grid, int column, const QString &choice);
QStringList footerChoices();

// Writes the selection (all records after confirming when nothing is
// selected) with its multi-level titles merged into a new .xlsx workbook at
// path; StartRow/StartCol are 1-based.  True once the file is in place,
// *error then empty or the warning of a folder that could not be synced.
bool ExportSelectionToExcel(DBGridEh *grid, int StartRow, int StartCol, const QString &path,
                            QString *error = nullptr);

// Prints the visible columns of every record, titles repeated on each page
// and scaled down to the page width when wider.  Returns the page count.
int PrintGrid(DBGridEh *grid, QPagedPaintDevice *printer, const QFont &font);

int FindColumn(const DBGridEh *grid, const QString &FieldName);
int VisiblePosition(const DBGridEh *grid, int column);
int TitleLevelCount(const DBGridEh *grid);
QString ColumnLetters(int N);
QString CellName(int Row, int Col);

// One visible column's title and its levels (split at "|").
class TTitleDescript
{
public:
    void Assign(const DBGridEh *grid, int Position);
    int LevelCount() const { return int(m_levels.size()); }
    QString Level(int i) const { return m_levels.value(i); }
    QString Prefix(int i) const;
    int Span(int i) const;
    bool ContinuesLeft(int i) const;
    bool ContinuesRight(int i) const;
    bool StartsSpan(int i) const { return ContinuesRight(i) && !ContinuesLeft(i); }
    bool IsLastLevel(int i) const { return i + 1 == LevelCount(); }
    QString title() const { return m_title; }

private:
    QString titleAt(int position) const;
    const DBGridEh *m_grid = nullptr;
    int m_position = -1;
    QString m_title;
    QStringList m_levels;
};

// Walks visible column positions First..Last (-1: the last one).
class TDBGridEhTitleIterator
{
public:
    virtual ~TDBGridEhTitleIterator() = default;
    virtual void Init(const DBGridEh *grid, int First, int Last);
    virtual void First() { m_current = m_first; }
    virtual void Next() { ++m_current; }
    virtual std::unique_ptr<TTitleDescript> CurrentTitle() = 0;
    virtual bool Eof() const { return m_current > m_last; }
    int current() const { return m_current; }

protected:
    const DBGridEh *m_grid = nullptr;
    int m_first = 0;
    int m_last = -1;
    int m_current = 0;
};

class TDBGridEhTitleIteratorDefault : public TDBGridEhTitleIterator
{
public:
    std::unique_ptr<TTitleDescript> CurrentTitle() override;
};

} // namespace preview
