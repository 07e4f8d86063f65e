// Little-endian stream values, day-count dates, file attributes and path
// helpers of the archive component.

#include "archive/fileutils.h"
#include "archive/messages.h"
#include "text/oserror.h"

#include <ctime>
#include "archive/archivetypes.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace archive {

// ------------------------------------------------------------ streams

namespace {
// Succeeds only when all n bytes arrive; a short read or a read error (-1) both give false.
bool readBytes(QIODevice &s, void *p, qint64 n)
{
    return s.read(static_cast<char *>(p), n) == n;
}
}

bool ReadInt32(QIODevice &s, std::int32_t &v)
{
    std::uint8_t b[4];
    if (!readBytes(s, b, 4))
        return false;
    // Assembles the bytes little-endian through unsigned arithmetic, so 01 00 00 80 becomes
    // 0x80000001 and then the negative int32 -2147483647.
    v = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                     | std::uint32_t(b[3]) << 24);
    return true;
}

bool ReadInt16(QIODevice &s, std::uint16_t &v)
{
    std::uint8_t b[2];
    if (!readBytes(s, b, 2))
        return false;
    v = std::uint16_t(b[0] | b[1] << 8);
    return true;
}

bool ReadFloat80(QIODevice &s, double &v)
{
    Float80Bytes b;
    if (!readBytes(s, b.data(), 10))
        return false;
    v = fromFloat80(b);
    return true;
}

// Reads an int32 length prefix and then that many bytes; a negative length or one above maxLength
// fails before anything is allocated.
bool ReadLengthString(QIODevice &s, QByteArray &v, std::int32_t maxLength)
{
    std::int32_t n;
    if (!ReadInt32(s, n) || n < 0 || n > maxLength)
        return false;
    // Never allocate more than the stream can still deliver.
    if (!s.isSequential() && n > s.size() - s.pos())
        return false;
    // v is resized before the read, so on a short read it returns false with v already at length
    // n.
    v.resize(n);
    // A zero length reads no data and leaves v empty.
    return n == 0 || readBytes(s, v.data(), n);
}

void WriteInt32(QByteArray &out, std::int32_t v)
{
    const auto u = std::uint32_t(v);
    const char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    out.append(b, 4);
}

void WriteInt16(QByteArray &out, std::uint16_t v)
{
    const char b[2] = {char(v), char(v >> 8)};
    out.append(b, 2);
}

void WriteFloat80(QByteArray &out, double v)
{
    const Float80Bytes b = toFloat80(v);
    out.append(reinterpret_cast<const char *>(b.data()), 10);
}

void WriteLengthString(QByteArray &out, const QByteArray &v)
{
    // The prefix is the byte count of v, written in the same little-endian form that
    // ReadLengthString expects.
    WriteInt32(out, std::int32_t(v.size()));
    out.append(v);
}

// ------------------------------------------------------------ dates

namespace {
// Day zero of the day-count dates; whole days count from this date and the fraction holds the time
// of day.
const qint64 kEpochJulian = QDate(1899, 12, 30).toJulianDay();
}

