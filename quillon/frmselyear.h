#pragma once

// The statistics-year dialog shown at start-up, and how the year range of the
// settings is split.

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

namespace workbook {

// The statistics-year dialog shown at start-up: a picture, "选择年份：", a
// list of the years of [COMMON] 统计时间范围 and the button "确    定".
class TFrmSelYear : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmSelYear(QWidget *parent = nullptr);

    // Splits the range text at commas: each piece before a comma is kept
    // untrimmed (empty pieces too); the rest after the last comma only when
    // its trimmed form is not empty.
    static QStringList SplitYearRange(const QString &range);

    QComboBox *ComboBoxYear = nullptr;
    QPushButton *BtnOK = nullptr;
    // Shown only when there is no year to choose (no settings file or an
    // empty range): the program cannot go on, and this leaves it.
    QPushButton *BtnQuit = nullptr;
    QLabel *LabelNoYears = nullptr;

    // The 确    定 button: refuses an empty choice, writes the year.
    void BtnOKClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_picture = nullptr;
};

// The year last chosen in the dialog (CurrentYearText).
QString &CurrentYearText();

} // namespace workbook
