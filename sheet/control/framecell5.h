#pragma once

// The editing surface of every workbook shown in the system: the grid with
// its toolbars, status bar and context menu.  Every command works on the
// current sheet and selection through the bound sheet.

#include "sheet/sheetbase.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QFontComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QStatusBar;
class QToolBar;
class TCell5;
class TCellSheet;
class CellControlWidget;
class TFormSheetSize;
class TPasteSpecialfrm;
class TFormCRWH;
class TImageComboBox;
namespace cell {
class GridView;
class Workbook;
}

class TFrameCell5 : public QWidget
{
    Q_OBJECT

public:
    // Keeps the status bar on the cell the grid shows as current.
    bool eventFilter(QObject *watched, QEvent *event) override;

    explicit TFrameCell5(QWidget *parent = nullptr);
    ~TFrameCell5() override;

    // The Cell control and its grid.
    TCell5 *Cell5 = nullptr;
    cell::GridView *Grid = nullptr;
    CellControlWidget *CellWidget = nullptr;
    QStatusBar *StatusBar = nullptr;
    TImageComboBox *CmbBorderLineType = nullptr;

    void SetSheet(TCellSheet *Sheet);
    TCellSheet *GetSheet();

    void SetHideZeroMenuVisible(bool Value) { HideZeroMenuVisible = Value; }
    void SetTemplateMenuVisible(bool Value) { TemplateMenuVisible = Value; }
    void SetEditLabelMenuVisible(bool Value) { EditLabelMenuVisible = Value; }
    void SetSheetOrderMenuVisible(bool Value) { SheetOrderMenuVisible = Value; }
    void SetSheetSizeMenuVisible(bool Value) { SheetSizeMenuVisible = Value; }
    void SetClearAllContentMenuVisible(bool Value) { ClearAllContentMenuVisible = Value; }

    // Mode 1: the tools of cell (Col, Row); 2: of sheet Sheet; 3: page-break display.
    void UpdateToolState(int Col, int Row, int Sheet, int Mode);
    // Runs the command of the sender's "tag" property.
    void DoOperator(QObject *Sender);
    // The same by tag (the sender is the toolbar item of that tag when there is one).
    void RunCommand(int Tag);

    // Engine handlers.
    void Cell5MenuStart(int Section, int Col, int Row);
    void Cell5MenuCommand(int Id, int Section);
    void Cell5AllowMove(int Col, int Row, int &Approve);
    void Cell5AllowEditSheetLabel(int Sheet, int &Approve);

    // Row/column selection mode.
    void EnterSelectionMode();
    void LeaveSelectionMode();
    void SelectionModeCommand(int Tag, bool Rows); // 1 delete, 2 hide/show unselected

    // The item of a toolbar command (for tests and state).
    // The toolbars are built when first shown or reached through these.
    QAction *Action(int Tag) const;
    QToolBar *ToolBar(int Tag) const;
    // The frame's keyboard commands (cut, copy, paste, undo, redo, find).
    // Their shortcuts are scoped to the frame and its children
    // (Qt::WidgetWithChildrenShortcut): they work while the sheet has the
    // focus, and a host window can own the same keys for the rest of the
    // window and reuse or trigger these actions there.
    QList<QAction *> ShortcutActions() const;
    QAction *CutAction() const { return Action(1000); }
    QAction *CopyAction() const { return Action(1001); }
    QAction *PasteAction() const { return Action(1002); }
    QAction *UndoAction() const { return Action(1003); }
    QAction *RedoAction() const { return Action(1004); }
    QAction *FindAction() const { return Action(6000); }
    QToolBar *SelectionToolBar() const { return ensureToolBars().m_selectionBar; }
    QMenu *ToolBarListMenu();
    QComboBox *FontSizeBox() const { return ensureToolBars().m_sizeBox; }
    QFontComboBox *FontNameBox() const { return ensureToolBars().m_fontBox; }
    QComboBox *ZoomBox() const { return ensureToolBars().m_zoomBox; }
    QComboBox *DecimalsBox() const { return ensureToolBars().m_decimalsBox; }
    QString StatusText(int Panel) const;
    bool TopDockVisible() const;
    void SetTopDockVisible(bool Visible);
    void SetStatusBarShown(bool Visible);

protected:
    void showEvent(QShowEvent *event) override;

public:

