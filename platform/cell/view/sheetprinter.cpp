// Lays a sheet out on pages and prints it, previews it or writes it as PDF.

#include "cell/view/sheetprinter.h"

#include "cell/view/pagesetupdialog.h"
#include "cell/view/sheetpainter.h"
#include "cell/workbook.h"
#include "text/savefile.h"
#include "ui/prompter.h"

#include <QBuffer>
#include <QDateTime>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

namespace cell {

namespace {

// Logical pixels per millimetre at 96 pixels per inch. For example, an A4 width of 210 mm gives
// about 793.7 px.
constexpr double PxPerMm = 96.0 / 25.4;

// Paper codes as the workbook stores them (the Windows printer paper
// numbers: 9 is A4) and Qt's page sizes.
struct PaperCode { int code; QPageSize::PageSizeId id; };
// Both lookups below walk this table linearly. A code or page size missing from it falls back to
// A4 (code 9).
constexpr PaperCode PaperCodes[] = {
    {1, QPageSize::Letter}, {5, QPageSize::Legal}, {7, QPageSize::Executive},
    {8, QPageSize::A3},     {9, QPageSize::A4},    {11, QPageSize::A5},
    {12, QPageSize::B4},    {13, QPageSize::B5},   {66, QPageSize::A2},
};

// Maps the stored paper code to a Qt page size. Any unlisted code, such as 0, yields A4.
QPageSize pageSizeOf(const PrintSettings &s)
{
    for (const PaperCode &p : PaperCodes)
        if (p.code == s.paperSize)
            return QPageSize(p.id);
    return QPageSize(QPageSize::A4);
}

// This is the reverse of pageSizeOf. A page size outside the table comes back as 9, so a round
// trip through the printer turns it into A4.
int paperCodeOf(const QPageSize &size)
{
    for (const PaperCode &p : PaperCodes)
        if (p.id == size.id())
            return p.code;
    return 9;
}

// Copies the three parts from headerFooterParts into the out parameters. paintPage draws them
// left, centred and right.
void splitThree(const QString &text, QString &a, QString &b, QString &c)
{
    const std::array<QString, 3> parts = headerFooterParts(text);
    a = parts[0];
    b = parts[1];
    c = parts[2];
}

// CJK fonts (Noto CJK among them) draw a radical or stroke and the
// ideograph of the same shape with one glyph.  Qt's PDF writer maps each
// glyph back to its lowest code point, so text copied from or searched in
// the PDF would hold radicals ("⼯资" instead of "工资").  The ToUnicode maps
// are rewritten to the unified ideographs, unless the sheet itself holds
// the radical; every code keeps its four hex digits, so no offset moves.
struct Equivalent { ushort from; ushort to; };
// The entries must be sorted by ascending from, because unifiedIdeograph binary-searches this
// table.
constexpr Equivalent EquivalentIdeographs[] = {
#include "equivalentideographs.inc"
};

// Returns the table's to value when code is listed as a from, and code itself otherwise. A
// character is therefore a radical exactly when the result differs from its input.
ushort unifiedIdeograph(ushort code)
{
    // lower_bound finds the first entry whose from is not below code. The equality test after it
    // rejects a near miss.
    const auto it = std::lower_bound(std::begin(EquivalentIdeographs), std::end(EquivalentIdeographs), code,
                                     [](const Equivalent &e, ushort c) { return e.from < c; });
    return it != std::end(EquivalentIdeographs) && it->from == code ? it->to : code;
}

// The radicals and strokes a document draws as such (rare: they are kept).
// The texts are scanned the first time a radical turns up in a map.
class DrawnRadicals
{
public:
    using Scan = std::function<void(const std::function<void(const QString &)> &)>;
    // The callback receives a visitor and must pass it every text the document draws. It runs at
    // most once, on the first contains() call.
    explicit DrawnRadicals(Scan scanTexts) : m_scanTexts(std::move(scanTexts)) {}
    // The sheet list is copied into the lambda, but the workbook is captured by reference. The
    // workbook must therefore outlive this object until contains() has first run.
    DrawnRadicals(const Workbook &workbook, const QList<int> &sheets)
        : DrawnRadicals([&workbook, sheets](const std::function<void(const QString &)> &scan) {
            for (const int sheet : sheets) {
                const Sheet &s = workbook.sheet(sheet);
                // Every cell text, the raw header and footer, and the sheet label are the texts
                // that count as drawn.
                s.forEachCell([&scan](int, int, const Cell &cell) { scan(cell.text); });
                scan(s.printSettings().header);
                scan(s.printSettings().footer);
                scan(workbook.sheetLabel(sheet));
            }
        })
    {
    }
    // The scan is lazy. A PDF whose maps never hold a radical never causes the workbook texts to
    // be walked, and later calls are only set lookups.
    bool contains(ushort code)
    {
        if (!m_scanned) {
            m_scanned = true;
            m_scanTexts([this](const QString &text) {
                // Each UTF-16 unit is tested on its own. Any unit the table would rewrite is
                // recorded as a radical the document really draws.
                for (const QChar ch : text)
                    if (unifiedIdeograph(ch.unicode()) != ch.unicode())
                        m_codes.insert(ch.unicode());
            });
        }
        return m_codes.contains(code);
    }

private:
    Scan m_scanTexts;
    // Guards the single scan, so an empty result is not rescanned on every call.
    bool m_scanned = false;
    QSet<ushort> m_codes;
};

// Rewrites the four hex digits in place with four new ones, so the byte length of the PDF never
// changes.
void fixToken(QByteArray &pdf, qsizetype at, DrawnRadicals &drawn)
{
    // pdf[at] is '<' of a "<XXXX>" token.
    bool ok = false;
    // A token that is not hexadecimal fails the conversion and is left untouched.
    const ushort code = ushort(pdf.mid(at + 1, 4).toUInt(&ok, 16));
    if (!ok)
        return;
    const ushort fixed = unifiedIdeograph(code);
    // For example, a fixed value of 0xABC formats as "abc", becomes "ABC" and is padded to "0ABC".
    // A radical the document itself draws keeps its code.
    if (fixed != code && !drawn.contains(code))
        pdf.replace(at + 1, 4, QByteArray::number(fixed, 16).toUpper().rightJustified(4, '0'));
}

// Takes the PDF by value and returns the rewritten copy. Each bfrange section is handled first,
// then each bfchar section, searching the raw bytes with indexOf.
QByteArray fixToUnicodeMaps(QByteArray pdf, DrawnRadicals &drawn)
{
    // A token is a '<' whose matching '>' lies exactly five bytes on. Only four-digit hex strings
    // qualify, and longer ones are skipped.
    auto isToken = [&pdf](qsizetype i) {
        return i + 5 < pdf.size() && pdf.at(i) == '<' && pdf.at(i + 5) == '>';
    };
    // Each line of a map: "<glyph> <code>" (bfchar), "<first> <last> <code>"
    // or "<first> <last> [<code> ...]" (bfrange).  A range of several glyphs
    // with consecutive codes is left as it is: rewriting it would change its
    // length.
    auto fixSection = [&](const char *begin, const char *finish, bool range) {
        // Each section runs from its begin keyword to the next end keyword. The search then
        // resumes at that end.
        qsizetype pos = 0;
        while ((pos = pdf.indexOf(begin, pos)) >= 0) {
            const qsizetype end = pdf.indexOf(finish, pos);
            if (end < 0)
                break;
            // Lines are read from the newline after the begin keyword. The keyword line itself is
            // never examined for tokens.
            qsizetype line = pdf.indexOf('\n', pos);
            while (line >= 0 && line < end) {
                const qsizetype newline = pdf.indexOf('\n', line + 1);
                // The current line ends at the next newline or at the section end, whichever comes
                // first.
                const qsizetype next = newline < 0 ? end : std::min(end, newline);
                QVector<qsizetype> tokens;
                bool inArray = false;
                // Tokens after a '[' are stored as negative positions to mark them as array
                // elements. The sign is removed again before fixToken.
                for (qsizetype i = line; i < next; ++i) {
                    if (pdf.at(i) == '[')
                        inArray = true;
                    else if (isToken(i))
                        tokens.append(inArray ? -i : i);
                }
                // A bfchar line holds a glyph and its code, and only the second token, the code,
                // is rewritten.
                if (!range && tokens.size() == 2) {
                    fixToken(pdf, tokens.at(1), drawn);
                } else if (range && tokens.size() >= 3) {
                    // From the third token on: every array element is fixed. A single code is
                    // fixed only when first and last glyph are the same token. For example,
                    // "<0005> <0005> <XXXX>" is fixed, while "<0005> <0007> <XXXX>" is kept.
                    for (int t = 2; t < tokens.size(); ++t) {
                        if (tokens.at(t) < 0)
                            fixToken(pdf, -tokens.at(t), drawn);
                        else if (tokens.size() == 3 && pdf.mid(tokens.at(0), 6) == pdf.mid(tokens.at(1), 6))
                            fixToken(pdf, tokens.at(t), drawn);
                    }
                }
                // The line that reached the section end is the last one read in that section.
                line = next == end ? -1 : next;
            }
            pos = end;
        }
    };
    fixSection("beginbfrange", "endbfrange", true);
    fixSection("beginbfchar", "endbfchar", false);
    return pdf;
}

} // namespace

// A negative sheet means the current one. The workbook is recalculated before layout so that
// printed values are up to date.
SheetPrintLayout::SheetPrintLayout(const Workbook &workbook, int sheet)
    : m_workbook(workbook)
    , m_sheet(sheet < 0 ? workbook.currentSheet() : sheet)
{
    m_workbook.calculateIfNeeded();
    const Sheet &s = m_workbook.sheet(m_sheet);
    m_settings = s.printSettings();
    // A print area is clipped to the sheet's rows and columns from 1 up to rowCount()-1 and
    // colCount()-1.
    if (m_settings.printArea.isValid() && !m_settings.printArea.isEmpty()) {
        m_area = m_settings.printArea.intersected(cellRect(1, 1, s.colCount() - 1, s.rowCount() - 1));
    } else {
        // Without a print area, the printed area stretches from row 1 and column 1 to the furthest
        // used cell. It grows to cover any merge, picture or chart reaching beyond that, with the
        // same clamping.
        int rows = std::min(s.usedRowCount(), s.rowCount() - 1);
        int cols = std::min(s.usedColCount(), s.colCount() - 1);
        for (const QRect &m : s.merges()) {
            rows = std::max(rows, std::min(m.bottom(), s.rowCount() - 1));
            cols = std::max(cols, std::min(m.right(), s.colCount() - 1));
        }
        for (const PicturePlacement &pic : s.pictures()) {
            rows = std::max(rows, std::min(pic.range.bottom(), s.rowCount() - 1));
            cols = std::max(cols, std::min(pic.range.right(), s.colCount() - 1));
        }
        for (const ChartObject &chart : s.charts()) {
            rows = std::max(rows, std::min(chart.range.bottom(), s.rowCount() - 1));
            cols = std::max(cols, std::min(chart.range.right(), s.colCount() - 1));
        }
        // With nothing to print the area is null, and spans() then yields a single empty page.
        m_area = rows >= 1 && cols >= 1 ? cellRect(1, 1, cols, rows) : QRect();
    }
    const QPageLayout layout = pageLayout();
    const QSizeF mm = layout.fullRect(QPageLayout::Millimeter).size();
    // Converts the page from millimetres to logical pixels. For example, A4 portrait with 20 mm
    // side margins gives 793.7 − 151.2 = 642.5 px of content width.
    m_pagePx = QSizeF(mm.width() * PxPerMm, mm.height() * PxPerMm);
    const QMarginsF &m = m_settings.margins;
    // The content width and height are at least 10 px, so margins wider than the paper still leave
    // a positive room for the page division.
    m_contentPx = QRectF(m.left() * PxPerMm, m.top() * PxPerMm,
                         std::max(10.0, m_pagePx.width() - (m.left() + m.right()) * PxPerMm),
                         std::max(10.0, m_pagePx.height() - (m.top() + m.bottom()) * PxPerMm));
    // This must come after m_contentPx is set, because layoutSpans divides it by the scale.
    layoutSpans();
}

QPageLayout SheetPrintLayout::pageLayout() const
{
    // Margins stay zero here because paintPage places everything itself from the sheet's own
    // margins. Orientation 1 means landscape, and any other value means portrait.
    return QPageLayout(pageSizeOf(m_settings),
                       m_settings.orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Splits rows or columns greedily. Items are added until the next one would overflow the room or
// carries a manual page break. For example, with 600 px available and rows of 20 px, thirty rows
// fit and the 31st starts a new span.
QVector<SheetPrintLayout::Span> SheetPrintLayout::spans(bool rows, double available, int titleFirst,
                                                        int titleLast) const
{
    const Sheet &s = m_workbook.sheet(m_sheet);
    QVector<Span> out;
    // The empty span {1, 0} keeps pageCount() at one, so a blank page still prints.
    if (m_area.isNull())
        return {{1, 0}};
    const int first = rows ? m_area.top() : m_area.left();
    const int last = rows ? m_area.bottom() : m_area.right();
    const bool titles = titleFirst >= 1 && titleLast >= titleFirst;
    double titleSize = 0;
    // The title size runs from the start of the first title row or column to the end of the last,
    // in unscaled sheet pixels like available.
    if (titles)
        titleSize = rows ? double(s.rowTop(titleLast) + s.rowHeight(titleLast) - s.rowTop(titleFirst))
                         : double(s.colLeft(titleLast) + s.colWidth(titleLast) - s.colLeft(titleFirst));
    int start = first;
    double used = 0;
    for (int i = first; i <= last; ++i) {
        const double size = rows ? s.rowHeight(i) : s.colWidth(i);
        // Spans starting after the titles repeat them on their page, so those spans get less room.
        const double room = available - (titles && start > titleLast ? titleSize : 0);
        // The i > start test means a break on the span's first item is ignored. An item larger
        // than the room also gets a span of its own rather than an empty one.
        const bool forced = i > start && (rows ? s.hasHorzPageBreak(i) : s.hasVertPageBreak(i));
        if (i > start && (forced || used + size > room)) {
            out.append({start, i - 1});
            start = i;
            used = 0;
        }
        used += size;
    }
    // The last span is always appended, so the result is never empty.
    out.append({start, last});
    return out;
}

void SheetPrintLayout::layoutSpans()
{
    const Sheet &s = m_workbook.sheet(m_sheet);
    // A scale of zero or less counts as 100%.
    m_scale = m_settings.scale > 0 ? m_settings.scale : 1.0;
    if (!m_area.isNull() && (m_settings.fitPagesWide > 0 || m_settings.fitPagesTall > 0)) {
        const double width = double(s.colLeft(m_area.right()) + s.colWidth(m_area.right()) - s.colLeft(m_area.left()));
        const double height = double(s.rowTop(m_area.bottom()) + s.rowHeight(m_area.bottom()) - s.rowTop(m_area.top()));
        double fit = 1.0;
        if (m_settings.fitPagesWide > 0 && width > 0)
            fit = std::min(fit, m_contentPx.width() * m_settings.fitPagesWide / width);
        if (m_settings.fitPagesTall > 0 && height > 0)
            fit = std::min(fit, m_contentPx.height() * m_settings.fitPagesTall / height);
        // Fit to pages takes the smaller of the width and height ratios and never enlarges past 1.
        // The factor 0.999 leaves slack for rounding, with a floor of 0.1. For example, 642.5 /
        // 2000 px gives 0.32125, which becomes 0.3209.
        m_scale = std::max(0.1, fit * 0.999);
    }
    // The room is given in unscaled sheet pixels: the content size divided by the scale.
    m_rowSpans = spans(true, m_contentPx.height() / m_scale, m_settings.titleRowFirst, m_settings.titleRowLast);
    m_colSpans = spans(false, m_contentPx.width() / m_scale, m_settings.titleColFirst, m_settings.titleColLast);
}

QRect SheetPrintLayout::pageCells(int page) const
{
    // A page outside 0..pageCount()-1 yields a null rect.
    if (page < 0 || page >= pageCount())
        return QRect();
    int ri, ci;
    // With page order 1 the column index varies fastest; otherwise the row index does. For
    // example, with 2 row spans × 3 column spans, page 4 is row 1, column 1 in order 1, and row 0,
    // column 2 otherwise.
    if (m_settings.pageOrder == 1) {
        ri = page / int(m_colSpans.size());
        ci = page % int(m_colSpans.size());
    } else {
        ci = page / int(m_rowSpans.size());
        ri = page % int(m_rowSpans.size());
    }
    const Span &r = m_rowSpans.at(ri);
    const Span &c = m_colSpans.at(ci);
    return cellRect(c.first, r.first, c.last, r.last);
}

QString SheetPrintLayout::expand(const QString &text, int page) const
{
    QString out = text;
    // Codes are replaced in this order. The 0-based page plus firstPageNumber gives the printed
    // number, so page 0 prints as 1 when firstPageNumber is 1.
    out.replace(QLatin1String("&P"), QString::number(m_settings.firstPageNumber + page));
    out.replace(QLatin1String("&N"), QString::number(pageCount()));
    out.replace(QLatin1String("&D"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    out.replace(QLatin1String("&T"), QTime::currentTime().toString(QStringLiteral("hh:mm")));
    // Only the file name is printed, without its directory.
    out.replace(QLatin1String("&F"), QFileInfo(m_workbook.fileName()).fileName());
    out.replace(QLatin1String("&A"), m_workbook.sheetLabel(m_sheet));
    return out;
}

void SheetPrintLayout::paintPage(QPainter &p, int page, int dpi) const
{
    const Sheet &s = m_workbook.sheet(m_sheet);
    const QRect cells = pageCells(page);
    SheetPainter painter(m_workbook);
    PaintOptions options;
    options.printing = true;
    options.gridLines = m_settings.printGridLines;
    options.gridColor = QColor(0x80, 0x80, 0x80);

    p.save();
    // Everything below is drawn in logical 96-dpi pixels. For example, at 600 dpi the factor is
    // 6.25.
    p.scale(dpi / 96.0, dpi / 96.0);

    // Header and footer in the margins.
    CellFormat hf;
    hf.fontSize = 9;
    p.setFont(painter.font(hf));
    p.setPen(Qt::black);
    const double headerTop = m_settings.headerMargin * PxPerMm;
    const double footerBottom = m_pagePx.height() - m_settings.footerMargin * PxPerMm;
    // The header band runs from the header margin down to the content top, and the footer band
    // from the content bottom to the footer margin. Each band is at least 12 px tall.
    const QRectF band(m_contentPx.left(), headerTop, m_contentPx.width(),
                      std::max(12.0, m_contentPx.top() - headerTop));
    const QRectF footBand(m_contentPx.left(), m_contentPx.bottom(), m_contentPx.width(),
                          std::max(12.0, footerBottom - m_contentPx.bottom()));
    QString a, b, c;
    splitThree(m_settings.header, a, b, c);
    // All three parts share one band and differ only in alignment.
    p.drawText(band, Qt::AlignLeft | Qt::AlignTop, expand(a, page));
    p.drawText(band, Qt::AlignHCenter | Qt::AlignTop, expand(b, page));
    p.drawText(band, Qt::AlignRight | Qt::AlignTop, expand(c, page));
    splitThree(m_settings.footer, a, b, c);
    p.drawText(footBand, Qt::AlignLeft | Qt::AlignBottom, expand(a, page));
    p.drawText(footBand, Qt::AlignHCenter | Qt::AlignBottom, expand(b, page));
    p.drawText(footBand, Qt::AlignRight | Qt::AlignBottom, expand(c, page));

    if (!cells.isNull() && !cells.isEmpty()) {
        struct Part { int first, last; };
        QVector<Part> rowParts, colParts;
        const int trf = m_settings.titleRowFirst, trl = m_settings.titleRowLast;
        const int tcf = m_settings.titleColFirst, tcl = m_settings.titleColLast;
        // Title rows and columns are prepended only on pages that start past them. On earlier
        // pages they are already among the page's own cells, and their end is clamped to the
        // sheet.
        if (trf >= 1 && trl >= trf && cells.top() > trl)
            rowParts.append({trf, std::min(trl, s.rowCount() - 1)});
        rowParts.append({cells.top(), cells.bottom()});
        if (tcf >= 1 && tcl >= tcf && cells.left() > tcl)
            colParts.append({tcf, std::min(tcl, s.colCount() - 1)});
        colParts.append({cells.left(), cells.right()});
        // Sums the unscaled sizes of all parts, titles included. The result drives the centring
        // below.
        auto extent = [&](const QVector<Part> &parts, bool rows) {
            double total = 0;
            for (const Part &part : parts)
                total += rows ? double(s.rowTop(part.last) + s.rowHeight(part.last) - s.rowTop(part.first))
                              : double(s.colLeft(part.last) + s.colWidth(part.last) - s.colLeft(part.first));
            return total;
        };
        const double width = extent(colParts, false) * m_scale;
        const double height = extent(rowParts, true) * m_scale;
        double x0 = m_contentPx.left(), y0 = m_contentPx.top();
        if (m_settings.centerHorizontally)
            x0 += std::max(0.0, (m_contentPx.width() - width) / 2);
        if (m_settings.centerVertically)
            y0 += std::max(0.0, (m_contentPx.height() - height) / 2);
        // Translating before scaling keeps the margins unscaled while the cells themselves are
        // drawn at m_scale.
        p.translate(x0, y0);
        p.scale(m_scale, m_scale);
        // The parts are laid side by side. The title pane comes first, followed directly by the
        // page's own rows or columns.
        qint64 y = 0;
        for (const Part &rp : rowParts) {
            const qint64 h = s.rowTop(rp.last) + s.rowHeight(rp.last) - s.rowTop(rp.first);
            qint64 x = 0;
            for (const Part &cp : colParts) {
                const qint64 w = s.colLeft(cp.last) + s.colWidth(cp.last) - s.colLeft(cp.first);
                const QRect pane{int(x), int(y), int(w), int(h)};
                painter.paintCells(p, m_sheet, pane, rp.first, rp.last, cp.first, cp.last,
                                   x - s.colLeft(cp.first), y - s.rowTop(rp.first), options);
                x += w;
            }
            y += h;
        }
    }
    // Restoring undoes the scale and translate, so the next page starts untransformed on the same
    // painter.
    p.restore();
}

bool renderSheet(const Workbook &workbook, int sheet, QPagedPaintDevice &device, int dpi,
                 int fromPage, int toPage, QString *error)
{
    // A negative sheet means the current one, and the call is handled as a list of one.
    return renderSheets(workbook, {sheet < 0 ? workbook.currentSheet() : sheet}, device, dpi, fromPage, toPage,
                        error);
}

bool renderSheets(const Workbook &workbook, const QList<int> &sheets, QPagedPaintDevice &device, int dpi,
                  int fromPage, int toPage, QString *error)
{
    // One painter serves the whole job. It is begun on the first page so that the device already
    // has the first sheet's layout.
    QPainter p;
    bool started = false;
    for (const int sheet : sheets) {
        const SheetPrintLayout layout(workbook, sheet);
        const int count = layout.pageCount();
        const int first = fromPage > 0 ? fromPage - 1 : 0;
        // The range is 1-based and applies to each sheet. For example, fromPage 2 and toPage 5 on
        // a 3-page sheet print indices 1 and 2. A fromPage beyond the count prints nothing from
        // that sheet.
        const int last = toPage > 0 ? std::min(toPage, count) - 1 : count - 1;
        for (int page = first; page <= last; ++page) {
            // Each sheet keeps its own paper and orientation: the layout
            // is set before the page it applies to is begun.
            device.setPageLayout(layout.pageLayout());
            if (!started) {
                if (!p.begin(&device)) {
                    if (error)
                        *error = QObject::tr("无法开始打印输出");
                    return false;
                }
                p.setRenderHint(QPainter::TextAntialiasing, true);
                started = true;
            } else {
                // Later pages open with newPage after the layout for that page has been set.
                device.newPage();
            }
            layout.paintPage(p, page, dpi);
        }
    }
    // Nothing to print still makes one (blank) page, as a single empty sheet did.
    if (!started) {
        // A begin and end with no drawing yields the single blank page, laid out as the first
        // sheet when there is one.
        if (!sheets.isEmpty())
            device.setPageLayout(SheetPrintLayout(workbook, sheets.first()).pageLayout());
        if (!p.begin(&device)) {
            if (error)
                *error = QObject::tr("无法开始打印输出");
            return false;
        }
    }
    // The result of end() is returned, so a failure to finish the output counts as a failed
    // render.
    return p.end();
}

bool exportSheetPdf(const Workbook &workbook, int sheet, const QString &path, QString *error)
{
    return exportSheetsPdf(workbook, {sheet < 0 ? workbook.currentSheet() : sheet}, path, error);
}

bool exportSheetsPdf(const Workbook &workbook, const QList<int> &sheets, const QString &path, QString *error)
{
    // An empty sheet list fails without an error text.
    if (sheets.isEmpty())
        return false;
    // The PDF is built in memory at 600 dpi and is only written once it is complete and its maps
    // are rewritten.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(600);
        writer.setCreator(QStringLiteral("Quillon"));
        writer.setTitle(workbook.sheetLabel(sheets.first()));
        // On a render failure nothing is written, so an existing file at path stays as it was.
        if (!renderSheets(workbook, sheets, writer, writer.resolution(), 0, 0, error))
            return false;
    }
    DrawnRadicals drawn(workbook, sheets);
    return text::writeFileWhole(path, fixToUnicodeMaps(buffer.data(), drawn), error);
}

void applyPrintSettings(QPrinter &printer, const PrintSettings &settings)
{
    // Full page puts the origin at the paper's corner, which is where paintPage expects it. The
    // margins here only seed the print dialog.
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(pageSizeOf(settings),
                                      settings.orientation == 1 ? QPageLayout::Landscape
                                                                : QPageLayout::Portrait,
                                      settings.margins, QPageLayout::Millimeter));
}

void readPrintSettings(const QPrinter &printer, PrintSettings &settings)
{
    const QPageLayout layout = printer.pageLayout();
    // This is the inverse of applyPrintSettings. A paper size outside the table is stored as 9.
    settings.orientation = layout.orientation() == QPageLayout::Landscape ? 1 : 0;
    settings.paperSize = paperCodeOf(layout.pageSize());
    settings.margins = layout.margins(QPageLayout::Millimeter);
}

bool printSheet(const Workbook &workbook, int sheet, QPrinter &printer, QString *error)
{
    return printSheets(workbook, {sheet < 0 ? workbook.currentSheet() : sheet}, printer, error);
}

bool printSheets(const Workbook &workbook, const QList<int> &sheets, QPrinter &printer, QString *error)
{
    // The device margins are the sheet's own: the layout is applied by the renderer.
    const int from = printer.printRange() == QPrinter::PageRange ? printer.fromPage() : 0;
    const int to = printer.printRange() == QPrinter::PageRange ? printer.toPage() : 0;
    PdfFileOutput output(printer);
    // The short-circuit matters: finish() runs only after a successful render. Otherwise the file
    // named is left untouched and the output object's destructor restores the printer's file name.
    return output.ready(error) && renderSheets(workbook, sheets, printer, printer.resolution(), from, to, error)
        && output.finish(workbook, sheets, error);
}

bool printSheetInteractive(Workbook &workbook, int sheet, bool showDialog, QWidget *parent,
                           QString *error)
{
    return printSheetsInteractive(workbook, {sheet < 0 ? workbook.currentSheet() : sheet}, showDialog, parent,
                                  error);
}

bool printSheetsInteractive(Workbook &workbook, const QList<int> &sheets, bool showDialog, QWidget *parent,
                            QString *error)
{
    if (sheets.isEmpty())
        return false;
    const int first = sheets.first();
    // Without a printer (no print queue on this machine) the sheets are
    // printed to one PDF file the user names; no file named ends the
    // command as a cancelled print dialog does.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        ui::FileDialogOptions options;
        options.caption = QStringLiteral("打印到PDF文件");
        options.fileName = workbook.sheetLabel(first) + QStringLiteral(".pdf");
        options.filter = QStringLiteral("PDF文件 (*.pdf)");
        options.defaultSuffix = QStringLiteral("pdf");
        const QString path = ui::prompter().saveFile(options);
        if (path.isEmpty())
            return false;
        return exportSheetsPdf(workbook, sheets, path, error);
    }
    QPrinter printer(QPrinter::HighResolution);
    // The printer takes the first sheet's settings. renderSheets still sets each sheet's own
    // layout page by page.
    applyPrintSettings(printer, workbook.sheet(first).printSettings());
    printer.setDocName(workbook.sheetLabel(first));
    if (showDialog) {
        QPrintDialog dialog(&printer, parent);
        // A page range is offered for one sheet; a series prints whole sheets.
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, sheets.size() == 1);
        if (sheets.size() == 1) {
            const SheetPrintLayout layout(workbook, first);
            // The max keeps the dialog's maximum at least 1, as spans() never yields fewer pages.
            dialog.setMinMax(1, std::max(1, layout.pageCount()));
        }
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    // Without the dialog, the printer keeps its defaults, and the page range is whatever it
    // already holds.
    return printSheets(workbook, sheets, printer, error);
}

bool previewSheet(Workbook &workbook, int sheet, QWidget *parent)
{
    if (sheet < 0)
        sheet = workbook.currentSheet();
    QPrinter printer(QPrinter::HighResolution);
    applyPrintSettings(printer, workbook.sheet(sheet).printSettings());
    printer.setDocName(workbook.sheetLabel(sheet));
    // Without a printer the preview's print button saves a PDF file.
    if (QPrinterInfo::availablePrinters().isEmpty())
        printer.setOutputFormat(QPrinter::PdfFormat);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印预览"));
    dialog.resize(900, 700);
    // The dialog is the connection context, so the lambda, which holds the workbook by reference,
    // lives no longer than the dialog.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&workbook, sheet](QPrinter *target) {
                         QString error;
                         if (!printSheet(workbook, sheet, *target, &error) && !error.isEmpty())
                             ui::prompter().error(error);
                     });
    return dialog.exec() == QDialog::Accepted;
}

