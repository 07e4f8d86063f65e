// Writing archives: creating them, adding files and folders, compressing,
// checksumming and encrypting blocks, spanning segments.

#include "archive/customarchiver.h"
#include "archive/checksum.h"
#include "archive/parallel.h"

#include "text/gbk.h"
#include "text/savefile.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <sys/statvfs.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace archive {


TCustomArchiver::TCustomArchiver(QObject *owner) : TCustomExtractor(owner)
{
    m_messages.reset(CreateMessages());
}

TCustomArchiver::~TCustomArchiver()
{
    // Close runs with m_destroying set. Any exception it throws is dropped, because an exception
    // leaving a destructor would terminate the program.
    m_destroying = true;
    try {
        Close();
    } catch (...) {
    }
}

void TCustomArchiver::setMaxSegmentSize(int value)
{
    // A positive limit must hold at least three blocks. Example: with BlockSize 4,096, values
    // below 12,288 are rejected. Zero or a negative value is stored as is, and GetFreeRoom then
    // applies no segment limit.
    if (value > 0 && qint64(value) < 3 * qint64(BlockSize()))
        throw EArchiver(archMessages().MaxSegmentSizeTooSmall);
    m_maxSegmentSize = value;
}

bool TCustomArchiver::CompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    // Without a handler, the block is copied unchanged and fails only when the destination is
    // smaller than the source. destSize then equals srcSize, so WriteFileData stores the block
    // raw.
    if (OnCompressBlock)
        return OnCompressBlock(*this, dest, destSize, src, srcSize, CompressionLevel);
    if (srcSize > destSize)
        return false;
    std::memcpy(dest, src, size_t(srcSize));
    destSize = srcSize;
    return true;
}

void TCustomArchiver::CryptBlock(char *dest, const char *src, int srcSize, int &destSize)
{
    // Without OnCryptBlock, the block is left unchanged.
    if (OnCryptBlock)
        OnCryptBlock(*this, dest, src, destSize, srcSize);
}

void TCustomArchiver::WriteSFXCode(QIODevice &stream)
{
    // The stub is always written from offset 0 of the stream.
    stream.seek(0);
    if (SFXGenerator)
        SFXGenerator->WriteStub(stream);
    else if (OnWriteSFXCode)
        OnWriteSFXCode(*this, stream);
}

void TCustomArchiver::AfterHeaderUpdate()
{
    // The stub tag is refreshed only when a generator exists, the name is an executable's and a
    // stream is open.
    if (SFXGenerator && IsExeFileName(m_fileName) && m_stream)
        SFXGenerator->UpdateStubTag(*m_stream);
    TArchiverRoot::AfterHeaderUpdate();
}

