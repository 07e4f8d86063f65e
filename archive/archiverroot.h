#pragma once

// The common base of the archive reader and writer: archive file, header,
// current entry, options, events, segments, keys and block slots.

#include "archive/archivetypes.h"
#include "archive/dialogs.h"
#include "archive/fileutils.h"
#include "archive/messages.h"
#include "text/lockfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace archive {

class TArchiverRoot;

// Windows mask semantics: "*.*" and "*" match every name; case is ignored.
bool matchesFilter(const QString &name, const QString &filter);
// Key bytes as the cipher takes them (code page 936).
QByteArray keyBytes(const QString &key);
// Stored form of an entry name (code page 936).
QByteArray encodeEntryName(const QString &name);

// The common base of the archive component: the archive file and its
// header, the current entry, options, message texts, events, opening and
// closing, segment names, progress and timing, error handling and keys.
// Reading is added by TCustomExtractor, writing by TCustomArchiver; the
// final class is TArchiver.
class TArchiverRoot : public QObject
{
public:
    explicit TArchiverRoot(QObject *owner = nullptr);
    ~TArchiverRoot() override;

    // ---------------------------------------------------------- properties
    int BlockSize() const { return m_blockSize; }
    // Values below 1,024 bytes (or above 16 MiB) are ignored.
    void setBlockSize(int value);
    TErrorAction ErrorAction = TErrorAction::eaAsk;
    QString FileName() const { return m_fileName; }
    // Closes the archive when the name changes.
    void setFileName(const QString &value);
    // A new archive written under a working name (a temporary file beside
    // FileName that the caller installs over it once the archive is whole
    // and closed): segment one is created there, an empty working file
    // counting as none, and messages still name FileName.  Such an archive
    // never spans: a full disk fails its write.  Set after setFileName,
    // which forgets it.
    void setWorkingFileName(const QString &path);
    QString WorkingFileName() const { return m_workingName; }
    QString Filter = QStringLiteral("*.*");
    TLanguage Language() const { return m_messages->Language(); }
    void setLanguage(TLanguage value);
    TMessages &Messages() { return *m_messages; }
    const TMessages &Messages() const { return *m_messages; }
    void setMessages(const TMessages &value) { m_messages->Assign(value); }
    TOptions Options = kDefaultOptions;

    // The dialogs the component shows (default: ArchiveDialogs::instance()).
    void setDialogs(ArchiveDialogs *dialogs) { m_dialogs = dialogs; }
    ArchiveDialogs &dialogs() const { return m_dialogs ? *m_dialogs : ArchiveDialogs::instance(); }

    // ---------------------------------------------------------- events
    std::function<void(TArchiverRoot &, const TArchiveHeader &, bool &)> OnAcceptArchive;
    std::function<void(TArchiverRoot &, TUserData &)> OnWriteUserData;
    std::function<void(TArchiverRoot &, const Exception &, const TFileEntry &, TErrorAction &)> OnError;
    std::function<void(TArchiverRoot &, int)> OnFileProgress;
    std::function<void(TArchiverRoot &)> OnStartOperation;
    std::function<void(TArchiverRoot &)> OnFinishOperation;
    std::function<void(TArchiverRoot &, QString &)> OnEnterCryptKey;
    std::function<void(TArchiverRoot &, QString &)> OnRequestCryptKey;
    std::function<void(TArchiverRoot &)> OnBeforeOpen;
    std::function<void(TArchiverRoot &)> OnAfterOpen;
    std::function<void(TArchiverRoot &)> OnBeforeClose;
    std::function<void(TArchiverRoot &)> OnAfterClose;
    std::function<void(TArchiverRoot &, int &)> OnGetSignature;
    std::function<void(TArchiverRoot &)> OnAfterHeaderUpdate;
    std::function<void(TArchiverRoot &, const QString &)> OnShowComment;
    std::function<void(TArchiverRoot &, double, double)> OnShowTiming;
    std::function<void(TArchiverRoot &, const QString &)> OnDisplayMessage;
    std::function<void(TArchiverRoot &)> OnClearFileList;
    std::function<void(TArchiverRoot &, const QString &)> OnAddToLog;

    // ---------------------------------------------------------- operations
    void Open();
    void Close();
    void CheckOpen();

