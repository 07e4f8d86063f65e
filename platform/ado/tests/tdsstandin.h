// A stand-in SQL Server for the tests: a TDS 7.x listener on the loopback
// that logs in any user, records the text of every SQL batch it receives
// and answers a batch that starts with SELECT with one row of one integer
// column, any other batch with an empty "done".  Enough for FreeTDS's ODBC
// driver to connect and run statements; no SQL is run.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TdsStandIn
{
public:
    TdsStandIn();
    ~TdsStandIn();
    TdsStandIn(const TdsStandIn &) = delete;
    TdsStandIn &operator=(const TdsStandIn &) = delete;

    int port() const { return m_port; }
    // The batches received so far, as the driver sent them.
    QStringList batches() const;
    // A connection string for the layer's SQL Server provider.
    QString connectionString() const;

private:
    void serve();
    void talk(int socket);

    int m_listener = -1;
    int m_port = 0;
    std::atomic_bool m_stop{false};
    mutable std::mutex m_mutex;
    QStringList m_batches;
    std::vector<std::thread> m_talks;
    std::thread m_thread;
};
