// The common base of the archive reader and writer: the archive file and its
// header, segments, keys, progress and error handling.

#include "archive/archiverroot.h"
#include "archive/checksum.h"
#include "archive/parallel.h"

#include "text/gbk.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace archive {

// Windows mask semantics: "*.*" and "*" match every name, case ignored.
bool matchesFilter(const QString &name, const QString &filter)
{
    // An empty filter also matches every name. Otherwise the mask becomes a regular expression
    // that must match the whole name, so "*.TXT" matches "notes.txt" but not "notes.txt.bak".
    if (filter.isEmpty() || filter == u"*.*" || filter == u"*")
        return true;
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(filter),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

TArchiverRoot::TArchiverRoot(QObject *owner) : QObject(owner), m_messages(new TMessages) {}

TArchiverRoot::~TArchiverRoot()
{
    // Setting m_destroying first makes ClearFileList and AfterClose skip their user events, so no
    // event is raised during destruction.
    m_destroying = true;
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; the archive stays as it was last written.
    }
    ClearFileList();
    // Every temporary file still registered is removed here together with its lock.
    for (auto &[name, lock] : m_tempLocks)
        lock->remove();
}

TMessages *TArchiverRoot::CreateMessages() { return new TMessages; }

void TArchiverRoot::setBlockSize(int value)
{
    // A value outside the allowed range is ignored, and the previous block size stays.
    if (value < kMinBlockSize || value > kMaxBlockSize)
        return;
    m_blockSize = value;
}

void TArchiverRoot::setFileName(const QString &value)
{
    // A relative name means the current folder, as it does for every file
    // operation; resolved here because segment names and the folder the
    // archive is created in are derived from the name.
    const QString name = value.isEmpty() || !QDir::isRelativePath(value) ? value
                                                                       : QDir::cleanPath(QDir::current().absoluteFilePath(value));
    // An unchanged name leaves an open archive open. Any other name closes it first and drops the
    // working-file mapping, which belonged to the old name. Example: "a.arc" with current folder
    // /home/u becomes /home/u/a.arc.
    if (name == m_fileName)
        return;
    Close();
    m_workingName.clear();
    m_workingFor.clear();
    assignFileName(name);
}

void TArchiverRoot::assignFileName(const QString &value)
{
    m_fileName = value;
    // A solid archive's passes switch the name to their inner temporary and
    // back: back at the caller's name, segment one is the working file again.
    m_segmentOneName = !m_workingName.isEmpty() && value == m_workingFor ? m_workingName : value;
    splitFileName();
}

void TArchiverRoot::setWorkingFileName(const QString &path)
{
    // Closing first makes the next Open start from the new segment-one file. m_workingFor
    // remembers the caller's name that the working file stands in for; an empty path undoes the
    // mapping, so segment one is the caller's file again.
    Close();
    m_workingName = path;
    m_workingFor = path.isEmpty() ? QString() : m_fileName;
    m_segmentOneName = path.isEmpty() ? m_fileName : path;
}

QString TArchiverRoot::shownName(const QString &file) const
{
    // Maps the working file back to the caller's name for messages; any other name is returned
    // unchanged.
    return !m_workingName.isEmpty() && file == m_workingName ? m_fileName : file;
}

void TArchiverRoot::splitFileName() { m_split = splitArchiveName(m_fileName); }

void TArchiverRoot::setLanguage(TLanguage value)
{
    if (value != m_messages->Language())
        m_messages->SetLanguage(value);
}

QString TArchiverRoot::Comment() const { return text::fromGbk(m_header.Comment); }

bool TArchiverRoot::IsSegmented() const
{
    // The archive counts as a single segment only when the header carries afFinalSegment and a
    // segment number of 0 or 1; e.g. segment 3 with afFinalSegment is still part of a segmented
    // set.
    return !((m_header.Flags & afFinalSegment) && m_header.Segment < 2);
}

int TArchiverRoot::GetStartOffset() const
{
    // The stored start offset applies to segment one, or to every segment when a stub size is set;
    // other segments start at 0. m_nameSegment is set by SegmentName, so the result depends on
    // which segment name was built last.
    return (m_nameSegment == 1 || m_stubSize > 0) ? m_startOffset : 0;
}

QString TArchiverRoot::SegmentName(int n)
{
    // Side effect: records n for GetStartOffset. Segment one is the working file when one is set;
    // the others are derived from the split name.
    m_nameSegment = n;
    return n == 1 ? m_segmentOneName : segmentFileName(m_split, n);
}

int TArchiverRoot::GetSignature()
{
    int signature = kArchiveSignature;
    // The event may replace the signature. WriteHeader and ReadHeader both call this, so an
    // archive only reads back with the same replacement.
    if (OnGetSignature)
        OnGetSignature(*this, signature);
    return signature;
}

int TArchiverRoot::GetHeaderSize() const { return kHeaderFixedSize + int(m_header.Comment.size()); }

// ------------------------------------------------------------ stream helpers

