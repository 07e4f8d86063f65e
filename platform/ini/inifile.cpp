// Profile (INI) files read and written with the rules of the Windows profile
// functions, every call on the file itself.

#include "ini/inifile.h"

#include "text/delphinum.h"
#include "text/gbk.h"
#include "text/savefile.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

#include <sys/stat.h>

namespace ini {

namespace {

// Prefix recognised at the start of a file. It is stripped before parsing, remembered in
// Document::bom, and written back first by save.
const QByteArray kBom("\xEF\xBB\xBF", 3);

// Only the six ASCII space characters count as space; a NUL or a non-ASCII space is kept as text.
bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\v' || u == '\f';
}

// Profile files trim ASCII white space only (an ideographic space is text).
QString trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isAsciiSpace(s[b]))
        ++b;
    while (e > b && isAsciiSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b).toString();
}

// A value in matching single or double quotes is read without them.
QString unquoted(const QString &value)
{
    // Examples: "'x'" gives "x". "\"abc" keeps its quote because its first and last characters
    // differ. A lone "\"" is shorter than two characters and is returned as it is.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// Every section and key lookup goes through this, so "COMMON", "common" and "Common" are one name.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// One physical line of the file. raw holds its exact bytes so untouched lines are saved byte for
// byte. kind, name and value come from the decoded text and drive every lookup.
struct Line
{
    enum Kind { Blank, Comment, Section, Key, Other };
    QByteArray raw; // without line end
    QByteArray eol; // "\r\n", "\n" or empty (last line)
    Kind kind = Blank;
    QString name;  // section or key name
    QString value; // key value, trimmed, quotes kept
};

// Tests run in order on the trimmed text. A leading ';' is always a comment. A leading '[' with a
// later ']' is a header even when it holds '=', so "[a]=b" is section "a".
void parseLine(Line &line, QStringView text)
{
    const QString t = trimmed(text);
    if (t.isEmpty()) {
        line.kind = Line::Blank;
    } else if (t.front() == u';') {
        line.kind = Line::Comment;
    } else if (t.front() == u'[' && t.lastIndexOf(u']') > 0) {
        line.kind = Line::Section;
        // The name is everything between the first character and the last ']', with no further
        // trim. "[ COMMON ]" names " COMMON ", and "[a]x]" names "a]x".
        line.name = t.mid(1, t.lastIndexOf(u']') - 1);
    } else if (const qsizetype eq = t.indexOf(u'='); eq >= 0) {
        line.name = trimmed(QStringView(t).left(eq));
        line.value = trimmed(QStringView(t).mid(eq + 1));
        line.kind = line.name.isEmpty() ? Line::Other : Line::Key;
    } else {
        line.kind = Line::Other;
    }
}

// A full parse of one file: every line with its raw bytes, plus the encoding, BOM flag and line
// end the file uses. Edits change only the lines they touch, and save rebuilds the file in its own
// form.
class Document
{
public:
    // ReadOnly: a file we read but never write (UTF-16).
    enum State { Missing, Unreadable, ReadOnly, Ok };

    State state = Missing;
    IniFile::Encoding encoding = IniFile::Encoding::Utf8;
    bool bom = false;
    // Line end given to lines this code adds. It is the first line end found in the file, or CRLF
    // when there is none (a new file or a file of one unterminated line).
    QByteArray eol = "\r\n";
    QList<Line> lines;

    explicit Document(const QString &fileName)
    {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            // A path that exists but cannot be opened is kept apart from a missing one, so
            // writable() refuses it instead of replacing it.
            state = QFileInfo::exists(fileName) ? Unreadable : Missing;
            return;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            state = Unreadable;
            return;
        }
        state = Ok;
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            // Windows also keeps profile files in UTF-16; they are read, and
            // left alone rather than rewritten in a mixed form.
            state = ReadOnly;
            encoding = IniFile::Encoding::Utf16;
            bom = true;
            // Either byte order of the mark is accepted. The two mark bytes are dropped before
            // decoding.
            const QString text = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                                 : QStringConverter::Utf16BE)
                                     .decode(bytes.mid(2));
            // Splitting on '\n' leaves any '\r' at each line's end, and parseLine's trim drops it.
            // raw stays empty because this document is never saved.
            for (QStringView lineText : QStringView(text).split(u'\n')) {
                Line line;
                line.eol = "\n";
                parseLine(line, lineText);
                lines << std::move(line);
            }
            return;
        }
        // The encoding is decided for the whole file: one invalid UTF-8 sequence anywhere makes
        // every line GBK.
        if (bytes.startsWith(kBom)) {
            bom = true;
            bytes.remove(0, kBom.size());
        } else if (!text::isValidUtf8(bytes)) {
            encoding = IniFile::Encoding::Gbk;
        }
        bool eolSeen = false;
        // The stateless decoder decodes each line on its own with nothing carried over. Splitting
        // the raw bytes at '\n' is sound for GBK too, since GBK trail bytes never take that value.
        QStringDecoder decoder(encoding == IniFile::Encoding::Gbk ? "GBK" : "UTF-8",
                               QStringConverter::Flag::Stateless);
        qsizetype start = 0;
        // A final '\n' ends the loop with start == size, so no empty last Line is added. Only a
        // last line without '\n' has an empty eol.
        while (start < bytes.size()) {
            qsizetype nl = bytes.indexOf('\n', start);
            Line line;
            if (nl < 0) {
                line.raw = bytes.mid(start);
                start = bytes.size();
            } else {
                // A '\r' counts as part of the line end only directly before '\n'; a lone '\r'
                // stays inside raw.
                const bool crlf = nl > start && bytes.at(nl - 1) == '\r';
                line.raw = bytes.mid(start, nl - start - (crlf ? 1 : 0));
                line.eol = crlf ? QByteArray("\r\n") : QByteArray("\n");
                if (!eolSeen) {
                    eol = line.eol;
                    eolSeen = true;
                }
                start = nl + 1;
            }
            parseLine(line, QString(decoder.decode(line.raw)));
            lines << std::move(line);
        }
    }

    // Index of the first header of the section, or -1.
    qsizetype findSection(const QString &section) const
    {
        // The first match wins, so later headers with the same name are never reached by lookups.
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].kind == Line::Section && sameName(lines[i].name, section))
                return i;
        return -1;
    }

    // One past the last line of the section whose header is at `header`.
    qsizetype sectionEnd(qsizetype header) const
    {
        // Covers every line before the next header, comments and blanks included. For the last
        // section this is lines.size().
        qsizetype i = header + 1;
        while (i < lines.size() && lines[i].kind != Line::Section)
            ++i;
        return i;
    }

    // Searches only the section whose header is at header. Keys above the first header belong to
    // no section and are never found.
    qsizetype findKey(qsizetype header, const QString &key) const
    {
        const qsizetype end = sectionEnd(header);
        for (qsizetype i = header + 1; i < end; ++i)
            if (lines[i].kind == Line::Key && sameName(lines[i].name, key))
                return i;
        return -1;
    }

    const Line *findValue(const QString &section, const QString &key) const
    {
        const qsizetype header = findSection(section);
        if (header < 0)
            return nullptr;
        const qsizetype i = findKey(header, key);
        return i < 0 ? nullptr : &lines[i];
    }

    // Returns nullopt only for text with no GBK form, with that text named in *error. UTF-8
    // encoding always succeeds.
    std::optional<QByteArray> encode(const QString &text, QString *error) const
    {
        if (encoding != IniFile::Encoding::Gbk)
            return text.toUtf8();
        QString bad;
        auto bytes = text::toGbk(text, &bad);
        if (!bytes && error)
            *error = QStringLiteral("“%1”无法按 GBK 编码写入文件").arg(bad);
        return bytes;
    }

    // raw is what gets saved. The text is parsed so that kind and name stay right for later
    // lookups in this same document. eol is set to the document's own line end.
    Line makeLine(const QByteArray &raw, const QString &text) const
    {
        Line line;
        line.raw = raw;
        line.eol = eol;
        parseLine(line, text);
        return line;
    }

    // Gives the last line a line end before something is added after it.
    void terminateLastLine()
    {
        // Without this, a key added after an unterminated last line would be glued to it: "x=1"
        // followed by "y=2" would save as "x=1y=2".
        if (!lines.isEmpty() && lines.last().eol.isEmpty())
            lines.last().eol = eol;
    }

    // True once the new file is in place; a warning that it may not survive
    // a power cut goes to *warning.
    bool save(const QString &fileName, QString *error, QString *warning) const
    {
        // The whole file is built in memory from the raw bytes, so lines never changed come out
        // exactly as they were read.
        QByteArray out;
        if (bom)
            out += kBom;
        for (const Line &line : lines) {
            out += line.raw;
            out += line.eol;
        }
        // error must not be null. writeFileWhole may return true and still set *error; that text
        // is moved to *warning so the call counts as a success.
        const bool saved = text::writeFileWhole(fileName, out, error);
        if (saved && !error->isEmpty()) {
            *warning = *error;
            error->clear();
        }
        return saved;
    }
};

