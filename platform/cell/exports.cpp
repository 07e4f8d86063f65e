// Exports of a workbook to Excel (.xlsx), plain text, CSV and HTML.

#include "cell/exports.h"

#include "cell/chart.h"
#include "cell/formula/formula.h"
#include "cell/workbook.h"
#include "cell/xlsxwriterlib.h"
#include "text/savefile.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>


#include <algorithm>
#include <optional>
#include <vector>

namespace cell {

namespace {

// Stores the message only when the caller passed an error pointer, and always returns false, so
// any export can end a failing path with "return fail(error, ...)".
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// AllSheets gives every sheet index in order; any other negative value stands for the current
// sheet. An index at or past sheetCount() gives an empty list, so the export then writes no sheet
// at all and still succeeds.
QList<int> sheetsOf(const Workbook &wb, int sheet)
{
    QList<int> list;
    if (sheet == AllSheets) {
        for (int i = 0; i < wb.sheetCount(); ++i)
            list.append(i);
    } else {
        const int s = sheet < 0 ? wb.currentSheet() : sheet;
        if (s < wb.sheetCount())
            list.append(s);
    }
    return list;
}

// Data rows and columns that hold something: 1 .. last used (within the counts).
QSize usedExtent(const Sheet &s)
{
    // Row 0 and column 0 never count, and neither does an empty cell without a formula, so a cell
    // that only carries a format does not widen the exported area.
    int lastRow = 0, lastCol = 0;
    s.forEachCell([&](int col, int row, const Cell &c) {
        if (row == 0 || col == 0 || (c.type == CellType::Empty && c.formula.isEmpty()))
            return;
        lastRow = std::max(lastRow, row);
        lastCol = std::max(lastCol, col);
    });
    // Merges count up to their bottom-right corner even when empty. Example: text at column 3, row
    // 4 and a merge from (1,1) to (5,2) give 5 columns by 4 rows.
    for (const QRect &m : s.merges()) {
        lastRow = std::max(lastRow, m.bottom());
        lastCol = std::max(lastCol, m.right());
    }
    // The extent is capped at count minus one on each axis, so a merge reaching past the sheet's
    // last column or row cannot make the export loops read outside the sheet.
    return QSize(std::min(lastCol, s.colCount() - 1), std::min(lastRow, s.rowCount() - 1));
}

QString colorCss(const Workbook &wb, int index)
{
    // The palette colour as "#rrggbb", the form the CSS in the HTML export uses.
    return QColor::fromRgb(wb.color(index)).name();
}

} // namespace

// ---------------------------------------------------------------- sheet names

QStringList xlsxSheetNames(const QStringList &labels)
{
    // Names are compared lower-cased because Excel treats sheet names without regard to case.
    // Example: labels "Data" and "data" become "Data" and "data(2)"; "Q1: Sales" becomes "Q1_
    // Sales".
    QStringList names;
    QSet<QString> used;
    for (int i = 0; i < labels.size(); ++i) {
        QString name = labels.at(i);
        static const QRegularExpression invalid(QStringLiteral("[\\[\\]:*?/\\\\]"));
        name.replace(invalid, QStringLiteral("_"));
        // Excel refuses names starting or ending with an apostrophe.
        while (name.startsWith(QLatin1Char('\'')))
            name.remove(0, 1);
        while (name.endsWith(QLatin1Char('\'')))
            name.chop(1);
        // Cut to 31 characters and then trimmed, so a label that is only spaces or apostrophes
        // falls back to "Sheet" plus its 1-based position.
        name = name.left(31).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("Sheet%1").arg(i + 1);
        QString candidate = name;
        // The suffix grows until the name is unused; the base is shortened so the result stays
        // within 31 characters. Example: a 31-character name that collides keeps its first 28
        // characters plus "(2)".
        for (int n = 2; used.contains(candidate.toLower()); ++n) {
            const QString suffix = QStringLiteral("(%1)").arg(n);
            candidate = name.left(31 - suffix.size()) + suffix;
        }
        used.insert(candidate.toLower());
        names.append(candidate);
    }
    return names;
}

// ---------------------------------------------------------------- xlsx

namespace {

uint8_t xlsxBorder(int style)
{
    // Any style that is not listed, the plain thin line among them, is written as Excel's thin
    // border.
    switch (style) {
    case LineNone:
        return LXW_BORDER_NONE;
    case LineMedium:
        return LXW_BORDER_MEDIUM;
    case LineThick:
        return LXW_BORDER_THICK;
    case LineDash:
        return LXW_BORDER_DASHED;
    case LineDot:
        return LXW_BORDER_DOTTED;
    case LineDashDot:
        return LXW_BORDER_DASH_DOT;
    case LineDashDotDot:
        return LXW_BORDER_DASH_DOT_DOT;
    case LineDoubleDash:
        return LXW_BORDER_MEDIUM_DASHED;
    case LineDoubleDot:
        return LXW_BORDER_DOUBLE;
    case LineDoubleDashDot:
        return LXW_BORDER_MEDIUM_DASH_DOT;
    case LineDoubleDashDotDot:
        return LXW_BORDER_MEDIUM_DASH_DOT_DOT;
    default:
        return LXW_BORDER_THIN;
    }
}

QString xlsxNumberFormat(const CellFormat &f)
{
    // dec is -1 when the format has no fixed count of decimals (negative or DefaultDecimals and
    // above); otherwise it is capped at 15. Example: decimals 2 makes frac ".00", and decimals 0
    // leaves frac empty.
    const int dec = (f.decimals < 0 || f.decimals >= DefaultDecimals) ? -1 : std::min(f.decimals, 15);
    const QString frac = dec > 0 ? QStringLiteral(".") + QString(dec, QLatin1Char('0')) : QString();
    QString fmt;
    switch (f.formatType) {
    case FormatFixed:
        // Without a fixed count an empty format is returned, and the number is then written with
        // the file's General format.
        fmt = dec < 0 ? QString() : QStringLiteral("0") + frac;
        break;
    case FormatThousands:
    case FormatCurrency:
        // Thousands and currency without a fixed count still show two decimals: "#,##0.00".
        fmt = QStringLiteral("#,##0") + (dec < 0 ? QStringLiteral(".00") : frac);
        break;
    case FormatPercent:
        // Example: decimals 1 gives "0.0%".
        fmt = QStringLiteral("0") + frac + QStringLiteral("%");
        break;
    case FormatScientific:
        // Example: decimals 3 gives "0.000E+00"; without a fixed count, "0.00E+00".
        fmt = QStringLiteral("0") + (dec < 0 ? QStringLiteral(".00") : frac) + QStringLiteral("E+00");
        break;
    case FormatDate:
        fmt = QStringLiteral("yyyy-mm-dd");
        break;
    case FormatTime:
        fmt = QStringLiteral("hh:mm:ss");
        break;
    case FormatText:
        fmt = QStringLiteral("@");
        break;
    default:
        fmt = dec < 0 ? QString() : QStringLiteral("0") + frac;
        break;
    }
    // A hidden zero uses Excel's three sections (positive;negative;zero) with an empty zero
    // section. Example: "0.00" becomes "0.00;-0.00;"; an empty base becomes "General;-General;".
    // Text formats are left alone.
    if (f.hideZero && f.formatType != FormatText) {
        const QString base = fmt.isEmpty() ? QStringLiteral("General") : fmt;
        fmt = base + QStringLiteral(";-") + base + QStringLiteral(";");
    }
    return fmt;
}

// Functions written as formulas; the others are written as their values.
const QSet<QString> &excelFunctions()
{
    // Built once on the first call: only the listed Excel functions that the formula engine also
    // knows, both upper-cased, so a formula is kept only when both programs compute it.
    static const QSet<QString> names = [] {
        const QStringList excel = {
            QStringLiteral("ABS"), QStringLiteral("AND"), QStringLiteral("AVERAGE"), QStringLiteral("CEILING"),
            QStringLiteral("CHAR"), QStringLiteral("CHOOSE"), QStringLiteral("CONCATENATE"), QStringLiteral("COUNT"),
            QStringLiteral("COUNTA"), QStringLiteral("COUNTIF"), QStringLiteral("DATE"), QStringLiteral("DAY"),
            QStringLiteral("EXP"), QStringLiteral("FIND"), QStringLiteral("FLOOR"), QStringLiteral("IF"),
            QStringLiteral("INT"), QStringLiteral("ISBLANK"), QStringLiteral("ISNUMBER"), QStringLiteral("ISTEXT"),
            QStringLiteral("LEFT"), QStringLiteral("LEN"), QStringLiteral("LN"), QStringLiteral("LOG"),
            QStringLiteral("LOG10"), QStringLiteral("LOWER"), QStringLiteral("MAX"), QStringLiteral("MID"),
            QStringLiteral("MIN"), QStringLiteral("MOD"), QStringLiteral("MONTH"), QStringLiteral("NOT"),
            QStringLiteral("OR"), QStringLiteral("PI"), QStringLiteral("POWER"), QStringLiteral("PRODUCT"),
            QStringLiteral("RIGHT"), QStringLiteral("ROUND"), QStringLiteral("ROUNDDOWN"), QStringLiteral("ROUNDUP"),
            QStringLiteral("SIGN"), QStringLiteral("SQRT"), QStringLiteral("SUBSTITUTE"), QStringLiteral("SUM"),
            QStringLiteral("SUMIF"), QStringLiteral("SUMPRODUCT"), QStringLiteral("TEXT"), QStringLiteral("TRIM"),
            QStringLiteral("TRUNC"), QStringLiteral("UPPER"), QStringLiteral("VALUE"), QStringLiteral("YEAR"),
        };
        QSet<QString> ours;
        for (const QString &n : formula::builtinFunctionNames())
            ours.insert(n.toUpper());
        QSet<QString> both;
        for (const QString &n : excel)
            if (ours.contains(n))
                both.insert(n);
        return both;
    }();
    return names;
}

bool isNameChar(QChar c)
{
    // "$" and "." count as name characters, so "$A$1" and dotted names are read as one token.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('.');
}

// A formula as Excel writes it: sheet labels before "!" become the sheet
// names of the file (quoted).  Nothing when Excel would not compute the
// same: an unknown sheet, a function Excel lacks, a defined name.
std::optional<QString> excelFormula(const QString &formulaText, const QHash<QString, QString> &sheetNames)
{
    // A formula that still holds a #REF anywhere is written as its value instead.
    if (formulaText.contains(QLatin1String("#REF")))
        return std::nullopt;
    // Two texts are built side by side: out becomes the formula for the file, while code keeps
    // only the parts whose names are checked later, with string literals and sheet prefixes
    // replaced by one space each.
    QString out;   // the formula for the file
    QString code;  // what stands outside string literals and sheet names
    const qsizetype n = formulaText.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = formulaText.at(i);
        // A string literal is copied as it stands; an unclosed quote runs to the end of the
        // formula. It enters code as one space, so its words are never taken for names.
        if (c == QLatin1Char('"')) {
            const qsizetype end = formulaText.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += formulaText.mid(i, stop - i);
            code += QLatin1Char(' ');
            i = stop;
            continue;
        }
        QString label;
        qsizetype next = i;
        // A quoted label ends at a single apostrophe, and a doubled one stands for an apostrophe.
        // Example: 'Bob''s'!A1 gives the label Bob's, with next on the "!".
        if (c == QLatin1Char('\'')) {
            for (next = i + 1; next < n; ++next) {
                if (formulaText.at(next) == QLatin1Char('\'')) {
                    if (next + 1 < n && formulaText.at(next + 1) == QLatin1Char('\'')) {
                        label += QLatin1Char('\'');
                        ++next;
                        continue;
                    }
                    ++next;
                    break;
                }
                label += formulaText.at(next);
            }
        } else if (isNameChar(c)) {
            // An unquoted run of name characters, such as Sales in Sales!B2 or A1 in A1+1.
            while (next < n && isNameChar(formulaText.at(next)))
                ++next;
            label = formulaText.mid(i, next - i);
        } else {
            // Operators, digits that start no name, spaces and brackets pass into both texts
            // unchanged.
            out += c;
            code += c;
            ++i;
            continue;
        }
        // A token directly followed by "!" is a sheet reference. It has to be a known label; the
        // file's name is written quoted with its apostrophes doubled. Example: Sales!B2 becomes
        // 'Sales'!B2.
        if (next < n && formulaText.at(next) == QLatin1Char('!')) {
            const auto it = sheetNames.constFind(label);
            if (it == sheetNames.constEnd())
                return std::nullopt;
            out += QLatin1Char('\'') + QString(it.value()).replace(QLatin1Char('\''), QStringLiteral("''"))
                   + QStringLiteral("'!");
            code += QLatin1Char(' ');
            i = next + 1;
            continue;
        }
        // Not a sheet reference: the token is copied to both texts and checked below.
        out += formulaText.mid(i, next - i);
        code += formulaText.mid(i, next - i);
        i = next;
    }
    // Each name followed by "(" must be one of excelFunctions(). Example: ROUND( passes; any call
    // outside that set drops the whole formula.
    static const QRegularExpression call(QStringLiteral("([A-Za-z_][A-Za-z0-9_.]*)\\s*\\("));
    auto it = call.globalMatch(code);
    while (it.hasNext())
        if (!excelFunctions().contains(it.next().captured(1).toUpper()))
            return std::nullopt;
    // Bare names (defined names) are not carried over.
    static const QRegularExpression ident(QStringLiteral("(?<![A-Za-z0-9_$.])([A-Za-z_][A-Za-z0-9_.]*)(?![A-Za-z0-9_(])"));
    // What remains after the call check must be a cell reference of one to three letters and
    // digits, or TRUE or FALSE. Example: AB12 passes and Rate fails. A letter run right after "$"
    // or "." matches no identifier, so $A$1 adds none.
    static const QRegularExpression ref(QStringLiteral("^[A-Za-z]{1,3}[0-9]+$"));
    auto ids = ident.globalMatch(code);
    while (ids.hasNext()) {
        const QString id = ids.next().captured(1);
        if (!ref.match(id).hasMatch() && id.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) != 0
            && id.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
    }
    // Only a formula that passed every check comes back, with "=" in front.
    return QLatin1Char('=') + out;
}

// "left|centre|right" as Excel's &L &C &R sections.  The page fields
// (&P page, &N pages, &D date, &T time, &F file, &A sheet) are Excel's own
// codes and stay; any other "&" is doubled to print as itself.
QByteArray xlsxHeaderFooter(const QString &text)
{
    // The text is split into left, centre and right parts; an empty part writes no section code.
    const std::array<QString, 3> parts = headerFooterParts(text);
    static const char *codes[] = {"&L", "&C", "&R"};
    QString out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (part.isEmpty())
            continue;
        out += QLatin1String(codes[i]);
        for (qsizetype k = 0; k < part.size(); ++k) {
            out += part.at(k);
            // An "&" not followed by one of P, N, D, T, F or A is doubled. Example: "A & B"
            // becomes "A && B", while "&P" stays a page number.
            if (part.at(k) == QLatin1Char('&')
                && !(k + 1 < part.size() && QStringLiteral("PNDTFA").contains(part.at(k + 1))))
                out += QLatin1Char('&');
        }
    }
    // The section codes count toward the 255 characters kept.
    return out.left(255).toUtf8();
}

