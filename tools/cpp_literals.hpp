#pragma once
// Pieces of generated C++ source: byte arrays and string literals.
#include <span>
#include <string>
#include <string_view>

namespace ombrevia::embed {

// "{0x1f,0x8b,...}" broken into lines; "{0}" for no bytes, since C++ has no empty arrays.
void append_byte_array(std::string& out, std::span<const unsigned char> bytes);

// A quoted literal; anything but printable ASCII is written as an octal escape.
std::string string_literal(std::string_view text);

// A C++ identifier, optionally namespace-qualified ("a::b::name").
bool is_qualified_identifier(std::string_view symbol);

} // namespace ombrevia::embed
