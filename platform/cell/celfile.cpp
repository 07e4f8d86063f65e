// Reading and writing .cel workbook files: the header with its password
// verifier and the compressed workbook image.

#include "cell/celfile.h"

#include "cell/workbook.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QtEndian>
#include <QRandomGenerator>

#include <nettle/pbkdf2.h>
#include <zlib.h>

#include <cstring>
#include <future>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace cell {

namespace {

// looksLikeCel compares the first eight bytes of a file with these.
constexpr char Magic[8] = {'Q', 'C', 'E', 'L', 'B', 'O', 'O', 'K'};
constexpr int SaltSize = 16;
constexpr int VerifierSize = 32;
// magic, version, flags, iterations, salt, verifier, raw size, packed size, payload crc, header crc
constexpr int HeaderSize = 8 + 4 + 4 + 4 + SaltSize + VerifierSize + 4 + 4 + 4 + 4;
// Flag bits in the header's flags word; read rejects a word with any other bit set.
constexpr quint32 FlagProtected = 1;
constexpr quint32 FlagStored = 2; // payload not compressed (memory images)
// Upper bound on the declared uncompressed size, 2^30 bytes (1 GiB).
constexpr quint32 MaxRawSize = 1u << 30;

// Writes v as four little-endian bytes whatever the host order; getU32 reads them back.
void putU32(QByteArray &out, quint32 v)
{
    char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

// Assembles the value byte by byte, so p needs no alignment.
quint32 getU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

// zlib's CRC-32, started from the initial value crc32(0, nullptr, 0) returns.
quint32 crc(const char *data, qsizetype size)
{
    return quint32(::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data), uInt(size)));
}

// PBKDF2-HMAC-SHA256, one block (32 bytes).  Nettle's, as every open of
// a protected workbook (the program's own at start-up) pays for it.
QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray key = password.toUtf8();
    QByteArray out(VerifierSize, Qt::Uninitialized);
    // An iteration count below 1 is raised to 1 before it reaches Nettle.
    if (iterations < 1)
        iterations = 1;
    pbkdf2_hmac_sha256(size_t(key.size()), reinterpret_cast<const uint8_t *>(key.constData()), unsigned(iterations),
                       size_t(salt.size()), reinterpret_cast<const uint8_t *>(salt.constData()), size_t(out.size()),
                       reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

// The derivation of a file's verifier for a password.  It is slow on
// purpose, and a process derives the same one again whenever it reopens a
// workbook (the program checks its set's workbooks, then opens them), so
// each is kept; prepareOpen starts one ahead on another thread, and an open
// that needs it meanwhile waits for that one.
std::shared_future<QByteArray> derivation(const QString &password, const QByteArray &salt, int iterations,
                                          std::launch how)
{
    // Shared by all threads: prepareOpen and read may call this at the same time.
    static QMutex mutex;
    static QHash<QByteArray, std::shared_future<QByteArray>> known;
    // The salt has a fixed size: salt, count and password cannot run together.
    const QByteArray key = salt + QByteArray::number(iterations) + '\0' + password.toUtf8();
    const QMutexLocker lock(&mutex);
    // A hit returns the same shared future, so a derivation still running on another thread is
    // waited for instead of started again.
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    // At 64 entries the whole cache is dropped, not only the oldest; futures already handed out
    // stay valid because they share their state.
    if (known.size() >= 64)
        known.clear();
    // std::launch::async starts the work on another thread at once; std::launch::deferred runs it
    // on the thread of the first get().  The lambda holds copies of its arguments.
    std::shared_future<QByteArray> result =
        std::async(how, [password, salt, iterations] { return pbkdf2(password, salt, iterations); }).share();
    // Inserted while the mutex is held, so two calls for one key always share one derivation.
    known.insert(key, result);
    return result;
}

// Every byte is compared and the differences are ORed together, so the time taken does not depend
// on where the first difference lies; only a size mismatch returns early.
bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Always returns false, so a caller can write return fail(error, text).
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString corrupted()
{
    return QStringLiteral("文件已损坏或不完整，无法打开");
}

// Only a cache hint; without GCC's builtin it does nothing, and it never changes a result.
inline void prefetch(const QString &text)
{
#if defined(__GNUC__)
    __builtin_prefetch(text.constData());
#else
    Q_UNUSED(text);
#endif
}

// Copies UTF-16 units to bytes while they are ASCII; returns how many were.
qsizetype narrowAscii(char *d, const char16_t *p, qsizetype n)
{
    // The SSE2 loop takes eight units at a time and stops at the first block holding a non-ASCII
    // unit; the scalar loop then goes on from that block's start to the first such unit.  For
    // "AB€" the result is 2.
    qsizetype i = 0;
#ifdef __SSE2__
    // 0xFF80 keeps every bit above 0x7F, so a unit ANDed with it is zero only when it is ASCII.
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The 16-bit compare sets two mask bits per unit; 0xFFFF means all eight units matched.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF)
            break;
        // Packing saturates, which leaves values below 0x80 unchanged; storel writes just the
        // eight low bytes.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n && p[i] < 0x80; ++i)
        d[i] = char(p[i]);
    return i;
}

// Tests eight bytes per step through memcpy (no alignment needed) for any set high bit; an empty
// range counts as ASCII.
bool isAscii(const char *p, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            return false;
    }
    for (; i < n; ++i)
        if (quint8(p[i]) >= 0x80)
            return false;
    return true;
}

// True when the ASCII bytes p[0..n) spell the n UTF-16 units of q.
bool equalsAscii(const char16_t *q, const char *p, qsizetype n)
{
    // Each group of eight bytes is widened to 16-bit units by unpacking with zeros and compared
    // with eight units of q at once.
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i)), zero);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(b, v)) != 0xFFFF)
            return false;
    }
#endif
    for (; i < n; ++i)
        if (q[i] != char16_t(quint8(p[i])))
            return false;
    return true;
}

} // namespace

