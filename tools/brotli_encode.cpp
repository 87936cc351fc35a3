/*
 * Compresses a buffer in one call into a buffer of Brotli's worst-case size, then trims it.
 */
#include "brotli_encode.hpp"

#include <brotli/encode.h>
#include <cstddef>

namespace ombrevia::embed {

Result<std::vector<unsigned char>> brotli_encode(std::span<const unsigned char> bytes) {
    // Brotli's upper bound lets the one-shot call never run out of room; a zero bound counts as
    // failure.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    if (out.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), bytes.data(), &size, out.data())) {
        return Err{"Brotli compression failed"};
    }
    // size now holds the bytes actually written.
    out.resize(size);
    return out;
}

} // namespace ombrevia::embed
