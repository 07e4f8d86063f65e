// Deterministic demo figures: a portable random generator, each employer's
// values and the sums of the units above.

#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace demo {

namespace {

// splitmix64: small, portable and the same on every platform, so the demo
// database is identical wherever it is built.
class Random
{
public:
    // The seed alone fixes the whole sequence, so equal seeds give equal figures.
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    // Each call adds a fixed increment to the state and mixes the result, so the state advances by
    // one step per value drawn.
    std::uint64_t next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double uniform(double lo, double hi)
    {
        // The top 53 bits, divided by 2^53, give a fraction in [0, 1) that is then scaled. For
        // example, lo 0.3, hi 0.5 and a fraction of 0.5 give 0.4.
        return lo + (hi - lo) * double(next() >> 11) / double(1ull << 53);
    }

private:
    std::uint64_t m_state;
};

using Counts = QVector<qint64>;

qint64 sum(const Counts &c)
{
    return std::accumulate(c.begin(), c.end(), qint64(0));
}

// Splits total into parts proportional to weights, no part above its cap.
// The caps must hold the total.
Counts distribute(qint64 total, const QVector<double> &weights, const Counts &caps)
{
    // First each capped share is floored, then the remainder is handed out one at a time in order
    // of descending weight, with ties kept in index order. For total 7 and weights {0.5,0.3,0.2},
    // the floors are 3, 2, 1 and the leftover 1 goes to index 0, giving {4,2,1}. Entries with cap
    // 0 count for nothing. A total of 0 or less, or no weight left, gives all zeros.
    const int n = int(weights.size());
    Counts out(n, 0);
    double weightSum = 0;
    for (int i = 0; i < n; ++i)
        if (caps[i] > 0)
            weightSum += weights[i];
    if (total <= 0 || weightSum <= 0)
        return out;
    for (int i = 0; i < n; ++i)
        if (caps[i] > 0)
            out[i] = std::min<qint64>(caps[i], qint64(std::floor(double(total) * weights[i] / weightSum)));
    QVector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weights[a] > weights[b]; });
    qint64 rest = total - sum(out);
    while (rest > 0) {
        bool placed = false;
        for (int i : order) {
            if (rest == 0)
                break;
            if (out[i] < caps[i]) {
                ++out[i];
                --rest;
                placed = true;
            }
        }
        // A whole pass that places nothing means every entry is at its cap.
        if (!placed)
            throw std::runtime_error("figures: the caps cannot hold the total");
    }
    return out;
}

// Caps equal to the total never limit any entry.
Counts unlimited(int n, qint64 total)
{
    return Counts(n, total);
}

// Rounds n times fraction to the nearest integer and clamps it to [0, n]. For example, share(37,
// 0.4) = llround(14.8) = 15.
qint64 share(qint64 n, double fraction)
{
    return std::clamp<qint64>(qint64(std::llround(double(n) * fraction)), 0, n);
}

// The order matches the rows of kPay and table rows 2 to 6 (index c + 1) of 表一 and 表二.
enum Category { Civil, Referenced, Management, Professional, Service, CategoryCount };

// Share of each staff category by unit kind.
QVector<double> categoryWeights(const QString &kind)
{
    // Any kind other than these two gets the third set of weights.
    if (kind == QStringLiteral("行政机关"))
        return {0.86, 0.0, 0.0, 0.0, 0.14};
    if (kind == QStringLiteral("参照公务员法管理事业单位"))
        return {0.0, 0.88, 0.0, 0.0, 0.12};
    return {0.0, 0.0, 0.11, 0.76, 0.13};
}

// Yearly pay per person in yuan by category: basic, allowances, performance,
// bonus, other.
constexpr double kPay[CategoryCount][5] = {
    {43000, 38000, 30000, 6500, 2200},
    {41000, 35000, 29000, 6000, 2000},
    {38000, 26000, 41000, 5200, 1800},
    {40000, 24000, 47000, 5800, 2100},
    {30000, 18000, 27000, 3800, 1200},
};

