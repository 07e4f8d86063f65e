#pragma once

// The statistics output window: a copy of the workbook being edited, cut
// to the selected pages and filled by the generator, with a page list,
// checks, recalculation, printing, copying the numbers back into the
// workbook being edited, the records behind a number (data-preview
// library), the export to the wage-summary system and the grade chart.

#include "statout/genreport.h"
#include "statout/statparams.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class QAction;
class QLabel;
class QSplitter;
class QToolBar;
class QWidget;
class TCell5Control;
class TCheckTreeView;
class TSheetBase;
struct TDataStyleRec;
namespace ado { class Connection; }

class TfrmReportOut : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmReportOut(QWidget *parent = nullptr);
    ~TfrmReportOut() override;

    TSheetBase *SourceSheet = nullptr;
    TCellPageParamRec ParamRec;
    QStringList NoteLines;
    std::unique_ptr<TGenReport> Generator;
    bool FirstShow = true;
    TCellPageParamRec GivenRec;
    const TQorStatParamList *StatParams = nullptr;
    QWidget *WindowHandle = nullptr;

    QToolBar *ToolbarData = nullptr;
    QToolBar *ToolbarOut = nullptr;
    QToolBar *Toolbar971 = nullptr;
    QAction *ToolbarButton972 = nullptr;   // 表间校核
    QAction *ToolbarButton971 = nullptr;   // 校核所有页
    QAction *btnCheck = nullptr;
    QAction *btnFuntion = nullptr;
    QAction *btnRefresh = nullptr;
    QAction *tbtnCellProperty = nullptr;   // 数据反查
    QAction *btnPrintAll = nullptr;
    QAction *btnSaveDigil = nullptr;
    QAction *btnReturn = nullptr;
    QAction *ToolbarSep972 = nullptr;
    QAction *btnTranToStat = nullptr;
    QAction *TB_GetChart = nullptr;
    QAction *ToolbarButton977 = nullptr;   // 浏览SQL
    QAction *btnPrint = nullptr;
    QAction *btnPreView = nullptr;
    QAction *Action1 = nullptr;
    QWidget *PanelLeft = nullptr;
    QLabel *Label1 = nullptr;
    TCheckTreeView *lstPagesName = nullptr;
    TCell5Control *Cell5Control1 = nullptr;

    TSheetBase *GetSheet() const;

    void GenerateReport(const TCellPageParamRec &Rec, const TQorStatParamList *Params);
    void LoadTemplate(TSheetBase &Source);
    void PrepareOutputSheets();
    void CalculateAllPages();
    void RecalcFormulas();
    void ExecuteCommand(int Tag);
    void SaveNumbers();
    void CopySheetToEditor(int K, int M);
    void ShowCellSource(bool ShowSQL);
    bool ChartAvailable();
    void GetChartClick();
    void ShowDebugToolbar(bool Value);
    void InsertRowAfter(int StartRow, int Rows, int Sheet);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void commandButtonClick(QAction *button, int tag);
    void fillPageList();
    void sheetChanged(int newSheet);
    bool loadCellNote();
    int m_panelWidth = 200;
    QSplitter *m_splitter = nullptr;
};

// Creates the window for one run, shows it modally and frees it.
void ShowReportOutWindow(const TCellPageParamRec &Rec, const TQorStatParamList &Params);
void CenterReportWindow(QWidget *Window, bool Maximise);
// Calls DataPreview of libDorvix.so in the program directory under the
// hourglass; a library that cannot be loaded is named in a message.
void CallDataPreview(QWidget *Owner, ado::Connection *Connection, const QString &SQL, const TDataStyleRec &Style);
QString ExtractDirWithSlash(const QString &Path);