void TCustomArchiver::BeforeClose()
{
    // A multi-part archive is only whole once its first part carries the
    // totals; a failure here must reach the caller, which Close() does
    // after it has released the file.
    std::exception_ptr failure;
    try {
        UpdateHeaderAtClose();
    } catch (...) {
        failure = std::current_exception();
    }
    // The base close runs even after a failed header update, before the failure is rethrown.
    TCustomExtractor::BeforeClose();
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomArchiver::CreateArchive()
{
    // Any single-segment restriction left over from an earlier open is cleared.
    Options &= ~TOptions(oOpenSingleSegment);
    m_header = TArchiveHeader();
    m_header.Segment = 1;
    m_header.BlockSize = BlockSize();
    m_header.Version = kArchiveVersion;
    m_header.ArchiveID = TickCount();
    m_header.Flags = afFinalSegment;
    // File data begins right after the header, which includes the comment.
    m_header.EndOfData = GetHeaderSize();
    if (Options & oCompress)
        m_header.Flags |= afCompressed;
    if (Options & oCreateSolidArchives)
        m_header.Flags |= afSolid;
    if (Options & oCrypt) {
        // The key is queried before the archive file is created.
        QueryCryptKey();
        m_header.Flags |= afCrypted;
    }
    m_currentFile = SegmentName(1);
    CreateArchiveFile();
    // The stub is written from offset 0, and the header is then written again.
    if ((Options & oWriteSFXCode) || IsExeFileName(m_fileName)) {
        WriteSFXCode(*m_stream);
        WriteHeader();
    }
}

// ------------------------------------------------------------ stored names

QString TCustomArchiver::GetStoredName(const QString &fileName)
{
    QString name;
    switch (PathStorage) {
    case TPathStorage::psNone:
        name = fileNamePart(fileName);
        break;
    case TPathStorage::psWhole:
        name = fileName;
        break;
    case TPathStorage::psRelative:
        if (m_addBase.isEmpty()) {
            name = fileNamePart(fileName);
        } else {
            QString prefix = m_addBase;
            bool done = false;
            if (Options & oIncludeStartingDirectory) {
                const QString b = RemoveTrailingBackslash(m_addBase);
                qsizetype last = -1;
                for (qsizetype i = 0; i < b.size(); ++i)
                    if (isSeparator(b.at(i)))
                        last = i;
                // When the base contains no separator, the whole base name is put in front of the
                // file name.
                if (last < 0) {
                    name = b + u'\\' + fileNamePart(fileName);
                    done = true;
                } else {
                    prefix = b.left(last + 1);
                }
            }
            if (!done)
                name = fileName.startsWith(prefix, Qt::CaseInsensitive) ? fileName.mid(prefix.size()) : fileName;
        }
        break;
    }
    // Stored names always use backslashes. A name that cannot be encoded by text::toGbk raises
    // EArchiver, with the offending text taken from bad.
    name.replace(u'/', u'\\');
    QString bad;
    if (!text::toGbk(name, &bad))
        throw EArchiver(formatMessage(archMessages().NameNotEncodable, {name, bad}));
    return name;
}

// ------------------------------------------------------------ adding

bool TCustomArchiver::AddFile(const QString &fileName)
{
    m_operation = TOperation::opAdd;
    StartOperation();
    // Finish ends the operation on every exit from AddFile, including exceptions.
    struct Finish
    {
        TCustomArchiver *self;
        ~Finish() { self->finishOperationQuietly(); }
    } finish{this};

    CheckOpen();
    // Read-only archives are rejected before anything is written.
    if (m_readOnly || (m_header.Flags & afReadOnly))
        throw EArchiver(m_messages->ArchiveIsReadOnly);
    // A name whose file part is "." stands for an empty-folder entry for its folder part.
    // AddFolderRecursive passes such names.
    const bool folder = fileNamePart(fileName) == u".";
    const QFileInfo info(fileName);
    // A missing file returns false, which stops the loops in AddFolderRecursive.
    if (!folder && !info.exists())
        return false;
    FindLastSegment();

    TFileEntry entry;
    entry.Name = fileName;  // replaced by the stored name below
    const qint64 size = folder ? 0 : GetFileSizeOf(fileName);
    // The size is clamped to fit the field. A larger file is rejected inside the try below, so
    // HandleError can choose to skip it.
    entry.Size = std::int32_t(std::min<qint64>(size, INT_MAX));
    entry.Attributes = GetFileAttributesOf(folder ? folderPart(fileName) : fileName);
    entry.Date = folder ? GetFileDateTime(folderPart(fileName)) : GetFileDateTime(fileName);
    entry.Segment = m_header.Segment;
    entry.Flags = folder ? (ffEmptyFolder | ffFinalSegment) : ffFile;
    m_currentEntry = entry;
    const double before = m_bytesDone;
    try {
        if (size > INT_MAX)
            throw EArchiver(formatMessage(archMessages().FileTooLarge, {fileName}));
        m_currentEntry.Name = GetStoredName(fileName);
        // A folder entry has no data. It is written at the end of the data and the header counts
        // are updated.
        if (folder) {
            seekTo(qint64(GetStartOffset()) + m_header.EndOfData);
            WriteEntry(m_currentEntry);
            m_header.EndOfData = std::int32_t(position() - GetStartOffset());
            ++m_header.ArchiveFileCount;
            ++m_header.SegmentFileCount;
            WriteHeader();
            m_changed = true;
            return true;
        }
        // Only when no total is already set, for example by AddDirectory, does this file's size
        // become the progress total.
        if (m_bytesToDo == 0)
            m_bytesToDo = m_currentEntry.Size;
        bool accept = true;
        // The handler is not consulted during the outer solid pass.
        if (OnAddFile && !m_outerSolidPass)
            OnAddFile(*this, m_currentEntry, accept);
        // A rejected file still counts as done for progress.
        if (!accept) {
            m_bytesDone += m_currentEntry.Size;
            DoFileProgress();
            return true;
        }
        if (!m_outerSolidPass) {
            DisplayMessage(formatMessage(archMessages().AddingFile, {fileNamePart(fileName), m_currentEntry.Size}));
            AddToLog(formatMessage(archMessages().AddingFile, {fileName, m_currentEntry.Size}));
        }
        QFile source(fileName);
        if (!source.open(QIODevice::ReadOnly))
            throw Exception(FileFailureText(FileStep::OpenFile, fileName, source.errorString()));
        WriteEntryAndData(source);
    } catch (const EAbort &) {
        // An abort always propagates. Other errors go to HandleError, and the file is skipped when
        // it returns true.
        throw;
    } catch (const Exception &e) {
        if (!HandleError(e)) {
            // When HandleError declines and stopSilently holds, an EAbort replaces the original
            // error.
            if (stopSilently())
                throw EAbort();
            throw;
        }
        (void)before;
    }
    return true;
}

void TCustomArchiver::WriteEntryAndData(QIODevice &source)
{
    TFileEntry &entry = m_currentEntry;
    // The entry is written first with zero sizes so that the data follows it. rewriteEntry fills
    // in the sizes once they are known.
    seekTo(qint64(GetStartOffset()) + m_header.EndOfData);
    entry.PartStart = 0;
    entry.PartSize = entry.PartStored = entry.TotalStored = 0;
    WriteEntry(entry);
    WriteFileData(source);
    m_header.EndOfData = std::int32_t(position() - GetStartOffset());
    // The final-segment flag is set only after all data is written. NewSegment rewrites the entry
    // without it in between.
    entry.Flags |= ffFinalSegment;
    rewriteEntry(entry);
    ++m_filesDone;
    ++m_header.ArchiveFileCount;
    ++m_header.SegmentFileCount;
    // ArchiveSize adds raw bytes, while ArchiveStored also counts the block headers.
    m_header.ArchiveSize += entry.Size;
    m_header.ArchiveStored += entry.TotalStored;
    m_lastKnownTotal += entry.TotalStored;
    WriteHeader();
    m_changed = true;
    if (Options & oMaintainFileDirectory)
        AddToFileList(entry);
    if (OnFileAdded)
        OnFileAdded(*this, entry);
}

void TCustomArchiver::WriteFileData(QIODevice &source)
{
    // While this flag is set, NewSegment and StartSegmentFile treat the current entry as
    // unfinished. Reset clears it on any exit.
    m_writingData = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_writingData};
    TFileEntry &entry = m_currentEntry;
    if ((m_header.Flags & afCrypted) || (Options & oEncryptFiles))
        entry.Flags |= ffCrypted;
    entry.TotalStored = 0;
    const int blockSize = m_header.BlockSize;
    // Blocks are read in batches of blockBatchSize into reused slots, and ensureSlots makes sure
    // that many exist.
    const int batch = blockBatchSize();
    ensureSlots(batch);
    const bool encrypted = entry.isEncrypted();
    const bool compressAllowed = m_header.Flags & afCompressed;

    // Compresses, checks and enciphers up to four blocks (their checksums
    // computed together); runs on worker threads when the block operations
    // allow it.
    auto encodeGroup = [&](int first, int n) {
        const void *data[4] = {};
        std::size_t lengths[4] = {};
        std::uint32_t sums[4] = {};
        for (int i = 0; i < n; ++i) {
            BlockSlot &slot = m_slots[first + i];
            char *stored = slot.stored.data();
            int d = GetMaxBlockSize();
            slot.status = 0;
            // A failed compression only marks status 1 here. The error is raised later on the
            // calling thread, when the slot is written, because encodeGroup may run on workers.
            if (!CompressBlock(stored, d, slot.rawSize, slot.raw.data())) {
                slot.status = 1;
                d = 0;
            } else {
                // A block is stored compressed only when the archive allows it and the output is
                // strictly smaller. Otherwise it is copied raw. Example: a 4,096-byte block that
                // compresses to 4,096 bytes is stored raw.
                slot.compressed = compressAllowed && d >= 0 && d < slot.rawSize;
                if (!slot.compressed) {
                    std::memcpy(stored, slot.raw.data(), size_t(slot.rawSize));
                    d = slot.rawSize;
                }
            }
            slot.storedSize = d;
            data[i] = stored;
            lengths[i] = std::size_t(d);
        }
        // The checksum covers the stored bytes before encryption, and the block header keeps its
        // NOT.
        BlockChecksums(n, data, lengths, sums);
        for (int i = 0; i < n; ++i) {
            BlockSlot &slot = m_slots[first + i];
            slot.check = ~sums[i];
            // Encryption runs in place. storedSize is passed as destSize, so the handler may
            // change it.
            if (encrypted && slot.status == 0)
                CryptBlock(slot.stored.data(), slot.stored.data(), slot.storedSize, slot.storedSize);
        }
    };

    qint64 read = 0;
    while (read < entry.Size) {
        int count = 0;
        while (count < batch && read < entry.Size) {
            BlockSlot &slot = m_slots[count];
            slot.rawSize = int(std::min<qint64>(blockSize, entry.Size - read));
            // The source position is kept so that a block opening a new segment can record where
            // its part begins.
            slot.sourcePos = source.pos();
            if (source.read(slot.raw.data(), slot.rawSize) != slot.rawSize)
                throw Exception(FileFailureText(
                    FileStep::Read, qobject_cast<QFile *>(&source) ? static_cast<QFile &>(source).fileName() : QString(),
                    source.errorString()));
            read += slot.rawSize;
            ++count;
        }
        // EnsureKey runs on the calling thread before any worker enciphers.
        if (encrypted)
            EnsureKey();
        // Example: count 10 gives 3 groups, covering blocks 0..3, 4..7 and 8..9.
        const int groups = (count + 3) / 4;
        auto group = [count, &encodeGroup](int g) { encodeGroup(4 * g, std::min(4, count - 4 * g)); };
        if (groups > 1)
            parallelFor(groups, group);
        else
            group(0);
        for (int i = 0; i < count; ++i) {
            BlockSlot &slot = m_slots[i];
            if (slot.status)
                throw EArchiverCompress(archMessages().CouldNotCompressBlock);
            const int d = slot.storedSize;
            // A true result means a new segment has just started, so this block begins the entry's
            // part there.
            if (CheckFreeSpace(d + kBlockHeaderSize))
                entry.PartStart = std::int32_t(slot.sourcePos);
            char head[8];
            // The 8-byte header is little-endian: the stored size, negated when the block is
            // stored raw, then the check word. Example: a raw 4,096-byte block writes -4096.
            qToLittleEndian<qint32>(slot.compressed ? d : -d, head);
            qToLittleEndian<quint32>(slot.check, head + 4);
            writeAll(head, 8);
            writeAll(slot.stored.data(), d);
            // StartSegmentFile resets the part counters. TotalStored spans every segment.
            entry.PartSize += slot.rawSize;
            entry.PartStored += d + kBlockHeaderSize;
            entry.TotalStored += d + kBlockHeaderSize;
            m_header.SegmentSize += slot.rawSize;
            m_header.SegmentStored += d + kBlockHeaderSize;
            m_bytesDone += slot.rawSize;
            DoFileProgress();
        }
    }
}

