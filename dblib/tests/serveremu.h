#pragma once

// A SQLite database that poses as the dictionary server: the system tables
// sysobjects and syscolumns as plain tables, text compared without regard
// to case, object_id/isnull/OBJECTPROPERTY as functions (registered on a
// direct connection, loaded as an extension through the SQLite ODBC
// driver), the current user injected.

#include "dblib/qorconnect.h"

#include "ado/connection.h"
#include "ui/scriptedprompter.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace serveremu {

// Writes the test dictionary, login and module tables into a new file.
void build(const QString &file);
// Opens the database directly (SQLite) or through the SQLite ODBC driver.
void open(ado::Connection &connection, const QString &file, bool odbc);

// The SQL Server dialect on the posing database, the current user given.
class EmulatedSqlServer : public dblib::TQorConnectionSqlServer
{
public:
    EmulatedSqlServer(ado::Connection *connection, QString user, bool owner)
        : TQorConnectionSqlServer(connection), m_user(std::move(user)), m_owner(owner) {}
    void ReadCurrentUser() override { setCurrentUser(m_user, QStringLiteral("qordb"), m_owner); }

private:
    QString m_user;
    bool m_owner;
};

// Makes CreateQorConnection give EmulatedSqlServer objects while it lives.
class ScopedEmulation
{
public:
    ScopedEmulation(QString user, bool owner);
    ~ScopedEmulation();
};

// A fixture over a fresh posing database, opened directly (false) or
// through the SQLite ODBC driver (true), with a scripted prompter.
class PosingServerTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override;
    void TearDown() override;

    QTemporaryDir dir;
    QString file;
    ado::Connection db;
    ui::ScriptedPrompter prompter;
};

} // namespace serveremu

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
