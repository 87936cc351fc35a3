#include "text/debug_quote.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace ombrevia {

namespace {

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives
    // 4. A continuation or other byte gives 0, as does a sequence that runs past the end or that
    // is_valid_utf8 rejects.
    const std::size_t n = lead < 0x80       ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 0;
    if (n == 0 || i + n > text.size() || !is_valid_utf8(text.substr(i, n)))
        return 0;
    return n;
}

} // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        char hex[16];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                std::snprintf(hex, sizeof hex, "\\u{%x}", byte);
                out += hex;
            } else if (byte >= 0x80) {
                const std::size_t n = utf8_sequence_length(text, i);
                if (n == 0) {
                    // Only the lead byte is escaped and scanning resumes at the next byte, so FF
                    // 41 gives \xFFA.
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                    ++i;
                } else {
                    out.append(text.substr(i, n));
                    i += n;
                }
                // i has already moved past the bytes handled here, so the shared increment below
                // is skipped.
                continue;
            } else {
                out.push_back(c);
            }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

} // namespace ombrevia
