// Tests of the workbook model: sheets, cells, formats, shown texts, merges,
// sizes and searches.

#include "cell/clipboard.h"
#include "cell/workbook.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace cell;

namespace {

// Builds a bold format with red text. The color goes through wb.colorIndex, so textColor is an
// index into that workbook's color table, and the format should be applied only to the same
// workbook.
CellFormat boldRed(Workbook &wb)
{
    CellFormat f;
    f.fontStyle = StyleBold;
    f.textColor = wb.colorIndex(qRgb(255, 0, 0));
    return f;
}

} // namespace

TEST(Workbook, CountsIncludeLabelsAndMinusOneIsTheCurrentSheet)
{
    Workbook wb;
    // Inserting two sheets at index 1 leaves three sheets, which sheetCount confirms below.
    ASSERT_TRUE(wb.insertSheets(1, 2));
    wb.setColCount(1, 8);
    wb.setRowCount(1, 5);
    wb.setCurrentSheet(1);
    // With sheet 1 current, -1 resolves to it and reports the 8 columns and 5 rows set above.
    EXPECT_EQ(wb.colCount(-1), 8);
    EXPECT_EQ(wb.rowCount(-1), 5);
    wb.setCurrentSheet(0);
    // Sheet 0 was never resized, so it still reports the default count.
    EXPECT_EQ(wb.colCount(-1), Workbook::DefaultColCount);
    EXPECT_EQ(wb.sheetCount(), 3);
    // findSheet maps a label back to its index, and gives -1 when no label matches.
    EXPECT_EQ(wb.findSheet(wb.sheetLabel(2)), 2);
    EXPECT_EQ(wb.findSheet(QStringLiteral("nope")), -1);

    // Label cells hold content like any other.
    wb.setCellText(0, 3, 0, QStringLiteral("行3"));
    // Column 0 and row 0 are the label cells, so (0,3) is a row label and (2,0) is a column label,
    // both written and read like data cells.
    wb.setCellText(2, 0, 0, QStringLiteral("列B"));
    EXPECT_EQ(wb.cellText(0, 3, 0), QStringLiteral("行3"));
    EXPECT_EQ(wb.cellText(2, 0, 0), QStringLiteral("列B"));

    // One sheet always stays.
    EXPECT_TRUE(wb.deleteSheets(0, 10));
    // Asking to delete ten sheets from index 0 still succeeds, yet it leaves exactly one sheet.
    EXPECT_EQ(wb.sheetCount(), 1);
}

TEST(Workbook, ShownTextFollowsNumberFormat)
{
    // One row per case: the stored value, its format type, decimals and hide-zero flag, and the
    // text expected on screen.
    struct Case {
        double value;
        int type;
        int decimals;
        int hideZero;
        const char *shown;
    };
    // 0.1 + 0.2 shows "0.3" because the general format rounds to 15 significant digits. -0.001
    // with two decimals rounds to zero and shows no minus sign. A zero with hideZero shows
    // nothing.
    const Case cases[] = {
        {2.5, FormatGeneral, DefaultDecimals, 0, "2.5"},
        {0.1 + 0.2, FormatGeneral, DefaultDecimals, 0, "0.3"},
        {2.5, FormatFixed, 2, 0, "2.50"},
        {-0.001, FormatFixed, 2, 0, "0.00"},
        {1234567.891, FormatThousands, 1, 0, "1,234,567.9"},
        {0.125, FormatPercent, 1, 0, "12.5%"},
        {0, FormatFixed, 2, 1, ""},
        {0, FormatFixed, 2, 0, "0.00"},
        {45292, FormatDate, DefaultDecimals, 0, "2024-01-01"},
        // Past a double's digits: its shortest digits, then zeros, never
        // the digits of its binary value (...677877719597056).
        {123456789012345678901234567890.0, FormatFixed, 0, 0, "123456789012345680000000000000"},
        {-1e20, FormatThousands, 1, 0, "-100,000,000,000,000,000,000.0"},
        {9007199254740993.0, FormatFixed, 0, 0, "9007199254740992"},
    };
    Workbook wb;
    for (const Case &c : cases) {
        CellFormat f;
        f.formatType = c.type;
        f.decimals = c.decimals;
        f.hideZero = c.hideZero;
        // The format is set before the value, and every case reuses cell (1,1), so each pass
        // overwrites the last one.
        wb.setFormat(1, 1, 0, f);
        wb.setCellDouble(1, 1, 0, c.value);
        EXPECT_EQ(wb.cellText(1, 1, 0), QString::fromUtf8(c.shown)) << c.value << " type " << c.type;
        // Formatting changes only the shown text; the stored double keeps its full value.
        EXPECT_DOUBLE_EQ(wb.cellDouble(1, 1, 0), c.value);
    }
    // countFormatDecimals counts the zeros after the point only in a pattern like "0.00". A
    // pattern with no point, one with a '#' digit, or an empty pattern gives -1.
    EXPECT_EQ(countFormatDecimals(QStringLiteral("0.00")), 2);
    EXPECT_EQ(countFormatDecimals(QStringLiteral("0")), -1);
    EXPECT_EQ(countFormatDecimals(QStringLiteral("0.0#")), -1);
    EXPECT_EQ(countFormatDecimals(QString()), -1);
}

