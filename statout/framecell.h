#pragma once

// The frame that renders an open dataset into the sheet of its own sheet
// control, following the layout protocol of the "qorsc_" columns:
//  - WriteRecords: one sheet row per record from a template row, continued
//    onto further sheets past 10000 rows, cells merged along runs;
//  - ShowDataSet: for datasets with "QORSC_Sta", one copy of a template
//    block per record, laid out in bands, with "#field#" marks filled and
//    extra blocks from secondary statements where the break value changes;
//    other datasets go to WriteRecords.

#include "statout/adoquery.h"

#include <QList>
#include <QWidget>

#include <memory>

class QProgressBar;
class QStatusBar;
class TCell5;
class TCell5Control;
class TCellSheet;
class TSpecialQuery;

// A formula taken out of a template-row cell for the duration of a fill.
struct TCellFormula
{
    int Col = 0;
    int Row = 0;
    int Sheet = 0;
    QString Formula;
};

// A cell of the statistics block that holds the mark of a field.
struct TStaTemplateCell
{
    int Sheet = 0;
    int RowOffset = 0;
    int ColOffset = 0;
    int FieldIndex = 0;
    bool IsImage = false;
};

class TFrameCell : public QWidget
{
    Q_OBJECT

public:
    explicit TFrameCell(QWidget *Parent = nullptr);
    ~TFrameCell() override;

    TCell5Control *Cell5 = nullptr;
    QStatusBar *StatusBar = nullptr;
    QProgressBar *Gauge = nullptr;

    // The sheet every operation works on.
    TCellSheet *Sheet() const;

    // Renders the dataset from (ColOffset, RowOffset) of the current sheet and
    // returns the sheet current afterwards.  NextCol/NextRow tell where
    // following output may go.  Errors of the layout texts (EConvertError) and
    // of secondary statements (ado::Error) reach the caller.
    int ShowDataSet(int ColOffset, int RowOffset, int &NextCol, int &NextRow, TAdoQuery &Query);
    // One row per record from the template row RowOffset.
    void WriteRecords(int ColOffset, int RowOffset, int &NextCol, int &NextRow, TAdoQuery &Query);

    void TWExFunClose() {}

private:
    enum class BlockKind { Force, Statistics, ForceBefore };
    struct BlockState;

    void liftFormulas(int ColOffset, int RowOffset, int FieldCount);
    void restoreFormulas(int RecordCount);
    void prepareRows(int SheetIndex, int Row, int RecordCount);
    void writePlain(TAdoQuery &Query, int ColOffset, int Row, int SheetIndex, int RecordCount,
                    int &NextCol, int &NextRow);
    void writeLayout(TAdoQuery &Query, int ColOffset, int Row, int SheetIndex, int RecordCount,
                     int &NextCol, int &NextRow);
    void collectTemplateCells(BlockState &St, TAdoQuery &Query, int TargetSheet);
    void placeBlock(BlockState &St, TAdoQuery &Query, int TargetSheet, BlockKind Kind);
    void fillTemplateCells(BlockState &St, TAdoQuery &Query, int X, int Y);
    bool writeSecondary(BlockState &St, TAdoQuery &Query, int TargetSheet, BlockKind Kind,
                        TAdoQuery &Secondary);
    void setProgress(int Value, int Maximum);

    std::unique_ptr<TCell5> m_scratchControl;
    std::unique_ptr<TCellSheet> m_scratch;
    QList<TCellFormula> m_formulas;
    int m_rowFontSize = 0;
    int m_rowFontStyle = 0;
    int m_rowHeight = 0;
};
