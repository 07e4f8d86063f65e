#pragma once

// The find and replace dialog of the data grid and the search it describes.

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace preview {

class DataSet;
class DBGridEh;

// What the highlighter compares each drawn cell with.
struct TSearchingItemRec
{
    QString FindText;
    unsigned char Flags = 0;
    unsigned char Scope = 0;
    int FieldIndex = -1;
};

// The find and replace dialog of the grid frame: finds cell texts by text,
// full pinyin or pinyin initials in one of four scopes, highlights or
// filters the matching records, replaces in the current column.
class TfindForm : public QDialog
{
    Q_OBJECT
public:
    explicit TfindForm(QWidget *parent = nullptr);

    void SetDataSet(DataSet *ds);
    void SetGrid(DBGridEh *grid);
    void SetFieldIndexCallback(std::function<int()> callback, QObject *frame);

    enum Scope : unsigned char { ByRow = 1, ByColumn = 2, CurrentRow = 4, CurrentColumn = 8 };

    QComboBox *cbFindValue;
    QLabel *lbReplace;
    QLineEdit *edtReplaceValue;
    QComboBox *cbStyle;
    QComboBox *cbMS;
    QCheckBox *cbDX;
    QCheckBox *cbQB;
    QCheckBox *CheckBoxColor;
    QCheckBox *CheckBoxFilter;
    QCheckBox *cbPY;
    QCheckBox *cbPYMS;
    QPushButton *btnNext;
    QPushButton *btnCancel;
    QPushButton *btnReplace;
    QPushButton *btnReplaceAll;

    TSearchingItemRec searching() const;
    bool replaceMode() const { return m_replaceMode; }

    void btnNextClick();
    void btnReplaceClick();
    void btnReplaceAllClick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The steps of the constructor.
    QGridLayout *buildFindFields();
    QGroupBox *buildOptions();
    QVBoxLayout *buildButtons();
    void connectControls();
    void setReplaceMode(bool on);
    void applyOptions();
    void pinyinOff();
    bool matches(int recNo, int column) const;
    bool search();
    bool searchCurrentColumn();
    void focusField(int recNo, int column);
    void remember(const QString &text);
    int currentField();
    QList<int> fieldOrder() const;

    QPointer<DataSet> m_ds;
    QPointer<DBGridEh> m_grid;
    std::function<int()> m_callback;
    QString m_findText;
    unsigned char m_flags = 0;
    unsigned char m_scope = CurrentColumn;
    int m_fieldIndex = -1;
    bool m_changed = false;
    bool m_replaceMode = false;
};

} // namespace preview