// A number wider than its space is shown shorter as the same number, or as
// "#", never cut.  Widths here count 7 pixels a character.
TEST(Workbook, NumberTooWideIsShownShorterOrAsHashes)
{
    const auto measure = [](const QString &t) { return int(t.size()) * 7; };
    struct Case {
        double value;
        int type;
        int decimals;
        int chars; // room, in characters
        const char *shown;
    };
    // General shortens to scientific and keeps as many mantissa digits as fit. A minus sign costs
    // one of them: "1.234568E+12" against "-1.23457E+12" in 12 characters. "1E+12" needs 5
    // characters, so a room of 4 gives four '#'. Percent, currency and date rows show only hashes
    // in these rooms, and a room of 0 still shows one "#".
    const Case cases[] = {
        {12345, FormatGeneral, DefaultDecimals, 5, "12345"},
        {1234567890123, FormatGeneral, DefaultDecimals, 12, "1.234568E+12"},
        {-1234567890123, FormatGeneral, DefaultDecimals, 12, "-1.23457E+12"},
        {1234567890123, FormatFixed, 0, 5, "1E+12"},
        {1234567890123, FormatFixed, 0, 4, "####"},
        {123456789012345678901234567890.0, FormatFixed, 0, 12, "1.234568E+29"},
        {9999999999999, FormatGeneral, DefaultDecimals, 5, "1E+13"},
        {1e300, FormatFixed, 2, 8, "1E+300"},
        {3.14159265, FormatGeneral, DefaultDecimals, 6, "3.1416"},
        {12345678901.7, FormatGeneral, DefaultDecimals, 11, "12345678902"},
        {0.000123456, FormatGeneral, DefaultDecimals, 7, "0.00012"},
        {0.000123456, FormatGeneral, DefaultDecimals, 5, "1E-04"},
        {1234567.6, FormatThousands, DefaultDecimals, 9, "1,234,568"},
        {1234567.891, FormatFixed, 2, 9, "1.235E+06"},
        {123456, FormatScientific, 4, 8, "1.23E+05"},
        {12345.678, FormatPercent, 1, 6, "######"},
        {1234567, FormatCurrency, 2, 8, "########"},
        {45292, FormatDate, DefaultDecimals, 3, "###"},
        {1234567890123, FormatGeneral, DefaultDecimals, 0, "#"},
    };
    for (const Case &c : cases) {
        CellFormat f;
        f.formatType = c.type;
        f.decimals = c.decimals;
        // formatNumber gives the full text. fitNumberText then shortens it, using the value, the
        // format, the room in pixels and the measuring function.
        EXPECT_EQ(fitNumberText(c.value, formatNumber(c.value, f), f, c.chars * 7, measure), QString::fromUtf8(c.shown))
            << QString::number(c.value, 'g', 17).toStdString() << " in " << c.chars;
    }

    // Whatever the number and the room: the text fits and reads as the
    // number rounded (at worst to one digit), or is all "#".
    std::mt19937_64 random(20261215);
    // The three formats cycle through the loop: the default (general), fixed with 2 decimals, and
    // thousands with 0 decimals.
    const CellFormat formats[] = {CellFormat(), [] { CellFormat f; f.formatType = FormatFixed; f.decimals = 2; return f; }(),
                                  [] { CellFormat f; f.formatType = FormatThousands; f.decimals = 0; return f; }()};
    for (int i = 0; i < 3000; ++i) {
        // An integer in [-1000000, 1000000) is scaled by 10^-20 to 10^19 and then divided by 7,
        // which gives long digit tails over a wide span of magnitudes. The fixed seed makes each
        // run draw the same values.
        const double v = (double(random() % 2000000) - 1000000) * std::pow(10.0, int(random() % 40) - 20) / 7;
        const CellFormat &f = formats[i % 3];
        // The room runs from 0 to 15 characters.
        const int room = int(random() % 16) * 7;
        const QString text = fitNumberText(v, formatNumber(v, f), f, room, measure);
        // A room of 0 still allows one character, the single "#", hence the max with 7.
        ASSERT_LE(measure(text), std::max(room, 7)) << text.toStdString();
        // A text made only of '#' carries no number to read back, so it is skipped.
        if (text.count(QLatin1Char('#')) == text.size())
            continue;
        bool ok = false;
        const double read = QString(text).remove(QLatin1Char(',')).toDouble(&ok);
        ASSERT_TRUE(ok) << text.toStdString();
        // The 0.34 relative bound covers rounding to one significant digit: 1.49 shown as "1" is
        // off by 0.49, about 0.33 of the value. Formats with decimals below DefaultDecimals may
        // also lose half a unit in the last place, for example 0.005 with 2 decimals.
        ASSERT_LE(std::fabs(read - v), std::fabs(v) * 0.34 + (f.decimals < DefaultDecimals ? 0.5 * std::pow(10.0, -f.decimals) : 0))
            << QString::number(v, 'g', 17).toStdString() << " shown " << text.toStdString();
    }
}