// Little-endian binary writer and bounds-checked reader of the workbook body.
// The writer fills the byte array through a plain pointer: the array is kept
// sized to its capacity while writing and cut to what was written by finish().
class BinOut
{
public:
    // Writing starts at the array's current size, so whatever the array already holds (write's
    // header room) is kept in front.  From here until finish() the array's size() is its capacity,
    // not what was written.
    explicit BinOut(QByteArray &out) : m_out(out), m_pos(out.size()) { grow(256); }
    // Offset in the array of the next byte written.
    qsizetype pos() const { return m_pos; }
    // Cuts the array to the bytes written so far (call when done; further
    // writes may follow).
    void finish() { m_out.resize(m_pos); m_end = m_pos; }
    // Makes room for extra bytes at once, so that several later writes do not each grow the array.
    void reserve(qsizetype extra)
    {
        if (m_end - m_pos < extra)
            grow(extra);
    }
    // Copies the object representation of v; the static_assert admits only trivially copyable
    // types.
    template <typename T>
    void raw(T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(room(qsizetype(sizeof(T))), &v, sizeof(T));
    }
    BinOut &operator<<(qint32 v) { raw(v); return *this; }
    BinOut &operator<<(quint32 v) { raw(v); return *this; }
    BinOut &operator<<(quint8 v) { raw(v); return *this; }
    // One byte, 0 or 1; BinIn fails on any other value.
    BinOut &operator<<(bool v) { raw(quint8(v ? 1 : 0)); return *this; }
    BinOut &operator<<(float v) { raw(v); return *this; }
    BinOut &operator<<(double v) { raw(v); return *this; }
    // Seven bits per byte, lowest first, the high bit marking that more follow: 300 is written as
    // 0xAC 0x02.
    void varint(quint32 v)
    {
        // room(5) claims the longest form of a 32-bit value; the bytes not used are given back
        // below.
        char *d = room(5);
        qsizetype n = 0;
        while (v >= 0x80) {
            d[n++] = char(v | 0x80);
            v >>= 7;
        }
        d[n++] = char(v);
        // For 300 two bytes were used, so m_pos moves back by three.
        m_pos -= 5 - n;
    }
    // A text is its length as a varint, then its bytes.  For ASCII the count of UTF-16 units
    // equals the count of UTF-8 bytes, so the narrowed form reads back as UTF-8.
    BinOut &operator<<(const QString &v)
    {
        // Most texts (formulas above all) are ASCII: those are narrowed
        // straight into the output, anything else goes through UTF-8.
        const qsizetype n = v.size();
        // Kept so that a text that turns out not to be ASCII can be rewritten from its start.
        const qsizetype start = m_pos;
        reserve(n + 5);
        varint(quint32(n));
        char *d = room(n);
        if (narrowAscii(d, reinterpret_cast<const char16_t *>(v.constData()), n) == n)
            return *this;
        // Rewinds over the length and the partly narrowed bytes; the UTF-8 length written next may
        // differ from n in both value and width.
        m_pos = start;
        const QByteArray utf8 = v.toUtf8();
        varint(quint32(utf8.size()));
        bytes(utf8.constData(), utf8.size());
        return *this;
    }
    // Unlike a text, a byte array's length is a fixed four bytes.
    BinOut &operator<<(const QByteArray &v)
    {
        raw(quint32(v.size()));
        bytes(v.constData(), v.size());
        return *this;
    }
    // left/top/right/bottom are the inclusive corners; BinIn rebuilds the same rectangle from the
    // two points.
    BinOut &operator<<(const QRect &r) { return *this << qint32(r.left()) << qint32(r.top()) << qint32(r.right()) << qint32(r.bottom()); }
    BinOut &operator<<(const QPoint &p) { return *this << qint32(p.x()) << qint32(p.y()); }
    template <typename A, typename B>
    BinOut &operator<<(const QPair<A, B> &p) { return *this << p.first << p.second; }
    // A four-byte count, then each element in order.
    template <typename T>
    BinOut &operator<<(const QList<T> &list)
    {
        raw(quint32(list.size()));
        for (const T &v : list)
            *this << v;
        return *this;
    }

private:
    // The returned pointer is good only until the next growth, since growing may move the block.
    char *room(qsizetype n)
    {
        if (m_end - m_pos < n)
            grow(n);
        char *d = m_data + m_pos;
        m_pos += n;
        return d;
    }
    void bytes(const char *data, qsizetype n)
    {
        if (n > 0)
            std::memcpy(room(n), data, size_t(n));
    }
    // Example: capacity 256, m_pos 250, n 10 gives want 260, so at least max(260, 512) = 512 bytes
    // are reserved.
    void grow(qsizetype n)
    {
        // The array is only cut back when resizing: its block grows by doubling.
        const qsizetype want = std::max(m_pos + n, m_out.capacity());
        if (want > m_out.capacity())
            m_out.reserve(std::max(want, 2 * m_out.capacity()));
        // Making the whole block part of the array keeps every write through m_data inside size();
        // finish() cuts it back.
        m_out.resize(m_out.capacity());
        // Taken again after every growth, because reserve may have moved the block.
        m_data = m_out.data();
        m_end = m_out.size();
    }

    QByteArray &m_out;
    qsizetype m_pos;
    qsizetype m_end = 0;
    char *m_data = nullptr;
};