// A NUL is refused along with both line-break characters.
bool hasLineBreak(const QString &s)
{
    return s.contains(u'\n') || s.contains(u'\r') || s.contains(QChar(0));
}

// A file is written only when it could be read whole and may be rewritten.
bool writable(const Document &doc, const QString &fileName, QString *error)
{
    // The Missing and Ok states fall through to refusalText. Any text it returns is the refusal,
    // and an empty text lets the write go on.
    if (doc.state == Document::Unreadable)
        *error = text::writeFailureText(fileName, QStringLiteral("文件无法读取"));
    else if (doc.state == Document::ReadOnly)
        *error = text::writeFailureText(fileName, QStringLiteral("文件是 UTF-16 编码的"));
    else
        *error = text::refusalText(fileName);
    return error->isEmpty();
}

// What tells one state of a file from another: a write replaces the file
// (a new inode) and changes its times, a change in place its size or times.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modified = 0;   // nanoseconds
    qint64 changed = 0;
    bool operator==(const FileStamp &) const = default;

    // When stat fails the stamp stays zeroed with exists false. Times become nanoseconds since the
    // epoch: 5 s and 250 ns give 5000000250.
    static FileStamp of(const QString &fileName)
    {
        FileStamp stamp;
        struct stat st;
        if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        return stamp;
    }
};

