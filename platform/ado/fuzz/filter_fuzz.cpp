// libFuzzer target for the recordset filter and sort texts: every input is
// parsed as a filter over a row of each kind of column and evaluated on a
// few rows, and parsed as a sort.  Any crash or sanitizer report fails the
// run; a refused text (ado::Error) is the normal answer to garbage.

#include "ado/error.h"
#include "ado/filter.h"
#include "ado/private.h"

#include <QDateTime>

#include <cstdint>

using namespace ado;

namespace {

const QList<FieldDef> &fields()
{
    static const QList<FieldDef> f = [] {
        const std::pair<const char *, DataType> columns[] = {
            {"id", DataType::Integer},     {"name", DataType::String},   {"grp", DataType::SmallInt},
            {"big", DataType::LargeInt},   {"score", DataType::Float},   {"amount", DataType::Numeric},
            {"flag", DataType::Boolean},   {"born", DataType::DateTime}, {"data", DataType::Blob},
            {"单位名称", DataType::Memo},
        };
        QList<FieldDef> list;
        for (const auto &[name, type] : columns) {
            FieldDef d;
            d.name = QString::fromUtf8(name);
            d.type = type;
            list << d;
        }
        return list;
    }();
    return f;
}

const QList<QVariantList> &rows()
{
    static const QList<QVariantList> r = {
        {1, QStringLiteral("Alice"), 1, qlonglong(1) << 40, 3.5, QStringLiteral("12.50"), true,
         dateTime(QDate(1990, 5, 1)), QByteArray("\x01\x02"), QStringLiteral("第一中学")},
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
         QVariant(), QVariant()},
        {-2147483647 - 1, QString(), 32767, qlonglong(-1), -1e308, QStringLiteral("-0.00001"), false,
         dateTime(QDate(1899, 12, 30)), QByteArray(), QStringLiteral("*%")},
    };
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        detail::Filter filter(text, fields());
        for (const QVariantList &row : rows())
            (void)filter.matches([&row](int column) -> const QVariant & { return row.at(column); });
    } catch (const Error &) {
    }
    try {
        (void)detail::parseSort(text, fields());
    } catch (const Error &) {
    }
    return 0;
}
