#pragma once

// The archive component's exceptions, options, header and entry records, and
// the enumerations its interface uses.

#include <QByteArray>
#include <QFlags>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>

namespace archive {

// ------------------------------------------------------------ exceptions

// Base of every failure the component raises; carries a message text and,
// for a failed file operation, the system's error number (0 otherwise), so
// that a caller can tell a full disk from other failures.
class Exception : public std::exception
{
public:
    explicit Exception(QString message, int systemError = 0)
        : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_systemError(systemError)
    {
    }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    int systemError() const { return m_systemError; }

private:
    QString m_message;
    QByteArray m_utf8;
    int m_systemError = 0;
};

// The silent abort: the user cancelled; callers end the operation without a message.
class EAbort : public Exception
{
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

class EArchiver : public Exception
{
public:
    using Exception::Exception;
};
class EArchiverUncompress : public EArchiver
{
public:
    using EArchiver::EArchiver;
};
class EArchiverBadCRC : public EArchiver
{
public:
    using EArchiver::EArchiver;
};
class EArchiverBadKey : public EArchiver
{
public:
    using EArchiver::EArchiver;
};
class EArchiverCompress : public EArchiver
{
public:
    using EArchiver::EArchiver;
};

// ------------------------------------------------------------ enumerations

enum TOption {
    oStoreEmptyFolders = 0x1,
    oShowEmptyFolders = 0x2,
    oCreateReadOnly = 0x4,
    oCreateSolidArchives = 0x8,
    oCompress = 0x10,
    oCrypt = 0x20,
    oEraseFirstDisk = 0x40,
    oEraseNewDisk = 0x80,
    oConfirmFileDeletion = 0x100,
    oEnumerateAfterOpen = 0x200,
    oIncludeStartingDirectory = 0x400,
    oRecurseFolders = 0x800,
    oOpenSingleSegment = 0x1000,
    oRestorePath = 0x2000,
    oSecureAccess = 0x4000,
    oWriteSFXCode = 0x8000,
    oEncryptFiles = 0x10000,
    oMaintainFileDirectory = 0x20000,
    oNoSpanning = 0x40000,
};
Q_DECLARE_FLAGS(TOptions, TOption)

inline constexpr TOptions kDefaultOptions = TOptions(oStoreEmptyFolders | oCompress | oEraseNewDisk
                                                     | oConfirmFileDeletion | oRecurseFolders
                                                     | oRestorePath | oSecureAccess);

enum class TErrorAction { eaContinue, eaAbort, eaAsk };

enum class TLanguage {
    lgAutomatic,
    lgEnglish,
    lgFrench,
    lgChinese,
    lgPortuguese,
    lgGerman,
    lgItalian,
    lgRussian,
    lgSpanish
};

enum class TRestoreAction { raOverwrite, raSkip, raUpdate, raAsk, raExistingOnly, raUpdateExisting };

enum class TCompressionLevel { clMaximum, clNormal, clFast, clSuperFast, clNone };

enum class TPathStorage { psNone, psWhole, psRelative };

enum class TOperation { opNone, opAdd, opExtract, opEnumerate };

// ------------------------------------------------------------ format constants

inline constexpr std::int32_t kArchiveSignature = 4664;
inline constexpr std::int32_t kArchiveVersion = 1;
inline constexpr int kHeaderFixedSize = 273;  // header without the comment
inline constexpr int kEntryFixedSize = 45;    // entry record without the name
inline constexpr int kBlockHeaderSize = 8;
inline constexpr int kDefaultBlockSize = 65536;
inline constexpr int kMinBlockSize = 1024;
inline constexpr int kMaxBlockSize = 16 * 1024 * 1024;

// Header flags.
enum : std::uint8_t {
    afCrypted = 1,
    afCompressed = 2,
    afSolid = 4,
    afReadOnly = 8,
    afFinalSegment = 16,
};

// Entry flags.
enum : std::uint8_t {
    ffFile = 1,
    ffEmptyFolder = 2,
    ffFinalSegment = 4,
    ffCrypted = 8,
};

// ------------------------------------------------------------ records

using TUserData = std::array<std::uint8_t, 132>;

struct TArchiveHeader
{
    std::int32_t Signature = 0;
    std::int32_t Version = 0;
    std::int32_t ArchiveID = 0;
    std::int32_t BlockSize = 0;
    std::int32_t EndOfData = 0;
    std::uint16_t Segment = 0;
    std::uint8_t Flags = 0;
    std::int32_t ArchiveFileCount = 0;
    double ArchiveSize = 0;
    double ArchiveStored = 0;
    std::int32_t SegmentFileCount = 0;
    double SegmentSize = 0;
    double SegmentStored = 0;
    TUserData UserData{};
    std::array<std::uint8_t, 64> Reserved{};
    QByteArray Comment;  // code page 936 bytes as stored
};

struct TFileEntry
{
    QString Name;         // the stored path, "\" separated
    double Date = 0;      // day count since 1899-12-30, local time
    std::int32_t Attributes = 0;
    std::uint16_t Segment = 0;
    std::int32_t Offset = 0;
    std::int32_t PartStart = 0;
    std::uint8_t Flags = 0;
    std::int32_t Size = 0;
    std::int32_t TotalStored = 0;
    std::int32_t PartSize = 0;
    std::int32_t PartStored = 0;

    bool isFolder() const { return Flags & ffEmptyFolder; }
    bool isEncrypted() const { return Flags & ffCrypted; }
    bool isLastPart() const { return Flags & ffFinalSegment; }
};

// A list item owning one entry copy (the component's file list).
struct TFileObject
{
    TFileEntry FileEntry;
};

// Windows file attributes as stored in entries.
enum : std::int32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faDirectory = 0x10,
    faArchive = 0x20,
};

} // namespace archive

Q_DECLARE_OPERATORS_FOR_FLAGS(archive::TOptions)
