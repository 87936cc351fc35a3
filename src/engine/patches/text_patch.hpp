#pragma once
// The text handling of the source patches: whole-file UTF-8 reads and writes, exact
// replacements, line-feed conversion.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia {

// The whole file, or nothing when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> read_utf8_text(const std::filesystem::path& file);

// Creates or truncates the file of that name, never one a link there leads to; false when the
// write failed.
bool write_text(const std::filesystem::path& file, std::string_view text);

// Every occurrence of anchor, left to right, without overlaps.
std::string replace_all(std::string_view text, std::string_view anchor,
                        std::string_view replacement);

// Every CR LF pair to a single LF; lone CRs stay.
std::string crlf_to_lf(std::string_view text);

bool contains(std::string_view text, std::string_view part);

} // namespace ombrevia
