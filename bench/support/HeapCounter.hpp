// Heap accounting for a benchmark program: replaces the global operator new and delete with
// counting forms. Include it in exactly one source file of a program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace bench {

/// Live bytes, their peak since the last reset, and the number of allocations.
inline std::atomic<std::int64_t> liveBytes{0};
inline std::atomic<std::int64_t> peakBytes{0};
inline std::atomic<std::int64_t> allocationCount{0};

inline void* countedAllocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const auto usable = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto live = liveBytes.fetch_add(usable) + usable;
    auto peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    allocationCount.fetch_add(1);
    return p;
}

inline void countedFree(void* p) noexcept {
    if (!p) return;
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

struct HeapUse {
    std::int64_t peakGrowth = 0;
    std::int64_t allocations = 0;
};

/// The peak heap growth and the allocations of one run of `work`.
template <class F>
HeapUse heapUse(F&& work) {
    const std::int64_t base = liveBytes.load();
    peakBytes.store(base);
    const std::int64_t allocationsBefore = allocationCount.load();
    work();
    return HeapUse{peakBytes.load() - base, allocationCount.load() - allocationsBefore};
}

}  // namespace bench

void* operator new(std::size_t size) { return bench::countedAllocate(size); }
void* operator new[](std::size_t size) { return bench::countedAllocate(size); }
void operator delete(void* p) noexcept { bench::countedFree(p); }
void operator delete[](void* p) noexcept { bench::countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { bench::countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::countedFree(p); }
