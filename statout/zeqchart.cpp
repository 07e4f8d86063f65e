// Grade charts: strips of coloured bars drawn into the cells of a copy of a
// generated statistics page.

#include "statout/zeqchart.h"

#include "statout/namevaluelist.h"
#include "statout/statserver.h"

#include "cell/workbook.h"
#include "dblib/qorlogindlg.h"
#include "ini/inifile.h"
#include "sheet/cell5.h"
#include "sheet/cellsheet.h"
#include "sheet/control/cell5control.h"
#include "text/delphinum.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Time columns in each chart row, counted from BeginCol; a bar that runs past the last of them
// continues in rows inserted below.
constexpr int TimeColumns = 16;
// Top of the band, between the grid lines at y 18 and 38, where bars are painted in every cell
// picture.
constexpr int PieceTop = 23;
constexpr int PieceBottom = 34; // exclusive, as the rectangle of the drawing
// Colour, and picture, for any grade outside 1 to 6.
const QColor NeutralGrade(0xC0, 0xC0, 0xC0);

// whole gives the unit a time value falls in and part how far into that unit's cell it reaches:
// 5.3 gives 5 and about 0.3.
double whole(double x) { return std::trunc(x); }
double part(double x) { return x - std::trunc(x); }

struct NamedColor
{
    const char *name;
    QRgb rgb;
};

// StringToColor looks names up here ignoring case; the values are 0xRRGGBB as QColor::fromRgb
// reads them.
const NamedColor DelphiColors[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x800000}, {"clGreen", 0x008000},
    {"clOlive", 0x808000}, {"clNavy", 0x000080},   {"clPurple", 0x800080},
    {"clTeal", 0x008080},  {"clGray", 0x808080},   {"clSilver", 0xC0C0C0},
    {"clRed", 0xFF0000},   {"clLime", 0x00FF00},   {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
    {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080}, {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0}, {"clCream", 0xFFFBF0},
    {"clMedGray", 0xA0A0A4},
};

// The grade labels of the legend.
const char *const GradeNames[6] = {"优：", "良：", "中：", "次：", "差：", "在修："};

} // namespace

