// Tests of formulas in the workbook: recalculation order, errors, references
// shifting with rows and columns.

#include "cell/formula/formula.h"
#include "cell/workbook.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QMap>

#include <algorithm>
#include <cstring>
#include <random>

using namespace cell;

TEST(WorkbookFormulas, RecalculateInDependencyOrderAutomaticallyOrManually)
{
    Workbook wb;
    // C1 reads B1, which reads A1: set in the "wrong" order on purpose.
    ASSERT_TRUE(wb.setFormula(3, 1, 0, QStringLiteral("=B1+1")));
    ASSERT_TRUE(wb.setFormula(2, 1, 0, QStringLiteral("A1*2")));
    wb.setCellDouble(1, 1, 0, 5);
    EXPECT_EQ(wb.cellDouble(3, 1), 11);
    EXPECT_EQ(wb.cellText(2, 1), QStringLiteral("10"));
    EXPECT_EQ(wb.formula(2, 1), QStringLiteral("A1*2"));

    wb.setManualCalc(true);
    wb.setCellDouble(1, 1, 0, 1);
    EXPECT_EQ(wb.cellDouble(3, 1), 11); // stale until recalculated
    wb.recalcSheet(1);                  // another sheet: nothing here
    EXPECT_EQ(wb.cellDouble(3, 1), 11);
    wb.recalcAll();
    EXPECT_EQ(wb.cellDouble(3, 1), 3);

    // Across sheets by label.
    wb.setManualCalc(false);
    wb.insertSheets(1, 1);
    wb.setSheetLabel(1, QStringLiteral("数据"));
    wb.setCellDouble(1, 1, 1, 7);
    ASSERT_TRUE(wb.setFormula(1, 2, 0, QStringLiteral("数据!A1*3")));
    EXPECT_EQ(wb.cellDouble(1, 2, 0), 21);
}

TEST(WorkbookFormulas, ErrorsShowAsErrorTextAndBadFormulasAreRefused)
{
    Workbook wb;
    ASSERT_TRUE(wb.setFormula(1, 1, 0, QStringLiteral("1/0")));
    EXPECT_EQ(wb.cellText(1, 1), QStringLiteral("#Error"));
    ASSERT_TRUE(wb.setFormula(1, 2, 0, QStringLiteral("A1+1")));
    EXPECT_EQ(wb.cellText(1, 2), QStringLiteral("#Error"));
    // Circular references.
    ASSERT_TRUE(wb.setFormula(2, 1, 0, QStringLiteral("B2")));
    ASSERT_TRUE(wb.setFormula(2, 2, 0, QStringLiteral("B1")));
    EXPECT_EQ(wb.cellText(2, 1), QStringLiteral("#Error"));
    // Syntax errors store nothing.
    EXPECT_FALSE(wb.setFormula(3, 1, 0, QStringLiteral("SUM(")));
    EXPECT_FALSE(wb.hasFormula(3, 1));
    // Removing a formula keeps the cell's value as it was.
    wb.setFormula(3, 3, 0, QStringLiteral("2+3"));
    EXPECT_EQ(wb.cellDouble(3, 3), 5);
    wb.setFormula(3, 3, 0, QString());
    EXPECT_FALSE(wb.hasFormula(3, 3));
}