TEST(Workbook, CellTypesAndInput)
{
    Workbook wb;
    // cellType is called without a sheet here and reads sheet 0, the current sheet.
    EXPECT_EQ(wb.cellType(1, 1), CellType::Empty);
    wb.setCellText(1, 1, 0, QStringLiteral("abc"));
    EXPECT_EQ(wb.cellType(1, 1), CellType::Text);
    wb.setCellDouble(1, 1, 0, 3);
    EXPECT_EQ(wb.cellType(1, 1), CellType::Number);
    // inputCell reads " 42 " as a number despite the spaces, and returns true because it was
    // accepted.
    EXPECT_TRUE(wb.inputCell(1, 2, 0, QStringLiteral(" 42 ")));
    EXPECT_EQ(wb.cellType(1, 2), CellType::Number);
    CellFormat text;
    text.formatType = FormatText;
    // Under the text format, "007" stays text and keeps its leading zeros.
    wb.setFormat(1, 3, 0, text);
    wb.inputCell(1, 3, 0, QStringLiteral("007"));
    EXPECT_EQ(wb.cellType(1, 3), CellType::Text);
    EXPECT_EQ(wb.cellText(1, 3), QStringLiteral("007"));
    // Empty input turns the cell back to Empty.
    wb.inputCell(1, 3, 0, QString());
    EXPECT_EQ(wb.cellType(1, 3), CellType::Empty);
    // Out of range writes are ignored.
    wb.setCellText(100, 1, 0, QStringLiteral("x"));
    wb.setCellText(1, 1, 7, QStringLiteral("x"));
    // The three stored cells are (1,1), (1,2) and (1,3); the emptied (1,3) stays stored, and the
    // two writes out of range add none.
    EXPECT_EQ(wb.sheet(0).storedCellCount(), 3);
}

// The text entry check is asked only about what would stay a text; a
// refused input changes nothing, and a paste with a refused text is
// refused whole, a cut keeping its source.
TEST(Workbook, TextEntryCheckRefusesWithoutChanging)
{
    Workbook wb;
    QStringList asked;
    // The check gets the column, row, sheet and text, and returns an empty string to accept or a
    // message to refuse. This one refuses any text in column 2.
    wb.setTextEntryCheck([&asked](int col, int row, int sheet, const QString &text) {
        // Each question is logged as sheet:col:row:text.
        asked << QStringLiteral("%1:%2:%3:%4").arg(sheet).arg(col).arg(row).arg(text);
        return col == 2 ? QStringLiteral("no text in column 2") : QString();
    });
    wb.setCellDouble(2, 1, 0, 5);
    // Thousands separators, full-width digits, a formula, and empty or blank input (the
    // ideographic space included) are each taken without becoming text, so the check is never
    // asked, as the next line confirms.
    for (const char16_t *taken : {u"12,000", u"１２", u"=1+1", u"", u" ", u"\u3000"})
        EXPECT_TRUE(wb.inputCell(2, 1, 0, QString::fromUtf16(taken))) << QString::fromUtf16(taken).toStdString();
    EXPECT_TRUE(asked.isEmpty());
    // The loop left the cell changed, so it is put back to 5 before the refusal is tested.
    wb.setCellDouble(2, 1, 0, 5);
    // refusedInput only asks; it returns the check's message and writes nothing.
    EXPECT_EQ(wb.refusedInput(2, 1, 0, QStringLiteral("abc")), QStringLiteral("no text in column 2"));
    EXPECT_FALSE(wb.inputCell(2, 1, 0, QStringLiteral("abc")));
    EXPECT_EQ(wb.cellDouble(2, 1, 0), 5);
    EXPECT_TRUE(wb.inputCell(1, 1, 0, QStringLiteral("abc")));
    // The accepted text in column 1 was still shown to the check, with sheet 0, column 1 and row
    // 1.
    EXPECT_EQ(asked.last(), QStringLiteral("0:1:1:abc"));

    // A cut of (1,1) "abc" and (1,2) 7 pasted over column 2.
    wb.setCellDouble(1, 2, 0, 7);
    Clipboard &clipboard = Clipboard::instance();
    // The cut covers column 1, rows 1 to 2: "abc" above 7.
    clipboard.cut(wb, 0, cellRect(1, 1, 1, 2));
    QString refusal;
    PasteOptions options;
    options.refusal = &refusal;
    // Pasted at column 2, "abc" would become text in column 2, so the whole paste fails and its
    // message is stored through options.refusal.
    EXPECT_FALSE(clipboard.paste(wb, 0, 2, 1, options));
    EXPECT_EQ(refusal, QStringLiteral("no text in column 2"));
    // A refused paste leaves the cut source in place.
    EXPECT_EQ(wb.cellText(1, 1, 0), QStringLiteral("abc"));
    EXPECT_EQ(wb.cellDouble(2, 1, 0), 5);
    // pasteText parses "1,000" as the number 1000, so the check is not asked and the paste
    // succeeds.
    EXPECT_TRUE(Clipboard::pasteText(wb, 0, 2, 1, QStringLiteral("1,000\n"), options));
    EXPECT_EQ(wb.cellDouble(2, 1, 0), 1000);
    refusal.clear();
    // The tab splits the line across columns 1 and 2, so "y" lands in column 2. That refusal also
    // stops "x" from being written into column 1.
    EXPECT_FALSE(Clipboard::pasteText(wb, 0, 1, 3, QStringLiteral("x\ty"), options));
    EXPECT_EQ(refusal, QStringLiteral("no text in column 2"));
    EXPECT_EQ(wb.cellText(1, 3, 0), QString());
    // The clipboard is a shared instance, so the cut is cleared to keep it from reaching later
    // tests.
    clipboard.clear();
}

// The selection holds the cursor: a cursor moved out of it takes it along.
TEST(Workbook, CursorMovedOutOfTheSelectionTakesItAlong)
{
    Workbook wb;
    QSignalSpy selections(&wb, &Workbook::selectionChanged);
    wb.setSelection(0, cellRect(1, 1, 4, 4));
    // A cursor inside the selection leaves the selection as it is.
    wb.setCurrentCell(0, 2, 3);
    EXPECT_EQ(wb.selection(0), cellRect(1, 1, 4, 4));
    wb.setCurrentCell(0, 3, 7);
    // The selection shrinks to the single cell the cursor moved to.
    EXPECT_EQ(wb.selection(0), cellRect(3, 7, 3, 7));
    // Two signals: one from setSelection and one from the shrink. The move inside the selection
    // emitted none.
    EXPECT_EQ(selections.count(), 2);
}