// sheet is 1-based. A wrong label, row count or column count throws, so the generator never writes
// outside a table.
void requireShape(const ReportSet &set, int sheet, const QString &label, int rows, int columns)
{
    if (set.sheets.size() < sheet)
        throw std::runtime_error("figures: the set has too few sheets");
    const SheetDef &s = set.sheets.at(sheet - 1);
    if (s.label != label || s.rows.size() != rows || s.columns.size() != columns)
        throw std::runtime_error(QStringLiteral("figures: sheet %1 is not shaped as %2 (%3 rows, %4 columns)")
                                     .arg(sheet).arg(label).arg(rows).arg(columns).toStdString());
}

Table emptyTable(const SheetDef &s)
{
    return Table(s.rows.size(), QVector<double>(s.columns.size(), 0.0));
}

// Row 1 (合计) of a table is the sum of the rows below it.
void sumIntoFirstRow(Table &t)
{
    for (int c = 0; c < t[0].size(); ++c) {
        double total = 0;
        for (int r = 1; r < t.size(); ++r)
            total += t[r][c];
        t[0][c] = total;
    }
}

UnitFigures employerFigures(const ReportSet &set, const Unit &unit)
{
    // The seed depends on objid, so a unit gets the same figures on every build. The draws follow
    // a fixed order, so adding or moving an rnd call changes every later value.
    Random rnd(0x5EEDull * 1000003ull + std::uint64_t(unit.objid) * 7919ull);
    UnitFigures f;
    for (const SheetDef &s : set.sheets)
        f.sheets << emptyTable(s);

    // 表一: staff by category.
    const qint64 staff = unit.staff;
    // The category counts sum to staff and feed every later table.
    const Counts people = distribute(staff, categoryWeights(unit.dwxz), unlimited(CategoryCount, staff));
    Table &t1 = f.sheets[0];
    Counts female(CategoryCount), party(CategoryCount);
    // Every kind except 事业单位 counts as administrative.
    const bool administrative = unit.dwxz != QStringLiteral("事业单位");
    for (int c = 0; c < CategoryCount; ++c) {
        const qint64 n = people[c];
        female[c] = share(n, rnd.uniform(c == Professional ? 0.48 : 0.30, c == Professional ? 0.66 : 0.50));
        const qint64 minority = share(n, rnd.uniform(0.02, 0.08));
        party[c] = share(n, administrative && c != Service ? rnd.uniform(0.72, 0.90) : rnd.uniform(0.30, 0.55));
        // The four age groups fill columns 5 to 8 of the row, and distribute makes them sum to n.
        const Counts ages = distribute(n, {rnd.uniform(0.24, 0.34), rnd.uniform(0.26, 0.34),
                                           rnd.uniform(0.22, 0.30), rnd.uniform(0.08, 0.16)},
                                       unlimited(4, n));
        QVector<double> &row = t1[c + 1];
        row[0] = double(n);
        row[1] = double(female[c]);
        row[2] = double(minority);
        row[3] = double(party[c]);
        for (int a = 0; a < 4; ++a)
            row[4 + a] = double(ages[a]);
    }
    sumIntoFirstRow(t1);

    // 表二: pay by category in units of 100 yuan (0.01 万元), so every sum is exact.
    Table &t2 = f.sheets[1];
    qint64 allowanceUnits = 0;
    for (int c = 0; c < CategoryCount; ++c) {
        const qint64 n = people[c];
        // The average headcount is n minus up to 4%, but at least 1 when n > 0. For example, n =
        // 50 and a draw of 0.03 give share 2, so the average is 48.
        const qint64 average = n == 0 ? 0 : std::max<qint64>(1, n - share(n, rnd.uniform(0.0, 0.04)));
        QVector<double> &row = t2[c + 1];
        row[0] = double(average);
        qint64 total = 0;
        for (int p = 0; p < 5; ++p) {
            // Gives 100-yuan units. For example, 48 people × 43000 × 1.0 / 100 = 20640 units,
            // stored as 206.40. Item p == 1 (allowances) is also added to allowanceUnits for A02.
            const qint64 units = qint64(std::llround(double(average) * kPay[c][p] * rnd.uniform(0.94, 1.06) / 100.0));
            row[2 + p] = double(units) / 100.0;
            total += units;
            if (p == 1)
                allowanceUnits += units;
        }
        row[1] = double(total) / 100.0;
    }
    sumIntoFirstRow(t2);

    // 表三: the staff by education; women and professionals as in 表一.
    Table &t3 = f.sheets[2];
    const QVector<double> educationWeights = administrative
        ? QVector<double>{0.12, 0.68, 0.14, 0.04, 0.02}
        : QVector<double>{0.16, 0.55, 0.18, 0.08, 0.03};
    const Counts education = distribute(staff, educationWeights, unlimited(5, staff));
    // The caps per level keep women and professionals from exceeding the staff of that education
    // level. Professionals are weighted by preference times level size.
    const Counts educationFemale = distribute(sum(female), educationWeights, education);
    QVector<double> professionalWeights{1.0, 0.9, 0.6, 0.2, 0.02};
    for (int i = 0; i < 5; ++i)
        professionalWeights[i] *= double(education[i]);
    const Counts educationProfessional = distribute(people[Professional], professionalWeights, education);
    for (int i = 0; i < 5; ++i) {
        t3[i + 1][0] = double(education[i]);
        t3[i + 1][1] = double(educationFemale[i]);
        t3[i + 1][2] = double(educationProfessional[i]);
    }
    sumIntoFirstRow(t3);

    // 表四: civil servants, referenced staff and managers by rank.
    Table &t4 = f.sheets[3];
    // Ranks cover the three managing categories together. Women and party members are then capped
    // by the rank counts.
    const qint64 managers = people[Civil] + people[Referenced] + people[Management];
    const QVector<double> rankWeights{0.008, 0.07, 0.30, 0.622};
    const Counts ranks = distribute(managers, rankWeights, unlimited(4, managers));
    const Counts rankFemale = distribute(female[Civil] + female[Referenced] + female[Management], rankWeights, ranks);
    const Counts rankParty = distribute(party[Civil] + party[Referenced] + party[Management], rankWeights, ranks);
    for (int i = 0; i < 4; ++i) {
        t4[i + 1][0] = double(ranks[i]);
        t4[i + 1][1] = double(rankFemale[i]);
        t4[i + 1][2] = double(rankParty[i]);
    }
    sumIntoFirstRow(t4);

    // 表五: movements of the year ending at the staff of 表一.
    Table &t5 = f.sheets[4];
    const qint64 hired = share(staff, rnd.uniform(0.02, 0.06));
    const qint64 transferredIn = share(staff, rnd.uniform(0.01, 0.03));
    const qint64 retired = share(staff, rnd.uniform(0.02, 0.04));
    const qint64 transferredOut = share(staff, rnd.uniform(0.005, 0.02));
    const qint64 increase = hired + transferredIn;
    const qint64 decrease = retired + transferredOut;
    // The rows are: opening count, increase, its two parts, decrease, its two parts, then closing
    // staff. For staff 200, hired 8, in 4, retired 6 and out 2, the opening count is 200 − 12 + 8
    // = 196.
    const qint64 values[8] = {staff - increase + decrease, increase, hired, transferredIn,
                              decrease, retired, transferredOut, staff};
    for (int r = 0; r < 8; ++r)
        t5[r][0] = double(values[r]);

    // Sums of decimals carry binary noise; keep the figures at two decimals.
    for (Table &t : f.sheets)
        for (QVector<double> &row : t)
            for (double &v : row)
                v = std::round(v * 100.0) / 100.0;

    // A02: the allowance total split into items.
    if (!set.allowance.items.isEmpty() && allowanceUnits > 0) {
        QVector<double> weights;
        for (int i = 0; i < set.allowance.items.size(); ++i)
            weights << rnd.uniform(0.5, 1.5) / double(i + 1);
        const Counts parts = distribute(allowanceUnits, weights, unlimited(int(weights.size()), allowanceUnits));
        const int persons = int(staff);
        for (int i = 0; i < parts.size(); ++i) {
            if (parts[i] == 0)
                continue;
            AllowanceItem item;
            item.sheet = set.allowance.itemSheetName;
            item.name = set.allowance.items.at(i);
            item.kind = QStringLiteral("津补贴");
            item.total = double(parts[i]) / 100.0;
            item.persons = persons;
            item.months = 12;
            // parts × 100 converts to yuan, then divides by persons × 12 months, rounded to whole
            // yuan. For example, 3600 units (36.00 万元) and 100 persons give 360000 / 1200 = 300.
            item.standard = persons > 0 ? std::round(double(parts[i]) * 100.0 / (persons * 12.0)) : 0.0;
            f.allowances << item;
        }
    }
    return f;
}