TEST(WorkbookFormulas, ReferencesShiftOnRowAndColumnChanges)
{
    Workbook wb;
    wb.insertSheets(1, 1);
    wb.setSheetLabel(1, QStringLiteral("Other"));
    for (int r = 1; r <= 3; ++r)
        wb.setCellDouble(1, r, 0, r);
    ASSERT_TRUE(wb.setFormula(2, 5, 0, QStringLiteral("SUM(A1:A3)")));
    ASSERT_TRUE(wb.setFormula(1, 1, 1, QStringLiteral("Sheet1!A3*10")));
    wb.setSheetLabel(0, QStringLiteral("Sheet1"));

    wb.insertRows(2, 2, 0); // inside the summed range
    EXPECT_EQ(wb.formula(2, 7, 0), QStringLiteral("SUM(A1:A5)"));
    EXPECT_EQ(wb.formula(1, 1, 1), QStringLiteral("Sheet1!A5*10"));
    EXPECT_EQ(wb.cellDouble(2, 7, 0), 6);
    EXPECT_EQ(wb.cellDouble(1, 1, 1), 30);

    wb.insertCols(1, 1, 0);
    EXPECT_EQ(wb.formula(3, 7, 0), QStringLiteral("SUM(B1:B5)"));

    wb.deleteRows(5, 1, 0); // deletes the row that Other reads
    EXPECT_EQ(wb.cellText(1, 1, 1), QStringLiteral("#Error"));
    EXPECT_EQ(wb.cellDouble(3, 6, 0), 3);

    // Undo brings the rows and the formulas back.
    wb.undo();
    EXPECT_EQ(wb.formula(1, 1, 1), QStringLiteral("Sheet1!B5*10"));
    EXPECT_EQ(wb.cellDouble(1, 1, 1), 30);
    EXPECT_EQ(wb.cellDouble(3, 7, 0), 6);
}

TEST(WorkbookFormulas, FillAndCopyRelocateRelativeReferences)
{
    Workbook wb;
    for (int r = 1; r <= 4; ++r)
        wb.setCellDouble(1, r, 0, r * 10);
    ASSERT_TRUE(wb.setFormula(2, 1, 0, QStringLiteral("A1+$A$1")));
    wb.fill(0, cellRect(2, 1, 2, 4), FillDown);
    EXPECT_EQ(wb.formula(2, 4), QStringLiteral("A4+$A$1"));
    EXPECT_EQ(wb.cellDouble(2, 4), 50);
    wb.copyRange(0, cellRect(2, 1, 2, 1), 0, 3, 2);
    EXPECT_EQ(wb.formula(3, 2), QStringLiteral("B2+$A$1"));
    EXPECT_EQ(wb.cellDouble(3, 2), 40);
}

TEST(WorkbookFormulas, EvaluateTextsAndCustomFunctions)
{
    Workbook wb;
    wb.setCellDouble(1, 1, 0, 4);
    EvalResult r = wb.evaluate(QStringLiteral("A1*2.5"), 1, 1, 0);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.number, 10);
    r = wb.evaluate(QStringLiteral("\"a\"&\"b\""), 1, 1, 0);
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.text, QStringLiteral("ab"));
    r = wb.evaluate(QStringLiteral("1/0"), 1, 1, 0);
    EXPECT_EQ(r.type, 0);

    // The numbering function of the composite control: a run of equal
    // formulas counts up from the first.
    wb.functionRegistry().registerFunction(
        QStringLiteral("NO"), QStringLiteral("Double NO(Double StartNO,Double StepLen)"), QString(),
        [](formula::FunctionCall &call) {
            const auto &ctx = call.context();
            const auto cellRef = call.cell();
            const QString mine = ctx.cellFormula(cellRef.sheet, cellRef.col, cellRef.row);
            const QString above = ctx.cellFormula(cellRef.sheet, cellRef.col, cellRef.row - 1);
            if (cellRef.row > 1 && !above.isEmpty() && above.compare(mine, Qt::CaseInsensitive) == 0)
                call.setResultNumber(ctx.cellValue(cellRef.sheet, cellRef.col, cellRef.row - 1).toNumber()
                                     + call.paramNumber(1));
            else
                call.setResultNumber(call.paramNumber(0));
        });
    for (int r2 = 1; r2 <= 3; ++r2)
        ASSERT_TRUE(wb.setFormula(3, r2, 0, QStringLiteral("NO(1,1)")));
    EXPECT_EQ(wb.cellText(3, 3), QStringLiteral("3"));
    wb.setFormula(3, 2, 0, QStringLiteral("NO(5,1)"));
    EXPECT_EQ(wb.cellText(3, 1), QStringLiteral("1"));
    EXPECT_EQ(wb.cellText(3, 2), QStringLiteral("5"));
    EXPECT_EQ(wb.cellText(3, 3), QStringLiteral("1"));
}

