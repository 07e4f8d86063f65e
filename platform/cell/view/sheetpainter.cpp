// Draws the cells of a sheet (fills, texts, merges, pictures, charts, check
// boxes, borders) on screen and on paper.

#include "cell/view/sheetpainter.h"

#include "cell/view/chartview.h"
#include "cell/workbook.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace cell {

namespace {

// Pixels kept free at the left and right of a cell's text; overflowRect adds it twice to a text's
// width before comparing it with the cell.
constexpr int TextPadding = 3;

// Box of the block from (col1,row1) to (col2,row2), both inclusive: from col1's left edge to
// col2's right edge. For example, colLeft(1)=40, colLeft(2)=100 and colWidth(2)=60 give w =
// 100+60-40 = 120. The sums are done in qint64 and narrowed to int only at the end.
QRect cellGeometry(const Sheet &s, int col1, int row1, int col2, int row2, qint64 originX,
                   qint64 originY)
{
    const qint64 x = originX + s.colLeft(col1);
    const qint64 y = originY + s.rowTop(row1);
    const qint64 w = s.colLeft(col2) + s.colWidth(col2) - s.colLeft(col1);
    const qint64 h = s.rowTop(row2) + s.rowHeight(row2) - s.rowTop(row1);
    return QRect(int(x), int(y), int(w), int(h));
}

// The value of a number cell (not a number when its formula failed: its
// "#Error" is drawn as it is); none for other cells.
std::optional<double> numberOf(const Cell &cell)
{
    if (cell.type != CellType::Number)
        return std::nullopt;
    // An error still counts as a number, so drawText keeps it on one line and aligns it right
    // unless the format says otherwise.
    return cell.error ? std::numeric_limits<double>::quiet_NaN() : cell.number;
}

} // namespace

// Only a reference is kept, so the workbook must outlive the painter.
SheetPainter::SheetPainter(const Workbook &workbook)
    : m_workbook(workbook)
{
}

// The width tables in m_widths are not cleared here, since they are keyed by font and resolution
// rather than by workbook indexes.
void SheetPainter::invalidate()
{
    m_fonts.clear();
    m_pictures.clear();
    m_charts.clear();
}

void SheetPainter::drawChart(QPainter &p, const QRectF &rect, int sheet, int index, const ChartObject &chart)
{
    // The image is made at device pixels. For example, zoom 1.5 on a device ratio of 2 gives scale
    // 3, so a 200x100 rect becomes a 600x300 image. The 0.05 floor keeps a degenerate transform
    // from giving an empty size.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const qreal scale = std::max<qreal>(0.05, p.transform().m11() * dpr);
    const QSize size = (rect.size() * scale).toSize();
    // Charts smaller than 4 device pixels on a side are not drawn at all.
    if (size.width() < 4 || size.height() < 4)
        return;
    // What the picture shows: settings, size, scale and the data now.
    QString key = QStringLiteral("%1|%2|%3|%4|%5x%6|%7|%8")
                      .arg(int(chart.kind))
                      .arg(chart.seriesInRows)
                      .arg(chart.title)
                      .arg(QStringLiteral("%1,%2,%3,%4").arg(chart.data.left()).arg(chart.data.top())
                               .arg(chart.data.right()).arg(chart.data.bottom()))
                      .arg(size.width())
                      .arg(size.height())
                      .arg(scale);
    // The data is read on every call, so a change in the cells changes the key and repaints the
    // image. An unchanged chart costs only this read, not a repaint.
    const ChartData data = chartData(m_workbook, sheet, chart);
    key += QLatin1Char('|') + data.categories.join(QChar(0x1f));
    for (const ChartSeries &s : data.series) {
        key += QLatin1Char('|') + s.name;
        for (double v : s.values)
            key += QLatin1Char(',') + QString::number(v, 'g', 17);
    }
    // Slot by sheet in the high 32 bits and chart index in the low 32. For example, sheet 1 and
    // chart 3 give 0x100000003. operator[] creates an entry with a null image, so the first call
    // always paints.
    CachedChart &cached = m_charts[(quint64(quint32(sheet)) << 32) | quint32(index)];
    if (cached.key != key || cached.image.isNull()) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set to scale, paintChart can draw in logical units from 0 to rect.width()
        // while filling every device pixel.
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        QPainter ip(&image);
        paintChart(ip, QRectF(0, 0, rect.width(), rect.height()), m_workbook, sheet, chart);
        ip.end();
        cached = CachedChart{key, image};
    }
    // The image is drawn into the logical rect; at the cached scale this maps one image pixel to
    // one device pixel.
    p.drawImage(rect, cached.image);
}

