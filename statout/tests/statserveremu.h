#pragma once

// The statistics test server: the posing dictionary server of the dblib
// tests (SQLite) with persons in A01 and their education records in A02,
// and the server procedures of the statistics generation emulated by
// turning each server statement into the SQLite statement that does the
// same.

#include "statout/statserver.h"

#include "ado/connection.h"

#include <QString>
#include <QStringList>

namespace statemu {

// The posing server with `persons` persons over the units U1 .. U5.
void build(const QString &file, int persons = 300);

class StatServer : public statserver::Emulation
{
public:
    explicit StatServer(bool sqlServer) : m_sqlServer(sqlServer) {}

    bool isSqlServer(ado::Connection &) override { return m_sqlServer; }
    QString translate(ado::Connection &connection, const QString &sql) override;

    // Every server statement as the generator sent it.
    QStringList statements;
    // A statement containing this text fails (a forced failure).
    QString failOn;

    static constexpr quint32 kSessionId = 52;

private:
    QString createView(ado::Connection &connection, const QString &view, const QStringList &tables,
                       const QString &where);
    bool m_sqlServer;
};

// Installs an emulation for a scope.
class ScopedStatServer
{
public:
    explicit ScopedStatServer(StatServer &server) { statserver::SetEmulation(&server); }
    ~ScopedStatServer() { statserver::SetEmulation(nullptr); }
};

} // namespace statemu
