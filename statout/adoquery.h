#pragma once

// A query on a connection as the statistics output works with it: the
// statement, its open result, the further result sets of the same batch and
// a Tag that callers use as an option (1: zero values are shown blank).
// The statement runs through a writable dblib::QorQuery (command timeout,
// connection check); the public fields are what callers set before Open.

#include "ado/connection.h"
#include "ado/recordset.h"
#include "dblib/qorconnect.h"

#include <QString>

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

    ado::Recordset &Data() { return m_query.recordset(); }
    const ado::Recordset &Data() const { return m_query.recordset(); }
    int RecordCount() const { return Data().isOpen() ? Data().recordCount() : 0; }
    bool HasField(const QString &Name) const { return Data().isOpen() && Data().fieldIndex(Name) >= 0; }

    // The next result set of the batch (closed when there is none).  The
    // query's own result stays open and where it stands.
    ado::Recordset NextRecordset();
    // The provider of the connection as written in its connection string.
    QString Provider() const;

private:
    dblib::QorQuery m_query{nullptr, false};
};