    TPasteSpecialfrm *PasteSpecialForm();
    TFormSheetSize *SheetSizeForm();
    TFormCRWH *RowColSizeForm();

    // Colour dialog; tests replace it.  An invalid colour means cancelled.
    std::function<QColor(const QColor &initial)> ChooseColor;
    // Modal runner of the frame's own dialogs; tests replace it to fill
    // and accept a dialog.  Answers QDialog::exec()'s result.
    std::function<int(QDialog &)> ExecDialog;

    int CurLineKind = 0;
    int CurClearKind = 0;
    int CurFillKind = 1;
    bool HideZeroMenuVisible = false;
    bool TemplateMenuVisible = false;
    bool EditLabelMenuVisible = false;
    bool SheetOrderMenuVisible = false;
    bool SheetSizeMenuVisible = false;
    bool ClearAllContentMenuVisible = false;
    bool ZeroHidden = false;
    int SelectionModeSheet = -1;
    TMoveCellBefore OnMoveCellBefore;
    TMoveCellAfter OnMoveCellAfter;

private:
    QPoint m_statusCell{-1, -1};   // the cell the status panels describe
    int m_statusSheet = -1;

    QAction *addCommand(QToolBar *bar, int tag, const QString &text, bool checkable = false,
                        const QKeySequence &shortcut = QKeySequence());
    QToolBar *addBar(int listTag, const QString &title, Qt::ToolBarArea area = Qt::TopToolBarArea);
    // The toolbars from a table; the steps add what is more than a command.
    // With shortcutsOnly, only the commands that carry a shortcut, which
    // must work before the toolbars are ever built.
    void buildToolBars(bool shortcutsOnly);
    // Builds the toolbars on first need: hundreds of widgets (and the font
    // list) that a window hiding the dock never shows.
    TFrameCell5 &ensureToolBars() const;
    void addFontBoxes(QToolBar *font);
    void addDecimalsBox(QToolBar *format);
    void addLineTools(QToolBar *lines);
    void addLineKindBars(QToolBar *);
    void addOutlineMenu(QToolBar *merge);
    void addZoomBox(QToolBar *display);
    void addFillMenu(QToolBar *misc);
    void addSelectionBar(QToolBar *);
    // The commands of DoOperator by tag.
    struct Operation;
    using Operator = std::function<void(TFrameCell5 &, const Operation &)>;
    static const QHash<int, Operator> &operators();
    void zoomCommand(const Operation &o);
    void freezeCommand(const Operation &o);
    void zeroDisplayCommand(const Operation &o);
    void fontCommand(const Operation &o);
    void alignCommand(const Operation &o);
    void textLayoutCommand(const Operation &o);
    void colourCommand(const Operation &o);
    void decimalsCommand(const Operation &o);
    void moveRow(bool up);
    void moveCol(bool left);
    void formatCommand(int tag, bool down);
    void drawLines();
    void saveSheetAs();
    void documentTemplate();
    void pasteSpecial();
    void rowHeightDialog();
    void colWidthDialog();
    void rowColSizeDialog(bool isRow);
    void sheetSizeDialog();
    void setSheetSize(int cols, int rows);
    void updateStatus(int col, int row);
    bool confirmCut(int sheet, int cols, int rows);
    cell::Workbook &book() const;
    int curSheet();

    QMainWindow *m_window = nullptr;
    TCellSheet *m_bound = nullptr;
    std::unique_ptr<TCellSheet> m_own;
    QHash<int, QAction *> m_actions;
    QHash<int, QToolBar *> m_toolbars;
    bool m_toolbarsBuilt = false;
    bool m_dockVisible = true;   // the dock's state while its bars are not built
    QToolBar *m_selectionBar = nullptr;
    QToolBar *m_lineKindBar = nullptr;
    QAction *m_hideRowsAction = nullptr;
    QAction *m_hideColsAction = nullptr;
    QFontComboBox *m_fontBox = nullptr;
    QComboBox *m_sizeBox = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QComboBox *m_decimalsBox = nullptr;
    QLabel *m_panels[5] = {};
    QMenu *m_toolbarList = nullptr;
    TPasteSpecialfrm *m_pasteForm = nullptr;
    TFormSheetSize *m_sizeForm = nullptr;
    TFormCRWH *m_crForm = nullptr;
    bool m_updating = false;
    bool m_hiddenRows = false;
    bool m_hiddenCols = false;
};