// The file's default font is the one the sheet is drawn with (the
// workbook's first font as resolved here): spreadsheet programs measure
// column widths in its digits, so the columns come out as wide as ours.
void setDefaultFont(lxw_workbook *book, const Workbook &wb)
{
    QString family = wb.fontName(0);
    // With a GUI application the stored name is resolved through QFontInfo to the family actually
    // installed, the one the sheet is drawn with. Without one, the workbook's name is written as
    // it stands.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont font;
        font.setFamilies(fontFamilies(family));
        font.setPointSizeF(10.0);
        family = QFontInfo(font).family();
    }
    const QByteArray name = family.toUtf8();
    // The first format in libxlsxwriter's list is the workbook's default format, so changing it
    // changes every cell written without a format of its own.
    lxw_format *normal = STAILQ_FIRST(book->formats);
    xlsxWriter().format_set_font_name(normal, name.constData());
    // 10 points matches the size formatOf uses for formats without a size of their own.
    xlsxWriter().format_set_font_size(normal, 10.0);
    xlsxWriter().format_set_font_scheme(normal, "");
}

lxw_color_t xlsxColor(const Workbook &wb, int index)
{
    // The palette value is masked to its low 24 bits, leaving plain RGB without the alpha byte.
    return lxw_color_t(wb.color(index) & 0xFFFFFF);
}