QFont SheetPainter::font(const CellFormat &format)
{
    // The size in quarter points, with 10 used when the size is unset or not positive. For
    // example, 10pt gives 40 and 10.3pt gives 41.
    const int sizeKey = int(std::lround((format.fontSize > 0 ? format.fontSize : 10.0f) * 4));
    // Font index in the high 32 bits, quarter-point size from bit 8, and the low 8 style bits in
    // the bottom byte.
    const quint64 key = (quint64(quint32(format.fontIndex)) << 32) | (quint64(sizeKey) << 8)
                        | quint64(format.fontStyle & 0xff);
    auto it = m_fonts.constFind(key);
    if (it != m_fonts.constEnd())
        return *it;
    QFont f;
    f.setFamilies(fontFamilies(m_workbook.fontName(format.fontIndex)));
    // Points are converted to pixels at 96 per inch. For example, sizeKey 40 gives 40/4*96/72 =
    // 13.3, which rounds to 13 px, with at least 1 px.
    f.setPixelSize(std::max(1, int(std::lround(sizeKey / 4.0 * 96.0 / 72.0))));
    f.setBold(format.fontStyle & StyleBold);
    f.setItalic(format.fontStyle & StyleItalic);
    f.setUnderline(format.fontStyle & StyleUnderline);
    f.setStrikeOut(format.fontStyle & StyleStrikeOut);
    f.setStyleStrategy(QFont::PreferAntialias);
    m_fonts.insert(key, f);
    return f;
}

int SheetPainter::textWidth(const QFont &font, const QString &text, const QPaintDevice *device)
{
    // Cells come in runs of one font: its table is looked up again only
    // when the font changes (hashing a font is not cheap).
    // A device's resolution is looked up once per paint (asking a widget
    // for it is not cheap either).
    if (device && device != m_dpiDevice) {
        m_dpiDevice = device;
        m_deviceDpi = device->logicalDpiY();
    }
    // 0 marks measuring without a device, which keeps its own table apart from any real
    // resolution.
    const int dpi = device ? m_deviceDpi : 0;
    // The pointer to the current table is refreshed only when font or resolution differ from the
    // previous call.
    if (!m_lastWidths || dpi != m_lastWidthKey.dpi || font != m_lastWidthKey.font) {
        m_lastWidthKey = WidthKey{font, dpi};
        m_lastWidths = &m_widths[m_lastWidthKey];
    }
    QHash<QString, int> &widths = *m_lastWidths;
    auto it = widths.constFind(text);
    if (it != widths.constEnd())
        return *it;
    // Each table is capped at 50000 texts; at the cap it is emptied whole and refilled as texts
    // come.
    if (widths.size() >= 50000)
        widths.clear();
    // With a device, the width is measured at the device's resolution, as a painter on it would
    // measure; without one, at the default resolution.
    const int width = device ? QFontMetrics(font, device).horizontalAdvance(text)
                             : QFontMetrics(font).horizontalAdvance(text);
    widths.insert(text, width);
    return width;
}

QColor SheetPainter::color(int paletteIndex, const QColor &fallback) const
{
    // Negative or too-large indexes give the fallback. fillOf passes an invalid colour to mean "no
    // fill".
    if (paletteIndex < 0 || paletteIndex >= m_workbook.palette().size())
        return fallback;
    return QColor::fromRgb(m_workbook.color(paletteIndex));
}

QString SheetPainter::displayText(const Cell &cell, const CellFormat &format) const
{
    return shownText(cell, format);
}