// Reads the range [data, data + size) in place without copying it, so the data must outlive the
// reader.  The first failed read marks it failed, and every later read fails too.
class BinIn
{
public:
    BinIn(const char *data, qsizetype size) : m_p(data), m_end(data + size) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_p == m_end; }
    const char *position() const { return m_p; }
    qsizetype remaining() const { return m_end - m_p; }
    // Jumping to the end makes every later read fail and give a zero or empty value, so a caller
    // may check ok() once after a run of reads.
    void setFailed() { m_ok = false; m_p = m_end; }
    template <typename T>
    T raw()
    {
        // On short input the value-initialised T is returned.
        T v{};
        if (qsizetype(sizeof(T)) > remaining()) {
            setFailed();
            return v;
        }
        std::memcpy(&v, m_p, sizeof(T));
        m_p += sizeof(T);
        return v;
    }
    BinIn &operator>>(qint32 &v) { v = raw<qint32>(); return *this; }
    BinIn &operator>>(quint32 &v) { v = raw<quint32>(); return *this; }
    BinIn &operator>>(quint8 &v) { v = raw<quint8>(); return *this; }
    BinIn &operator>>(bool &v)
    {
        const quint8 b = raw<quint8>();
        if (b > 1)
            setFailed();
        v = b == 1;
        return *this;
    }
    BinIn &operator>>(float &v) { v = raw<float>(); return *this; }
    BinIn &operator>>(double &v) { v = raw<double>(); return *this; }
    // At most five bytes (shifts 0 to 28); a fifth byte that still has its high bit set fails.
    quint32 varint()
    {
        quint32 v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            if (m_p >= m_end) {
                setFailed();
                return 0;
            }
            const quint8 b = quint8(*m_p++);
            v |= quint32(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
        setFailed();
        return 0;
    }
    // After a failure v is left empty.
    BinIn &operator>>(QString &v)
    {
        QByteArrayView bytes;
        if (textBytes(bytes))
            v = decode(bytes);
        else
            v.clear();
        return *this;
    }
    // A text's UTF-8 bytes, left in the input.
    bool textBytes(QByteArrayView &bytes)
    {
        // The byte count is compared as a 64-bit value, so a count near 2^32 cannot pass the check
        // by wrapping.
        const quint32 n = varint();
        if (qint64(n) > remaining()) {
            setFailed();
            return false;
        }
        // A view into the input, not a copy: it is good only while the input is.
        bytes = QByteArrayView(m_p, qsizetype(n));
        m_p += n;
        return true;
    }
    // Reads a text into v; when it equals *same (an ASCII text read before),
    // v shares that string instead of allocating its own.
    void text(QString &v, const QString *same)
    {
        // Only ASCII texts are shared: for them the UTF-16 length equals the byte count, which the
        // size test relies on.
        QByteArrayView bytes;
        if (!textBytes(bytes)) {
            v.clear();
            return;
        }
        const bool ascii = isAscii(bytes.data(), bytes.size());
        if (same && ascii && same->size() == bytes.size()
            && equalsAscii(reinterpret_cast<const char16_t *>(same->constData()), bytes.data(), bytes.size())) {
            // Assigning the QString shares its data, so equal texts on repeated sheets hold one
            // allocation.
            v = *same;
            return;
        }
        v = ascii ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    }
    static QString decode(QByteArrayView bytes)
    {
        // ASCII (most texts) widens without the UTF-8 decoder.
        return isAscii(bytes.data(), bytes.size()) ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    }
    // Unlike a text, the bytes are copied into a QByteArray of their own.
    BinIn &operator>>(QByteArray &v)
    {
        const quint32 n = raw<quint32>();
        if (qint64(n) > remaining()) {
            setFailed();
            v.clear();
            return *this;
        }
        v = QByteArray(m_p, qsizetype(n));
        m_p += n;
        return *this;
    }
    BinIn &operator>>(QRect &r)
    {
        qint32 l, t, ri, b;
        *this >> l >> t >> ri >> b;
        r = QRect(QPoint(l, t), QPoint(ri, b));
        return *this;
    }
    BinIn &operator>>(QPoint &p)
    {
        qint32 x, y;
        *this >> x >> y;
        p = QPoint(x, y);
        return *this;
    }
    template <typename A, typename B>
    BinIn &operator>>(QPair<A, B> &p) { return *this >> p.first >> p.second; }
    // Before anything is reserved, the count is bounded by the bytes left, so a damaged count
    // cannot make a huge reservation.
    template <typename T>
    BinIn &operator>>(QList<T> &list)
    {
        list.clear();
        const quint32 n = raw<quint32>();
        if (qint64(n) > remaining()) { // every element takes at least one byte
            setFailed();
            return *this;
        }
        list.reserve(qsizetype(n));
        // The loop stops at the first failure; callers check ok() rather than the list's length.
        for (quint32 i = 0; i < n && m_ok; ++i) {
            T v{};
            *this >> v;
            list.append(v);
        }
        return *this;
    }

private:
    const char *m_p;
    const char *m_end;
    bool m_ok = true;
};

// ---------------------------------------------------------------- writer

class CelWriter
{
public:
    // Appends the workbook body to out.
    static void body(const Workbook &wb, QByteArray &out);
    // writeFormatFields lays out the record and readFormatFields reads it back; body assumes every
    // record has the same length.
    static void writeFormat(BinOut &ds, const CellFormat &f);
    static void writePrint(BinOut &ds, const PrintSettings &p);
    // Cells are written with their formats renumbered by formatMap; used
    // gets a mark for each format met.  Returns the offset of the cells
    // (their row count).
    static qsizetype writeSheet(BinOut &ds, const Sheet &s, const std::vector<quint32> &formatMap,
                                std::vector<quint8> &used);
    static void renumberFormats(char *cells, const char *end, const std::vector<quint32> &formatMap);
};

void CelWriter::writeFormat(BinOut &ds, const CellFormat &f)
{
    writeFormatFields(ds, f);
}

// The field order must match readPrint exactly.  engineValues is written without a count, so both
// sides depend on its fixed size.
void CelWriter::writePrint(BinOut &ds, const PrintSettings &p)
{
    ds << qint32(p.orientation) << qint32(p.paperSize) << p.margins.left() << p.margins.top() << p.margins.right()
       << p.margins.bottom() << p.headerMargin << p.footerMargin << p.scale << qint32(p.fitPagesWide)
       << qint32(p.fitPagesTall) << p.centerHorizontally << p.centerVertically << p.printGridLines
       << p.printRowColLabels << qint32(p.pageOrder) << qint32(p.firstPageNumber) << p.header << p.footer
       << p.printText << qint32(p.titleRowFirst) << qint32(p.titleRowLast) << qint32(p.titleColFirst)
       << qint32(p.titleColLast) << p.printArea;
    // Each value is written as a 32-bit integer.
    for (int v : p.engineValues)
        ds << qint32(v);
}

