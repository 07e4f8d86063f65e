// The data set of the preview grid: a fetched recordset with display labels,
// visibility and read-only flags per field.

#include "preview/dataset.h"

#include "ado/connection.h"
#include "text/delphinum.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace preview {

DataSet::DataSet(QObject *parent) : QObject(parent) {}

DataSet::~DataSet() = default;

// The query runs first, so if it throws, the data set keeps its previous recordset. m_sql is set
// again afterwards because setRecordset overwrites it with the recordset's own SQL.
void DataSet::open(ado::Connection *connection, const QString &sql)
{
    ado::Recordset rs = connection->query(sql);
    m_sql = sql;
    setRecordset(std::move(rs), connection);
    m_sql = sql;
}

// Record conditions are dropped because they test the previous recordset's fields. Labels start
// out as the field names.
void DataSet::setRecordset(ado::Recordset recordset, ado::Connection *connection)
{
    m_conditions.clear();
    m_rs = std::move(recordset);
    m_connection = connection;
    m_sql = m_rs.isOpen() ? m_rs.sql() : QString();
    rebuildAttrs();
    notifyReset();
}

void DataSet::close()
{
    m_conditions.clear();
    m_rs.close();
    m_rs = ado::Recordset();
    m_attrs.clear();
    notifyReset();
}

// Only one test is kept for each kind of condition: a new test replaces the old one, and a null
// test removes that kind.
void DataSet::setRecordCondition(RecordCondition which, ado::Recordset::RecordFilter test)
{
    if (test)
        m_conditions[which] = std::move(test);
    else
        m_conditions.erase(which);
    installRecordConditions();
}

bool DataSet::hasRecordCondition(RecordCondition which) const
{
    return m_conditions.count(which) > 0;
}

void DataSet::clearRecordConditions()
{
    m_conditions.clear();
    installRecordConditions();
}

// On a closed recordset nothing is installed. setRecordset clears the conditions, so they are not
// carried over to the next recordset either.
void DataSet::installRecordConditions()
{
    if (!m_rs.isOpen())
        return;
    // With no conditions left, filtering stays on only while a text filter is set.
    if (m_conditions.empty()) {
        m_rs.setRecordFilter(nullptr);
        m_rs.setFiltered(!m_rs.filter().trimmed().isEmpty());
        return;
    }
    std::vector<ado::Recordset::RecordFilter> tests;
    for (const auto &[which, test] : m_conditions)
        tests.push_back(test);
    // The tests are copied into the filter, so a record passes only if every test accepts it.
    // Later changes to m_conditions take effect only through another install.
    m_rs.setRecordFilter([tests = std::move(tests)](const ado::Recordset &rs) {
        return std::all_of(tests.begin(), tests.end(), [&rs](const auto &test) { return test(rs); });
    });
    m_rs.setFiltered(true);
}

void DataSet::rebuildAttrs()
{
    m_attrs.clear();
    if (!m_rs.isOpen())
        return;
    m_attrs.resize(m_rs.fieldCount());
    for (int i = 0; i < m_rs.fieldCount(); ++i)
        m_attrs[i].label = m_rs.fieldDef(i).name;
}

QString DataSet::fieldName(int index) const
{
    return index >= 0 && index < fieldCount() ? m_rs.fieldDef(index).name : QString();
}

ado::DataType DataSet::fieldType(int index) const
{
    return index >= 0 && index < fieldCount() ? m_rs.fieldDef(index).type : ado::DataType::Unknown;
}

QString DataSet::displayLabel(int index) const
{
    return index >= 0 && index < fieldCount() ? m_attrs[index].label : QString();
}

void DataSet::setDisplayLabel(int index, const QString &label)
{
    if (index >= 0 && index < fieldCount() && m_attrs[index].label != label) {
        m_attrs[index].label = label;
        notifyLabelsChanged();
    }
}

bool DataSet::isVisible(int index) const
{
    return index >= 0 && index < fieldCount() && m_attrs[index].visible;
}

void DataSet::setVisible(int index, bool visible)
{
    if (index >= 0 && index < fieldCount() && m_attrs[index].visible != visible) {
        m_attrs[index].visible = visible;
        notifyLabelsChanged();
    }
}

// A field is read-only if its own flag, the whole recordset or the field definition says so.
bool DataSet::isReadOnly(int index) const
{
    return index >= 0 && index < fieldCount()
           && (m_attrs[index].readOnly || m_rs.isReadOnly() || m_rs.fieldDef(index).readOnly);
}

void DataSet::setReadOnly(int index, bool readOnly)
{
    if (index >= 0 && index < fieldCount())
        m_attrs[index].readOnly = readOnly;
}

