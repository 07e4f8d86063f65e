#pragma once

// Draws the cells of one sheet, on screen and on paper with the same code.

#include "cell/cellformat.h"
#include "cell/sheet.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLineF>
#include <QPen>
#include <QVector>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

class QPainter;
class QPaintDevice;

namespace cell {

class Workbook;

// How cells are drawn: on screen and on paper the same code runs.
struct PaintOptions {
    bool gridLines = true;
    QColor gridColor{0xd4, 0xd4, 0xd4};
    // Fill of read-only cells without a back colour of their own; invalid: none.
    QColor readOnlyColor;
    bool printing = false;
    // What the cells are painted on, when the caller has filled it: on
    // screen at scale 1 a cell filled with it is left as it is (its fill
    // covers nothing but that, the grid lines being outside it).
    QColor background;
};

// Draws the cells of one sheet in logical pixels (96 per inch, zoom 1).
// Keeps fonts and decoded pictures between calls; call invalidate() when the
// workbook was replaced.
class SheetPainter
{
public:
    explicit SheetPainter(const Workbook &workbook);

    // Draws rows row1..row2, columns col1..col2 of sheet into the pane
    // rectangle.  Column c starts at originX + colLeft(c), row r at
    // originY + rowTop(r); everything is clipped to pane.
    void paintCells(QPainter &p, int sheet, const QRect &pane, int row1, int row2, int col1,
                    int col2, qint64 originX, qint64 originY, const PaintOptions &options);

    // The text a cell shows (numbers formatted, hidden zeros blank).
    QString displayText(const Cell &cell, const CellFormat &format) const;
    // The font of a format, sized in pixels so that painter scaling (zoom,
    // printer resolution) scales text with the cells.
    QFont font(const CellFormat &format);
    QColor color(int paletteIndex, const QColor &fallback) const;
    // Pen of a border line style (width in logical pixels).
    static QPen borderPen(int style, const QColor &color);
    // Box of a check box drawn in a cell rectangle.
    static QRect checkBoxRect(const QRect &cellRect);

    void invalidate();

private:
    // number: the value of a number cell, whose text is never cut: it is
    // shown shorter or as "#" when it does not fit (fitNumberText).
    void drawText(QPainter &p, const QRect &rect, const QString &text, const CellFormat &format,
                  std::optional<double> number, bool printing);
    // The passes of paintCells, in the order they draw.
    struct PaintJob;
    void paintGridLines(PaintJob &job);
    void paintPlainCells(PaintJob &job);
    QRect overflowRect(const PaintJob &job, int col, int row, const QRect &rect, const Cell &cell,
                       const CellFormat &format, const QString &text);
    void paintOverflowTexts(PaintJob &job);
    void paintMergedBlocks(PaintJob &job);
    void paintPictures(PaintJob &job);
    void paintCharts(PaintJob &job);
    void paintCheckBoxes(PaintJob &job);
    void paintBorders(PaintJob &job);
    // Border lines gathered by pen, drawn together once all are known.
    struct BorderRun {
        QPen pen;
        QVector<QLineF> lines;
    };
    void collectBorders(QVector<BorderRun> &runs, int col, int row, const QRect &rect,
                        const CellFormat &format, const QRect &merge);
    static void drawBorderRuns(QPainter &p, QVector<BorderRun> &runs);
    const QImage &picture(int index);
    // A chart on screen: drawn once into an image, again only when its
    // settings, its data, its size or the scale change.
    void drawChart(QPainter &p, const QRectF &rect, int sheet, int index, const ChartObject &chart);

    // Advance width of a text in a font, as QFontMetrics(font) or, with a
    // device, as a painter on it measures it.
    int textWidth(const QFont &font, const QString &text, const QPaintDevice *device = nullptr);

    const Workbook &m_workbook;
    QHash<quint64, QFont> m_fonts;
    // Widths measured, by font and device resolution: kept across
    // workbooks, as the texts of one unit's sheets come back with the next.
    struct WidthKey {
        QFont font;
        int dpi = 0;       // 0: no device
        bool operator==(const WidthKey &) const = default;
    };
    friend size_t qHash(const WidthKey &key, size_t seed) { return qHashMulti(seed, key.font, key.dpi); }
    QHash<WidthKey, QHash<QString, int>> m_widths;
    WidthKey m_lastWidthKey;
    QHash<QString, int> *m_lastWidths = nullptr;
    const QPaintDevice *m_dpiDevice = nullptr;
    int m_deviceDpi = 0;
    QHash<int, QImage> m_pictures;
    struct CachedChart {
        QString key;
        QImage image;
    };
    QHash<quint64, CachedChart> m_charts;
};

} // namespace cell