// Thin and unknown styles give a 1 px solid line; medium gives 2 px and thick 3 px. The double
// styles are drawn as one 2 px dashed or dotted line. FlatCap stops each line at its end points,
// so corners do not grow.
QPen SheetPainter::borderPen(int style, const QColor &color)
{
    QPen pen(color);
    pen.setCapStyle(Qt::FlatCap);
    pen.setWidthF(1.0);
    switch (style) {
    case LineMedium:
        pen.setWidthF(2.0);
        break;
    case LineThick:
        pen.setWidthF(3.0);
        break;
    case LineDash:
        pen.setStyle(Qt::DashLine);
        break;
    case LineDot:
        pen.setStyle(Qt::DotLine);
        break;
    case LineDashDot:
        pen.setStyle(Qt::DashDotLine);
        break;
    case LineDashDotDot:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    case LineDoubleDash:
        pen.setWidthF(2.0);
        pen.setStyle(Qt::DashLine);
        break;
    case LineDoubleDot:
        pen.setWidthF(2.0);
        pen.setStyle(Qt::DotLine);
        break;
    case LineDoubleDashDot:
        pen.setWidthF(2.0);
        pen.setStyle(Qt::DashDotLine);
        break;
    case LineDoubleDashDotDot:
        pen.setWidthF(2.0);
        pen.setStyle(Qt::DashDotDotLine);
        break;
    default:
        break;
    }
    return pen;
}

QRect SheetPainter::checkBoxRect(const QRect &cellRect)
{
    // The side is at most 13, at most 4 less than the cell's height and width, and at least 6. For
    // example, a 20 px high cell gives 13, a 12 px high cell gives 8, and an 8 px high cell still
    // gives 6.
    const int size = std::max(6, std::min({13, cellRect.height() - 4, cellRect.width() - 4}));
    // The box sits 4 px from the left edge, centred vertically.
    return QRect(cellRect.left() + 4, cellRect.top() + (cellRect.height() - size) / 2, size, size);
}

const QImage &SheetPainter::picture(int index)
{
    // Each index is decoded once. A failed decode or an out-of-range index caches a null image,
    // which paintPictures skips without decoding again.
    auto it = m_pictures.find(index);
    if (it == m_pictures.end()) {
        QImage image;
        if (index >= 0 && index < m_workbook.imageCount())
            image.loadFromData(m_workbook.image(index).data);
        it = m_pictures.insert(index, image);
    }
    return *it;
}

void SheetPainter::drawText(QPainter &p, const QRect &rect, const QString &shown,
                            const CellFormat &format, std::optional<double> number, bool printing)
{
    // Empty texts and cells 2 px or less in width or height draw nothing.
    if (shown.isEmpty() || rect.width() <= 2 || rect.height() <= 2)
        return;
    const bool isNumber = number.has_value();
    int flags = 0;
    // Centre wins over right, and right over left. With no horizontal alignment, numbers go right
    // and other texts go left.
    const int h = format.align & AlignHorizontalMask;
    if (h & AlignHCenter)
        flags |= Qt::AlignHCenter;
    else if (h & AlignRight)
        flags |= Qt::AlignRight;
    else if (h & AlignLeft)
        flags |= Qt::AlignLeft;
    else
        flags |= isNumber ? Qt::AlignRight : Qt::AlignLeft;
    const int v = format.align & AlignVerticalMask;
    if (v & AlignTop)
        flags |= Qt::AlignTop;
    else if (v & AlignBottom)
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignVCenter;

    // The inner box takes TextPadding off each side and 1 px off the top and bottom.
    const QRect inner = rect.adjusted(TextPadding, 1, -TextPadding, -1);
    // Most cells share a font: setting it again would have the painter
    // look its font engine up again for every cell.
    const QFont cellFont = font(format);
    if (p.font() != cellFont)
        p.setFont(cellFont);
    // Text colour comes from the palette, or black when the format has none.
    p.setPen(color(format.textColor, Qt::black));
    QString text = shown;
    int layout = format.textLayout;
    if (number) {
        // A number is one line, whole or in a shorter form: cut, it would
        // read as another number.
        const auto measure = [&](const QString &t) {
            // On paper the painter's own metrics at printer resolution are used; on screen the
            // cached widths at the device's resolution.
            return printing ? p.fontMetrics().horizontalAdvance(t) : textWidth(cellFont, t, p.device());
        };
        text = fitNumberText(*number, shown, format, inner.width(), measure);
        // A number is always one line, whatever layout the format asks for.
        layout = LayoutSingleLine;
    }
    if (layout == LayoutWrap) {
        // Wrapping may break inside words when a word is wider than the cell.
        p.drawText(inner, flags | Qt::TextWrapAnywhere, text);
    } else if (layout == LayoutEllipsis) {
        // The ellipsis cut is made at the inner width.
        const QString elided = p.fontMetrics().elidedText(text, Qt::ElideRight, inner.width());
        p.drawText(inner, flags | Qt::TextSingleLine, elided);
    } else {
        const QFontMetrics fm = p.fontMetrics();
        // On screen a line as high as the inner rectangle is drawn as it
        // is: the painter clips it only when it runs over, which spares
        // measuring every text before drawing it.
        if (!printing && fm.ascent() + fm.descent() <= inner.height()) {
            p.drawText(inner, flags | Qt::TextSingleLine, text);
            return;
        }
        // Text that fits its cell needs no clipping: printed output then
        // carries no clip path per cell (PDF files stay small).
        const bool fits = fm.ascent() + fm.descent() <= rect.height() && !text.contains(QLatin1Char('\n'))
                          && (printing ? fm.horizontalAdvance(text) : textWidth(cellFont, text, p.device()))
                                 <= inner.width();
        // Text that does not fit is clipped to the inner box by drawText.
        p.drawText(inner, flags | Qt::TextSingleLine | (fits ? Qt::TextDontClip : 0), text);
    }
}

