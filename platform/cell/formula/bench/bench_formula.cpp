// Recalculation speed: 20 sheets x 200 rows x 50 formula columns, each
// formula the SUM of the 10 cells to its left in its row (the first ten
// columns hold numbers), scheduled and evaluated through the engine, against
// a plain loop doing the same additions over a dense array.  Before every
// pass of either the first input of every row changes, so every result
// changes and is written, as in a recalculation after an edit.

#include "formula/formula.h"

#include "bench/benchgoal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace cell::formula;

namespace {

// Goals: the engine within ten times the plain loop, and the whole
// recalculation after an edit within 5 ms.
constexpr double kRatioGoal = 10.0;
constexpr double kRecalcGoalMs = 5.0;

constexpr int kSheets = 20;
constexpr int kRows = 200;
constexpr int kValueCols = 10;
constexpr int kFormulaCols = 50;
constexpr int kCols = kValueCols + kFormulaCols;

// A dense workbook: values in one array, formulas beside them, and the
// numbers and kinds of every sheet side by side in a grid, as the model
// keeps them for a recalculation.
class DenseBook : public EvalContext
{
public:
    DenseBook() : values(size_t(kSheets) * kRows * kCols), formulas(values.size()), numbers(values.size())
    {
        for (int c = 1; c <= kCols; ++c)
            colIndex.push_back(c - 1);
        for (int s = 0; s < kSheets; ++s)
            grids.push_back(NumberGrid{numbers.data() + index(s, 1, 1), colIndex.data(), 1, kCols, 1, kRows, kCols});
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r) {
                for (int c = 1; c <= kValueCols; ++c)
                    put(index(s, c, r), Value::number(r + c * 0.5));
                for (int c = kValueCols + 1; c <= kCols; ++c)
                    put(index(s, c, r), Value());
                for (int c = kValueCols + 1; c <= kCols; ++c) {
                    // Relocated copies share one program, as the model
                    // groups them when it loads formulas.
                    const Formula f = Formula::parse(QStringLiteral("SUM(%1%2:%3%4)")
                                                         .arg(columnName(c - 10)).arg(r)
                                                         .arg(columnName(c - 1)).arg(r));
                    formulaAt(s, c, r) = c > kValueCols + 1 ? shareProgram(f, formulaAt(s, c - 1, r), 1, 0)
                                         : r > 1               ? shareProgram(f, formulaAt(s, c, r - 1), 0, 1)
                                                               : f;
                }
            }
    }
    static size_t index(int s, int c, int r) { return (size_t(s) * kRows + size_t(r - 1)) * kCols + size_t(c - 1); }
    // A value and its grid entry.
    void put(size_t i, const Value &v)
    {
        values[i] = v;
        numbers[i] = NumberCell{v.isNumber() ? v.numberValue() : 0, cellKind(v.type()), 0};
    }
    // A number result: the value is written only when it changes, as the
    // model leaves cells that hold their result unwritten.
    void putNumber(size_t i, double number)
    {
        NumberCell &e = numbers[i];
        if (e.kind == CellKind::Number && std::memcmp(&e.number, &number, sizeof number) == 0)
            return;
        e = NumberCell{number, CellKind::Number, 0};
        values[i] = Value::number(number);
    }
    const NumberGrid *numberGrid(int s) const override { return s >= 0 && s < kSheets ? &grids[size_t(s)] : nullptr; }
    Value &at(int s, int c, int r) { return values[index(s, c, r)]; }
    // The edit before a pass: the first input of every row gets a new value.
    void editInputs(int pass)
    {
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r)
                put(index(s, 1, r), Value::number(r + 0.5 + pass));
    }
    Formula &formulaAt(int s, int c, int r) { return formulas[index(s, c, r)]; }

    Value cellValue(int s, int c, int r) const override
    {
        if (s < 0 || s >= kSheets || c < 1 || c > kCols || r < 1 || r > kRows)
            return Value();
        return values[index(s, c, r)];
    }
    // Direct reads of the value array, as a model reads its storage.
    CellKind numberAt(int s, int c, int r, double *number) const override
    {
        if (s < 0 || s >= kSheets || c < 1 || c > kCols || r < 1 || r > kRows)
            return CellKind::Empty;
        const Value &v = values[index(s, c, r)];
        *number = v.numberValue();
        return cellKind(v.type());
    }
    void rowNumbers(int s, int r, int c1, int c2, NumberCell *out) const override
    {
        if (s < 0 || s >= kSheets || r < 1 || r > kRows || c1 < 1 || c2 > kCols) {
            EvalContext::rowNumbers(s, r, c1, c2, out);
            return;
        }
        const Value *v = values.data() + index(s, c1, r);
        for (int c = c1; c <= c2; ++c, ++v, ++out) {
            out->number = v->numberValue();
            out->kind = cellKind(v->type());
        }
    }
    int sheetCount() const override { return kSheets; }
    CellRef currentCell() const override { return {}; }

    // As the model does it: the plan is made once per change of formulas
    // or structure (one scheduler kept and refilled), then every
    // recalculation evaluates along it.
    void plan_()
    {
        sched.clear();
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r)
                for (int c = kValueCols + 1; c <= kCols; ++c)
                    sched.addFormula(cellKey(s, c, r), formulaAt(s, c, r));
        sched.schedule(plan);
        planned.clear();
        planned.reserve(plan.order.size());
        for (CellKey k : plan.order)
            planned.push_back(formulaAt(keySheet(k), keyCol(k), keyRow(k)));
        runs = formulaRuns(plan.order, planned);
    }
    // Evaluates along the plan, a run of copies of one formula at a time.
    void evaluateAll()
    {
        auto run = runs.cbegin();
        for (size_t i = 0; i < plan.order.size();) {
            const CellKey k = plan.order[i];
            const CellRef cell{keySheet(k), keyCol(k), keyRow(k)};
            const size_t at = index(cell.sheet, cell.col, cell.row);
            if (run != runs.cend() && run->first == i) {
                Sink sink{*this, at, std::ptrdiff_t(run->dCol) + std::ptrdiff_t(run->dRow) * kCols};
                evaluateRun(planned[i], cell, run->dCol, run->dRow, int(run->count), *this, sink);
                i += run->count;
                ++run;
            } else {
                put(at, evaluate(planned[i], *this, cell));
                ++i;
            }
        }
    }

    struct Sink : ResultSink
    {
        DenseBook &book;
        size_t first;
        std::ptrdiff_t step;
        Sink(DenseBook &book, size_t first, std::ptrdiff_t step) : book(book), first(first), step(step) {}
        void setNumber(int i, double number) override { book.putNumber(size_t(std::ptrdiff_t(first) + i * step), number); }
        void setValue(int i, const Value &value) override { book.put(size_t(std::ptrdiff_t(first) + i * step), value); }
    };

    std::vector<Value> values;
    std::vector<Formula> formulas;
    std::vector<NumberCell> numbers;
    std::vector<std::int32_t> colIndex;
    std::vector<NumberGrid> grids;
    RecalcScheduler sched;
    RecalcScheduler::Plan plan;
    std::vector<Formula> planned;   // the formula of each planned cell
    std::vector<FormulaRun> runs;
};

