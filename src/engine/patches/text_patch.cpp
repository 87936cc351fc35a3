/*
 * Implements the plain text helpers that the source patches use to read, search, replace and write
 * files.
 */
#include "engine/patches/text_patch.hpp"

#include "base/utf8.hpp"
#include "platform/file_bytes.hpp"
#include "platform/file_in_folder.hpp"

namespace ombrevia {

// A file that fails the UTF-8 check is refused whole, so a patch never rewrites it.
std::optional<std::string> read_utf8_text(const std::filesystem::path& file) {
    auto bytes = platform::read_file_bytes(file);
    if (!bytes || !is_valid_utf8(*bytes))
        return std::nullopt;
    return std::move(*bytes);
}

bool write_text(const std::filesystem::path& file, std::string_view text) {
    return platform::write_file_no_follow(file, text).ok();
}

// An empty anchor returns an unchanged copy instead of looping for ever. The search resumes after
// each match, and inserted text is never searched again. For example, "aaa" with anchor "aa" and
// replacement "b" gives "ba".
std::string replace_all(std::string_view text, std::string_view anchor,
                        std::string_view replacement) {
    if (anchor.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(anchor, from)) != std::string_view::npos;) {
        out.append(text.substr(from, at - from)).append(replacement);
        from = at + anchor.size();
    }
    out.append(text.substr(from));
    return out;
}

// This is a single pass: "a\r\r\nb" becomes "a\r\nb", because the first CR is not followed by LF.
std::string crlf_to_lf(std::string_view text) {
    return replace_all(text, "\r\n", "\n");
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace ombrevia