// merge is in cell coordinates; for a plain cell it is 1x1 and every side passes. For example, in
// block (2,3)-(4,5), cell (3,4) adds no sides and cell (2,3) adds only its left and top sides.
void SheetPainter::collectBorders(QVector<BorderRun> &runs, int col, int row, const QRect &rect,
                                  const CellFormat &format, const QRect &merge)
{
    for (int side = 0; side < BorderSideCount; ++side) {
        const BorderLine &line = format.borders[side];
        if (line.style == LineNone)
            continue;
        // Sides inside a merged block are not drawn.
        if ((side == BorderLeft && col > merge.left()) || (side == BorderRight && col < merge.right())
            || (side == BorderTop && row > merge.top())
            || (side == BorderBottom && row < merge.bottom()))
            continue;
        const qreal x1 = rect.left(), y1 = rect.top();
        // x2 and y2 lie one past right() and bottom(), on the edge shared with the neighbour, so
        // both neighbours give the same segment and drawBorderRuns joins them.
        const qreal x2 = rect.left() + rect.width(), y2 = rect.top() + rect.height();
        QLineF segment;
        switch (side) {
        case BorderLeft:
            segment = QLineF(x1, y1, x1, y2);
            break;
        case BorderTop:
            segment = QLineF(x1, y1, x2, y1);
            break;
        case BorderRight:
            segment = QLineF(x2, y1, x2, y2);
            break;
        case BorderBottom:
            segment = QLineF(x1, y2, x2, y2);
            break;
        case BorderDiagonalUp:
            segment = QLineF(x1, y2, x2, y1);
            break;
        case BorderDiagonalDown:
            segment = QLineF(x1, y1, x2, y2);
            break;
        default:
            continue;
        }
        const QPen pen = borderPen(line.style, color(line.color, Qt::black));
        // Runs are found by linear search on the pen; there is one run per distinct pen.
        auto run = std::find_if(runs.begin(), runs.end(), [&pen](const BorderRun &r) { return r.pen == pen; });
        if (run == runs.end())
            run = runs.insert(runs.end(), BorderRun{pen, {}});
        run->lines.append(segment);
    }
}

void SheetPainter::drawBorderRuns(QPainter &p, QVector<BorderRun> &runs)
{
    // The sides two neighbours share and the sides of a row or column of
    // cells become one line each: drawn once, printed output stays small.
    for (BorderRun &run : runs) {
        QVector<QLineF> horizontal, vertical, lines;
        for (const QLineF &l : run.lines) {
            // Horizontal lines are turned to run left to right and vertical ones top to bottom, so
            // start is always at most end. Diagonals are drawn as they are.
            if (l.y1() == l.y2())
                horizontal.append(l.x1() <= l.x2() ? l : QLineF(l.p2(), l.p1()));
            else if (l.x1() == l.x2())
                vertical.append(l.y1() <= l.y2() ? l : QLineF(l.p2(), l.p1()));
            else
                lines.append(l);
        }
        auto merge = [&lines](QVector<QLineF> &list, bool across) {
            // across: horizontal lines, keyed by y and running along x.
            auto key = [across](const QLineF &l) { return across ? l.y1() : l.x1(); };
            auto from = [across](const QLineF &l) { return across ? l.x1() : l.y1(); };
            auto to = [across](const QLineF &l) { return across ? l.x2() : l.y2(); };
            // Lines are sorted by their row or column, then by start, so lines that could join end
            // up next to each other.
            std::sort(list.begin(), list.end(), [&](const QLineF &a, const QLineF &b) {
                return key(a) != key(b) ? key(a) < key(b) : from(a) < from(b);
            });
            for (qsizetype i = 0; i < list.size();) {
                const qreal k = key(list.at(i));
                const qreal start = from(list.at(i));
                qreal end = to(list.at(i));
                qsizetype j = i + 1;
                // Lines on the same row or column join while the next start is at or before the
                // current end. For example, at y=20, [0,64], [64,128] and [200,264] become [0,128]
                // and [200,264]. The same side given by two neighbours collapses into one line.
                while (j < list.size() && key(list.at(j)) == k && from(list.at(j)) <= end) {
                    end = std::max(end, to(list.at(j)));
                    ++j;
                }
                lines.append(across ? QLineF(start, k, end, k) : QLineF(k, start, k, end));
                i = j;
            }
        };
        merge(horizontal, true);
        merge(vertical, false);
        p.setPen(run.pen);
        // One drawLines call per pen.
        p.drawLines(lines);
    }
}

