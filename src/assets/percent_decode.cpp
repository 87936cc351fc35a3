/*
 * Turns a percent-encoded request path into UTF-8 text: escapes with two hex digits become bytes,
 * everything else is copied, and the result is then repaired by to_valid_utf8.
 */
#include "assets/percent_decode.hpp"

#include <cstddef>
#include <optional>

#include "base/utf8.hpp"

namespace ombrevia::assets {

namespace {

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

} // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the "%". "%4" at the end, or "%zz", is copied as
        // written; "%2F" becomes "/" and skips both digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::optional<unsigned> hi = hex_value(text[i + 1]);
            const std::optional<unsigned> lo = hex_value(text[i + 2]);
            if (hi && lo) {
                bytes.push_back(static_cast<char>(*hi * 16 + *lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return to_valid_utf8(bytes);
}

} // namespace ombrevia::assets
