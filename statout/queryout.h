#pragma once

// The query-out engine: the records of a statistics query into a target
// sheet, one row per record and one cell per field from a start cell.
// TQueryOutBusiness holds the loop and its hooks; TQueryOutMuchData (the
// paged variant every result-set fill uses) prepares room for all records,
// spreads large results over sheets of RecordsPerPage records, repeats a
// template row with merged cells, copies the template row's formulas down,
// applies the per-row layout column and merges runs.

#include "statout/adoquery.h"

#include <QStringList>

#include <functional>
#include <vector>

class TCell5;
class TSheetBase;

// The query class that carries the output options.
class TQueryOutObj : public TAdoQuery
{
public:
    explicit TQueryOutObj(ado::Connection *Connection = nullptr);

    // Records per sheet; 65535 while unset (-1) or 0.
    int GetRecordsPerPage() const;
    int RecordsPerPage = -1;
    QString FormatRegion;
    bool UseFormatRegion = false;
    bool UsePubStartRow = false;
    QString ImageFieldName;
};

// Shared by every run: a public start row and a busy flag.
struct TFillPubInfo
{
    int StartRow = 0;
    int Busy = 0;
};

// An information box with the caption "信息".
void ShowQueryMessage(const QString &Text);

class TQueryOutBusiness
{
public:
    TQueryOutBusiness();
    virtual ~TQueryOutBusiness();
    TQueryOutBusiness(const TQueryOutBusiness &) = delete;
    TQueryOutBusiness &operator=(const TQueryOutBusiness &) = delete;

    void SetMode(quint8 Mode) { m_mode = Mode; }
    void SetStartCol(int Col) { StartCol = Col; }
    void SetStartRow(int Row) { StartRow = Row; }
    void SetFormatSheet(TSheetBase *Sheet) { m_formatSheet = Sheet; }
    void SetStartPage(int Page) { StartPage = Page; }
    // Also reads the size of the query's format region on the format sheet.
    void SetQuery(TQueryOutObj *Query);
    void SetSheet(TSheetBase *Sheet) { m_sheet = Sheet; }
    bool IsUnRepeatField(const QString &Name) const;
    static TFillPubInfo &GetPubInfo();

    virtual TCell5 *GetCellControl();
    virtual void NextColumn(const QString &Name, int &Col, int &Row);
    virtual void LocateField(const QString &Name, int &Col, int &Row, int &Sheet);
    virtual void NextRow(int &Col, int &Row, int &Sheet);
    virtual void BeforeRecord(int &Col, int &Row, int &Sheet);
    virtual void AfterFill(int &Col, int &Row, int &Sheet);
    virtual void PrepareFill(int &Col, int &Row, int &Sheet);
    virtual void ProcessField(const QString &Name, int Col, int Row, int Sheet);
    void Execute();
    // Stops a running Execute after the current record.
    void Cancel() { Continue = false; }

    bool Continue = true;
    int FinalCol = 0;
    int FinalRow = 0;
    int FinalSheet = 0;
    std::function<void(int RecordNumber, int RecordCount)> OnProgress;
    int StartCol = 0;
    int StartRow = 0;
    int StartPage = 0;

protected:
    void handleField(int Field, int &Col, int Row, int Sheet);
    void writeText(int Field, const QString &Name, int Col, int Row, int Sheet);
    QString layoutText();

    quint8 m_mode = 0;
    int m_regionCols = -1;
    int m_regionRows = -1;
    TSheetBase *m_formatSheet = nullptr;
    TSheetBase *m_sheet = nullptr;
    TQueryOutObj *m_query = nullptr;
    bool m_layout = false;
    int SpecialRowHeight = -1;
    int SpecialColWide = -1;
    QStringList UnRepeatField;
    std::vector<QString> m_previous;
    bool m_recordEmpty = true;
};

class TQueryOutMuchData : public TQueryOutBusiness
{
public:
    TQueryOutMuchData();

    bool GetMuchDataFlag() const { return FieldNameNotes; }
    void SetMuchDataFlag(bool Value) { FieldNameNotes = Value; }
    void SetTemplateCopy(bool Value) { TemplateCopy = Value; }

    void NextRow(int &Col, int &Row, int &Sheet) override;
    void AfterFill(int &Col, int &Row, int &Sheet) override;
    void PrepareFill(int &Col, int &Row, int &Sheet) override;
    void ProcessField(const QString &Name, int Col, int Row, int Sheet) override;

    bool FieldNameNotes = true;
    bool TemplateCopy = false;

private:
    void applyLayout(int Row, int Sheet);
    int pageCount() const;

    int m_templateRow = 0;
    int m_templateCols = 0;
    // Template-row formulas, taken before any cell of that row is written.
    QList<QPair<int, QString>> m_formulas;
};

// Writes the open query into Sheet from (StartCol, StartRow) of its current
// sheet with the paged engine.  On an error the workbook is put back as it
// was and the error reaches the caller.
void OutputQueryToSheet(TSheetBase *Sheet, int StartCol, int StartRow, TQueryOutObj *Query,
                        quint8 Mode, bool MuchDataFlag);