void setXlsxFontAndFill(lxw_format *x, const Workbook &wb, const CellFormat &f)
{
    // A font size of zero or less falls back to 10 points, and a negative colour index means no
    // colour is set.
    const QByteArray font = wb.fontName(f.fontIndex).toUtf8();
    xlsxWriter().format_set_font_name(x, font.constData());
    xlsxWriter().format_set_font_size(x, f.fontSize > 0 ? f.fontSize : 10.0);
    if (f.fontStyle & StyleBold)
        xlsxWriter().format_set_bold(x);
    if (f.fontStyle & StyleItalic)
        xlsxWriter().format_set_italic(x);
    if (f.fontStyle & StyleUnderline)
        xlsxWriter().format_set_underline(x, LXW_UNDERLINE_SINGLE);
    if (f.fontStyle & StyleStrikeOut)
        xlsxWriter().format_set_font_strikeout(x);
    if (f.textColor >= 0)
        xlsxWriter().format_set_font_color(x, xlsxColor(wb, f.textColor));
    if (f.backColor >= 0) {
        // The solid pattern is what makes libxlsxwriter show the background colour as a cell fill.
        xlsxWriter().format_set_pattern(x, LXW_PATTERN_SOLID);
        xlsxWriter().format_set_bg_color(x, xlsxColor(wb, f.backColor));
    }
}

void setXlsxAlignment(lxw_format *x, const CellFormat &f)
{
    // Only one horizontal and one vertical alignment can be set: when several bits are present,
    // left wins over centre and centre over right, and top over middle over bottom.
    if (f.align & AlignLeft)
        xlsxWriter().format_set_align(x, LXW_ALIGN_LEFT);
    else if (f.align & AlignHCenter)
        xlsxWriter().format_set_align(x, LXW_ALIGN_CENTER);
    else if (f.align & AlignRight)
        xlsxWriter().format_set_align(x, LXW_ALIGN_RIGHT);
    if (f.align & AlignTop)
        xlsxWriter().format_set_align(x, LXW_ALIGN_VERTICAL_TOP);
    else if (f.align & AlignVCenter)
        xlsxWriter().format_set_align(x, LXW_ALIGN_VERTICAL_CENTER);
    else if (f.align & AlignBottom)
        xlsxWriter().format_set_align(x, LXW_ALIGN_VERTICAL_BOTTOM);
    if (f.textLayout == LayoutWrap)
        xlsxWriter().format_set_text_wrap(x);
}

