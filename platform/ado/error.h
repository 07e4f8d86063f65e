#pragma once

// The exception of the data-access layer, carrying the driver's or the layer's
// message.

#include <QString>

#include <stdexcept>

namespace ado {

// The one exception type of the data-access layer.  message() is the text of
// the driver (SQLite, the ODBC driver) or of the layer itself; callers append
// it to their own fixed texts.  Connection strings and passwords never appear
// in it.
class Error : public std::runtime_error
{
public:
    // Why a guarded connection (Connection::openReadOnlyCopy) did not run
    // or finish a statement; None for every other error.
    enum class Stop { None, WouldWrite, TimeLimit, MemoryLimit, LengthLimit, Cancelled };

    explicit Error(const QString &message, const QString &sql = QString());
    Error(const QString &message, const QString &sql, Stop stop) : Error(message, sql) { m_stop = stop; }

    QString message() const { return m_message; }
    // The statement that failed, when there was one.
    QString sql() const { return m_sql; }
    Stop stop() const { return m_stop; }

private:
    QString m_message;
    QString m_sql;
    Stop m_stop = Stop::None;
};

} // namespace ado