bool TCustomArchiver::AddDirectory(const QString &path)
{
    m_operation = TOperation::opAdd;
    StartOperation();
    struct Finish
    {
        TCustomArchiver *self;
        ~Finish()
        {
            // The base is cleared on exit, so later single AddFile calls store names without it.
            self->m_addBase.clear();
            self->finishOperationQuietly();
        }
    } finish{this};
    CheckOpen();
    const QString folder = RemoveTrailingBackslash(path);
    // An empty or non-folder path returns false without adding anything.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    if (m_bytesToDo == 0)
        m_bytesToDo = double(GetDirectorySize(folder));
    // The base ends in '/' so relative paths can be appended to it. The empty relative path starts
    // the walk at the base itself.
    m_addBase = folder + u'/';
    return AddFolderRecursive(QString());
}

bool TCustomArchiver::AddFolderRecursive(const QString &relative)
{
    const QString folder = m_addBase + relative;
    bool result = true;
    bool empty = true;
    QDir dir(folder);
    // Files come before subfolders, each sorted by name, and both loops stop at the first false
    // result.
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &fi : files) {
        if (!result)
            break;
        // The filter applies only to files, not to folders.
        if (!matchesFilter(fi.fileName(), Filter))
            continue;
        result = AddFile(folder + fi.fileName());
        empty = false;
    }
    if (Options & oRecurseFolders) {
        const auto dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &fi : dirs) {
            if (!result)
                break;
            if (fi.isSymLink())
                continue;  // a linked folder could loop back on itself
            result = AddFolderRecursive(relative + fi.fileName() + u'/');
            empty = false;
        }
    }
    // A folder counts as empty when no file passed the filter and no non-link subfolder was
    // walked. A "." entry then records it.
    if (empty && (Options & oStoreEmptyFolders))
        result = AddFile(folder + u'.');
    return result;
}

