/*
 * Reads a file as text only when its bytes are valid UTF-8, writes text back, and reshapes strings
 * by substring replacement and by quoting with escapes. The escaper walks the text byte by byte
 * but copies each well-formed multi-byte UTF-8 sequence whole, measured by a local helper at its
 * lead byte.
 */
#include "engine/text_patch.hpp"

#include <cstdio>

#include "platform/file_bytes.hpp"
#include "platform/unicode_text.hpp"

namespace ombrevia {

std::optional<std::string> read_utf8_text(const std::filesystem::path& file) {
    auto bytes = platform::read_file_bytes(file);
    // A failed read and a file that is not UTF-8 both come back as nullopt, so callers cannot tell
    // them apart.
    if (!bytes || !platform::is_valid_utf8(*bytes))
        return std::nullopt;
    return std::move(*bytes);
}

bool write_text(const std::filesystem::path& file, std::string_view text) {
    return platform::write_file_bytes(file, text).ok();
}

std::string replace_all(std::string_view text, std::string_view anchor,
                        std::string_view replacement) {
    // An empty anchor would match at every position without advancing, so the text comes back
    // unchanged.
    if (anchor.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // The search resumes after each replaced anchor, so matches never overlap and replacement text
    // is never searched again: replacing "aa" in "aaa" by "b" gives "ba".
    for (std::size_t at; (at = text.find(anchor, from)) != std::string_view::npos;) {
        out.append(text.substr(from, at - from)).append(replacement);
        from = at + anchor.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string crlf_to_lf(std::string_view text) {
    return replace_all(text, "\r\n", "\n");
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

namespace {

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4; a continuation byte or 0xF8 and above gives 0.
    const std::size_t n = lead < 0x80       ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 0;
    if (n == 0 || i + n > text.size() || !platform::is_valid_utf8(text.substr(i, n)))
        return 0;
    return n;
}

} // namespace

std::string quoted_escaped(std::string_view text) {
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
                    // A byte that starts no valid sequence becomes \xNN in uppercase hex and is
                    // escaped on its own.
                    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                    out += hex;
                    ++i;
                } else {
                    out.append(text.substr(i, n));
                    i += n;
                }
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
