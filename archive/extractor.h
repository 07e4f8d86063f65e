#pragma once

// The archive reader: walks and extracts the entries of every segment under a
// restore rule.

#include "archive/archiverroot.h"
#include "archive/sfxgenerator.h"

#include <QStringList>

namespace archive {

// Damage that no answer can pass over: an entry whose records and data
// disagree (its size, where its parts begin and end) or whose path is too
// long for the system.  The message names the entry and the archive.
class EArchiverDamaged : public EArchiverBadCRC
{
public:
    using EArchiverBadCRC::EArchiverBadCRC;
};

// Reads archives: walks the entries of every segment, extracts files under
// a restore rule, rebuilds stored folders under ExtractPath (never outside
// it), follows an archive across segment files and unpacks solid archives.
class TCustomExtractor : public TArchiverRoot
{
public:
    explicit TCustomExtractor(QObject *owner = nullptr);
    ~TCustomExtractor() override;

    QString ExtractPath;
    TRestoreAction RestoreAction = TRestoreAction::raAsk;
    TCustomSFXGenerator *SFXGenerator = nullptr;
    TExtrMessages &Messages() { return static_cast<TExtrMessages &>(*m_messages); }

    std::function<void(TCustomExtractor &, const TFileEntry &)> OnEnumeration;
    std::function<void(TCustomExtractor &, const TFileEntry &, QString &, bool &)> OnExtractFile;
    std::function<void(TCustomExtractor &, const TFileEntry &, const QString &)> OnFileExtracted;
    std::function<bool(TCustomExtractor &, char *, int &, const char *, int)> OnUncompressBlock;
    std::function<void(TCustomExtractor &, char *, const char *, int &, int)> OnDecryptBlock;
    std::function<void(TCustomExtractor &, int, QString &)> OnInsertDisk;
    std::function<void(TCustomExtractor &, QString &)> OnInsertLastDisk;
    std::function<void(TCustomExtractor &, int, QString &)> OnLocateSegment;
    std::function<void(TCustomExtractor &, QString &)> OnLocateLastSegment;
    std::function<void(TCustomExtractor &)> OnSegmentChanged;

    void ExtractFiles();
    void EnumerateFiles();
    void ExtractFileAt(int segment, qint32 offset, const QString &destFile, double total);
    // The destination folder of an entry (with a trailing separator when
    // stored folders are rebuilt); raises EArchiver for an unsafe name.
    QString GetDestinationPath(const TFileEntry &entry);
    // Raises EArchiverDamaged when the entry's destination path (or one of
    // its names) is too long for the system; EArchiver for an unsafe name.
    void CheckEntryFits(const TFileEntry &entry);

protected:
    TMessages *CreateMessages() override { return new TExtrMessages; }
    void StartOperation() override;
    void AfterOpen() override;
    void BeforeClose() override;
    void OpenArchive() override;
    QIODevice::OpenMode GetOpenMode() const override { return QIODevice::ReadOnly; }
    bool NextSegmentAtEnd() override;
    void ReadStartOffset(const QString &fileName) override;
    void PrepareSolidArchive() override;
    void FinishSolidArchive() override;

    virtual bool UncompressBlock(char *dest, int &destSize, int srcSize, const char *src);
    virtual void DecryptBlock(char *dest, const char *src, int srcSize, int &destSize);

    void ExtractEntry(const QString &destFile);
    void ReadFileData(class BlockSink &sink);
    // The steps of ReadFileData over the block slots.
    struct BlockRead;
    int gatherBlocks(const BlockRead &read, int first, qint64 &sum, bool &endOfSegment);
    void startDecoding(BlockRead &read, int first, int count);
    void decodeBlocks(const BlockRead &read, int first, int count);
    void writeOutBlocks(const BlockRead &read, class BlockSink &sink, int first, int count);
    void SkipFileData(qint32 offset);
    [[noreturn]] void raiseDamaged() const;
    void FirstSegment();
    void OpenSegment(int n);
    void FindLastSegment();
    QString AskForSegmentFile(int n);
    QString AskForLastFile();
    bool AskOverwrite(const QString &destFile);
    void CheckNextSegmentEntry(const TFileEntry &before);
    void ClearSolidOptions();
    bool segmentMatches(const QString &fileName, int n, bool requireLast = false);
    // Extraction with errors sent through HandleError.
    void handleExtractError(const Exception &e, double bytesDoneBefore);
    const TExtrMessages &extrMessages() const { return static_cast<const TExtrMessages &>(*m_messages); }

    bool m_yesToAllOverwrite = false;
    bool m_solidTempFilled = false;
    int m_maxWrittenRaw = 0;
};

// Splits a stored name into safe relative components: separators "\" and
// "/", a drive part or leading separators dropped, "." dropped; empty, ".."
// and NUL components make the name unsafe (false).
bool safeNameComponents(const QString &storedName, QStringList &components);

} // namespace archive