void TCustomArchiver::SetComment(const QString &text)
{
    CheckOpen();
    // The comment is set only on an empty archive, because EndOfData is reset to the header size.
    // On a non-empty archive the call is silently ignored.
    if (!IsEmpty())
        return;
    QString bad;
    std::optional<QByteArray> bytes = text::toGbk(text, &bad);
    if (!bytes)
        throw EArchiver(formatMessage(archMessages().NameNotEncodable, {text.left(50), bad}));
    m_header.Comment = *bytes;
    m_header.EndOfData = GetHeaderSize();
    WriteHeader();
    m_changed = true;
}

// ------------------------------------------------------------ spanning

qint64 TCustomArchiver::GetFreeRoom() const
{
    // -1 means the room is unknown and no segment limit applies.
    qint64 room = -1;
    // Every target is a fixed drive: the room is the free space of the
    // volume holding the segment's folder.
    double total = -1, freeBytes = -1;
    GetDiskSpace(folderPart(m_currentFile).isEmpty() ? QStringLiteral(".") : folderPart(m_currentFile), total,
                 freeBytes);
    bool known = freeBytes >= 0;
    if (known) {
        // 8,192 bytes are held back, and free space is capped at 2,147,483,647. Example: 10,000
        // free gives 1,808, while 5,000 free gives -3,192, which becomes 0.
        room = freeBytes > 2147483647.0 ? 2147483647 : qint64(freeBytes) - 8192;
        if (room < -1)
            room = 0;
    }
    if (m_maxSegmentSize > 0) {
        const qint64 used = m_stream ? m_stream->size() : 0;
        const qint64 limit = qint64(m_maxSegmentSize) - used;
        // The room is also bounded by what remains under the segment limit. Example: a limit of
        // 1,000,000 with 400,000 already used leaves 600,000.
        room = known ? std::min(room, limit) : limit;
    }
    if (room < -1)
        room = -1;
    return room;
}

