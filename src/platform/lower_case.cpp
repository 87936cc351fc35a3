/*
 * Converts UTF-8 to an ICU string, lower-cases it with the root locale's rules and converts it
 * back to UTF-8.
 */
#include "platform/lower_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ombrevia::platform {

std::string to_lower_full(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace ombrevia::platform
