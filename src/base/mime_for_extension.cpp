#include "text/mime_for_extension.hpp"

#include <array>

namespace ombrevia {

namespace {

struct MimeRow {
    std::string_view extension;
    std::string_view mime;
    bool engine_file;
};

constexpr std::array<MimeRow, 13> kRows = {{
    {"png", "image/png", true},
    {"jpg", "image/jpeg", true},
    {"jpeg", "image/jpeg", true},
    {"webp", "image/webp", true},
    {"gif", "image/gif", false},
    {"mp4", "video/mp4", true},
    {"webm", "video/webm", true},
    {"wav", "audio/wav", true},
    {"mp3", "audio/mpeg", true},
    {"flac", "audio/flac", true},
    {"ogg", "audio/ogg", true},
    {"glb", "model/gltf-binary", true},
    {"gltf", "model/gltf+json", false},
}};

} // namespace

std::string_view mime_for_extension(std::string_view extension, MimeTable table) {
    for (const auto& row : kRows)
        if (row.extension == extension && (table == MimeTable::DiskOutput || row.engine_file))
            return row.mime;
    return "application/octet-stream";
}

bool is_media_extension(std::string_view extension) {
    for (const auto& row : kRows)
        if (row.extension == extension)
            return true;
    return false;
}

} // namespace ombrevia
