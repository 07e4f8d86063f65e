// The query of the statistics output: statement, open result and further
// result sets, run with the command timeout.

#include "statout/adoquery.h"

TAdoQuery::TAdoQuery(ado::Connection *Connection) : Connection(Connection) {}

TAdoQuery::~TAdoQuery() = default;

void TAdoQuery::Open()
{
    // Closed first, so a statement that fails leaves the query closed.
    Close();
    if (!Connection)
        throw ado::Error(QStringLiteral("查询没有数据库连接"), SQL);
    m_query.setConnection(Connection);
    m_query.setSql(SQL, Parameters);
    m_query.open();
}

void TAdoQuery::Close() { m_query.close(); }

bool TAdoQuery::Active() const { return m_query.isOpen(); }

void TAdoQuery::Assign(ado::Recordset &&Data) { m_query.recordset() = std::move(Data); }

ado::Recordset TAdoQuery::NextRecordset()
{
    if (!m_query.isOpen())
        return {};
    return m_query.recordset().nextRecordset();
}

QString TAdoQuery::Provider() const { return Connection ? Connection->provider() : QString(); }
