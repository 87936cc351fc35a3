#include "files/partial_name.hpp"

namespace ombrevia {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kSuffix = ".part";
// "." before the name, "." before the tag, the tag and the suffix.
constexpr std::size_t kFrame = 1 + 1 + kTagLength + kSuffix.size();

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_tag(std::string_view text) {
    if (text.size() != kTagLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

std::string partial_name(std::string_view target_name, std::string_view tag) {
    std::size_t keep = target_name.size();
    if (keep > kNameMax - kFrame) {
        keep = kNameMax - kFrame;
        // Back to the first byte of a sequence, so a multi-byte character is never split; a
        // name that is no UTF-8 at all is cut where it must be.
        std::size_t boundary = keep;
        while (boundary > 0 && is_continuation(target_name[boundary]))
            --boundary;
        if (boundary > 0)
            keep = boundary;
    }
    std::string name;
    name.reserve(kFrame + keep);
    name += '.';
    name += target_name.substr(0, keep);
    name += '.';
    name += tag;
    name += kSuffix;
    return name;
}

bool is_partial_name(std::string_view name) {
    if (name.size() <= kFrame || name.size() > kNameMax || name.front() != '.' ||
        !name.ends_with(kSuffix))
        return false;
    const std::size_t tag_start = name.size() - kSuffix.size() - kTagLength;
    return name[tag_start - 1] == '.' && is_tag(name.substr(tag_start, kTagLength));
}

} // namespace ombrevia
