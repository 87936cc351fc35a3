#pragma once
#include <cstddef>

namespace ombrevia::platform {

// Asks for transparent huge pages over the whole 2 MiB pages inside [data, data + size), before
// they are first touched. Media buffers run to tens of megabytes, and faulting them in 4 KiB at
// a time costs far more than filling them. Advice only: nothing changes if it is refused.
void advise_huge_pages(void* data, std::size_t size);

} // namespace ombrevia::platform
