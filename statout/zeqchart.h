#pragma once

// Grade charts: a strip of coloured bars drawn into the cells of a copy of a
// generated statistics page.  Each record of the page's chart query is a
// period [K0108, K0109) of the entity K0101 on a scale of 16 time units per
// row, coloured by its grade A5001 (1 to 6).  The settings come from
// "Zeq_Chart.ini" beside the report workbook, keyed by the page's label.
// The pictures are drawn in memory into the chart workbook's picture list;
// nothing is written beside the workbook.

#include "statout/adoquery.h"

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QStringList>

#include <array>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TCell5Control;
class TSheetBase;

// A colour as the settings write it: a colour name ("clRed", "clBlue", ...)
// or a number (decimal or "$BBGGRR"); EConvertError otherwise.
QColor StringToColor(const QString &Text);

class TFormZeq_Chart : public QDialog
{
    Q_OBJECT

public:
    explicit TFormZeq_Chart(QWidget *Parent = nullptr);
    ~TFormZeq_Chart() override;

    TCell5Control *Cell5Control = nullptr;
    QWidget *Panel1 = nullptr;
    QWidget *RzPanel1 = nullptr;
    QPushButton *RzBitBtn2 = nullptr; // 预览
    QPushButton *RzBitBtn1 = nullptr; // 图例
    TAdoQuery QryData;

    int BeginRow = 0;
    int BeginCol = 0;
    int CellHeight = 39;
    int CellWidth = 30;
    QString ChartDir;
    QString ChartSQL;
    std::array<QColor, 7> GradeColors{};  // 1 .. 6
    std::array<int, 7> GradeImages{};     // 1 .. 6
    QStringList Variables;                // name=value
    int EmptyImage = -1;

    TSheetBase *GetSheet() const;
    void CopySourceSheet(TSheetBase &Source);
    void LoadPageSettings(TSheetBase &Sheet);
    void ReplaceVariables();
    bool OpenData();
    void BuildGradeImages();
    // Draws the chart; false when the query could not be opened.
    bool DrawChart();
    void ShowLegend(TSheetBase &Sheet);

    // 预览 (button RzBitBtn2)
    void ShowPrintPreview();
    // 图例 (button RzBitBtn1): the legend dialog over the chart sheet.
    void EditLegend();

    // The one chart window of the run, made at first use.
    static TFormZeq_Chart *instance();

private:
    QString settingsFile() const;
    QColor gradeColor(int Grade) const;
    int gradeImage(int Grade) const;
    int m_neutralImage = -1;
    // Draws part of a cell's bar (fractions Left .. Right) into the picture
    // under work and adds it to the workbook; returns its picture index.
    int DrawBarPiece(const QColor &Colour, double Right, double Left);
    int addPicture(const QImage &Image);
    QImage gridPicture(bool Empty) const;
    void putPicture(int Col, int Row, int Image);
    void finishRow(int Col, int Row);

    QImage m_piece;
    bool m_pieceOpen = false;
    QString m_rawSQL;
};

// The legend dialog: the six grade colours, and the page's start row,
// start column and query.
class TFormSetZeq_Chart : public QDialog
{
    Q_OBJECT

public:
    explicit TFormSetZeq_Chart(QWidget *Parent = nullptr);

    QWidget *Panel1 = nullptr;
    QGroupBox *GB_ColorBox = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label11 = nullptr;
    QLineEdit *Edt_BeginRow = nullptr;
    QLineEdit *Edt_BeginCol = nullptr;
    QPlainTextEdit *Memo_SQL = nullptr;
    std::array<QComboBox *, 6> ColorEdits{};
    std::array<QColor, 6> Colors{};

    void SetColor(int Index, const QColor &Colour);
    QColor ColorOf(int Index) const;
    // 确定 (button RzBitBtn1), and on opening: takes the six colours from
    // their boxes.
    void ReadColours();
    // Ctrl+Alt+E (action Action1): the start cell and the query become
    // editable and visible, or read-only and hidden again.
    void ToggleQueryEditing();
};

// Copies the current page of Sheet into the chart window, draws its chart
// and shows the window modally (nothing is shown when the query fails).
void ShowStatChart(TSheetBase &Sheet, const QStringList &Variables, const QString &WorkbookFile);