qsizetype CelWriter::writeSheet(BinOut &ds, const Sheet &s, const std::vector<quint32> &formatMap,
                                std::vector<quint8> &used)
{
    // Everything below is read back in the same order by readSheet.
    ds << s.m_label << qint32(s.m_rowCount) << qint32(s.m_colCount);
    // Row heights and column widths that differ from the default.
    QVector<QPair<qint32, qint32>> heights, widths;
    // Heights and widths of -1 or less mean the default and are not written; each stored one is a
    // (row or column, size) pair.
    for (const auto &[r, row] : s.m_rows)
        if (row.height >= 0)
            heights.append({r, row.height});
    for (int c = 0; c < s.m_colCount; ++c)
        if (s.m_colWidths[size_t(c)] >= 0)
            widths.append({c, s.m_colWidths[size_t(c)]});
    ds << heights << widths;
    // Cells row by row: row index and cell count, then per cell the column,
    // kind and flags, format id, number and texts.
    ds << quint32(s.storedCellCount());
    // Rows without cells are not written, so they are counted first; the number is written in
    // front of the rows.
    quint32 rowsWithCells = 0;
    for (const auto &[r, row] : s.m_rows)
        if (!row.cells.empty())
            ++rowsWithCells;
    // renumberFormats later starts parsing at this offset, the row count just below.
    const qsizetype cellsAt = ds.pos();
    ds << rowsWithCells;
    for (const auto &[r, row] : s.m_rows) {
        if (row.cells.empty())
            continue;
        ds.varint(quint32(r));
        ds.varint(quint32(row.cells.size()));
        const size_t count = row.cells.size();
        for (size_t i = 0; i < count; ++i) {
            // The texts live elsewhere on the heap: ask for those of a few
            // cells ahead while this one is written.
            if (i + 4 < count)
                prefetch(row.cells[i + 4].second.formula);
            const auto &[col, c] = row.cells[i];
            // The kind takes the two low bits (readSheet accepts 0 to 2), then 4 marks a text, 8 a
            // formula, 16 a note and 32 an error; bits 6-7 stay clear and the reader rejects them.
            quint8 flags = quint8(c.type); // bits 0-1: kind
            if (!c.text.isEmpty())
                flags |= 4;
            if (!c.formula.isEmpty())
                flags |= 8;
            if (!c.note.isEmpty())
                flags |= 16;
            if (c.error)
                flags |= 32;
            ds.varint(quint32(col));
            ds << flags;
            // formatMap is the identity when body renumbers afterwards, and every id is then below
            // 128 and takes one byte.  used is indexed by the old id.
            ds.varint(formatMap[c.format]);
            used[c.format] = 1;
            // Only a Number cell carries its eight-byte double.
            if (c.type == CellType::Number)
                ds << c.number;
            if (flags & 4)
                ds << c.text;
            if (flags & 8)
                ds << c.formula;
            if (flags & 16)
                ds << c.note;
        }
    }
    ds << s.m_merges;
    ds << quint32(s.m_pictures.size());
    for (const PicturePlacement &p : s.m_pictures)
        ds << qint32(p.imageIndex) << p.range << qint32(p.p5) << qint32(p.p6) << qint32(p.p7);
    ds << quint32(s.m_controls.size());
    // Sorted for a stable file.
    QList<quint64> keys = s.m_controls.keys();
    // Each key's low 32 bits are written first; readSheet reads them back as the column and the
    // high half as the row.
    std::sort(keys.begin(), keys.end());
    for (quint64 k : keys) {
        const CellControl &cc = s.m_controls[k];
        ds << qint32(quint32(k)) << qint32(k >> 32) << qint32(cc.kind) << cc.text;
    }
    ds << qint32(s.m_frozenRowFirst) << qint32(s.m_frozenRowLast) << qint32(s.m_frozenColFirst)
       << qint32(s.m_frozenColLast);
    QList<int> hb = s.m_horzBreaks.values(), vb = s.m_vertBreaks.values();
    // Both sets are sorted so that equal sheets give equal bytes.
    std::sort(hb.begin(), hb.end());
    std::sort(vb.begin(), vb.end());
    ds << hb << vb << s.m_gridLines << s.m_zoom;
    // Every flag is one byte; their number is fixed by the array's type.
    for (bool f : s.m_flags)
        ds << f;
    writePrint(ds, s.m_print);
    ds << quint32(s.m_rowOutlines.size());
    for (const Outline &o : s.m_rowOutlines)
        ds << qint32(o.first) << qint32(o.last);
    ds << quint32(s.m_colOutlines.size());
    for (const Outline &o : s.m_colOutlines)
        ds << qint32(o.first) << qint32(o.last);
    ds << s.m_selection << s.m_current << qint32(s.m_topRow) << qint32(s.m_leftCol);
    // Version 2.
    ds << quint32(s.m_charts.size());
    // Charts are read back only from files of version 2 or later.
    for (const ChartObject &c : s.m_charts)
        ds << qint32(c.kind) << c.data << c.seriesInRows << c.title << c.range;
    return cellsAt;
}

// Rewrites the one-byte format numbers of the cells written at cells (their
// row count) by a sheet; end is past them.
void CelWriter::renumberFormats(char *cells, const char *end, const std::vector<quint32> &formatMap)
{
    // Parses the cells only to find each format number, skipping numbers and texts without
    // decoding them.
    BinIn in(cells, end - cells);
    quint32 rows;
    in >> rows;
    for (quint32 i = 0; i < rows && in.ok(); ++i) {
        in.varint(); // row
        const quint32 n = in.varint();
        for (quint32 k = 0; k < n && in.ok(); ++k) {
            in.varint(); // column
            quint8 flags;
            in >> flags;
            // Turns the reader's read-only position into a writable pointer into the same bytes.
            char *format = cells + (in.position() - cells);
            in.varint();
            // Overwriting in place needs a format number of one byte, which holds while there are
            // at most 128 formats.
            Q_ASSERT(quint8(*format) < formatMap.size());
            *format = char(formatMap[quint8(*format)]);
            if (CellType(flags & 3) == CellType::Number)
                in.raw<double>();
            // Texts are skipped by their stored lengths; the bits tested match those writeSheet
            // sets.
            for (quint8 text : {quint8(4), quint8(8), quint8(16)}) {
                QByteArrayView bytes;
                if (flags & text)
                    in.textBytes(bytes);
            }
        }
    }
    Q_ASSERT(in.ok());
}

