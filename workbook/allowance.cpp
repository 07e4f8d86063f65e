// The allowance check before a unit's figures are saved or submitted: sheet
// totals against the person tables.

#include "workbook/allowance.h"

#include "ado/connection.h"
#include "ini/inifile.h"
#include "sheet/sheetbase.h"
#include "text/delphinum.h"
#include "ui/prompter.h"

#include <QFileInfo>

#include <cmath>
#include <stdexcept>

namespace workbook {

namespace {

void inform(const QString &text)
{
    ui::prompter().message(text, QStringLiteral("信息"), ui::Icon::Information);
}

struct Mismatch {
    QString message;
};

// Checks one configured cell against the items of one kind; throws
// std::runtime_error on a bad configuration or a failing statement.
std::optional<Mismatch> checkKind(const AllowanceContext &ctx, ini::IniFile &config, int p,
                                  const QString &label, const QString &kind)
{
    // The key is the kind followed by the page label, and its value is "col,row", e.g. "3,12".
    // Anything that does not split into exactly two parts means the cell is not configured, and
    // the check passes.
    const QString value = config.readString(QStringLiteral("system"), kind + label);
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<int> col = text::strToInt(parts.at(0));
    const std::optional<int> row = text::strToInt(parts.at(1));
    if (!col || !row)
        throw std::runtime_error("allowance cell is not a number");
    // Both sides become four-decimal fixed-point integers, so equality is tested on integers
    // rather than on doubles.
    const qint64 cell = ToFixedPoint4(ctx.sheet->GetCellDouble(*col, *row, p));
    const QString table = ctx.receivePreview ? QStringLiteral("TempA02") : QStringLiteral("A02");
    const QVariant sum = ctx.connection->queryValue(
        QStringLiteral(" Select sum(statsum) as statsum from %1 Where X004=? and statunit=? and X002=? ")
            .arg(table),
        {kind, ctx.objid, label});
    // With no matching rows the sum is null and counts as 0, so a cell holding 0 passes.
    const qint64 items = sum.isNull() ? 0 : ToFixedPoint4(sum.toDouble());
    if (items == cell)
        return std::nullopt;
    if (kind == QStringLiteral("其它"))
        return Mismatch{label + QStringLiteral("其它项填写不正确，不能保存或上报。")};
    // A non-null sum means items exist but their total differs. A null sum means the cell has a
    // figure but no items were entered.
    if (!sum.isNull())
        return Mismatch{label + QStringLiteral("表津补贴说明的数额与测算表中填写的数目不相符。")};
    return Mismatch{label + QStringLiteral("表存在津补贴项目,津补贴说明的数额没有维护。")};
}

} // namespace

bool UnitHasChildren(ado::Connection &connection, int objid, bool receivePreview)
{
    const QString table = receivePreview ? QStringLiteral("tempa01") : QStringLiteral("A01");
    return connection.queryValue(QStringLiteral("select count(*) from %1 where parentid = ?").arg(table), {objid})
               .toInt()
           > 0;
}

// Example: 12.3457 scales to about 123456.99999. Rounding at four decimals gives 123457.0, and
// delphiRound returns 123457.
qint64 ToFixedPoint4(double value)
{
    // Round the scaled value to 12 significant digits first, so that binary
    // noise (12.3457 stored as 12.34569999...) does not decide the rounding.
    const double scaled = value * 10000.0;
    const double cleaned = std::round(scaled * 1e4) / 1e4;
    return text::delphiRound(cleaned);
}

bool CheckAllowanceFigures(const AllowanceContext &ctx)
{
    // Anything that cannot be checked allows the save: no unit selected, a unit with children, no
    // sheet or connection, no config file, or fewer than two pages.
    if (!ctx.unitSelected || ctx.hasChildren || !ctx.sheet || !ctx.connection)
        return true;
    if (ctx.configFile.isEmpty() || !QFileInfo::exists(ctx.configFile))
        return true;
    const int count = ctx.sheet->GetSheetCount();
    if (count < 2)
        return true;
    ini::IniFile config(ctx.configFile);
    try {
        // Page 0 is skipped. The first mismatch found stops the whole check.
        for (int p = 1; p < count; ++p) {
            const QString label = ctx.sheet->GetSheetLabel(p);
            for (const QString &kind : {QStringLiteral("津补贴"), QStringLiteral("其它")}) {
                if (std::optional<Mismatch> m = checkKind(ctx, config, p, label, kind)) {
                    inform(m->message);
                    if (ctx.openAllowanceWindow)
                        ctx.openAllowanceWindow();
                    return false;
                }
            }
        }
    } catch (const std::exception &) {
        inform(QStringLiteral("津补贴以及其它的配置不正确。"));
        return false;
    }
    return true;
}

} // namespace workbook
