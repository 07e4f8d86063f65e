#pragma once

// Two small printing windows: TFormFengMian shows one workbook file (the
// set's cover, or the feedback form) with the statistics year written into
// its year cell; TFormUnitList renders a list of units into the roster
// workbook.  Both print through the sheet operations, which apply the
// operator check when a user is logged in.

#include <QDialog>
#include <QString>

class QAction;
class QMenuBar;
class TAdoQuery;
class TCell5Control;
class TCellSheet;
class TFrameCell;

namespace workbook {

// The cell "row,column" of a [year] cover value; false for an empty or
// malformed value.
bool ParseCoverCell(const QString &value, int *row, int *col);

class TFormFengMian : public QDialog
{
    Q_OBJECT
public:
    explicit TFormFengMian(QWidget *parent = nullptr);

    TCell5Control *Cell1 = nullptr;
    QMenuBar *MainMenu = nullptr;
    QAction *N3 = nullptr;   // 页面设置
    QAction *N2 = nullptr;   // 打印预览
    QAction *N4 = nullptr;   // 打印(&P)
    // The set whose Config.ini names the year cell; only the cover command sets it.
    QString SetName;
    // The year written into the year cell (the one chosen at start).
    QString YearText;

    TCellSheet &sheet() const;
    // Opens a workbook file without password; false when it cannot.
    bool LoadSheet(const QString &FileName);
    void FormShow();
    // Menu item EMail1, which no menu offers: saves the sheet as "反馈.cel"
    // in the program directory and opens the feedback mail file named in
    // the settings.
    void MailFeedback();

protected:
    void showEvent(QShowEvent *event) override;
};

class TFormUnitList : public QDialog
{
    Q_OBJECT
public:
    explicit TFormUnitList(QWidget *parent = nullptr);

    TFrameCell *FrameCell1 = nullptr;
    QMenuBar *MainMenu = nullptr;
    QAction *N3 = nullptr;
    QAction *N2 = nullptr;
    QAction *N4 = nullptr;

    TCellSheet &sheet() const;
    // Fills TemplateFile from the roster's first cell ([其他] 单位名册起始行号
    // and 单位名册起始列号) with the query's records.
    void ShowRoster(TAdoQuery &Query, const QString &TemplateFile);
};

} // namespace workbook
