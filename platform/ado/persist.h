#pragma once

// Saving and loading recordsets as ADO XML rowset files.

#include "ado/recordset.h"

#include <QByteArray>
#include <QString>

namespace ado {

// Persisted recordsets in the ADO XML rowset format (UTF-8): a schema section
// describing every column (name, type, size, precision, scale, nullability)
// and an <rs:data> section with one <z:row> per record, NULL being an absent
// attribute.  Values round-trip exactly (doubles in their shortest exact form).
//
// All visible records are saved, in the current sort and filter order.
QByteArray saveRecordsetXml(const Recordset &recordset);
// Written through a temporary file renamed over the target.
void saveRecordset(const Recordset &recordset, const QString &filePath);

// Gives a standalone recordset; a text that is not such a rowset raises.
Recordset loadRecordsetXml(const QByteArray &xml);
Recordset loadRecordset(const QString &filePath);

} // namespace ado