// What the passes of one paintCells call share: the area, the merges in
// it, and what the first passes leave for the later ones.
struct SheetPainter::PaintJob {
    QPainter &p;
    const Sheet &s;
    int sheetIndex;
    QRect pane;
    int row1, row2, col1, col2;
    qint64 originX, originY;
    const PaintOptions &options;
    const FormatTable &formats;
    // Set from the cell range row1..row2 and col1..col2 by paintCells.
    QRect visible;             // the cells drawn
    QVector<QRect> merges;     // merged blocks that reach into the pane
    // Cells with borders, drawn last.
    struct Pending {
        int col, row;
        // Points into the sheet's cell storage, so the sheet must not change until paintBorders
        // has run.
        const Cell *cell;
    };
    QVector<Pending> bordered;
    // Texts that run on over empty cells to their right.
    struct Overflow {
        QRect rect;
        QString text;
        FormatId format;
    };
    QVector<Overflow> overflow;

    bool anyMerge() const { return !merges.isEmpty(); }
    // Linear search over the merges near the pane; a cell outside all of them gets itself as a 1x1
    // block.
    QRect mergeOf(int col, int row) const
    {
        for (const QRect &m : merges)
            if (m.contains(col, row))
                return m;
        return QRect(col, row, 1, 1);
    }
    bool inMerge(int col, int row) const
    {
        if (!anyMerge())
            return false;
        const QRect m = mergeOf(col, row);
        // Only blocks of two or more cells count as merged.
        return m.width() * m.height() > 1;
    }
    QRect cellBox(int col, int row) const
    {
        // One cell's box, ignoring merges; blockBox spans a whole block.
        return QRect(int(originX + s.colLeft(col)), int(originY + s.rowTop(row)), s.colWidth(col), s.rowHeight(row));
    }
    QRect blockBox(const QRect &cells) const
    {
        return cellGeometry(s, cells.left(), cells.top(), cells.right(), cells.bottom(), originX, originY);
    }
    // The fill of a cell: its back colour, else the read-only colour for a
    // read-only cell; invalid when it has none.
    QColor fillOf(const SheetPainter &painter, const CellFormat &f) const
    {
        QColor fill = painter.color(f.backColor, QColor());
        // The read-only colour applies only when the cell has no back colour and the caller set a
        // valid colour.
        if (!fill.isValid() && f.protection == ProtectionReadOnly && options.readOnlyColor.isValid())
            fill = options.readOnlyColor;
        return fill;
    }
};

