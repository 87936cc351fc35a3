#pragma once
// The text of an HTTP body, decoded the way browsers do: a byte-order mark wins, else the
// charset parameter of the Content-Type looked up as a WHATWG encoding label, else UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia {

// The WHATWG name of the encoding a label stands for ("latin1" -> "windows-1252").
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the charset parameter of a Content-Type value, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type);

// UTF-8 text; malformed input becomes U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);
std::string decode_with_encoding(std::string_view body, std::string_view encoding);

} // namespace ombrevia