void TArchiverRoot::raiseCorrupt() const
{
    // The reading classes carry the text; the base has none of its own.
    if (auto *extr = dynamic_cast<const TExtrMessages *>(m_messages.get()))
        throw EArchiverBadCRC(withArchiveName(extr->BadCRC));
    // Always throws. Reading classes whose messages are TExtrMessages supply the localised text;
    // otherwise this fixed English text is used.
    throw EArchiverBadCRC(withArchiveName(QStringLiteral("Bad CRC: data stored in the archive is corrupted")));
}

QString TArchiverRoot::withArchiveName(const QString &text) const
{
    // The file being read, or, for the inner archive of a solid archive,
    // which lies in a temporary file, the archive the caller named.
    QString name = shownName(m_currentFile);
    // m_savedFileName is preferred while options are saved, because AfterClose restores the
    // caller's name from it after solid passes.
    if (name.isEmpty() || (!m_solidTempName.isEmpty() && name == m_solidTempName))
        name = m_optionsSaved ? m_savedFileName : m_fileName;
    // When there is no name at all, the text is returned on its own.
    return name.isEmpty() ? text : text + QStringLiteral("\r\n") + name;
}

void TArchiverRoot::seekTo(qint64 pos)
{
    // A missing stream or a negative position is reported as damaged data.
    if (!m_stream || pos < 0)
        raiseCorrupt();
    if (!m_stream->seek(pos)) {
        // A file open for writing only fails to move when what was written
        // before cannot be: that is a write failure, not damaged data.
        if (m_stream->isWritable())
            raiseWriteFailure();
        raiseCorrupt();
    }
}

void TArchiverRoot::raiseWriteFailure() const
{
    // errno is read first, before building the message can change it.
    const int err = errno;
    throw Exception(FileFailureText(FileStep::Write, m_stream ? shownName(m_stream->fileName()) : m_fileName,
                                    m_stream ? m_stream->errorString() : QString()),
                    err);
}

void TArchiverRoot::readExact(void *data, qint64 n)
{
    // A short read counts as damaged data, while writeAll below treats a short write as a write
    // failure.
    if (!m_stream || m_stream->read(static_cast<char *>(data), n) != n)
        raiseCorrupt();
}

void TArchiverRoot::writeAll(const void *data, qint64 n)
{
    if (!m_stream || m_stream->write(static_cast<const char *>(data), n) != n)
        raiseWriteFailure();
}

void TArchiverRoot::writeAll(const QByteArray &data) { writeAll(data.constData(), data.size()); }

qint64 TArchiverRoot::position() const { return m_stream ? m_stream->pos() : 0; }

bool TArchiverRoot::atEndOfData() const
{
    // EndOfData is stored relative to the start offset, so the stub in front of the archive is
    // added back here.
    return position() >= qint64(GetStartOffset()) + m_header.EndOfData;
}

// ------------------------------------------------------------ header

void TArchiverRoot::WriteHeader()
{
    // The field order and widths must stay identical to ReadHeader, or archives written here no
    // longer read back; Flags is the only single-byte field.
    QByteArray h;
    h.reserve(GetHeaderSize());
    WriteInt32(h, GetSignature());
    WriteInt32(h, m_header.Version);
    WriteInt32(h, m_header.ArchiveID);
    WriteInt32(h, m_header.BlockSize);
    WriteInt32(h, m_header.EndOfData);
    WriteInt32(h, std::int32_t(m_header.Segment));
    h.append(char(m_header.Flags));
    WriteInt32(h, m_header.ArchiveFileCount);
    WriteFloat80(h, m_header.ArchiveSize);
    WriteFloat80(h, m_header.ArchiveStored);
    // The record of a file still being written counts in its segment.
    WriteInt32(h, m_header.SegmentFileCount + (m_writingData ? 1 : 0));
    WriteFloat80(h, m_header.SegmentSize);
    WriteFloat80(h, m_header.SegmentStored);
    // UserData is zeroed before the event, so bytes the event leaves untouched are written as
    // zeros rather than as values read earlier.
    m_header.UserData.fill(0);
    if (OnWriteUserData)
        OnWriteUserData(*this, m_header.UserData);
    h.append(reinterpret_cast<const char *>(m_header.UserData.data()), int(m_header.UserData.size()));
    h.append(reinterpret_cast<const char *>(m_header.Reserved.data()), int(m_header.Reserved.size()));
    WriteLengthString(h, m_header.Comment);
    // The header always goes to the start offset, so afterwards the stream sits just past it; a
    // caller writing elsewhere must seek again.
    if (!m_stream || !m_stream->seek(GetStartOffset()))
        raiseWriteFailure();
    writeAll(h);
    AfterHeaderUpdate();
}

