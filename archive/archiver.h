#pragma once

// The archive class the system uses: zlib block compression, Blowfish block
// encryption and the archive dialogs.

#include "archive/crypto.h"
#include "archive/customarchiver.h"

namespace archive {

// The archive component as the system uses it: zlib block compression,
// Blowfish block encryption and the dialogs of ArchiveDialogs.
class TArchiver : public TCustomArchiver
{
public:
    explicit TArchiver(QObject *owner = nullptr);
    ~TArchiver() override;

    // zlib level of a compression level (clNormal = zlib's default, -1).
    static int zlibLevel(TCompressionLevel level);

    // Block operations of the format, usable on their own (thread-safe).
    // Compress: false on a zlib failure other than a full buffer; a block
    // that does not fit reports destSize = srcSize (stored raw).
    static bool compressBlock(char *dest, int &destSize, int srcSize, const char *src, int level);
    static bool uncompressBlock(char *dest, int &destSize, int srcSize, const char *src);
    // Enciphers srcSize bytes with the key, pads to 8 and appends the pad byte.
    static void encryptBlock(const QByteArray &key, char *dest, const char *src, int srcSize, int &destSize);
    // Deciphers a stored block; destSize becomes the data length.
    static void decryptBlock(const QByteArray &key, char *dest, const char *src, int srcSize, int &destSize);

protected:
    void CreateCipher() override;
    int GetMaxBlockSize() const override;
    bool CompressBlock(char *dest, int &destSize, int srcSize, const char *src) override;
    bool UncompressBlock(char *dest, int &destSize, int srcSize, const char *src) override;
    void CryptBlock(char *dest, const char *src, int srcSize, int &destSize) override;
    void DecryptBlock(char *dest, const char *src, int srcSize, int &destSize) override;
    int GetCompressionLevel() const override;
    bool SelectDirectory(QString &folder) override;
    bool AskFileName(const QString &prompt, QString &fileName) override;
    bool blockOperationsThreadSafe() const override;

private:
    std::unique_ptr<TBlowFish> m_cipher;
};

} // namespace archive
