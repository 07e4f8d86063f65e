// Reading archives: walking entries across segments, extracting files safely
// under the destination folder, decoding blocks in batches.

#include "archive/extractor.h"
#include "archive/checksum.h"
#include "archive/parallel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace archive {

// ------------------------------------------------------------ safe names

bool safeNameComponents(const QString &storedName, QStringList &components)
{
    // On a false result, components may still hold the parts taken before the refused one, so
    // callers must check the result.
    components.clear();
    QString name = storedName;
    // Drive part: "X:" or "\\server\share".
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter()) {
        name = name.mid(2);
    } else if (name.size() >= 2 && isSeparator(name.at(0)) && isSeparator(name.at(1))) {
        // A "\\server\share" prefix is skipped up to the second separator after the leading pair.
        // For example, "\\server\share\a" leaves "\a", and stripping below turns that into "a".
        qsizetype i = 2;
        int seps = 0;
        for (; i < name.size(); ++i)
            if (isSeparator(name.at(i)) && ++seps == 2)
                break;
        name = name.mid(i);
    }
    qsizetype start = 0;
    while (start < name.size() && isSeparator(name.at(start)))
        ++start;
    name = name.mid(start);
    // A name with nothing left after the drive and the leading separators stands for the root
    // itself: true with no components.
    if (name.isEmpty())
        return true;
    QString part;
    bool ok = true;
    // For example, "a/./b/" gives a and b with true, while "a//b" (an empty inner part) and
    // "a/../b" give false.
    auto flush = [&](bool last) {
        if (part.isEmpty()) {
            // A trailing separator ends a folder name; any other empty part is refused.
            if (!last)
                ok = false;
        } else if (part == u"..") {
            ok = false;
        } else if (part.contains(QChar(0))) {
            ok = false;
        } else if (part != u".") {
            components.append(part);
        }
        part.clear();
    };
    for (QChar c : name) {
        if (isSeparator(c))
            flush(false);
        else
            part.append(c);
    }
    flush(true);
    return ok;
}

// ------------------------------------------------------------ destination files

