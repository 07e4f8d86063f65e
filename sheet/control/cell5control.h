#pragma once

// The composite sheet control every window places where it shows a
// workbook: the editing frame (grid, toolbars, status bar, context menu)
// and the sheet object bound to the frame's control.

#include "sheet/sheetbase.h"

#include <QHash>
#include <QWidget>

class TCellSheet;
class TFrameCell5;

class TCell5Control : public QWidget
{
    Q_OBJECT

public:
    explicit TCell5Control(QWidget *Owner = nullptr);
    ~TCell5Control() override;

    TCellSheet *Sheet = nullptr;
    TFrameCell5 *FrameCell = nullptr;

    // Events kept in the control.
    TSelChanged OnSelChanged;
    TSheetChanged OnSheetChanged;
    TCellChanged OnCellChanged;
    TMouseLClick OnMouseLClick;
    TMouseRClick OnMouseRClick;
    TMouseDClick OnMouseDClick;
    TCalcFuncEx OnCalcFunc;

    QString PositionIniFilePath;

    bool ToolBarVisible() const { return m_toolBarVisible; }
    void SetToolBarVisible(bool Value);
    bool StatusBarVisible() const { return m_statusBarVisible; }
    void SetStatusBarVisible(bool Value);
    // Reads 0; the setter stores nothing.
    int RdOnlyCellColor() const { return 0; }
    void SetRdOnlyCellColor(int) {}
    bool EditLabelMenuVisible() const;
    void SetEditLabelMenuVisible(bool Value);
    bool SheetOrderMenuVisible() const;
    void SetSheetOrderMenuVisible(bool Value);
    bool SheetSizeMenuVisible() const;
    void SetSheetSizeMenuVisible(bool Value);
    bool ClearAllContentMenuVisible() const;
    void SetClearAllContentMenuVisible(bool Value);
    bool AllowDBClickSideLabel() const;
    void SetAllowDBClickSideLabel(bool Value);
    bool AllowDBClickTopLabel() const;
    void SetAllowDBClickTopLabel(bool Value);
    TMoveCellBefore OnMoveCellBefore() const;
    void SetOnMoveCellBefore(const TMoveCellBefore &Value);
    TMoveCellAfter OnMoveCellAfter() const;
    void SetOnMoveCellAfter(const TMoveCellAfter &Value);
    TAllowSizeCol OnAllowSizeCol() const;
    void SetOnAllowSizeCol(const TAllowSizeCol &Value);
    TAllowSizeRow OnAllowSizeRow() const;
    void SetOnAllowSizeRow(const TAllowSizeRow &Value);
    QString OriginFile() const;

private:
    void registerFunctions();
    bool m_toolBarVisible = false;
    bool m_statusBarVisible = false;
    // The numbering of NO() within one calculation: cell key -> (formula, value).
    QHash<quint64, QPair<QString, double>> m_numbers;
};
