/*
 * Plays the server side of TDS on a loopback socket for the tests. serve() accepts connections on
 * a background thread and hands each one to talk() on a thread of its own. talk() reads whole
 * messages through Talk, builds exactly one reply per message with the encoders below and writes
 * it back. The login message decides whether later replies use the wider forms; batch texts are
 * decoded and appended to m_batches under m_mutex, which batches() copies. Setting m_stop ends
 * every polling loop within one 100 ms poll, after which the destructor joins the threads.
 */
#include "tdsstandin.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Packet types.
constexpr quint8 kSqlBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kLogin7 = 0x10,
                 kTransaction = 0x0E, kPrelogin = 0x12;

void u8(QByteArray &b, quint8 v) { b.append(char(v)); }
void u16(QByteArray &b, quint16 v) { u8(b, quint8(v)); u8(b, quint8(v >> 8)); }
void u32(QByteArray &b, quint32 v) { u16(b, quint16(v)); u16(b, quint16(v >> 16)); }
void u16be(QByteArray &b, quint16 v) { u8(b, quint8(v >> 8)); u8(b, quint8(v)); }

// A name as TDS writes it: its length in characters, then UTF-16LE.
void bVarchar(QByteArray &b, const QString &s)
{
    u8(b, quint8(s.size()));
    for (const QChar c : s)
        u16(b, c.unicode());
}

class Talk
{
public:
    explicit Talk(int socket) : m_socket(socket) {}

    // One whole message (its packets joined); false when the client is gone
    // or the stand-in stops.
    bool receive(quint8 &type, QByteArray &payload, const std::atomic_bool &stop)
    {
        payload.clear();
        for (;;) {
            char header[8];
            if (!readExactly(header, 8, stop))
                return false;
            // Each packet header is 8 bytes: byte 0 is the type, bytes 2–3 the big-endian packet
            // length including the header, and bit 0 of byte 1 is set on a message's last packet;
            // the type returned is that of the last packet read.
            type = quint8(header[0]);
            const int length = (quint8(header[2]) << 8) | quint8(header[3]);
            // A length below the header size cannot frame a body, so the conversation ends instead
            // of sizing a negative buffer.
            if (length < 8)
                return false;
            QByteArray part(length - 8, Qt::Uninitialized);
            if (!readExactly(part.data(), part.size(), stop))
                return false;
            payload += part;
            if (header[1] & 0x01)
                return true;
        }
    }

