#pragma once

// The block ciphers of the archive: the cipher base class and Blowfish.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace archive {

enum class TSourceType { SourceFile, SourceByteArray, SourceString };
enum class TCipherMode { ECBMode, CBCMode, CFBMode };

// Base of the block ciphers: works on files, byte arrays or strings, in ECB,
// CBC or CFB (full-block feedback) mode.
class TCrypto
{
public:
    explicit TCrypto(int blockSize);
    virtual ~TCrypto();
    TCrypto(const TCrypto &) = delete;
    TCrypto &operator=(const TCrypto &) = delete;

    // Key bytes as the cipher uses them (write-only in the original design;
    // code page 936 bytes when set from text).
    void setKey(const QByteArray &key);
    TSourceType InputType = TSourceType::SourceByteArray;
    QString InputFilePath;
    QString OutputFilePath;
    QByteArray InputString;
    std::uint16_t InputLength = 0;
    TCipherMode CipherMode = TCipherMode::ECBMode;
    QByteArray IVector;

    // Byte-array mode: where the input is read and the output written (may be
    // the same address; the output receives InputLength bytes after padding).
    void setInput(const void *data) { m_input = static_cast<const std::uint8_t *>(data); }
    void setOutput(void *data) { m_output = static_cast<std::uint8_t *>(data); }

    void Encrypt(bool keyReady);
    void Decrypt(bool keyReady);

    int blockSize() const { return m_blockSize; }
    static constexpr int kBufferSize = 4096;

protected:
    virtual void EncipherBlock() = 0;
    virtual void DecipherBlock() = 0;
    virtual void SetupKey() = 0;
    virtual void EncryptBuffer();
    virtual void DecryptBuffer();

    // The key as set; SetupKey reads it.
    const QByteArray &key() const { return m_key; }
    // The work block that EncipherBlock/DecipherBlock transform in place.
    std::uint8_t *workBlock() { return m_work.data(); }

    void MakeIVector();

private:
    void prepare(bool keyReady);
    void run(bool encrypt);
    void padToBlock();
    // Electronic codebook: every block of the padded buffer on its own.
    void ecbBuffer(bool encipher);

    int m_blockSize;
    QByteArray m_key;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint8_t> m_work;
    std::vector<std::uint8_t> m_register;
    const std::uint8_t *m_input = nullptr;
    std::uint8_t *m_output = nullptr;
};

// Blowfish as published by its author: standard pi tables, 16 rounds,
// big-endian halves.  Keys shorter than 8 or longer than 65 bytes are
// replaced by the empty key (the cipher then runs on the initial tables).
class TBlowFish : public TCrypto
{
public:
    TBlowFish();
    ~TBlowFish() override;

    static constexpr int kMinKeyLength = 8;
    static constexpr int kMaxKeyLength = 65;

    // Single-block helpers over 8 bytes in place (after SetupKey ran once).
    void encipher(std::uint8_t *block8);
    void decipher(std::uint8_t *block8);
    void setupKeyNow() { SetupKey(); }

protected:
    void EncipherBlock() override;
    void DecipherBlock() override;
    void SetupKey() override;

private:
    std::uint32_t F(std::uint32_t x) const;
    void encipherWords(std::uint32_t &l, std::uint32_t &r) const;
    void decipherWords(std::uint32_t &l, std::uint32_t &r) const;

    std::uint32_t *m_p;      // 18 words
    std::uint32_t (*m_s)[256]; // 4 boxes
};

} // namespace archive
