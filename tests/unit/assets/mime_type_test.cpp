/*
 * Checks mime_type_of against paths paired with leading bytes. A ".svg" name decides first. Next,
 * a known binary signature in the content wins over the extension. Last, the extension decides,
 * and unknown or missing extensions give application/octet-stream.
 */
#include "assets/mime_type.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ombrevia::assets {
namespace {

// Copies the text's bytes into the vector form that mime_type_of takes.
std::vector<unsigned char> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct MimeCase {
    std::string path;
    std::string content;
    std::string expected;
};

TEST(MimeType, SvgByNameThenSignatureThenExtension) {
    using namespace std::string_literals;
    // Literals with zero bytes use the s suffix so the string keeps everything after the first
    // zero. "/dot.dir/file" shows that a dot in a folder name is no extension. "/s.CSS" shows that
    // the extension is matched without regard to case. "/short.txt" carries only part of a
    // signature, so the extension decides.
    const MimeCase cases[] = {
        {"/index.html", "<!doctype html>", "text/html"},
        {"/a/b.js", "export {}", "text/javascript"},
        {"/m.mjs", "", "text/javascript"},
        {"/s.CSS", "body{}", "text/css"},
        {"/d.json", "{}", "application/json"},
        {"/t.txt", "text", "text/plain"},
        {"/f.woff2", "", "font/woff2"},
        {"/unknown.xyz", "text", "application/octet-stream"},
        {"/no-extension", "text", "application/octet-stream"},
        {"/dot.dir/file", "text", "application/octet-stream"},
        // ".svg" goes by name even when the bytes look like something else.
        {"/a.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
        // Signatures win over the extension.
        {"/p.txt", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/j.bin", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/g", "GIF89a", "image/gif"},
        {"/w", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"/w.html", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
        {"/notriff.txt", "XXXX\x10\0\0\0WEBP"s, "text/plain"},
        {"/i", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
        {"/f", "wOFF", "font/woff"},
        {"/f", "wOF2", "font/woff2"},
        {"/doc", "%PDF-1.7", "application/pdf"},
        {"/m.js", "\0asm\1\0\0\0"s, "application/wasm"},
        {"/v",
         "\0\0\0\x18"
         "ftypisom"s,
         "video/mp4"},
        {"/short.txt", "\x89PN", "text/plain"},
    };
    for (const MimeCase& c : cases) {
        // The path is streamed so that a failing case names itself.
        EXPECT_EQ(mime_type_of(c.path, bytes(c.content)), c.expected) << c.path;
    }
}

} // namespace
} // namespace ombrevia::assets