void setXlsxBorders(lxw_format *x, const Workbook &wb, const CellFormat &f)
{
    const auto &b = f.borders;
    // A side with LineNone writes nothing. A colour is set only for an index of 0 or more;
    // otherwise the border keeps libxlsxwriter's default colour.
    auto side = [&](int i, void (*setStyle)(lxw_format *, uint8_t), void (*setColor)(lxw_format *, lxw_color_t)) {
        if (b[size_t(i)].style == LineNone)
            return;
        setStyle(x, xlsxBorder(b[size_t(i)].style));
        if (b[size_t(i)].color >= 0)
            setColor(x, xlsxColor(wb, b[size_t(i)].color));
    };
    side(BorderLeft, xlsxWriter().format_set_left, xlsxWriter().format_set_left_color);
    side(BorderTop, xlsxWriter().format_set_top, xlsxWriter().format_set_top_color);
    side(BorderRight, xlsxWriter().format_set_right, xlsxWriter().format_set_right_color);
    side(BorderBottom, xlsxWriter().format_set_bottom, xlsxWriter().format_set_bottom_color);
    // Excel holds one diagonal style: with both diagonals set, the up line's style is used for
    // both.
    const bool up = b[BorderDiagonalUp].style != LineNone, down = b[BorderDiagonalDown].style != LineNone;
    if (up || down) {
        xlsxWriter().format_set_diag_type(x, up && down ? LXW_DIAGONAL_BORDER_UP_DOWN
                                           : (up ? LXW_DIAGONAL_BORDER_UP : LXW_DIAGONAL_BORDER_DOWN));
        xlsxWriter().format_set_diag_border(x, xlsxBorder(up ? b[BorderDiagonalUp].style : b[BorderDiagonalDown].style));
    }
}

// A sheet's page setup: frozen panes, grid lines, paper, margins, scale,
// titles, print area, header and footer.
void writePageSetup(lxw_worksheet *ws, const Sheet &s)
{
    // A pane is frozen when either axis has a range. libxlsxwriter splits before the given 0-based
    // row and column, so the sheet's last frozen 1-based row N freezes rows 1 to N. Example: rows
    // 1 to 2 frozen with no columns gives freeze(2, 0), since a last index below 1 passes 0.
    if (s.frozenRowLast() >= s.frozenRowFirst() || s.frozenColLast() >= s.frozenColFirst())
        xlsxWriter().worksheet_freeze_panes(ws, lxw_row_t(std::max(0, s.frozenRowLast())),
                               lxw_col_t(std::max(0, s.frozenColLast())));
    // The screen and print grid-line flags are combined into the one mask libxlsxwriter takes.
    xlsxWriter().worksheet_gridlines(ws, (s.gridLinesVisible() ? LXW_SHOW_SCREEN_GRIDLINES : 0)
                                | (s.printSettings().printGridLines ? LXW_SHOW_PRINT_GRIDLINES : 0));
    const PrintSettings &p = s.printSettings();
    if (p.orientation == 1)
        xlsxWriter().worksheet_set_landscape(ws);
    // Margins are divided by 25.4, turning millimetres into the inches libxlsxwriter expects.
    xlsxWriter().worksheet_set_margins(ws, p.margins.left() / 25.4, p.margins.right() / 25.4, p.margins.top() / 25.4,
                          p.margins.bottom() / 25.4);
    // A scale factor becomes a percentage clamped to 10 to 400. Example: 0.85 gives 85. A scale of
    // 1.0 or of zero and below leaves the default.
    if (p.scale > 0 && p.scale != 1.0)
        xlsxWriter().worksheet_set_print_scale(ws, uint16_t(std::clamp(p.scale * 100, 10.0, 400.0)));
    // Either count may be 0, which libxlsxwriter reads as no limit on that axis.
    if (p.fitPagesWide > 0 || p.fitPagesTall > 0)
        xlsxWriter().worksheet_fit_to_pages(ws, uint16_t(p.fitPagesWide), uint16_t(p.fitPagesTall));
    // The workbook's paper codes are Excel's (9 A4, 8 A3, ...).
    if (p.paperSize > 0 && p.paperSize <= 255)
        xlsxWriter().worksheet_set_paper(ws, uint8_t(p.paperSize));
    if (p.centerHorizontally)
        xlsxWriter().worksheet_center_horizontally(ws);
    if (p.centerVertically)
        xlsxWriter().worksheet_center_vertically(ws);
    if (p.printRowColLabels)
        xlsxWriter().worksheet_print_row_col_headers(ws);
    // Title rows and columns are 1-based and become 0-based; they are written only when first is
    // at least 1 and last is not before first.
    if (p.titleRowFirst >= 1 && p.titleRowLast >= p.titleRowFirst)
        xlsxWriter().worksheet_repeat_rows(ws, lxw_row_t(p.titleRowFirst - 1), lxw_row_t(p.titleRowLast - 1));
    if (p.titleColFirst >= 1 && p.titleColLast >= p.titleColFirst)
        xlsxWriter().worksheet_repeat_columns(ws, lxw_col_t(p.titleColFirst - 1), lxw_col_t(p.titleColLast - 1));
    // The print area is written only when set and starting at row and column 1 or later, each edge
    // moved down by one.
    if (!p.printArea.isNull() && p.printArea.left() >= 1 && p.printArea.top() >= 1)
        xlsxWriter().worksheet_print_area(ws, lxw_row_t(p.printArea.top() - 1), lxw_col_t(p.printArea.left() - 1),
                             lxw_row_t(p.printArea.bottom() - 1), lxw_col_t(p.printArea.right() - 1));
    // The header and footer margins are also millimetres turned into inches; each applies only
    // when its text is not empty.
    lxw_header_footer_options headerMargin{p.headerMargin / 25.4, nullptr, nullptr, nullptr};
    lxw_header_footer_options footerMargin{p.footerMargin / 25.4, nullptr, nullptr, nullptr};
    const QByteArray header = xlsxHeaderFooter(p.header), footer = xlsxHeaderFooter(p.footer);
    if (!header.isEmpty())
        xlsxWriter().worksheet_set_header_opt(ws, header.constData(), &headerMargin);
    if (!footer.isEmpty())
        xlsxWriter().worksheet_set_footer_opt(ws, footer.constData(), &footerMargin);
}

