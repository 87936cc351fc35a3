#pragma once
// Compression of a whole file into one raw Brotli stream at the highest quality: it runs once
// per build, and the smaller table costs nothing at run time.
#include <span>
#include <vector>

#include "base/result.hpp"

namespace ombrevia::embed {

Result<std::vector<unsigned char>> brotli_encode(std::span<const unsigned char> bytes);

} // namespace ombrevia::embed
