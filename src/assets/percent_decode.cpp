#include "assets/percent_decode.hpp"

#include <cstddef>
#include <optional>

namespace ombrevia::assets {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

// Length of the sequence that lead byte b starts, with the allowed range of its second byte.
struct Lead {
    std::size_t length;
    unsigned low;
    unsigned high;
};

std::optional<Lead> lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return Lead{2, 0x80, 0xBF};
    }
    if (b >= 0xE0 && b <= 0xEF) {
        // No overlong forms after E0, no surrogates after ED.
        return Lead{3, b == 0xE0 ? 0xA0u : 0x80u, b == 0xED ? 0x9Fu : 0xBFu};
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // No overlong forms after F0, nothing above U+10FFFF after F4.
        return Lead{4, b == 0xF0 ? 0x90u : 0x80u, b == 0xF4 ? 0x8Fu : 0xBFu};
    }
    return std::nullopt;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const std::optional<Lead> lead = lead_of(b);
        if (!lead) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        // Take continuation bytes while they fit; a misfit ends the sequence and is read anew.
        std::size_t taken = 1;
        while (taken < lead->length && i + taken < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i + taken]);
            const unsigned low = taken == 1 ? lead->low : 0x80u;
            const unsigned high = taken == 1 ? lead->high : 0xBFu;
            if (c < low || c > high) {
                break;
            }
            ++taken;
        }
        if (taken == lead->length) {
            out.append(bytes.substr(i, taken));
        } else {
            out.append(kReplacement);
        }
        i += taken;
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    return utf8_lossy(bytes);
}

} // namespace ombrevia::assets