// A break before row (column) i of the sheet is Excel's break after its
// row (column) i - 1; the lists end with 0.
std::vector<int> xlsxBreaks(const QSet<int> &set, int count)
{
    // Example: breaks {1, 5, 12} with count 10. 1 is dropped as a break before the first row, 12
    // as past the end, and 5 becomes 4. After sorting, the list is [4, 0].
    std::vector<int> out;
    for (int i : set)
        if (i > 1 && i < count)
            out.push_back(i - 1);
    std::sort(out.begin(), out.end());
    // At most 1023 breaks are kept, then 0 is added as the terminator that libxlsxwriter's list
    // functions look for.
    out.resize(std::min<size_t>(out.size(), 1023));
    out.push_back(0);
    return out;
}

void writePageBreaks(lxw_worksheet *ws, const Sheet &s)
{
    const std::vector<int> rowBreaks = xlsxBreaks(s.horzPageBreaks(), s.rowCount());
    // A size above one means at least one break besides the terminator.
    if (rowBreaks.size() > 1) {
        std::vector<lxw_row_t> list(rowBreaks.begin(), rowBreaks.end());
        xlsxWriter().worksheet_set_h_pagebreaks(ws, list.data());
    }
    const std::vector<int> colBreaks = xlsxBreaks(s.vertPageBreaks(), s.colCount());
    if (colBreaks.size() > 1) {
        // libxlsxwriter takes the vertical breaks as 16-bit column numbers.
        std::vector<uint16_t> list(colBreaks.begin(), colBreaks.end());
        xlsxWriter().worksheet_set_v_pagebreaks(ws, list.data());
    }
}

// Every column's width, default ones included (a spreadsheet program's
// default width differs from ours), runs of equal widths as one range; the
// rows whose height is not the default.
void writeColumnsAndRows(lxw_worksheet *ws, const Sheet &s)
{
    // Adjacent columns of equal width are written as one range, moved to 0-based. Example: with
    // colCount 5, widths 64, 64, 64 and 100 px give columns 0 to 2 at 8.43 and column 3 at about
    // 13.57.
    for (int col = 1; col < s.colCount();) {
        const int px = s.colWidth(col);
        int last = col;
        while (last + 1 < s.colCount() && s.colWidth(last + 1) == px)
            ++last;
        lxw_row_col_options hidden{};
        hidden.hidden = px == 0;
        // Width (px - 5) / 7, floored at 0. A hidden column gets the hidden flag and a width of
        // 8.43, the same value a 64 px column gets.
        xlsxWriter().worksheet_set_column_opt(ws, lxw_col_t(col - 1), lxw_col_t(last - 1),
                                 px == 0 ? 8.43 : std::max(0.0, (px - 5) / 7.0), nullptr, &hidden);
        col = last + 1;
    }
    for (int row = 1; row < s.rowCount(); ++row) {
        const int px = s.rowHeight(row);
        // Only heights that differ from Sheet::DefaultRowHeight are written, since the others keep
        // the file's default.
        if (px == Sheet::DefaultRowHeight)
            continue;
        lxw_row_col_options hidden{};
        hidden.hidden = px == 0;
        // Heights are multiplied by 0.75, e.g. 20 px becomes 15 points; a hidden row is written as
        // 15 points with the hidden flag.
        xlsxWriter().worksheet_set_row_opt(ws, lxw_row_t(row - 1), px == 0 ? 15 : px * 0.75, nullptr, &hidden);
    }
}

// Writes a workbook through libxlsxwriter in steps: sheet by sheet its
// layout, merges, cells, page setup and charts.  Cell formats become file
// formats as the cells first use them.
class XlsxWriter
{
public:
    XlsxWriter(const Workbook &wb, lxw_workbook *book)
        : m_wb(wb)
        , m_book(book)
    {
        // Names are made once for all sheets, so every sheet and every formula uses the same
        // unique name. m_sheetNames maps each label to its file name for excelFormula.
        QStringList labels;
        for (int i = 0; i < wb.sheetCount(); ++i)
            labels.append(wb.sheetLabel(i));
        m_names = xlsxSheetNames(labels);
        for (int i = 0; i < labels.size(); ++i)
            m_sheetNames.insert(labels.at(i), m_names.at(i));
    }

    // Adds sheet si; nothing when libxlsxwriter refuses it.
    lxw_worksheet *writeSheet(int si)
    {
        const Sheet &s = m_wb.sheet(si);
        const QByteArray name = m_names.at(si).toUtf8();
        lxw_worksheet *ws = xlsxWriter().workbook_add_worksheet(m_book, name.constData());
        if (!ws)
            return nullptr;
        // Layout and merges are written before the cells: libxlsxwriter's merge_range writes an
        // empty string into the merge's first cell, and the cell written afterwards replaces it
        // with its real value.
        writeColumnsAndRows(ws, s);
        writeMerges(ws, s);
        s.forEachCell([&](int col, int row, const Cell &c) {
            // Row 0 and column 0 hold no cell data and are skipped; the others move to 0-based
            // positions.
            if (row > 0 && col > 0)
                writeCell(ws, lxw_row_t(row - 1), lxw_col_t(col - 1), c);
        });
        writePageSetup(ws, s);
        writePageBreaks(ws, s);
        return ws;
    }