bool TArchiverRoot::ReadHeader(QIODevice &s, TArchiveHeader &h)
{
    // The function returns false rather than throwing on any short read, wrong signature or
    // out-of-range size. h is reset first, so a failed read leaves no stale fields.
    h = TArchiveHeader();
    if (!ReadInt32(s, h.Signature) || h.Signature != GetSignature())
        return false;
    std::int32_t segment = 0;
    std::uint8_t flags = 0;
    if (!ReadInt32(s, h.Version) || !ReadInt32(s, h.ArchiveID) || !ReadInt32(s, h.BlockSize)
        || !ReadInt32(s, h.EndOfData) || !ReadInt32(s, segment)
        || s.read(reinterpret_cast<char *>(&flags), 1) != 1 || !ReadInt32(s, h.ArchiveFileCount)
        || !ReadFloat80(s, h.ArchiveSize) || !ReadFloat80(s, h.ArchiveStored)
        || !ReadInt32(s, h.SegmentFileCount) || !ReadFloat80(s, h.SegmentSize)
        || !ReadFloat80(s, h.SegmentStored))
        return false;
    // The segment is stored as 32 bits but kept in 16, so higher bits are dropped.
    h.Segment = std::uint16_t(segment);
    h.Flags = flags;
    if (s.read(reinterpret_cast<char *>(h.UserData.data()), qint64(h.UserData.size())) != qint64(h.UserData.size())
        || s.read(reinterpret_cast<char *>(h.Reserved.data()), qint64(h.Reserved.size())) != qint64(h.Reserved.size()))
        return false;
    // The comment is limited to 1 MiB, which bounds the allocation a damaged length can cause.
    if (!ReadLengthString(s, h.Comment, 1 << 20))
        return false;
    // Sizes the reader depends on must be sane before anything is sized from them.
    if (h.Version <= kArchiveVersion) {
        // Only versions this code knows are checked; a newer version passes here and is then
        // rejected by CheckHeader with UnknownVersion.
        if (h.BlockSize < kMinBlockSize || h.BlockSize > kMaxBlockSize)
            return false;
        // EndOfData must at least cover the fixed header and its comment.
        if (h.EndOfData < kHeaderFixedSize + h.Comment.size())
            return false;
    }
    return true;
}

void TArchiverRoot::CheckHeader()
{
    // Any failure to seek or to read a valid header is reported as a bad signature naming the
    // file, including when there is no stream.
    if (!m_stream || !m_stream->seek(GetStartOffset()) || !ReadHeader(*m_stream, m_header))
        throw EArchiver(formatMessage(m_messages->BadSignature, {m_stream ? shownName(m_stream->fileName()) : m_fileName}));
    if (m_header.Version > kArchiveVersion)
        throw Exception(m_messages->UnknownVersion);
}

bool TArchiverRoot::ReadArchiveHeader(const QString &fileName, TArchiveHeader &header)
{
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return false;
    try {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Side effect: updates m_startOffset from this file name, which the seek below and later
        // operations use.
        ReadStartOffset(fileName);
        if (!f.seek(GetStartOffset()))
            return false;
        return ReadHeader(f, header);
    } catch (const Exception &) {
        return false;
    }
}

void TArchiverRoot::AfterHeaderUpdate()
{
    if (OnAfterHeaderUpdate)
        OnAfterHeaderUpdate(*this);
}

void TArchiverRoot::ReadStartOffset(const QString &fileName)
{
    if (m_stubSize <= 0)
        return;
    // With a stub, only a name IsExeFileName accepts starts after the stub; e.g. a 30000-byte stub
    // puts the header of setup.exe at 30000 and that of a plain archive at 0.
    m_startOffset = IsExeFileName(fileName) ? m_stubSize : 0;
}

// ------------------------------------------------------------ entries

namespace {
// The layout must mirror readEntryRecord field for field: name, date, attributes, 16-bit segment,
// offset, part start, one flag byte, then four 32-bit sizes.
QByteArray encodeRecord(const TFileEntry &e, const QByteArray &name)
{
    QByteArray r;
    r.reserve(name.size() + kEntryFixedSize);
    WriteLengthString(r, name);
    WriteFloat80(r, e.Date);
    WriteInt32(r, e.Attributes);
    WriteInt16(r, e.Segment);
    WriteInt32(r, e.Offset);
    WriteInt32(r, e.PartStart);
    r.append(char(e.Flags));
    WriteInt32(r, e.Size);
    WriteInt32(r, e.TotalStored);
    WriteInt32(r, e.PartSize);
    WriteInt32(r, e.PartStored);
    return r;
}
}

QByteArray encodeEntryName(const QString &name)
{
    // The name is written in GBK when every character has a GBK form; otherwise its UTF-8 bytes
    // are written.
    std::optional<QByteArray> bytes = text::toGbk(name);
    return bytes ? *bytes : name.toUtf8();
}

void TArchiverRoot::WriteEntry(TFileEntry &entry)
{
    const QByteArray name = encodeEntryName(entry.Name);
    // CheckFreeSpace gets the whole record length, and a true result is taken as a new segment.
    // While file data is being written, the record keeps the segment its data started in.
    const bool newSegment = CheckFreeSpace(name.size() + kEntryFixedSize);
    if (newSegment && !m_writingData)
        entry.Segment = m_header.Segment;  // the record now lies in the new segment
    // The record stores its own offset relative to the start offset; readEntryRecord rejects any
    // record whose stored offset differs from where it is found.
    entry.Offset = std::int32_t(position() - GetStartOffset());
    writeAll(encodeRecord(entry, name));
}

