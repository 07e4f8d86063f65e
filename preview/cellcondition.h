#pragma once

// What a box of the grid's filter row asks of its column's cells.

#include "ado/types.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace preview {

// A test of one cell: its value and its text as the grid shows it.
using CellTest = std::function<bool(const QVariant &value, const QString &shown)>;

// A condition the filter row cannot use; the reason is for the user.
struct CellConditionError
{
    QString reason;
};

// The test a filter-row text makes of a cell of field.  A text that begins
// with a comparison (= <> != < > <= >=, also typed full-width) compares the
// value with the rest, read as the recordset filter reads a value of the
// field's type: a number in a numeric field, a date in a date field, "null"
// after = and <> for an empty cell, text otherwise (without regard to case).
// Any other text must equal the whole shown text (without regard to case;
// "*" stands for any run of characters).  Raises CellConditionError for a
// comparison without a value or with a value the field cannot hold.
CellTest FilterRowCellTest(const QString &text, const ado::FieldDef &field);

} // namespace preview