    // Charts as native charts reading the same cells.
    void writeCharts(lxw_worksheet *ws, int si)
    {
        const Sheet &s = m_wb.sheet(si);
        for (const ChartObject &c : s.charts()) {
            // A chart whose data gives no series is left out of the file.
            const ChartData d = chartData(m_wb, si, c);
            if (d.series.isEmpty())
                continue;
            // Pie and line charts keep their kind; every other kind is written as a column chart.
            const uint8_t type = c.kind == ChartKind::Pie    ? LXW_CHART_PIE
                                 : c.kind == ChartKind::Line ? LXW_CHART_LINE
                                                             : LXW_CHART_COLUMN;
            lxw_chart *chart = xlsxWriter().workbook_add_chart(m_book, type);
            if (!chart)
                continue;
            writeSeries(chart, si, d);
            const QByteArray title = c.title.toUtf8();
            if (!title.isEmpty())
                xlsxWriter().chart_title_set_name(chart, title.constData());
            if (c.kind == ChartKind::Pie && d.series.size() > 1)
                xlsxWriter().chart_legend_set_position(chart, LXW_CHART_LEGEND_RIGHT);
            const QRect r = c.range;
            // The chart covers the cells of its range. Its size is the sum of their widths and
            // heights in pixels, as a scale of libxlsxwriter's default chart size of 480 by 288
            // px.
            qint64 w = 0, h = 0;
            for (int col = r.left(); col <= r.right(); ++col)
                w += s.colWidth(col);
            for (int row = r.top(); row <= r.bottom(); ++row)
                h += s.rowHeight(row);
            lxw_chart_options placement{};
            // Example: two columns of 120 px give 240, so x_scale is 0.5. The scale never goes
            // below 0.1.
            placement.x_scale = std::max(0.1, double(w) / 480.0);
            placement.y_scale = std::max(0.1, double(h) / 288.0);
            // The anchor is the range's top-left cell, moved to 0-based and floored at 0.
            xlsxWriter().worksheet_insert_chart_opt(ws, lxw_row_t(std::max(0, r.top() - 1)), lxw_col_t(std::max(0, r.left() - 1)),
                                       chart, &placement);
        }
    }

    QString sheetName(int si) const { return m_names.at(si); }

private:
    void writeMerges(lxw_worksheet *ws, const Sheet &s)
    {
        for (const QRect &m : s.merges()) {
            // Merges that start in row 0 or column 0 are skipped.
            if (m.left() < 1 || m.top() < 1)
                continue;
            const Cell *c = s.cellAt(m.left(), m.top());
            // The whole merged range takes the format of its top-left cell; an absent cell uses
            // format 0, the file default.
            xlsxWriter().worksheet_merge_range(ws, lxw_row_t(m.top() - 1), lxw_col_t(m.left() - 1), lxw_row_t(m.bottom() - 1),
                                  lxw_col_t(m.right() - 1), "", formatOf(c ? c->format : 0));
        }
    }

    // A cell with its note: a formula Excel computes alike with its value,
    // else the value itself.
    void writeCell(lxw_worksheet *ws, lxw_row_t r, lxw_col_t k, const Cell &c)
    {
        lxw_format *fmt = formatOf(c.format);
        // The note is written first, whichever way the cell's value is written.
        if (!c.note.isEmpty()) {
            const QByteArray n = c.note.toUtf8();
            xlsxWriter().worksheet_write_comment(ws, r, k, n.constData());
        }
        // With a formula Excel computes alike, the cached result is stored with it: "#VALUE!" for
        // an error, the text for a text result and the number otherwise.
        const std::optional<QString> excel = c.formula.isEmpty() ? std::nullopt : excelFormula(c.formula, m_sheetNames);
        if (excel) {
            const QByteArray f = excel->toUtf8();
            if (c.error) {
                xlsxWriter().worksheet_write_formula_str(ws, r, k, f.constData(), fmt, "#VALUE!");
            } else if (c.type == CellType::Text) {
                const QByteArray v = c.text.toUtf8();
                xlsxWriter().worksheet_write_formula_str(ws, r, k, f.constData(), fmt, v.constData());
            } else {
                xlsxWriter().worksheet_write_formula_num(ws, r, k, f.constData(), fmt, c.number);
            }
            return;
        }
        // Without a formula Excel accepts, an error cell becomes the formula "=#VALUE!", and
        // numbers and texts are written as values.
        if (c.error) {
            // An error value of Excel's own.
            xlsxWriter().worksheet_write_formula_str(ws, r, k, "=#VALUE!", fmt, "#VALUE!");
        } else if (c.type == CellType::Number) {
            xlsxWriter().worksheet_write_number(ws, r, k, c.number, fmt);
        } else if (c.type == CellType::Text) {
            const QByteArray v = c.text.toUtf8();
            xlsxWriter().worksheet_write_string(ws, r, k, v.constData(), fmt);
        } else if (fmt) {
            // An empty cell is written only when it has a format other than the default, so its
            // formatting survives.
            xlsxWriter().worksheet_write_blank(ws, r, k, fmt);
        }
    }

    // Series reference their cells by sheet name and position: libxlsxwriter
    // quotes the name in the chart's formulas itself, and finds the sheet by
    // it to store the values read (a formula text naming a sheet with an
    // apostrophe, doubled as Excel wants it, names no sheet it knows).
    void writeSeries(lxw_chart *chart, int si, const ChartData &d)
    {
        const QByteArray sheet = m_names.at(si).toUtf8();
        // References are 1-based, and first() moves them to 0-based, floored at 0.
        const auto first = [](int n) { return std::max(0, n - 1); };
        for (const ChartSeries &series : d.series) {
            lxw_chart_series *x = xlsxWriter().chart_add_series(chart, nullptr, nullptr);
            if (!x)
                continue;
            // Categories are set only when the chart data has a category range.
            if (!d.categoriesRef.isNull()) {
                const QRect &r = d.categoriesRef;
                xlsxWriter().chart_series_set_categories(x, sheet.constData(), lxw_row_t(first(r.top())),
                                                         lxw_col_t(first(r.left())), lxw_row_t(first(r.bottom())),
                                                         lxw_col_t(first(r.right())));
            }
            const QRect &v = series.valuesRef;
            xlsxWriter().chart_series_set_values(x, sheet.constData(), lxw_row_t(first(v.top())), lxw_col_t(first(v.left())),
                                                 lxw_row_t(first(v.bottom())), lxw_col_t(first(v.right())));
            // Without a name cell the series gets its name as literal text; otherwise the name is
            // read from the top-left cell of nameRef.
            if (series.nameRef.isNull()) {
                const QByteArray name = series.name.toUtf8();
                xlsxWriter().chart_series_set_name(x, name.constData());
            } else {
                xlsxWriter().chart_series_set_name_range(x, sheet.constData(), lxw_row_t(first(series.nameRef.top())),
                                                         lxw_col_t(first(series.nameRef.left())));
            }
        }
    }

