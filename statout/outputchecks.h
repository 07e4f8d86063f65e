#pragma once

// The checks of the statistics output window: the in-table checks of a page
// (column 13 of its row of the parameter sheet) and the inter-table checks
// (row 1, column 13), listed as an outline in the error-list window, and the
// colouring that makes a page's data area stand out.

#include "workbook/errorlist.h"

class QAction;
class TSheetBase;

// The statistics output's error list.  Unlike the main window's list it is
// one always-on-top window shared by every output window, with its own
// menu: expand or collapse all (expanding after each check when chosen)
// and saving the list to a file the user picks.
class TfrmCheckError : public workbook::TErrorList
{
    Q_OBJECT
public:
    explicit TfrmCheckError(QWidget *parent = nullptr);

    QAction *MenuItemFullExpand = nullptr;
    QAction *MenuItemFullCollapse = nullptr;
    QAction *N1 = nullptr;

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
