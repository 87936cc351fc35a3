#pragma once
// The MIME type an asset is answered with.
#include <span>
#include <string_view>

namespace ombrevia::assets {

// ".svg" by its extension (SVG is text); otherwise a recognised binary signature wins over
// the extension.
std::string_view mime_type_of(std::string_view path, std::span<const unsigned char> content);

} // namespace ombrevia::assets
