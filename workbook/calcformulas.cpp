// Expands the formula templates of the parameter sheet into cell formulas and
// calculates the data sheets.

#include "workbook/calcformulas.h"

#include "cell/formula/formula.h"

#include "workbook/paramsheet.h"
#include "workbook/unitsheets.h"

#include "ui/formwait.h"
#include "sheet/sheetbase.h"
#include "ui/prompter.h"
#include "ui/waitcursor.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace workbook {

namespace {

// Formula templates and the cell names of the formula lists name columns
// with at most two letters: A .. ZZ.
constexpr int kMaxTemplateColumn = 702;
const QChar kRowMark(u'行');
const QChar kColMark(u'列');
const QChar kEllipsis(u'…');

bool isAsciiDigit(QChar ch) { return ch >= u'0' && ch <= u'9'; }
bool isAsciiLetter(QChar ch) { return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'); }

// Reads the signed number right after a placeholder mark at `markPos`; sets
// `end` to the index after it.  Fails when no digit follows.
bool readPlaceholderNumber(const QString &text, qsizetype markPos, int &number, qsizetype &end)
{
    qsizetype i = markPos + 1;
    bool negative = false;
    if (i < text.size() && text.at(i) == u'-') {
        negative = true;
        ++i;
    }
    const qsizetype digitsStart = i;
    while (i < text.size() && isAsciiDigit(text.at(i)))
        ++i;
    if (i == digitsStart)
        return false;
    bool ok = false;
    const int value = text.mid(digitsStart, i - digitsStart).toInt(&ok);
    if (!ok)
        return false;
    number = negative ? -value : value;
    end = i;
    return true;
}

// Replaces every placeholder `mark` + n whose n lies in [low, high] by
// reference(n); others stay as written.  One left-to-right pass over whole
// numbers, so no replacement can be read inside another.
QString replacePlaceholders(const QString &text, QChar mark, int low, int high,
                            const std::function<QString(int)> &reference)
{
    QString out;
    out.reserve(text.size() + 16);
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar ch = text.at(i);
        if (ch == mark) {
            int n = 0;
            qsizetype end = 0;
            if (readPlaceholderNumber(text, i, n, end) && n >= low && n <= high) {
                out += reference(n);
                i = end;
                continue;
            }
        }
        out += ch;
        ++i;
    }
    return out;
}

} // namespace

bool HasRowPlaceholder(const QString &formulaTemplate)
{
    return formulaTemplate.contains(kRowMark);
}

QString ExpandRangeEllipsis(const QString &formulaTemplate)
{
    const QChar mark = HasRowPlaceholder(formulaTemplate) ? kRowMark : kColMark;
    QString result = formulaTemplate;
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = result.indexOf(kEllipsis, from);
        if (pos < 0)
            break;
        const QString before = result.left(pos);
        const QString after = result.mid(pos + 1);
        // before ends with: mark, optional '-', digits, operator.
        // after starts with: operator, mark, optional '-', digits.
        bool ok = before.size() >= 3 && after.size() >= 3 && after.at(1) == mark;
        int a = 0;
        int b = 0;
        if (ok) {
            qsizetype i = before.size() - 1;   // the operator
            qsizetype digitsEnd = i;
            while (i > 0 && isAsciiDigit(before.at(i - 1)))
                --i;
            ok = i < digitsEnd;
            if (ok) {
                a = before.mid(i, digitsEnd - i).toInt(&ok);
                if (i >= 2 && before.at(i - 1) == u'-' && before.at(i - 2) == mark)
                    a = -a;
            }
        }
        qsizetype afterEnd = 0;
        if (ok)
            ok = readPlaceholderNumber(after, 1, b, afterEnd);
        if (!ok || b - a > 100000) {
            // Not a range this language knows; leave it for the evaluator to refuse.
            from = pos + 1;
            continue;
        }
        const QChar op = after.at(0);
        QString chain;
        for (int k = a + 1; k <= b - 1; ++k) {
            chain += mark;
            chain += QString::number(k);
            chain += op;
        }
        if (chain.isEmpty()) {
            // Adjacent ends: "行1+…+行2" is "行1+行2".
            result = before + after.mid(1);
            from = before.size();
        } else {
            chain.chop(1);
            result = before + chain + after;
            from = before.size() + chain.size();
        }
    }
    return result;
}