bool pageSetupDialog(Workbook &workbook, int sheet, QWidget *parent,
                     const std::function<int(QDialog &)> &exec)
{
    if (sheet < 0)
        sheet = workbook.currentSheet();
    PageSetupDialog dialog(workbook.sheet(sheet).printSettings(), parent);
    // exec lets the dialog be run by a caller-supplied function instead of QDialog::exec().
    if ((exec ? exec(dialog) : dialog.exec()) != QDialog::Accepted)
        return false;
    const PrintSettings settings = dialog.settings();
    // The workbook is only told about real changes. An unchanged but accepted dialog still answers
    // true.
    if (!(settings == workbook.sheet(sheet).printSettings()))
        workbook.setPrintSettings(sheet, settings);
    return true;
}

PdfFileOutput::PdfFileOutput(QPrinter &printer) : m_printer(printer)
{
    // Only PDF output to a named file is redirected. Printer output leaves m_scratch empty, and
    // finish() then does nothing.
    if (printer.outputFormat() != QPrinter::PdfFormat || printer.outputFileName().isEmpty())
        return;
    m_target = printer.outputFileName();
    m_scratch = std::make_unique<text::SaveFilePath>(m_target);
    // An empty scratch path leaves the printer unchanged, and ready() then reports the scratch
    // error.
    if (!m_scratch->path().isEmpty())
        printer.setOutputFileName(m_scratch->path());
}