    // The file's format of a cell format, made the first time it is asked
    // for; the default format is the file's default (nothing).
    lxw_format *formatOf(FormatId id)
    {
        // Format id 0 gives nullptr, which libxlsxwriter treats as the default format.
        if (id == 0)
            return nullptr;
        // Each id is turned into a file format only once, the first time a cell or merge asks for
        // it; later calls reuse the cached format.
        auto it = m_formats.constFind(id);
        if (it != m_formats.constEnd())
            return it.value();
        const CellFormat &f = m_wb.formats().at(id);
        lxw_format *x = xlsxWriter().workbook_add_format(m_book);
        setXlsxFontAndFill(x, m_wb, f);
        setXlsxAlignment(x, f);
        const QByteArray num = xlsxNumberFormat(f).toUtf8();
        if (!num.isEmpty())
            xlsxWriter().format_set_num_format(x, num.constData());
        setXlsxBorders(x, m_wb, f);
        // Excel locks cells by default, so every format except ProtectionReadOnly is unlocked,
        // leaving only read-only cells locked when the sheet is protected.
        if (f.protection != ProtectionReadOnly)
            xlsxWriter().format_set_unlocked(x);
        m_formats.insert(id, x);
        return x;
    }

    const Workbook &m_wb;
    lxw_workbook *m_book;
    // Indexed by sheet, in the order of Workbook's sheets.
    QStringList m_names;                    // the file's sheet names
    QHash<QString, QString> m_sheetNames;   // by sheet label
    // The formats made so far; libxlsxwriter's workbook owns them.
    QHash<FormatId, lxw_format *> m_formats;
};

} // namespace

bool exportXlsx(const Workbook &wb, const QString &path, QString *error, const QSet<int> &hiddenSheets)
{
    if (!xlsxWriterAvailable(error))
        return false;
    // Values are brought up to date first, as the file stores each formula's cached result.
    wb.calculateIfNeeded();
    // libxlsxwriter writes the file itself: into a temporary file of the
    // target's folder, installed over the target when complete; its own
    // scratch files go to a temporary folder.
    text::SaveFilePath target(path);
    // libxlsxwriter writes the file at target.path(); install() later moves it over path when it
    // is complete.
    if (target.path().isEmpty())
        return fail(error, target.errorString());
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return fail(error, QStringLiteral("无法创建临时目录"));
    const QByteArray tmpName = QFile::encodeName(target.path());
    lxw_workbook_options options{};
    // With constant_memory off, libxlsxwriter keeps the whole sheet in memory, so cells can be
    // written in any order forEachCell gives them.
    options.constant_memory = LXW_FALSE;
    QByteArray tmpdir = QFile::encodeName(tmp.path());
    // options.tmpdir points into the tmpdir buffer, which stays alive until the function returns,
    // after workbook_close.
    options.tmpdir = tmpdir.data();
    lxw_workbook *book = xlsxWriter().workbook_new_opt(tmpName.constData(), &options);
    if (!book)
        return fail(error, QStringLiteral("无法创建Excel文件"));
    // The default font is set before any format is made.
    setDefaultFont(book, wb);

    XlsxWriter writer(wb, book);
    QList<lxw_worksheet *> sheets;
    int activeSheet = -1;
    for (int si = 0; si < wb.sheetCount(); ++si) {
        lxw_worksheet *ws = writer.writeSheet(si);
        if (!ws) {
            // The book is closed even when a sheet fails, so libxlsxwriter releases its memory;
            // the error names the file's name for that sheet.
            xlsxWriter().workbook_close(book);
            return fail(error, QStringLiteral("无法写入工作表 \"%1\"").arg(writer.sheetName(si)));
        }
        // Hidden sheets are never chosen to be shown. The first visible sheet is taken, and it is
        // replaced by the current sheet when that one is visible. Example: with the current sheet
        // 2 hidden, sheet 0 is shown first.
        if (hiddenSheets.contains(si))
            xlsxWriter().worksheet_hide(ws);
        else if (activeSheet < 0 || si == wb.currentSheet())
            activeSheet = si;
        sheets.append(ws);
        writer.writeCharts(ws, si);
    }
    // The sheet shown first is a visible one: the current sheet, else the first.
    if (activeSheet >= 0) {
        // With every sheet hidden, no sheet is activated and libxlsxwriter's default choice
        // applies.
        xlsxWriter().worksheet_activate(sheets.at(activeSheet));
        xlsxWriter().worksheet_set_first_sheet(sheets.at(activeSheet));
    }
    // The file is written only at this close, so write errors appear here, with libxlsxwriter's
    // message added.
    const lxw_error rc = xlsxWriter().workbook_close(book);
    if (rc != LXW_NO_ERROR)
        return fail(error, QStringLiteral("Excel文件写入失败: %1").arg(QString::fromUtf8(xlsxWriter().lxw_strerror(rc))));
    // Saved with only the folder's sync failed: true, with the warning.
    if (target.install() || target.installed()) {
        // The result counts as saved when install() succeeded, or when the file is in place
        // although something after the move failed; error then gets target's message as a warning,
        // which may be empty.
        if (error)
            *error = target.errorString();
        return true;
    }
    return fail(error, target.errorString());
}

// ---------------------------------------------------------------- text, CSV, HTML

bool exportText(const Workbook &wb, const QString &path, int sheet, QString *error)
{
    // Sheets are separated by one empty line. Each row lists every column up to the used extent,
    // with fields joined by single spaces and lines ending in CRLF.
    wb.calculateIfNeeded();
    QString out;
    const QList<int> list = sheetsOf(wb, sheet);
    for (int n = 0; n < list.size(); ++n) {
        const int si = list.at(n);
        const QSize used = usedExtent(wb.sheet(si));
        if (n > 0)
            out += QStringLiteral("\r\n");
        for (int row = 1; row <= used.height(); ++row) {
            QStringList fields;
            for (int col = 1; col <= used.width(); ++col)
                fields.append(wb.cellText(col, row, si));
            out += fields.join(QLatin1Char(' ')) + QStringLiteral("\r\n");
        }
    }
    return text::writeFileWhole(path, out.toUtf8(), error);
}