QString ColumnLetters(int n)
{
    // Formula templates name at most two letters of column.
    return n <= kMaxTemplateColumn ? cell::formula::columnName(n) : QString();
}

QStringList ExpandFormulaTemplate(int colOffset, int rowOffset, int colCount, int rowCount,
                                  const QString &formulaTemplate, bool wrapInValue)
{
    const QString expanded = ExpandRangeEllipsis(formulaTemplate);
    auto wrap = [wrapInValue](const QString &ref) {
        return wrapInValue ? QStringLiteral("Value(") + ref + QLatin1Char(')') : ref;
    };
    QStringList formulas;
    if (HasRowPlaceholder(expanded)) {
        for (int c = 1; c <= colCount; ++c) {
            const QString letters = ColumnLetters(colOffset + c);
            formulas.append(replacePlaceholders(expanded, kRowMark, 1 - rowOffset, rowCount,
                                                [&](int n) {
                                                    return wrap(letters + QString::number(rowOffset + n));
                                                }));
        }
    } else {
        for (int r = 1; r <= rowCount; ++r) {
            const QString row = QString::number(rowOffset + r);
            formulas.append(replacePlaceholders(expanded, kColMark, 1 - colOffset, colCount,
                                                [&](int n) {
                                                    return wrap(ColumnLetters(colOffset + n) + row);
                                                }));
        }
    }
    return formulas;
}

std::optional<CellRef> ParseCellRef(const QString &text)
{
    CellRef ref;
    if (!cell::formula::parseCellName(QStringView(text).trimmed(), &ref.col, &ref.row)
        || ref.col > kMaxTemplateColumn)
        return std::nullopt;
    return ref;
}

bool IsPlainFormula(const QString &text)
{
    return !text.contains(kRowMark) && !text.contains(kColMark);
}

bool IsSingleCellRef(const QString &text)
{
    QString shape;
    for (QChar ch : text) {
        QChar k = ch;
        if (isAsciiDigit(ch))
            k = u'1';
        else if (isAsciiLetter(ch))
            k = u'A';
        if ((k == u'1' || k == u'A') && !shape.isEmpty() && shape.back() == k)
            continue;
        shape += k;
    }
    return shape == QLatin1String("A1");
}

QStringList IdentifierTokens(const QString &formula, bool unicodeLetters)
{
    auto isStart = [unicodeLetters](QChar ch) {
        return isAsciiLetter(ch) || ch == u'_' || (unicodeLetters && ch.unicode() > 127 && ch.isLetter());
    };
    auto isPart = [&](QChar ch) { return isStart(ch) || isAsciiDigit(ch); };
    QStringList tokens;
    qsizetype i = 0;
    while (i < formula.size()) {
        const QChar ch = formula.at(i);
        if (ch == u'"') {
            // Skip a string literal whole.
            ++i;
            while (i < formula.size() && formula.at(i) != u'"')
                ++i;
            ++i;
            continue;
        }
        if (isStart(ch)) {
            const qsizetype start = i;
            while (i < formula.size() && isPart(formula.at(i)))
                ++i;
            tokens.append(formula.mid(start, i - start));
            continue;
        }
        if (isAsciiDigit(ch)) {
            // A number: its digits (and any letters glued to it) are no identifier.
            while (i < formula.size() && (isAsciiDigit(formula.at(i)) || formula.at(i) == u'.'
                                          || isAsciiLetter(formula.at(i))))
                ++i;
            continue;
        }
        ++i;
    }
    return tokens;
}

QString ListCellRefs(const QString &formula)
{
    QStringList refs;
    for (const QString &token : IdentifierTokens(formula))
        if (IsSingleCellRef(token))
            refs.append(token);
    return refs.join(QLatin1Char(','));
}