// A custom function that changes the workbook asks for the change to run
// after the evaluation: never in the middle of it, always before the
// request that evaluated it returns.
TEST(WorkbookFormulas, ChangesQueuedByFunctionsRunRightAfterTheCalculation)
{
    Workbook wb;
    wb.insertSheets(1, 1);
    QStringList seen;   // the label of sheet 1 as each evaluation saw it
    wb.functionRegistry().registerFunction(
        QStringLiteral("RENAME"), QStringLiteral("String RENAME(String s)"), QString(),
        [&wb, &seen](formula::FunctionCall &call) {
            EXPECT_TRUE(wb.isEvaluating());
            seen << wb.sheetLabel(1);
            const QString text = call.paramText(0);
            wb.afterCalculation([&wb, text] { wb.setSheetLabel(1, text); });
        });
    ASSERT_TRUE(wb.setFormula(1, 1, 0, QStringLiteral("RENAME(\"x\")")));
    ASSERT_TRUE(wb.setFormula(1, 2, 0, QStringLiteral("RENAME(\"y\")")));
    wb.recalcAll();
    // Both formulas saw the old label; both changes ran, in order.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Sheet2"), QStringLiteral("Sheet2")}));
    EXPECT_EQ(wb.sheetLabel(1), QStringLiteral("y"));
    EXPECT_EQ(wb.findSheet(QStringLiteral("y")), 1);
    EXPECT_FALSE(wb.isEvaluating());

    wb.evaluate(QStringLiteral("RENAME(\"z\")"), 1, 1, 0);
    EXPECT_EQ(wb.sheetLabel(1), QStringLiteral("z"));

    // Outside any evaluation a change runs at once.
    bool ran = false;
    wb.afterCalculation([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

// After each edit an automatic calculation evaluates only what depends on
// the edited cells; the values must be exactly those a full recalculation
// at the same moment gives (a twin workbook in manual mode, recalculated in
// full whenever the first one calculated).  Random workbooks of two sheets:
// relative and absolute references, ranges, references to the other sheet,
// CELL with constant and computed arguments, circular references; edits of
// figures, texts, formula cells' shown values and clearing, one at a time
// and in manual-mode batches.
TEST(WorkbookFormulas, RecalculatingWhatDependsOnAnEditGivesTheFullResults)
{
    constexpr int Cols = 8, Rows = 12;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto ref = [&] {
            const bool absolute = pick(0, 3) == 0;
            const QString a = Workbook::cellReference(pick(1, Cols), pick(1, Rows));
            return absolute ? QLatin1Char('$') + a.left(1) + QLatin1Char('$') + a.mid(1) : a;
        };
        auto operand = [&](int sheet) -> QString {
            switch (pick(0, 5)) {
            case 0: return QStringLiteral("SUM(%1:%2)").arg(ref(), ref());
            case 1: return (sheet == 0 ? QStringLiteral("B!") : QStringLiteral("A!")) + ref();
            case 2: return QStringLiteral("CELL(%1,%2)").arg(pick(1, Cols)).arg(pick(1, Rows));
            case 3: return QStringLiteral("CELL(%1,1)").arg(ref());
            default: return ref();
            }
        };
        Workbook wb, full;
        full.setManualCalc(true);
        for (Workbook *book : {&wb, &full}) {
            book->setManualCalc(true);
            book->insertSheets(1, 1);
            book->setSheetLabel(0, QStringLiteral("A"));
            book->setSheetLabel(1, QStringLiteral("B"));
        }
        for (int s = 0; s < 2; ++s) {
            for (Workbook *book : {&wb, &full}) {
                book->setRowCount(s, Rows + 1);
                book->setColCount(s, Cols + 1);
            }
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= Cols; ++c) {
                    if (pick(0, 2) == 0) {
                        const QString f = operand(s) + QStringLiteral("+") + operand(s);
                        wb.setFormula(c, r, s, f);
                        full.setFormula(c, r, s, f);
                    } else {
                        const double v = pick(-5, 20);
                        wb.setCellDouble(c, r, s, v);
                        full.setCellDouble(c, r, s, v);
                    }
                }
        }
        wb.recalcAll();
        full.recalcAll();
        wb.setManualCalc(false);
        int calculations = 0;
        QObject::connect(&wb, &Workbook::recalculated, [&] { ++calculations; });

        for (int step = 0; step < 40; ++step) {
            const bool batch = step % 10 == 9;
            if (batch)
                wb.setManualCalc(true);
            for (int edit = 0; edit < (batch ? 5 : 1); ++edit) {
                const int s = pick(0, 1), c = pick(1, Cols), r = pick(1, Rows);
                const int kind = pick(0, 4);
                const double v = pick(-5, 20);
                for (Workbook *book : {&wb, &full}) {
                    switch (kind) {
                    case 0: book->setCellText(c, r, s, QStringLiteral("x")); break;
                    case 1: book->setCalculatedDouble(c, r, s, v); break;
                    case 2: book->clearRange(s, QRect(c, r, 2, 2), ClearContents); break;
                    default: book->setCellDouble(c, r, s, v); break;
                    }
                }
            }
            if (batch)
                wb.setManualCalc(false);
            const int before = calculations;
            QStringList shown;
            for (int s = 0; s < 2; ++s)
                for (int r = 1; r <= Rows; ++r)
                    for (int c = 1; c <= Cols; ++c)
                        shown << wb.cellText(c, r, s);
            if (calculations != before)
                full.recalcAll();
            int i = 0;
            for (int s = 0; s < 2; ++s)
                for (int r = 1; r <= Rows; ++r)
                    for (int c = 1; c <= Cols; ++c)
                        ASSERT_EQ(shown.at(i++), full.cellText(c, r, s))
                            << "seed " << seed << " step " << step << " cell " << s << ':'
                            << Workbook::cellReference(c, r).toStdString();
        }
    }
}

namespace {

// The formulas of a workbook evaluated one by one by the general evaluator,
// over the workbook's plain values: what every recalculation must give.
class PlainRecalculation : public formula::EvalContext
{
public:
    explicit PlainRecalculation(const Workbook &wb) : m_wb(wb)
    {
        formula::RecalcScheduler scheduler;
        for (int s = 0; s < wb.sheetCount(); ++s)
            wb.sheet(s).forEachCell([&](int col, int row, const Cell &c) {
                const formula::CellKey k = formula::cellKey(s, col, row);
                if (c.formula.isEmpty()) {
                    if (c.type == CellType::Number)
                        m_values[k] = formula::Value::number(c.number);
                    else if (c.type == CellType::Text)
                        m_values[k] = formula::Value::text(c.text);
                    return;
                }
                m_formulas[k] = formula::Formula::parse(c.formula);
                scheduler.addFormula(k, m_formulas[k], this);
            });
        const formula::RecalcScheduler::Plan plan = scheduler.schedule();
        for (formula::CellKey k : plan.cyclic)
            m_values[k] = formula::Value::error(formula::ErrorKind::Circular);
        for (formula::CellKey k : plan.order)
            m_values[k] = formula::evaluatePlain(m_formulas[k], *this,
                                                 {formula::keySheet(k), formula::keyCol(k), formula::keyRow(k)});
    }

    // The cell as the recalculation stores it, "" when it agrees.
    QString mismatch(formula::CellKey k, const Cell &c) const
    {
        const formula::Value want = m_values.value(k);
        bool same = false;
        switch (want.type()) {
        case formula::Value::Type::Number: {
            const double w = want.numberValue();
            same = !c.error && c.type == CellType::Number && std::memcmp(&c.number, &w, sizeof(double)) == 0;
            break;
        }
        case formula::Value::Type::Text: same = !c.error && c.type == CellType::Text && c.text == want.textValue(); break;
        case formula::Value::Type::Error: same = c.error; break;
        case formula::Value::Type::Empty: same = false; break;
        }
        if (same)
            return {};
        return QStringLiteral("want %1, got %2%3").arg(want.isNumber() ? QString::number(want.numberValue(), 'g', 17) : want.toText(),
                                                        c.error ? QStringLiteral("#Error ") : QString(),
                                                        c.type == CellType::Number ? QString::number(c.number, 'g', 17) : c.text);
    }
    const QMap<formula::CellKey, formula::Formula> &formulas() const { return m_formulas; }
    // The first formula cell of the workbook that disagrees, with what it
    // holds; "" when every one agrees.
    QString firstMismatch() const
    {
        for (auto it = m_formulas.cbegin(); it != m_formulas.cend(); ++it) {
            const formula::CellKey k = it.key();
            const Cell cell = m_wb.cell(formula::keyCol(k), formula::keyRow(k), formula::keySheet(k));
            const QString wrong = mismatch(k, cell);
            if (!wrong.isEmpty())
                return QStringLiteral("cell %1!%2 =%3: %4")
                    .arg(formula::keySheet(k))
                    .arg(Workbook::cellReference(formula::keyCol(k), formula::keyRow(k)), cell.formula, wrong);
        }
        return {};
    }

    formula::Value cellValue(int sheet, int col, int row) const override
    {
        return m_values.value(formula::cellKey(sheet, col, row));
    }
    int sheetCount() const override { return m_wb.sheetCount(); }
    int findSheet(const QString &label) const override { return m_wb.findSheet(label); }
    formula::CellRef currentCell() const override { return {}; }

private:
    const Workbook &m_wb;
    QHash<formula::CellKey, formula::Value> m_values;
    QMap<formula::CellKey, formula::Formula> m_formulas;
};

} // namespace

// Formulas filled down and across share programs and are evaluated run by
// run along a plan kept between recalculations; edits inside the groups,
// new and cleared formulas and inserted and deleted rows and columns must
// leave every result bit for bit what the general evaluator gives.
TEST(WorkbookFormulas, GroupedRecalculationMatchesThePlainEvaluatorThroughEdits)
{
    constexpr int Cols = 9, Rows = 20;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto ref = [&](int col, int row) {
            const QString a = Workbook::cellReference(std::clamp(col + pick(-3, 2), 1, Cols),
                                                      std::clamp(row + pick(-4, 1), 1, Rows));
            return pick(0, 4) == 0 ? QLatin1Char('$') + a : a;
        };
        auto formulaText = [&](int col, int row) {
            switch (pick(0, 5)) {
            case 0: return QStringLiteral("SUM(%1:%2)").arg(ref(col, row), ref(col + 2, row + 3));
            case 1: return QStringLiteral("%1+%2*0.1").arg(ref(col, row), ref(col, row));
            case 2: return QStringLiteral("AVERAGE(%1:%2,%3)").arg(ref(col, row), ref(col, row), ref(col, row));
            case 3: return QStringLiteral("%1/%2-MIN(%3:%4)").arg(ref(col, row), ref(col, row), ref(col, row), ref(col, row));
            case 4: return QStringLiteral("IF(%1>3,%2,\"t\")").arg(ref(col, row), ref(col, row));
            default: return QStringLiteral("Data!%1-%2").arg(ref(col, row), ref(col, row));
            }
        };
        Workbook wb;
        wb.setUndoEnabled(false);
        wb.insertSheets(1, 1);
        wb.setSheetLabel(1, QStringLiteral("Data"));
        for (int s = 0; s < 2; ++s) {
            wb.setRowCount(s, Rows + 1);
            wb.setColCount(s, Cols + 1);
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= Cols; ++c) {
                    if (pick(0, 9) == 0)
                        wb.setCellText(c, r, s, pick(0, 1) ? QStringLiteral("7") : QStringLiteral("x"));
                    else if (pick(0, 9) != 0)
                        wb.setCellDouble(c, r, s, pick(-500, 500) / 8.0);
                }
        }
        // Blocks of copies, as a fill writes them, and of one text typed
        // into several cells.
        for (int block = 0; block < 7; ++block) {
            const int s = pick(0, 1), c0 = pick(1, Cols), r0 = pick(1, Rows);
            const formula::Formula anchor = formula::Formula::parse(formulaText(c0, r0));
            const bool sameText = block == 0;
            for (int c = c0; c <= std::min(Cols, c0 + pick(0, 3)); ++c)
                for (int r = r0; r <= std::min(Rows, r0 + pick(2, 10)); ++r)
                    wb.setFormula(c, r, s, formula::relocate(anchor, sameText ? 0 : c - c0, sameText ? 0 : r - r0).toString());
        }
        for (int step = 0; step < 14; ++step) {
            const int s = pick(0, 1), c = pick(1, Cols), r = pick(1, Rows);
            switch (pick(0, 7)) {
            case 0: wb.setFormula(c, r, s, formulaText(c, r)); break;      // splits a group
            case 1: wb.setFormula(c, r, s, QString()); break;               // clears a formula
            case 2: wb.insertRows(r, pick(1, 2), s); break;
            case 3: wb.deleteRows(r, 1, s); break;
            case 4: wb.insertCols(c, 1, s); break;
            case 5: wb.deleteCols(c, 1, s); break;
            default: wb.setCellDouble(c, r, s, pick(-50, 50) / 4.0); break; // recalculates what depends on it
            }
            wb.calculateIfNeeded();
            const PlainRecalculation plain(wb);
            for (auto it = plain.formulas().cbegin(); it != plain.formulas().cend(); ++it) {
                const formula::CellKey k = it.key();
                const Cell c = wb.cell(formula::keyCol(k), formula::keyRow(k), formula::keySheet(k));
                const QString wrong = plain.mismatch(k, c);
                EXPECT_TRUE(wrong.isEmpty()) << "seed " << seed << " step " << step << " cell "
                                             << formula::keySheet(k) << "!"
                                             << qPrintable(Workbook::cellReference(formula::keyCol(k), formula::keyRow(k)))
                                             << " =" << qPrintable(c.formula) << ": " << qPrintable(wrong);
            }
        }
    }
}

