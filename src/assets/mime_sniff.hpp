#pragma once
// Recognises binary formats by their leading bytes. Text formats have no reliable signature,
// so they are left to the file's extension.
#include <optional>
#include <span>
#include <string_view>

namespace ombrevia::assets {

std::optional<std::string_view> sniff_binary_mime(std::span<const unsigned char> content);

} // namespace ombrevia::assets
