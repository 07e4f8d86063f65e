// The final archive class: zlib block compression with per-thread deflate and
// inflate states, Blowfish block encryption and the archive dialogs.

#include "archive/archiver.h"

#include <zlib.h>

#include <cstring>

namespace archive {

// CreateCipher is a virtual call made in TArchiver's own constructor, so TArchiver's version runs
// and m_cipher exists before anything else uses the object.
TArchiver::TArchiver(QObject *owner) : TCustomArchiver(owner) { CreateCipher(); }

TArchiver::~TArchiver()
{
    // m_destroying is set before Close so the close path raises no user events while the object is
    // being torn down; any exception from Close is swallowed here.
    m_destroying = true;
    try {
        Close();
    } catch (...) {
    }
}

void TArchiver::CreateCipher()
{
    m_cipher = std::make_unique<TBlowFish>();
    m_cipher->InputType = TSourceType::SourceByteArray;
    m_cipher->CipherMode = TCipherMode::ECBMode;
}

int TArchiver::GetMaxBlockSize() const
{
    // The block size in the header wins, so an opened archive keeps the size it was written with;
    // e.g. 65536 gives 65536 + 655 = 66191 bytes.
    const int bs = m_header.BlockSize > 0 ? m_header.BlockSize : BlockSize();
    return bs + bs / 100;
}

int TArchiver::zlibLevel(TCompressionLevel level)
{
    // Any value outside the listed cases also falls back to zlib's default level.
    switch (level) {
    case TCompressionLevel::clMaximum: return 9;
    case TCompressionLevel::clNormal: return Z_DEFAULT_COMPRESSION;
    case TCompressionLevel::clFast: return 5;
    case TCompressionLevel::clSuperFast: return 1;
    case TCompressionLevel::clNone: return 0;
    }
    return Z_DEFAULT_COMPRESSION;
}

int TArchiver::GetCompressionLevel() const { return zlibLevel(CompressionLevel); }

namespace {

// One deflate and one inflate state per thread, reset between blocks: the
// same stream as a fresh compress2/uncompress call, without allocating the
// state for every block.
struct Deflater
{
    z_stream z{};
    int level = 0;
    bool ready = false;
    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
    // At the same level, deflateReset keeps the allocated state and only restarts the stream.
    // Another level ends the old state and initialises a new one, because the level is fixed at
    // deflateInit. Zeroing z first leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocators.
    bool prepare(int wanted)
    {
        if (ready && level == wanted)
            return deflateReset(&z) == Z_OK;
        if (ready)
            deflateEnd(&z);
        z = z_stream{};
        ready = deflateInit(&z, wanted) == Z_OK;
        level = wanted;
        return ready;
    }
};

struct Inflater
{
    z_stream z{};
    bool ready = false;
    ~Inflater()
    {
        if (ready)
            inflateEnd(&z);
    }
    bool prepare()
    {
        if (ready)
            return inflateReset(&z) == Z_OK;
        z = z_stream{};
        ready = inflateInit(&z) == Z_OK;
        return ready;
    }
};

} // namespace

bool TArchiver::compressBlock(char *dest, int &destSize, int srcSize, const char *src, int level)
{
    // thread_local gives each thread its own stream, so blocks can be compressed in parallel;
    // total_out restarts at zero after each reset, so it equals this block's compressed size.
    thread_local Deflater d;
    if (!d.prepare(level))
        return false;
    d.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
    d.z.avail_in = uInt(srcSize);
    d.z.next_out = reinterpret_cast<Bytef *>(dest);
    d.z.avail_out = uInt(destSize);
    const int rc = deflate(&d.z, Z_FINISH);
    if (rc == Z_STREAM_END) {
        destSize = int(d.z.total_out);
        return true;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
        // Would not fit: not shorter than the raw bytes, so it is stored raw.
        destSize = srcSize;
        return true;
    }
    return false;
}

bool TArchiver::uncompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    thread_local Inflater i;
    if (!i.prepare())
        return false;
    i.z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
    i.z.avail_in = uInt(srcSize);
    i.z.next_out = reinterpret_cast<Bytef *>(dest);
    i.z.avail_out = uInt(destSize);
    // The whole stream must fit in dest in a single call: a truncated or damaged block, or output
    // larger than destSize, ends with another code and fails.
    if (inflate(&i.z, Z_FINISH) != Z_STREAM_END)
        return false;
    destSize = int(i.z.total_out);
    return true;
}