// A full recalculation keeps the numbers formulas read and give side by side
// and leaves cells that already hold their result untouched; whatever else
// wrote cells in between (results overwritten, inputs typed, pasted or
// cleared, undo, one sheet or a few cells recalculated) must not leave a
// stale value behind.
TEST(WorkbookFormulas, FullRecalculationAfterAnyChangeMatchesThePlainEvaluator)
{
    constexpr int Cols = 9, Rows = 16;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        Workbook wb;
        wb.setManualCalc(true);
        wb.insertSheets(1, 1);
        wb.setSheetLabel(1, QStringLiteral("Data"));
        // Columns D to I of copies filled down from row 2: straight
        // arithmetic, sums of a row, a mix of both, text results and a sheet
        // label; row 1 copied across.
        const QStringList columns{QStringLiteral("A1+B1*2"), QStringLiteral("-(D2-C1)/4"), QStringLiteral("SUM(A2:C2)"),
                                  QStringLiteral("E2%+F1*0.1-SUM(A2:B2)"), QStringLiteral("IF(A2>0,G2,\"neg\")"),
                                  QStringLiteral("Data!D2+H1")};
        for (int s = 0; s < 2; ++s) {
            wb.setRowCount(s, Rows + 1);
            wb.setColCount(s, Cols + 1);
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= 3; ++c)
                    wb.setCellDouble(c, r, s, pick(-40, 40) / 4.0);
            for (int k = 0; k < int(columns.size()); ++k) {
                const formula::Formula f = formula::Formula::parse(columns.at(k));
                for (int r = 2; r <= Rows; ++r)
                    wb.setFormula(4 + k, r, s, formula::relocate(f, 0, r - 2).toString());
                wb.setFormula(4 + k, 1, s, Workbook::cellReference(1 + k, 1) + QStringLiteral("*2"));
            }
        }
        wb.recalcAll();
        for (int step = 0; step < 30; ++step) {
            const int s = pick(0, 1), c = pick(1, Cols), r = pick(1, Rows);
            switch (pick(0, 7)) {
            case 0: wb.setCellDouble(c, r, s, pick(-40, 40) / 4.0); break;
            case 1: wb.setCalculatedDouble(pick(4, 9), r, s, 1234.5); break;   // a result overwritten
            case 2: wb.setCellText(pick(1, 3), r, s, pick(0, 1) ? QStringLiteral("x") : QStringLiteral("7")); break;
            case 3: {
                const double values[6] = {1, 2.5, -3, 4, 0, 6};
                wb.setRangeDoubles(s, QRect(pick(1, 6), r, 2, 3), values);   // inputs and results overwritten
                break;
            }
            case 4: wb.clearRange(s, QRect(c, r, 2, 2), ClearContents); break;
            case 5:
                if (wb.canUndo())
                    wb.undo();
                break;
            case 6:
                wb.setCellDouble(pick(1, 3), r, s, pick(-40, 40) / 4.0);
                wb.recalcSheet(s);
                break;
            default:   // an edit recalculated alone, as typed in automatic mode
                wb.setManualCalc(false);
                wb.setCellDouble(pick(1, 3), r, s, pick(-40, 40) / 4.0);
                wb.calculateIfNeeded();
                wb.setManualCalc(true);
                break;
            }
            wb.recalcAll();
            const PlainRecalculation plain(wb);
            for (auto it = plain.formulas().cbegin(); it != plain.formulas().cend(); ++it) {
                const formula::CellKey k = it.key();
                const Cell cell = wb.cell(formula::keyCol(k), formula::keyRow(k), formula::keySheet(k));
                const QString wrong = plain.mismatch(k, cell);
                ASSERT_TRUE(wrong.isEmpty()) << "seed " << seed << " step " << step << " cell " << formula::keySheet(k) << "!"
                                             << qPrintable(Workbook::cellReference(formula::keyCol(k), formula::keyRow(k)))
                                             << " =" << qPrintable(cell.formula) << ": " << qPrintable(wrong);
            }
        }
    }
}

