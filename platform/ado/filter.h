#pragma once

// ADO filter and sort texts, parsed against a recordset's columns.

#include "ado/types.h"

#include <functional>
#include <memory>
#include <vector>

namespace ado::detail {

class FilterExpr;

// The deepest nesting of parentheses and NOT a filter text may have.
inline constexpr int kMaxFilterDepth = 256;

// A compiled filter; evaluate() reads values through the accessor.
class Filter
{
public:
    // Raises Error on a malformed text or an unknown field.
    Filter(const QString &text, const QList<FieldDef> &fields);
    ~Filter();
    bool matches(const std::function<const QVariant &(int column)> &value) const;

private:
    std::shared_ptr<FilterExpr> m_root;
};

struct SortKey
{
    int column;
    bool descending;
};

// "A DESC , [B] ASC" -> keys; raises Error on an unknown field.
std::vector<SortKey> parseSort(const QString &text, const QList<FieldDef> &fields);

// Ordering of two values of a column: NULL first, strings without regard to case.
int compareValues(const QVariant &a, const QVariant &b);

int findColumn(const QList<FieldDef> &fields, const QString &name);

} // namespace ado::detail