// The general format shows a number rounded to 15 significant digits,
// trailing zeros dropped, in scientific notation (capital E) outside
// 1e-4 .. 1e15: integers, fractions of few digits, full doubles, numbers on
// both sides of the notation bounds.
TEST(Workbook, GeneralFormatShowsFifteenSignificantDigits)
{
    auto reference = [](double v) {
        // Format 'g' at precision 15 drops trailing zeros and switches to exponent form for
        // exponents below -4 or from 15 up; 'e' is then swapped for 'E'. Zero is given as "0"
        // directly.
        return v == 0 ? QStringLiteral("0") : QString::number(v, 'g', 15).replace(QLatin1Char('e'), QLatin1Char('E'));
    };
    // The fixed values sit on both sides of the 1e-4 and 1e15 bounds, at 15 and 16 digits, and at
    // the extremes of double: the smallest subnormal, the largest finite value and 2^52 + 1.
    QList<double> values{1, -1, 0.1, 0.1 + 0.2, 1e-4, 0.99999999999999e-4, 1e15, 999999999999999.0, 999999999999999.9,
                         123456789012345.0, 12345678901234.5, 1234567890123456.0, 3101.25, -7.75, 1.0 / 3, 2.0 / 3,
                         100, 1e-5, 5e-324, 1.7976931348623157e308, 4503599627370497.0};
    std::mt19937_64 random(20261213);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 20000; ++i) {
        // The scale runs from 10^-18 to 10^17.
        const double scale = std::pow(10.0, int(random() % 36) - 18);
        const double x = (unit(random) - 0.5) * scale;
        // Each draw adds four values: the raw number, the number rounded to hundredths, the number
        // rounded to an integer, and a multiple of a quarter.
        values << x << std::round(x * 100) / 100 << std::round(x) << double(qint64(random() % 100000000)) / 4;
    }
    const CellFormat general;
    // A default-built CellFormat is the general format.
    for (double v : values)
        ASSERT_EQ(formatNumber(v, general), reference(v)) << QString::number(v, 'g', 17).toStdString();
}

TEST(Workbook, FormatsAreInterned)
{
    Workbook wb;
    wb.setRowCount(0, 65536);
    wb.setColCount(0, 256);
    const CellFormat f = boldRed(wb);
    // The range covers 255 columns by 300 rows, 76500 cells, all given the same format.
    wb.modifyFormat(0, cellRect(1, 1, 255, 300), [&](CellFormat &x) { x = f; });
    // Two entries, the default format and one shared bold-red one, show that equal formats are
    // stored once and not once per cell.
    EXPECT_EQ(wb.formats().size(), 2);
    EXPECT_EQ(wb.format(255, 300).fontStyle, StyleBold);
    // The stored color index maps back to the RGB it was made from.
    EXPECT_EQ(wb.color(wb.format(3, 3).textColor), qRgb(255, 0, 0));
    // Row 301 lies just below the range and keeps the default format.
    EXPECT_EQ(wb.format(1, 301).fontStyle, 0);
}

TEST(Workbook, InsertedRowsTakeFormatsAndHeightOfTheRowAbove)
{
    Workbook wb;
    const CellFormat f = boldRed(wb);
    wb.setFormat(2, 3, 0, f);
    wb.setCellText(2, 3, 0, QStringLiteral("above"));
    wb.setRowHeight(3, 0, 33);
    wb.setCellText(2, 4, 0, QStringLiteral("below"));
    const int rows = wb.rowCount(0);
    // Two rows go in before row 4. The new rows 4 and 5 copy the formats and height of row 3 but
    // not its content, and "below" moves down from row 4 to row 6.
    ASSERT_TRUE(wb.insertRows(4, 2, 0));
    EXPECT_EQ(wb.rowCount(0), rows + 2);
    for (int r : {4, 5}) {
        EXPECT_EQ(wb.format(2, r), f) << r;
        EXPECT_EQ(wb.cellType(2, r), CellType::Empty);
        EXPECT_EQ(wb.rowHeight(r, 0), 33);
    }
    EXPECT_EQ(wb.cellText(2, 6), QStringLiteral("below"));

    // Appending at the end takes the last row's format too.
    wb.setFormat(1, wb.rowCount(0) - 1, 0, f);
    // Inserting at rowCount appends after the last row, and the new row copies that row's format.
    ASSERT_TRUE(wb.insertRows(wb.rowCount(0), 1, 0));
    EXPECT_EQ(wb.format(1, wb.rowCount(0) - 1), f);

    // Growing the sheet adds plain rows.
    wb.setRowCount(0, wb.rowCount(0) + 3);
    EXPECT_EQ(wb.format(1, wb.rowCount(0) - 1), CellFormat());

    // Columns likewise.
    ASSERT_TRUE(wb.insertCols(3, 1, 0));
    EXPECT_EQ(wb.format(3, 3), f);
    EXPECT_EQ(wb.cellText(2, 3), QStringLiteral("above"));
}

