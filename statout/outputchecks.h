#pragma once

// The checks of the statistics output window: the in-table checks of a page
// (column 13 of its row of the parameter sheet) and the inter-table checks
// (row 1, column 13), listed as an outline in the error-list window, and the
// colouring that makes a page's data area stand out.

#include <QWidget>

class QAction;
class QTreeWidget;
class TSheetBase;

class TfrmCheckError : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmCheckError(QWidget *parent = nullptr);

    QTreeWidget *OutlineErrors = nullptr;
    QAction *MenuItemFullExpand = nullptr;
    QAction *MenuItemFullCollapse = nullptr;
    QAction *N1 = nullptr;

    void Clear();
    // A line whose leading tabs give its level.
    void AddLine(const QString &Text);
    // The outline as text, one line per item with its leading tabs.
    QString Lines() const;
    void ExpandIfWanted();
    void ShowAndRaise();
};

// The one error-list window of the program run, created on first use.
TfrmCheckError &frmCheckError();
// Hides it when it exists.
void HideCheckErrorWindow();

void CheckOutputSheet(TSheetBase &Sheet, bool ClearFirst);
void CheckAllOutputPages(TSheetBase &Sheet);
void CheckOutputInterTable(TSheetBase &Sheet);
void HighlightDataArea(TSheetBase &Sheet);