// Only the first unit without children whose kind is 事业单位 gets the two plans. The return stops the
// walk there. With no such unit, nothing is added.
void addRecruitment(QMap<int, UnitFigures> &figures, const UnitTree &units)
{
    // Two recruitment plans for the first school or hospital of the tree.
    for (const Unit &u : units.units) {
        if (units.hasChildren(u.objid) || u.dwxz != QStringLiteral("事业单位"))
            continue;
        RecruitmentPlan a;
        a.time = QStringLiteral("2024年6月");
        a.post = QStringLiteral("专业技术岗位");
        a.duties = QStringLiteral("承担本专业一线业务工作");
        a.education = QStringLiteral("大学本科");
        a.speciality = QStringLiteral("临床医学");
        a.political = QStringLiteral("群众");
        a.graduates = 4;
        a.others = 1;
        a.method = QStringLiteral("公开考试");
        a.conditions = QStringLiteral("取得相应执业资格");
        RecruitmentPlan b = a;
        b.time = QStringLiteral("2024年9月");
        b.post = QStringLiteral("管理岗位");
        b.duties = QStringLiteral("综合文字与人事管理");
        b.education = QStringLiteral("研究生");
        b.speciality = QStringLiteral("人力资源管理");
        b.political = QStringLiteral("中共党员");
        b.graduates = 1;
        b.others = 0;
        b.method = QStringLiteral("考核招聘");
        b.conditions = QStringLiteral("35周岁以下");
        figures[u.objid].recruitment << a << b;
        return;
    }
}

} // namespace

