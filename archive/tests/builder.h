#pragma once

// Builds archive files byte by byte from the published layout, independently
// of the writer under test.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fixture {

// The format's fixed sizes and the byte offsets the tests read directly.
inline constexpr int kHeaderBytes = 273;     // header without its comment
inline constexpr int kEntryBytes = 45;       // entry record without its name
inline constexpr int kHeaderSegmentAt = 20;  // int32 segment number
inline constexpr int kHeaderFlagsAt = 24;    // flag byte
inline constexpr int kLastSegmentFlag = 16;  // in the header's flags
// In an entry record, counted from its start plus the name's length.
inline constexpr int kEntryOffsetAt = 20;     // int32 offset of the data
inline constexpr int kEntryPartStartAt = 24;  // int32 start of this part

inline void le32(QByteArray &b, std::int32_t v)
{
    const auto u = std::uint32_t(v);
    for (int i = 0; i < 4; ++i)
        b.append(char(u >> (8 * i)));
}

inline void le16(QByteArray &b, std::uint16_t v)
{
    b.append(char(v));
    b.append(char(v >> 8));
}

// Extended precision of a non-negative integer value.
inline void f80(QByteArray &b, std::uint64_t v)
{
    std::uint64_t mant = 0;
    std::uint16_t exp = 0;
    if (v) {
        int top = 63;
        while (!(v >> top))
            --top;
        mant = v << (63 - top);
        exp = std::uint16_t(16383 + top);
    }
    for (int i = 0; i < 8; ++i)
        b.append(char(mant >> (8 * i)));
    le16(b, exp);
}

// Reference block checksum written straight from its definition: the CRC
// table as 1,024 little-endian bytes indexed by byte offset.
inline std::uint32_t referenceChecksum(const QByteArray &data)
{
    std::uint8_t table[1024 + 4] = {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        for (int i = 0; i < 4; ++i)
            table[n * 4 + i] = std::uint8_t(c >> (8 * i));
    }
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : data) {
        const std::uint32_t k = (c ^ std::uint8_t(ch)) & 0xFF;
        std::uint32_t w;
        std::memcpy(&w, table + k, 4);  // little-endian host
        c = (c >> 8) ^ w;
    }
    return c;
}

struct Header
{
    std::int32_t signature = 4664;
    std::int32_t version = 1;
    std::int32_t archiveId = 0x1234;
    std::int32_t blockSize = 65536;
    std::int32_t endOfData = -1;  // -1: computed
    std::int32_t segment = 1;
    std::uint8_t flags = 16;
    std::int32_t archiveFileCount = 0;
    std::uint64_t archiveSize = 0, archiveStored = 0;
    std::int32_t segmentFileCount = 0;
    std::uint64_t segmentSize = 0, segmentStored = 0;
    QByteArray comment;
};

inline QByteArray header(const Header &h, int endOfData)
{
    QByteArray b;
    le32(b, h.signature);
    le32(b, h.version);
    le32(b, h.archiveId);
    le32(b, h.blockSize);
    le32(b, endOfData);
    le32(b, h.segment);
    b.append(char(h.flags));
    le32(b, h.archiveFileCount);
    f80(b, h.archiveSize);
    f80(b, h.archiveStored);
    le32(b, h.segmentFileCount);
    f80(b, h.segmentSize);
    f80(b, h.segmentStored);
    b.append(QByteArray(132 + 64, '\0'));
    le32(b, std::int32_t(h.comment.size()));
    b.append(h.comment);
    return b;
}

struct Entry
{
    QByteArray name;  // code page 936 bytes
    std::uint64_t dateDays = 45000;  // whole days since 1899-12-30
    std::int32_t attributes = 0x20;
    std::uint16_t segment = 1;
    std::int32_t offset = -1;  // -1: where it lies
    std::int32_t partStart = 0;
    std::uint8_t flags = 1 | 4;
    std::int32_t size = 0, totalStored = 0, partSize = 0, partStored = 0;
};

inline QByteArray entry(const Entry &e, int offset)
{
    QByteArray b;
    le32(b, std::int32_t(e.name.size()));
    b.append(e.name);
    f80(b, e.dateDays);
    le32(b, e.attributes);
    le16(b, e.segment);
    le32(b, e.offset >= 0 ? e.offset : offset);
    le32(b, e.partStart);
    b.append(char(e.flags));
    le32(b, e.size);
    le32(b, e.totalStored);
    le32(b, e.partSize);
    le32(b, e.partStored);
    return b;
}

// A block: length word (positive compressed, negative stored), check word,
// data.  check defaults to NOT checksum over the given plain data.
inline QByteArray block(const QByteArray &data, bool compressed, const QByteArray &checkedData = QByteArray(),
                        bool useCheckedData = false)
{
    QByteArray b;
    le32(b, compressed ? std::int32_t(data.size()) : -std::int32_t(data.size()));
    le32(b, std::int32_t(~referenceChecksum(useCheckedData ? checkedData : data)));
    b.append(data);
    return b;
}

// One segment: header followed by items (records and blocks) in order.
struct Segment
{
    Header h;
    QByteArray body;  // entries and blocks, offsets computed by the caller

    int headerSize() const { return kHeaderBytes + int(h.comment.size()); }
    int pos() const { return headerSize() + int(body.size()); }
    void add(const Entry &e) { body.append(entry(e, pos())); }
    void addRaw(const QByteArray &bytes) { body.append(bytes); }
    QByteArray bytes() const
    {
        const int end = h.endOfData >= 0 ? h.endOfData : pos();
        return header(h, end) + body;
    }
};

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace fixture
