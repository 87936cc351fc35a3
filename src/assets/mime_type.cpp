#include "assets/mime_type.hpp"

#include <algorithm>
#include <string>

#include "assets/mime_sniff.hpp"

namespace ombrevia::assets {

namespace {

struct ExtensionType {
    std::string_view extension;
    std::string_view mime;
};

constexpr ExtensionType kExtensions[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "application/xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"flac", "audio/flac"},
    {"zip", "application/zip"},
};

std::string lower_extension(std::string_view path) {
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

std::string_view mime_for_extension(std::string_view path) {
    const std::string ext = lower_extension(path);
    for (const ExtensionType& e : kExtensions) {
        if (e.extension == ext) {
            return e.mime;
        }
    }
    return "application/octet-stream";
}

std::string_view mime_type_of(std::string_view path, std::span<const unsigned char> content) {
    if (lower_extension(path) == "svg") {
        return mime_for_extension(path);
    }
    if (const auto sniffed = sniff_binary_mime(content)) {
        return *sniffed;
    }
    return mime_for_extension(path);
}

} // namespace ombrevia::assets
