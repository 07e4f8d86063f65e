#include "planmemory.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace cell::formula {

namespace {
constexpr std::size_t kHugeFrom = 256 * 1024;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t mappedLength(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
} // namespace

void *planAllocate(std::size_t bytes)
{
    if (bytes < kHugeFrom)
        return ::operator new(bytes);
    // Mapped with room to start on a huge page boundary; the rest is
    // given back.
    const std::size_t length = mappedLength(bytes);
    void *raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t start = std::uintptr_t(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void *>(aligned + length), end - (aligned + length));
    // Without huge pages (not configured, refused) the block keeps
    // ordinary ones.
    madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void planFree(void *p, std::size_t bytes) noexcept
{
    if (!p)
        return;
    if (bytes < kHugeFrom)
        ::operator delete(p);
    else
        munmap(p, mappedLength(bytes));
}

} // namespace cell::formula