namespace {

// A failed system call on a destination file.
[[noreturn]] void throwSystem(FileStep step, const QString &path, int err)
{
    // The errno value goes into the exception along with the text.
    throw Exception(FileFailureText(step, path, err), err);
}

// Opens the folder chain below root, creating missing folders, without
// following a symbolic link anywhere below root.  Returns the folder's fd.
int openFolderChain(const QString &root, const QStringList &components, const QString &unsafeText)
{
    // The root itself is created and opened by path, following links. Only the components below it
    // get O_NOFOLLOW. If mkpath fails, the open just below reports the error.
    QDir().mkpath(root);
    int fd = ::open(QFile::encodeName(root).constData(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwSystem(FileStep::OpenFolder, root, errno);
    QString path = root;
    for (const QString &c : components) {
        const QByteArray name = QFile::encodeName(c);
        path = AddTrailingBackslash(path) + c;
        // EEXIST is accepted so existing folders are reused. If the existing entry is a link or a
        // file, the openat below rejects it.
        if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            ::close(fd);
            throwSystem(FileStep::CreateFolder, path, err);
        }
        // A symbolic link fails with ELOOP because of O_NOFOLLOW, and a non-folder fails with
        // ENOTDIR. errno is saved because close may change it.
        const int next = ::openat(fd, name.constData(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
        const int err = errno;
        ::close(fd);
        // The parent fd is already closed on every path here. Link and non-folder failures are
        // reported as an unsafe name rather than as a system error.
        if (next < 0) {
            if (err == ELOOP || err == ENOTDIR)
                throw EArchiver(unsafeText);
            throwSystem(FileStep::OpenFolder, path, err);
        }
        fd = next;
    }
    // The caller owns the returned folder fd and must close it.
    return fd;
}

} // namespace

// Where extracted bytes go: an open file written at tracked positions.
class BlockSink
{
public:
    int fd = -1;
    // Absolute offset in the file; parts of a split file start at their PartStart.
    qint64 pos = 0;
    qint64 limit = 0;  // the entry's Size: a file never grows beyond it
    QString name;

    bool write(const char *data, qint64 n)
    {
        // Too much data gives false without writing, and callers report it as corruption. For
        // example, limit 100, pos 90 and n 20 is refused.
        if (n < 0 || pos + n > limit)
            return false;
        while (n > 0) {
            // pwrite at an explicit offset leaves the descriptor's file position alone. Short
            // writes loop, and EINTR retries.
            const ssize_t w = ::pwrite(fd, data, size_t(n), pos);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                throwSystem(FileStep::Write, name, errno);
            }
            data += w;
            n -= w;
            pos += w;
        }
        return true;
    }
};

namespace {

void setFileTimeAndAttributes(int fd, double date, std::int32_t attributes)
{
    const QDateTime dt = dateTimeFromDays(date);
    // Only dates from 1980 to 2099 set the modification time; the access time is kept with
    // UTIME_OMIT.
    if (dt.isValid() && dt.date().year() >= 1980 && dt.date().year() <= 2099) {
        const qint64 ms = dt.toMSecsSinceEpoch();
        timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_OMIT;
        // Floor division also holds for negative milliseconds. For example, ms = -1500 gives
        // tv_sec -2 and tv_nsec 500000000.
        ts[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
        ts[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000L;
        ::futimens(fd, ts);
    }
    // Read-only clears every write bit and keeps the other mode bits. It goes through the fd after
    // the data is written, so writing is never blocked.
    if (attributes & faReadOnly) {
        struct stat st;
        if (::fstat(fd, &st) == 0)
            ::fchmod(fd, st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
    }
}

} // namespace

// ------------------------------------------------------------ TCustomExtractor

TCustomExtractor::TCustomExtractor(QObject *owner) : TArchiverRoot(owner)
{
    m_messages.reset(CreateMessages());
}

TCustomExtractor::~TCustomExtractor()
{
    // Set before Close so the code it runs can tell that destruction is under way; a destructor
    // must not throw, so any failure is dropped.
    m_destroying = true;
    try {
        Close();
    } catch (...) {
    }
}

void TCustomExtractor::StartOperation()
{
    // Only the outermost operation clears yes-to-all, so nested operations keep an answer given
    // earlier in the same call.
    if (m_operationLevel == 0)
        m_yesToAllOverwrite = false;
    TArchiverRoot::StartOperation();
}

void TCustomExtractor::OpenArchive()
{
    m_elapsedMs = 0;
    if (Options & oOpenSingleSegment) {
        // A total of 0 means unknown, and no other segment is searched for.
        m_lastKnownTotal = 0;
        return;
    }
    // The total comes from this header when it is segment 1 and reports more stored bytes than it
    // holds. Otherwise the last segment is opened (FindLastSegment returns at once for a final
    // segment), and its header gives the total.
    if (m_header.Segment != 1 || !(m_header.ArchiveStored > m_header.SegmentStored))
        FindLastSegment();
    m_lastKnownTotal = m_header.ArchiveStored;
}

void TCustomExtractor::AfterOpen()
{
    if (OnShowComment && !m_header.Comment.isEmpty())
        OnShowComment(*this, Comment());
    // This may switch the object to a temporary inner archive, so OnAfterOpen and enumeration see
    // the inner archive's entries.
    PrepareSolidArchive();
    if (OnAfterOpen)
        OnAfterOpen(*this);
    if (Options & (oEnumerateAfterOpen | oMaintainFileDirectory)) {
        m_enumeratingAfterOpen = true;
        try {
            EnumerateFiles();
        } catch (...) {
            // The flag is cleared on the failure path as well as on success.
            m_enumeratingAfterOpen = false;
            throw;
        }
        m_enumeratingAfterOpen = false;
    }
}

void TCustomExtractor::BeforeClose()
{
    // The solid archive is finished (its temporary inner archive removed)
    // whatever the event does.
    std::exception_ptr failure;
    if (OnBeforeClose) {
        try {
            OnBeforeClose(*this);
        } catch (...) {
            // A failing event is held back until FinishSolidArchive has run, then thrown again.
            failure = std::current_exception();
        }
    }
    FinishSolidArchive();
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomExtractor::ReadStartOffset(const QString &fileName)
{
    if (SFXGenerator && IsExeFileName(fileName)) {
        SFXGenerator->ReadStubInfo(fileName);
        // For a self-extracting executable, the stub's size is recorded before the base class
        // reads the start offset.
        m_stubSize = SFXGenerator->CodeSize() + SFXGenerator->TagSize();
    }
    TArchiverRoot::ReadStartOffset(fileName);
}

bool TCustomExtractor::UncompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    if (OnUncompressBlock)
        return OnUncompressBlock(*this, dest, destSize, src, srcSize);
    // Without a handler, blocks are plain copies that must fit. For example, srcSize 5000 into
    // destSize 4096 gives false.
    if (srcSize > destSize)
        return false;
    std::memcpy(dest, src, size_t(srcSize));
    destSize = srcSize;
    return true;
}

void TCustomExtractor::DecryptBlock(char *dest, const char *src, int srcSize, int &destSize)
{
    // Without a handler, nothing changes. decodeBlocks passes dest == src with destSize equal to
    // the stored size, so the data passes through as stored.
    if (OnDecryptBlock)
        OnDecryptBlock(*this, dest, src, destSize, srcSize);
}

// ------------------------------------------------------------ walking entries

void TCustomExtractor::FirstSegment()
{
    // OpenSegment keeps segment 1 when it is already open; in single-segment mode the open file
    // stays as it is.
    if (!(Options & oOpenSingleSegment))
        OpenSegment(1);
}

void TCustomExtractor::EnumerateFiles()
{
    m_operation = TOperation::opEnumerate;
    StartOperation();
    try {
        CheckOpen();
        m_bytesToDo = m_lastKnownTotal;
        m_bytesDone = 0;
        FirstSegment();
        CheckHeader();
        ClearFileList();
        DisplayMessage(extrMessages().LoadingArchiveContnent);
        AddToLog(extrMessages().LoadingArchiveContnent);
        for (;;) {
            // At the end of a segment's data, the loop stops on the final segment or in
            // single-segment mode, and otherwise goes on in the next segment.
            if (atEndOfData()) {
                if ((m_header.Flags & afFinalSegment) || (Options & oOpenSingleSegment))
                    break;
                NextSegmentAtEnd();
                continue;
            }
            ReadEntry(m_currentEntry);
            // A copy, because SkipFileData reads records into m_currentEntry.
            const TFileEntry entry = m_currentEntry;
            // Every entry goes into the file list; the folder filter below only limits the event.
            AddToFileList(entry);
            SkipFileData(entry.Offset);
            if (!entry.isFolder() || (Options & oShowEmptyFolders))
                if (OnEnumeration)
                    OnEnumeration(*this, entry);
        }
    } catch (...) {
        finishOperationQuietly();
        throw;
    }
    FinishOperation();
}

void TCustomExtractor::handleExtractError(const Exception &e, double bytesDoneBefore)
{
    // Must be called inside a catch handler, because the bare throw rethrows the exception being
    // handled. When HandleError does not continue, the error is thrown again, or becomes EAbort
    // when stopping silently.
    if (!HandleError(e)) {
        if (stopSilently())
            throw EAbort();
        throw;
    }
    // To continue, progress is reset to where this entry began and its data is skipped, so the
    // loop resumes at the next entry.
    m_bytesDone = bytesDoneBefore;
    SkipFileData(m_currentEntry.Offset);
}

void TCustomExtractor::ExtractFiles()
{
    if (ExtractPath.isEmpty())
        throw EArchiver(extrMessages().NeedExtractPath);
    m_operation = TOperation::opExtract;
    StartOperation();
    try {
        CheckOpen();
        m_bytesToDo = m_lastKnownTotal;
        FirstSegment();
        CheckHeader();
        for (;;) {
            if (atEndOfData()) {
                if ((m_header.Flags & afFinalSegment) || (Options & oOpenSingleSegment))
                    break;
                NextSegmentAtEnd();
                continue;
            }
            ReadEntry(m_currentEntry);
            QString folder;
            // Only the last name part is checked here; GetDestinationPath checks the folder parts.
            QString name = fileNamePart(m_currentEntry.Name);
            const double before = m_bytesDone;
            try {
                folder = GetDestinationPath(m_currentEntry);
                // ".." and NUL are always refused. An empty name or "." is allowed only for folder
                // entries.
                const bool badName = name == u".." || name.contains(QChar(0))
                                     || (!m_currentEntry.isFolder() && (name.isEmpty() || name == u"."));
                if (badName)
                    throw EArchiver(formatMessage(extrMessages().UnsafeFileName, {m_currentEntry.Name}));
                CheckEntryFits(m_currentEntry);
            } catch (const EAbort &) {
                throw;
            } catch (const Exception &e) {
                handleExtractError(e, before);
                continue;
            }
            bool accept = true;
            // The handler may change the folder or refuse the entry, which is then skipped.
            if (OnExtractFile)
                OnExtractFile(*this, m_currentEntry, folder, accept);
            // A folder entry targets "<folder>/.", and an empty folder becomes "./"; ExtractEntry
            // splits the path again.
            if (accept)
                ExtractEntry(AddTrailingBackslash(folder.isEmpty() ? QStringLiteral("./") : folder)
                             + (m_currentEntry.isFolder() ? QStringLiteral(".") : name));
            else
                SkipFileData(m_currentEntry.Offset);
        }
    } catch (...) {
        finishOperationQuietly();
        throw;
    }
    FinishOperation();
}

QString TCustomExtractor::GetDestinationPath(const TFileEntry &entry)
{
    // Without oRestorePath, the stored folders are dropped and every entry lands in ExtractPath.
    if (!(Options & oRestorePath))
        return ExtractPath;
    QStringList components;
    if (!safeNameComponents(folderPart(entry.Name), components))
        throw EArchiver(formatMessage(extrMessages().UnsafeFileName, {entry.Name}));
    QString path = AddTrailingBackslash(ExtractPath);
    // Each accepted component is added with a '/'. "." parts are dropped, and ".." refuses the
    // entry above.
    for (const QString &c : components)
        path += c + u'/';
    return path;
}

void TCustomExtractor::CheckEntryFits(const TFileEntry &entry)
{
    const QString folder = AddTrailingBackslash(GetDestinationPath(entry));
    const QByteArray path = QFile::encodeName(folder + (entry.isFolder() ? QString() : fileNamePart(entry.Name)));
    // The encoded byte length must stay below PATH_MAX, and each '/'-separated piece within
    // NAME_MAX. With NAME_MAX 255, a 300-byte name fails before any file is created.
    bool fits = path.size() < PATH_MAX;
    for (const QByteArray &name : path.split('/'))
        fits = fits && name.size() <= NAME_MAX;
    if (!fits)
        throw EArchiverDamaged(withArchiveName(formatMessage(extrMessages().NameTooLong, {entry.Name})));
}

void TCustomExtractor::raiseDamaged() const
{
    throw EArchiverDamaged(withArchiveName(formatMessage(extrMessages().DamagedEntry, {m_currentEntry.Name})));
}

bool TCustomExtractor::AskOverwrite(const QString &destFile)
{
    if (m_yesToAllOverwrite)
        return true;
    // Time spent waiting for the user is kept out of the timing.
    PauseTiming();
    TQueryOverwriteParams p;
    // Both names are shortened to 50 characters for display.
    p.ExistingName = MinimizeFileName(destFile, 50);
    p.ExistingSize = QFileInfo(destFile).size();
    p.ExistingDate = GetFileDateTime(destFile);
    p.NewName = MinimizeFileName(m_currentEntry.Name, 50);
    p.NewSize = m_currentEntry.Size;
    p.NewDate = m_currentEntry.Date;
    const int answer = dialogs().queryOverwrite(p);
    ResumeTiming();
    // Yes-to-all is remembered for the rest of the operation. Both kinds of No skip the file.
    // Cancel, a closed dialog or any other answer throws EAbort.
    if (answer == idYesToAll)
        m_yesToAllOverwrite = true;
    if (answer == idYes || answer == idYesToAll)
        return true;
    if (answer == idNoDialog || answer == idNo)
        return false;
    throw EAbort();
}

void TCustomExtractor::ExtractEntry(const QString &destFile)
{
    const TFileEntry &entry = m_currentEntry;
    struct stat st;
    const QByteArray destBytes = QFile::encodeName(destFile);
    // lstat counts a link at the destination as existing without following it. Folder entries
    // never count as existing.
    const bool exists = !entry.isFolder() && ::lstat(destBytes.constData(), &st) == 0;
    // Dates compare at millisecond resolution (what a file system keeps).
    auto older = [&]() {
        // Day counts become whole milliseconds before the comparison: 0.5 day is 43200000 ms, so
        // differences under half a millisecond count as equal.
        return std::llround(GetFileDateTime(destFile) * 86400000.0) < std::llround(entry.Date * 86400000.0);
    };
    bool extract = true;
    if (!entry.isFolder()) {
        switch (RestoreAction) {
        case TRestoreAction::raOverwrite: extract = true; break;
        case TRestoreAction::raSkip: extract = !exists; break;
        case TRestoreAction::raUpdate: extract = !exists || older(); break;
        case TRestoreAction::raAsk: extract = !exists || AskOverwrite(destFile); break;
        case TRestoreAction::raExistingOnly: extract = exists; break;
        case TRestoreAction::raUpdateExisting: extract = exists && older(); break;
        }
    }
    if (!extract) {
        SkipFileData(entry.Offset);
        return;
    }
    // The inner file of a solid archive shows one generic message instead of its temporary name.
    if (m_unpackingSolid) {
        DisplayMessage(extrMessages().UncompressingSolidArchive);
        AddToLog(extrMessages().UncompressingSolidArchive);
    } else {
        DisplayMessage(formatMessage(extrMessages().ExtractingFile, {fileNamePart(destFile), entry.Size}));
        AddToLog(formatMessage(extrMessages().ExtractingFile, {destFile, entry.Size}));
    }
    const double before = m_bytesDone;
    const QString unsafeText = formatMessage(extrMessages().UnsafeFileName, {entry.Name});
    int dirFd = -1;
    int fd = -1;
    QByteArray tempName;
    // Can run any number of times. It closes the file, removes an unfinished temporary file
    // through the folder fd, and closes the folder. It runs on success and on every failure.
    auto cleanup = [&]() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!tempName.isEmpty() && dirFd >= 0)
            ::unlinkat(dirFd, tempName.constData(), 0);
        tempName.clear();
        if (dirFd >= 0)
            ::close(dirFd);
        dirFd = -1;
    };
    try {
        // The folders below ExtractPath come from the archive and are opened
        // without following links; a folder chosen by OnExtractFile is trusted.
        const QString base = AddTrailingBackslash(ExtractPath);
        QString root;
        QStringList components;
        // Below ExtractPath, the whole remaining path is split and checked. Elsewhere only the
        // last part is checked, and the rest is opened as given.
        if (destFile.startsWith(base)) {
            root = base;
            if (!safeNameComponents(destFile.mid(base.size()), components))
                throw EArchiver(unsafeText);
        } else {
            root = folderPart(destFile);
            const QString last = fileNamePart(destFile);
            if (last == u"..")
                throw EArchiver(unsafeText);
            if (last != u"." && !last.isEmpty())
                components.append(last);
        }
        // Opening the chain creates the folder and every one above it; nothing else is written.
        if (entry.isFolder()) {
            dirFd = openFolderChain(root, components, unsafeText);
            cleanup();
            return;
        }
        if (components.isEmpty())
            throw EArchiver(unsafeText);
        const QByteArray fileName = QFile::encodeName(components.takeLast());
        dirFd = openFolderChain(root, components, unsafeText);
        BlockSink sink;
        sink.name = destFile;
        sink.limit = entry.Size;
        // Written in place when the file exists and this is a later part (PartStart != 0) or the
        // mode is single-segment. Parts from separate segment files then fill one file at their
        // offsets. A new file goes through a temporary file.
        const bool inPlace = exists && (entry.PartStart != 0 || (Options & oOpenSingleSegment));
        if (inPlace) {
            fd = ::openat(dirFd, fileName.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            // On EACCES, a regular file (never a link) gets its owner write bit and is opened
            // again. This covers a read-only mark set after an earlier part.
            if (fd < 0 && errno == EACCES) {
                struct stat fst;
                if (::fstatat(dirFd, fileName.constData(), &fst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(fst.st_mode)) {
                    ::fchmodat(dirFd, fileName.constData(), fst.st_mode | S_IWUSR, 0);
                    fd = ::openat(dirFd, fileName.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                }
            }
            if (fd < 0)
                throwSystem(FileStep::OpenFile, destFile, errno);
        } else {
            // Written beside the target and renamed over it only when complete.
            for (int attempt = 0; fd < 0; ++attempt) {
                // The hidden name has up to 64 bytes of the target's name, a random hex number and
                // ".part". O_EXCL never reuses an existing file. EEXIST retries until the try with
                // attempt 101, the 102nd, fails.
                tempName = "." + fileName.left(64) + ".~"
                           + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".part";
                fd = ::openat(dirFd, tempName.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                              0666);
                if (fd < 0 && (errno != EEXIST || attempt > 100)) {
                    const int err = errno;
                    // Cleared before the throw so cleanup never removes a file this call did not
                    // create.
                    tempName.clear();
                    throwSystem(FileStep::CreateFile, destFile, err);
                }
            }
        }
        sink.fd = fd;
        if (entry.Size > 0)
            ReadFileData(sink);
        ++m_filesDone;
        // Times and the read-only mark are set through the fd before close. A close failure is
        // still a write failure, because buffered errors can show up there.
        setFileTimeAndAttributes(fd, entry.Date, entry.Attributes);
        if (::close(fd) != 0) {
            // Reset before the throw so cleanup does not close it twice.
            fd = -1;
            throwSystem(FileStep::Write, destFile, errno);
        }
        fd = -1;
        if (!tempName.isEmpty()) {
            // The complete file replaces the target in one rename within the same folder.
            if (::renameat(dirFd, tempName.constData(), dirFd, fileName.constData()) != 0)
                throwSystem(FileStep::Replace, destFile, errno);
            tempName.clear();
        }
        cleanup();
        if (OnFileExtracted)
            OnFileExtracted(*this, entry, folderPart(destFile));
        // Moves to the next segment when this entry ended the current one.
        NextSegmentAtEnd();
    } catch (const EAbort &) {
        cleanup();
        throw;
    } catch (const Exception &e) {
        cleanup();
        // Cleanup comes first, so a skipped entry leaves no temporary file or open descriptors.
        handleExtractError(e, before);
    } catch (...) {
        cleanup();
        throw;
    }
}

namespace {
enum BlockStatus { bsOk, bsCorrupt, bsBadCheck, bsUncompress };
}

// What reading one entry's blocks keeps fixed, and the decoding under way.
struct TCustomExtractor::BlockRead
{
    // Largest raw size of one block; decoded data may not exceed it.
    int blockSize;
    int maxStored;       // largest stored block accepted
    int batch;           // blocks per batch
    bool encrypted;
    AsyncFor decoding;
};

// Deciphers, checks and inflates up to four blocks (their checksums
// computed together); runs on worker threads when the block operations
// allow it.
void TCustomExtractor::decodeBlocks(const BlockRead &read, int first, int n)
{
    const int blockSize = read.blockSize;
    const bool encrypted = read.encrypted;
    const void *data[4] = {};
    std::size_t lengths[4] = {};
    std::uint32_t sums[4] = {};
    for (int i = 0; i < n; ++i) {
        BlockSlot &slot = m_slots[first + i];
        char *stored = slot.stored.data();
        // Starts as the stored size; decryption works in place and may shrink it.
        int d = slot.storedSize;
        slot.status = bsOk;
        if (encrypted) {
            DecryptBlock(stored, stored, slot.storedSize, d);
            // Deciphered data larger than the stored data, or negative, marks the block corrupt.
            // Its length becomes 0, so the shared checksum call still gets a valid length.
            if (d < 0 || d > slot.storedSize) {
                slot.status = bsCorrupt;
                d = 0;
            }
        }
        slot.dataSize = d;
        data[i] = stored;
        lengths[i] = std::size_t(d);
    }
    BlockChecksums(n, data, lengths, sums);
    for (int i = 0; i < n; ++i) {
        BlockSlot &slot = m_slots[first + i];
        if (slot.status != bsOk)
            continue;
        // The stored check is the complement of the checksum over the deciphered, still-compressed
        // data. A sum of 0x12345678 matches a stored 0xEDCBA987.
        if (slot.check != ~sums[i]) {
            slot.status = bsBadCheck;
            continue;
        }
        const int d = slot.dataSize;
        if (slot.compressed) {
            // Inflated into the raw buffer, capped at one block.
            int rawSize = blockSize;
            if (!UncompressBlock(slot.raw.data(), rawSize, d, slot.stored.data()) || rawSize < 0
                || rawSize > blockSize)
                slot.status = bsUncompress;
            slot.rawSize = rawSize;
        } else if (d > blockSize) {
            slot.status = bsCorrupt;
        } else {
            slot.rawSize = d;
        }
    }
}

// Reads up to read.batch blocks of the entry's part into the slots from first
// on; every length is checked before use.  sum counts the part's bytes read
// so far; endOfSegment is set where the data ends before the part does.
int TCustomExtractor::gatherBlocks(const BlockRead &read, int first, qint64 &sum, bool &endOfSegment)
{
    int count = 0;
    while (count < read.batch && sum < m_currentEntry.PartStored) {
        if (atEndOfData()) {
            // With all segments, data must not end before the part does. Single-segment reading
            // just stops and reports it.
            if (!(Options & oOpenSingleSegment))
                raiseCorrupt();
            endOfSegment = true;  // the rest of the file lies in other segments
            break;
        }
        std::int32_t length = 0, check = 0;
        // Each block has a 32-bit length and a 32-bit check. A negative length marks stored data:
        // -4096 means 4096 uncompressed bytes. INT_MIN is refused because negating it overflows.
        if (!ReadInt32(*m_stream, length) || !ReadInt32(*m_stream, check) || length == INT_MIN)
            raiseCorrupt();
        BlockSlot &slot = m_slots[first + count];
        slot.compressed = length >= 0;
        const int s = slot.compressed ? length : -length;
        // The block's data and header must fit in what is left of PartStored, and its size within
        // maxStored; both are checked before anything is read into the slot.
        if (s > read.maxStored || sum + s + kBlockHeaderSize > m_currentEntry.PartStored)
            raiseCorrupt();
        readExact(slot.stored.data(), s);
        if (read.encrypted) {
            // Enciphered data in whole 8-byte blocks plus the pad byte.
            const int pad = s >= 1 ? std::uint8_t(slot.stored.data()[s - 1]) : 0;
            if (s < 1 || (s - 1) % 8 != 0 || pad > 7 || pad > s - 1)
                raiseCorrupt();
        }
        slot.storedSize = s;
        slot.check = std::uint32_t(check);
        // Counts header plus data, as PartStored does.
        sum += s + kBlockHeaderSize;
        ++count;
    }
    return count;
}

// Decodes count slots from first on, in groups of four: on worker threads
// (finished by read.decoding.wait()) when batches are in use, else right here.
void TCustomExtractor::startDecoding(BlockRead &read, int first, int count)
{
    // The key is set up on the calling thread before any worker starts.
    if (read.encrypted && count > 0)
        EnsureKey();
    // Groups of four: 10 blocks make 3 groups, of 4, 4 and 2.
    const int groups = (count + 3) / 4;
    auto group = [this, &read, first, count](int g) {
        decodeBlocks(read, first + 4 * g, std::min(4, count - 4 * g));
    };
    // Workers run only with batches and more than one group. Slots of a started batch must not be
    // touched before read.decoding.wait().
    if (read.batch > 1 && groups > 1)
        read.decoding.start(groups, group);
    else
        for (int g = 0; g < groups; ++g)
            group(g);
}

// Writes decoded slots out in order; the first failed one raises its error.
void TCustomExtractor::writeOutBlocks(const BlockRead &read, BlockSink &sink, int first, int count)
{
    for (int i = 0; i < count; ++i) {
        BlockSlot &slot = m_slots[first + i];
        switch (slot.status) {
        // The first bad slot stops the entry; the good slots before it are already written.
        case bsCorrupt: raiseCorrupt();
        case bsBadCheck:
            // With encryption, a checksum mismatch is reported as a wrong key.
            if (read.encrypted)
                throw EArchiverBadKey(withArchiveName(extrMessages().BadKey));
            throw EArchiverBadCRC(withArchiveName(extrMessages().BadCRC));
        case bsUncompress: throw EArchiverUncompress(withArchiveName(extrMessages().CouldNotUncompressBlock));
        default: break;
        }
        const char *out = slot.compressed ? slot.raw.data() : slot.stored.data();
        // The sink refuses data beyond the entry's size.
        if (!sink.write(out, slot.rawSize))
            raiseCorrupt();
        // Progress counts stored bytes plus header, the same measure SkipFileData adds through
        // PartStored.
        m_bytesDone += slot.storedSize + kBlockHeaderSize;
        DoFileProgress();
    }
}

void TCustomExtractor::ReadFileData(BlockSink &sink)
{
    m_readingData = true;
    // Cleared on any exit; OpenSegment reads this flag to check the continuation record of a split
    // file.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_readingData};
    BlockRead read{m_header.BlockSize, GetMaxBlockSize(), blockBatchSize(), m_currentEntry.isEncrypted(), {}};

    // Blocks go in batches: while one batch is decoded on worker threads the
    // next is read from the archive and the one before is written out.
    ensureSlots(2 * read.batch);
    // A whole file starts at its beginning, each part goes on where the one
    // before ended, gives the bytes its record counts, and the last ends at
    // the file's size: anything else would leave a hole or a cut file.
    const bool wholeFile = !(Options & oOpenSingleSegment);
    // In whole-file mode, the first part must begin at offset 0.
    if (wholeFile && m_currentEntry.PartStart != 0)
        raiseDamaged();
    sink.pos = m_currentEntry.PartStart;
    for (;;) {
        qint64 sum = 0;
        int current = 0;       // first slot of the batch being decoded
        bool endOfSegment = false;
        // With batch 8: blocks go into slots 0-7 and start decoding; slots 8-15 are read
        // meanwhile; after the wait, 0-7 are written and 8-15 start decoding.
        int currentCount = gatherBlocks(read, current, sum, endOfSegment);
        startDecoding(read, current, currentCount);
        while (currentCount > 0) {
            const int next = current == 0 ? read.batch : 0;
            const int nextCount = endOfSegment ? 0 : gatherBlocks(read, next, sum, endOfSegment);
            read.decoding.wait();
            writeOutBlocks(read, sink, current, currentCount);
            startDecoding(read, next, nextCount);
            current = next;
            currentCount = nextCount;
        }
        // No worker may still hold slots when the segment changes or the function returns.
        read.decoding.wait();
        // A part cut off in single-segment mode returns without any size check.
        if (endOfSegment)
            return;
        // Each part must give exactly PartSize bytes from its PartStart: PartStart 0 with PartSize
        // 65536 must end at pos 65536.
        if (sink.pos != qint64(m_currentEntry.PartStart) + m_currentEntry.PartSize)
            raiseDamaged();
        if (!wholeFile || m_currentEntry.isLastPart())
            break;
        // The file continues behind a copy of its record in the next segment.
        if (!atEndOfData() || !NextSegmentAtEnd())
            raiseCorrupt();
        // The continuation must start exactly where writing stopped.
        if (m_currentEntry.PartStart != sink.pos)
            raiseDamaged();
    }
    // The whole file must end at its stated size.
    if (wholeFile && sink.pos != m_currentEntry.Size)
        raiseDamaged();
}

void TCustomExtractor::SkipFileData(qint32 offset)
{
    m_skippingData = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_skippingData};
    // The record is read again at the entry's offset, so the chain check starts from the entry's
    // first part.
    seekTo(qint64(GetStartOffset()) + offset);
    ReadEntry(m_currentEntry);
    // The parts' records chain as ReadFileData requires of the data.
    const bool wholeFile = !(Options & oOpenSingleSegment);
    qint64 end = 0;
    for (;;) {
        // The same chain rules as ReadFileData, checked only from the records: each part starts
        // where the last ended, and the last part ends at Size. Folders are exempt.
        if (wholeFile && !m_currentEntry.isFolder()
            && (m_currentEntry.PartStart != end
                || (m_currentEntry.isLastPart() && end + m_currentEntry.PartSize != m_currentEntry.Size)))
            raiseDamaged();
        end = qint64(m_currentEntry.PartStart) + m_currentEntry.PartSize;
        // Data is passed over by seeking; progress counts the same stored bytes a read would.
        seekTo(position() + m_currentEntry.PartStored);
        m_bytesDone += m_currentEntry.PartStored;
        DoFileProgress();
        if (m_currentEntry.isLastPart() || (Options & oOpenSingleSegment))
            break;
        // Saved because the continuation record overwrites them; restored so the entry still names
        // where its first part is.
        const std::uint16_t segment = m_currentEntry.Segment;
        const std::int32_t entryOffset = m_currentEntry.Offset;
        if (!atEndOfData() || !NextSegmentAtEnd())
            raiseCorrupt();
        m_currentEntry.Segment = segment;
        m_currentEntry.Offset = entryOffset;
    }
    // A skipped entry also counts as done.
    ++m_filesDone;
    NextSegmentAtEnd();
}

void TCustomExtractor::ExtractFileAt(int segment, qint32 offset, const QString &destFile, double total)
{
    StartOperation();
    int fd = -1;
    try {
        // A total is set only when none is known yet, as in PrepareSolidArchive.
        if (m_bytesToDo == 0)
            m_bytesToDo = total;
        OpenSegment(segment);
        seekTo(qint64(GetStartOffset()) + offset);
        ReadEntry(m_currentEntry);
        // Only a file entry can be extracted here.
        if (m_currentEntry.isFolder())
            raiseCorrupt();
        if (m_unpackingSolid) {
            DisplayMessage(extrMessages().UncompressingSolidArchive);
            AddToLog(extrMessages().UncompressingSolidArchive);
        }
        // Truncated, created with mode 0600, and refused if the path is a link. Attributes are
        // passed as 0 below, so no read-only mark is applied.
        fd = ::open(QFile::encodeName(destFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0)
            throwSystem(FileStep::CreateFile, destFile, errno);
        BlockSink sink;
        sink.fd = fd;
        sink.name = destFile;
        sink.limit = m_currentEntry.Size;
        if (m_currentEntry.Size > 0)
            ReadFileData(sink);
        ++m_filesDone;
        setFileTimeAndAttributes(fd, m_currentEntry.Date, 0);
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0)
            throwSystem(FileStep::Write, destFile, errno);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        finishOperationQuietly();
        throw;
    }
    FinishOperation();
}

// ------------------------------------------------------------ segments

bool TCustomExtractor::NextSegmentAtEnd()
{
    // Moves on only at the end of a non-final segment with all segments in use. The result tells
    // whether a segment was opened.
    if (m_stream && atEndOfData() && !(m_header.Flags & afFinalSegment) && !(Options & oOpenSingleSegment)) {
        OpenSegment(m_header.Segment + 1);
        return true;
    }
    return false;
}

bool TCustomExtractor::segmentMatches(const QString &fileName, int n, bool requireLast)
{
    TArchiveHeader h;
    // Requires a readable header with the same archive ID. It then checks either the final flag or
    // the segment number.
    if (!ReadArchiveHeader(fileName, h) || h.ArchiveID != m_header.ArchiveID)
        return false;
    if (requireLast)
        return h.Flags & afFinalSegment;
    return h.Segment == n;
}

void TCustomExtractor::CheckNextSegmentEntry(const TFileEntry &before)
{
    // NaN never equals itself, so two NaN dates are treated as equal explicitly.
    const bool sameDate = (std::isnan(before.Date) && std::isnan(m_currentEntry.Date)) || before.Date == m_currentEntry.Date;
    if (m_currentEntry.Name != before.Name || m_currentEntry.Size != before.Size || !sameDate)
        throw EArchiver(extrMessages().WrongNextSegment);
}

void TCustomExtractor::OpenSegment(int n)
{
    if (n == m_header.Segment && m_stream)
        return;
    // Segment numbers are 16-bit and must be from 1 to 65535.
    if (n < 1 || n > 0xFFFF)
        raiseCorrupt();
    PauseTiming();
    // The current file is closed before another one is opened.
    m_stream.reset();
    QString name = SegmentName(n);
    // The expected name is tried first; only a mismatch asks the user.
    if (!segmentMatches(name, n))
        name = AskForSegmentFile(n);
    m_currentFile = name;
    OpenArchiveFile();
    UpdateProgressTotal();
    if (OnSegmentChanged)
        OnSegmentChanged(*this);
    // When data continues, the new segment begins with a copy of the entry's record. It must match
    // the previous record in name, size and date.
    if (m_readingData || m_skippingData) {
        const TFileEntry before = m_currentEntry;
        readEntryRecord(m_currentEntry);
        CheckNextSegmentEntry(before);
    }
    ResumeTiming();
}

QString TCustomExtractor::AskForSegmentFile(int n)
{
    QString fileName = SegmentName(n);
    QString previous;
    for (;;) {
        const QString prompt = formatMessage(extrMessages().LocateSegment, {n, m_split.base});
        if (OnLocateSegment) {
            OnLocateSegment(*this, n, fileName);
            // A handler that has nothing new to offer ends the search.
            if (fileName.isEmpty() || fileName == previous)
                throw EAbort();
            previous = fileName;
        } else if (!AskFileName(prompt, fileName)) {
            throw EAbort();
        }
        if (segmentMatches(fileName, n))
            break;
        ShowMessageBox(formatMessage(extrMessages().WrongSegment, {n, m_split.base}), mkWarning, mbOK);
    }
    // Segment 1's name is kept on its own. For any other segment, m_split is replaced by the split
    // of the chosen name.
    if (n == 1)
        m_segmentOneName = fileName;
    else
        m_split = splitArchiveName(fileName);
    return fileName;
}

QString TCustomExtractor::AskForLastFile()
{
    QString fileName = SegmentName(m_header.Segment);
    QString previous;
    for (;;) {
        const QString prompt = formatMessage(extrMessages().LocateLastSegment, {m_split.base});
        if (OnLocateLastSegment) {
            OnLocateLastSegment(*this, fileName);
            if (fileName.isEmpty() || fileName == previous)
                throw EAbort();
            previous = fileName;
        } else if (!AskFileName(prompt, fileName)) {
            throw EAbort();
        }
        if (segmentMatches(fileName, 0, true))
            break;
        ShowMessageBox(extrMessages().WrongLastSegment, mkWarning, mbOK);
    }
    m_split = splitArchiveName(fileName);
    return fileName;
}

void TCustomExtractor::FindLastSegment()
{
    if ((m_header.Flags & afFinalSegment) || (Options & oOpenSingleSegment))
        return;
    PauseTiming();
    m_stream.reset();
    QString found;
    // Probes the following names in order until one is missing, foreign or out of sequence, or the
    // final one is found. Only then is the user asked.
    for (int k = m_header.Segment + 1; k <= 0xFFFF; ++k) {
        const QString name = SegmentName(k);
        TArchiveHeader h;
        if (!ReadArchiveHeader(name, h) || h.ArchiveID != m_header.ArchiveID || h.Segment != k)
            break;
        if (h.Flags & afFinalSegment) {
            found = name;
            break;
        }
    }
    if (found.isEmpty())
        found = AskForLastFile();
    m_currentFile = found;
    OpenArchiveFile();
    ResumeTiming();
}

// ------------------------------------------------------------ solid archives

void TCustomExtractor::ClearSolidOptions()
{
    // The inner archive is read without compression, encryption, SFX code or segment limit.
    // FinishSolidArchive restores the saved settings.
    Options &= ~TOptions(oCreateSolidArchives | oCompress | oCrypt | oWriteSFXCode);
    m_maxSegmentSize = 0;
}

void TCustomExtractor::PrepareSolidArchive()
{
    m_solidPrepared = false;
    m_solidTempFilled = false;
    if (!(m_header.Flags & afSolid))
        return;
    m_solidDateMark = 0;
    const QString temp = MakeTempFileName();
    try {
        // A non-empty solid archive holds one inner file, the first entry of segment 1. That file
        // is extracted to the temporary file, which is then opened as the archive. An empty one
        // gets a fresh archive created at that path.
        if (!IsEmpty()) {
            m_unpackingSolid = true;
            OpenSegment(1);
            CheckHeader();
            ReadEntry(m_currentEntry);
            ExtractFileAt(1, m_currentEntry.Offset, temp, std::round(m_header.ArchiveStored));
            m_unpackingSolid = false;
            m_bytesDone = 0;
            m_elapsedMs = 0;
            // The temporary file's date after extraction is kept. A freshly created inner archive
            // gets 1.0 instead.
            m_solidDateMark = GetFileDateTime(temp);
            m_solidTempFilled = true;
        }
        CloseArchiveFile();
        ClearSolidOptions();
        m_solidTempName = temp;
        m_solidPrepared = true;
        assignFileName(temp);
        m_currentFile = temp;
        if (m_solidTempFilled) {
            OpenArchiveFile();
            OpenArchive();
        } else {
            CreateArchive();
            m_solidDateMark = 1.0;
        }
        m_changed = false;
    } catch (...) {
        // On failure, the temporary file is removed. If the switch had started, the saved options,
        // name and segment limit come back.
        m_unpackingSolid = false;
        m_stream.reset();
        RemoveTempFile(temp);
        if (m_solidPrepared) {
            m_solidPrepared = false;
            Options = m_savedOptions;
            assignFileName(m_savedFileName);
            m_maxSegmentSize = m_savedMaxSegmentSize;
        }
        throw;
    }
}

void TCustomExtractor::FinishSolidArchive()
{
    // Clearing the flag first makes a second call do nothing.
    if (!m_solidPrepared)
        return;
    m_solidPrepared = false;
    // The stream on the temporary file is closed before the file is removed.
    m_stream.reset();
    assignFileName(m_savedFileName);
    Options = m_savedOptions;
    RemoveTempFile(m_solidTempName);
    m_solidTempName.clear();
}

} // namespace archive