void CelWriter::body(const Workbook &wb, QByteArray &out)
{
    // Formula results are stored with the formulas: bring them up to date.
    wb.calculateIfNeeded();
    // Used only to size the first reservation.
    qsizetype cells = 0;
    for (const auto &sheet : wb.m_sheets)
        cells += sheet->storedCellCount();
    // A formula cell takes about 20 bytes; more room is made as needed.
    out.reserve(out.size() + (1 << 16) + 24 * cells);
    BinOut ds(out);
    // Everything below is read back in this order by CelReader::read.
    ds << qint32(wb.m_currentSheet) << wb.m_pageBreaksVisible;
    ds << quint32(wb.m_palette.size());
    for (QRgb c : wb.m_palette)
        ds << quint32(c);
    ds << wb.m_fonts;
    // Only the formats cells use are written (edits leave unused ones behind),
    // renumbered in their order.  Finding them takes a pass over every cell;
    // with up to 128 formats every number is one byte before and after
    // renumbering, so the body is written as if all were used while the
    // sheets note the ones that are, and is put right afterwards if need be.
    const size_t tableSize = size_t(wb.m_formats.size());
    // With at most 128 formats every id, old or new, is one varint byte, so the cells can be
    // renumbered in place afterwards.
    const bool renumberAfter = tableSize <= 128;
    std::vector<quint8> used(tableSize, 0);
    // Format 0 is always written: the reader requires the first record to equal a default
    // CellFormat.
    used[0] = 1;
    // More than 128 formats: a pass over all cells finds those in use before anything is written.
    if (!renumberAfter) {
        for (const auto &sheet : wb.m_sheets)
            for (const auto &[r, row] : sheet->m_rows)
                for (const auto &[col, c] : row.cells)
                    used[c.format] = 1;
    } else {
        // Every format is marked used for now, which makes formatMap the identity and writes the
        // whole table.
        std::fill(used.begin(), used.end(), 1);
    }
    std::vector<quint32> formatMap(tableSize, 0);
    quint32 formatCount = 0;
    // Example: used {1, 0, 1, 1} gives formatMap {0, 0, 1, 2} and formatCount 3.
    for (size_t i = 0; i < tableSize; ++i)
        if (used[i])
            formatMap[i] = formatCount++;
    // The start of the format table, i.e. of its count, which is rewritten if formats are dropped.
    const qsizetype formatsAt = ds.pos();
    ds << formatCount;
    for (size_t i = 0; i < tableSize; ++i)
        if (used[i])
            writeFormat(ds, wb.m_formats.at(FormatId(i)));
    const qsizetype formatsEnd = ds.pos();
    ds << quint32(wb.m_images.size());
    for (const Image &img : wb.m_images)
        ds << img.name << img.data;
    ds << quint32(wb.m_names.size());
    for (const DefinedName &n : wb.m_names)
        ds << n.name << qint32(n.sheet) << n.range;
    ds << quint32(wb.m_definedValues.size());
    for (const auto &v : wb.m_definedValues)
        ds << v.first << v.second;
    ds << quint32(wb.m_sheets.size());
    // Only format 0 stays marked, so after the sheets used holds just the formats cells refer to.
    if (renumberAfter)
        std::fill(used.begin() + 1, used.end(), 0);
    std::vector<std::pair<qsizetype, qsizetype>> cellRows; // where each sheet's cells start and end
    cellRows.reserve(wb.m_sheets.size());
    for (const auto &s : wb.m_sheets) {
        const qsizetype at = writeSheet(ds, *s, formatMap, used);
        cellRows.emplace_back(at, ds.pos());
    }
    ds.finish();
    // Nothing to remove when every format is used, or when the unused ones were left out already.
    if (!renumberAfter || std::find(used.begin(), used.end(), 0) == used.end())
        return;

    // Some formats are not used: renumber the cells' formats, drop the
    // unused formats and move what follows them up.
    formatCount = 0;
    for (size_t i = 0; i < tableSize; ++i)
        formatMap[i] = used[i] ? formatCount++ : 0;
    char *data = out.data();
    // Cells are renumbered before the table is compacted, because the offsets in cellRows refer to
    // the layout before anything moves.
    for (const auto &[from, to] : cellRows)
        renumberFormats(data + from, data + to, formatMap);
    // Every record is assumed to have the same length: 10 formats in 400 bytes after the count
    // give 40 bytes each.
    const qsizetype formatSize = (formatsEnd - formatsAt - 4) / qsizetype(tableSize);
    qsizetype put = formatsAt;
    // The count is rewritten in little-endian order, as BinOut wrote it.
    const quint32 count = qToLittleEndian(formatCount);
    std::memcpy(data + put, &count, 4);
    put += 4;
    // Used records move towards the front in their old order, matching the new numbers.
    for (size_t i = 0; i < tableSize; ++i) {
        if (!used[i])
            continue;
        const qsizetype from = formatsAt + 4 + qsizetype(i) * formatSize;
        if (from != put)
            std::memmove(data + put, data + from, size_t(formatSize));
        put += formatSize;
    }
    // Everything after the old table moves up by the bytes removed, and the array is cut by the
    // same amount.
    std::memmove(data + put, data + formatsEnd, size_t(out.size() - formatsEnd));
    out.resize(out.size() - (formatsEnd - put));
}

// ---------------------------------------------------------------- reader

class CelReader
{
public:
    // Reads the body in exactly the order CelWriter wrote it; version decides whether the chart
    // part of each sheet is present.
    CelReader(BinIn &ds, Workbook &wb, quint32 version) : m_ds(ds), m_wb(wb), m_version(version) {}
    bool read();

private:
    bool ok() const { return m_ds.ok(); }
    // Counts above max are rejected, which bounds the loops and allocations that follow.
    bool readCount(quint32 &n, quint32 max)
    {
        m_ds >> n;
        return ok() && n <= max;
    }
    bool readFormat(CellFormat &f);
    bool readPrint(PrintSettings &p);
    // prev: the sheet read before (texts equal to its texts at the same
    // place share them), or null.
    bool readSheet(Sheet &s, const Sheet *prev);

    BinIn &m_ds;
    Workbook &m_wb;
    quint32 m_version;
};

bool CelReader::readFormat(CellFormat &f)
{
    readFormatFields(m_ds, f);
    return ok();
}

bool CelReader::readPrint(PrintSettings &p)
{
    qint32 orientation, paper, fitW, fitH, order, firstPage, trf, trl, tcf, tcl;
    double ml, mt, mr, mb;
    // The fields are read in writePrint's order; integer fields go through qint32 locals before
    // they are stored.
    m_ds >> orientation >> paper >> ml >> mt >> mr >> mb >> p.headerMargin >> p.footerMargin >> p.scale >> fitW
        >> fitH >> p.centerHorizontally >> p.centerVertically >> p.printGridLines >> p.printRowColLabels >> order
        >> firstPage >> p.header >> p.footer >> p.printText >> trf >> trl >> tcf >> tcl >> p.printArea;
    p.orientation = orientation;
    p.paperSize = paper;
    p.margins = QMarginsF(ml, mt, mr, mb);
    p.fitPagesWide = fitW;
    p.fitPagesTall = fitH;
    p.pageOrder = order;
    p.firstPageNumber = firstPage;
    p.titleRowFirst = trf;
    p.titleRowLast = trl;
    p.titleColFirst = tcf;
    p.titleColLast = tcl;
    for (int &v : p.engineValues) {
        qint32 x;
        m_ds >> x;
        v = x;
    }
    return ok();
}