TEST(Workbook, StructureChangesMoveMergesNamesPicturesAndBreaks)
{
    Workbook wb;
    // The merge spans columns 2 to 3 and rows 5 to 7.
    wb.mergeCells(0, cellRect(2, 5, 3, 7));
    wb.setName(QStringLiteral("Area"), 0, cellRect(1, 10, 2, 12));
    const int img = wb.addImageData(QByteArray("png"), QStringLiteral("a.png"));
    wb.setCellImage(4, 8, 0, img);
    wb.setHorzPageBreak(0, 9, true);
    wb.setCellControl(1, 6, 0, QStringLiteral("box"), 2);

    // After inserting two rows at row 6, the merge ends at row 9. The name at rows 10 to 12 moves
    // to 12 to 14, the picture at row 8 moves to 10, the break at row 9 moves to 11, and the
    // control at row 6 moves to 8.
    wb.insertRows(6, 2, 0); // inside the merge: it grows
    EXPECT_EQ(wb.mergeRange(2, 5), cellRect(2, 5, 3, 9));
    EXPECT_EQ(wb.nameAt(0).range, cellRect(1, 12, 2, 14));
    EXPECT_EQ(wb.cellImage(4, 10), img);
    EXPECT_TRUE(wb.sheet(0).hasHorzPageBreak(11));
    EXPECT_EQ(wb.cellControl(1, 8).kind, 2);

    wb.deleteRows(1, 4, 0); // cuts the merge's first row
    EXPECT_EQ(wb.mergeRange(2, 1), cellRect(2, 1, 3, 5));
    // Deleting four rows above the name moves it from rows 12 to 14 up to 8 to 10.
    EXPECT_EQ(wb.nameAt(0).range, cellRect(1, 8, 2, 10));

    wb.deleteRows(8, 3, 0); // the whole named area goes
    // Rows 8 to 10 held the whole named area, and findName now gives -1.
    EXPECT_EQ(wb.findName(QStringLiteral("area")), -1);

    // Columns 2 and 3 are exactly the merge's columns, so the merge is gone entirely.
    wb.deleteCols(2, 2, 0); // the merge's columns go
    EXPECT_FALSE(wb.isMerged(2, 1));
}

TEST(Workbook, SwapRowsMovesEverythingTogether)
{
    Workbook wb;
    const CellFormat f = boldRed(wb);
    wb.setCellText(1, 2, 0, QStringLiteral("two"));
    wb.setFormat(1, 2, 0, f);
    wb.setNote(1, 2, 0, QStringLiteral("note"));
    wb.setCellDouble(2, 3, 0, 3);
    ASSERT_TRUE(wb.setFormula(3, 3, 0, QStringLiteral("B3*2")));
    // Everything in rows 2 and 3 trades places: text, format, note, number and formula.
    ASSERT_TRUE(wb.swapRows(2, 3, 0));
    EXPECT_EQ(wb.cellText(1, 3), QStringLiteral("two"));
    EXPECT_EQ(wb.format(1, 3), f);
    EXPECT_EQ(wb.note(1, 3), QStringLiteral("note"));
    EXPECT_EQ(wb.cellDouble(2, 2), 3);
    EXPECT_EQ(wb.formula(3, 2), QStringLiteral("B3*2")); // text moves unchanged
    // Row 3 held nothing in column 1, so (1,2) is empty after the swap.
    EXPECT_EQ(wb.cellType(1, 2), CellType::Empty);
    // Column 1's "two" at row 3 moves to (2,3). The 3 at (2,2) moves to (1,2), which the moveRow
    // checks below rely on.
    ASSERT_TRUE(wb.swapCols(1, 2, 0));
    EXPECT_EQ(wb.cellText(2, 3), QStringLiteral("two"));

    // Moving a row past others is one undo step.
    wb.setCellText(1, 1, 0, QStringLiteral("first"));
    // Row 1 moves to row 3, and rows 2 and 3 shift up by one: 3 goes from (1,2) to (1,1), and
    // "two" goes from (2,3) to (2,2).
    ASSERT_TRUE(wb.moveRow(1, 3, 0));
    EXPECT_EQ(wb.cellText(1, 3), QStringLiteral("first"));
    EXPECT_EQ(wb.cellDouble(1, 1), 3);
    EXPECT_EQ(wb.cellText(2, 2), QStringLiteral("two"));
    // A single undo restores every row the move shifted.
    wb.undo();
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("first"));
    EXPECT_EQ(wb.cellText(2, 3), QStringLiteral("two"));
}

TEST(Workbook, FillKinds)
{
    // One row per case: a fill kind, the seed values written from row 1 down, and the four values
    // expected after the fill.
    struct Case {
        int kind;
        std::vector<double> seed;
        std::vector<double> expected;
    };
    // An arithmetic fill steps by the seeds' difference (2 for 1, 3), or by 1 from a single seed.
    // A geometric fill multiplies by the seeds' ratio, and a repeat fill cycles the seeds.
    const Case cases[] = {
        {FillDown, {7}, {7, 7, 7, 7}},
        {FillArithmetic, {1, 3}, {1, 3, 5, 7}},
        {FillArithmetic, {5}, {5, 6, 7, 8}},
        {FillGeometric, {1, 3}, {1, 3, 9, 27}},
        {FillRepeat, {1, 2}, {1, 2, 1, 2}},
    };
    for (const Case &c : cases) {
        Workbook wb;
        for (size_t i = 0; i < c.seed.size(); ++i)
            wb.setCellDouble(1, 1 + int(i), 0, c.seed[i]);
        // The fill spans column 1, rows 1 to 4, and the seeds are kept at its top.
        wb.fill(0, cellRect(1, 1, 1, 4), c.kind);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_DOUBLE_EQ(wb.cellDouble(1, 1 + int(i)), c.expected[i]) << "kind " << c.kind << " row " << i + 1;
    }
    // Along a single row.
    Workbook wb;
    wb.setCellDouble(1, 1, 0, 10);
    wb.setCellDouble(2, 1, 0, 20);
    // Along a row, 10 and 20 continue as 30 and 40.
    wb.fill(0, cellRect(1, 1, 4, 1), FillArithmetic);
    EXPECT_EQ(wb.cellDouble(4, 1), 40);
    wb.setCellText(1, 2, 0, QStringLiteral("x"));
    // FillRight copies the leftmost cell across the range.
    wb.fill(0, cellRect(1, 2, 3, 2), FillRight);
    EXPECT_EQ(wb.cellText(3, 2), QStringLiteral("x"));
}

