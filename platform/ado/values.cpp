// Storage of cell values.

#include "ado/private.h"

#include <sys/mman.h>

#include <cstring>

namespace ado::detail {

namespace {

// Arrays of 2 MiB or more (2 << 20 = 2,097,152 bytes) leave the heap for an anonymous mapping;
// smaller ones stay with realloc.
constexpr size_t kMapThreshold = size_t(2) << 20;   // bytes
constexpr size_t kHugePage = size_t(2) << 20;

// Rounds a byte count up to whole 2 MiB units, e.g. 3,000,000 bytes become 4,194,304.
size_t roundUp(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void Values::reserve(qsizetype capacity)
{
    // Capacity never shrinks here; a smaller request is a no-op.
    if (capacity <= m_capacity)
        return;
    const size_t bytes = size_t(capacity) * sizeof(QVariant);
    // Once the array is mapped it stays mapped, so the heap path is taken only while nothing is
    // mapped.
    if (bytes < kMapThreshold && m_mappedBytes == 0) {
        void *grown = std::realloc(static_cast<void *>(m_data), bytes);
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<QVariant *>(grown);
        m_capacity = capacity;
        return;
    }
    const size_t mapped = roundUp(bytes);
    void *region;
    // mremap with MREMAP_MAYMOVE may return a new address; the elements move with their pages.
    if (m_mappedBytes != 0) {
        region = mremap(static_cast<void *>(m_data), m_mappedBytes, mapped, MREMAP_MAYMOVE);
        if (region == MAP_FAILED)
            throw std::bad_alloc();
    } else {
        region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            throw std::bad_alloc();
        // Only the m_size live elements are copied out of the heap block before it is freed.
        if (m_data) {
            // QVariant is relocatable: its bytes may move as they are.
            std::memcpy(region, static_cast<const void *>(m_data), size_t(m_size) * sizeof(QVariant));
            std::free(static_cast<void *>(m_data));
        }
    }
    // The huge-page advice is only a hint; its result is not checked.
    madvise(region, mapped, MADV_HUGEPAGE);
    m_data = static_cast<QVariant *>(region);
    m_mappedBytes = mapped;
    // The capacity is taken from the rounded region, so it can be larger than the one asked for.
    m_capacity = qsizetype(mapped / sizeof(QVariant));
}

void Values::release() noexcept
{
    // clear() runs first, while the storage it works on is still there.
    clear();
    if (m_mappedBytes != 0)
        munmap(static_cast<void *>(m_data), m_mappedBytes);
    else
        std::free(static_cast<void *>(m_data));
    // With everything reset, the next reserve starts again from the heap path.
    m_data = nullptr;
    m_capacity = 0;
    m_mappedBytes = 0;
}

} // namespace ado::detail
