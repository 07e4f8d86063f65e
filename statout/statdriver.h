#pragma once

// The driver of the statistics auto-generation: the page dialog, the
// parameter dialog with its code picker, and RunStatGeneration, which fills
// the run's record and generates into the workbook (mode 0) or opens the
// statistics output window (mode 1).

#include "statout/genreport.h"
#include "statout/statparams.h"

#include "ado/recordset.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TCheckTreeView;
class TSheetBase;
namespace ado { class Connection; }
namespace dblib { class TQORLoginDlg; }

class TFormSelPage : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSelPage(QWidget *parent = nullptr);

    TCheckTreeView *ctvPages = nullptr;
    QPushButton *btnAllSelect = nullptr;
    QPushButton *btnAllNotSelect = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

    // Checks every node (Tag 1) or none.
    void btnAllSelectClick(int Tag);
};

class TFormParam : public QDialog
{
    Q_OBJECT
public:
    explicit TFormParam(QWidget *parent = nullptr);

    void Prepare(ado::Connection *Connection, TSheetBase *Sheet);
    void CollectParams();
    void AddParam(const QString &Def, const QString &Default);
    void OpenCodePicker(int Col, int Row, const QString &CodeSQL);
    void FilterCodes(const QString &Text);
    void LocateCode(const QString &Text);
    void TakePickedCode();

    QTableWidget *sgParam = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    QCheckBox *cbFollowCodeWin = nullptr;
    QWidget *ToolWinSelection = nullptr;
    QTreeWidget *TreeSelectionOLD = nullptr;
    QListWidget *LBoxSelectionOLD = nullptr;

    TQorStatParamList *Params = nullptr;
    int CurrentRow = 0;
    TSheetBase *Sheet = nullptr;
    bool PickerSuppressed = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void cellEdited(int row, int col);
    // The code records of the open picker (objid, parentid, objname, objjc).
    ado::Recordset m_codes;
    bool m_codesOpen = false;
    ado::Connection *m_connection = nullptr;
    bool m_filling = false;
};

bool SelectStatPages(TSheetBase &Sheet, QString &Pages);
bool EditStatParams(ado::Connection *Connection, TSheetBase &Sheet, TQorStatParamList &Params);
bool RunStatGeneration(TSheetBase &Sheet, ado::Connection *Connection, bool HideZeros, int Mode, bool ExtraFlag);

// The main window's command 自动生成: logs in to the server database, loads
// the dictionary and runs the driver in mode 0 on the workbook.
void AutoGenerateCommand(dblib::TQORLoginDlg &Login, TSheetBase &Sheet);