void SheetPainter::paintCells(QPainter &p, int sheetIndex, const QRect &pane, int row1, int row2,
                              int col1, int col2, qint64 originX, qint64 originY,
                              const PaintOptions &options)
{
    // An unknown sheet or an empty range draws nothing.
    if (sheetIndex < 0 || sheetIndex >= m_workbook.sheetCount() || row2 < row1 || col2 < col1)
        return;
    PaintJob job{p, m_workbook.sheet(sheetIndex), sheetIndex, pane, row1, row2, col1, col2, originX, originY,
                 options, m_workbook.formats(), cellRect(col1, row1, col2, row2), {}, {}, {}};
    // Resets textWidth's device memo, so the resolution is read again once in this paint.
    m_dpiDevice = nullptr;
    p.save();
    // Intersected with any clip the caller set, never widening it.
    p.setClipRect(pane, Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Whole blocks are kept, even those starting outside the range, so a block reaching into the
    // pane still draws its top-left cell's fill and text.
    for (const QRect &m : job.s.merges())
        if (m.intersects(job.visible))
            job.merges.append(m);

    // The order matters: fills cover grid lines, overflow texts go over the neighbours' fills, and
    // pictures, charts and check boxes go over the texts.
    paintGridLines(job);
    paintPlainCells(job);
    paintOverflowTexts(job);
    paintMergedBlocks(job);
    paintPictures(job);
    paintCharts(job);
    paintCheckBoxes(job);

    // Borders last, so neighbouring fills never hide them.  Lines on the
    // pane's edges are drawn whole: the clip reaches a little beyond it.
    p.restore();
    p.save();
    // The 2 px margin lets a 3 px border centred on the pane's edge show in full.
    p.setClipRect(pane.adjusted(-2, -2, 2, 2), Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, false);
    paintBorders(job);
    p.restore();
}

// Grid lines first; fills and merged blocks cover them.
void SheetPainter::paintGridLines(PaintJob &job)
{
    if (!job.options.gridLines)
        return;
    const Sheet &s = job.s;
    QPainter &p = job.p;
    // A width of 0 gives a cosmetic pen: one device pixel at any zoom.
    p.setPen(QPen(job.options.gridColor, 0));
    // Lines stop at the last column's or row's far edge or at the pane, whichever is nearer.
    const qint64 right = std::min<qint64>(job.pane.right(), job.originX + s.colLeft(job.col2) + s.colWidth(job.col2));
    const qint64 bottom = std::min<qint64>(job.pane.bottom(), job.originY + s.rowTop(job.row2) + s.rowHeight(job.row2));
    for (int c = job.col1; c <= job.col2; ++c) {
        // Hidden columns, with width 0, get no line.
        if (s.colWidth(c) <= 0)
            continue;
        // The line lies on the last pixel column of cell c; fills stop one pixel short, so the
        // line stays visible.
        const qreal x = job.originX + s.colLeft(c) + s.colWidth(c) - 0.5;
        p.drawLine(QPointF(x, job.pane.top()), QPointF(x, bottom));
    }
    for (int r = job.row1; r <= job.row2; ++r) {
        if (s.rowHeight(r) <= 0)
            continue;
        const qreal y = job.originY + s.rowTop(r) + s.rowHeight(r) - 0.5;
        p.drawLine(QPointF(job.pane.left(), y), QPointF(right, y));
    }
}

// Fills and texts of ordinary cells; notes the cells with borders and the
// texts that run on for the later passes.
void SheetPainter::paintPlainCells(PaintJob &job)
{
    const Sheet &s = job.s;
    // Fills equal to the background are skipped only on screen without scaling. On paper or when
    // zoomed this stays invalid, so every valid fill is drawn.
    const QColor unfilled = !job.options.printing && job.p.transform().type() <= QTransform::TxTranslate
                                ? job.options.background
                                : QColor();
    for (int r = job.row1; r <= job.row2; ++r) {
        if (s.rowHeight(r) <= 0)
            continue;
        s.forEachInRow(r, job.col1, job.col2, [&](int c, const Cell &cell) {
            if (s.colWidth(c) <= 0)
                return;
            const CellFormat &f = job.formats.at(cell.format);
            bool hasBorder = false;
            for (const BorderLine &b : f.borders)
                hasBorder |= b.style != LineNone;
            // Borders are noted before the merge test, so cells inside merged blocks still get
            // their outer sides from paintBorders.
            if (hasBorder)
                job.bordered.append({c, r, &cell});
            // Cells of a merged block leave fill and text to paintMergedBlocks.
            if (job.inMerge(c, r))
                return;
            const QRect rect = job.cellBox(c, r);
            const QColor fill = job.fillOf(*this, f);
            if (fill.isValid() && fill != unfilled)
                job.p.fillRect(rect.adjusted(0, 0, -1, -1), fill);
            // Controls of kind 2 are the ones paintCheckBoxes draws; their cells get their fill
            // here but no text.
            if (s.control(c, r).kind == 2)
                return; // drawn with the controls
            const QString text = displayText(cell, f);
            const QRect wide = overflowRect(job, c, r, rect, cell, f, text);
            // Running texts wait until all fills are drawn, so the fills of cells further right in
            // the row cannot cover them.
            if (wide != rect)
                job.overflow.append({wide, text, cell.format});
            else
                drawText(job.p, rect, text, f, numberOf(cell), job.options.printing);
        });
    }
}

// A left-aligned single-line text runs on over empty cells to its right:
// the rectangle it needs, else rect.
QRect SheetPainter::overflowRect(const PaintJob &job, int c, int r, const QRect &rect, const Cell &cell,
                                 const CellFormat &f, const QString &text)
{
    const int h = f.align & AlignHorizontalMask;
    // Only non-empty text cells aligned left or not aligned at all, laid out as default or single
    // line, run on.
    if (cell.type != CellType::Text || text.isEmpty() || (h != 0 && h != AlignLeft)
        || (f.textLayout != LayoutDefault && f.textLayout != LayoutSingleLine))
        return rect;
    // Measured without a device, at the default resolution.
    const int needed = textWidth(font(f), text) + 2 * TextPadding;
    if (needed <= rect.width())
        return rect;
    const Sheet &s = job.s;
    QRect wide = rect;
    int next = c + 1;
    // Empty columns are added one at a time, stopping at the sheet's last column or 64 columns
    // past col2. For example, needed 150 with 64 px columns gives 64, then 128, then 192, and
    // stops there.
    while (wide.width() < needed && next < s.colCount() && next <= job.col2 + 64) {
        const Cell *n = s.cellAt(next, r);
        // A neighbour with content or one inside a merged block stops the run.
        if ((n && n->hasContent()) || job.inMerge(next, r))
            break;
        wide.setRight(wide.right() + s.colWidth(next));
        ++next;
    }
    return wide;
}

// Fills of the empty cells a text runs over were drawn; the text goes on top.
void SheetPainter::paintOverflowTexts(PaintJob &job)
{
    for (const PaintJob::Overflow &o : job.overflow)
        drawText(job.p, o.rect, o.text, job.formats.at(o.format), std::nullopt, job.options.printing);
}

// Merged blocks: one fill and one text over the whole block.
void SheetPainter::paintMergedBlocks(PaintJob &job)
{
    for (const QRect &m : job.merges) {
        // The whole block box is used even where it leaves the pane; the clip cuts it.
        const QRect rect = job.blockBox(m);
        const Cell *cell = job.s.cellAt(m.left(), m.top());
        // A block without a top-left cell uses format 0.
        const CellFormat &f = job.formats.at(cell ? cell->format : 0);
        const QColor fill = job.fillOf(*this, f);
        // Unlike plain cells, a block without a fill is painted white, so the grid lines crossing
        // its inside are hidden.
        job.p.fillRect(rect.adjusted(0, 0, -1, -1), fill.isValid() ? fill : QColor(Qt::white));
        if (cell)
            drawText(job.p, rect, displayText(*cell, f), f, numberOf(*cell), job.options.printing);
    }
}

// Pictures over their cells.
void SheetPainter::paintPictures(PaintJob &job)
{
    for (const PicturePlacement &pic : job.s.pictures()) {
        if (!pic.range.intersects(job.visible))
            continue;
        const QImage &image = picture(pic.imageIndex);
        if (image.isNull())
            continue;
        const QRect rect = job.blockBox(pic.range).adjusted(1, 1, -1, -1);
        // The image keeps its aspect ratio and is centred. For example, 400x200 into a 100x100 box
        // gives 100x50 placed 25 px below the box's top.
        const QSize fitted = image.size().scaled(rect.size(), Qt::KeepAspectRatio);
        const QRect target(rect.left() + (rect.width() - fitted.width()) / 2,
                           rect.top() + (rect.height() - fitted.height()) / 2, fitted.width(),
                           fitted.height());
        // The hint stays on the painter until paintCells restores it.
        job.p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        job.p.drawImage(target, image);
    }
}

// Charts over their cells, drawn from the data their ranges hold now.
void SheetPainter::paintCharts(PaintJob &job)
{
    const QVector<ChartObject> &charts = job.s.charts();
    // The position i and the sheet together pick the chart's cache slot in drawChart.
    for (qsizetype i = 0; i < charts.size(); ++i) {
        const ChartObject &chart = charts.at(i);
        if (!chart.range.intersects(job.visible))
            continue;
        const QRectF rect = QRectF(job.blockBox(chart.range)).adjusted(1, 1, -1, -1);
        // Paper gets the chart as drawing (sharp at any resolution).
        if (job.options.printing)
            paintChart(job.p, rect, m_workbook, job.sheetIndex, chart);
        else
            drawChart(job.p, rect, job.sheetIndex, int(i), chart);
    }
}

// Check boxes: their state is the cell's number (1 ticked).
void SheetPainter::paintCheckBoxes(PaintJob &job)
{
    const Sheet &s = job.s;
    QPainter &p = job.p;
    for (auto it = s.controls().constBegin(); it != s.controls().constEnd(); ++it) {
        // Control keys hold the column in the low 32 bits and the row in the high 32 bits.
        const int c = int(it.key() & 0xffffffffu);
        const int r = int(it.key() >> 32);
        // Only controls of kind 2 inside the painted range are drawn.
        if (it->kind != 2 || c < job.col1 || c > job.col2 || r < job.row1 || r > job.row2)
            continue;
        if (s.colWidth(c) <= 0 || s.rowHeight(r) <= 0)
            continue;
        const QRect rect = job.cellBox(c, r);
        const Cell *cell = s.cellAt(c, r);
        // The box is ticked only when the cell is a number exactly equal to 1.
        const bool ticked = cell && cell->type == CellType::Number && cell->number == 1;
        const QRect box = checkBoxRect(rect);
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
        p.setBrush(Qt::white);
        // Shrunk by one pixel, so the outline covers exactly the box's pixels.
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.setBrush(Qt::NoBrush);
        if (ticked) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(QColor(0x1a, 0x5f, 0xb4), 2));
            QPainterPath tick;
            // The tick's three points are fractions of the box, so it scales with the box.
            tick.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.5);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.75);
            tick.lineTo(box.left() + box.width() * 0.8, box.top() + box.height() * 0.25);
            p.drawPath(tick);
            p.restore();
        }
        if (!it->text.isEmpty()) {
            CellFormat f = job.formats.at(cell ? cell->format : 0);
            // The label is always left-aligned, keeping the cell's vertical alignment.
            f.align = (f.align & AlignVerticalMask) | AlignLeft;
            // The label starts 2 px right of the box.
            drawText(p, rect.adjusted(box.right() - rect.left() + 2, 0, 0, 0), it->text, f, std::nullopt,
                     job.options.printing);
        }
    }
}

