/*
 * Holds one table of extensions with their MIME types and a flag per reader, and answers each
 * reader only from the rows flagged for it. mime_for_extension returns the first row whose
 * extension matches exactly and whose flag is set, else application/octet-stream.
 * is_media_extension looks at the disk-output flag alone.
 */
#include "base/mime_for_extension.hpp"

namespace ombrevia {

namespace {

// The three flags say which MimeTable may see the row, so one extension can answer differently per
// table.
struct MimeRow {
    std::string_view extension;
    std::string_view mime;
    bool page_asset;
    bool engine_file;
    bool disk_output; // the media types: the extensions get_latest_output accepts
};

// Thirteen rows set disk_output, the count the header states. gif sets it but not engine_file, and
// glb sets engine_file but not page_asset.
constexpr MimeRow kRows[] = {
    {"html", "text/html", true, false, false},
    {"htm", "text/html", true, false, false},
    {"js", "text/javascript", true, false, false},
    {"mjs", "text/javascript", true, false, false},
    {"css", "text/css", true, false, false},
    {"json", "application/json", true, false, false},
    {"map", "application/json", true, false, false},
    {"webmanifest", "application/manifest+json", true, false, false},
    {"xml", "application/xml", true, false, false},
    {"txt", "text/plain", true, false, false},
    {"csv", "text/csv", true, false, false},
    {"svg", "image/svg+xml", true, false, false},
    {"png", "image/png", true, true, true},
    {"jpg", "image/jpeg", true, true, true},
    {"jpeg", "image/jpeg", true, true, true},
    {"gif", "image/gif", true, false, true},
    {"webp", "image/webp", true, true, true},
    {"avif", "image/avif", true, false, false},
    {"ico", "image/vnd.microsoft.icon", true, false, false},
    {"woff", "font/woff", true, false, false},
    {"woff2", "font/woff2", true, false, false},
    {"ttf", "font/ttf", true, false, false},
    {"otf", "font/otf", true, false, false},
    {"wasm", "application/wasm", true, false, false},
    {"pdf", "application/pdf", true, false, false},
    {"mp4", "video/mp4", true, true, true},
    {"webm", "video/webm", true, true, true},
    {"wav", "audio/wav", true, true, true},
    {"mp3", "audio/mpeg", true, true, true},
    {"ogg", "audio/ogg", true, true, true},
    {"flac", "audio/flac", true, true, true},
    {"zip", "application/zip", true, false, false},
    {"glb", "model/gltf-binary", false, true, true},
    {"gltf", "model/gltf+json", false, false, true},
};

bool in_table(const MimeRow& row, MimeTable table) {
    switch (table) {
    case MimeTable::PageAsset:
        return row.page_asset;
    case MimeTable::EngineFile:
        return row.engine_file;
    case MimeTable::DiskOutput:
        return row.disk_output;
    }
    // Reached only for a value outside the three enumerators, which then sees no row.
    return false;
}

} // namespace

// Matching is exact, so "JPG" or ".jpg" finds nothing. "gif" gives image/gif for DiskOutput but
// application/octet-stream for EngineFile.
std::string_view mime_for_extension(std::string_view extension, MimeTable table) {
    for (const auto& row : kRows)
        if (row.extension == extension && in_table(row, table))
            return row.mime;
    return "application/octet-stream";
}

bool is_media_extension(std::string_view extension) {
    for (const auto& row : kRows)
        if (row.extension == extension && row.disk_output)
            return true;
    return false;
}

} // namespace ombrevia