void TArchiverRoot::rewriteEntry(const TFileEntry &entry)
{
    // Overwrites the record at its stored offset. The name is encoded the same way, so as long as
    // Name is unchanged the record keeps its length and nothing after it is touched.
    seekTo(qint64(GetStartOffset()) + entry.Offset);
    writeAll(encodeRecord(entry, encodeEntryName(entry.Name)));
}

void TArchiverRoot::readEntryRecord(TFileEntry &e)
{
    // The position is taken before reading, for the self-offset check below; names are limited to
    // 64 KiB.
    const qint64 pos = position();
    QByteArray name;
    if (!ReadLengthString(*m_stream, name, 1 << 16))
        raiseCorrupt();
    std::uint8_t flags = 0;
    if (!ReadFloat80(*m_stream, e.Date) || !ReadInt32(*m_stream, e.Attributes) || !ReadInt16(*m_stream, e.Segment)
        || !ReadInt32(*m_stream, e.Offset) || !ReadInt32(*m_stream, e.PartStart)
        || m_stream->read(reinterpret_cast<char *>(&flags), 1) != 1 || !ReadInt32(*m_stream, e.Size)
        || !ReadInt32(*m_stream, e.TotalStored) || !ReadInt32(*m_stream, e.PartSize)
        || !ReadInt32(*m_stream, e.PartStored))
        raiseCorrupt();
    e.Flags = flags;
    e.Name = text::fromGbk(name);
    // A record must describe itself where it lies, with non-negative sizes.
    if (e.Offset != pos - GetStartOffset() || e.Size < 0 || e.PartStart < 0 || e.PartSize < 0
        || e.PartStored < 0 || e.PartStart > e.Size || !(e.Flags & (ffFile | ffEmptyFolder)))
        raiseCorrupt();
}

void TArchiverRoot::ReadEntry(TFileEntry &entry)
{
    NextSegmentAtEnd();
    readEntryRecord(entry);
}

// ------------------------------------------------------------ open and close

void TArchiverRoot::CheckOpen()
{
    if (!m_isOpen || !m_stream)
        Open();
}

void TArchiverRoot::Open()
{
    // A stream that is still open means there is nothing to do.
    if (m_stream && m_stream->isOpen())
        return;
    if (m_isOpen) {
        // Only the stream was closed (between segments): reopen the segment.
        m_currentFile = SegmentName(m_header.Segment ? m_header.Segment : 1);
        OpenArchiveFile();
        return;
    }
    // m_changed is cleared and segment one made current before BeforeOpen, which clears the file
    // list and saves the options.
    m_opening = true;
    m_changed = false;
    m_nameSegment = 1;
    try {
        BeforeOpen();
        if (m_fileName.isEmpty())
            throw EArchiver(m_messages->FileNameNeeded);
        m_currentFile = m_segmentOneName;
        const QFileInfo current(m_currentFile);
        // An existing file is opened, except a working file of size 0, which is treated as absent
        // so that a new archive is created in it.
        if (current.exists() && !(m_currentFile == m_workingName && current.size() == 0))
            OpenArchiveFile();
        else
            CreateArchive();
        bool accept = true;
        if (OnAcceptArchive)
            OnAcceptArchive(*this, m_header, accept);
        if (!accept)
            throw EArchiver(m_messages->AcceptArchiveFailed);
        OpenArchive();
        m_isOpen = true;
        AfterOpen();
        m_opening = false;
    } catch (...) {
        m_opening = false;
        try {
            Close();
        } catch (...) {
        }
        throw;
    }
}

