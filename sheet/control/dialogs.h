#pragma once

// The small windows of the editing frame: sheet size, paste options, row
// height / column width, output type, the document-template window and the
// line-style box.

#include <QComboBox>
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class CellControlWidget;

// Sheet size: rows and columns typed by the user.
class TFormSheetSize : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSheetSize(QWidget *parent = nullptr);
    void SetSheetCols(int n);
    void SetSheetRows(int n);
    // The edit's text read as an integer; ok is false when it is not one.
    int GetSheetCols(bool *ok = nullptr) const;
    int GetSheetRows(bool *ok = nullptr) const;

    QLineEdit *EditRows = nullptr;
    QLineEdit *EditCols = nullptr;
};

// Paste options: what to paste, skip blanks, same-size paste.  Every
// showing starts from "全部" with "等大小粘贴" ticked.
class TPasteSpecialfrm : public QDialog
{
    Q_OBJECT
public:
    explicit TPasteSpecialfrm(QWidget *parent = nullptr);
    int PasteKind = 0;
    int PasteEmpty = 1;
    int SizeMode = 0;

    QRadioButton *RbAll = nullptr;
    QRadioButton *RbFormula = nullptr;
    QRadioButton *RbValue = nullptr;
    QRadioButton *RbFormat = nullptr;
    QCheckBox *CbSkipEmpty = nullptr;
    QCheckBox *CbSameSize = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readChoices();
};

// Row height or column width in pixels; the edit takes digits only.
class TFormCRWH : public QDialog
{
    Q_OBJECT
public:
    explicit TFormCRWH(QWidget *parent = nullptr);
    void SetIsRow(bool isRow);
    void SetSize(int n);
    int GetSize(bool *ok = nullptr) const;
    void SelectPixelUnit();

    QLabel *LabelCR = nullptr;
    QLineEdit *EditCRSize = nullptr;
    QComboBox *ComboBoxUnit = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Output type of "表页另存为": index 0 .. 5 of the radio group.
class TFormExportGuide : public QDialog
{
    Q_OBJECT
public:
    explicit TFormExportGuide(QWidget *parent = nullptr);
    int ItemIndex() const;
    void SetItemIndex(int index);
    static QStringList Items();

private:
    QButtonGroup *m_group = nullptr;
};

// A window over a workbook file in which row heights and column widths
// are adjusted and saved back.
class TfrmHeigthSet : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmHeigthSet(QWidget *parent = nullptr);
    ~TfrmHeigthSet() override;
    CellControlWidget *Cell51 = nullptr;
    // "保存文档模板"
    void SaveTemplate();
};

// A combo box whose items are "name=value" texts drawn with a picture.
class TCustomImageComboBox : public QComboBox
{
    Q_OBJECT
public:
    enum TComboStyle { isOwnerDrawFixed, isOwnerDrawVariable };
    explicit TCustomImageComboBox(QWidget *parent = nullptr);

    void AddItem(const QString &Name, const QString &Value);
    // The value after "=" (blanks removed) as an integer; -1 without one.
    int GetItemValue(int Index) const;
    QString ItemName(int Index) const;

    void setImages(const QList<QPixmap> &images);
    QList<QPixmap> Images() const { return m_images; }
    TComboStyle ComboStyle = isOwnerDrawFixed;
    void setComboStyle(TComboStyle style);

    // The eleven line pictures of the line kinds.
    static QList<QPixmap> LinePictures();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QPixmap> m_images;
};

class TImageComboBox : public TCustomImageComboBox
{
    Q_OBJECT
public:
    using TCustomImageComboBox::TCustomImageComboBox;
};
