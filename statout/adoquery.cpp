// The query of the statistics output: statement, open result and further
// result sets, run with the command timeout.

#include "statout/adoquery.h"

#include "text/delphinum.h"

#include <QRegularExpression>

TAdoQuery::TAdoQuery(ado::Connection *Connection) : Connection(Connection) {}

TAdoQuery::~TAdoQuery() = default;

void TAdoQuery::Open()
{
    Close();
    if (!Connection)
        throw ado::Error(QStringLiteral("查询没有数据库连接"), SQL);
    // Statistics statements may run long: every query runs with the
    // system's command timeout.
    Connection->setCommandTimeout(6000);
    m_data = Connection->query(SQL, Parameters);
}

void TAdoQuery::Close() { m_data = ado::Recordset(); }

bool TAdoQuery::Active() const { return m_data.isOpen(); }

void TAdoQuery::Assign(ado::Recordset &&Data) { m_data = std::move(Data); }

ado::Recordset TAdoQuery::NextRecordset()
{
    if (!m_data.isOpen())
        return {};
    return m_data.nextRecordset();
}

QString TAdoQuery::Provider() const { return Connection ? Connection->provider() : QString(); }

EConvertError::EConvertError(const QString &Message)
    : std::runtime_error(Message.toStdString()), m_message(Message)
{
}

int StrToIntChecked(const QString &Text)
{
    const std::optional<int> v = text::strToInt(Text);
    if (!v)
        throw EConvertError(QStringLiteral("“%1”不是有效的整数值").arg(Text));
    return *v;
}

void TNameValueList::SetText(const QString &Text)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    m_lines = Text.split(breaks);
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    if (m_lines.size() == 1 && m_lines.first().isEmpty())
        m_lines.clear();
}

int TNameValueList::indexOf(const QString &Name) const
{
    for (int i = 0; i < m_lines.size(); ++i) {
        const QString &line = m_lines.at(i);
        const int eq = line.indexOf(u'=');
        if (eq >= 0 && QStringView(line).left(eq).compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TNameValueList::Value(const QString &Name) const
{
    const int i = indexOf(Name);
    if (i < 0)
        return {};
    const QString &line = m_lines.at(i);
    return line.mid(line.indexOf(u'=') + 1);
}

void TNameValueList::SetValue(const QString &Name, const QString &Value)
{
    const int i = indexOf(Name);
    if (i >= 0)
        m_lines[i] = Name + u'=' + Value;
    else
        m_lines.append(Name + u'=' + Value);
}
