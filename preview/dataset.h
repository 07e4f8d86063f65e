#pragma once

// A query result as the preview grid shows it: the recordset with each field's
// label, visibility and read-only flag.

#include "ado/recordset.h"

#include <QObject>
#include <QVector>

#include <map>

namespace ado { class Connection; }

namespace preview {

// A result as the grid shows it: the recordset (fully fetched, the cursor is
// the grid's current record) together with what the grid needs per field:
// display label, visibility and read-only flag.  Views listen to the signals;
// code that changes the recordset behind the data set's back calls
// notifyReset().
class DataSet : public QObject
{
    Q_OBJECT
public:
    explicit DataSet(QObject *parent = nullptr);
    ~DataSet() override;

    // Runs sql on connection (which stays the caller's) and takes the result.
    void open(ado::Connection *connection, const QString &sql);
    // Takes an opened recordset; connection may be null (a file's rows).
    void setRecordset(ado::Recordset recordset, ado::Connection *connection = nullptr);
    void close();
    bool isOpen() const { return m_rs.isOpen(); }

    ado::Recordset &rs() { return m_rs; }
    const ado::Recordset &rs() const { return m_rs; }
    ado::Connection *connection() const { return m_connection; }
    QString sql() const { return m_sql; }

    int fieldCount() const { return int(m_attrs.size()); }
    QString fieldName(int index) const;
    int fieldIndex(const QString &name) const { return m_rs.fieldIndex(name); }
    ado::DataType fieldType(int index) const;
    QString displayLabel(int index) const;
    void setDisplayLabel(int index, const QString &label);
    bool isVisible(int index) const;
    void setVisible(int index, bool visible);
    bool isReadOnly(int index) const;
    void setReadOnly(int index, bool readOnly);
    static bool isNumeric(ado::DataType type);
    static bool isBlob(ado::DataType type);

    int recordCount() const { return m_rs.isOpen() ? m_rs.recordCount() : 0; }
    // The value of a visible record (1-based) and its text as the grid shows it.
    QVariant valueAt(int recNo, int index) const { return m_rs.valueAt(recNo, index); }
    QString textAt(int recNo, int index) const;
    static QString displayText(const QVariant &value, ado::DataType type);
    // The text of a field of the current record.
    QString currentText(int index) const;

    // Sets a field of the current record and posts it (the record is edited
    // first when browsing).
    void setFieldValue(int recNo, int index, const QVariant &value);

    // While disabled, views neither follow the cursor nor repaint; nesting counts.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disabled > 0; }

    // Re-reads the data: a query runs again, a file's rows are kept.
    void requery();

    // The record conditions of the controls that hold rows back: each
    // control keeps its own, and a record is shown when it meets all of
    // them and the filter text.  A null test ends a control's condition.
    // The views are told by the caller (notifyReset).
    enum class RecordCondition { FilterRow, FindFilter };
    void setRecordCondition(RecordCondition which, ado::Recordset::RecordFilter test);
    bool hasRecordCondition(RecordCondition which) const;
    void clearRecordConditions();

    void notifyReset();           // rows, order or fields changed
    void notifyCurrentChanged();  // the cursor moved
    void notifyRowChanged(int recNo);
    void notifyLabelsChanged();

signals:
    void reset();
    void currentChanged();
    void rowChanged(int recNo);
    void labelsChanged();

private:
    struct Attr
    {
        QString label;
        bool visible = true;
        bool readOnly = false;
    };
    void rebuildAttrs();
    void installRecordConditions();

    ado::Recordset m_rs;
    ado::Connection *m_connection = nullptr;
    QString m_sql;
    QVector<Attr> m_attrs;
    std::map<RecordCondition, ado::Recordset::RecordFilter> m_conditions;
    int m_disabled = 0;
    bool m_pendingReset = false;
    bool m_pendingCurrent = false;
};

// Disables a data set's controls for the guard's lifetime.
class ControlsDisabled
{
public:
    explicit ControlsDisabled(DataSet *ds) : m_ds(ds) { if (m_ds) m_ds->disableControls(); }
    ~ControlsDisabled() { if (m_ds) m_ds->enableControls(); }
    ControlsDisabled(const ControlsDisabled &) = delete;
    ControlsDisabled &operator=(const ControlsDisabled &) = delete;

private:
    DataSet *m_ds;
};

} // namespace preview