// A custom function that writes a cell while the workbook recalculates:
// formulas evaluated after it read the new value, as they read the cell.
TEST(WorkbookFormulas, FormulasAfterAFunctionWritingACellReadItsNewValue)
{
    Workbook wb;
    wb.setManualCalc(true);
    double written = 5;
    wb.functionRegistry().registerFunction(QStringLiteral("SETB1"), QStringLiteral("Double SETB1()"), QString(),
                                           [&](formula::FunctionCall &call) {
                                               wb.setCellDouble(2, 1, 0, written);
                                               call.setResultNumber(1);
                                           });
    wb.setCellDouble(2, 1, 0, 1);
    wb.setFormula(3, 1, 0, QStringLiteral("B1*2"));    // before the function: the value before
    wb.setFormula(4, 1, 0, QStringLiteral("SETB1()"));
    wb.setFormula(5, 1, 0, QStringLiteral("D1+B1"));   // after it: the value written
    wb.recalcAll();
    EXPECT_EQ(wb.cellDouble(3, 1, 0), 2);
    EXPECT_EQ(wb.cellDouble(5, 1, 0), 6);
    written = 7;
    wb.recalcAll();
    EXPECT_EQ(wb.cellDouble(3, 1, 0), 10);
    EXPECT_EQ(wb.cellDouble(5, 1, 0), 8);
}