void TArchiver::encryptBlock(const QByteArray &key, char *dest, const char *src, int srcSize, int &destSize)
{
    // The key schedule runs for every block: no keyed state is kept.
    TBlowFish cipher;
    cipher.setKey(key);
    cipher.setupKeyNow();
    // Precondition: dest must hold srcSize rounded up to a multiple of 8, plus one byte. Example:
    // 13 bytes get pad 3, are enciphered as 16 bytes, and the pad count is stored as byte 17, so
    // destSize is 17.
    const int pad = (8 - srcSize % 8) % 8;
    if (dest != src)
        std::memmove(dest, src, size_t(srcSize));
    std::memset(dest + srcSize, 0, size_t(pad));
    destSize = srcSize + pad;
    for (int i = 0; i < destSize; i += 8)
        cipher.encipher(reinterpret_cast<std::uint8_t *>(dest + i));
    dest[destSize] = char(pad);
    ++destSize;
}

void TArchiver::decryptBlock(const QByteArray &key, char *dest, const char *src, int srcSize, int &destSize)
{
    if (srcSize < 1) {
        destSize = 0;
        return;
    }
    TBlowFish cipher;
    cipher.setKey(key);
    cipher.setupKeyNow();
    // This undoes encryptBlock: the last byte is the pad count, and the body is the length less
    // that byte, rounded down to 8. Example: srcSize 17 with pad 3 gives body 16 and destSize 13.
    const int pad = std::uint8_t(src[srcSize - 1]);
    const int body = (srcSize - 1) & ~7;
    if (dest != src)
        std::memmove(dest, src, size_t(body));
    for (int i = 0; i < body; i += 8)
        cipher.decipher(reinterpret_cast<std::uint8_t *>(dest + i));
    destSize = srcSize - pad - 1;
}

bool TArchiver::CompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    // The event receives the TCompressionLevel value itself, not the zlib level.
    if (OnCompressBlock)
        return OnCompressBlock(*this, dest, destSize, src, srcSize, CompressionLevel);
    return compressBlock(dest, destSize, srcSize, src, GetCompressionLevel());
}

bool TArchiver::UncompressBlock(char *dest, int &destSize, int srcSize, const char *src)
{
    if (OnUncompressBlock)
        return OnUncompressBlock(*this, dest, destSize, src, srcSize);
    return uncompressBlock(dest, destSize, srcSize, src);
}

void TArchiver::CryptBlock(char *dest, const char *src, int srcSize, int &destSize)
{
    if (OnCryptBlock) {
        OnCryptBlock(*this, dest, src, destSize, srcSize);
        return;
    }
    encryptBlock(cipherKey(), dest, src, srcSize, destSize);
}

void TArchiver::DecryptBlock(char *dest, const char *src, int srcSize, int &destSize)
{
    if (OnDecryptBlock) {
        OnDecryptBlock(*this, dest, src, destSize, srcSize);
        return;
    }
    decryptBlock(cipherKey(), dest, src, srcSize, destSize);
}

bool TArchiver::blockOperationsThreadSafe() const
{
    // zlib calls and a cipher keyed per block share nothing; user events might.
    return !OnCompressBlock && !OnUncompressBlock && !OnCryptBlock && !OnDecryptBlock;
}

bool TArchiver::SelectDirectory(QString &folder)
{
    // Timing is paused while the dialog is shown, so time spent waiting on the user counts neither
    // in the elapsed time nor in the speed estimate.
    PauseTiming();
    const bool ok = dialogs().selectDirectory(m_messages->SelectADirectory, folder);
    ResumeTiming();
    return ok;
}

bool TArchiver::AskFileName(const QString &prompt, QString &fileName)
{
    PauseTiming();
    const bool ok = dialogs().askFileName(prompt, fileName);
    ResumeTiming();
    return ok;
}

} // namespace archive
