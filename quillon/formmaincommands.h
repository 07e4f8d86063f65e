#pragma once

// The main window's commands of the unit, print, delete, office, report and
// help menus.  Each takes the main window and runs the command on its
// connection, current unit and workbook.

class QMenu;

namespace workbook {

class TFormMain;

// 单位
void N7Click(TFormMain &main);         // 查看当前单位信息
void N32Click(TFormMain &main);        // 查找单位
void N36Click(TFormMain &main);        // 维护单位信息
void ActNewSubStat(TFormMain &main);   // a sub-unit under the current unit

// 删除数据 and 清除数据“0”
void N57Click(TFormMain &main);        // 当前表
void N58Click(TFormMain &main);        // 所有表
void N59Click(TFormMain &main);        // 所有单位
void N01Click(TFormMain &main);

// Printing and the windows of their own
void N9Click(TFormMain &main);         // 打印当前表
void N10Click(TFormMain &main);        // 打印预览
void N13Click(TFormMain &main);        // 打印所有表
void N14Click(TFormMain &main);        // 页面设置
void N45Click(TFormMain &main);        // 打印报表封面
void N52Click(TFormMain &main);        // 发送反馈信息
void N65Click(TFormMain &main);        // 另存为

// Office output
void ToolbarButton9711Click(TFormMain &main);   // 导出Excel
// 生成文档: one item per template of the set's "doc" folder.
void BuildDocumentMenu(TFormMain &main, QMenu *menuDoc);

// 报表 and 汇总报表
void BuildReportOutputMenu(TFormMain &main, QMenu *NReport);
void SumMenuClick(TFormMain &main);

// 帮助
void MenuItemZORAzudverHelp1Click(TFormMain &main);   // 目录和索引
void N66Click(TFormMain &main);                       // 主页
void N46Click(TFormMain &main);                       // 联机支持
void MenuItemZORAzudAbout1Click(TFormMain &main);     // 关于
void AViewNoteExecute(TFormMain &main);               // the note of the current cell

} // namespace workbook
