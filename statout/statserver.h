#pragma once

// The statements of the statistics generation go to the server through
// here.  The dialect follows the connection's provider ("SQLOLEDB.1" is SQL
// Server, anything else Oracle).  An emulation may stand in for the server
// (the test server on SQLite): it names the dialect and turns each server
// statement into what the stand-in runs.

#include "ado/connection.h"
#include "ado/recordset.h"

#include <QString>

namespace statserver {

class Emulation
{
public:
    virtual ~Emulation() = default;
    virtual bool isSqlServer(ado::Connection &connection) = 0;
    // The statement the stand-in runs for a server statement.
    virtual QString translate(ado::Connection &connection, const QString &sql) = 0;
};

// Installs an emulation (none restores the real servers); not owned.
void SetEmulation(Emulation *emulation);

bool IsSqlServer(ado::Connection &connection);
QString Translate(ado::Connection &connection, const QString &sql);
void Execute(ado::Connection &connection, const QString &sql);
ado::Recordset Query(ado::Connection &connection, const QString &sql);

// The id of the connection's database session (@@SPID, the Oracle SID).
quint32 SessionId(ado::Connection &connection);

// The statement that drops a view when it exists.
QString DropViewSQL(bool sqlServer, const QString &viewName);

// A value of a page variable or parameter as it may stand in a statement:
// raises ado::Error naming the variable when the value holds a quote, a
// statement separator or a comment mark, so that a value can never change
// what a statement does.
QString CheckedValue(const QString &name, const QString &value);

} // namespace statserver
