#pragma once

// The archive writer: creates archives, adds files and folders, spans segments
// and writes solid archives.

#include "archive/extractor.h"

namespace archive {

// Writes archives: creates them, adds files and folders, compresses,
// checksums and encrypts blocks, spans segments under a size limit and
// writes the outer archive of a solid archive when it is closed.
class TCustomArchiver : public TCustomExtractor
{
public:
    explicit TCustomArchiver(QObject *owner = nullptr);
    ~TCustomArchiver() override;

    TCompressionLevel CompressionLevel = TCompressionLevel::clNormal;
    int MaxSegmentSize() const { return m_maxSegmentSize; }
    // 0 = no limit; a value above 0 and below 3 x BlockSize raises
    // EArchiver MaxSegmentSizeTooSmall and is not taken.
    void setMaxSegmentSize(int value);
    int MinFreeSpace = 1048576;
    TPathStorage PathStorage = TPathStorage::psRelative;
    TArchMessages &Messages() { return static_cast<TArchMessages &>(*m_messages); }

    std::function<void(TCustomArchiver &, TFileEntry &, bool &)> OnAddFile;
    std::function<void(TCustomArchiver &, const TFileEntry &)> OnFileAdded;
    std::function<bool(TCustomArchiver &, char *, int &, const char *, int, TCompressionLevel)> OnCompressBlock;
    std::function<void(TCustomArchiver &, char *, const char *, int &, int)> OnCryptBlock;
    std::function<void(TCustomArchiver &, int, QString &)> OnNeedNewDisk;
    std::function<void(TCustomArchiver &, int, QString &)> OnNeedNewFolder;
    std::function<void(TCustomArchiver &, const QString &)> OnClearDisk;
    std::function<void(TCustomArchiver &, QIODevice &)> OnWriteSFXCode;
    // Published for completeness; no operation fires it.
    std::function<void(TCustomArchiver &, const TFileEntry &, bool &)> OnDeleteFile;

    bool AddFile(const QString &fileName);
    bool AddDirectory(const QString &path);
    void SetComment(const QString &text);
    // The stored name of a file under the current PathStorage; raises
    // EArchiver NameNotEncodable for a name without a code page 936 form.
    QString GetStoredName(const QString &fileName);

protected:
    TMessages *CreateMessages() override { return new TArchMessages; }
    void BeforeClose() override;
    void AfterHeaderUpdate() override;
    void CreateArchive() override;
    QIODevice::OpenMode GetOpenMode() const override { return QIODevice::ReadWrite; }
    bool CheckFreeSpace(qint64 bytes) override;
    void FinishSolidArchive() override;

    virtual bool CompressBlock(char *dest, int &destSize, int srcSize, const char *src);
    virtual void CryptBlock(char *dest, const char *src, int srcSize, int &destSize);
    virtual int GetCompressionLevel() const { return int(CompressionLevel); }
    virtual void WriteSFXCode(QIODevice &stream);

    void WriteEntryAndData(QIODevice &source);
    void WriteFileData(QIODevice &source);
    bool AddFolderRecursive(const QString &relative);
    qint64 GetFreeRoom() const;
    bool EnoughSpace() const;
    void NewSegment();
    void StartSegmentFile();
    void AskForNewFolder();
    void UpdateHeaderAtClose();
    void RebuildSolidArchive();
    const TArchMessages &archMessages() const { return static_cast<const TArchMessages &>(*m_messages); }

    QString m_addBase;          // folder of the AddDirectory call in progress
    bool m_outerSolidPass = false;
};

} // namespace archive
