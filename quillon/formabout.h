#pragma once

// The about box and the note viewer of the main window's help menu.

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace workbook {

// "关于Tessaro" with the start picture and the program's version below it;
// TranConfig.ini [SystemConfig] 关于标题, when not blank, replaces the caption.
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);
    QLabel *Image1 = nullptr;
    QLabel *LabelVersion = nullptr;
    void FormCreate();
};

// The text of the about box's version line.
QString ProgramVersionText();

// "查看备注内容": the note of a cell.
class TFormNote : public QDialog
{
    Q_OBJECT
public:
    explicit TFormNote(QWidget *parent = nullptr);
    QPlainTextEdit *Memo1 = nullptr;
    QPushButton *Button1 = nullptr;
};

// The help menu's addresses: settings of "zorazud.ini" [帮助] 主页 and
// 联机支持, by default pages of the program's own help folder.
QString HomePageAddress();
QString SupportAddress();
// The main help page (the help folder's start page).
QString HelpIndexFile();

} // namespace workbook