// A stamp taken before the read, paired with the document that read produced; neither changes once
// shared.
struct Snapshot
{
    FileStamp stamp;
    Document doc;
};

// The file as it is now: read again unless the one read last is still what
// the file holds.  Shared by every IniFile object, in every thread.
std::shared_ptr<const Snapshot> readFile(const QString &fileName)
{
    // A file changed within the last moments is read every time: file times
    // tick coarsely, and a second write in the same tick could leave them
    // as they were.
    constexpr qint64 kSettledNs = 200'000'000;
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const Snapshot>> kept;
    // The stamp is taken before the file is read. If the file changes during the read, the next
    // stat differs from the kept stamp and forces a fresh read.
    const FileStamp stamp = FileStamp::of(fileName);
    {
        const QMutexLocker lock(&mutex);
        const auto it = kept.constFind(fileName);
        // The lock covers only the lookup. Reading and parsing run unlocked, so two threads may
        // read the same file at once, and the later insert replaces the earlier one.
        if (it != kept.constEnd() && stamp.exists && (*it)->stamp == stamp)
            return *it;
    }
    // The millisecond clock is scaled to nanoseconds so it can be compared with the stamp's times.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000;
    auto snapshot = std::make_shared<const Snapshot>(Snapshot{stamp, Document(fileName)});
    const QMutexLocker lock(&mutex);
    // A file is kept only after it has been still for over 200 ms. Changed 150 ms ago, it is read
    // again on the next call. Changed 300 ms ago, it is kept, and later calls reuse it while the
    // stamp matches.
    if (stamp.exists && now - std::max(stamp.modified, stamp.changed) > kSettledNs) {
        // At 64 files the whole table is dropped instead of evicting a single entry; later calls
        // just read their files again.
        if (kept.size() >= 64)
            kept.clear();
        kept.insert(fileName, snapshot);
    } else {
        // A missing or recently changed file drops any older entry, so that entry can no longer be
        // returned for it.
        kept.remove(fileName);
    }
    return snapshot;
}

} // namespace

IniFile::IniFile(const QString &fileName)
    : m_fileName(fileName)
{
}