// Converts to local time first, so 1900-01-01 18:00 local gives 2 + 0.75 = 2.75. An invalid date
// gives 0.
double daysFromDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    const QDateTime local = dt.toLocalTime();
    const double days = double(local.date().toJulianDay() - kEpochJulian);
    return days + local.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime dateTimeFromDays(double days)
{
    // Non-finite values and values outside this range give an invalid QDateTime.
    if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0)
        return {};
    // Uses floor so negative values still have a fraction in [0, 1): -0.25 gives day -1 at 18:00,
    // that is, 1899-12-29 18:00.
    const double whole = std::floor(days);
    qint64 ms = std::llround((days - whole) * 86400000.0);
    qint64 day = qint64(whole);
    // Rounding can reach a full day, for example 5.9999999999; that carries into day 6 at 00:00
    // rather than passing an out-of-range time to QTime.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++day;
    }
    return QDateTime(QDate::fromJulianDay(kEpochJulian + day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

double GetFileDateTime(const QString &fileName)
{
    QFileInfo fi(fileName);
    if (!fi.exists())
        return 0;
    return daysFromDateTime(fi.lastModified());
}

qint64 GetFileSizeOf(const QString &fileName)
{
    QFileInfo fi(fileName);
    // Folders, unreadable files and missing paths all report size 0.
    if (!fi.exists() || !fi.isFile() || !fi.isReadable())
        return 0;
    return fi.size();
}

std::int32_t GetFileAttributesOf(const QString &fileName)
{
    QFileInfo fi(fileName);
    if (!fi.exists())
        return 0;
    std::int32_t a = 0;
    // Each existing path gets exactly one of faDirectory or faArchive. It is read-only when the
    // owner lacks write permission and hidden when its name starts with a dot, except "." and
    // "..".
    if (fi.isDir())
        a |= faDirectory;
    else
        a |= faArchive;
    if (!(fi.permissions() & QFile::WriteOwner))
        a |= faReadOnly;
    if (fi.fileName().startsWith(u'.') && fi.fileName() != u"." && fi.fileName() != u"..")
        a |= faHidden;
    return a;
}

// ------------------------------------------------------------ paths

bool isSeparator(QChar c) { return c == u'\\' || c == u'/'; }

QString RemoveTrailingBackslash(const QString &path)
{
    // Removes at most one trailing separator of either kind.
    if (!path.isEmpty() && isSeparator(path.back()))
        return path.left(path.size() - 1);
    return path;
}

QString AddTrailingBackslash(const QString &path)
{
    if (path.isEmpty() || isSeparator(path.back()))
        return path;
    // Keep the separator style of the path: "\" for stored Windows names.
    const bool windows = path.contains(u'\\') && !path.contains(u'/');
    return path + (windows ? u'\\' : u'/');
}

bool IsExeFileName(const QString &fileName)
{
    const QString name = fileNamePart(fileName);
    const int dot = name.lastIndexOf(u'.');
    // Compares the last extension of the name part without regard to case: "setup.Exe" is true,
    // and "dir.exe/file" is false.
    return dot >= 0 && name.mid(dot).toUpper() == u".EXE";
}

QString fileNamePart(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path.at(i)) || (i == 1 && path.at(1) == u':'))
            return path.mid(i + 1);
    return path;
}

QString folderPart(const QString &path)
{
    return path.left(path.size() - fileNamePart(path).size());
}

namespace {
// Drive part: "X:" or "\\server\share".
QString drivePart(const QString &path)
{
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter())
        return path.left(2);
    // For "\\server\share\dir", counting starts after the leading pair and stops at the second
    // separator, which gives "\\server\share". With no second separator the whole path is the
    // drive.
    if (path.size() >= 2 && isSeparator(path.at(0)) && isSeparator(path.at(1))) {
        qsizetype i = 2;
        int seps = 0;
        for (; i < path.size(); ++i)
            if (isSeparator(path.at(i)) && ++seps == 2)
                break;
        return path.left(i);
    }
    return {};
}
}

QString MinimizeFileName(const QString &path, int maxLen)
{
    // A path shorter than maxLen is returned unchanged.
    if (path.size() < maxLen)
        return path;
    const QString drivePrefix = drivePart(path);
    QString drive = drivePrefix.isEmpty() ? QString() : drivePrefix + u'\\';
    QString dir = folderPart(path).mid(drivePrefix.size());
    const QString name = fileNamePart(path);
    while (!dir.isEmpty() && isSeparator(dir.front()))
        dir.remove(0, 1);
    while (!dir.isEmpty() && isSeparator(dir.back()))
        dir.chop(1);
    // A "/"-rooted path has no drive part but keeps its root in each shortened form.
    if (drivePrefix.isEmpty() && path.startsWith(u'/'))
        drive = QStringLiteral("/");
    const QChar sep = path.contains(u'/') && !path.contains(u'\\') ? u'/' : u'\\';
    const QString dots = QStringLiteral("...") + sep;
    // A name longer than maxLen alone is cut to exactly maxLen characters, ending in "...", and
    // the folders are dropped.
    if (name.size() > maxLen)
        return name.left(maxLen - 3) + QStringLiteral("...");
    qsizetype firstSep = -1, lastSep = -1;
    for (qsizetype i = 0; i < dir.size(); ++i)
        if (isSeparator(dir.at(i))) {
            if (firstSep < 0)
                firstSep = i;
            lastSep = i;
        }
    if (firstSep < 0)
        return drive + dots + name;
    const QString first = dir.left(firstSep) + sep;
    const QString last = dir.mid(lastSep + 1) + sep;
    // Candidates are tried from longest to shortest, and the first one shorter than maxLen wins.
    // For "C:\aa\bb\cc\file.txt" with maxLen 19, the first candidate has 21 characters, so the
    // result is "C:\...\cc\file.txt" with 18. The final fallback is not checked against maxLen.
    const QString candidates[] = {drive + first + dots + last + name, drive + dots + last + name,
                                  drive + first + dots + name};
    for (const QString &c : candidates)
        if (c.size() < maxLen)
            return c;
    return drive + dots + name;
}