bool CelReader::readSheet(Sheet &s, const Sheet *prev)
{
    qint32 rows, cols;
    m_ds >> s.m_label >> rows >> cols;
    // Sizes are bounded by the workbook's limits before any row or column storage is made.
    if (!ok() || rows < 1 || rows > Workbook::MaxRowCount || cols < 1 || cols > Workbook::MaxColCount)
        return false;
    // The sheet is emptied before it is resized, so nothing from an earlier content remains.
    s.m_rows.clear();
    s.forgetLastRow();
    s.m_colWidths.clear();
    s.resizeRows(rows);
    s.resizeCols(cols);
    QVector<QPair<qint32, qint32>> heights, widths;
    m_ds >> heights >> widths;
    if (!ok())
        return false;
    // Each stored size must be non-negative and name a row or column within the sheet.
    for (const auto &[r, h] : heights) {
        if (r < 0 || r >= rows || h < 0)
            return false;
        s.rowRef(r).height = h;
    }
    for (const auto &[c, w] : widths) {
        if (c < 0 || c >= cols || w < 0)
            return false;
        s.m_colWidths[size_t(c)] = w;
    }
    quint32 cellCount, rowsWithCells;
    // There cannot be more cells than rows x cols, with the product capped at 0x7FFFFFFF.
    if (!readCount(cellCount, quint32(std::min<qint64>(qint64(rows) * cols, 0x7FFFFFFF))))
        return false;
    if (!readCount(rowsWithCells, quint32(rows)))
        return false;
    const qsizetype formatCount = m_wb.m_formats.size();
    quint32 seen = 0;
    int lastRow = -1;
    for (quint32 i = 0; i < rowsWithCells; ++i) {
        const quint32 r = m_ds.varint();
        const quint32 n = m_ds.varint();
        // Rows must ascend strictly and each hold 1 to cols cells, and the running total may not
        // pass the declared cell count.
        if (!ok() || r >= quint32(rows) || int(r) <= lastRow || n == 0 || n > quint32(cols) || seen + n > cellCount)
            return false; // rows are stored in order, each once
        lastRow = int(r);
        seen += n;
        Sheet::Row &rowData = s.rowRef(int(r));
        rowData.cells.reserve(n);
        // Sheets of a workbook often repeat one layout: a text equal to the
        // one at the same place on the sheet before shares its string.
        const Sheet::Row *prevRow = prev ? prev->rowPtr(int(r)) : nullptr;
        // A cursor into the previous sheet's row at the same index; it only moves forward as the
        // columns ascend, so the whole row costs one pass.
        const std::pair<int, Cell> *prevCell = prevRow ? prevRow->cells.data() : nullptr;
        const std::pair<int, Cell> *prevEnd = prevRow ? prevCell + prevRow->cells.size() : nullptr;
        int lastCol = -1;
        for (quint32 k = 0; k < n; ++k) {
            const quint32 c = m_ds.varint();
            quint8 flags;
            m_ds >> flags;
            const quint32 format = m_ds.varint();
            // The column must ascend strictly, the kind be 0 to 2, bits 6-7 clear, and the format
            // exist in the table read before.
            if (!ok() || c >= quint32(cols) || int(c) <= lastCol || (flags & 3) > 2 || (flags & 0xC0)
                || qsizetype(format) >= formatCount)
                return false;
            lastCol = int(c);
            Cell &cell = rowData.cells.emplace_back(std::piecewise_construct, std::forward_as_tuple(int(c)), std::tuple<>()).second;
            cell.type = CellType(flags & 3);
            cell.format = format;
            cell.error = flags & 32;
            // Skips the previous sheet's cells left of this column; same is set only when a cell
            // sits in exactly this column.
            while (prevCell != prevEnd && prevCell->first < int(c))
                ++prevCell;
            const Cell *same = prevCell != prevEnd && prevCell->first == int(c) ? &prevCell->second : nullptr;
            if (cell.type == CellType::Number)
                m_ds >> cell.number;
            if (flags & 4)
                m_ds.text(cell.text, same ? &same->text : nullptr);
            if (flags & 8)
                m_ds.text(cell.formula, same ? &same->formula : nullptr);
            // Notes are always read into a string of their own.
            if (flags & 16)
                m_ds >> cell.note;
            if (!ok())
                return false;
        }
    }
    // The cells read must add up exactly to the declared count.
    if (seen != cellCount)
        return false;
    m_ds >> s.m_merges;
    quint32 n;
    if (!readCount(n, 1u << 20))
        return false;
    for (quint32 i = 0; i < n; ++i) {
        qint32 idx, p5, p6, p7;
        QRect range;
        m_ds >> idx >> range >> p5 >> p6 >> p7;
        // Images are read before the sheets, so each placement must name one of them.
        if (!ok() || idx < 0 || idx >= int(m_wb.m_images.size()))
            return false;
        s.m_pictures.append(PicturePlacement{idx, range, p5, p6, p7});
    }
    // Controls are bounded by the sheet's cell count and by 2^24.
    if (!readCount(n, quint32(std::min<qint64>(qint64(rows) * cols, 1u << 24))))
        return false;
    for (quint32 i = 0; i < n; ++i) {
        qint32 c, r, kind;
        QString text;
        m_ds >> c >> r >> kind >> text;
        if (!ok() || c < 0 || c >= cols || r < 0 || r >= rows)
            return false;
        // The first value read is the column and the second the row, the order writeSheet split
        // the key into.
        s.m_controls.insert(Sheet::key(c, r), CellControl{kind, text});
    }
    qint32 f1, f2, f3, f4;
    m_ds >> f1 >> f2 >> f3 >> f4;
    s.m_frozenRowFirst = f1;
    s.m_frozenRowLast = f2;
    s.m_frozenColFirst = f3;
    s.m_frozenColLast = f4;
    QList<int> hb, vb;
    m_ds >> hb >> vb >> s.m_gridLines >> s.m_zoom;
    // Repeated break positions collapse into one entry of the set.
    s.m_horzBreaks = QSet<int>(hb.begin(), hb.end());
    s.m_vertBreaks = QSet<int>(vb.begin(), vb.end());
    for (bool &f : s.m_flags)
        m_ds >> f;
    if (!readPrint(s.m_print))
        return false;
    // Row outlines, then column outlines, at most 65,536 each.
    for (QVector<Outline> *outlines : {&s.m_rowOutlines, &s.m_colOutlines}) {
        if (!readCount(n, 1u << 16))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            qint32 a, b;
            m_ds >> a >> b;
            outlines->append(Outline{a, b});
        }
    }
    qint32 top, left;
    m_ds >> s.m_selection >> s.m_current >> top >> left;
    s.m_topRow = top;
    s.m_leftCol = left;
    if (m_version >= 2) {
        if (!readCount(n, 1u << 16))
            return false;
        for (quint32 i = 0; i < n; ++i) {
            qint32 kind;
            ChartObject c;
            m_ds >> kind >> c.data >> c.seriesInRows >> c.title >> c.range;
            // A chart needs a kind from 0 to ChartKind::Pie and valid data and target ranges.
            if (!ok() || kind < 0 || kind > int(ChartKind::Pie) || !c.data.isValid() || !c.range.isValid())
                return false;
            c.kind = ChartKind(kind);
            s.m_charts.append(c);
        }
    }
    // A file may name a current cell outside its selection.
    s.selectCurrentCell();
    // Failures after the last explicit check surface here, together with the requirement of a
    // positive zoom.
    return ok() && s.m_zoom > 0;
}