bool TCustomArchiver::EnoughSpace() const
{
    const qint64 room = GetFreeRoom();
    // There is enough space when the room is unknown, when it reaches MinFreeSpace, or when a
    // whole segment fits.
    return room == -1 || room >= MinFreeSpace || (m_maxSegmentSize > 0 && room >= m_maxSegmentSize);
}

bool TCustomArchiver::CheckFreeSpace(qint64 bytes)
{
    // A working file is installed whole as one file: it never spans, and a
    // full disk fails its write.
    if (m_startingSegment || (Options & oNoSpanning) || !m_workingName.isEmpty() || !m_stream)
        return false;
    // Writing over bytes the stream already holds needs no new room.
    if (m_stream->size() >= position() + bytes)
        return false;
    const qint64 room = GetFreeRoom();
    // Spanning happens only when the room is known and too small. Returning true tells the caller
    // that a new segment began.
    if (room >= 0 && room < bytes) {
        NewSegment();
        return true;
    }
    return false;
}

void TCustomArchiver::NewSegment()
{
    // The flag stops CheckFreeSpace from spanning again while the new segment's header and entry
    // are being written.
    m_startingSegment = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_startingSegment};
    // The unfinished entry is rewritten in the old segment with its part sizes. EndOfData moves
    // past its data only if some of it was written there.
    if (m_writingData) {
        if (m_currentEntry.PartStored > 0)
            m_header.EndOfData = std::int32_t(position() - GetStartOffset());
        rewriteEntry(m_currentEntry);
    }
    // The old segment is no longer the final one.
    m_header.Flags &= ~afFinalSegment;
    WriteHeader();
    m_stream.reset();
    ++m_header.Segment;
    m_header.SegmentFileCount = 0;
    m_header.SegmentSize = 0;
    m_header.SegmentStored = 0;
    PauseTiming();
    // Timing is paused while the user may be asked for a new place.
    if (!EnoughSpace())
        AskForNewFolder();
    ResumeTiming();
    StartSegmentFile();
    if (OnSegmentChanged)
        OnSegmentChanged(*this);
}

