#pragma once

// The data window: a query result in a grid, or persisted recordset files one
// page each.

#include "preview/dataset.h"
#include "preview/exporters.h"
#include "preview/fieldcaptions.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace ado { class Connection; }

namespace preview {

class TFrameDBGridEh;

// The data window: a query result in a grid (result layout) or persisted
// recordset files one page each (tables layout).
class TFormDataView : public QDialog
{
    Q_OBJECT
public:
    explicit TFormDataView(QWidget *parent = nullptr);
    ~TFormDataView() override;

    QWidget *Panel3;
    QLabel *lbTitle;
    TFrameDBGridEh *FrameDBGridEh;
    QTabWidget *DataControl;
    QWidget *Panel4;
    QPushButton *BtnYes;
    QPushButton *BtnNo;
    QWidget *Panel1;
    QComboBox *cbTables;
    QCheckBox *cbTablejc;
    QCheckBox *cbMultiLine;
    QPushButton *BitBtnClose;
    QStatusBar *StatusBar1;
    QMenu *PopupMenu1;
    DataSet *QueryDataView;
    TKDatasetToText KDatasetToText;
    TKDataSetToHTML KDataSetToHTML;

    enum Layout { TablesLayout = 0, ResultLayout = 1 };
    void SetLayout(int layout);
    void SetStyle(const DataStyle &style) { m_style = style; }
    const DataStyle &style() const { return m_style; }
    void SetTitles(const DataStyle &style);

    // The field dictionaries of the tables the shown result reads.
    PreviewTableList &tableList() { return m_tables; }

    // Takes the result (run once by the caller), reads the dictionaries with
    // progress on the wait window, prepares the grid.
    void ShowResult(ado::Connection *connection, ado::Recordset result, bool reused);
    void PrepareResult();
    static void TrimGridMenu(TFrameDBGridEh *frame);

    void ShowTableFiles(ado::Connection *connection, const QStringList &fileNames);
    void AddTablePage(const QString &name, DataSet *ds);
    void OpenTablePage(const QString &fileName);
    void CaptionTablePages(bool fullNames);
    void CaptionTableFields(DataSet &ds, const QString &table);
    void DataControlChange();
    // The status line counts the records ds shows (after every filter)
    // while ds is the one on screen.
    void ShowRecordCount(DataSet *ds);

    // 导出数据 (context menu item N1): export of the result as text, HTML or
    // dBase by the chosen file's type.
    void ExportData();
    bool exportTo(const QString &fileName, int filterIndex, QString *error = nullptr);

    QString modeMarker() const { return m_modeMarker; }
    void setModeMarker(const QString &m) { m_modeMarker = m; }
    QString rememberedColumn() const { return m_rememberedColumn; }
    void setRememberedColumn(const QString &c) { m_rememberedColumn = c; }
    void setRememberedTables(const QString &t) { m_rememberedTables = t; }
    QString rememberedTables() const { return m_rememberedTables; }
    // A browse window is destroyed when the user closes it.
    void setBrowse(bool browse);
    bool isBrowse() const { return m_browse; }
    void setModalRun(bool on) { m_modalRun = on; }
    int tableFileCount() const { return int(m_files.size()); }
    void clearTableFiles();
    TFrameDBGridEh *pageFrame(int index) const;

    // The library's own wait window (created when missing, destroyed after each load).
    static void showWait(QWidget *parent, const QString &text);
    static void setWaitProgress(int position, int maximum);
    static void closeWait();

private:
    void QueryDataViewAfterOpen();

    DataStyle m_style;
    PreviewTableList m_tables;
    struct TableFile
    {
        QString path;
        DataSet *ds;
        TFrameDBGridEh *frame;
    };
    QList<TableFile> m_files;
    ado::Connection *m_connection = nullptr;
    bool m_dictionary = true;   // the connection's database has ufield
    QString m_modeMarker = QStringLiteral("1");
    QString m_rememberedColumn;
    QString m_rememberedTables;
    bool m_browse = false;
    bool m_modalRun = false;
    bool m_reused = false;
};

// The library's operations behind the C interface.  They throw nothing the
// caller has to catch: failures are shown and reported by the result.
bool DataPreview(QWidget *appHandle, ado::Connection *connection, const QString &sql, const DataStyle &style);
bool DataPreview2(QWidget *appHandle, ado::Connection *connection, const QString &sql, const DataStyle &style,
                  int mode, const QString &keyField, QString *value);
int DataPreviewShowing();
void FillTableFileNames(QWidget *appHandle, ado::Connection *connection, const QStringList &fileNames);

// The live data windows, oldest first.
QList<TFormDataView *> dataWindows();
// The window the library's windows belong to during a call.
QWidget *applicationHandle();

} // namespace preview