bool CelReader::read()
{
    qint32 current;
    // The current sheet can only be checked once the number of sheets is known.
    m_ds >> current >> m_wb.m_pageBreaksVisible;
    quint32 n;
    if (!readCount(n, 1u << 20))
        return false;
    m_wb.m_palette.clear();
    for (quint32 i = 0; i < n; ++i) {
        quint32 c;
        m_ds >> c;
        m_wb.m_palette.append(c);
    }
    m_ds >> m_wb.m_fonts;
    // At least one format and one font are required.
    if (!readCount(n, 1u << 24) || n == 0 || m_wb.m_fonts.isEmpty())
        return false;
    m_wb.m_formats.clear();
    for (quint32 i = 0; i < n; ++i) {
        CellFormat f;
        if (!readFormat(f))
            return false;
        // Format 0 must equal a default CellFormat and is not interned.
        if (i == 0) {
            if (!(f == CellFormat()))
                return false;
            continue;
        }
        // Each later record must be given id i; a record equal to an earlier one gets that id and
        // is rejected.
        if (m_wb.m_formats.intern(f) != FormatId(i))
            return false; // formats are stored once each
    }
    if (!readCount(n, 1u << 16))
        return false;
    m_wb.m_images.clear();
    for (quint32 i = 0; i < n; ++i) {
        Image img;
        m_ds >> img.name >> img.data;
        if (!ok())
            return false;
        m_wb.m_images.push_back(std::move(img));
    }
    if (!readCount(n, 1u << 20))
        return false;
    m_wb.m_names.clear();
    for (quint32 i = 0; i < n; ++i) {
        DefinedName name;
        qint32 sheet;
        m_ds >> name.name >> sheet >> name.range;
        name.sheet = sheet;
        m_wb.m_names.append(name);
    }
    if (!readCount(n, 1u << 20))
        return false;
    m_wb.m_definedValues.clear();
    for (quint32 i = 0; i < n; ++i) {
        QString a, b;
        m_ds >> a >> b;
        m_wb.m_definedValues.append({a, b});
    }
    if (!readCount(n, 1u << 16) || n == 0)
        return false;
    m_wb.m_sheets.clear();
    m_wb.m_sheets.reserve(n);
    for (quint32 i = 0; i < n; ++i) {
        auto s = std::make_unique<Sheet>();
        // The previous sheet is passed so that equal texts at the same places can share its
        // strings.
        if (!readSheet(*s, i > 0 ? m_wb.m_sheets.back().get() : nullptr))
            return false;
        m_wb.m_sheets.push_back(std::move(s));
    }
    // Defined names name sheets by index, which can only be checked once all sheets are read.
    for (const DefinedName &name : std::as_const(m_wb.m_names))
        if (name.sheet < 0 || name.sheet >= int(n))
            return false;
    if (current < 0 || current >= int(n))
        return false;
    m_wb.m_currentSheet = current;
    // Bytes left after the last sheet make the file invalid.
    return ok() && m_ds.atEnd();
}

// ---------------------------------------------------------------- file

namespace celfile {

// The workbook is read and written in place: a failure of read() after parsing begins can leave it
// partly filled from the file.
QByteArray write(const Workbook &workbook, const QString &password, bool compress)
{
    // The header goes in front of the payload once its sizes and checksum
    // are known; a stored payload is written in place behind it.
    QByteArray out;
    quint32 rawSize;
    // A compressed body is built in its own buffer, then zlib at level 1 writes it after the
    // header's room, sized by compressBound and cut back to the packed size.
    if (compress) {
        QByteArray raw;
        CelWriter::body(workbook, raw);
        rawSize = quint32(raw.size());
        uLongf packedSize = compressBound(uLong(raw.size()));
        out.resize(HeaderSize + qsizetype(packedSize));
        compress2(reinterpret_cast<Bytef *>(out.data() + HeaderSize), &packedSize,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()), 1);
        out.resize(HeaderSize + qsizetype(packedSize));
    } else {
        // A stored body is written straight behind the header's room, since BinOut appends after
        // the array's current size.
        out.resize(HeaderSize);
        CelWriter::body(workbook, out);
        rawSize = quint32(out.size() - HeaderSize);
    }
    // The slack is dropped only when it exceeds an eighth of the size.
    if (out.capacity() - out.size() > out.size() / 8)
        out.squeeze(); // memory images are kept: do not keep the slack
    const quint32 packedSize = quint32(out.size() - HeaderSize);