TEST(Workbook, SortKeepsRowsTogetherAndBlanksLast)
{
    Workbook wb;
    const QStringList names = {QStringLiteral("c"), QString(), QStringLiteral("a"), QStringLiteral("b")};
    const double values[] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) {
        // The second row gets no name, so its column 1 cell stays unstored.
        if (!names[i].isEmpty())
            wb.setCellText(1, i + 1, 0, names[i]);
        wb.setCellDouble(2, i + 1, 0, values[i]);
    }
    // This ascending sort is keyed on column 1, and each row's number moves with its name. The row
    // with no name sorts last.
    wb.sortRange(0, cellRect(1, 1, 2, 4), true, 1);
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("a"));
    EXPECT_EQ(wb.cellDouble(2, 1), 1);
    EXPECT_EQ(wb.cellText(1, 3), QStringLiteral("c"));
    EXPECT_EQ(wb.cellType(1, 4), CellType::Empty);
    // This descending sort is keyed on column 2, which puts 3 first along with its "c".
    wb.sortRange(0, cellRect(1, 1, 2, 4), false, 2);
    EXPECT_EQ(wb.cellDouble(2, 1), 3);
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("c"));
    // One row sorted along the row.
    wb.setCellDouble(1, 6, 0, 9);
    wb.setCellDouble(2, 6, 0, 4);
    // The trailing true sorts along the row, with row 6 as the key, so 9, 4 becomes 4, 9.
    wb.sortRange(0, cellRect(1, 6, 2, 6), true, 6, true);
    EXPECT_EQ(wb.cellDouble(1, 6), 4);
}

TEST(Workbook, FindAndReplace)
{
    Workbook wb;
    wb.insertSheets(1, 1);
    wb.setCellText(2, 2, 0, QStringLiteral("填报单位：甲"));
    wb.setCellText(3, 5, 0, QStringLiteral("乙单位"));
    wb.setCellText(1, 1, 1, QStringLiteral("单位"));
    FindOptions opt;
    // CellPos is column, row, sheet. The search starts after (0,0) on sheet 0 and finds (2,2)
    // first.
    auto hit = wb.find(QStringLiteral("单位"), CellPos{0, 0, 0}, opt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (CellPos{2, 2, 0}));
    hit = wb.find(QStringLiteral("单位"), *hit, opt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (CellPos{3, 5, 0}));
    // Without allSheets, the search wraps back to the first hit on the same sheet.
    hit = wb.find(QStringLiteral("单位"), *hit, opt); // wraps within the sheet
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (CellPos{2, 2, 0}));
    opt.allSheets = true;
    // With allSheets set, the search goes past the last hit on sheet 0 and continues into sheet 1.
    hit = wb.find(QStringLiteral("单位"), CellPos{3, 5, 0}, opt);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, (CellPos{1, 1, 1}));
    opt.wholeCell = true;
    // With wholeCell set, only a cell whose whole text equals the search text matches, which is
    // the one on sheet 1, so the count is 1.
    EXPECT_EQ(wb.replaceAll(QStringLiteral("单位"), QStringLiteral("部门"), 0, opt), 1);
    EXPECT_EQ(wb.cellText(1, 1, 1), QStringLiteral("部门"));
    EXPECT_EQ(wb.cellText(3, 5, 0), QStringLiteral("乙单位"));
}

TEST(Workbook, NotificationsCarryTheAffectedRange)
{
    Workbook wb;
    QSignalSpy cells(&wb, &Workbook::cellsChanged);
    QSignalSpy rows(&wb, &Workbook::rowsInserted);
    QSignalSpy modified(&wb, &Workbook::modifiedChanged);
    QSignalSpy current(&wb, &Workbook::currentSheetChanged);
    wb.setCellText(3, 4, 0, QStringLiteral("x"));
    ASSERT_EQ(cells.count(), 1);
    // The second argument of cellsChanged is the range as a QRect at (column, row). cellRect takes
    // inclusive corners and yields the same form.
    EXPECT_EQ(cells.at(0).at(1).toRect(), QRect(3, 4, 1, 1));
    wb.modifyFormat(0, cellRect(1, 1, 2, 3), [](CellFormat &f) { f.fontStyle = StyleItalic; });
    EXPECT_EQ(cells.last().at(1).toRect(), cellRect(1, 1, 2, 3));
    wb.insertRows(2, 3, 0);
    ASSERT_EQ(rows.count(), 1);
    // rowsInserted carries the first inserted row and then the number of rows.
    EXPECT_EQ(rows.at(0).at(1).toInt(), 2);
    EXPECT_EQ(rows.at(0).at(2).toInt(), 3);
    // Only the first change flips the modified flag, so there is one signal despite three edits.
    EXPECT_EQ(modified.count(), 1);
    EXPECT_TRUE(wb.isModified());
    wb.insertSheets(1, 1);
    wb.setCurrentSheet(1);
    ASSERT_EQ(current.count(), 1);
    // currentSheetChanged carries the old sheet and then the new one.
    EXPECT_EQ(current.at(0).at(0).toInt(), 0);
    EXPECT_EQ(current.at(0).at(1).toInt(), 1);
}