IniFile::Encoding IniFile::encoding() const
{
    // A missing file gives the Document default, Utf8.
    return readFile(m_fileName)->doc.encoding;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto file = readFile(m_fileName);
    // Both names are trimmed before the lookup. A key that is present with an empty value returns
    // "", not defaultValue.
    const Line *line = file->doc.findValue(trimmed(section), trimmed(key));
    return line ? unquoted(line->value) : defaultValue;
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    QString s = readString(section, key);
    // TIniFile turns C-style hexadecimal into Delphi's.
    if (s.size() > 2 && s.at(0) == u'0' && (s.at(1) == u'x' || s.at(1) == u'X'))
        s = u'$' + s.mid(2);
    return text::strToIntDef(s, defaultValue);
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    // The default passes through readInteger as 1 or 0, so unparsable text such as "true" gives
    // back defaultValue.
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

double IniFile::readFloat(const QString &section, const QString &key, double defaultValue) const
{
    return text::strToFloatDef(readString(section, key), defaultValue);
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // Both texts are cleared first so that afterwards they describe only this call.
    m_lastError.clear();
    m_lastWarning.clear();
    const QString sec = trimmed(section);
    const QString k = trimmed(key);
    // Checked before the file is touched. A key starting with ';' or '[' or holding '=' would be
    // read back as a comment, a header or a different key.
    if (sec.isEmpty() || k.isEmpty() || hasLineBreak(sec) || hasLineBreak(k) || hasLineBreak(value)
        || k.contains(u'=') || k.front() == u';' || k.front() == u'[') {
        m_lastError = text::writeFailureText(m_fileName, QStringLiteral("节名、键名或值不能写入配置文件"));
        return false;
    }
    // Writes parse the file afresh instead of using the shared snapshot, so a change another
    // program has just made is not lost.
    Document doc(m_fileName);
    if (!writable(doc, m_fileName, &m_lastError))
        return false;
    const qsizetype header = doc.findSection(sec);
    if (header >= 0) {
        const qsizetype at = doc.findKey(header, k);
        if (at >= 0) {
            Line &line = doc.lines[at];
            // Compared with the stored value, which is trimmed with its quotes kept. If they are
            // equal nothing is saved, and the file keeps its bytes and times.
            if (line.value == value)
                return true; // nothing changes
            // Keep everything up to the value as it is in the file.
            const qsizetype eq = line.raw.indexOf('=');
            // The bytes up to '=' and the spaces and tabs after it are kept: "数据前景 = RGB(0,0,0)"
            // keeps "数据前景 = ". In GBK the first '=' byte is still the name's end, since trail
            // bytes lie above it.
            qsizetype valueStart = eq + 1;
            while (valueStart < line.raw.size() && (line.raw[valueStart] == ' ' || line.raw[valueStart] == '\t'))
                ++valueStart;
            const auto encoded = doc.encode(value, &m_lastError);
            if (!encoded)
                return false;
            const QByteArray raw = line.raw.left(valueStart) + *encoded;
            const QByteArray eol = line.eol;
            // makeLine gives the document's line end, so the line's own end is put back next; a
            // file with mixed line ends keeps them.
            line = doc.makeLine(raw, line.name + u'=' + value);
            line.eol = eol;
            return doc.save(m_fileName, &m_lastError, &m_lastWarning);
        }
        // Encoded before the document changes, so a refused value leaves everything as it was
        // read.
        const auto encoded = doc.encode(k + u'=' + value, &m_lastError);
        if (!encoded)
            return false;
        // After the last non-blank line of the section.
        qsizetype insertAt = doc.sectionEnd(header);
        // Trailing blank lines stay after the new key, keeping the gap before the next header. In
        // "[A]", "k=1", blank, "[B]", the key goes right after "k=1".
        while (insertAt - 1 > header && doc.lines[insertAt - 1].kind == Line::Blank)
            --insertAt;
        // Only an insertion at the very end can follow a line that lacks a line end.
        if (insertAt == doc.lines.size())
            doc.terminateLastLine();
        doc.lines.insert(insertAt, doc.makeLine(*encoded, k + u'=' + value));
        return doc.save(m_fileName, &m_lastError, &m_lastWarning);
    }
    // Both lines are encoded before anything is appended, so a failure in either one changes
    // nothing.
    const auto headerBytes = doc.encode(u'[' + sec + u']', &m_lastError);
    const auto keyBytes = doc.encode(k + u'=' + value, &m_lastError);
    if (!headerBytes || !keyBytes)
        return false;
    doc.terminateLastLine();
    // One blank line separates the new section from a non-blank last line; an empty file gets
    // none.
    if (!doc.lines.isEmpty() && doc.lines.last().kind != Line::Blank)
        doc.lines << doc.makeLine(QByteArray(), QString());
    doc.lines << doc.makeLine(*headerBytes, u'[' + sec + u']');
    doc.lines << doc.makeLine(*keyBytes, k + u'=' + value);
    return doc.save(m_fileName, &m_lastError, &m_lastWarning);
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::writeFloat(const QString &section, const QString &key, double value)
{
    // The text comes from floatToStr, so 0.1 is written as "0.1".
    return writeString(section, key, text::floatToStr(value));
}

QStringList IniFile::readSections() const
{
    const auto file = readFile(m_fileName);
    const Document &doc = file->doc;
    QStringList names;
    // The case-insensitive check keeps the first spelling of each name, in file order.
    for (const Line &line : doc.lines)
        if (line.kind == Line::Section && !names.contains(line.name, Qt::CaseInsensitive))
            names << line.name;
    return names;
}

QList<QPair<QString, QString>> IniFile::readSectionPairs(const QString &section) const
{
    const auto file = readFile(m_fileName);
    const Document &doc = file->doc;
    QList<QPair<QString, QString>> pairs;
    const qsizetype header = doc.findSection(trimmed(section));
    if (header < 0)
        return pairs;
    // Repeated keys are skipped so each key reports its first value, just as findKey does.
    QStringList seen;
    const qsizetype end = doc.sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line &line = doc.lines[i];
        if (line.kind != Line::Key || seen.contains(line.name, Qt::CaseInsensitive))
            continue;
        seen << line.name;
        pairs.append({line.name, unquoted(line.value)});
    }
    return pairs;
}

QStringList IniFile::readSection(const QString &section) const
{
    QStringList keys;
    for (const auto &pair : readSectionPairs(section))
        keys << pair.first;
    return keys;
}

QStringList IniFile::readSectionValues(const QString &section) const
{
    QStringList values;
    // Values are already unquoted: a stored "\"  in quotes  \"" gives "Quoted=  in quotes  ".
    for (const auto &pair : readSectionPairs(section))
        values << pair.first + u'=' + pair.second;
    return values;
}

bool IniFile::sectionExists(const QString &section) const
{
    return readFile(m_fileName)->doc.findSection(trimmed(section)) >= 0;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    return readFile(m_fileName)->doc.findValue(trimmed(section), trimmed(key)) != nullptr;
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    m_lastError.clear();
    m_lastWarning.clear();
    Document doc(m_fileName);
    if (!writable(doc, m_fileName, &m_lastError))
        return false;
    const qsizetype header = doc.findSection(trimmed(section));
    // A section that does not exist has nothing to delete; that counts as success, with no save.
    if (header < 0)
        return true;
    const QString k = trimmed(key);
    bool changed = false;
    // Walks backward so that removing a line does not shift the lines still to be visited. Only
    // the first matching section is searched.
    for (qsizetype i = doc.sectionEnd(header) - 1; i > header; --i) {
        if (doc.lines[i].kind == Line::Key && sameName(doc.lines[i].name, k)) {
            doc.lines.removeAt(i);
            changed = true;
        }
    }
    // An unchanged document is not saved, so the file and its times are left alone.
    return !changed || doc.save(m_fileName, &m_lastError, &m_lastWarning);
}

bool IniFile::eraseSection(const QString &section)
{
    m_lastError.clear();
    m_lastWarning.clear();
    Document doc(m_fileName);
    if (!writable(doc, m_fileName, &m_lastError))
        return false;
    const QString sec = trimmed(section);
    bool changed = false;
    // The search runs again after each removal because removal shifts the indices, so every
    // section of that name goes. Lines above the first header are never part of a section.
    for (qsizetype header = doc.findSection(sec); header >= 0; header = doc.findSection(sec)) {
        // Removes the header and everything up to the next header, comments and blank lines
        // included.
        doc.lines.remove(header, doc.sectionEnd(header) - header);
        changed = true;
    }
    return !changed || doc.save(m_fileName, &m_lastError, &m_lastWarning);
}

} // namespace ini
