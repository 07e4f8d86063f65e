// The block checksum of the archive format, one block at a time or four at
// once.

#include "archive/checksum.h"

#include <algorithm>
#include <array>

namespace archive {

namespace {

// Builds the standard reflected CRC-32 table at compile time. Each entry starts as its index and
// is shifted right eight times, with the polynomial XORed in whenever the bit shifted out was 1.
// Entry 0 stays 0.
constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// Word k of the variant: bytes k..k+3 of the table's little-endian image.
constexpr std::array<std::uint32_t, 256> makeVariantTable()
{
    // This table is only an intermediate. The checksum loops index kVariant, never this table.
    constexpr auto crc = makeCrcTable();
    std::array<std::uint8_t, 1024> bytes{};
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = std::uint8_t(crc[i] >> (8 * b));
    std::array<std::uint32_t, 256> w{};
    // k stops at 255, so the highest byte read is bytes[258], well inside the 1,024-byte image.
    // Example: word 1 takes bytes 1..4. Bytes 1..3 are the upper bytes of entry 0, which are all
    // zero, and byte 4 is the low byte of entry 1. So w[1] is (crc[1] & 0xFF) << 24.
    for (int k = 0; k < 256; ++k)
        w[k] = std::uint32_t(bytes[k]) | std::uint32_t(bytes[k + 1]) << 8
               | std::uint32_t(bytes[k + 2]) << 16 | std::uint32_t(bytes[k + 3]) << 24;
    return w;
}

constexpr auto kVariant = makeVariantTable();

} // namespace

std::uint32_t BlockChecksum(std::uint32_t initial, const void *data, std::size_t length)
{
    std::uint32_t c = initial;
    // A null pointer returns the initial value unchanged, whatever the length.
    if (!data)
        return c;
    auto p = static_cast<const std::uint8_t *>(data);
    const auto *end = p + length;
    // Two bytes per round trims the loop overhead; the chain stays serial.
    while (end - p >= 2) {
        c = (c >> 8) ^ kVariant[(c ^ p[0]) & 0xFF];
        c = (c >> 8) ^ kVariant[(c ^ p[1]) & 0xFF];
        p += 2;
    }
    // An odd length leaves one byte after the paired loop.
    if (p < end)
        c = (c >> 8) ^ kVariant[(c ^ *p) & 0xFF];
    return c;
}

void BlockChecksums(int count, const void *const data[], const std::size_t length[], std::uint32_t out[])
{
    // Any count other than exactly 4 is handled one block at a time. A count of 0 or less writes
    // nothing to out.
    if (count != 4) {
        for (int i = 0; i < count; ++i)
            out[i] = BlockChecksum(0xFFFFFFFFu, data[i], length[i]);
        return;
    }
    const auto *p0 = static_cast<const std::uint8_t *>(data[0]);
    const auto *p1 = static_cast<const std::uint8_t *>(data[1]);
    const auto *p2 = static_cast<const std::uint8_t *>(data[2]);
    const auto *p3 = static_cast<const std::uint8_t *>(data[3]);
    // Only the shortest length is walked in lockstep. Each block's remaining tail is then finished
    // by BlockChecksum, starting from its partial value.
    std::size_t common = length[0];
    for (int i = 1; i < 4; ++i)
        common = std::min(common, length[i]);
    // If any pointer is null, the lockstep pass is skipped, so each non-null block is summed whole
    // in the tail step below.
    if (!p0 || !p1 || !p2 || !p3)
        common = 0;
    std::uint32_t c0 = 0xFFFFFFFFu, c1 = c0, c2 = c0, c3 = c0;
    for (std::size_t k = 0; k < common; ++k) {
        c0 = (c0 >> 8) ^ kVariant[(c0 ^ p0[k]) & 0xFF];
        c1 = (c1 >> 8) ^ kVariant[(c1 ^ p1[k]) & 0xFF];
        c2 = (c2 >> 8) ^ kVariant[(c2 ^ p2[k]) & 0xFF];
        c3 = (c3 >> 8) ^ kVariant[(c3 ^ p3[k]) & 0xFF];
    }
    const std::uint32_t partial[4] = {c0, c1, c2, c3};
    // A null block gets 0xFFFFFFFF, which is what BlockChecksum returns for it with that initial
    // value.
    for (int i = 0; i < 4; ++i)
        out[i] = data[i] ? BlockChecksum(partial[i], static_cast<const std::uint8_t *>(data[i]) + common,
                                         length[i] - common)
                         : 0xFFFFFFFFu;
}

} // namespace archive
