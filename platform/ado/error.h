#pragma once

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
    explicit Error(const QString &message, const QString &sql = QString());

    QString message() const { return m_message; }
    // The statement that failed, when there was one.
    QString sql() const { return m_sql; }

private:
    QString m_message;
    QString m_sql;
};

} // namespace ado
