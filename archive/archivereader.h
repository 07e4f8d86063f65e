#pragma once

// An archive opened for reading only.

#include "archive/extractor.h"

namespace archive {

// Reads and extracts archives with the block operations of TArchiver (zlib,
// Blowfish), but never writes: the archive file is opened
// read-only, and closing a solid archive only removes the temporary inner
// archive.  For callers whose archive must stay byte for byte as it was,
// such as the restore of a backup.
class TArchiveReader : public TCustomExtractor
{
public:
    explicit TArchiveReader(QObject *owner = nullptr);
    ~TArchiveReader() override;

protected:
    int GetMaxBlockSize() const override;
    bool UncompressBlock(char *dest, int &destSize, int srcSize, const char *src) override;
    void DecryptBlock(char *dest, const char *src, int srcSize, int &destSize) override;
    bool blockOperationsThreadSafe() const override;
};

} // namespace archive
