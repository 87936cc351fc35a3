/*
 * Decompresses one whole Brotli stream into a byte vector with the library's streaming decoder. It
 * grows the output until the decoder stops asking for room, then refuses input that is truncated
 * or runs on past the stream.
 */
#include "assets/brotli_decode.hpp"

#include <brotli/decode.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ombrevia::assets {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

} // namespace

Result<std::vector<unsigned char>> brotli_decode(std::span<const unsigned char> stream) {
    // The deleter runs only for a non-null decoder, and on every return path below.
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return Err{"could not create a Brotli decoder"};
    }
    std::vector<unsigned char> out;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        const std::size_t used = out.size();
        // Brotli text assets expand several times; grow geometrically.
        out.resize(used == 0 ? stream.size() * 4 + 256 : used * 2);
        std::size_t available_out = out.size() - used;
        std::uint8_t* next_out = out.data() + used;
        result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                               &available_out, &next_out, nullptr);
        // Trims the unused tail. When the decoder still needs room it has filled the buffer, so
        // the size holds and doubles next round: a 1000-byte stream gets 4256 bytes, then 8512.
        out.resize(out.size() - available_out);
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) {
        return Err{std::string("corrupt Brotli stream: ") +
                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))};
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        return Err{"corrupt Brotli stream: it ends early"};
    }
    // A stream that decoded successfully with input left over has trailing bytes.
    if (available_in != 0) {
        return Err{"corrupt Brotli stream: bytes after its end"};
    }
    return out;
}

} // namespace ombrevia::assets