// A block of numbers goes in as one change: one notification for the cells
// that changed, one undo step, cells outside the sheet skipped.
TEST(Workbook, RangeOfNumbersIsOneChange)
{
    Workbook wb;
    // The counts include label row and column 0, so only columns 1 to 3 of rows 1 and 2 take
    // values.
    wb.setRowCount(0, 3);   // rows 1 and 2
    wb.setColCount(0, 4);
    wb.setCellDouble(1, 1, 0, 1.0);
    wb.setCellText(2, 1, 0, QStringLiteral("x"));
    QSignalSpy cells(&wb, &Workbook::cellsChanged);
    const double values[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
    // The values fill the 3 by 3 range in row-major order, and row 3 is skipped. (3,2) takes index
    // (2-1)*3 + (3-1) = 5, which is 6.0.
    wb.setRangeDoubles(0, cellRect(1, 1, 3, 3), values);
    ASSERT_EQ(cells.count(), 1);
    EXPECT_EQ(cells.at(0).at(1).toRect(), cellRect(1, 1, 3, 2));
    EXPECT_EQ(wb.cellType(2, 1, 0), CellType::Number);
    EXPECT_EQ(wb.cellDouble(2, 1, 0), 2.0);
    EXPECT_EQ(wb.cellDouble(3, 2, 0), 6.0);
    // One undo restores the overwritten text, the new cell left empty, and the 1.0 that was
    // already there.
    wb.undo();
    EXPECT_EQ(wb.cellText(2, 1, 0), QStringLiteral("x"));
    EXPECT_EQ(wb.cellType(3, 2, 0), CellType::Empty);
    EXPECT_EQ(wb.cellDouble(1, 1, 0), 1.0);

    // Nothing new: no notification.
    const qsizetype before = cells.count();
    // (1,1) already holds 1.0, so nothing changes and no signal is sent.
    wb.setRangeDoubles(0, cellRect(1, 1, 1, 1), values, true);
    EXPECT_EQ(cells.count(), before);
}

// A range of numbers written directly leaves the sheet as writing each
// number on its own would, over cells stored or not, holding the number
// already, text, a formula, an error or a format, in sparse and full rows.
TEST(Workbook, DirectRangeOfNumbersIsEachNumberWritten)
{
    // The same starting state is built for both workbooks. The modified flag is reset so it does
    // not differ between them.
    auto prepare = [](Workbook &wb) {
        wb.setRowCount(0, 8);
        wb.setColCount(0, 9);
        wb.setCellDouble(3, 1, 0, 2.0);                      // holds its number
        wb.setCellText(4, 1, 0, QStringLiteral("x"));
        wb.setFormula(6, 1, 0, QStringLiteral("1/0"));       // an error
        CellFormat f;
        f.hideZero = 1;
        wb.setFormat(2, 2, 0, f);
        wb.setCellText(8, 2, 0, QStringLiteral("after"));   // beyond the range
        wb.setCellText(1, 3, 0, QStringLiteral("before"));
        for (int c = 1; c <= 8; ++c)
            wb.setCellDouble(c, 4, 0, c);                    // full row
        wb.setModified(false);
    };
    // The range is 6 columns by 5 rows, 30 values. Row 5 is inside the 8 rows, and "after" at
    // column 8 lies outside it.
    const QRect range = cellRect(2, 1, 7, 5);
    QList<double> values;
    for (int i = 0; i < range.width() * range.height(); ++i)
        values << (i % 5 == 1 ? 2.0 : i * 1.5);
    // NaN never equals a stored number, so (5,1) at index 3 always counts as changed.
    values[3] = std::nan("");

    Workbook bulk, single;
    prepare(bulk);
    prepare(single);
    QSignalSpy changes(&bulk, &Workbook::cellsChanged);
    bulk.setRangeDoubles(0, range, values.constData(), true);
    QRect expected;
    for (int r = range.top(); r <= range.bottom(); ++r)
        for (int c = range.left(); c <= range.right(); ++c) {
            const double v = values[(r - range.top()) * range.width() + (c - range.left())];
            const Cell *before = single.sheet(0).cellAt(c, r);
            // A cell counts as changed unless it already holds this same number with no error. The
            // expected notification is the bounding rectangle of those cells.
            if (!(before && before->type == CellType::Number && before->number == v && !before->error))
                expected |= QRect(c, r, 1, 1);
            single.setCellDouble(c, r, 0, v, true);
        }
    // Identical serialized bytes show that the direct range write left the same sheet as writing
    // each number alone.
    EXPECT_EQ(bulk.toBytes(), single.toBytes());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(1).toRect(), expected);
    // The shown texts are also compared over the whole sheet, label row and column included.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(bulk.cellText(c, r, 0), single.cellText(c, r, 0)) << c << "," << r;
}