bool exportCsv(const Workbook &wb, const QString &path, int sheet, QString *error)
{
    // CSV covers a single sheet. A negative index means the current sheet, and an index at or past
    // sheetCount() fails with a message.
    wb.calculateIfNeeded();
    const int si = sheet < 0 ? wb.currentSheet() : sheet;
    if (si >= wb.sheetCount())
        return fail(error, QStringLiteral("没有这个表页"));
    const QSize used = usedExtent(wb.sheet(si));
    QString out;
    for (int row = 1; row <= used.height(); ++row) {
        QStringList fields;
        for (int col = 1; col <= used.width(); ++col) {
            QString v = wb.cellText(col, row, si);
            // A field is quoted when it holds a comma, a quote, a line break or leading or
            // trailing spaces, and its quotes are doubled. Example: say "hi" becomes "say ""hi""".
            if (v.contains(QLatin1Char(',')) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n'))
                || v.contains(QLatin1Char('\r')) || v != v.trimmed()) {
                v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                v = QLatin1Char('"') + v + QLatin1Char('"');
            }
            fields.append(v);
        }
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // The UTF-8 byte order mark in front lets spreadsheet programs read the file as UTF-8.
    return text::writeFileWhole(path, QByteArray("\xEF\xBB\xBF") + out.toUtf8(), error);
}

bool exportHtml(const Workbook &wb, const QString &path, int sheet, QString *error)
{
    wb.calculateIfNeeded();
    // The file's base name, HTML-escaped, becomes the page title.
    QString out = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                                 "<style>table{border-collapse:collapse}td{padding:1px 3px;vertical-align:middle}</style>\n"
                                 "</head>\n<body>\n")
                      .arg(QFileInfo(path).completeBaseName().toHtmlEscaped());
    for (int si : sheetsOf(wb, sheet)) {
        const Sheet &s = wb.sheet(si);
        // A merge whose top-left lies inside the used area widens it to the merge's far edge,
        // capped at the sheet's counts.
        QSize used = usedExtent(s);
        // A merge (a title over the whole table) reaches as far as it goes.
        for (const QRect &m : s.merges())
            if (m.top() <= used.height() && m.left() <= used.width())
                used = used.expandedTo(QSize(std::min(m.right(), s.colCount() - 1), std::min(m.bottom(), s.rowCount() - 1)));
        // Fixed column widths as the sheet shows them, so a merged title
        // spans the full width of its columns.
        qint64 tableWidth = 0;
        // Each column gets a fixed pixel width, and the table width is their sum, so that fixed
        // table layout spans merged cells at the sheet's widths.
        QString columns;
        for (int col = 1; col <= used.width(); ++col) {
            tableWidth += s.colWidth(col);
            columns += QStringLiteral("<col style=\"width:%1px\">").arg(s.colWidth(col));
        }
        out += QStringLiteral("<h2>%1</h2>\n<table style=\"table-layout:fixed;width:%2px\">\n<colgroup>%3</colgroup>\n")
                   .arg(s.label().toHtmlEscaped())
                   .arg(tableWidth)
                   .arg(columns);
        for (int row = 1; row <= used.height(); ++row) {
            out += QStringLiteral("<tr style=\"height:%1px\">").arg(s.rowHeight(row));
            for (int col = 1; col <= used.width(); ++col) {
                // Only the top-left cell of a merge writes a td; the other cells under the same
                // merge are skipped, and the spans come from the merge's size.
                const QRect m = s.mergeAt(col, row);
                if (m.topLeft() != QPoint(col, row))
                    continue; // covered by a merge
                const Cell *c = s.cellAt(col, row);
                // A missing cell uses format 0, so empty positions still get the default font.
                const CellFormat &f = wb.formats().at(c ? c->format : 0);
                QStringList style;
                style << QStringLiteral("font-family:'%1'").arg(wb.fontName(f.fontIndex).toHtmlEscaped())
                      << QStringLiteral("font-size:%1pt").arg(f.fontSize > 0 ? f.fontSize : 10.0);
                if (f.fontStyle & StyleBold)
                    style << QStringLiteral("font-weight:bold");
                if (f.fontStyle & StyleItalic)
                    style << QStringLiteral("font-style:italic");
                // HTML gets one text decoration: with both underline and strike-out set, only
                // underline is written.
                if (f.fontStyle & (StyleUnderline | StyleStrikeOut))
                    style << QStringLiteral("text-decoration:%1").arg(
                        f.fontStyle & StyleUnderline ? QStringLiteral("underline") : QStringLiteral("line-through"));
                if (f.textColor >= 0)
                    style << QStringLiteral("color:%1").arg(colorCss(wb, f.textColor));
                if (f.backColor >= 0)
                    style << QStringLiteral("background:%1").arg(colorCss(wb, f.backColor));
                // Centre wins over right alignment. Numbers are right-aligned unless the format
                // asks for left.
                if (f.align & AlignHCenter)
                    style << QStringLiteral("text-align:center");
                else if (f.align & AlignRight || (!(f.align & AlignLeft) && c && c->type == CellType::Number))
                    style << QStringLiteral("text-align:right");
                static const char *sides[] = {"left", "top", "right", "bottom"};
                // Each of the four sides with a line gets a border: 2 px for LineThick and 1 px
                // for every other style, in the side's colour or black.
                for (int i = 0; i < 4; ++i)
                    if (f.borders[size_t(i)].style != LineNone)
                        style << QStringLiteral("border-%1:%2px solid %3")
                                     .arg(QLatin1String(sides[i]))
                                     .arg(f.borders[size_t(i)].style == LineThick ? 2 : 1)
                                     .arg(f.borders[size_t(i)].color >= 0 ? colorCss(wb, f.borders[size_t(i)].color)
                                                                           : QStringLiteral("#000000"));
                QString attrs;
                if (m.width() > 1)
                    attrs += QStringLiteral(" colspan=\"%1\"").arg(m.width());
                if (m.height() > 1)
                    attrs += QStringLiteral(" rowspan=\"%1\"").arg(m.height());
                if (!style.isEmpty())
                    attrs += QStringLiteral(" style=\"%1\"").arg(style.join(QLatin1Char(';')));
                // The text is escaped before line breaks become "<br>", so the tags added are not
                // escaped themselves.
                QString text = wb.cellText(col, row, si).toHtmlEscaped();
                text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
                out += QStringLiteral("<td%1>%2</td>").arg(attrs, text);
            }
            out += QStringLiteral("</tr>\n");
        }
        out += QStringLiteral("</table>\n");
    }
    out += QStringLiteral("</body>\n</html>\n");
    return text::writeFileWhole(path, out.toUtf8(), error);
}

} // namespace cell
