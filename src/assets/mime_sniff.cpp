/*
 * Names a binary file's MIME type from fixed byte patterns at fixed offsets, trying a table of
 * signatures in order and returning the first match, or nothing when none fits.
 */
#include "assets/mime_sniff.hpp"

#include <cstddef>

namespace ombrevia::assets {

namespace {

bool has_at(std::span<const unsigned char> content, std::size_t offset, std::string_view magic) {
    // The bounds check comes first, so a short file simply fails to match: a 10-byte file cannot
    // hold a 4-byte tag at offset 8.
    if (content.size() < offset + magic.size()) {
        return false;
    }
    for (std::size_t i = 0; i < magic.size(); ++i) {
        if (content[offset + i] != static_cast<unsigned char>(magic[i])) {
            return false;
        }
    }
    return true;
}

// One pattern: when magic appears offset bytes into the content, mime is the answer.
struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view mime;
};

// Checked in order; the RIFF and ISO media containers are told apart by their second tag.
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1a\n", "image/png"},
    {0, "\xff\xd8\xff", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {8, "WAVE", "audio/wav"},
    {8, "AVI ", "video/x-msvideo"},
    {0, {"\x00\x00\x01\x00", 4}, "image/vnd.microsoft.icon"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, {"\x00\x01\x00\x00\x00", 5}, "font/ttf"},
    {0, "OTTO", "font/otf"},
    {0, "%PDF-", "application/pdf"},
    {0,
     {"\x00"
      "asm",
      4},
     "application/wasm"},
    {4, "ftypavif", "image/avif"},
    {4, "ftyp", "video/mp4"},
    {0, "\x1a\x45\xdf\xa3", "video/webm"},
    {0, "OggS", "audio/ogg"},
    {0, "fLaC", "audio/flac"},
    {0, "ID3", "audio/mpeg"},
    {0, "PK\x03\x04", "application/zip"},
    {0, "\x1f\x8b", "application/gzip"},
};

} // namespace

std::optional<std::string_view> sniff_binary_mime(std::span<const unsigned char> content) {
    for (const Signature& s : kSignatures) {
        // The RIFF tags only count inside a RIFF container.
        if (s.offset == 8 && !has_at(content, 0, "RIFF")) {
            continue;
        }
        // The "ftypavif" row sits before the bare "ftyp" row, so an AVIF image is never answered
        // as MP4.
        if (has_at(content, s.offset, s.magic)) {
            return s.mime;
        }
    }
    // Text formats and unlisted binaries end here, leaving the choice to the caller.
    return std::nullopt;
}

} // namespace ombrevia::assets
