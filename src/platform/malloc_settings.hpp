#pragma once
// How the C library's allocator is to treat the program's large blocks.
#include <cstddef>

namespace ombrevia::platform {

// Blocks from this size up get a mapping of their own, given back to the system when freed.
inline constexpr std::size_t kOwnMappingFrom = 1 << 20;

// Fixes the size above which blocks are mapped on their own. Left to itself, glibc raises that
// size to that of each mapped block freed (up to 32 MiB): after one media reply of tens of
// megabytes the next ones come from the threads' arenas, which they leave scattered with free
// space that is never given back (measured: twelve 30 MB video replies took the program from
// 167 to 339 MiB, and it stayed there). Called once, first thing, before any thread starts.
void keep_large_blocks_mapped();

} // namespace ombrevia::platform