void TArchiverRoot::Close()
{
    m_closing = true;
    // Reset clears m_closing on every exit, including a rethrown failure.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_closing};
    if (m_isOpen) {
        // BeforeClose and CloseArchiveFile are both attempted even if the first fails. Only the
        // first failure is kept, and it is rethrown after the key is wiped and the state reset, so
        // the archive always ends up marked closed.
        std::exception_ptr failure;
        try {
            BeforeClose();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            CloseArchiveFile();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        forgetKey();
        m_isOpen = false;
        AfterClose();
        if (failure)
            std::rethrow_exception(failure);
    } else {
        // When not open, only a leftover stream, such as one from a failed Open, is closed.
        CloseArchiveFile();
    }
}

void TArchiverRoot::BeforeOpen()
{
    ClearFileList();
    m_savedFileName = m_fileName;
    // Name, options and maximum segment size are saved so that AfterClose can restore them after a
    // solid archive's passes changed them.
    m_savedOptions = Options;
    m_savedMaxSegmentSize = m_maxSegmentSize;
    m_optionsSaved = true;
    if (OnBeforeOpen)
        OnBeforeOpen(*this);
}

void TArchiverRoot::AfterOpen()
{
    if (OnAfterOpen)
        OnAfterOpen(*this);
}

void TArchiverRoot::BeforeClose()
{
    if (OnBeforeClose)
        OnBeforeClose(*this);
}

void TArchiverRoot::AfterClose()
{
    // These are restored only when the saved options asked for solid archives.
    if (m_optionsSaved && (m_savedOptions & oCreateSolidArchives)) {
        Options = m_savedOptions;
        assignFileName(m_savedFileName);
        m_maxSegmentSize = m_savedMaxSegmentSize;
    }
    m_optionsSaved = false;
    ClearFileList();
    if (!m_destroying && OnAfterClose)
        OnAfterClose(*this);
}

void TArchiverRoot::OpenArchiveFile()
{
    m_stream.reset();
    ReadStartOffset(m_currentFile);
    QFileInfo fi(m_currentFile);
    // A file that cannot be written is opened read-only; otherwise GetOpenMode decides the mode.
    m_readOnly = !fi.isWritable();
    auto f = std::make_unique<QFile>(m_currentFile);
    const QIODevice::OpenMode mode = m_readOnly ? QIODevice::ReadOnly : GetOpenMode();
    if (!f->open(mode)) {
        // If the writable open fails, one read-only open is tried and the archive is then treated
        // as read-only. A failure of that read-only open throws with the file and its reason.
        if (m_readOnly || mode == QIODevice::ReadOnly || !f->open(QIODevice::ReadOnly))
            throw Exception(FileFailureText(FileStep::OpenFile, shownName(m_currentFile), f->errorString()));
        m_readOnly = true;
    }
    m_stream = std::move(f);
    try {
        CheckHeader();
    } catch (...) {
        m_stream.reset();
        throw;
    }
    m_filesDone = 0;
}

void TArchiverRoot::CloseArchiveFile()
{
    // With oCreateReadOnly, afReadOnly is set and the header rewritten once, at close, and only on
    // a writable stream whose header lacks the flag.
    if (m_stream && m_stream->isOpen() && (Options & oCreateReadOnly) && !(m_header.Flags & afReadOnly)
        && m_stream->isWritable()) {
        m_header.Flags |= afReadOnly;
        try {
            WriteHeader();
        } catch (...) {
            // The stream is dropped on failure so that a later Close does not try the write again.
            m_stream.reset();
            throw;
        }
    }
    // What is still buffered is written now, where a failure can be told;
    // a closing file would drop it silently.
    if (m_stream && m_stream->isOpen() && m_stream->isWritable() && !m_stream->flush()) {
        try {
            raiseWriteFailure();
        } catch (...) {
            m_stream.reset();
            throw;
        }
    }
    m_stream.reset();
}

void TArchiverRoot::CreateArchiveFile()
{
    m_stream.reset();
    ForceFolder(folderPart(m_currentFile));
    ReadStartOffset(m_currentFile);
    auto f = std::make_unique<QFile>(m_currentFile);
    // A new archive is only written: unbuffered, a write that fails (a full
    // disk) fails at once, with its reason.
    if (!f->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const int err = errno;
        throw Exception(FileFailureText(FileStep::CreateFile, shownName(m_currentFile), f->errorString()), err);
    }
    m_stream = std::move(f);
    // The header is written right after creation, before any entry.
    WriteHeader();
    m_filesDone = 0;
    m_readOnly = false;
}

void TArchiverRoot::CreateArchive() { throw EArchiver(m_messages->CanNotCreateArchive); }

// ------------------------------------------------------------ file list

void TArchiverRoot::ClearFileList()
{
    m_fileList.clear();
    if (!m_destroying && OnClearFileList)
        OnClearFileList(*this);
}

void TArchiverRoot::AddToFileList(const TFileEntry &entry)
{
    // Entries are kept only when oMaintainFileDirectory is set; otherwise the list stays empty.
    if (Options & oMaintainFileDirectory)
        m_fileList.push_back(std::make_unique<TFileObject>(TFileObject{entry}));
}

void TArchiverRoot::DisplayMessage(const QString &text)
{
    if (OnDisplayMessage)
        OnDisplayMessage(*this, text);
}

void TArchiverRoot::AddToLog(const QString &text)
{
    if (OnAddToLog)
        OnAddToLog(*this, text);
}

qint64 TArchiverRoot::GetDirectorySize(const QString &folder) const
{
    qint64 total = 0;
    QDir dir(RemoveTrailingBackslash(folder));
    // A missing folder counts as 0 bytes.
    if (!dir.exists())
        return 0;
    // Hidden and system files are counted. Filter applies to file names only, never to folder
    // names.
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &fi : files)
        if (matchesFilter(fi.fileName(), Filter))
            total += fi.size();
    if (Options & oRecurseFolders) {
        const auto dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        // Symbolic links to folders are not followed, so a link cycle cannot recurse endlessly.
        for (const QFileInfo &fi : dirs)
            if (!fi.isSymLink())
                total += GetDirectorySize(fi.filePath());
    }
    return total;
}

// ------------------------------------------------------------ operations and progress

