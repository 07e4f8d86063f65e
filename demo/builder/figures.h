#pragma once

// Deterministic figures of the demo report set: every employer gets
// consistent values for the statistics year, every unit with children the
// sums of its children.

#include "reportset.h"

#include <QMap>
#include <QVector>

namespace demo {

// rows x columns of one data sheet; [0][0] is data row 1, data column 1.
using Table = QVector<QVector<double>>;

struct AllowanceItem
{
    QString sheet;     // A02.X002
    QString name;      // A02.X003
    QString kind;      // A02.X004
    double total = 0;  // A02.statsum, 万元
    double standard = 0; // A02.statavg, 元 per person and month
    int persons = 0;
    int months = 0;
};

struct RecruitmentPlan
{
    QString time, post, duties, education, speciality, political, method, conditions;
    int graduates = 0;
    int others = 0;
};

struct UnitFigures
{
    QVector<Table> sheets;              // one per data sheet, in workbook order
    QList<AllowanceItem> allowances;    // employers only
    QList<RecruitmentPlan> recruitment;
};

// The figures of every unit for the set's year.  With set.figures
// "wage-statistics" they come from the wage-statistics generator, which
// raises std::runtime_error when the set's sheets are not shaped like the
// set it knows (labels, row and column counts); with no generator every unit
// gets zeros.  An unknown generator name raises.
QMap<int, UnitFigures> generateFigures(const ReportSet &set, const UnitTree &units);

} // namespace demo
