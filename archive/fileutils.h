#pragma once

// Little-endian stream values, day-count dates, file attributes and path
// helpers of the archive component.

#include "archive/float80.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace archive {

// ------------------------------------------------------------ stream routines
// Little-endian values on a stream; the readers return false on a short read.
bool ReadInt32(QIODevice &s, std::int32_t &v);
bool ReadInt16(QIODevice &s, std::uint16_t &v);
bool ReadFloat80(QIODevice &s, double &v);
bool ReadLengthString(QIODevice &s, QByteArray &v, std::int32_t maxLength);
void WriteInt32(QByteArray &out, std::int32_t v);
void WriteInt16(QByteArray &out, std::uint16_t v);
void WriteFloat80(QByteArray &out, double v);
void WriteLengthString(QByteArray &out, const QByteArray &v);

// ------------------------------------------------------------ dates
// Day counts since 1899-12-30, local time, with the time of day as fraction.
double daysFromDateTime(const QDateTime &dt);
QDateTime dateTimeFromDays(double days);
// Last-write time of a file as a day count; 0 when unknown.
double GetFileDateTime(const QString &fileName);
// Size of a file; 0 when missing or unreadable.
qint64 GetFileSizeOf(const QString &fileName);
// Windows-style attributes of a file (read-only, hidden, directory, archive).
std::int32_t GetFileAttributesOf(const QString &fileName);

// ------------------------------------------------------------ path routines
bool isSeparator(QChar c);
QString RemoveTrailingBackslash(const QString &path);
QString AddTrailingBackslash(const QString &path);
bool IsExeFileName(const QString &fileName);
QString MinimizeFileName(const QString &path, int maxLen);
// The system's temporary folder with a trailing separator.
QString GetTempFolder();

// What a failed file operation was doing.
enum class FileStep { OpenFolder, CreateFolder, OpenFile, CreateFile, Read, Write, Replace };
// The message of a failed file operation in the user's language: what
// failed, the path, and the system's own text of the cause (with a Chinese
// explanation of the common causes).
QString FileFailureText(FileStep step, const QString &path, const QString &systemText);
// The same with the system's text for an error number.
QString FileFailureText(FileStep step, const QString &path, int err);
// Every target is a fixed drive here: any letter A-Z is ready; anything
// else raises "Not a valid drive ID".
bool DriveReady(QChar letter);
// Total and free bytes of the volume holding path; -1 each when unknown.
void GetDiskSpace(const QString &path, double &total, double &freeBytes);
// Version information does not exist for files here: the list is cleared.
void ReadVersionStrings(const QString &fileName, QStringList &list);

// An archive file name split into drive, folder (with trailing separator),
// base name (without a "-digits" segment suffix) and extension (with dot).
struct SplitName
{
    QString drive;
    QString folder;
    QString base;
    QString ext;
};
SplitName splitArchiveName(const QString &fileName);
// Name of segment k >= 2: drive, folder, base, "-", k with at least three
// digits, ".mmm".
QString segmentFileName(const SplitName &split, int segment);
// The file-name part of a path split at either separator.
QString fileNamePart(const QString &path);
// The folder part with its trailing separator (empty for a bare name).
QString folderPart(const QString &path);

// Milliseconds since the machine started, as the format's tick counts
// (archive ids, timing of progress events).
std::int32_t TickCount();

} // namespace archive
