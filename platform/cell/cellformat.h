#pragma once

// The format of a cell (font, colours, borders, alignment, number format,
// protection) and the table that interns formats.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <cstdint>

namespace cell {

// Horizontal and vertical alignment bits of CellFormat::align.
enum Align : int {
    AlignLeft = 1,
    AlignRight = 2,
    AlignHCenter = 4,
    AlignTop = 8,
    AlignBottom = 16,
    AlignVCenter = 32,
    AlignHorizontalMask = AlignLeft | AlignRight | AlignHCenter,
    AlignVerticalMask = AlignTop | AlignBottom | AlignVCenter,
};

// Font style bits of CellFormat::fontStyle.
enum FontStyle : int {
    StyleBold = 2,
    StyleItalic = 4,
    StyleUnderline = 8,
    StyleStrikeOut = 16,
};

// Text layout of a cell.
enum TextLayout : int {
    LayoutDefault = 0,   // same as single line
    LayoutSingleLine = 1,
    LayoutWrap = 2,
    LayoutEllipsis = 3,
};

// Number format kinds (CellFormat::formatType).
enum FormatType : int {
    FormatGeneral = 0,    // shortest exact representation
    FormatFixed = 1,      // fixed count of decimals
    FormatCurrency = 2,   // fixed decimals with thousands separators; extra[2] = currency symbol code point (0 none)
    FormatPercent = 3,    // value x 100 with "%"
    FormatScientific = 4, // d.ddE+xx
    FormatDate = 5,       // days since 1899-12-30 shown yyyy-MM-dd
    FormatTime = 6,       // fraction of a day shown hh:mm:ss
    FormatText = 7,       // typed input kept as text
    FormatThousands = 8,  // fixed decimals with thousands separators
};

// Decimals value meaning "as many as needed".
constexpr int DefaultDecimals = 31;

// Protection value of a read-only cell.
constexpr int ProtectionReadOnly = 5;

// Border sides, in the order the sheet layer passes them.
enum BorderSide : int {
    BorderLeft = 0,
    BorderTop = 1,
    BorderRight = 2,
    BorderBottom = 3,
    BorderDiagonalUp = 4,   // "/"
    BorderDiagonalDown = 5, // "\"
    BorderSideCount = 6,
};

// Line styles: 0 none, 1 default thin, 2 thin, 3 medium, 4 thick, 5 dash,
// 6 dot, 7 dash-dot, 8 dash-dot-dot, 9 double dash, 10 double dot,
// 11 double dash-dot, 12 double dash-dot-dot.
enum LineStyle : int {
    LineNone = 0,
    LineDefault = 1,
    LineThin = 2,
    LineMedium = 3,
    LineThick = 4,
    LineDash = 5,
    LineDot = 6,
    LineDashDot = 7,
    LineDashDotDot = 8,
    LineDoubleDash = 9,
    LineDoubleDot = 10,
    LineDoubleDashDot = 11,
    LineDoubleDashDotDot = 12,
};

struct BorderLine {
    int style = LineNone;
    int color = -1; // palette index, -1 = default (black)
    bool operator==(const BorderLine &) const = default;
};

// Every format attribute of one cell.  Colours are palette indexes of the
// workbook (-1 = automatic: black text, no fill), fonts are font indexes of
// the workbook (0 is the default font).  Formats are interned per workbook:
// cells hold a FormatId into the workbook's FormatTable.
struct CellFormat {
    int fontIndex = 0;
    float fontSize = 10.0f;
    int fontStyle = 0;      // FontStyle bits
    int textColor = -1;
    int backColor = -1;
    std::array<BorderLine, BorderSideCount> borders{};
    int align = 0;          // Align bits; 0 = numbers right, texts left, vertically centred
    int textLayout = LayoutDefault;
    int formatType = FormatGeneral;
    int decimals = DefaultDecimals;
    int hideZero = 0;       // 1: a zero value is shown blank
    int protection = 0;     // ProtectionReadOnly or 0
    std::array<int, 9> extra{}; // ExtraAttr1..9, carried through unchanged

    bool operator==(const CellFormat &) const = default;
};

size_t qHash(const CellFormat &f, size_t seed = 0) noexcept;

// A format as a run of numbers on a binary stream (the .cel file, the
// clipboard's block): out << qint32 / float, in >> qint32 / float.
template <class Out>
void writeFormatFields(Out &out, const CellFormat &f)
{
    out << qint32(f.fontIndex) << f.fontSize << qint32(f.fontStyle) << qint32(f.textColor) << qint32(f.backColor);
    for (const BorderLine &b : f.borders)
        out << qint32(b.style) << qint32(b.color);
    out << qint32(f.align) << qint32(f.textLayout) << qint32(f.formatType) << qint32(f.decimals)
        << qint32(f.hideZero) << qint32(f.protection);
    for (const int e : f.extra)
        out << qint32(e);
}

template <class In>
void readFormatFields(In &in, CellFormat &f)
{
    auto next = [&in] {
        qint32 v = 0;
        in >> v;
        return int(v);
    };
    f.fontIndex = next();
    in >> f.fontSize;
    f.fontStyle = next();
    f.textColor = next();
    f.backColor = next();
    for (BorderLine &b : f.borders) {
        b.style = next();
        b.color = next();
    }
    f.align = next();
    f.textLayout = next();
    f.formatType = next();
    f.decimals = next();
    f.hideZero = next();
    f.protection = next();
    for (int &e : f.extra)
        e = next();
}

using FormatId = std::uint32_t;

// Interned formats: equal formats share one id; id 0 is the default format.
class FormatTable
{
public:
    FormatTable();

    FormatId intern(const CellFormat &format);
    const CellFormat &at(FormatId id) const { return m_formats.at(static_cast<qsizetype>(id)); }
    qsizetype size() const { return m_formats.size(); }
    void clear();

private:
    QVector<CellFormat> m_formats;
    QHash<CellFormat, FormatId> m_index;
};

// Formats a number as a cell with this format shows it (no hide-zero handling).
QString formatNumber(double value, const CellFormat &format);

// The text of a number in a space `width` wide, `shown` being its full text
// (formatNumber) and measure giving a text's width: shown when it fits;
// else a shorter text of the same number, rounded (a general number first
// gives up decimals, then the digit formats and the scientific format take
// fewer digits in d.ddE+xx form, never more than the full text shows);
// else "#" repeated to fill the width.  Never a part of the number's text.
QString fitNumberText(double value, const QString &shown, const CellFormat &format, int width,
                      const std::function<int(const QString &)> &measure);

// Count of decimals of a number format text such as "0.00": characters after
// the first "."; -1 when the text is empty, does not end in "0" or has no ".".
int countFormatDecimals(const QString &formatText);

// The font families a workbook font is drawn with: the named font, then the
// CJK fonts installed here (宋体 and other Windows fonts do not exist).
QStringList fontFamilies(const QString &name);

} // namespace cell
