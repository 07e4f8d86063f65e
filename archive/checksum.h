#pragma once

// The block checksum of the archive format (a CRC-32 table walked the
// archive's own way).

#include <cstddef>
#include <cstdint>

namespace archive {

// The block checksum of the archive format.  It walks the reflected CRC-32
// table (polynomial 0xEDB88320) laid out as 1,024 little-endian bytes, but
// indexes that byte array by byte offset rather than by entry, so its values
// differ from CRC-32.  Archives store the bitwise NOT of the result.
std::uint32_t BlockChecksum(std::uint32_t initial, const void *data, std::size_t length);

// The checksums of up to four blocks at once (initial 0xFFFFFFFF each):
// the four chains are independent, so interleaving them keeps the processor
// busy while each waits for its table lookups.  out[i] = BlockChecksum of
// data[i]; entries past count are ignored.
void BlockChecksums(int count, const void *const data[], const std::size_t length[], std::uint32_t out[]);

// The check word stored with a block: NOT BlockChecksum(0xFFFFFFFF, data).
inline std::uint32_t blockCheckWord(const void *data, std::size_t length)
{
    return ~BlockChecksum(0xFFFFFFFFu, data, length);
}

} // namespace archive
