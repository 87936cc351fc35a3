/*
 * Chooses an asset's MIME type from its lower-cased extension and its decoded bytes: SVG by
 * extension, else a sniffed binary signature, else the page-asset extension table.
 */
#include "assets/mime_type.hpp"

#include <algorithm>
#include <string>

#include "assets/mime_sniff.hpp"
#include "base/mime_for_extension.hpp"

namespace ombrevia::assets {

namespace {

std::string lower_extension(std::string_view path) {
    // With no slash, npos + 1 wraps to 0 and the whole path is the name. "/a/b.Min.JS" gives "js";
    // a name without a dot gives "", which ends as application/octet-stream unless sniffed.
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return ext;
}

} // namespace

std::string_view mime_type_of(std::string_view path, std::span<const unsigned char> content) {
    const std::string extension = lower_extension(path);
    if (extension == "svg") {
        return mime_for_extension(extension, MimeTable::PageAsset);
    }
    if (const auto sniffed = sniff_binary_mime(content)) {
        return *sniffed;
    }
    return mime_for_extension(extension, MimeTable::PageAsset);
}

} // namespace ombrevia::assets
