#pragma once

// The data-grid frame of the preview windows: grid plus its context menu.

#include "preview/dbgrid.h"
#include "preview/findform.h"
#include "preview/formulaedit.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QMenu;

namespace preview {

// The reusable grid frame: the data grid with its context menu of record,
// data, compute, format, settings and position commands.  Hosts hide the
// items they do not offer (action(caption)->setVisible(false)).
class TFrameDBGridEh : public QWidget
{
    Q_OBJECT
public:
    explicit TFrameDBGridEh(QWidget *parent = nullptr);
    ~TFrameDBGridEh() override;

    DBGridEh *DBGridData = nullptr;
    QMenu *PopupDBGridEh = nullptr;

    // The menu item with this caption (first match in menu order, the
    // submenus' own items included); the caption of a submenu gives its action.
    QAction *action(const QString &caption) const;
    QMenu *submenu(const QString &caption) const;

    DataSet *QueryDataSet() const;   // the grid's data set when it holds a query's rows
    bool HasActiveData() const;
    bool HasSelection() const;
    int SelectedFieldIndex() const;

    // Frame settings.
    QWidget *PositionTarget() const { return m_positionTarget ? m_positionTarget.data() : const_cast<TFrameDBGridEh *>(this); }
    void setPositionTarget(QWidget *w) { m_positionTarget = w; }
    QWidget *PositionCompanion() const { return m_positionCompanion; }
    void setPositionCompanion(QWidget *w) { m_positionCompanion = w; }
    QString FormulaIniFile;
    QString FormulaSection;
    bool KeepRowOnSort = false;

    // Commands (also reachable through the menu).
    void MenuGridBestFitWidthClick();
    void MenuGridDisplayFooterClick();
    void MenuGridSetFooterClick();
    void ShowHideColumnsClick();
    void FilterByValueClick();
    void CancelFilterClick();
    void ShowFilterRowClick();
    void CopyToClipboardClick();
    QString CopyToTxtClick();   // the file written
    void CopyToExcelClick();
    void SaveToFileClick();
    void FindClick();
    void FormulaClick();
    void FreezeColumnsClick();
    void ShowCodesClick();
    void RestoreDefaultsClick();
    void MenuGridPositionClick(int alignment);
    void DBGridDataSortMarkingChanged();
    void DBGridDataColumnMoved(int column, int oldVisual, int newVisual);
    // Writes the selected cells in the format of the save dialog's filter
    // index (1 text, 2 Excel, 3 HTML, 4 RTF, 5 CSV).
    static bool saveSelection(DBGridEh *grid, int filterIndex, const QString &fileName, QString *error = nullptr);

    TfindForm *findForm() const { return m_findForm; }
    TfrmformulaEdit *formulaEditor() const { return m_formulaEdit; }

    // Alignment of the position target: 0 none, 1 top, 2 bottom, 3 left, 4 right, 5 client.
    int targetAlignment() const { return m_alignment; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenu();
    void PopupDBGridEhPopup();
    void MenuGridCalcPopup();
    QAction *sumAction() const;
    void PopupDBGridEhChange();
    void MenuGridRecClick();
    void MenuGridDataClick();
    void recordCommand(const QString &caption);
    void shrinkTarget();
    void growTarget();

    QPointer<QWidget> m_positionTarget;
    QPointer<QWidget> m_positionCompanion;
    int m_alignment = 5;
    bool m_autoShrink = false;
    bool m_shrunk = false;
    QSize m_rememberedSize;
    bool m_menuChangedOnce = false;
    bool m_resizedOnce = false;
    QString m_saveDir;
    QPointer<TfindForm> m_findForm;
    QPointer<TfrmformulaEdit> m_formulaEdit;
};

} // namespace preview
