#pragma once

// The unit maintenance window "维护单位信息": edits the master unit list
// (A01 of unitdata.mdf) and decides which units belong to each report set;
// saving brings the A01 of every set in step with it.

#include "ado/connection.h"
#include "quillon/unitsave.h"

#include <QDialog>
#include <QSet>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace ui {
class TFormWait;
}

namespace workbook {

class UnitCodePicker;

class TFormUnitSystem : public QDialog
{
    Q_OBJECT
public:
    explicit TFormUnitSystem(QWidget *parent = nullptr);
    ~TFormUnitSystem() override;

    // The main window's connection (its current set) and that set's name.
    void setMainConnection(ado::Connection *connection, const QString &currentSet);

    // ---- Components ----
    QListWidget *ListBox1 = nullptr;
    QLabel *LabelExplain = nullptr;
    QTreeWidget *DBTreeViewUnit = nullptr;
    QPushButton *Button7 = nullptr;   // 全选
    QPushButton *Button8 = nullptr;   // 全不选
    QCheckBox *ChbShowInfo = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLineEdit *editobjjc = nullptr;
    QPushButton *editobjjcButton = nullptr;
    QLineEdit *EditForder = nullptr;
    QLineEdit *EditFuZeRen = nullptr;
    QLineEdit *EditTianBaoRen = nullptr;
    QLineEdit *EditPhone = nullptr;
    QLineEdit *EditAddress = nullptr;
    QLineEdit *EditZipCode = nullptr;
    QLineEdit *EditEMail = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QComboBox *ComboBox2 = nullptr;
    QLabel *LabelHYFL = nullptr;
    QListWidget *ReditCode = nullptr;
    QPushButton *Button3 = nullptr;   // 新增填报单位
    QPushButton *Button4 = nullptr;   // 删除选中单位
    QPushButton *Button1 = nullptr;   // 保存
    QPushButton *Button2 = nullptr;   // 保存退出
    QGroupBox *GroupBox2 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QPushButton *Button6 = nullptr;
    UnitCodePicker *Picker = nullptr;

    ado::Connection ADOConnection;      // the master list
    ado::Connection ConnectionReport;   // one set at a time
    QString m_unmaskedSet;              // its data.mdf when ConnectReportSet took the marker off

    // Set by every change and by a save: the main window reloads its tree.
    bool Changed = false;
    // Units deleted from the master list in this session, with descendants.
    QSet<int> RemovedUnits;

    // ---- Handlers ----
    void FormShow();
    void BtnRefreshClick();
    // Choosing a report set (list ListBox1): its units and figures.
    void OpenSelectedSet();
    void DBTreeViewUnitDblClick(QTreeWidgetItem *item);
    // 全选 / 全不选 (buttons Button7 / Button8): tag 1 ticks, 0 unticks
    // every unit.
    void TickAllUnits(int tag);
    // Leaving a changed field (Button5's handler): writes the unit's fields.
    void StoreUnitFields();
    // 新增填报单位 (button Button3)
    void AddReportingUnit();
    // 删除选中单位 (button Button4)
    void DeleteSelectedUnit();
    bool BtnSaveClick();
    // 保存退出 (button Button2)
    void SaveAndClose();
    void QueryTreeAfterScroll();
    void FormClose();
    // 打印 of 打印单位名册 (button Button6; its group is disabled): the
    // roster of all or the ticked units.
    void PrintUnitRoster();

    bool CheckUnitCode();
    // Writes the edits into the master list; false with a message when the
    // code or (under the same parent) the name is taken.
    bool UpdateUnitFields(int ObjId);

    int SelectedObjid() const;
    bool SelectUnit(int objid);
    // Sets the changed flag and enables 保存.
    void MarkChanged();
    // The objid of the next new unit: above every unit of the master list,
    // every unit deleted in this session and every unit of any set, so a new
    // unit never takes the id (and so the rows) of one that is gone.  Raises
    // std::runtime_error naming the set when one cannot be read.
    int NextObjid();
    // Undoes every change to the master list since the last save.
    void DiscardChanges();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    // The window in named steps, in the order its widgets are made.
    void buildLayout();
    QVBoxLayout *buildSetList();
    void buildUnitTree(QVBoxLayout *right);
    void buildUnitFields(QVBoxLayout *right);
    void buildCommandButtons(QVBoxLayout *right);
    void connectHandlers();
    void OpenTree(int keepObjid);
    // Opens setName's data.mdf on ConnectionReport (taking its marker off
    // when it is not the main window's set) after closing the one before.
    void ConnectReportSet(const QString &setName);
    // Closes ConnectionReport and puts the marker back on the set it had
    // taken it off.
    void CloseReportSet() noexcept;
    QString SelectedSetName() const;
    void showFields(int objid);
    // The changes to the master list are kept in one transaction of its
    // connection from the opening (or the last save) on: 保存 commits it,
    // leaving without saving rolls it back.
    void beginMasterSession();
    int highestSetObjid();

    // Saving: every set is opened, write-locked, planned and written before
    // anything is committed; the save's plan is then written beside the
    // master list, the master list committed, then every set, and the plan
    // removed (see unitsave.h).  Each step returns the message naming the
    // first file that failed and what is on disk (empty when all went
    // through).
    struct SetSave;
    QString prepareSetSaves(std::vector<std::unique_ptr<SetSave>> &sets);
    void askForeignUnits(std::vector<std::unique_ptr<SetSave>> &sets);
    UnitSavePlan makeSavePlan(const std::vector<std::unique_ptr<SetSave>> &sets);
    QString writeSetSaves(std::vector<std::unique_ptr<SetSave>> &sets, UnitSavePlan &plan, ui::TFormWait *wait);
    QString commitSave(std::vector<std::unique_ptr<SetSave>> &sets, const UnitSavePlan &plan);
    // Commits the master list.  After a failed commit the database decides:
    // a master list that holds the save goes forward (empty message), one
    // that does not ends the save, one that cannot be read keeps the plan.
    QString commitMasterList(const UnitSavePlan &plan);
    // Rolls back the master list's session and begins a new one.
    void discardMasterSession() noexcept;
    // The digest of the master list as committed; empty when it cannot be
    // read.
    QByteArray masterDigestOnDisk();
    // Rolls back what is not committed, closes and masks the sets again.
    void closeSetSaves(std::vector<std::unique_ptr<SetSave>> &sets) noexcept;
    // Finishes the plan of a save that did not end; false (after telling the
    // user, who may set a refused plan aside) when it cannot be finished now.
    bool finishPendingSave();

    ado::Connection *m_main = nullptr;
    QString m_currentSet;
    int m_lastIndex = -1;
    bool m_filling = false;
    bool m_saved = false;              // a save was made since the window opened
    // A save committed the master list but not every set: its plan is on
    // the disk, and the window's master list holds it.
    bool m_pending = false;
    int m_setsHighestObjid = -1;       // -1: not read yet
    // The master's unit table as committed when the session began: a save
    // plans its changes against it.
    UnitTable m_base;
};

// The number of sheets of a report workbook (opened with the workbook
// password); raises std::runtime_error when it cannot be opened.
int ReportSheetCount(const QString &celPath);

} // namespace workbook
