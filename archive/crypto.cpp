// Blowfish in ECB, CBC and CFB modes over files, byte arrays and strings, as
// the archive encrypts its blocks.

#include "archive/crypto.h"
#include "archive/blowfish_tables.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace archive {

// The 16 spare bytes past kBufferSize give padToBlock room to zero-fill beyond a full-size input.
// m_work holds exactly one block.
TCrypto::TCrypto(int blockSize)
    : m_blockSize(blockSize), m_buffer(kBufferSize + 16), m_work(blockSize)
{
}

TCrypto::~TCrypto()
{
    // Wipe the key and the feedback register before they are released.
    std::fill(m_key.begin(), m_key.end(), '\0');
    std::fill(m_register.begin(), m_register.end(), 0);
    // The data buffer is wiped as well, since it may still hold plaintext from the last run.
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
}

void TCrypto::setKey(const QByteArray &key)
{
    // The old key bytes are zeroed before being replaced. detach() gives m_key its own copy of the
    // new bytes.
    std::fill(m_key.begin(), m_key.end(), '\0');
    m_key = key;
    m_key.detach();
}

void TCrypto::MakeIVector()
{
    QRandomGenerator gen{quint32(QDateTime::currentMSecsSinceEpoch())};
    IVector.resize(m_blockSize);
    // Each byte is a printable character from 33 to 125, because bounded(93) yields 0..92.
    for (int i = 0; i < m_blockSize; ++i)
        IVector[i] = char(33 + gen.bounded(93));
}

void TCrypto::prepare(bool keyReady)
{
    // With keyReady, the key schedule and the feedback register stay as the previous call left
    // them. A chained call therefore continues CBC or CFB from the last block.
    if (keyReady)
        return;
    SetupKey();
    // ECB uses no register. The other modes load it from IVector, truncated or zero-extended to
    // one block. Example: a 5-byte IVector with 8-byte blocks leaves register bytes 5..7 at zero.
    if (CipherMode != TCipherMode::ECBMode) {
        if (IVector.isEmpty())
            MakeIVector();
        m_register.assign(m_blockSize, 0);
        std::memcpy(m_register.data(), IVector.constData(),
                    std::min<qsizetype>(IVector.size(), m_blockSize));
    }
}

void TCrypto::padToBlock()
{
    // Example: 13 bytes with 8-byte blocks give rem 5 and pad 3, so InputLength becomes 16. ECB
    // and CBC output is therefore longer than the input.
    const int rem = InputLength % m_blockSize;
    if (rem) {
        const int pad = m_blockSize - rem;
        std::memset(m_buffer.data() + InputLength, 0, pad);
        InputLength = std::uint16_t(InputLength + pad);
    }
}

void TCrypto::ecbBuffer(bool encipher)
{
    padToBlock();
    std::uint8_t *buf = m_buffer.data();
    for (int i = 0; i < InputLength; i += m_blockSize) {
        std::memcpy(workBlock(), buf + i, m_blockSize);
        if (encipher)
            EncipherBlock();
        else
            DecipherBlock();
        std::memcpy(buf + i, workBlock(), m_blockSize);
    }
}

void TCrypto::EncryptBuffer()
{
    std::uint8_t *buf = m_buffer.data();
    // A register that prepare never filled, as in ECB or keyReady on first use, starts as all zero
    // bytes.
    if (m_register.empty())
        m_register.assign(m_blockSize, 0);
    switch (CipherMode) {
    case TCipherMode::ECBMode:
        ecbBuffer(true);
        break;
    case TCipherMode::CBCMode:
        padToBlock();
        // Each plaintext block is XORed with the previous ciphertext, which is held in the
        // register, before enciphering. Its ciphertext then becomes the next register.
        for (int i = 0; i < InputLength; i += m_blockSize) {
            for (int k = 0; k < m_blockSize; ++k)
                workBlock()[k] = buf[i + k] ^ m_register[k];
            EncipherBlock();
            std::memcpy(buf + i, workBlock(), m_blockSize);
            std::memcpy(m_register.data(), workBlock(), m_blockSize);
        }
        break;
    case TCipherMode::CFBMode:
        // The enciphered register is the keystream. CFB input is not padded, so a short final
        // block XORs only its n bytes.
        for (int i = 0; i < InputLength; i += m_blockSize) {
            const int n = std::min(m_blockSize, InputLength - i);
            std::memcpy(workBlock(), m_register.data(), m_blockSize);
            EncipherBlock();
            for (int k = 0; k < n; ++k)
                buf[i + k] ^= workBlock()[k];
            // Only a full block feeds back. After a short tail the register keeps the earlier
            // ciphertext, which matters only for a later call made with keyReady.
            if (n == m_blockSize)
                std::memcpy(m_register.data(), buf + i, m_blockSize);
        }
        break;
    }
    // The output receives InputLength bytes, which for ECB and CBC include the padding.
    if (m_output)
        std::memcpy(m_output, buf, InputLength);
}