void TCustomArchiver::StartSegmentFile()
{
    m_currentFile = SegmentName(m_header.Segment);
    // Any existing file with the segment's name is removed first.
    QFile::remove(m_currentFile);
    m_header.SegmentFileCount = 0;
    m_header.Flags |= afFinalSegment;
    m_header.EndOfData = GetHeaderSize();
    CreateArchiveFile();
    // The entry is repeated at the start of the new segment with its part counters reset, and its
    // data continues after it.
    if (m_writingData) {
        m_currentEntry.PartSize = 0;
        m_currentEntry.PartStored = 0;
        WriteEntry(m_currentEntry);
    }
}

void TCustomArchiver::AskForNewFolder()
{
    QString previous;
    for (;;) {
        // The loop repeats until a place with enough space is found. A handler that returns an
        // empty path or the same path twice aborts.
        QString path = m_split.drive + m_split.folder;
        if (OnNeedNewFolder) {
            OnNeedNewFolder(*this, m_header.Segment, path);
            if (path.isEmpty() || path == previous)
                throw EAbort();
            previous = path;
        } else {
            ShowMessageBox(formatMessage(archMessages().SelectNewPlace, {int(m_header.Segment), m_split.base}),
                           mkInformation, mbOK);
            if (!SelectDirectory(path))
                throw EAbort();
        }
        // The dummy name "x" is appended so that splitArchiveName returns the drive and folder of
        // path.
        const SplitName place = splitArchiveName(AddTrailingBackslash(path) + u'x');
        m_split.drive = place.drive;
        m_split.folder = place.folder;
        m_currentFile = SegmentName(m_header.Segment);
        if (EnoughSpace())
            break;
        ShowMessageBox(formatMessage(archMessages().NotEnoughFreeSpaceOn, {path}), mkWarning, mbOK);
    }
}

