#pragma once

// Memory of the large arrays a recalculation plan keeps (orders, formulas,
// dependencies, value grids).  Blocks of 256 KB and more are whole 2 MB
// pages that the system is asked to back with huge pages: building the
// plan of a large workbook then takes a few dozen page faults instead of
// thousands.  Smaller blocks, and every block where the system keeps to
// ordinary pages, work as usual.

#include <cstddef>
#include <vector>

namespace cell::formula {

void *planAllocate(std::size_t bytes);
void planFree(void *p, std::size_t bytes) noexcept;

template <class T>
struct PlanAllocator
{
    using value_type = T;
    PlanAllocator() = default;
    template <class U>
    PlanAllocator(const PlanAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(planAllocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { planFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PlanAllocator<U> &) const noexcept { return true; }
};

template <class T>
using PlanVector = std::vector<T, PlanAllocator<T>>;

} // namespace cell::formula