// The borders of the cells noted by paintPlainCells, gathered into runs.
void SheetPainter::paintBorders(PaintJob &job)
{
    QVector<BorderRun> runs;
    for (const PaintJob::Pending &b : job.bordered) {
        const QRect rect = job.cellBox(b.col, b.row);
        const QRect merge = job.anyMerge() ? job.mergeOf(b.col, b.row) : QRect(b.col, b.row, 1, 1);
        const CellFormat &f = job.formats.at(b.cell->format);
        // Any diagonal style other than none counts.
        const bool diagonal = f.borders[BorderDiagonalUp].style || f.borders[BorderDiagonalDown].style;
        // Only the top-left cell of a merged block draws diagonals across the whole block; other
        // cells of the block draw theirs in their own box.
        if (diagonal && merge.width() * merge.height() > 1 && QPoint(b.col, b.row) == merge.topLeft()) {
            // Diagonals of a merged block span the block.
            CellFormat diag;
            diag.borders[BorderDiagonalUp] = f.borders[BorderDiagonalUp];
            diag.borders[BorderDiagonalDown] = f.borders[BorderDiagonalDown];
            // A 1x1 merge keeps collectBorders from dropping the diagonals, and the copy holds no
            // other sides.
            collectBorders(runs, b.col, b.row, job.blockBox(merge), diag, QRect(b.col, b.row, 1, 1));
            CellFormat sides = f;
            // The remaining sides are checked against the block, so sides inside it are dropped.
            sides.borders[BorderDiagonalUp] = sides.borders[BorderDiagonalDown] = BorderLine();
            collectBorders(runs, b.col, b.row, rect, sides, merge);
        } else {
            collectBorders(runs, b.col, b.row, rect, f, merge);
        }
    }
    // All noted cells' lines are joined and drawn together, one drawLines call per pen.
    drawBorderRuns(job.p, runs);
}

} // namespace cell
