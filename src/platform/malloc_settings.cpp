#include "platform/malloc_settings.hpp"

#include <malloc.h>

namespace ombrevia::platform {

void keep_large_blocks_mapped() {
    // A fixed threshold also ends glibc's adjusting of it and of the trim threshold.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom));
}

} // namespace ombrevia::platform