// Tries the names first, then any number StrToIntChecked accepts; a text that is neither makes
// StrToIntChecked throw, and the exception reaches the caller, for LoadPageSettings that is
// DrawChart.
QColor StringToColor(const QString &Text)
{
    const QString t = Text.trimmed();
    for (const NamedColor &c : DelphiColors)
        if (t.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return QColor::fromRgb(c.rgb);
    // A number is a colour as the platform stores it: $00BBGGRR.
    const int v = StrToIntChecked(t);
    // Example: $00FF00 is 65280, giving red 0, green 255, blue 0.
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// ---------------------------------------------------------------------------

TFormZeq_Chart::TFormZeq_Chart(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("显示统计图表"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    RzPanel1 = new QWidget(this);
    auto *bar = new QHBoxLayout(RzPanel1);
    RzBitBtn2 = new QPushButton(QStringLiteral("预览"), RzPanel1);
    RzBitBtn1 = new QPushButton(QStringLiteral("图例"), RzPanel1);
    bar->addWidget(RzBitBtn2);
    bar->addWidget(RzBitBtn1);
    bar->addStretch(1);
    layout->addWidget(RzPanel1);
    Cell5Control = new TCell5Control(this);
    Cell5Control->setObjectName(QStringLiteral("Cell5Control"));
    Cell5Control->SetToolBarVisible(true);
    Cell5Control->SetStatusBarVisible(false);
    Cell5Control->SetEditLabelMenuVisible(false);
    Cell5Control->SetAllowDBClickSideLabel(false);
    Cell5Control->SetAllowDBClickTopLabel(false);
    Cell5Control->SetSheetOrderMenuVisible(false);
    Cell5Control->SetSheetSizeMenuVisible(false);
    Cell5Control->SetClearAllContentMenuVisible(false);
    // Rows, and the time columns, keep the size of the pictures.
    Cell5Control->SetOnAllowSizeCol([this](QObject *, int col, int, int &approve) {
        // BeginCol is read on every call, so the refusal follows the settings last loaded; columns
        // to its left keep the caller's approve.
        if (col >= BeginCol)
            approve = 0;
    });
    // Every row refuses, chart row or not.
    Cell5Control->SetOnAllowSizeRow([](QObject *, int, int, int &approve) { approve = 0; });
    layout->addWidget(Cell5Control, 1);
    Panel1 = new QWidget(this);
    layout->addWidget(Panel1);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TFormZeq_Chart::ShowPrintPreview);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TFormZeq_Chart::EditLegend);
    // -1 marks a grade without a picture until BuildGradeImages runs.
    GradeImages.fill(-1);
    // Taken when the form is built; if it was null then, OpenData takes the login connection
    // again.
    QryData.Connection = dblib::LoginADOConnection;
}

TFormZeq_Chart::~TFormZeq_Chart() = default;

TFormZeq_Chart *TFormZeq_Chart::instance()
{
    // Lives for the rest of the run: the settings of one use stay until the
    // next use replaces them.
    static TFormZeq_Chart *form = nullptr;
    if (!form)
        form = new TFormZeq_Chart();
    return form;
}

TSheetBase *TFormZeq_Chart::GetSheet() const { return Cell5Control->Sheet; }

QString TFormZeq_Chart::settingsFile() const
{
    // The file name is appended directly, so ChartDir must be empty or end in a separator; an
    // empty ChartDir makes the file relative to the working directory.
    return QFileInfo(ChartDir + QStringLiteral("Zeq_Chart.ini")).absoluteFilePath();
}

// Gives chart sheet 0 the current page of Source: the same label, print settings and cell
// positions, with one spare column and row.
void TFormZeq_Chart::CopySourceSheet(TSheetBase &Source)
{
    TSheetBase &chart = *GetSheet();
    const int s = Source.GetCurSheet();
    const int nc = Source.GetColCount(s);
    const int nr = Source.GetRowCount(s);
    TCell5SheetPrintInfo info;
    Source.GetPrintInfo(s, info);
    info.PrintFlags[1] = 0;
    chart.SetCurSheet(0);
    // Shrinking to one cell before growing to the source's size drops the rows and columns an
    // earlier chart left in the reused form.
    chart.SetColCount(0, 1);
    chart.SetRowCount(0, 1);
    chart.SetColCount(0, nc + 1);
    chart.SetRowCount(0, nr + 1);
    // Cells 1 to count-1 in each direction are copied and later pasted at (1,1), so every cell
    // keeps its column and row.
    Source.CopyRange(1, 1, nc - 1, nr - 1);
    chart.SetPrintInfo(0, info);
    TCellInfo editable;
    editable.Protection = 0;
    // The copied area starts unprotected; DrawChart later sets the protection of the chart range.
    chart.SetRangeCellInfo(0, 1, 1, nc, nr, editable, CellInfoAttr::Protection);
    chart.RenameSheet(0, Source.GetSheetLabel(s));
    chart.PasteCells(1, 1, 0, 1, 0);
    chart.CancelSelection();
}

// Reads the page's entries from each section, keyed by its sheet label; unless Page is 1, every
// value from the last load stays.
void TFormZeq_Chart::LoadPageSettings(TSheetBase &Sheet)
{
    const ini::IniFile ini(settingsFile());
    const QString key = Sheet.GetSheetLabel(Sheet.GetCurSheet());
    if (ini.readString(QStringLiteral("Page"), key).trimmed() != QLatin1String("1"))
        return;
    // Unlike BeginCol, BeginRow must be present: an empty or non-numeric entry throws.
    BeginRow = StrToIntChecked(ini.readString(QStringLiteral("BeginRow"), key).trimmed());
    const QString col = ini.readString(QStringLiteral("BeginCol"), key).trimmed();
    if (!col.isEmpty())
        BeginCol = StrToIntChecked(col);
    m_rawSQL = ini.readString(QStringLiteral("SQL"), key).trimmed();
    // The stored text is kept for the legend dialog; ChartSQL gets real line breaks for #13#10 and
    // later the variable values.
    ChartSQL = m_rawSQL;
    ChartSQL.replace(QStringLiteral("#13#10"), QStringLiteral("\r\n"), Qt::CaseInsensitive);
    const QStringList colors = ini.readString(QStringLiteral("Color"), key).trimmed().split(u',');
    // Up to six colours fill grades 1 to 6 in order, and an empty or absent entry keeps that
    // grade's colour: clRed,clBlue,$00FF00 sets grades 1 to 3 and leaves 4 to 6.
    for (int n = 1; n <= std::min(int(colors.size()), 6); ++n)
        if (!colors.at(n - 1).trimmed().isEmpty())
            GradeColors[size_t(n)] = StringToColor(colors.at(n - 1));
}

// Replaces each #qors_name# in ChartSQL with the value of the entry name=value, split at the first
// =; entries without = are skipped. ChartSQL itself is changed, so LoadPageSettings must run first
// to bring the placeholders back.
void TFormZeq_Chart::ReplaceVariables()
{
    // A value where a name goes must name a table or field of the database
    // the query runs on.
    statserver::NameCheck names;
    if (QryData.Connection)
        names = statserver::SchemaNames(*QryData.Connection);
    for (const QString &entry : std::as_const(Variables)) {
        const int eq = entry.indexOf(u'=');
        if (eq < 0)
            continue;
        // Written as its place in the query asks: a value can never change
        // what the query does.
        ChartSQL = statserver::SubstituteValue(ChartSQL, QStringLiteral("#qors_") + entry.left(eq) + u'#',
                                               entry.mid(eq + 1), statserver::ValuePlace::Statement,
                                               Qt::CaseSensitive, names);
    }
}

// Any std::exception from the query becomes false, so DrawChart and ShowStatChart stop before
// anything is drawn or shown.
bool TFormZeq_Chart::OpenData()
{
    try {
        if (!QryData.Connection)
            QryData.Connection = dblib::LoginADOConnection;
        // Closed first so the reused query opens on the new statement.
        QryData.Close();
        ReplaceVariables();
        QryData.SQL = ChartSQL;
        QryData.Open();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A cell-sized picture with grid lines at y 18 and 38 and a vertical divider at x 0 for an empty
// cell or at x 29 for a bar cell.
QImage TFormZeq_Chart::gridPicture(bool Empty) const
{
    // Transparent, so the unit number written into the cell shows above
    // the bar.
    QImage img(CellWidth, CellHeight, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(Qt::black);
    p.drawLine(0, 18, CellWidth - 1, 18);
    p.drawLine(0, 38, CellWidth - 1, 38);
    if (Empty)
        p.drawLine(0, 18, 0, CellHeight - 1);
    else
        p.drawLine(29, 18, 29, CellHeight - 1);
    return img;
}

// Stores Image as PNG in the workbook and returns its index there for SetCellImage; every call
// adds an entry, even for an image already stored.
int TFormZeq_Chart::addPicture(const QImage &Image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Image.save(&buffer, "PNG");
    return GetSheet()->CellControl->workbook()->addImageData(png, QStringLiteral("chart.png"));
}

// DrawChart calls this after LoadPageSettings, so the full-cell pictures use the colours just
// read; each draw adds a fresh set to the workbook.
void TFormZeq_Chart::BuildGradeImages()
{
    auto full = [this](const QColor &colour) {
        QImage img = gridPicture(false);
        QPainter p(&img);
        p.setPen(colour);
        p.setBrush(colour);
        // With an outline pen drawRect covers one pixel more than its width and height, hence the
        // -1s: the band spans the whole cell from PieceTop to PieceBottom - 1.
        p.drawRect(0, PieceTop, CellWidth - 1, PieceBottom - PieceTop - 1);
        p.end();
        return addPicture(img);
    };
    for (int n = 1; n <= 6; ++n)
        GradeImages[size_t(n)] = full(GradeColors[size_t(n)]);
    m_neutralImage = full(NeutralGrade);
    EmptyImage = addPicture(gridPicture(true));
}

QColor TFormZeq_Chart::gradeColor(int Grade) const
{
    return Grade >= 1 && Grade <= 6 ? GradeColors[size_t(Grade)] : NeutralGrade;
}

int TFormZeq_Chart::gradeImage(int Grade) const
{
    // A grade the legend does not know is drawn in a neutral colour.
    return Grade >= 1 && Grade <= 6 ? GradeImages[size_t(Grade)] : m_neutralImage;
}

// Paints the span Left to Right of the cell width onto the picture being built and stores a
// snapshot of it. A span starting at 0, or one with no piece open, starts a fresh grid picture;
// otherwise it adds to the open piece, so one cell can end one grade and begin the next. Reaching
// the cell's end closes the piece. Example: blue 0 to 0.3, then green 0.3 to 1, give one picture
// with both.
int TFormZeq_Chart::DrawBarPiece(const QColor &Colour, double Right, double Left)
{
    if (Left == 0 || !m_pieceOpen) {
        m_piece = gridPicture(false);
        m_pieceOpen = true;
    }
    // Each edge is rounded with text::delphiRound; when both edges round to the same pixel nothing
    // is painted, but a picture is still stored.
    const int x1 = int(text::delphiRound(CellWidth * Left));
    const int x2 = int(text::delphiRound(CellWidth * Right));
    QPainter p(&m_piece);
    p.setPen(Colour);
    p.setBrush(Colour);
    if (x2 > x1)
        p.drawRect(x1, PieceTop, x2 - x1 - 1, PieceBottom - PieceTop - 1);
    p.end();
    const int index = addPicture(m_piece);
    if (Right >= 1)
        m_pieceOpen = false;
    return index;
}

void TFormZeq_Chart::putPicture(int Col, int Row, int Image)
{
    GetSheet()->SetCellImage(Col, Row, 0, Image, 4, 1, 1);
}

// Gives the cells from Col to the last time column the empty picture, but keeps a picture already
// in Col, which holds a partial bar. Does nothing while Row is still the start row, as it is
// before the first record.
void TFormZeq_Chart::finishRow(int Col, int Row)
{
    if (Row <= BeginRow)
        return;
    TSheetBase &s = *GetSheet();
    for (int c = Col; c <= BeginCol + TimeColumns - 1; ++c) {
        if (c == Col && s.GetCellImage(c, Row, 0) >= 0)
            continue;
        putPicture(c, Row, EmptyImage);
    }
}

// Draws one row of bars for each K0101 value below BeginRow, taking records in query order: K0108
// and K0109 are start and end on a unit scale, one unit per time column from where a row's first
// record starts, and A5001 is the grade. col is the cell where drawing goes on and fill how much
// of that cell is painted, from 0 to 1. Returns false, drawing nothing, when the query cannot be
// opened.
bool TFormZeq_Chart::DrawChart()
{
    TSheetBase &s = *GetSheet();
    LoadPageSettings(s);
    if (!OpenData())
        return false;
    const int c0 = BeginCol, r0 = BeginRow;
    const int lastCol = c0 + TimeColumns - 1;
    int row = r0, col = c0;
    QString previousKey;
    bool started = false;
    double fill = 0;
    m_pieceOpen = false;

    TCellInfo white;
    white.BackColor = s.GetColorIndex(0xFFFFFF);
    // Whitens the time columns from the first chart row down to the sheet's current last row,
    // before any rows are inserted.
    s.SetRangeCellInfo(0, c0, r0 + 1, lastCol, s.GetRowCount(0) - 1, white, CellInfoAttr::BackColor);
    BuildGradeImages();
    for (int c = c0; c <= lastCol; ++c)
        s.SetColWidth(c, 0, CellWidth, 1);

    auto text = [&](int c, int r, double value) {
        s.SetCellText(c, r, 0, QString::number(qint64(value)), false, true);
    };

    ado::Recordset &rs = QryData.Data();
    // Fields are looked up by name, so the query must return K0101, K0108, K0109 and A5001.
    const ado::Field key = rs.fieldByName(QStringLiteral("K0101"));
    const ado::Field k0108 = rs.fieldByName(QStringLiteral("K0108"));
    const ado::Field k0109 = rs.fieldByName(QStringLiteral("K0109"));
    const ado::Field a5001 = rs.fieldByName(QStringLiteral("A5001"));
    for (rs.first(); !rs.eof(); rs.next()) {
        const double from = k0108.asFloat();
        const double to = k0109.asFloat();
        const int grade = a5001.asInteger();
        const QColor colour = gradeColor(grade);
        col = std::max(col, c0);
        // A full cell has already moved col on, so the next record starts a fresh cell there.
        if (fill == 1)
            fill = 0;
        // The first record always opens a row of its own, below the start row.
        if (!started || key.asString() != previousKey) {
            // The tail of the previous key's row gets empty pictures before the new row begins.
            finishRow(col, row);
            started = true;
            ++row;
            col = c0;
            previousKey = key.asString();
            fill = 0;
            // A start inside a cell leaves the part before it white: 3.5 paints 0 to 0.5 white in
            // the first column.
            if (part(from) > 0) {
                fill = part(from);
                putPicture(col, row, DrawBarPiece(Qt::white, fill, 0));
            }
        }
        text(col, row, whole(from));
        // The cell is partly painted, so the record carries it on to u or to the cell's end.
        // Example: fill 0.5 and a record 3.5 to 5.0 give u = 2, so red covers 0.5 to 1 and col
        // moves on.
        if (fill > 0) {
            const double u = fill + (to - from);
            if (u > 1) {
                putPicture(col, row, DrawBarPiece(colour, 1, fill));
                fill = 1;
                ++col;
            } else {
                putPicture(col, row, DrawBarPiece(colour, u, fill));
                fill = u;
                if (fill == 1)
                    ++col;
            }
        }
        // n counts the cells from col to the one holding to; when from is whole, col is from's own
        // cell, hence the extra one. When from has a fraction, col is already past from's cell, so
        // labels start one higher. Example: 3.5 to 5.0 gives n = 2, cells labelled 4 and 5.
        const int startOffset = part(from) > 0 ? 1 : 0;
        const int n = int(whole(to) - whole(from)) + (part(from) == 0 ? 1 : 0);
        if (n > 0 && col + n - 1 <= lastCol) {
            for (int j = col; j <= col + n - 1; ++j) {
                // Cells before the last are full; the last gets a partial piece only when to has a
                // fraction, otherwise only its label, since the bar ends at its left edge.
                if (j < col + n - 1) {
                    putPicture(j, row, gradeImage(grade));
                } else if (part(to) > 0) {
                    putPicture(j, row, DrawBarPiece(colour, part(to), 0));
                    fill = part(to);
                }
                text(j, row, whole(from) + (j - col) + startOffset);
            }
            // col stays on the cell holding to, so a next record of the same key continues the
            // partial picture there.
            col = col + n - 1;
        } else if (n > 0) {
            // m is the cells left over after this row is filled, less the unpainted cell of a
            // whole end. Example: 1 to 41 from the first column gives n = 41, 16 cells in this row
            // and m = 24.
            int m = n - (c0 + TimeColumns - col);
            if (part(to) == 0)
                m -= 1;
            for (int j = col; j <= lastCol; ++j) {
                putPicture(j, row, gradeImage(grade));
                text(j, row, whole(from) + (j - col) + startOffset);
            }
            // Rows for the rest of the bar.  A partial end that falls on the
            // last time column stays in that column of the last full row.
            int k = (TimeColumns + m) / TimeColumns;
            int lastCount = m % TimeColumns;
            if (part(to) > 0 && lastCount == 0 && m > 0) {
                k -= 1;
                lastCount = TimeColumns;
            }
            s.InsertRow(row + 1, k, 0, false);
            // Rows between the first and the last row of the bar are full and get no labels.
            for (int i = 1; i < k; ++i)
                for (int j = c0; j <= lastCol; ++j)
                    putPicture(j, row + i, gradeImage(grade));
            row += k;
            col = c0 + lastCount - 1;
            // A fractional end puts the piece in col and labels the last row backwards from
            // whole(to); a whole end fills c0 to col and leaves col just after it, where finishRow
            // starts.
            if (part(to) > 0) {
                for (int j = c0; j < col; ++j)
                    putPicture(j, row, gradeImage(grade));
                putPicture(col, row, DrawBarPiece(colour, part(to), 0));
                fill = part(to);
                for (int j = c0; j <= col; ++j)
                    text(j, row, whole(to) - (col - j));
            } else {
                for (int j = c0; j <= col; ++j)
                    putPicture(j, row, gradeImage(grade));
                col += 1;
            }
        }
    }
    // Closes the row the loop left open.
    finishRow(col, row);

    s.SetGridLineVisible(0, false);
    TCellInfo look;
    look.CellAlign = 8;
    look.FontSize = 7.0;
    look.Protection = 5;
    s.SetRangeCellInfo(0, c0, r0 + 1, lastCol, row, look,
                       CellInfoAttr::CellAlign | CellInfoAttr::FontSize | CellInfoAttr::Protection);
    // From the start row on, every row, inserted ones included, takes the picture height.
    for (int r = r0; r <= row; ++r)
        s.SetRowHeight(r, 0, CellHeight, 1);
    return true;
}

void TFormZeq_Chart::ShowPrintPreview() { GetSheet()->PrintPreview(); }

void TFormZeq_Chart::EditLegend() { ShowLegend(*GetSheet()); }

// Shows the colours of the page's settings in a dialog whose colours cannot be changed; without a
// settings file no dialog appears. Loading the settings here also resets BeginRow, BeginCol and
// ChartSQL of the form.
void TFormZeq_Chart::ShowLegend(TSheetBase &Sheet)
{
    TFormSetZeq_Chart dialog(this);
    if (!QFileInfo::exists(settingsFile()))
        return;
    LoadPageSettings(Sheet);
    dialog.Edt_BeginRow->setText(QString::number(BeginRow));
    dialog.Memo_SQL->setPlainText(m_rawSQL);
    for (int n = 1; n <= 6; ++n)
        dialog.SetColor(n - 1, GradeColors[size_t(n)]);
    // Disabling Panel1 locks the colour boxes; the start fields and their labels are hidden.
    dialog.Panel1->setEnabled(false);
    dialog.Label10->hide();
    dialog.Label11->hide();
    dialog.Edt_BeginRow->hide();
    dialog.Edt_BeginCol->hide();
    dialog.GB_ColorBox->move(32, 20);
    dialog.exec();
}

// ---------------------------------------------------------------------------

TFormSetZeq_Chart::TFormSetZeq_Chart(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("设置"));
    resize(420, 322);
    auto *layout = new QVBoxLayout(this);
    Panel1 = new QWidget(this);
    auto *panel = new QVBoxLayout(Panel1);
    GB_ColorBox = new QGroupBox(QStringLiteral("设置颜色"), Panel1);
    auto *grid = new QGridLayout(GB_ColorBox);
    // Default colours of the six grade boxes, in the order of GradeNames.
    const QColor initial[6] = {Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::green, Qt::red};
    for (int i = 0; i < 6; ++i) {
        // Two label and box pairs per grid row: entry i goes to row i / 2, in columns 0 and 1 or 2
        // and 3.
        grid->addWidget(new QLabel(QString::fromUtf8(GradeNames[i]), GB_ColorBox), i / 2, (i % 2) * 2);
        ColorEdits[size_t(i)] = new QComboBox(GB_ColorBox);
        grid->addWidget(ColorEdits[size_t(i)], i / 2, (i % 2) * 2 + 1);
        SetColor(i, initial[i]);
    }
    panel->addWidget(GB_ColorBox);
    auto *start = new QHBoxLayout();
    Label10 = new QLabel(QStringLiteral("数据开始行："), Panel1);
    Edt_BeginRow = new QLineEdit(Panel1);
    Label11 = new QLabel(QStringLiteral("数据开始列："), Panel1);
    Edt_BeginCol = new QLineEdit(Panel1);
    Edt_BeginRow->setReadOnly(true);
    Edt_BeginCol->setReadOnly(true);
    start->addWidget(Label10);
    start->addWidget(Edt_BeginRow);
    start->addWidget(Label11);
    start->addWidget(Edt_BeginCol);
    panel->addLayout(start);
    Memo_SQL = new QPlainTextEdit(Panel1);
    Memo_SQL->hide();
    panel->addWidget(Memo_SQL);
    layout->addWidget(Panel1, 1);
    auto *buttons = new QHBoxLayout();
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Colors is read back only on OK; Cancel leaves it as last read.
    connect(ok, &QPushButton::clicked, this, [this] {
        ReadColours();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Ctrl+Alt+E shows or hides the query text and makes the start fields editable or read-only.
    auto *action = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+E")), this);
    connect(action, &QShortcut::activated, this, &TFormSetZeq_Chart::ToggleQueryEditing);
    // Colors now matches the boxes' first choices.
    ReadColours();
}

// Selects Colour in box Index, first adding a swatch entry if no entry carries that colour, and
// records it in Colors.
void TFormSetZeq_Chart::SetColor(int Index, const QColor &Colour)
{
    QComboBox *box = ColorEdits[size_t(Index)];
    int found = box->findData(Colour);
    if (found < 0) {
        QPixmap swatch(16, 16);
        swatch.fill(Colour);
        box->addItem(QIcon(swatch), Colour.name(QColor::HexRgb), Colour);
        found = box->count() - 1;
    }
    box->setCurrentIndex(found);
    Colors[size_t(Index)] = Colour;
}

QColor TFormSetZeq_Chart::ColorOf(int Index) const
{
    return ColorEdits[size_t(Index)]->currentData().value<QColor>();
}

void TFormSetZeq_Chart::ReadColours()
{
    for (int i = 0; i < 6; ++i)
        Colors[size_t(i)] = ColorOf(i);
}

void TFormSetZeq_Chart::ToggleQueryEditing()
{
    // Editing opens only when the dialog is at its short height and the fields are read-only; any
    // other state closes it and restores the short height.
    if (height() < 400 && Edt_BeginRow->isReadOnly()) {
        Edt_BeginRow->setReadOnly(false);
        Edt_BeginCol->setReadOnly(false);
        Memo_SQL->show();
        resize(width(), 474);
    } else {
        Edt_BeginRow->setReadOnly(true);
        Edt_BeginCol->setReadOnly(true);
        Memo_SQL->hide();
        resize(width(), 322);
    }
}

// ---------------------------------------------------------------------------

void ShowStatChart(TSheetBase &Sheet, const QStringList &Variables, const QString &WorkbookFile)
{
    // The single form is reused, so the copy and the settings replace those of the last call.
    TFormZeq_Chart *form = TFormZeq_Chart::instance();
    form->CopySourceSheet(Sheet);
    // ChartDir is the workbook's folder with its trailing forward or back slash; a bare file name
    // gives an empty ChartDir, so the settings come from the working directory.
    const int slash = std::max(WorkbookFile.lastIndexOf(u'/'), WorkbookFile.lastIndexOf(u'\\'));
    form->ChartDir = slash < 0 ? QString() : WorkbookFile.left(slash + 1);
    form->Variables = Variables;
    // On failure the form is not shown.
    if (!form->DrawChart())
        return;
    form->Panel1->hide();
    // showMaximized comes before exec, so the modal loop starts on a maximized window.
    form->showMaximized();
    form->exec();
}
