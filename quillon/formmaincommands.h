#pragma once

// The main window's commands of the unit, print, delete, office, report and
// help menus.  Each takes the main window and runs the command on its
// connection, current unit and workbook.

class QMenu;
class QString;

namespace workbook {

class TFormMain;

// While a unit-maintenance save is pending (UnitSavePending) the commands
// that write the master unit list, a set's units or their figures in bulk
// refuse: this tells the user why and returns true.  Each such command calls
// it first, before it asks or writes anything.
bool RefusedWhileUnitSavePending(const QString &command);

// 单位
// 查看当前单位信息 (menu item N7)
void ShowUnitInfo(TFormMain &main);
// 查找单位 (menu item N32)
void FindUnits(TFormMain &main);
// 维护单位信息 (menu item N36)
void MaintainUnits(TFormMain &main);
void ActNewSubStat(TFormMain &main);   // a sub-unit under the current unit

// 删除数据 and 清除数据“0”
// 删除数据/当前表 (menu item N57)
void DeleteSheetData(TFormMain &main);
// 删除数据/所有表 (menu item N58)
void DeleteAllSheetsData(TFormMain &main);
// 删除数据/所有单位 (menu item N59)
void DeleteAllUnitsData(TFormMain &main);
// 清除数据“0” (menu item N01)
void HideZeroFigures(TFormMain &main);

// Printing and the windows of their own
// 打印当前表 (menu item N9; N40 in the receive preview)
void PrintCurrentSheet(TFormMain &main);
// 打印预览 (menu item N10; V1 in the receive preview)
void ShowPrintPreview(TFormMain &main);
// 打印所有表 (menu item N13; N41 in the receive preview)
void PrintAllSheets(TFormMain &main);
// 页面设置 (menu item N14; 打印设置, N37, in the receive preview)
void ShowPageSetup(TFormMain &main);
// 打印报表封面 (menu item N45)
void PrintCover(TFormMain &main);
// 发送反馈信息 (menu item N52)
void SendFeedback(TFormMain &main);
// 另存为 (menu item N65, hidden)
void SaveWorkbookAs(TFormMain &main);

// Office output
// 导出Excel (toolbar ToolbarButton9711)
void ExportToExcel(TFormMain &main);
// 生成文档: one item per template of the set's "doc" folder.
void BuildDocumentMenu(TFormMain &main, QMenu *menuDoc);

// 报表 and 汇总报表
void BuildReportOutputMenu(TFormMain &main, QMenu *NReport);
void SumMenuClick(TFormMain &main);

// 帮助
// 目录和索引 (menu item MenuItemZORAzudverHelp1)
void ShowHelpIndex(TFormMain &main);
// Veltrane主页 (menu item N66)
void OpenHomePage(TFormMain &main);
// 联机支持 (menu item N46)
void OpenOnlineSupport(TFormMain &main);
// 关于(&A) (menu item MenuItemZORAzudAbout1)
void ShowAbout(TFormMain &main);
void AViewNoteExecute(TFormMain &main);               // the note of the current cell

} // namespace workbook