void TArchiverRoot::allocateBuffers() { ensureSlots(1); }

void TArchiverRoot::ensureSlots(int count)
{
    // Example: block size 65536 and GetMaxBlockSize 66191 give 66191 + 16 = 66207 bytes. The 16
    // extra bytes cover encryptBlock's up to 7 pad bytes and its pad-count byte. A buffer already
    // large enough is kept.
    const std::size_t size = std::size_t(std::max(GetMaxBlockSize(), m_blockSize + m_blockSize / 100)) + 16;
    // Slots are never removed here; freeBuffers releases them all at the end of an operation.
    if (int(m_slots.size()) < count)
        m_slots.resize(std::size_t(count));
    for (int i = 0; i < count; ++i)
        for (BlockBuffer *b : {&m_slots[i].raw, &m_slots[i].stored})
            if (b->size < size) {
                b->bytes.reset(new char[size]);
                b->size = size;
            }
}

int TArchiverRoot::blockBatchSize() const
{
    // Any user event for block operations forces one block at a time.
    if (!blockOperationsThreadSafe())
        return 1;
    // Groups of four blocks, two groups per worker; the blocks in flight
    // stay within 64 MiB.
    const int perBlock = 2 * std::max(GetMaxBlockSize(), 1);
    // Example: GetMaxBlockSize 66191 gives 132382 bytes per block, so 64 MiB allows 506 blocks;
    // with 4 workers the batch is min(32, 506) = 32.
    return std::max(1, std::min(8 * blockWorkers(), (64 << 20) / perBlock));
}

void TArchiverRoot::freeBuffers() { m_slots.clear(); }

void TArchiverRoot::ensureBuffers() { allocateBuffers(); }

void TArchiverRoot::StartOperation()
{
    // Operations nest: only the outermost call resets the counters and raises OnStartOperation,
    // while inner calls only count.
    if (m_operationLevel++ > 0)
        return;
    try {
        m_bytesToDo = 0;
        m_bytesDone = 0;
        m_filesDone = 0;
        m_yesToAllContinue = false;
        m_elapsedMs = 0;
        ResumeTiming();
        if (OnStartOperation)
            OnStartOperation(*this);
        DoFileProgress();
    } catch (...) {
        // On failure the level is taken back down through FinishOperation, so a failed start
        // leaves no operation open.
        finishOperationQuietly();
        throw;
    }
}