    bool IsOpen() const { return m_isOpen; }
    // Summed wide: the counts come from the header of a file that may be hostile.
    bool IsEmpty() const
    {
        return std::int64_t(m_header.ArchiveFileCount) + std::int64_t(m_header.SegmentFileCount) == 0;
    }
    bool IsSegmented() const;
    int GetStartOffset() const;
    const TArchiveHeader &Header() const { return m_header; }
    const TFileEntry &CurrentEntry() const { return m_currentEntry; }
    QString Comment() const;
    const std::vector<std::unique_ptr<TFileObject>> &FileList() const { return m_fileList; }
    qint64 GetDirectorySize(const QString &folder) const;
    TOperation Operation() const { return m_operation; }
    double BytesToDo() const { return m_bytesToDo; }
    double BytesDone() const { return m_bytesDone; }
    int FilesDone() const { return m_filesDone; }
    // Reads the header of an archive file; false when it is missing or not
    // an archive of this signature.
    bool ReadArchiveHeader(const QString &fileName, TArchiveHeader &header);
    // Name of segment n of the archive.
    QString SegmentName(int n);
    // Creates a unique empty temporary file (owner-only) and returns its name.
    // The archive holds a lock on it until RemoveTempFile, so that
    // RemoveStaleTempFiles of another process never takes it while this one
    // lives.
    QString MakeTempFileName();
    // Removes a file made by MakeTempFileName and gives up its lock.
    void RemoveTempFile(const QString &name);
    // Removes the temporary files of MakeTempFileName that no living archive
    // holds any more: those of processes that were killed or crashed.  Only
    // the user's own files are touched; never throws.  Returns their number.
    static int RemoveStaleTempFiles() noexcept;

protected:
    // ---------------------------------------------------------- virtual operations
    virtual TMessages *CreateMessages();
    virtual int GetSignature();
    virtual int GetHeaderSize() const;
    virtual void WriteHeader();
    virtual bool ReadHeader(QIODevice &stream, TArchiveHeader &header);
    virtual void StartOperation();
    virtual void FinishOperation();
    virtual void InitComponent() {}
    virtual void CreateCipher() {}
    virtual void QueryCryptKey();
    virtual void QueryDecryptKey();
    virtual int GetMinKeyLength() const { return 10; }
    virtual int GetMaxBlockSize() const { return m_header.BlockSize; }
    virtual void BeforeOpen();
    virtual void AfterOpen();
    virtual void BeforeClose();
    virtual void AfterClose();
    virtual void AfterHeaderUpdate();
    virtual void OpenArchive() {}
    virtual void CreateArchive();
    virtual QIODevice::OpenMode GetOpenMode() const { return QIODevice::ReadOnly; }
    virtual bool CheckFreeSpace(qint64) { return false; }
    virtual bool NextSegmentAtEnd() { return false; }
    virtual bool SelectDirectory(QString &folder);
    virtual bool AskFileName(const QString &prompt, QString &fileName);
    virtual int ShowMessageBox(const QString &text, TMsgKind kind, TMsgButtons buttons);
    virtual bool InputQuery(const QString &caption, const QString &prompt, QString &value);
    virtual bool InputPassword(const QString &caption, const QString &prompt, QString &value);
    virtual void ReadStartOffset(const QString &fileName);
    virtual void PrepareSolidArchive() {}
    virtual void FinishSolidArchive() {}

    // ---------------------------------------------------------- helpers
    void OpenArchiveFile();
    void CloseArchiveFile();
    void CreateArchiveFile();
    void CheckHeader();
    void WriteEntry(TFileEntry &entry);
    void ReadEntry(TFileEntry &entry);
    // Reads a record at the current position without moving between segments.
    void readEntryRecord(TFileEntry &entry);
    // Writes a record again at its own Offset.
    void rewriteEntry(const TFileEntry &entry);
    void ensureBuffers();
    // After HandleError said stop: true when the stop is silent (EAbort).
    bool stopSilently() const;
    // FinishOperation for clean-up paths and guards: never throws.
    void finishOperationQuietly() noexcept;
    void ClearFileList();
    void AddToFileList(const TFileEntry &entry);
    void DisplayMessage(const QString &text);
    void AddToLog(const QString &text);
    void DoFileProgress();
    void PauseTiming();
    void ResumeTiming();
    void ShowTiming();
    void UpdateProgressTotal();
    // Returns true to continue (the caller skips the file); false to stop.
    bool HandleError(const Exception &e);
    // Raises what a stopped HandleError asks for.
    // Asks for the key when none is held and prepares its cipher bytes.
    void EnsureKey();
    void forgetKey();
    // The key's bytes for the cipher, valid after EnsureKey().
    const QByteArray &cipherKey() const { return m_keyBytes; }
    void ForceFolder(const QString &path);
    // Name handling: internal changes of the working file name.
    void assignFileName(const QString &value);
    void splitFileName();
    QString messageText(const QString &pattern, const QVariantList &args = {}) const
    {
        return formatMessage(pattern, args);
    }
    [[noreturn]] void raiseCorrupt() const;
    // A text about damaged data followed by the name of the archive file.
    QString withArchiveName(const QString &text) const;
    // Raises the failure of the last write to the current file, with the
    // system's reason and error number.
    [[noreturn]] void raiseWriteFailure() const;
    void seekTo(qint64 pos);
    void readExact(void *data, qint64 n);
    void writeAll(const QByteArray &data);
    void writeAll(const void *data, qint64 n);
    qint64 position() const;
    bool atEndOfData() const;
    bool isDestroying() const { return m_destroying; }

