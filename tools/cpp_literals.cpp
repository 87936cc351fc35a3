/*
 * Formats bytes and text as C++ source pieces and checks symbol names for the generated files.
 */
#include "cpp_literals.hpp"

#include <cstddef>

namespace ombrevia::embed {

namespace {

constexpr std::size_t kBytesPerLine = 24;

bool is_identifier(std::string_view part) {
    // An empty part or one starting with a digit cannot be an identifier.
    if (part.empty() || (part[0] >= '0' && part[0] <= '9')) {
        return false;
    }
    for (const char c : part) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

void append_byte_array(std::string& out, std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (bytes.empty()) {
        out += "{0}";
        return;
    }
    // Each byte takes five characters ("0xNN,"), plus room for the line breaks.
    out.reserve(out.size() + bytes.size() * 5 + bytes.size() / kBytesPerLine * 4 + 8);
    out += "{";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A new indented line every 24 bytes, at index 0, 24, 48 and so on.
        if (i % kBytesPerLine == 0) {
            out += "\n    ";
        }
        out += "0x";
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xf];
        out += ',';
    }
    out += "\n}";
}

std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += ch;
        } else {
            out += '\\';
            // Always three octal digits, so a following digit cannot extend the escape; '"' (34)
            // becomes \042.
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
    return out;
}

bool is_qualified_identifier(std::string_view symbol) {
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = symbol.find("::", start);
        // When sep is npos the substring runs to the end; an empty part, as in "a::" or "::a",
        // fails.
        if (!is_identifier(symbol.substr(start, sep - start))) {
            return false;
        }
        if (sep == std::string_view::npos) {
            return true;
        }
        start = sep + 2;
    }
}

} // namespace ombrevia::embed