void TCustomArchiver::UpdateHeaderAtClose()
{
    // Only a segmented archive that was changed needs this, since a single segment's header is
    // already current.
    if (!m_stream || !IsSegmented() || !m_changed)
        return;
    // The running totals are taken from the last segment's header. Segment one is then reopened
    // and the totals are written into its header.
    const TArchiveHeader kept = m_header;
    m_stream.reset();
    m_currentFile = SegmentName(1);
    OpenArchiveFile();
    m_header.ArchiveFileCount = kept.ArchiveFileCount;
    m_header.ArchiveSize = kept.ArchiveSize;
    m_header.ArchiveStored = kept.ArchiveStored;
    WriteHeader();
}

// ------------------------------------------------------------ solid archives

void TCustomArchiver::FinishSolidArchive() { RebuildSolidArchive(); }

void TCustomArchiver::RebuildSolidArchive()
{
    if (!m_solidPrepared)
        return;
    const QString temp = m_solidTempName;
    // Declared before the clean-up, which may still use the archive's
    // stream; removes an outer archive that was not installed.
    std::optional<text::SaveFilePath> outer;
    struct Cleanup
    {
        TCustomArchiver *self;
        QString temp;
        ~Cleanup()
        {
            self->m_outerSolidPass = false;
            self->m_solidPrepared = false;
            self->m_solidTempName.clear();
            self->RemoveTempFile(temp);
        }
    } cleanup{this, temp};

    const QString comment = text::fromGbk(m_header.Comment);
    // The contents count as written when the archive changed, the mark is 1.0, or the temporary
    // file's date differs from the mark.
    const bool written = m_changed || m_solidDateMark == 1.0
                         || (m_solidDateMark != 0 && GetFileDateTime(temp) != m_solidDateMark);
    m_stream.reset();
    m_maxSegmentSize = m_savedMaxSegmentSize;
    Options = m_savedOptions;
    // If the name was never switched to the temporary archive, there is nothing more to do.
    if (m_fileName == m_savedFileName)
        return;
    assignFileName(m_savedFileName);
    // Unwritten contents or a zero mark keep the old outer archive. Cleanup still removes the
    // temporary file.
    if (!written || m_solidDateMark == 0)
        return;
    // During the outer pass, AddFile skips OnAddFile and its messages.
    m_outerSolidPass = true;
    // The outer archive is built under a temporary name beside it and
    // installed over the old one (synced, renamed) only when complete.
    const QString target = m_segmentOneName;
    outer.emplace(target);
    if (outer->path().isEmpty())
        throw Exception(outer->errorString(), outer->systemError());
    // Segment one is created under the temporary path, and the target name is restored on both
    // success and failure.
    m_segmentOneName = outer->path();
    CreateArchive();
    m_header.Flags |= afSolid;
    if (!comment.isEmpty())
        SetComment(comment);
    StartOperation();
    try {
        DisplayMessage(archMessages().CompressingSolidArchive);
        AddToLog(archMessages().CompressingSolidArchive);
        // The whole inner archive is added as one file.
        if (!AddFile(temp))
            throw Exception(QStringLiteral("Cannot read the solid archive's contents"));
        UpdateHeaderAtClose();
    } catch (...) {
        finishOperationQuietly();
        m_stream.reset();
        m_segmentOneName = target;
        throw;
    }
    FinishOperation();
    CloseArchiveFile();
    m_segmentOneName = target;
    // The outer archive is installed only after its file has been closed.
    if (!outer->install())
        throw Exception(outer->errorString(), outer->systemError());
}

} // namespace archive
