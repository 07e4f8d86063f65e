#pragma once

// A query on a connection as the statistics output works with it: the
// statement, its open result, the further result sets of the same batch and
// a Tag that callers use as an option (1: zero values are shown blank).

#include "ado/connection.h"
#include "ado/recordset.h"

#include <QString>

#include <stdexcept>

class TAdoQuery
{
public:
    explicit TAdoQuery(ado::Connection *Connection = nullptr);
    virtual ~TAdoQuery();
    TAdoQuery(const TAdoQuery &) = delete;
    TAdoQuery &operator=(const TAdoQuery &) = delete;

    ado::Connection *Connection = nullptr;
    QString SQL;
    ado::Params Parameters;
    int Tag = 0;

    // Runs SQL on Connection; the first record becomes current.  An error of
    // the statement raises and leaves the query closed.
    void Open();
    void Close();
    bool Active() const;
    // Takes over a result opened elsewhere.
    void Assign(ado::Recordset &&Data);

    ado::Recordset &Data() { return m_data; }
    const ado::Recordset &Data() const { return m_data; }
    int RecordCount() const { return m_data.isOpen() ? m_data.recordCount() : 0; }
    bool HasField(const QString &Name) const { return m_data.isOpen() && m_data.fieldIndex(Name) >= 0; }

    // The next result set of the batch (closed when there is none).  The
    // query's own result stays open and where it stands.
    ado::Recordset NextRecordset();
    // The provider of the connection as written in its connection string.
    QString Provider() const;

private:
    ado::Recordset m_data;
};

// A value that is not a whole number where one is required (the settings
// texts of the layout protocol, the chart settings).
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(const QString &Message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The whole number of a text, or EConvertError.
int StrToIntChecked(const QString &Text);

// A text of name=value lines as the layout protocol carries it.  A name is
// matched without regard to case against the part of a line before its
// first "="; the value is the rest of that line.
class TNameValueList
{
public:
    void SetText(const QString &Text);
    QString Text() const { return m_lines.join(QStringLiteral("\r\n")); }
    int Count() const { return int(m_lines.size()); }
    bool HasName(const QString &Name) const { return indexOf(Name) >= 0; }
    QString Value(const QString &Name) const;
    // Replaces the value of the first line of that name, or appends a line.
    void SetValue(const QString &Name, const QString &Value);
    // Value(Name) as a whole number; EConvertError when it is not one.
    int IntValue(const QString &Name) const { return StrToIntChecked(Value(Name)); }

private:
    int indexOf(const QString &Name) const;
    QStringList m_lines;
};