void TCrypto::DecryptBuffer()
{
    std::uint8_t *buf = m_buffer.data();
    if (m_register.empty())
        m_register.assign(m_blockSize, 0);
    switch (CipherMode) {
    case TCipherMode::ECBMode:
        ecbBuffer(false);
        break;
    case TCipherMode::CBCMode: {
        padToBlock();
        // The ciphertext is saved before the block is decrypted in place, because it becomes the
        // next block's register.
        std::vector<std::uint8_t> cipher(m_blockSize);
        for (int i = 0; i < InputLength; i += m_blockSize) {
            std::memcpy(cipher.data(), buf + i, m_blockSize);
            std::memcpy(workBlock(), buf + i, m_blockSize);
            DecipherBlock();
            for (int k = 0; k < m_blockSize; ++k)
                buf[i + k] = workBlock()[k] ^ m_register[k];
            m_register = cipher;
        }
        break;
    }
    case TCipherMode::CFBMode: {
        std::vector<std::uint8_t> cipher(m_blockSize);
        for (int i = 0; i < InputLength; i += m_blockSize) {
            const int n = std::min(m_blockSize, InputLength - i);
            std::memcpy(cipher.data(), buf + i, n);
            std::memcpy(workBlock(), m_register.data(), m_blockSize);
            // CFB decryption also calls EncipherBlock, since the keystream comes from enciphering
            // the register in both directions.
            EncipherBlock();
            for (int k = 0; k < n; ++k)
                buf[i + k] ^= workBlock()[k];
            // The register takes the ciphertext saved before the XOR. This mirrors encryption,
            // where the register takes the output.
            if (n == m_blockSize)
                m_register = cipher;
        }
        break;
    }
    }
    if (m_output)
        std::memcpy(m_output, buf, InputLength);
}

void TCrypto::run(bool encrypt)
{
    switch (InputType) {
    case TSourceType::SourceByteArray:
        // Byte-array input is capped at kBufferSize. With a null input, whatever the buffer
        // already holds is processed.
        InputLength = std::min<std::uint16_t>(InputLength, kBufferSize);
        if (m_input)
            std::memcpy(m_buffer.data(), m_input, InputLength);
        encrypt ? EncryptBuffer() : DecryptBuffer();
        break;
    case TSourceType::SourceString:
        // Decrypting a string source does nothing.
        if (!encrypt)
            return;
        InputLength = std::uint16_t(std::min<qsizetype>(InputString.size(), kBufferSize));
        std::memcpy(m_buffer.data(), InputString.constData(), InputLength);
        EncryptBuffer();
        break;
    case TSourceType::SourceFile: {
        QFile in(InputFilePath);
        QFile out(OutputFilePath);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        // The caller's output pointer is suspended so that EncryptBuffer and DecryptBuffer do not
        // also copy each file chunk there. It is restored after the loop.
        std::uint8_t *savedOutput = m_output;
        m_output = nullptr;
        for (;;) {
            const qint64 n = in.read(reinterpret_cast<char *>(m_buffer.data()), kBufferSize);
            if (n <= 0)
                break;
            // Each chunk of up to 4,096 bytes is padded on its own. The register is a member, so
            // CBC and CFB chain across chunks of the same file.
            InputLength = std::uint16_t(n);
            encrypt ? EncryptBuffer() : DecryptBuffer();
            out.write(reinterpret_cast<const char *>(m_buffer.data()), InputLength);
            // A short read marks the end of the file, so no further read is attempted.
            if (n < kBufferSize)
                break;
        }
        m_output = savedOutput;
        break;
    }
    }
}

void TCrypto::Encrypt(bool keyReady)
{
    prepare(keyReady);
    run(true);
}

void TCrypto::Decrypt(bool keyReady)
{
    prepare(keyReady);
    run(false);
}

// ---------------------------------------------------------------- Blowfish

TBlowFish::TBlowFish()
    : TCrypto(8), m_p(new std::uint32_t[18]), m_s(new std::uint32_t[4][256])
{
    // The initial tables are loaded at construction. SetupKey reloads them before mixing in a key.
    std::memcpy(m_p, blowfish_tables::P, sizeof blowfish_tables::P);
    std::memcpy(m_s, blowfish_tables::S, sizeof blowfish_tables::S);
}