QString GetTempFolder()
{
    QString t = QDir::tempPath();
    if (t.isEmpty())
        t = QStringLiteral("/tmp");
    // Callers can append a file name directly, because the result always ends in "/".
    return t.endsWith(u'/') ? t : t + u'/';
}

QString FileFailureText(FileStep step, const QString &path, const QString &systemText)
{
    static const char16_t *const chinese[] = {u"无法打开文件夹", u"无法建立文件夹", u"无法打开文件", u"无法建立文件",
                                              u"无法读取文件", u"无法写入文件", u"无法替换文件"};
    static const char *const english[] = {"Cannot open folder", "Cannot create folder", "Cannot open file",
                                          "Cannot create file", "Cannot read file", "Cannot write",
                                          "Cannot replace file"};
    // The step indexes both tables, so FileStep values must follow the order of their seven
    // entries.
    const int i = int(step);
    if (GetAutomaticLanguage() == TLanguage::lgChinese) {
        const QString cause = text::describeSystemError(systemText);
        // With no system cause the message ends in a full stop; otherwise the cause follows a
        // full-width colon.
        return QStringLiteral("%1 \"%2\"%3").arg(QString::fromUtf16(chinese[i]), path,
                                               cause.isEmpty() ? QStringLiteral("。") : u'：' + cause);
    }
    // The ": cause" part is left out when the system text is empty.
    return systemText.isEmpty() ? QStringLiteral("%1 \"%2\"").arg(QLatin1String(english[i]), path)
                                : QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(english[i]), path, systemText);
}

QString FileFailureText(FileStep step, const QString &path, int err)
{
    return FileFailureText(step, path, QString::fromLocal8Bit(std::strerror(err)));
}

bool DriveReady(QChar letter)
{
    const QChar up = letter.toUpper();
    // Anything outside A–Z after upper-casing raises Exception; any letter gives true.
    if (up < u'A' || up > u'Z')
        throw Exception(QStringLiteral("Not a valid drive ID"));
    return true;
}

void GetDiskSpace(const QString &path, double &total, double &freeBytes)
{
    struct statvfs st;
    QString probe = path;
    // Walks up to the nearest existing ancestor, so a destination folder that is not yet created
    // still reports its volume. Reaching a root that does not exist ends the walk with an empty
    // probe.
    while (!probe.isEmpty() && !QFileInfo::exists(probe))
        probe = QFileInfo(probe).absolutePath() == probe ? QString() : QFileInfo(probe).absolutePath();
    if (probe.isEmpty() || statvfs(QFile::encodeName(probe).constData(), &st) != 0) {
        // Both values become -1 when no existing ancestor is found or statvfs fails.
        total = freeBytes = -1;
        return;
    }
    total = double(st.f_blocks) * double(st.f_frsize);
    // Uses the blocks available to unprivileged users, which can be fewer than the blocks that are
    // free.
    freeBytes = double(st.f_bavail) * double(st.f_frsize);
}

void ReadVersionStrings(const QString &, QStringList &list) { list.clear(); }

SplitName splitArchiveName(const QString &fileName)
{
    SplitName s;
    s.drive = drivePart(fileName);
    const QString rest = fileName.mid(s.drive.size());
    s.folder = folderPart(rest);
    QString name = fileNamePart(rest);
    const int dot = name.lastIndexOf(u'.');
    if (dot >= 0) {
        s.ext = name.mid(dot);
        name = name.left(dot);
    }
    // A "-digits" (or bare "-") suffix names a segment, not the archive.
    qsizetype i = name.size();
    // Only ASCII digits count, and they are dropped only when a "-" comes before them:
    // "D:\arc\backup-002.mmm" gives base "backup", but "backup2" stays as it is.
    while (i > 0 && name.at(i - 1).isDigit() && name.at(i - 1).unicode() < 128)
        --i;
    if (i > 0 && name.at(i - 1) == u'-')
        name = name.left(i - 1);
    s.base = name;
    return s;
}

QString segmentFileName(const SplitName &split, int segment)
{
    // The number is padded to at least three digits and the extension is always ".mmm": segment 2
    // gives "backup-002.mmm", and 1234 gives "backup-1234.mmm".
    return split.drive + split.folder + split.base + u'-'
           + QStringLiteral("%1").arg(segment, 3, 10, QLatin1Char('0')) + QStringLiteral(".mmm");
}

std::int32_t TickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Monotonic milliseconds cut to 32 bits. The count wraps about every 49.7 days, so only
    // differences between two readings are meaningful.
    return std::int32_t(std::uint32_t(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000));
}

} // namespace archive