// The floor: the same additions, in the same order, over plain doubles.
double plainLoop(std::vector<double> &cells)
{
    for (int s = 0; s < kSheets; ++s)
        for (int r = 1; r <= kRows; ++r) {
            double *row = cells.data() + DenseBook::index(s, 1, r);
            for (int c = kValueCols; c < kCols; ++c) {
                double sum = 0;
                for (int k = c - kValueCols; k < c; ++k)
                    sum += row[k];
                row[c] = sum;
            }
        }
    return cells.back();
}

void editPlainInputs(std::vector<double> &cells, int pass)
{
    for (int s = 0; s < kSheets; ++s)
        for (int r = 1; r <= kRows; ++r)
            cells[DenseBook::index(s, 1, r)] = r + 0.5 + pass;
}

std::vector<double> plainCells()
{
    std::vector<double> cells(size_t(kSheets) * kRows * kCols);
    for (int s = 0; s < kSheets; ++s)
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kValueCols; ++c)
                cells[DenseBook::index(s, c, r)] = r + c * 0.5;
    return cells;
}

void BM_Recalculate(benchmark::State &state)
{
    DenseBook book;
    book.plan_();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        book.editInputs(++pass);
        state.ResumeTiming();
        book.evaluateAll();
        benchmark::DoNotOptimize(book.values.back());
    }
}
BENCHMARK(BM_Recalculate)->Unit(benchmark::kMillisecond);

void BM_ScheduleOnly(benchmark::State &state)
{
    DenseBook book;
    RecalcScheduler sched;
    RecalcScheduler::Plan plan;
    for (auto _ : state) {
        sched.clear();
        for (int s = 0; s < kSheets; ++s)
            for (int r = 1; r <= kRows; ++r)
                for (int c = kValueCols + 1; c <= kCols; ++c)
                    sched.addFormula(cellKey(s, c, r), book.formulaAt(s, c, r));
        sched.schedule(plan);
        benchmark::DoNotOptimize(plan.order.data());
    }
}
BENCHMARK(BM_ScheduleOnly)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State &state)
{
    std::vector<double> cells = plainCells();
    int pass = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editPlainInputs(cells, ++pass);
        state.ResumeTiming();
        benchmark::DoNotOptimize(plainLoop(cells));
    }
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

// Best of several runs of each, then the ratio.  A recalculation is an
// evaluation along the plan made once, after the inputs changed; planning
// is shown beside it.
void printRatio()
{
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    DenseBook book;
    std::vector<double> cells = plainCells();
    double bestSchedule = 1e9, bestEngine = 1e9, bestPlain = 1e9, cold = 0;
    for (int i = 0; i < 10; ++i) {
        auto t0 = clock::now();
        book.plan_();
        auto t1 = clock::now();
        if (i == 0) {
            book.evaluateAll();
            cold = ms(clock::now() - t0);
        }
        bestSchedule = std::min(bestSchedule, ms(t1 - t0));
    }
    for (int i = 0; i < 10; ++i) {
        book.editInputs(i + 1);
        editPlainInputs(cells, i + 1);
        auto t0 = clock::now();
        book.evaluateAll();
        auto t1 = clock::now();
        benchmark::DoNotOptimize(plainLoop(cells));
        auto t2 = clock::now();
        bestEngine = std::min(bestEngine, ms(t1 - t0));
        bestPlain = std::min(bestPlain, ms(t2 - t1));
    }
    bool same = true;
    for (size_t i = 0; i < cells.size(); ++i)
        if (book.values[i].numberValue() != cells[i])
            same = false;
    const double ratio = bestEngine / bestPlain;
    std::printf("recalculation of %d formulas after an edit: %.2f ms, %s (scheduling once %.2f + evaluation %.2f; first run %.2f); "
                "plain loop: %.3f ms; ratio %.1fx, %s; results %s\n",
                kSheets * kRows * kFormulaCols, bestEngine, benchgoal::underMs(bestEngine, kRecalcGoalMs).c_str(),
                bestSchedule, bestEngine, cold, bestPlain, ratio, benchgoal::atMost(ratio, kRatioGoal).c_str(),
                same ? "identical" : "DIFFER");
}

} // namespace

int main(int argc, char **argv)
{
    printRatio();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
