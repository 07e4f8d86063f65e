// An archive opened for reading only, with the block operations of the
// archive class the system uses.

#include "archive/archivereader.h"

#include "archive/archiver.h"

namespace archive {

TArchiveReader::TArchiveReader(QObject *owner) : TCustomExtractor(owner) {}

TArchiveReader::~TArchiveReader()
{
    m_destroying = true;
    try {
        Close();
    } catch (...) {
    }
}

int TArchiveReader::GetMaxBlockSize() const
{
    // As large as TArchiver accepts: a block that did not shrink is stored
    // with a little room for the compressor's overhead.
    const int bs = m_header.BlockSize > 0 ? m_header.BlockSize : BlockSize();
    return bs + bs / 100;
}

bool TArchiveReader::UncompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    if (OnUncompressBlock)
        return OnUncompressBlock(*this, dest, destSize, src, srcSize);
    return TArchiver::uncompressBlock(dest, destSize, srcSize, src);
}

void TArchiveReader::DecryptBlock(char *dest, const char *src, int srcSize, int &destSize)
{
    if (OnDecryptBlock) {
        OnDecryptBlock(*this, dest, src, destSize, srcSize);
        return;
    }
    TArchiver::decryptBlock(cipherKey(), dest, src, srcSize, destSize);
}

bool TArchiveReader::blockOperationsThreadSafe() const { return !OnUncompressBlock && !OnDecryptBlock; }

} // namespace archive
