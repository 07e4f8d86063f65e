#pragma once

// 事业单位公开招聘计划: the public recruitment plans of one unit (table A04).

#include "workbook/financeinput.h"

namespace workbook {

class TfrmAddPerson : public UnitRecordDialog
{
    Q_OBJECT
public:
    explicit TfrmAddPerson(QWidget *parent = nullptr);

    // What ShowRecruitmentWindow hands over before showing the window.
    ado::Connection *connection = nullptr;
    int objId = 0;
    QString objJc;
    QString configFile;   // the set's Config.ini

    // Fills the lists ([system] 学历 and 政治面貌), shows the unit name and
    // opens the unit's plans.
    void FormShow();

    QLineEdit *DBEdit1 = nullptr;       // 招聘时间
    QLineEdit *DBEdit2 = nullptr;       // 岗位名称
    QLineEdit *DBEdit3 = nullptr;       // 工作职责
    QComboBox *DBComboBox1 = nullptr;   // 学历 (drop-down list)
    QComboBox *DBComboBox2 = nullptr;   // 专业 (an edit)
    QComboBox *DBComboBox3 = nullptr;   // 政治面貌 (drop-down list)
    QLineEdit *DBEdit4 = nullptr;       // 应届毕业生 (digits only)
    QLineEdit *DBEdit5 = nullptr;       // 社会在职人员 (digits only)
    QLineEdit *DBEdit6 = nullptr;       // 招聘方式
    QLineEdit *DBEdit7 = nullptr;       // 其他条件

protected:
    void showEvent(QShowEvent *event) override;
    bool beforePost() override;

private:
    bool m_shown = false;
};

// 招聘计划 (main window menu item N74): opens the recruitment window
// modally for a unit.
void ShowRecruitmentWindow(QWidget *parent, ado::Connection &connection, int objId, const QString &objJc,
                           const QString &configFile);

} // namespace workbook