// A sheet whose formulas read far more cells than it holds keeps no grid:
// its formulas are evaluated on the cells, with the same results.
TEST(WorkbookFormulas, SparseSheetsRecalculateOnTheirCells)
{
    Workbook wb;
    wb.setManualCalc(true);
    wb.setRowCount(0, 70001);
    wb.setColCount(0, 27);
    wb.setCellDouble(1, 2, 0, 1);
    wb.setCellDouble(26, 70000, 0, 2);
    wb.setFormula(2, 1, 0, QStringLiteral("SUM(A2:Z70000)"));
    wb.setFormula(3, 1, 0, QStringLiteral("B1*2"));
    wb.recalcAll();
    EXPECT_EQ(wb.cellDouble(3, 1, 0), 6);
    wb.setCellDouble(26, 70000, 0, 5);
    wb.setCalculatedDouble(2, 1, 0, 99);
    wb.recalcAll();
    EXPECT_EQ(wb.cellDouble(2, 1, 0), 6);
    EXPECT_EQ(wb.cellDouble(3, 1, 0), 12);
}

// A full recalculation evaluates the leading formulas of independent sheets
// side by side.  Through passes with changing inputs (numbers, texts that
// stop the straight-line code part way down a sheet, results overwritten)
// and formulas reading other sheets, earlier or later, every result must be
// what the general evaluator gives, pass after pass.
TEST(WorkbookFormulas, SheetsRecalculatedSideBySideMatchThePlainEvaluator)
{
    constexpr int Sheets = 6, Cols = 16, Rows = 60, TailRows = 5;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        Workbook wb;
        wb.setManualCalc(true);
        wb.setUndoEnabled(false);
        wb.insertSheets(1, Sheets - 1);
        const QStringList columns{QStringLiteral("A2+D1*0.5"), QStringLiteral("SUM(A2:C2)"), QStringLiteral("E2-B2/4"),
                                  QStringLiteral("D2*2+F1"),  QStringLiteral("-(G2-C2)"),  QStringLiteral("SUM(D2:H2)%"),
                                  QStringLiteral("I1+A2"),     QStringLiteral("J2-J1"),     QStringLiteral("B2*K2+1")};
        for (int s = 0; s < Sheets; ++s) {
            wb.setSheetLabel(s, QStringLiteral("Part%1").arg(s + 1));
            wb.setRowCount(s, Rows + 1);
            wb.setColCount(s, Cols + 1);
        }
        for (int s = 0; s < Sheets; ++s) {
            for (int r = 1; r <= Rows; ++r)
                for (int c = 1; c <= 3; ++c)
                    wb.setCellDouble(c, r, s, pick(-40, 40) / 8.0);
            for (int k = 0; k < int(columns.size()); ++k) {
                const formula::Formula f = formula::Formula::parse(columns.at(k));
                wb.setFormula(4 + k, 1, s, Workbook::cellReference(1 + k % 3, 1) + QStringLiteral("*3"));
                for (int r = 2; r <= Rows; ++r)
                    wb.setFormula(4 + k, r, s, formula::relocate(f, 0, r - 2).toString());
            }
            // Rows at the bottom read other sheets: the one before and, with
            // the third seed, the one after (the plan then mixes sheets).
            const int other = seed == 3 && s + 1 < Sheets ? s + 1 : std::max(s - 1, 0);
            for (int r = Rows - TailRows + 1; r <= Rows; ++r)
                for (int c = 13; c <= Cols; ++c)
                    wb.setFormula(c, r, s, QStringLiteral("Part%1!L%2+%3").arg(other + 1).arg(r - pick(0, 20))
                                               .arg(Workbook::cellReference(c - 1, r)));
        }
        for (int pass = 0; pass < 6; ++pass) {
            for (int edit = 0; edit < 8; ++edit) {
                const int s = pick(0, Sheets - 1), r = pick(1, Rows);
                switch (pick(0, 5)) {
                case 0: wb.setCellText(pick(1, 3), r, s, pick(0, 1) ? QStringLiteral("x") : QStringLiteral("7")); break;
                case 1: wb.setCalculatedDouble(pick(4, 12), r, s, 1234.5); break;
                default: wb.setCellDouble(pick(1, 3), r, s, pick(-40, 40) / 8.0); break;
                }
            }
            wb.recalcAll();
            const QString wrong = PlainRecalculation(wb).firstMismatch();
            ASSERT_TRUE(wrong.isEmpty()) << "seed " << seed << " pass " << pass << " " << qPrintable(wrong);
        }
    }
}