void TArchiverRoot::FinishOperation()
{
    // A call without a matching start is ignored; only the last finishing call of a nested set
    // frees buffers and resets state.
    if (m_operationLevel <= 0 || --m_operationLevel > 0)
        return;
    freeBuffers();
    PauseTiming();
    // The state is reset whatever the event does; its exception is passed
    // on afterwards.
    std::exception_ptr failure;
    if (OnFinishOperation) {
        try {
            OnFinishOperation(*this);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    m_bytesToDo = 0;
    m_operation = TOperation::opNone;
    // The key survives the operation only when the header marks the archive as encrypted;
    // otherwise it is wiped.
    if (!(m_header.Flags & afCrypted)) {
        forgetKey();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TArchiverRoot::finishOperationQuietly() noexcept
{
    try {
        FinishOperation();
    } catch (...) {
        // Clean-up after a failure: the failure already on its way counts.
    }
}

void TArchiverRoot::DoFileProgress()
{
    double pct = 0;
    // Example: 3 of 12 files done in single-segment mode gives 25.
    if (Options & oOpenSingleSegment)
        pct = m_header.SegmentFileCount > 0 ? double(m_filesDone) / m_header.SegmentFileCount * 100 : 0;
    else
        pct = m_bytesToDo > 0 ? m_bytesDone / m_bytesToDo * 100 : 0;
    if (!std::isfinite(pct) || pct < 0)
        pct = 0;
    int percent = int(std::lround(std::min(pct, 100.0)));
    // While a solid archive is unpacked, the first half of the range is used; while entries are
    // enumerated after opening, the second half is used. So 25 becomes 12 or 62.
    if (m_unpackingSolid)
        percent /= 2;
    if (m_enumeratingAfterOpen)
        percent = percent / 2 + 50;
    if (OnFileProgress)
        OnFileProgress(*this, percent);
    ShowTiming();
}

void TArchiverRoot::PauseTiming()
{
    if (m_timing) {
        m_elapsedMs += m_resumeTimer.elapsed();
        m_timing = false;
    }
    // Speed is bytes per millisecond; before any time has elapsed, it is simply the bytes done.
    m_speed = m_elapsedMs > 0 ? m_bytesDone / double(m_elapsedMs) : m_bytesDone;
}

void TArchiverRoot::ResumeTiming()
{
    m_resumeTimer.start();
    m_timing = true;
}

void TArchiverRoot::ShowTiming()
{
    if (!OnShowTiming)
        return;
    PauseTiming();
    const double remaining = (m_speed > 0 && m_bytesToDo > m_bytesDone) ? (m_bytesToDo - m_bytesDone) / m_speed : 0;
    // Both times are passed in days, e.g. 43200000 ms becomes 0.5. The remaining time is bytes
    // left divided by the current speed, or 0 when the speed is unknown.
    OnShowTiming(*this, m_elapsedMs / 86400000.0, remaining / 86400000.0);
    ResumeTiming();
}

void TArchiverRoot::UpdateProgressTotal()
{
    // The total follows a growing ArchiveStored only while it still equals the last total seen, so
    // a total set by the operation itself is left alone; e.g. m_bytesToDo 1000 becomes 1500 when
    // ArchiveStored grows to 1500.
    if (m_header.ArchiveStored > m_lastKnownTotal) {
        if (m_bytesToDo == m_lastKnownTotal)
            m_bytesToDo = m_header.ArchiveStored;
        m_lastKnownTotal = m_header.ArchiveStored;
        DoFileProgress();
    }
}

// ------------------------------------------------------------ errors

bool TArchiverRoot::HandleError(const Exception &e)
{
    // ErrorAction is the default, and OnError may change it for each error; the event also sees
    // the current entry.
    TErrorAction action = ErrorAction;
    if (OnError)
        OnError(*this, e, m_currentEntry, action);
    bool go = false;
    switch (action) {
    case TErrorAction::eaContinue:
        go = true;
        break;
    case TErrorAction::eaAbort:
        go = false;
        break;
    case TErrorAction::eaAsk:
        // Once chosen, yes-to-all holds until the next outermost StartOperation resets it.
        if (m_yesToAllContinue) {
            go = true;
        } else {
            PauseTiming();
            TQueryContinueParams p;
            p.ErrorText = e.message();
            p.FileName = MinimizeFileName(m_currentEntry.Name, 50);
            p.Size = m_currentEntry.Size;
            p.Date = m_currentEntry.Date;
            const int answer = dialogs().queryContinue(p);
            // Any answer other than yes or yes-to-all stops.
            if (answer == idYes) {
                go = true;
            } else if (answer == idYesToAll) {
                go = true;
                m_yesToAllContinue = true;
            }
            ResumeTiming();
        }
        break;
    }
    // A skipped entry's size counts as done, so progress still reaches its total.
    if (go)
        m_bytesDone += m_currentEntry.Size;
    return go;
}

// True when errors go through the dialog or the OnError event.
bool TArchiverRoot::stopSilently() const { return ErrorAction == TErrorAction::eaAsk || bool(OnError); }

// ------------------------------------------------------------ keys

QByteArray keyBytes(const QString &key)
{
    // Keys are measured and used as GBK bytes when possible, so one Chinese character counts as
    // two bytes; otherwise UTF-8 is used.
    std::optional<QByteArray> bytes = text::toGbk(key);
    return bytes ? *bytes : key.toUtf8();
}

void TArchiverRoot::EnsureKey()
{
    // Only an empty key is queried: adding asks for a new key with confirmation, and any other
    // operation asks for the existing one.
    if (m_key.isEmpty()) {
        if (m_operation == TOperation::opAdd)
            QueryCryptKey();
        else
            QueryDecryptKey();
    }
    // The cipher's bytes, prepared once for the blocks that follow.
    if (m_keyBytesFor != m_key) {
        // The old bytes are zeroed before they are replaced.
        m_keyBytes.fill('\0');
        m_keyBytes = keyBytes(m_key);
        m_keyBytesFor = m_key;
    }
}

void TArchiverRoot::forgetKey()
{
    // Each copy is overwritten with zeros before it is cleared.
    m_key.fill(u'\0');
    m_key.clear();
    m_keyBytesFor.fill(u'\0');
    m_keyBytesFor.clear();
    m_keyBytes.fill('\0');
    m_keyBytes.clear();
}

void TArchiverRoot::QueryCryptKey()
{
    PauseTiming();
    m_key.clear();
    // This limit is counted in encoded bytes, as returned by keyBytes.
    const int maxLength = 65;
    if (OnEnterCryptKey) {
        OnEnterCryptKey(*this, m_key);
        const qsizetype n = keyBytes(m_key).size();
        // The cipher would silently ignore such a key: refuse it.
        if (n < 8) {
            m_key.clear();
            throw EArchiver(formatMessage(m_messages->KeyTooShort, {8}));
        }
        if (n > maxLength) {
            m_key.clear();
            throw EArchiver(formatMessage(m_messages->KeyTooLong, {maxLength}));
        }
    } else {
        // The loop repeats until a key of valid length is entered and confirmed; cancelling either
        // prompt throws EAbort.
        for (;;) {
            QString key;
            if (!InputPassword(m_messages->SystemMessage, m_messages->EnterCryptKey, key))
                throw EAbort();
            const qsizetype n = keyBytes(key).size();
            // The minimum is the larger of GetMinKeyLength and 8 bytes.
            if (n < GetMinKeyLength() || n < 8) {
                ShowMessageBox(formatMessage(m_messages->KeyTooShort, {GetMinKeyLength()}), mkWarning, mbOK);
                continue;
            }
            if (n > maxLength) {
                ShowMessageBox(formatMessage(m_messages->KeyTooLong, {maxLength}), mkWarning, mbOK);
                continue;
            }
            QString confirm;
            if (!InputPassword(m_messages->SystemMessage, m_messages->ConfirmCryptKey, confirm))
                throw EAbort();
            if (confirm != key) {
                ShowMessageBox(m_messages->KeyNotConfirmed, mkWarning, mbOK);
                continue;
            }
            m_key = key;
            break;
        }
    }
    ResumeTiming();
}

void TArchiverRoot::QueryDecryptKey()
{
    PauseTiming();
    m_key.clear();
    // No length check is made when asking for an existing key, and the event may leave the key
    // empty.
    if (OnRequestCryptKey)
        OnRequestCryptKey(*this, m_key);
    else if (!InputPassword(m_messages->SystemMessage, m_messages->EnterDecryptKey, m_key))
        throw EAbort();
    ResumeTiming();
}

// ------------------------------------------------------------ dialogs

bool TArchiverRoot::SelectDirectory(QString &folder)
{
    // The base class asks for a folder as plain text; TArchiver shows a folder dialog instead.
    return InputQuery(m_messages->SystemMessage, m_messages->SelectADirectory, folder);
}

bool TArchiverRoot::AskFileName(const QString &prompt, QString &fileName)
{
    return InputQuery(m_messages->SystemMessage, prompt, fileName);
}

int TArchiverRoot::ShowMessageBox(const QString &text, TMsgKind kind, TMsgButtons buttons)
{
    return dialogs().messageBox(text, kind, buttons);
}

bool TArchiverRoot::InputQuery(const QString &caption, const QString &prompt, QString &value)
{
    return dialogs().inputQuery(caption, prompt, value);
}

bool TArchiverRoot::InputPassword(const QString &caption, const QString &prompt, QString &value)
{
    return dialogs().inputPassword(caption, prompt, value);
}

// ------------------------------------------------------------ files and folders

QString TArchiverRoot::MakeTempFileName()
{
    const QString folder = GetTempFolder();
    const std::uint32_t tick = std::uint32_t(TickCount());
    // Created at once, exclusively and for the owner only, so no other user
    // can take or read the name, and locked for as long as the archive uses
    // it, so a sweep of another process leaves it alone.
    auto lock = std::make_unique<text::LockFile>();
    // Example: tick 0x1a2b makes the first candidate ~Archiv-1a2c.tmp. Lowercase hex of at most 8
    // digits is the form RemoveStaleTempFiles matches.
    const auto nameFor = [&](int i) {
        return folder + QStringLiteral("~Archiv-%1.tmp").arg(quint32(tick + i + 1), 0, 16);
    };
    // No name can be made: the archive's own message; a name that cannot be
    // locked: the file and the reason.
    if (lock->create(nameFor, 1000) != text::LockFile::State::Locked)
        throw Exception(lock->openFailed() ? m_messages->CanNotBuildTempFileName : lock->errorText());
    const QString name = lock->path();
    // The lock is kept until RemoveTempFile or the destructor removes the file.
    m_tempLocks[name] = std::move(lock);
    return name;
}

void TArchiverRoot::RemoveTempFile(const QString &name)
{
    if (name.isEmpty())
        return;
    const auto it = m_tempLocks.find(name);
    // A name not made here is simply unlinked, without taking a lock.
    if (it == m_tempLocks.end()) {
        ::unlink(QFile::encodeName(name).constData());
        return;
    }
    // The name goes before the lock, so a sweep never sees it unlocked.
    it->second->remove();
    m_tempLocks.erase(it);
}

int TArchiverRoot::RemoveStaleTempFiles() noexcept
{
    int removed = 0;
    try {
        // The pattern is stricter than the directory glob: only lowercase hex of one to eight
        // digits, the form MakeTempFileName produces.
        static const QRegularExpression ours(QStringLiteral("^~Archiv-[0-9a-f]{1,8}\\.tmp$"));
        const QString folder = GetTempFolder();
        const QStringList names =
            QDir(folder).entryList({QStringLiteral("~Archiv-*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            if (!ours.match(name).hasMatch())
                continue;
            // A file that its archive still holds stays; so does anything
            // not a regular file of this user, and anything that cannot be
            // locked.
            text::LockFile lock;
            // Only files whose lock can be taken over and that are then removed are counted.
            if (lock.takeOver(folder + name) == text::LockFile::State::Locked && lock.remove())
                ++removed;
        }
    } catch (...) {
        // Left for the next start.
    }
    return removed;
}

void TArchiverRoot::ForceFolder(const QString &path)
{
    if (path.isEmpty())
        throw Exception(m_messages->CannotCreateDir);
    const QString p = RemoveTrailingBackslash(path);
    // Paths of two characters or fewer, such as "C:" or "/", are not created.
    if (p.size() > 2 && !QFileInfo(p).isDir())
        QDir().mkpath(p);  // a failure shows when the file is created
}

} // namespace archive