    void reply(const QByteArray &payload)
    {
        QByteArray packet;
        u8(packet, kReply);
        // Every reply fits in one packet, so its status marks it the last; the length counts the 8
        // header bytes too, so a 13-byte payload gives 21.
        u8(packet, 0x01);
        u16be(packet, quint16(payload.size() + 8));
        u16be(packet, 0);
        u8(packet, 1);
        u8(packet, 0);
        packet += payload;
        qsizetype sent = 0;
        while (sent < packet.size()) {
            // MSG_NOSIGNAL makes a write to a closed client return an error instead of raising
            // SIGPIPE; a failed or zero write drops the rest of the reply.
            const ssize_t n = ::send(m_socket, packet.constData() + sent, size_t(packet.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }

private:
    bool readExactly(char *out, qsizetype size, const std::atomic_bool &stop)
    {
        qsizetype got = 0;
        while (got < size) {
            pollfd p{m_socket, POLLIN, 0};
            // Polling with a 100 ms timeout before each recv lets the stop flag be seen even while
            // the client is silent; recv returning 0 means the client closed.
            const int ready = ::poll(&p, 1, 100);
            if (stop.load())
                return false;
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(m_socket, out + got, size_t(size - got), 0);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }

    int m_socket;
};

QByteArray preloginReply()
{
    // VERSION, ENCRYPTION (not supported), INSTOPT, then their data.
    QByteArray b;
    // Three option entries of 5 bytes each (token, big-endian offset, big-endian length) plus the
    // one-byte terminator put the data at 3*5+1 = 16; the 6 version bytes then place the next two
    // one-byte values at 22 and 23.
    const int data = 3 * 5 + 1;
    u8(b, 0x00); u16be(b, data); u16be(b, 6);
    u8(b, 0x01); u16be(b, data + 6); u16be(b, 1);
    u8(b, 0x02); u16be(b, data + 7); u16be(b, 1);
    u8(b, 0xFF);
    b.append("\x0F\x00\x07\xD0\x00\x00", 6);
    u8(b, 0x02);
    u8(b, 0x00);
    return b;
}

void done(QByteArray &b, bool modern, quint16 status, quint64 rows)
{
    // After the token come the status, a zero 16-bit field and the row count: 8 bytes in modern
    // mode, low half first, else 4, so rows = 1 gives 01 00 00 00 00 00 00 00 or 01 00 00 00.
    u8(b, 0xFD);
    u16(b, status);
    u16(b, 0);
    if (modern) {
        u32(b, quint32(rows));
        u32(b, quint32(rows >> 32));
    } else {
        u32(b, quint32(rows));
    }
}

QByteArray loginReply(const QByteArray &login, bool &modern)
{
    // The client's version, little-endian in LOGIN7, goes back big-endian.
    const QByteArray version = login.mid(4, 4);
    // Byte 7 of the login payload is the top byte of the little-endian version, so it alone
    // decides modern mode; a payload shorter than 8 bytes leaves modern false and writes zeros for
    // missing version bytes.
    modern = version.size() == 4 && quint8(version[3]) >= 0x72;
    QByteArray ack;
    u8(ack, 0x01);
    for (int i = 3; i >= 0; --i)
        u8(ack, i < version.size() ? quint8(version[i]) : 0);
    bVarchar(ack, QStringLiteral("Microsoft SQL Server"));
    ack.append("\x0F\x00\x07\xD0", 4);
    QByteArray b;
    u8(b, 0xAD);
    u16(b, quint16(ack.size()));
    b += ack;
    done(b, modern, 0, 0);
    return b;
}

QString batchText(const QByteArray &payload, bool modern)
{
    qsizetype skip = 0;
    // In modern mode the leading little-endian 32-bit value is taken as the length of a block
    // before the text and skipped, so a value of 22 skips 22 bytes; a value beyond the payload
    // leaves an empty text.
    if (modern && payload.size() >= 4)
        skip = qsizetype(quint8(payload[0]) | (quint8(payload[1]) << 8) | (quint8(payload[2]) << 16)
                         | (quint32(quint8(payload[3])) << 24));
    const QByteArray text = payload.mid(skip);
    QString s;
    // One QChar per byte pair, so a lone surrogate the driver sent is recorded as is; a trailing
    // odd byte is dropped.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2)
        s += QChar(char16_t(quint8(text[i]) | (quint8(text[i + 1]) << 8)));
    return s;
}

QByteArray batchReply(const QString &text, bool modern)
{
    QByteArray b;
    if (!text.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive)) {
        done(b, modern, 0, 0);
        return b;
    }
    // One nullable int column without a name, one row.
    u8(b, 0x81);
    u16(b, 1);
    if (modern)
        u32(b, 0);
    else
        u16(b, 0);
    u16(b, 0x0001);
    u8(b, 0x26);
    u8(b, 4);
    bVarchar(b, QString());
    u8(b, 0xD1);
    u8(b, 4);
    u32(b, 54);
    done(b, modern, 0x0010, 1);
    return b;
}

} // namespace

TdsStandIn::TdsStandIn()
{
    // Port 0 lets the system pick a free port, read back through getsockname; if any step fails,
    // m_port stays 0 and no thread starts, which tests detect through port().
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

TdsStandIn::~TdsStandIn()
{
    // The flag must be set before joining, since serve() and each talk thread loop until they see
    // it; serve() joins the talk threads before returning.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
}

QStringList TdsStandIn::batches() const
{
    std::lock_guard lock(m_mutex);
    return m_batches;
}

QString TdsStandIn::connectionString() const
{
    return QStringLiteral("Provider=SQLOLEDB.1;Data Source=127.0.0.1,%1;Initial Catalog=qor;User ID=sa;Password=x")
        .arg(m_port);
}

void TdsStandIn::serve()
{
    while (!m_stop.load()) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int socket = ::accept(m_listener, nullptr, nullptr);
        if (socket < 0)
            continue;
        // Each connection on a thread of its own: a second connection
        // opens while the first is still logged in.
        m_talks.emplace_back([this, socket] {
            talk(socket);
            ::close(socket);
        });
    }
    for (std::thread &t : m_talks)
        t.join();
}

void TdsStandIn::talk(int socket)
{
    Talk talk(socket);
    // Replies sent before a login arrives use the modern forms; loginReply then fixes the mode for
    // the rest of the connection.
    bool modern = true;
    quint8 type = 0;
    QByteArray payload;
    while (talk.receive(type, payload, m_stop)) {
        QByteArray answer;
        switch (type) {
        case kPrelogin:
            answer = preloginReply();
            break;
        case kLogin7:
            answer = loginReply(payload, modern);
            break;
        case kSqlBatch: {
            const QString text = batchText(payload, modern);
            {
                std::lock_guard lock(m_mutex);
                m_batches << text;
            }
            answer = batchReply(text, modern);
            break;
        }
        case kAttention:
            done(answer, modern, 0x0020, 0);
            break;
        case kRpc:
        case kTransaction:
        default:
            done(answer, modern, 0, 0);
            break;
        }
        talk.reply(answer);
    }
}
