#pragma once
// Decoding of one raw Brotli stream (RFC 7932).
#include <span>
#include <vector>

#include "base/result.hpp"

namespace ombrevia::assets {

// Fails when the stream is corrupt, cut short, or followed by stray bytes.
Result<std::vector<unsigned char>> brotli_decode(std::span<const unsigned char> stream);

} // namespace ombrevia::assets