PdfFileOutput::~PdfFileOutput()
{
    // Puts back the name the caller set, whether or not finish() ran.
    if (m_scratch)
        m_printer.setOutputFileName(m_target);
}

bool PdfFileOutput::ready(QString *error) const
{
    // True when nothing is redirected, or when the scratch file has a path.
    if (!m_scratch || !m_scratch->path().isEmpty())
        return true;
    if (error)
        *error = m_scratch->errorString();
    return false;
}

bool PdfFileOutput::finish(const QString &drawnText, QString *error)
{
    return install(
        [&drawnText](const QByteArray &pdf) {
            // Only radicals present in drawnText are kept as radicals.
            DrawnRadicals drawn([&drawnText](const std::function<void(const QString &)> &scan) { scan(drawnText); });
            return fixToUnicodeMaps(pdf, drawn);
        },
        error);
}

bool PdfFileOutput::finish(const Workbook &workbook, const QList<int> &sheets, QString *error)
{
    return install(
        [&](const QByteArray &pdf) {
            // Radicals drawn anywhere in the given sheets' cells, headers, footers or labels are
            // kept.
            DrawnRadicals drawn(workbook, sheets);
            return fixToUnicodeMaps(pdf, drawn);
        },
        error);
}

// Qt's printer does not report a failed write: a file without the PDF
// trailer was cut short and never replaces the file named.
bool PdfFileOutput::install(const std::function<QByteArray(const QByteArray &)> &fix, QString *error)
{
    // Printer output has nothing to install.
    if (!m_scratch)
        return true;
    if (!ready(error))
        return false;
    // The target name is restored before the scratch file is read back.
    m_printer.setOutputFileName(m_target);
    QFile printed(m_scratch->path());
    QByteArray pdf;
    if (printed.open(QIODevice::ReadOnly))
        pdf = printed.readAll();
    // Trailing whitespace is ignored. A missing end marker means the output is incomplete, so the
    // file named stays as it was.
    if (!pdf.trimmed().endsWith("%%EOF")) {
        if (error)
            *error = text::writeFailureText(m_target, QStringLiteral("打印输出不完整，可能是磁盘空间不足"));
        return false;
    }
    // The rewritten PDF replaces the target whole through writeFileWhole.
    return text::writeFileWhole(m_target, fix(pdf), error);
}

} // namespace cell
