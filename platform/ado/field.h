#pragma once

// A handle on one column of a recordset, reading and writing the current
// record's value.

#include "ado/types.h"

#include <QByteArray>
#include <QDateTime>

namespace ado {

class Recordset;

// A light handle on one column of a recordset, reading and writing the value
// of the current record (or of the edit buffer while editing).  It stays
// valid as long as its recordset lives.
class Field
{
public:
    const FieldDef &def() const;
    int index() const { return m_index; }
    QString name() const { return def().name; }
    DataType type() const { return def().type; }
    int size() const { return def().size; }
    int precision() const { return def().precision; }
    int scale() const { return def().scale; }

    QVariant value() const;
    bool isNull() const;
    // Conversions in the manner of the original dataset fields: NULL reads as
    // "", 0, false or an invalid date-time.
    QString asString() const;
    double asFloat() const;
    int asInteger() const;
    qint64 asLargeInt() const;
    bool asBoolean() const;
    QDateTime asDateTime() const;
    QByteArray asBytes() const;

    // Writing needs the recordset in the Edit or Insert state.  The value is
    // converted to the field's type; a value that does not convert raises.
    void setValue(const QVariant &value) const;
    void clear() const;   // sets NULL

private:
    friend class Recordset;
    Field(Recordset *recordset, int index) : m_recordset(recordset), m_index(index) {}
    Recordset *m_recordset;
    int m_index;
};

} // namespace ado
