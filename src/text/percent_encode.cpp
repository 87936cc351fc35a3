/*
 * Percent-encodes every byte except ASCII letters, digits and "-._~", using uppercase hex. A space
 * becomes "%20".
 */
#include "text/percent_encode.hpp"

namespace ombrevia {

namespace {
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
} // namespace

std::string percent_encode(std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        // The byte is read as unsigned so that bytes at or above 0x80 index kHex correctly: 0xE9
        // gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

} // namespace ombrevia
