/*
 * Advises only the whole 2 MiB pages inside the range, rounding its start up and its end down.
 */
#include "platform/huge_pages.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace ombrevia::platform {

void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    // For example, begin 0x1F0000 with size 5 MiB gives first 0x200000 and last 0x600000, which is
    // two pages.
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace ombrevia::platform