    // ---------------------------------------------------------- state
    std::unique_ptr<TMessages> m_messages;
    ArchiveDialogs *m_dialogs = nullptr;
    std::unique_ptr<QFile> m_stream;
    bool m_isOpen = false;
    bool m_opening = false;
    bool m_closing = false;
    bool m_destroying = false;
    TArchiveHeader m_header;
    TFileEntry m_currentEntry;
    QString m_fileName;
    QString m_currentFile;       // the segment file worked on
    SplitName m_split;
    QString m_segmentOneName;    // segment 1: the archive's own name as given
    QString m_workingName;       // segment 1 written here for m_workingFor
    QString m_workingFor;
    // The name a message gives a file: FileName for the working file.
    QString shownName(const QString &file) const;
    int m_nameSegment = 1;       // segment whose name was built last
    int m_startOffset = 0;
    int m_stubSize = 0;
    QString m_key;
    QString m_keyBytesFor;
    QByteArray m_keyBytes;
    bool m_readOnly = false;
    TOperation m_operation = TOperation::opNone;
    int m_operationLevel = 0;
    double m_bytesToDo = 0;
    double m_bytesDone = 0;
    int m_filesDone = 0;
    qint64 m_elapsedMs = 0;
    QElapsedTimer m_resumeTimer;
    bool m_timing = false;
    double m_speed = 0;
    bool m_yesToAllContinue = false;
    bool m_changed = false;
    QString m_savedFileName;
    TOptions m_savedOptions;
    int m_savedMaxSegmentSize = 0;
    bool m_optionsSaved = false;
    QString m_solidTempName;
    // Temporary files of MakeTempFileName -> the lock held on each.
    std::map<QString, std::unique_ptr<text::LockFile>> m_tempLocks;
    double m_solidDateMark = 0;
    bool m_solidPrepared = false;
    bool m_unpackingSolid = false;   // the inner archive is being extracted
    bool m_enumeratingAfterOpen = false;
    bool m_writingData = false;
    bool m_readingData = false;
    bool m_skippingData = false;
    bool m_startingSegment = false;
    int m_maxSegmentSize = 0;        // property of the writer, saved here for AfterClose
    double m_lastKnownTotal = 0;
    // Two block buffers of GetMaxBlockSize bytes (raw side and stored side),
    // allocated for an operation and left uninitialised.
    struct BlockBuffer
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        char *data() { return bytes.get(); }
    };
    // One block in flight: its raw and stored sides and what became of it.
    struct BlockSlot
    {
        BlockBuffer raw;
        BlockBuffer stored;
        int rawSize = 0;
        int storedSize = 0;
        int dataSize = 0;
        bool compressed = false;
        std::uint32_t check = 0;
        int status = 0;
        qint64 sourcePos = 0;
    };
    std::vector<BlockSlot> m_slots;
    // Slots for a batch of blocks (at least one), each of GetMaxBlockSize bytes.
    void ensureSlots(int count);
    // Blocks handled together: several when the block operations may run on
    // worker threads, one otherwise.
    int blockBatchSize() const;
    // True when the block operations may run on several threads at once
    // (no block event assigned, no state shared between blocks).
    virtual bool blockOperationsThreadSafe() const { return false; }
    std::vector<std::unique_ptr<TFileObject>> m_fileList;

private:
    int m_blockSize = kDefaultBlockSize;
    void allocateBuffers();
    void freeBuffers();
};

} // namespace archive