    QByteArray header;
    header.reserve(HeaderSize);
    header.append(Magic, 8);
    putU32(header, FormatVersion);
    // Only a non-empty password protects the file.
    const bool protect = !password.isEmpty();
    putU32(header, (protect ? FlagProtected : 0) | (compress ? 0 : FlagStored));
    // An unprotected file records 0 iterations, which read then requires.
    putU32(header, protect ? quint32(PasswordIterations) : 0);
    // Without a password the salt and verifier stay all zero and are never checked.
    QByteArray salt(SaltSize, '\0');
    QByteArray verifier(VerifierSize, '\0');
    if (protect) {
        // Four 32-bit values from the system generator fill the 16 bytes of salt.
        for (int i = 0; i < SaltSize; i += 4) {
            const quint32 r = QRandomGenerator::system()->generate();
            std::memcpy(salt.data() + i, &r, 4);
        }
        // Derived directly rather than through the cache: a fresh salt never matches a cached key.
        verifier = pbkdf2(password, salt, PasswordIterations);
    }
    header.append(salt);
    header.append(verifier);
    putU32(header, rawSize);
    putU32(header, packedSize);
    // The payload checksum covers the stored bytes, compressed or not.
    putU32(header, crc(out.constData() + HeaderSize, packedSize));
    // The header checksum covers the 80 bytes before it; read checks it before trusting any field.
    putU32(header, crc(header.constData(), header.size()));
    Q_ASSERT(header.size() == HeaderSize);
    // The finished header overwrites the room left at the front.
    std::memcpy(out.data(), header.constData(), HeaderSize);
    return out;
}

bool looksLikeCel(const QByteArray &bytes)
{
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), Magic, 8) == 0;
}

bool isProtected(const QByteArray &bytes)
{
    // The flags word sits at offset 12, after the magic and the version.
    return bytes.size() >= HeaderSize && looksLikeCel(bytes) && (getU32(bytes.constData() + 12) & FlagProtected);
}

// Failures are ignored: this only warms the cache, and read() checks everything again.
void prepareOpen(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray header = file.read(HeaderSize);
    // The header checksum and the iteration bound are checked before the expensive work is
    // started.
    if (!isProtected(header) || crc(header.constData(), HeaderSize - 4) != getU32(header.constData() + HeaderSize - 4))
        return;
    const quint32 iterations = getU32(header.constData() + 16);
    if (iterations == 0 || iterations > MaxPasswordIterations)
        return;
    // The returned future is discarded, but the cache keeps a reference to its state, so this call
    // does not wait for the derivation.
    derivation(password, header.mid(20, SaltSize), int(iterations), std::launch::async);
}

bool read(Workbook &workbook, const QByteArray &bytes, const QString &password, QString *error)
{
    // The magic is tested first, so a file of another kind gets its own message rather than
    // "damaged".
    if (!looksLikeCel(bytes))
        return fail(error, QStringLiteral("不是本系统的表格文件(.cel)"));
    if (bytes.size() < HeaderSize)
        return fail(error, corrupted());
    const char *p = bytes.constData();
    // Nothing else in the header is used before its checksum matches.
    if (crc(p, HeaderSize - 4) != getU32(p + HeaderSize - 4))
        return fail(error, corrupted());
    const quint32 version = getU32(p + 8);
    // Accepts versions 1 through FormatVersion; a newer file gets its own message.
    if (version == 0 || version > FormatVersion)
        return fail(error, QStringLiteral("表格文件的版本(%1)比本程序新，无法打开").arg(version));
    const quint32 flags = getU32(p + 12);
    const quint32 iterations = getU32(p + 16);
    const QByteArray salt(p + 20, SaltSize);
    const QByteArray verifier(p + 20 + SaltSize, VerifierSize);
    // rawSize is bounded below to 1 GiB and to packedSize x 1032 + 64: with 1,000 packed bytes at
    // most 1,032,064 are accepted.
    const quint32 rawSize = getU32(p + 20 + SaltSize + VerifierSize);
    const quint32 packedSize = getU32(p + 24 + SaltSize + VerifierSize);
    const quint32 payloadCrc = getU32(p + 28 + SaltSize + VerifierSize);
    if (flags & ~(FlagProtected | FlagStored))
        return fail(error, corrupted());
    // The iteration count is bounded before anything is derived from it.
    if ((flags & FlagProtected) ? (iterations == 0 || iterations > MaxPasswordIterations) : iterations != 0)
        return fail(error, QStringLiteral("文件已损坏：密码校验的迭代次数(%1)超出本程序写入的范围(1-%2)，无法打开")
                               .arg(iterations)
                               .arg(MaxPasswordIterations));
    // Every cheap check comes before the password derivation.
    // zlib expands at most about 1032:1; a larger claim is a damaged file.
    if (qint64(bytes.size()) - HeaderSize != qint64(packedSize) || rawSize > MaxRawSize
        || qint64(rawSize) > qint64(packedSize) * 1032 + 64)
        return fail(error, corrupted());
    // The payload checksum is checked before the password, which costs far more.
    if (crc(p + HeaderSize, packedSize) != payloadCrc)
        return fail(error, corrupted());
    // Deferred: if prepareOpen already started this derivation, get() waits for it; otherwise it
    // runs now on this thread.
    if ((flags & FlagProtected)
        && !equalConstantTime(derivation(password, salt, int(iterations), std::launch::deferred).get(), verifier))
        return fail(error, QStringLiteral("密码错误，无法打开表格文件"));
    QByteArray raw;
    // A stored payload must have equal raw and packed sizes; fromRawData reads it in place without
    // a copy, which works because bytes outlives the parse.
    if (flags & FlagStored) {
        if (rawSize != packedSize)
            return fail(error, corrupted());
        raw = QByteArray::fromRawData(p + HeaderSize, qsizetype(rawSize));
    } else {
        // zlib must fill exactly the declared raw size.
        raw.resize(qsizetype(rawSize));
        uLongf rawLen = rawSize;
        if (uncompress(reinterpret_cast<Bytef *>(raw.data()), &rawLen,
                       reinterpret_cast<const Bytef *>(p + HeaderSize), uLong(packedSize))
                != Z_OK
            || rawLen != rawSize)
            return fail(error, corrupted());
    }
    BinIn ds(raw.constData(), raw.size());
    CelReader reader(ds, workbook, version);
    // Any structural failure of the body is reported as a damaged file.
    if (!reader.read())
        return fail(error, corrupted());
    return true;
}

} // namespace celfile
} // namespace cell
