#pragma once
// Standard-alphabet Base64 with "=" padding (RFC 4648). Decoding is strict: canonical padding
// and zero unused trailing bits, each fault named by its byte and offset.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

constexpr std::size_t base64_encoded_size(std::size_t byte_count) {
    return (byte_count + 2) / 3 * 4;
}

// Writes exactly base64_encoded_size(bytes.size()) characters to out.
void base64_encode_to(std::string_view bytes, char* out);
std::string base64_encode(std::string_view bytes);

// The fault texts: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

} // namespace ombrevia