bool DataSet::isNumeric(ado::DataType type)
{
    using T = ado::DataType;
    return type == T::SmallInt || type == T::Integer || type == T::LargeInt || type == T::Float
           || type == T::Numeric || type == T::Currency;
}

bool DataSet::isBlob(ado::DataType type)
{
    return type == ado::DataType::Memo || type == ado::DataType::Blob;
}

// Null or invalid values show as empty text.
QString DataSet::displayText(const QVariant &value, ado::DataType type)
{
    if (!value.isValid() || value.isNull())
        return QString();
    using T = ado::DataType;
    switch (type) {
    case T::Float:
    case T::Numeric:
    case T::Currency: {
        // FloatToStr: 15 significant digits, fixed notation from 0.0001 up to
        // 15 integer digits.  A number whose shortest exact form has at most
        // 15 digits in that range reads the same in that form, which is much
        // quicker to make (searching formats many cells); others go the
        // long way.
        const double d = value.toDouble();
        const double a = std::abs(d);
        // Worked examples: 1234.5 has 5 significant digits, so "1234.5" is returned. 0.0005 counts
        // only the 5, because leading zeros are skipped. 0.1+0.2 gives 17 digits and 0 lies below
        // 1e-4, so both of those go to floatToStr.
        if (a >= 1e-4 && a < 1e15) {
            const QString shortest = QString::number(d, 'f', QLocale::FloatingPointShortest);
            int digits = 0;
            bool leading = true;
            for (QChar c : shortest) {
                if (!c.isDigit() || (leading && c == u'0'))
                    continue;
                leading = false;
                ++digits;
            }
            if (digits <= 15)
                return shortest;
        }
        return text::floatToStr(d);
    }
    case T::Boolean:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case T::DateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly midnight shows the date alone.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case T::Blob:
        return QStringLiteral("(BLOB)");
    default:
        return value.toString();
    }
}

QString DataSet::textAt(int recNo, int index) const
{
    return displayText(m_rs.valueAt(recNo, index), fieldType(index));
}

QString DataSet::currentText(int index) const
{
    if (!m_rs.isOpen() || index < 0 || index >= fieldCount() || m_rs.recNo() < 1)
        return QString();
    return displayText(m_rs.value(index), fieldType(index));
}

// On any failure, the pending edit or insert is cancelled and the row is still announced so the
// grid redraws the stored value. The exception is then rethrown.
void DataSet::setFieldValue(int recNo, int index, const QVariant &value)
{
    if (m_rs.recNo() != recNo)
        m_rs.setRecNo(recNo);
    try {
        if (m_rs.state() == ado::EditState::Browse)
            m_rs.edit();
        m_rs.setValue(index, value);
        m_rs.post();
    } catch (...) {
        if (m_rs.state() == ado::EditState::Edit || m_rs.state() == ado::EditState::Insert)
            m_rs.cancel();
        notifyRowChanged(recNo);
        throw;
    }
    notifyRowChanged(recNo);
}

void DataSet::disableControls() { ++m_disabled; }

// Calls nest: only the last enableControls emits. A pending reset also covers a pending
// current-record change, so only reset is sent in that case.
void DataSet::enableControls()
{
    if (m_disabled > 0 && --m_disabled == 0) {
        if (m_pendingReset) {
            m_pendingReset = m_pendingCurrent = false;
            emit reset();
        } else if (m_pendingCurrent) {
            m_pendingCurrent = false;
            emit currentChanged();
        }
    }
}

// A standalone recordset has no query to run again, so setting filtered to its own state only
// re-applies the filter.
void DataSet::requery()
{
    if (!m_rs.isOpen())
        return;
    if (!m_rs.isStandalone())
        m_rs.requery();
    else
        m_rs.setFiltered(m_rs.isFiltered());   // re-applies the record filter
    notifyReset();
}

void DataSet::notifyReset()
{
    if (m_disabled > 0) {
        m_pendingReset = true;
        return;
    }
    emit reset();
}

void DataSet::notifyCurrentChanged()
{
    if (m_disabled > 0) {
        m_pendingCurrent = true;
        return;
    }
    emit currentChanged();
}

// While controls are disabled, single-row changes are not queued one by one. They are turned into
// one full reset, as label changes are.
void DataSet::notifyRowChanged(int recNo)
{
    if (m_disabled > 0) {
        m_pendingReset = true;
        return;
    }
    emit rowChanged(recNo);
}

void DataSet::notifyLabelsChanged()
{
    if (m_disabled > 0) {
        m_pendingReset = true;
        return;
    }
    emit labelsChanged();
}

} // namespace preview
