#pragma once
// Reading the page's messages and building the shell's answers as JavaScriptCore values.
#include <jsc/jsc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia::shell {

std::optional<std::string> string_property(JSCValue* object, const char* name);
// Only a non-negative whole number that a double holds exactly.
std::optional<std::uint64_t> index_property(JSCValue* object, const char* name);

// A new string value from UTF-8 text, which must be valid.
JSCValue* new_string(JSCContext* context, std::string_view utf8);

// Sets and releases value.
void set_property(JSCValue* object, const char* name, JSCValue* value);

} // namespace ombrevia::shell