TBlowFish::~TBlowFish()
{
    // The tables derived from the key are zeroed before the memory is freed.
    std::memset(m_p, 0, 18 * sizeof(std::uint32_t));
    std::memset(m_s, 0, 4 * 256 * sizeof(std::uint32_t));
    delete[] m_p;
    delete[] m_s;
}

std::uint32_t TBlowFish::F(std::uint32_t x) const
{
    // x is split into four bytes, and the most significant byte indexes box 0. The boxes are
    // combined as ((S0 + S1) ^ S2) + S3, with 32-bit wrapping addition.
    return ((m_s[0][x >> 24] + m_s[1][(x >> 16) & 0xFF]) ^ m_s[2][(x >> 8) & 0xFF])
           + m_s[3][x & 0xFF];
}

void TBlowFish::encipherWords(std::uint32_t &l, std::uint32_t &r) const
{
    std::uint32_t L = l, R = r;
    // Each pass runs two Feistel rounds with P[i] and P[i+1], so eight passes give sixteen rounds.
    // P[16] and P[17] then whiten the halves, which are output exchanged.
    for (int i = 0; i < 16; i += 2) {
        L ^= m_p[i];
        R ^= F(L);
        R ^= m_p[i + 1];
        L ^= F(R);
    }
    L ^= m_p[16];
    R ^= m_p[17];
    l = R;
    r = L;
}

void TBlowFish::decipherWords(std::uint32_t &l, std::uint32_t &r) const
{
    std::uint32_t L = l, R = r;
    // The same structure as encipherWords with the P words taken from 17 down to 2, then 1 and 0.
    // This reversed order inverts encipherWords.
    for (int i = 17; i > 1; i -= 2) {
        L ^= m_p[i];
        R ^= F(L);
        R ^= m_p[i - 1];
        L ^= F(R);
    }
    L ^= m_p[1];
    R ^= m_p[0];
    l = R;
    r = L;
}

static inline std::uint32_t loadBE(const std::uint8_t *p)
{
    // Big-endian: bytes 01 02 03 04 load as 0x01020304.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

static inline void storeBE(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void TBlowFish::encipher(std::uint8_t *b)
{
    std::uint32_t l = loadBE(b), r = loadBE(b + 4);
    encipherWords(l, r);
    storeBE(b, l);
    storeBE(b + 4, r);
}

void TBlowFish::decipher(std::uint8_t *b)
{
    std::uint32_t l = loadBE(b), r = loadBE(b + 4);
    decipherWords(l, r);
    storeBE(b, l);
    storeBE(b + 4, r);
}

void TBlowFish::EncipherBlock() { encipher(workBlock()); }
void TBlowFish::DecipherBlock() { decipher(workBlock()); }

void TBlowFish::SetupKey()
{
    QByteArray k = key();
    // A key of the wrong length is wiped and dropped, so the tables stay at their initial values
    // after the reload below.
    if (k.size() < kMinKeyLength || k.size() > kMaxKeyLength) {
        std::fill(k.begin(), k.end(), '\0');
        k.clear();
    }
    std::memcpy(m_p, blowfish_tables::P, sizeof blowfish_tables::P);
    std::memcpy(m_s, blowfish_tables::S, sizeof blowfish_tables::S);
    if (k.isEmpty())
        return;
    const auto *kb = reinterpret_cast<const std::uint8_t *>(k.constData());
    int j = 0;
    // Key bytes are cycled: each P word takes the next four bytes, most significant first, and
    // wraps at the key's end. Example: with an 8-byte key, P[2] again uses bytes 0..3.
    for (int i = 0; i < 18; ++i) {
        std::uint32_t w = 0;
        for (int n = 0; n < 4; ++n) {
            w = (w << 8) | kb[j];
            j = (j + 1) % k.size();
        }
        m_p[i] ^= w;
    }
    // Starting from an all-zero block, repeated encryption under the changing tables replaces P
    // two words at a time, then each S box. That takes 9 encryptions for P and 512 for the boxes,
    // and every new entry depends on those already replaced.
    std::uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        encipherWords(l, r);
        m_p[i] = l;
        m_p[i + 1] = r;
    }
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 256; i += 2) {
            encipherWords(l, r);
            m_s[s][i] = l;
            m_s[s][i + 1] = r;
        }
    // The local copy of the key is wiped once the schedule is built.
    std::fill(k.begin(), k.end(), '\0');
}

} // namespace archive