QMap<int, UnitFigures> generateFigures(const ReportSet &set, const UnitTree &units)
{
    // With no generator named, each unit gets one zero table per sheet, and no allowances or
    // recruitment.
    if (set.figures.isEmpty()) {
        QMap<int, UnitFigures> zeros;
        for (const Unit &u : units.units)
            for (const SheetDef &s : set.sheets)
                zeros[u.objid].sheets << emptyTable(s);
        return zeros;
    }
    if (set.figures != QStringLiteral("wage-statistics"))
        throw std::runtime_error(("unknown figure generator " + set.figures).toStdString());
    // These shapes are the index ranges employerFigures writes into.
    requireShape(set, 1, QStringLiteral("表一"), 6, 8);
    requireShape(set, 2, QStringLiteral("表二"), 6, 7);
    requireShape(set, 3, QStringLiteral("表三"), 6, 3);
    requireShape(set, 4, QStringLiteral("表四"), 5, 3);
    requireShape(set, 5, QStringLiteral("表五"), 8, 1);

    QMap<int, UnitFigures> figures;
    // Children stand after their parents in the tree, so walking it backwards
    // meets every child before its parent.
    for (auto it = units.units.crbegin(); it != units.units.crend(); ++it) {
        const Unit &u = *it;
        const QList<int> children = units.children(u.objid);
        // A unit without children gets employer figures.
        if (children.isEmpty()) {
            figures.insert(u.objid, employerFigures(set, u));
            continue;
        }
        UnitFigures gathered;
        for (const SheetDef &s : set.sheets)
            gathered.sheets << emptyTable(s);
        // Each child was handled earlier in the walk. Its tables come from the same sheets, so the
        // shapes match cell for cell.
        for (int child : children) {
            const UnitFigures &cf = figures.value(child);
            for (int s = 0; s < gathered.sheets.size(); ++s)
                for (int r = 0; r < gathered.sheets[s].size(); ++r)
                    for (int c = 0; c < gathered.sheets[s][r].size(); ++c)
                        gathered.sheets[s][r][c] += cf.sheets[s][r][c];
        }
        // Round away the binary noise of summed decimals.
        for (Table &t : gathered.sheets)
            for (QVector<double> &row : t)
                for (double &v : row)
                    v = std::round(v * 100.0) / 100.0;
        // A parent gets only summed tables, with no allowances and no recruitment.
        figures.insert(u.objid, gathered);
    }
    addRecruitment(figures, units);
    return figures;
}

} // namespace demo