TEST(Workbook, LargeSparseSheet)
{
    Workbook wb;
    wb.setRowCount(0, 65536);
    wb.setColCount(0, 256);
    wb.setCellDouble(255, 65535, 0, 1);
    wb.setCellDouble(1, 1, 0, 2);
    // Only the two written cells are stored, despite the 65536 by 256 size.
    EXPECT_EQ(wb.sheet(0).storedCellCount(), 2);
    for (int i = 0; i < 50; ++i)
        wb.insertRows(1, 1, 0);
    // After fifty single-row inserts and one delete of those fifty rows, the far cell is back
    // where it started.
    wb.deleteRows(1, 50, 0);
    EXPECT_EQ(wb.cellDouble(255, 65535), 1);
    // The top of row 2 sums the heights of rows 0 and 1, both at the default height.
    EXPECT_EQ(wb.sheet(0).rowTop(2), 2 * Sheet::DefaultRowHeight);
    // The offset 10 * h + 1 falls one pixel inside row 10.
    EXPECT_EQ(wb.sheet(0).rowAtOffset(Sheet::DefaultRowHeight * 10 + 1), 10);
    // A height of 0 hides row 3, so the top of row 4 counts only rows 0 to 2.
    wb.setRowHeight(3, 0, 0); // hidden
    EXPECT_EQ(wb.sheet(0).rowTop(4), 3 * Sheet::DefaultRowHeight);
}

TEST(Workbook, BordersAndLineKinds)
{
    Workbook wb;
    // A frame draws only the outer edges of the 3 by 3 block, which leaves the inner cell (2,2)
    // without a left line.
    wb.drawLines(0, cellRect(1, 1, 3, 3), LineKindFrame, LineThick, -1);
    EXPECT_EQ(wb.format(1, 1).borders[BorderLeft].style, LineThick);
    EXPECT_EQ(wb.format(1, 1).borders[BorderTop].style, LineThick);
    EXPECT_EQ(wb.format(2, 2).borders[BorderLeft].style, LineNone);
    EXPECT_EQ(wb.format(3, 3).borders[BorderBottom].style, LineThick);
    wb.drawLines(0, cellRect(2, 2, 2, 2), LineKindDiagonalDown, LineThin, wb.colorIndex(qRgb(0, 0, 255)));
    EXPECT_EQ(wb.format(2, 2).borders[BorderDiagonalDown].style, LineThin);
    // Clearing the frame removes the outer lines but keeps the diagonal, which is a different line
    // kind.
    wb.clearBorderLines(0, cellRect(1, 1, 3, 3), LineKindFrame);
    EXPECT_EQ(wb.format(1, 1).borders[BorderLeft].style, LineNone);
    EXPECT_EQ(wb.format(2, 2).borders[BorderDiagonalDown].style, LineThin);
}

TEST(Workbook, ClearKinds)
{
    Workbook wb;
    wb.setCellDouble(1, 1, 0, 5);
    wb.setFormula(1, 2, 0, QStringLiteral("A1+1"));
    wb.setNote(1, 1, 0, QStringLiteral("n"));
    wb.setFormat(1, 1, 0, boldRed(wb));
    // ClearFormulas drops the formula A1+1 and keeps its last value, 5 + 1 = 6.
    wb.clearRange(0, cellRect(1, 1, 1, 2), ClearFormulas);
    EXPECT_FALSE(wb.hasFormula(1, 2));
    EXPECT_EQ(wb.cellDouble(1, 2), 6); // the value stays
    // ClearContents empties the values but keeps the note and the format.
    wb.clearRange(0, cellRect(1, 1, 1, 2), ClearContents);
    EXPECT_EQ(wb.cellType(1, 1), CellType::Empty);
    EXPECT_EQ(wb.note(1, 1), QStringLiteral("n"));
    EXPECT_EQ(wb.format(1, 1).fontStyle, StyleBold);
    wb.mergeCells(0, cellRect(1, 1, 2, 2));
    // ClearAll leaves no stored cell and also removes the merge.
    wb.clearRange(0, cellRect(1, 1, 2, 2), ClearAll);
    EXPECT_EQ(wb.sheet(0).storedCellCount(), 0);
    EXPECT_FALSE(wb.isMerged(1, 1));
}

TEST(Workbook, ManyMergesAreFoundAndFollowChanges)
{
    Workbook wb;
    wb.setRowCount(0, 400);
    // Merges cover columns 1 to 3 in row pairs 1-2, 4-5, 7-8 and so on, with one free row between
    // them.
    for (int r = 1; r < 390; r += 3)
        wb.mergeCells(0, cellRect(1, r, 3, r + 1));
    EXPECT_EQ(wb.mergeRange(2, 5), cellRect(1, 4, 3, 5));
    // Row 6 lies in the gap between the 4-5 and 7-8 merges.
    EXPECT_FALSE(wb.isMerged(2, 6));
    // An insert at row 5, inside the 4-5 merge, grows that merge to 4-6 and shifts the 7-8 merge
    // to 8-9.
    wb.insertRows(5, 1, 0); // grows the merge at rows 4..5
    EXPECT_EQ(wb.mergeRange(2, 5), cellRect(1, 4, 3, 6));
    EXPECT_EQ(wb.mergeRange(3, 8), cellRect(1, 8, 3, 9));
    // Unmerging a range that touches one cell of the merge removes the whole merge.
    wb.unmergeCells(0, cellRect(1, 8, 1, 8));
    EXPECT_FALSE(wb.isMerged(3, 8));
    // Undo brings the removed merge back.
    wb.undo();
    EXPECT_TRUE(wb.isMerged(3, 8));
}