namespace {

// Sets the expanded calculation formulas of sheet s.
void setCalculationFormulas(TSheetBase &sheet, int s)
{
    const QStringList lines =
        CalcFormulaText(sheet, s).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    const DataArea area = GetSheetDataArea(sheet, s);
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        for (const QString &formula :
             ExpandFormulaTemplate(area.colOffset, area.rowOffset, area.colCount, area.rowCount, line)) {
            const qsizetype eq = formula.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const std::optional<CellRef> target = ParseCellRef(formula.left(eq));
            if (!target)
                continue;
            // Setting a formula replaces the old one; a cell that already
            // holds this very formula is left alone.
            const QString expression = formula.mid(eq + 1);
            if (sheet.GetFormula(target->col, target->row, s) != expression)
                sheet.SetFormula(target->col, target->row, s, expression);
        }
    }
}

// Every data cell of sheet s that shows "#Error" becomes 0.
void zeroErrorCells(TSheetBase &sheet, int s)
{
    const DataArea area = GetSheetDataArea(sheet, s);
    for (int r = area.rowOffset + 1; r <= area.rowOffset + area.rowCount; ++r)
        for (int c = area.colOffset + 1; c <= area.colOffset + area.colCount; ++c) {
            // A plain number never shows "#Error"; only formulas and texts are read.
            if (!sheet.HasFormula(c, r, s) && sheet.GetCellType(s, c, r) != 1)
                continue;
            if (sheet.GetCellText(c, r, s).contains(QLatin1String("#Error")))
                sheet.SetCellDouble(c, r, s, 0, false);
        }
}

} // namespace

void CalculateSheet(TSheetBase &sheet, int sheetIndex)
{
    const int count = sheet.GetSheetCount();
    const int s = (sheetIndex < 0 || sheetIndex >= count) ? sheet.GetCurSheet() : sheetIndex;
    if (s <= 0)
        return;
    setCalculationFormulas(sheet, s);
    sheet.RecalcSheet(s);
    zeroErrorCells(sheet, s);
    sheet.ReDraw();
}

void CalculateAllSheets(TSheetBase &sheet, const QString &configFile, const CalcProgress &progress)
{
    const QList<int> order = SheetOrder(sheet, configFile);
    int step = 0;
    auto report = [&](int s) {
        if (progress)
            progress(QStringLiteral("正在计算[") + sheet.GetSheetLabel(s) + QLatin1Char(']'), ++step,
                     int(order.size()));
    };
    if (sheet.GetManualCalc()) {
        // Manual calculation: each sheet is recalculated in turn, so a sheet
        // reads the sheets before it in the order as they were left.
        for (int s : order) {
            report(s);
            CalculateSheet(sheet, s);
        }
        return;
    }
    // Automatic calculation gives every sheet the same values whatever the
    // order: set all formulas, recalculate once, then zero the errors.
    for (int s : order) {
        report(s);
        setCalculationFormulas(sheet, s);
    }
    sheet.RecalcAll();
    for (int s : order)
        zeroErrorCells(sheet, s);
    sheet.ReDraw();
}

void ActCalFun(TSheetBase &sheet, bool fromMenu)
{
    CalculateSheet(sheet, -1);
    if (fromMenu)
        ui::prompter().message(QStringLiteral("计算完毕!"), QStringLiteral("提示"), ui::Icon::Information);
}

void CalculateAllFormulas(TSheetBase &sheet, const QString &configFile, ui::TFormWait *wait,
                          bool showMessage)
{
    {
        ui::WaitCursor cursor;
        struct HideWait {
            ui::TFormWait *w;
            ~HideWait() { if (w) w->hide(); }
        } hideWait{wait};
        if (wait) {
            wait->btnOK->hide();
            wait->SetProgress(0, int(SheetOrder(sheet, configFile).size()), 1);
            wait->show();
        }
        CalculateAllSheets(sheet, configFile, [wait](const QString &label, int step, int count) {
            if (wait) {
                wait->Label1->setText(label);
                wait->SetProgress(step, count, 1);
            }
            QCoreApplication::processEvents();
        });
    }
    if (showMessage)
        ui::prompter().message(QStringLiteral("计算完毕!"), QStringLiteral("提示"), ui::Icon::Information);
}

} // namespace workbook
